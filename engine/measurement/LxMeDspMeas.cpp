/*
 * Holds one satellite's measurement report and moves it to and from the serial log. Reset clears
 * the flags and puts the fields at their starting values; ToSlog writes the fields in a fixed
 * order, and FromSlog takes them back in that same order, reading fewer of them from older
 * versions. The entry is positional, so the two methods must change together. The acquisition
 * values and the snapshot fields are not part of the record in either direction.
 */
#include "engine/measurement/LxMeDspMeas.h"

#include <cfloat>

#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxme_dspmeas";

void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

// Indexed by the Mode values, so the order must follow the enum: mode 9 gives SRCH_FOCAL. The
// bound in ModeName rests on the 16 entries.
constexpr const char* kModeNames[16] = {
    "UNKNOWN",        "LSS",           "MODE1_HACQ",    "PMM",        "HSS",        "MIXMODE",
    "MODE1_NOT_HACQ", "BIT2D",         "SRCH_NONFOCAL", "SRCH_FOCAL", "SRCH_2DBIT", "TRK_PREBIT",
    "TRK_POSTBIT",    "TRK_POSTFRAME", "TRK_WIPEOFF",   "TRK_SNIFF"};

constexpr const char* kMultipathNames[5] = {"NOTMEAS", "LOW", "MED", "HIGH", "CORR"};

}  // namespace

bool LxMeDspMeas::IsAcquisitionMode(uint32_t mode) {
    switch (mode) {
        case MODE1_HACQ:
        case MIXMODE:
        case MODE1_NOT_HACQ:
        case BIT2D:
        case SRCH_NONFOCAL:
        case SRCH_FOCAL:
        // The sniff mode counts as acquisition although its value, 15, follows the tracking modes.
        case TRK_SNIFF:
            return true;
        default:
            return false;
    }
}

const char* LxMeDspMeas::ModeName(uint32_t mode) {
    return mode < 16 ? kModeNames[mode] : "ILLEGAL MODE!";
}

const char* LxMeDspMeas::MultipathName(uint8_t status) {
    return status < 5 ? kMultipathNames[status] : "ILLEGAL MULTIPATH TYPE!";
}

void LxMeDspMeas::Reset(uint8_t id) {
    svId = id;
    channel = 255;
    flags.Clear();
    status = 0;
    signalStrengthDbm = 0.0f;
    cnoDbHz = 0.0f;
    epochCount = 0;
    syncEpochCount = 0;
    doppler = 0.0;
    // The uncertainties start at the largest value of their type, so that the zeros beside them
    // cannot pass for exact measurements.
    dopplerUnc = DBL_MAX;
    carrierPhaseM = 0.0;
    carrierPhaseUncM = FLT_MAX;
    codePhaseOffsetS = 0.0f;
    codePhaseUncS = FLT_MAX;
    propagationTimeS = 0.0;
    timeS = 0.0;
    acqSnr = -1.0f;
    acqSecondValue = 7000.0f;
    snapshotValid = 0;
    mode = UNKNOWN;
    spare = 0;
    msIntoSubframe = 0;
    relationLms = 0;
    frameSyncRatio = 0.0f;
}

int LxMeDspMeas::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kCurrentVersion;
    }
    // The version is checked before the sink, so an unsupported one asserts even when nothing
    // would be logged. A caller's 0 has already become 10 here.
    if (version != 9 && version != 10) {
        Fail(__LINE__);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutU16(svId);
    entry.PutSet(LxSet96::LxSet96Word0(flags.GetWord(0)));
    entry.PutU8(status);
    entry.PutF32(signalStrengthDbm);
    entry.PutU32(epochCount);
    entry.PutF64(doppler);
    entry.PutF64(dopplerUnc);
    entry.PutF64(carrierPhaseM);
    entry.PutF32(carrierPhaseUncM);
    entry.PutF32(codePhaseOffsetS);
    entry.PutF32(codePhaseUncS);
    entry.PutF64(propagationTimeS);
    entry.PutF64(timeS);
    entry.PutU8(channel);
    // Readers of this record know the mixed mode only as the mode-1
    // high-sensitivity acquisition.
    entry.PutU8(static_cast<uint8_t>(mode == MIXMODE ? MODE1_HACQ : mode));
    entry.PutU32(syncEpochCount);
    entry.PutU8(spare);
    entry.PutF32(cnoDbHz);
    // Version 9 ends before these three fields, and FromSlog reads them under the same condition.
    if (version == 10) {
        entry.PutU32(msIntoSubframe);
        entry.PutU32(relationLms);
        entry.PutF32(frameSyncRatio);
    }
    entry.Write(destination, SysLogEntry::kDefaultPriority);
    return 1;
}

// Fields that the entry's version lacks keep the values the object had before: a version 4 entry
// sets channel and mode but not syncEpochCount, spare or cnoDbHz. A caller who wants defaults
// there must call Reset first.
int LxMeDspMeas::FromSlog(SysLogEntry& entry) {
    const uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType || version > kCurrentVersion) {
        return 0;
    }
    svId = static_cast<uint8_t>(entry.GetU16());
    LxSet96 stored;
    if (version <= 5) {
        entry.GetSet96(stored);  // three words without their size byte
    } else {
        entry.GetSet(stored);
    }
    uint32_t word = stored.GetWord(0);
    if (version <= 3) {
        // For example 0x21, with bits 0 and 5 set, becomes 0x42, where bits 1 and 6 mean signal
        // strength valid and Doppler valid.
        word <<= 1;  // these versions counted the flags from 0
    }
    flags.SetWord(0, word);
    status = entry.GetU8();
    signalStrengthDbm = entry.GetF32();
    epochCount = entry.GetU32();
    doppler = entry.GetF64();
    dopplerUnc = entry.GetF64();
    carrierPhaseM = entry.GetF64();
    carrierPhaseUncM = entry.GetF32();
    codePhaseOffsetS = entry.GetF32();
    codePhaseUncS = entry.GetF32();
    propagationTimeS = entry.GetF64();
    timeS = entry.GetF64();
    if (version >= 2) {
        channel = entry.GetU8();
    }
    if (version >= 3) {
        mode = entry.GetU8();
    }
    if (version >= 5) {
        syncEpochCount = entry.GetU32();
    }
    if (version >= 8) {
        spare = entry.GetU8();
    }
    if (version >= 9) {
        cnoDbHz = entry.GetF32();
    }
    if (version == 10) {
        msIntoSubframe = entry.GetU32();
        relationLms = entry.GetU32();
        frameSyncRatio = entry.GetF32();
    }
    entry.CheckFullyRead(static_cast<int>(kType));
    return 1;
}
