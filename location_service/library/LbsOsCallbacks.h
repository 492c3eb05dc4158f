#pragma once

#include <cstdarg>
#include <cstdint>

// The host's side of the location library: everything the library needs of
// time, memory, storage, sockets, timers and logging comes through this table.
// The host fills it and hands it to the library, which keeps a copy.

using LbsOsAssertFn = void (*)(const char* text);
// The library passes a complete format and the caller's argument list; the
// host does the final formatting.
using LbsOsLogFn = void (*)(int32_t hostLevel, int32_t flags, const char* format, va_list args);
using LbsOsConnectionRequestFn = void (*)(int32_t flag, int32_t requestNumber);
using LbsOsConnectionWriteFn = int32_t (*)(int32_t handle, const uint8_t* bytes, int32_t length);
using LbsOsConnectionCloseFn = void (*)(int32_t handle);
// mode: 1 read, 2 write, 3 both. Result 1 on success, else 0.
using LbsOsNvsFileOpenFn = int32_t (*)(int32_t fileId, int32_t index, int32_t mode);
using LbsOsNvsFileCloseFn = void (*)(int32_t fileId, int32_t index);
// Results: bytes transferred, 0 on error.
using LbsOsNvsFileReadFn = int32_t (*)(int32_t fileId, int32_t index, uint8_t* buffer,
                                       int32_t length);
using LbsOsNvsFileWriteFn = int32_t (*)(int32_t fileId, int32_t index, const uint8_t* buffer,
                                        int32_t length);
// Milliseconds of a monotonic clock, wrapping at 32 bits; 0 means "no time".
using LbsOsGetMsTimeFn = uint32_t (*)();
using LbsOsMemAllocFn = void* (*)(int32_t size);
using LbsOsMemDeAllocFn = void (*)(void* block);
// Result: a timer identifier, 0 on failure.
using LbsOsTimerCreateFn = int32_t (*)();
using LbsOsTimerDestroyFn = void (*)(int32_t timer);
// Result: 1 when armed.
using LbsOsTimerArmFn = int32_t (*)(int32_t timer, int32_t milliseconds);
using LbsOsTimerDisarmFn = void (*)(int32_t timer);

struct LbsOsCallbacks {
    LbsOsAssertFn assert = nullptr;
    LbsOsLogFn log = nullptr;
    LbsOsConnectionRequestFn cbLbsOsConnectionRequest = nullptr;
    LbsOsConnectionWriteFn cbLbsOsConnectionWrite = nullptr;
    LbsOsConnectionCloseFn cbLbsOsConnectionClose = nullptr;
    LbsOsNvsFileOpenFn cbLbsOsNvsFileOpen = nullptr;
    LbsOsNvsFileCloseFn cbLbsOsNvsFileClose = nullptr;
    LbsOsNvsFileReadFn cbLbsOsNvsFileRead = nullptr;
    LbsOsNvsFileWriteFn cbLbsOsNvsFileWrite = nullptr;
    LbsOsGetMsTimeFn cbLbsOsGetMsTime = nullptr;
    LbsOsMemAllocFn cbLbsOsMemAlloc = nullptr;
    LbsOsMemDeAllocFn cbLbsOsMemDeAlloc = nullptr;
    LbsOsTimerCreateFn cbLbsOsTimerCreate = nullptr;
    LbsOsTimerDestroyFn cbLbsOsTimerDestroy = nullptr;
    LbsOsTimerArmFn cbLbsOsTimerArm = nullptr;
    LbsOsTimerDisarmFn cbLbsOsTimerDisarm = nullptr;
};

// Storage modes of cbLbsOsNvsFileOpen.
inline constexpr int32_t kLbsNvsModeRead = 1;
inline constexpr int32_t kLbsNvsModeWrite = 2;
inline constexpr int32_t kLbsNvsModeReadWrite = 3;

// Host file ids of the library's files.
inline constexpr int32_t kLbsFileIdOrbit = 0;
inline constexpr int32_t kLbsFileIdLearnedCells = 1;
inline constexpr int32_t kLbsFileIdDownloadedCells = 3;
inline constexpr int32_t kLbsFileIdLearnedWlan = 4;
inline constexpr int32_t kLbsFileIdDownloadedWlan = 5;
