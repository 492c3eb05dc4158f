#include "engine/navigation/LxPeKF.h"

// Until the first-fix solver is in, the filter never starts from an epoch of
// its own: it waits for a reference position.
int LxPeKF::SetMsmtFirstFix(LxPePosSolution* fix) {
    (void)fix;
    return 0;
}
