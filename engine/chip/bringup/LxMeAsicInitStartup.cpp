// The start-up command content of the bring-up machine: core registers,
// ECPU parameters, frequency plans, register groups, the external radio and
// the notch filters.
#include <cmath>
#include <initializer_list>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeAsicPktRouter.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/asic/LxMeRspPacket.h"
#include "engine/chip/bringup/LxMeAsicInitAcqMgr.h"
#include "engine/chip/bringup/LxMeAcqMgrAsicInit.h"
#include "engine/frame/LxHsm.h"

namespace {

constexpr const char* kModule = "lxme_acqmgrasicinit";
constexpr uint8_t kZone = 79;
// Armed on timer B by ContinueStartupPackets for a chip without an ECPU patch, where no checksum
// request goes out.
constexpr uint8_t kSignal68 = 68;
constexpr uint32_t kIdleChannels = 12;

bool IsKind(int32_t kind, std::initializer_list<int32_t> kinds) {
    for (int32_t k : kinds) {
        if (k == kind) {
            return true;
        }
    }
    return false;
}

// Builds one raw command whose payload length is the length of the list, so a caller sets size and
// content in one place. Words fill the payload in list order from index 0.
void SendRaw(uint8_t id, std::initializer_list<uint32_t> words, LxMeAsicIf* asicIf) {
    LxMeRawCmd command(id, static_cast<uint16_t>(words.size()), false, asicIf);
    uint16_t n = 0;
    for (uint32_t w : words) {
        command.SetWord(n++, w);
    }
    command.SendChipWide();
}

// Radio counterpart of SendRaw: the list length gives the register count and its order gives the
// index of each value. A call with two values, such as the Rcal/RCcal write, is therefore a single
// command.
void SendRadio(uint8_t reg, std::initializer_list<uint32_t> values, LxMeAsicIf* asicIf) {
    LxMeRadioCmd command(reg, static_cast<uint16_t>(values.size()), asicIf);
    uint16_t n = 0;
    for (uint32_t v : values) {
        command.SetRegister(n++, v);
    }
    command.SendChipWide();
}

// Truncated, plus one from a fraction of one half on; limited to 0..limit.
uint8_t RoundLimited(float value, float limit) {
    // Written as a negated comparison so that a NaN also returns 0, together with zero and
    // negative values.
    if (!(value > 0.0f)) {
        return 0;
    }
    // The limit has to be applied before the cast, because converting an infinite or too large
    // float to uint8_t is undefined. With limit 15, infinity gives 15, 5.998 gives 6 and 5.4 gives
    // 5.
    if (value > limit) {
        value = limit;
    }
    const float whole = std::floor(value);
    const float rounded = value - whole >= 0.5f ? whole + 1.0f : whole;
    return static_cast<uint8_t>(rounded > limit ? limit : rounded);
}

}  // namespace

// Sends stages C to F in one pass without waiting for replies. With an external radio,
// OnRadioReadback calls it after the second read-back, when the calibration has been written. What
// is sent depends on cfg_->rfKind, so the kind, the reference clock and the chip revision must be
// in the configuration before the call.
void LxMeAcqMgrAsicInit::ContinueStartupPackets() {
    const int32_t t = cfg_->rfKind;
    const bool kind124 = IsKind(t, {1, 2, 4});

    // Stage C.
    {
        LxMeRawCmd marker(12, 1, false, asicIf_);
        marker.SendHeaderOnly(0);
    }
    lxme_Log(kZone, "INIT_STAGE C: Loading GPS core system registers\n");
    if (kind124) {
        // Two reference clocks, 10 MHz and 26 MHz, have a word of their own. With another
        // reference the command still goes out, carrying 0.
        uint32_t clock = 0;
        if (cfg_->refClockHz == 10000000) {
            clock = 0x3CFC2E66u;
        } else if (cfg_->refClockHz == 26000000) {
            clock = 0x3CFC7E66u;
        }
        SendRaw(3, {clock}, asicIf_);
    }
    {
        LxMeRawCmd core(4, 5, false, asicIf_);
        core.SetWord(0, kLxMeCoreRegWord0);
        core.SetWord(1, kLxMeCoreRegWord1);
        core.SetWord(3, kLxMeCoreRegWord1);
        // Word 2 is the part of the core registers that differs by kind: a full constant for kind
        // 3, one field for kinds 1, 2 and 4, another for 5 to 10. The other words are common,
        // apart from one extra field in word 4 for kinds 1 to 4.
        if (t == 3) {
            core.SetWord(2, kLxMeType3CoreWord2);
        } else if (kind124) {
            core.SetB11(2, 1);
        } else if (t >= 5 && t <= 10) {
            core.SetB9(2, 1);
        }
        core.SetB6(4, 1);
        if (t >= 1 && t <= 4) {
            core.SetB13(4, 1);
        }
        core.SendChipWide();
    }
    if (t == 3) {
        LxMeRawCmd words(30, 7, false, asicIf_);
        for (uint16_t i = 0; i < 7; ++i) {
            words.SetWord(i, kLxMeType3CoreWords[i]);
        }
        words.SendChipWide();
        SendRaw(17, {kLxMeType3ClockWord}, asicIf_);
    }
    if (kind124) {
        SendRaw(17, {0x80000000u}, asicIf_);
    }

    // Stage D.
    lxme_Log(kZone, "INIT_STAGE D: Loading ECPU system parameters\n");
    {
        LxMeRawCmd params(8, 1, false, asicIf_);
        params.SetB13(0, 1);
        params.SetB6(0, 1);
        params.SetB2(0, 1);
        // These two revisions get further fields in the same word, so they must be set before the
        // single send below. The word is logged because its value then differs from that of other
        // chips.
        if (cfg_->chipRevision == 0x2016F1F1u || cfg_->chipRevision == 0x2017F1F1u) {
            params.setField(1, 0, 31, 1);
            params.setField(1, 0, 28, 1);
            params.setField(1, 0, 27, 1);
            params.SetB3(0, 0);
            lxme_Log(kZone, "Tamsel_cclk 0x%lX\n",
                     static_cast<unsigned long>(params.GetPayloadWord(0)));
        }
        params.SendChipWide();
    }
    {
        LxMeCmdTwoBits bits(0, 4, asicIf_);
        bits.SendChipWide();
    }
    {
        LxMeCmdGpsFreqPlan plan(*cfg_, asicIf_);
        plan.SendChipWide();
    }
    if (t == 7 || t == 10) {
        // GLONASS separates satellites by carrier frequency, with channel numbers -7 to +6, so
        // these kinds need 14 plans, one per number. The GPS plan above is a single one, as the
        // GPS satellites share their carrier.
        for (int k = -7; k <= 6; ++k) {
            LxMeCmdGlonassFreqPlan plan(*cfg_, k, asicIf_);
            plan.SendChipWide();
        }
    }
    SendRegisterGroups();
    if (t == 3) {
        for (uint8_t channel = 0; channel < kIdleChannels; ++channel) {
            lxme_Log(kZone,
                     "LxMeAcqMgrAsicInit::ContinueStartupPackets(): Sending idle packet for chan0 "
                     "= %u\n",
                     static_cast<unsigned>(channel));
            LxMeCmdKill idle(asicIf_);
            idle.Send(channel);
        }
    }

    // Stage E.
    lxme_Log(kZone,
             "INIT_STAGE E: Switching to high speed ECPU clock (freq plan must match h/w!)\n");
    // The switch comes after the frequency plans have been sent, and its ratio is formed from the
    // two configured clock rates. Other kinds keep their clock and just log that.
    if (IsKind(t, {1, 2, 3})) {
        LxMeCmdClockRatio ratio(true, cfg_->ecpuRefClockHz, cfg_->clockRatioRefHz, asicIf_);
        ratio.SendChipWide();
    } else {
        lxme_Log(kZone, "**** ECPU clock switch not applicable to this ASIC ****\n");
    }

    // Stage F.
    lxme_Log(kZone, "INIT_STAGE F: Requesting ECPU ROM Checksum\n");
    // A patch chip is asked for its ROM checksum, and the reply arrives later as a packet. Without
    // a patch there is nothing to ask, so the flag is set at once and timer B delivers signal 68
    // after 10 ms, which gives the state machine an event to go on with.
    if (cfg_->IsPatchChip()) {
        LxMeCmdChecksum request(asicIf_);
        request.SendChipWide();
    } else {
        lxme_Log(kZone, "**** ECPU Patch not required for this ASIC ****\n");
        romChecksumReceived_ = 1;
        ArmB(kSignal68, 0, 10);
    }

    // The smaller of the configured count and the ECPU maximum bounds the loop. The loop index has
    // 8 bits, so this bound must not exceed 255 or the loop would not end.
    const uint16_t channels =
        cfg_->channelCount < MAX_ECPU_CHANNELS ? cfg_->channelCount : MAX_ECPU_CHANNELS;
    for (uint8_t channel = 0; channel < channels; ++channel) {
        // Each channel gets three DSP commands in this order: command 1 with word 12, command 32,
        // then command 1 again with its word left as constructed.
        LxMeDspCmd first(1, 1, asicIf_);
        first.SetWord(0, 12);
        first.Send(channel);
        LxMeDspCmd mode(32, 1, asicIf_);
        mode.Send(channel);
        LxMeDspCmd last(1, 1, asicIf_);
        last.Send(channel);
    }
    {
        LxMeCmdChannelWord done(28, 0, asicIf_);
        done.Send(0);
    }
    // Notch filters go last and just for the two kinds that also received GLONASS frequency plans.
    if (t == 7 || t == 10) {
        SendNotchFilters();
    }
}

// Programs four notch filters at addresses 0x0E to 0x11, then the two image-rejection registers
// 0x12 (GPS) and 0x13 (GLONASS). Filters of the same mode are chained: each sends its offset
// relative to the previous one of that mode, so the order of the table matters.
void LxMeAcqMgrAsicInit::SendNotchFilters() {
    static constexpr const char* kModes[3] = {"OFF", "GPS", "GLNS"};
    int32_t previous[3] = {};
    int32_t lastSent[3] = {};
    for (uint8_t i = 0; i < 4; ++i) {
        const LxMeNotchFilter& notch = kLxMeNotchFilters[i];
        // A mode above 2 is treated as off, which also keeps the index into previous, lastSent and
        // kModes in range.
        const uint8_t mode = notch.mode <= 2 ? notch.mode : 0;
        const double reference = mode == 1 ? LxMeAsicCfg::kL1Hz : 1602000000.0;
        // The distance from the band's reference frequency is turned into NCO counts and rounded
        // to the nearest one; the shift then drops the lowest 12 bits. A frequency below the
        // reference gives a negative value.
        const double counter = std::floor((notch.frequencyHz - reference) * cfg_->ncoFactor + 0.5);
        auto value = static_cast<int32_t>(static_cast<int64_t>(counter) >> 12);
        const int32_t absolute = value;
        // The first filter of a mode sends its full offset, because previous starts at 0. Offsets
        // of 300 and 500 in one mode are sent as 300 and 200, and lastSent ends at 200. Filters
        // that are off leave both arrays untouched.
        if (mode != 0) {
            value -= previous[mode];
            previous[mode] = absolute;
            lastSent[mode] = value;
        }
        const uint8_t address = static_cast<uint8_t>(0x0E + i);
        // Layout: mode in bits 0 to 2, lc in bits 4 to 7, and the value as a 20-bit two's
        // complement number in bits 8 to 27. The mask keeps the sign extension of a negative value
        // out of the top bits.
        const uint32_t data = (mode & 7u) | ((notch.lc & 0xFu) << 4) |
                              ((static_cast<uint32_t>(value) & 0xFFFFFu) << 8);
        lxme_Log(kZone,
                 "<NOTCH FILTER> ADDR = 0x%02X, DATA = 0x%08X (Frequency = %d Hz, LC = %d, Mode = "
                 "%s)\n",
                 static_cast<unsigned>(address), static_cast<unsigned>(data),
                 static_cast<int>(notch.frequencyHz), static_cast<int>(notch.lc), kModes[mode]);
        LxMeRegCmd command(address, 1, asicIf_);
        command.SetWord(0, data);
        command.SendChipWide();
    }
    // Image rejection takes the negated last step of the mode, not its absolute offset. A last
    // step of 200 becomes 0xFFF38 in 20 bits and 0x0FFF3800 after the shift. With no filter in
    // that mode the register is written with 0.
    const uint32_t gps = (static_cast<uint32_t>(-lastSent[1]) & 0xFFFFFu) << 8;
    lxme_Log(kZone, "<NOTCH FILTER - GPS IM REJ> ADDR = 0x%02X, DATA = 0x%08X\n", 0x12u,
             static_cast<unsigned>(gps));
    LxMeRegCmd gpsReject(0x12, 1, asicIf_);
    gpsReject.SetWord(0, gps);
    gpsReject.SendChipWide();
    const uint32_t glonass = (static_cast<uint32_t>(-lastSent[2]) & 0xFFFFFu) << 8;
    lxme_Log(kZone, "<NOTCH FILTER - GLNS IM REJ> ADDR = 0x%02X, DATA = 0x%08X\n", 0x13u,
             static_cast<unsigned>(glonass));
    LxMeRegCmd glonassReject(0x13, 1, asicIf_);
    glonassReject.SetWord(0, glonass);
    glonassReject.SendChipWide();
}

// Sends one start-up parameter command per group. The entries are a flat array with three words
// per group, so it must hold 3 * groups words, and groupBytes and values must hold one element per
// group.
void LxMeAcqMgrAsicInit::SendGroupSeries(const uint8_t* groupBytes, const uint32_t* entries,
                                         const LxMeRegGroupValues* values, uint32_t groups,
                                         bool bit31) {
    for (uint32_t g = 0; g < groups; ++g) {
        LxMeStartupGroup group[3] = {};
        for (uint32_t j = 0; j < 3; ++j) {
            const uint32_t w = entries[3 * g + j];
            // Unpacks one entry; the lowest byte comes before the second one. For example,
            // 0x05123456 becomes {0, 0x05, 0x12, 0x56, 0x34}.
            group[j] = {0, (w >> 24) & 0x1F, (w >> 16) & 0xFF, w & 0xFF, (w >> 8) & 0xFF};
        }
        LxMeCmdStartupParams command(groupBytes[g], g, group, values[g].first, values[g].second,
                                     asicIf_);
        if (bit31) {
            command.SetWord0Bit31(true);
        }
        command.SendChipWide();
    }
}

// Packs four words into a 16-byte block. With clearAll set the aux flags are not consulted and bit
// 0 is cleared in all four words.
void LxMeAcqMgrAsicInit::SendBlockWords(const uint32_t (&words)[4], bool clearAll) {
    uint8_t block[16];
    for (uint32_t i = 0; i < 4; ++i) {
        // Bit 0 enables a block word; a word whose aux flag is set stays off.
        uint32_t w = words[i] & ~1u;
        if (!clearAll && cfg_->auxBlock[i].a == 0) {
            w |= 1u;
        }
        for (uint32_t k = 0; k < 4; ++k) {
            // Bytes are stored lowest first whatever the host's byte order: 0x11223344 with bit 0
            // set goes out as 45 33 22 11.
            block[4 * i + k] = static_cast<uint8_t>(w >> (8 * k));
        }
    }
    LxMeCmdBlock command(block, asicIf_);
    command.SendChipWide();
}

void LxMeAcqMgrAsicInit::SendRegisterGroups() {
    const int32_t t = cfg_->rfKind;
    const uint32_t* entries = nullptr;
    if (t == 3) {
        entries = kLxMeRegEntriesA;
    } else if (IsKind(t, {1, 2, 4})) {
        entries = kLxMeRegEntriesB;
    } else if (IsKind(t, {5, 6, 8, 9})) {
        entries = kLxMeRegEntriesC;
    }
    // Kinds 1 to 6, 8 and 9 need one series and finish here. Kinds 7 and 10 go on to two series,
    // the second marked by bit 31 of word 0, followed by the block words. A kind outside 1 to 10
    // sends nothing.
    if (entries != nullptr) {
        SendGroupSeries(kLxMeRegGroupBytes, entries, kLxMeRegGroupValues, kLxMeRegGroups, false);
        return;
    }
    if (t != 7 && t != 10) {
        return;
    }
    SendGroupSeries(kLxMeRegGroupBytes, kLxMeRegEntriesD, kLxMeRegGroupValuesD, kLxMeRegGroups,
                    false);
    SendGroupSeries(kLxMeRegGroupBytes, kLxMeRegEntriesE, kLxMeRegGroupValues, kLxMeRegGroups,
                    true);
    SendBlockWords(kLxMeRegBlockWords, false);
}

// Test counterpart of SendRegisterGroups. Kind 2 has no test table and sends nothing. Kinds 7 and
// 10 send the same table twice, the second time with bit 31 set, and then turn off all block
// words.
void LxMeAcqMgrAsicInit::SendTestRegisterGroups() {
    const int32_t t = cfg_->rfKind;
    const LxMeTestRegGroups* table = nullptr;
    if (t == 3) {
        table = &kLxMeTestRegGroupsType3;
    } else if (t == 1 || t == 4) {
        table = &kLxMeTestRegGroupsType1;
    } else if (t >= 5 && t <= 10) {
        table = &kLxMeTestRegGroupsType5;
    }
    if (table == nullptr) {
        return;
    }
    SendGroupSeries(table->groupBytes, table->entries, table->values, kLxMeTestRegGroups, false);
    if (t == 7 || t == 10) {
        SendGroupSeries(table->groupBytes, table->entries, table->values, kLxMeTestRegGroups, true);
        SendBlockWords(kLxMeTestRegBlockWords, true);
    }
}

// First half of the radio calibration. It ends with a read request and returns; OnRadioReadback
// handles the answers and later resumes the start-up. readbackCount_ must be 0 here, or the first
// answer would be taken for the second.
void LxMeAcqMgrAsicInit::InitExternalRadio() {
    lxme_Log(kZone, "Vlmr GPS radio - radio init\n");
    {
        LxMeRegCmd control(0, 1, asicIf_);
        control.SetWrite(0, 1079);
        control.SendChipWide();
        LxMeRegCmd mode(9, 1, asicIf_);
        mode.SetRead(0, 96);
        mode.SendChipWide();
    }
    SendRadioConfig();
    if (cfg_->externalLna != 0) {
        lxme_Log(kZone, "Vlmr radio init - set external LNA\n");
        SendRadio(4, {0}, asicIf_);
        SendRadio(8, {15}, asicIf_);
        SendRadio(1, {10}, asicIf_);
    }
    const uint32_t pll = cfg_->pllWords[0];
    // The PLL word is split into four register values, lowest byte first: 0x12345678 is sent as
    // 0x78, 0x56, 0x34, 0x12.
    SendRadio(28, {pll & 0xFF, (pll >> 8) & 0xFF, (pll >> 16) & 0xFF, pll >> 24}, asicIf_);
    SendRadio(16, {cfg_->GetRadioByteC()}, asicIf_);
    SendRadio(23, {cfg_->GetRadioByteD(), cfg_->GetRadioByteE()}, asicIf_);
    SendRadio(26, {cfg_->GetRadioByteF()}, asicIf_);
    {
        LxMeRadioCmd enable(14, 1, asicIf_);
        enable.SetB1(0, 1);
        enable.SendChipWide();
    }
    Delay1Ms();
    SendRadio(11, {96}, asicIf_);
    Delay1Ms();
    LxMeRadioCmd read(46, 2, asicIf_);
    read.SendHeaderOnly(0);
}

// Runs once per answer, with readbackCount_ telling the two measurements apart. The first answer
// is stored and triggers the second measurement; the second leads to the calibration and the rest
// of the start-up. A packet with fewer than two words is dropped without changing the count.
void LxMeAcqMgrAsicInit::OnRadioReadback(const LxMeRspPacket& packet) {
    if (packet.GetWordCount() < 2) {
        return;
    }
    // The low byte arrives in the first word: 0x1C followed by 0x05 gives 0x051C, which is 1308.
    const auto readback = static_cast<uint16_t>((packet.GetWord(1) << 8) | packet.GetWord(0));
    if (readbackCount_ == 0) {
        lxme_Log(kZone, "Vlmr GPS radio - readback 1\n");
        readback1_ = readback;
        readbackCount_ = 1;
        SendRadio(11, {99}, asicIf_);
        Delay1Ms();
        SendRadio(11, {0x61}, asicIf_);
        Delay1Ms();
        LxMeRadioCmd read(46, 2, asicIf_);
        read.SendHeaderOnly(0);
        return;
    }
    lxme_Log(kZone, "Vlmr GPS radio - readback 2\n");
    // Back to 0, so that a later radio initialisation starts again with its first measurement.
    readbackCount_ = 0;
    readback2_ = readback;
    lxme_Log(kZone, "Vlmr GPS radio - computing Rcal/RCcal\n");
    ComputeRcal();
    lxme_Log(kZone, "Vlmr GPS radio - Rcal=0x%.2X RCcal=0x%.2X\n", static_cast<unsigned>(rcal_),
             static_cast<unsigned>(rccal_));
    // Both calibration values go out in one command, before the remaining radio writes below.
    SendRadio(12, {rcal_, rccal_}, asicIf_);
    SendRadio(14, {0}, asicIf_);
    SendRadio(11, {100}, asicIf_);
    Delay1Ms();
    SendRadio(14, {8}, asicIf_);
    Delay1Ms();
    SendRadio(22, {15}, asicIf_);
    lxme_Log(kZone, "Vlmr GPS radio init complete\n");
    acqMgr_->RequestRegDumps();
    // The start-up resumes here, since InitExternalRadio returned while the read-backs were still
    // outstanding.
    ContinueStartupPackets();
}

// Derives both calibration codes from the two read-backs, scaled by the reference clock. At 10 MHz
// a first read-back of 1308 gives a ratio of about 1.0 and rcal_ 6; a second one 151 higher gives
// about 1.002 and rccal_ 12. These equal the members' initial values.
void LxMeAcqMgrAsicInit::ComputeRcal() {
    const double t = static_cast<double>(cfg_->refClockHz) * 11.552;
    // A reference clock of 0 would make the divisions meaningless, so the codes then keep their
    // earlier values.
    if (!(t > 0.0)) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    // A read-back of 0, or two equal ones, make a quotient infinite; the
    // limits then hold the value.
    const auto rcal = static_cast<float>(444000.0 / (readback1_ / (t * 2.55e-11)));
    // The subtraction is done in double, so a second read-back below the first gives a negative
    // ratio, which RoundLimited turns into 0.
    const auto rccal =
        static_cast<float>(1.3098e-6 / ((static_cast<double>(readback2_) - readback1_) / t));
    rcal_ = RoundLimited(rcal * 36.0f - 30.0f, 15.0f);
    rccal_ = RoundLimited(rccal * 40.0f - 28.0f, 31.0f);
}
