/*
 * Surrounds the Kalman filter with scripted collaborators so that its track and speed steps can be
 * tested one at a time. Filter wires the fakes into the links and builds a TestKf from them. A
 * test then sets the inputs (dead reckoning state, velocity solutions, epoch time, covariance,
 * satellites), runs a step on the filter, and reads the outcome from the filter's state or from
 * what the fakes recorded.
 */
#pragma once

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "engine/frame/LxSettings.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeSeqSkf.h"

namespace ts_test {

constexpr double kPi = 3.14159265358979;
constexpr double kDeg = kPi / 180.0;

// Dead reckoning as a test sets it.
class FakeDr : public LxPeKfTsDrView {
  public:
    LxPeKfDrState& State() override { return state; }
    void CheckStationary(uint8_t, double, double, int) override {}
    void CheckGyro(const LxPeTsSample&, int, int, uint8_t, uint32_t) override {}
    int StchVeto() const override { return veto; }
    void UpdateHeading(const LxPeSkfRt&, const LxPeTsSample&, double, uint8_t) override {}
    bool IsGyroFresh(uint32_t, int) const override { return gyroFresh; }
    bool UseGyroHeading(uint8_t* withdraw) override {
        *withdraw = withdrawHeading;
        return useGyro;
    }
    void WithdrawHeading() override {
        // Clears the flag in the shared state as well as counting, so code that reads State()
        // afterwards sees the heading gone.
        state.headingAvailable = 0;
        ++withdrawals;
    }

    LxPeKfDrState state;
    int veto = 0;
    bool gyroFresh = true;
    bool useGyro = false;
    uint8_t withdrawHeading = 0;
    int withdrawals = 0;
};

// The least squares with scripted velocity solutions, handed out by the
// requested range-rate limit, recording the limits it saw.
class ScriptedLsq : public LxPeLsq {
  public:
    ScriptedLsq() : LxPeLsq(nullptr, nullptr, nullptr, nullptr) {}
    uint8_t rr2Vel(const LxPeLsqVelRequest& request, LxPeZrhMeas* rr, LxPeLsqVelResult* result,
                   int8_t* count) override {
        // Recorded before the lookup, so a request without a scripted answer is still seen.
        // maxRrSeen grows over all calls, while rrSvsSeen is emptied on each one.
        maxRrSeen.push_back(request.maxRr);
        rrSvsSeen.clear();
        for (int i = 0; i < *count; ++i) {
            rrSvsSeen.push_back(rr[i].svId);
        }
        // The limit must match a key exactly; otherwise the solve fails with 0 and result is left
        // untouched.
        const auto it = byMaxRr.find(request.maxRr);
        if (it == byMaxRr.end()) {
            return 0;
        }
        *result = it->second;
        return 1;
    }
    uint8_t LsVel(const LxPeLsqVelRequest&, const LxSet& set, LxPeLsqVelResult* result) override {
        // Plays a solve with one satellite left out. The map is walked in ascending number and the
        // first entry whose satellite is missing from the set wins: with entries for 3 and 7, a
        // set lacking only 7 gets the answer for 7, and one lacking both gets that for 3. A set
        // holding both fails with 0.
        for (const auto& [sv, v] : withoutSv) {
            if (set.IsNotMember(sv) != 0) {
                *result = v;
                return 1;
            }
        }
        return 0;
    }

    std::map<int, LxPeLsqVelResult> byMaxRr;
    std::map<uint16_t, LxPeLsqVelResult> withoutSv;
    std::vector<int> maxRrSeen;
    std::vector<int> rrSvsSeen;  // of the last solve
};

// The measurement manager's epoch time as the velocity steps read it.
class EpochClock : public LxPeKfMsmtView {
  public:
    uint32_t GetMsmtLms() const override { return lms; }
    void GetEpochSvSet(LxSet96* out) const override { out->Clear(); }
    bool GetCurrMeas(uint16_t, LxPeKfMeas*) const override { return false; }
    void UpdateCurrMeas(const LxPeKfMeas&) override {}
    void SetTimeUsable(bool) override {}
    bool IsTimeUsable() const override { return false; }
    void ClearKfEpochSet() override {}
    void AddToKfEpochSet(uint16_t) override {}
    void StoreSvRecord(uint16_t, const LxPeKfSvTrack&) override {}
    uint32_t lms = 0;
};

class FakeOut : public LxPeKfRtOutView {
  public:
    void BuildReport(const LxPeSkfRt& record) override { reports.push_back(record); }
    void StorePosition(const LxPeSkfRt& record, const LxPeLla&) override {
        stored.push_back(record);
    }
    std::vector<LxPeSkfRt> reports;
    std::vector<LxPeSkfRt> stored;
};

// The sequential filter, its covariance set by the tests (from 1, both
// halves).
struct Cov {
    // The matrix needs its full size before Set can write single elements; those a test doesn't
    // set stay zero.
    Cov() { skf.Cov().ResizeZero(LxPeSeqSkf::kStates, LxPeSeqSkf::kStates); }
    void Set(int row, int column, double value) {
        skf.Cov().Set(row - 1, column - 1, value);
        skf.Cov().Set(column - 1, row - 1, value);
    }
    LxPeSeqSkf skf{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
};

// The filter with its status word open to the tests.
class TestKf : public LxPeKF {
  public:
    using LxPeKF::LxPeKF;
    using LxPeKF::PublishToTsState;
    // Only adds bits; bits already set stay set.
    void SetStatusBits(uint32_t bits) { navFlags_ |= bits; }
    // Puts a measured SV with the given record status into the epoch.
    void PutSv(int id, float dbm, uint32_t status) {
        LxPeKfMeas m;
        m.svId = static_cast<uint16_t>(id);
        m.signalDbm = dbm;
        m.dopplerSigma = 1e-9;
        meas_[id - 1] = m;
        measPresent_[id - 1] = 1;
        // Replaces the whole status word, so putting the same id again discards flags the filter
        // has set on it. Ids start at 1 and the arrays at 0.
        tracks_[id - 1].status = status;
        tracks_[id - 1].present = 1;
        tracks_[id - 1].trackingState = 1;
        kfSvs_.Add(id);
    }
    void ClearSvs() {
        for (int id = 1; id <= kSvIds; ++id) {
            measPresent_[id - 1] = 0;
            tracks_[id - 1].status = 0;
        }
        kfSvs_.Clear();
    }
};

// A filter wired to the fakes.
struct Filter {
    Filter() {
        links.settings = &settings;
        links.seqSkf = &cov.skf;
        links.tsDr = &dr;
        links.msmt = &msmt;
        links.lsPos = &vel;
        links.rtOut = &out;
        kf = std::make_unique<TestKf>(links);
    }
    TestKf& operator*() { return *kf; }
    TestKf* operator->() { return kf.get(); }
    LxPeKfTsState& s() { return kf->TsState(); }
    LxPeSkfRt& rt() { return kf->MutableSolution().rt; }
    // count GPS SVs after those already in the epoch.
    void AddSvs(int count, float dbm,
                uint32_t status = LxPeKfSvTrack::kRrAvailable | LxPeKfSvTrack::kRrWanted) {
        for (int i = 0; i < count; ++i) {
            // Ids continue from svCount: AddSvs(5) followed by AddSvs(3) adds 1 to 5, then 6 to 8.
            // Keep the total within 32 for them to remain GPS numbers.
            kf->PutSv(++svCount, dbm, status);
        }
    }
    // Use this and not kf->ClearSvs() alone, which would leave svCount standing and make the next
    // AddSvs start above id 1.
    void ClearSvs() {
        kf->ClearSvs();
        svCount = 0;
    }

    LxSettings settings;
    Cov cov;
    FakeDr dr;
    ScriptedLsq vel;
    EpochClock msmt;
    int svCount = 0;
    FakeOut out;
    LxPeKfLinks links;
    // Declared last, so the filter is destroyed before the fakes that its links point to.
    std::unique_ptr<TestKf> kf;
};

inline LxPeLsqVelResult Velocity(double vN, double vE, double var = 0.5, uint32_t lms = 0) {
    LxPeLsqVelResult v;
    v.velNorth = vN;
    v.velEast = vE;
    // Halved so that the two variances add up to var; the default 0.5 gives 0.25 on each axis.
    v.velNorthVariance = var / 2.0;
    v.velEastVariance = var / 2.0;
    // Zero counts mean the solution carries no residuals; a test that needs them fills them in
    // afterwards.
    v.posterioriResiduals.count = 0;
    v.prioriResiduals.count = 0;
    v.lms = lms;
    return v;
}

}  // namespace ts_test
