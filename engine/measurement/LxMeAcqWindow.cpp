/*
 * Writes an acquisition window as a typed, versioned log record and reads it back. ToSlog and
 * FromSlog handle the same eight fields in the same order, so a field added or moved in one needs
 * the same change in the other. The remaining members, such as dopplerRate, are not carried, and
 * reading leaves them as they were.
 */
#include "engine/measurement/LxMeAcqWindow.h"

#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

int LxMeAcqWindow::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kCurrentVersion;
    }
    if (version != kCurrentVersion) {
        LxUtils::Assert(LxUtils::Instance(), "lxme_acqwindow", __LINE__);
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutF64(timeS);
    entry.PutU16(svId);
    entry.PutSet(flags);
    entry.PutF32(signalStrengthDbm);
    entry.PutF64(dopplerCentre);
    entry.PutF64(dopplerUnc);
    entry.PutF64(trigTimeStampS);
    entry.PutF64(trigTimeUncS);
    return entry.Write(destination, SysLogEntry::kDefaultPriority) > 0 ? 1 : 0;
}

int LxMeAcqWindow::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != kCurrentVersion) {
        return 0;
    }
    timeS = entry.GetF64();
    svId = entry.GetU16();
    entry.GetSet(flags);
    signalStrengthDbm = entry.GetF32();
    dopplerCentre = entry.GetF64();
    dopplerUnc = entry.GetF64();
    trigTimeStampS = entry.GetF64();
    trigTimeUncS = entry.GetF64();
    return entry.CheckFullyRead(static_cast<int>(kType));
}
