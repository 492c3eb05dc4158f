/*
 * Converts a measurement report to and from a binary log record. Writing clamps the entry count,
 * then emits header fields followed by one fixed group per entry; reading takes the same sequence
 * back and rebuilds the one value that is not stored. The fields carry no tags here, so the order
 * and widths in both directions must change together.
 */
#include "engine/requests/LxMsaMeasRecord.h"

#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxposeng/req_mgr/lxpe_reqhdlr_meas";

}  // namespace

int LxMsaMeasRecord::ToSlog(LxSlogSink* destination, uint32_t version) {
    // Zero stands for the current version; any other mismatch asserts and writes nothing.
    if (version != 0 && version != kCurrentVersion) {
        LxUtils::Assert(LxUtils::Instance(), kModule, __LINE__);
        return 0;
    }
    // The clamped count is also the one stored, so it matches the number of groups that follow.
    const uint32_t count =
        report.count < LxMsaMeasReport::kMaxEntries ? report.count : LxMsaMeasReport::kMaxEntries;
    SysLogEntry entry;
    entry.Open(kType, kCurrentVersion);
    entry.PutS32(static_cast<int32_t>(report.timeUncertaintyMs));
    entry.PutU8(static_cast<uint8_t>(requestId));
    entry.PutU8(kind);
    entry.PutU32(report.msOfWeek);
    entry.PutU16(report.estimatedAccuracyM);
    entry.PutU8(static_cast<uint8_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
        const LxMsaMeasReport::Entry& e = report.entries[i];
        entry.PutU16(static_cast<uint16_t>(e.satelliteId));
        entry.PutU32(e.cn0DbHz);
        entry.PutS32(e.doppler);
        entry.PutU32(e.wholeChips);
        entry.PutU32(e.fractionalChips);
        entry.PutU8(static_cast<uint8_t>(e.multipath));
        entry.PutU32(e.rmsErrorIndex);
        entry.PutU32(e.zero);
    }
    entry.Write(destination, SysLogEntry::kDefaultPriority);
    return 1;
}

int LxMsaMeasRecord::ToSlogIfEnabled(LxSlogSink* destination, uint32_t version) {
    // Tested first so that a skipped record costs no encoding; the caller gets 0.
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    return ToSlog(destination, version);
}

int LxMsaMeasRecord::FromSlog(SysLogEntry& entry) {
    const uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType || (version != 1 && version != 2)) {
        return 0;
    }
    // Decoding fills locals, so a refused record leaves the members untouched.
    LxMsaMeasReport r{};
    r.timeUncertaintyMs = static_cast<uint32_t>(entry.GetS32());
    uint8_t k = kKindAnswer;
    uint32_t id = 0;
    // Version 1 has a 32-bit id and no kind byte, so its kind stays kKindAnswer.
    if (version == 1) {
        id = entry.GetU32();
    } else {
        id = entry.GetU8();
        k = entry.GetU8();
    }
    r.msOfWeek = entry.GetU32();
    // Derived, not stored: 100000000 ms gives 13600000.
    r.msOfWeekMod14400000 = r.msOfWeek % 14400000u;
    r.estimatedAccuracyM = entry.GetU16();
    r.count = entry.GetU8();
    // Checked before the loop, since a larger count would index past entries.
    if (r.count > LxMsaMeasReport::kMaxEntries) {
        entry.RefuseValue(__LINE__);
        return 0;
    }
    for (uint32_t i = 0; i < r.count; ++i) {
        LxMsaMeasReport::Entry& e = r.entries[i];
        e.satelliteId = entry.GetU16();
        e.cn0DbHz = entry.GetU32();
        e.doppler = entry.GetS32();
        e.wholeChips = entry.GetU32();
        e.fractionalChips = entry.GetU32();
        e.multipath = entry.GetU8();
        e.rmsErrorIndex = entry.GetU32();
        e.zero = entry.GetU32();
    }
    // A stored record that does not read whole is refused, never applied.
    if (entry.CheckFullyRead(static_cast<int>(kType)) == 0) {
        return 0;
    }
    report = r;
    requestId = id;
    kind = k;
    return 1;
}
