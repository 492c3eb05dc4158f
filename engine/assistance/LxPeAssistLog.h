#pragma once

#include <cstdint>

// Assertion and zone-filtered log lines of the assistance and time managers.
// Both go through the loaded engine's utilities; without a loaded engine they
// do nothing.
void lxpe_Assert(const char* module, int line);
// The engine's formatter takes every integer as 32 bits, "%lu" included.
void lxpe_Log(uint8_t zone, const char* format, ...);
