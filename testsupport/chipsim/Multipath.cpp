/*
 * Finds a satellite's echo by number and turns it into a correlation shape, from which At sums the
 * direct and echo triangles; a null echo leaves the direct path alone.
 */
#include "testsupport/chipsim/Multipath.h"

#include <algorithm>
#include <cmath>

namespace testsupport {

const Echo* Multipath::Of(uint8_t prn) const {
    for (const Echo& e : echoes) {
        if (e.prn == prn) {
            return &e;
        }
    }
    return nullptr;
}

EchoShape EchoShape::None(double halfWidth) {
    EchoShape s;
    s.halfWidth = halfWidth;
    return s;
}

EchoShape EchoShape::Of(const Echo* echo, double tapsPerChip, double halfWidth) {
    EchoShape s = None(halfWidth);
    if (echo != nullptr) {
        // Divided by 20, not 10, because the ratio is of amplitudes: 6 dB gives about 2.0.
        s.amplitude = std::pow(10.0, echo->levelDb / 20.0);
        s.delay = echo->delayChips * tapsPerChip;
    }
    return s;
}

double EchoShape::At(double fromDirect) const {
    auto triangle = [&](double d) { return std::max(0.0, 1.0 - std::fabs(d) / halfWidth); };
    return triangle(fromDirect) + amplitude * triangle(fromDirect - delay);
}

}  // namespace testsupport
