#pragma once

#include <cstdarg>
#include <cstdint>

#include "engine/frame/LxEngineCallbacks.h"

// The utilities' view of the host: clock, log lines and fatal errors. The
// engine reaches its host for these only through this interface; the adapter
// over the host's callbacks implements it.
class LxHostServices {
  public:
    virtual bool IsLogAvailable() = 0;
    // True when the engine formats its log lines itself and hands them over
    // through LogLine; false when the host wants the format and arguments.
    virtual bool FormatsLocally() = 0;
    virtual void LogLine(const char* text) = 0;
    virtual void LogFormatted(uint8_t zone, const char* format, va_list args) = 0;
    virtual uint32_t GetTimeMs() = 0;
    virtual uint32_t GetTimeUs() = 0;
    // The assertion's report path: the host stops the engine with this text.
    virtual void Panic(const char* text) = 0;
    virtual void LogLineAndNotify(const char* text) = 0;

    // The rest of the host's callbacks, for components that reach the host
    // only through this interface. Each default is the answer the engine uses
    // when the host did not install that callback.
    virtual void SendToAsic(const uint8_t* /*bytes*/, uint16_t /*length*/) {}
    virtual void SetTimer(uint32_t /*ms*/, uint32_t /*timerId*/) {}
    virtual void Stop(uint32_t /*code*/, const char* /*text*/) {}
    virtual void BinaryOut(const uint8_t* /*bytes*/, uint16_t /*length*/) {}
    // The text's length, never more than size - 1; the text is terminated.
    virtual int32_t GetString(uint32_t /*key*/, char* /*buffer*/, uint32_t /*size*/) { return 0; }
    virtual int32_t PutString(uint32_t /*key*/, const char* /*text*/) { return -1; }
    // Non-zero refuses loading.
    virtual int16_t OnStart(LxSettings* /*settings*/) { return 1; }
    // 1 when the host took the code.
    virtual int OnFreqUpdate(uint32_t /*code*/) { return 0; }
    virtual void OnAsstStatus(const LxAsstStatus* /*status*/) {}
    virtual void OnLoaded() {}
    virtual void OnNvStgRead(LxNvStorageReader* /*reader*/) {}
    virtual void NvStgWrite(uint32_t /*state*/, const char* /*text*/, uint32_t /*length*/) {}
    virtual void OnXeoFileRead(LxXeoFileReader* /*reader*/) {}
    virtual int32_t OnEEFileRead(uint32_t /*value*/, LxEeFileReader* /*reader*/) { return 0; }
    virtual void OnFixStatus(const LxFixStatus* /*status*/) {}
    virtual void OnPPSPlatformTime() {}
    virtual uint32_t OnGetCpuUsage(uint32_t* /*values*/, uint32_t /*capacity*/) { return 0; }

  protected:
    ~LxHostServices() = default;
};
