#pragma once

#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxRequest.h"
#include "engine/replay/LxDebugCodec.h"

// The wire layout of every compound value that crosses the engine boundary:
// fields in the order the structures hold them, each in its natural width.
// Records that the engine keeps as opaque byte blocks travel as fixed blocks.
// These walks are the recording format; changing one breaks old recordings.

inline void LxDebugWalk(LxDebugCodec& c, LxFreqStatus& v) {
    c.F(v.offset);
    c.F(v.uncertainty);
    c.E8(v.status);
    c.F(v.flags);
    c.F(v.driftPpbPerYear);
}

inline void LxDebugWalk(LxDebugCodec& c, LxCalendarTime& v) {
    c.F(v.year);
    c.F(v.month);
    c.F(v.day);
    c.F(v.hour);
    c.F(v.minute);
    c.F(v.second);
}

inline void LxDebugWalk(LxDebugCodec& c, LxAsstTimeRecord& v) {
    c.F(v.week);
    c.F(v.msOfWeek);
    c.F(v.subMsNs);
    c.F(v.svCount);
    c.A(v.svs);
}

inline void LxDebugWalk(LxDebugCodec& c, LxPreciseTime& v) {
    c.F(v.week);
    c.F(v.msOfWeek);
    c.F(v.subMsNs);
    LxDebugWalk(c, v.utc);
    c.F(v.utcMs);
}

inline void LxDebugWalk(LxDebugCodec& c, LxAsstPosRecord& v) {
    c.F(v.latitudeDeg);
    c.F(v.longitudeDeg);
    c.F(v.altitudeM);
    c.F(v.horizontalAccuracyM);
    c.F(v.verticalAccuracyM);
}

inline void LxDebugWalk(LxDebugCodec& c, LxAsstEphRecord& v) {
    c.Seq(v.words);
}

inline void LxDebugWalk(LxDebugCodec& c, LxPpsPlatformTime& v) {
    c.F(v.year);
    c.F(v.month);
    c.F(v.day);
    c.F(v.hour);
    c.F(v.minute);
    c.F(v.second);
    c.F(v.millisecond);
    c.F(v.microsecond);
}

// The engine's byte-block records.
template <typename T>
requires requires(T t) {
    t.bytes;
}
inline void LxDebugWalk(LxDebugCodec& c, T& v) {
    c.Block(v.bytes, sizeof(v.bytes));
}

// A raw motion-sensor sample: three values for the accelerometer,
// magnetometer and gyroscope, one for the single-value kinds.
inline void LxDebugWalk(LxDebugCodec& c, LxSensRawSample& v) {
    c.E8(v.type);
    c.F(v.timeMs);
    if (v.type <= 2) {
        c.Seq(v.values);
    } else if (v.type <= 5) {
        c.F(v.values[0]);
    }
}

inline void LxDebugWalk(LxDebugCodec& c, LxMsaMeasReport::Entry& v) {
    c.F(v.satelliteId);
    c.F(v.cn0DbHz);
    c.F(v.doppler);
    c.F(v.wholeChips);
    c.F(v.fractionalChips);
    c.F(v.multipath);
    c.F(v.rmsErrorIndex);
    c.F(v.zero);
}

inline void LxDebugWalk(LxDebugCodec& c, LxMsaMeasReport& v) {
    c.F(v.timeUncertaintyMs);
    c.F(v.msOfWeekMod14400000);
    c.F(v.msOfWeek);
    c.F(v.estimatedAccuracyM);
    c.F(v.count);
    c.A(v.entries);
}

inline void LxDebugWalk(LxDebugCodec& c, LxMeCaps& v) {
    c.F(v.channelCount);
    c.F(v.constellationMask);
    c.F(v.commonBias);
    c.A(v.icBias);
}

inline void LxDebugWalk(LxDebugCodec& c, LxMeSigMeas& v) {
    c.F(v.svId);
    c.F(v.secondId);
    c.Set(v.statusFlags);
    uint32_t state = static_cast<uint32_t>(v.trackingState);
    c.E8(state);
    if (c.GetMode() == LxDebugCodec::kRead) {
        v.trackingState = static_cast<int32_t>(state);
    }
    c.F(v.accumulationCount);
    c.F(v.accumulationValue);
    c.F(v.signalStrengthDbm);
    c.F(v.transmitTimeS);
    c.F(v.transmitValue);
    c.Seq(v.meTerms);
    c.F(v.prSigmaS);
    c.F(v.carrierPhaseM);
    c.F(v.carrierValue);
    c.F(v.doppler);
    c.F(v.dopplerSigma);
    c.F(v.dopplerValue);
    c.Set(v.svSet);
    c.F(v.meByte);
    c.F(v.rawSignalLevel);
}

inline void LxDebugWalk(LxDebugCodec& c, LxMeMsmtSet& v) {
    c.F(v.lms);
    c.F(v.rfValue);
    c.F(v.rValue);
    c.F(v.value);
    c.F(v.sValue);
    c.F(v.measValue);
    c.F(v.pwrValue);
    c.A(v.meas);
}

inline void LxDebugWalk(LxDebugCodec& c, LxFreqScanParams& v) {
    c.F(v.first);
    c.Seq(v.values);
    c.F(v.byteA);
    c.F(v.byteB);
}

inline void LxDebugWalk(LxDebugCodec& c, LxPlatformTestParams& v) {
    c.F(v.testNumber);
    c.Seq(v.p);
}

// The parameters of a request as the host made it; its callbacks travel
// as presence flags beside it.
inline void LxDebugWalk(LxDebugCodec& c, LxRequest& v) {
    c.E8(v.kind);
    c.F(v.dataMask);
    c.F(v.enhanced);
    c.F(v.ctime);
    c.F(v.timeoutSec);
    c.F(v.accuracyM);
    c.F(v.maxAgeSec);
    c.F(v.durationSec);
    c.A(v.accuracyLevelsM);
    c.A(v.timeoutLevelsSec);
    c.F(v.periodMs);
    c.F(v.reserved);
    c.F(v.svNumber);
    c.F(v.glonassSvNumber);
    c.F(v.itemCount);
    c.F(v.mode);
    LxDebugWalk(c, v.freqScan);
    LxDebugWalk(c, v.platformTest);
    c.F(v.averagingWindowSec);
    c.F(v.geofenceLatitudeDeg);
    c.F(v.geofenceLongitudeDeg);
    c.F(v.geofenceRadiusM);
    c.F(v.stopAfterValidFixes);
    c.F(v.stopAfterDueFixes);
    c.F(v.stopAfterThird);
    c.F(v.gsvRateDivider);
}
