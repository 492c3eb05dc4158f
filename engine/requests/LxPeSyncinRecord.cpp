/*
 * Writes and reads one time record as a log entry: a capture time, then the GPS time fields from
 * coarse to fine. Entries carry no field names, so ToSlog and FromSlog must keep the same order
 * and widths.
 */
#include "engine/requests/LxPeSyncinRecord.h"

#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxposeng/req_mgr/lxpe_reqhdlr_syncin";

}  // namespace

int LxPeSyncinRecord::ToSlog(LxSlogSink* destination, uint32_t version) {
    // Version 0 selects the current version; any other mismatch asserts and writes nothing.
    if (version != 0 && version != kCurrentVersion) {
        LxUtils::Assert(LxUtils::Instance(), kModule, __LINE__);
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, kCurrentVersion);
    entry.PutF64(captureLms);
    entry.PutU16(time.week);
    entry.PutU32(time.msOfWeek);
    entry.PutU16(time.usOfMs);
    entry.PutU16(time.nsOfUs);
    entry.PutU32(time.uncUs);
    entry.Write(destination, SysLogEntry::kDefaultPriority);
    return 1;
}

int LxPeSyncinRecord::ToSlogIfEnabled(LxSlogSink* destination, uint32_t version) {
    // A skipped write returns 0 before the version is checked.
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    return ToSlog(destination, version);
}

int LxPeSyncinRecord::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != kCurrentVersion) {
        return 0;
    }
    const double lms = entry.GetF64();
    LxPeGpsTimeMs t;
    t.week = entry.GetU16();
    t.msOfWeek = entry.GetU32();
    t.usOfMs = entry.GetU16();
    t.nsOfUs = entry.GetU16();
    t.uncUs = entry.GetU32();
    // Values stay in locals until this check passes, so a failed read leaves the record unchanged.
    if (entry.CheckFullyRead(static_cast<int>(kType)) == 0) {
        return 0;
    }
    captureLms = lms;
    time = t;
    return 1;
}
