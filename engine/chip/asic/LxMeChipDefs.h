#pragma once

#include <cstdarg>
#include <cstdint>

// Values the host and the chip firmware agree on, kept here and nowhere else:
// the chip simulator uses the same ones.

// Chip correlator channels and search-object slots.
constexpr uint8_t MAX_ECPU_CHANNELS = 18;

// Written by the patch-control command when a patch is enabled, and by the
// standby command: the firmware only acts on a word that holds it.
constexpr uint32_t kLxMePatchGuard = 0x5AFEC0DEu;
constexpr uint32_t kLxMeStandbyGuard = kLxMePatchGuard;
// Upper half of word 0 of every patch-data command.
constexpr uint16_t kLxMePatchDataGuard = 0xDA7Au;
// Word 0 of every dump packet the chip sends on its way to standby.
constexpr uint32_t kLxMeDumpMarker = 0xD0C0FFEEu;

// Frame bytes of the link.
constexpr uint8_t kLxMeStartByte = 0xFE;
constexpr uint8_t kLxMeHeaderOnlyStartByte = 0xFF;
constexpr uint8_t kLxMeHeaderEndByte = 0xFD;
constexpr uint8_t kLxMeEndByte = 0xFC;

// Packet codes the link itself acts on.
enum LxMeRspCode : uint16_t {
    LX_RSP_STARTUP_REPORT = 0x4100,
    LX_RSP_GLOBAL_DUMP = 0x6500,
    LX_RSP_HEARTBEAT = 0x2F0B,
    LX_RSP_ECPU_DEBUG = 0x2FFC,
    LX_RSP_ECPU_DEBUG_CHANNEL = 0x21FC,
    LX_RSP_PACKET_IQ_DUMP = 0x210F,
    LX_RSP_ERAM_DUMP = 0x211B,
    LX_RSP_ACK = 0x2116,
    LX_RSP_TX_CRC_ERROR = 0x20FD,
    LX_RSP_TX_CRC_ERROR_CHANNEL = 0x21FD,
    LX_RSP_TX_SEQ_ERROR = 0x2206,
    LX_RSP_KILL_CONFIRMED = 0x2205,
    LX_RSP_KILL_CONFIRMED_ALT = 0x220B,
    LX_RSP_CHANNEL_REPORT_A = 0xA823,
    LX_RSP_CHANNEL_REPORT_B = 0x9023,
};

// Logs through the engine's utilities when the zone is on.
void lxme_Log(uint8_t zone, const char* format, ...);
void lxme_VLog(uint8_t zone, const char* format, va_list args);
// The engine assertion with the source module and line; it returns.
void lxme_Assert(const char* module, int line);

// ---------------------------------------------------------------------------
// Bring-up data: firmware images and register tables the host loads into the
// chip. The chip simulator checks what it receives against these same bytes.

// A block of constant chip data.
struct LxMeChipImage {
    const uint8_t* bytes;
    uint16_t size;
};

// The four RAM patch images of the boot ROM, downloaded record by record in
// ROM mode. Each record: u16 length including its 8-byte header, u16 record
// field (0x0100 + record index), u32 load address, length - 8 data bytes,
// little-endian; the record lengths add up to the image size.
constexpr uint32_t kLxMeRomPatchImages = 4;
constexpr uint32_t kLxMeRomPatchLoadBase = 0x00208000u;
// {nullptr, 0} for an image number the ROM does not know.
LxMeChipImage lxme_RomPatchImage(uint32_t image);

// The ECPU patches loaded after the ROM checksum, and the 8051 memory
// initialisation that precedes the soft reset of a patch chip.
enum class LxMeEcpuPatch : uint8_t {
    kTarnAA0,    // 815 bytes
    kTarnAA1,    // 772 bytes, checksummed over 771
    kTarnBFpga,  // 3 bytes
    k8051Init,   // 101 bytes
};
LxMeChipImage lxme_EcpuPatch(LxMeEcpuPatch patch);
// The tarnD A0 patch is assembled at load time: a fixed head, the chip
// revision it was built for, and a filled tail.
constexpr uint16_t kLxMeTarnDA0PatchSize = 303;
void lxme_BuildTarnDA0Patch(uint8_t (&out)[kLxMeTarnDA0PatchSize]);

// Core-register words of stage C and the clock words of RF kind 3.
constexpr uint32_t kLxMeCoreRegWord0 = 0x00C00040u;
constexpr uint32_t kLxMeCoreRegWord1 = 0x00001F10u;
constexpr uint32_t kLxMeType3CoreWord2 = 0x00000A41u;
constexpr uint32_t kLxMeType3CoreWords[7] = {0x00013FE0u, 0x00201000u, 0x00000C35u, 0x00080808u,
                                             0x00000000u, 0x0000F00Du, 0x00000003u};
constexpr uint32_t kLxMeType3ClockWord = 0x80000011u;

// The changelist word of an ECPU image built outside change control.
constexpr uint32_t kLxMeUncontrolledChangelist = 0xFFFFFFFFu;

// Register groups (chip-wide command 14). An entry: register address in bits
// 24-28, three data bytes in bits 16-23, 8-15, 0-7.
struct LxMeRegGroupValues {
    uint16_t first;
    uint16_t second;
};
constexpr uint32_t kLxMeRegGroups = 8;
constexpr uint32_t kLxMeTestRegGroups = 3;
extern const uint8_t kLxMeRegGroupBytes[kLxMeRegGroups];
extern const LxMeRegGroupValues kLxMeRegGroupValues[kLxMeRegGroups];
extern const LxMeRegGroupValues kLxMeRegGroupValuesD[kLxMeRegGroups];
// Entries A (RF kind 3), B (1, 2, 4), C (5, 6, 8, 9), D and E (7, 10).
extern const uint32_t kLxMeRegEntriesA[3 * kLxMeRegGroups];
extern const uint32_t kLxMeRegEntriesB[3 * kLxMeRegGroups];
extern const uint32_t kLxMeRegEntriesC[3 * kLxMeRegGroups];
extern const uint32_t kLxMeRegEntriesD[3 * kLxMeRegGroups];
extern const uint32_t kLxMeRegEntriesE[3 * kLxMeRegGroups];
// The second word block of RF kinds 7 and 10 (chip-wide command 56).
constexpr uint32_t kLxMeRegBlockWords[4] = {0x704051u, 0xB04031u, 0xA04041u, 0xFA4021u};

// The test register groups: per family, group bytes, entries and values.
struct LxMeTestRegGroups {
    uint8_t groupBytes[kLxMeTestRegGroups];
    uint32_t entries[3 * kLxMeTestRegGroups];
    LxMeRegGroupValues values[kLxMeTestRegGroups];
};
extern const LxMeTestRegGroups kLxMeTestRegGroupsType3;
extern const LxMeTestRegGroups kLxMeTestRegGroupsType1;  // kinds 1 and 4
extern const LxMeTestRegGroups kLxMeTestRegGroupsType5;  // kinds 5 to 10
constexpr uint32_t kLxMeTestRegBlockWords[4] = {0x54051u, 0x54031u, 0xA4041u, 0xA4021u};

// The four notch filters of the GLONASS front ends (RF kinds 7 and 10).
struct LxMeNotchFilter {
    uint8_t mode;  // 0 off, 1 GPS band, 2 GLONASS band
    uint8_t lc;    // 4 bits
    int32_t frequencyHz;
};
extern const LxMeNotchFilter kLxMeNotchFilters[4];
