/*
 * Routes each named configuration value to the first owner that accepts it, and saves, restores or
 * resets the records those owners fill. At most one snapshot exists at a time, and its presence
 * alone marks a period as open: a second save keeps the first snapshot, and a restore without one
 * does nothing. The platform records are overwritten in place, so the pointers held by the key
 * table stay valid. No lock guards the snapshot, so save, restore and reset belong on one thread.
 */
#include "gpsd/HalPlatf.h"

#include <cstring>
#include <new>

#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LbsConfig.h"
#include "gpsd/SuplConfig.h"
#include "gpsd/tools/LxToolsConfig.h"

namespace velmora {
namespace {

// Everything that one period of positioning may change and the restore
// puts back.
struct SavedConfig {
    // SaveConfigState fills these members by position, so their order must match its initialiser.
    // SUPL has no member because SuplConfig keeps its own saved copy.
    lxtools::LxToolsConfig engine;
    lxtools::LxToolsStartupAiding startup;
    HalPlatfValues platf;
    HalPlatfConfigValues config;
    LbsConfig::Values lbs;
};

std::unique_ptr<SavedConfig>& Saved() {
    static std::unique_ptr<SavedConfig> saved;
    return saved;
}

// Rows point at the live fields, so whoever writes through a row changes the setting itself. The
// last three keys live in the engine block, not in this record. New rows go before the null row,
// which is the only end mark.
HalPlatfKeyRow* BuildTable() {
    HalPlatf& p = HalPlatf::Instance();
    lxtools::LxToolsConfig& engine = lxtools::LxToolsGetConfig();
    static HalPlatfKeyRow rows[] = {
        {"acPortName", "s", p.acPortName, sizeof(p.acPortName)},
        {"lBaudRate", "l", &p.lBaudRate, 4},
        {"acNmeaOutName", "s", p.acNmeaOutName, sizeof(p.acNmeaOutName)},
        {"cLogEnabled", "b", &p.cLogEnabled, 1},
        {"acLogDirectory", "s", p.acLogDirectory, sizeof(p.acLogDirectory)},
        {"acLogFileName", "s", p.acLogFileName, sizeof(p.acLogFileName)},
        {"acXeoDir", "s", p.acXeoDir, sizeof(p.acXeoDir)},
        {"xeoFileName", "s", p.xeoFileName, sizeof(p.xeoFileName)},
        {"acNvStoDir", "s", p.acNvStoDir, sizeof(p.acNvStoDir)},
        {"acNvStoName", "s", p.acNvStoName, sizeof(p.acNvStoName)},
        {"acEEDir", "s", p.acEEDir, sizeof(p.acEEDir)},
        {"acEEFileName", "s", p.acEEFileName, sizeof(p.acEEFileName)},
        {"acAlmFile", "s", p.acAlmFile, sizeof(p.acAlmFile)},
        {"acSuplLogFullName", "s", p.acSuplLogFullName, sizeof(p.acSuplLogFullName)},
        {"cSuppressNvmemWrite", "b", &p.cSuppressNvmemWrite, 1},
        {"eFlowControl", "l", &engine.flowControlMode, 4},
        {"ucSwFlowControlXon", "uc", &engine.flowControlXon, 1},
        {"ucSwFlowControlXoff", "uc", &engine.flowControlXoff, 1},
        {nullptr, nullptr, nullptr, 0},
    };
    return rows;
}

}  // namespace

HalPlatf& HalPlatf::Instance() {
    static HalPlatf platf;
    return platf;
}

const HalPlatfKeyRow* HalPlatf::KeyTable() {
    static const HalPlatfKeyRow* table = BuildTable();
    return table;
}

// Walks up from row 0 instead of indexing directly, so a large index stops at the end mark and
// never reads beyond the array. With 18 keys, index 17 gives ucSwFlowControlXoff, while 18 or 500
// gives null.
const HalPlatfKeyRow* HalPlatf::KeyRow(size_t index) {
    const HalPlatfKeyRow* table = KeyTable();
    for (size_t i = 0; i <= index; ++i) {
        if (table[i].name == nullptr) {
            return nullptr;
        }
    }
    return &table[index];
}

int HalPlatf::SetCfgValue(const char* name, const char* value) {
    GpsHalPlatfLog(kGpsHalLogLevelVerbose, "HalPlatf::SetCfgValue(%s, %s)\n", name, value);
    HalPlatf& platf = Instance();
    const bool initialised = platf.initialised.load();
    // The order decides who owns a name known to several: evaluation stops at the first 0, and
    // later owners never see the key.
    if (HalPlatfConfig::ParseKey(initialised, name, value) == 0 ||
        SuplConfig::Instance().SetCfgValue(name, value) == 0 ||
        LbsConfig::Instance().SetCfgValue(initialised, name, value) == 0) {
        return 0;
    }
    if (platf.sensors_keys != nullptr && platf.sensors_keys(initialised, name, value) == 0) {
        return 0;
    }
    if (platf.custom_config != nullptr &&
        platf.custom_config->OnCustomConfig(initialised, name, value) == 0) {
        return 0;
    }
    GpsHalSysLog(kGpsHalLogLevelError,
                 "%s: Critical Error. Unknown configuration parameter \"%s\"=\"%s\"\n",
                 "SetCfgValue", name, value);
    return -1;
}

bool HalPlatf::HasSavedState() {
    return Saved() != nullptr;
}

void HalPlatf::SaveConfigState() {
    std::unique_ptr<SavedConfig>& saved = Saved();
    if (saved != nullptr) {
        return;
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "HalPlatf::SaveConfigState()\n");
    // With nothrow new, a failed allocation leaves the pointer null, so HasSavedState stays false
    // and a later restore does nothing.
    saved.reset(new (std::nothrow) SavedConfig{
        lxtools::LxToolsGetConfig(), lxtools::LxToolsGetStartupAiding(),
        static_cast<const HalPlatfValues&>(Instance()),
        static_cast<const HalPlatfConfigValues&>(HalPlatfConfig::Instance()),
        LbsConfig::Instance().values});
    if (saved == nullptr) {
        GpsHalPlatfLog(kGpsHalLogLevelError,
                       "Couldn't allocate %u bytes to save the state of HalPlatf.\n",
                       static_cast<unsigned>(sizeof(SavedConfig)));
        return;
    }
    // Reached only once the snapshot exists, so SUPL's copy is never saved without the rest.
    SuplConfig::Instance().SaveConfigState();
}

void HalPlatf::RestoreConfigState() {
    std::unique_ptr<SavedConfig>& saved = Saved();
    if (saved == nullptr) {
        return;
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "HalPlatf::RestoreConfigState()\n");
    HalPlatf& platf = Instance();
    // Read before the record is overwritten, because cLogEnabled is part of the saved values.
    // Bringing back the old flag alone would bypass the back end and the hook that SetLogEnabled
    // informs.
    const bool log_enabled = platf.cLogEnabled.load();
    lxtools::LxToolsGetConfig() = saved->engine;
    lxtools::LxToolsGetStartupAiding() = saved->startup;
    static_cast<HalPlatfValues&>(platf) = saved->platf;
    platf.cLogEnabled = log_enabled;
    static_cast<HalPlatfConfigValues&>(HalPlatfConfig::Instance()) = saved->config;
    SuplConfig::Instance().RestoreConfigState();
    LbsConfig::Instance().values = saved->lbs;
    // Closes the period. If the snapshot stayed, the next save would return early and a later
    // restore would bring back outdated values.
    saved.reset();
}

void HalPlatf::ResetConfig() {
    Saved().reset();
    HalPlatf& platf = Instance();
    // Assigns only the base part, which is why the handlers and the hook survive and initialised
    // needs its own line.
    static_cast<HalPlatfValues&>(platf) = HalPlatfValues{};
    platf.initialised = false;
    static_cast<HalPlatfConfigValues&>(HalPlatfConfig::Instance()) = HalPlatfConfigValues{};
    SuplConfig::Instance().Reset();
    LbsConfig::Instance().Reset();
    lxtools::LxToolsResetConfig();
}

}  // namespace velmora
