#pragma once

#include <cstdint>

#include "engine/frame/LxMemAlloc.h"

// The C callbacks through which the engine reaches its host. Every callback
// receives first the engine object that the host holds; the host finds its own
// context through the engine's user word. Callbacks are optional unless said
// otherwise: the engine tests each for null and uses a fixed answer instead.

class LxEngine;
class LxSettings;
struct LxAsstStatus;
struct LxFixStatus;

// Stop codes handed to OnStop.
enum LxStopCode : uint32_t {
    LX_STOP_NORMAL = 0,
    // Chip communication failure or chip mismatch, and a refused OnStart.
    LX_STOP_HW_PANIC = 1,
    // An assertion, any other stop cause, host formatting not provided.
    LX_STOP_SW_PANIC = 2,
    LX_STOP_BAD_TIME = 3,  // the initial time estimate was bad
    LX_STOP_ABORT = 4,     // user abort
    LX_STOP_PE_CAUSE4 = 5,
};

// Reference-frequency control codes of OnFreqUpdate.
enum LxFreqUpdateCode : uint32_t {
    LX_STARTHOLD = 0,
    LX_BREAKHOLD = 1,
    LX_FREQ_REQUEST = 2,
    LX_FREQ_FORCE = 3,
    LX_FREQ_QUERY = 4,
    LX_FREQ_OFF = 5,
};

// States of one write of the NV store text through OnNvStgWrite.
enum LxNvStgState : uint32_t {
    LX_NV_STG_FIRST = 0,
    LX_NV_STG_IN_PROGRESS = 1,
    LX_NV_STG_LAST = 2,
};

// OnTimerSet with this many milliseconds means: no engine timer is running.
constexpr uint32_t kLxNoTimerMs = 100000000;

// The reader the host feeds the stored NV text into from OnNvStgRead. The host
// applies its overrides first, then feeds the stored bytes before returning.
class LxNvStorageReader {
  public:
    virtual ~LxNvStorageReader() = default;
    // clear false adds the bits to the ignore mask, true removes them.
    virtual void SetDataToIgnore(uint32_t bits, bool clear) = 0;
    virtual void SetRtcError(uint32_t ms) = 0;
    virtual void AlterOscValues(int32_t value, uint32_t ageSec) = 0;
    virtual void SetForcedOscUnc(uint32_t uncertainty) = 0;
    virtual void SetPosError(uint8_t flag) = 0;
    virtual void SetPosAgeSec(uint32_t seconds) = 0;
    virtual void FeedBytes(const uint8_t* bytes, int32_t count) = 0;
};

// The reader the host pushes the long-term-orbit file into from OnXeoFileRead.
class LxXeoFileReader {
  public:
    virtual ~LxXeoFileReader() = default;
    virtual void FeedBytes(const uint8_t* bytes, uint32_t length) = 0;
};

// The reader the host pushes an extended-ephemeris file into from
// OnEEFileRead. Only the position engine's reader gives the values meaning.
class LxEeFileReader {
  public:
    virtual ~LxEeFileReader() = default;
    // value may be updated by the reader.
    virtual int32_t FeedBytes(const uint8_t* bytes, uint32_t length, uint32_t* value) = 0;
    virtual void SetFlag(bool on) = 0;
    virtual bool GetFlag() = 0;
};

// Given to LxEngine::Create.
// 0 lets loading go on; any other value (or no OnStart) aborts loading with
// stop code 1. The host fills the settings here.
using LxOnStartFn = int16_t (*)(LxEngine* engine, LxSettings* settings);
using LxOnStopFn = void (*)(LxEngine* engine, uint32_t code, const char* text);
// Monotonic milliseconds: the engine tick.
using LxGetTimeMsFn = uint32_t (*)(LxEngine* engine);
using LxOnAsicDataFn = void (*)(LxEngine* engine, const uint8_t* bytes, uint16_t length);
using LxOnNvStgReadFn = void (*)(LxEngine* engine, LxNvStorageReader* reader);
using LxOnNvStgWriteFn = void (*)(LxEngine* engine, uint32_t state, const uint8_t* bytes,
                                  uint32_t length);
using LxOnXeoFileReadFn = void (*)(LxEngine* engine, LxXeoFileReader* reader);
using LxOnEEFileReadFn = int32_t (*)(LxEngine* engine, uint32_t value, LxEeFileReader* reader);

// Installed by the engine's SetOn... operations.
using LxOnLoadedFn = void (*)(LxEngine* engine);
using LxOnBinaryOutFn = void (*)(LxEngine* engine, const uint8_t* bytes, uint16_t length);
using LxOnGetTimeUsFn = uint32_t (*)(LxEngine* engine);
// While none is installed the engine's log is off.
using LxOnSysLogLineFn = void (*)(LxEngine* engine, const char* line);
// The host calls LxEngine::Tick once ms have passed; kLxNoTimerMs: no timer.
using LxOnTimerSetFn = void (*)(LxEngine* engine, uint32_t ms, uint32_t zero, uint32_t timerId);
using LxOnFreqUpdateFn = void (*)(LxEngine* engine, uint32_t code);
using LxOnAsstStatusFn = void (*)(LxEngine* engine, const LxAsstStatus* status);
using LxOnFixStatusFn = void (*)(LxEngine* engine, const LxFixStatus* status);
// Writes at most size bytes, terminator included, into the buffer and
// returns the length of the text written.
using LxOnGetStringFn = int32_t (*)(LxEngine* engine, uint32_t key, char* buffer, uint32_t size);
using LxOnPutStringFn = int32_t (*)(LxEngine* engine, uint32_t key, const char* text);
// The host answers later with LxEngine::SetPpsPlatformTime.
using LxOnPPSPlatformTimeFn = void (*)(LxEngine* engine);
// Fills at most capacity values; returns the number filled.
using LxCpuProbeFn = uint32_t (*)(LxEngine* engine, uint32_t* values, uint32_t capacity);

// Set by the engine implementation: runs after a log line written through the
// notifying path.
using LxHostNotifyFn = void (*)(void* context);

// The ten callbacks of LxEngine::Create, in its argument order.
struct LxEngineCreateCallbacks {
    LxOnStartFn onStart = nullptr;
    LxOnStopFn onStop = nullptr;
    LxGetTimeMsFn getTimeMs = nullptr;
    LxOnAsicDataFn onAsicData = nullptr;
    LxOnNvStgReadFn onNvStgRead = nullptr;
    LxOnNvStgWriteFn onNvStgWrite = nullptr;
    LxOnXeoFileReadFn onXeoFileRead = nullptr;
    // Must be null: the engine allocates only from its static pools.
    LxMemAllocFn allocate = nullptr;
    LxMemReleaseFn release = nullptr;
    LxOnEEFileReadFn onEEFileRead = nullptr;
};
