#include "platform/PlatformPath.h"

#include <cstdlib>

namespace platform {

std::string PlatformRoot() {
    const char* root = std::getenv(kPlatformRootVariable);
    if (root == nullptr) {
        return {};
    }
    std::string value(root);
    while (value.size() > 1 && value.back() == '/') {
        value.pop_back();
    }
    return value;
}

std::string ResolvePath(std::string_view path) {
    std::string root = PlatformRoot();
    if (root.empty() || path.empty() || path.front() != '/') {
        return std::string(path);
    }
    // A path that was resolved once must not be prefixed a second time.
    if (path.substr(0, root.size()) == root &&
        (path.size() == root.size() || path[root.size()] == '/')) {
        return std::string(path);
    }
    return root + std::string(path);
}

}  // namespace platform
