/*
 * Builds the GPS L1 C/A navigation bits of one satellite from its ephemeris, down to the single
 * bit on air at a given time. BitAt turns a time into a subframe start and a bit offset, has
 * Subframe build all ten words and picks one bit. Subframe first lays out plain 24-bit data words
 * by subframe number and page, then encodes them in order, since the parity and polarity of a word
 * depend on the last two bits of the word before. No state is kept between calls.
 */
#include "testsupport/chipsim/NavMessage.h"

#include <cmath>
#include <cstring>

#include "engine/assistance/LxPeEph.h"
#include "engine/frame/LxEngineRecords.h"
#include "testsupport/obsreplay/ObsReplay.h"

namespace testsupport {
namespace {

constexpr uint32_t kPreamble = 0x8B;
// One count per 6 s subframe: 604800 / 6.
constexpr uint32_t kTowCountsPerWeek = 100800;
// Filler of the almanac subframes: data id 01, page of a dummy satellite,
// then alternating ones and zeros.
constexpr uint32_t kFillerWord3 = (1u << 22) | 0xAAAAu;
constexpr uint32_t kFillerData = 0xAAAAAAu;
// Day of the week (1 = Sunday) of the leap second page 18 announces.
constexpr uint32_t kLeapDay = 1;

// Data bits 1-based as the interface document numbers them (d1 is the
// first on air); each row lists the bits summed into one parity bit.
constexpr uint8_t kParityBits[6][16] = {
    {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23, 0},
    {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24, 0},
    {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22, 0},
    {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23, 0},
    {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24, 0},
    {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24, 0},
};

// Works on the data bits before any complementing, d1 being bit 23 of data24. The result holds D25
// in bit 5 down to D30 in bit 0.
uint32_t Parity(uint32_t data24, uint32_t d29Star, uint32_t d30Star) {
    uint32_t parity = 0;
    for (int row = 0; row < 6; ++row) {
        // D25, D27 and D30 start from D29*; the others from D30*.
        uint32_t bit = (row == 0 || row == 2 || row == 5) ? d29Star : d30Star;
        // A zero ends each row, as the rows differ in length.
        for (int k = 0; kParityBits[row][k] != 0; ++k) {
            bit ^= (data24 >> (24 - kParityBits[row][k])) & 1u;
        }
        parity = parity << 1 | bit;
    }
    return parity;
}

// A word whose last two data bits are chosen so that its D29 and D30 are 0,
// as the second and tenth word of every subframe end.
uint32_t SolvedWord(uint32_t data22, uint32_t d29Star, uint32_t d30Star) {
    // One of the four values always fits: of the two free bits only d24 enters D29, so it settles
    // D29, and d23 then settles D30.
    for (uint32_t t = 0; t < 4; ++t) {
        const uint32_t data = (data22 << 2) | t;
        if ((Parity(data, d29Star, d30Star) & 3u) == 0) {
            return data;
        }
    }
    return data22 << 2;
}

// Rounds value / 2^exponent to an integer and keeps its low bits, so negatives come out in two's
// complement: -2^-29 at exponent -30 and width 8 is -2, or 0xFE. Nothing saturates; the value must
// fit the width.
uint32_t Scaled(double value, int exponent, uint32_t width) {
    return static_cast<uint32_t>(std::lround(std::ldexp(value, -exponent))) & ((1u << width) - 1u);
}

uint32_t Bits(int32_t value, uint32_t width) {
    return static_cast<uint32_t>(value) & ((1u << width) - 1u);
}
uint32_t Bits(uint32_t value, uint32_t width) {
    // A shift by 32 would be undefined, so full-width values pass unmasked.
    return width >= 32 ? value : value & ((1u << width) - 1u);
}

}  // namespace

uint32_t NavMessage::EncodeWord(uint32_t data24, uint32_t d29Star, uint32_t d30Star) {
    // Parity takes the uncomplemented data, and only the 24 data bits are inverted after D30* = 1.
    // Zero data after D29* = 0, D30* = 1 gives parity 010110 and the word 0x3FFFFFD6.
    const uint32_t parity = Parity(data24 & 0xFFFFFFu, d29Star, d30Star);
    const uint32_t onAir = d30Star != 0 ? (~data24 & 0xFFFFFFu) : (data24 & 0xFFFFFFu);
    return onAir << 6 | parity;
}

uint32_t NavMessage::SubframeId(uint32_t subframeStartTowS) {
    return (subframeStartTowS / 6u) % 5u + 1u;
}

uint32_t NavMessage::PageId(uint32_t subframeStartTowS) {
    // A week has 20160 frames, not a multiple of 25, so its last frame sends page 10 and the next
    // week begins at page 1 again.
    return (subframeStartTowS / 30u) % kPages + 1u;
}

void NavMessage::Subframe(const RinexNavFile& nav, const RinexEph& eph, uint32_t week,
                          uint32_t subframeStartTowS, uint32_t words[kWordsPerSubframe]) {
    LxAsstEphRecord record;
    ObsReplayEphRecord(eph, &record);
    LxGpsEphRaw r;
    // The record's words are copied as raw bytes, so their layout must match LxGpsEphRaw.
    std::memcpy(&r, record.words, sizeof(r));

    const uint32_t id = SubframeId(subframeStartTowS);
    // The handover word counts the start of the next subframe: 1 in the subframe starting at 0 s,
    // and 0 in the one starting at 604794 s, where the count wraps.
    const uint32_t towCount = (subframeStartTowS / 6u + 1u) % kTowCountsPerWeek;
    uint32_t data[kWordsPerSubframe] = {};
    data[0] = kPreamble << 16 | Bits(kTlmMessage, 14) << 2 | Bits(kTlmReservedBits, 2);
    // The last two bits are solved below.
    data[1] = (towCount << 7) | (Bits(kHowAlert, 1) << 6) | (Bits(kHowAntiSpoof, 1) << 5) |
              (id << 2);
    switch (id) {
        case 1:
            // The 10-bit IODC is split: its top two bits end this word, its low eight open word 8.
            // Words 5 and 6 keep their initial zeros.
            data[2] = (Bits(week % 1024u, 10) << 14) | (Bits(r.codesOnL2, 2) << 12) |
                      (Bits(r.ura, 4) << 8) | (Bits(r.health, 6) << 2) | Bits(r.iodc >> 8, 2);
            data[3] = Bits(r.l2PData, 1) << 23;
            data[6] = Bits(r.tgd, 8);
            data[7] = (Bits(r.iodc, 8) << 16) | Bits(r.toc, 16);
            data[8] = (Bits(r.af2, 8) << 16) | Bits(r.af1, 16);
            data[9] = Bits(r.af0, 22) << 2;
            break;
        case 2:
            // The same eph.iode goes into subframes 2 and 3, which lets a receiver tell that the
            // two halves of the orbit belong together.
            data[2] = (Bits(static_cast<uint32_t>(eph.iode), 8) << 16) | Bits(r.crs, 16);
            // 32-bit values straddle two words, top eight bits first: an m0 of 0x12345678 puts
            // 0x12 here and 0x345678 in the next word.
            data[3] = (Bits(r.deltaN, 16) << 8) | Bits(static_cast<uint32_t>(r.m0) >> 24, 8);
            data[4] = Bits(r.m0, 24);
            data[5] = (Bits(r.cuc, 16) << 8) | Bits(r.e >> 24, 8);
            data[6] = Bits(r.e, 24);
            data[7] = (Bits(r.cus, 16) << 8) | Bits(r.sqrtA >> 24, 8);
            data[8] = Bits(r.sqrtA, 24);
            data[9] = ((Bits(r.toe, 16) << 6) | (Bits(r.fitFlag, 1) << 5) | Bits(r.aodo, 5)) << 2;
            break;
        case 3:
            data[2] = (Bits(r.cic, 16) << 8) | Bits(static_cast<uint32_t>(r.omega0) >> 24, 8);
            data[3] = Bits(r.omega0, 24);
            data[4] = (Bits(r.cis, 16) << 8) | Bits(static_cast<uint32_t>(r.i0) >> 24, 8);
            data[5] = Bits(r.i0, 24);
            data[6] = (Bits(r.crc, 16) << 8) | Bits(static_cast<uint32_t>(r.omega) >> 24, 8);
            data[7] = Bits(r.omega, 24);
            data[8] = Bits(r.omegaDot, 24);
            data[9] = ((Bits(static_cast<uint32_t>(eph.iode), 8) << 14) | Bits(r.idot, 14)) << 2;
            break;
        case 4:
            // Without both parameter sets the case falls through to the default, where page 18 has
            // no almanac satellite id and so becomes filler.
            if (PageId(subframeStartTowS) == kIonoUtcPage && nav.hasIono && nav.hasUtc) {
                // Data id 01; the scale factors are powers of two: alpha
                // 2^-30, 2^-27, 2^-24, 2^-24; beta 2^11, 2^14, 2^16, 2^16;
                // A1 2^-50, A0 2^-30, tot 2^12 s.
                const auto a0 = static_cast<uint32_t>(std::lround(std::ldexp(nav.utcA0, 30)));
                const uint32_t leap =
                    Bits(static_cast<int32_t>(nav.hasLeap ? nav.leapSeconds : 0), 8);
                data[2] = (1u << 22) | (kIonoUtcPageSvId << 16) |
                          (Scaled(nav.ionAlpha[0], -30, 8) << 8) | Scaled(nav.ionAlpha[1], -27, 8);
                data[3] = (Scaled(nav.ionAlpha[2], -24, 8) << 16) |
                          (Scaled(nav.ionAlpha[3], -24, 8) << 8) | Scaled(nav.ionBeta[0], 11, 8);
                data[4] = (Scaled(nav.ionBeta[1], 14, 8) << 16) |
                          (Scaled(nav.ionBeta[2], 16, 8) << 8) | Scaled(nav.ionBeta[3], 16, 8);
                data[5] = Scaled(nav.utcA1, -50, 24);
                // A0 has 32 bits: the upper 24 fill this word, the low eight start the next.
                data[6] = a0 >> 8;
                data[7] =
                    ((a0 & 0xFFu) << 16) | (Bits(nav.utcTot >> 12, 8) << 8) | Bits(nav.utcWeek, 8);
                // No leap second is announced: the one after it is the same,
                // "scheduled" at the start of the reference week.
                data[8] = (leap << 16) | (Bits(nav.utcWeek, 8) << 8) | kLeapDay;
                data[9] = leap << 16;
                break;
            }
            [[fallthrough]];
        default:
            // Passing data + 2 lets the almanac code fill words 3 to 10 directly; when it returns
            // false, the filler below overwrites all eight.
            if ((id == 4 || id == 5) &&
                AlmanacPageData(nav, id, PageId(subframeStartTowS), data + 2)) {
                break;
            }
            data[2] = kFillerWord3;
            for (uint32_t w = 3; w < kWordsPerSubframe; ++w) {
                data[w] = kFillerData;
            }
            data[9] &= ~3u;
            break;
    }

    // Subframes end with D29 = D30 = 0, so each one starts afresh.
    uint32_t d29 = 0;
    uint32_t d30 = 0;
    // Must run in ascending order, because each word needs the D29 and D30 of the one just
    // encoded. Words 2 and 10 drop their two low bits and get solved ones instead.
    for (uint32_t w = 0; w < kWordsPerSubframe; ++w) {
        uint32_t d = data[w];
        if (w == 1 || w == 9) {
            d = SolvedWord(d >> 2, d29, d30);
        }
        words[w] = EncodeWord(d, d29, d30);
        d29 = (words[w] >> 1) & 1u;
        d30 = words[w] & 1u;
    }
}

int NavMessage::BitAt(const RinexNavFile& nav, const RinexEph& eph, const SimGpsTime& satTime) {
    const SimGpsTime t = satTime.Normalised();
    // A time still negative after normalising is held at the start of the week, since converting a
    // negative value to unsigned would be undefined.
    const double tow = t.towS < 0.0 ? 0.0 : t.towS;
    const auto bitOfWeek = static_cast<uint32_t>(std::floor(tow / kBitS));
    // 300 bits of 20 ms make a 6 s subframe. At 6.51 s the bit of the week is 325: the subframe
    // starts at 6 s, and bit 25 of it lies in the first word, at shift 29 - 25 = 4.
    const uint32_t subframeStart = (bitOfWeek / 300u) * 6u;
    const uint32_t bitInSubframe = bitOfWeek % 300u;
    uint32_t words[kWordsPerSubframe];
    Subframe(nav, eph, t.week, subframeStart, words);
    const uint32_t word = words[bitInSubframe / 30u];
    return static_cast<int>((word >> (29u - bitInSubframe % 30u)) & 1u);
}

}  // namespace testsupport
