#pragma once

#include <cstdint>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxSet.h"
#include "engine/navigation/LxPeLsq.h"
#include "engine/navigation/LxPeSkfRt.h"
#include "engine/navigation/LxRoadSegTable.h"

// The records, views and state of the filter's track-and-speed filter, its
// along/cross-track correction and its real-time output.

// One track-and-speed sample derived from a velocity.
struct LxPeTsSample {
    double track = 0.0;  // rad in [0, 2 pi)
    double dTrackSigma2 = 1000000.0;
    double speed = 0.0;  // m/s
    double vD = 0.0;
    double speedCopy = 0.0;
    double speedVar = 1000000.0;
    uint8_t bTrackValid = 0;
    uint8_t bSpeedValid = 0;
};

// The early static average of the first fixes.
struct LxPeKfStaticTs {
    double dSpeedVar = 0.0;
    double dSpeed = 0.0;
    double dTrackVar = 0.0;
    double dTrack = 0.0;
    uint32_t count = 0;
    uint8_t bValid = 0;
};

// A position offset in along- and cross-track metres with its covariance.
struct LxPeAlongCross {
    double dN = 0.0;
    double dE = 0.0;
    double spare[2] = {};
    double along = 0.0;
    double cross = 0.0;
    double varAlong = 0.0;
    double varCross = 0.0;
    double covAlongCross = 0.0;
    uint32_t time = 0;
};

// What the track-and-speed steps read of dead reckoning beyond what LxPeDr
// holds today, and the dead-reckoning operations they call.
struct LxPeKfDrState {
    uint8_t headingAvailable = 0;
    double headingDeg = 0.0;
    double headingVar = 0.0;  // rad^2
    double headingSigmaDeg = 0.0;
    uint8_t gyroHeadingAvailable = 0;
    double gyroHeadingDeg = 0.0;
    uint8_t turnRateValid = 0;
    float turnRateDps = 0.0f;
    float turnRateSigmaDps = 0.0f;
    uint8_t motionFlag = 0;
    int32_t motionState = 0;  // 1 stationary, 6 frozen
    uint8_t motionStateValid = 0;
    int32_t turnState = 0;  // 1: no turn
    int32_t motionClass = 0;
    uint8_t speedAvailable = 0;
    double speed = 0.0;
    float smoothingFactor = 0.5f;
    uint8_t accZeroSpeed = 0;
    uint32_t lastGnssInputLms = 0;
    double latestTurn[2] = {};  // newest entry of each turn history
};

class LxPeKfTsDrView {
  public:
    virtual LxPeKfDrState& State() = 0;
    virtual void CheckStationary(uint8_t speedValid, double speed, double speedVar,
                                 int rrCount) = 0;
    virtual void CheckGyro(const LxPeTsSample& sample, int rrCount, int strongRrCount,
                           uint8_t multipath, uint32_t lms) = 0;
    // Nonzero vetoes the course-stability output.
    virtual int StchVeto() const = 0;
    virtual void UpdateHeading(const LxPeSkfRt& rt, const LxPeTsSample& sample, double trackRad,
                               uint8_t usable) = 0;
    // False when the gyro heading is older than the limit (s).
    virtual bool IsGyroFresh(uint32_t lms, int limitS) const = 0;
    // True: take the gyro heading rather than the dead-reckoning heading.
    // *withdraw asks for the heading to be dropped altogether.
    virtual bool UseGyroHeading(uint8_t* withdraw) = 0;
    // Clears the heading-available flag and its two companion flags.
    virtual void WithdrawHeading() = 0;

  protected:
    ~LxPeKfTsDrView() = default;
};

// Where the real-time output goes: the fix report builder and the filter's
// store of recent positions.
class LxPeKfRtOutView {
  public:
    virtual void BuildReport(const LxPeSkfRt& record) = 0;
    virtual void StorePosition(const LxPeSkfRt& record, const LxPeLla& lastGood) = 0;

  protected:
    ~LxPeKfRtOutView() = default;
};

// A displacement of the real-time position over dt.
struct LxPeTsDisplacement {
    double dN = 0.0;
    double dE = 0.0;
    double varN = 0.0;
    double varE = 0.0;
    uint32_t time = 0;
};

// The filter's track-and-speed state. The members marked "filter" are the
// filter core's values these steps read; until the core keeps them itself
// it writes them here.
struct LxPeKfTsState {
    static constexpr double kLlcEmpty = -10000.0;

    // filter: the state (north velocity 1, east 3, clock drift 5) and what
    // the position manager decides per epoch
    double x[9] = {};
    float fHdop = 99.0f;
    int32_t raim = 0;
    int32_t m_eDyn = 0;  // walking 0, city 1, driving 2, no measurement 3
    uint32_t m_fnReset = 0;
    uint32_t m_cGnssSettle = 0;
    uint8_t bTightConvergeFlag = 0;
    uint8_t m_bMpath = 0;
    uint8_t bInTunnel = 0;
    uint8_t m_bExtLocOnly = 0;
    uint8_t m_bDrInputOff = 0;
    uint8_t m_bTunnelHoldOff = 0;
    int16_t m_cTunnelHold = 0;
    uint8_t airborne = 0;
    uint8_t m_bKfUpdated = 0;
    uint8_t m_bStrictWalk = 0;
    uint8_t m_bPosUsable = 0;
    uint32_t m_lmsMsmt = 0;
    uint32_t m_lmsFix = 0;
    uint32_t m_lmsEpoch = 0;
    uint32_t m_lmsPrevUpdate = 0;
    uint32_t m_lmsRecentPosStored = 0;
    uint32_t m_lmsStationaryRef = 0;
    LxPeLla m_lastGoodLla = {0.0, 0.0, 0.0};
    LxSet96 dopplerSvs;
    int8_t m_cNbPrMeas = 0;
    int8_t m_cNbPrExcluded = 0;
    double altAidSigma = 0.0;
    uint32_t asstHold = 0;
    int32_t raimWord = 0;
    uint32_t cacheRefLms = 0;
    double requestPosition[3] = {};  // what velocity requests point at

    // velocity input
    LxPeLsqVelResult m_stLSVel;  // m_stPersistents.m_stLSVel
    LxPeLsqVelResult m_stStaticLsVel;
    LxPeKfStaticTs m_stStaticTs;
    int16_t m_sStrongRrDbm = -135;
    int8_t m_cNbRrUsed = 0;
    int8_t m_cNbStrongRrUsed = 0;
    int8_t m_cNbStrongRrPrev = 0;
    uint8_t m_bRrPassLast = 0;
    uint32_t m_lmsLsVelSet = 0;
    uint32_t m_lmsTsLast = 0;
    uint8_t m_bLowSpeedTrack = 0;
    double m_dMotionTrend = 0.1;
    float m_fGlideLimit = 10.0f;
    uint8_t m_bHeldTrack = 0;
    double m_dHeldTrack = 0.0;

    // update
    float m_fTrackRateNoise = 0.1f;  // rad/s
    float m_fZeroSpdFloorScale = 99.0f;
    uint8_t m_bTunnelExit = 0;
    uint8_t m_bTrackUseSwitch = 1;
    uint8_t m_bStchLowSpeedOk = 0;
    uint32_t m_lmsTsRef = 0;
    int32_t m_msTsOutage = 60000;

    // along/cross-track consistency ("LLC")
    double llcAlong[3] = {kLlcEmpty, kLlcEmpty, kLlcEmpty};  // newest last
    double llcCross[3] = {kLlcEmpty, kLlcEmpty, kLlcEmpty};
    double llcAngle[3] = {kLlcEmpty, kLlcEmpty, kLlcEmpty};
    uint8_t llcCount = 0;
    uint32_t llcTime = 0;
    uint32_t llcLowSpeedLms = 0;
    uint32_t llcAlongCorrLms = 0;  // the filter's last along-track correction
    uint32_t llcTurnLms = 0;
    uint32_t llcRefLms = 0;
    LxPeLla llcRefLla = {0.0, 0.0, 0.0};
    uint8_t m_bLlc = 0;
    int32_t m_iRoadLink = -1;
    uint8_t m_cRoadType = 0;
    uint8_t m_bRoadLinkFlag = 0;
    uint8_t m_bLlcHold = 0;
    double m_dSmVar[3] = {1.0, 1.0, 1.0};
    uint32_t m_lmsMoving = 0;

    // real-time output
    uint32_t m_lmsZeroSpdCue = 0;
    float m_fMotionCue = 0.1f;
    uint32_t spdSmoothStartLms = 0;
    uint8_t spdSmoothStartKnown = 0;
};
