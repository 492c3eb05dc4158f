#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/PtyPair.h"

namespace bootfsd_test {

inline void PutLe32(std::string* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

inline uint32_t GetLe(std::string_view bytes, size_t offset, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
    }
    return value;
}

// Deterministic, non-repeating-looking bytes for payloads.
inline std::string PatternBytes(size_t length, uint32_t seed = 1) {
    std::string bytes(length, '\0');
    uint32_t state = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 16);
    }
    return bytes;
}

// A wrapped boot or configuration file: 32-byte header, extended header, payload.
struct WrappedSpec {
    uint32_t tag = 0x12345678;
    uint32_t id = 0;
    uint32_t load_word = 0;
    uint32_t id_high_byte = 0;
    std::string extended;
    std::string payload;
    // Overrides of the header fields, to build corrupt files.
    int64_t header_length = -1;
    int64_t payload_size = -1;
};

inline std::string BuildWrapped(const WrappedSpec& spec) {
    std::string file;
    uint32_t header_length = spec.header_length >= 0
                                 ? static_cast<uint32_t>(spec.header_length)
                                 : static_cast<uint32_t>(32 + spec.extended.size());
    uint32_t payload_size = spec.payload_size >= 0 ? static_cast<uint32_t>(spec.payload_size)
                                                   : static_cast<uint32_t>(spec.payload.size());
    PutLe32(&file, spec.tag);
    PutLe32(&file, header_length);
    PutLe32(&file, payload_size);
    PutLe32(&file, spec.load_word);
    PutLe32(&file, (spec.id & 0xFFFFFF) | (spec.id_high_byte << 24));
    for (int i = 0; i < 3; ++i) {
        PutLe32(&file, 0xC0DE0000u + static_cast<uint32_t>(i));
    }
    file += spec.extended;
    file += spec.payload;
    return file;
}

// Payload of a secondary boot image whose trailer (located from the trailer
// size 520 bytes before the end) carries `text`.
inline std::string Bt2PayloadWithTrailer(const std::string& code, const std::string& text) {
    std::string payload = code;
    PutLe32(&payload, 0x1CEB72AB);
    PutLe32(&payload, static_cast<uint32_t>(text.size()));
    payload += text;
    PutLe32(&payload, static_cast<uint32_t>(8 + text.size() + 4));
    payload += std::string(516, '\x5A');
    return payload;
}

inline std::string VersionText(const std::string& number) {
    return "<image><versionCompatibility>" + number + "</versionCompatibility></image>";
}

// A secondary boot image declaring `version` (decimal text) in its trailer.
inline std::string Bt2Image(const std::string& version, size_t code_size = 1000) {
    WrappedSpec spec;
    spec.id = 1;
    spec.payload = Bt2PayloadWithTrailer(PatternBytes(code_size, 7), VersionText(version));
    return BuildWrapped(spec);
}

// The modem's side of the serial boot on a pseudo-terminal, with a buffer so
// that bytes read ahead are not lost between calls.
class ScriptedModem {
  public:
    ScriptedModem(testsupport::PtyPair& pty, size_t width) : pty_(pty), width_(width) {}

    static constexpr std::chrono::milliseconds kTimeout{20000};

    uint32_t Word(uint32_t code) const { return 0xAA | (code << (width_ == 2 ? 8 : 16)); }

    std::string Encode(uint32_t value) const {
        std::string out;
        for (size_t i = 0; i < width_; ++i) {
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
        return out;
    }

    void SendCode(uint32_t code) { ASSERT_TRUE(pty_.Write(Encode(Word(code)))); }
    void SendRaw(std::string_view bytes) { ASSERT_TRUE(pty_.Write(bytes)); }

    // Exactly `n` bytes, or fewer when the time-out passed.
    std::string Read(size_t n, std::chrono::milliseconds timeout = kTimeout) {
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

    // Next protocol word; 0xFFFFFFFF when none arrived.
    uint32_t ReadWord() {
        std::string bytes = Read(width_);
        if (bytes.size() != width_) {
            return 0xFFFFFFFF;
        }
        return GetLe(bytes, 0, width_);
    }

    uint32_t Checksum(std::string_view data) const {
        uint32_t sum = 0;
        for (size_t i = 0; i < data.size(); ++i) {
            sum ^= static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << (8 * (i % width_));
        }
        return sum;
    }

    size_t Align(size_t n) const { return (n + width_ - 1) / width_ * width_; }

    // What the host sent for one image.
    struct Transfer {
        bool ok = false;
        uint32_t open_word = 0;
        uint32_t block_word = 0;
        std::string header;
        std::string files;
        uint32_t version = 0;
        std::string extended;               // as sent, aligned
        std::string payload;                // data bytes of the blocks, trimmed to the payload size
        std::vector<size_t> block_lengths;  // data lengths of the payload blocks as sent
        int blocks_sent = 0;                // every RESPBLOCK, resent ones included
        bool checksums_ok = true;
    };

    // Receives one image. `answer(n)` gives the code with which to answer
    // the n-th RESPBLOCK (counting the extended header, resends included).
    Transfer ReceiveImage(bool expect_extended, const std::function<uint32_t(int)>& answer,
                          int stop_after_blocks = -1) {
        Transfer t;
        t.open_word = ReadWord();
        t.block_word = ReadWord();
        t.header = Read(32);
        if (t.header.size() != 32) {
            return t;
        }
        uint32_t header_length = GetLe(t.header, 4, 4);
        uint32_t payload_size = GetLe(t.header, 8, 4);
        if (t.open_word != Word(0x73)) {
            uint32_t files_length = ReadWord();
            t.files = Read(files_length);
            if (t.open_word == Word(0x75)) {
                t.version = GetLe(Read(4), 0, 4);
            }
        }
        size_t block_bytes = width_ == 2 ? t.block_word : t.block_word * 4;
        int index = 0;
        if (expect_extended) {
            while (true) {
                if (ReadWord() != Word(0x00)) {
                    return t;
                }
                std::string data = Read(Align(header_length - 32));
                uint32_t sum = ReadWord();
                ++t.blocks_sent;
                if (sum != Checksum(data)) {
                    t.checksums_ok = false;
                }
                t.extended = data;
                uint32_t code = answer(index++);
                SendCode(code);
                if (code != 0x09) {
                    break;
                }
                if (stop_after_blocks >= 0 && index >= stop_after_blocks) {
                    return t;
                }
            }
        }
        // A payload that fits one block goes as one block of exactly its
        // size; the block-size word then describes the payload itself.
        bool single = width_ == 2 ? t.block_word == payload_size : t.block_word == payload_size / 4;
        size_t remaining = payload_size;
        while (remaining > 0) {
            size_t length = block_bytes;
            if (single) {
                length = payload_size;
            } else if (remaining < block_bytes) {
                length = Align(remaining);
            }
            if (ReadWord() != Word(0x00)) {
                return t;
            }
            std::string data = Read(length);
            uint32_t sum = ReadWord();
            if (data.size() != length) {
                return t;
            }
            ++t.blocks_sent;
            if (sum != Checksum(data)) {
                t.checksums_ok = false;
            }
            uint32_t code = answer(index++);
            SendCode(code);
            if (stop_after_blocks >= 0 && index >= stop_after_blocks) {
                return t;
            }
            if (code == 0x09) {
                continue;  // rejected: the host sends it again
            }
            t.block_lengths.push_back(length);
            size_t useful = std::min(remaining, length);
            t.payload += data.substr(0, useful);
            remaining -= useful;
        }
        t.ok = true;
        return t;
    }

    static std::function<uint32_t(int)> AcceptAll() {
        return [](int) { return 0x01u; };
    }

  private:
    testsupport::PtyPair& pty_;
    size_t width_;
    std::string pending_;
};

}  // namespace bootfsd_test
