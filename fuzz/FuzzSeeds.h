#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The seed writers of the targets of the protocol stacks and daemons; each
// writes <root>/<target>/ from messages made the way the tests make theirs.
namespace velmora::fuzzing {

inline void WriteSeedFile(const std::filesystem::path& dir, const std::string& name,
                          const std::string& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

inline std::string AsString(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

void SuplSeeds(const std::filesystem::path& root);
void MoreSeeds(const std::filesystem::path& root);

}  // namespace velmora::fuzzing
