#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// Messages between the named-pipe tests and their peer process.
inline constexpr uint32_t kPeerServerId = 5;
inline constexpr int32_t kPeerHello = 100;    // peer -> test: Int pid
inline constexpr int32_t kPeerEcho = 1;       // test -> peer: Int sequence, String text
inline constexpr int32_t kPeerEchoReply = 2;  // peer -> test: the same fields
inline constexpr int32_t kPeerBlock = 3;      // test -> peer: Int writer, Int sequence, Bytes block
inline constexpr int32_t kPeerBlockReply = 4;  // peer -> test: Int writer, Int sequence, Bool whole
inline constexpr int32_t kPeerQuit = 9;

// Larger than an atomic pipe write, so interleaved writes would show.
inline constexpr size_t kPeerBlockSize = 20000;

inline uint8_t PeerBlockByte(int32_t writer, int32_t sequence, size_t index) {
    return static_cast<uint8_t>(writer * 131 + sequence * 7 + index % 251);
}

}  // namespace velmora
