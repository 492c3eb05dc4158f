#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// Device access of the daemons. On the phone these are the plain system calls
// on the kernel's character devices. When the resolved device path is a
// Unix-domain socket instead, the descriptor is a connection to a driver
// played by a test (see FakeDevice), and every call is forwarded to it, so the
// daemon's code runs unchanged against a scripted driver.
//
// All functions keep the system-call conventions: -1 with errno on failure.
// Calls on one descriptor must not overlap (one request is in flight at a
// time); poll/select on a forwarded descriptor is not supported.
namespace platform {

// Opens a fixed device path ("/dev/..."), resolved through ResolvePath. The
// descriptor is always close-on-exec.
int DeviceOpen(std::string_view path, int flags, mode_t mode = 0);

// The argument size and direction come from the request code's size and
// direction fields (the kernel's generic encoding); a request without size
// passes `arg` as a plain value.
int DeviceIoctl(int fd, unsigned long request, void* arg);
// Same with the argument size given explicitly, for drivers whose codes do
// not encode it.
int DeviceIoctl(int fd, unsigned long request, void* arg, size_t arg_size);

ssize_t DeviceRead(int fd, void* buffer, size_t size);
ssize_t DeviceWrite(int fd, const void* buffer, size_t size);
int DeviceClose(int fd);

// Fields of the generic ioctl encoding.
constexpr size_t IoctlArgumentSize(unsigned long request) { return (request >> 16) & 0x3FFF; }
constexpr bool IoctlReadsBack(unsigned long request) { return ((request >> 30) & 2U) != 0; }

}  // namespace platform
