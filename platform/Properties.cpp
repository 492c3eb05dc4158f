/*
 * Stores each property as a small file. PropertyGet and PropertySet check the name first, since it
 * becomes part of a path, then resolve the directory anew on each call, so a changed platform root
 * takes effect at once.
 */
#include "platform/Properties.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/PlatformPath.h"

namespace platform {
namespace {

bool IsValidName(std::string_view name) {
    if (name.empty() || name.size() > kPropertyNameMax) {
        return false;
    }
    // Both consist of permitted characters but name directories. A slash fails the character check
    // below.
    if (name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-' || c == '@' || c == ':';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Creates each parent in turn: "/data/property" makes "/data/" and then the full path. A leading
// slash alone is skipped, and existing entries are accepted.
int MakeDirectories(const std::string& path) {
    std::string partial;
    for (size_t i = 0; i < path.size(); ++i) {
        partial.push_back(path[i]);
        if ((path[i] == '/' && i > 0) || i + 1 == path.size()) {
            if (mkdir(partial.c_str(), 0775) != 0 && errno != EEXIST) {
                return -errno;
            }
        }
    }
    return 0;
}

}  // namespace

std::string PropertyGet(std::string_view name, std::string_view default_value) {
    if (!IsValidName(name)) {
        return std::string(default_value);
    }
    std::string file = ResolvePath(kPropertyDirectory) + "/" + std::string(name);
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string(default_value);
    }
    // One byte more than the limit, so a longer file fills the buffer and is then cut to 91 bytes.
    // An empty file gives an empty value, not the default.
    char buffer[kPropertyValueMax + 1];
    ssize_t total = 0;
    while (total < static_cast<ssize_t>(sizeof(buffer))) {
        ssize_t n = read(fd, buffer + total, sizeof(buffer) - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        total += n;
    }
    close(fd);
    std::string value(buffer, static_cast<size_t>(total));
    if (value.size() > kPropertyValueMax) {
        value.resize(kPropertyValueMax);
    }
    return value;
}

int PropertySet(std::string_view name, std::string_view value) {
    if (!IsValidName(name) || value.size() > kPropertyValueMax) {
        return -EINVAL;
    }
    std::string directory = ResolvePath(kPropertyDirectory);
    if (int rc = MakeDirectories(directory); rc != 0) {
        return rc;
    }
    std::string file = directory + "/" + std::string(name);
    // The temporary file lies in the same directory because rename cannot cross file systems; the
    // pid keeps processes from sharing one.
    std::string temporary = file + ".tmp." + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
    if (fd < 0) {
        return -errno;
    }
    size_t written = 0;
    while (written < value.size()) {
        ssize_t n = write(fd, value.data() + written, value.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Saved first, because close and unlink may overwrite errno.
            int error = errno;
            close(fd);
            unlink(temporary.c_str());
            return -error;
        }
        written += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on close, so this must succeed before the old
    // value is replaced.
    if (close(fd) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        return -error;
    }
    if (rename(temporary.c_str(), file.c_str()) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        return -error;
    }
    return 0;
}

}  // namespace platform
