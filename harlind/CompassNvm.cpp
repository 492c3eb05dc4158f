/*
 * Keeps the learned calibration in a small file mapped into memory, with an in-memory block to
 * fall back on. Open maps the file, first writing the default block if the file is too short, and
 * Release copies the block back to memory before unmapping. ReadCalibration and WriteCalibration
 * translate between the block's bytes and a StoredCalibration, and Sync asks for mapped changes to
 * be written out. Failures to open or map are logged, not returned, and leave the default block in
 * memory.
 */
#include "harlind/CompassNvm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/PlatformPath.h"

namespace harlind {
namespace {

// Library bytes: centre x, y, z, radius, level, variance as little-endian
// 32-bit words, then a 16-bit layout tag. The default block's words
// (0x7FFF, 0, 0, 0x7FFF, 0, 0, 0x4D00) read as "tag present, nothing learned",
// since 0x7FFF lies outside the 13-bit field scale.
constexpr size_t kCentreOffset = 0;
constexpr size_t kRadiusOffset = 12;
constexpr size_t kLevelOffset = 16;
constexpr size_t kVarianceOffset = 20;
constexpr size_t kTagOffset = 24;
constexpr uint16_t kLayoutTag = 0x4D00;
constexpr int32_t kFieldScaleLimit = 8192;

// Writes the lowest byte first whatever the host's byte order, so 0x4D00 becomes 00 4D 00 00.
void PutWord(uint8_t* block, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        block[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

int32_t GetWord(const uint8_t* block, size_t offset) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(block[offset + i]) << (8 * i);
    }
    return static_cast<int32_t>(value);
}

}  // namespace

std::array<uint8_t, CompassNvm::kBlockSize> CompassNvm::DefaultBlock() {
    std::array<uint8_t, kBlockSize> block {};
    const uint32_t words[7] = {0x7FFF, 0, 0, 0x7FFF, 0, 0, 0x4D00};
    for (size_t i = 0; i < 7; ++i) {
        PutWord(block.data(), i * 4, words[i]);
    }
    return block;
}

CompassNvm::CompassNvm(EcsLog& log) : log_(log), memory_(DefaultBlock()) {}

CompassNvm::~CompassNvm() { Release(); }

void CompassNvm::Open() {
    // A second open must not leave the first mapping behind.
    Release();
    std::string path = platform::ResolvePath(kNvmFilePath);
    int fd;
    // A signal can interrupt open before it completes; that is no real failure, so the call is
    // repeated.
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        log_.Print("%s: fail to open %s\n", "OpenNvm", kNvmFilePath);
        memory_ = DefaultBlock();
        return;
    }
    uint8_t current[kBlockSize];
    ssize_t got = ::pread(fd, current, sizeof(current), 0);
    bool ok = true;
    // Also covers a failed read, where got is -1. The file must hold a whole block before it is
    // mapped, because touching mapped pages beyond the end of a file raises SIGBUS. A file that is
    // long enough keeps its contents, whatever they are.
    if (got < static_cast<ssize_t>(kBlockSize)) {
        auto defaults = DefaultBlock();
        ok = ::pwrite(fd, defaults.data(), defaults.size(), 0) == static_cast<ssize_t>(kBlockSize);
    }
    // The mapping stays valid after the descriptor is closed, so no descriptor has to be kept.
    void* mapping = ok ? ::mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (mapping == MAP_FAILED) {
        log_.Print("%s: fail to open %s\n", "OpenNvm", kNvmFilePath);
        memory_ = DefaultBlock();
        return;
    }
    mapping_ = static_cast<uint8_t*>(mapping);
}

// MS_ASYNC only schedules the write and returns without waiting for the disk.
void CompassNvm::Sync() {
    if (mapping_ != nullptr) {
        ::msync(mapping_, kBlockSize, MS_ASYNC);
    }
}

// May be called repeatedly: the null pointer makes a second call, such as the destructor's after
// Shutdown, do nothing.
void CompassNvm::Release() {
    if (mapping_ == nullptr) {
        return;
    }
    // Copy what the block held so that it stays readable after release.
    std::memcpy(memory_.data(), mapping_, kBlockSize);
    ::munmap(mapping_, kMapSize);
    mapping_ = nullptr;
}

// Overwrites the whole block, learned values included. A centre already loaded by CompassAlgorithm
// stays in use.
void CompassNvm::SaveDefaults() {
    auto defaults = DefaultBlock();
    std::memcpy(Block(), defaults.data(), kBlockSize);
    SetFlag(1);
    Sync();
}

// Accepts a block only if the tag matches and the values are in range: centre 0..8191, radius
// 1..8191, level 0..3, variance not negative. `out` is assigned only after every check, so a
// refused block leaves it untouched.
bool CompassNvm::ReadCalibration(StoredCalibration& out) const {
    const uint8_t* block = Block();
    uint16_t tag = static_cast<uint16_t>(block[kTagOffset] | (block[kTagOffset + 1] << 8));
    if (tag != kLayoutTag) {
        return false;
    }
    StoredCalibration calibration;
    for (size_t axis = 0; axis < 3; ++axis) {
        calibration.centre[axis] = GetWord(block, kCentreOffset + 4 * axis);
        if (calibration.centre[axis] < 0 || calibration.centre[axis] >= kFieldScaleLimit) {
            return false;
        }
    }
    calibration.radius = GetWord(block, kRadiusOffset);
    calibration.level = GetWord(block, kLevelOffset);
    calibration.variance = GetWord(block, kVarianceOffset);
    if (calibration.radius <= 0 || calibration.radius >= kFieldScaleLimit || calibration.level < 0 ||
        calibration.level > 3 || calibration.variance < 0) {
        return false;
    }
    out = calibration;
    return true;
}

// Values are not range-checked here; one outside the limits is stored but makes the next
// ReadCalibration return false. Sync is left to the caller.
void CompassNvm::WriteCalibration(const StoredCalibration& calibration) {
    uint8_t* block = Block();
    for (size_t axis = 0; axis < 3; ++axis) {
        PutWord(block, kCentreOffset + 4 * axis, static_cast<uint32_t>(calibration.centre[axis]));
    }
    PutWord(block, kRadiusOffset, static_cast<uint32_t>(calibration.radius));
    PutWord(block, kLevelOffset, static_cast<uint32_t>(calibration.level));
    PutWord(block, kVarianceOffset, static_cast<uint32_t>(calibration.variance));
    block[kTagOffset] = static_cast<uint8_t>(kLayoutTag & 0xFF);
    block[kTagOffset + 1] = static_cast<uint8_t>(kLayoutTag >> 8);
}

}  // namespace harlind
