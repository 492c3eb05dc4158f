#pragma once

// A filter that opens the members the position manager's steps read, and a
// synthetic epoch over a real sky with the real sequential filter and
// measurement model.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxSettings.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeKfQaMsmtView.h"
#include "engine/navigation/LxPePosSolution.h"
#include "engine/navigation/LxPeSeqSkf.h"
#include "engine/navigation/LxPeSkfRt.h"
#include "engine/navigation/LxPeVetter.h"
#include "engine/navigation/tests/KfEpochTestSupport.h"
#include "engine/navigation/tests/NavTestSupport.h"

namespace posmgr {

// Elevations of the SVs as the measurement manager's records give them.
class FakeQaMsmt : public LxPeKfQaMsmtView {
  public:
    uint32_t GetMsmtLms() const override { return lms; }
    bool GetSvMsmtRec(uint16_t svId, LxPeKfQaSvRecord* out) const override {
        auto it = elevations.find(svId);
        if (it == elevations.end()) {
            return false;
        }
        out->status = LxPeKfQaSvRecord::kFullPrValid;
        out->elevation = static_cast<int16_t>(it->second);
        out->time = 1000;
        return true;
    }
    void InvalidateSvRecords() override {}
    bool GetMeas(uint16_t, int32_t*, float*) const override { return false; }
    void GetCurrentSvs(LxSet96* out) const override { out->Clear(); }
    void GetSecondSvs(LxSet96* out) const override { out->Clear(); }

    uint32_t lms = 0;
    std::map<uint16_t, int> elevations;
};

// The filter with the position manager's members open to the tests; the
// pseudorange residual at the prediction may be set per SV.
class PmKf : public LxPeKF {
  public:
    using LxPeKF::altMeas_;
    using LxPeKF::bInTunnel;
    using LxPeKF::bRemoveAll_;
    using LxPeKF::bTightConvergeFlag;
    using LxPeKF::config_;
    using LxPeKF::counts_;
    using LxPeKF::dts_;
    using LxPeKF::extLocPacked_;
    using LxPeKF::fdiRemoved_;
    using LxPeKF::fdiState_;
    using LxPeKF::firstFixMin_;
    using LxPeKF::fixCount_;
    using LxPeKF::glns_;
    using LxPeKF::ignoreRomAlm_;
    using LxPeKF::kfSvs_;
    using LxPeKF::lastFixLms_;
    using LxPeKF::lastSolutionLms_;
    using LxPeKF::links_;
    using LxPeKF::lmsNow_;
    using LxPeKF::m_setUsedSvs;
    using LxPeKF::m_dtsLs;
    using LxPeKF::m_setExcludedSvs;
    using LxPeKF::LsqCrossCheck;
    using LxPeKF::LxPeKF;
    using LxPeKF::m_aPostResid;
    using LxPeKF::m_bExtLocUsed;
    using LxPeKF::m_bIntQaFailed;
    using LxPeKF::m_bIntQaPassed;
    using LxPeKF::m_lastGoodLla;
    using LxPeKF::m_bMpath;
    using LxPeKF::m_bTsFromKf;
    using LxPeKF::m_cTunnelHold;
    using LxPeKF::m_fnReset;
    using LxPeKF::meas_;
    using LxPeKF::measPresent_;
    using LxPeKF::minPr_;
    using LxPeKF::navFlags_;
    using LxPeKF::prevMaxPr_;
    using LxPeKF::prevMotionLms_;
    using LxPeKF::QaEvalExtLoc;
    using LxPeKF::QaEvalPr;
    using LxPeKF::rtFixValid_;
    using LxPeKF::savedDts_;
    using LxPeKF::ScopeQaMemo;
    using LxPeKF::skf_;
    using LxPeKF::solutionPresent_;
    using LxPeKF::static_;
    using LxPeKF::TimeTagFeedback;
    using LxPeKF::timeUncUs_;
    using LxPeKF::tracks_;
    using LxPeKF::usedPr_;

    // An SV in the epoch with a used pseudorange and range rate.
    void AddSv(int svId, float dbm, int kind = 1, bool weak = false) {
        kfSvs_.Add(static_cast<uint32_t>(svId));
        LxPeKfMeas& m = meas_[svId - 1];
        m.svId = static_cast<uint16_t>(svId);
        m.signalDbm = dbm;
        m.prSigmaS = 1e-8;
        m.dopplerSigma = 1e-9;
        measPresent_[svId - 1] = 1;
        LxPeKfSvTrack& r = tracks_[svId - 1];
        r.present = 1;
        r.trackingState = kind;
        r.status = LxPeKfSvTrack::kPrAvailable | LxPeKfSvTrack::kPrWanted |
                   LxPeKfSvTrack::kRrAvailable | LxPeKfSvTrack::kRrWanted |
                   (weak ? LxPeKfSvTrack::kPrWeak : 0u);
    }
    uint32_t Status(int svId) const { return tracks_[svId - 1].status; }

    std::map<int, double> residAtPrediction;

  protected:
    bool PrResidAtPrediction(int svId, double* absResidM) override {
        auto it = residAtPrediction.find(svId);
        if (it == residAtPrediction.end()) {
            return LxPeKF::PrResidAtPrediction(svId, absResidM);
        }
        if (it->second < 0.0) {
            return false;
        }
        *absResidM = it->second;
        return true;
    }
};

// A filter over small fakes of the measurement records, every log zone on.
struct PmFixture {
    PmFixture() {
        links.settings = &settings;
        links.icBias = &icBias;
        links.qaMsmt = &qaMsmt;
        kf = std::make_unique<PmKf>(links);
        kf->lmsNow_ = 200000;
    }
    bool Logged(const std::string& text) const { return engine.host.Logged(text); }

    RecordingEngine engine;
    LxSettings settings;
    GlnsIcBiasMgr icBias;
    FakeQaMsmt qaMsmt;
    LxPeKfLinks links;
    std::unique_ptr<PmKf> kf;
};

class QuietNeighbours : public LxPeSkfNeighbours {
  public:
    bool IsTimeKnown() const override { return true; }
    void ClearTimeKnown() override {}
    void ClearSvBits(uint16_t, uint32_t) override {}
    void SetSvIntMs(uint16_t, int32_t) override {}
    void SetSvAngles(uint16_t, int16_t, int16_t) override {}
    bool DrFarFrom(const double*, double, int, int) const override { return false; }
    bool DrAltitude(double*, double*) const override { return false; }
    void AllowIonoGridLookup() override {}
};

// A running filter at a true position, one epoch of eight GPS SVs measured
// there, the real sequential filter and measurement model.
struct SyntheticEpoch {
    SyntheticEpoch()
        : zrh(&msmt, sky.satPos.get(), sky.hub.get()),
          seqSkf(&msmt, &skfNeighbours, &skfSettings, sky.hub.get(), &zrh, &vetter, nullptr) {
        svs = sky.Visible(broadcast::kToeLms, truth.lla, 10.0, 8);
        links.settings = &settings;
        links.time = &time.manager;
        links.hub = sky.hub.get();
        links.satPos = sky.satPos.get();
        links.zrh = &zrh;
        links.seqSkf = &seqSkf;
        links.icBias = &icBias;
        kf = std::make_unique<PmKf>(links);
        kf->timeUncUs_ = 10;
        Measure(broadcast::kToeLms);
    }
    // The filter's new measurements of the epoch at trueLms, seen from the
    // truth.
    void Measure(uint32_t trueLms) {
        sky::MakeEpoch(sky, msmt, truth, svs, trueLms);
        kf->lmsNow_ = msmt.lms;
        for (uint8_t sv : svs) {
            kf->AddSv(sv, -130.0f);
            const LxPeNavSvRange& r = msmt.ranges.at(sv);
            LxPeKfSvTrack& t = kf->tracks_[sv - 1];
            t.rangeM = r.subMsRangeM;
            t.rangeMs = r.subMsRangeM / LxPeKF::kLightMsM;  // the part below one ms
            t.prIntMs = r.intMs;
            t.bitTiming = r.knownMs;
            t.sigmaM = 3.0;
            kf->meas_[sv - 1].doppler = msmt.meas.at(sv).doppler;
        }
    }
    // The filter started 500 m from the truth, as from a stored position,
    // with one fix behind it.
    void Start() {
        LxPeLla at;
        lxpe_LlaAddOffset(&at, truth.lla, LxPeNed{500.0, -300.0, 0.0});
        LxPeKfInitPos& w = kf->config_.workingInitPos;
        w.latDeg = at.latDeg;
        w.lonDeg = at.lonDeg;
        w.altM = at.heightM;
        w.horizontalUncM = 1000.0f;
        w.mode = SKF_NVRAM;
        kf->InitSKF();
        // InitSKF forgets the whole milliseconds; the epoch knows them.
        for (uint8_t sv : svs) {
            kf->tracks_[sv - 1].prIntMs = msmt.ranges.at(sv).intMs;
        }
        kf->fixCount_ = 1;
        kf->prevMaxPr_ = static_cast<uint8_t>(svs.size());
        seqSkf.currentTimeMs = msmt.lms;
    }
    double ErrorM() const {
        const double* p = seqSkf.GetLla();
        return lxpe_LlaDistance2d(LxPeLla{p[0], p[1], p[2]}, truth.lla);
    }
    const std::string& Log() const { return sky.engine.host.log; }

    sky::Sky sky;
    sky::Truth truth;
    FakeMsmtView msmt;
    QuietNeighbours skfNeighbours;
    LxPeSkfSettings skfSettings;
    LxPeVetter vetter;
    LxPeZrhCalc zrh;
    LxPeSeqSkf seqSkf;
    LxSettings settings;
    KfTestTime time{2200, 0, 2000000};
    GlnsIcBiasMgr icBias;
    std::vector<uint8_t> svs;
    LxPeKfLinks links;
    std::unique_ptr<PmKf> kf;
};

// One more update of the sequential filter with its own latitude and
// longitude, moved by the given number of degrees, as measurements.
inline void UpdateAtPosition(SyntheticEpoch& e, double offsetDeg) {
    const double* p = e.seqSkf.GetLla();
    LxPeZrhMeas meas[2];
    const int32_t kinds[2] = {ZRH_MEAS_LAT, ZRH_MEAS_LON};
    for (int i = 0; i < 2; ++i) {
        meas[i].kind = kinds[i];
        meas[i].value = p[i] + offsetDeg;
        meas[i].sigma = 1.0;
        meas[i].used = meas[i].used2 = 1;
    }
    LxPeSkfUpdateParams params;
    params.measCount = 2;
    params.cacheRefLms = e.msmt.lms;
    LxPeSkfUpdateIo io;
    io.meas = meas;
    e.seqSkf.SeqSKF(params, io);
}

}  // namespace posmgr
