#include "engine/navigation/LxPeKfFixRecord.h"

#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

namespace {
constexpr const char* kModule = "lxposeng/poscomp/lxpe_kf";
}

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
    replay = entry.GetU8();
    if (replay != 0) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 1451);
        return 0;
    }
    kind = entry.GetU8();
    lms = entry.GetU32();
    latDeg = entry.GetF64();
    lonDeg = entry.GetF64();
    altM = entry.GetF64();
    svsUsed = entry.GetS16();
    for (uint32_t& w : svMasks) {
        w = entry.GetU32();
    }
    clockBiasS = entry.GetF64();
    accuracyM = entry.GetF64();
    if (version == 2) {
        gpsWeek = entry.GetU16();
        gpsTowS = entry.GetF64();
        year = entry.GetU16();
        month = entry.GetU8();
        day = entry.GetU8();
        hour = entry.GetU8();
        minute = entry.GetU8();
        utcSeconds = entry.GetF64();
        timeUncertainty = entry.GetF64();
    } else {
        gpsWeek = 0;
        gpsTowS = 0.0;
        year = 0;
        month = day = hour = minute = 0;
        utcSeconds = 0.0;
        timeUncertainty = 4294967295.0;
    }
    return 1;
}
