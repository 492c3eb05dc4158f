#pragma once

#include <cstdint>

#include "engine/frame/LxDebugMath.h"

class LxDebugProxy;

// Records the engine's mathematical calls and, in a replay, answers them
// from the recording: recorded calls are read ahead into a cache of 32
// entries and a call takes the entry with the same function and arguments,
// so that the replayed engine computes with the recorded last bits.
class LxDebugMathRecorder : public LxDebugMathHook {
  public:
    static constexpr const char* kModule = "lxdebug_math";
    static constexpr uint32_t kEntries = 32;
    static constexpr int kLineOverwrite = 163;
    static constexpr int kLineMissing = 237;
    static constexpr int kLineNullWhole = 709;

    explicit LxDebugMathRecorder(LxDebugProxy* proxy) : proxy_(proxy) {}

    bool Replay(uint16_t id, const double* args, uint32_t argCount, double* results,
                uint32_t resultCount) override;
    void Record(uint16_t id, const double* args, uint32_t argCount, const double* results,
                uint32_t resultCount) override;
    void NullModfPointer() override;

    // A math record met by the replay driver (its header taken) goes into
    // the cache for a later call.
    void Store(uint16_t id);

    static bool IsMathId(uint16_t id) { return id >= 1 && id <= kLxDebugMathMaxId; }
    static uint32_t ArgCount(uint16_t id);
    static uint32_t ResultCount(uint16_t id);

  private:
    struct Entry {
        uint8_t valid;
        uint16_t id;
        double values[3];
    };
    // Reads the next record into the cache when it is a math record.
    bool ReadAhead();
    bool Matches(const Entry& entry, uint16_t id, const double* args, uint32_t argCount) const;
    void Value(double* v, bool isFloat);

    LxDebugProxy* proxy_;
    Entry cache_[kEntries] = {};
    uint32_t write_ = 0;
    uint32_t oldest_ = 0;
};
