/*
 * Builds acquisition windows, that is, the Doppler, trigger time and uncertainties with which a
 * satellite's signal is searched, from its last measurement, its aiding entry and the receiver
 * clock model. New aiding or an oscillator offset first updates the shared clock model and filter;
 * a window request then fetches all three inputs for its target time and hands them to a
 * short-lived computer object. That object rates what each source can resolve, picks the Doppler,
 * then picks the timing. The manager afterwards adds GLONASS string phase and system time, which
 * depend on the finished trigger time. A factory-test state, latched from the test type and the
 * number of aided satellites, changes how aiding is weighed throughout.
 */
#include "engine/measurement/LxMeWinMgr.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "engine/frame/LxUtils.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/measurement/LxMeMsmtMgr.h"
#include "engine/measurement/LxMeOscAidInfo.h"

namespace {

constexpr uint8_t kZone = 95;
// One GPS chip is about 0.978 us and one GLONASS chip about 1.957 us, so the limits of 110 and 182
// chips used below come to about 107.5 us and 356 us.
constexpr double kGpsChipS = 1.0 / 1.023e6;
constexpr double kGlnsChipS = 1.0 / 511000.0;
constexpr double kFreshOscUnc = 5e-6;
constexpr double kTmInfoMaxAgeMs = 60000.0;
constexpr double kAidTimeGoodS = 0.001;

// The arguments are evaluated before the zone is checked, so they must be valid even while logging
// is off.
template <typename... Args>
void Log(const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(kZone)) {
        LxUtils::Log(LxUtils::Instance(), kZone, format, args...);
    }
}

bool Has(const LxSet& set, uint32_t member) {
    return set.IsNotMember(member) == 0;
}

const char* TF(bool value) {
    return value ? "T" : "F";
}

// std::fmod keeps the sign of its dividend, so a negative remainder is lifted by one period:
// -0.003 modulo 0.02 gives 0.017. Adding the period to a tiny negative remainder can round to the
// period itself, and the last line turns that into 0 so the result stays below the period.
double ModPositive(double value, double period) {
    double r = std::fmod(value, period);
    if (r < 0.0) {
        r += period;
    }
    return r >= period ? 0.0 : r;
}

// The whole milliseconds of a time within its 20-ms bit.
double WholeMsInBit(double timeS) {
    // For 0.0134 s this takes 0.0134 - 0.0004 = 0.013. Rounding to a whole count of milliseconds
    // removes the floating-point residue of the two remainders.
    return std::round((ModPositive(timeS, 0.02) - ModPositive(timeS, 0.001)) / 0.001) * 0.001;
}

LxMeClkMod DefaultClock() {
    return LxMeClkMod();
}

// One acquisition-window computation over a measurement, an aiding entry, a
// clock model and the user-dynamics class.
class AcqWinComputer {
  public:
    // Capabilities of a time source: kSubEpoch means it can place the signal within a 1-ms code
    // period, kSubBit that it can tell which millisecond of the 20-ms bit it is.
    static constexpr uint32_t kSubEpoch = 0;
    static constexpr uint32_t kSubBit = 1;

    // Either pointer may be null, and a null userDyn counts as a stationary user. The objects
    // pointed to are not owned and must outlive the computation, while the clock is kept as a
    // copy.
    AcqWinComputer(const LxMeSigMeas* meas, const LxMeSatAid* aid, const LxMeClkMod& clock,
                   const LxMeUserDynamic* userDyn)
        : m_(meas), a_(aid), clk_(clock), userDyn_(userDyn) {}

    int ComputeAcqWin(const LxSet32& options, double targetMs, LxMeAcqWindow* out, bool bitSynced,
                      bool factoryTest, double externalOffset);

  private:
    void EvaluateSigMeas();
    void EvaluateAiding(const LxSet32& options, double targetMs, bool factoryTest,
                        double externalOffset);
    double ChooseDoppler(const LxSet32& options);
    void TakeAiding();
    double GetFinalRxSysTimeAndUnc(bool preferEpoch, bool preferBit, bool bitSynced, double* uncS);

    const LxMeSigMeas* m_;
    const LxMeSatAid* a_;
    LxMeClkMod clk_;
    const LxMeUserDynamic* userDyn_;
    // W_ is the window being built and A_ the candidate made from aiding and clock alone.
    // ComputeAcqWin resets W_ but neither A_ nor the capability sets, so an object serves one
    // computation.
    LxMeAcqWindow W_;
    LxMeAcqWindow A_;
    LxSet32 measCaps_;
    LxSet32 aidCaps_;
};

// The two tests are independent, so kSubBit may be set without kSubEpoch. GetFinalRxSysTimeAndUnc
// takes the measured bit position only when kSubEpoch is there as well.
void AcqWinComputer::EvaluateSigMeas() {
    if (m_ != nullptr) {
        if (m_->dopplerValue < 30000 && m_->Has(LxMeSigMeas::kCodePeakValid)) {
            measCaps_.Add(kSubEpoch);
        }
        if (m_->dopplerValue < 180 &&
            (m_->Has(LxMeSigMeas::kBitSynced) || m_->Has(LxMeSigMeas::kBitUsableForTiming))) {
            measCaps_.Add(kSubBit);
        }
    }
    Log("AcqWinComputer::EvaluateSigMeas %d %s %s\n", m_ != nullptr ? m_->svId : 0,
        Has(measCaps_, kSubEpoch) ? "SubEpoch" : "no_sub_epoch",
        Has(measCaps_, kSubBit) ? "SubBit" : "no_sub_bit");
}

// Fills A_ in two layers: first what the receiver clock alone gives, then, where the aiding entry
// has valid fields, the satellite's time and Doppler over it. Without an entry the clock layer
// remains and the time uncertainty stays at DBL_MAX, meaning no time.
void AcqWinComputer::EvaluateAiding(const LxSet32& options, double targetMs, bool factoryTest,
                                    double externalOffset) {
    if (clk_.Has(LxMeClkMod::kOscKnown)) {
        A_.dopplerCentre -= clk_.oscOffset;
        A_.dopplerUnc = A_.satDopplerUnc = W_.satDopplerUnc = clk_.oscOffsetUnc;
    }
    A_.trigTimeStampS = 0.0;
    A_.trigTimeUncS = DBL_MAX;
    if (a_ == nullptr) {
        return;
    }
    const bool glns = lxme_IsGlnsSv(a_->svId);
    if (Has(a_->statusFlags, LxMeSatAidMgr::kTimeOffsetValid)) {
        double bias = 0.0;
        double unc = 0.0;
        // A known GPS bit takes precedence for satellites of both systems. With only the GLONASS
        // bit known, other satellites borrow the GLONASS bias but are charged 10 ms of
        // uncertainty. With neither known, the bias of the satellite's own system is used.
        if (clk_.Has(LxMeClkMod::kGpsBit)) {
            bias = clk_.gpsSysTmBiasS;
            unc = clk_.gpsSysTmBiasUncS;
        } else if (clk_.Has(LxMeClkMod::kGlnsBit)) {
            bias = clk_.glnsSysTmBiasS;
            unc = glns ? clk_.glnsSysTmBiasUncS : 0.01;
        } else {
            bias = glns ? clk_.glnsSysTmBiasS : clk_.gpsSysTmBiasS;
            unc = glns ? clk_.glnsSysTmBiasUncS : clk_.gpsSysTmBiasUncS;
        }
        unc = std::min(unc, 1.0);
        A_.trigTimeStampS = a_->rxTimeOffsetS + bias;
        // Adding the target time turns the offset into the satellite time received at the target.
        // For an aiding-only window the bare offset is kept, because ComputeAcqWin then reports
        // just its position within the millisecond.
        if (!Has(options, LxMeWinMgr::kOptionAidingOnly)) {
            A_.trigTimeStampS += targetMs * 0.001;
        }
        // The factory test replaces the clock's share of the uncertainty with a fixed 0.4 ms,
        // whatever the clock model says.
        if (factoryTest) {
            unc = 0.0004;
        }
        const double u = a_->rxTimeOffsetUncS;
        Log("AidWin SvId%02d dSysTmBiasUncSec %f dRcvdSysTimeOffUncS %f\n", a_->svId, unc, u);
        A_.trigTimeUncS = unc + u;
        // The limit is applied to the satellite's own offset uncertainty u, not to the sum. The
        // clock's part is covered by the epoch flag, which must be that of the satellite's own
        // system.
        if (glns ? (u < 182.0 * kGlnsChipS && clk_.Has(LxMeClkMod::kGlnsEpoch))
                 : (u < 110.0 * kGpsChipS && clk_.Has(LxMeClkMod::kGpsEpoch))) {
            aidCaps_.Add(kSubEpoch);
        }
        // For the bit, the flags of either system will do, and a factory test waives the epoch
        // flag. This can therefore hold while the stricter kSubEpoch test above fails.
        if (u < 0.001 && (clk_.Has(LxMeClkMod::kGlnsBit) || clk_.Has(LxMeClkMod::kGpsBit)) &&
            (factoryTest || clk_.Has(LxMeClkMod::kGpsEpoch) || clk_.Has(LxMeClkMod::kGlnsEpoch))) {
            aidCaps_.Add(kSubBit);
        }
        Log("AcqWinComputer::EvaluateAiding %d %s %s\n", a_->svId,
            Has(aidCaps_, kSubEpoch) ? "SubEpoch" : "no_sub_epoch",
            Has(aidCaps_, kSubBit) ? "SubBit" : "no_sub_bit");
    }
    if (Has(a_->statusFlags, LxMeSatAidMgr::kDopplerValid)) {
        // An external offset of exactly 0 counts as absent, and the clock model's offset is used
        // instead.
        const bool useExternal =
            Has(options, LxMeWinMgr::kOptionDriftEstimator) && externalOffset != 0.0;
        A_.dopplerCentre = a_->doppler - (useExternal ? externalOffset : clk_.oscOffset);
        // The receiver's and the satellite's uncertainties are added linearly, a worst case rather
        // than a root sum square. satDopplerUnc keeps the satellite's share alone.
        A_.dopplerUnc = clk_.oscOffsetUnc + a_->dopplerUnc;
        A_.satDopplerUnc = W_.satDopplerUnc = a_->dopplerUnc;
        if (Has(a_->statusFlags, LxMeSatAidMgr::kDopplerRateValid)) {
            A_.dopplerRate = W_.dopplerRate = a_->dopplerRate;
        }
    }
}

// Moves just the Doppler fields. The time in A_ is weighed separately by GetFinalRxSysTimeAndUnc,
// so a window can combine aided Doppler with measured timing.
void AcqWinComputer::TakeAiding() {
    W_.dopplerCentre = A_.dopplerCentre;
    W_.dopplerUnc = A_.dopplerUnc;
    W_.dopplerRate = A_.dopplerRate;
    W_.satDopplerUnc = A_.satDopplerUnc;
    W_.flags.Add(LxMeAcqWindow::kDopplerFromAiding);
}

// Sets the Doppler fields of W_ from aiding, measurement or clock, in that order of checks, and
// returns the age in seconds of the source used, or 0 if neither aiding nor measurement was taken.
// It needs A_ filled by EvaluateAiding.
double AcqWinComputer::ChooseDoppler(const LxSet32& options) {
    // The cast to a signed type reads a wrapped age as a small negative one: 0xFFFFFC18 becomes
    // -1000 ms, which the callers' fabs turns into 1 s.
    const double aidAgeS = a_ != nullptr ? static_cast<int32_t>(a_->ageMs) / 1000.0 : 0.0;
    if (Has(options, LxMeWinMgr::kOptionPreferAiding) ||
        Has(options, LxMeWinMgr::kOptionAidingOnly)) {
        if (Has(options, LxMeWinMgr::kOptionPreferAiding) &&
            !Has(options, LxMeWinMgr::kOptionAidingOnly)) {
            // Preferred aiding is never claimed to be better than 6 ppb. Aiding-only windows skip
            // this floor and report the raw uncertainty, which IsAidingGoodForTrack compares with
            // its limit.
            A_.dopplerUnc = std::max(A_.dopplerUnc, 6e-9);
        }
        TakeAiding();
        return std::fabs(aidAgeS);
    }
    if (a_ == nullptr && clk_.Has(LxMeClkMod::kOscKnown)) {
        A_.dopplerCentre = -clk_.oscOffset;
        A_.dopplerUnc = clk_.oscOffsetUnc;
    }
    const bool peak = m_ != nullptr && m_->Has(LxMeSigMeas::kCodePeakValid);
    const uint32_t state = userDyn_ != nullptr ? userDyn_->GetState() : LxMeUserDynamic::STATIONARY;
    const bool fastUser = state == LxMeUserDynamic::TRAIN || state == LxMeUserDynamic::FLYING;
    // Without the satellite's aided Doppler, A holds only the receiver
    // clock's offset: its small uncertainty is the oscillator's, not the
    // SV's, so it never outweighs a Doppler the SV was measured with.
    const bool aidedDoppler = a_ != nullptr && Has(a_->statusFlags, LxMeSatAidMgr::kDopplerValid);
    // Without a code peak there is no measured Doppler to keep. With one, aiding wins only if the
    // measured sigma is at least 1e-8 and above the aided uncertainty: 2e-8 against 1e-8 switches,
    // 9e-9 never does by this test. A train or flying user also switches once dopplerValue exceeds
    // 5000. Since a null m_ makes peak false and returns here, the code below may dereference m_.
    const bool takeAid =
        !peak || (aidedDoppler && m_->dopplerSigma >= 1e-8 && m_->dopplerSigma > A_.dopplerUnc) ||
        (a_ != nullptr && fastUser && m_->dopplerValue > 5000);
    if (takeAid) {
        TakeAiding();
        return std::fabs(aidAgeS);
    }
    if (m_->dopplerSigma < 5e-6) {
        W_.dopplerCentre = m_->doppler;
        W_.dopplerUnc = m_->dopplerSigma;
        return std::fabs(static_cast<double>(m_->dopplerValue)) / 1000.0;
    }
    // The measured Doppler is too coarse here, so the clock offset may supply the centre. The
    // uncertainty is left at the window's initial value, not narrowed to the oscillator's.
    if (clk_.Has(LxMeClkMod::kOscKnown) && clk_.oscOffsetUnc <= 5e-7) {
        W_.dopplerCentre = -clk_.oscOffset;
    }
    return 0.0;
}

// Returns where the satellite time lies within its 20-ms bit, or within 1 ms if the bit position
// is unknown, and writes the uncertainty to uncS. Each path sets or clears the timing flags to
// match, because kTimeTagBitAligned tells ComputeAcqWin which of the two ranges it got.
double AcqWinComputer::GetFinalRxSysTimeAndUnc(bool preferEpoch, bool preferBit, bool bitSynced,
                                               double* uncS) {
    LxSet32& f = W_.flags;
    if (preferEpoch) {
        *uncS = A_.trigTimeUncS;
        if (preferBit) {
            f.Remove(LxMeAcqWindow::kTimingFromBit);
            f.Remove(LxMeAcqWindow::kBitValid);
            f.Add(LxMeAcqWindow::kTimeTagBitAligned);
            Log("AcqWinComputer::GetFinalRxSysTimeAndUnc bPreferAidSubEpoch and bPreferAidSubBit "
                "-> LXME_WIN_TIMETAG_BIT_ALIGNED\n");
            // fmod may return a negative value for a negative time; the folding in ComputeAcqWin
            // accepts both signs.
            return std::fmod(A_.trigTimeStampS, 0.02);
        }
        f.Remove(LxMeAcqWindow::kTimingFromBit);
        f.Remove(LxMeAcqWindow::kBitValid);
        f.Remove(LxMeAcqWindow::kTimeTagBitAligned);
        Log("AcqWinComputer::GetFinalRxSysTimeAndUnc bPreferAidSubEpoch and !bPreferAidSubBit -> "
            "none\n");
        return std::fmod(A_.trigTimeStampS, 0.001);
    }
    // kSubEpoch in measCaps_ implies that m_ is not null.
    if (Has(measCaps_, kSubEpoch)) {
        *uncS = m_->prSigmaS;
        const double rt = m_->transmitTimeS;
        if (Has(measCaps_, kSubBit)) {
            f.Add(LxMeAcqWindow::kTimingFromBit);
            f.Add(LxMeAcqWindow::kTimeTagBitAligned);
            // The bit position may rest on kBitUsableForTiming alone, so kBitValid additionally
            // needs the caller's confirmation of bit sync.
            if (bitSynced) {
                f.Add(LxMeAcqWindow::kBitValid);
            } else {
                f.Remove(LxMeAcqWindow::kBitValid);
            }
            Log("AcqWinComputer::GetFinalRxSysTimeAndUnc SigSubEpoch and SigBit -> "
                "LXME_WIN_BIT_VALID and LXME_WIN_TIMETAG_BIT_ALIGNED\n");
            return ModPositive(rt, 0.02);
        }
        if (Has(aidCaps_, kSubBit)) {
            f.Remove(LxMeAcqWindow::kTimingFromBit);
            f.Remove(LxMeAcqWindow::kBitValid);
            f.Add(LxMeAcqWindow::kTimeTagBitAligned);
            // Joins the measurement's precise sub-millisecond part to the aiding's whole
            // milliseconds. If the two fractions lie on opposite sides of a millisecond boundary,
            // the count is off by one. With a measured fraction of 0.95 ms and an aided time of
            // 7.05 ms, the plain sum is 7.95 ms; the difference of 0.9 ms exceeds half a
            // millisecond, so 1 ms comes off, giving 6.95 ms.
            const double fracM = ModPositive(rt, 0.001);
            const double fracA = ModPositive(A_.trigTimeStampS, 0.001);
            double r = fracM + WholeMsInBit(A_.trigTimeStampS);
            if (fracM - fracA > 0.0005) {
                r -= 0.001;
            } else if (fracM - fracA < -0.0005) {
                r += 0.001;
            }
            Log("AcqWinComputer::GetFinalRxSysTimeAndUnc SigSubEpoch and AidBit -> "
                "LXME_WIN_TIMETAG_BIT_ALIGNED\n");
            return r;
        }
        f.Remove(LxMeAcqWindow::kTimingFromBit);
        f.Remove(LxMeAcqWindow::kBitValid);
        f.Remove(LxMeAcqWindow::kTimeTagBitAligned);
        Log("AcqWinComputer::GetFinalRxSysTimeAndUnc !SigSubEpoch and !SigSubBit and !AidSubBit -> "
            "none\n");
        return ModPositive(rt, 0.001);
    }
    // Neither source resolves the code period, so the position is 0 and DBL_MAX tells the reader
    // not to rely on it.
    f.Remove(LxMeAcqWindow::kTimingFromBit);
    f.Remove(LxMeAcqWindow::kBitValid);
    f.Remove(LxMeAcqWindow::kTimeTagBitAligned);
    *uncS = DBL_MAX;
    return 0.0;
}

// The steps build on each other: the capabilities and A_ must exist before Doppler and timing are
// chosen, and the trigger formula needs the chosen Doppler. The window is written in every case;
// the result of 1 says only that an aiding entry existed, not how good the window is.
int AcqWinComputer::ComputeAcqWin(const LxSet32& options, double targetMs, LxMeAcqWindow* out,
                                  bool bitSynced, bool factoryTest, double externalOffset) {
    // The reset comes first because EvaluateAiding already writes the satellite Doppler
    // uncertainty and rate into W_.
    W_ = LxMeAcqWindow();
    EvaluateSigMeas();
    EvaluateAiding(options, targetMs, factoryTest, externalOffset);
    ChooseDoppler(options);
    const bool aidFirst = Has(options, LxMeWinMgr::kOptionPreferAiding) ||
                          Has(options, LxMeWinMgr::kOptionAidingOnly);
    // Aiding supplies a capability when the options favour it or when the measurement lacks it.
    const bool preferEpoch = Has(aidCaps_, kSubEpoch) && (aidFirst || !Has(measCaps_, kSubEpoch));
    const bool preferBit = Has(aidCaps_, kSubBit) && (aidFirst || !Has(measCaps_, kSubBit));
    const uint16_t svId = a_ != nullptr ? a_->svId : m_ != nullptr ? m_->svId : 0;
    if (lxme_IsSbasSv(svId)) {
        Log("ComputeAcqWin SvId%02d: PreferAidSubEpoch %s, bPreferAidSubBit %s, "
            "Meas[SE:%s,SB:%s],Aid[SE:%s,SB:%s]\n",
            svId, TF(preferEpoch), TF(preferBit), TF(Has(measCaps_, kSubEpoch)),
            TF(Has(measCaps_, kSubBit)), TF(Has(aidCaps_, kSubEpoch)), TF(Has(aidCaps_, kSubBit)));
    }
    double unc = DBL_MAX;
    const double r = GetFinalRxSysTimeAndUnc(preferEpoch, preferBit, bitSynced, &unc);
    W_.trigTimeUncS = unc;
    double rp = std::fmod(r, 0.02);
    // Picks the nearest bit edge, so the trigger moves by at most about 10 ms: 13 ms into the bit
    // becomes -7 ms, meaning 7 ms before the next edge. Unaligned positions are below 1 ms and
    // need no folding.
    if (Has(W_.flags, LxMeAcqWindow::kTimeTagBitAligned)) {
        if (rp >= 0.01) {
            rp -= 0.02;
        } else if (rp <= -0.01) {
            rp += 0.02;
        }
    }
    // Steps back from the target to the edge, scaled by the Doppler because satellite time runs at
    // a slightly different rate. With a target of 5000 ms, no Doppler and rp of 3 ms the trigger
    // is at 4.997 s; with rp of -7 ms it is at 5.007 s.
    W_.trigTimeStampS = targetMs / 1000.0 - (1.0 - W_.dopplerCentre) * rp;
    // A whole second holds 50 bits of 20 ms, so adding it makes the time positive without losing
    // the alignment.
    if (W_.trigTimeStampS < 0.0) {
        W_.trigTimeStampS += 1.0;
    }
    if (m_ != nullptr && m_->Has(LxMeSigMeas::kSignalStrengthValid)) {
        W_.signalStrengthDbm = m_->signalStrengthDbm;
        W_.flags.Add(LxMeAcqWindow::kSignalStrengthValid);
    }
    // Replaces the trigger computed above: in an aiding-only window trigTimeStampS is an offset of
    // 0 to 1 ms within the code period, not a receiver time.
    if (Has(options, LxMeWinMgr::kOptionAidingOnly)) {
        W_.flags.Add(LxMeAcqWindow::kTimingFromAidingOnly);
        W_.trigTimeStampS = ModPositive(A_.trigTimeStampS, 0.001);
        W_.trigTimeUncS = A_.trigTimeUncS;
    }
    W_.preferAiding =
        (preferEpoch && preferBit) || (lxme_IsGlnsSv(svId) && A_.trigTimeUncS < 0.001) ? 1 : 0;
    W_.svId = svId;
    *out = W_;
    return a_ != nullptr ? 1 : 0;
}

}  // namespace

// The clock-model manager and the filter are given each other's address, so one of them receives a
// pointer to a member not yet constructed. Their constructors may store these pointers but must
// not use the object behind them.
LxMeWinMgr::LxMeWinMgr(LxMeMsmtMgr* msmtMgr, uint32_t configFlags)
    : msmtMgr_(msmtMgr),
      userDyn_(msmtMgr),
      drift_(&satAid_),
      clkModMgr_(&drift_, this, &mkf_),
      mkf_(&clkModMgr_),
      configFlags_(configFlags) {}

// Stores the aiding set, updates the factory-test latch and, if the set has a reference time,
// derives a clock model from it and passes it to the clock-model manager.
void LxMeWinMgr::SetSatAidInfo(const LxMeSatAidSet& set) {
    satAid_.SetSatAidSet(set);
    // The latch is tested with the count from an earlier set. Once the test is active the count is
    // frozen, so a later set with more satellites does not end it.
    if ((testType_ == 1 || testType_ == 2) && (aidedSvCount_ == 1 || aidedSvCount_ == 2)) {
        testActive_ = 1;
    } else if (testActive_ == 0) {
        // Capping at 255 keeps a large count from wrapping in the 8-bit field; 257 would otherwise
        // read as 1 and could start the test.
        aidedSvCount_ =
            static_cast<uint8_t>(std::min<uint32_t>(satAid_.GetAidedSet().Count(), 255));
    }
    // A zero reference time cannot tie system time to receiver time, so the aiding is kept but the
    // clock model is left alone.
    if (set.refLms == 0) {
        return;
    }
    LxMeClkMod in;
    in.timeTagMs = set.refLms;
    in.oscOffset = 0.0;
    in.oscOffsetUnc = kFreshOscUnc;
    in.maxOscOffsetUnc = kFreshOscUnc;
    // The bias is system time minus receiver time, reduced to one 20-ms bit. A week time of
    // 100.013 s at 50000 ms gives 50.013 s and so a bias of 0.013 s.
    in.gpsSysTmBiasS = ModPositive(set.weekTimeS - set.refLms / 1000.0, 0.02);
    in.gpsSysTmBiasUncS = set.weekTimeUncS;
    in.glnsSysTmBiasS = ModPositive(set.dayTimeS - set.refLms / 1000.0, 0.02);
    in.glnsSysTmBiasUncS = set.dayTimeUncS;
    // Below 1 ms of uncertainty the millisecond within the bit counts as known; the tighter chip
    // limits decide whether the position within the code period does.
    if (set.weekTimeUncS < 0.001) {
        in.flags.Add(LxMeClkMod::kGpsBit);
    }
    if (set.weekTimeUncS < 110.0 * kGpsChipS) {
        in.flags.Add(LxMeClkMod::kGpsEpoch);
    }
    if (set.dayTimeUncS < 0.001) {
        in.flags.Add(LxMeClkMod::kGlnsBit);
    }
    if (set.dayTimeUncS < 182.0 * kGlnsChipS) {
        in.flags.Add(LxMeClkMod::kGlnsEpoch);
    }
    const bool glnsTimeGood = set.dayTimeUncS < 10.0;
    Log("WinMgr SetSatAidInfo ClkModFlags bIsGlnsTimeGoodEnough %s ",
        glnsTimeGood ? "known" : "nope");
    if (glnsTimeGood) {
        const struct {
            uint32_t from, to;
            const char* text;
        } crossings[] = {{LxMeClkMod::kGpsBit, LxMeClkMod::kGlnsBit, " GPSBit->GLNSBit "},
                         {LxMeClkMod::kGpsEpoch, LxMeClkMod::kGlnsEpoch, " GPSEpoch->GLNSEpoch "},
                         {LxMeClkMod::kGlnsBit, LxMeClkMod::kGpsBit, " GLNSBit->GPSBit "},
                         {LxMeClkMod::kGlnsEpoch, LxMeClkMod::kGpsEpoch, " GLNSEpoch->GPSEpoch "}};
        // Decided on the flags as the set gave them, so that one crossing
        // does not feed the next.
        const LxMeClkMod given = in;
        // With a week-time uncertainty of 50 us and a day-time uncertainty of 1 s, both GPS flags
        // are given and both GLONASS flags are added. The bias uncertainties are not changed by
        // this.
        for (const auto& c : crossings) {
            if (given.Has(c.from) && !given.Has(c.to)) {
                in.flags.Add(c.to);
                Log("%s", c.text);
            }
        }
    }
    Log("WinMgr SetSatAidinfo: systimebiasUncGpsUs:%lf,systimebiasUncGlnsUs:%lf\n",
        set.weekTimeUncS * 1e6, set.dayTimeUncS * 1e6);
    clkModMgr_.SetClkModFromPe(set.refLms, in);
}

int LxMeWinMgr::GetClockModel(LxMeClkMod* model, uint32_t timeMs) {
    clkModMgr_.GetClkMod(model, timeMs);
    return 1;
}

void LxMeWinMgr::SetClockModel(const LxMeClkMod& model) {
    clkModMgr_.SetClkModFromRst(model);
}

// Collects the inputs for one target time and runs a fresh AcqWinComputer on them. The target time
// is converted to uint32_t for the clock model, so it must be non-negative and within that range.
int LxMeWinMgr::ComputeWindow(uint16_t svId, double targetTimeMs, const LxSet32& options,
                              LxMeAcqWindow* window) {
    const LxMeSigMeas* m = nullptr;
    int bitSynced = 0;
    if (msmtMgr_ != nullptr) {
        m = &msmtMgr_->GetSigMeas(static_cast<uint8_t>(svId), targetTimeMs, false, false, false);
        // The lookup takes an 8-bit number and returns a reference, so absence shows only as a
        // different svId in the entry. An svId of 300 would be looked up as 44 and rejected here.
        if (m->svId != svId) {
            m = nullptr;
        }
        bitSynced = msmtMgr_->IsBitSyncedWithNav(static_cast<uint8_t>(svId));
    }
    LxMeClkMod clock = DefaultClock();
    GetClockModel(&clock, static_cast<uint32_t>(targetTimeMs));
    const LxMeSatAid* a = satAid_.GetSatAid(svId, targetTimeMs);
    AcqWinComputer computer(m, a, clock, &userDyn_);
    return computer.ComputeAcqWin(options, targetTimeMs, window, bitSynced != 0,
                                  IsFactoryTestActive(), drift_.GetCurrentOffset());
}

// Computes the window and then completes it. The order matters: string phase is derived from the
// trigger time, may move it by 10 ms, and system time must be taken at the moved trigger.
int LxMeWinMgr::GetMeAcqWindow(uint16_t svId, LxMeAcqWindow* window, double targetTimeMs,
                               const LxSet32& options) {
    // A target time of 0 stands for the time of the latest measurement.
    if (targetTimeMs == 0.0 && msmtMgr_ != nullptr) {
        targetTimeMs = msmtMgr_->GetLatestMeasTimeMs();
    }
    // Works on a copy because the factory test drops the preference for aiding, while the caller's
    // options stay untouched.
    LxSet32 opts = LxSet32::LxSet32Copy(options);
    if (IsFactoryTestActive()) {
        opts.Remove(kOptionPreferAiding);
    }
    Log("GetMeAcqWindow SvId%02d, dTargetTimeLms = %lf, flags = %08lX\n", svId, targetTimeMs,
        static_cast<unsigned long>(opts.GetWord(0)));
    const uint32_t tMs = static_cast<uint32_t>(targetTimeMs);
    double filterBias = 0.0;
    LxSet32 filterFlags;
    const bool clockState = mkf_.GetClockState(tMs, &filterBias, &filterFlags) != 0;

    // GLONASS time-mark decode information: the flight-time difference to
    // the reference SV.
    Log("GetMeAcqWindow Params in TMDecodeInfo:svid%hu,timeStampMs %lf,InfoSet:%s\n",
        static_cast<unsigned short>(tmRefSvId_), tmStartOfStringMs_, TF(tmInfoSet_ != 0));
    bool flightKnown = false;
    double flightDiffMs = 0.0;
    // The string start is used for up to 60 s either side of the target, and both satellites need
    // offsets known to better than 1 ms.
    if (tmInfoSet_ != 0 && std::fabs(targetTimeMs - tmStartOfStringMs_) < kTmInfoMaxAgeMs) {
        const LxMeSatAid* ref = satAid_.GetSatAid(tmRefSvId_, targetTimeMs);
        const double refOffset = ref != nullptr ? ref->rxTimeOffsetS : 0.0;
        const bool refGood = ref != nullptr && ref->rxTimeOffsetUncS < kAidTimeGoodS;
        const LxMeSatAid* own = satAid_.GetSatAid(svId, targetTimeMs);
        if (refGood && own != nullptr && own->rxTimeOffsetUncS < kAidTimeGoodS) {
            // With offsets of -0.070 s for the reference and -0.075 s for this satellite the
            // difference is +5 ms: the string starts 5 ms later on this satellite's signal.
            flightDiffMs = (refOffset - own->rxTimeOffsetS) * 1000.0;
            flightKnown = true;
            Log("GetMeAcqWindow TMDecodeInfoMs:Ref svid%hu, PRNi %hu,flighttimediffUs %lf \n",
                static_cast<unsigned short>(tmRefSvId_), svId, flightDiffMs * 1000.0);
        }
    }

    const int result = ComputeWindow(svId, targetTimeMs, opts, window);
    const LxMeSigMeas* m =
        msmtMgr_ != nullptr
            ? &msmtMgr_->GetSigMeas(static_cast<uint8_t>(svId), targetTimeMs, false, false, false)
            : nullptr;
    if (m != nullptr && m->svId == svId && m->Has(LxMeSigMeas::kSystemTimeValid)) {
        window->flags.Add(LxMeAcqWindow::kSystemTimeValid);
    }

    if (lxme_IsGlnsSv(svId)) {
        int aidPhase = -1;
        if (flightKnown && clockState) {
            const double startS = (flightDiffMs + tmStartOfStringMs_) * 0.001;
            // A string lasts 2 s and is counted in 10-ms steps, so a trigger 0.37 s after a string
            // start gives phase 37.
            const double intoS = ModPositive(window->trigTimeStampS - startS, 2.0);
            aidPhase = static_cast<int>(std::round(intoS / 0.01));
            Log("GetMeAcqWindow svid%hu StartOfStringS %lf,timeintoStringS %lf,symbolPos%d,"
                "TrigTimeStampS %lf\n",
                svId, startS, intoS, aidPhase, window->trigTimeStampS);
        }
        uint8_t measPhase = LxMeAcqWindow::kUnknownStringPhase;
        // After a failed call the phase is set to unknown again, so nothing the call may have
        // written is used.
        if (msmtMgr_ == nullptr ||
            msmtMgr_->GetGlnsStrPhsInSym(static_cast<uint8_t>(svId), *window, &measPhase) == 0) {
            measPhase = LxMeAcqWindow::kUnknownStringPhase;
        }
        Log("GetMeAcqWindow(SvId %hu, dTrigTimeStampS %lf)::ucGlnsStrPhsInSym from Aiding      "
            "%i\n",
            svId, window->trigTimeStampS, aidPhase);
        Log("GetMeAcqWindow(SvId %hu, dTrigTimeStampS %lf)::ucGlnsStrPhsInSym from Measurement "
            "%i\n",
            svId, window->trigTimeStampS, measPhase);
        // The phase from aiding takes precedence; the measured one fills in when aiding gave none.
        window->glnsStrPhsInSym = aidPhase >= 0 ? static_cast<uint8_t>(aidPhase) : measPhase;
        if (window->glnsStrPhsInSym != LxMeAcqWindow::kUnknownStringPhase) {
            window->flags.Add(LxMeAcqWindow::kGlnsStringPhaseKnown);
            if (window->glnsStrPhsInSym % 2 != 0) {
                // The trigger moves onto a data-bit edge.
                window->trigTimeStampS += 0.01;
                // Phase and trigger move together: 37 becomes 38 with the trigger 10 ms later, and
                // 199, the last step of a string, becomes 0 of the next.
                window->glnsStrPhsInSym = static_cast<uint8_t>(
                    window->glnsStrPhsInSym >= 199 ? 0 : window->glnsStrPhsInSym + 1);
            }
        }
    }

    const LxMeSatAid* a = satAid_.GetSatAid(svId, targetTimeMs);
    if (a != nullptr) {
        const bool glns = lxme_IsGlnsSv(svId);
        double sysTime =
            satAid_.GetAidSysTm(std::round(window->trigTimeStampS * 1000.0), nullptr, glns) +
            a->rxTimeOffsetS;
        // A small negative sum belongs to the previous day for GLONASS or the previous week
        // otherwise: -0.05 s becomes 86399.95 s or 604799.95 s.
        if (sysTime < 0.0) {
            sysTime += glns ? 86400.0 : 604800.0;
        }
        window->sysTimeAtTriggerS = sysTime;
    }
    window->svId = svId;
    window->timeS = targetTimeMs / 1000.0;
    if (Has(opts, kOptionDriftEstimator)) {
        window->ToSlog(nullptr, LxMeAcqWindow::kCurrentVersion);
    }
    return result;
}

// Returns 0 and leaves the window untouched unless the satellite has both time and Doppler aiding
// and the clock model has the epoch flag of its system.
int LxMeWinMgr::GetAidOnlyWindow(uint16_t svId, double targetTimeMs, LxMeAcqWindow* window) {
    const LxMeSatAid* a = satAid_.GetSatAid(svId, targetTimeMs);
    if (a == nullptr || !Has(a->statusFlags, LxMeSatAidMgr::kTimeOffsetValid) ||
        !Has(a->statusFlags, LxMeSatAidMgr::kDopplerValid)) {
        Log("No Sat Aiding for %u at time %.12f\n", static_cast<unsigned>(svId), targetTimeMs);
        return 0;
    }
    const bool glns = lxme_IsGlnsSv(svId);
    LxMeClkMod clock = DefaultClock();
    GetClockModel(&clock, static_cast<uint32_t>(targetTimeMs));
    if (!clock.Has(glns ? LxMeClkMod::kGlnsEpoch : LxMeClkMod::kGpsEpoch)) {
        Log("Clk time offset not known precisely: SvId%u at time %.12f\n",
            static_cast<unsigned>(svId), targetTimeMs);
        return 0;
    }
    LxSet32 options;
    options.Add(kOptionAidingOnly);
    const int result = ComputeWindow(svId, targetTimeMs, options, window);
    // Without a clock state in the filter, GLONASS timing is rated at 1 ms. That is 511 chips in
    // IsAidingGoodForTrack, so a tight code limit fails.
    if (glns && mkf_.GetClockState(static_cast<uint32_t>(targetTimeMs), nullptr, nullptr) == 0) {
        window->trigTimeUncS = 0.001;
    }
    window->timeS = targetTimeMs / 1000.0;
    window->ToSlog(nullptr, LxMeAcqWindow::kCurrentVersion);
    return result;
}

// Converts the aiding-only uncertainties to the units of the limits, both inclusive. A time
// uncertainty of 2 us is 2.046 GPS chips or 1.022 GLONASS chips, and a Doppler uncertainty of 5e-8
// is 50 ppb. Missing aiding counts as not good.
int LxMeWinMgr::IsAidingGoodForTrack(uint16_t svId, double timeMs, double codeLimitChips,
                                     double dopplerLimitPpb) {
    LxMeAcqWindow window;
    if (GetAidOnlyWindow(svId, timeMs, &window) == 0) {
        return 0;
    }
    const double prUncChips = window.trigTimeUncS * (lxme_IsGlnsSv(svId) ? 511000.0 : 1.023e6);
    const double dopplerUncPpb = window.dopplerUnc * 1e9;
    const bool good = prUncChips <= codeLimitChips && dopplerUncPpb <= dopplerLimitPpb;
    Log("LxMeWinMgr::IsAidingGoodForTrack called for SvId%02d at LMS time %.12f AidPRUncChips "
        "%.3f (%.3f) DopplerUncPpb %.3f (%.3f) %s\n",
        svId, timeMs, prUncChips, codeLimitChips, dopplerUncPpb, dopplerLimitPpb,
        good ? "GOOD" : "nope");
    return good ? 1 : 0;
}

// Takes the start in seconds and keeps it in milliseconds. If the satellite's own offset is not
// known to better than 1 ms, the earlier record stays in force, since it is the reference for
// other satellites' flight-time differences.
void LxMeWinMgr::SetTMDecodeInfo(uint16_t svId, double startOfStringS, uint8_t infoSet) {
    const double startMs = startOfStringS * 1000.0;
    const LxMeSatAid* a = satAid_.GetSatAid(svId, startMs);
    if (a != nullptr && a->rxTimeOffsetUncS < kAidTimeGoodS) {
        tmRefSvId_ = static_cast<uint8_t>(svId);
        tmStartOfStringMs_ = startMs;
        tmInfoSet_ = infoSet;
    }
    Log("LxMeWinMgr SetTMDecodeInfo svid%hu StartOfStringS %lf, TMdecInfoSet %s\n", svId,
        startOfStringS, TF(tmInfoSet_ != 0));
}

// Checks the given satellite, the age of the record and the filter's clock state. The reference
// satellite's aiding is checked separately in GetMeAcqWindow.
int LxMeWinMgr::IsTMDecodeInfoUsable(uint16_t svId, double timeMs) {
    const LxMeSatAid* a = satAid_.GetSatAid(svId, timeMs);
    return a != nullptr && a->rxTimeOffsetUncS < kAidTimeGoodS && tmInfoSet_ != 0 &&
                   std::fabs(timeMs - tmStartOfStringMs_) < kTmInfoMaxAgeMs &&
                   mkf_.GetClockState(static_cast<uint32_t>(timeMs), nullptr, nullptr) != 0
               ? 1
               : 0;
}

// Offers an external oscillator offset to the clock model and returns 1 if it was taken. The
// filter's present estimate is read first, as it decides both acceptance and whether the filter is
// restarted.
int LxMeWinMgr::SetOscOffsAiding(uint32_t timeMs, float offset, float uncertainty) {
    LxMeOscAidInfo record;
    record.timeMs = timeMs;
    record.oscOffset = offset;
    record.oscOffsetUnc = uncertainty;
    record.ToSlog(nullptr, LxMeOscAidInfo::kCurrentVersion);
    LxMeClkMod in;
    in.flags.Add(LxMeClkMod::kOscKnown);
    in.timeTagMs = timeMs;
    in.oscOffset = offset;
    in.oscOffsetUnc = uncertainty;
    double filterOffset = 0.0;
    double filterUnc = 0.0;
    mkf_.GetOscillator(timeMs, &filterOffset, &filterUnc);
    const bool neverSeen = clkModMgr_.GetLastMeasTimeMs() == LxMeClkModMgr::kNever;
    const bool notBetter = !(in.oscOffsetUnc < filterUnc);
    // Lets a configured platform override a filter that claims to be as good or better, but only
    // until the first measurement has been seen.
    const bool platform = (configFlags_ & kPlatformOscTrust) != 0 && neverSeen && notBetter;
    // An offset good to 10 ppb is taken outright, as is one no worse than the filter's; a filter
    // offset of exactly 0 is treated as no estimate yet. An offer of 2e-7 against a non-zero
    // filter offset known to 5e-8 is refused unless the platform case applies.
    const bool take = in.oscOffsetUnc <= 1e-8 || in.oscOffsetUnc <= filterUnc ||
                      (filterOffset == 0.0 && in.oscOffset != 0.0) || platform;
    Log("ClkModMgr: IsNeverSeenMsmt %c dOscOffUncPpu <= dFreqUncPpu %c PlatformSpecificFlags %c "
        "Result %c\n",
        neverSeen ? 'T' : 'F', in.oscOffsetUnc <= filterUnc ? 'T' : 'F', platform ? 'T' : 'F',
        take ? 'T' : 'F');
    if (!take) {
        return 0;
    }
    clkModMgr_.SetClkModFromPe(timeMs, in);
    // The filter restarts only on a marked change: 5e-7 against 2e-6 differs by 1.5e-6 and resets
    // it, while 5e-8 against 4e-7 updates the clock model alone. The reset must precede the
    // seeding, and the filter expects a variance, hence the square.
    if (std::fabs(in.oscOffsetUnc - filterUnc) > 1e-6 || filterOffset == 0.0) {
        mkf_.Reset();
        mkf_.SetOscillator(timeMs, in.oscOffset, in.oscOffsetUnc * in.oscOffsetUnc);
    }
    if (platform) {
        clkModMgr_.NotifyDeferred();
    }
    return 1;
}

// Once the test is active its type is frozen, but the satellite number and values are still
// replaced by every record. The first value starts out equal to the satellite number until
// SetTestValue1 changes it.
void LxMeWinMgr::SetFactoryTestRecord(uint16_t testType, uint8_t testSvId, uint8_t value3) {
    if ((testType_ == 1 || testType_ == 2) && (aidedSvCount_ == 1 || aidedSvCount_ == 2)) {
        testActive_ = 1;
    } else if (testActive_ == 0) {
        testType_ = testType;
    }
    testSvId_ = testSvId;
    testValue1_ = testSvId;
    testValue3_ = value3;
}

void LxMeWinMgr::SetFactoryTest(const LxMeSigAid& list) {
    // The record travels in the signal-aiding list: the first entry carries
    // the test type (its flags) and the test SV, the second the third value.
    const uint16_t type = list.count > 0 ? list.entries[0].flags : 0;
    // Fields whose entry is missing from the list become 0.
    const uint8_t sv = list.count > 0 ? static_cast<uint8_t>(list.entries[0].svId) : 0;
    const uint8_t value3 = list.count > 1 ? static_cast<uint8_t>(list.entries[1].svId) : 0;
    SetFactoryTestRecord(type, sv, value3);
}

// Not a plain getter: it sets the latch when the type and the number of aided satellites are both
// 1 or 2. None of the methods here clears it, so later changes of either value do not end the
// test.
bool LxMeWinMgr::IsFactoryTestActive() {
    if ((testType_ == 1 || testType_ == 2) && (aidedSvCount_ == 1 || aidedSvCount_ == 2)) {
        testActive_ = 1;
    }
    return testActive_ != 0;
}

// Like the two value getters below, returns 0 while no test is active, so a stored 0 and an
// inactive test look alike to the caller.
uint8_t LxMeWinMgr::GetTestSvId() {
    return IsFactoryTestActive() ? testSvId_ : 0;
}

void LxMeWinMgr::SetTestValue1(uint8_t value) {
    testValue1_ = value;
}

uint8_t LxMeWinMgr::GetTestValue1() {
    return IsFactoryTestActive() ? testValue1_ : 0;
}

uint8_t LxMeWinMgr::GetTestValue3() {
    return IsFactoryTestActive() ? testValue3_ : 0;
}

// Both holders are set together so that they do not disagree about the shared word.
void LxMeWinMgr::SetSharedSetting(uint32_t value) {
    clkModMgr_.SetSharedSetting(value);
    userDyn_.SetSharedSetting(value);
}

const LxSet96& LxMeWinMgr::GetAidedSvSet() {
    return satAid_.GetAidedSet();
}

void LxMeWinMgr::GetAidedSvsOfSources(LxSet96* out, uint32_t sourceMask) {
    satAid_.GetAidedSvsOfSources(out, sourceMask);
}

uint8_t LxMeWinMgr::GetUserDynInitFlag() {
    return userDyn_.GetInitFlag();
}

// Points to a member of this manager, as do the similar getters below: the caller must not delete
// it or keep it beyond the manager's life.
LxMeClkDriftEst* LxMeWinMgr::GetDriftEstimator() {
    return &drift_;
}

// Each call advances the classification by one step, so extra calls within an epoch would speed up
// its debouncing. Windows computed afterwards use the new state when choosing the Doppler.
int LxMeWinMgr::UpdateUserDynamics() {
    userDyn_.Update();
    return static_cast<int>(userDyn_.GetState());
}

LxMeSatAidMgr* LxMeWinMgr::GetSatAidMgr() {
    return &satAid_;
}

LxMeMkf* LxMeWinMgr::GetMkf() {
    return &mkf_;
}

LxMeClkModMgr* LxMeWinMgr::GetClkModMgr() {
    return &clkModMgr_;
}
