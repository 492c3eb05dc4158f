#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// The chip-link tests of the control pipe's "asic" lines, applied to the
// bytes that cross the link: the next skip-read (skip-write) bytes read from
// (written to) the chip are dropped, as if lost on the line, and the next
// damage-read (damage-write) bytes after them arrive inverted, as a line
// that flips bits. Each counter falls by the bytes it took; negative counts
// act as 0. Returns the number of bytes left in `out` (room for `length`).
size_t GpsHalApplyChipLinkFaults(bool read, const uint8_t* in, size_t length, uint8_t* out);

// Whether a test counter of that direction is still running.
bool GpsHalChipLinkFaultsPending(bool read);

}  // namespace velmora
