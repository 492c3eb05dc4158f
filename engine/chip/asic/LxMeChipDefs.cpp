/*
 * Supplies the constant data for chip bring-up, next to thin wrappers for logging and assertion.
 * The firmware bytes are computed at compile time from seeds and record lengths, so the arrays are
 * finished constants before any code runs. Callers ask for an image by number or enumerator and
 * get a pointer into static storage with a size, which they must not free. The register tables are
 * plain arrays indexed by register group, with three consecutive entries per group where register
 * words are listed.
 */
#include "engine/chip/asic/LxMeChipDefs.h"

#include <array>
#include <cstddef>

#include "engine/frame/LxUtils.h"

// The zone is tested before the arguments are touched, so a disabled zone costs no formatting. The
// caller still owns args and has to end it, as lxme_Log does.
void lxme_VLog(uint8_t zone, const char* format, va_list args) {
    if (!LxUtils::IsLogEnabled(zone)) {
        return;
    }
    LxUtils::VLog(LxUtils::Instance(), zone, format, args);
}

void lxme_Log(uint8_t zone, const char* format, ...) {
    va_list args;
    va_start(args, format);
    lxme_VLog(zone, format, args);
    va_end(args);
}

void lxme_Assert(const char* module, int line) {
    LxUtils::Assert(LxUtils::Instance(), module, line);
}

namespace {

// The image bytes are produced by one fixed generator so that the host and
// the chip simulator hold the same firmware without a second copy of it.
constexpr uint8_t NextFirmwareByte(uint32_t& state) {
    // Unsigned arithmetic wraps modulo 2^32, which is defined and so allowed in a constant
    // expression. The output is the top byte because the low bits of such a generator repeat with
    // short periods.
    state = state * 1664525u + 1013904223u;
    return static_cast<uint8_t>(state >> 24);
}

// N has to equal the sum of the lengths: a larger sum indexes past the array and stops the
// constant evaluation, a smaller one leaves zero bytes at the end. A length below 8 would not even
// cover the header.
template <size_t N, size_t R>
constexpr std::array<uint8_t, N> MakeRomImage(const uint16_t (&lengths)[R], uint32_t seed) {
    std::array<uint8_t, N> image{};
    uint32_t state = seed;
    size_t at = 0;
    uint32_t loadAddress = kLxMeRomPatchLoadBase;
    for (size_t r = 0; r < R; ++r) {
        const uint16_t length = lengths[r];
        const auto field = static_cast<uint16_t>(0x0100 + r);
        image[at + 0] = static_cast<uint8_t>(length);
        image[at + 1] = static_cast<uint8_t>(length >> 8);
        image[at + 2] = static_cast<uint8_t>(field);
        image[at + 3] = static_cast<uint8_t>(field >> 8);
        for (int k = 0; k < 4; ++k) {
            image[at + 4 + k] = static_cast<uint8_t>(loadAddress >> (8 * k));
        }
        // The generator state runs on from record to record, so changing one length also changes
        // the data of the records after it.
        for (size_t i = 8; i < length; ++i) {
            image[at + i] = NextFirmwareByte(state);
        }
        at += length;
        // The address counts data bytes and not headers. In image 0 the 72-byte records carry 64
        // data bytes, which gives the load addresses 0x00208000, 0x00208040, 0x00208080 and
        // 0x002080C0.
        loadAddress += length - 8u;
    }
    return image;
}

template <size_t N>
constexpr std::array<uint8_t, N> MakeFirmware(uint32_t seed) {
    std::array<uint8_t, N> bytes{};
    uint32_t state = seed;
    for (size_t i = 0; i < N; ++i) {
        bytes[i] = NextFirmwareByte(state);
    }
    return bytes;
}

// The last record of image 0 is 63 bytes long, so its message needs one byte
// of padding; the long records use the largest length a record may have.
constexpr uint16_t kImage0Records[] = {72, 72, 72, 63};
// A 2044-byte record is 8 header bytes and 2036 data bytes, so the second record here gets load
// address 0x002087F4.
constexpr uint16_t kImage1Records[] = {2044, 693};
constexpr uint16_t kImage2Records[] = {2044, 2044, 358};
constexpr uint16_t kImage3Records[] = {2044, 2044, 2044, 1201};

// The template argument is the sum of the record lengths and has to change with them, here 72 + 72
// + 72 + 63 = 279.
constexpr auto kRomImage0 = MakeRomImage<279>(kImage0Records, 0x0A0B0001u);
constexpr auto kRomImage1 = MakeRomImage<2737>(kImage1Records, 0x0A1B0002u);
constexpr auto kRomImage2 = MakeRomImage<4446>(kImage2Records, 0x0A2B0003u);
constexpr auto kRomImage3 = MakeRomImage<7333>(kImage3Records, 0x0BE00004u);

constexpr auto kPatchTarnAA0 = MakeFirmware<815>(0xAA000815u);
constexpr auto kPatchTarnAA1 = MakeFirmware<772>(0xAA010772u);
constexpr uint8_t kPatchTarnBFpga[3] = {0x75, 0x81, 0x2F};
constexpr auto kPatch8051Init = MakeFirmware<101>(0x80510101u);
// The 16 bytes taken off are the 12 of the head and the 4 of the revision, which leaves 287 for
// the tail.
constexpr auto kTarnDA0Tail = MakeFirmware<kLxMeTarnDA0PatchSize - 16>(0xDA000303u);
constexpr uint8_t kTarnDA0Head[12] = {0x02, 0x00, 0x30, 0x75, 0xA8, 0x00,
                                      0x75, 0xB8, 0x00, 0x90, 0x00, 0x00};
constexpr uint32_t kTarnDA0Revision = 0x201087F1u;

}  // namespace

LxMeChipImage lxme_RomPatchImage(uint32_t image) {
    switch (image) {
        case 0:
            return {kRomImage0.data(), static_cast<uint16_t>(kRomImage0.size())};
        case 1:
            return {kRomImage1.data(), static_cast<uint16_t>(kRomImage1.size())};
        case 2:
            return {kRomImage2.data(), static_cast<uint16_t>(kRomImage2.size())};
        case 3:
            return {kRomImage3.data(), static_cast<uint16_t>(kRomImage3.size())};
        default:
            return {nullptr, 0};
    }
}

// Without a default label, a compiler that warns about unhandled enumerators can point out a new
// one. The return after the switch covers a value that was cast from outside the enumeration.
LxMeChipImage lxme_EcpuPatch(LxMeEcpuPatch patch) {
    switch (patch) {
        case LxMeEcpuPatch::kTarnAA0:
            return {kPatchTarnAA0.data(), static_cast<uint16_t>(kPatchTarnAA0.size())};
        case LxMeEcpuPatch::kTarnAA1:
            return {kPatchTarnAA1.data(), static_cast<uint16_t>(kPatchTarnAA1.size())};
        case LxMeEcpuPatch::kTarnBFpga:
            return {kPatchTarnBFpga, static_cast<uint16_t>(sizeof(kPatchTarnBFpga))};
        case LxMeEcpuPatch::k8051Init:
            return {kPatch8051Init.data(), static_cast<uint16_t>(kPatch8051Init.size())};
    }
    return {nullptr, 0};
}

// Fills the whole array, 12 + 4 + 287 = 303 bytes. The index is not checked, so the head, revision
// and tail sizes must keep adding up to kLxMeTarnDA0PatchSize.
void lxme_BuildTarnDA0Patch(uint8_t (&out)[kLxMeTarnDA0PatchSize]) {
    size_t at = 0;
    for (uint8_t b : kTarnDA0Head) {
        out[at++] = b;
    }
    for (int k = 0; k < 4; ++k) {
        // Lowest byte first, so the revision lands in bytes 12 to 15 as F1 87 10 20.
        out[at++] = static_cast<uint8_t>(kTarnDA0Revision >> (8 * k));
    }
    for (uint8_t b : kTarnDA0Tail) {
        out[at++] = b;
    }
}

// Group g has bit g set, and the two value tables below use the same index g.
const uint8_t kLxMeRegGroupBytes[kLxMeRegGroups] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
const LxMeRegGroupValues kLxMeRegGroupValues[kLxMeRegGroups] = {
    {80, 600},   {80, 600},   {120, 800},  {120, 800},
    {160, 1000}, {160, 1000}, {200, 1200}, {200, 1200},
};
const LxMeRegGroupValues kLxMeRegGroupValuesD[kLxMeRegGroups] = {
    {64, 500}, {64, 500}, {96, 700}, {96, 700}, {128, 900}, {128, 900}, {192, 1100}, {192, 1100},
};

// Group g writes registers 3g+1 .. 3g+3 of its block.
#define LXME_REG_ENTRIES(d0, d1, d2)                                                        \
    {                                                                                       \
        0x01000000u | (d0), 0x02000000u | (d1), 0x03000000u | (d2), 0x04000000u | (d0),     \
            0x05000000u | (d1), 0x06000000u | (d2), 0x07000000u | (d0), 0x08000000u | (d1), \
            0x09000000u | (d2), 0x0A000000u | (d0), 0x0B000000u | (d1), 0x0C000000u | (d2), \
            0x0D000000u | (d0), 0x0E000000u | (d1), 0x0F000000u | (d2), 0x10000000u | (d0), \
            0x11000000u | (d1), 0x12000000u | (d2), 0x13000000u | (d0), 0x14000000u | (d1), \
            0x15000000u | (d2), 0x16000000u | (d0), 0x17000000u | (d1), 0x18000000u | (d2)  \
    }
// The three data words repeat for each group while the address counts from 1 to 24. Entry 4, the
// second of group 1, is 0x050F0C05: register 5 with data 0x0F0C05. Data words must stay within 24
// bits, or the OR would alter the address.
const uint32_t kLxMeRegEntriesA[3 * kLxMeRegGroups] =
    LXME_REG_ENTRIES(0x054718u, 0x0F0C05u, 0x070E05u);
const uint32_t kLxMeRegEntriesB[3 * kLxMeRegGroups] =
    LXME_REG_ENTRIES(0x070E05u, 0x0B0C05u, 0x010203u);
const uint32_t kLxMeRegEntriesC[3 * kLxMeRegGroups] =
    LXME_REG_ENTRIES(0x064810u, 0x0E0C04u, 0x030405u);
const uint32_t kLxMeRegEntriesD[3 * kLxMeRegGroups] =
    LXME_REG_ENTRIES(0x074A12u, 0x0D0B03u, 0x050607u);
const uint32_t kLxMeRegEntriesE[3 * kLxMeRegGroups] =
    LXME_REG_ENTRIES(0x084C14u, 0x0C0A02u, 0x070809u);
#undef LXME_REG_ENTRIES

// These addresses do not follow the 3g+1 pattern of the full tables: the three groups name
// registers 1, 1, 0, then 3, 3, 2, then 4, 4, 3.
const LxMeTestRegGroups kLxMeTestRegGroupsType3 = {
    {0x01, 0x02, 0x04},
    {0x1054718u, 0x1054718u, 0xF0C05u, 0x3054718u, 0x3054718u, 0x20F0C05u, 0x4054718u, 0x4054718u,
     0x30F0C05u},
    {{80, 600}, {120, 800}, {160, 1000}},
};
// One group is filled here; the other two have a zero group byte, zero entries and zero values.
const LxMeTestRegGroups kLxMeTestRegGroupsType1 = {
    {1, 0, 0},
    {0x1070E05u, 0x1070E05u, 0xB0C05u, 0, 0, 0, 0, 0, 0},
    {{80, 600}, {0, 0}, {0, 0}},
};
const LxMeTestRegGroups kLxMeTestRegGroupsType5 = {
    {0x01, 0x02, 0x04},
    {0x1064810u, 0x1064810u, 0xE0C04u, 0x3064810u, 0x3064810u, 0x20E0C04u, 0x4064810u, 0x4064810u,
     0x30E0C04u},
    {{64, 500}, {96, 700}, {128, 900}},
};

// Written as a band centre plus or minus an offset in Hz. The largest sum, 1603125000, still fits
// the signed 32-bit field.
const LxMeNotchFilter kLxMeNotchFilters[4] = {
    {1, 5, 1575420000 + 1023000},
    {1, 3, 1575420000 - 2046000},
    {2, 7, 1602000000 + 1125000},
    {0, 0, 0},
};
