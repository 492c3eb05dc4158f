#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

// A reflected copy of a satellite's signal (a wall, a hillside): it arrives
// delayChips after the direct path, levelDb stronger (positive) or weaker
// than it. Where the direct path is shaded and the reflection is not, the
// echo is the stronger one.
struct Echo {
    uint8_t prn = 0;
    double delayChips = 0.0;
    double levelDb = 0.0;
};

// The echoes of the sky: at most one a satellite.
struct Multipath {
    std::vector<Echo> echoes;

    // The satellite's echo, or null.
    const Echo* Of(uint8_t prn) const;
};

// What a correlator sees of a path and its echo: both correlation
// triangles (each halfWidth wide a side, in the vector's own units) summed
// in amplitude, the echo's delay given in those units. The code search's
// peak, on which the chip centres its vector, is the stronger path's.
struct EchoShape {
    double amplitude = 0.0;  // the echo's amplitude against the direct path's
    double delay = 0.0;      // in the vector's units (taps)
    double halfWidth = 1.0;

    // No echo: the direct path alone.
    static EchoShape None(double halfWidth);
    // The echo in a vector of tapsPerChip taps a chip.
    static EchoShape Of(const Echo* echo, double tapsPerChip, double halfWidth);
    // Whether the chip's code search peaks on the echo.
    bool EchoStronger() const { return amplitude > 1.0; }
    // Where the strongest path lies from the direct path, in taps.
    double StrongestFromDirect() const { return EchoStronger() ? delay : 0.0; }
    // The strongest path's amplitude against the direct path's.
    double StrongestAmplitude() const { return EchoStronger() ? amplitude : 1.0; }
    // The correlation at a tap offset from the direct path's peak, in units
    // of the direct path's height.
    double At(double fromDirect) const;
};

}  // namespace testsupport
