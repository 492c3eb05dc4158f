/*
 * Writes the time reference to a versioned serial-log entry and restores it from one. Fields are
 * stored by position, so writer and reader must walk them in the same order under the same version
 * conditions. Reading fills what an older version lacks with fixed values instead of failing.
 */
#include "engine/assistance/LxPeTimeRecord.h"

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/SysLogEntry.h"

namespace {
constexpr const char* kModule = "lxpe_timemgr";
}

int LxPeTimeRecord::ToSlog(LxSlogSink* destination, uint32_t version) {
    // Zero asks for the default version 6, so it is replaced before the range check and the
    // version conditions below.
    if (version == 0) {
        version = kDefaultVersion;
    }
    if (version > kMaxVersion) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutU32(uncUs);
    // Versions 1 and 2 hold an extra signed word here. The reader discards it, and both sides must
    // keep it or the later fields shift.
    if (version <= 2) {
        entry.PutS32(0);
    }
    entry.PutU32(refLms);
    entry.PutU32(refMsOfWeek);
    entry.PutU16(refWeek);
    if (version >= 2) {
        entry.PutU32(rtcLow);
        entry.PutU16(rtcHigh);
    }
    if (version >= 4) {
        entry.PutU32(glnsMsOfDay);
        entry.PutF64(tauGpsS);
        entry.PutU16(N4);
        entry.PutU16(Nt);
        entry.PutU8(tauGpsValid);
    }
    if (version >= 5) {
        entry.PutU8(gpsValid);
        entry.PutU8(glnsValid);
        entry.PutU8(utcOffsetValid);
        entry.PutS32(utcOffsetMs);
    }
    if (version >= 6) {
        entry.PutU32(lastSleepS);
    }
    if (version >= 7) {
        entry.PutU8(0);
    }
    return entry.Write(destination) > 0 ? 1 : 0;
}

// An entry rejected by the first check leaves the record untouched, because nothing has been
// assigned yet.
int LxPeTimeRecord::FromSlog(SysLogEntry& entry) {
    uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType || version < 1 || version > kMaxVersion) {
        return 0;
    }
    uncUs = entry.GetU32();
    if (version <= 2) {
        (void)entry.GetS32();
    }
    refLms = entry.GetU32();
    refMsOfWeek = entry.GetU32();
    refWeek = entry.GetU16();
    // Set before the version condition, so a version 1 entry cannot leave RTC values from an
    // earlier read.
    rtcLow = 0;
    rtcHigh = 65535;
    if (version >= 2) {
        rtcLow = entry.GetU32();
        rtcHigh = entry.GetU16();
    }
    glnsMsOfDay = 0;
    tauGpsS = 0.0;
    N4 = 0;
    Nt = 0;
    tauGpsValid = 0;
    if (version >= 4) {
        glnsMsOfDay = entry.GetU32();
        tauGpsS = entry.GetF64();
        N4 = entry.GetU16();
        Nt = entry.GetU16();
        tauGpsValid = entry.GetU8() != 0 ? 1 : 0;
    }
    if (version >= 5) {
        gpsValid = entry.GetU8();
        glnsValid = entry.GetU8();
        utcOffsetValid = entry.GetU8();
        utcOffsetMs = entry.GetS32();
    } else {
        // Before version 5 there are no validity flags, so GPS validity follows from the
        // uncertainty: 0xFFFFFFFF gives 0, any other value 1. GLONASS stays invalid even for
        // version 4, which does carry its fields.
        gpsValid = uncUs != kNoTime ? 1 : 0;
        glnsValid = 0;
        utcOffsetValid = 0;
        utcOffsetMs = kDefaultUtcOffsetMs;
    }
    lastSleepS = version >= 6 ? entry.GetU32() : 0;
    if (version >= 7) {
        (void)entry.GetU8();
    }
    entry.CheckFullyRead(static_cast<int>(kType));
    return 1;
}

bool LxPeTimeRecord::operator==(const LxPeTimeRecord& o) const {
    return uncUs == o.uncUs && refLms == o.refLms && refMsOfWeek == o.refMsOfWeek &&
           refWeek == o.refWeek && rtcLow == o.rtcLow && rtcHigh == o.rtcHigh &&
           glnsMsOfDay == o.glnsMsOfDay && tauGpsS == o.tauGpsS && N4 == o.N4 && Nt == o.Nt &&
           tauGpsValid == o.tauGpsValid && gpsValid == o.gpsValid && glnsValid == o.glnsValid &&
           utcOffsetValid == o.utcOffsetValid && utcOffsetMs == o.utcOffsetMs &&
           lastSleepS == o.lastSleepS;
}
