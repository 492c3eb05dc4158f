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

// What SIGINT and SIGTERM do after their line is logged. Null (the default)
// is the daemon's one-time shutdown followed by exit status 0; a program
// that shares the registry installs its own. The hook runs in the signal
// handler and must be async-signal-safe; when it returns, the handler does.
using GpsHalTerminationHook = void (*)(int sig);
void GpsHalSetTerminationHook(GpsHalTerminationHook hook);

// Test hook: forgets every registration (the installed dispositions stay).
void GpsHalResetSignalRegistryForTest();

}  // namespace velmora
