/*
 * Writes the request bag's serial-log entry in the current layout and reads back layouts 0 to 3,
 * converting the older ones to the present fields. Fields are positional: the puts in ToSlog and
 * the gets in FromSlog must agree in order and width. A layout change therefore needs a new
 * version number and its own reading branch.
 */
#include "engine/requests/LxPeReqBagRecord.h"

#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxposeng/req_mgr/lxpe_reqbag";

}  // namespace

int LxPeReqBagRecord::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version != 0 && version != kCurrentVersion) {
        LxUtils::Assert(LxUtils::Instance(), kModule, __LINE__);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, kCurrentVersion);
    entry.PutS8(marker);
    entry.PutS16(timeoutS);
    entry.PutU32(remainingMs);
    entry.PutU32(elapsedMs);
    entry.PutS32(accuracyM);
    entry.PutU8(rareFixMode);
    entry.Write(destination, SysLogEntry::kDefaultPriority);
    return 1;
}

int LxPeReqBagRecord::FromSlog(SysLogEntry& entry) {
    const uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType || version > kCurrentVersion) {
        return 0;
    }
    // Filled aside and copied over only after the full-read check, so a refused entry leaves the
    // object unchanged.
    LxPeReqBagRecord r;
    if (version >= 2) {
        r.marker = entry.GetS8();
        r.timeoutS = entry.GetS16();
        r.remainingMs = entry.GetU32();
        r.elapsedMs = entry.GetU32();
        // Version 2 stored the accuracy in 16 bits, version 3 in 32.
        r.accuracyM = version == 2 ? entry.GetS16() : entry.GetS32();
        r.rareFixMode = entry.GetU8();
    } else {
        // The first versions kept the request's start and end times: the
        // time between them is what had elapsed, the rest of the time-out
        // what remained.
        r.marker = kPrimaryExisted;
        r.timeoutS = entry.GetS16();
        const uint32_t startMs = entry.GetU32();
        const uint32_t endMs = entry.GetU32();
        // With a 60 s time-out, start 5000 and end 20000, 15000 ms have elapsed and 45000 remain;
        // an overrun gives 0.
        r.elapsedMs = endMs - startMs;
        const int64_t left = static_cast<int64_t>(r.timeoutS) * 1000 - r.elapsedMs;
        r.remainingMs = left > 0 ? static_cast<uint32_t>(left) : 0;
        r.accuracyM = entry.GetS32();
        r.rareFixMode = version == 0 ? entry.GetU8() : 0;
    }
    if (entry.CheckFullyRead(static_cast<int>(kType)) == 0) {
        LxUtils::Assert(LxUtils::Instance(), kModule, __LINE__);
        return 0;
    }
    *this = r;
    return 1;
}
