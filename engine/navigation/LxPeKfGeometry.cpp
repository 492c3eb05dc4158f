// Geometry prediction: the rows and predicted ranges of the satellites above
// the mask at five times a second apart, and their time derivatives.

#include <cmath>

#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeSatPosMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxNumeric.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxPeMatrix.h"
#include "engine/frame/LxSettings.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeSeqSkf.h"

namespace {

// Predicts how the ranges and direction rows of the satellites in view change around the present
// time. PredictGeometry samples PredictGeometryAt at five epochs, intersects the satellite sets,
// lines the rows up with KeepCommonRows and feeds them to three difference formulas; the results
// stay in the geom members. Position, clock and feature bit come from skf_ and geomIn_, so
// UpdateGeometryInputs has to run first for the inputs to be current. Row order ties everything
// together: row r, range r and the r-th satellite of a set in ascending order belong to one
// satellite.
constexpr int kMostSvs = 20;
constexpr uint32_t kFeaturePredictGeometry = 1u << 3;
constexpr double kLightMps = 299792458.0;

// out = sum of w[k] x m[k] over the five matrices, divided by d.
void Combine(const LxPeMatrix20x4* m, const double w[5], double d, LxPeMatrix20x4& out) {
    // AddRow appends, so the output starts empty. The row count comes from the middle matrix, and
    // all five must hold the same satellites in the same row order, or the sum mixes different
    // satellites.
    out = LxPeMatrix20x4();
    const int rows = m[2].Rows();
    for (int r = 0; r < rows; ++r) {
        double row[4];
        for (int c = 0; c < 4; ++c) {
            double v = 0.0;
            for (int k = 0; k < 5; ++k) {
                v += w[k] * m[k].Get(r, c);
            }
            row[c] = v / d;
        }
        out.AddRow(row);
    }
}

}  // namespace

void LxPeKF::GeometryDerivative1(const LxPeMatrix20x4* m, LxPeMatrix20x4& out) {
    // Five-point first derivative for samples one second apart. An entry running 0, 1, 2, 3, 4
    // gives 0 - 8 + 0 + 24 - 4 = 12, and 12 / 12 is 1 per second.
    static constexpr double kW[5] = {1.0, -8.0, 0.0, 8.0, -1.0};
    Combine(m, kW, 12.0, out);
}

void LxPeKF::GeometryDerivative2(const LxPeMatrix20x4* m, LxPeMatrix20x4& out) {
    // Five-point second derivative. For t squared the samples are 4, 1, 0, 1, 4, giving -4 + 16 +
    // 0 + 16 - 4 = 24, and 24 / 12 is 2.
    static constexpr double kW[5] = {-1.0, 16.0, -30.0, 16.0, -1.0};
    Combine(m, kW, 12.0, out);
}

void LxPeKF::GeometryDerivative3(const LxPeMatrix20x4* m, LxPeMatrix20x4& out) {
    // Third derivative. For t cubed the samples are -8, -1, 0, 1, 8, giving 8 - 2 + 0 - 2 + 8 =
    // 12, and 12 / 2 is 6.
    static constexpr double kW[5] = {-1.0, 2.0, 0.0, -2.0, 1.0};
    Combine(m, kW, 2.0, out);
}

void LxPeKF::KeepCommonRows(const LxSet96& common, const LxSet96& svs, const double* ranges,
                            const LxPeMatrix20x4& rows, double* keptRanges, LxPeMatrix20x4& kept) {
    kept = LxPeMatrix20x4();
    int n = 0;
    LxSetIter it(common);
    for (uint16_t sv = it.First(); !it.IsEnd() && n < kMostSvs; sv = it.Next()) {
        // The rank is the number of members of svs below sv, which is this satellite's index in
        // ranges and rows because PredictGeometryAt appends in ascending order. With svs {3, 7,
        // 12}, satellite 12 has rank 2.
        int rank = 0;
        LxSetIter below(svs);
        for (uint16_t other = below.First(); !below.IsEnd() && other < sv; other = below.Next()) {
            ++rank;
        }
        // PredictGeometry passes the intersection as common, so membership holds there and the
        // five kept matrices line up row for row.
        if (svs.IsNotMember(sv) != 0 || rank >= rows.Rows()) {
            continue;
        }
        const double row[4] = {rows.Get(rank, 0), rows.Get(rank, 1), rows.Get(rank, 2),
                               rows.Get(rank, 3)};
        keptRanges[n++] = ranges[rank];
        kept.AddRow(row);
    }
}

void LxPeKF::PredictGeometryAt(const double user[4], const double userLla[3], uint32_t lms,
                               double maskDeg, LxSet96& svs, double* ranges, LxPeMatrix20x4& rows) {
    // Cleared before the early returns: an epoch that cannot be predicted leaves an empty set,
    // which empties the intersection in PredictGeometry too.
    svs.Clear();
    rows = LxPeMatrix20x4();
    LxPeAsstMgr* hub = links_.hub;
    LxPeSatPosMgr* satPos = links_.satPos;
    if (hub == nullptr || satPos == nullptr) {
        return;
    }
    const bool almanacOnly = geomIn_.almanacOnly != 0;
    uint32_t msOfWeek = 0;
    if (almanacOnly) {
        LxPeGpsTimeMs gps;
        if (hub->GetTimeManager() == nullptr ||
            hub->GetTimeManager()->LmsToGps(lms, &gps) == LxPeTimeManager::kNoTime) {
            return;
        }
        msOfWeek = gps.msOfWeek;
    }
    LxSet32 options = LxSet32::LxSet32Word(LX_SATPOS_EPH);
    int n = 0;
    // The loop stops at 20 accepted satellites, the size of the caller's range array, so lower ids
    // win when more are in view.
    for (uint32_t sv = 1; n < kMostSvs && sv < 71; ++sv) {
        LxPeSatState sat;
        if (almanacOnly) {
            if (sv > 32) {
                break;
            }
            uint32_t constellation = 0;
            uint8_t number = 0;
            if (!hub->SvIdToGnss(sv, &constellation, &number) ||
                !hub->GetAlmMgr().GetSatPosFromAlm(constellation, number, msOfWeek, &sat)) {
                continue;
            }
        } else if (!satPos->GetSatPos(sv, lms, nullptr, &options, &sat)) {
            continue;
        }
        LxPeMatrix4 los;
        double elevation = -90.0;
        const double range =
            satPos->GetRangeAzEl(sat, user, userLla, &los, nullptr, nullptr, &elevation, nullptr);
        // Written as a negated comparison so that an elevation that is not a number is rejected as
        // well.
        if (!(elevation >= maskDeg)) {
            continue;
        }
        // Pseudorange in metres: geometric distance plus receiver clock minus satellite clock. A
        // satellite clock 1e-4 s ahead takes off about 29979 m.
        double predicted = range + user[3] - sat.clockBiasS * kLightMps;
        // Ids 52 to 65 carry the common GLONASS bias plus one bias per channel: id 52 uses dhw[0],
        // id 65 uses dhw[13].
        if (sv >= 52 && sv <= 65) {
            predicted += geomIn_.isb + glns_.dhw[sv - 52];
        }
        svs.Add(sv);
        ranges[n++] = predicted;
        // The row holds the sensitivity of the range to the user's position and clock; the clock
        // enters in metres, hence the 1.
        rows.AddRow4(-los.Get(0, 0), -los.Get(0, 1), -los.Get(0, 2), 1.0);
    }
}

void LxPeKF::PredictGeometry() {
    LxPeAsstMgr* hub = links_.hub;
    const LxPeTimeManager* time = hub != nullptr ? hub->GetTimeManager() : nullptr;
    if (time == nullptr || !time->IsTimeKnown()) {
        return;
    }
    const uint32_t lms = time->GetCurrentLms();
    LxPeGpsTimeMs gps;
    if (time->LmsToGps(lms, &gps) == LxPeTimeManager::kNoTime) {
        return;
    }
    const uint32_t T = gps.week * 604800u + gps.msOfWeek / 1000u;
    // Once started, the schedule alone decides; the feature bit and the position validity are
    // tested for the first run.
    if (geomStarted_ != 0) {
        if (T < geomNextS_) {
            return;
        }
    } else {
        if ((geomIn_.featureMask & kFeaturePredictGeometry) == 0 || geomIn_.positionValid == 0) {
            return;
        }
        geomNextS_ = T;
        geomStarted_ = 1;
    }

    const double* x = geomIn_.state;
    LxPeLla lla;
    // The filter states are offsets from the reference position, so the two are joined before the
    // conversion to Earth-fixed coordinates.
    lxpe_LlaAddOffset(&lla, LxPeLla{skf_.latDeg, skf_.lonDeg, skf_.altM},
                      LxPeNed{x[0], x[2], x[6]});
    LxPeEcef e;
    lxpe_LlaToEcef(&e, lla);
    const double user[4] = {e.x, e.y, e.z, skf_.clockBiasM + x[4]};
    const double userLla[3] = {lla.latDeg, lla.lonDeg, lla.heightM};
    const double mask = config_.params.maskAngleDeg;

    const uint32_t t0 = lms - static_cast<uint32_t>(dts_);
    LxSet96 svs[5];
    double ranges[5][kMostSvs] = {};
    LxPeMatrix20x4 rows[5];
    // The user stays fixed over the five epochs, so the differences between them come from the
    // satellites' motion.
    for (int k = 0; k < 5; ++k) {
        // The offsets run from -2000 to +2000 ms. A negative one wraps as unsigned, and the
        // wrapping addition then subtracts it; index 2 is t0 itself.
        const uint32_t t = t0 + static_cast<uint32_t>((k - 2) * 1000);
        PredictGeometryAt(user, userLla, t, mask, svs[k], ranges[k], rows[k]);
    }
    // A satellite that crosses the mask within the window is dropped, since the difference
    // formulas need it at all five epochs.
    geomSvs_ = svs[0];
    for (int k = 1; k < 5; ++k) {
        geomSvs_.Intersect(svs[k]);
    }
    LxPeMatrix20x4 kept[5];
    double keptRanges[5][kMostSvs] = {};
    for (int k = 0; k < 5; ++k) {
        KeepCommonRows(geomSvs_, svs[k], ranges[k], rows[k], keptRanges[k], kept[k]);
    }
    geomLla_[0] = userLla[0];
    geomLla_[1] = userLla[1];
    geomLla_[2] = userLla[2];
    geomCount_ = kept[2].Rows();
    for (int i = 0; i < geomCount_; ++i) {
        geomRanges_[i] = keptRanges[2][i];
    }
    LxPeMatrix20x4 d[3];
    GeometryDerivative1(kept, d[0]);
    GeometryDerivative2(kept, d[1]);
    GeometryDerivative3(kept, d[2]);
    for (int o = 0; o < 3; ++o) {
        // Rows past the last satellite are zeroed so that nothing of an earlier, longer prediction
        // remains.
        for (int r = 0; r < kMostSvs; ++r) {
            for (int c = 0; c < 4; ++c) {
                geomDeriv_[o][r][c] = r < d[o].Rows() ? d[o].Get(r, c) : 0.0;
            }
        }
    }
    // The next run counts from the present time, not from the previous due time, so a late run is
    // not followed by a burst of catch-up runs.
    geomNextS_ = T + config_.params.nMins * 60u;
}

void LxPeKF::UpdateGeometryInputs() {
    GeometryInputs& in = geomIn_;
    // The settings count features by index; index 3 is the bit 1 << 3 tested in PredictGeometry.
    constexpr uint32_t kFeatureIndex = 3;
    const bool enabled =
        links_.settings != nullptr && links_.settings->IsFeatureEnabled(kFeatureIndex);
    in.featureMask = enabled ? (in.featureMask | kFeaturePredictGeometry)
                             : (in.featureMask & ~kFeaturePredictGeometry);
    in.positionValid = skf_.valid;
    const LxPeSeqSkf* skf = links_.seqSkf;
    // X counts states from 1 and the array from 0, so X(1) lands in state[0]. Without a filter the
    // offsets are zero.
    for (int i = 0; i < LxPeSeqSkf::kStates && i < 8; ++i) {
        in.state[i] = skf != nullptr ? skf->X(i + 1) : 0.0;
    }
    in.isb = glns_.commonBias;
}
