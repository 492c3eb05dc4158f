/*
 * Checks a boot or configuration file against its own header and takes the compatibility version
 * from a secondary boot image. CheckWrappedFileContent compares the header with the expected id
 * and the real file length, then passes only a secondary boot image on to ReadBt2Trailer, which
 * locates the trailer and gives its text to ParseVersionText. Offsets and lengths found in the
 * file are summed in 64 bits and compared with the file length before the bytes they point at are
 * read. No state is kept between calls.
 */
#include "bootfsd/WrappedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "bootfsd/BootfsdLog.h"

namespace velmora {
namespace {

constexpr std::string_view kVersionOpenTag = "<versionCompatibility>";
constexpr std::string_view kVersionCloseTag = "</versionCompatibility>";
// Cleared from the second boot-map word before that word enters the offset sum; left in, bit 30
// would move the offset 1 GiB too far.
constexpr uint32_t kBootMapSizeFlag = 1u << 30;

// Decimal number between the version tags, saturating; 0 when absent.
uint32_t ParseVersionText(std::string_view text) {
    size_t open = text.find(kVersionOpenTag);
    if (open == std::string_view::npos) {
        return 0;
    }
    size_t start = open + kVersionOpenTag.size();
    size_t close = text.find(kVersionCloseTag, start);
    if (close == std::string_view::npos) {
        return 0;
    }
    std::string_view number = text.substr(start, close - start);
    // Only spaces and tabs are skipped, so a line feed before the digits makes the result 0.
    while (!number.empty() && (number.front() == ' ' || number.front() == '\t')) {
        number.remove_prefix(1);
    }
    uint64_t value = 0;
    size_t digits = 0;
    for (char c : number) {
        // Parsing stops at the first other character: "66560 x" gives 66560 (0x10400), while
        // "0x10400" gives 0, because only its leading zero is taken.
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Clamping after each digit also keeps the 64-bit product from overflowing, however many
        // digits follow.
        if (value > 0xFFFFFFFFull) {
            value = 0xFFFFFFFFull;
        }
        ++digits;
    }
    return digits == 0 ? 0 : static_cast<uint32_t>(value);
}

}  // namespace

// Uses pread, which leaves the descriptor's file position alone, so header, map and trailer can be
// read in any order. A short read continues from `done`; a count of 0 succeeds without reading.
bool ReadFileAt(int fd, uint64_t offset, void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, static_cast<char*>(buffer) + done, count - done,
                          static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // pread leaves errno unset at the end of the file, and ReadWrappedHeader returns
            // -errno, so without this a truncated file could be reported as 0, which means
            // success.
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

uint32_t ReadLe32(const uint8_t* bytes) {
    // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int. Working bytewise also makes the result independent of host byte order and
    // alignment.
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void WriteLe32(uint8_t* bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
    bytes[2] = static_cast<uint8_t>(value >> 16);
    bytes[3] = static_cast<uint8_t>(value >> 24);
}

int ReadWrappedHeader(int fd, WrappedHeader* header) {
    if (!ReadFileAt(fd, 0, header->raw.data(), header->raw.size())) {
        return -errno;
    }
    const uint8_t* raw = header->raw.data();
    header->tag = ReadLe32(raw);
    header->header_length = ReadLe32(raw + 4);
    header->payload_size = ReadLe32(raw + 8);
    header->load_word = ReadLe32(raw + 12);
    header->id_word = ReadLe32(raw + 16);
    return 0;
}

// Finds the trailer by one of two routes, chosen by the header tag, then reads its magic, text
// length and text. A trailer that cannot be located counts as "no version" and keeps the image
// acceptable; one that is located but malformed leaves `ok` false and refuses the image.
Bt2Trailer ReadBt2Trailer(int fd, const WrappedHeader& header, uint64_t file_length) {
    static constexpr const char* kWho = "ReadBt2VersionCompatibility";
    Bt2Trailer result;
    uint64_t offset = 0;
    if (header.tag == kBt2BootMapTag) {
        BootLog(kLogDebug, "%s: Read BT2 trailer using BT2 boot map", "GetBt2TrailerOffset");
        uint8_t map[12];
        if (header.header_length + uint64_t{sizeof(map)} > file_length ||
            !ReadFileAt(fd, header.header_length, map, sizeof(map))) {
            BootLog(kLogWarn, "%s: No version compatibility info in BT2 trailer.\n", kWho);
            result.ok = true;
            return result;
        }
        uint32_t m1 = ReadLe32(map + 4);
        uint32_t m2 = ReadLe32(map + 8);
        // With a 32-byte header, m1 = 0x40000100 and m2 = 0x200, the trailer starts at 0x200 +
        // 0x20 + 0x100 = 0x320.
        offset = uint64_t{m2} + header.header_length + (m1 & ~kBootMapSizeFlag);
    } else {
        BootLog(kLogDebug, "%s: Read BT2 trailer", "GetBt2TrailerOffset");
        uint8_t size_bytes[4];
        if (file_length < kTrailerSizeFromEnd ||
            !ReadFileAt(fd, file_length - kTrailerSizeFromEnd, size_bytes, sizeof(size_bytes))) {
            BootLog(kLogWarn, "%s: No version compatibility info in BT2 trailer.\n", kWho);
            result.ok = true;
            return result;
        }
        uint64_t trailer_size = ReadLe32(size_bytes);
        if (trailer_size + kTrailerStartFromEnd > file_length) {
            // The declared size reaches before the start of the file.
            BootLog(kLogError, "%s: invalid trailer offset: 0x%llx", kWho,
                    static_cast<unsigned long long>(trailer_size));
            return result;
        }
        // In a 2000-byte file with a trailer size of 300, the size word is read at 1480 and the
        // trailer starts at 2000 - 516 - 300 = 1184. The check above keeps this subtraction from
        // wrapping.
        offset = file_length - kTrailerStartFromEnd - trailer_size;
    }
    // On the route without a boot map, 0 comes out when the size plus 516 equals the file length
    // exactly. The header occupies that position, so it is taken as having no trailer.
    if (offset == 0) {
        BootLog(kLogWarn, "%s: No version compatibility info in BT2 trailer.\n", kWho);
        result.ok = true;
        return result;
    }
    if (offset >= file_length) {
        BootLog(kLogError, "%s: invalid trailer offset: 0x%llx", kWho,
                static_cast<unsigned long long>(offset));
        return result;
    }
    uint8_t head[8];
    if (offset + sizeof(head) > file_length || !ReadFileAt(fd, offset, head, sizeof(head))) {
        BootLog(kLogError, "%s: Fail to read BT2 trailer magic and size.", kWho);
        return result;
    }
    uint32_t magic = ReadLe32(head);
    uint32_t text_length = ReadLe32(head + 4);
    if (magic != kBt2TrailerMagic) {
        BootLog(kLogError, "%s: Invalid trailer magic 0x%x", kWho, magic);
        return result;
    }
    uint64_t text_start = offset + sizeof(head);
    // Has to come before the vector is created, because the length is a raw word from the file and
    // would otherwise decide how much memory is allocated.
    if (text_length > kMaxTrailerTextLength || text_start + text_length > file_length) {
        BootLog(kLogError, "%s: Fail to read BT2 trailer data. %s", kWho,
                "text length exceeds the file or the trailer limit");
        return result;
    }
    std::vector<char> text(text_length);
    if (text_length > 0 && !ReadFileAt(fd, text_start, text.data(), text.size())) {
        BootLog(kLogError, "%s: Fail to read BT2 trailer data. %s", kWho, strerror(errno));
        return result;
    }
    result.version = ParseVersionText(std::string_view(text.data(), text.size()));
    if (result.version != 0) {
        BootLog(kLogInfo, "BT2 compatibility version: 0x%x\n", result.version);
    } else {
        BootLog(kLogWarn, "%s: No version compatibility info in BT2 trailer.\n", kWho);
    }
    result.ok = true;
    return result;
}

bool CheckWrappedFileContent(const std::string& path, uint32_t id,
                             uint32_t* compatibility_version) {
    static constexpr const char* kWho = "CheckWrappedFileContent";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        BootLog(kLogError, "%s: Fail to read [%s] header: %d : %s\n", kWho, path.c_str(), -1,
                strerror(errno));
        return false;
    }
    // Closes the descriptor on every return below, including the early refusals.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};

    WrappedHeader header;
    if (int rc = ReadWrappedHeader(fd, &header); rc != 0) {
        BootLog(kLogError, "%s: Fail to read [%s] header: %d : %s\n", kWho, path.c_str(), rc,
                strerror(-rc));
        return false;
    }
    if (header.file_id() != id) {
        BootLog(kLogError, "%s: [%s] Invalid arch ID %d in header instead of %d.", kWho,
                path.c_str(), static_cast<int>(header.file_id()), static_cast<int>(id));
        return false;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        BootLog(kLogError, "%s: Fail to read [%s] header: %d : %s\n", kWho, path.c_str(), -errno,
                strerror(errno));
        return false;
    }
    uint64_t file_length = static_cast<uint64_t>(status.st_size);
    // Widened before adding, so two large header words cannot wrap around to a sum that happens to
    // match the file length.
    uint64_t declared = uint64_t{header.header_length} + header.payload_size;
    if (declared != file_length) {
        BootLog(kLogError, "%s: [%s] Invalid file size %llu instead of %llu in header.", kWho,
                path.c_str(), static_cast<unsigned long long>(file_length),
                static_cast<unsigned long long>(declared));
        return false;
    }
    if (header.header_length < kStandardHeaderSize || header.header_length > kMaxHeaderLength) {
        BootLog(kLogError, "%s: [%s] Invalid header length %u (from %u to %u).", kWho, path.c_str(),
                header.header_length, kStandardHeaderSize, kMaxHeaderLength);
        return false;
    }
    // Other file kinds are finished here and leave `*compatibility_version` untouched.
    if (id != kFileIdSecondaryBoot) {
        return true;
    }
    Bt2Trailer trailer = ReadBt2Trailer(fd, header, file_length);
    if (!trailer.ok) {
        return false;
    }
    BootLog(kLogInfo, "BOOTFSD compatibility version: 0x%x\n", kDaemonCompatibilityVersion);
    // Trailer version 0x10100 is stored as it is, 0x10500 becomes 0x10400. The value the caller
    // had stored is replaced, not compared; it survives only when the trailer declares no version.
    if (trailer.version != 0 && compatibility_version != nullptr) {
        *compatibility_version = std::min(trailer.version, kDaemonCompatibilityVersion);
    }
    if (compatibility_version != nullptr) {
        BootLog(kLogInfo, "BOOTFSD compatibility version used: 0x%x\n", *compatibility_version);
    }
    return true;
}

}  // namespace velmora
