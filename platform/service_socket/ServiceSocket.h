#pragma once

#include <string>
#include <string_view>

namespace platform {

// The service starter creates a program's listening sockets before it starts
// the program and names each one in an environment variable made of this
// prefix and the socket's name; the value is the descriptor in decimal.
inline constexpr const char* kServiceSocketPrefix = "ANDROID_SOCKET_";

// "ANDROID_SOCKET_" followed by `name`.
std::string ServiceSocketVariable(std::string_view name);

// Returns the descriptor handed over for `name`, or -1 with errno set:
// ENOENT when the variable is missing, EINVAL when it is not a plain decimal
// number, ERANGE when the number does not fit, EBADF when it is negative.
int GetServiceSocket(std::string_view name);

}  // namespace platform
