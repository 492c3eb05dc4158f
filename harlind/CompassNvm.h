#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "harlind/EcsLog.h"

namespace harlind {

inline constexpr const char* kNvmFilePath = "/data/misc/sensors/ecs_nvm";

// What the library keeps of its calibration in the block's library bytes.
struct StoredCalibration {
    std::array<int32_t, 3> centre {};
    int32_t radius = 0;
    int32_t level = 0;
    int32_t variance = 0;
};

// The small non-volatile block: 26 library bytes, a flag byte and a spare,
// mapped shared from the calibration file, or held in memory when the file
// cannot be used.
class CompassNvm {
public:
    static constexpr size_t kBlockSize = 28;
    static constexpr size_t kLibraryBytes = 26;
    static constexpr size_t kFlagIndex = 26;
    static constexpr size_t kMapSize = 256;
    // Owner and group only: the daemon runs with a zero file-creation mask.
    static constexpr unsigned kFileMode = 0660;

    explicit CompassNvm(EcsLog& log);
    ~CompassNvm();
    CompassNvm(const CompassNvm&) = delete;
    CompassNvm& operator=(const CompassNvm&) = delete;

    // Opens or creates the file, writes the default block when it is short
    // and maps it; falls back to an in-memory default block.
    void Open();
    // Schedules the block's write-back.
    void Sync();
    void Release();
    void SaveDefaults();

    bool mapped() const { return mapping_ != nullptr; }
    uint8_t Flag() const { return Block()[kFlagIndex]; }
    void SetFlag(uint8_t value) { Block()[kFlagIndex] = value; }

    // The calibration stored in the block, when it holds one.
    bool ReadCalibration(StoredCalibration& out) const;
    void WriteCalibration(const StoredCalibration& calibration);

    static std::array<uint8_t, kBlockSize> DefaultBlock();

private:
    uint8_t* Block() { return mapping_ != nullptr ? mapping_ : memory_.data(); }
    const uint8_t* Block() const { return mapping_ != nullptr ? mapping_ : memory_.data(); }

    EcsLog& log_;
    uint8_t* mapping_ = nullptr;
    std::array<uint8_t, kBlockSize> memory_;
};

}  // namespace harlind
