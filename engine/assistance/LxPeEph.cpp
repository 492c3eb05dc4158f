/*
 * Translates ephemerides between raw message integers, a packed bit record and scaled
 * floating-point values. One layout table, indexed by the field enum, gives the place, width and
 * signedness that Get and Set use, and the pack and unpack functions reach the bits only through
 * those two. lxpe_UnpackEph builds on lxpe_UnpackEphStatus, which serves callers that need no
 * orbit. Two lookups at the end turn the accuracy index into metres and the issue of data into a
 * fit interval.
 */
#include "engine/assistance/LxPeEph.h"

#include <algorithm>
#include <cmath>

namespace {

// first counts from the most significant bit of word 0. isSigned makes Get read the field as two's
// complement; Set stores both kinds alike.
struct FieldLayout {
    uint16_t first;
    uint8_t width;
    bool isSigned;
};

// Bit places of the packed record, in LxPeEphField order.
constexpr FieldLayout kLayout[] = {
    {0, 6, false},     // SV id
    {6, 2, false},     // codes on L2
    {8, 4, false},     // URA index
    {12, 6, false},    // health
    {18, 10, false},   // IODC
    {28, 8, true},     // TGD
    {36, 16, false},   // toc
    {52, 8, true},     // af2
    {60, 16, true},    // af1
    {76, 22, true},    // af0
    {98, 16, true},    // Crs
    {114, 16, true},   // delta n
    {130, 32, true},   // M0
    {162, 16, true},   // Cuc
    {178, 32, false},  // e
    {210, 16, true},   // Cus
    {226, 32, false},  // sqrt A
    {258, 16, false},  // toe
    {274, 1, false},   // fit interval flag
    {275, 16, true},   // Cic
    {291, 32, true},   // Omega0
    {323, 16, true},   // Cis
    {339, 32, true},   // i0
    {371, 16, true},   // Crc
    {387, 32, true},   // omega
    {419, 24, true},   // Omega dot
    {443, 14, true},   // IDOT
    {457, 1, false},   // week valid
    {458, 10, false},  // week modulo 1024
    {468, 2, false},   // source minus 1
    {470, 5, false},   // AODO
    {475, 1, false},   // L2 P data flag
    {476, 23, false},  // reserved, subframe 1 word 4
    {499, 24, false},  // word 5
    {523, 24, false},  // word 6
    {547, 16, false},  // word 7
    {563, 1, false},   // verified
    {564, 1, false},   // same slot and plane
};
// This catches a missing or surplus row, not two rows in the wrong order, so a new field must go
// to the same position in the enum and the table.
static_assert(sizeof(kLayout) / sizeof(kLayout[0]) == static_cast<size_t>(LxPeEphField::kCount));

constexpr double kPi = 3.1415926535898;  // the value of the interface document

const FieldLayout& Layout(LxPeEphField field) {
    return kLayout[static_cast<size_t>(field)];
}

}  // namespace

uint32_t LxPeEphPacked::GetBits(uint32_t first, uint32_t width) const {
    // Satellite positions read every field of a stored set each time, so the
    // field is cut from the (at most two) words that hold it at once; bits
    // past the table's end read as absent, as bit by bit.
    if (first >= kBits || width == 0) {
        return 0;
    }
    // A field that runs over the end is shortened: first 570 with width 10 leaves n = 6, and those
    // six bits come back right-aligned.
    const uint32_t n = std::min(std::min(width, 32u), kBits - first);
    const uint32_t word = first / 32;
    uint64_t window = uint64_t{words[word]} << 32;
    if (word + 1 < kWords) {
        window |= words[word + 1];
    }
    // The word holding the first bit is the upper half of the window. M0 (first 130, width 32)
    // starts at bit 2 of word 4, so the shift is 64 - 2 - 32 = 30, joining 30 bits of word 4 with
    // 2 of word 5. The shift stays between 1 and 63, within what a 64-bit value allows.
    const uint64_t value = window >> (64 - first % 32 - n);
    return static_cast<uint32_t>(n == 32 ? value : value & ((uint64_t{1} << n) - 1));
}

// Writes the low width bits of value, highest first, and leaves neighbouring bits alone; bits past
// the end are dropped. width must not exceed 32, or the shift of value would be undefined.
void LxPeEphPacked::SetBits(uint32_t first, uint32_t width, uint32_t value) {
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t bit = first + i;
        if (bit >= kBits) {
            return;
        }
        const uint32_t mask = 1u << (31 - bit % 32);
        if (((value >> (width - 1 - i)) & 1u) != 0) {
            words[bit / 32] |= mask;
        } else {
            words[bit / 32] &= ~mask;
        }
    }
}

int64_t LxPeEphPacked::Get(LxPeEphField field) const {
    const FieldLayout& f = Layout(field);
    const uint32_t raw = GetBits(f.first, f.width);
    if (!f.isSigned || f.width == 0) {
        return raw;
    }
    // Flipping the sign bit and subtracting its weight extends the sign without a branch. For 8
    // bits, 0xFF becomes 0x7F = 127, less 128 is -1, while 0x7F becomes 255 - 128 = 127.
    const int64_t sign = int64_t{1} << (f.width - 1);
    return (static_cast<int64_t>(raw) ^ sign) - sign;
}

void LxPeEphPacked::Set(LxPeEphField field, int64_t value) {
    const FieldLayout& f = Layout(field);
    // The mask keeps the low bits, so -1 in an 8-bit field is stored as 0xFF. A value too large
    // for its field loses its high bits without notice: an IODC of 1024 would be stored as 0.
    const uint64_t mask = f.width >= 32 ? 0xFFFFFFFFull : ((uint64_t{1} << f.width) - 1);
    SetBits(f.first, f.width, static_cast<uint32_t>(static_cast<uint64_t>(value) & mask));
}

void LxPeEphPacked::ShiftLeftOne() {
    for (uint32_t i = 0; i < kWords; ++i) {
        // Going upwards matters: the next word still has its old top bit when it is carried into
        // this one.
        const uint32_t next = i + 1 < kWords ? words[i + 1] >> 31 : 0;
        words[i] = (words[i] << 1) | next;
    }
}

void lxpe_PackEph(const LxGpsEphRaw& raw, uint32_t source, uint32_t week, LxPeEphPacked* out) {
    using F = LxPeEphField;
    *out = LxPeEphPacked{};
    // Satellite ids start at 1 in the record, so index 31 is stored as 32.
    out->Set(F::kSvId, raw.svIndex + 1);
    out->Set(F::kCodesOnL2, raw.codesOnL2);
    out->Set(F::kUra, raw.ura);
    out->Set(F::kHealth, raw.health);
    out->Set(F::kIodc, raw.iodc);
    out->Set(F::kTgd, raw.tgd);
    out->Set(F::kToc, raw.toc);
    out->Set(F::kAf2, raw.af2);
    out->Set(F::kAf1, raw.af1);
    out->Set(F::kAf0, raw.af0);
    out->Set(F::kCrs, raw.crs);
    out->Set(F::kDeltaN, raw.deltaN);
    out->Set(F::kM0, raw.m0);
    out->Set(F::kCuc, raw.cuc);
    out->Set(F::kE, raw.e);
    out->Set(F::kCus, raw.cus);
    out->Set(F::kSqrtA, raw.sqrtA);
    out->Set(F::kToe, raw.toe);
    out->Set(F::kFitFlag, raw.fitFlag);
    out->Set(F::kCic, raw.cic);
    out->Set(F::kOmega0, raw.omega0);
    out->Set(F::kCis, raw.cis);
    out->Set(F::kI0, raw.i0);
    out->Set(F::kCrc, raw.crc);
    out->Set(F::kOmega, raw.omega);
    out->Set(F::kOmegaDot, raw.omegaDot);
    out->Set(F::kIdot, raw.idot);
    // Week 0 stands for an unknown week and leaves the valid bit clear. Validity is judged on the
    // full number, before the modulo: week 2300 is stored as 252 and valid, and week 2048 as 0 and
    // valid.
    out->Set(F::kWeekValid, week != 0 ? 1 : 0);
    out->Set(F::kWeek, week % 1024);
    // Two bits hold sources 1 to 3 as 0 to 2. Source 0 is also stored as 0 and therefore reads
    // back as LX_EPH_SOURCE_BROADCAST.
    out->Set(F::kSourceMinus1, source >= 1 ? source - 1 : 0);
    out->Set(F::kAodo, raw.aodo);
    out->Set(F::kL2PData, raw.l2PData);
    out->Set(F::kReserved1, raw.reserved[0]);
    out->Set(F::kReserved2, raw.reserved[1]);
    out->Set(F::kReserved3, raw.reserved[2]);
    out->Set(F::kReserved4, raw.reserved[3]);
}

void lxpe_PackedToRaw(const LxPeEphPacked& p, LxGpsEphRaw* out) {
    using F = LxPeEphField;
    auto u = [&p](F f) { return static_cast<uint32_t>(p.Get(f)); };
    auto s = [&p](F f) { return static_cast<int32_t>(p.Get(f)); };
    *out = LxGpsEphRaw{};
    const uint32_t id = u(F::kSvId);
    // An empty record has id 0; the test keeps the unsigned subtraction from wrapping, and the
    // index is then 0, the same as for id 1.
    out->svIndex = id >= 1 ? id - 1 : 0;
    out->fromXeo = u(F::kSourceMinus1) + 1 == LX_EPH_SOURCE_XEO ? 1 : 0;
    out->codesOnL2 = u(F::kCodesOnL2);
    out->ura = u(F::kUra);
    out->health = u(F::kHealth);
    out->iodc = u(F::kIodc);
    out->l2PData = u(F::kL2PData);
    out->reserved[0] = u(F::kReserved1);
    out->reserved[1] = u(F::kReserved2);
    out->reserved[2] = u(F::kReserved3);
    out->reserved[3] = u(F::kReserved4);
    out->tgd = s(F::kTgd);
    out->toc = u(F::kToc);
    out->af2 = s(F::kAf2);
    out->af1 = s(F::kAf1);
    out->af0 = s(F::kAf0);
    out->crs = s(F::kCrs);
    out->deltaN = s(F::kDeltaN);
    out->m0 = s(F::kM0);
    out->cuc = s(F::kCuc);
    out->e = u(F::kE);
    out->cus = s(F::kCus);
    out->sqrtA = u(F::kSqrtA);
    out->toe = u(F::kToe);
    out->fitFlag = u(F::kFitFlag);
    out->aodo = u(F::kAodo);
    out->cic = s(F::kCic);
    out->omega0 = s(F::kOmega0);
    out->cis = s(F::kCis);
    out->i0 = s(F::kI0);
    out->crc = s(F::kCrc);
    out->omega = s(F::kOmega);
    out->omegaDot = s(F::kOmegaDot);
    out->idot = s(F::kIdot);
}

void lxpe_UnpackEphStatus(const LxPeEphPacked& p, uint32_t constellation, LxPeEph* out) {
    using F = LxPeEphField;
    LxPeEph& e = *out;
    e = LxPeEph{};
    e.constellation = constellation;
    e.svId = static_cast<uint32_t>(p.Get(F::kSvId));
    e.fitFlag = static_cast<uint32_t>(p.Get(F::kFitFlag));
    e.ura = static_cast<uint32_t>(p.Get(F::kUra));
    e.health = static_cast<uint32_t>(p.Get(F::kHealth));
    e.iodc = static_cast<uint32_t>(p.Get(F::kIodc));
    // The IODE is the low eight bits of the IODC: 0x1A5 gives 0xA5.
    e.iode = static_cast<uint8_t>(e.iodc & 0xFF);
    // toc and toe are stored in steps of 16 s, so a raw 37799 means 604784 s, the last step of the
    // week.
    e.toc = static_cast<uint32_t>(p.Get(F::kToc)) * 16u;
    e.toe = static_cast<uint32_t>(p.Get(F::kToe)) * 16u;
    e.weekValid = p.Get(F::kWeekValid) != 0;
    e.week = static_cast<uint32_t>(p.Get(F::kWeek));
    e.source = static_cast<uint32_t>(p.Get(F::kSourceMinus1)) + 1;
}

void lxpe_UnpackEph(const LxPeEphPacked& p, uint32_t constellation, LxPeEph* out) {
    using F = LxPeEphField;
    // Multiplies by a power of two. The raw values have at most 32 bits, so a double holds them
    // exactly and the scaling adds no rounding.
    auto d = [&p](F f, int exponent) {
        return std::ldexp(static_cast<double>(p.Get(f)), exponent);
    };
    // For angles sent in semicircles. A raw i0 of 2^30 scaled by 2^-31 is 0.5 semicircle, or pi/2
    // radians.
    auto semi = [&d](F f, int exponent) { return d(f, exponent) * kPi; };
    // The status fields first, then the clock and the orbit.
    lxpe_UnpackEphStatus(p, constellation, out);
    // The status call has reset the whole record, so it must stay ahead of the assignments below
    // or it would wipe them.
    LxPeEph& e = *out;
    e.tgd = d(F::kTgd, -31);
    e.af2 = d(F::kAf2, -55);
    e.af1 = d(F::kAf1, -43);
    e.af0 = d(F::kAf0, -31);
    e.crs = d(F::kCrs, -5);
    e.deltaN = semi(F::kDeltaN, -43);
    e.m0 = semi(F::kM0, -31);
    e.cuc = d(F::kCuc, -29);
    e.e = d(F::kE, -33);
    e.cus = d(F::kCus, -29);
    e.sqrtA = d(F::kSqrtA, -19);
    e.cic = d(F::kCic, -29);
    e.omega0 = semi(F::kOmega0, -31);
    e.cis = d(F::kCis, -29);
    e.i0 = semi(F::kI0, -31);
    e.crc = d(F::kCrc, -5);
    e.omega = semi(F::kOmega, -31);
    e.omegaDot = semi(F::kOmegaDot, -43);
    e.idot = semi(F::kIdot, -43);
    e.codesOnL2 = static_cast<double>(p.Get(F::kCodesOnL2));
    e.verified = p.Get(F::kVerified) != 0;
    e.sameSlotPlane = p.Get(F::kSameSlotPlane) != 0;
}

float UraIndexToMeters(uint32_t uraIndex) {
    static constexpr float kMeters[15] = {2.4f,   3.4f,   4.85f,   6.85f,   9.65f,
                                          13.65f, 24.0f,  48.0f,   96.0f,   192.0f,
                                          384.0f, 768.0f, 1536.0f, 3072.0f, 6144.0f};
    return uraIndex <= 14 ? kMeters[uraIndex] : 6144.0f;
}

// The order of the tests decides: constellation 3 and the XEO source ignore the flag, and the IODC
// counts only when the flag is set. IODC 250 thus gives 14 h with the flag and 4 h without it.
uint32_t lxpe_EphFitIntervalMs(uint32_t constellation, uint32_t source, uint32_t fitFlag,
                               uint32_t iodc) {
    constexpr uint32_t kHour = 3600000;
    if (constellation == 3) {
        return 2 * kHour;
    }
    if (source == LX_EPH_SOURCE_XEO) {
        return 6 * kHour;
    }
    if (fitFlag == 0) {
        return 4 * kHour;
    }
    if (iodc >= 240 && iodc <= 247) {
        return 8 * kHour;
    }
    if ((iodc >= 248 && iodc <= 255) || iodc == 496) {
        return 14 * kHour;
    }
    if (iodc >= 497 && iodc <= 503) {
        return 26 * kHour;
    }
    if (iodc >= 504 && iodc <= 510) {
        return 50 * kHour;
    }
    if (iodc == 511 || (iodc >= 752 && iodc <= 756)) {
        return 74 * kHour;
    }
    if (iodc >= 757 && iodc <= 763) {
        return 98 * kHour;
    }
    if ((iodc >= 764 && iodc <= 767) || (iodc >= 1008 && iodc <= 1010)) {
        return 122 * kHour;
    }
    if (iodc >= 1011 && iodc <= 1020) {
        return 146 * kHour;
    }
    // With the flag set, an IODC outside the listed ranges, such as 100, gets 6 h.
    return 6 * kHour;
}
