// The per-packet chain of the tracking task: the decoders of a track packet
// and the update that turns it into a measurement, navigation bits, loop
// corrections and the decision whether the track goes on.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/frame/LxUtils.h"
#include "engine/measurement/frames/LxMeNavBitBlock.h"
#include "engine/tracking/LxDspTrk.h"
#include "engine/tracking/lxdsp_fixed.h"
#include "engine/tracking/lxme_viterbi.h"

namespace {

constexpr uint8_t kZone = 127;
constexpr uint8_t kTimeZone = 11;
constexpr uint8_t kLockZone = 95;
constexpr double kLightMps = 299792458.0;
// FLL and PLL signal levels (dBm) below which a loop counts as unlocked,
// and how far (Hz) each loop's frequency may stray from the block estimate.
constexpr float kFllSignalDbm = -152.0f;
constexpr float kPllSignalDbm = -148.0f;
constexpr float kFllFreqLimitHz = 5.0f;
constexpr float kPllFreqLimitHz = 2.0f;
constexpr int8_t kFllReinitCount = 6;
constexpr int8_t kPllReinitCount = 4;
// Status bit of an SBAS track whose bit timing the decoder has found.
constexpr uint8_t kSbasBitTimingFlag = 0x80;
// Bit of signalFlags_ that makes ProcessTrack take its corrections from ApplySlaveWindowAiding
// instead of the peak fit and the filter's range rate.
constexpr uint32_t kSlaveChannel = 1u << 20;

// One counter shared by all track objects; RefusePacket raises it and RefusedPackets reads it.
uint32_t g_refused = 0;

const char* TrueFalse(bool b) {
    return b ? "true" : "false";
}

// v << shift, all ones when bits would be lost; v >> -shift for a negative
// shift.
uint32_t ShiftSaturating(uint32_t v, int32_t shift) {
    if (shift >= 0) {
        if (v == 0 || shift == 0) {
            return v;
        }
        // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
        // With shift 8, 0x01000000 has a bit in its top byte and saturates, while 0x00FFFFFF fits
        // and gives 0xFFFFFF00.
        if (shift >= 32 || (v >> (32 - shift)) != 0) {
            return 0xFFFFFFFFu;
        }
        return v << shift;
    }
    return -shift >= 32 ? 0u : v >> -shift;
}

// The head is a format string that must take exactly two integers, the channel and the satellite
// number, in that order.
void LogBits(const char* head, int chan, int sv, const uint32_t* words, uint32_t n) {
    if (!LxUtils::IsLoggingOn()) {
        return;
    }
    lxme_Log(kZone, head, chan, sv);
    for (uint32_t i = 0; i < n; ++i) {
        lxme_Log(kZone, "%08lx ", static_cast<unsigned long>(words[i]));
    }
    lxme_Log(kZone, "\n");
}

}  // namespace

uint32_t LxDspTrk::RefusedPackets() {
    return g_refused;
}

// Counts and logs the refusal and marks the track for ending. It does not stop the caller, which
// must still return its own failure value so that no further words are read.
void LxDspTrk::RefusePacket(const char* part, uint32_t need, uint32_t have) {
    ++g_refused;
    killPending_ = 1;
    lxme_Log(kZone, "TRK: SVID%02d, track packet refused: %s needs %u words, packet has %u\n",
             SvId(), part, need, have);
}

// Gives the buffer back to the pool it came from. Both pointers are tested because a hold stays
// empty for a track that took no buffer or found the pool exhausted.
LxDspTrk::BufferHold::~BufferHold() {
    if (cfg != nullptr && buffer != nullptr) {
        cfg->FreeTrkBuf(buffer);
    }
}

// Takes the buffer on first use. The tried mark is set before the allocation, so a failed attempt
// is not repeated with the next packet; callers must handle null, which is also the result for a
// track that is not SBAS.
LxDspTrkBuf* LxDspTrk::TrackBuffer() {
    if (trkBufTried_ == 0 && IsSbas()) {
        trkBufTried_ = 1;
        trkBuf_.cfg = &Cfg();
        trkBuf_.buffer = trkBuf_.cfg->AllocTrkBuf();
        if (trkBuf_.buffer != nullptr) {
            trkBuf_.buffer->Clear();
        }
    }
    return trkBuf_.buffer;
}

void LxDspTrk::SendEmptyNavBitBlocks() {
    LxMeNavBitBlock fll;
    fll.m_usSvId = SvId();
    fll.m_ucChannel = static_cast<uint8_t>(channel_);
    fll.m_dTimeStamp = m_dTimeStampSecs;
    fll.m_ulEpochCnt = epochCount_;
    fll.m_otFlags.Add(LxMeNavBitBlock::kFllBlock);
    // The second block starts as a copy, so both share satellite, channel, time and epoch and
    // differ just in the FLL mark.
    LxMeNavBitBlock pll = fll;
    pll.m_otFlags.Remove(LxMeNavBitBlock::kFllBlock);
    adapter_->SetNavBitBlocks(fll, pll);
}

// Runs one packet from start to end: ProcessTrack fills the record, the filter output and the
// measurement and collects corrections in aiding_, then the aiding mode is updated and the
// corrections are sent. Results that end the track or restart it come back through killPending_
// and restartPending_, not through a return value.
void LxDspTrk::ProcessTrackPacket(const LxMeRspPacket& packet) {
    killPending_ = 0;
    LxDspTrkRecord r;
    LxMeDspFilterOut out;
    LxMeDspMeas m;
    m.Reset(255);
    ProcessTrack(packet, r, out, m);
    // A restart leaves at once, so neither the aiding mode nor the chip is touched on behalf of a
    // track that is about to begin again.
    if (restartPending_ != 0) {
        return;
    }
    UpdateTrackAidingMode(r.lssPacket != 0, r.validity, &out.flags);
    // Without good aiding, and while forceAcq_ is still set, a weak signal or status 3 swaps the
    // filter's code and Doppler corrections for those from the aiding check. Move acts on present
    // sources alone, so a code correction that ProcessTrack already moved from 4 to 5 stays as it
    // is.
    if (!adapter_->IsAidingGood() && forceAcq_ != 0) {
        const float threshold = adapter_->IsUserStatic() != 0 ? -136.0f : -144.0f;
        if (m.signalStrengthDbm < threshold || m.status == 3) {
            aiding_.Move(4, 1, aidingCheck_.codeErrorDelays);
            aiding_.Move(9, 11, aidingCheck_.aidDoppler);
            lxme_Log(kZone, "Forcing Acquisition range and doppler from PE solution\n");
        }
    }
    if (killPending_ == 0) {
        ApplyAidingCorrections();
    }
}

// Decodes the top section into the record: timing, section sizes, signal strength and loop
// frequencies. False means the packet must not be used further. On success r.cursor stands on the
// first word after the top section, where PacketLss and PacketBits carry on.
bool LxDspTrk::PacketTop(const LxMeRspPacket& packet, LxDspTrkRecord& r) {
    r.packet = &packet;
    r.taskFlag = copiedFlag_;
    const uint32_t have = packet.GetWordCount();
    const bool hssWords = packet.GetBits(2, LxDspTrkLayout::kHssFreqBit, 1) != 0;
    // The optional frequency word lengthens the top section by one, so the presence bit has to be
    // read before the length can be checked.
    const uint32_t top = LxDspTrkLayout::kTopWords + (hssWords ? 1u : 0u);
    if (have < top) {
        RefusePacket("top section", top, have);
        return false;
    }
    // The channel time gives the interval in chip clock ticks; the rate check
    // works in seconds. A negative value is the NCO read-back failure and
    // passes through as it is.
    const double ticks = ProcessChanTime(packet);
    const double hz = HsClkHz();
    const double intervalS = ticks < 0.0 ? ticks : (hz > 0.0 ? ticks / hz : 0.0);
    if (!CheckPacketInterval(intervalS)) {
        return false;
    }
    const bool wipeoff = (signalFlags_ & kSigGlnsWipeOff) != 0;
    // The offset is kept modulo 256, and wipe-off steps it twice per bit. From 10, a packet of 25
    // bits leads to 241 without wipe-off and to 216 with it.
    bitOffset_ = static_cast<uint8_t>(bitOffset_ - (wipeoff ? 2u : 1u) * r.bitCount);
    ++packetCounter_;
    // Rounds up to whole words: 50 bits need (50 + 31) / 32 = 2. A present section gets this size
    // and an absent one 0, which the later steps use as their presence test.
    const uint8_t words = static_cast<uint8_t>((r.bitCount + 31u) / 32u);
    // The order of these bits must match the record's section indices, since the loop uses one
    // index for both.
    static constexpr uint32_t kPresent[LxDspTrkRecord::kSections] = {
        LxDspTrkLayout::kPbtBit, LxDspTrkLayout::kPmgBit, LxDspTrkLayout::kFbtBit,
        LxDspTrkLayout::kFmgBit};
    for (uint32_t s = 0; s < LxDspTrkRecord::kSections; ++s) {
        r.sectionWords[s] = packet.GetBits(2, kPresent[s], 1) != 0 ? words : 0;
    }
    r.codes[0] = static_cast<uint8_t>(packet.GetBits(2, LxDspTrkLayout::kFirstCodeBit, 1));
    r.codes[1] = static_cast<uint8_t>(packet.GetTopW3FlagB31());
    r.delays = static_cast<uint8_t>(packet.GetTopFieldB21x2());

    if (r.taskFlag != 0 && std::fabs(timeCorrectionS_) > 0.5) {
        lxme_Log(kTimeZone,
                 "LxDspTrk::GetParametersFromRspPacket(%d,%d) time correction %.2lg seconds, "
                 "possible communication error.\n",
                 channel_, SvId(), timeCorrectionS_);
        killPending_ = 1;
        return false;
    }
    // The taps lie symmetrically around a centre, so 8 delays must go with 17 taps. A mismatch
    // ends the track here, before the correlation vectors are analysed with tapCount_.
    if (2u * r.delays + 1u != tapCount_) {
        lxme_Log(kTimeZone,
                 "LxDspTrk::GetParametersFromRspPacket(%d,%d) delays %d  m3delays %d (!= %d) "
                 "0x%08lx 0x%08lx 0x%08lx\n",
                 channel_, SvId(), r.delays, r.delays, tapCount_,
                 static_cast<unsigned long>(packet.GetWord(2)),
                 static_cast<unsigned long>(packet.GetWord(3)),
                 static_cast<unsigned long>(packet.GetWord(4)));
        killPending_ = 1;
        return false;
    }

    const LxMeAsicCfg& cfg = Cfg();
    const int32_t blockWord = packet.GetTopHssFreq(cfg);
    // The word carries 16 fraction bits: 0x18000 becomes 1.5.
    r.blockFrequency = static_cast<float>(std::ldexp(static_cast<double>(blockWord), -16));
    const uint32_t lowSignal = packet.GetTopHlFlag();
    // SBAS packets are kept out of the low-signal path, but hssPacket follows the raw flag. An
    // SBAS packet with the flag set therefore counts as neither kind.
    r.lssPacket = IsSbas() ? 0 : static_cast<uint8_t>(lowSignal);
    r.hssPacket = static_cast<uint8_t>(lowSignal ^ 1u);

    // Power: the block magnitude, or the block power when the magnitude has
    // run out of range, brought to the chip's common scale.
    const uint32_t t = acqCoh_ != 0 ? acqCoh_ : 1;
    const uint32_t k = kPacketPeriodMs / t;
    const uint32_t mag = packet.GetTopBlkMag();
    const uint32_t pwr = packet.GetTopBlkPwr();
    const uint32_t raw = mag < 2 && pwr > 253 ? pwr : mag;
    const int32_t shift = static_cast<int32_t>(packet.GetTopPwrScale()) + 24 -
                          static_cast<int32_t>(packet.GetTopBlkPwrExp());
    const uint32_t v = ShiftSaturating(raw, shift);
    const float snr = GetM3Snr(static_cast<float>(v), t, k, corrModeByte_, r.codes[0], true);
    // Rounds the SNR to steps of 1/256 and keeps it between 1 and 65535 steps, so the strength is
    // never computed from zero. An SNR of 3.3 gives 844.8, rounds to 845 steps and is stored as
    // about 3.3008.
    float steps = std::round(snr * 256.0f);
    steps = steps < 1.0f ? 1.0f : (steps > 65535.0f ? 65535.0f : steps);
    r.signalStrength = M3SnrToDbm(snr, t);
    r.snr = steps / 256.0f;
    // The packet's SNR counts per millisecond whatever the coherent length:
    // the strength comes from the rounded SNR alone.
    r.signalStrength = lxdsp_FloatToDbm(r.snr, 1);
    lxme_Log(kZone, "(%u,%u) PwrScale = %u BlkPwrExp = %u sExp = %d\n", channel_, SvId(),
             packet.GetTopPwrScale(), packet.GetTopBlkPwrExp(), shift);
    lxme_Log(kZone,
             "Trk params SvId%02d: snr [%.1f], SS:%.1f, eramCoh:%d, ncoh:%hu, mag:%lu, "
             "copcohHsspwr:%d, bHL:%c\n",
             SvId(), r.snr, r.signalStrength, t, static_cast<unsigned short>(k),
             static_cast<unsigned long>(v), r.codes[0], r.lssPacket != 0 ? 'L' : 'H');

    r.pllLowMag = static_cast<uint8_t>(packet.GetTopPllLowMagCnt());
    r.fllLowMag = static_cast<uint8_t>(packet.GetTopFllLowMagCnt());
    const uint32_t phases = packet.GetWord(LxDspTrkLayout::kPhaseWord);
    const auto pll = static_cast<uint16_t>(phases >> 16);
    const auto fll = static_cast<uint16_t>(phases & 0xFFFF);
    // The phase counters are 16 bits wide, and the signed 16-bit difference carries them over a
    // wrap: from 65000 to 100 the result is +636 counts, or about 1.24 cycles at 512 counts per
    // cycle. This holds while the phase moves by less than 32768 counts, 64 cycles, between
    // packets.
    const auto pllDiff = static_cast<int16_t>(static_cast<uint16_t>(pll - lastPllPhase_));
    const auto fllDiff = static_cast<int16_t>(static_cast<uint16_t>(fll - lastFllPhase_));
    accPllPhase_ += std::ldexp(static_cast<double>(pllDiff), -9);
    accFllPhase_ += std::ldexp(static_cast<double>(fllDiff), -9);
    // Cycles per coherent interval, not Hz; the conversion below multiplies by 1000 / t. With k =
    // 25 and t = 20, a difference of 1280 counts gives 0.1 cycles per interval, which is 5 Hz.
    r.pllFrequency = static_cast<float>(pllDiff / (k * 512.0));
    r.fllFrequency = static_cast<float>(fllDiff / (k * 512.0));
    lxme_Log(kZone, "DH SvId%02d SvId%02d> FLLPhase %hu LastFLLPhase %hu FLLPhiDot %hu %hd %.5f\n",
             SvId(), SvId(), fll, lastFllPhase_, static_cast<uint16_t>(fll - lastFllPhase_),
             fllDiff, r.fllFrequency);
    // Stored even when the frequency word replaces the results below, so that the next difference
    // and the accumulated phases continue from this packet.
    lastPllPhase_ = pll;
    lastFllPhase_ = fll;
    r.fllWild = 0;
    r.cursor = LxDspTrkLayout::kTopWords;
    // When the extra word is present, its frequencies replace those derived from the phases; the
    // accumulated phases keep the phase-derived steps.
    if (hssWords) {
        r.pllFrequency =
            static_cast<float>(std::ldexp(static_cast<double>(packet.GetTopFreqA(cfg)), -16));
        r.fllFrequency =
            static_cast<float>(std::ldexp(static_cast<double>(packet.GetTopFreqB(cfg)), -16));
        const auto fllWord = static_cast<int16_t>(packet.GetBits(r.cursor, 0, 0xFFFF));
        // Readings at the ends of the 16-bit range, 32767, -32767 and -32768, are treated as
        // overflow and mark the FLL frequency as wild.
        r.fllWild = fllWord == 0x7FFF || fllWord < -0x7FFE ? 1 : 0;
        lxme_Log(kZone, "DH Chan %02u SvId%02d> FLLPhiDot overwritten %hd %.5f wild=%u\n", channel_,
                 SvId(), fllWord, r.fllFrequency, r.fllWild);
        ++r.cursor;
    }

    const double carrier = CarrierHz();
    const double loopHz = NcoToFreqOffset(m_ulCarrierInc);
    // Both estimates are put on the NCO's offset and expressed relative to the carrier, so one
    // limit serves carriers of different frequency. At 1575.42 MHz, 30 ppb is about 47 Hz.
    const double fllPpb = (loopHz + r.fllFrequency * 1000.0 / t) / carrier * 1e9;
    const double blockPpb = (loopHz + r.blockFrequency * 1000.0 / t) / carrier * 1e9;
    // The two estimates are compared only below -140 dBm; a stronger signal keeps its FLL reading
    // however far the block estimate lies.
    r.frequencyDisagree =
        r.fllWild == 0 && r.signalStrength < -140.0f && std::fabs(fllPpb - blockPpb) > 30.0 ? 1 : 0;
    // The loop's leftover frequency completes the NCO's Doppler; a wild or
    // disagreeing FLL reading is not trusted and leaves the NCO alone.
    r.frequencyError = r.fllWild == 0 && r.frequencyDisagree == 0 ? r.fllFrequency : 0.0f;
    lxme_Log(kZone, "<TRK::PacketTOP><%d,%u> <MagCnt=%up,%uf> <EpCnt=%lu>\n", channel_, SvId(),
             r.pllLowMag, r.fllLowMag, static_cast<unsigned long>(epochCount_));
    lxme_Log(kZone,
             "VG Chan %02u SvId%02d> SS: %.3f AcqHz: %.5f FLLHz: %.5f FLLEst(ppb): %.5f "
             "BlkEstHz:  %.5f BlkEstPpb: %.5f %s\n",
             channel_, SvId(), r.signalStrength, loopHz, r.fllFrequency, fllPpb, r.blockFrequency,
             blockPpb, r.frequencyDisagree != 0 ? "IGNORED" : "");
    return true;
}

bool LxDspTrk::PacketLss(LxDspTrkRecord& r) {
    // Cleared before the early return, so a packet without this section leaves zeros in the record
    // and still counts as a success.
    r.lssE = r.lssL = r.lssH = r.lssLow = 0;
    r.lssP = 0;
    r.copCoh = 0;
    if (r.lssPacket == 0) {
        return true;
    }
    const uint32_t have = r.packet->GetWordCount();
    // The whole section must lie inside the packet before the correlations are read; otherwise the
    // packet is refused.
    if (r.cursor + uint32_t{LxDspTrkLayout::kLssWords} > have) {
        RefusePacket("LSS section", r.cursor + uint32_t{LxDspTrkLayout::kLssWords}, have);
        return false;
    }
    uint32_t coh = 0;
    r.lssP = r.packet->GetLssCorrelations(r.cursor, &r.lssE, &r.lssL, &r.lssH, &r.lssLow, &coh);
    r.copCoh = static_cast<uint8_t>(coh);
    r.cursor = static_cast<uint8_t>(r.cursor + LxDspTrkLayout::kLssWords);
    lxme_Log(kZone, "<TRK::PacketLSS><%d,%d> <EPL= %lu,%lu,%lu> <HL= %lu,%lu><CopCoh=%u>\n",
             channel_, SvId(), static_cast<unsigned long>(r.lssE),
             static_cast<unsigned long>(r.lssP), static_cast<unsigned long>(r.lssL),
             static_cast<unsigned long>(r.lssH), static_cast<unsigned long>(r.lssLow), r.copCoh);
    return true;
}

// Unpacks the bit sections into the record and prepares the headers of the FLL block a and the PLL
// block b. Unlike PacketTop and PacketLss it returns 0 on success and 1 to stop. Sizes are checked
// for all sections before the first is unpacked, so a refused packet leaves the blocks and the
// decoder state untouched.
uint8_t LxDspTrk::PacketBits(LxDspTrkRecord& r, LxMeNavBitBlock& a, LxMeNavBitBlock& b) {
    std::memset(r.sections, 0, sizeof(r.sections));
    const bool onlyPbt = r.sectionWords[LxDspTrkRecord::kPmg] == 0 &&
                         r.sectionWords[LxDspTrkRecord::kFbt] == 0 &&
                         r.sectionWords[LxDspTrkRecord::kFmg] == 0;
    const uint32_t limit = onlyPbt ? LxDspTrkRecord::kSectionWords : 4u;
    uint32_t need = r.cursor;
    for (uint32_t s = 0; s < LxDspTrkRecord::kSections; ++s) {
        // A long section fits the record only when it is the packet's only
        // one; the counts come from the chip, so a packet that breaks this
        // is refused, not asserted on.
        if (r.sectionWords[s] > limit) {
            RefusePacket("bit section", r.sectionWords[s], limit);
            return 1;
        }
        need += r.sectionWords[s];
    }
    const uint32_t have = r.packet->GetWordCount();
    if (need > have) {
        RefusePacket("bit sections", need, have);
        return 1;
    }

    // The block's count field has 8 bits, so longer runs are shown as 255 while r.bitCount keeps
    // the full number.
    const auto shownBits = static_cast<uint8_t>(r.bitCount > 255 ? 255 : r.bitCount);
    for (LxMeNavBitBlock* block : {&a, &b}) {
        block->m_usSvId = SvId();
        block->m_ucChannel = static_cast<uint8_t>(channel_);
        block->m_ulEpochCnt = epochCount_;
        block->m_dTimeStamp = m_dTimeStampSecs;
        block->m_ucNumBits = shownBits;
    }
    a.m_otFlags.Add(LxMeNavBitBlock::kFllBlock);
    b.m_otFlags.Remove(LxMeNavBitBlock::kFllBlock);

    // Moves the cursor on by the words it took, so sections must be unpacked in packet order: PBT,
    // PMG, FBT, FMG.
    auto unpack = [&](uint32_t s) {
        const uint32_t n =
            r.packet->GetBitRun(r.cursor, r.bitCount, r.sections[s], LxDspTrkRecord::kSectionWords);
        r.cursor = static_cast<uint8_t>(r.cursor + n);
        return n;
    };

    if (r.sectionWords[LxDspTrkRecord::kPbt] != 0) {
        const uint32_t n = unpack(LxDspTrkRecord::kPbt);
        LogBits("<TRK::PacketPBT><%d,%d> ", channel_, SvId(), r.sections[LxDspTrkRecord::kPbt], n);
        if (IsSbas()) {
            if (!CountSbasLowSignal(r.signalStrength)) {
                return 1;
            }
            LxDspTrkBuf* buffer = TrackBuffer();
            if (buffer != nullptr) {
                // Stops at 255 instead of wrapping, because a count that came round to 1 would
                // make the decoder start afresh in the middle of a stream.
                if (sbasBlockCount_ < 255) {
                    ++sbasBlockCount_;
                }
                const bool fresh =
                    PairSbasSymbols(r.sections[LxDspTrkRecord::kPbt], r.bitCount);
                // The decoder replaces the received symbols with the decoded bits in the same
                // array, and starts without its earlier state on the first block or when
                // PairSbasSymbols returned true.
                const int decoded =
                    lxme_ViterbiDecodeBits(r.bitCount, r.sections[LxDspTrkRecord::kPbt],
                                           sbasBlockCount_ == 1 || fresh, buffer);
                // A negative result means the block could not be decoded. It becomes the largest
                // error count, so the comparisons below treat it as bad.
                const uint16_t errors = decoded < 0 ? 0xFFFF : static_cast<uint16_t>(decoded);
                NoteSbasSymbolErrors(decoded < 0 ? kSbasUndecodable : decoded);
                // Two symbols carry one bit, so from here on the count means decoded bits: 250
                // symbols leave 125 bits. Without a buffer nothing is decoded and the count stays
                // in symbols.
                r.bitCount = static_cast<uint16_t>(r.bitCount / 2);
                lxme_Log(kZone,
                         "WAASDATA%d:usBitErrors %hu,WaasBlockCnt:%d,GotSbasBitTiming:%s,"
                         "GoodAidBit:%s\n",
                         SvId(), errors, sbasBlockCount_, TrueFalse(sbasBitTiming_ != 0),
                         TrueFalse(goodAidBit_ != 0));
                if (startFlags_[0] != 0) {
                    startFlags_[1] = 1;
                }
                // While event 7 is absent, the error count is reported, capped at 255. With a good
                // aiding bit the timing counts as found and zero errors are reported instead.
                if (events_.IsNotMember(7) != 0) {
                    if (goodAidBit_ == 0) {
                        ReportViterbi(static_cast<uint8_t>(errors > 255 ? 255 : errors));
                    } else {
                        sbasBitTiming_ = kSbasBitTimingFlag;
                        ReportViterbi(0);
                    }
                }
                // The block is bad when the errors reach a fifth of the decoded bits, which is 25
                // for 125 bits. ProcessTrack later rejects the measurement on this mark.
                sbasBadBits_ = 10u * errors >= 2u * r.bitCount ? 1 : 0;
                // Decoded bits are handed on from the sixth block. Six or more errors still
                // deliver them but set flag 3, which UpdateLockInfo uses for an unlocked loop; a
                // bad block is held back entirely.
                if (sbasBlockCount_ >= 6) {
                    LxMeNavBitBlock c = a;
                    c.m_otFlags.Remove(LxMeNavBitBlock::kFllBlock);
                    c.m_ucNumBits = static_cast<uint8_t>(r.bitCount);
                    std::memcpy(c.m_aulData, r.sections[LxDspTrkRecord::kPbt], sizeof(c.m_aulData));
                    if (errors >= 6) {
                        c.m_otFlags.Add(3);
                    }
                    lxme_Log(kZone, "WAASDATA%d:usBitErrors %hu\n", SvId(), errors);
                    if (sbasBadBits_ == 0 && reportSuppressed_ == 0) {
                        adapter_->SetNavBitBlocks(a, c);
                        if (adapter_->IsSbasFrameSynced()) {
                            sbasEphTimeS_ = m_dTimeStampSecs;
                            lxme_Log(kZone, "WAASEphDec%d %lf\n", SvId(), sbasEphTimeS_);
                        }
                    }
                }
            }
        }
    }
    if (r.sectionWords[LxDspTrkRecord::kPmg] != 0) {
        const uint32_t n = unpack(LxDspTrkRecord::kPmg);
        LogBits("<TRK::PacketPMG><%d,%d> ", channel_, SvId(), r.sections[LxDspTrkRecord::kPmg], n);
    }
    if (r.sectionWords[LxDspTrkRecord::kFbt] != 0) {
        // The FBT bits are differentially coded, so they go through a local copy and reach the
        // record decoded. diffState_ links the first bit to the previous packet, which is why this
        // section must be decoded once per packet and in order.
        uint32_t coded[LxDspTrkRecord::kSectionWords] = {};
        const uint32_t n =
            r.packet->GetBitRun(r.cursor, r.bitCount, coded, LxDspTrkRecord::kSectionWords);
        r.cursor = static_cast<uint8_t>(r.cursor + n);
        DecodeDifferentialBits(coded, r.bitCount, &diffState_, r.sections[LxDspTrkRecord::kFbt]);
        LogBits("<TRK::PacketFBT><%d,%d> ", channel_, SvId(), r.sections[LxDspTrkRecord::kFbt], n);
    }
    if (r.sectionWords[LxDspTrkRecord::kFmg] != 0) {
        const uint32_t n = unpack(LxDspTrkRecord::kFmg);
        uint32_t* fmg = r.sections[LxDspTrkRecord::kFmg];
        // Before the first configuration the chip's magnitude word still
        // holds its reset pattern.
        if (filterConfigureNeeded_ != 0 && r.bitCount >= 32 && fmg[0] == 0x80000000u) {
            fmg[0] = 0;
        }
        LogBits("<TRK::PacketFMG><%d,%d> ", channel_, SvId(), fmg, n);
    }
    bitsProcessed_ = 1;
    return 0;
}

// Judges each loop by strength, low-magnitude count and distance from the block frequency, lets
// CountUnlock decide whether a loop must be initialised again, and fills the navigation bit blocks
// with data and quality. It needs the sections that PacketBits unpacked.
void LxDspTrk::UpdateLockInfo(LxDspTrkRecord& r, LxMeNavBitBlock& a, LxMeNavBitBlock& b) {
    const float ss = r.signalStrength;
    // A tenth of the bits may have low magnitude: for 50 bits, a count of 5 still passes and 6
    // does not.
    const float bits = 0.1f * static_cast<float>(r.bitCount);
    lxme_Log(151, "DH Chan %02u SvId%02d> HssSS = %.1f FllLowMagCnt = %u\n", channel_, SvId(), ss,
             r.fllLowMag);
    const float fllDiff = std::fabs(r.blockFrequency - r.fllFrequency);
    // The low-magnitude count is held against the FLL only from -142 dBm upwards; between -152 and
    // -142 dBm just the frequency tests can unlock it. The PLL test below has no such exemption.
    const bool fllUnlock = ss < kFllSignalDbm || (ss >= -142.0f && r.fllLowMag > bits) ||
                           fllDiff > kFllFreqLimitHz || r.fllWild != 0;
    const bool fllReinit =
        CountUnlock(&fllUnlockCount_, fllUnlock, r.fllWild != 0, kFllReinitCount);
    lxme_Log(kLockZone,
             "FllLockInfo<Unlock=%c><SigStr=%5.1f,%5.1f><LowMagCnt=%5i,%5.3f><FrqDiff=%10.5f,"
             "%10.5f> \n",
             fllUnlock ? 'T' : 'F', ss, kFllSignalDbm, r.fllLowMag, bits, fllDiff, kFllFreqLimitHz);
    lxme_Log(kZone, "DH Chan %02u SvId%02u FLLUnlockCount %d FLLReinit %u\n", channel_, SvId(),
             fllUnlockCount_, fllReinit ? 1u : 0u);
    const float pllDiff = std::fabs(r.blockFrequency - r.pllFrequency);
    const bool pllUnlock = ss < kPllSignalDbm || r.pllLowMag > bits || pllDiff > kPllFreqLimitHz;
    const bool pllReinit = CountUnlock(&pllUnlockCount_, pllUnlock, false, kPllReinitCount);
    lxme_Log(kLockZone,
             "PllLockInfo<Unlock=%c><SigStr=%5.1f,%5.1f><LowMagCnt=%5i,%5.3f><FrqDiff=%10.5f,"
             "%10.5f> \n",
             pllUnlock ? 'T' : 'F', ss, kPllSignalDbm, r.pllLowMag, bits, pllDiff, kPllFreqLimitHz);
    r.fllUnlock = fllUnlock ? 1 : 0;
    r.pllUnlock = pllUnlock ? 1 : 0;

    // Clears the three status flags before setting them anew: 7 for a strong signal, 4 above -150
    // dBm, 3 for an unlocked loop. If the packet brought no magnitudes, the quality words are
    // filled with ones for an unlocked loop and zeros for a locked one.
    auto fill = [&](LxMeNavBitBlock& block, uint32_t bitsSection, uint32_t magSection,
                    float strongDbm, bool unlock) {
        block.m_otFlags.Remove(7);
        block.m_otFlags.Remove(4);
        block.m_otFlags.Remove(3);
        if (ss > strongDbm) {
            block.m_otFlags.Add(7);
        }
        if (ss > -150.0f) {
            block.m_otFlags.Add(4);
        }
        if (unlock) {
            block.m_otFlags.Add(3);
        }
        std::memcpy(block.m_aulData, r.sections[bitsSection], sizeof(block.m_aulData));
        if (r.sectionWords[magSection] != 0) {
            std::memcpy(block.m_aulQuality, r.sections[magSection], sizeof(block.m_aulQuality));
        } else {
            std::memset(block.m_aulQuality, unlock ? 0xFF : 0x00, sizeof(block.m_aulQuality));
        }
        block.m_ucNumBits = static_cast<uint8_t>(r.bitCount > 255 ? 255 : r.bitCount);
    };
    // At -153 dBm or below the blocks keep just the header from PacketBits and receive no bits
    // from here.
    if (ss > -153.0f) {
        if (r.sectionWords[LxDspTrkRecord::kFbt] != 0) {
            fill(a, LxDspTrkRecord::kFbt, LxDspTrkRecord::kFmg, -142.0f, fllUnlock);
        }
        if (r.sectionWords[LxDspTrkRecord::kPbt] != 0) {
            fill(b, LxDspTrkRecord::kPbt, LxDspTrkRecord::kPmg, -140.0f, pllUnlock);
        }
    }
    if (pllReinit || fllReinit) {
        // pllLocked_ is cleared when the PLL alone is initialised again; an FLL initialisation,
        // with or without the PLL, resets the FLL lock time instead.
        if (pllReinit && !fllReinit) {
            pllLocked_ = 0;
        }
        if (fllReinit) {
            fllLockTimeS_ = 0.0;
        }
        LxMeAsicIf* asicIf = adapter_->GetAsicIf();
        // Without a chip interface the command is skipped, though the lock state above has already
        // been reset.
        if (asicIf != nullptr) {
            LxMeCmdLoopInit(pllReinit ? 1u : 0u, fllReinit ? 1u : 0u, asicIf)
                .Send(static_cast<uint8_t>(channel_));
        }
    }
}

// Carries one packet through the chain: top section, correlation vectors, low-signal section,
// aiding error, bits, lock state, filter, corrections, measurement and report. Each step relies on
// the record fields set before it, and an early return leaves the reason in killPending_ or
// restartPending_ where the step set one.
void LxDspTrk::ProcessTrack(const LxMeRspPacket& packet, LxDspTrkRecord& r, LxMeDspFilterOut& out,
                            LxMeDspMeas& m) {
    aiding_.Reset();
    peakFitResult_ = 0;
    const bool g = IsGlonass() && (signalFlags_ & kSigGlnsWipeOff) != 0;
    // Must be set before PacketTop, which derives the bit offset and the section sizes from it.
    // SBAS counts one symbol per 2 ms, GLONASS without wipe-off one bit per 10 ms and the rest one
    // per 20 ms, so a 1000 ms period would give 500, 100 and 50.
    r.bitCount = static_cast<uint16_t>(IsSbas()            ? kPacketPeriodMs / 2
                                       : IsGlonass() && !g ? kPacketPeriodMs / 10
                                                           : kPacketPeriodMs / 20);
    if (!PacketTop(packet, r) || killPending_ != 0 || restartPending_ != 0) {
        return;
    }
    if (packet.GetChannel() == 0) {
        status_.Set(kFlagZeroChannel, true);
        lxme_Log(kZone, "ProcessTrack killing track because ucChan1 == 0!!\n");
        killPending_ = 1;
        return;
    }
    AnalyseCorrVecs(r);
    if (killPending_ != 0) {
        return;
    }
    lxme_Log(175, "VG Chan%02d SvId%02d> Prompt value 5msec: %lu 20ms %lu\n", channel_, SvId(),
             static_cast<unsigned long>(r.vector1[tapCount_ / 2]),
             static_cast<unsigned long>(r.vector2[tapCount_ / 2]));
    if (!PacketLss(r)) {
        return;
    }
    const double carrier = CarrierHz();
    ComputeAidingError(carrier > 0.0 ? NcoToFreqOffset(m_ulCarrierInc) / carrier : 0.0);

    // Leaves the aiding mode before the filter and correction steps, so this same packet can
    // already supply ordinary corrections and a measurement.
    if (aidingModeActive_ != 0 && r.hssPacket != 0 && r.validity == 1) {
        lxme_Log(kZone,
                 "SvId%02dTrackAidingModeRecovered due to good HSS after %03d blocks LMS %.9f\n",
                 SvId(), aidingModeBlocks_, m_dTimeStampSecs);
        aidingModeActive_ = 0;
    }
    if (r.taskFlag != 0) {
        if (!IsGlonass()) {
            SendEmptyNavBitBlocks();
        }
        lastCodeHit_ = 0.0f;
        prevCodeHit_ = 0.0f;
    }

    LxMeNavBitBlock a;
    LxMeNavBitBlock b;
    if (PacketBits(r, a, b) != 0) {
        return;
    }
    UpdateLockInfo(r, a, b);

    LxMeDspFilterIn in;
    GetMeCurrAcqWindow(in, r);
    FillDspMeas(m, r, in);
    if (filterConfigureNeeded_ != 0) {
        m.SetFlag(13, true);
        // The filter takes the sub-millisecond phase as a 32-bit fraction: 0.25 ms becomes
        // 0x40000000. A negative or non-finite time gives 0, because converting it to an unsigned
        // integer would be undefined.
        const double fracMs = std::fmod(m_dTimeStampSecs * 1000.0, 1.0);
        const auto phase = static_cast<uint32_t>(
            std::isfinite(fracMs) && fracMs > 0.0 ? fracMs * 4294967296.0 : 0.0);
        filter_.Configure(m3Mode_, acqCoh_, trackParams_.frequencySpanHz, kPacketPeriodMs,
                          TapSpacing(), phase);
        filterConfigureNeeded_ = 0;
    }

    const bool aidingGood = aidingDetail_.aidDopplerUnc < 1e-06 && aidingDetail_.aidTimeUnc < 1e-07;
    const bool factory = adapter_->LatchWinFlagA();
    bool rejected = false;
    if (events_.IsNotMember(20) != 0) {
        filter_.Update(m, in, out, g);
        const double chipRate = IsGlonass() ? 511000.0 : 1.023e6;
        // The time error is reduced to one 1 ms code period, and a remainder above half of it is
        // taken as negative: 0.9 ms becomes -0.1 ms, so a code phase just short of the next period
        // counts as a small error.
        double e = std::fmod(m_dTimeStampSecs + aidingDetail_.codeErrorChips / chipRate, 0.001);
        if (e > 0.0005) {
            e -= 0.001;
        }
        // A restart needs valid and precise aiding and an unset window flag. It returns before the
        // measurement and the bits are reported, so nothing from the doubtful code phase goes out.
        if (!factory && aidingCheck_.valid && aidingGood && std::fabs(e) > kMaxAidingErrorS) {
            restartPending_ = 1;
            lxme_Log(kZone, "Restarting Track due to aiding error\n");
            return;
        }
        if (r.lssPacket != 0 && aidingModeActive_ != 0) {
            // Range and rate come from the aiding if it is valid, otherwise from the track's own
            // time and NCO. An error of 1.023 chips at 1.023 MHz is 1 microsecond, or about 299.8
            // m. The rate has the opposite sign of the Doppler, as a positive Doppler means a
            // shrinking range.
            const bool fromAid = aidingCheck_.valid && !factory;
            const double chips = fromAid ? aidingDetail_.codeErrorChips : 0.0;
            const double range = fromAid ? chips / chipRate * kLightMps
                                         : std::fmod(m_dTimeStampSecs, 0.001) * kLightMps;
            const double rate = fromAid ? -aidingCheck_.aidDoppler * kLightMps
                                        : -(NcoToFreqOffset(m_ulCarrierInc) / carrier) * kLightMps;
            lxme_Log(kZone, "SvId%02dResetLSS  Range(m)=%f, RangeRate(m/s)=%f\n", SvId(), range,
                     rate);
            // The weak-signal filter restarts at this packet's sub-millisecond
            // phase.
            LxMeDspLssReset reset;
            reset.phase = static_cast<float>(std::fmod(m_dTimeStampSecs * 1000.0, 1.0));
            reset.range = range;
            reset.rangeRate = rate;
            filter_.ResetLss(reset, m_dTimeStampSecs);
        }
        if (out.flags.IsNotMember(kOutLssRan) == 0) {
            SendFrequencyStep(out.stepValue, out.stepCount);
        }
    }

    const bool slave = (signalFlags_ & kSlaveChannel) != 0;
    // Index of the centre tap, so that a fitted peak turns into an offset in delays: with 17 taps
    // and m3Mode_ set, a peak at 8.5 is half a delay late.
    const float half = m3Mode_ != 0 ? static_cast<float>(tapCount_ / 2) : 0.0f;
    // In aiding mode no correction is entered here. Otherwise a low-signal packet uses the
    // filter's code offset, and other packets use the peak fit unless the channel is a slave; the
    // source number records which kind of fit it was. Offsets up to 0.01 delay are left
    // uncorrected.
    if (aidingModeActive_ == 0) {
        if (r.lssPacket != 0) {
            if (out.flags.IsNotMember(LxMeDspFilterOut::kCodeOffsetValid) == 0) {
                aiding_.Set(4, out.codeOffsetDelays);
            }
        } else if (!slave) {
            const float fit = r.fit - half;
            if (std::fabs(fit) > 0.01f) {
                if (r.validity == 1) {
                    aiding_.Set(IsSbas() ? 2 : 3, fit);
                } else if (r.validity == 2) {
                    aiding_.Set(6, fit);
                }
            }
        }
        if (slave) {
            ApplySlaveWindowAiding();
        } else if (out.flags.IsNotMember(LxMeDspFilterOut::kDopplerValid) == 0) {
            aiding_.Set(9, -static_cast<double>(filter_.LastRangeRate()) / kLightMps);
        }
    }

    // SBAS relies on this packet's own validity, while the other signals must also show a peak in
    // the correlation history gathered over several packets.
    if (IsSbas()) {
        rejected = r.validity != 1;
    } else {
        const float ss = m.signalStrengthDbm;
        const uint32_t n = SigStrengthToCount(ss);
        LxDspCorrVecCheck longCheck(&longHist_, adapter_->GetLscvMetric());
        LxDspPeakFitResult fit = PeakFitOverDepth(ss, longCheck, n, 20, factory);
        if (fit.validity == 1 && fit.lsError < 0.035f) {
            // The divisor grows with the depth of the fit, so a peak from a longer history steers
            // the code more gently: an offset of 0.6 delay gives 0.2 at depth 0 and 0.1 at depth
            // 3. It takes effect only where the filter's correction, source 4, was set.
            aiding_.Move(4, 5, (fit.peakIndex - half) / (fit.depth + 3.0f));
        }
        // The short history is tried when the long one shows no valid peak; if that fails too, the
        // measurement is rejected below.
        if (fit.validity != 1) {
            LxDspCorrVecCheck shortCheck(&shortHist_, adapter_->GetLscvMetric());
            fit = PeakFitOverDepth(ss, shortCheck, n, 5, factory);
            if (fit.validity == 1) {
                lxme_Log(kZone, "USED_5MS_CORRVEC\n");
            }
        }
        const bool msec = GetMsecStatus();
        lxme_Log(kZone, "MSECVALIDITY SvId%02d %d %s\n", SvId(), fit.validity,
                 msec ? "FF" : "notff");
        if (fit.validity != 1) {
            rejected = true;
            lxme_Log(kZone,
                     "SvId%02d Multi-Sec corvec used to reject measurement, "
                     "stValidityAtRecDepth.etPeakFitValidity=%d\n",
                     SvId(), fit.validity);
        }
        if (ShiftCwTest(IsCorrVecFlat(5, 0), IsCorrVecFlat(20, 0))) {
            rejected = true;
        }
        if (fit.multipath != 0) {
            m.status = static_cast<uint8_t>(fit.multipath);
        }
        // A close fit on a strong-signal packet ends the forced acquisition, so ProcessTrackPacket
        // stops swapping in the aiding check's corrections.
        if (r.hssPacket != 0 && fit.lsError < 0.04f) {
            forceAcq_ = 0;
        }
        // With a valid code peak but no carrier, a very close history fit replaces the packet's
        // own code phase. The history may reach back to depth 10 for a static user but just 2
        // otherwise, since movement shifts the older peaks.
        if (!IsFirstFix() && fit.validity == 1 && fit.lsError < 0.03f &&
            m.Has(LxMeDspMeas::kCodePeakValid) && !m.Has(LxMeDspMeas::kCarrierValid)) {
            const uint32_t deepest = adapter_->IsUserStatic() != 0 ? 10u : 2u;
            if (fit.depth <= deepest) {
                const float was = m.codePhaseOffsetS;
                m.codePhaseOffsetS =
                    static_cast<float>((fit.peakIndex - half) / static_cast<double>(TapSpacing()));
                lxme_Log(kZone,
                         "SvId%02dPeakFitOverridden by Multi-Sec CV, fit=%f SS=%f (LSS fit was "
                         "%f)\n",
                         SvId(), m.codePhaseOffsetS, ss, was);
            }
        }
    }

    // The accumulator is stamped and marked ready before it is logged, then emptied so that the
    // next packet starts a new sum.
    accum_.timeMs_ = epochCount_;
    accum_.ready_ = 1;
    accum_.ToSlog(nullptr, LxDspCorrVecAccum::kVersion);
    accum_.Clear();

    if (r.hssPacket != 0 && !m.Has(LxMeDspMeas::kCodePeakValid)) {
        if (aidingCheck_.valid) {
            lxme_Log(kZone, "HSS did not produce a valid measurement - going to aided mode\n");
            // Just a request: UpdateTrackAidingMode receives these flags after ProcessTrack has
            // returned.
            out.flags.Add(kOutAidedRequest);
        } else {
            lxme_Log(kZone,
                     "HSS did not produce a valid measurement but aiding not good enough - "
                     "ignoring measurement\n");
        }
    }

    const bool complete = m.Has(LxMeDspMeas::kCodePeakValid) && m.Has(LxMeDspMeas::kDopplerValid) &&
                          aidingModeActive_ == 0 && !rejected;
    // Counted before the strength and SBAS bit checks below, so a rejection from those does not
    // make this packet count as missing.
    CountMissingMeas(complete, adapter_->IsHighSpeed() != 0, aidingCheck_.valid && aidingGood,
                     &out.flags);

    if (!m.flags.IsEmpty()) {
        if (aidingModeActive_ != 0 || m.signalStrengthDbm < kMinReportDbm) {
            rejected = true;
        }
        if (IsSbas()) {
            if (events_.IsNotMember(7) != 0) {
                // An uncertainty of 20 ns corresponds to about 6 m of range.
                m.codePhaseUncS = 2e-08f;
            }
            if (sbasBadBits_ != 0) {
                rejected = true;
                lxme_Log(kZone, "SvId%02d Invalidating SBAS measurement due to bad bits\n", SvId());
            }
        }
        if (startFlags_[0] != 0) {
            m.SetFlag(10, true);
            m.SetFlag(3, startFlags_[1] != 0);
            m.SetFlag(9, startFlags_[2] != 0);
        }
        m.epochCount = epochCount_;
        m.timeS = m_dTimeStampSecs;
        m.SetFlag(LxMeDspMeas::kTimeValid, true);
        m.SetFlag(LxMeDspMeas::kEpochCountValid, true);
        if (g) {
            m.SetFlag(LxMeDspMeas::kGlnsTimeMark, true);
        }
        // A rejected measurement is still passed on with its time, epoch and strength; clearing
        // the three validity flags keeps its code, Doppler and carrier from being used.
        if (rejected) {
            m.SetFlag(LxMeDspMeas::kCodePeakValid, false);
            m.SetFlag(LxMeDspMeas::kDopplerValid, false);
            m.SetFlag(LxMeDspMeas::kCarrierValid, false);
        }
        SetDSPMeas(m);
        if (reportSuppressed_ == 0) {
            ReportEnergyFound(m.signalStrengthDbm >= -147.0f ? 1 : 0);
        }
        if (epochCount_ <= 5000) {
            PostToSearchObject(DSP2SO_TRK1ST2, 255);
        }
    }

    if (g) {
        a.m_otFlags.Add(6);
        b.m_otFlags.Add(6);
    }
    // SBAS is left out because PacketBits has already delivered its decoded blocks.
    if (reportSuppressed_ == 0 && !IsSbas()) {
        adapter_->SetNavBitBlocks(a, b);
    }
    uint8_t known = 0;
    uint8_t aligned = 0;
    if (Cfg().glonassWipeOff != 0 && IsGlonass()) {
        const auto ms = static_cast<uint32_t>(m_dTimeStampSecs * 1000.0);
        // A GLONASS track that runs without wipe-off asks to be restarted once fine time aiding
        // exists for this millisecond. Otherwise FeedGlnsWipeoff sets the two marks that
        // CheckAlignment takes below; for other signals they stay 0.
        if (!g && adapter_->HasFineTimeAid(SvId(), ms)) {
            PostToSearchObject(DSP2SO_RESTARTME, 0);
            lxme_Log(kZone, "SvId %u chan %u issued DSP2SO_RESTARTME from good aid\n", SvId(),
                     channel_);
        } else {
            FeedGlnsWipeoff(&known, &aligned);
        }
    }
    CheckAlignment(m_dTimeStampSecs, aligned, known, GetNumBlocksPerMsmtIntvl());
}
