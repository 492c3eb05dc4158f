#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace velmora {

// Every boot and configuration file starts with a 32-byte header of
// little-endian words; a secondary boot image ends with a trailer that
// declares the compatibility version.
inline constexpr uint32_t kBt2BootMapTag = 0x1CE8060A;
inline constexpr uint32_t kBt2TrailerMagic = 0x1CEB72AB;
inline constexpr uint32_t kStandardHeaderSize = 32;
// Longest header (standard plus extended part) the boot transfer takes.
inline constexpr uint32_t kMaxHeaderLength = 320;
// Longest trailer text accepted; real trailers carry a few hundred bytes.
inline constexpr uint32_t kMaxTrailerTextLength = 65536;
// Without a boot map the trailer size sits 520 bytes before the file end and
// the trailer starts 516 bytes plus that size before it.
inline constexpr uint32_t kTrailerSizeFromEnd = 520;
inline constexpr uint32_t kTrailerStartFromEnd = 516;

inline constexpr uint32_t kDaemonCompatibilityVersion = 0x10400;

enum WrappedFileId : uint32_t {
    kFileIdModemApp = 0,
    kFileIdSecondaryBoot = 1,
    kFileIdFactoryTestApp = 2,
    kFileIdTertiaryBoot = 3,
    kFileIdImei = 4,
    kFileIdAudioConfig = 8,
    kFileIdDeviceConfig = 16,
    kFileIdProductConfig = 17,
    kFileIdTertiaryBootNew = 21,
};

struct WrappedHeader {
    uint32_t tag = 0;
    uint32_t header_length = 0;
    uint32_t payload_size = 0;
    uint32_t load_word = 0;
    uint32_t id_word = 0;
    std::array<uint8_t, kStandardHeaderSize> raw{};

    uint32_t file_id() const { return id_word & 0xFFFFFFu; }
    uint32_t load_offset() const { return load_word & 0xFFFFFFu; }
    bool compressed() const { return (id_word >> 24) != 0; }
};

// Reads exactly `count` bytes at `offset` of an open file, retrying
// interrupted reads; false with errno set (EIO when the file ends first).
bool ReadFileAt(int fd, uint64_t offset, void* buffer, size_t count);

uint32_t ReadLe32(const uint8_t* bytes);
void WriteLe32(uint8_t* bytes, uint32_t value);

// Reads the standard header at the start of an open file: 0, or -errno
// (-EIO for a file shorter than the header).
int ReadWrappedHeader(int fd, WrappedHeader* header);

// Checks the header of the file at `path` against `id` and the file length.
// For a secondary boot image it also reads the trailer's compatibility
// version and, when it declares one, lowers `*compatibility_version` to the
// smaller of it and the daemon's own version.
bool CheckWrappedFileContent(const std::string& path, uint32_t id, uint32_t* compatibility_version);

// Outcome of reading the trailer of a secondary boot image.
struct Bt2Trailer {
    bool ok = false;       // false: the image is refused
    uint32_t version = 0;  // 0 when the trailer declares none
};
Bt2Trailer ReadBt2Trailer(int fd, const WrappedHeader& header, uint64_t file_length);

}  // namespace velmora
