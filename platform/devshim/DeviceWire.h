#pragma once

#include <cstddef>
#include <cstdint>

// The framing between DeviceIo's socket branch and FakeDevice. One request
// and its reply are each a single SOCK_SEQPACKET record: a header followed by
// `length` payload bytes. Both sides run in the same build, so the header is
// sent in host byte order.
namespace platform::devwire {

enum class Kind : uint32_t {
    kOpen = 1,   // value: open flags; reply result 0 or -errno
    kIoctl = 2,  // code: request; value: the plain argument when no bytes go along
    kRead = 3,   // value: the most bytes wanted; reply payload: the bytes read
    kWrite = 4,  // payload: the bytes; reply result: bytes taken or -errno
};

inline constexpr uint32_t kReplyBit = 0x100;

struct Header {
    uint32_t kind = 0;
    uint32_t code = 0;
    uint64_t value = 0;
    int32_t result = 0;
    uint32_t length = 0;
};
static_assert(sizeof(Header) == 24);

// Ioctl arguments are bounded by the 14-bit size field of the request code;
// reads and writes move at most this much per call (a short transfer, as a
// driver may give).
inline constexpr size_t kMaxPayload = 64 * 1024;
inline constexpr size_t kMaxRecord = sizeof(Header) + kMaxPayload;

}  // namespace platform::devwire
