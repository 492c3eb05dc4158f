/*
 * Builds and drives the single engine controller, which turns the position engine's calls into
 * configuration writes, aid-filter updates and acquisition-manager commands. Create makes the aid
 * filter before the controller, because the constructor passes the filter pointer on to the
 * acquisition manager, and Destroy takes the two down in the opposite order. Settings land in
 * cfg_, which the acquisition manager holds by address; the setters for blanking, PPS and sync-in
 * follow their writes with EcpuFeaturesChanged. Signal and satellite aiding reach the filter first
 * and the acquisition manager after it. Setters that return the filter's result give 0 when there
 * is no filter.
 */
#include "engine/measurement/LxPelsaCtrl.h"

#include <cfloat>
#include <cstring>
#include <new>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxUtils.h"
#include "engine/measurement/LxMeClkMod.h"

namespace {

constexpr const char* kModule = "lxme_pelsactrl";
constexpr const char* kPrefix = "LxPelsaCtrl::";
constexpr uint8_t kZoneVersion = 13;
constexpr uint8_t kZoneOsc = 15;
constexpr uint8_t kZoneFlags = 175;
constexpr uint8_t kZoneAnalog = 159;
constexpr uint8_t kZoneLowPower = 159;
constexpr uint8_t kZoneRefused = 11;
constexpr uint16_t kHeartbeatPeriodMs = 1000;

constexpr uint32_t kFlagLowerThresholds = 1u << 6;
constexpr uint32_t kFlagAnalogIfShift = 8;
constexpr uint32_t kFlagFeatureOption = 1u << 13;
constexpr uint32_t kFlagNoSbas = 1u << 30;

// Storage for the placement new in Create. The explicit alignment is needed because a plain array
// of unsigned char guarantees no more than byte alignment.
alignas(std::max_align_t) unsigned char g_block[sizeof(LxPelsaCtrl)];
LxPelsaCtrl* g_ctrl = nullptr;

// Maps a front-end type to the kind and LNA flag given to cfg_.SetRfType. Several types can share
// a kind: types 5 and 6 are both kind 7 and differ in externalLna.
struct RfTypeRow {
    const char* name;
    int32_t kind;
    uint8_t externalLna;
};

// Indexed by the position engine's RF front-end type; 15 is no type.
constexpr RfTypeRow kRfTypes[] = {
    {"LX_RF_UNKNOWN", 0, 0},
    {"LX_RF_VESK7", 1, 0},
    {"LX_RF_QUELLFIN", 3, 0},
    {"LX_RF_TARNE_LN22", 4, 0},
    {"LX_RF_TARNE_VLMR", 5, 0},
    {"LX_RF_TARNF_VLMR", 7, 0},
    {"LX_RF_TARNF_VLMR_EXT_LNA", 7, 1},
    {"LX_RF_VESK7_VLMR", 8, 0},
    {"LX_RF_VESK7_TARNB", 2, 0},
    {"LX_RF_QUELLFIN_VLMR", 9, 0},
    {"LX_RF_QUELLFIN_EXT_LNA", 3, 1},
    {"LX_RF_QUELLFIN_VLMR_EXT_LNA", 9, 1},
    {"LX_RF_TARNB_PINDLE", 6, 0},
    {"LX_RF_TARNB_CORVANE", 6, 0},
    {"LX_RF_TARNB_CORVANE_EXT_LNA", 6, 1},
    {nullptr, 0, 0},
    {"LX_RF_TARNE_SORBEL", 5, 0},
    {"LX_RF_TARNEB0_VLMR", 5, 0},
    {"LX_RF_TARNBE_VLMR", 10, 0},
    {"LX_RF_TARNBE_PINDLE", 10, 0},
    {"LX_RF_TARNBE_VLMR_EXT_LNA", 10, 1},
};
// Fallback row for a type outside the table or one whose name is null; it selects kind 0 without
// an external LNA.
constexpr RfTypeRow kRfUnknownArg = {"LX_RF_UNKNOWN_ARG", 0, 0};

char Tf(bool value) {
    return value ? 'T' : 'F';
}

// Upper case means the bit is a member of the set, lower case that it is not: 'C' stays 'C' when
// set and becomes 'c' when clear.
char Letter(const LxSet32& flags, uint32_t bit, char upper) {
    return flags.IsNotMember(bit) == 0 ? upper : static_cast<char>(upper - 'A' + 'a');
}

}  // namespace

LxPelsaCtrl* LxPelsaCtrl::Create(LxHsmEventPump* pump, LxPeIf* chipIf, void* externalStorage,
                                 uint32_t reserved, uint8_t option, uint32_t engineFlags) {
    // A later call returns the existing object and ignores its arguments, so new flags or a new
    // pump need a Destroy first.
    if (g_ctrl != nullptr) {
        return g_ctrl;
    }
    if (externalStorage != nullptr) {
        // g_ctrl is still null at this point, so the caller gets a null pointer after the
        // assertion.
        LxUtils::Assert(LxUtils::Instance(), kModule, 67);
        return g_ctrl;
    }
    // The fill has to come before the placement new; done later it would overwrite the live
    // object.
    std::memset(g_block, 0xA5, sizeof(g_block));
    // The filter must exist first, since the constructor stores its pointer and hands it to
    // acqMgr_ as well.
    LxMeMeasAidFilter* filter =
        LxMeMeasAidFilter::Create(chipIf, nullptr, option, engineFlags, nullptr);
    g_ctrl = new (g_block) LxPelsaCtrl(pump, chipIf, filter, reserved, engineFlags);
    return g_ctrl;
}

void LxPelsaCtrl::Destroy(LxMeFreeCallback freeCallback) {
    if (g_ctrl == nullptr) {
        return;
    }
    // The object lives in a static block, so its destructor is called by hand and nothing is
    // deleted.
    g_ctrl->~LxPelsaCtrl();
    g_ctrl = nullptr;
    // The filter goes after the controller, whose acquisition manager was given the filter pointer
    // and must be gone by then.
    LxMeMeasAidFilter::Destroy(freeCallback);
    // With a callback the block is handed over and left as it is; without one it is filled with
    // 0xA5 again, as Create does.
    if (freeCallback != nullptr) {
        freeCallback(g_block);
        return;
    }
    std::memset(g_block, 0xA5, sizeof(g_block));
}

LxPelsaCtrl* LxPelsaCtrl::Instance() {
    return g_ctrl;
}

// Members are built in the order of their declaration, so cfg_ and groupMgr_ are complete when
// their addresses go to acqMgr_. Moving acqMgr_ ahead of them in the class would break that.
LxPelsaCtrl::LxPelsaCtrl(LxHsmEventPump* pump, LxPeIf* chipIf, LxMeMeasAidFilter* aidFilter,
                         uint32_t reserved, uint32_t engineFlags)
    : aidFilter_(aidFilter),
      groupMgr_(kHeartbeatPeriodMs),
      acqMgr_(pump, kZone, LxMeAcqMgr::kPriority, &cfg_, chipIf, &groupMgr_, aidFilter,
              kHeartbeatPeriodMs, engineFlags),
      reserved_(reserved),
      engineFlags_(engineFlags) {
    // The configuration points into this same object, so the pointer stays good for as long as
    // cfg_ itself exists.
    cfg_.receiverParams = &params_;
    CheckPatch(reinterpret_cast<uintptr_t>(&LxPelsaCtrl::Create));
    lxme_Log(kZone, "Size,LxPelsaCtrl,%u\n", static_cast<unsigned>(sizeof(LxPelsaCtrl)));
    lxme_Log(kZone, "Size,m_otGroupMgr,%u\n", static_cast<unsigned>(sizeof(groupMgr_)));
    lxme_Log(kZone, "Size,m_otAsicCfg,%u\n", static_cast<unsigned>(sizeof(cfg_)));
    lxme_Log(kZone, "Created LxPelsaCtrl\n");
    dataBurst_ = 0;
    if ((engineFlags_ & kFlagLowerThresholds) != 0) {
        cfg_.lowerThresholds = 1;
        lxme_Log(kZoneFlags, "LxMeasEng:: Using lower acquisition thresholds\n");
    }
    // Two-bit selector in bits 8 and 9. Flags of 0x200 give 2, logged as GLONASS; 1 is logged as
    // GPS and 0 leaves the setting untouched.
    const uint32_t analog = (engineFlags_ >> kFlagAnalogIfShift) & 3u;
    if (analog != 0) {
        cfg_.analogIfOutput = analog;
        lxme_Log(kZoneAnalog, "LxMeasEng:: enable Analog IF output (%s)\n",
                 analog == 1 ? "GPS" : "GLONASS");
    }
    cfg_.SetFeatureOption((engineFlags_ & kFlagFeatureOption) != 0 ? 1 : 0);
    // The flag can only switch SBAS off; without it the value that cfg_ was built with stays.
    if ((engineFlags_ & kFlagNoSbas) != 0) {
        cfg_.sbasEnabled = 0;
    }
}

LxPelsaCtrl::~LxPelsaCtrl() = default;

void LxPelsaCtrl::SetRfAtt(uint32_t attenuation) {
    lxme_Log(kZoneCall, "%sSetRfAtt(%u)\n", kPrefix, attenuation & 0xFFFFu);
    // The configuration keeps the full word although the log shows its low 16 bits: 0x10005 is
    // stored whole and logged as 5.
    cfg_.rfAttenuation = attenuation;
}

void LxPelsaCtrl::SetPadNum(uint32_t pad) {
    lxme_Log(kZoneCall, "%sSetPadNum(%u)\n", kPrefix, pad);
    // The pad is kept as a byte, so it has to lie in 0 to 255.
    cfg_.padNumber = static_cast<uint8_t>(pad);
}

void LxPelsaCtrl::SetEcpuRefClockParams(uint32_t hz) {
    lxme_Log(kZoneCall, "%sSetEcpuRefClockParams(%lu Hz)\n", kPrefix,
             static_cast<unsigned long>(hz));
    cfg_.ecpuRefClockHz = hz;
}

// Splits the clock description: frequency, interval and PPB go to the configuration, and the PPB
// value alone goes on to the aid filter, whose result is returned.
int LxPelsaCtrl::SetCntInClockParams(uint32_t hz, uint16_t ppb, uint16_t durationMs) {
    lxme_Log(kZoneCall, "%sSetCntInClockParams(%lu Hz, %u PPB, %u)\n", kPrefix,
             static_cast<unsigned long>(hz), ppb, durationMs);
    cfg_.cntinClockHz = hz;
    cfg_.cntinIntervalMs = durationMs;
    cfg_.cntinPpb = ppb;
    return aidFilter_ != nullptr ? aidFilter_->SetCntInClockParams(ppb) : 0;
}

// The frequency belongs to the chip configuration and the two PPB values to the aid filter; a zero
// result can also mean that there is no filter.
int LxPelsaCtrl::SetRefClockParams(uint32_t hz, uint16_t ppbA, uint16_t ppbB) {
    lxme_Log(kZoneCall, "%sSetRefClockParams(%lu Hz, %hu PPB, %hu PPB)\n", kPrefix,
             static_cast<unsigned long>(hz), ppbA, ppbB);
    cfg_.SetRefClockHz(hz);
    return aidFilter_ != nullptr ? aidFilter_->SetRefClockParams(ppbA, ppbB) : 0;
}

void LxPelsaCtrl::SetRfType(int32_t type) {
    const RfTypeRow* row = &kRfUnknownArg;
    // The name test catches the gap at index 15, which the range test lets through. Type 6 selects
    // kind 7 with external LNA, while 15, 21 and -1 fall back to the unknown row.
    if (type >= 0 && type < static_cast<int32_t>(sizeof(kRfTypes) / sizeof(kRfTypes[0])) &&
        kRfTypes[type].name != nullptr) {
        row = &kRfTypes[type];
    }
    lxme_Log(kZoneCall, "%sSetRfType(%s)\n", kPrefix, row->name);
    cfg_.SetRfType(row->kind, row->externalLna);
    // The caller's number is kept unchanged, even when the fallback row supplied the kind.
    cfg_.rfType = type;
    // The report is cleared after the new kind is set and before it is read back, so the filter is
    // not handed the report held for the previous front end.
    cfg_.ClearRfReport();
    if (aidFilter_ != nullptr) {
        aidFilter_->SetRfReport(static_cast<float>(cfg_.GetRfReport()));
    }
}

int LxPelsaCtrl::SetUserDynamicLimits(uint32_t speedMs, float acceleration) {
    lxme_Log(kZoneCall, "%sSetUserDynamicLimits(%u m/s, %f m/s^2)\n", kPrefix, speedMs,
             static_cast<double>(acceleration));
    return aidFilter_ != nullptr ? aidFilter_->SetUserDynamicLimits(speedMs, acceleration) : 0;
}

void LxPelsaCtrl::SetConfigParameters(const void*) {
    lxme_Log(kZoneCall, "%sSetConfigParameters():\n", kPrefix);
}

void LxPelsaCtrl::SetBlankingConfig(uint32_t mode, int32_t polarity) {
    const char* name = polarity == 0 ? "HIGH" : polarity == 1 ? "LOW" : "Unknown";
    lxme_Log(kZoneCall, "%sSetBlankingConfig(%u, %s)\n", kPrefix, mode & 0xFFFFu, name);
    struct Words {
        uint32_t type, monEnabled, monType;
        bool setsPolarity;
    };
    // Indexed by mode. Modes 1 and 3 also take a polarity; modes 0 and 2 leave the stored polarity
    // as it was.
    static constexpr Words kModes[4] = {
        {0, 0, 1, false}, {3, 1, 3, true}, {1, 1, 1, false}, {2, 1, 2, true}};
    // A mode of 4 or more changes no setting, though the acquisition manager is still notified
    // below.
    if (mode < 4) {
        const Words& w = kModes[mode];
        cfg_.blankingType = w.type;
        cfg_.blankingMonEnabled = w.monEnabled;
        cfg_.blankingMonType = w.monType;
        // The stored flag is the inverse of the argument: 0 (HIGH) is kept as 1 and 1 (LOW) as 0.
        // Other values leave it alone.
        if (w.setsPolarity && (polarity == 0 || polarity == 1)) {
            cfg_.blankingPolarity = polarity == 0 ? 1 : 0;
        }
    }
    acqMgr_.EcpuFeaturesChanged();
}

void LxPelsaCtrl::SetPpsConfig(uint32_t mode, uint32_t value) {
    lxme_Log(kZoneCall, "%sSetPpsConfig(%u %lu)\n", kPrefix, mode,
             static_cast<unsigned long>(value));
    cfg_.ppsMode = mode;
    cfg_.ppsValue = value;
    // The notification follows both writes, so the acquisition manager cannot see a new mode
    // paired with an old value.
    acqMgr_.EcpuFeaturesChanged();
}

void LxPelsaCtrl::SetSyncInConfig(uint32_t mode) {
    lxme_Log(kZoneCall, "%sSetSyncInConfig(%u)\n", kPrefix, mode);
    cfg_.syncInMode = mode;
    acqMgr_.EcpuFeaturesChanged();
}

void LxPelsaCtrl::SetPMMSettings(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    lxme_Log(kZoneCall, "%sSetPMMSettings(%hu %hu %hu %hu)\n", kPrefix, a, b, c, d);
    cfg_.SetPmmSettings(a, b, c, d);
}

void LxPelsaCtrl::OnChipData(const uint8_t* bytes, uint16_t count) {
    acqMgr_.OnChipData(bytes, count);
}

void LxPelsaCtrl::TurnAsicOn() {
    // The parameter dump comes first so that a log of the run always holds
    // the tracking parameters the chip was started with.
    params_.LogReceiverParams(nullptr);
    lxme_Log(kZoneCall, "%sTurnAsicOn()\n", kPrefix);
    lxme_Log(kZoneVersion, "\t LXL @%lu\n", static_cast<unsigned long>(kBuildNumber));
    acqMgr_.TurnAsicOn();
}

void LxPelsaCtrl::AsicToStandby() {
    lxme_Log(kZoneCall, "%sAsicToStandby()\n", kPrefix);
    acqMgr_.AsicToStandby();
}

void LxPelsaCtrl::SetSignalAiding(const LxMeSigAid& aiding) {
    lxme_Log(kZoneAiding, "%sSetSignalAiding(%d SVs)\n", kPrefix, aiding.count);
    // The filter takes the aiding first, so it is up to date when the acquisition manager is
    // called.
    if (aidFilter_ != nullptr) {
        aidFilter_->SetSignalAiding(aiding);
    }
    acqMgr_.SetSignalAiding(aiding);
}

void LxPelsaCtrl::SetSatAidingGps(const LxMeSatAidSet& set) {
    // The guard skips the walk over the whole set and its unit conversions when the zone is not
    // logged. Times are shown in milliseconds and Doppler as parts per billion.
    if (LxUtils::IsLogEnabled(kZoneAiding)) {
        lxme_Log(kZoneAiding, "%sSetSatAidingGps(), %lu Lms, %fTmMs , %f TmUncMs\n", kPrefix,
                 static_cast<unsigned long>(set.refLms), set.weekTimeS * 1000.0,
                 set.weekTimeUncS * 1000.0);
        lxme_Log(kZoneAiding, "%sSetSatAidingGlns(), %lu Lms, %fTmMs , %f TmUncMs\n", kPrefix,
                 static_cast<unsigned long>(set.refLms), set.dayTimeS * 1000.0,
                 set.dayTimeUncS * 1000.0);
        for (const LxMeSatAid& a : set.entries) {
            // An SV id of 0 marks an unused entry.
            if (a.svId == 0) {
                continue;
            }
            const LxSet32& f = a.statusFlags;
            lxme_Log(kZoneAiding, "SATAID: <%02d[%f %f|%f %f|%c%c%c%c%c%c%c]>\n", a.svId,
                     a.rxTimeOffsetS * 1000.0, a.rxTimeOffsetUncS * 1000.0, a.doppler * 1e9,
                     a.dopplerUnc * 1e9, Letter(f, 1, 'C'), Letter(f, 2, 'B'), Letter(f, 3, 'T'),
                     Letter(f, 4, 'D'), Letter(f, 5, 'R'), Letter(f, 6, 'A'), Letter(f, 7, 'E'));
        }
    }
    if (aidFilter_ != nullptr) {
        aidFilter_->SetSatAidInfo(set);
    }
    // This call carries no set, which is why the filter has to hold the new one before it is made.
    acqMgr_.SetSatAiding();
}

void LxPelsaCtrl::SetBitAiding(const LxMeBitAid& aiding) {
    lxme_Log(kZoneAiding, "%sSetBitAiding(%d words)\n", kPrefix, aiding.wordCount);
    acqMgr_.SetBitAiding(aiding);
}

void LxPelsaCtrl::SetPpsAiding(bool enable, double timeMs, double offsetMs, double periodMs) {
    lxme_Log(kZoneCall, "%sSetPpsAiding(%c, @%f + %f, %f)\n", kPrefix, Tf(enable), timeMs, offsetMs,
             periodMs);
    acqMgr_.SetPpsAiding(enable, timeMs, offsetMs, periodMs);
}

void LxPelsaCtrl::DataBurstCtrl(uint32_t enable, uint32_t first, uint32_t second) {
    // A repeated state returns at once, so new first and second values get through only together
    // with a change of enable.
    if (enable == dataBurst_) {
        return;
    }
    lxme_Log(kZoneCall, "%sDataBurstCtrl(%c, %u, %u)\n", kPrefix, Tf(enable != 0), first, second);
    const int32_t kind = cfg_.rfKind;
    // Bursts need RF kind 5, 6 or 10, which SetRfType chooses; type 4 gives kind 5 and is
    // accepted, type 1 gives kind 1 and is refused.
    if (kind != 5 && kind != 6 && kind != 10) {
        lxme_Log(kZoneRefused, "Data Burst Is not supported with this Asic\n");
        return;
    }
    // Recorded only after the kind check, so a refused request leaves the state alone and can be
    // made again once the RF type is set.
    dataBurst_ = enable;
    acqMgr_.DataBurstCtrl(static_cast<uint8_t>(enable), static_cast<uint8_t>(first),
                          static_cast<uint8_t>(second));
}

void LxPelsaCtrl::Set1HzPhaseMs(double phaseMs) {
    lxme_Log(kZoneCall, "%sSet1HzPhaseMs(%f ms)\n", kPrefix, phaseMs);
    LxMeClkMod model;
    if (aidFilter_ != nullptr) {
        aidFilter_->GetClockModel(&model, static_cast<uint32_t>(phaseMs));
    }
    groupMgr_.Set1HzPhaseMs(phaseMs);
    acqMgr_.ClearPendingReset();
    // Logged before SetFirstFixLms runs, so the log cannot show what that call sets.
    acqMgr_.LogFirstFixState();
    acqMgr_.SetFirstFixLms();
}

void LxPelsaCtrl::SetMeasurementPeriodCorrection(int16_t ms) {
    lxme_Log(kZoneCall, "%sSetMeasurementPeriodCorrection(%hd ms)\n", kPrefix, ms);
    acqMgr_.SetMeasPeriodCorrection(ms);
}

void LxPelsaCtrl::SetMeasConfig(const uint16_t* periodMs) {
    // The pointer leads to a single 16-bit period; a null one is reported and leaves the present
    // configuration in force.
    if (periodMs == nullptr) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    lxme_Log(kZoneCall, "%sSetMeasConfig(%d ms)\n", kPrefix, *periodMs);
    acqMgr_.SetMeasConfig(*periodMs);
}

int LxPelsaCtrl::SetOscOffsAiding(uint32_t lms, double offset, double uncertainty) {
    // The offsets arrive as plain fractions and are scaled for the log alone: 1e-7 is printed as
    // 100.0 PPB, while the filter gets the fraction as a float.
    lxme_Log(kZoneOsc, "%sSetOscOffsAiding(%lu ms, %.1f PPB, %.1f PPB)\n", kPrefix,
             static_cast<unsigned long>(lms), offset * 1e9, uncertainty * 1e9);
    return aidFilter_ != nullptr ? aidFilter_->SetOscOffsAiding(lms, static_cast<float>(offset),
                                                                static_cast<float>(uncertainty))
                                 : 0;
}

void LxPelsaCtrl::SaveNvRamAndRtc(uint32_t lms, const uint32_t rtc[2], uint8_t invalid) {
    // Without the two RTC words nothing is saved.
    if (rtc == nullptr) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    lxme_Log(kZoneCall, "%sSaveNvRamAndRtc(%lu %lu %lu, %s)\n", kPrefix,
             static_cast<unsigned long>(lms), static_cast<unsigned long>(rtc[0]),
             static_cast<unsigned long>(rtc[1]), invalid != 0 ? "Invalid" : "Valid");
    SetNvmem(lms, rtc, invalid);
}

void LxPelsaCtrl::SetNvmem(uint32_t lms, const uint32_t rtc[2], uint8_t invalid) {
    acqMgr_.SetNvmem(lms, rtc, invalid != 0);
}

void LxPelsaCtrl::MeasureCNTIN(uint8_t on) {
    lxme_Log(kZoneCall, "%sMeasureCNTIN(%c)\n", kPrefix, Tf(on != 0));
    acqMgr_.MeasureCntin(on != 0);
}

void LxPelsaCtrl::armSYNCIN(uint8_t on) {
    lxme_Log(kZoneCall, "%sarmSYNCIN(%c)\n", kPrefix, Tf(on != 0));
    acqMgr_.ArmSyncIn(on != 0);
}

void LxPelsaCtrl::MeasureRefTime() {
    lxme_Log(kZoneCall, "%sMeasureRefTime()\n", kPrefix);
    acqMgr_.MeasureRefTime();
}

void LxPelsaCtrl::SetPowerState(int32_t state) {
    const char* name = state == kPowerFull   ? "LXMEIF_PWR_FULL"
                       : state == kPowerSave ? "LXMEIF_PWR_SAVE"
                                             : "LXMEIF_UNKNOWN";
    lxme_Log(kZoneCall, "%sSetPowerState(%s)\n", kPrefix, name);
    // The state is passed on even when it has no name here, so the acquisition manager has to deal
    // with unknown values.
    acqMgr_.SetPowerState(state);
}

void LxPelsaCtrl::EnableHahmMode(uint8_t on) {
    lxme_Log(kZoneAiding, "%sEnableHahmMode(%c)\n", kPrefix, Tf(on != 0));
    // Writes the configuration only; the acquisition manager is not called.
    cfg_.hahmMode = on;
}

void LxPelsaCtrl::CWTest(int32_t startHz, int32_t endHz, uint32_t stepHz, uint32_t dwell,
                         uint8_t channelCode, uint8_t reportEach) {
    lxme_Log(kZoneCall, "%sCWTest()\n", kPrefix);
    acqMgr_.CwTest(startHz, endHz, stepHz, dwell, channelCode, reportEach);
}

void LxPelsaCtrl::EnableLowPowerExt(uint8_t on) {
    lxme_Log(kZoneLowPower, "%sEnableLowPowerExt(%c)\n", kPrefix, Tf(on != 0));
    cfg_.lowPowerExtension = on;
}

// Unpacks 32 bytes into four entries of 8 bytes each. The caller must supply the full length,
// since only null is checked.
void LxPelsaCtrl::SetAuxBlock(const uint8_t* block32) {
    if (block32 == nullptr) {
        return;
    }
    LxMeAuxEntry block[4];
    for (uint32_t i = 0; i < 4; ++i) {
        const uint8_t* e = block32 + 8 * i;
        block[i].a = e[0];
        block[i].b = e[1];
        // The value sits in bytes 4 to 7, lowest first, so 78 56 34 12 gives 0x12345678; bytes 2
        // and 3 are not read. Widening before the shift keeps a high top byte out of the sign bit
        // of an int.
        block[i].value = static_cast<uint32_t>(e[4]) | (static_cast<uint32_t>(e[5]) << 8) |
                         (static_cast<uint32_t>(e[6]) << 16) | (static_cast<uint32_t>(e[7]) << 24);
    }
    cfg_.SetAuxBlock(block);
}

void LxPelsaCtrl::SetAuxFlag(uint8_t value) {
    // The record's stored b is handed back, so this call changes the other half alone.
    cfg_.SetAuxFlag(value, cfg_.auxRecord.b);
}

void LxPelsaCtrl::SetAuxFlagValue(uint8_t flag, uint32_t value) {
    // The mirror of SetAuxFlag: the stored a is kept and the new flag takes the second place,
    // before the value is written.
    cfg_.SetAuxFlag(cfg_.auxRecord.a, flag);
    cfg_.SetAuxFlagValue(value);
}

void LxPelsaCtrl::PlatformTest(const LxPlatformTestParams& params) {
    lxme_Log(kZoneCall, "%sPlatformTest(%d)\n", kPrefix, static_cast<int>(params.testNumber));
    // Word 0 is the test number and words 1 to 6 the parameters, in their order.
    uint32_t words[7] = {params.testNumber};
    for (uint32_t i = 0; i < 6; ++i) {
        words[i + 1] = static_cast<uint32_t>(params.p[i]);
    }
    acqMgr_.PlatformTest(words);
}
