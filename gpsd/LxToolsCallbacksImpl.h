#pragma once

#include "gpsd/tools/LxToolsCallbacks.h"

namespace velmora {

class LxGpsdInterface;

// The daemon as the host of the tools object.
class LxToolsCallbacksImpl : public lxtools::LxToolsCallbacks {
  public:
    explicit LxToolsCallbacksImpl(LxGpsdInterface* daemon) : daemon_(daemon) {}

    void Log(const char* format, va_list args) override;
    void Assert(const char* text) override;
    void AssertAt(const char* file, int line, const char* text) override;
    int NmeaOpen(const char* name) override;
    void NmeaClose(int stream) override;
    void NmeaWrite(int stream, const char* sentence, int length) override;
    void OnResponse(int stream, const LxPeFixReport* response) override;
    // The routine runs later on the main thread, through the main loop.
    void OnPutPendingEvent(lxtools::LxToolsCbOnPendingEvent callback) override;
    // The daemon has no NTP time source.
    int GetNtpTime(uint64_t* time, uint32_t* second) override;
    int GetRandomSleep(int bound) override;
    void OnFactTestResult(int stream, const LxPeFactTestResult* result) override;

  private:
    LxGpsdInterface* daemon_;
};

}  // namespace velmora
