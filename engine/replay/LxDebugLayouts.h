#pragma once

#include <bit>
#include <cstring>

#include "engine/assistance/LxAsstStatus.h"
#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxRequest.h"
#include "engine/replay/LxDebugCodec.h"
#include "engine/requests/LxPeFactTestResult.h"
#include "engine/requests/LxPeFixReport.h"

// The wire layout of every compound value that crosses the engine boundary:
// fields in the order the structures hold them, each in its natural width.
// Records that the engine keeps as opaque byte blocks travel as fixed blocks.
// These walks are the recording format; changing one breaks old recordings.

// A member carried in another width than it is held in (an unsigned byte
// as a signed one, an enumeration in its low byte): read mode widens the
// recorded value back, write and check use the converted live value.
template <typename Wire, typename T>
inline void LxDebugAs(LxDebugCodec& c, T& v) {
    Wire wire = static_cast<Wire>(v);
    c.F(wire);
    if (c.GetMode() == LxDebugCodec::kRead) {
        v = static_cast<T>(wire);
    }
}

template <typename T>
inline void LxDebugE8(LxDebugCodec& c, T& v) {
    uint32_t wide = static_cast<uint32_t>(v);
    c.E8(wide);
    if (c.GetMode() == LxDebugCodec::kRead) {
        v = static_cast<T>(wide);
    }
}

// A list with its count in front, the count of the live value clamped to
// the capacity. Read and check modes walk as many elements as the record
// holds (at most the capacity), so the next field lines up.
template <typename Count, typename T, uint32_t N, typename Element>
inline void LxDebugCounted(LxDebugCodec& c, Count& count, T (&items)[N], Element element) {
    Count n = count < 0 ? 0 : (static_cast<uint32_t>(count) > N ? static_cast<Count>(N) : count);
    if (c.GetMode() == LxDebugCodec::kWrite) {
        c.F(n);
    } else {
        const LxDebugCodec::Mode mode = c.GetMode();
        const Count live = n;
        c.SetMode(LxDebugCodec::kRead);
        c.F(n);
        c.SetMode(mode);
        if (mode == LxDebugCodec::kCheck && n != live) {
            c.ReportFault(0, LxDebugCodecBase::kModuleCodec,
                          sizeof(Count) == 2 ? LxDebugCodec::kLineI16 : LxDebugCodec::kLineU8);
        }
        if (n < 0 || static_cast<uint32_t>(n) > N) {
            c.ReportFault(0, LxDebugCodecBase::kModuleCodec, LxDebugCodec::kLineShortLength);
            n = n < 0 ? 0 : static_cast<Count>(N);
        }
        if (mode == LxDebugCodec::kRead) {
            count = n;
        }
    }
    for (Count i = 0; i < n; ++i) {
        element(items[i]);
    }
}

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

// Records the engine keeps as byte blocks but the wire carries field by
// field: each block holds its fields as the host's structure lays them out,
// and the walk goes over a copy of them.
template <typename Fields, typename Record, typename Walk>
inline void LxDebugFieldsOf(LxDebugCodec& c, Record& record, Walk walk) {
    static_assert(sizeof(Fields) <= sizeof(record.bytes));
    Fields fields;
    std::memcpy(&fields, record.bytes, sizeof(fields));
    walk(fields);
    if (c.GetMode() == LxDebugCodec::kRead) {
        std::memcpy(record.bytes, &fields, sizeof(fields));
    }
}

// W20: the scaled almanac of the engine interface.
inline void LxDebugWalk(LxDebugCodec& c, LxAsstAlmRecord& v) {
    static_assert(sizeof(LxGpsAlmRaw) == sizeof(v.bytes));
    LxDebugFieldsOf<LxGpsAlmRaw>(c, v, [&](LxGpsAlmRaw& a) {
        c.F(a.prn);
        c.F(a.e);
        c.F(a.toa);
        c.F(a.deltaI);
        c.F(a.omegaDot);
        c.F(a.sqrtA);
        c.F(a.omega0);
        c.F(a.omega);
        c.F(a.m0);
        c.F(a.af1);
        c.F(a.af0);
        LxDebugAs<int16_t>(c, a.week);
        c.F(a.health);
    });
}

// W7: the ionosphere model, eight signed bytes.
inline void LxDebugWalk(LxDebugCodec& c, LxIonoRecord& v) {
    for (uint8_t& b : v.bytes) {
        LxDebugAs<int8_t>(c, b);
    }
}

// W19: the UTC model: A1 and A0, tot, WNt, delta tLS, WNlsf, DN and
// delta tLSF; the block's last two bytes stay off the wire.
inline void LxDebugWalk(LxDebugCodec& c, LxUtcRecord& v) {
    struct Utc {
        int32_t a1;
        int32_t a0;
        uint8_t tot;
        uint8_t wnt;
        int8_t deltaTls;
        uint8_t wnlsf;
        int8_t dn;
        int8_t deltaTlsf;
    };
    LxDebugFieldsOf<Utc>(c, v, [&](Utc& u) {
        c.F(u.a1);
        c.F(u.a0);
        c.F(u.tot);
        c.F(u.wnt);
        c.F(u.deltaTls);
        c.F(u.wnlsf);
        c.F(u.dn);
        c.F(u.deltaTlsf);
    });
}

// W44 with W38: the acquisition assistance: its time word, then its count
// of satellites (at most 14) and that many rows of twelve values.
inline void LxDebugWalk(LxDebugCodec& c, LxAcqRecord& v) {
    struct Acq {
        int32_t time;
        int16_t count;
        int16_t spare;
        int16_t rows[14][12];
    };
    static_assert(sizeof(Acq) == sizeof(v.bytes));
    LxDebugFieldsOf<Acq>(c, v, [&](Acq& a) {
        c.F(a.time);
        LxDebugCounted(c, a.count, a.rows, [&](int16_t(&row)[12]) { c.Seq(row); });
    });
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

// W36: a UTC date to the microsecond with its uncertainty.
inline void LxDebugWalk(LxDebugCodec& c, LxPeUtcDate& v) {
    c.F(v.year);
    c.F(v.month);
    c.F(v.day);
    c.F(v.hour);
    c.F(v.minute);
    c.F(v.second);
    LxDebugAs<int16_t>(c, v.millisecond);
    c.F(v.microsecond);
    c.F(v.uncUs);
}

// W16: GPS week, millisecond of the week, the fractions and the uncertainty.
inline void LxDebugWalk(LxDebugCodec& c, LxPeGpsTimeMs& v) {
    c.F(v.week);
    c.F(v.msOfWeek);
    c.F(v.usOfMs);
    c.F(v.nsOfUs);
    c.F(v.uncUs);
}

// W15: one satellite of the fix report (its spare byte stays off the wire).
inline void LxDebugWalk(LxDebugCodec& c, LxPeFixSv& v) {
    LxDebugAs<int8_t>(c, v.tracked);
    LxDebugAs<int16_t>(c, v.svId);
    c.F(v.constellation);
    c.F(v.svNumber);
    c.F(v.elevationDeg);
    c.F(v.azimuthDeg);
    c.F(v.snrDbHz);
    c.F(v.signalLevelDbm);
    c.F(v.currentLevelDbm);
    c.F(v.currentCn0x10);
    c.F(v.currentLevelx10);
}

// W18: the external-location quality block (W8, W5 and two W4 inside).
inline void LxDebugWalk(LxDebugCodec& c, LxPeQualityBlock& v) {
    c.F(v.validity);
    LxDebugAs<int8_t>(c, v.altitudePresent);
    c.F(v.altitudeM);
    LxDebugE8(c, v.locationResult);
    c.F(v.externalAltitudeM);
    c.F(v.headingDeg);
    LxDebugE8(c, v.headingDirection);
    LxDebugE8(c, v.motionState);
    LxDebugE8(c, v.accuracyResult);
    LxDebugE8(c, v.groundResult);
    c.F(v.alongTrackSpeed);
    LxDebugE8(c, v.speedDirection);
    c.F(v.verticalValue);
    LxDebugE8(c, v.verticalDirection);
    LxDebugE8(c, v.sensorType18);
    c.F(v.attitudeDeg);
    LxDebugE8(c, v.sensorType19);
}

// W39: the least-squares block; its statuses sit between the value pairs.
inline void LxDebugWalk(LxDebugCodec& c, LxPeLsqBlock& v) {
    c.F(v.status);
    c.F(v.latitudeDeg);
    c.F(v.longitudeDeg);
    c.Seq(v.values1);
    c.F(v.status2);
    c.F(v.values2[0]);
    c.F(v.values2[1]);
    c.F(v.values2[2]);
    c.F(v.status3);
    c.F(v.values3[0]);
    c.F(v.values3[1]);
    c.F(v.status4);
    c.F(v.values4[0]);
    c.F(v.values4[1]);
    c.F(v.status5);
    c.F(v.values5[0]);
    c.F(v.values5[1]);
    c.F(v.count);
}

// W10: the PPS state.
inline void LxDebugWalk(LxDebugCodec& c, LxPePpsState& v) {
    c.F(v.uncertaintyNs);
    LxDebugAs<char>(c, v.timeFromFix);
    LxDebugAs<char>(c, v.timeFromSv);
    LxDebugAs<char>(c, v.platformTimeRequested);
}

// W50: the fix report, the record behind the fix status, the response and
// the NMEA context.
inline void LxDebugWalk(LxDebugCodec& c, LxPeFixReport& v) {
    c.F(v.lms);
    LxDebugWalk(c, v.utc);
    LxDebugWalk(c, v.gpsTime);
    LxDebugE8(c, v.timeSource);
    LxDebugCounted(c, v.svCount, v.svs, [&](LxPeFixSv& sv) { LxDebugWalk(c, sv); });
    LxDebugAs<int8_t>(c, v.fixValid);
    LxDebugE8(c, v.fixType);
    LxDebugE8(c, v.userDynamicsMode);
    c.F(v.fixFlags);
    c.F(v.latitudeDeg);
    c.F(v.longitudeDeg);
    c.F(v.altitudeM);
    c.F(v.seaLevelAltitudeM);
    c.F(v.geoidSeparationM);
    c.F(v.hdop);
    c.F(v.vdop);
    c.F(v.pdop);
    c.F(v.estimatedAccuracyM);
    c.F(v.secondAccuracyM);
    c.F(v.altitudeAccuracyM);
    c.F(v.timeOffsetMs);
    c.F(v.timeUncertaintyUs);
    c.F(v.clockBiasS);
    LxDebugAs<int8_t>(c, v.speedValid);
    c.F(v.speedKnots);
    LxDebugAs<int8_t>(c, v.courseValid);
    c.F(v.courseDeg);
    c.F(v.oscOffsetPpb);
    c.F(v.oscUncertaintyPpb);
    LxDebugAs<int8_t>(c, v.firstWindowStable);
    c.F(v.firstWindowRangePpb);
    LxDebugAs<int8_t>(c, v.windowStable);
    c.F(v.windowRangePpb);
    LxDebugAs<int8_t>(c, v.windowComplete);
    c.F(v.svsUsed);
    c.A(v.usedMasks);
    c.A(v.measuredMasks);
    c.A(v.usedPrMasks);
    c.A(v.fineTimeMasks);
    c.A(v.secondMasks);
    c.Count(LxPeFixReport::kSvIds);
    for (uint32_t& availability : v.ephAvailability) {
        c.E8(availability);
    }
    c.F(v.clockBiasUs);
    c.F(v.reservedA);
    c.F(v.reservedB);
    c.F(v.reservedC);
    c.F(v.solutionScale);
    LxDebugE8(c, v.fixState);
    c.Seq(v.reservedWords);
    c.F(v.ellipseSemiMajorM);
    c.F(v.ellipseSemiMinorM);
    c.F(v.ellipseOrientationDeg);
    c.F(v.courseUncertaintyDeg);
    c.F(v.speedMps);
    c.F(v.speedUncertaintyMps);
    c.F(v.combinedTimeValue);
    c.F(v.combinedTimeFloor);
    c.F(v.tavoPosSrc);
    LxDebugE8(c, v.confidence);
    c.F(v.travelledDistanceM);
    LxDebugWalk(c, v.qualityBlock);
    c.F(v.positionSourceWord);
    LxDebugWalk(c, v.lsq);
    LxDebugWalk(c, v.ppsPlatformTime);
    LxDebugWalk(c, v.ppsState);
    c.Seq(v.assistanceFlags);
    LxDebugAs<int32_t>(c, v.aidedSvCount);
    c.F(v.headingHeld);
    c.F(v.straightTrackConfirmed);
    c.F(v.straightTrackHeadingDeg);
}

// W22: one row of an aiding list.
inline void LxDebugWalk(LxDebugCodec& c, LxAidEntry& v) {
    c.F(v.constellation);
    c.F(v.id);
    c.F(v.expiresSec);
    c.F(v.ageSec);
    c.F(v.calibSec);
}

// W43: one aiding source's rows.
inline void LxDebugWalk(LxDebugCodec& c, LxAidList& v) {
    LxDebugE8(c, v.source);
    LxDebugCounted(c, v.count, v.entries, [&](LxAidEntry& e) { LxDebugWalk(c, e); });
}

// W53: the assistance status. W11 carries the two request words (the first
// in 16 bits) around the position's age; the spare words stay off the wire
// but for the first, which fills the u32 after W11.
inline void LxDebugWalk(LxDebugCodec& c, LxAsstStatus& v) {
    c.F(v.flags);
    LxDebugAs<int16_t>(c, v.requestWords[0]);
    c.F(v.posAgeSec);
    LxDebugAs<uint16_t>(c, v.requestWords[1]);
    c.F(v.spare0);
    c.F(v.latDeg);
    c.F(v.lonDeg);
    c.F(v.altM);
    c.F(v.horizontalUncM);
    c.F(v.verticalUncM);
    c.F(v.newestEphWeek);
    c.F(v.newestEphToe16);
    c.F(v.two);
    c.A(v.gpsIode);
    LxDebugWalk(c, v.time);
    c.A(v.needMask);
    c.F(v.oscOffsetPpb);
    c.F(v.oscUncPpb);
    c.Count(LxAsstStatus::kLists);
    for (LxAidList& list : v.lists) {
        LxDebugWalk(c, list);
    }
}

// W1: one entry of the status block's satellite list, kept in its bytes.
// W51: the measurement engine's status block: the link counters, the
// latency bins, the reference offset, the gains and the strongest level,
// the satellite list and the word counters.
inline void LxDebugWalk(LxDebugCodec& c, LxMeStatus& v) {
    c.Seq(v.values0);
    c.Seq(v.activity);
    c.Seq(v.errorCounters);
    c.F(v.txCounter);
    c.F(v.rxCounter);
    c.A(v.latencyHistogram);
    c.F(v.rtcValue);
    LxDebugAs<int32_t>(c, v.values1[0]);
    // The second gain and the strongest level travel as the f32 fields; the
    // level is a float held in its bits.
    LxDebugAs<float>(c, v.values1[1]);
    float level = std::bit_cast<float>(v.value2);
    c.F(level);
    if (c.GetMode() == LxDebugCodec::kRead) {
        v.value2 = std::bit_cast<uint32_t>(level);
    }
    LxDebugAs<uint8_t>(c, v.value3);
    bool valid = v.statusByte != 0;
    c.F(valid);
    if (c.GetMode() == LxDebugCodec::kRead) {
        v.statusByte = valid ? 1 : 0;
    }
    struct Entry {
        uint16_t sv;
        int16_t value;
    };
    constexpr uint32_t kEntries = sizeof(v.bytes) / sizeof(Entry);
    Entry entries[kEntries] = {};
    std::memcpy(entries, v.bytes, sizeof(entries));
    int16_t count = static_cast<int16_t>(v.byte0);
    LxDebugCounted(c, count, entries, [&](Entry& e) {
        c.F(e.sv);
        c.F(e.value);
    });
    if (c.GetMode() == LxDebugCodec::kRead) {
        v.byte0 = static_cast<uint8_t>(count);
        std::memcpy(v.bytes, entries, sizeof(entries));
    }
    c.A(v.wordCounts);
    c.A(v.wordErrorCounts);
}

// W41: one factory-test result; its bookkeeping words after the SV number
// stay off the wire.
inline void LxDebugWalk(LxDebugCodec& c, LxPeFactTestResult& v) {
    LxDebugE8(c, v.resultKind);
    LxDebugE8(c, v.itemCopy);
    LxDebugE8(c, v.modeCopy);
    c.F(v.svId);
    c.F(v.signalPresent);
    c.F(v.averageReady);
    c.F(v.currentLevel);
    c.F(v.averageLevel);
    c.F(v.currentCn0);
    c.F(v.averageCn0);
    c.F(v.levelBase);
    c.F(v.frequencyValid);
    c.F(v.frequencyOffset);
    c.F(v.frequencyUncertainty);
    c.F(v.wordStatisticsValid);
    c.F(v.wordErrors);
    c.F(v.words);
    LxDebugE8(c, v.cntinStatus);
    c.F(v.cntinOk);
    c.F(v.cntinOffset);
    c.F(v.statusByteFlag);
    c.F(v.rtcValue);
    c.F(v.countByte);
    c.F(v.countValue);
    c.F(v.lostEpochs);
    c.F(v.cwPresent);
    c.F(v.cwFrequency);
    c.F(v.cwFrequencyUncertainty);
    c.F(v.cwPowerDbm);
    c.F(v.tracked);
    LxDebugE8(c, v.constellation);
    LxDebugAs<int16_t>(c, v.svNumber);
}
