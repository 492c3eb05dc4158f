// The tracking task's utilities of the per-packet update: correlation
// vectors and their peak shape, the filter's input, the check against the
// satellite aiding, the channel's measurement, the slave channel's window
// aiding and the GLONASS data wipe-off feed.
#include <cmath>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/tracking/LxDspTrk.h"

namespace {

constexpr uint8_t kZone = 127;
constexpr const char* kModule = "lxdsp_trk_util";
constexpr double kLightMps = 299792458.0;
constexpr double kPi = 3.14159265358979323846;

// The shape of one correlation vector.
struct Shape {
    uint32_t cls = 0;  // 1 usable peak, 2 skewed, 0 none
    // A position in taps from the start of the vector. It stays at 1000 when the fit finds neither
    // a peak nor a skew, so read it only when cls is not 0.
    float fit = 1000.0f;
    float peak = 0.0f;
    float gradient = 1000.0f;
    // For both figures lower is better. The default 1.0 lies above the slope limits of
    // AnalyseCorrVecs (0.6 and 0.3) and above its 0.29 model limit, so an unjudged shape does not
    // look like a good one.
    float vorlans = 1.0f;
    float quelbrit = 1.0f;
    bool ok = false;
};

// Relative root-mean-square distance of the taps from the signal's
// correlation model: 0 for a clean peak.
float ModelDistance(const uint32_t* taps, uint32_t n, float fit, float peak, float gradient,
                    bool glonass) {
    if (peak <= 0.0f || n == 0) {
        // Neither the mean nor the ratio below exists without taps and a positive peak; 1.0 reads
        // as a poor match.
        return 1.0f;
    }
    const float sse = FitCorrVecModel(taps, n, fit, peak, gradient, glonass);
    // Dividing by the peak makes the result independent of the signal's scale: an error sum of 700
    // over 7 taps is an rms of 10, and with a peak of 100 the distance is 0.1.
    return std::sqrt(sse / static_cast<float>(n)) / peak;
}

}  // namespace

// Reads the vectors at r.cursor and leaves the cursor behind what was read. The length is checked
// before each read; a short packet is reported through RefusePacket and gives false, by which time
// the cursor may already have passed vector 1.
bool LxDspTrk::UnpackCorrVecs(LxDspTrkRecord& r) {
    const uint32_t taps = tapCount_ < LxDspTrkRecord::kTaps ? tapCount_ : LxDspTrkRecord::kTaps;
    // Two 16-bit taps share a word and an odd last tap takes a word of its own: 7 taps need 4
    // words.
    const uint32_t words = (taps + 1) / 2;
    const uint32_t have = r.packet->GetWordCount();
    // The extra word is the one after vector 1 that tells whether vector 2 follows, so this check
    // covers both reads.
    if (r.cursor + words + 1u > have) {
        RefusePacket("correlation vector 1", r.cursor + words + 1u, have);
        return false;
    }
    r.packet->GetFloat16Run(r.cursor, taps, r.vector1);
    r.cursor = static_cast<uint8_t>(r.cursor + words);
    // Only bit 0 of this word counts; the other bits are ignored.
    r.vector2Present = static_cast<uint8_t>(r.packet->GetWord(r.cursor) & 1u);
    ++r.cursor;
    if (r.vector2Present != 0) {
        if (r.cursor + words > have) {
            RefusePacket("correlation vector 2", r.cursor + words, have);
            return false;
        }
        r.packet->GetFloat16Run(r.cursor, taps, r.vector2);
        r.cursor = static_cast<uint8_t>(r.cursor + words);
    } else if (lxme_IsGpsSv(SvId())) {
        // A GPS track always gets its 20 ms vector: a packet without one is
        // not from a GPS track program.
        RefusePacket("correlation vector 2 of a GPS track", r.cursor + words, have);
        return false;
    }
    return true;
}

void LxDspTrk::StoreCorrVecs(const LxDspTrkRecord& r) {
    const uint32_t taps = tapCount_;
    accum_.SetVector0(r.vector1, taps, 1);
    accum_.SetVector0(r.vector2, taps, 2);
    // Integer division groups the epochs: counts 5000 to 5999 share stamp 5. Both histories get
    // the same stamp for the same packet.
    const uint32_t stamp = epochCount_ / 1000;
    shortHist_.Add(r.vector1, taps, stamp);
    longHist_.Add(r.vector2, taps, stamp);
}

// Grades both vectors and writes the outcome into the record: validity 1 for an accepted peak, 2
// for a skewed one, 4 for none, with the matching fit position. An early return leaves those
// fields as the caller set them.
void LxDspTrk::AnalyseCorrVecs(LxDspTrkRecord& r) {
    // Unpacking comes first so that the cursor moves past the vectors even when there are too few
    // taps to fit a triangle.
    if (!UnpackCorrVecs(r) || tapCount_ < 3) {
        return;
    }
    // The histories behind IsCorrVecFlat and the accumulated vectors grow only while event 1 is
    // not in the set.
    if (events_.IsNotMember(1) != 0) {
        StoreCorrVecs(r);
    }
    lxme_Log(kZone, "SrdCorrVec %d %d %lu %.9f\n", SvId(), channel_,
             static_cast<unsigned long>(epochCount_), m_dTimeStampSecs);
    const bool firstFix = IsFirstFix();
    // The slope limit is twice as wide while IsFirstFix() holds, so poorer peaks are accepted
    // then.
    const float maxVorlans = firstFix ? 0.6f : 0.3f;
    const uint32_t elLength = m3Mode_ != 0 ? 5 : 2;
    const float ss = r.signalStrength;
    // A strong signal skips the slope limit: any valid triangle fit is then accepted.
    const bool strong = ss >= -126.5f;

    // Turns one vector into a Shape. Only a valid triangle fit can set ok; a one-sided fit keeps
    // its position for the fallback below, and any other status leaves the defaults.
    auto judge = [&](const uint32_t* taps, bool second) {
        Shape s;
        // This starting peak of vector 1 reaches only the log when no fit is found: the peak
        // comparison below needs v1.ok, and by then the fitted power has replaced it.
        s.peak = second ? 0.0f : 26000.0f;
        float index = 0.0f;
        float power = 0.0f;
        float gradient = 0.0f;
        const uint32_t status = pkTriangleFit(taps, tapCount_, elLength, &index, &power, &gradient);
        if (status == LXDSP_FIT_ONE_SIDED) {
            s.cls = 2;
            s.fit = index;
            if (ss >= -150.0f && index >= 0.5f) {
                lxme_Log(kZone, "PEAK_FIT_INVALID_SKEWED_COR_VEC: SvId%02d fit=%f\n", SvId(),
                         index);
            }
            s.vorlans = s.quelbrit = second ? 1.5f : 1.0f;
            return s;
        }
        if (status != LXDSP_FIT_VALID) {
            s.vorlans = s.quelbrit = second ? 1.5f : 1.0f;
            return s;
        }
        s.cls = 1;
        s.fit = index;
        s.peak = power;
        s.gradient = gradient;
        // Set as soon as a triangle fits, even if the slope limit then rejects the peak.
        peakFitResult_ = 1;
        s.vorlans = CorrVecSlopeError(taps, tapCount_, index, gradient);
        // The model is compared only from -147 dBm up. Below that the placeholder of 1.0 or 1.5
        // stays, which keeps the 0.29 test from passing on a weak signal.
        s.quelbrit = ss >= -147.0f
                         ? ModelDistance(taps, tapCount_, index, power, gradient, IsGlonass())
                         : (second ? 1.5f : 1.0f);
        // A close match to the model overrules the slope error: a distance of 0.25 sets it to
        // 0.01, under both limits, and that 0.01 is also what the record receives.
        if (s.quelbrit < 0.29f) {
            s.vorlans = 0.01f;
        }
        s.ok = strong || s.vorlans < maxVorlans;
        // This selects the log text only; the grading does not depend on it.
        const bool useEl = firstFix && s.vorlans >= 0.15f && ss >= -139.0f;
        lxme_Log(kZone, useEl ? "Use EL PkDetect SvId%02d\n" : "Do not use EL PkDetect SvId%02d\n",
                 SvId());
        return s;
    };
    const Shape v1 = judge(r.vector1, false);
    lxme_Log(
        kZone, "PkFit1 SvID%02d %10.3f %4.1f Pk %10.5e VorMet %5.2f Quelbrit %5.2f Fit %6.3f %c\n",
        SvId(), m_dTimeStampSecs, ss, v1.peak, v1.vorlans, v1.quelbrit, v1.fit, v1.ok ? 'T' : 'F');
    Shape v2;
    if (r.vector2Present != 0) {
        v2 = judge(r.vector2, true);
    } else {
        v2.vorlans = v2.quelbrit = 1.5f;
    }
    lxme_Log(
        kZone, "PkFit2 SvId%02d %10.3f %4.1f Pk %10.5e VorMet %5.2f  Quelbrit %5.2f Fit %6.3f %c\n",
        SvId(), m_dTimeStampSecs, ss, v2.peak, v2.vorlans, v2.quelbrit, v2.fit, v2.ok ? 'T' : 'F');

    const Shape* chosen = nullptr;
    if (v2.ok) {
        // Vector 2 is preferred. Vector 1 wins only when its peak is higher by at least 25000:
        // 60000 against 30000 picks vector 1, 60000 against 40000 picks vector 2.
        chosen = v1.ok && !(v2.peak > v1.peak - 25000.0f) ? &v1 : &v2;
    } else if (v1.ok) {
        chosen = &v1;
    }
    r.vorlans = 1.0f;
    r.quelbrit = 1.0f;
    if (chosen != nullptr) {
        r.validity = 1;
        r.vorlans = chosen->vorlans;
        r.quelbrit = chosen->quelbrit;
        r.fit = chosen->fit;
    } else if (adapter_->LatchWinFlagA() && ss >= -130.0f) {
        // With the adapter's flag set and at least -130 dBm, vector 1 is taken as it stands
        // although both vectors failed the grading.
        r.validity = 1;
        r.vorlans = v1.vorlans;
        r.quelbrit = v1.quelbrit;
        r.fit = v1.fit;
        lxme_Log(kZone, "FactoryTestFreePass1\n");
    } else if (r.lssPacket == 0) {
        // A skewed vector still gives a position, vector 2 first. For a weak-signal packet this
        // branch is not entered, so validity and fit keep their earlier values while both quality
        // figures are already 1.0.
        if (v2.cls == 2) {
            r.validity = 2;
            r.fit = v2.fit;
        } else if (v1.cls == 2) {
            r.validity = 2;
            r.fit = v1.fit;
        } else {
            r.validity = 4;
            // Without a position the middle tap stands in, index 3 of 7. FillDspMeas subtracts the
            // same index in m3 mode, so the code offset becomes 0 there.
            r.fit = static_cast<float>(tapCount_ / 2);
        }
        lxme_Log(kZone,
                 "PkFitBadHss SvId%02d %10.3f %4.1f VorMet1 %8.5f VorMet2 %8.5f MaxVorMet %8.5f\n",
                 SvId(), m_dTimeStampSecs, ss, v1.vorlans, v2.vorlans, maxVorlans);
    }
}

// Fits the peak on averages of growing depth, from about half of the available vectors to all of
// them, and returns the valid fit with the smallest error. If none is valid the last one tried is
// returned; validity 0 means that no fit was run, 7 that PeakFit gave none at the first depth
// tried.
LxDspPeakFitResult LxDspTrk::PeakFitOverDepth(float dbm, LxDspCorrVecCheck& check,
                                              uint32_t available, uint32_t vector, bool factory) {
    LxDspPeakFitResult best;
    best.Start();
    best.validity = 0;
    best.lsError = 100.0f;
    best.depth = 0;
    // The same numbers under which StoreCorrVecs files the two vectors in accum_.
    const uint32_t v = vector == 5 ? 1 : 2;
    const uint32_t fitLength = m3Mode_ != 0 ? 5 : 2;
    const bool msec = GetMsecStatus();
    uint32_t previous = 0;
    for (uint32_t i = 0; i <= 5; ++i) {
        // Six steps from 50 to 100 percent, rounded: 10 available vectors give depths 5, 6, 7, 8,
        // 9 and 10. An availability of 0 is raised to depth 1.
        uint32_t depth = static_cast<uint32_t>(
            std::floor(available * (static_cast<double>(i) * 0.5 / 5.0 + 0.5) + 0.5));
        depth = depth < 1 ? 1 : depth;
        // In factory mode the first try is cut to the number of vectors held, so that at least one
        // fit can run on a short history.
        if (factory && i == 0 && check.Count() > 1 && depth > check.Count()) {
            depth = check.Count();
        }
        // Depths never shrink from step to step, so once one passes the static factor the later
        // ones would too.
        if (!factory && depth > adapter_->GetStaticFactor()) {
            return best;
        }
        if (depth > LxDspCorrVecHist::kMaxDepth) {
            break;
        }
        // Small counts repeat depths: 2 available vectors give 1, 1, 1, 2, 2, 2, and only two fits
        // are run.
        if (depth == previous) {
            continue;
        }
        previous = depth;
        LxDspPeakFitResult fit;
        fit.Start();
        fit.depth = static_cast<uint16_t>(depth);
        uint32_t sums[LxDspCorrVecHist::kMaxTaps] = {};
        // A refused fit ends the search. Validity 7 is set only if nothing better is held, so an
        // earlier result survives.
        if (check.PeakFit(dbm, fit, fitLength, sums, SvId(), msec) == 0) {
            if (best.validity == 0) {
                best.validity = 7;
            }
            break;
        }
        // Written again after PeakFit has had the structure, so that the result carries the depth
        // that was asked for.
        fit.depth = static_cast<uint16_t>(depth);
        if (factory && dbm >= -130.0f) {
            fit.validity = 1;
            lxme_Log(kZone, "FactoryTestFreePass2\n");
        }
        if (i > 0) {
            accum_.SetVector(sums, tapCount_, v, i);
        }
        lxme_Log(kZone,
                 "SVID%02d (%d ms) TS: %lu, etPeakFitValidity=%d, etMpInd=%d, fFitIdx=%4.2f, "
                 "fErrLS=%f, depth=%d, SS=%fdBm, corrvec = %ld,%ld,%ld,%ld,%ld,%ld,%ld\n",
                 SvId(), vector, static_cast<unsigned long>(epochCount_), fit.validity,
                 fit.multipath, fit.peakIndex, fit.lsError, depth, dbm, static_cast<long>(sums[0]),
                 static_cast<long>(sums[1]), static_cast<long>(sums[2]), static_cast<long>(sums[3]),
                 static_cast<long>(sums[4]), static_cast<long>(sums[5]),
                 static_cast<long>(sums[6]));
        // Until a valid fit is held, any newer one replaces it. After that only a valid fit with a
        // smaller error does: an invalid 3, then a valid 5, then a valid 4 ends with the 4.
        if (best.validity != 1 || (fit.validity == 1 && fit.lsError < best.lsError)) {
            best = fit;
            lxme_Log(kZone, "SVID%02d Copying Depth=%d\n", SvId(), depth);
        }
    }
    return best;
}

// Tells whether the averaged taps carry more weight at the edges than a centred peak would. It
// answers false when the history is empty or its tap count is not kTaps, since the weights exist
// for that count only.
bool LxDspTrk::IsCorrVecFlat(uint32_t vector, uint32_t kind) {
    if (vector != 5 && vector != 20) {
        lxme_Assert(kModule, __LINE__);
        return false;
    }
    LxDspCorrVecHist& hist = vector == 5 ? shortHist_ : longHist_;
    const uint32_t count = hist.Count();
    if (count == 0 || hist.Taps() != LxDspTrkRecord::kTaps) {
        return false;
    }
    // The number of coherent blocks in a packet period; a coherent time of 0 counts as 1 to keep
    // the division defined.
    const double n = static_cast<double>(kPacketPeriodMs) / (acqCoh_ != 0 ? acqCoh_ : 1);
    const double s = GetNoisePower(5, kind);
    const double root = std::sqrt(kPi / 4.0);
    // The 20 ms case has four times the noise power but a quarter of the blocks, which halves the
    // threshold. With s = 100 and n = 50 it is about 886 for vector 5 and 443 for vector 20.
    const double threshold =
        vector == 5 ? 2.0 * std::sqrt(s) * root * n : 2.0 * std::sqrt(4.0 * s) * root * (n / 4.0);
    const uint32_t* sums = hist.Average(count, nullptr);
    static constexpr double kWeights[LxDspTrkRecord::kTaps] = {0.4, 0.6, 0.8, 1.0, 0.8, 0.6, 0.4};
    double taps[LxDspTrkRecord::kTaps];
    // Starting from the threshold makes m the lower of the threshold and the smallest tap, so no
    // difference below is negative.
    double m = threshold;
    for (uint32_t i = 0; i < LxDspTrkRecord::kTaps; ++i) {
        // The sums still have to be divided by the count here to become mean taps.
        taps[i] = static_cast<double>(sums[i]) / count;
        m = taps[i] < m ? taps[i] : m;
    }
    double shape = 0.0;
    for (uint32_t i = 0; i < LxDspTrkRecord::kTaps; ++i) {
        // 0.657 is close to the mean of the weights, so outer taps count positive and inner ones
        // negative. An excess of 10 on both end taps adds 5.14, while 10 on the centre tap adds
        // -3.43.
        shape += (taps[i] - m) * (0.657 - kWeights[i]);
    }
    return shape > 0.0;
}

// Fills the filter's input from the channel state and the record, then adds the acquisition
// window. Normal packets read the plain window; weak-signal packets first ask for one forced from
// the aiding and fall back to the plain one.
void LxDspTrk::GetMeCurrAcqWindow(LxMeDspFilterIn& in, const LxDspTrkRecord& r) {
    const uint32_t t = acqCoh_ != 0 ? acqCoh_ : 1;
    // The inverse of LxMeDspFilter::PowerToDbm: -130 dBm over 5 ms gives 10 x 5 = 50, which that
    // method turns back into -130.
    in.signalPower = t * std::pow(10.0, (r.signalStrength + 140.0) / 10.0);
    in.signalAmplitude = std::sqrt(in.signalPower);
    in.timeS = m_dTimeStampSecs;
    in.loopFrequencyHz = NcoToFreqOffset(m_ulCarrierInc);
    // The error is scaled from one coherent interval to a second: 0.1 over 5 ms is 20 Hz.
    in.frequencyErrorHz = r.frequencyError * 1000.0 / t;
    in.codeError = r.codeError;
    in.dataFlag = r.dataKnown;
    in.flags = 0;
    if (r.validity == 1) {
        in.flags |= LxMeDspFilterIn::kFlagPeakFitValid;
    }
    if (r.dataKnown == 0) {
        in.flags |= 0x08;
    }
    LxMeAcqWindow window;
    const double timeMs = m_dTimeStampSecs * 1000.0;
    if (r.lssPacket == 0) {
        forcedWindowCount_ = 0;
        ReadAcqWindow(timeMs, LxSet32(), &window);
        in.window = window;
        return;
    }
    // Counts weak-signal packets in a row, since a normal packet sets it back to 0. The test sees
    // the value before the increment, so the 181st such packet is the first to clear the flag.
    if (forcedWindowCount_++ > 179) {
        startFlags_[2] = 0;
    }
    in.flags |= LxMeDspFilterIn::kFlagLssMode;
    LxSet32 forced;
    forced.Add(0);
    if (ReadAcqWindow(timeMs, forced, &window)) {
        in.flags |= 0x04;
        lxme_Log(kZone, "DH %02u> GetMeCurrAcqWindow FORCE_ACQ_WIN_BASED_ON_AIDING succeeded\n",
                 SvId());
    } else {
        lxme_Log(kZone, "DH %02u> GetMeCurrAcqWindow FORCE_ACQ_WIN_BASED_ON_AIDING failed\n",
                 SvId());
        ReadAcqWindow(timeMs, LxSet32(), &window);
    }
    // On weak-signal packets the Doppler uncertainty is capped whichever window was read: 5e-08
    // becomes 2e-08, and smaller values stay.
    if (window.dopplerUnc > 2e-08) {
        window.dopplerUnc = 2e-08;
    }
    in.window = window;
}

// Compares the channel's code phase with the one the satellite aiding predicts. Both result
// structures are cleared first, so a return for SBAS or for missing aiding leaves no values of an
// earlier packet behind.
void LxDspTrk::ComputeAidingError(double doppler) {
    aidingCheck_ = AidingCheck{};
    aidingDetail_ = AidingDetail{};
    if (IsSbas()) {
        return;
    }
    const bool glonass = IsGlonass();
    // Code length and chip rate go together: 511 chips at 511 kHz and 1023 at 1.023 MHz both
    // repeat every millisecond.
    const double k = glonass ? 511.0 : 1023.0;
    const double rate = glonass ? 511000.0 : 1.023e6;
    const double t = m_dTimeStampSecs;
    LxMeAcqWindow now;
    LxMeAcqWindow later;
    const bool haveNow = adapter_->GetSatAidAtTime(&now, t * 1000.0);
    // Both windows must exist, but the numbers used come from the one 3 s ahead; the present one
    // feeds only the log lines.
    const bool haveLater = adapter_->GetSatAidAtTime(&later, (t + 3.0) * 1000.0);
    aidingCheck_.valid = haveNow && haveLater;
    if (!aidingCheck_.valid) {
        return;
    }
    const double da = later.dopplerCentre;
    aidingDetail_.aidDopplerUnc = later.dopplerUnc;
    aidingDetail_.aidTimeUnc = later.trigTimeUncS;
    aidingDetail_.aidTimeStampS = later.trigTimeStampS;
    aidingCheck_.aidDoppler = da;
    const double p = std::fmod(rate * (t - 2.0 * doppler - da), k);
    lxme_Log(kZone, "SvId%02dAidingUnc: DopplerUnc=%.2f ppb,  RangeUnc=%.2f chips\n", SvId(),
             now.dopplerUnc * 1e9, now.trigTimeUncS * rate);
    // The code error is worked out only when the aiding is sharp enough to mean something: half a
    // chip is about 0.49 us at the GPS rate and 0.98 us for GLONASS.
    if (later.dopplerUnc < 5e-08 && later.trigTimeUncS * rate < 0.5) {
        aidingDetail_.good = true;
        double a = std::fmod(rate * later.trigTimeStampS, k);
        // fmod keeps the sign of its argument, so a negative remainder is moved into the range
        // from 0 to k.
        if (a < 0.0) {
            a += k;
        }
        double e = (k - p) - a;
        // Wraps the error into (-k/2, k/2], the short way round the code. With k = 1023, p = 1000
        // and a = 1020 it starts at -997 and becomes 26 chips.
        while (e > k / 2.0) {
            e -= k;
        }
        while (e <= -k / 2.0) {
            e += k;
        }
        aidingDetail_.codeErrorChips = static_cast<float>(e);
        aidingCheck_.codeErrorDelays = static_cast<float>(e * kDelaysPerChip);
        const double carrier = CarrierHz();
        const double loopDoppler = carrier > 0.0 ? NcoToFreqOffset(m_ulCarrierInc) / carrier : 0.0;
        lxme_Log(kZone,
                 "SvId%02dAiding LMS: %.9f CodePhaseErr(dlys): %.3f %.5f DopplerErrPpb: %.3f "
                 "fMsmtPRChips %.5f fAidPRChips %.5f\n",
                 SvId(), t, aidingCheck_.codeErrorDelays, e,
                 (loopDoppler - now.dopplerCentre) * 1e9, p, a);
    }
}

uint32_t LxDspTrk::TapSpacing() {
    // The trigger sets the rate; before it the rate the channel was started
    // with.
    return codeRateCount_ != 0 ? codeRateCount_ : GetCodeNcoRate();
}

// Builds the channel's raw measurement. It also updates carrierLocked_ and phaseVariance_, so it
// should run once per packet: the lock handling below depends on the state the previous packet
// left.
void LxDspTrk::FillDspMeas(LxMeDspMeas& m, const LxDspTrkRecord& r, const LxMeDspFilterIn& in) {
    const double f = CarrierHz();
    const double lambda = f > 0.0 ? kLightMps / f : 0.0;
    m.svId = SvId();
    m.channel = static_cast<uint8_t>(channel_);
    m.signalStrengthDbm = r.signalStrength;
    m.status = 0;
    m.flags.Clear();
    const double loopHz = NcoToFreqOffset(m_ulCarrierInc);
    m.doppler = f > 0.0 ? (loopHz + in.frequencyErrorHz) / f : 0.0;
    const float half = m3Mode_ != 0 ? static_cast<float>(tapCount_ / 2) : 0.0f;
    const auto spacing = static_cast<double>(TapSpacing());
    // The offset from the middle tap in m3 mode, from tap 0 otherwise, turned into seconds: a fit
    // of 3.25 with 7 taps is 0.25 tap, or 50 ns at 5000000 taps per second.
    m.codePhaseOffsetS = static_cast<float>((r.fit - half) / spacing);
    // The accumulated phase is the NCO's cycles beyond the intermediate
    // frequency; the NCO runs below it by the Doppler, so the phase grows as
    // the range does, the sense the record's carrier range carries.
    m.carrierPhaseM = accumCarrierPhase_ * lambda;

    const bool lock = r.pllUnlock == 0;
    if (!lock) {
        // Only the packet on which lock is lost adds the variance. 0.04 keeps the phase
        // uncertainty at 0.2 or more until lock returns, which sets the variance back to 0.
        if (carrierLocked_ != 0) {
            phaseVariance_ += 0.04;
        }
        carrierLocked_ = 0;
        m.SetFlag(LxMeDspMeas::kCarrierValid, false);
    } else {
        if (carrierLocked_ == 0) {
            phaseVariance_ = 0.0;
        }
        carrierLocked_ = 1;
        m.SetFlag(LxMeDspMeas::kCarrierValid, true);
    }

    const double x = in.signalPower > 0.0 ? std::sqrt(in.signalPower) : 0.0;
    if (x > 0.0) {
        double phaseUnc = std::sqrt(phaseVariance_ + (0.01 / x) * (0.01 / x));
        // The limits keep the figure usable by later steps however strong or weak the signal is;
        // the lower limits of Doppler and code below correspond to 0.03 m/s and 2 m.
        phaseUnc = phaseUnc < 1.6e-05 ? 1.6e-05 : (phaseUnc > 0.999 ? 0.999 : phaseUnc);
        m.carrierPhaseUncM = static_cast<float>(phaseUnc);
        const double dopplerUnc = 1.1e-09 / x;
        m.dopplerUnc = dopplerUnc < 1.0006922632272405e-10 ? 1.0006922632272405e-10 : dopplerUnc;
        const double codeUnc = 0.2728 / (spacing * x);
        m.codePhaseUncS = static_cast<float>(codeUnc < 6.6712817e-09 ? 6.6712817e-09 : codeUnc);
    } else {
        // Without signal power the formulas would divide by 0, so the largest phase value and the
        // filter's marks for no Doppler and no code are used.
        m.carrierPhaseUncM = 0.999f;
        m.dopplerUnc = LxMeDspFilter::kNoDopplerUnc;
        m.codePhaseUncS = LxMeDspFilter::kNoCodeUncS;
    }
    if (in.options.IsNotMember(LxMeDspFilterIn::kOptionNoHss) != 0) {
        m.mode = LxMeDspMeas::HSS;
        m.SetFlag(LxMeDspMeas::kSignalStrengthValid, true);
    } else {
        m.mode = LxMeDspMeas::LSS;
    }
    uint8_t indicator = 0;
    // Below -147 dBm AnalyseCorrVecs does not compare the vector with the model, so the indicator
    // stays 0 there, as it does for SBAS.
    if (!IsSbas() && r.signalStrength >= -147.0f) {
        indicator = SetMultipathIndicator(r.signalStrength, r.vorlans, r.quelbrit, r.fit - half);
    }
    m.status = indicator;
    lxme_Log(kZone,
             "SvId = %u fHssSS = %.1f fErrVorlans = %.1f fFit1 = %.1f , bUseCorrVecMetrics = %d, "
             "MPInd = %d\n",
             SvId(), r.signalStrength, r.vorlans, r.fit, r.validity == 1 ? 1 : 0, indicator);
}

// Steers a slave channel by the pilot's window: a code step when the offset matters, and the
// Doppler centre whenever a window is there. Without one aiding_ is left alone.
void LxDspTrk::ApplySlaveWindowAiding() {
    LxMeAcqWindow w;
    const double t = m_dTimeStampSecs;
    if (!ReadAcqWindow(t * 1000.0, LxSet32(), &w)) {
        return;
    }
    lxme_Log(kZone,
             "DH Chan %02u SvId%02d> Slave channel - pilot window manager aiding available at "
             "target time = %f\n",
             channel_, SvId(), t * 1000.0);
    lxme_Log(kZone, "    signal strength = %f\n", w.signalStrengthDbm);
    lxme_Log(kZone, "    Doppler = %.12f\n", w.dopplerCentre);
    lxme_Log(kZone, "    Doppler uncertainty = %.12f\n", w.dopplerUnc);
    lxme_Log(kZone, "    Doppler rate = %.12f\n", w.dopplerRate);
    lxme_Log(kZone, "    aiding uncertainty = %.12f\n", w.satDopplerUnc);
    lxme_Log(kZone, "    trigger time stamp = %.12f\n", w.trigTimeStampS);
    lxme_Log(kZone, "    trigger time stamp uncertainty = %.12f\n", w.trigTimeUncS);
    lxme_Log(kZone, "    versus this channel's time stamp = %.12f\n", t);
    const double delta = w.trigTimeStampS - t;
    // Only the fraction of a second counts, and the result is wrapped into [-511.5, 511.5) chips.
    // A delta of -10 us has the fraction 0.99999, which gives 1012.77 and then -10.23 chips.
    double chips = std::fmod((delta - std::floor(delta)) * 1023000.0, 1023.0);
    if (chips >= 511.5) {
        chips -= 1023.0;
    }
    const double delays = chips * kDelaysPerChip;
    // Offsets of up to a hundredth of a delay are left alone, so entry 7 is not set for them.
    if (std::fabs(delays) > 0.01) {
        aiding_.Set(7, delays);
        lxme_Log(kZone, "    Sending code NCO hit = %.9f delays\n", -0.2 * delays);
    }
    aiding_.Set(12, w.dopplerCentre);
    lxme_Log(kZone, "    Sending carrier aiding:\n");
    lxme_Log(kZone, "        CarrierNco4ZeroDoppler = %ld\n",
             static_cast<long>(lxdsp_CarrierNcoValue(Cfg(), 0.0, SvId())));
}

// Lifts a level below 160 into the range 160 to 223 and keeps higher ones: 10 becomes 170, 40
// becomes 168, 100 becomes 196 and 130 becomes 162. A second call changes nothing, since no result
// is below 160.
uint8_t LxDspTrk::RaiseWipeoffLevel(uint8_t level) {
    if (level < 32) {
        return static_cast<uint8_t>(level + 160);
    }
    if (level < 96) {
        return static_cast<uint8_t>(level + 128);
    }
    if (level < 128) {
        return static_cast<uint8_t>(level + 96);
    }
    if (level < 160) {
        return static_cast<uint8_t>(level + 32);
    }
    return level;
}

// Returns the low 8 bits of the adapter's bit index, or 0 on a chip without GLONASS, in which case
// the two outputs are not written.
uint8_t LxDspTrk::FeedGlnsWipeoff(uint8_t* known, uint8_t* aligned) {
    if (Cfg().glonassCapable == 0) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    uint32_t out[5] = {};
    adapter_->SetFrameData(epochCount_, wipeoffLevel_, out);
    const bool bitsKnown = out[0] != 0;
    const bool bits20ms = out[1] != 0;
    const auto index = static_cast<uint8_t>(out[2]);
    lxme_Log(kZone,
             "<FeedGlnsWipeoff> <SV=%i> BlkNum:%d,WipeoffLevel:%d,dbitsKnown:%s,"
             "dbits20msAligned:%s,bitIdx:%d\n",
             SvId(), static_cast<int>(epochCount_ / 20), wipeoffLevel_, bitsKnown ? "T" : "F",
             bits20ms ? "T" : "F", index);
    lxme_Log(kZone, "[%08lx %08lx %08lx %08lx %08lx]\n", static_cast<unsigned long>(out[0]),
             static_cast<unsigned long>(out[1]), static_cast<unsigned long>(out[2]),
             static_cast<unsigned long>(out[3]), static_cast<unsigned long>(out[4]));
    // Raised after the adapter has used the level, so the first call passes the starting level and
    // the following ones the raised level.
    wipeoffLevel_ = RaiseWipeoffLevel(wipeoffLevel_);
    // The two flags are written together or not at all: both pointers must be given.
    if (known != nullptr && aligned != nullptr) {
        *known = bitsKnown ? 1 : 0;
        *aligned = bits20ms ? 1 : 0;
    }
    return index;
}
