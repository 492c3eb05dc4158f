#pragma once

#include <cstdint>

class SysLogEntry;

// Where serial-log text lines go instead of the engine log: the store of the
// engine's state receives each line, newline included, in state 1.
class LxSlogSink {
  public:
    static constexpr uint32_t kStateInProgress = 1;
    virtual void NvStgWrite(uint32_t state, const char* text, uint32_t length) = 0;

  protected:
    ~LxSlogSink() = default;
};

// Base of every serialisable record. A null destination means the engine log
// (written only while serial logging is on). Version 0 asks for the record's
// current version.
class LxSlogRecord {
  public:
    virtual ~LxSlogRecord() = default;
    virtual int ToSlog(LxSlogSink* destination, uint32_t version) = 0;
    // 1 when the entry was of the record's type and version and was read.
    virtual int FromSlog(SysLogEntry& entry) = 0;
};
