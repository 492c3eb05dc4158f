#pragma once

#include <cstddef>
#include <cstdint>

#include "gpsd/HalCfgValue.h"
#include "gpsd/HalPlatf.h"

namespace velmora {

// The values of the second platform record.
struct HalPlatfConfigValues {
    static constexpr uint32_t kPathText = 256;
    static constexpr uint32_t kRfkillText = 32;

    char GpsConfigPath[kPathText] = "";
    HalCfgValue<bool> arpSuplUseApn{false};
    HalCfgValue<bool> bPrintToConsole{false};
    HalCfgValue<int32_t> ulLogLineThreshold{0};
    char satlogdPipePath[kPathText] = "/data/gps/.satlogd.pipe";
    char ctrlPipe[kPathText] = "/cache/lxgpsctrl";
    HalCfgValue<int32_t> ReAidingRetryIntervalMs{10000};
    HalCfgValue<int32_t> ReAidingIntervalMs{1200000};
    HalCfgValue<int32_t> ReAidingType{3};  // bit 0 SUPL, bit 1 location service
    HalCfgValue<int32_t> HalLogLevel{4};
    HalCfgValue<int32_t> timeout{20};  // s
    HalCfgValue<int32_t> acc{50};      // m
    HalCfgValue<int32_t> LX_FACT_TEST_MODE{0};
    HalCfgValue<int32_t> LX_FACT_TEST_ITEMS{0};
    HalCfgValue<bool> enable_xeo{true};
    char gpioNStdbyPath[kPathText] = "";
    char gpioNResetPath[kPathText] = "";
    HalCfgValue<int32_t> gpioDelayMs{120};
    char rfkillNStdby[kRfkillText] = "";
    HalCfgValue<int32_t> ioctlNStdby{-1};  // -1: the sysfs line
    HalCfgValue<bool> SyncXeo{true};
    HalCfgValue<bool> LbsSyncXeo{false};
    // Also read as "LbsSyncXeoThresholdDays".
    HalCfgValue<int32_t> SyncXeoThresholdDays{2};
    HalCfgValue<bool> IgnoreJniTime{false};
    HalCfgValue<bool> IgnoreJniLocation{false};
    HalCfgValue<bool> WakeLock{true};
    HalCfgValue<bool> AssertEnabled{true};
    HalCfgValue<int32_t> LogCatBufferName{0};  // 0 main, 1 radio, 3 system

    // Without a table row.
    HalCfgValue<int32_t> Log{kGpsHalLogDaemon};
    HalCfgValue<int32_t> TcpConnectionTimeoutMs{5000};
    HalCfgValue<int32_t> ReAidingRetryCount{10};
    HalCfgValue<int32_t> PositionMode{1};  // 0 standalone, 1 MS-based, 2 MS-assisted
    // A network-initiated message beginning 01 02 03 04 05 restarts
    // positioning from nothing (a lab's trigger). Off: such a message comes
    // from anyone who can send an SMS or a WAP push, and is handed to SUPL
    // as any other.
    HalCfgValue<bool> NiTestTrigger{false};
};

class HalPlatfConfig : public HalPlatfConfigValues {
  public:
    static HalPlatfConfig& Instance();

    // The platform keys of this record (and the few that live in the engine
    // configuration blocks): 0 accepted, -1 not one of them.
    static int ParseKey(bool initialised, const char* name, const char* value);

    static const HalPlatfKeyRow* KeyRow(size_t index);
    static const HalPlatfKeyRow* KeyTable();

  private:
    HalPlatfConfig() = default;
};

}  // namespace velmora
