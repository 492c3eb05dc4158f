// The log relay's control socket as it reads it: framed requests (a 16-bit
// size in host order, then the text), each split into its words with the
// daemon's limits; and the allowed-clients property as the daemon reads it
// before serving a peer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "logrelay/ControlServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logrelay::ParseAllowedClients(std::string_view(reinterpret_cast<const char*>(data), size));

    size_t at = 0;
    while (size - at >= sizeof(uint16_t)) {
        uint16_t length = 0;
        std::memcpy(&length, data + at, sizeof(length));
        at += sizeof(length);
        if (length == 0 || length > logrelay::kRequestMax || length > size - at) {
            break;
        }
        const logrelay::SplitRequest split = logrelay::SplitArguments(
            std::string_view(reinterpret_cast<const char*>(data + at), length));
        at += length;
        // The dispatcher takes the first word as the command name.
        if (split.words.empty() ||
            split.words.size() > static_cast<size_t>(logrelay::kArgumentLimit)) {
            std::fprintf(stderr, "request split into %zu words\n", split.words.size());
            std::abort();
        }
    }
    return 0;
}
