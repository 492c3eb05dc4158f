#pragma once

namespace velmora {

inline constexpr int MAX_SIGNAL_HANDLERS = 20;

// Installs GpsHalSignalHandler for `sig` and records the handler it replaced
// so that fatal signals can be passed on to it.
void GpsHalSignalRegister(int sig);

// The daemon's signals, in the order they are registered.
void GpsHalInstallSignalHandlers();

void GpsHalSignalHandler(int sig);

// The name used in log lines ("UNKNOWN" when none is listed).
const char* GpsHalSignalName(int sig);

// True while the handler runs: the log must then neither lock nor allocate.
bool GpsHalInSignalHandler();

// Test hook: forgets every registration (the installed dispositions stay).
void GpsHalResetSignalRegistryForTest();

}  // namespace velmora
