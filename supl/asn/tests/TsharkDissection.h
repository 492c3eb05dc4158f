#pragma once

// Runs a PDU through tshark's dissectors: the bytes go into a TCP capture on
// the SUPL port made with text2pcap in a temporary directory.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmora::ulp::testing {

// Whether tshark and text2pcap are on the PATH.
bool tsharkAvailable();

struct Dissection {
    bool ran = false;
    std::string verbose;                        // tshark -V
    std::map<std::string, std::string> fields;  // every occurrence, comma-separated
};

// The payload travels from port 40000 to port 7275.
Dissection dissectSuplPayload(const std::vector<uint8_t>& payload,
                              const std::vector<std::string>& fieldNames);

}  // namespace velmora::ulp::testing
