/*
 * Turns the chip's free-running counters into channel time, carrier phase and epoch counts.
 * ProcessTrig sets the baseline at a trigger: clock reading, trigger time and zeroed phase.
 * ProcessChanTime then works on differences from the previous packet, so it needs a trigger first
 * and must see the packets in order. CheckAlignment compares a resulting time with the target
 * window and may ask the search object to restart or move the channel. The two report methods hand
 * epoch changes to the adapter as pairs of navigation bit blocks.
 */
#include <cmath>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/measurement/frames/LxMeNavBitBlock.h"
#include "engine/tracking/LxDspBase.h"

namespace {

constexpr const char* kModule = "lxdsp_base";
constexpr uint8_t kTimeZone = 103;
constexpr uint8_t kAlignZone = 143;
constexpr double kTwo32 = 4294967296.0;
constexpr double kTwo31 = 2147483648.0;

const char* TrueFalse(bool b) {
    return b ? "true" : "false";
}

}  // namespace

// Corrects a difference of two 32-bit counter readings by at most one turn. A reading of 10
// against a reference of 4294967290 gives -4294967280, which becomes 16 ticks. The input must
// therefore lie within one turn of the signed range.
double LxDspBase::WrapSigned32(double x) {
    if (x < -kTwo31) {
        return x + kTwo32;
    }
    if (x > kTwo31) {
        return x - kTwo32;
    }
    return x;
}

double LxDspBase::BitOffsetTime(int32_t offsetMs, double doppler) {
    // Offsets of one bit length or more lose one length, and the rest must fit the signed byte
    // used below. An offset of 5 ms gives -0.005 s scaled by (1 - doppler), so adding the result
    // moves a time stamp back.
    if (offsetMs >= bitLength_) {
        offsetMs -= bitLength_;
    }
    return static_cast<int8_t>(offsetMs) * -0.001 * (1.0 - doppler);
}

LxDspBase::MsSplit LxDspBase::SplitMs(double t) {
    double m = std::floor(t * 1000.0);
    MsSplit split;
    // wholeMs is in seconds in spite of its name. The tiny addition stops a later floor of wholeMs
    // * 1000 from landing one millisecond low. The remainder is taken after it, so the two still
    // add up to t: 1.2345 splits into about 1.234 and 0.0005.
    split.wholeMs = m / 1000.0 + 1e-12;
    split.remainder = (t * 1000.0 - split.wholeMs * 1000.0) / 1000.0;
    return split;
}

double LxDspBase::GetWindowTime(double targetTimeMs) {
    return adapter_->GetMeAcqWindowTime(targetTimeMs);
}

double LxDspBase::NcoToFreqOffset(uint32_t nco) {
    const LxMeAsicCfg& cfg = Cfg();
    // The result is zero when the word equals the intermediate frequency times ncoFactor, and it
    // is scaled by the product of m_lIF and m_lIDP. A zero ncoFactor is replaced by 1 to keep the
    // division defined.
    double intermediate = IsGlonass() ? cfg.glonassIfHz[GlonassIndex()] : cfg.m_dIfFreqHz;
    double perHz = cfg.ncoFactor != 0.0 ? cfg.ncoFactor : 1.0;
    // The word is the two's complement of a signed increment: a radio whose
    // intermediate frequency lies below zero has a negative zero-Doppler
    // word, and read as unsigned it would sit a whole sample clock away.
    const double signedNco = static_cast<int32_t>(nco);
    return static_cast<double>(cfg.m_lIF) * cfg.m_lIDP * (intermediate - signedNco / perHz);
}

// Depends on codeRateCount_, which must have been set beforehand, as ProcessTrig does. A count of
// 2046000 gives 2 samples per chip at the 1.023 MHz rate, and 1022000 gives 2 at the 0.511 MHz
// rate.
float LxDspBase::GetSamplesPerChip() {
    bool glonassRate = IsGlonass() && Cfg().glonassCapable != 0;
    return static_cast<float>(codeRateCount_ * (glonassRate ? 1.0 / 0.511e6 : 1.0 / 1.023e6));
}

void LxDspBase::ProcessTrig(const LxMeRspPacket& packet) {
    const LxMeAsicCfg& cfg = Cfg();
    // These flags make the next ProcessChanTime treat its packet as the first block after the
    // trigger, where the time offset is worked out and the carrier word is left alone.
    firstBlock_ = 1;
    startFlag_ = 1;
    secondStartFlag_ = 1;
    ncoEstimatePending_ = 0;
    m3ValueCount_ = static_cast<uint8_t>(packet.GetTrigFieldB24x4());
    trigFlagB20_ = static_cast<uint8_t>(packet.GetTrigFlagB20());
    trigFlagB28_ = static_cast<uint8_t>(packet.GetTrigFlagB28());
    fastCodeRate_ = static_cast<uint8_t>(packet.GetTrigFlagB19());
    codeRateCount_ = GetCodeNcoRate();
    epochByte_ = static_cast<uint8_t>(packet.GetTrigEpochByte());

    const double hsClkHz = HsClkHz();
    // With no known clock rate a tick lasts zero seconds, so the times below fall back to the
    // heartbeat time instead of dividing by zero.
    const double perTick = hsClkHz > 0.0 ? 1.0 / hsClkHz : 0.0;
    double advance = 0.0;
    if (programmed_ != 0 && codeInc_ != 0 && hsClkHz > 0.0) {
        // The byte is the top eight bits of a 32-bit code phase, hence the factor 2^24. Dividing
        // by the increment per tick gives ticks, and by the clock gives seconds. A byte of 128 is
        // a phase of 2^31, which an increment of 2^28 takes 8 ticks to build up, or 80 ns at 100
        // MHz.
        advance = (epochByte_ * 16777216.0) / (static_cast<double>(codeInc_) * hsClkHz);
    }
    const uint32_t trigHsClk = packet.GetTrigTime();
    // The trigger reading becomes the base for the first ProcessChanTime difference.
    lastHsClk_ = trigHsClk;
    const LxMeHeartbeatRec& hb = cfg.GetHeartbeatRecord();
    // The heartbeat record pairs a counter value with a time. The wrapped distance from it, less
    // nine ticks, converts the trigger reading to seconds even when the counter has rolled over
    // between the two.
    trigTime_ = hb.heartbeatTimeS +
                (WrapSigned32(static_cast<double>(trigHsClk) - hb.counterWord) - 9.0) * perTick;

    const double trigMs = trigTime_ * 1000.0;
    // Catches a trigger that falls in the last 0.0001 ms before a millisecond boundary. At
    // 12.99995 ms the left side is 9999.5 and a restart is requested, while 12.9998 ms gives 9998
    // and passes. Processing goes on after the request.
    if ((trigMs - std::floor(trigMs)) * 10000.0 > 9999.0) {
        PostToSearchObject(DSP2SO_RESTARTME_WRONGTRIGGER, 0);
        lxme_Log(kAlignZone, "SvId%02d chan %u issued DSP2SO_RESTARTME_WRONGTRIGGER, TrigMs:%lf\n",
                 SvId(), channel_, trigMs);
    }
    accumCarrierPhase_ = 0.0;
    lastCarrierPhase_ = 0.0;
    // The stamp is moved back to the moment the code phase stood at zero, while trigTime_ keeps
    // the trigger itself.
    m_dTimeStampSecs = trigTime_ - advance;

    if (cfg.glonassWipeOff != 0) {
        if ((signalFlags_ & kSigGlnsWipeOff) != 0 && events_.IsNotMember(6) != 0) {
            LxDspGlnsEpoch epoch = adapter_->GetGlnsEpoch(trigTime_ * 1000.0);
            // Bit 8 of the flags marks a usable epoch. Without it the count is left untouched and
            // control goes on to the aiding step below.
            if ((epoch.flags & (1u << 8)) == 0) {
                lxme_Assert(kModule, __LINE__);
            } else {
                epochCount_ = epoch.epochCount;
                signalFlags_ |= kSigGlnsWipeOff;
                lxme_Log(kTimeZone,
                         "LxDspBase::ProcessTrig(Glns epochcnt update) (SvId%02d chan %hu): "
                         "reconstructing epoch count = %lu, wipeoffenable:%d\n",
                         SvId(), channel_, static_cast<unsigned long>(epochCount_), 1);
                return;
            }
        }
        if ((signalFlags_ & kSigGlnsWipeOffFromAid) != 0) {
            // Steps are 10 ms long and wrap after 200, which is two seconds. With glnsStringIndex_
            // 150 and 634 ms elapsed, 63 steps are added, 213 wraps to 13, the odd value moves up
            // to 14 and the epoch becomes 2000 - 140 = 1860. The added 200 repairs the negative
            // remainder C++ gives when the reference time lies ahead. The result runs from 20 to
            // 2000 in steps of 20.
            long n = std::lround((m_dTimeStampSecs - glnsRefTime_) * 1000.0);
            long i = glnsStringIndex_ + std::lround(n / 10.0);
            i %= 200;
            i = i < 0 ? i + 200 : i;
            if ((i & 1) != 0) {
                i = i == 199 ? 0 : i + 1;
            }
            uint32_t syncEpoch = static_cast<uint32_t>(2000 - 10 * i);
            ReportSyncEpoch(syncEpoch);
            lxme_Log(kTimeZone,
                     "LxDspBase::ProcessTrig(Glns wipeoff from aid) (SvId%02d): syncEpcnt = %lu, "
                     "trigSec[ecpu %lf,host %lf]\n",
                     SvId(), static_cast<unsigned long>(syncEpoch), trigTime_, m_dTimeStampSecs);
        }
    }
    lxme_Log(
        kTimeZone,
        "<%sProcessTrigger><CHN%d><SvId%02d><TrigTime=%.8fms><dCodePhaseAdvance=%f,M3Dlys:%d>\n",
        "", channel_, SvId(), trigMs, advance, m3ValueCount_);
}

// Returns the clock ticks since the previous packet, or -1 when the carrier word estimated from
// the second block does not match the programmed one. Besides time it updates the accumulated
// phase, m_ulCarrierInc and both epoch counters, so calling it twice for one packet would disturb
// the state.
double LxDspBase::ProcessChanTime(const LxMeRspPacket& packet) {
    const LxMeAsicCfg& cfg = Cfg();
    const bool glonassRate = IsGlonass() && cfg.glonassCapable != 0;
    const double samplesPerMs = glonassRate ? (fastCodeRate_ != 0 ? 2555.0 : 1022.0)
                                            : (fastCodeRate_ != 0 ? 5115.0 : 2046.0);
    const double hsClkHz = HsClkHz();
    const double perTick = hsClkHz > 0.0 ? 1.0 / hsClkHz : 0.0;
    double result = 0.0;

    const uint32_t h = packet.GetChanTimeWord0();
    // Unsigned subtraction survives one counter wrap: 5 minus 4294967290 gives 11.
    const uint32_t delta = h - lastHsClk_;
    lxme_Log(kTimeZone, "<%sPrcChnTm><%d,%d><HsClk=%lu-%lu=%lu>", "", channel_, SvId(),
             static_cast<unsigned long>(h), static_cast<unsigned long>(lastHsClk_),
             static_cast<unsigned long>(delta));
    lastHsClk_ = h;
    result = delta;

    const LxMeHeartbeatRec& hb = cfg.GetHeartbeatRecord();
    const double fraction =
        static_cast<double>(static_cast<int32_t>(packet.GetChanTimeB0x8())) / 256.0;
    // The stamp is rebuilt from the heartbeat on each call rather than advanced by delta, so
    // rounding errors do not build up from block to block.
    m_dTimeStampSecs = hb.heartbeatTimeS + WrapSigned32(static_cast<double>(h) - fraction -
                                                        static_cast<double>(hb.counterWord)) *
                                               perTick;

    const double c = packet.GetChanTimeB16x16() + packet.GetChanTimeB8x8() / 256.0;
    // The phase counter wraps at 65536 cycles, so a negative step gets a full turn added: from
    // 65530 to 10 is 16 cycles.
    double d = c - lastCarrierPhase_;
    while (d < 0.0) {
        d += 65536.0;
    }
    lastCarrierPhase_ = c;
    const double intermediate = IsGlonass() ? cfg.glonassIfHz[GlonassIndex()] : cfg.m_dIfFreqHz;
    const double expected = hsClkHz > 0.0 ? delta * intermediate / hsClkHz : 0.0;
    // The 16-bit phase reading unwrapped to the cycle count nearest the one
    // expected from the programmed frequency.
    const double base = std::trunc(std::trunc(std::fabs(expected)) - d + 32768.0);
    double measured =
        static_cast<double>(static_cast<int64_t>(base) & ~static_cast<int64_t>(0xFFFF)) + d;
    if (expected < 0.0) {
        measured = -measured;
    }
    // Accumulates the departure from the programmed frequency, not the total phase. The example
    // above adds 107.7 cycles.
    accumCarrierPhase_ += measured - expected;

    if (firstBlock_ == 0) {
        if (delta != 0) {
            const double estimate = std::trunc((measured / delta) * kTwo32 - 0.5);
            // Going through a signed 64-bit integer lets a negative ratio wrap to its two's
            // complement word. Converting a negative double straight to unsigned is undefined in
            // C++.
            const uint32_t estimated = static_cast<uint32_t>(static_cast<int64_t>(estimate));
            // The check runs once per trigger, on the first estimate after the first block. It has
            // to come before m_ulCarrierInc is overwritten below, because that still holds the
            // value to compare with. Later estimates replace the word unchecked.
            if (ncoEstimatePending_ != 0) {
                ncoEstimatePending_ = 0;
                // NCO words count modulo 2^32: a word just below the wrap and
                // one just above it are neighbours, not 2^32 apart.
                const int32_t diff = static_cast<int32_t>(estimated - m_ulCarrierInc);
                if (diff > 2 || diff < -2) {
                    result = -1.0;
                }
                lxme_Log(kTimeZone,
                         "DspBase::ProcessChanTime: lEstimatedNco:%08lx  m_ulCarrierInc:%08lx  "
                         "CorrelatorFreq:%.2f  ulHsDelta:%lu  ratio:%.12f\n",
                         static_cast<unsigned long>(estimated),
                         static_cast<unsigned long>(m_ulCarrierInc), NcoToFreqOffset(estimated),
                         static_cast<unsigned long>(delta), measured / delta);
            }
            m_ulCarrierInc = estimated;
            lxme_Log(kTimeZone, " - m_ulCarrierInc updated to %lu (0x%08lx)\n",
                     static_cast<unsigned long>(m_ulCarrierInc),
                     static_cast<unsigned long>(m_ulCarrierInc));
        }
    } else {
        lxme_Log(kTimeZone, " - first block, m_ulCarrierInc not updated\n");
        if (codeInc_ != 0) {
            // Counts the whole ticks the code oscillator needs to deliver the first block's
            // samples, less the fraction already present at the trigger. With 2046 samples,
            // epochByte_ 128 and codeInc_ 0xC0000000, 2045.5 / 0.75 rounds up to 2728 ticks.
            const double t = std::ceil((firstBlockLength_ * samplesPerMs - epochByte_ / 256.0) *
                                       kTwo32 / codeInc_);
            const uint64_t n = t > 0.0 ? static_cast<uint64_t>(t) : 0;
            // The low 32 bits are the overshoot past the last whole sample. In the same example it
            // is half a sample, or 0.67 tick, which brings 2728 back to 2727.33. A 64-bit overflow
            // would do no harm, since 2^32 divides 2^64.
            const uint64_t phase = (static_cast<uint64_t>(codeInc_) * n +
                                    static_cast<uint64_t>(epochByte_) * 16777216u) %
                                   (1ull << 32);
            timeOffset_ = trigTime_ + (t - static_cast<double>(phase) / codeInc_) * perTick -
                          m_dTimeStampSecs;
        }
        if (events_.IsNotMember(5) != 0) {
            // A re-triggered task counts its epochs afresh: the frame
            // manager must drop the bits it placed on the old count.
            if (epochCount_ != 0) {
                ReportEpochReset();
            }
            epochCount_ = 0;
        }
        firstBlock_ = 0;
        ncoEstimatePending_ = 1;
    }
    lxme_Log(kTimeZone, "<HsDf SvId%02d, Chan%hu)=%f><TimeLms=%f+%f=%f>\n", SvId(), channel_,
             delta * perTick, m_dTimeStampSecs * 1000.0, timeOffset_ * 1000.0,
             (m_dTimeStampSecs + timeOffset_) * 1000.0);
    // timeOffset_ is fixed at the first block and shifts the stamps of the blocks that follow. It
    // does not pile up, because the stamp was recomputed from the heartbeat above.
    m_dTimeStampSecs += timeOffset_;

    if (blockLength_ != 0) {
        // Rounds the elapsed time to whole blocks, so 20.1 ms with a block length of 20 counts
        // one. A result of 256 or more counts as zero, which keeps the conversion to a byte in
        // range.
        const double blocks = std::floor(delta * perTick * 1000.0 / blockLength_ + 0.5);
        const uint8_t k = static_cast<uint8_t>(blocks > 0.0 && blocks < 256.0 ? blocks : 0.0);
        systemCount_ += static_cast<uint32_t>(blockLength_) * k;
        epochCount_ += static_cast<uint32_t>(blockLength_) * k;
    }
    lxme_Log(kTimeZone, "SvId%02d, sysCnt:%lu, epCnt:%lu\n", SvId(),
             static_cast<unsigned long>(systemCount_), static_cast<unsigned long>(epochCount_));
    return result;
}

// Each register is optional in the packet. A missing one clears its presence flag but leaves the
// earlier value in place, so readers have to look at the flag first.
void LxDspBase::ProcessRegisters(const LxMeRspPacket& packet) {
    ClearPending(11);
    uint32_t value = 0;
    carrierRegPresent_ = packet.GetRegister(13, &value) != 0 ? 1 : 0;
    if (carrierRegPresent_ != 0) {
        m_ulCarrierInc = value;
    }
    peakRegPresent_ = packet.GetRegister(17, &value) != 0 ? 1 : 0;
    if (peakRegPresent_ != 0) {
        m_usMaxPos = static_cast<uint16_t>(value & 0xFFFFu);
        m_usMaxVal = static_cast<uint16_t>(value >> 16);
    }
    ncRegPresent_ = packet.GetRegister(18, &value) != 0 ? 1 : 0;
    if (ncRegPresent_ != 0) {
        // The stored count is one above the register's upper half and wraps to 0 for 0xFFFF.
        m_usNcStat = static_cast<uint16_t>((value >> 16) + 1);
    }
}

// Tests run in order of weight, and the first that applies ends the check: a restart because the
// bits are known, a wipe-off error, then permission to move. The time comparison comes last.
// bitsAligned has to be 0 or 1, since the restart parameter is formed by flipping its lowest bit.
void LxDspBase::CheckAlignment(double timeStamp, uint8_t bitsAligned, uint8_t bitsKnown,
                               uint16_t blocksPerInterval) {
    if (events_.IsNotMember(5) != 0 && bitsKnown != 0) {
        PostToSearchObject(DSP2SO_RESTARTME, static_cast<uint8_t>(bitsAligned ^ 1u));
        lxme_Log(kAlignZone, "SvId %u chan %u issued DSP2SO_RESTARTME:bitsaligned %s,par %s\n",
                 SvId(), channel_, TrueFalse(bitsAligned != 0), TrueFalse((bitsAligned ^ 1u) != 0));
        return;
    }
    if ((signalFlags_ & kSigGlnsWipeOff) != 0 && bitsAligned == 0) {
        PostToSearchObject(DSP2SO_GLNSWIPEOFF_ERROR, 0);
        lxme_Log(kAlignZone,
                 "SvId %u chan %u issued DSP2SO_GLNSWIPEOFF_ERROR:bitsknown %s, bitsaligned %s\n",
                 SvId(), channel_, TrueFalse(bitsKnown != 0), TrueFalse(bitsAligned != 0));
        return;
    }
    if (adapter_->GetGroupMgrFlag() == 0) {
        lxme_Log(kAlignZone,
                 "Chan %u SvId %u CheckAlignment dTimeStampSecs = %.9f usNumBlocksPerMsmtIntvl = "
                 "%hu : IsItOkToMove() returned false\n",
                 channel_, SvId(), timeStamp, blocksPerInterval);
        return;
    }
    // The block length is in milliseconds, so 4160 blocks of 1 ms make an interval of 4160 ms. A
    // zero length leaves here, before the modulo could divide by zero.
    const int64_t interval = static_cast<int64_t>(blockLength_) * blocksPerInterval;
    if (interval <= 0) {
        return;
    }
    const double target = GetWindowTime(adapter_->GetTargetTimeLms());
    const double apartMs = std::floor(std::fabs(timeStamp - target) * 1000.0 + 0.5);
    // Folds the distance to the nearest multiple of the interval. At 4160 ms, a distance of 4155
    // becomes -5 and 8330 becomes 10. The upper bound keeps the conversion to a 64-bit integer
    // defined, and distances beyond it count as aligned.
    int64_t delta = apartMs < 9.0e15 ? static_cast<int64_t>(apartMs) % interval : 0;
    if (delta >= interval / 2) {
        delta -= interval;
    }
    const short shown = static_cast<short>(delta);
    lxme_Log(kAlignZone,
             "Chan %u SvId%02d CheckAlignment dTargetTime %.9f dTimeStampSecs %.9f msmtIntvlInMs "
             "%d sDelta %hd\n",
             channel_, SvId(), target, timeStamp, static_cast<int>(interval), shown);
    // Up to 12 ms either way is tolerated, and a move is requested while the adapter reports the
    // first-fix condition.
    if ((delta > 12 || delta < -12) && adapter_->IsFirstFix()) {
        PostToSearchObject(DSP2SO_MOVEME, 0);
        adapter_->ClearGroupMgrFlag();
        lxme_Log(kAlignZone, "SvId %u chan %u issued DSP2SO_MOVEME, sDelta = %hd\n", SvId(),
                 channel_, shown);
    }
}

void LxDspBase::ReportEpochReset() {
    if (secondary_ != 0) {
        return;
    }
    LxMeNavBitBlock fll;
    fll.m_usSvId = SvId();
    fll.m_ucChannel = static_cast<uint8_t>(channel_);
    fll.m_dTimeStamp = m_dTimeStampSecs;
    fll.m_otFlags.Add(LxMeNavBitBlock::kEpochCntWillReset);
    // The copy is taken before the next flag is added, so the two blocks differ in kFllBlock
    // alone. ReportSyncEpoch relies on the same order.
    LxMeNavBitBlock pll = fll;
    fll.m_otFlags.Add(LxMeNavBitBlock::kFllBlock);
    adapter_->SetNavBitBlocks(fll, pll);
}

void LxDspBase::ReportSyncEpoch(uint32_t epochCount) {
    if (secondary_ != 0) {
        return;
    }
    LxMeNavBitBlock fll;
    fll.m_usSvId = SvId();
    fll.m_ucChannel = static_cast<uint8_t>(channel_);
    fll.m_dTimeStamp = m_dTimeStampSecs;
    fll.m_ulEpochCnt = epochCount;
    fll.m_otFlags.Add(LxMeNavBitBlock::kTimingNotification);
    LxMeNavBitBlock pll = fll;
    fll.m_otFlags.Add(LxMeNavBitBlock::kFllBlock);
    adapter_->SetNavBitBlocks(fll, pll);
}
