/*
 * Replaces the inputs of the filter's integrity checks with values a test writes down, and records
 * what the checks asked for. QaFixture ties it together: it puts the measurement, solver and
 * assistance doubles into the links, builds a QaKf from them and points its evals at the canned
 * residuals. A test then fills the maps and sets, adjusts filter members, runs a check, and reads
 * back the members, the call counters or the log. An SV missing from a map of records,
 * measurements or pseudorange residuals makes its lookup fail, so a test lists just the SVs it
 * needs.
 */
#pragma once

// Doubles of what the filter's integrity checks and accuracy estimate reach,
// and a filter that lets the tests set the members those steps read.

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/assistance/LxPeOscMgr.h"
#include "engine/assistance/LxPeSvHealthMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeXeoMgr.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxPeMatrix.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeKfQaMsmtView.h"

namespace kfqa {

// The maps and the two SV sets are independent: adding a record does not put the SV into current
// or second, nor give it an entry in meas. A test fills each one its check reads.
class FakeMsmt : public LxPeKfQaMsmtView {
  public:
    struct Meas {
        int32_t mpIdx;
        float sigDbm;
    };
    uint32_t GetMsmtLms() const override { return lms; }
    // On a miss *out is left as the caller had it, so the return value must be tested first.
    bool GetSvMsmtRec(uint16_t svId, LxPeKfQaSvRecord* out) const override {
        auto it = records.find(svId);
        if (it == records.end()) {
            return false;
        }
        *out = it->second;
        return true;
    }
    // Counts the request but keeps the records, so later lookups still find them; tests assert on
    // invalidations.
    void InvalidateSvRecords() override { ++invalidations; }
    bool GetMeas(uint16_t svId, int32_t* mpIdx, float* sigDbm) const override {
        auto it = meas.find(svId);
        if (it == meas.end()) {
            return false;
        }
        *mpIdx = it->second.mpIdx;
        *sigDbm = it->second.sigDbm;
        return true;
    }
    void GetCurrentSvs(LxSet96* out) const override { *out = current; }
    void GetSecondSvs(LxSet96* out) const override { *out = second; }

    // Records with a full pseudorange above the horizon.
    void AddRecords(std::initializer_list<int> svs, uint32_t extraStatus = 0) {
        // A second call for the same SV replaces its whole record instead of merging status bits.
        // The record time is fixed at 1000 and does not follow lms.
        for (int sv : svs) {
            LxPeKfQaSvRecord r;
            r.status = LxPeKfQaSvRecord::kFullPrValid | extraStatus;
            r.elevation = 30;
            r.time = 1000;
            records[static_cast<uint16_t>(sv)] = r;
        }
    }

    uint32_t lms = 123456;
    std::map<uint16_t, LxPeKfQaSvRecord> records;
    std::map<uint16_t, Meas> meas;
    LxSet96 current;
    LxSet96 second;
    int invalidations = 0;
};

// The residuals the checks are to judge, as the filter's own evaluations
// would give them.
class CannedEvals {
  public:
    // Every bit is set, so a test of one status bit would read as true; compare the whole value.
    static constexpr uint32_t kPackFailed = 0xFFFFFFFFu;
    struct Pr {
        uint32_t status;
        double residualM;
    };
    // The two flags are noted before the lookup, so they show the latest call even when the SV has
    // no canned residual. In that case *out stays unwritten.
    uint32_t EvalPr(uint16_t svId, bool allowPrevious, bool firstEpoch, LxPeKfPrEval* out) {
        lastAllowPrevious = allowPrevious;
        lastFirstEpoch = firstEpoch;
        auto it = prs.find(svId);
        if (it == prs.end()) {
            return kPackFailed;
        }
        // The residual is measured minus predicted: residualM = 30 gives 20000030 against
        // 20000000.
        out->predicted = 20000000.0;
        out->measured = out->predicted + it->second.residualM;
        out->noise = 25.0;
        out->states = 8;
        // The entries run from 0.1 to 0.8, different for each state, so mixed-up columns change
        // the result. The eight states match the 8 by 8 covariance of QaFixture.
        for (int i = 0; i < 8; ++i) {
            out->h[i] = 0.1 * (i + 1);
        }
        return it->second.status;
    }
    // Each component gets its own value, 1.5 for 0, 3.0 for 1 and 4.5 for 2, so swapped components
    // show up. With extLoc false, *residual is not written.
    bool EvalExtLoc(int component, double* residual) {
        if (!extLoc) {
            return false;
        }
        *residual = 1.5 * (component + 1);
        return true;
    }
    // The arguments and the call count are stored before the failure exit, so a test can tell a
    // failed evaluation from one never made. -1 means the model failed; 0 means it worked but
    // there are no range rates.
    int EvalRangeRates(double oscMps, double oscVarMps2, int32_t dtsMs, LxPeKfRrEval* out,
                       int max) {
        ++rrCalls;
        lastOscMps = oscMps;
        lastOscVar = oscVarMps2;
        lastDtsMs = dtsMs;
        if (rrModelFails) {
            return -1;
        }
        int n = 0;
        // Entries beyond max are dropped, and the return value counts those copied: three entries
        // with max 2 return 2.
        for (const LxPeKfRrEval& e : rr) {
            if (n < max) {
                out[n++] = e;
            }
        }
        return n;
    }

    // Range rates whose single differences against the first are sd.
    void SetRangeRates(std::initializer_list<double> sd) {
        // The values are offsets of predicted over measured, so the first must be 0 for the rest
        // to be differences against it: {0, 0.5, 3} predicts 100, 100.5 and 103 for SVs 1, 2 and
        // 3. The sign is opposite to EvalPr, where the residual is added to measured.
        rr.clear();
        int16_t sv = 1;
        for (double d : sd) {
            LxPeKfRrEval e;
            e.measured = 100.0;
            e.predicted = 100.0 + d;
            e.svId = sv++;
            e.kind = 2;
            rr.push_back(e);
        }
    }

    std::map<uint16_t, Pr> prs;
    bool extLoc = false;
    std::vector<LxPeKfRrEval> rr;
    bool rrModelFails = false;
    int rrCalls = 0;
    double lastOscMps = 0.0;
    double lastOscVar = 0.0;
    int32_t lastDtsMs = 0;
    bool lastAllowPrevious = false;
    bool lastFirstEpoch = false;
};

class FakeLsPos : public LxPeLsq {
  public:
    FakeLsPos() : LxPeLsq(nullptr, nullptr, nullptr, nullptr) {}
    // Keeps a copy of each requested SV set, since the request only points at it, so requests
    // lists the subsets in the order they were tried. Without a solve function it returns 0 and
    // leaves *result alone; otherwise solve fills the result and supplies the return value.
    uint8_t LsPos(const LxPeLsqRequest& request, LxPeLsqResult* result) override {
        ++calls;
        LxSet96 svs = LxSet96::LxSet96Copy(*request.svs);
        requests.push_back(svs);
        return solve ? solve(svs, result) : 0;
    }
    std::function<uint8_t(const LxSet96&, LxPeLsqResult*)> solve;
    std::vector<LxSet96> requests;
    int calls = 0;
};

// The GLONASS channel-to-slot map of the tests: engine id 52 + k is slot
// k + 1.
class FixedSlots : public LxPeGlnSvStatusMgr {
  public:
    // Ids 52 to 65 map to slots 1 to 14; others give 0. The lower bound also keeps the unsigned
    // subtraction from wrapping.
    uint8_t FcnToOsn(uint32_t channelId) override {
        return channelId >= 52 && channelId <= 65 ? static_cast<uint8_t>(channelId - 51) : 0;
    }
};

// GLONASS ephemeris statuses by slot (usable unless set), without decoding
// an ephemeris for every slot a test names.
class GlnEphStatuses : public LxPeGlnEphMgr {
  public:
    GlnEphStatuses() : LxPeGlnEphMgr(LxPeEphMgrLinks{}) {}
    // The two output pointers are ignored, so a caller finds its own values in them afterwards.
    int GetGlnsEphStatus(uint32_t slot, uint32_t, uint32_t*, uint32_t*) override {
        auto it = status.find(slot);
        return it == status.end() ? 0 : it->second;
    }
    std::map<uint32_t, int> status;
};

// The assistance side the checks reach: the hub with its slot map, GLONASS
// ephemerides, satellite health and long-term-orbit manager, and the
// oscillator; GLONASS time is known.
struct QaAsst {
    // Both calls use 5000000, so GLONASS time is set at the current LMS. FakeMsmt has its own lms,
    // which is not tied to this one.
    QaAsst() {
        time.SetCurrentAsicLms(5000000);
        time.InitializeWithGlnsTime(5000000, 7, 100, 36000000, 1000, 0.0);
    }
    LxPeAsstMgrLinks HubLinks() {
        LxPeAsstMgrLinks links;
        links.health = &health;
        links.glnEph = &glnEph;
        links.glnSvStatus = &slots;
        links.xeo = &xeo;
        return links;
    }
    // Names the long-term-orbit file by its digest's first 4 bytes.
    void SetXeoId(uint32_t id) {
        uint8_t digest[16] = {};
        // Copies in host byte order: on a little-endian machine 0x01020304 becomes 04 03 02 01,
        // followed by twelve zero bytes.
        std::memcpy(digest, &id, sizeof(id));
        xeo.SetFileDigest(digest);
    }
    // IsNotMember gives 0 for a member, hence the comparison: true means the number is in the bad
    // set.
    bool XeoBad(uint32_t constellation, uint8_t number) const {
        return xeo.GetBadSet(constellation).IsNotMember(number) == 0;
    }

    LxPeTimeManager time;
    LxPeOscMgr osc{2e-6, &time};
    // rti and health point at each other, so the one declared first receives the address of an
    // object not yet constructed and may only store it.
    LxPeRtiRequestor rti{&health, nullptr};
    LxPeSvHealthMgr health{&rti, 0};
    LxPeXeoMgr xeo;
    FixedSlots slots;
    GlnEphStatuses glnEph;
    // Declared last because HubLinks() runs during its initialization and hands out addresses of
    // the members above.
    LxPeAsstMgr hub{&time, HubLinks()};
};

// The filter with the members of its checks open to the tests.
class QaKf : public LxPeKF {
  public:
    // The evaluations the checks make give the canned residuals.
    CannedEvals* evals = nullptr;
    // Setting evals to null sends this and the next two overrides back to the filter's own
    // evaluation.
    uint32_t QaEvalPr(uint16_t svId, bool allowPrevious, bool firstEpoch,
                      LxPeKfPrEval* out) override {
        return evals != nullptr ? evals->EvalPr(svId, allowPrevious, firstEpoch, out)
                                : LxPeKF::QaEvalPr(svId, allowPrevious, firstEpoch, out);
    }
    bool QaEvalExtLoc(int component, double* residual) override {
        return evals != nullptr ? evals->EvalExtLoc(component, residual)
                                : LxPeKF::QaEvalExtLoc(component, residual);
    }
    int QaEvalRangeRates(const double* lla, double oscMps, double oscVarMps2, int32_t dtsMs,
                         LxPeKfRrEval* out, int max) override {
        // The position in lla is not passed on, so canned range rates are the same wherever the
        // filter evaluates them.
        return evals != nullptr
                   ? evals->EvalRangeRates(oscMps, oscVarMps2, dtsMs, out, max)
                   : LxPeKF::QaEvalRangeRates(lla, oscMps, oscVarMps2, dtsMs, out, max);
    }
    using LxPeKF::bInTunnel;
    using LxPeKF::bStrongDopplersOnly;
    using LxPeKF::bTightConvergeFlag;
    using LxPeKF::config_;
    using LxPeKF::dExtLocResidAlt;
    using LxPeKF::dExtLocResidLat;
    using LxPeKF::dExtLocResidLon;
    using LxPeKF::dyn_;
    using LxPeKF::ealsCount_;
    using LxPeKF::filtLsq_;
    using LxPeKF::fixCount_;
    using LxPeKF::kfSvs_;
    using LxPeKF::lmsNow_;
    using LxPeKF::LxPeKF;
    using LxPeKF::m_aPostResid;
    using LxPeKF::m_aSvSigDbm;
    using LxPeKF::m_bClamped;
    using LxPeKF::m_bColdStart;
    using LxPeKF::m_bDopResidChkReq;
    using LxPeKF::m_bEaOverride;
    using LxPeKF::m_bExtLocOnly;
    using LxPeKF::m_bExtLocUsed;
    using LxPeKF::m_bIntQaFailed;
    using LxPeKF::m_bIntQaLenient;
    using LxPeKF::m_bIntQaPassed;
    using LxPeKF::m_bKfUpdated;
    using LxPeKF::m_bMpath;
    using LxPeKF::m_bMpathQuiet;
    using LxPeKF::m_bPoorEa;
    using LxPeKF::m_bRmvEstInitPos;
    using LxPeKF::m_bRmvInitPos;
    using LxPeKF::m_bRrPresent;
    using LxPeKF::m_bRtiCheck;
    using LxPeKF::m_bTsFromKf;
    using LxPeKF::m_bTunnelHoldOff;
    using LxPeKF::m_cEaGate;
    using LxPeKF::m_cGoodFixes;
    using LxPeKF::m_cIntQaFailCount;
    using LxPeKF::m_cIntQaFails;
    using LxPeKF::m_cNbAuxMeas;
    using LxPeKF::m_cNbPrExcluded;
    using LxPeKF::m_cNbPrMeas;
    using LxPeKF::m_cNbRrMeas;
    using LxPeKF::m_cNbStates;
    using LxPeKF::m_cNbStatesLater;
    using LxPeKF::m_cTunnelHold;
    using LxPeKF::m_dtsLs;
    using LxPeKF::m_eDyn;
    using LxPeKF::m_featureWord;
    using LxPeKF::m_fnReset;
    using LxPeKF::m_lastGoodLla;
    using LxPeKF::m_lmsEpoch;
    using LxPeKF::m_lmsLastGood;
    using LxPeKF::m_lmsMpathSeen;
    using LxPeKF::m_lmsMsmt;
    using LxPeKF::m_setBadMeasSvs;
    using LxPeKF::m_setExcludedSvs;
    using LxPeKF::m_setFilterRejected;
    using LxPeKF::m_setIntQaFailSvs;
    using LxPeKF::m_setLargeResid;
    using LxPeKF::m_setMeasSvs;
    using LxPeKF::m_setSuspectSvs;
    using LxPeKF::m_setSuspectXeoSvs;
    using LxPeKF::m_setUsedSvs;
    using LxPeKF::m_stPosAid;
    using LxPeKF::m_stStaticTs;
    using LxPeKF::meas_;
    using LxPeKF::measPresent_;
    using LxPeKF::navFlags_;
    using LxPeKF::outEpoch_;
    using LxPeKF::prRemoved_;
    using LxPeKF::recentCount_;
    using LxPeKF::RunRaim;
    using LxPeKF::skf_;
    using LxPeKF::skfStartLms_;
    using LxPeKF::timeUncUs_;
    using LxPeKF::usedPr_;
};

// The filter over the doubles, with a fix near 37.5 N 127 E, a settled
// 8-state covariance and every log zone on.
struct QaFixture {
    QaFixture() {
        // The matrix needs its size before the diagonal is set; 100 is a variance, a sigma of 10
        // for each state.
        P.ResizeZero(8, 8);
        for (int i = 0; i < 8; ++i) {
            P.Set(i, i, 100.0);
        }
        links.settings = &settings;
        links.kfP = &P;
        links.qaMsmt = &msmt;
        links.lsPos = &lsPos;
        links.time = &asst.time;
        links.hub = &asst.hub;
        links.osc = &asst.osc;
        // The links must be complete here, as the filter is built from them.
        kf = std::make_unique<QaKf>(links);
        kf->evals = &filter;
        kf->skf_.latDeg = 37.5;
        kf->skf_.lonDeg = 127.0;
        kf->skf_.altM = 40.0;
        // Both positions in skf_ start out equal; a test that moves one has to move the other if
        // they are to agree.
        kf->skf_.rtLatDeg = 37.5;
        kf->skf_.rtLonDeg = 127.0;
        kf->skf_.rtAltM = 40.0;
    }
    // Replaces the used set: Use({1, 2}) and then Use({3}) leaves only 3. Records and residuals
    // for these SVs are given separately through msmt and filter.
    void Use(std::initializer_list<int> svs) {
        kf->m_setUsedSvs.Clear();
        for (int sv : svs) {
            kf->m_setUsedSvs.Add(static_cast<uint32_t>(sv));
        }
    }
    const std::string& Log() const { return engine.host.log; }
    bool Logged(const std::string& text) const { return engine.host.Logged(text); }

    // First, so that the host is there before the other members are built and outlives them.
    RecordingEngine engine;
    LxSettings settings;
    LxPeMatrix12 P;
    FakeMsmt msmt;
    CannedEvals filter;
    FakeLsPos lsPos;
    QaAsst asst;
    LxPeKfLinks links;
    // Last, so that the filter is destroyed before the objects its links and evals point at.
    std::unique_ptr<QaKf> kf;
};

// A point d metres north of (lat, lon).
inline void NorthOf(double lat, double lon, double d, double* out) {
    // Needs room for three doubles. The height is set to 0 rather than taken from the moved point,
    // while the fixture's filter sits at 40 m.
    LxPeLla moved;
    lxpe_LlaAddOffset(&moved, LxPeLla{lat, lon, 0.0}, LxPeNed{d, 0.0, 0.0});
    out[0] = moved.latDeg;
    out[1] = moved.lonDeg;
    out[2] = 0.0;
}

}  // namespace kfqa
