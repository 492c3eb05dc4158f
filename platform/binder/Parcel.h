#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::binder {

// Status codes of the binder stand-in, with the values the phone uses.
using status_t = int32_t;
inline constexpr status_t OK = 0;
inline constexpr status_t PERMISSION_DENIED = -1;     // -EPERM
inline constexpr status_t NAME_NOT_FOUND = -2;        // -ENOENT
inline constexpr status_t BAD_VALUE = -22;            // -EINVAL
inline constexpr status_t NOT_ENOUGH_DATA = -61;      // -ENODATA
inline constexpr status_t UNKNOWN_TRANSACTION = -74;  // -EBADMSG
inline constexpr status_t DEAD_OBJECT = -32;          // -EPIPE

// Largest parcel the transport carries; larger ones are refused.
inline constexpr size_t kMaxParcelBytes = 256 * 1024;

// A flat, typed buffer of 32-bit integers and UTF-16 strings. Every item is
// padded to four bytes. Reads are bounds-checked: reading past the end gives
// NOT_ENOUGH_DATA and a zero value, never bytes from outside the buffer.
class Parcel {
  public:
    Parcel() = default;

    void writeInt32(int32_t value);
    // A length word (-1 for a null string) followed by the UTF-16 units and a
    // terminating zero unit.
    void writeString16(std::u16string_view text);
    void writeNullString16();
    // The strict-mode word followed by the interface descriptor.
    void writeInterfaceToken(std::u16string_view descriptor);

    status_t readInt32(int32_t* value) const;
    int32_t readInt32() const;
    status_t readString16(std::u16string* text) const;
    std::u16string readString16() const;
    // True when the next items are an interface token naming `descriptor`.
    bool enforceInterface(std::u16string_view descriptor) const;

    const std::vector<uint8_t>& data() const { return m_data; }
    size_t dataSize() const { return m_data.size(); }
    size_t dataPosition() const { return m_position; }
    size_t dataAvail() const { return m_data.size() - m_position; }
    void setDataPosition(size_t position) const;
    void setData(const uint8_t* bytes, size_t size);

  private:
    void appendPadded(const void* bytes, size_t size);

    std::vector<uint8_t> m_data;
    mutable size_t m_position = 0;
};

// UTF-8 <-> UTF-16 conversions used at the parcel boundary. Malformed input
// turns into U+FFFD instead of being dropped silently.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace platform::binder
