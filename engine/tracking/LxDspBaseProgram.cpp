/*
 * Builds the command packets that start a correlation dwell and computes the carrier and code NCO
 * values they carry. M1Zoom, M1Norm and M3Zoom share SendProgram, which first lets Program
 * translate the satellite id and reject unsupported ones, then fills common fields, mode words and
 * NCO words, and sends the packet. ProgramCw builds its own packet with a separate id mapping.
 * Both paths leave the carrier increment and coherent length in members that the measurement
 * reports read later. The mode word getters are plain lookups beside this path.
 */
#include <cmath>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/tracking/LxDspBase.h"

namespace {

constexpr const char* kModule = "lxdsp_base";
constexpr uint8_t kProgramOkZone = 175;
constexpr uint8_t kProgramFailZone = 8;
constexpr uint8_t kCwZone = 151;

enum class Mode { kM1Zoom, kM1Norm, kM3Zoom };

// The rates are twice the C/A chip rate, 1.023 MHz for GPS and 511 kHz for GLONASS, or five times
// it when fast.
uint32_t CodeRate(bool fast, bool glonass) {
    if (glonass) {
        return fast ? 2555000u : 1022000u;
    }
    return fast ? 5115000u : 2046000u;
}

}  // namespace

// Subtracts the rounded Doppler step, signed by m_lIF * m_lIDP, from the zero-Doppler value. With
// a zero-Doppler value of 1000000, a step of 2000 and a sign product of -1, the result is 1002000.
// The final cast wraps modulo 2^32.
uint32_t lxdsp_CarrierNcoValue(const LxMeAsicCfg& cfg, double doppler, uint8_t svId) {
    const int64_t sign = static_cast<int64_t>(cfg.m_lIF) * cfg.m_lIDP;
    // Ids 52 to 65 index the 14 GLONASS entries from 0 to 13, since these satellites have their
    // own carrier values.
    if (svId >= 52 && svId <= 65) {
        const uint32_t k = static_cast<uint32_t>(svId - 52);
        int64_t step = static_cast<int64_t>(std::llround(doppler * cfg.glonassCarrierNco[k]));
        return static_cast<uint32_t>(cfg.glonassZeroDopplerNco[k] - step * sign);
    }
    int64_t step = static_cast<int64_t>(std::llround(doppler * cfg.l1Nco));
    return static_cast<uint32_t>(cfg.m_lCarrierNco4ZeroDoppler - step * sign);
}

uint32_t lxdsp_CodeNcoValue(const LxMeAsicCfg& cfg, bool fastCodeRate, double doppler,
                            bool glonass) {
    // Adding 0.5 makes the truncating cast round to nearest. At rate 2046000, factor 100 and
    // Doppler 1e-6 the sum is 204600205.1, stored as 204600205. Values outside 32 bits, and NaN,
    // become 0.
    double v = 0.5 + (doppler + 1.0) * CodeRate(fastCodeRate, glonass) * cfg.ncoFactor;
    return v > 0.0 && v < 4294967296.0 ? static_cast<uint32_t>(v) : 0u;
}

float lxdsp_FracPart(double x) {
    // Using floor keeps the result positive for negative input: -0.25 gives 0.75.
    return static_cast<float>(x - std::floor(x));
}

uint32_t lxdsp_FracToU32(double x) {
    // 0.75 becomes 3221225472. Narrowing to float can round a fraction just below 1 up to 1.0,
    // which would overflow the cast, so that case saturates.
    double v = static_cast<double>(lxdsp_FracPart(x)) * 4294967296.0;
    return v < 4294967296.0 ? static_cast<uint32_t>(v) : 0xFFFFFFFFu;
}

uint32_t LxDspBase::GetCodeNcoRate() {
    // Reads fastCodeRate_, so that member must be set before this is called.
    return CodeRate(fastCodeRate_ != 0, IsGlonass() && Cfg().glonassCapable != 0);
}

uint32_t LxDspBase::GetRfClockCount() {
    return Cfg().GetRfClockA();
}

// Translates the satellite id into the id and system flags the command needs, and returns 0 if it
// cannot be programmed. The outputs are filled in either case.
uint32_t LxDspBase::Program(const char* prefix, bool* qzssOrSbas, bool* glonass, bool* glonassHw,
                            uint8_t* hardwareId) {
    const LxMeAsicCfg& cfg = Cfg();
    *qzssOrSbas = false;
    *glonass = false;
    *glonassHw = cfg.IsChipRevGroupA() || cfg.IsChipRevGroupB();
    const uint8_t factory = adapter_->GetFactoryTestSvId();
    // A nonzero factory test id replaces the channel's own satellite.
    const uint8_t id = factory != 0 ? factory : SvId();
    bool ok = true;
    // Ids 33 to 51 map to 1 to 19 and ids 66 to 70 to 20 to 24, so 68 gives 22. The two ranges do
    // not collide and share one flag.
    if (id >= 1 && id <= 32) {
        *hardwareId = id;
    } else if (id >= 33 && id <= 51) {
        *hardwareId = static_cast<uint8_t>(id - 32);
        *qzssOrSbas = true;
    } else if (id >= 66 && id <= 70) {
        *hardwareId = static_cast<uint8_t>(id - 46);
        *qzssOrSbas = true;
    } else if (id >= 52 && id <= 65) {
        *hardwareId = 255;
        *glonass = true;
        // GLONASS needs both the configuration switch and a chip revision that supports it.
        ok = cfg.glonassCapable != 0 && *glonassHw;
    } else {
        *hardwareId = id;
        ok = false;
    }
    lxme_Log(ok ? kProgramOkZone : kProgramFailZone,
             "LxDspBase::Program%s sv%u %s hwGLNS=%d  bGlnsParam=%d ucHwGnssId=%u bQzssOrSbas=%d "
             "(fact=%u id=%u)\n",
             prefix, SvId(), ok ? "ok" : "FAIL", *glonassHw ? 1 : 0, cfg.glonassCapable,
             *hardwareId, *qzssOrSbas ? 1 : 0, factory, id);
    if (!ok) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    return 1;
}

// Sends one dwell command. On failure it returns before any member is changed, so the earlier
// programming state stays valid.
bool LxDspBase::SendProgram(const char* name, uint32_t variant, uint8_t coherentMs, uint32_t count,
                            double doppler, uint8_t delayCode, bool extendedCount) {
    const Mode mode = static_cast<Mode>(variant);
    bool qzssOrSbas = false;
    bool glonass = false;
    bool glonassHw = false;
    uint8_t hardwareId = 0;
    if (Program(name, &qzssOrSbas, &glonass, &glonassHw, &hardwareId) == 0) {
        return false;
    }
    LxMeAsicIf* asicIf = adapter_->GetAsicIf();
    if (asicIf == nullptr) {
        return false;
    }
    const LxMeAsicCfg& cfg = Cfg();
    // M3Zoom also fills words 8 and 9 and therefore needs a packet of ten words.
    const uint16_t words = mode == Mode::kM3Zoom ? 10 : 8;
    LxMeDspCmd cmd(0, words, asicIf);
    if (cfg.suppressCmdBit21 == 0) {
        cmd.setField(1, 0, 21, 1);
    }
    cmd.setField(1, 0, 17, 1);
    cmd.setField(1, 0, 22, 1);
    if (mode != Mode::kM3Zoom && cfg.cmdBit31 != 0) {
        cmd.setField(1, 0, 31, 1);
    }
    // Where the satellite id goes depends on the chip: word 2 on chips without GLONASS hardware,
    // word 0 on the others. GLONASS sets a select bit instead of an id.
    if (!glonassHw) {
        cmd.setField(hardwareId & 0x3Fu, 2, 18, 0x3F);
    } else if (!glonass) {
        cmd.setField(hardwareId & 0x3Fu, 0, 24, 0x3F);
    } else {
        cmd.setField(1, 0, 30, 1);
    }
    if (qzssOrSbas) {
        cmd.setField(1, 0, 14, 1);
    }
    // Lengths and counts are stored less one, so 20 ms is written as 19. A count of zero cannot be
    // expressed that way and has its own bit.
    cmd.setField(static_cast<uint32_t>(coherentMs - 1u) & 0xFFu, 2, 24, 0xFF);
    if (count == 0) {
        cmd.setField(1, 2, 16, 1);
    } else {
        cmd.setField((count - 1) & 0xFFFFu, 2, 0, 0xFFFF);
    }

    const bool alternative = (cfg.rfKind == 6 || cfg.rfKind == 10) &&
                             adapter_->IsSyncInArmed() != 0 && adapter_->GetMsecStatus();
    bool codeFast = true;
    switch (mode) {
        case Mode::kM1Zoom: {
            cmd.SetWord(1, 0x2C);
            cmd.SetWord(3, glonass ? 0xC03C481Au : 0xC0585C0Au);
            // extendedCount takes precedence over the alternative setting.
            uint32_t field = extendedCount ? 124 : (alternative ? 14 : 6);
            cmd.setField(field, 4, 0, 0xFF);
            cmd.setField(1, 4, 14, 1);
            cmd.setField(13, 4, 24, 0xFF);
            cmd.setField(8, 4, 16, 0xFF);
            cmd.setField(1, 4, 15, 1);
            cmd.setField(1, 4, 13, 1);
            if (glonass) {
                cmd.setField(1, 4, 10, 1);
            }
            cmd.SetWord(7, 0x4000000Du);
            m1Mode_ = 1;
            break;
        }
        case Mode::kM1Norm:
            cmd.SetWord(1, 0x4000002Cu);
            cmd.SetWord(3, glonass ? 0x4000484Au : 0x40001E20u);
            cmd.setField(alternative ? 7 : 2, 4, 0, 0xFF);
            cmd.setField(1, 4, 14, 1);
            cmd.setField(13, 4, 24, 0xFF);
            cmd.setField(8, 4, 16, 0xFF);
            cmd.setField(1, 4, 15, 1);
            cmd.setField(1, 4, 8, 1);
            if (glonass) {
                cmd.setField(1, 4, 10, 1);
            }
            cmd.SetWord(7, 0x4000000Du);
            // fastCodeRate_ has to be cleared before GetCodeNcoRate reads it. codeFast is cleared
            // too, so that the NCO value below uses the same slow rate as codeRateCount_.
            fastCodeRate_ = 0;
            codeRateCount_ = GetCodeNcoRate();
            codeFast = false;
            m1Mode_ = 1;
            break;
        case Mode::kM3Zoom:
            cmd.SetWord(1, 0x2C);
            cmd.SetWord(3, glonass ? 0xA0004802u : 0xA0005C02u);
            if (count != 0) {
                cmd.setField(1, 4, 13, 1);
                cmd.setField(13, 4, 24, 0xFF);
                cmd.setField(8, 4, 16, 0xFF);
                cmd.setField(1, 4, 15, 1);
                if (glonass) {
                    cmd.setField(1, 4, 10, 1);
                }
            }
            if (m3Option_ != 0) {
                cmd.SetWord(7, 0xD);
                // This bit was left out above for M3Zoom, because here it also depends on
                // m3Option_.
                if (cfg.cmdBit31 != 0) {
                    cmd.setField(1, 0, 31, 1);
                }
            } else {
                cmd.SetWord(7, 0x1C);
            }
            cmd.setField(0, 8, 24, 0xFF);
            cmd.setField(count != 0 ? 6 : 5, 9, 24, 7);
            cmd.setField(delayCode & 0xFu, 9, 8, 0xF);
            fastCodeRate_ = 1;
            codeRateCount_ = GetCodeNcoRate();
            m1Mode_ = 0;
            break;
    }
    // Takes the satellite id rather than hardwareId, which is 255 for GLONASS and would miss the
    // GLONASS branch.
    m_ulCarrierInc = lxdsp_CarrierNcoValue(cfg, doppler, SvId());
    codeInc_ = lxdsp_CodeNcoValue(cfg, codeFast, doppler, glonass && cfg.glonassCapable != 0);
    cmd.SetWord(5, m_ulCarrierInc);
    cmd.SetWord(6, codeInc_);
    // The reports divide by this length and derive their Doppler from m_ulCarrierInc, so both must
    // describe the dwell being sent.
    coherentMs_ = coherentMs;
    programmed_ = 1;
    carrierKnown_ = 1;
    cmd.Send(static_cast<uint8_t>(channel_));
    return true;
}

// The result of SendProgram is dropped, so a caller has to look at programmed_ or the log to learn
// whether anything was sent.
void LxDspBase::M1Zoom(uint8_t coherentMs, uint32_t count, double doppler, bool extendedCount) {
    SendProgram("M1Zoom", static_cast<uint32_t>(Mode::kM1Zoom), coherentMs, count, doppler, 0,
                extendedCount);
}

void LxDspBase::M1Norm(uint8_t coherentMs, uint32_t count, double doppler) {
    SendProgram("M1Norm", static_cast<uint32_t>(Mode::kM1Norm), coherentMs, count, doppler, 0,
                false);
}

void LxDspBase::M3Zoom(uint8_t coherentMs, uint32_t count, uint8_t delayCode, double doppler) {
    SendProgram("M3Zoom", static_cast<uint32_t>(Mode::kM3Zoom), coherentMs, count, doppler,
                delayCode, false);
}

// Programs a CW dwell without going through Program, so an id outside the known ranges is not
// rejected but gets hardware id 255. A false gps sets the select bit and the GLONASS code rate for
// the NCO.
void LxDspBase::ProgramCw(uint8_t coherentMs, uint32_t bins, uint32_t count, double doppler,
                          bool gps) {
    LxMeAsicIf* asicIf = adapter_->GetAsicIf();
    if (asicIf == nullptr) {
        return;
    }
    const LxMeAsicCfg& cfg = Cfg();
    const bool glonassHw = cfg.IsChipRevGroupA() || cfg.IsChipRevGroupB();
    const uint8_t id = SvId();
    uint8_t hardwareId = 255;
    if (id >= 1 && id <= 32) {
        hardwareId = id;
    } else if (id >= 33 && id <= 51) {
        // This yields the standard PRN numbers: 33 becomes 120, and in the next range 66 becomes
        // 193.
        hardwareId = static_cast<uint8_t>((id + 87) & 255);
    } else if (id >= 66 && id <= 70) {
        hardwareId = static_cast<uint8_t>((id + 127) & 255);
    }
    LxMeDspCmd cmd(0, 10, asicIf);
    if (cfg.suppressCmdBit21 == 0) {
        cmd.setField(1, 0, 21, 1);
    }
    cmd.setField(1, 0, 17, 1);
    cmd.setField(1, 0, 22, 1);
    cmd.setField(gps ? 0 : 1, 0, 30, 1);
    if (glonassHw) {
        if (gps) {
            cmd.setField(hardwareId & 0x3Fu, 0, 24, 0x3F);
        }
    } else {
        // The field holds 6 bits; the CW ids of SBAS and of no satellite are
        // wider and keep only those.
        cmd.setField(hardwareId & 0x3Fu, 2, 18, 0x3F);
    }
    cmd.setField(static_cast<uint32_t>(coherentMs - 1u) & 0xFFu, 2, 24, 0xFF);
    if (count == 0) {
        cmd.setField(1, 2, 16, 1);
    } else {
        cmd.setField((count - 1) & 0xFFFFu, 2, 0, 0xFFFF);
    }
    cmd.SetWord(1, 0x30002Cu);
    // bins is stored less one from bit 8 upwards, so 4 bins give 0xA0000302. It must be at least
    // 1, because 0 would wrap and disturb the upper bits.
    cmd.SetWord(3, 0xA0000002u + (bins - 1u) * 256u);
    if (count != 0) {
        cmd.setField(1, 4, 13, 1);
        cmd.setField(13, 4, 24, 0xFF);
        cmd.setField(8, 4, 16, 0xFF);
        cmd.setField(1, 4, 15, 1);
    }
    cmd.SetWord(7, 0x30000Du);
    cmd.setField(0, 8, 24, 0xFF);
    cmd.setField(6, 9, 24, 7);
    cmd.setField(1, 9, 8, 0xF);
    fastCodeRate_ = 1;
    codeRateCount_ = GetCodeNcoRate();
    m1Mode_ = 0;
    m_ulCarrierInc = lxdsp_CarrierNcoValue(cfg, doppler, id);
    codeInc_ = lxdsp_CodeNcoValue(cfg, true, doppler, !gps);
    cmd.SetWord(5, m_ulCarrierInc);
    cmd.SetWord(6, codeInc_);
    coherentMs_ = coherentMs;
    programmed_ = 1;
    carrierKnown_ = 1;
    lxme_Log(kCwZone, "%sProgramCw SvId%02d coh %f noncoh %u dopPpu %.9f\n", "LxDspBase::", id,
             static_cast<double>(coherentMs), count, doppler);
    cmd.Send(static_cast<uint8_t>(channel_));
}

// Looks up the mode word for a flag, a length n and bitLength_. An unlisted n asserts and falls
// back to 0x81. With bitLength_ 2 and no flag, n is ignored.
uint32_t LxDspBase::GetM1NormModeWord(bool flag, uint8_t n) {
    if (bitLength_ == 2) {
        if (!flag) {
            return 0x81;
        }
        if (n == 1) {
            return 0x281;
        }
        if (n == 2) {
            return 0x81;
        }
        lxme_Assert(kModule, __LINE__);
        return 0x81;
    }
    const bool b20 = bitLength_ == 20;
    if (flag) {
        switch (n) {
            case 1:
                return b20 ? 0xA85 : 0x85;
            case 2:
                return b20 ? 0x50281 : 0x281;
            case 4:
            case 5:
            case 10:
            case 20:
            case 40:
            case 80:
                return 0x81;
            default:
                break;
        }
    } else {
        switch (n) {
            case 1:
                return 0x30281;
            case 2:
                return 0x281;
            case 5:
            case 6:
                return 0x81;
            default:
                break;
        }
    }
    lxme_Assert(kModule, __LINE__);
    return 0x81;
}

// Overrides the normal table just for n of 1 and 5 when flag is set and bitLength_ is not 2. With
// bitLength_ 20, n = 5 gives 0x281 here but 0x81 in the normal table.
uint32_t LxDspBase::GetM1ZoomModeWord(bool flag, uint8_t n) {
    if (bitLength_ == 2 || !flag) {
        return GetM1NormModeWord(flag, n);
    }
    const bool b20 = bitLength_ == 20;
    switch (n) {
        case 1:
            return b20 ? 0xA040281 : 0x40281;
        case 5:
            return b20 ? 0x281 : 0x81;
        default:
            return GetM1NormModeWord(flag, n);
    }
}
