/*
 * Test doubles that let a test feed the measurement engine chosen aiding and windows and then read
 * back what it was told. TableWinMgr is the hub: it answers from a table the test fills and hands
 * out pointers to four other doubles it owns as members. RecordingPosEng stands apart and collects
 * the output side. Calls are mostly answered with fixed or table values and noted in public
 * fields, so a test checks them by index after the run. TrackReport builds the input, a report
 * whose flags match the fields it fills.
 */
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxPeIf.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/measurement/LxMeClkDriftEst.h"
#include "engine/measurement/LxMeClkModMgr.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/measurement/LxMeMkf.h"
#include "engine/measurement/LxMeSatAidMgr.h"
#include "engine/measurement/LxMeWinMgr.h"

// Keeps what the measurement engine hands to the position engine.
class RecordingPosEng : public LxPeIf {
  public:
    // The set is copied at the call, so a caller that reuses one set object for the next epoch
    // does not alter the recorded one. The pointer must not be null.
    void SetMeasurements(LxMeMsmtSet* set) override { sets.push_back(*set); }
    void SetSubFrame(const LxMeSubFrame& subframe) override { subframes.push_back(subframe); }
    void SetSbasMsg(const LxMeSbasMsg& message) override { sbas.push_back(message); }
    void SetGlnsString(const LxMeTmDecodeInfo& string) override { strings.push_back(string); }
    void SetLtsBit(const LxMeMsmtFlags& flags) override { msmtFlags.push_back(flags); }
    void SendToAsic(const uint8_t*, int16_t) override {}

    std::vector<LxMeMsmtSet> sets;
    std::vector<LxMeSubFrame> subframes;
    std::vector<LxMeSbasMsg> sbas;
    std::vector<LxMeTmDecodeInfo> strings;
    std::vector<LxMeMsmtFlags> msmtFlags;
};

// The test sets the answer ahead in result. The vectors epochs and epochResults grow together, so
// one index in both belongs to one EpochUpdate call.
class RecordingMkf : public LxMeMkf {
  public:
    struct Update {
        uint32_t timeMs;
        uint16_t svId;
        bool bit;
    };
    LxSet32 MeasUpdate(uint32_t timeMs, const LxMeSigMeas& meas, const LxMeSatAid&,
                       bool bit) override {
        updates.push_back({timeMs, meas.svId, bit});
        // Built from result as it stands at this call, so a test that wants another answer for a
        // later measurement changes result in between.
        return LxSet32::LxSet32Word(result);
    }
    void EpochUpdate(uint32_t timeMs, const LxSet32& results) override {
        epochs.push_back(timeMs);
        epochResults.push_back(results.GetWord(0));
    }
    void NoMeasUpdate(uint32_t timeMs) override { noMeas.push_back(timeMs); }

    uint32_t result = 0;
    std::vector<Update> updates;
    std::vector<uint32_t> epochs;
    std::vector<uint32_t> epochResults;
    std::vector<uint32_t> noMeas;
};

// Times and the deferral count accumulate, while the threshold and the two reference values hold
// just the last call. A zero there can mean no call or a call with zero.
class RecordingClkModMgr : public LxMeClkModMgr {
  public:
    void SetMeasTime(uint32_t timeMs) override { measTimes.push_back(timeMs); }
    void NotifyDeferred() override { ++deferred; }
    void SetOscUncThreshold(uint32_t ppb) override { thresholdPpb = ppb; }
    void SetRefClockParams(double a, double b) override {
        refA = a;
        refB = b;
    }

    std::vector<uint32_t> measTimes;
    int deferred = 0;
    uint32_t thresholdPpb = 0;
    double refA = 0.0;
    double refB = 0.0;
};

// Aiding entries by SV id, handed back unpropagated.
class TableSatAidMgr : public LxMeSatAidMgr {
  public:
    const LxMeSatAid* GetSatAid(uint16_t svId, double) override {
        // The returned pointer leads into the map. It stays valid while other entries are added,
        // since std::map does not move its nodes, but not once this entry is erased.
        auto found = aid.find(svId);
        return found != aid.end() ? &found->second : nullptr;
    }
    double GetAidSysTm(double timeMs, double* uncertaintyS, bool glonass) override {
        if (uncertaintyS != nullptr) {
            *uncertaintyS = glonass ? 2.0 : 1.0;
        }
        // A different base per system keeps the two apart in a result: 5000 ms gives 600005.0, or
        // 86005.0 with glonass set.
        return timeMs / 1000.0 + (glonass ? 86000.0 : 600000.0);
    }
    std::map<uint16_t, LxMeSatAid> aid;
};

class RecordingDriftEst : public LxMeClkDriftEst {
  public:
    // The Doppler values are dropped; a test can check which SVs were offered and in what order.
    int UpdateFromDoppler(uint16_t svId, double, double, double) override {
        dopplerSvs.push_back(svId);
        return 1;
    }
    int UpdateRate(double offset, uint32_t timeMs) override {
        rates.push_back({offset, timeMs});
        return 1;
    }
    struct Rate {
        double offset;
        uint32_t timeMs;
    };
    std::vector<uint16_t> dopplerSvs;
    std::vector<Rate> rates;
};

// Windows by SV id; the options and times asked for are kept.
class TableWinMgr : public LxMeWinMgr {
  public:
    const LxMeSatAidSet& GetSatAidSet() const override { return aidSet; }
    void SetTMDecodeInfo(uint16_t, double, uint8_t) override {}
    int GetMeAcqWindow(uint16_t svId, LxMeAcqWindow* window, double targetTimeMs,
                       const LxSet32& options) override {
        // Noted before the table is searched, so a request for an SV without a window is recorded
        // too. Both vectors grow by one per call and share their index.
        askedTimesMs.push_back(targetTimeMs);
        askedOptions.push_back(options.GetWord(0));
        auto found = windows.find(svId);
        if (found == windows.end()) {
            // On a miss the caller's window keeps its former contents.
            return 0;
        }
        *window = found->second;
        return 1;
    }
    bool IsFactoryTestActive() override { return factoryTest; }
    uint8_t GetTestSvId() override { return testSvId; }
    // Keeps the length of the list alone and does not switch factoryTest, which the test sets
    // itself.
    void SetFactoryTest(const LxMeSigAid& list) override { factoryLists.push_back(list.count); }
    // Goes into the member that GetSatAidSet returns by reference, so a reference taken earlier
    // shows the new contents.
    void SetSatAidInfo(const LxMeSatAidSet& set) override { aidSet.Assign(set); }
    void SetSharedSetting(uint32_t value) override { shared = value; }
    // Returns 1 without writing the clock model, so the caller goes on with whatever its object
    // held before.
    int GetClockModel(LxMeClkMod*, uint32_t timeMs) override {
        clockTimesMs.push_back(timeMs);
        return 1;
    }
    void SetClockModel(const LxMeClkMod&) override { ++clockModelsSet; }
    int SetOscOffsAiding(uint32_t timeMs, float, float) override {
        oscAidTimesMs.push_back(timeMs);
        return 1;
    }
    // Reads the same table as GetMeAcqWindow but adds nothing to askedTimesMs or askedOptions, so
    // those show the acquisition requests alone.
    int GetAidOnlyWindow(uint16_t svId, double, LxMeAcqWindow* window) override {
        auto found = windows.find(svId);
        if (found == windows.end()) {
            return 0;
        }
        *window = found->second;
        return 1;
    }
    int IsAidingGoodForTrack(uint16_t svId, double, double, double) override {
        // One table entry steers both answers: an SV with a window also has aiding good enough to
        // track, whatever the three numbers are.
        return windows.count(svId) != 0 ? 1 : 0;
    }
    int IsTMDecodeInfoUsable(uint16_t, double) override { return 0; }
    const LxSet96& GetAidedSvSet() override { return aided; }
    // The second argument is ignored, so any choice of sources gives the whole aided set.
    void GetAidedSvsOfSources(LxSet96* out, uint32_t) override { out->Assign(aided); }
    void SetTestValue1(uint8_t value) override { testValue1 = value; }
    uint8_t GetTestValue1() override { return testValue1; }
    uint8_t GetTestValue3() override { return 3; }
    uint8_t GetUserDynInitFlag() override { return 1; }
    LxMeClkDriftEst* GetDriftEstimator() override { return &drift; }
    // Returns the running count, 1 on the first call and 2 on the second.
    int UpdateUserDynamics() override { return ++dynamicsUpdates; }
    LxMeSatAidMgr* GetSatAidMgr() override { return &satAid; }
    LxMeMkf* GetMkf() override { return &mkf; }
    LxMeClkModMgr* GetClkModMgr() override { return &clock; }

    LxMeSatAidSet aidSet;
    std::map<uint16_t, LxMeAcqWindow> windows;
    std::vector<double> askedTimesMs;
    std::vector<uint32_t> askedOptions;
    std::vector<uint32_t> clockTimesMs;
    std::vector<uint16_t> factoryLists;
    bool factoryTest = false;
    uint8_t testSvId = 0;
    uint32_t shared = 0;
    int dynamicsUpdates = 0;
    int clockModelsSet = 0;
    std::vector<uint32_t> oscAidTimesMs;
    LxSet96 aided;
    uint8_t testValue1 = 0;
    RecordingDriftEst drift;
    TableSatAidMgr satAid;
    RecordingMkf mkf;
    RecordingClkModMgr clock;
};

// A tracking report of one SV: time valid, code peak, Doppler, epoch count
// and signal strength, in tracking mode.
inline LxMeDspMeas TrackReport(uint8_t svId, double timeS, float dbm = -130.0f) {
    LxMeDspMeas r;
    // Reset has to come first, since anything it initialises would overwrite the values set below.
    r.Reset(svId);
    // SVs whose ids differ by 24 share a channel: 6 and 30 both give channel 6.
    r.channel = static_cast<uint8_t>(svId % 24);
    for (uint32_t flag :
         {LxMeDspMeas::kTimeValid, LxMeDspMeas::kCodePeakValid, LxMeDspMeas::kDopplerValid,
          LxMeDspMeas::kEpochCountValid, LxMeDspMeas::kSignalStrengthValid}) {
        r.flags.Add(flag);
    }
    r.timeS = timeS;
    r.signalStrengthDbm = dbm;
    r.doppler = 0.0;
    r.dopplerUnc = 1e-9;
    r.codePhaseUncS = 1e-7f;
    r.carrierPhaseUncM = 0.01f;
    // The same instant in whole milliseconds, cut rather than rounded: 12.5 s gives 12500. To fit
    // 32 bits, timeS must be zero or more and below about 4294967 s.
    r.epochCount = static_cast<uint32_t>(timeS * 1000.0);
    r.mode = LxMeDspMeas::TRK_POSTBIT;
    return r;
}
