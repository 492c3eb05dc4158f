/*
 * Builds and reads the byte buffer of a transaction and converts text between UTF-8 and UTF-16.
 * Writes append at the end while reads move a separate position, so items come back in the order
 * they were written. Integers keep the host's byte order. A read that runs out of data leaves the
 * position at the end, so the reads after it fail as well.
 */
#include "platform/binder/Parcel.h"

#include <cstring>

namespace platform::binder {
namespace {

// Rounds up to a multiple of four: 5 gives 8, 4 stays 4 and 0 stays 0.
constexpr size_t Pad4(size_t size) {
    return (size + 3) & ~static_cast<size_t>(3);
}

}  // namespace

// The new space is zeroed before the copy, so padding bytes have a fixed value. The source must
// not lie inside this parcel, because the resize may move the buffer.
void Parcel::appendPadded(const void* bytes, size_t size) {
    size_t start = m_data.size();
    m_data.resize(start + Pad4(size), 0);
    if (size > 0) {
        std::memcpy(m_data.data() + start, bytes, size);
    }
}

void Parcel::writeInt32(int32_t value) {
    appendPadded(&value, sizeof(value));
}

void Parcel::writeString16(std::u16string_view text) {
    writeInt32(static_cast<int32_t>(text.size()));
    // A view need not end in a zero unit, so the copy supplies the terminator. For "abc" the
    // length word is 3 and 4 units follow, 12 bytes in total.
    std::u16string copy(text);
    appendPadded(copy.c_str(), (copy.size() + 1) * sizeof(char16_t));
}

void Parcel::writeNullString16() {
    writeInt32(-1);
}

void Parcel::writeInterfaceToken(std::u16string_view descriptor) {
    writeInt32(0);
    writeString16(descriptor);
}

status_t Parcel::readInt32(int32_t* value) const {
    *value = 0;
    if (dataAvail() < sizeof(int32_t)) {
        m_position = m_data.size();
        return NOT_ENOUGH_DATA;
    }
    std::memcpy(value, m_data.data() + m_position, sizeof(int32_t));
    m_position += sizeof(int32_t);
    return OK;
}

int32_t Parcel::readInt32() const {
    int32_t value = 0;
    readInt32(&value);
    return value;
}

status_t Parcel::readString16(std::u16string* text) const {
    text->clear();
    int32_t length = 0;
    if (status_t rc = readInt32(&length); rc != OK) {
        return rc;
    }
    // A null string gives OK and empty text, so the caller cannot tell it from an empty string.
    if (length == -1) {
        return OK;
    }
    if (length < 0) {
        return BAD_VALUE;
    }
    size_t bytes = (static_cast<size_t>(length) + 1) * sizeof(char16_t);
    // The length is checked on its own because 0x7fffffff would make the byte count wrap to 0
    // where size_t has 32 bits. The terminator must be present, but its value is not checked.
    if (static_cast<size_t>(length) > kMaxParcelBytes || Pad4(bytes) > dataAvail()) {
        m_position = m_data.size();
        return NOT_ENOUGH_DATA;
    }
    text->resize(static_cast<size_t>(length));
    std::memcpy(text->data(), m_data.data() + m_position, static_cast<size_t>(length) * 2);
    m_position += Pad4(bytes);
    return OK;
}

std::u16string Parcel::readString16() const {
    std::u16string text;
    readString16(&text);
    return text;
}

// The strict-mode word is consumed and its value ignored. The items stay consumed even when the
// name differs.
bool Parcel::enforceInterface(std::u16string_view descriptor) const {
    int32_t strict_mode = 0;
    if (readInt32(&strict_mode) != OK) {
        return false;
    }
    std::u16string name;
    if (readString16(&name) != OK) {
        return false;
    }
    return name == descriptor;
}

// Clamping keeps the position within the buffer; the unsigned subtraction in dataAvail() would
// wrap otherwise.
void Parcel::setDataPosition(size_t position) const {
    m_position = position <= m_data.size() ? position : m_data.size();
}

void Parcel::setData(const uint8_t* bytes, size_t size) {
    m_data.assign(bytes, bytes + size);
    m_position = 0;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        uint32_t code = 0xFFFD;
        size_t extra = 0;
        if (byte < 0x80) {
            code = byte;
        } else if ((byte & 0xE0) == 0xC0) {
            code = byte & 0x1F;
            extra = 1;
        } else if ((byte & 0xF0) == 0xE0) {
            code = byte & 0x0F;
            extra = 2;
        } else if ((byte & 0xF8) == 0xF0) {
            code = byte & 0x07;
            extra = 3;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text gives one U+FFFD and ends the conversion.
        if (i + extra >= text.size()) {
            out.push_back(u'\uFFFD');
            break;
        }
        bool valid = true;
        for (size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // One byte is skipped, not the whole sequence, so the bytes after it are examined again.
        if (!valid || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        i += extra + 1;
        // Code points above 0xFFFF need a surrogate pair: U+1F600 leaves 0xF600, which gives D83D
        // and DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        // A high surrogate is joined with a low one right after it; a lone half becomes U+FFFD.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

}  // namespace platform::binder
