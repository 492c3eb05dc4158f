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

// The velocity solver: hands out scripted solutions in turn and records the
// requests it saw.
class FakeVel : public LxPeKfTsVelView {
  public:
    uint32_t GetMsmtLms() const override { return lms; }
    int CurrentSvs(LxPeKfTsSv* out, int limit) const override {
        int n = 0;
        for (const LxPeKfTsSv& sv : svs) {
            if (n < limit) {
                out[n++] = sv;
            }
        }
        return n;
    }
    int PackRangeRates(LxPeZrhMeas*, int limit) override {
        return static_cast<int>(svs.size()) < limit ? static_cast<int>(svs.size()) : limit;
    }
    uint8_t Rr2Vel(const LxPeLsqVelRequest& request, LxPeZrhMeas*, LxPeLsqVelResult* result,
                   int8_t*) override {
        maxRrSeen.push_back(request.maxRr);
        const auto it = byMaxRr.find(request.maxRr);
        if (it == byMaxRr.end()) {
            return 0;
        }
        *result = it->second;
        return 1;
    }
    uint8_t LsVel(const LxPeLsqVelRequest&, const LxSet& set, LxPeLsqVelResult* result) override {
        for (const auto& [sv, v] : withoutSv) {
            if (set.IsNotMember(sv) != 0) {
                *result = v;
                return 1;
            }
        }
        return 0;
    }

    void AddSvs(int count, float dbm, uint32_t status = 0x30) {
        for (int i = 0; i < count; ++i) {
            LxPeKfTsSv sv;
            sv.svId = static_cast<uint16_t>(svs.size() + 1);
            sv.status = status;
            sv.signalDbm = dbm;
            svs.push_back(sv);
        }
    }

    uint32_t lms = 0;
    std::vector<LxPeKfTsSv> svs;
    std::map<int, LxPeLsqVelResult> byMaxRr;
    std::map<uint16_t, LxPeLsqVelResult> withoutSv;
    std::vector<int> maxRrSeen;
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
    void SetStatusBits(uint32_t bits) { navFlags_ |= bits; }
};

// A filter wired to the fakes.
struct Filter {
    Filter() {
        links.settings = &settings;
        links.seqSkf = &cov.skf;
        links.tsDr = &dr;
        links.tsVel = &vel;
        links.rtOut = &out;
        kf = std::make_unique<TestKf>(links);
    }
    TestKf& operator*() { return *kf; }
    TestKf* operator->() { return kf.get(); }
    LxPeKfTsState& s() { return kf->TsState(); }
    LxPeSkfRt& rt() { return kf->MutableSolution().rt; }

    LxSettings settings;
    Cov cov;
    FakeDr dr;
    FakeVel vel;
    FakeOut out;
    LxPeKfLinks links;
    std::unique_ptr<TestKf> kf;
};

inline LxPeLsqVelResult Velocity(double vN, double vE, double var = 0.5, uint32_t lms = 0) {
    LxPeLsqVelResult v;
    v.velNorth = vN;
    v.velEast = vE;
    v.velNorthVariance = var / 2.0;
    v.velEastVariance = var / 2.0;
    v.posterioriResiduals.count = 0;
    v.prioriResiduals.count = 0;
    v.lms = lms;
    return v;
}

}  // namespace ts_test
