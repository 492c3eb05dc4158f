/*
 * Finds a listening socket inherited from the service starter by parsing its number out of the
 * environment.
 */
#include "platform/service_socket/ServiceSocket.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform {

std::string ServiceSocketVariable(std::string_view name) {
    std::string variable(kServiceSocketPrefix);
    variable.append(name);
    return variable;
}

int GetServiceSocket(std::string_view name) {
    const std::string variable = ServiceSocketVariable(name);
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) {
        errno = ENOENT;
        return -1;
    }
    if (*value == '\0') {
        errno = EINVAL;
        return -1;
    }
    // strtol reports overflow only through errno and leaves it alone on success, so an old value
    // would look like a failure.
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(value, &end, 10);
    if (errno != 0) {
        return -1;
    }
    if (end == value || *end != '\0') {
        errno = EINVAL;
        return -1;
    }
    // Where long has 64 bits, 4294967296 parses without error and the cast below would turn it
    // into 0.
    if (number > INT_MAX || number < INT_MIN) {
        errno = ERANGE;
        return -1;
    }
    if (number < 0) {
        errno = EBADF;
        return -1;
    }
    return static_cast<int>(number);
}

}  // namespace platform
