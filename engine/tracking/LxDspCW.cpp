/*
 * Runs one continuous-wave measurement on a channel as a small state machine. Entering Running
 * reads the adapter's test parameters, programs the chip and sends the trigger; the packets that
 * follow set and clear progress bits, and the frequency packet is turned into a strength and a
 * Doppler for the adapter. Once the frequency, register and IQ bits are all set, the task parks in
 * WaitHereToBeKilled, which then reports energy found; a timeout parks it as well. The shape
 * stored at the start (count, coherent length, remainder, scale) is used both to program the chip
 * and to convert its results, so the two must stay in step.
 */
#include "engine/tracking/LxDspCW.h"

#include <cmath>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/pmm/LxMeChipTables.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/measurement/LxMeDspMeas.h"

namespace {

constexpr uint8_t kZone = 127;
constexpr uint32_t kAlgorithm = 28;
// Compared with the strength before adjustment: anything below it loses its validity flag in
// ApplyStrength.
constexpr float kWeakDbm = -143.95f;
// Above this unadjusted strength the reported value is replaced by kSaturatedDbm.
constexpr float kSaturationDbm = -119.05f;

// Raw and adjusted strengths of a sub-second measurement, both increasing.
constexpr float kRaw[] = {-143.2f, -142.1f, -140.7f, -139.3f, -137.9f, -136.6f, -135.2f, -133.7f,
                          -132.1f, -130.6f, -129.2f, -128.1f, -127.0f, -126.1f, -125.4f, -125.0f,
                          -124.4f, -123.7f, -122.9f, -121.8f, -120.7f, -119.8f};
// Pairs by index with kRaw. CwSigStrAdj uses a literal 22 as the length of both tables, so a new
// point means changing all three together.
constexpr float kAdjusted[] = {-126.0f, -125.0f, -124.0f, -123.0f, -122.0f, -121.0f,
                               -120.0f, -119.0f, -118.0f, -117.0f, -116.0f, -115.0f,
                               -114.0f, -113.0f, -112.0f, -111.0f, -110.0f, -109.0f,
                               -108.0f, -107.0f, -106.0f, -105.0f};
// In power-sum mode the curve is the identity between -170 and 0, so only the 1.5 dB shift and the
// clamping at the ends have an effect.
constexpr float kPowerSumRaw[] = {-170.0f, 0.0f};
constexpr float kPowerSumAdjusted[] = {-170.0f, 0.0f};

// Treats bit n of the mask as flag number n, so 0x42 adds flags 1 and 6.
void AddFlags(LxMeDspMeas* meas, uint32_t mask) {
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if ((mask & (1u << bit)) != 0) {
            meas->flags.Add(bit);
        }
    }
}

void RemoveFlags(LxMeDspMeas* meas, uint32_t mask) {
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if ((mask & (1u << bit)) != 0) {
            meas->flags.Remove(bit);
        }
    }
}

}  // namespace

// Lengths under a second, zero included, give one short block: 500 ms without GLONASS becomes
// count 1, coherent length 23, remainder 400 and scale 23/93, about 0.247. Longer ones count whole
// seconds: 2500 ms becomes count 2, length 93, remainder 500 and scale 2.
LxDspCW::Shape LxDspCW::ShapeFor(uint32_t lengthMs, bool notGlonass) {
    Shape shape;
    if (lengthMs < 1000) {
        shape.count = 1;
        shape.coherentLength = notGlonass ? 23 : 18;
        shape.remainderMs = 400;
    } else {
        // The count must fit in eight bits, so 300000 ms gives 255 and not 300.
        shape.count = static_cast<uint8_t>(lengthMs / 1000 > 255 ? 255 : lengthMs / 1000);
        shape.coherentLength = notGlonass ? 93 : 73;
        // A whole number of seconds takes 400 instead of 0, which keeps the remainder nonzero:
        // 3000 ms gives count 3 and remainder 400.
        shape.remainderMs = static_cast<uint16_t>(lengthMs % 1000 == 0 ? 400 : lengthMs % 1000);
    }
    const uint8_t full = notGlonass ? 93 : 73;
    shape.scale = shape.coherentLength == full
                      ? static_cast<float>(shape.count)
                      : static_cast<float>(shape.coherentLength) / static_cast<float>(full);
    return shape;
}

LxDspCW::LxDspCW(LxDspChanAdapter* adapter, const LxSet32& options)
    : LxDspBase(0, kZone, adapter, options, &LxDspCW::Initial) {
    // The caller's options go to the base class only; this member starts out empty.
    options_ = LxSet32();
    adjustLatch_ = 0;
    CheckPatch(0);
    algorithm_ = kAlgorithm;
    chipAlgorithm_ = lxme_ecpu_algo_code(kAlgorithm);
}

void LxDspCW::StartTask() {
    Start(adapter_->GetChannel(), QueueStorage(), kQueueLength, nullptr);
    RegisterChannel();
}

QState LxDspCW::Initial(QHsm* me, const LxHsmEvent*) {
    static_cast<LxDspCW*>(me)->InitTransition(kRunning);
    return nullptr;
}

// Shifts the raw strength down by 1.5 dB and interpolates linearly between table points. For the
// 22-point table, -140.2 becomes -141.7, which lies 0.4 of 1.4 dB past -142.1, so the result is
// about -124.7.
float LxDspCW::CwSigStrAdj(float raw) {
    const float* xs = powerSumMode_ != 0 ? kPowerSumRaw : kRaw;
    const float* ys = powerSumMode_ != 0 ? kPowerSumAdjusted : kAdjusted;
    const uint32_t n = powerSumMode_ != 0 ? 2 : 22;
    // The adjustment starts only with the first result of a short measurement; until then raw
    // values pass through unchanged. Once latched, it applies to later results without testing the
    // shape again.
    if (adjustLatch_ == 0) {
        const uint8_t shortLength = notGlonass_ != 0 ? 23 : 18;
        if (count_ != 1 || coherentLength_ != shortLength || firstResult_ != 1) {
            return raw;
        }
        adjustLatch_ = 1;
    }
    const float x = raw - 1.5f;
    float adjusted;
    uint32_t index = 0;
    // Values beyond either end take the end point, so the table is not extrapolated.
    if (x <= xs[0]) {
        adjusted = ys[0];
    } else if (x >= xs[n - 1]) {
        adjusted = ys[n - 1];
        index = n - 1;
    } else {
        index = 1;
        while (index < n - 1 && xs[index] < x) {
            ++index;
        }
        const float f = (x - xs[index - 1]) / (xs[index] - xs[index - 1]);
        adjusted = ys[index - 1] + f * (ys[index] - ys[index - 1]);
    }
    lxme_Log(kZone, "CwSigStrAdj: Raw %f Adj %f Idx %i\n", static_cast<double>(raw),
             static_cast<double>(adjusted), static_cast<int>(index));
    return adjusted;
}

// Normally converts the energy 4 * scale * m to dBm. In power-sum mode m has no influence on the
// result, which comes from powerSum_, the scale and the remainder.
float LxDspCW::StrengthOf(float m, bool* weak) const {
    if (m <= 0.0f) {
        m = 1e-05f;
    }
    const float e = cwScale_ * 4.0f * m;
    if (powerSumMode_ == 0) {
        const float s = CwEnergyToDbm(e, cwScale_);
        *weak = s < kWeakDbm;
        return s;
    }
    const double p = static_cast<double>(powerSum_);
    const double scale = cwScale_;
    lxme_Log(kZone, "LxDspCW::PowerSum = %f\n", p);
    // A zero power sum has no logarithm, so the known scales get fixed strengths. Scales other
    // than these go on to the formula, where the sum is replaced by 1e-12.
    if (p == 0.0) {
        if (scale < 0.25) {
            *weak = false;
            return -135.0f;
        }
        if (scale == 1.0) {
            *weak = false;
            return -141.0f;
        }
        if (scale == 5.0) {
            *weak = true;
            return -148.0f;
        }
        if (scale == 10.0) {
            *weak = true;
            return -151.0f;
        }
    }
    // The extra term is zero for the short shape and for scale 1; for scale 5 it is 20 *
    // log10(2.5), about 7.96 dB.
    const double k = scale != 1.0 && scale >= 0.25 ? 20.0 * std::log10(scale * 0.5) : 0.0;
    const double safeP = p > 0.0 ? p : 1e-12;
    const double rem = remainderMs_ != 0 ? remainderMs_ : 1;
    // With a sum of 1e8, scale 1 and remainder 400 this is 80 - 0 - 26.02 + 0 - 190, about -136
    // dBm.
    const auto s = static_cast<float>(10.0 * std::log10(safeP) - 20.0 * std::log10(scale) -
                                      10.0 * std::log10(rem) + k - 190.0);
    *weak = s < kWeakDbm;
    return s;
}

// Weakness and saturation are judged on s as passed in, while the value stored is the adjusted
// one. Flag 6 marks the strength as valid; in power-sum mode it is set without either check.
void LxDspCW::ApplyStrength(float s, bool weak, LxMeDspMeas* meas) {
    meas->signalStrengthDbm = CwSigStrAdj(s);
    if (powerSumMode_ != 0) {
        AddFlags(meas, 0x40);
        return;
    }
    if (weak) {
        // Also takes back flag 1, which HandleFrequency has already set.
        RemoveFlags(meas, 0x42);
        lxme_Log(kZone, "<LxDspCW::iDbgCw%d><INVALID1 Chan=%d ( %g < %g )>\n", 1, channel_,
                 static_cast<double>(s), static_cast<double>(kWeakDbm));
    } else if (s > kSaturationDbm) {
        AddFlags(meas, 0x42);
        meas->signalStrengthDbm = kSaturatedDbm;
        lxme_Log(kZone, "<LxDspCW::iDbgCw%d><INVALID2 Chan=%d ( %g < %g )>\n", 2, channel_,
                 static_cast<double>(kSaturationDbm), static_cast<double>(s));
    } else {
        AddFlags(meas, 0x40);
    }
}

// Stores the shape and mode before triggering, because the result handlers read them from the
// members when packets arrive.
void LxDspCW::StartMeasurement() {
    lxme_Log(kZone, "LxDspCW::START! chan%d\n", channel_);
    if (LxMeAsicIf* asicIf = adapter_->GetAsicIf()) {
        LxMeCmdChannelMask mask(Cfg().GetSecondChannelMask() != 0, asicIf);
        mask.AddChannel(static_cast<uint8_t>(channel_ + 1));
        mask.SendChipWide();
    }
    const LxDspCwTestParams p = adapter_->GetCwTestParams();
    lxme_Log(kZone, "LxDspCW::running %d %f %f\n", static_cast<int>(p.lengthMs), p.frequency,
             p.timeS);
    notGlonass_ = p.notGlonass != 0 ? 1 : 0;
    powerSumMode_ = p.powerSum;
    const Shape shape = ShapeFor(p.lengthMs, notGlonass_ != 0);
    count_ = shape.count;
    coherentLength_ = shape.coherentLength;
    remainderMs_ = shape.remainderMs;
    cwScale_ = shape.scale;
    // Stays set until the first frequency packet has been converted; both GetM3Snr and the
    // adjustment latch depend on it.
    firstResult_ = 1;
    ProgramCw(count_, coherentLength_, remainderMs_, p.frequency, notGlonass_ != 0);
    SendTrigger(p.timeS, 1, false, 0);
}

void LxDspCW::HandleFrequency(const LxMeRspPacket& packet) {
    lxme_Log(kZone, "LxDspCW:HssFreq - DONE! chan=%d\n", channel_);
    progress_ |= kProgressFreq;
    // Has to run first: the magnitude and frequency offset read from m3Record_ below are this
    // packet's.
    ProcessHssFreq(packet);
    LxMeDspMeas meas;
    meas.Reset(255);
    meas.svId = SvId();
    meas.channel = static_cast<uint8_t>(channel_);
    meas.timeS = m_dTimeStampSecs;
    meas.codePhaseOffsetS = 0.0f;
    meas.codePhaseUncS = 1e-6f;
    // Sets flags 1, 4 and 5. Flag 6 is left to ApplyStrength, which knows whether the strength is
    // usable.
    AddFlags(&meas, 0x30 | 0x02);
    // The correlation magnitude is the frequency packet's, just copied.
    float m = GetM3Snr(m3Record_.a, count_, remainderMs_, firstResult_, 1, true);
    // The Doppler uncertainty below divides by the energy, so the magnitude must not be zero or
    // negative.
    if (m <= 0.0f) {
        m = 1e-05f;
    }
    const float e = cwScale_ * 4.0f * m;
    bool weak = false;
    const float s = StrengthOf(m, &weak);
    ApplyStrength(s, weak, &meas);
    double hz = NcoToFreqOffset(m_ulCarrierInc);
    if (powerSumMode_ == 0) {
        const double full = IsGlonass() ? 73.0 : 93.0;
        // The offset scales inversely with the coherent length: a short block of 23 counts 93/23,
        // about 4.04 times as much per unit as a full one of 93.
        hz += m3Record_.value0 * (full / coherentLength_) * 1000.0 * std::ldexp(1.0, -25);
    }
    meas.doppler = hz / CarrierHz();
    meas.dopplerUnc = 5e-09 / e;
    lxme_Log(kZone,
             "<LxDspCW::iDbgCw%d><SS:%f snr, %f dBm, Egy: %f><AcqFrq: %f ppb><CopFrq: %f ppb>"
             "<Dop: %f ppb, %func ppb><Valid %c>\n",
             0, static_cast<double>(m), static_cast<double>(s), static_cast<double>(e), 0.0,
             hz / CarrierHz() * 1e9, meas.doppler * 1e9, meas.dopplerUnc * 1e9,
             meas.Has(6) ? 'T' : 'F');
    adapter_->ReportCwMeas(meas);
    // Cleared last, since GetM3Snr and CwSigStrAdj above still needed it set.
    firstResult_ = 0;
}

// Returns true when the frequency, register and IQ bits are all set, which lets the caller park
// the task.
bool LxDspCW::HandlePacket() {
    const LxMeRspPacket* packet = CurrentPacket();
    if (packet == nullptr) {
        return false;
    }
    switch (packet->GetCode()) {
        case 0x2116:
            lxme_Log(kZone, "LxDspCW:TriggerProp chan=%d\n", channel_);
            ResetPacketMask();
            break;
        case 0x812D:
            lxme_Log(kZone, "<LxDspCW::running(): gpsThresh=0x%lX, channel=%d>\n",
                     static_cast<unsigned long>(packet->GetFirstWord()), channel_);
            break;
        case 0x890D:
            lxme_Log(kZone, "LxDspCW:AcqRegister chan=%d\n", channel_);
            lxme_Log(kZone, "LxDspCW:MemoryDump - DISABLED! chan=%d\n", channel_);
            // A frequency result from before the register packet no longer counts; another must
            // follow to complete the measurement.
            progress_ &= ~kProgressFreq;
            progress_ |= kProgressRegs;
            if (LxMeAsicIf* asicIf = adapter_->GetAsicIf()) {
                LxMeDspCmd dump(5, 2, asicIf);
                dump.SetWord(0, 1u | (2u << 16));
                // The remainder sits above the low byte: 400 gives 0x19081.
                dump.SetWord(1, (static_cast<uint32_t>(remainderMs_) << 8) | 0x81u);
                dump.Send(static_cast<uint8_t>(channel_));
            }
            lxme_Log(kZone, "LxDspCW:IQDump - DISABLED! chan=%d\n", channel_);
            // No IQ dump is awaited on this path, so its bit is set at once; otherwise completion
            // would depend on HandleIqDump.
            progress_ |= kProgressIq;
            break;
        case 0x211B:
            // Withdraws the register bit, so the task is not complete until another register
            // packet arrives.
            progress_ &= ~kProgressRegs;
            lxme_Log(kZone, "LxDspCW:MemoryDump - RUNNING! chan=%d\n", channel_);
            break;
        case 0x2106:
            lxme_Log(kZone, "LxDspCW:Trigger chan=%d\n", channel_);
            ProcessTrig(*packet);
            break;
        case 0x210D:
            lxme_Log(kZone, "LxDspCW:SNR chan=%d\n", channel_);
            ProcessSNR(*packet);
            break;
        case 0x2105:
            HandleFrequency(*packet);
            break;
        default:
            break;
    }
    return (progress_ & kProgressDone) == kProgressDone;
}

// The start flag is tested first, so a packet carrying both flags counts as a start and does not
// set the IQ bit.
bool LxDspCW::HandleIqDump() {
    const LxMeRspPacket* packet = CurrentPacket();
    if (packet == nullptr) {
        return false;
    }
    if (packet->GetCwFlagB15() != 0) {
        lxme_Log(kZone, "LxDspCW:IQdump chan%d started!\n", channel_);
    } else if (packet->GetCwFlagB16() != 0) {
        lxme_Log(kZone, "LxDspCW:IQdump chan%d ALL DONE!\n", channel_);
        progress_ |= kProgressIq;
    } else {
        lxme_Log(kZone, "LxDspCW:IQdump chan%d in progress\n", channel_);
    }
    return (progress_ & kProgressDone) == kProgressDone;
}

QState LxDspCW::Running(LxDspCW& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.StartMeasurement();
            return nullptr;
        case DSP2DSP_CHAN_TIMEOUT:
            lxme_Log(kZone, "LxDspCW::TIMEOUT! (EXIT) chan%d\n", me.channel_);
            // A secondary instance stays silent on a timeout; only the primary reports that no
            // energy was found.
            if (me.secondary_ == 0) {
                me.ReportNoEnergy();
            }
            me.Transition(kWaitHereToBeKilled);
            return nullptr;
        case AI2DSP_GOT_PACKET_SEQ_OK:
            if (me.HandlePacket()) {
                me.Transition(kWaitHereToBeKilled);
            }
            return nullptr;
        case AI2DSP_IQ_DUMP:
            if (me.HandleIqDump()) {
                me.Transition(kWaitHereToBeKilled);
            }
            return nullptr;
        default:
            break;
    }
    return &QHsm::Top;
}

QState LxDspCW::WaitHereToBeKilled(LxDspCW& me, const LxHsmEvent* e) {
    if (e->signal == Q_ENTRY_SIG) {
        // Both completion and timeout lead here; the progress bits tell them apart, so a timeout
        // with bits missing does not report energy.
        if ((me.progress_ & kProgressDone) == kProgressDone) {
            me.ReportEnergyFound(1);
            lxme_Log(kZone, "LxDspCW: Done, exit. chan=%d\n", me.channel_);
        }
        return nullptr;
    }
    return &QHsm::Top;
}
