/*
 * Builds and takes apart frames that open with A5 93 and close with A5 68, with each A5 in between
 * doubled. The body holds id, length, serial, acked, payload and a 16-bit sum, low bytes first.
 * MeifFrame produces such a frame, and MeifHostFrames recovers messages from a byte stream,
 * keeping its state between calls.
 */
#pragma once

#include <cstdint>
#include <vector>

// The boot ROM's side of the ROM-mode message protocol, written from the
// frame layout alone: it frames the chip's messages and takes the host's
// frames apart again.

struct MeifMessage {
    uint16_t id = 0;
    // Kept as received and not compared with the payload size, so a test can check it.
    uint16_t lengthField = 0;
    uint8_t serial = 0;
    uint8_t acked = 0;
    std::vector<uint8_t> payload;
    // A message with a wrong sum is still delivered, with false here.
    bool checksumOk = false;
};

inline void MeifPut(std::vector<uint8_t>& out, uint8_t b) {
    out.push_back(b);
    if (b == 0xA5) {
        out.push_back(b);
    }
}

// A chip message, stuffed; lengthField 0 means the right one.
inline std::vector<uint8_t> MeifFrame(uint16_t id, uint8_t serial, uint8_t acked,
                                      const std::vector<uint8_t>& payload,
                                      uint16_t lengthField = 0) {
    if (lengthField == 0) {
        // The length counts the six header bytes and the payload but not the checksum: 4 payload
        // bytes give 10.
        lengthField = static_cast<uint16_t>(payload.size() + 6);
    }
    std::vector<uint8_t> body = {static_cast<uint8_t>(id),
                                 static_cast<uint8_t>(id >> 8),
                                 static_cast<uint8_t>(lengthField),
                                 static_cast<uint8_t>(lengthField >> 8),
                                 serial,
                                 acked};
    body.insert(body.end(), payload.begin(), payload.end());
    // The sum runs over the unstuffed header and payload and wraps at 65536.
    uint16_t sum = 0;
    for (uint8_t b : body) {
        sum = static_cast<uint16_t>(sum + b);
    }
    body.push_back(static_cast<uint8_t>(sum));
    body.push_back(static_cast<uint8_t>(sum >> 8));
    // The markers bypass MeifPut because their A5 must stay single; the checksum bytes below are
    // stuffed like the rest of the body.
    std::vector<uint8_t> out = {0xA5, 0x93};
    for (uint8_t b : body) {
        MeifPut(out, b);
    }
    out.push_back(0xA5);
    out.push_back(0x68);
    return out;
}

inline void PutLe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
}

// Needs four bytes from at on; the casts come before the shifts so that the top byte is not
// shifted into an int's sign bit.
inline uint32_t GetLe32(const std::vector<uint8_t>& in, size_t at) {
    return static_cast<uint32_t>(in[at]) | (static_cast<uint32_t>(in[at + 1]) << 8) |
           (static_cast<uint32_t>(in[at + 2]) << 16) | (static_cast<uint32_t>(in[at + 3]) << 24);
}

// The configuration-values payload of a ROM of the given version and
// variant: 30 bytes, words 0, 2, 4 at 1, 1, 64.
inline std::vector<uint8_t> MeifConfigValues(uint16_t version, uint32_t variant) {
    std::vector<uint8_t> p(30, 0);
    p[0] = 1;
    p[2] = 1;
    p[4] = 64;
    p[24] = static_cast<uint8_t>(version);
    p[25] = static_cast<uint8_t>(version >> 8);
    for (int k = 0; k < 4; ++k) {
        // The variant fills bytes 26 to 29, the end of the payload, low byte first.
        p[26 + k] = static_cast<uint8_t>(variant >> (8 * k));
    }
    return p;
}

// Collects the host's frames out of the bytes it writes; other traffic on
// the line (autobaud bursts, packet frames) is skipped.
class MeifHostFrames {
  public:
    // A frame may be split over several calls, since state_ and body_ carry over.
    void Add(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) {
            Take(b);
        }
    }
    std::vector<MeifMessage> messages;

  private:
    // State 0 looks for A5, 1 has seen it, 2 collects the body, and 3 has seen an A5 inside the
    // body.
    void Take(uint8_t b) {
        switch (state_) {
            case 0:
                state_ = b == 0xA5 ? 1 : 0;
                return;
            case 1:
                // A repeated A5 stays in state 1, so A5 A5 93 still opens a frame.
                state_ = b == 0x93 ? 2 : (b == 0xA5 ? 1 : 0);
                body_.clear();
                return;
            case 2:
                if (b == 0xA5) {
                    state_ = 3;
                } else {
                    body_.push_back(b);
                }
                return;
            default:
                // A second A5 is one stuffed data byte; 68 ends the frame, and another value
                // abandons it.
                if (b == 0xA5) {
                    body_.push_back(b);
                    state_ = 2;
                    return;
                }
                if (b == 0x68) {
                    Finish();
                }
                state_ = 0;
                return;
        }
    }
    void Finish() {
        // Six header and two checksum bytes are the least a body can hold; the payload range below
        // relies on it.
        if (body_.size() < 8) {
            return;
        }
        MeifMessage m;
        m.id = static_cast<uint16_t>(body_[0] | (body_[1] << 8));
        m.lengthField = static_cast<uint16_t>(body_[2] | (body_[3] << 8));
        m.serial = body_[4];
        m.acked = body_[5];
        m.payload.assign(body_.begin() + 6, body_.end() - 2);
        uint16_t sum = 0;
        for (size_t i = 0; i + 2 < body_.size(); ++i) {
            sum = static_cast<uint16_t>(sum + body_[i]);
        }
        m.checksumOk =
            sum == static_cast<uint16_t>(body_[body_.size() - 2] | (body_[body_.size() - 1] << 8));
        messages.push_back(m);
    }

    int state_ = 0;
    std::vector<uint8_t> body_;
};
