#pragma once

#include <cstdint>

#include "gpsd/ConfigProperty.h"

namespace velmora {

// The chip's active-low standby line: high before the engine talks to the
// chip, low when it stops. The variants differ in how the board exposes it.
class VlmrGpsHalGpio {
  public:
    // The power-enable delay runs on the main thread inside the engine's
    // start, under a 2000 ms watchdog; a configured delay above this is cut.
    static constexpr int32_t kMaxDelayMs = 500;
    static constexpr uint32_t kClearDelayMs = 50;

    virtual ~VlmrGpsHalGpio() = default;
    virtual void Init();
    virtual void Normal();
    virtual void Standby();

    // Sleeps of the line sequences; tests record them instead.
    using SleepFn = void (*)(uint32_t ms);
    static void SetSleepForTest(SleepFn sleep);

  protected:
    // 1, 0, or -1 when the pin cannot be read.
    virtual int ReadStandbyPin() = 0;
    virtual void SetStandbyPin() = 0;
    virtual void ClearStandbyPin() = 0;

    ConfigPropertyLong delay_ms_;
};

// The line as a sysfs GPIO value file ("gpioNStdbyPath") or the state file
// of the rfkill switch of type "rfkillNStdby".
class VlmrGpsHalGpioSysfs : public VlmrGpsHalGpio {
  public:
    static constexpr const char* kRfkillDirectory = "/sys/class/rfkill";

    void Init() override;
    // The standby path in use, empty until resolved.
    const char* ResolvedStandbyPath() const { return resolved_; }

  protected:
    int ReadStandbyPin() override;
    void SetStandbyPin() override { WritePin(1, "1"); }
    void ClearStandbyPin() override { WritePin(1, "0"); }

  private:
    void Resolve();
    int OpenPin(int pin);
    void WritePin(int pin, const char* value);

    ConfigPropertyString rfkill_type_;
    ConfigPropertyString reset_path_;
    ConfigPropertyString standby_path_;
    char resolved_[256] = "";
};

// The line as a GPIO ioctl on the chip's serial device ("acPortName").
class VlmrGpsHalGpioIoctl : public VlmrGpsHalGpio {
  public:
    static constexpr unsigned long kSetRequest = 0x40044702;
    static constexpr unsigned long kGetRequest = 0x80014301;
    // The value bit sits eight above the mask bit in a 32-bit word.
    static constexpr int32_t kPinLimit = 24;

    explicit VlmrGpsHalGpioIoctl(int32_t pin) : pin_(pin) {}
    void Init() override;

  protected:
    int ReadStandbyPin() override;
    void SetStandbyPin() override { SetPin(1); }
    void ClearStandbyPin() override { SetPin(0); }

  private:
    void SetPin(uint32_t value);

    ConfigPropertyString device_;
    int32_t pin_;
};

// The process-wide line: the ioctl variant when "ioctlNStdby" is not -1,
// else the sysfs one. Built on first use.
VlmrGpsHalGpio& GpsHalGetGpio();

}  // namespace velmora
