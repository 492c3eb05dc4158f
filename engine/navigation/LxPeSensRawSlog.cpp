/*
 * Converts a sample set to and from its serial-log entry: a one-byte count, then for each sample a
 * one-byte type, a four-byte time and the values that type carries. ToSlog and FromSlog both take
 * the number of values from ValueCount, so the two layouts stay in step.
 */
#include "engine/navigation/LxPeSensRawSlog.h"

#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxposeng/sens_mgr/lxpe_sensmgr";
constexpr uint8_t kZoneOverflow = 11;

}  // namespace

// Relies on the three-axis types having the lowest numbers. For pressure and altitude samples just
// the type and time are logged.
uint32_t LxPeSensRawSlog::ValueCount(uint32_t type) {
    if (type <= LxPeSensRawSample::kGyro) {
        return 3;
    }
    return type == LxPeSensRawSample::kOrientation ? 1 : 0;
}

int LxPeSensRawSlog::ToSlog(LxSlogSink* destination, uint32_t version) {
    // Version 0 asks for the current version.
    if (version == 0) {
        version = kVersion;
    }
    if (version != kVersion || set_ == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 300);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    const int16_t count = set_->count < 0 ? 0 : set_->count;
    // The count field is one byte: a larger set is written as far as it fits.
    const int written = count > 255 ? 255 : count;
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutU8(static_cast<uint8_t>(written));
    for (int i = 0; i < written; ++i) {
        const LxPeSensRawSample& sample = set_->samples[i];
        entry.PutU8(static_cast<uint8_t>(sample.type));
        entry.PutU32(sample.time);
        for (uint32_t v = 0; v < ValueCount(sample.type); ++v) {
            entry.PutF32(sample.values[v]);
        }
    }
    return entry.Write(destination) > 0 ? 1 : 0;
}

int LxPeSensRawSlog::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 340);
        return 0;
    }
    // On a later version or a count above capacity, the set keeps what it held before.
    if (entry.GetVersion() > kVersion || set_ == nullptr) {
        return 0;
    }
    const uint8_t count = entry.GetU8();
    if (count > set_->capacity) {
        if (LxUtils::IsLogEnabled(kZoneOverflow)) {
            LxUtils::Log(LxUtils::Instance(), kZoneOverflow, " OVERFLOW\n");
        }
        return 0;
    }
    // Each sample is checked against the bytes left before it is read, so a
    // short record leaves the set empty rather than half filled.
    LxPeSensRawSample read[256];
    // The count is one byte, at most 255, so it cannot run past the 256 temporary samples.
    for (int i = 0; i < count; ++i) {
        const uint32_t left = static_cast<uint32_t>(entry.GetLength() - entry.GetCursor());
        // Type and time take 1 + 4 bytes. A gyroscope sample needs 17 bytes in all, an orientation
        // sample 9.
        if (left < 5) {
            set_->count = 0;
            return 0;
        }
        LxPeSensRawSample& sample = read[i];
        // Values that the type does not carry read as 0.0.
        sample = {};
        sample.type = entry.GetU8();
        sample.time = entry.GetU32();
        const uint32_t values = ValueCount(sample.type);
        // This can be tested only now, because the type just read decides how many values follow.
        if (static_cast<uint32_t>(entry.GetLength() - entry.GetCursor()) < values * 4) {
            set_->count = 0;
            return 0;
        }
        for (uint32_t v = 0; v < values; ++v) {
            sample.values[v] = entry.GetF32();
        }
    }
    // The host's array is touched only after the whole record has been read.
    for (int i = 0; i < count; ++i) {
        set_->samples[i] = read[i];
    }
    set_->count = count;
    return 1;
}
