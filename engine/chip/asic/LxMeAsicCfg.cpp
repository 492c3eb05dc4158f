/*
 * Holds what the engine knows about the chip and derives the rest from it. SetRefClockHz comes
 * before SetRfType, which builds the frequency plan for an RF kind and ends in ComputeNcoTerms;
 * EvaluateMasks then turns the kind into channel masks and counts. ConfigureBinSlot needs the
 * resulting NCO factor and the two direction bits decoded by NvRamRd. The object also lends out
 * work buffers from fixed pools. ToSlog and FromSlog pass most of the fields through one shared
 * field list.
 */
#include "engine/chip/asic/LxMeAsicCfg.h"

#include <cmath>
#include <cstring>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/pmm/LxMeChipTables.h"
#include "engine/frame/LxCrc8.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxme_asic_cfg";
constexpr uint8_t kRfZone = 87;
constexpr uint8_t kMaskZone = 11;
constexpr uint8_t kNvRamZone = 12;

// Keyed in kHz but matched in exact Hz, so 16367667 Hz, which kind 3 accepts in its own switch,
// has no row here. The rows for 33600, 38400 and 52000 repeat those of half the frequency, because
// SetRfType halves references above 26 MHz.
constexpr LxMeRefClockRow kRefClockTable[LxMeAsicCfg::kRefClockRows] = {
    {10000, 1316357145, 1332631044, 75, 49, 23, 171, 194},
    {12000, 1096964287, 1110525870, 73, 59, 28, 171, 194},
    {12655, 1040187392, 1110525870, 72, 61, 29, 171, 194},
    {13000, 1012582419, 1025100803, 72, 64, 30, 171, 194},
    {14400, 914136906, 925438225, 71, 71, 34, 171, 194},
    {15360, 857003349, 867598336, 70, 76, 36, 176, 199},
    {16200, 812566139, 822611756, 70, 80, 38, 171, 194},
    {16369, 804176885, 814118788, 70, 81, 38, 173, 198},
    {16800, 783545919, 793232764, 70, 83, 39, 171, 194},
    {18260, 1096964287, 729808896, 69, 91, 42, 171, 194},
    {19200, 685602679, 694078669, 68, 95, 45, 171, 194},
    {19680, 668880663, 677149921, 68, 97, 46, 163, 186},
    {19800, 664826841, 673045982, 68, 98, 47, 171, 194},
    {20000, 658178572, 666315522, 68, 99, 47, 171, 194},
    {25310, 1096964287, 520093696, 66, 128, 59, 171, 194},
    {26000, 506291209, 512550402, 66, 129, 61, 171, 194},
    {27456, 958884866, 0, 71, 68, 32, 180, 0},
    {33600, 783545919, 793232764, 70, 83, 39, 171, 194},
    {38400, 685602679, 694078669, 68, 95, 45, 171, 194},
    {52000, 506291209, 512550402, 66, 129, 61, 171, 194},
};

// The default block and the GLONASS inter-channel biases (metres, channel
// k = -7..6) that go with the two front-end families; kept here only.
constexpr uint8_t kDefaultBlock[32] = {};
constexpr float kGlonassBiasRows[2][LxMeAsicCfg::kGlonassChannels] = {
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
};

// A zero in refused only fills up the six places and is skipped in the comparison. A kind without
// a rule accepts every revision.
struct RevisionRule {
    int32_t kind;
    uint32_t refused[6];
};

constexpr RevisionRule kRefusedRevisions[] = {
    {3, {0x200E87F1, 0x200E87F2, 0x201087F1, 0x2012B1F1, 0x2014B1F1, 0x2016F1F1}},
    {4, {0x200D87F1, 0x201087F1, 0x2012B1F1, 0x2014B1F1, 0x2016F1F1, 0}},
    {5, {0x200D87F1, 0x201087F1, 0x2012B1F1, 0x2014B1F1, 0x2016F1F1, 0}},
    {6, {0x200D87F1, 0x200E87F1, 0x200E87F2, 0x201087F1, 0x2014B1F1, 0x2016F1F1}},
    {7, {0x200D87F1, 0x200E87F1, 0x200E87F2, 0x201087F1, 0x2012B1F1, 0x2016F1F1}},
    {9, {0x200D87F1, 0x200E87F1, 0x200E87F2, 0x2012B1F1, 0x2014B1F1, 0x2016F1F1}},
    {10, {0x200D87F1, 0x200E87F1, 0x200E87F2, 0x201087F1, 0x2012B1F1, 0x2014B1F1}},
};

// Channel masks by RF kind: first and second mask of GPS, SBAS, QZSS and
// GLONASS; keepGlonass leaves the GLONASS masks as they are.
struct MaskRule {
    int32_t kind;
    uint32_t masks[8];
    bool keepGlonass;
    uint8_t glonassCapable;
};

// The kind -1 matches no rule; this entry serves the kinds that have none, such as 3 or 5.
constexpr MaskRule kDefaultMasks = {-1, {511, 4095, 256, 4095, 0, 0, 0, 0}, false, 0};
constexpr MaskRule kMaskRules[] = {
    {2, {4095, 4095, 256, 4095, 256, 4095, 0, 0}, true, 0},
    {6, {4095, 4095, 256, 4095, 256, 4095, 0, 0}, true, 0},
    {7, {4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095}, false, 1},
    {10, {0x3FFFF, 0x3FFFF, 0x3FFFF, 0x3FFFF, 0x3FFFF, 0x3FFFF, 0x3FFFF, 0x3FFFF}, false, 1},
    {11,
     {0xFFFFFFFF, 0x3FFFFFF, 0xFFFFFFFF, 0x3FFFFFF, 0xFFFFFFFF, 0x3FFFFFF, 0xFFFFFFFF, 0x3FFFFFF},
     false,
     1},
};

uint32_t Members(uint32_t mask) {
    return static_cast<uint32_t>(__builtin_popcount(mask));
}

// Index 7 is the centre at 1602 MHz; index 0 gives 1598.0625 MHz and index 13 gives 1605.375 MHz.
double GlonassCarrierHz(uint32_t index) {
    return 1602000000.0 + (static_cast<double>(index) - 7.0) * 562500.0;
}

}  // namespace

// The tables are copied into members because the configuration record carries them, and FromSlog
// overwrites the copies with those it reads.
LxMeAsicCfg::LxMeAsicCfg() {
    std::memcpy(refClockTable, kRefClockTable, sizeof(refClockTable));
    std::memcpy(defaultBlock, kDefaultBlock, sizeof(defaultBlock));
    heartbeat.Clear();
}

// Returns a pointer into this object's own table, or null after the assertion when no row equals
// refClockHz exactly. The radio byte getters turn that null into 0. The 64-bit product keeps a
// large kHz value read from a record from wrapping into a false match.
const LxMeRefClockRow* LxMeAsicCfg::FindRefClockRow() const {
    for (const LxMeRefClockRow& row : refClockTable) {
        if (static_cast<uint64_t>(row.kHz) * 1000u == refClockHz) {
            return &row;
        }
    }
    lxme_Assert(kModule, __LINE__);
    return nullptr;
}

// Looks up the frequency passed in, not the stored refClockHz. A zero multiplier B marks a row
// that cannot be used with it, as at 27456 kHz; it is asserted on and still returned.
uint32_t LxMeAsicCfg::GetRefClockMultiplier(uint32_t refHz) const {
    for (const LxMeRefClockRow& row : refClockTable) {
        if (static_cast<uint64_t>(row.kHz) * 1000u != refHz) {
            continue;
        }
        if (!UsesMultiplierB()) {
            return row.multiplierA;
        }
        if (row.multiplierB == 0) {
            lxme_Assert(kModule, __LINE__);
        }
        return row.multiplierB;
    }
    lxme_Assert(kModule, __LINE__);
    return 0;
}

uint8_t LxMeAsicCfg::GetRadioByteC() const {
    const LxMeRefClockRow* row = FindRefClockRow();
    return row != nullptr ? row->radioC : 0;
}

uint8_t LxMeAsicCfg::GetRadioByteD() const {
    const LxMeRefClockRow* row = FindRefClockRow();
    return row != nullptr ? row->radioD : 0;
}

uint8_t LxMeAsicCfg::GetRadioByteE() const {
    const LxMeRefClockRow* row = FindRefClockRow();
    return row != nullptr ? row->radioE : 0;
}

uint8_t LxMeAsicCfg::GetRadioByteF() const {
    const LxMeRefClockRow* row = FindRefClockRow();
    if (row == nullptr) {
        return 0;
    }
    // The last radio byte depends on the multiplier in use, so the choice must agree with the one
    // in GetRefClockMultiplier.
    return UsesMultiplierB() ? row->radioG : row->radioF;
}

// Stores the clock only. The frequency plan keeps its old values until SetRfType runs again. While
// followFlag is set, the ECPU clock takes the same value.
void LxMeAsicCfg::SetRefClockHz(uint32_t hz) {
    refClockHz = hz;
    if (followFlag != 0) {
        ecpuRefClockHz = hz;
    }
}

void LxMeAsicCfg::SetPmmSettings(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    pmmSettings[0] = a;
    pmmSettings[1] = b;
    pmmSettings[2] = c;
    pmmSettings[3] = d;
}

// Works in two steps: the switch sets the clocks and flags of the kind, then the second part
// derives the sample clock and the intermediate frequency from them. Kinds 1, 2 and 4 have a fixed
// plan, kind 3 reads its PLL words, and kinds 5 to 10 use the reference-clock table. A kind
// outside 0 to 10 changes nothing.
void LxMeAsicCfg::SetRfType(int32_t kind, uint8_t externalLnaOn) {
    if (kind < 0 || kind > 10) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    rfKind = kind;
    switch (kind) {
        // Kind 0 clears the plan and returns before ComputeNcoTerms. It leaves followFlag set, so
        // the next SetRefClockHz fills both clocks.
        case 0:
            refClockHz = 0;
            ecpuRefClockHz = 0;
            clockRatioRefHz = 0.0f;
            sampleClockWholeHz = 0;
            sampleClockHz = 0.0;
            m_dIfFreqHz = 0.0;
            ncoFactor = 0.0;
            l1Nco = 0.0;
            m_lCarrierNco4ZeroDoppler = 0;
            for (uint32_t i = 0; i < kGlonassChannels; ++i) {
                glonassIfHz[i] = 0.0;
                glonassCarrierNco[i] = 0.0;
                glonassZeroDopplerNco[i] = 0;
            }
            followFlag = 1;
            return;
        case 1:
        case 2:
        case 4:
            // These kinds replace any reference clock set before with 10 MHz. With followFlag off,
            // a later SetRefClockHz leaves the ECPU clock at 15 MHz.
            followFlag = 0;
            m_dIfFreqHz = -1020000.0;
            refClockHz = 10000000;
            ecpuRefClockHz = 15000000;
            clockRatioRefHz = 4e7f;
            sampleClockWholeHz = 72000000;
            onChipRadio = 0;
            m_bSSB = 0;
            m_bIDP = 0;
            break;
        case 3:
            followFlag = 1;
            onChipRadio = 0;
            m_bSSB = 0;
            m_bIDP = 0;
            break;
        default:  // 5..10: the synthesiser runs from the reference-clock table
            // Needs refClockHz from an earlier SetRefClockHz. A frequency without a row asserts
            // and gives multiplier 0.
            clockMultiplier = GetRefClockMultiplier(refClockHz);
            clockDivider = (kind == 7 || kind == 10) ? 20 : 21;
            followFlag = 1;
            onChipRadio = 1;
            m_bSSB = 0;
            m_bIDP = 0;
            if (kind == 6 || kind == 10) {
                ecpuMode = 0;
            }
            break;
    }

    if (kind == 1 || kind == 2 || kind == 4) {
        const bool ref10 = refClockHz == 10000000;
        const bool ref26 = refClockHz == 26000000;
        const bool fs72 = sampleClockWholeHz == 72000000;
        const bool fs80 = sampleClockWholeHz == 80000000;
        if ((ref10 || ref26) && (fs72 || fs80)) {
            if (ref10 && fs72) {
                pllWords[0] = kind == 4 ? 0x7062E : 0x10688;
            } else if (ref10) {
                pllWords[0] = 0x10258;
            } else {
                pllWords[0] = fs72 ? 0x11688 : 0x11698;
            }
            sampleClockHz = sampleClockWholeHz;
        }
    } else if (kind == 3) {
        // Only an empty word is filled in. One that is already there, from an earlier call or a
        // record, is kept even if the reference clock has changed since.
        if (pllWords[2] == 0) {
            switch (refClockHz) {
                case 10000000:
                    pllWords[2] = 0x947090;
                    break;
                case 13000000:
                    pllWords[2] = 0x701B82;
                    break;
                case 16367667:
                    pllWords[2] = 0x573080;
                    break;
                case 16369000:
                    pllWords[2] = 0x572E7E;
                    break;
                case 16800000:
                    pllWords[2] = 0x54B6CF;
                    break;
                case 19200000:
                    pllWords[2] = 0x48FFF5;
                    break;
                case 26000000:
                    pllWords[2] = 0x1701B82;
                    break;
                case 33600000:
                    pllWords[2] = 0x154B6CF;
                    break;
                default:
                    lxme_Assert(kModule, 1462);
                    break;
            }
        }
        pllWords[5] = externalLnaOn != 0 ? 0x141 : 7;
        pllWords[1] = externalLnaOn != 0 ? 0x286A00 : 0x282A00;
        const uint32_t p2 = pllWords[2];
        const uint32_t p0 = pllWords[0];
        // The word holds the integer part less 9 in bits 16 to 23, the fraction in the low 16 bits
        // and a post divider less 1 in bits 24 and 25. For 10 MHz, 0x947090 gives (148 + 9 +
        // 28816/65536) * 10 MHz, about 1574.397 MHz, which is 1.023 MHz below L1. For 26 MHz,
        // 0x1701B82 divides by 2 and arrives at the same frequency.
        const double lo = refClockHz *
                          (((p2 >> 16) & 0xFF) + 9.0 + (p2 & 0xFFFF) * std::ldexp(1.0, -16)) /
                          (((p2 >> 24) & 3) + 1.0);
        // The seven bits give dividers from 8.5 (all zero) to 72 (all set) in steps of a half, so
        // the result cannot be zero. ratioDivider decodes bits 12 to 20 the same way.
        const double fsDivider =
            ((p0 >> 4) & 7) + ((p0 & 7) + 2.0) * 8.0 + ((p0 >> 8) & 1) * 0.5 - 7.5;
        const uint32_t post = (p0 >> 24) & 3;
        const double ratioDivider =
            ((p0 >> 16) & 7) + (((p0 >> 12) & 7) + 2.0) * 8.0 + ((p0 >> 20) & 1) * 0.5 - 7.5;
        // A post field of 0 or 1 both mean undivided, which also keeps a zero out of the division.
        sampleClockHz = 2.0 * lo / fsDivider / (post > 1 ? post : 1);
        clockRatioRefHz = static_cast<float>(lo / ratioDivider);
        m_dIfFreqHz = lo - kL1Hz;
    } else {
        pllWords[0] = 0x3177177;
        externalLna = externalLnaOn;
        const double r = refClockHz > 26000000 ? refClockHz / 2.0 : refClockHz;
        // A multiplier with any of its top eight bits set carries 24 fraction bits, a smaller one
        // 15.
        const double scale = (clockMultiplier & 0xFF000000u) != 0 ? 16777216.0 : 32768.0;
        // With a 10 MHz reference, multiplier 1316357145 gives 2 * 78.461 * 10 MHz = 1569.22 MHz,
        // so the intermediate frequency is -6.2 MHz and divider 21 makes a sample clock of about
        // 74.72 MHz.
        const double x = 2.0 * clockMultiplier * r / scale;
        sampleClockHz = x / clockDivider;
        clockRatioRefHz = static_cast<float>(sampleClockHz / 2.0);
        m_dIfFreqHz = x - kL1Hz;
        if (kind == 7 || kind == 10) {
            for (uint32_t j = 0; j < kGlonassChannels; ++j) {
                // Assigned afresh on each call, because ComputeNcoTerms subtracts its correction
                // from these values in place.
                glonassIfHz[j] = x - GlonassCarrierHz(j);
            }
        }
    }
    ComputeNcoTerms();
}

// Turns the sample clock into NCO words and corrects the intermediate frequencies for the rounding
// of the clock word. The corrections are subtracted in place, so it must run once after each fresh
// assignment of the frequencies; a second run would subtract them again.
void LxMeAsicCfg::ComputeNcoTerms() {
    if (!(sampleClockHz > 0.0)) {
        // No frequency plan for this clock combination: nothing to derive.
        return;
    }
    sampleClockWholeHz = static_cast<uint32_t>(sampleClockHz);
    // NCO steps per Hz for a 32-bit accumulator: 72 MHz gives about 59.6523.
    ncoFactor = 4294967296.0 / sampleClockHz;
    const double scaled = std::floor(ncoFactor * 1e7 + 0.5);
    // The word would overflow 32 bits for sample clocks of 10 MHz and below. The return then
    // leaves the zero-Doppler and carrier words at their previous values, though ncoFactor is
    // already new.
    if (scaled > 4294967295.0) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    clockQuantisationWord = static_cast<uint32_t>(scaled);
    // The sample period in seconds as the rounded word expresses it, about 13.89 ns at 72 MHz.
    clockQuantisation = clockQuantisationWord * std::ldexp(1.0, -32) / 1e7;
    // The relative rounding error of the word. At 72 MHz, 596523235.56 rounds to 596523236, so e
    // is about 7.5e-10, which moves the L1 intermediate frequency by about 1.2 Hz.
    const double e = clockQuantisationWord / (ncoFactor * 1e7) - 1.0;
    m_dIfFreqHz -= e * kL1Hz;
    m_lCarrierNco4ZeroDoppler = static_cast<int32_t>(std::floor(m_dIfFreqHz * ncoFactor + 0.5));
    l1Nco = kL1Hz * ncoFactor;
    for (uint32_t k = 0; k < kGlonassChannels; ++k) {
        const double carrier = GlonassCarrierHz(k);
        glonassIfHz[k] -= carrier * e;
        glonassZeroDopplerNco[k] =
            static_cast<int32_t>(std::floor(glonassIfHz[k] * ncoFactor + 0.5));
        glonassCarrierNco[k] = carrier * ncoFactor;
    }
    m_lIF = (m_dIfFreqHz < 0.0 && m_bIDP != 0) ? -1 : 1;
    m_lIDP = m_bIDP != 0 ? -1 : 1;
    lxme_Log(kRfZone,
             "<DbgRfCfg><m_lIF=%li> <m_lIDP=%li> <m_bSSB=%c> <m_bIDP=%c> <m_dIfFreqHz=%lf> "
             "<m_lCarrierNco4ZeroDoppler=%li>\n",
             static_cast<long>(m_lIF), static_cast<long>(m_lIDP), m_bSSB != 0 ? 'T' : 'F',
             m_bIDP != 0 ? 'T' : 'F', m_dIfFreqHz, static_cast<long>(m_lCarrierNco4ZeroDoppler));
}

// Reads rfKind and sbasEnabled, so both must be set first. The results feed
// LxMeChanMgr::UpdateNumChannels and FillCapabilities.
void LxMeAsicCfg::EvaluateMasks() {
    const MaskRule* rule = &kDefaultMasks;
    for (const MaskRule& r : kMaskRules) {
        if (r.kind == rfKind) {
            rule = &r;
        }
    }
    for (uint32_t i = 0; i < 8; ++i) {
        // Kinds 2 and 6 leave entries 6 and 7 as they were, so GLONASS masks set earlier still
        // enter the counts below.
        if (rule->keepGlonass && i >= 6) {
            continue;
        }
        channelMasks[i] = rule->masks[i];
    }
    glonassCapable = rule->glonassCapable;
    // Has to come before the counting, or SBAS-only channels would still be counted.
    if (sbasEnabled == 0) {
        lxme_Log(kMaskZone, "ASIC disable SBAS (0x%lx,0x%lx)==>(0,0)\n",
                 static_cast<unsigned long>(channelMasks[2]),
                 static_cast<unsigned long>(channelMasks[3]));
        channelMasks[2] = 0;
        channelMasks[3] = 0;
    }
    maskCounts[0] = static_cast<uint16_t>(rfKind == 11 ? 46 : Members(GetFirstChannelMask()));
    maskCounts[1] = static_cast<uint16_t>(Members(GetSecondChannelMask()));
    // The larger of the two counts: the default masks 511 and 4095 give 9 and 12, so 12 channels,
    // provided the GLONASS masks are 0.
    channelCount = maskCounts[0] > maskCounts[1] ? maskCounts[0] : maskCounts[1];
}

// Even entries of channelMasks belong to the first mask and odd entries to the second; a channel
// counts as soon as one constellation may use it.
uint32_t LxMeAsicCfg::GetFirstChannelMask() const {
    return channelMasks[0] | channelMasks[2] | channelMasks[4] | channelMasks[6];
}

uint32_t LxMeAsicCfg::GetSecondChannelMask() const {
    return channelMasks[1] | channelMasks[3] | channelMasks[5] | channelMasks[7];
}

// Depends on rfKind as well as the revision: kind 10 refuses 0x2014B1F1 but accepts 0x2017F1F1.
int LxMeAsicCfg::IsRevisionAllowed() const {
    for (const RevisionRule& rule : kRefusedRevisions) {
        if (rule.kind != rfKind) {
            continue;
        }
        for (uint32_t refused : rule.refused) {
            if (refused != 0 && refused == chipRevision) {
                return 0;
            }
        }
    }
    return 1;
}

bool LxMeAsicCfg::IsPatchChip() const {
    return rfKind == 1 || rfKind == 2 || rfKind == 3 || rfKind == 8 || rfKind == 9;
}

bool LxMeAsicCfg::IsChipRevGroupA() const {
    return chipRevision == 0x2015B1F1u || chipRevision == 0x2014B1F1u;
}

// The same two revisions for which LxMeChanMgr::UpdateNumChannels turns channel steering on.
bool LxMeAsicCfg::IsChipRevGroupB() const {
    return chipRevision == 0x2017F1F1u || chipRevision == 0x2016F1F1u;
}

// Expects chipRevision and capabilityWord to be filled in. Outside group A trackVariant keeps its
// value; it is not cleared.
void LxMeAsicCfg::SetTrackVariant() {
    if (!IsChipRevGroupA()) {
        return;
    }
    if (capabilityWord == 0) {
        lxme_Assert(kModule, __LINE__);
    }
    trackVariant = 1;
}

// The argument is only stored; derivedFeature follows from the revision and capabilityWord. The
// listed revisions set it when capabilityWord is above 1 and otherwise leave it, 0x200D87F1 leaves
// it, and the others clear it.
void LxMeAsicCfg::SetFeatureOption(uint8_t on) {
    featureOption = on;
    switch (chipRevision) {
        case 0x2013B1F2u:
        case 0x2012B1F1u:
        case 0x2014B1F1u:
        case 0x2015B1F1u:
        case 0x2016F1F1u:
            if (capabilityWord > 1) {
                derivedFeature = 1;
            }
            break;
        case 0x200D87F1u:
            break;
        default:
            derivedFeature = 0;
            break;
    }
}

// Goes by rfType, not rfKind. A mode other than 2 changes nothing. Mode 2 clears the old biases
// first, so an rfType outside both families ends with zero biases and glonassBiasValid at 0.
void LxMeAsicCfg::LoadGlonassBiases(uint32_t mode) {
    if (mode != 2) {
        return;
    }
    glonassBiasValid = 0;
    glonassBiasBase = 0.0f;
    for (float& bias : glonassBiases) {
        bias = 0.0f;
    }
    int row = -1;
    if (rfType == 5 || rfType == 6 || (rfType >= 18 && rfType <= 20)) {
        glonassBiasBase = -9.58f;
        row = 0;
    } else if (rfType >= 21 && rfType <= 24) {
        glonassBiasBase = 6.2f;
        row = 1;
    }
    if (row < 0) {
        return;
    }
    std::memcpy(glonassBiases, kGlonassBiasRows[row], sizeof(glonassBiases));
    glonassBiasValid = 1;
}

// Call after EvaluateMasks and LoadGlonassBiases, whose results it copies. The constellation bits
// do not follow the mask order: GLONASS (entry 6) is bit value 4 and QZSS (entry 4) is 8. GPS with
// SBAS gives 3, and all four give 15.
void LxMeAsicCfg::FillCapabilities(LxMeCaps& caps) const {
    caps.channelCount = channelCount;
    caps.constellationMask = 0;
    if (channelMasks[0] != 0) {
        caps.constellationMask |= 1;
    }
    if (channelMasks[2] != 0) {
        caps.constellationMask |= 2;
    }
    if (channelMasks[6] != 0) {
        caps.constellationMask |= 4;
    }
    if (channelMasks[4] != 0) {
        caps.constellationMask |= 8;
    }
    caps.commonBias = glonassBiasBase;
    static_assert(sizeof(caps.icBias) == sizeof(glonassBiases));
    std::memcpy(caps.icBias, glonassBiases, sizeof(caps.icBias));
}

bool LxMeAsicCfg::CheckNvRam() const {
    // The checksum sits in bits 8 to 15 of word 2, so that byte is blanked before the CRC runs
    // over the four words. The direction bits and the time byte of the same word are covered.
    uint32_t words[4] = {nvRam[0], nvRam[1], nvRam[2] & ~0xFF00u, nvRam[3]};
    uint8_t crc = 0;
    lxutl_Crc8Init(&crc);
    lxutl_Crc8UpdateWords(&crc, words, 4);
    // The stored byte is the complemented CRC combined with the layout version, so contents
    // written under another version do not match. The log prints expected ^ stored, which is 0 on
    // a match.
    const auto expected =
        static_cast<uint8_t>(static_cast<uint8_t>(~lxutl_Crc8Get(&crc)) ^ kNvRamVersion);
    const auto stored = static_cast<uint8_t>((nvRam[2] >> 8) & 0xFF);
    const bool ok = expected == stored;
    lxme_Log(kNvRamZone, "NVRAM %s: ucCrc:0x%02x ver:0x%04hx nvRam:{%lx,%lx,%lx,%lx}\n",
             ok ? "OK" : "invalid", static_cast<unsigned>(expected ^ stored),
             static_cast<unsigned>(kNvRamVersion), static_cast<unsigned long>(nvRam[0]),
             static_cast<unsigned long>(nvRam[1]), static_cast<unsigned long>(nvRam[2]),
             static_cast<unsigned long>(nvRam[3]));
    return ok;
}

void LxMeAsicCfg::NvRamRd(uint32_t first, uint32_t count, const uint32_t* words) {
    if (words == nullptr) {
        count = 0;
    }
    for (uint32_t i = 0; i < count && i < 4; ++i) {
        // At most four words are taken and the index wraps: first 3 with count 2 fills word 3 and
        // then word 0.
        nvRam[(first + i) & 3] = words[i];
    }
    // Decoded on every call, even for null input, which leaves the words as they are. The checksum
    // is not consulted here; CheckNvRam does that separately.
    binCtr = static_cast<uint8_t>(nvRam[2] & 1u);
    binDir = static_cast<uint8_t>((nvRam[2] >> 1) & 1u);
    lxme_Log(kRfZone, "<LxMeAsicCfg::NvRamRd><BinCtr=%c><BinDir=%c>\n", binCtr != 0 ? 'T' : 'F',
             binDir != 0 ? '+' : '-');
}

// Word 3 holds the upper 32 bits and the top byte of word 2 the lower 8 bits of a 40-bit count of
// 1/4096 units. Word 3 at 16 with a zero byte gives 16 * 256 / 4096 = 1.0. A double holds the 40
// bits exactly.
double LxMeAsicCfg::GetNvTime() const {
    return (static_cast<double>(nvRam[2] >> 24) + static_cast<double>(nvRam[3]) * 256.0) / 4096.0;
}

// Works out the parameters of one bin slot and programs the chip when the slot changes its type.
// Returns the slot length, or 0 with a default out for a slot of 4 or more. SetRfType must have
// set ncoFactor, on which the step word depends.
uint32_t LxMeAsicCfg::ConfigureBinSlot(uint32_t slot, int32_t type, LxMeAsicIf* bundle,
                                       uint32_t svCode, bool special, bool alternate,
                                       LxMeBinSlotConfig& out) {
    out = LxMeBinSlotConfig();
    if (slot >= 4) {
        return 0;
    }
    const LxMeBinTypeParams& row = lxme_get_bin_type_params(static_cast<uint32_t>(type));
    const bool glonass = svCode >= 52 && svCode <= 65;
    // GLONASS codes 52 to 65 use slots 4 to 7, so slot 1 for a GLONASS satellite is entry 5 in
    // binType and slotLength.
    const uint32_t used = glonass ? slot + 4 : slot;
    out.parameterA = glonass ? 7 : 9;
    out.parameterB = glonass ? 42 : 21;
    uint32_t mode = row.word[11];
    if (glonass && (type == 7 || type == 8)) {
        mode = 7;
    }
    if (alternate && type == 3) {
        mode = 6;
    }

    const double carrier =
        glonass ? 1.602e9 + (static_cast<double>(svCode) - 59.0) * 562500.0 : 1.57542e9;
    double step = row.dopplerStepPpb * 1e-9;
    if (type == 3) {
        // Type 3 steps by 100 ppb. binDir gives the sign and binCtr reverses it: both set gives
        // -100 ppb, binDir alone +100.
        step = (binDir != 0 ? 100.0 : -100.0) * 1e-9;
        if (binCtr != 0) {
            step = -step;
        }
    }
    if (special && type == 9) {
        step = 1.5384e-7;
    }
    // The factor 256 adds eight fraction bits. A step of +100 ppb on L1 is 157.542 Hz, which at a
    // 72 MHz sample clock becomes 2405823. A negative step goes through int32_t first, so it
    // arrives as two's complement.
    out.stepWord = static_cast<uint32_t>(
        static_cast<int32_t>(std::floor(0.5 + step * carrier * ncoFactor * 256.0)));

    static constexpr double kIntegration[4] = {18.0, 24.0, 27.0, 45.0};
    const double c = glonass ? carrier * 4e-8 * 33554432.0 * 0.001 : 2114493.030890625;
    // The index is masked to the four table entries. For satellites other than GLONASS, entry 0
    // gives 409257 and entry 3 gives 1023142, both well inside the 24 bits kept.
    const auto value24 =
        static_cast<uint32_t>(std::floor(0.5 + c * kIntegration[row.word[1] & 3] / 93.0)) &
        0xFFFFFF;

    out.coherentCount = row.word[9];
    // The quotient is truncated, and a zero word 9 counts as one round, which avoids dividing by
    // zero.
    out.nonCoherentCount = row.word[9] != 0 ? row.word[10] / row.word[9] : 1;
    const int32_t previous = binType[used];
    // The command goes out only when the type differs from the one last recorded for the slot.
    // out, binType and slotLength are filled in either way.
    if (previous != type) {
        const uint32_t record[17] = {
            used,         row.word[2], row.word[3],    row.word[4],  row.word[5],   row.word[6],
            row.word[7],  row.word[8], row.word[9],    row.word[10], out.stepWord,  mode,
            row.word[12], value24,     out.parameterA, row.word[13], out.parameterB};
        LxMeCmdBinSlot command(record, bundle);
        command.SendChipWide();
    }
    out.done = 1;
    lxme_Log(kRfZone, "<iDbgBinSlot%lu,coh=%lu> <m_etBinType=%i/%i>\n",
             static_cast<unsigned long>(used), static_cast<unsigned long>(out.coherentCount), type,
             previous);
    binType[used] = type;
    // With 20 coherent and 5 non-coherent counts the length is 5 * 20 + 10 = 110.
    const uint32_t length = out.nonCoherentCount * out.coherentCount + 10;
    slotLength[used] = static_cast<uint16_t>(length);
    return length;
}

// Lends out a work area and keeps ownership. The result is null when every buffer is taken, and
// the contents are not cleared. Free2dBitBuf expects exactly the pointer returned here.
uint8_t* LxMeAsicCfg::Alloc2dBitBuf() {
    for (BitSyncBuffer& buffer : bitSyncBuffers) {
        if (buffer.inUse == 0) {
            buffer.inUse = 1;
            return buffer.work;
        }
    }
    return nullptr;
}

// Finds the buffer by its work pointer. A pointer from elsewhere and a buffer that is already free
// both raise the assertion.
void LxMeAsicCfg::Free2dBitBuf(uint8_t* buffer) {
    for (BitSyncBuffer& b : bitSyncBuffers) {
        if (b.work != buffer) {
            continue;
        }
        if (b.inUse == 0) {
            lxme_Assert(kModule, __LINE__);
        }
        b.inUse = 0;
        return;
    }
    lxme_Assert(kModule, __LINE__);
}

bool LxMeAsicCfg::Is2dBitBufFree(const uint8_t* buffer) const {
    for (const BitSyncBuffer& b : bitSyncBuffers) {
        if (b.work == buffer) {
            return b.inUse == 0;
        }
    }
    // A pointer that belongs to no buffer is reported as not free.
    return false;
}

LxDspTrkBuf* LxMeAsicCfg::AllocTrkBuf() {
    for (uint32_t i = 0; i < kTrkBuffers; ++i) {
        if (trkBufferPool[i].inUse == 0) {
            trkBufferPool[i].inUse = 1;
            return &trkBufferPool[i];
        }
    }
    return nullptr;
}

// Unlike Free2dBitBuf, this ignores a null or foreign pointer without an assertion, and freeing
// twice has no effect.
void LxMeAsicCfg::FreeTrkBuf(LxDspTrkBuf* buffer) {
    for (uint32_t i = 0; i < kTrkBuffers; ++i) {
        if (&trkBufferPool[i] == buffer) {
            trkBufferPool[i].inUse = 0;
            return;
        }
    }
}

void LxMeAsicCfg::SetBlankingRatio(double ratio) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // old ratio then stays.
    if (!(ratio >= 0.0 && ratio <= 1.0)) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    blankingRatio = ratio;
}

void LxMeAsicCfg::SetHeartbeatRecord(const LxMeHeartbeatRec& record, bool log) {
    heartbeat = record;
    if (log) {
        heartbeat.ToSlog(nullptr, 0);
    }
}

// Reads onChipRadio, set by SetRfType, and glonassCapable, set by EvaluateMasks. Without an
// on-chip radio the same raw command goes out whatever the output. Output 2 writes registers 7 and
// 34; the others write register 7 only, so register 34 keeps what it held.
void LxMeAsicCfg::SetAnalogIfOutput(uint32_t output, LxMeAsicIf* bundle) {
    if (output == 0) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    analogIfOutput = output;
    if (onChipRadio == 0) {
        LxMeRawCmd command(32, 1, false, bundle);
        command.SetWord(0, 346439);
        command.SendChipWide();
        return;
    }
    if (output == 2) {
        if (glonassCapable == 0) {
            lxme_Assert(kModule, __LINE__);
        }
        LxMeRadioCmd reg7(7, 1, bundle);
        reg7.SetRegister(0, 22);
        reg7.SendChipWide();
        LxMeRadioCmd reg34(34, 1, bundle);
        reg34.SetRegister(0, 204);
        reg34.SendChipWide();
        return;
    }
    LxMeRadioCmd reg7(7, 1, bundle);
    reg7.SetRegister(0, 86);
    reg7.SendChipWide();
}

void LxMeAsicCfg::SetAuxBlock(const LxMeAuxEntry (&block)[4]) {
    for (uint32_t i = 0; i < 4; ++i) {
        auxBlock[i] = block[i];
    }
}

// This and SetAuxFlagValue each change their own part of the same record and leave the rest. The
// reference returned is to the live member, so later calls show through it.
const LxMeAuxEntry& LxMeAsicCfg::SetAuxFlag(uint8_t a, uint8_t b) {
    auxRecord.a = a;
    auxRecord.b = b;
    return auxRecord;
}

const LxMeAuxEntry& LxMeAsicCfg::SetAuxFlagValue(uint32_t value) {
    auxRecord.value = value;
    return auxRecord;
}

namespace {

// The record's fields are listed once; the writer and the reader walk the
// same list, so the two directions cannot drift apart.
struct SlogWriter {
    // Borrowed, like the reader's; the entry must outlive the walk.
    SysLogEntry& e;
    // The writers take plain references, though they change nothing, so that one WalkFields body
    // compiles for both directions.
    void U8(uint8_t& v) { e.PutU8(v); }
    void S8(int8_t& v) { e.PutS8(v); }
    void U16(uint16_t& v) { e.PutU16(v); }
    void U32(uint32_t& v) { e.PutU32(v); }
    void S32(int32_t& v) { e.PutS32(v); }
    void F32(float& v) { e.PutF32(v); }
    void F64(double& v) { e.PutF64(v); }
    // Stored as a float, which is exact only up to 16777216: 16777217 would come back as 16777216.
    void F32Word(uint32_t& v) { e.PutF32(static_cast<float>(v)); }
    void S32Word(uint32_t& v) { e.PutS32(static_cast<int32_t>(v)); }
};

struct SlogReader {
    SysLogEntry& e;
    void U8(uint8_t& v) { v = e.GetU8(); }
    void S8(int8_t& v) { v = e.GetS8(); }
    void U16(uint16_t& v) { v = e.GetU16(); }
    void U32(uint32_t& v) { v = e.GetU32(); }
    void S32(int32_t& v) { v = e.GetS32(); }
    void F32(float& v) { v = e.GetF32(); }
    void F64(double& v) { v = e.GetF64(); }
    void F32Word(uint32_t& v) {
        const float f = e.GetF32();
        // Converting a negative, NaN or too large float to uint32_t is undefined, so such values
        // become 0.
        v = f >= 0.0f && f < 4294967296.0f ? static_cast<uint32_t>(f) : 0;
    }
    void S32Word(uint32_t& v) { v = static_cast<uint32_t>(e.GetS32()); }
};

// The order and width of these calls are the record layout, so any change here changes the format
// in both directions. Version 1 is a short form that ends after the PLL words. maskCounts,
// sbasEnabled, the GLONASS biases and the buffer pools are not carried, so they keep their values
// when a record is read.
template <class Io>
void WalkFields(LxMeAsicCfg& c, Io& io, uint32_t version) {
    // Fills a reserved word: written as 0, and on reading it takes up the value and drops it.
    uint32_t zero = 0;
    io.U32(c.cntinClockHz);
    io.U16(c.cntinIntervalMs);
    if (version == 2) {
        io.U16(c.cntinPpb);
        io.U8(c.byteAfterCntin);
    }
    io.U32(c.refClockHz);
    io.U32(c.ecpuRefClockHz);
    io.F32(c.clockRatioRefHz);
    io.U32(c.sampleClockWholeHz);
    io.F64(c.sampleClockHz);
    io.F64(c.m_dIfFreqHz);
    io.F64(c.ncoFactor);
    io.F64(c.l1Nco);
    io.U8(c.followFlag);
    io.S32(c.m_lCarrierNco4ZeroDoppler);
    if (version == 1) {
        io.S32(c.rfKind);
        io.F64(c.clockQuantisation);
        io.U32(c.clockQuantisationWord);
        io.U32(zero);
        // Version 1 stores this byte as 16 bits, so it passes through a wider local.
        uint16_t afterNvRam = c.byteAfterNvRam;
        io.U16(afterNvRam);
    } else {
        io.F32Word(c.rfReport);
        for (uint32_t k = 0; k < LxMeAsicCfg::kGlonassChannels; ++k) {
            io.F64(c.glonassIfHz[k]);
            io.F64(c.glonassCarrierNco[k]);
            io.S32(c.glonassZeroDopplerNco[k]);
        }
        io.S32(c.rfKind);
        io.S32(c.rfType);
        io.S32Word(c.chipRevision);
        io.S32Word(c.rfAttenuation);
        for (uint32_t s = 0; s < LxMeAsicCfg::kBinSlots; ++s) {
            // Reading these back also restores what ConfigureBinSlot compares with when it decides
            // whether to send its command.
            io.S32(c.binType[s]);
            io.U16(c.slotLength[s]);
        }
        io.F64(c.clockQuantisation);
        io.U32(c.clockQuantisationWord);
        io.U32(zero);
        for (uint32_t& word : c.nvRam) {
            io.U32(word);
        }
        io.U8(c.byteAfterNvRam);
        io.U8(c.padNumber);
        for (uint16_t& setting : c.pmmSettings) {
            io.U16(setting);
        }
        io.U32(c.clockMultiplier);
        io.U8(c.clockDivider);
        for (LxMeRefClockRow& row : c.refClockTable) {
            io.U32(row.kHz);
            io.U32(row.multiplierA);
            io.U32(row.multiplierB);
            io.U8(row.radioC);
            io.U8(row.radioD);
            io.U8(row.radioE);
            io.U8(row.radioF);
            io.U8(row.radioG);
        }
        for (uint8_t& byte : c.defaultBlock) {
            io.U8(byte);
        }
    }
    for (uint32_t& word : c.pllWords) {
        io.U32(word);
    }
    if (version == 1) {
        return;
    }
    io.U8(c.fpga);
    io.U8(c.onChipRadio);
    io.U32(c.capabilityWord);
    io.U8(c.byteAfterCapability);
    io.S32(c.m_lIF);
    io.S32(c.m_lIDP);
    io.U8(c.m_bSSB);
    io.U8(c.m_bIDP);
    io.U8(c.binCtr);
    io.U8(c.binDir);
    io.S8(c.signedByte);
    io.U8(c.flagE);
    io.U8(c.trackVariant);
    io.U8(c.glonassCapable);
    io.U8(c.hahmMode);
    io.U8(c.ecpuMode);
    io.U8(c.byteAfterEcpuMode);
    io.U8(c.lowPowerExtension);
    io.U8(c.lowPowerAllowed);
    io.U8(c.derivedFeature);
    io.U8(c.externalRadio);
    io.U8(c.alternateType);
    io.U8(c.flagC);
    io.U8(c.flagD);
    io.U8(c.externalLna);
    io.U8(c.featureBit14);
    io.U16(c.channelCount);
    for (uint32_t& mask : c.channelMasks) {
        io.U32(mask);
    }
    io.S32Word(c.blankingType);
    io.S32Word(c.blankingMonEnabled);
    io.S32Word(c.blankingMonType);
    io.S32Word(c.blankingPolarity);
    io.S32Word(c.ppsMode);
    io.U32(c.ppsValue);
    io.S32Word(c.syncInMode);
    io.F64(c.blankingRatio);
    io.U32(c.heartbeat.counterWord);
    io.F64(c.heartbeat.heartbeatTimeS);
    io.F64(c.heartbeat.secondTimeS);
}

}  // namespace

// Version 0 stands for kVersion. Returns 1 only when the record was written; an unknown version, a
// skipped destination and a failed write all give 0.
int LxMeAsicCfg::ToSlog(LxSlogSink* destination, uint32_t version) {
    const uint32_t v = version == 0 ? kVersion : version;
    if (v != 1 && v != 2) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    // Asked before the entry is built, so a destination that takes no record costs no walk over
    // the fields.
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, v);
    SlogWriter writer{entry};
    WalkFields(*this, writer, v);
    return entry.Write(destination) > 0 ? 1 : 0;
}

// Accepts only records of this type and of kVersion. The configuration is untouched until type,
// version and length have all matched; a return of 0 means nothing was read.
int LxMeAsicCfg::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != kVersion) {
        return 0;
    }
    // A record of another length would leave the configuration half read.
    SysLogEntry probe;
    probe.Open(kType, kVersion);
    SlogWriter sizer{probe};
    // Writes the current configuration into a scratch entry just to learn the length. That works
    // because which fields are walked depends on the version alone, not on their values.
    WalkFields(*this, sizer, kVersion);
    if (probe.GetLength() != entry.GetLength()) {
        lxme_Log(kMaskZone, "LxMeAsicCfg::FromSlog: %u bytes, expected %u\n",
                 static_cast<unsigned>(entry.GetLength()),
                 static_cast<unsigned>(probe.GetLength()));
        return 0;
    }
    SlogReader reader{entry};
    WalkFields(*this, reader, kVersion);
    entry.CheckFullyRead(kType);
    return 1;
}
