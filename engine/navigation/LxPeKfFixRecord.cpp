/*
 * Writes a fix record to the system log and reads it back. ToSlog and FromSlog share one field
 * order, which is the stored format: a change to one needs the same change in the other. Version 1
 * ends after the accuracy, and version 2 adds GPS and calendar time.
 */
#include "engine/navigation/LxPeKfFixRecord.h"

#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

namespace {
constexpr const char* kModule = "lxposeng/poscomp/lxpe_kf";
}

// Version 0 asks for the current one. Returns 1 only when an entry was written; an unknown version
// or a replay record asserts and returns 0, and a sink that skips writes returns 0 quietly.
int LxPeKfFixRecord::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kCurrentVersion;
    }
    if (version != 1 && version != 2) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 1397);
        return 0;
    }
    if (replay != 0) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 1400);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    // Always 0 here, since a replay record was refused above; the byte still holds its place in
    // the format.
    entry.PutU8(replay);
    entry.PutU8(kind);
    entry.PutU32(lms);
    entry.PutF64(latDeg);
    entry.PutF64(lonDeg);
    entry.PutF64(altM);
    entry.PutS16(svsUsed);
    for (uint32_t w : svMasks) {
        entry.PutU32(w);
    }
    entry.PutF64(clockBiasS);
    entry.PutF64(accuracyM);
    if (version == 2) {
        entry.PutU16(gpsWeek);
        entry.PutF64(gpsTowS);
        entry.PutU16(year);
        entry.PutU8(month);
        entry.PutU8(day);
        entry.PutU8(hour);
        entry.PutU8(minute);
        entry.PutF64(utcSeconds);
        entry.PutF64(timeUncertainty);
    }
    entry.Write(destination, SysLogEntry::kDefaultPriority);
    return 1;
}

int LxPeKfFixRecord::FromSlog(SysLogEntry& entry) {
    const uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType || (version != 1 && version != 2)) {
        return 0;
    }
    // Read whole into a copy: a stored record that is cut short, too long or
    // marked as a replay changes nothing and does not stop the engine.
    LxPeKfFixRecord r;
    r.replay = entry.GetU8();
    r.kind = entry.GetU8();
    r.lms = entry.GetU32();
    r.latDeg = entry.GetF64();
    r.lonDeg = entry.GetF64();
    r.altM = entry.GetF64();
    r.svsUsed = entry.GetS16();
    for (uint32_t& w : r.svMasks) {
        w = entry.GetU32();
    }
    r.clockBiasS = entry.GetF64();
    r.accuracyM = entry.GetF64();
    if (version == 2) {
        r.gpsWeek = entry.GetU16();
        r.gpsTowS = entry.GetF64();
        r.year = entry.GetU16();
        r.month = entry.GetU8();
        r.day = entry.GetU8();
        r.hour = entry.GetU8();
        r.minute = entry.GetU8();
        r.utcSeconds = entry.GetF64();
        r.timeUncertainty = entry.GetF64();
    } else {
        // Version 1 has no time, so the uncertainty is set huge instead of looking like a good
        // time.
        r.timeUncertainty = 4294967295.0;
    }
    // Checked before any field is trusted, because a short entry would leave later values
    // meaningless.
    if (entry.CheckFullyRead(static_cast<int>(kType)) == 0) {
        return 0;
    }
    if (r.replay != 0) {
        if (LxUtils::IsLogEnabled(11)) {
            LxUtils::Log(LxUtils::Instance(), 11, "Fix record marked as replay refused\n");
        }
        return 0;
    }
    *this = r;
    // The only point where this object changes, after every check has passed.
    return 1;
}
