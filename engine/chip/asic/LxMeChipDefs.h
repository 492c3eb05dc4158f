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
