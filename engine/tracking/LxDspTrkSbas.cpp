#include "engine/tracking/LxDspTrk.h"

// The pairing of an SBAS track's coded symbols. The rate-1/2 code sends two
// symbols of 2 ms for each data bit, and a track that found the signal
// without knowing the satellite's time starts its packets on any symbol:
// half the time on the second of a pair, which the decoder turns into a
// stream of errors (the code's own shape keeps it from reaching every
// second symbol). The search object counts those errors and, once they
// stay high, restarts the track with its Viterbi flag set; the new track
// starts one symbol later, so that its packets begin on a pair.

namespace {

constexpr double kSbasSymbolS = 0.002;

}  // namespace

double LxDspTrk::SbasPairingShiftS(double d) {
    return adapter_->IsViterbiGood() ? kSbasSymbolS * (1.0 - d) : 0.0;
}
