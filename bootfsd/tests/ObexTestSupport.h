/*
 * Plays the modem's end of an OBEX session over a pseudo-terminal. The free functions build
 * request bytes from the inside out: numbers, then headers, then a packet around them. ObexClient
 * sends such a packet and reads one response by its length field, and ObexResponse::Headers splits
 * the payload back into headers. Numbers go high byte first in both directions.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/PtyPair.h"

namespace bootfsd_test {

// OBEX packets and headers as the modem sends them.
inline std::string Be16(size_t value) {
    // 300 becomes the bytes 01 2C. Bits above the lowest 16 are dropped, so lengths have to stay
    // within 65535.
    return std::string{static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}
inline std::string Be32(uint32_t value) {
    return Be16(value >> 16) + Be16(value & 0xFFFF);
}
// The length field counts the opcode and itself, hence the 3: four data bytes give a length of 7.
inline std::string Packet(uint8_t opcode, const std::string& data) {
    return std::string(1, static_cast<char>(opcode)) + Be16(data.size() + 3) + data;
}
// A text header from 16-bit units (the terminator is added).
inline std::string UnitsHeader(uint8_t id, const std::vector<uint16_t>& units) {
    std::string text;
    for (uint16_t unit : units) {
        text += Be16(unit);
    }
    text += Be16(0);
    return std::string(1, static_cast<char>(id)) + Be16(text.size() + 3) + text;
}
inline std::string TextHeader(uint8_t id, const std::string& name) {
    std::vector<uint16_t> units;
    for (char c : name) {
        // The cast stops a char above 0x7F from being sign-extended: byte E9 becomes unit 00E9,
        // not FFE9. Each byte becomes one unit, with no UTF-8 decoding.
        units.push_back(static_cast<uint8_t>(c));
    }
    return UnitsHeader(id, units);
}
inline std::string BytesHeader(uint8_t id, const std::string& bytes) {
    return std::string(1, static_cast<char>(id)) + Be16(bytes.size() + 3) + bytes;
}
// Has no length field. The receiver knows the size from the top two bits of the id, which must be
// 10 here and 11 for FourHeader.
inline std::string ByteHeader(uint8_t id, uint8_t value) {
    return std::string{static_cast<char>(id), static_cast<char>(value)};
}
inline std::string FourHeader(uint8_t id, uint32_t value) {
    return std::string(1, static_cast<char>(id)) + Be32(value);
}
inline std::string AppParams(uint32_t offset, uint32_t length) {
    // The explicit size 2 is needed because the first literal begins with a zero byte and would
    // otherwise give an empty string. Each pair is a tag and the size of the four-byte value after
    // it.
    return BytesHeader(0x4C, std::string("\x00\x04", 2) + Be32(offset) +
                                 std::string("\x01\x04", 2) + Be32(length));
}
inline std::string ConnectPacket(uint16_t max_length, uint8_t version = 0x10, uint8_t flags = 0,
                                 const std::string& extra = "") {
    // The four fixed bytes come before any headers, so a packet without extra is 7 bytes long.
    return Packet(0x80, std::string{static_cast<char>(version), static_cast<char>(flags)} +
                            Be16(max_length) + extra);
}

// The top two bits of the id decide which field is filled; the other keeps its default.
struct ObexHeader {
    uint8_t id = 0;
    std::string bytes;   // text (raw UTF-16) or byte-sequence data
    uint32_t value = 0;  // one- and four-byte headers
};

struct ObexResponse {
    int code = -1;  // -1: nothing arrived
    std::string data;

    // Use skip to step over fixed fields before the first header, such as the four bytes in the
    // answer to a connect.
    std::vector<ObexHeader> Headers(size_t skip = 0) const {
        std::vector<ObexHeader> headers;
        size_t at = skip;
        while (at < data.size()) {
            ObexHeader h;
            h.id = static_cast<uint8_t>(data[at]);
            // For example, 0x4C gives 1 and takes the length-prefixed branch, while 0xC3 gives 3
            // and carries a four-byte value.
            int kind = h.id >> 6;
            if (kind == 2) {
                h.value = static_cast<uint8_t>(data[at + 1]);
                at += 2;
            } else if (kind == 3) {
                h.value = (static_cast<uint32_t>(static_cast<uint8_t>(data[at + 1])) << 24) |
                          (static_cast<uint32_t>(static_cast<uint8_t>(data[at + 2])) << 16) |
                          (static_cast<uint32_t>(static_cast<uint8_t>(data[at + 3])) << 8) |
                          static_cast<uint32_t>(static_cast<uint8_t>(data[at + 4]));
                at += 5;
            } else {
                size_t length = (static_cast<size_t>(static_cast<uint8_t>(data[at + 1])) << 8) |
                                static_cast<uint8_t>(data[at + 2]);
                // The length on the wire includes the id and the two length bytes, so the content
                // is 3 shorter, while the position moves on by the full length.
                h.bytes = data.substr(at + 3, length - 3);
                at += length;
            }
            headers.push_back(h);
        }
        return headers;
    }
};

// The modem's side of the file-system channel.
class ObexClient {
  public:
    explicit ObexClient(testsupport::PtyPair& pty) : pty_(pty) {}

    void Send(const std::string& packet) { pty_.Write(packet); }

    // Reads the three-byte prefix first, since it tells how much follows. A short prefix returns
    // code -1, and the bytes already read are dropped.
    ObexResponse Receive(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        ObexResponse response;
        std::string prefix = Read(3, timeout);
        if (prefix.size() != 3) {
            return response;
        }
        size_t length = (static_cast<size_t>(static_cast<uint8_t>(prefix[1])) << 8) |
                        static_cast<uint8_t>(prefix[2]);
        response.code = static_cast<uint8_t>(prefix[0]);
        // This read gets a deadline of its own, so a slow response can take up to twice the
        // timeout.
        response.data = length > 3 ? Read(length - 3, timeout) : "";
        return response;
    }

    ObexResponse Request(const std::string& packet) {
        Send(packet);
        return Receive();
    }

    // Returns fewer than n bytes when time runs out. The deadline is fixed at the start, so bytes
    // that trickle in do not extend it.
    std::string Read(size_t n, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pending_.size() < n) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pending_ += pty_.Read(1, left);
        }
        size_t take = std::min(n, pending_.size());
        std::string out = pending_.substr(0, take);
        pending_.erase(0, take);
        return out;
    }

  private:
    testsupport::PtyPair& pty_;
    std::string pending_;
};

}  // namespace bootfsd_test
