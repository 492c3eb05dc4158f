/*
 * Converts the clock model to and from its log record across several layout versions. The time
 * tag, oscillator and GPS fields keep one order throughout; the version decides how the flags are
 * laid out and whether the trailing GLONASS fields are present.
 */
#include "engine/measurement/LxMeClkMod.h"

#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

int LxMeClkMod::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kCurrentVersion;
    }
    if (version < 1 || version > kCurrentVersion) {
        LxUtils::Assert(LxUtils::Instance(), "lxme_clkmod", __LINE__);
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    if (version >= 4) {
        entry.PutSet(flags);
    } else if (version == 3) {
        // Before version 4 the flags travel in one 32-bit word followed by zero padding: two words
        // in all for versions 1 and 2, three for version 3.
        entry.PutU32(flags.GetWord(0));
        entry.PutU32(0);
        entry.PutU32(0);
    } else {
        // The oldest layout numbered the flags from 0.
        entry.PutU32(version == 1 ? flags.GetWord(0) >> 1 : flags.GetWord(0));
        entry.PutU32(0);
    }
    entry.PutU32(timeTagMs);
    entry.PutF64(oscOffset);
    entry.PutF64(oscOffsetUnc);
    entry.PutF64(gpsSysTmBiasS);
    entry.PutF64(gpsSysTmBiasUncS);
    if (version >= 5) {
        entry.PutF64(glnsSysTmBiasS);
        entry.PutF64(glnsSysTmBiasUncS);
        entry.PutF64(maxOscOffsetUnc);
    }
    return entry.Write(destination, SysLogEntry::kDefaultPriority) > 0 ? 1 : 0;
}

int LxMeClkMod::FromSlog(SysLogEntry& entry) {
    const uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType || version > kCurrentVersion) {
        return 0;
    }
    if (version <= 2) {
        flags.SetWord(0, entry.GetU32());
        // Padding has to be read and dropped, or each later field would be taken from the wrong
        // position.
        entry.GetU32();
    } else if (version == 3) {
        flags.SetWord(0, entry.GetU32());
        entry.GetU32();
        entry.GetU32();
    } else {
        entry.GetSet(flags);
    }
    timeTagMs = entry.GetU32();
    oscOffset = entry.GetF64();
    oscOffsetUnc = entry.GetF64();
    gpsSysTmBiasS = entry.GetF64();
    gpsSysTmBiasUncS = entry.GetF64();
    // Older records end here, so the GLONASS bias, its uncertainty and maxOscOffsetUnc keep the
    // values the object already had.
    if (version >= 5) {
        glnsSysTmBiasS = entry.GetF64();
        glnsSysTmBiasUncS = entry.GetF64();
        maxOscOffsetUnc = entry.GetF64();
    }
    return entry.CheckFullyRead(static_cast<int>(kType));
}
