// The tracking task's chip programming: the code and carrier loops of a
// track, the GLONASS data wipe-off of a start, frequency steps and Viterbi
// reports.
#include <cmath>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/tracking/LxDspTrk.h"

namespace {

// Turns a satellite track's settings into chip command words and hands them to the channel.
// ProgramTrack checks a parameter set, fixes the bit length for the signal type, derives
// coefficients, frequency word, windows and gains, and sends one program command. TrackGains
// depends on that bit length, so it has to be stored first. SendFrequencyStep uses the same
// frequency scale for later steps, while StartGlonass settles the wipe-off state and bit position
// before it sends the task start. Its wipe-off flag in signalFlags_ also decides the GLONASS bit
// length that ProgramTrack picks. With no chip interface the state is still updated and the send
// is skipped.
constexpr uint8_t kZone = 127;
constexpr const char* kModule = "lxdsp_trkprog";
// Valid bit positions run from 0 to 199; the same number is the modulus when a position wraps into
// the next string.
constexpr uint8_t kStringHalfBits = 200;
// 2^25, the scale of the chip's frequency words: a word is cycles per coherent interval times this
// number.
constexpr double kTwo25 = 33554432.0;

}  // namespace

bool LxDspTrk::LssLink::IsFirstFix() {
    return trk_->adapter_->IsFirstFix();
}

float LxDspTrk::LssLink::SnrScale(uint8_t coherentMs, uint32_t carrierFlag) {
    if (trk_->adapter_->GetAsicCfg() == nullptr) {
        // Without a chip configuration the scale of the filter's tables.
        return 16133.0f;
    }
    // TrackGains takes its noise figure from the same call, so the filter's scale and the chip's
    // gains stay consistent.
    return trk_->GetNoisePower(coherentMs, carrierFlag);
}

uint8_t LxDspTrk::LssLink::GetSvId() {
    return trk_->SvId();
}

LxSet96 LxDspTrk::LssLink::GetWinSvSet() {
    return trk_->adapter_->GetWinSvSet();
}

float LxDspTrk::SignalLevel(uint32_t i) const {
    // The flat index runs through four rows of two: entry 2 is pairs[1][0] and entry 3 is
    // pairs[1][1]. A missing table or an index of 8 and up yields 0.
    const LxDspSignalTable* table = SignalTable();
    if (table == nullptr || i >= 8) {
        return 0.0f;
    }
    return table->pairs[i / 2][i % 2];
}

LxDspTrk::TrackParams LxDspTrk::DefaultTrackParams() {
    TrackParams p;
    p.acqCoh = acqCoh_;
    // SBAS clears all three bytes. ProgramTrack passes byte5 on only when byte6 is set, so
    // clearing byte6 also silences byte5.
    const uint8_t others = IsSbas() ? 0 : 1;
    p.byte4 = others;
    p.byte5 = others;
    p.byte6 = others;
    // The first start flag (bit timing aligned to the time tag) selects
    // the mode word.
    p.correlatorMode =
        static_cast<uint8_t>(lxdsp_TopFlaggedByte(GetM1NormModeWord(startFlags_[0] != 0, acqCoh_)));
    return p;
}

void LxDspTrk::TrackGains(uint8_t t, uint32_t words[2]) {
    words[0] = 0;
    words[1] = 0;
    // When the option is a member the words stay zero, and ProgramTrack still appends both of them
    // to the command.
    if (events_.IsNotMember(kOptionNoGains) == 0) {
        return;
    }
    // The ratio is squared inside the root, so each gain grows linearly with it: a 20 ms bit with
    // t = 4 gives 5 times the root of power times noise. bitLength_ must already match the signal
    // being programmed.
    const double ratio = static_cast<double>(bitLength_) / t;
    for (uint32_t w = 0; w < 2; ++w) {
        // The first word is scaled from the table's entry 3, the second from
        // entry 2 and carried in the chip's float form.
        const double p = DbmToPower(SignalLevel(w == 0 ? 3 : 2), t);
        for (uint32_t kind = 0; kind < 2; ++kind) {
            const double g = p * GetNoisePower(t, kind) * ratio * ratio;
            // A negative or NaN product fails this test and becomes 0, so it never reaches the
            // square root or the integer cast.
            double root = g > 0.0 ? std::sqrt(g) : 0.0;
            uint32_t value = 0;
            // Both branches clamp before the cast, because converting a double that does not fit
            // the integer type is undefined. The first word must fit 16 bits as a plain integer;
            // the second may use the full 32-bit range since it is then encoded into 16.
            if (w == 0) {
                root = root > 65535.0 ? 65535.0 : root;
                value = static_cast<uint32_t>(root);
            } else {
                root = root > 4294967295.0 ? 4294967295.0 : root;
                value = lxdsp_EncodeFloat16(static_cast<uint32_t>(root));
            }
            // Kind 0 fills the low half of the word and kind 1 the high half.
            words[w] |= (value & 0xFFFFu) << (16 * kind);
        }
    }
}

bool LxDspTrk::ProgramTrack(const TrackParams& params) {
    const uint8_t t = params.acqCoh;
    // Leaves 1, 2, 4, 5, 8, 10 and 20 ms. The zero test comes first because the remainder and the
    // divisions further down would otherwise divide by zero.
    if (t == 0 || t > 20 || 1000 % t != 0) {
        lxme_Log(kZone, "ProgramTrack (SvId%02d chan %hu): coherent length %u ms refused\n", SvId(),
                 channel_, t);
        return false;
    }
    if (IsSbas()) {
        bitLength_ = 2;
    } else if (IsGlonass()) {
        // A GLONASS bit counts as 20 ms with the wipe-off active and 10 ms without, so this reads
        // the flag as StartGlonass last left it.
        bitLength_ = (signalFlags_ & kSigWipeOffActive) != 0 ? 20 : 10;
    } else {
        bitLength_ = 20;
    }
    uint16_t coefficients[5] = {};
    LoopCoefficients(t, params.b1Hz, params.b2Hz, coefficients);

    uint8_t s1 = IsSbas() ? 1 : 0;
    uint8_t s2 = s1;
    uint8_t s3 = 1;
    if (params.mode != 0) {
        s1 = s2 = s3 = kCopDataStripped;
    }
    // Coherent intervals per bit, rounded down: 20 ms with t = 4 gives 5. SBAS sends 0.
    uint8_t copCoh = IsSbas() ? 0 : static_cast<uint8_t>(bitLength_ / t);
    // Comes after the normal choices so that the unit test's values win over both the signal type
    // and params.mode.
    if (UnitTest()) {
        s1 = s2 = s3 = kCopDataStripped;
        lxme_Log(kZone,
                 "ProgramTrack: unit test overriding FLL, PLL, HSS switches = "
                 "COP_DATA_STRIPPED\n");
        if (unitTestOverride_ >= 20) {
            copCoh = 0;
            lxme_Log(kZone, "ProgramTrack: unit test overriding CopCoh = 0\n");
        }
    }
    // A span of 100 Hz at t = 4 is 100 / 250 = 0.4 cycles per interval, which gives the word
    // 13421772.
    const auto frequencyWord =
        static_cast<uint32_t>(params.frequencySpanHz / (1000.0 / t) * kTwo25);
    // The word has 25 bits, so the span must stay below 1000 / t Hz: at t = 4, 250 Hz gives
    // exactly 2^25 and is refused.
    if (frequencyWord > 0x1FFFFFFu) {
        lxme_Log(kZone, "ProgramTrack (SvId%02d chan %hu): frequency span %u Hz refused\n", SvId(),
                 channel_, params.frequencySpanHz);
        return false;
    }
    const uint32_t modeWord = GetM1NormModeWord(true, t);

    const LxMeAsicCfg* cfg = adapter_->GetAsicCfg();
    const int32_t rf = cfg != nullptr ? cfg->rfType : 0;
    // Without a chip configuration rf is 0, which selects the wider-RF windows.
    const bool narrowRf = rf == 1 || rf == 2 || rf == 4;
    uint16_t window1 = 0;
    uint16_t window2 = 0;
    if (narrowRf) {
        window1 = IsGlonass() ? 576 : 832;
        window2 = IsGlonass() ? 352 : 512;
    } else {
        window1 = IsGlonass() ? 832 : 1248;
        window2 = IsGlonass() ? 256 : 352;
    }
    uint32_t gains[2] = {};
    TrackGains(t, gains);

    // Where each value goes in the command's words: the switches, the
    // packet rate and the data-strip count in word 0, the step-command
    // layout of the frequency word in word 1, the coefficients in words 2, 4
    // and 5, the mode word in word 3, the gains in the two optional words and
    // the control word with the parameter bytes and the second window.
    LxMeTrackProgram p{};
    p.w0b30 = s1;
    p.w0b28 = s2;
    p.w0b16x12 = static_cast<uint32_t>(kPacketPeriodMs / t);
    p.w0b8x8 = 0;
    p.w0b5x3 = s3;
    p.w0b0x5 = copCoh;
    p.count = 2;
    p.flag26 = commandFlagA_;
    p.flag25 = commandFlagB_;
    p.value25 = frequencyWord;
    p.w2hi = coefficients[0];
    p.w2lo = coefficients[1];
    p.word3 = modeWord;
    p.w4lo = coefficients[2];
    p.w4hi = coefficients[3];
    p.w5lo = coefficients[4];
    p.w5hi = window1;
    p.ctrl16 = window2;
    // Flags 2 and 3 depend on flags 0 and 1: byte5 counts only with byte6 set, and byte4 only with
    // byte3 set.
    p.ctrlFlags[0] = params.byte6;
    p.ctrlFlags[1] = params.byte3;
    p.ctrlFlags[2] = params.byte6 != 0 ? params.byte5 : 0;
    p.ctrlFlags[3] = params.byte3 != 0 ? params.byte4 : 0;
    p.ctrlFlags[4] = 0;
    p.ctrlFlags[5] = params.byte2;
    p.ctrlB8x5 = 1;
    p.ctrlB0x5 = 1;
    lxme_Log(kZone,
             "ProgramTrack (SvId%02d chan %hu): T %u ms, switches %u %u %u, CopCoh %u, coef %u %u "
             "%u %u %u, freq 0x%08lx, mode 0x%08lx\n",
             SvId(), channel_, t, s1, s2, s3, copCoh, coefficients[0], coefficients[1],
             coefficients[2], coefficients[3], coefficients[4],
             static_cast<unsigned long>(frequencyWord), static_cast<unsigned long>(modeWord));
    LxMeAsicIf* asicIf = adapter_->GetAsicIf();
    // No chip interface is not a failure: the parameters were accepted, so the caller still gets
    // true.
    if (asicIf == nullptr) {
        return true;
    }
    LxMeCmdTrackProgram command(p, false, asicIf);
    command.AddOptionalWord(gains[0]);
    command.AddOptionalWord(gains[1]);
    command.Send(static_cast<uint8_t>(channel_));
    if (UnitTest()) {
        LxMeCmdChannelWord(17, kUnitTestCommandWord, asicIf).Send(static_cast<uint8_t>(channel_));
    }
    return true;
}

bool LxDspTrk::SendFrequencyStep(float value, uint8_t stepCount) {
    // Uses the track's stored acqCoh_: a value of 10 at 4 ms is 0.04 cycles per interval, or the
    // word 1342177.
    const double perInterval = static_cast<double>(value) / (1000.0 / acqCoh_) * kTwo25;
    // The finiteness test is needed on its own, since a NaN would pass the magnitude comparison.
    if (stepCount == 0 || stepCount > kMaxSteps || !std::isfinite(perInterval) ||
        std::fabs(perInterval) > kMaxStepWord) {
        lxme_Log(kZone,
                 "SendFrequencyStep (SvId%02d chan %hu): step %f x %u refused, the command "
                 "carries 1 to %u steps of at most %d\n",
                 SvId(), channel_, static_cast<double>(value), stepCount, kMaxSteps, kMaxStepWord);
        return false;
    }
    // Goes through a signed integer because casting a negative double straight to unsigned is
    // undefined. The mask below then keeps the low 25 bits in two's complement, so -1 is sent as
    // 0x1FFFFFF.
    const auto word = static_cast<uint32_t>(static_cast<int32_t>(perInterval));
    LxMeAsicIf* asicIf = adapter_->GetAsicIf();
    if (asicIf != nullptr) {
        LxMeCmdTrackWord(stepCount, commandFlagB_, commandFlagA_, word & 0x1FFFFFFu, asicIf)
            .Send(static_cast<uint8_t>(channel_));
    }
    return true;
}

void LxDspTrk::ReportViterbi(uint8_t parameter) {
    PostToSearchObject(DSP2SO_VITERBI, parameter);
}

void LxDspTrk::StartGlonass(double* t, double d, uint8_t b) {
    const LxMeAsicCfg* cfg = adapter_->GetAsicCfg();
    const uint32_t bothFlags = kSigWipeOffFromAid | kSigWipeOffActive;
    if (b != kNoBitPosition && b >= kStringHalfBits) {
        // A string has 200 half-bits: a position past them names no bit.
        lxme_Log(kZone, "GLNS SvId%02d bit position %u out of range, taken as unknown\n", SvId(),
                 b);
        b = kNoBitPosition;
    }
    // The given bit position starts the wipe-off; 255 means none is known.
    auto startFromPosition = [&](const char* source) {
        if (b == kNoBitPosition) {
            ForwardBaseReport();
            signalFlags_ &= ~bothFlags;
            wipeOff_ = 0;
            bitPosition_ = 0;
            return;
        }
        // Receives b and t by address, so the reference time, reference bit and sync epoch are
        // taken after this call.
        RealignGlnsBit(&b, t, d);
        wipeoffRefTimeS_ = *t;
        wipeoffRefBit_ = b;
        signalFlags_ |= bothFlags;
        // Counts down by 10 for each position: 0 gives 2000, 37 gives 1630 and 199 gives 10. A
        // position above 200 would wrap the unsigned subtraction, which the range check at the top
        // rules out for the incoming value.
        const uint32_t syncEpoch = 2000u - 10u * b;
        ForwardBaseReport();
        ReportSyncEpoch(syncEpoch);
        wipeOff_ = 1;
        bitPosition_ = b;
        lxme_Log(kZone,
                 "GLNS SvId%02d wipeoff from aiding%s [trigtime %lf,bitPos %d,syncEpCnt %lu\n",
                 SvId(), source, *t, b, static_cast<unsigned long>(syncEpoch));
    };
    if (cfg == nullptr || cfg->glonassWipeOff == 0) {
        signalFlags_ &= ~bothFlags;
        wipeOff_ = 0;
        bitPosition_ = 0;
    } else if ((signalFlags_ & kSigRestart) != 0) {
        // t is held in seconds and the adapter is asked in milliseconds.
        const LxDspGlnsEpoch epoch = adapter_->GetGlnsEpoch(*t * 1000.0);
        if ((epoch.flags & kSigFlagsWordValid) != 0) {
            epochCount_ = epoch.epochCount;
            signalFlags_ |= kSigWipeOffFromAid;
            wipeOff_ = 1;
            lxme_Log(kZone,
                     "LxDspTrk::ProcessTrack (SvId%02d chan %hu): reconstructing epoch count = "
                     "%lu, wipeoffenable:%d\n",
                     SvId(), channel_, static_cast<unsigned long>(epochCount_), wipeOff_);
        } else {
            ForwardBaseReport();
            signalFlags_ &= ~kSigWipeOffFromAid;
            wipeOff_ = 0;
        }
        uint8_t known = 0;
        uint8_t aligned = 0;
        uint8_t position = FeedGlnsWipeoff(&known, &aligned);
        if (position >= kStringHalfBits) {
            lxme_Log(kZone, "GLNS SvId%02d frame bit index %u out of range, not used\n", SvId(),
                     position);
            position = 0;
            aligned = 0;
        }
        const bool fromAid = (signalFlags_ & kSigWipeOffFromAid) != 0;
        // With an aided epoch an odd position moves on to the next even one, 37 to 38 and 199
        // around to 0. The epoch count advances by 10 and the time by the rest of the 10 ms step:
        // d = 0.25 adds 7.5 ms.
        if (fromAid && (position & 1u) != 0) {
            position = static_cast<uint8_t>((position + 1u) % kStringHalfBits);
            epochCount_ += 10;
            *t += (1.0 - d) * 0.01;
        }
        bitPosition_ = position;
        // Falls back to the caller's bit position when the frame option is not a member, or when
        // the aided epoch came without alignment. This replaces the wipe-off state and position
        // set above, and the reconstructed epoch count is dropped with them.
        if (events_.IsNotMember(kOptionWipeoffFromFrames) != 0 || (fromAid && aligned == 0)) {
            startFromPosition("0");
            epochCount_ = 0;
        }
    } else {
        startFromPosition("1");
    }
    LxMeAsicIf* asicIf = adapter_->GetAsicIf();
    // Sent whether or not the wipe-off is on, and last, because it carries the wipeOff_ and
    // bitPosition_ that the branches above settled.
    if (asicIf != nullptr) {
        LxMeCmdTaskStart(static_cast<uint32_t>(SvId() - 59) & 0xFFu, wipeOff_, bitPosition_, asicIf)
            .Send(static_cast<uint8_t>(channel_));
    }
}
