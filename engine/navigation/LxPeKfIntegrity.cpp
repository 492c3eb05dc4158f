// The integrity check of a new filter solution: posterior residuals, the
// verdict and what follows from it.

#include <cmath>

#include "engine/assistance/LxPeOscMgr.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxPeMatrix.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeKfQaMsmtView.h"

namespace {

// Judges whether a filter solution can be believed and acts on the verdict. RunIntQa is the entry:
// it rebuilds the residual records with PosteriorResids, lets intQAAnalysis decide, with
// IntQaDistanceCheck and DopResidChk for thin solutions, and passes the result to OnIntQaResult,
// which resets counters or widens the filter and may drop the initial position. InitQaState has to
// run at a filter start, because the counters and request flags carry over from epoch to epoch.
constexpr const char* kModule = "lxposeng/poscomp/lxpe_kfqa";
constexpr uint8_t kZone = 111;
constexpr uint8_t kZoneWarn = 107;
constexpr uint32_t kSourceAutoAlt = 4;
// The distance light travels in half a millisecond: 299792458 x 0.0005.
constexpr double kHalfMsRangeM = 149896.229;
// Turns a relative frequency offset into a speed; the product is the speed of light, so 1e-6
// becomes about 299.8 m/s.
constexpr double kOscToMps = 1e9 * 0.299792458;
constexpr double kFailedResidM = 999.0;
constexpr int kMaxRangeRates = 24;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

}  // namespace

void LxPeKF::ToggleStrongDopplersOnly() {
    bStrongDopplersOnly = bStrongDopplersOnly != 0 ? 0 : 1;
    Log(kZone, "<SKFNAV> bStrongDopplersOnly chged to %s!\n",
        bStrongDopplersOnly != 0 ? "true" : "false");
}

void LxPeKF::PosteriorResids(const LxSet& excluded) {
    uint32_t fct = 0;
    if (links_.time != nullptr) {
        GpsSeconds(m_lmsMsmt, &fct);
    }
    // The loop below overwrites m_lmsMsmt with the measurement view's time; the value on entry is
    // put back at the end for other users.
    const uint32_t lmsOnEntry = m_lmsMsmt;
    skf_.cNbSKFSats = 0;
    if (links_.qaMsmt != nullptr) {
        LxSetIter it(m_setUsedSvs);
        for (uint32_t sv = it.First(); !it.IsEnd() && skf_.cNbSKFSats < kSvIds; sv = it.Next()) {
            LxPeKfPostResid& rec = m_aPostResid[skf_.cNbSKFSats];
            // Written before the record is known to exist. If the lookup fails, the count does not
            // advance and the next satellite reuses the slot.
            rec.svId = static_cast<int8_t>(sv);
            LxPeKfQaSvRecord svRec;
            if (!links_.qaMsmt->GetSvMsmtRec(static_cast<uint16_t>(sv), &svRec)) {
                continue;
            }
            LxPeKfPrEval e;
            const uint32_t status = QaEvalPr(static_cast<uint16_t>(sv), false, false, &e);
            m_lmsMsmt = links_.qaMsmt->GetMsmtLms();
            if (status == 0) {
                rec.dZ = e.measured - e.predicted;
                rec.r = e.noise;
                const int states = e.states < 8 ? e.states : 8;
                int i = 0;
                for (; i < states; ++i) {
                    rec.h[i] = e.h[i];
                }
                // The slots are reused between epochs, so unused entries are zeroed rather than
                // left with older values.
                for (; i < 8; ++i) {
                    rec.h[i] = 0.0;
                }
                Log(kZone, "@PosteriorResids Fct %lu LMS %lu SvId %02d PR %.12f dZ %f Used %d\n",
                    static_cast<unsigned long>(fct), static_cast<unsigned long>(m_lmsMsmt),
                    static_cast<int>(sv), e.predicted / kLightM, rec.dZ,
                    excluded.IsNotMember(sv) != 0 ? 1 : 0);
                // The negated comparison also catches a residual that is not a number.
                if (links_.settings != nullptr && links_.settings->GetPsfBit17() &&
                    !(rec.dZ < 10000.0)) {
                    LxUtils::Assert(LxUtils::Instance(), kModule, 112);
                }
            } else {
                // A marker, not a distance: PostFitSigma recognises it by exact comparison. The
                // satellite still counts in cNbSKFSats.
                rec.dZ = kFailedResidM;
            }
            ++skf_.cNbSKFSats;
        }
    }

    static constexpr const char* kNames[3] = {"LAT", "LON", "ALT"};
    double* const resid[3] = {&dExtLocResidLat, &dExtLocResidLon, &dExtLocResidAlt};
    for (int c = 0; c < 3; ++c) {
        double value = kFailedResidM;
        if (!QaEvalExtLoc(c, &value)) {
            value = kFailedResidM;
        }
        // Logged before the assignment, so the line shows the previous residual beside the new
        // one.
        Log(kZone, "EXTLOC USED %s ARes:%f pRes:%f\n", kNames[c], *resid[c], value);
        *resid[c] = value;
    }
    m_lmsMsmt = lmsOnEntry;
}

double LxPeKF::PostFitSigma(const LxSet& excluded) const {
    double sum = 0.0;
    int n = 0;
    for (int i = 0; i < skf_.cNbSKFSats; ++i) {
        const LxPeKfPostResid& rec = m_aPostResid[i];
        // A satellite the filter rejected, or whose model failed, did not
        // shape the solution: its residual says nothing about the fit.
        if (rec.dZ == kFailedResidM || excluded.IsNotMember(static_cast<uint32_t>(rec.svId)) == 0) {
            continue;
        }
        sum += rec.dZ * rec.dZ;
        ++n;
    }
    // Zero here means that no residual was usable, not that the fit is perfect.
    if (n == 0) {
        return 0.0;
    }
    // Residuals of a fit that leaves no redundancy are shrunk towards zero by
    // the fit itself: divide by what is left, at least one.
    const int dof = n - GetNbUnknowns();
    // With seven residuals of 3 m and four unknowns the sum is 63 and three degrees of freedom
    // remain: sqrt(63 / 3) is about 4.6 m. With four residuals the divisor is 1.
    return std::sqrt(sum / (dof > 1 ? dof : 1));
}

int LxPeKF::IntQaDistanceCheck(const double* initLla, const double* lla, double dtsS) {
    const double d = lxpe_LlaDistance2d(LxPeLla{initLla[0], initLla[1], initLla[2]},
                                        LxPeLla{lla[0], lla[1], lla[2]});
    // With fewer than four ranges the solution leans more on the initial position, so it may stray
    // only half as far from it.
    const double limitM = m_cNbPrMeas < 4 ? 50000.0 : 100000.0;
    Log(kZone, "<SKFNAV> Int QA Distance from init pos=%3.0fm. dts=%5.3fs\n", d, dtsS);
    if (d > limitM) {
        Log(kZone, "<SKFNAV> Int QA failed (pos>%3.0fkm from init val)\n", d / 1000.0);
        return 0;
    }
    // Range rates pin the clock down; without them a large offset means the
    // time, and with it the position, is wrong.
    if (m_bRrPresent == 0 && std::fabs(dtsS) > 90.0) {
        Log(kZone, "<SKFNAV> Int QA failed (|dts|>90s)\n");
        return 0;
    }
    return 1;
}

int LxPeKF::DopResidChk(const double* lla, double oscMps, double oscVarMps2, double dtsS) {
    LxPeKfRrEval rr[kMaxRangeRates];
    const int n =
        QaEvalRangeRates(lla, oscMps, oscVarMps2, static_cast<int32_t>(std::lround(dtsS * 1000.0)),
                         rr, kMaxRangeRates);
    // The test works on differences against the first entry, so one range rate proves nothing. Too
    // little data fails the check like a bad result does.
    if (n >= 0 && n < 2) {
        Log(kZoneWarn, "<SKFNAV> Int QA failed (not enough dop meas in DopResidChk).\n");
        return 0;
    }
    if (n < 0) {
        Log(kZoneWarn, "<SKFNAV> ComputeZRH fails @ DopResidChk.\n");
        return 0;
    }
    int result = 1;
    // Entry 0 is compared with itself and gives 0. If predicted minus measured is 105 m/s for
    // entry 0 and 112 for another, the difference is 7 and passes; 130 would give 25 and fail.
    for (int k = 0; k < n && k < kMaxRangeRates; ++k) {
        // Single differences cancel the receiver's clock drift.
        const double sd = (rr[k].predicted - rr[0].predicted) - (rr[k].measured - rr[0].measured);
        Log(kZone, "<SKFNAV> intQA sd dop resid %6.1fm/s, SvIds%02d-%02d, %d-%d\n", sd,
            static_cast<int>(rr[k].svId), static_cast<int>(rr[0].svId),
            static_cast<int>(rr[k].kind), static_cast<int>(rr[0].kind));
        if (std::fabs(sd) > 20.0) {
            Log(kZoneWarn, "<SKFNAV> intQA failed DopResidChk.\n");
            // No early return, so the log shows the remaining differences too.
            result = 0;
        }
    }
    return result;
}

// Returns 1 for a pass. The first group of tests runs to its end even after a failure, so that the
// log names each cause and the request for a Doppler check is still noted. The distance and
// Doppler tests follow only while the result is a pass.
int LxPeKF::intQAAnalysis(uint8_t converged, double postResidM, const double* lla, double dtsS) {
    const int n = skf_.cNbSKFSats;
    const uint32_t source = config_.workingInitPos.mode;
    int result = 1;

    if (n <= 0) {
        Log(kZone, "<SKFNAV> Int QA failed (not enough sats) m_stSKF.cNbSKFSats: %d\n", n);
        result = 0;
    } else {
        Log(kZone, "<SKFNAV> Int QA w/ SvIds: ");
        for (int i = 0; i < n; ++i) {
            Log(kZone, "%02d ", static_cast<int>(m_aPostResid[i].svId));
        }
        Log(kZone, "\n");
        if (n < 3) {
            Log(kZone, "<SKFNAV> Int QA failed (not enough sats) m_stSKF.cNbSKFSats: %d\n", n);
            result = 0;
        }
    }
    if (converged == 0) {
        Log(kZone, "<SKFNAV> Int QA failed (KF not converge)!\n");
        result = 0;
    }
    if (postResidM >= 500.0) {
        Log(kZone, "<SKFNAV> Int QA failed (|resid| = %ekm).\n", postResidM * 0.001);
        result = 0;
    }
    // Such a residual has already failed the test above. What this adds is the request, which
    // stays set until a later pass clears it and so makes the next good-looking solution prove
    // itself by Doppler.
    if (postResidM >= kHalfMsRangeM) {
        m_bDopResidChkReq = 1;
        Log(kZone, "<SKFNAV> intQA because max posteriori resid = %.0fm\n", postResidM);
    }
    // The lower bound holds for any number of satellites, the upper one only below six: 20000 m
    // passes with six and fails with five.
    if (lla[2] < -999.0 || (lla[2] > 18287.0 && n < 6)) {
        Log(kZoneWarn, "<SKFNAV> Int QA failed (alt out of rng ");
        Log(kZoneWarn, "(-1km,18.3km), alt=[%.1fm], # sats %d)\n", lla[2], n);
        result = 0;
    }
    // Fewer than five satellites are accepted in this mode only while the lenient flag is set,
    // that is, until the first pass.
    if (source == kSourceAutoAlt && m_bIntQaLenient == 0 && n < 5) {
        result = 0;
    }
    if (result != 0) {
        // These two modes come with a position to compare against, and with fewer than five
        // satellites the residuals alone say little.
        if (n < 5 && (source == SKF_EST || source == SKF_NVRAM)) {
            const LxPeKfInitPos& ip = config_.workingInitPos;
            const double init[3] = {ip.latDeg, ip.lonDeg, ip.altM};
            result = IntQaDistanceCheck(init, lla, dtsS);
        } else if (n >= 5) {
            Log(kZone, "<SKFNAV> Int QA w/ resid, %d SvIds\n", n);
            if (postResidM >= 500.0) {
                Log(kZone, "<SKFNAV> Int QA failed ( > 2 d.o.f and |resid|=%3.0fkm)!\n",
                    postResidM * 0.001);
                result = 0;
            }
        }
    }
    // Any start other than SKF_EST has to pass the Doppler check when it rests on few satellites.
    if (source != SKF_EST) {
        m_bDopResidChkReq = 1;
    }
    // Reached only with a pass so far, so replacing the result below cannot hide an earlier
    // failure. Six or more satellites skip the check.
    if (result != 0 && n <= 5 && m_bDopResidChkReq != 0) {
        double offset = 0.0;
        double unc = 0.0;
        if (links_.osc != nullptr) {
            links_.osc->GetOscOff(&offset, &unc);
        }
        // DopResidChk takes a variance, hence the square: an uncertainty of 1e-8 is about 3 m/s,
        // or 9 m2/s2.
        const double uncMps = unc * kOscToMps;
        result = DopResidChk(lla, offset * kOscToMps, uncMps * uncMps, dtsS);

        LxSet96 missing;
        for (int i = 0; i < n; ++i) {
            const auto sv = static_cast<uint16_t>(m_aPostResid[i].svId);
            LxPeKfQaSvRecord rec;
            const bool full = links_.qaMsmt != nullptr && links_.qaMsmt->GetSvMsmtRec(sv, &rec) &&
                              (rec.status & LxPeKfQaSvRecord::kFullPrValid) != 0;
            // A satellite below the horizon means the position is wrong. A satellite without a
            // full range is only collected for the log and does not change the verdict.
            if (full && rec.elevation < 0) {
                Log(kZone, "<SKFNAV> Int QA failed (sat elevation < 0.)\n");
                result = 0;
                break;
            }
            if (!full) {
                missing.Add(sv);
            }
        }
        if (result != 0 && !missing.IsEmpty()) {
            Log(kZoneWarn, "<SKFNAV> Err: pr not found in meas @intQAAnalysis: ");
            missing.Print(kZoneWarn);
            Log(kZoneWarn, "\n");
        }
    }
    return result;
}

// Carries out the verdict. A failure keeps the filter running but marks it unconverged, loosens
// its position and restores the time offset; a pass forgets all exclusions and counters.
// Afterwards the initial position may be given up.
void LxPeKF::OnIntQaResult(int passed) {
    if (passed == 0) {
        m_bIntQaFailed = 1;
        skf_.bConverged = 0;
        m_bIntQaPassed = 0;
        if (links_.qaMsmt != nullptr) {
            links_.qaMsmt->InvalidateSvRecords();
        }
        if (links_.kfP != nullptr) {
            LxPeMatrix12& P = *links_.kfP;
            // Set counts from 0 and At1 from 1, so each line reads and writes the same diagonal
            // element. Adding 500000 m2, about 707 m of sigma, to the two horizontal variances
            // lets new measurements pull the position away.
            P.Set(0, 0, P.At1(1, 1) + 500000.0);
            P.Set(2, 2, P.At1(3, 3) + 500000.0);
        }
        skf_.raim = 1;
        RestoreTimeOffset();
        ++m_cIntQaFails;
        ++m_cIntQaFailCount;
        // Collects the satellites of the failed solutions until a pass clears the set.
        m_setIntQaFailSvs.Merge(m_setUsedSvs);
        Log(kZoneWarn, "<SKFNAV> Int QA failed!\n");
    } else {
        m_setExcludedSvs.Clear();
        m_setFilterRejected.Clear();
        m_setIntQaFailSvs.Clear();
        m_bIntQaFailed = 0;
        m_bIntQaPassed = 1;
        m_cIntQaFailCount = 0;
        // Takes the count below ten, so RunIntQa does not ask for another check at the next epoch
        // on account of old alarms.
        skf_.cNbRaimAlarms = 1;
        m_cIntQaFails = 0;
        m_bDopResidChkReq = 0;
        m_bIntQaLenient = 0;
        Log(kZone, "<SKFNAV> Int QA passed, SvIds: ");
        for (int i = 0; i < skf_.cNbSKFSats; ++i) {
            Log(kZone, "%02d ", static_cast<int>(m_aPostResid[i].svId));
        }
        Log(kZone, "\nlla: [%9.5f, %10.5f, %2.0f]\n", skf_.latDeg, skf_.lonDeg, skf_.altM);
    }

    const uint32_t source = config_.workingInitPos.mode;
    // This source is given up only after repeated trouble: five failures, or one failure on top of
    // ten RAIM alarms. It also needs m_bRmvEstInitPos.
    if (source == SKF_EST && m_bRmvEstInitPos != 0 && passed == 0 &&
        (m_cIntQaFailCount >= 5 || skf_.cNbRaimAlarms >= 10)) {
        if (m_cIntQaFailCount >= 5) {
            Log(kZoneWarn, "<SKFNAV> 5 consecutive intQA fail, rmv init pos\n");
        }
        if (skf_.cNbRaimAlarms >= 10) {
            Log(kZoneWarn, "<SKFNAV> 10 consecutive RAIM alarms + ");
            Log(kZoneWarn, "int QA fail, rmv init pos\n");
        }
        Log(kZone, "<SKFNAV> will try doppler nav.\n");
        m_bRmvInitPos = 1;
        m_bDopResidChkReq = 1;
    }
    // A stored position is dropped at the first failure, without waiting for a count.
    if (source == SKF_NVRAM && passed == 0) {
        m_bRmvInitPos = 1;
        Log(kZoneWarn, "<SKFNAV> intQA fail w/ POS_NVRAM, will try doppler nav.\n");
    }
    // Toggles only on a mismatch, so afterwards the flag equals the verdict: set after a pass,
    // cleared after a failure.
    if ((bStrongDopplersOnly != 0) != (passed != 0)) {
        ToggleStrongDopplersOnly();
    }
}

void LxPeKF::HandleSuspectOrbits() {
    LxSetIter it(m_setSuspectXeoSvs);
    for (uint32_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        OnBadXeoSv(static_cast<int>(sv));
        m_setSuspectXeoSvs.Remove(sv);
    }
    m_setSuspectSvs.Clear();
    // Back to 5 instead of 0: it takes 55 more failures to come here again, while the five-failure
    // condition in OnIntQaResult remains met.
    m_cIntQaFailCount = 5;
}

void LxPeKF::InitQaState(int prCount) {
    const uint32_t mode = config_.workingInitPos.mode;
    // A start that no reference position vouches for is judged leniently
    // until its first pass; a stored one only when it had few ranges.
    if (mode == SKF_EST) {
        m_bIntQaLenient = 0;
    } else if (mode == SKF_NVRAM) {
        m_bIntQaLenient = prCount < 4 ? 1 : 0;
    } else {
        m_bIntQaLenient = 1;
    }
    m_bIntQaFailed = 0;
    m_bIntQaPassed = 0;
    m_cIntQaFailCount = 0;
    m_cIntQaFails = 0;
    m_setIntQaFailSvs.Clear();
    m_bDopResidChkReq = 0;
    const double pNorth = links_.kfP != nullptr ? links_.kfP->At1(1, 1) : 0.0;
    // The east variance is taken to equal the north one at this point: a north variance of 50 m2
    // gives sqrt(100) = 10 m. Without a covariance matrix the estimate is 0.
    skf_.estPosErrM = std::sqrt(2.0 * pNorth);
    m_bEaOverride = 0;
}

// Entry point for each epoch. Without ranges nothing is touched, and the records of the previous
// epoch stay as they are.
void LxPeKF::RunIntQa(const LxSet& excluded) {
    if (skf_.cNbPr <= 0) {
        return;
    }
    // Until the first pass the check runs every epoch. After that it takes ten RAIM alarms or a
    // residual above 150 km to bring it back.
    bool run = m_bIntQaPassed == 0;
    if (skf_.cNbRaimAlarms >= 10) {
        m_bDopResidChkReq = 1;
        Log(kZone, "<SKFNAV> intQA because of %d Consecutive RAIM Alarms\n",
            static_cast<int>(skf_.cNbRaimAlarms));
        run = true;
    } else if (skf_.dPostResid > 150000.0) {
        run = true;
    }
    // The residual records serve the accuracy and satellite checks every
    // epoch, whether or not the verdict is asked for.
    PosteriorResids(excluded);
    // The verdict reads the count and satellite ids that PosteriorResids has just written, so this
    // order matters. The time offset goes from milliseconds to seconds.
    if (run) {
        const double lla[3] = {skf_.latDeg, skf_.lonDeg, skf_.altM};
        OnIntQaResult(intQAAnalysis(skf_.bConverged, skf_.dPostResid, lla, skf_.dts / 1000.0));
    }
    // Tested outside the block above, since the count persists between epochs: the 60th failure in
    // a row triggers it.
    if (m_cIntQaFailCount > 59) {
        HandleSuspectOrbits();
    }
}
