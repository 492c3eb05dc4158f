/*
 * Collects the latest signal report of each satellite and turns the lot into one measurement set,
 * with every value propagated to a common target time. SetDSPMeas screens reports against the
 * acquisition window and keeps them in a small fixed store; SetChannelInfo remembers what each
 * channel is searching for. MsmtsComplete converts the held reports through MakeSigMeas, empties
 * the store, fills up with placeholders for channels that found nothing, adds frame timing for the
 * best candidate and passes the set to the sink. Reports thus live for one set, while channel
 * infos and frame-sync candidates carry over to the next.
 */
#include "engine/measurement/LxMeMsmtHolder.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/frame/LxUtils.h"
#include "engine/measurement/LxMeMsmtMgr.h"
#include "engine/measurement/LxMeWinMgr.h"

namespace {

constexpr const char* kModule = "lxme_msmtholder";
constexpr uint8_t kZone = 87;
constexpr double kGpsChipS = 1.0 / 1.023e6;
constexpr double kGlnsChipS = 1.0 / 511000.0;
// Metres per second as a float holds it, 10 below the defined 299792458.
constexpr double kSpeedOfLight = static_cast<double>(299792448.0f);
constexpr double kMaxSubMsDifferenceMs = 0.0205;

void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

template <typename... Args>
void Log(uint8_t zone, const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

double PositiveMod(double value, double period) {
    double r = std::fmod(value, period);
    return r < 0.0 ? r + period : r;
}

// The part of a time in ms below one millisecond.
double SubMs(double ms) {
    return ms - std::floor(ms);
}

// A start value so far below zero that an ordinary ratio beats it in the pick; memcpy moves the
// bits without reading an integer as a float.
float LowestFloat() {
    uint32_t pattern = 0xFF7FFFFDu;
    float value = 0.0f;
    std::memcpy(&value, &pattern, sizeof(value));
    return value;
}

}  // namespace

LxMeMsmtHolder::LxMeMsmtHolder(LxPeIf* sink, LxMeMsmtMgr* msmtMgr, LxMeWinMgr* winMgr)
    : sink_(sink),
      msmtMgr_(msmtMgr),
      winMgr_(winMgr),
      store_(storage_, sizeof(LxMeDspMeas), 1, index_, 70, slots_, kMaxReports),
      bestRatio_(LowestFloat()) {
    store_.Reset();
    held_.Clear();
    channelsWithInfo_.Clear();
}

// The reports are built by placement new in raw storage, so nothing destroys them unless it is
// done here.
LxMeMsmtHolder::~LxMeMsmtHolder() {
    for (uint8_t sv = 1; sv <= 70; ++sv) {
        Destroy(sv);
    }
}

// The SV check comes first so that an id outside the engine's range is not used as a key of the
// store.
LxMeDspMeas* LxMeMsmtHolder::Held(uint8_t svId) const {
    return lxme_IsEngineSv(svId) ? static_cast<LxMeDspMeas*>(store_.Find(svId)) : nullptr;
}

const LxMeDspMeas* LxMeMsmtHolder::FindReport(uint8_t svId) const {
    return Held(svId);
}

// Runs the destructor before the slot goes back to the store. Calling it for a satellite without a
// report is allowed and just clears its held_ bit.
void LxMeMsmtHolder::Destroy(uint8_t svId) {
    if (LxMeDspMeas* report = Held(svId)) {
        report->~LxMeDspMeas();
        store_.Release(svId);
    }
    if (lxme_IsEngineSv(svId)) {
        held_.Remove(svId);
    }
}

void LxMeMsmtHolder::ResetPick() {
    bestRatio_ = LowestFloat();
    bestSvId_ = 255;
    bestMsIntoSubframe_ = 0;
    bestRelationLms_ = 0;
}

int LxMeMsmtHolder::Reset() {
    for (uint8_t sv = 1; sv <= 70; ++sv) {
        Destroy(sv);
    }
    // With all reports gone the free top must stand at the last slot; another value means a slot
    // was not given back.
    if (store_.GetFreeTop() != kMaxReports - 1) {
        Fail(__LINE__);
    }
    store_.Reset();
    channelsWithInfo_.Clear();
    frameSyncCandidates_.Clear();
    ResetPick();
    return 0;
}

void LxMeMsmtHolder::RemoveSv(uint8_t svId) {
    Destroy(svId);
}

void LxMeMsmtHolder::SetMsmtSetInfo(const LxMeMsmtSetInfo& info) {
    set_.rfValue = static_cast<int16_t>(info.values[0]);
    set_.rValue = static_cast<int16_t>(info.values[1]);
    set_.value = static_cast<int16_t>(info.values[2]);
    set_.sValue = static_cast<int16_t>(info.values[3]);
    set_.measValue = static_cast<int16_t>(info.values[4]);
    // Copies the word bit for bit, without a numeric conversion.
    std::memcpy(&set_.pwrValue, &info.word, sizeof(set_.pwrValue));
}

void LxMeMsmtHolder::SetDSPMeas(LxMeDspMeas& report) {
    const uint8_t sv = report.svId;
    if (!lxme_IsEngineSv(sv)) {
        return;
    }
    Log(kZone, "LxMeMsmtHolder::SetDSPMeas(%d)\n", sv);
    // Reports of these three modes are dropped before they can replace a held one.
    if (report.mode == LxMeDspMeas::SRCH_NONFOCAL || report.mode == LxMeDspMeas::SRCH_FOCAL ||
        report.mode == LxMeDspMeas::TRK_SNIFF) {
        return;
    }
    // Holds a flagged report against the acquisition window. No window means rejection; a window
    // too wide to judge by lets the report pass.
    if (!lxme_IsSbasSv(sv) && report.Has(LxMeDspMeas::kCheckWindow) && winMgr_ != nullptr) {
        LxMeAcqWindow window;
        LxSet32 options;
        options.Add(LxMeWinMgr::kOptionPreferAiding);
        if (winMgr_->GetMeAcqWindow(sv, &window, report.timeS * 1000.0, options) == 0) {
            Log(kZone, "MsmtMgr_AcqVsAssist:: SvId%02d skipped check, rejected measurement.\n", sv);
            return;
        }
        // The limits are about 0.356 ms for GLONASS and 0.108 ms for the others; above them the
        // window says too little about the code phase.
        const double limitS = lxme_IsGlnsSv(sv) ? 182.0 * kGlnsChipS : 110.0 * kGpsChipS;
        if (window.trigTimeUncS < limitS) {
            // Compares the parts below one millisecond, so whole milliseconds play no role:
            // 1234.300 ms against a window at 98.310 ms gives -0.010, inside the 0.0205 limit.
            double d = SubMs(report.timeS * 1000.0) - SubMs(window.trigTimeStampS * 1000.0);
            if (std::fabs(d) > kMaxSubMsDifferenceMs) {
                Log(kZone, "MsmtMgr_AcqVsAssist:: SvId%02d ", sv);
                Log(kZone, "rejected, %f ms from the window\n", d);
                return;
            }
        }
    }
    LxMeDspMeas* stored = Held(sv);
    if (stored == nullptr) {
        if (store_.GetFreeTop() == LxArray::kNone) {
            // Full: a signal-level-only report goes first, else the oldest
            // acquisition report; tracking reports stay.
            LxMeDspMeas* victim = nullptr;
            bool levelOnly = false;
            for (uint8_t id = 1; id <= 70; ++id) {
                LxMeDspMeas* r = Held(id);
                if (r == nullptr) {
                    continue;
                }
                // Once a signal-level-only report is found, acquisition reports no longer compete,
                // however old they are.
                if (r->mode == LxMeDspMeas::TRK_WIPEOFF) {
                    victim = r;
                    levelOnly = true;
                } else if (!levelOnly && LxMeDspMeas::IsAcquisitionMode(r->mode) &&
                           (victim == nullptr || r->timeS < victim->timeS)) {
                    victim = r;
                }
            }
            // Only tracking reports are held, so the new report is given up rather than one of
            // them.
            if (victim == nullptr) {
                Fail(__LINE__);
                return;
            }
            Destroy(victim->svId);
        }
        void* memory = store_.GetOrAlloc(sv);
        if (memory == nullptr) {
            Fail(__LINE__);
            return;
        }
        // The store hands out raw memory, so an object must be built there before the assignment
        // below can write to it.
        stored = new (memory) LxMeDspMeas();
        stored->Reset(sv);
    }
    *stored = report;
    held_.Add(sv);
    float threshold = msmtMgr_ != nullptr ? msmtMgr_->GetXCorrThreshold() : -190.0f;
    if (report.signalStrengthDbm < threshold) {
        report.flags.Add(LxMeDspMeas::kCrossCorrelation);
        Log(kZone, "SetDSPMeasXCorr Thresh %f SvId%02d SS %f\n", static_cast<double>(threshold), sv,
            static_cast<double>(report.signalStrengthDbm));
    } else {
        report.flags.Remove(LxMeDspMeas::kCrossCorrelation);
    }
}

// Remembers the search window of a channel for the placeholders of MsmtsComplete. A zero SV, a
// zero value or a null window means the channel is idle and removes its entry.
void LxMeMsmtHolder::SetChannelInfo(uint8_t channel, uint8_t svId, uint16_t value,
                                    const LxMeAcqWindow* window) {
    if (channel >= kChannels) {
        Fail(__LINE__);
        return;
    }
    if (svId == 0 || value == 0 || window == nullptr) {
        channelsWithInfo_.Remove(channel);
        return;
    }
    ChannelInfo& info = channelInfo_[channel];
    info.svId = svId;
    info.value = value;
    // The Doppler centre, also for a Doppler taken from the aiding: the
    // window's satellite Doppler uncertainty is no Doppler.
    info.doppler = static_cast<float>(window->dopplerCentre);
    // Uncertainties are capped, here at 5e-6 and below at 1 ms, so that a wide search window
    // doesn't reach the set as it is.
    info.dopplerUnc = static_cast<float>(window->dopplerUnc < 5e-6 ? window->dopplerUnc : 5e-6);
    info.trigTimeS = static_cast<float>(window->trigTimeStampS);
    info.trigTimeUncS =
        static_cast<float>(window->trigTimeUncS < 0.001 ? window->trigTimeUncS : 0.001);
    channelsWithInfo_.Add(channel);
}

// Converts the held report to the target time: it copies the signal values, finds a base system
// time from the frame manager, then moves time, phase and uncertainties by the span between
// measurement and target. The caller must make sure that a report is held; otherwise the assertion
// is raised and a default measurement returned.
LxMeSigMeas LxMeMsmtHolder::MakeSigMeas(uint32_t targetTimeMs, uint8_t svId) {
    using M = LxMeDspMeas;
    using S = LxMeSigMeas;
    LxMeSigMeas m;
    const LxMeDspMeas* held = Held(svId);
    if (held == nullptr) {
        Fail(__LINE__);
        return m;
    }
    const LxMeDspMeas& r = *held;
    m.Reset(svId);
    m.secondId = r.channel;
    m.measurementMode = r.mode;
    if (r.Has(M::kCrossCorrelation)) {
        m.statusFlags.Add(S::kCrossCorrelation);
    }
    m.trackingState = r.status;
    if (r.Has(M::kCarrierValid)) {
        m.statusFlags.Add(S::kCarrierValid);
        if (r.Has(M::kCarrierUnusable)) {
            m.statusFlags.Add(S::kCarrierUnusable);
        }
        m.carrierValue = r.carrierPhaseUncM;
        // Flips the sign and wraps the phase into [-262144, 262144) m: 300000 becomes -300000 and
        // then 224288. The motion up to the target time is added later, without another wrap.
        double x = (-r.carrierPhaseM + 262144.0) / 524288.0;
        m.carrierPhaseM = (x - std::floor(x)) * 524288.0 - 262144.0;
    } else {
        m.statusFlags.Add(S::kCarrierUnusable);
        m.carrierPhaseM = -r.carrierPhaseM;
    }
    if (r.Has(M::kSignalStrengthValid)) {
        m.statusFlags.Add(S::kSignalStrengthValid);
        m.signalStrengthDbm = r.signalStrengthDbm;
    }
    if (r.Has(M::kCnoValid)) {
        m.statusFlags.Add(S::kCnoValid);
        m.rawSignalLevel = r.cnoDbHz;
    }
    m.accumulationCount = r.epochCount;
    m.accumulationValue = r.syncEpochCount;
    if (r.Has(M::kEpochCountValid)) {
        m.statusFlags.Add(S::kEpochCountValid);
    }
    if (r.Has(M::kCodePropagated)) {
        m.statusFlags.Add(S::kPropagated);
        // Despite its name, dopplerValue holds a propagation time in whole milliseconds;
        // MsmtsComplete compares it with maxPropagationMs.
        m.dopplerValue = static_cast<int32_t>(std::trunc(r.propagationTimeS * 1000.0));
    }
    m.doppler = r.doppler;
    m.dopplerSigma = r.dopplerUnc;
    if (r.Has(M::kPassThrough)) {
        m.statusFlags.Add(S::kPassedThrough);
    }
    m.prSigmaS = r.codePhaseUncS;
    if (r.Has(M::kCodePeakValid)) {
        m.statusFlags.Add(S::kCodePeakValid);
    }
    const double tm = r.timeS + r.codePhaseOffsetS;
    if (r.Has(M::kBitMeasured) && r.Has(M::kNavPolarity)) {
        m.statusFlags.Add(S::kBitSynced);
        // GLONASS needs the time mark as well before its bit edge may serve for timing.
        if (!lxme_IsGlnsSv(svId) || r.Has(M::kGlnsTimeMark)) {
            m.statusFlags.Add(S::kBitUsableForTiming);
        }
        if (!r.Has(M::kBitLock)) {
            Fail(__LINE__);
        }
    }

    double base = 0.0;
    bool dayTime = false;
    uint32_t dayMs = 0;
    LxMeMeasSlot* slot = msmtMgr_ != nullptr ? msmtMgr_->GetMeasSlot(svId, true) : nullptr;
    if (slot != nullptr && (lxme_IsGpsSv(svId) || lxme_IsQzssSv(svId))) {
        LxMeFrameMgr* frames = slot->GetGpsFrameMgr(svId);
        LxMeTowMeas tow;
        int status = frames != nullptr ? frames->GetTowMeas(&tow, 1) : LXME_FRAME_NOT_SYNCED;
        if (status == LXME_FRAME_SYNCED || status == LXME_FRAME_TOW_CONFIRMED) {
            if (tow.SvId != svId) {
                Fail(__LINE__);
            }
            // A whole week is added so that moving back across the start of the week can't go
            // negative; it is taken off at the end. The signed difference lets the report lie
            // before the TOW epoch: 1000 against 1020 gives -0.020 s.
            base = (tow.RcvdSysTime + 604800.0) +
                   static_cast<int32_t>(r.epochCount - tow.EpochCnt) / 1000.0;
            Log(kZone, "FrameSynced %hu SigMeasEpoch %lu TowMeasEpoch %lu TowMeasRcvdSysTime %lu\n",
                static_cast<uint16_t>(svId), static_cast<unsigned long>(r.epochCount),
                static_cast<unsigned long>(tow.EpochCnt),
                static_cast<unsigned long>(tow.RcvdSysTime));
            // The base has to fall on a 20 ms bit edge. A value just under the edge rounds to 20,
            // which is why both 0 and 20 are accepted.
            long withinBit = std::lround(PositiveMod(base * 1000.0, 20.0));
            if (withinBit != 0 && withinBit != 20) {
                Fail(__LINE__);
            }
            m.statusFlags.Add(S::kFrameSynced);
            // Frame sync alone gives a usable base, but the system time counts as valid only after
            // the TOW is confirmed.
            if (status == LXME_FRAME_TOW_CONFIRMED) {
                m.statusFlags.Add(S::kSystemTimeValid);
            }
        }
    } else if (slot != nullptr && lxme_IsGlnsSv(svId)) {
        GlonassFrameMgr* frames = slot->GetGlnsFrameMgr(svId);
        uint32_t markEpoch = 0;
        uint8_t syncfound = 0;
        uint8_t timefound = 0;
        uint8_t confirmed = 0;
        if (frames != nullptr &&
            frames->GetSysTime(&markEpoch, &dayMs, &syncfound, &timefound, &confirmed) != 0 &&
            syncfound != 0) {
            m.statusFlags.Add(S::kFrameSynced);
            if (timefound != 0) {
                dayTime = true;
                // The same scheme as for GPS, with a day in place of the week.
                base = (static_cast<double>(dayMs) + 86400000.0 +
                        static_cast<int32_t>(r.epochCount - markEpoch)) /
                       1000.0;
                // A day time not yet confirmed by the frames still counts as valid if it agrees
                // with the aiding; without a window manager there is none to ask.
                if (confirmed != 0 || (winMgr_ != nullptr && LxMeMsmtMgr::GlnsTimeAgreesWithAiding(
                                                                 base, tm, r.doppler, r.dopplerUnc,
                                                                 winMgr_->GetSatAidSet()))) {
                    m.statusFlags.Add(S::kSystemTimeValid);
                }
            }
        }
    }

    const double dt = targetTimeMs / 1000.0 - tm;
    Log(kZone, "PropTime %hu TargetTimeLms %.6f MsmtTimeStampLms %.6f\n",
        static_cast<uint16_t>(svId), static_cast<double>(targetTimeMs), tm * 1000.0);
    auto propMs = static_cast<int32_t>(std::trunc(dt * 1000.0));
    // Spans under 2 s are not counted: 300 ms of earlier propagation stays 300 after 1.5 s more,
    // but becomes 2800 after 2.5 s.
    if (std::abs(propMs) >= 2000) {
        m.dopplerValue += propMs;
    }
    if (std::abs(m.dopplerValue) >= 500) {
        m.statusFlags.Add(S::kPropagated);
    }
    // Uncertainty grows with the absolute span, as moving back in time loses accuracy just like
    // moving forward.
    m.dopplerSigma += 6e-10 * std::fabs(dt);
    m.prSigmaS += std::fabs(dt) * r.dopplerUnc;
    // Doppler is a fraction of the speed of light here: 1e-6 over 0.5 s moves the phase by about
    // 150 m.
    m.carrierPhaseM += r.doppler * kSpeedOfLight * dt;
    // Turns the receiver's span into a span of transmit time; a Doppler of 1e-6 stretches 1 s to
    // about 1.000001 s.
    const double dtDash = dt / (1.0 - r.doppler);
    double t = base + dtDash;
    if (dayTime) {
        // The decoded day time and the propagated time must lie on the same side of 10800 s into
        // the day, each more than 1 s away from it. With dayMs 10798000 and t 97199.5, which is
        // 86400 + 10799.5, the day base is dropped and the time is treated as unsynchronised.
        bool invalid = dayMs < 10799000 ? t >= 97199.0 : dayMs <= 10801000 ? true : t <= 97201.0;
        if (invalid) {
            m.statusFlags.Remove(S::kFrameSynced);
            m.statusFlags.Remove(S::kSystemTimeValid);
            t = dtDash;
        }
    }
    // A negative span becomes a huge unsigned number on purpose: adding it to a 32-bit unsigned
    // count wraps around and moves the count back.
    auto epochs = static_cast<uint32_t>(static_cast<int32_t>(std::lround(dtDash * 1000.0)));
    m.accumulationCount += epochs;
    m.accumulationValue += epochs;
    if (LxMeDspMeas::IsAcquisitionMode(r.mode)) {
        m.accumulationCount = 0;
        m.statusFlags.Remove(S::kEpochCountValid);
    }
    if (t >= 0.0) {
        m.transmitTimeS = t;
        Log(kZone, "RcvdSysTime Path 1 Sv %hu RstLms %.6f\n", static_cast<uint16_t>(svId),
            m.transmitTimeS * 1000.0);
    } else {
        // Reached mostly without a base, when the target lies before the measurement. What remains
        // is the position inside a 20 ms bit: -0.0063 s becomes 0.0137 s, and the time no longer
        // counts as system time.
        m.transmitTimeS = PositiveMod(t, 0.02);
        if (!lxme_IsGlnsSv(svId)) {
            m.statusFlags.Remove(S::kFrameSynced);
        }
        m.statusFlags.Remove(S::kSystemTimeValid);
        Log(kZone, "RcvdSysTime Path 2 Sv %hu RstLms %.6f RemovedFrameSync\n",
            static_cast<uint16_t>(svId), m.transmitTimeS * 1000.0);
    }
    // Takes off the day or week added to the base. A TOW of 100 s with 250 epochs and 0.05 s of
    // span reaches here as 604900.3 and leaves as 100.3.
    if (lxme_IsGlnsSv(svId)) {
        if (m.transmitTimeS >= 86400.0) {
            m.transmitTimeS -= 86400.0;
        }
    } else if (m.transmitTimeS >= 604800.0) {
        m.transmitTimeS -= 604800.0;
    }
    return m;
}

void LxMeMsmtHolder::MsmtsComplete(uint32_t targetTimeMs, uint32_t maxPropagationMs,
                                   bool weakSignals, bool firstFixOver) {
    using S = LxMeSigMeas;
    set_.Clear();
    // Has an entry for each value of a uint8_t, so a report's channel can index it without a range
    // check, unlike channelInfo_.
    bool channelUsed[256] = {};
    LxSet96 inSet;
    uint32_t count = 0;
    const bool factoryTest = winMgr_ != nullptr && winMgr_->IsFactoryTestActive();
    for (uint8_t sv = 1; sv <= 70; ++sv) {
        const LxMeDspMeas* report = Held(sv);
        if (report == nullptr) {
            continue;
        }
        LxMeSigMeas m = MakeSigMeas(targetTimeMs, sv);
        if (m.dopplerSigma < 0.0 || m.prSigmaS < 0.0 || m.carrierValue < 0.0) {
            Fail(__LINE__);
        }
        if (m.dopplerValue > static_cast<int32_t>(maxPropagationMs)) {
            continue;
        }
        // Without this flag LxMeMkf::MeasUpdate ignores a measurement, so weak signals don't steer
        // the clock filters.
        if (weakSignals) {
            m.statusFlags.Remove(S::kCodePeakValid);
        }
        if (report->mode == LxMeDspMeas::MODE1_HACQ ||
            report->mode == LxMeDspMeas::MODE1_NOT_HACQ ||
            (report->mode == LxMeDspMeas::MIXMODE && firstFixOver)) {
            // Sets a floor of 1.6e-8, about 4.8 m/s, for these modes, so their Doppler can't claim
            // to be better than that.
            if (m.dopplerSigma < 1.6e-8) {
                m.dopplerSigma = 1.6e-8;
            }
        }
        const bool relation = report->Has(LxMeDspMeas::kFrameRelation);
        Log(kZone, "<MsmtsComplete><PRN%i - Flags:%s,%s>\n", sv,
            m.Has(S::kSystemTimeValid) ? "SYSTEMTIME" : "systemtime",
            relation ? "DSPFRAMESYNC" : "dspframesync");
        // Candidates have a frame relation but neither sync flag; they leave once both flags are
        // set. In the mixed cases a satellite keeps the state it had from earlier calls.
        if (!m.Has(S::kSystemTimeValid) && !m.Has(S::kFrameSynced) && relation) {
            frameSyncCandidates_.Add(sv);
        } else if (m.Has(S::kSystemTimeValid) && m.Has(S::kFrameSynced) && relation) {
            frameSyncCandidates_.Remove(sv);
        }
        if (factoryTest && !lxme_IsGlnsSv(sv)) {
            m.svId = winMgr_->GetTestSvId();
        }
        m.signalStrengthDbm += msmtMgr_ != nullptr ? msmtMgr_->GetSignalStrengthOffset() : 0.0f;
        // Such a report tells the signal level and nothing else, so all flags but the C/N0 one are
        // cleared.
        if (report->mode == LxMeDspMeas::TRK_WIPEOFF) {
            const bool cno = m.Has(S::kCnoValid);
            m.statusFlags.Clear();
            if (cno) {
                m.statusFlags.Add(S::kCnoValid);
            }
        }
        const uint8_t channel = report->channel;
        m.meByte = channel < kChannels && channelsWithInfo_.IsNotMember(channel) == 0
                       ? static_cast<uint8_t>(channelInfo_[channel].value)
                       : 0;
        if (count >= LxMeMsmtSet::kMaxMeas) {
            Fail(__LINE__);
            continue;
        }
        // Written first and counted only if the channel is new. If SV 5 and SV 9 both report
        // channel 3, SV 5 keeps its entry, while SV 9 lands in the next one, to be overwritten by
        // the next report or reset below.
        set_.meas[count] = m;
        if (!channelUsed[channel]) {
            channelUsed[channel] = true;
            // The set takes members below 96, so larger ids share entry 0.
            inSet.Add(m.svId < 96 ? m.svId : 0);
            ++count;
        }
    }
    // The set now has its own copies, so all reports go, including those skipped above; none is
    // used for a second set.
    for (uint8_t sv = 1; sv <= 70; ++sv) {
        Destroy(sv);
    }
    if (store_.GetFreeTop() != kMaxReports - 1) {
        Fail(__LINE__);
    }
    if (count < LxMeMsmtSet::kMaxMeas) {
        // The slot after the last counted entry may hold an entry of a used
        // channel; it is no measurement.
        set_.meas[count].Reset(LX_ME_NO_SV);
    }
    // Adds a placeholder for each channel that is searching but gave no measurement, unless its
    // satellite is already in the set. It carries the centre and the width of the search window in
    // place of measured values.
    for (uint8_t channel = 0; channel < kChannels; ++channel) {
        const ChannelInfo& info = channelInfo_[channel];
        if (channelsWithInfo_.IsNotMember(channel) != 0 || channelUsed[channel] ||
            inSet.IsNotMember(info.svId) == 0) {
            continue;
        }
        if (count >= LxMeMsmtSet::kMaxMeas) {
            // The set has no room left for the searching channels.
            break;
        }
        LxMeSigMeas& m = set_.meas[count++];
        m.Reset(info.svId);
        m.secondId = channel;
        m.meByte = static_cast<uint8_t>(info.value);
        m.doppler = info.doppler;
        m.dopplerSigma = info.dopplerUnc;
        m.transmitTimeS = info.trigTimeS;
        m.prSigmaS = info.trigTimeUncS;
        m.statusFlags.Add(S::kPlaceholder);
        // Keeps a second channel searching for the same satellite from adding another placeholder.
        inSet.Add(info.svId);
    }
    // Has to be set before the pick, which computes the frame offset from it.
    set_.lms = targetTimeMs;
    if (!frameSyncCandidates_.IsEmpty()) {
        PickBestSvId4FrameSyncOnly(frameSyncCandidates_, set_);
    }
    if (sink_ != nullptr) {
        sink_->SetMeasurements(&set_);
    }
}

// Gives frame timing to the one candidate with the highest sync ratio. It reads the reports in the
// measurement slots, because MsmtsComplete has emptied the store by the time it calls this.
void LxMeMsmtHolder::PickBestSvId4FrameSyncOnly(const LxSet96& candidates, LxMeMsmtSet& set) {
    ResetPick();
    for (uint8_t sv = 1; sv <= 70; ++sv) {
        if (candidates.IsNotMember(sv) != 0 || msmtMgr_ == nullptr) {
            continue;
        }
        LxMeMeasSlot* slot = msmtMgr_->GetMeasSlot(sv, false);
        if (slot == nullptr || !slot->meas.Has(LxMeDspMeas::kFrameRelation)) {
            continue;
        }
        const LxMeDspMeas& r = slot->meas;
        Log(kZone, "<PickBestSvId4FrameSyncOnly><PRN%i - Flags:%s - Ratio:%0.6f,%0.6f>\n", sv,
            "DSPFRAMESYNC", static_cast<double>(r.frameSyncRatio), static_cast<double>(bestRatio_));
        // The strict comparison leaves a tie with the lower SV number.
        if (r.frameSyncRatio > bestRatio_) {
            if (!lxme_IsGpsSv(sv) && !lxme_IsGlnsSv(sv)) {
                Fail(__LINE__);
                continue;
            }
            bestRatio_ = r.frameSyncRatio;
            bestSvId_ = sv;
            bestMsIntoSubframe_ = r.msIntoSubframe;
            bestRelationLms_ = r.relationLms;
        }
    }
    if (bestSvId_ == 255) {
        return;
    }
    // The frame relation repeats every 2 s for GLONASS and every 6 s for GPS.
    const uint32_t period = lxme_IsGlnsSv(bestSvId_) ? 2000 : 6000;
    for (LxMeSigMeas& m : set.meas) {
        // The first entry without a satellite marks the end of the set.
        if (m.svId == LX_ME_NO_SV) {
            break;
        }
        if (m.svId != bestSvId_) {
            continue;
        }
        // With lms 20000, a relation at 7000 and a GPS satellite, 13000 leaves 1000 ms; 1200 ms
        // into the subframe make it 2.2 s, so a transmit time of 0.0137 becomes 2.2137.
        const double offsetMs = static_cast<double>((set.lms - bestRelationLms_) % period);
        const double before = m.transmitTimeS;
        m.transmitTimeS += (offsetMs + bestMsIntoSubframe_) / 1000.0;
        // The time is now known within the frame but not within the week or day, so
        // kSystemTimeValid is left as it is.
        m.statusFlags.Add(LxMeSigMeas::kFrameSynced);
        Log(kZone,
            "<PickBestSvId4FrameSyncOnly> <PRN %u> frameoffset %.6f(%.6f) targettime=%lu "
            "relationship lms=%lu subframeinms=%lu %s\n",
            static_cast<unsigned>(bestSvId_), m.transmitTimeS, before,
            static_cast<unsigned long>(set.lms), static_cast<unsigned long>(bestRelationLms_),
            static_cast<unsigned long>(bestMsIntoSubframe_), "FRAMESYNC");
    }
}
