#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxMeasEng.h"
#include "engine/frame/LxPeSatAidList.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/tests/FakeHost.h"
#include "engine/navigation/LxExtSensSlog.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPePosSolution.h"
#include "engine/navigation/LxPeSeqSkf.h"
#include "engine/navigation/tests/KfTestTime.h"

namespace out_test {

constexpr double kPi = 3.14159265358979;
constexpr double kDeg = kPi / 180.0;

// The engine utilities over a host that keeps every formatted log line.
struct LogCapture {
    LogCapture() {
        host.formatsLocally = false;
        utils.SetLogPriMask(0xFFFFFFFFu);
        utils.SetLogFacMask(0xFFFFFFFFu);
    }
    int Count(const std::string& text) const {
        int n = 0;
        for (const std::string& line : host.formatted) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    FakeHost host;
    LxUtils utils{&host};
};

// The route constraint's predictions, recorded.
class FakeOutput : public LxPeKfOutputView {
  public:
    void PredictKfTo(const LxPeLla&, double headingRad) override {
        predictedHeadings.push_back(headingRad);
    }

    std::vector<double> predictedHeadings;
};

// The measurement engine: keeps the speeds the filter reports.
class SpeedMeasEng : public LxMeasEng {
  public:
    int SetUserDynamicLimits(uint32_t speedMs, float acceleration) override {
        speeds.push_back(speedMs);
        accelerations.push_back(acceleration);
        return 0;
    }
    std::vector<uint32_t> speeds;
    std::vector<float> accelerations;
};

// The least-squares solver.
class FakeLsPos : public LxPeLsq {
  public:
    FakeLsPos() : LxPeLsq(nullptr, nullptr, nullptr, nullptr) {}
    uint8_t LsPos(const LxPeLsqRequest&, LxPeLsqResult* result) override {
        ++runs;
        *result = lsq;
        return ok;
    }
    uint8_t LsVel(const LxPeLsqVelRequest&, const LxSet&, LxPeLsqVelResult* result) override {
        ++velRuns;
        *result = vel;
        return velOk;
    }
    LxPeLsqResult lsq;
    uint8_t ok = 1;
    int runs = 0;
    LxPeLsqVelResult vel;
    uint8_t velOk = 0;
    int velRuns = 0;
};

// The filter with its protected state open to the tests.
class OutKf : public LxPeKF {
  public:
    using LxPeKF::LxPeKF;
    void AddRecent(double lat, double lon, uint32_t week, uint32_t gpsMs) {
        recent_[recentCount_++] = {{lat, lon, 0.0, 5.0, 5.0}, week, gpsMs};
    }
    const Position& RecentAt(int i) const { return recent_[i].position; }
    uint32_t RecentWeek(int i) const { return recent_[i].gpsWeek; }
    void SetMotionAccel(float a) { motionAccelF_ = a; }
    using LxPeKF::DynamicsEpoch;
    using LxPeKF::intResolved_;
    int32_t TrackFilterDyn() const { return ts_.m_eDyn; }
    int32_t IntegrityDyn() const { return m_eDyn; }
    uint32_t ApsLms() const { return apsLms_; }
    uint32_t TrackStatus(int svId) const { return tracks_[svId - 1].status; }
    // An SV of the epoch with a usable pseudorange.
    void AddPrSv(int svId) {
        kfSvs_.Add(static_cast<uint32_t>(svId));
        tracks_[svId - 1].status |= LxPeKfSvTrack::kPrAvailable;
    }
};

struct Filter {
    Filter() {
        links.time = &time.manager;
        links.output = &output;
        links.lsPos = &lsPos;
        links.seqSkf = &skf;
        links.dr = &dr;
        links.satAid = &satAid;
        links.measEng = &measEng;
        kf = std::make_unique<OutKf>(links);
    }
    OutKf* operator->() { return kf.get(); }
    LxPeSkfRt& rt() { return kf->MutableSolution().rt; }

    // The start of GPS week 2200 at LMS 0.
    KfTestTime time{2200, 0, 10};
    FakeOutput output;
    FakeLsPos lsPos;
    // The sequential filter; a covariance reset shows as its start variances.
    LxPeSeqSkf skf{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    bool SkfReset() const { return skf.P(1, 1) == 9000000.0; }
    LxPeDr dr;
    // Elevations and azimuths of the SVs.
    LxPeSatAidList satAid;
    SpeedMeasEng measEng;
    LxPeKfLinks links;
    std::unique_ptr<OutKf> kf;
};

// A real-time state at a place, valid and still.
inline LxPeSkfRt State(double estPosErr, uint32_t lms) {
    LxPeSkfRt s;
    s.lla[0] = 48.1;
    s.lla[1] = 11.5;
    s.lla[2] = 520.0;
    s.altSigma = 12.0;
    s.estPosErr = estPosErr;
    s.bPosUsable = 1;
    s.lms = lms;
    s.speedVar = 0.01;
    s.trackVar = 0.01;
    return s;
}

}  // namespace out_test
