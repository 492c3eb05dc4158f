#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/assistance/LtsMgr.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeEph.h"
#include "engine/assistance/LxPeEphMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxGpsWeek.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/requests/LxPeReqBag.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/LxReqSm.h"
#include "testsupport/chipsim/ChipSimOptions.h"
#include "testsupport/chipsim/NavMessage.h"
#include "testsupport/chipsim/SatModel.h"
#include "testsupport/obsreplay/ObsReplay.h"
#include "testsupport/obsreplay/StationData.h"

namespace {

using testsupport::NavMessage;
using testsupport::ObsReplayOptions;
using testsupport::ObsReplayResult;
using testsupport::ObsReplaySession;
using testsupport::SatModel;
using testsupport::SatView;
using testsupport::SimGpsTime;

constexpr double kC = SatModel::kSpeedOfLight;
constexpr double kMaskDeg = 5.0;
// Where in the day (seconds from the file's first epoch) the receiver
// starts: off the whole millisecond, so that neither its time of week nor its
// clock is guessed.
constexpr double kStartOffsetsS[] = {2.3456789, 24.2718281, 3 * 3600.0 + 17.1414213};
// Bit synchronisation takes a second of tracking.
constexpr double kBitSyncS = 1.0;
// A subframe's telemetry and hand-over words end 1.2 s into it.
constexpr double kHandOverS = 1.2;
// Satellites below this elevation are too weak for their data: they stay
// bit synchronised only, and with no ephemeris of theirs the engine has to
// leave them out.
constexpr double kFrameSyncMinElevationDeg = 15.0;
constexpr uint32_t kSearchingChannels = 3;
constexpr double kPrSigmaM = 10.0;
constexpr double kDopplerSigmaHz = 2.0;
constexpr uint32_t kMaxEpochs = 120;
constexpr double kFixToleranceM = 15.0;
// The filter that the first fix starts must report the same place.
constexpr uint32_t kEpochsAfterFirstFix = 20;

double Mod(double x, double m) {
    return x - m * std::floor(x / m);
}

// What the measurement engine knows of one tracked satellite.
struct Track {
    uint8_t prn = 0;
    bool readsData = false;
    // The satellite time of the first subframe start received whole, and
    // of the next subframe still to be handed over.
    double firstSubframeS = -1.0;
    double nextSubframeS = -1.0;
};

// The records the measurement engine hands the position engine, epoch by
// epoch, for a receiver that tracks every satellite in view from its first
// second: code phase below the millisecond at first, below the data bit once
// bit synchronised, the whole time of transmission once a satellite's frame
// is synchronised; Doppler and C/N0 throughout; subframes as they complete.
class ColdStartSky {
  public:
    ColdStartSky(const testsupport::RinexNavFile& nav, const double ecef[3], SimGpsTime start)
        : model_(nav, ecef), start_(start) {
        for (const SatView& v : model_.Visible(start_, kMaskDeg)) {
            Track t;
            t.prn = v.prn;
            t.readsData = v.elevationDeg >= kFrameSyncMinElevationDeg;
            tracks_.push_back(t);
        }
    }

    const std::vector<Track>& Tracks() const { return tracks_; }
    bool IsTracked(uint8_t prn) const {
        for (const Track& t : tracks_) {
            if (t.prn == prn) {
                return true;
            }
        }
        return false;
    }
    const SatModel& Model() const { return model_; }

    void Epoch(uint32_t k, LxMeMsmtSet* set, std::vector<LxMeSubFrame>* subframes) {
        const SimGpsTime rx = start_.Plus(k);
        *set = LxMeMsmtSet();
        set->lms = testsupport::kObsReplayFirstLms + 1000u * k;
        subframes->clear();
        uint32_t n = 0;
        // Channels still searching show as placeholders: the satellite
        // searched for, the search's Doppler and its code window.
        uint32_t searching = 0;
        for (uint8_t prn = 1; prn <= 32 && searching < kSearchingChannels; ++prn) {
            if (IsTracked(prn)) {
                continue;
            }
            LxMeSigMeas& p = set->meas[n++];
            p.Reset(prn);
            p.secondId = static_cast<uint16_t>(tracks_.size() + searching++);
            p.doppler = 1e-6;
            p.dopplerSigma = 3e-6;
            p.transmitTimeS = 0.0123;
            p.prSigmaS = 0.0005;
            p.statusFlags.Add(LxMeSigMeas::kPlaceholder);
        }
        for (Track& t : tracks_) {
            SatView v;
            if (!model_.View(t.prn, rx, &v) || n >= LxMeMsmtSet::kMaxMeas) {
                continue;
            }
            const double tx = v.transmitTime.towS;
            LxMeSigMeas& m = set->meas[n++];
            m.Reset(t.prn);
            m.secondId = static_cast<uint16_t>(&t - tracks_.data());
            m.trackingState = 1;
            m.accumulationCount = 1000u * k;
            m.accumulationValue = 1000u * k;
            m.rawSignalLevel = static_cast<float>(v.cn0DbHz);
            m.signalStrengthDbm = m.rawSignalLevel - 174.0f;
            m.doppler = v.dopplerHz / SatModel::kL1Hz;
            m.dopplerSigma = kDopplerSigmaHz / SatModel::kL1Hz;
            m.prSigmaS = kPrSigmaM / kC;
            m.statusFlags.Add(LxMeSigMeas::kCodePeakValid);
            m.statusFlags.Add(LxMeSigMeas::kEpochCountValid);
            m.statusFlags.Add(LxMeSigMeas::kSignalStrengthValid);
            m.statusFlags.Add(LxMeSigMeas::kCnoValid);
            const bool bitSynced = k >= kBitSyncS;
            if (!bitSynced) {
                m.transmitTimeS = Mod(tx, 0.001);
                continue;
            }
            m.statusFlags.Add(LxMeSigMeas::kBitSynced);
            m.statusFlags.Add(LxMeSigMeas::kBitUsableForTiming);
            if (t.readsData && t.firstSubframeS < 0.0) {
                // The first subframe whose every bit comes after the bit
                // synchronisation.
                t.firstSubframeS = 6.0 * std::ceil(tx / 6.0);
                t.nextSubframeS = t.firstSubframeS;
            }
            // The telemetry and hand-over words of the first whole subframe
            // give the frame synchronisation and the time of week; the next
            // subframe's hand-over word confirms that time.
            const bool frameSynced = t.readsData && tx >= t.firstSubframeS + kHandOverS;
            if (!frameSynced) {
                m.transmitTimeS = Mod(tx, NavMessage::kBitS);
                continue;
            }
            m.statusFlags.Add(LxMeSigMeas::kFrameSynced);
            if (tx >= t.firstSubframeS + NavMessage::kSubframeS + kHandOverS) {
                m.statusFlags.Add(LxMeSigMeas::kSystemTimeValid);
            }
            m.transmitTimeS = tx;
            while (tx >= t.nextSubframeS + NavMessage::kSubframeS) {
                const auto startS = static_cast<uint32_t>(t.nextSubframeS);
                LxMeSubFrame sf;
                sf.svId = t.prn;
                sf.subframeId = static_cast<uint8_t>(NavMessage::SubframeId(startS));
                sf.towS = (startS + 6u) % 604800u;
                NavMessage::Subframe(model_.Nav(), *v.eph, v.transmitTime.week, startS, sf.words);
                // The frame manager hands the data bits over upright: those
                // sent complemented after a word that ended in D30 = 1 are
                // restored; the parity bits stay as received.
                uint32_t previousD30 = 0;
                for (uint32_t& word : sf.words) {
                    const uint32_t received = word;
                    if (previousD30 != 0) {
                        word ^= 0x3FFFFFC0u;
                    }
                    previousD30 = received & 1u;
                }
                subframes->push_back(sf);
                t.nextSubframeS += NavMessage::kSubframeS;
            }
        }
    }

  private:
    SatModel model_;
    SimGpsTime start_;
    std::vector<Track> tracks_;
};

// For each satellite whose data was read: its full pseudorange as the
// engine holds it (whole milliseconds and the part below) less the model's;
// no entry for a satellite whose whole milliseconds are unknown.
void WholeMillisecondOffsets(ColdStartSky& sky, LxPosEng& pe, const SimGpsTime& rx,
                             std::vector<double>* out) {
    for (const Track& t : sky.Tracks()) {
        SatView v;
        const LxPeSvMsmtRec* rec = pe.MsmtMgr().GetSvMsmtRec(t.prn);
        if (!t.readsData || !sky.Model().View(t.prn, rx, &v) || rec == nullptr) {
            continue;
        }
        EXPECT_NE(rec->prIntMs, 0xFFFFFFFFu) << "SV " << int(t.prn) << " has no whole milliseconds";
        if (rec->prIntMs != 0xFFFFFFFFu) {
            out->push_back((rec->prIntMs + rec->rangeMs) * kC / 1000.0 - v.pseudorangeM);
        }
    }
}

double Distance(const double a[3], const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// A first start with nothing known: the position engine gets only what the
// measurement engine makes of the simulated sky, reads each satellite's
// ephemeris and its time of week from the navigation data, resolves the
// whole milliseconds of its pseudoranges, and fixes.
void RunColdStart(const testsupport::StationData& station, double startOffsetS) {
    const double* truth = station.obs.approxXyz;
    const SimGpsTime start = testsupport::ChipSimStationFirstEpoch().Plus(startOffsetS);
    ColdStartSky sky(station.nav, truth, start);
    ASSERT_GE(sky.Tracks().size(), 6u);

    ObsReplayOptions options;
    options.assist = false;
    ObsReplayResult result;
    ObsReplaySession session;
    std::string error;
    ASSERT_TRUE(session.Begin(station.obs, station.nav, options, &result, &error)) << error;
    LxPosEng* pe = session.PosEng();
    ASSERT_NE(pe, nullptr);

    LxMeMsmtSet set;
    std::vector<LxMeSubFrame> subframes;
    std::map<uint8_t, uint32_t> subframesSeen;
    // The receiver's time against the simulated one at an epoch's LMS. The
    // satellites send the week in 10 bits, and a receiver without any time
    // of its own places it after its build date: the sky of 2005 is dated
    // whole rollovers later.
    auto timeError = [&](uint32_t lms) {
        LxPeGpsTimeMs gps;
        pe->Hub().GetTimeManager()->LmsToGps(lms, &gps);
        const SimGpsTime rx =
            start.Plus(static_cast<double>(lms - testsupport::kObsReplayFirstLms) / 1000.0)
                .Normalised();
        const uint32_t rxWeek = lxtime_ResolveWeek(rx.week % 1024, 1024, kLxNoReferenceWeek);
        return (static_cast<double>(gps.week) - rxWeek) * 604800.0 + gps.msOfWeek / 1000.0 -
               rx.towS;
    };
    std::vector<double> offsetsM;
    int firstFix = -1;
    int timeSetAt = -1;
    double timeErrorS = 1e9;
    uint32_t engineTtffMs = 0;
    uint32_t lastEpoch = kMaxEpochs;
    for (uint32_t k = 0; k < kMaxEpochs && (firstFix < 0 || k <= lastEpoch); ++k) {
        sky.Epoch(k, &set, &subframes);
        for (const LxMeSubFrame& sf : subframes) {
            subframesSeen[static_cast<uint8_t>(sf.svId)] |= 1u << sf.subframeId;
        }
        const size_t before = result.fixes.size();
        ASSERT_TRUE(session.FeedRecords(&set, subframes.data(), subframes.size(), k))
            << "the engine stopped at epoch " << k;
        if (timeSetAt < 0 && pe->HasTime()) {
            timeSetAt = static_cast<int>(k);
            timeErrorS = timeError(set.lms);
        }
        if (result.fixes.size() > before && firstFix < 0) {
            firstFix = static_cast<int>(k);
            const LxPeHdlrFixState* state = pe->ReqSm().Bag().GetHandlerFixState(0);
            engineTtffMs = state != nullptr ? state->firstAccepted.timeWord : 0;
            lastEpoch = k + kEpochsAfterFirstFix;
            WholeMillisecondOffsets(sky, *pe, start.Plus(k), &offsetsM);
        }
    }

    // Every satellite whose subframes 1-3 came in holds the file's ephemeris.
    LxPeEphMgr& ephs = pe->Hub().GetGpsEphMgr();
    uint32_t withEph = 0;
    for (const Track& t : sky.Tracks()) {
        if ((subframesSeen[t.prn] & 0xEu) != 0xEu) {
            continue;
        }
        SatView v;
        ASSERT_TRUE(sky.Model().View(t.prn, start, &v));
        LxAsstEphRecord record;
        testsupport::ObsReplayEphRecord(*v.eph, &record);
        LxGpsEphRaw expected;
        std::memcpy(&expected, record.words, sizeof(expected));
        LxGpsEphRaw got;
        uint32_t source = 0;
        ASSERT_NE(ephs.GetEph(t.prn, &got, &source), 0) << "no ephemeris for SV " << int(t.prn);
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof(got)), 0)
            << "SV " << int(t.prn) << " toe " << got.toe << "/" << expected.toe << " m0 " << got.m0
            << "/" << expected.m0 << " af0 " << got.af0 << "/" << expected.af0;
        ++withEph;
    }
    EXPECT_GE(withEph, 4u);

    // The time of week came from the navigation data, within the flight
    // time's uncertainty of the simulated time.
    ASSERT_GE(timeSetAt, 0) << "no time from the navigation data";
    EXPECT_LT(std::fabs(timeErrorS), 0.020);

    ASSERT_GE(firstFix, 0) << "no fix in " << kMaxEpochs << " s";
    const testsupport::ObsReplayFix& fix = result.fixes.front();
    const double errorM = Distance(fix.ecef, truth);
    EXPECT_LT(errorM, kFixToleranceM);
    EXPECT_EQ(result.fixes.size(), kEpochsAfterFirstFix + 1);
    for (const testsupport::ObsReplayFix& later : result.fixes) {
        EXPECT_LT(Distance(later.ecef, truth), kFixToleranceM) << "epoch " << later.epochIndex;
    }

    // The engine's own time to first fix counts from the request's start
    // (one host tick before the first record), not from the chip's count.
    EXPECT_GE(engineTtffMs, 1000u * static_cast<uint32_t>(firstFix));
    EXPECT_LE(engineTtffMs, 1000u * static_cast<uint32_t>(firstFix) + 100u);

    // Whole milliseconds at the first fix: with them every satellite's full
    // pseudorange differs from the model's by one common clock offset (a
    // wrong millisecond would stand out by 300 km).
    ASSERT_GE(offsetsM.size(), 4u);
    for (double offset : offsetsM) {
        EXPECT_NEAR(offset, offsetsM.front(), 100.0);
    }

    // The start-up report ran once after the first fix and, with nothing
    // stored and nothing assisted, called the start cold; its inputs come
    // from what the engine saw of this start.
    EXPECT_EQ(pe->Kf()->AnalysisDone(), 1);
    EXPECT_EQ(pe->Kf()->GetStartType(), 0u);
    const LxPeHdlrFixState* stats = pe->ReqSm().Bag().GetHandlerFixState(0);
    ASSERT_NE(stats, nullptr);
    LxPeKfTtffInputs in;
    LxPeKfTtffFix fixes[LxPeHdlrFixState::kHistory];
    pe->FillTtffInputs(*stats, &in, fixes);
    EXPECT_EQ(in.firstFixWritten, 1);
    EXPECT_EQ(in.initFreqValid, 0);
    EXPECT_EQ(in.broadcast.svs.Count(), 0u);
    EXPECT_EQ(in.xeo.svs.Count(), 0u);
    EXPECT_EQ(in.firstPublished.lms, stats->firstAccepted.lms);
    EXPECT_EQ(in.reqMs, engineTtffMs);
    // The first subframe came before the time it gave, four satellites were
    // measured before the first fix, and that fix counted them.
    EXPECT_NE(in.gpsSubframeLms, 0u);
    EXPECT_LE(in.gpsSubframeLms, in.gpsTimeKnownLms);
    EXPECT_GE(in.gpsSubframeId, 1u);
    EXPECT_LE(in.gpsSubframeId, 5u);
    EXPECT_NE(in.gpsNavLms, 0u);
    EXPECT_NE(in.minGpsLms, 0u);
    EXPECT_LE(in.minGpsLms, in.firstFixLms);
    EXPECT_EQ(in.minAllLms, in.minGpsLms);
    EXPECT_EQ(in.minGlnsLms, 0u);
    EXPECT_GE(in.firstFixSvs.Count(), 4u);

    LxPeLla lla{};
    lxpe_EcefToLla(LxPeEcef{fix.ecef[0], fix.ecef[1], fix.ecef[2]}, &lla);
    std::printf(
        "start %.1f s into the day: time set at %d s, first fix at %d s, %.1f m off "
        "(%.1f m horizontally, %+.1f m in height); time to first fix %d s (the engine's %.1f s)\n",
        startOffsetS, timeSetAt, firstFix, errorM, lxpe_LlaDistance2d(lla, station.truth),
        lla.heightM - station.truth.heightM, firstFix, engineTtffMs / 1000.0);
    session.End();
}

}  // namespace

TEST(ObsReplay, cold_start_first_fix_from_the_navigation_data_alone) {
    const testsupport::StationData station = testsupport::ReadStation(OBSREPLAY_DATA_DIR);
    ASSERT_TRUE(station.ok()) << station.error;
    // Starts just after subframe 1 went by, just before it comes, and hours
    // later under other satellites.
    for (double offsetS : kStartOffsetsS) {
        SCOPED_TRACE(offsetS);
        RunColdStart(station, offsetS);
    }
}

// The measurement engine's blocks of navigation bits reach the time-of-week
// recovery, bit for bit; a block of another constellation's satellite and
// one longer than the record's two words are dropped.
TEST(LxPosEng, navigation_bits_reach_the_time_of_week_recovery) {
    const testsupport::StationData station = testsupport::ReadStation(OBSREPLAY_DATA_DIR);
    ASSERT_TRUE(station.ok()) << station.error;
    struct Case {
        uint16_t svId;
        uint16_t count;
        uint16_t held;  // bits kept afterwards; 0: no slot
    } cases[] = {{11, 40, 40}, {11, 64, 64}, {40, 40, 0}, {11, 65, 0}};
    for (const Case& c : cases) {
        ObsReplayOptions options;
        options.assist = false;
        ObsReplayResult result;
        ObsReplaySession session;
        std::string error;
        ASSERT_TRUE(session.Begin(station.obs, station.nav, options, &result, &error)) << error;
        LxPosEng* pe = session.PosEng();
        ASSERT_NE(pe, nullptr);
        const uint32_t words[2] = {0x8B0F00F5u, 0xC3A50000u};
        LxMeMsmtFlags block;
        block.value0 = c.svId;
        block.value1 = 120000;
        block.value2 = c.count;
        std::memcpy(block.bytes, words, sizeof(words));
        pe->SetLtsBit(block);
        const LtsSlots* slot = pe->Hub().GetLtsMgr().GetSlot(static_cast<uint8_t>(c.svId), true);
        if (c.held == 0) {
            EXPECT_EQ(slot, nullptr) << c.svId << "/" << c.count;
        } else {
            ASSERT_NE(slot, nullptr) << c.svId << "/" << c.count;
            EXPECT_EQ(slot->held, c.held);
            EXPECT_EQ(slot->firstEpoch, 120000u);
            for (uint32_t i = 0; i < c.held; ++i) {
                EXPECT_EQ(slot->bits[i], (words[i / 32] >> (31 - i % 32)) & 1u) << "bit " << i;
                EXPECT_EQ(slot->mask[i], 1u);
            }
        }
        EXPECT_TRUE(result.stops.empty()) << "the engine stopped";
        session.End();
    }
}
