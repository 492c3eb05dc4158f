/*
 * Loads a filter solution into the real-time record and returns the course-stability history to
 * its starting state.
 */
#include "engine/navigation/LxPeSkfRt.h"

#include "engine/navigation/LxPeKF.h"

void LxPeSkfRt::CopyFromSolution(const LxPeKfSolution& solution) {
    lms = solution.rtLms;
    tt = solution.rtLms;
    lla[0] = solution.rtLatDeg;
    lla[1] = solution.rtLonDeg;
    lla[2] = solution.rtAltM;
    dts = solution.rtDts;
    varN = solution.horizontalVarM2[0];
    varE = solution.horizontalVarM2[1];
    covN = solution.horizontalCov[0];
    covE = solution.horizontalCov[1];
    covNE = solution.horizontalCov[2];
    estPosErr = solution.estPosErrM;
}

void LxPeSkfRt::ResetStch() {
    stchTrack = kStchEmpty;
    for (double& entry : stchHistory) {
        entry = kStchEmpty;
    }
    // These match the initialisers in the struct, so both places must change together. The stchOut
    // values are left alone.
    stchChangeSum = 25.13274122871832;
    stchVar = 9.869604401089338;
}
