/*
 * Writes and reads oscillator aiding as a log record, with both directions using the same field
 * order: time, offset, uncertainty.
 */
#include "engine/measurement/LxMeOscAidInfo.h"

#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

int LxMeOscAidInfo::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kCurrentVersion;
    }
    if (version != kCurrentVersion) {
        LxUtils::Assert(LxUtils::Instance(), "lxme_oscaidinfo", __LINE__);
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutU32(timeMs);
    entry.PutF64(oscOffset);
    entry.PutF64(oscOffsetUnc);
    return entry.Write(destination, SysLogEntry::kDefaultPriority) > 0 ? 1 : 0;
}

// Rejects a foreign type or version before touching the members; after that they are overwritten
// even if the final full-read check fails.
int LxMeOscAidInfo::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != kCurrentVersion) {
        return 0;
    }
    timeMs = entry.GetU32();
    oscOffset = entry.GetF64();
    oscOffsetUnc = entry.GetF64();
    return entry.CheckFullyRead(static_cast<int>(kType));
}
