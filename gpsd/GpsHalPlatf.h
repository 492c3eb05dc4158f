#pragma once

#include <cstdint>
#include <string>

#include "gpsd/IVlmrGpsHalLog.h"

namespace velmora {

// The pieces of the platform initialisation that other parts of the daemon
// supply: the log back ends, the NMEA FIFOs, the control pipe, the chip's
// power line and serial link.
class IGpsHalPlatfLayer {
  public:
    virtual ~IGpsHalPlatfLayer() = default;
    // The back end for a "Log" value of 0 to 3; null keeps the current one.
    virtual IVlmrGpsHalLog* CreateLogBackend(int log) = 0;
    virtual void GpsHalNmeaInit() = 0;
    virtual void GpsHalCtrlPipeOpen() = 0;
    // Power lines initialised, serial link bound and registered with the main loop.
    virtual void InitChipLink() = 0;
};

// Initialises the platform layer once at start-up; an invalid "Log" value
// stops the process.
void GpsHalPlatfInit(IGpsHalPlatfLayer& layer);

// Creates each missing directory of `path` from the root down (mode 0700).
// Returns 0, or -1 with errno set.
int GpsHalMakeDirectory(const char* path, bool log_errors);
int GpsHalMakeDirectoryAndLog(const char* path);

// Non-volatile store of the engine. A write goes to a temporary file next
// to the store, which replaces the store only when it is closed, so a crash
// during a write leaves the previous store in place.
void GpsHalPlatfNvStorageInit();
int GpsHalNvStgOpenRead();   // 1 opened, 0 failed
int GpsHalNvStgOpenWrite();  // 1 opened, 0 failed
int16_t GpsHalNvStgRead(void* buffer, int length);
int16_t GpsHalNvStgWrite(const void* buffer, int length);
void GpsHalNvStgClose();
// The store's full name (before resolution against the platform root).
std::string GpsHalNvStgFileName();

}  // namespace velmora
