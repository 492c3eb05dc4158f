/*
 * Runs the tracking phase of a channel as a machine of two states, running and waiting to be
 * killed. Entering the running state reads the acquisition window, derives the parameters from it,
 * programs the chip and sends the trigger. Each track packet then goes through HandleTrackPacket,
 * which clears the kill and restart requests, has the packet processed and acts on the requests
 * left standing. The helpers for missing measurements, interference, weak signals and aiding only
 * raise those two flags and leave the change of state to that handler. A channel timer covers the
 * case that packets stop.
 */
#include "engine/tracking/LxDspTrk.h"

#include <cmath>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/pmm/LxMeChipTables.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/measurement/LxMeAcqWindow.h"

namespace {

constexpr uint8_t kZone = 127;
constexpr const char* kModule = "lxdsp_trk";
// When this bit is set in signalFlags_, EnterRunning adds member 0 to the flags of its window
// request.
constexpr uint32_t kSigWindowOption = 1u << 12;
constexpr uint8_t kStringHalfBits = 200;

const char* Tf(bool b) {
    return b ? "T" : "F";
}

}  // namespace

// The initialisers rely on construction order: the base comes first, so signalFlags_ can be read,
// and lssLink_ is declared before filter_, so the filter is given a link that already exists.
LxDspTrk::LxDspTrk(LxDspChanAdapter* adapter, const LxSet32& options, uint32_t unitTestOverride)
    : LxDspBase(0, kZone, adapter, options, &LxDspTrk::Initial),
      filter_(LxMeDspFilter::ThresholdsFor((signalFlags_ & kSigSbas) != 0), &lssLink_),
      unitTestOverride_(unitTestOverride) {
    CheckPatch(0);
    if (options.IsNotMember(0) == 0) {
        // The tracking task has no form without the feature this bit removes.
        lxme_Assert(kModule, __LINE__);
    }
    algorithm_ = kAlgorithm;
    chipAlgorithm_ = lxme_ecpu_algo_code(kAlgorithm);
}

// The queue is handed over before the channel is registered, so events routed to the channel have
// a place to wait.
void LxDspTrk::StartTask() {
    Start(adapter_->GetChannel(), QueueStorage(), kQueueLength, nullptr);
    RegisterChannel();
}

QState LxDspTrk::Initial(QHsm* me, const LxHsmEvent*) {
    lxme_Log(kZone, "Trk_initial\n");
    static_cast<LxDspTrk*>(me)->InitTransition(kRunning);
    return nullptr;
}

// Position 7 becomes 8 and 199 wraps to 0, each moving the trigger by 10 ms scaled by (1 -
// doppler). The value for "no position", 255, is odd as well and needs its own test, or it would
// turn into position 56.
void LxDspTrk::RealignGlnsBit(uint8_t* bitPosition, double* triggerTimeS, double doppler) {
    if (*bitPosition == kNoBitPosition || (*bitPosition & 1u) == 0) {
        return;
    }
    *bitPosition = static_cast<uint8_t>((*bitPosition + 1u) % kStringHalfBits);
    *triggerTimeS += (1.0 - doppler) * 0.01;
}

// An interval longer than nominal gives a negative error: 1.000002 s at a period of 1000 ms spans
// one period and yields about -2000 ppb.
double LxDspTrk::RateErrorPpb(double intervalS, uint16_t packetPeriodMs, int8_t* periods) {
    const double periodS = packetPeriodMs * 0.001;
    long n = std::lround(intervalS / periodS);
    // The count has to fit an int8_t before the cast. An interval of 200 periods is compared with
    // 127 instead, which gives about -5.7e8 ppb and so fails the limit in CheckPacketInterval.
    if (n > 127 || n < -128) {
        n = 127;
    }
    int8_t k = static_cast<int8_t>(n);
    // An interval under half a period rounds to 0, which would divide by zero below. Taken as one
    // period, 0.3 s gives about +7e8 ppb.
    if (k <= 0) {
        k = 1;
    }
    if (periods != nullptr) {
        *periods = k;
    }
    return (intervalS / (periodS * k) - 1.0) * -1e9;
}

// From state 0 the input bits 1,0,1,1 decode to 1,1,0,1. The state is carried on through the
// pointer, so consecutive blocks must be decoded in order with the same state variable.
void LxDspTrk::DecodeDifferentialBits(const uint32_t* in, uint32_t bitCount, uint8_t* state,
                                      uint32_t* out) {
    const uint32_t words = (bitCount + 31) / 32;
    for (uint32_t w = 0; w < words; ++w) {
        // Only the last word can be partial: 50 bits make two words of 32 and 18 bits, while 64
        // bits make two full ones.
        const uint32_t bits = w + 1 < words || bitCount % 32 == 0 ? 32 : bitCount % 32;
        uint32_t decoded = 0;
        for (uint32_t b = 0; b < bits; ++b) {
            if ((in[w] >> (31 - b)) & 1u) {
                *state ^= 1u;
            }
            decoded |= static_cast<uint32_t>(*state & 1u) << (31 - b);
        }
        // Stored after the whole input word has been read, so in and out may be the same array.
        out[w] = decoded;
    }
}

bool LxDspTrk::CheckPacketInterval(double intervalS) {
    if (intervalS < 0.0) {
        killPending_ = 1;
        lxme_Log(kZone,
                 "TRK: SVID%02d, There was a programming error detected in the NCO (serial "
                 "error?), track is restarting\n",
                 SvId());
        return false;
    }
    int8_t n = 1;
    const double e = RateErrorPpb(intervalS, kPacketPeriodMs, &n);
    lxme_Log(kZone, "ApproxPpbTrk%02d=%f (num blocks=%d)\n", SvId(), e, n);
    // At a period of one second the limit of 6000 ppb is 6 microseconds: 1.000005 s passes and
    // 1.000007 s raises the kill.
    if (std::fabs(e) > kMaxRateErrorPpb) {
        killPending_ = 1;
        lxme_Log(kZone, "TRK: SVID%02d, Track Doppler is too large, track is restarting\n", SvId());
        return false;
    }
    return true;
}

// The count runs over consecutive packets, and one complete packet clears it. A later rule
// overrides an earlier one: the 61st miss first asks for aided mode and then ends as Restart or
// Kill.
LxDspTrk::MissingAction LxDspTrk::CountMissingMeas(bool complete, bool highSpeed, bool aidingGood,
                                                   LxSet32* filterOut) {
    if (complete) {
        missingCount_ = 0;
        return MissingAction::None;
    }
    ++missingCount_;
    lxme_Log(kZone, "SvId%02d No track Measurements, count =%d\n", SvId(), missingCount_);
    MissingAction action = MissingAction::None;
    // True from the ninth miss on. Dropping member 2 and adding member 3 starts the aided mode in
    // UpdateTrackAidingMode, and keeps such a packet from counting there as a recovery.
    if (missingCount_ > kMissingForAidedMode) {
        lxme_Log(kZone,
                 "SvId%02d Too many consectutive missing measurements, entering track aided "
                 "mode \n",
                 SvId());
        if (filterOut != nullptr) {
            filterOut->Remove(2);
            filterOut->Add(3);
        }
        action = MissingAction::AidedMode;
    }
    if (highSpeed) {
        // The fifth miss kills at high speed, before aided mode is reached. A track that has
        // already missed more packets when high speed sets in dies at its next miss.
        if (missingCount_ > kMissingWhileDriving) {
            lxme_Log(kZone,
                     "SvId%02d Too many consectutive missing measurements when driving, killing "
                     "track \n",
                     SvId());
            killPending_ = 1;
            action = MissingAction::Kill;
        }
    } else if (missingCount_ > kMissingLimit) {
        // Good aiding makes a fresh start worthwhile; without it the channel is given up.
        if (aidingGood) {
            restartPending_ = 1;
            action = MissingAction::Restart;
        } else {
            killPending_ = 1;
            action = MissingAction::Kill;
        }
        // Cleared so that the next restart or kill request comes only after another full run of
        // misses.
        missingCount_ = 0;
    }
    return action;
}

// Each history is judged alone, so three flat packets in one and two in the other do not add up.
// From 0x0F a further flat packet gives 0x1F and kills; one packet that is not flat keeps its
// history below the limit for the next four.
bool LxDspTrk::ShiftCwTest(bool flat5, bool flat20) {
    cwTest5_ = static_cast<uint8_t>((cwTest5_ << 1) | (flat5 ? 1u : 0u));
    cwTest20_ = static_cast<uint8_t>((cwTest20_ << 1) | (flat20 ? 1u : 0u));
    if ((cwTest5_ & 0x1Fu) != 0x1Fu && (cwTest20_ & 0x1Fu) != 0x1Fu) {
        return false;
    }
    lxme_Log(kZone, "SvId%02d CW Test used to reject measurement and kill track\n", SvId());
    killPending_ = 1;
    return true;
}

// Does nothing until member 3 asks for the mode. After that each call ends in one of four ways:
// the mode recovers, a correction is queued, a restart is asked for, or the track is killed.
void LxDspTrk::UpdateTrackAidingMode(bool lssPacket, uint32_t peakFitValidity, LxSet32* out) {
    if (killPending_ != 0) {
        return;
    }
    if (aidingModeActive_ == 0) {
        if (out->IsNotMember(3) != 0) {
            return;
        }
        lxme_Log(kZone, "SvId%02dTrackAidingModeInitialize LMS %.9f\n", SvId(), m_dTimeStampSecs);
        aidingModeBlocks_ = 0;
        aidingModeActive_ = 1;
        aidingModeTotal_ = 0.0f;
        out->Remove(3);
    }
    // Tested before the count goes up, so 31 calls are worked through and the 32nd asks for a
    // restart.
    if (aidingModeBlocks_ > kAidingModeMaxBlocks) {
        restartPending_ = 1;
        return;
    }
    // Drops what was queued before, so the aiding becomes the only code and carrier source;
    // ApplyAidingCorrections asserts when it finds two of a kind.
    aiding_.Reset();
    ++aidingModeBlocks_;
    // Has to be evaluated before member 3 is removed below, since a request still standing means
    // the weak-signal result is not good enough to leave the mode.
    const bool lssGood =
        out->IsNotMember(1) == 0 && out->IsNotMember(2) == 0 && out->IsNotMember(3) != 0;
    out->Remove(3);
    if (!lssPacket && peakFitValidity == 1) {
        lxme_Log(kZone,
                 "SvId%02dTrackAidingModeRecovered due to good HSS after %03d blocks LMS %.9f\n",
                 SvId(), aidingModeBlocks_, m_dTimeStampSecs);
        aidingModeActive_ = 0;
        return;
    }
    if (lssPacket && lssGood) {
        lxme_Log(kZone,
                 "SvId%02dTrackAidingModeRecovered due to good LSS after %03d blocks LMS %.9f\n",
                 SvId(), aidingModeBlocks_, m_dTimeStampSecs);
        aidingModeActive_ = 0;
        return;
    }
    if (!aidingCheck_.valid) {
        lxme_Log(102, "SvId%02dTrackAidingModeFailed\n", SvId());
        aidingModeActive_ = 0;
        killPending_ = 1;
        return;
    }
    const float e = aidingCheck_.codeErrorDelays;
    // Only errors under 8 delays, or 4 chips at two delays per chip, are steered out. A larger one
    // asks for a restart.
    if (std::fabs(e) < kAidingModeMaxCorrection) {
        aidingModeTotal_ += e;
        aiding_.Set(0, e);
        // Source 11 is a carrier source, which is sent with the command's flag argument at 1;
        // source 0 above is a code source with the full factor of -1.
        aiding_.Set(11, aidingCheck_.aidDoppler);
        lxme_Log(kZone,
                 "SvId%02dTrackAidingModeCorrection LMS %.3f CodeAdjustmentInDelays %.2f "
                 "DopplerPpb %g TotalAdjustmentInDelays=%.2f\n",
                 SvId(), m_dTimeStampSecs, e, aidingCheck_.aidDoppler * 1e9, aidingModeTotal_);
    } else {
        restartPending_ = 1;
    }
}

uint8_t LxDspTrk::SetMultipathIndicator(float s, float v, float q, float fit) {
    // NaN and infinity are replaced by 1.0, which passes the 0.29 test, so the fit and v decide
    // the result.
    if (!std::isfinite(q)) {
        lxme_Log(kZone, "SetMultipathIndicator: fErrQuelbrit %s\n", std::isnan(q) ? "NaN" : "INF");
        q = 1.0f;
    }
    uint8_t result = 1;
    // The tests run in order, and a strong signal or a low q settles the result at 1 whatever the
    // fit. With s = -130, q = 0.5 and v = 0.3, a fit of 0.2 gives 2 and a fit of 1.2 gives 3.
    if (s >= -126.0f || q < 0.29f) {
        result = 1;
    } else if (std::fabs(fit) > 1.0f || v > 0.5f) {
        result = 3;
    } else if (v > 0.2f) {
        result = 2;
    }
    lxme_Log(kZone,
             "SetMultipathIndicator: fHssSS=%.1f, fVorlans=%.3f, fQuelbrit=%.3f, fFit=%.3f  "
             "Indicator = %d\n",
             s, v, q, fit, result);
    return result;
}

uint8_t LxDspTrk::SigStrengthToCount(float s) {
    struct Step {
        float above;
        uint8_t count;
    };
    // The thresholds must stay in falling order because the first one exceeded wins: -149 fails
    // the first three and gives 4. The comparison is strict, so exactly -140 gives 2, and -159 or
    // less gives 32.
    static constexpr Step kSteps[] = {{-140.0f, 1},  {-147.0f, 2},  {-148.5f, 3},
                                      {-150.0f, 4},  {-153.0f, 8},  {-154.0f, 10},
                                      {-155.0f, 12}, {-158.0f, 20}, {-159.0f, 24}};
    for (const Step& step : kSteps) {
        if (s > step.above) {
            return step.count;
        }
    }
    return 32;
}

// With t = 5, b1 = 9 and b2 = 3, w is 0.054 and v is 0.02835, which gives 7078, 382, 83, 13382 and
// 537. The added 0.5 makes the truncating cast round to nearest.
void LxDspTrk::LoopCoefficients(uint8_t t, float b1, float b2, uint16_t out[5]) {
    const double w = b1 * 1.2 * t * 0.001;
    const double v = t * b2 * 1.89 * 0.001;
    const double values[5] = {w * 131072.0 + 0.5, w * w * 131072.0 + 0.5,
                              w * w * w * 524288.0 + 0.5, v * 1048576.0 * 0.45015815 + 0.5,
                              v * v * 2097152.0 / 3.1415927 + 0.5};
    for (int i = 0; i < 5; ++i) {
        // Only the low 16 bits are kept, so the inputs must keep each value under 65536; for the
        // first one that means w below about 0.5.
        out[i] = static_cast<uint16_t>(static_cast<uint32_t>(values[i]));
    }
}

// Sources 0 to 7 correct the code and 9 to 12 the carrier. A second source of either kind asserts
// and is not sent, while the first has already gone out.
void LxDspTrk::ApplyAidingCorrections() {
    static constexpr float kFactor[8] = {-1.0f, -0.2f, -1.0f, -1.0f, -0.15f, -0.75f, -0.2f, -1.0f};
    LxMeAsicIf* asicIf = adapter_->GetAsicIf();
    uint32_t codeSources = 0;
    float hit = 0.0f;
    for (uint16_t source = 0; source < 8; ++source) {
        if (aiding_.Has(source) == 0) {
            continue;
        }
        if (++codeSources > 1) {
            lxme_Assert(kModule, __LINE__);
            break;
        }
        hit = static_cast<float>(aiding_.Value(source)) * kFactor[source];
        // Only full-strength sources take back the earlier hits: an error of 3 delays after hits
        // of -1 and -0.5 gives -3 + 1.5 = -1.5. The exact comparison holds because the factors are
        // plain table constants.
        if (kFactor[source] == -1.0f) {
            hit -= lastCodeHit_ + prevCodeHit_;
        }
        lxme_Log(kZone, "NCO Code Hit %f Delays, source=%d\n", hit, source);
        if (asicIf != nullptr) {
            LxMeCmdCodeNco(2, hit, asicIf).Send(static_cast<uint8_t>(channel_));
        }
    }
    uint32_t carrierSources = 0;
    for (uint16_t source = 9; source <= 12; ++source) {
        if (aiding_.Has(source) == 0) {
            continue;
        }
        if (++carrierSources > 1) {
            lxme_Assert(kModule, __LINE__);
            break;
        }
        const uint32_t word = lxdsp_CarrierNcoValue(Cfg(), aiding_.Value(source), SvId());
        // A word of 0 counts as a failed conversion and is not sent.
        if (word == 0) {
            lxme_Assert(kModule, __LINE__);
            continue;
        }
        if (asicIf != nullptr) {
            // The chip takes the word at the end of the block under way, so
            // the carrier increment stays the word that block runs: the next
            // read-back is checked against that one, and brings the new word
            // in after it.
            LxMeCmdCarrierNco(word, source >= 11 ? 1u : 0u, 2, asicIf)
                .Send(static_cast<uint8_t>(channel_));
        }
    }
    // Shifted on each call, also when no code source was queued and hit is 0, so a hit drops out
    // of the sum after two more calls.
    prevCodeHit_ = lastCodeHit_;
    lastCodeHit_ = hit;
}

// With a limit of 3, three unlocked packets count 1, 2, 3 and the third returns true, leaving -1.
// The next packet only brings the counter to 0, locked or not. A locked packet in between clears
// the count.
bool LxDspTrk::CountUnlock(int8_t* counter, bool unlock, bool wild, int8_t limit) {
    if (*counter < 0) {
        ++*counter;
        return false;
    }
    *counter = unlock ? static_cast<int8_t>(*counter + 1) : 0;
    if ((unlock && wild) || *counter >= limit) {
        *counter = -1;
        return true;
    }
    return false;
}

bool LxDspTrk::CountSbasLowSignal(float dbm) {
    if (dbm > kSbasWeakDbm) {
        sbasLowCount_ = 0;
        return true;
    }
    // Stops at 255, since wrapping to 0 would make a weak track look good again.
    if (sbasLowCount_ < 255) {
        ++sbasLowCount_;
    }
    status_.Set(kFlagSbasWeak, sbasLowCount_ > 4);
    if (sbasLowCount_ > 4) {
        lxme_Log(kZone, "ProcessTrack killing track because m_ucWaasLowCnt = %u > 4\n",
                 sbasLowCount_);
        killPending_ = 1;
        return false;
    }
    return true;
}

// The order matters: carrier set to zero, code mode, GLONASS settings, loops, data wipe-off and
// last the trigger, so the channel is fully programmed when it is told to start.
void LxDspTrk::StartTrack(double t, double d, uint8_t b) {
    // A start takes whatever restart was asked for before it.
    restartPending_ = 0;
    uint8_t codeMode = IsSbas() ? 3 : 7;
    if (UnitTest()) {
        // Override 1 selects mode 1, 2 to 4 select mode 3, and 5 or more keeps the mode of the
        // satellite system.
        codeMode = unitTestOverride_ == 1 ? 1 : (unitTestOverride_ < 5 ? 3 : codeMode);
    }
    LxMeAsicIf* asicIf = adapter_->GetAsicIf();
    const auto chan = static_cast<uint8_t>(channel_);
    if (asicIf != nullptr) {
        LxMeCmdCarrierNco(0, 0, 0, asicIf).Send(chan);
    }
    M3Zoom(acqCoh_, 0, codeMode, d);
    // May move t, so it has to run before the trigger time is stored and sent.
    if (IsGlonass()) {
        StartGlonass(&t, d, b);
    }
    trackParams_ = DefaultTrackParams();
    ProgramTrack(trackParams_);
    if (asicIf != nullptr && (signalFlags_ & kSigLegacyCommand) != 0) {
        LxMeCmdTaskFlag(1, asicIf).Send(chan);
    }
    const LxMeAsicCfg* cfg = adapter_->GetAsicCfg();
    if (asicIf != nullptr && IsGlonass() && cfg != nullptr && cfg->glonassWipeOff != 0) {
        LxMeDspCmd wipeoff(30, 1, asicIf);
        wipeoff.SetWord(0, kGlnsWipeoffDspWord);
        wipeoff.Send(chan);
    }
    startTriggerS_ = t;
    lxme_Log(kZone, "StartTrack (SvId%02d chan %hu): dTrigTime = %.12f dDopplerPpb = %.3f\n",
             SvId(), channel_, t, d * 1e9);
    SendTrigger(t, 0, false, 0);
}

void LxDspTrk::EnterRunning() {
    LxMeAcqWindow window;
    LxSet32 flags;
    if ((signalFlags_ & kSigWindowOption) != 0) {
        flags.Add(0);
    }
    ReadAcqWindow(adapter_->GetTargetTimeLms(), flags, &window);
    // Must come before StartTrack, which uses the coherent length set here.
    ParameterInitialization(window);
    // 4.5 s for the first packet or trigger; each one handled later sets 6.5 s.
    ArmChannelTimer(kEntryTimeoutMs);

    double t = TriggerTimeOf(window);
    const double d = window.dopplerCentre;
    if (IsSbas()) {
        // A half-bit restart moves an SBAS track by one of the 2 ms
        // symbol's halves.
        t += adapter_->GetContinuousTrackFlag() / 1000.0 * (1.0 - d);
    }
    uint8_t b = window.glnsStrPhsInSym;
    const bool realign = (signalFlags_ & kSigRealign) != 0;
    lxme_Log(kZone,
             "TrkRunning entry SvId %02u [IsGlns %s, Restart %s Realign %s BitPosition %d "
             "Trigtime[%lf,",
             SvId(), Tf(IsGlonass()), Tf((signalFlags_ & kSigRestart) != 0), Tf(realign), b, t);
    if (IsGlonass() && realign) {
        RealignGlnsBit(&b, &t, d);
    }
    lxme_Log(kZone, "%lf] BitPosition %d]\n", t, b);
    StartTrack(t, d, b);
    RecordStart(window);
}

void LxDspTrk::ParameterInitialization(const LxMeAcqWindow& window) {
    startFlags_[0] = window.Has(LxMeAcqWindow::kTimeTagBitAligned) ? 1 : 0;
    startFlags_[1] = window.Has(LxMeAcqWindow::kTimingFromBit) ? 1 : 0;
    startFlags_[2] = window.Has(LxMeAcqWindow::kBitValid) ? 1 : 0;
    // SBAS gets 2 ms to stay within its 2 ms symbol; the other systems get 5 ms.
    acqCoh_ = IsSbas() ? 2 : 5;
    if (unitTestOverride_ != 0) {
        acqCoh_ = static_cast<uint8_t>(unitTestOverride_);
        lxme_Log(kZone, "LxDspTrk::ParameterInitialization: unit test overriding AcqCoh = %lu\n",
                 static_cast<unsigned long>(unitTestOverride_));
    }
    // Every track packet closes one packet period of channel time: the first
    // one's time is a period after the trigger, and each adds a period to the
    // epoch count.
    blockLength_ = kPacketPeriodMs;
    firstBlockLength_ = kPacketPeriodMs;
    trackParams_ = DefaultTrackParams();
    // The packet decoder reads the correlator's mode from the same word the
    // track program sends.
    corrModeByte_ = trackParams_.correlatorMode;
    filter_.Init(window.dopplerCentre, SvId(), static_cast<uint8_t>(channel_));
}

void LxDspTrk::HandleTrackPacket(const LxMeRspPacket& packet) {
    // Packet channels count from 1, so 0 names no channel and is dropped before any state is
    // touched.
    if (packet.GetChannel() == 0) {
        return;
    }
    status_.Clear();
    // Kill and restart are requests of one packet: a restart the search
    // object has not taken yet is asked again only by a packet that needs
    // it, and a later good packet is measured as usual.
    killPending_ = 0;
    restartPending_ = 0;
    if (packet.GetChannel() - 1 != channel_) {
        return;
    }
    // Read before the packet is processed, so the verdict rests on the state in which the packet
    // arrived.
    const bool noTrigger = trigTime_ < 0.0;
    status_.Set(kFlagNoTrigger, noTrigger);
    ProcessTrackPacket(packet);
    if (noTrigger) {
        // Without a trigger the packet's times mean nothing.
        killPending_ = 1;
    }
    lxme_Log(kZone, "DSPTrk%02d, chan0 %hd, FailFlags: %s\n", SvId(), channel_, status_.ToString());
    // Both requests can stand after one packet: the restart is posted, and the kill still reports
    // no energy and moves to the waiting state.
    if (restartPending_ != 0) {
        PostToSearchObject(DSP2SO_RESTARTME_FROM_AIDING, 0);
    }
    if (killPending_ != 0) {
        lxme_Log(kZone, "DSPTrkFailed%02dWaitToDie, chan0 %hd\n", SvId(), channel_);
        ReportNoEnergy();
        Transition(kWaitToBeKilled);
    }
    ArmChannelTimer(kPacketTimeoutMs);
}

QState LxDspTrk::TrackRunning(LxDspTrk& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            lxme_Log(kZone, "TrackRunning\n");
            me.EnterRunning();
            return nullptr;
        case Q_EXIT_SIG:
            return nullptr;
        // Silence ends like a failed packet: no energy is reported and the machine waits for the
        // kill.
        case DSP2DSP_CHAN_TIMEOUT:
            lxme_Log(kZone, "DH Chan %02u SvId%02d> DSP2DSP_CHAN_TIMEOUT, calling ReportNoEnergy\n",
                     me.channel_, me.SvId());
            me.killPending_ = 1;
            me.status_.Set(kFlagTimeout, true);
            lxme_Log(kZone, "DSPTrkFailed%02d, chan0 %hd, FailFlags: %s\n", me.SvId(), me.channel_,
                     me.status_.ToString());
            me.ReportNoEnergy();
            me.Transition(kWaitToBeKilled);
            return nullptr;
        // Both sequence signals take the same path, so the packet is handled whichever of the two
        // announces it.
        case AI2DSP_GOT_PACKET_SEQ_NO:
        case AI2DSP_GOT_PACKET_SEQ_OK: {
            const LxMeRspPacket* packet = me.CurrentPacket();
            if (packet == nullptr) {
                return nullptr;
            }
            packet->LogToSlog();
            if (packet->GetCode() == kTriggerCode && packet->GetChannel() != 0) {
                me.ProcessTrig(*packet);
                me.ArmChannelTimer(kPacketTimeoutMs);
            } else if (packet->GetCode() == kTrackCode) {
                me.HandleTrackPacket(*packet);
            }
            return nullptr;
        }
        default:
            break;
    }
    // Returning the top state passes a signal on as not handled here; null marks it as consumed.
    return &QHsm::Top;
}

// No transition leads out of this state, so the task stays here until the search object ends it.
QState LxDspTrk::TrackWaitHereToBeKilled(LxDspTrk&, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            lxme_Log(kZone, "TrackWaitHereToBeKilled\n");
            return nullptr;
        case Q_EXIT_SIG:
            return nullptr;
        default:
            // Packets and timeouts alike go to the top state, which drops
            // them: the search object decides what follows.
            return &QHsm::Top;
    }
}
