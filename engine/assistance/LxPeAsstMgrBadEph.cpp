// The hub's bad-ephemeris flag as the navigation filter reads it at the
// start of each navigation step.

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeGlnEphMgr.h"

bool LxPeAsstMgr::TakeBadEph() {
    bool bad = gpsEph_.TakeFoundBad();
    bad = qzssEph_.TakeFoundBad() || bad;
    if (links_.glnEph != nullptr) {
        bad = links_.glnEph->TakeSuspectedBadDecode() || bad;
    }
    return bad;
}
