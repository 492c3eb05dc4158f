/*
 * Works out the level a satellite arrives with at a given moment: a fade beats a fixed level,
 * which in turn replaces both the elevation's level and the offset.
 */
#include "testsupport/chipsim/SignalLevels.h"

namespace testsupport {

bool SignalLevels::Faded(uint8_t prn, double secondsFromOrigin) const {
    for (const SignalFade& f : fades) {
        if (f.prn == prn && secondsFromOrigin >= f.fromS && secondsFromOrigin < f.toS) {
            return true;
        }
    }
    return false;
}

double SignalLevels::Cn0(uint8_t prn, double elevationCn0, double secondsFromOrigin) const {
    if (Faded(prn, secondsFromOrigin)) {
        return kNoSignalDbHz;
    }
    // With several entries for a PRN, the first counts.
    for (const FixedSignal& f : fixed) {
        if (f.prn == prn) {
            return f.cn0DbHz;
        }
    }
    return elevationCn0 + offsetDb;
}

}  // namespace testsupport
