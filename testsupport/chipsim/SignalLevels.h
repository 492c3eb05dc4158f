#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

// A satellite's signal gone for a while (a building, a tunnel), in seconds
// after the levels' origin: from fromS (included) to toS (excluded).
struct SignalFade {
    uint8_t prn = 0;
    double fromS = 0.0;
    double toS = 0.0;
};

// A satellite whose C/N0 does not follow its elevation.
struct FixedSignal {
    uint8_t prn = 0;
    double cn0DbHz = 0.0;
};

// The C/N0 each satellite arrives with: the antenna's level by elevation
// moved by an offset, or a fixed value, and nothing at all during a fade.
struct SignalLevels {
    // What a faded satellite gives: far below any correlator's noise.
    static constexpr double kNoSignalDbHz = -100.0;

    double offsetDb = 0.0;
    std::vector<FixedSignal> fixed;
    std::vector<SignalFade> fades;

    // The C/N0 of a satellite at an elevation, secondsFromOrigin after the
    // origin the fades count from; elevationCn0 is the antenna's level at
    // that elevation.
    double Cn0(uint8_t prn, double elevationCn0, double secondsFromOrigin) const;
    bool Faded(uint8_t prn, double secondsFromOrigin) const;
};

// The receiver's clock against GPS time: it reads biasS ahead at the
// origin and gains driftPpb parts per billion from then on, so that every
// pseudorange grows by the bias and every Doppler drops by the drift's
// share of the carrier.
struct ReceiverClock {
    double biasS = 0.0;
    double driftPpb = 0.0;

    double BiasAt(double secondsFromOrigin) const {
        return biasS + driftPpb * 1e-9 * secondsFromOrigin;
    }
    double Drift() const { return driftPpb * 1e-9; }
};

}  // namespace testsupport
