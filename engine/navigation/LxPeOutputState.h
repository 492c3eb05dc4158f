#pragma once

#include <cstdint>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxSet.h"
#include "engine/navigation/LxPeKfAid.h"
#include "engine/navigation/LxPeLsq.h"
#include "engine/navigation/LxPeSolutionBlocks.h"
#include "engine/navigation/LxPeStraightTrack.h"

// The records, views and state of the filter's fix output, its
// least-squares cross-check, the stored accurate positions, the route
// constraint, the low-power decision and the time-to-first-fix report.

// What the route constraint reaches outside the filter and that no component
// here provides yet: the filter's prediction onto a matched road point.
// Without this view the state is not moved.
class LxPeKfOutputView {
  public:
    // Moves the filter's state onto a matched road point with its heading.
    virtual void PredictKfTo(const LxPeLla& point, double headingRad) = 0;

  protected:
    ~LxPeKfOutputView() = default;
};

// What the fix output reads of the epoch besides the real-time record; the
// position manager fills it before the output step.
struct LxPeKfOutputEpoch {
    uint8_t skfRunning = 0;
    uint8_t startedFromPosition = 0;
    uint8_t drPosValid = 0;    // dead reckoning's position is usable
    uint8_t drAccelStill = 0;  // the accelerometer reports stillness
    uint8_t drHeading = 0;     // a dead-reckoning heading applies
    uint8_t drSensorKind = 0;
    uint8_t extLocUsed = 0;
    uint8_t extLocConfidence = 0;
    uint8_t extLocVerified = 0;
    int cLoc = 0;
    int nPr = 0;
    uint8_t holdFlag = 0;        // the hold of the measurement update
    uint8_t recentWeakHold = 0;  // a hold within 2 s with a weak-confirmed time just before
    uint8_t tightConverge = 0;
    uint8_t flightState = 0;
    uint8_t inTunnel = 0;
    int16_t tunnelCountdown = 0;
    uint8_t routeHeldKeepMatch = 0;
    uint8_t lsqRan = 0;
    uint8_t kfStatus = 0;
    uint8_t perEpochKfByte = 0;
    uint8_t slowMotionHold = 1;
    uint8_t altitudeCalibration = 0;
    uint8_t kfConfiguration = 0;
    uint8_t extAltValid = 0;
    uint8_t extAltFirstStatus = 0;
    double extAltM = 0.0;
    double extAltSigmaM = 0.0;
    double timeOffsetVar = 0.0;  // s^2
    double biasVar = 0.0;        // m^2
    double secondErrorValue = 0.0;
    LxSet96 usedSvs;
    uint32_t usedSetWords[3] = {};
    LxSet96 recordSets[3];
    double hdop = 99.0;
    double pdop = 99.0;
    double vdop = 99.0;
};

// The real-time record copy L of the output step: what it carries beyond the
// real-time record.
struct LxPeKfOutputTrack {
    uint8_t historyLength = 0;  // n: speed history length of the output filter
    uint8_t earlyValid = 0;     // m: the early speed estimate
    double earlySpeed = 0.0;
    double earlySpeedVar = 0.0;
    double earlyHeading = 0.0;
    double earlyHeadingVar = 0.0;
    uint8_t headingUpdated = 0;
    uint8_t speedUpdated = 0;
    double filteredTrackRad = 0.0;
};

// What the fix output keeps from one epoch to the next.
struct LxPeKfOutputState {
    double storedSpeed = 0.0;
    double storedTrack = 0.0;
    LxPeLla storedPosition = {0.0, 0.0, 0.0};
    uint32_t lastOutputLms = 0;
    uint8_t previousTrackStored = 0;
    int8_t confirmCount = 0;
    uint32_t confirmLms = 0;
    uint8_t speedZeroed = 0;
    uint8_t noZeroing = 0;
    uint8_t headingValidForOutput = 0;
    uint8_t headingLatch = 0;
    uint8_t keepSpeed = 0;
    uint32_t accurateFixes = 0;  // fixes with an accuracy of at most 50 m
    LxPeStraightTrack straightTrack;
};

// The first-fix solution the output can report from.
struct LxPeKfFirstFixOut {
    LxPeLla position = {0.0, 0.0, 0.0};
    double estAccM = 0.0;
    LxSet96 svs;
    uint32_t setWords[3] = {};
    double hdop = 99.0;
    double vdop = 99.0;
    double timeOffsetS = 0.0;
    double timeUncS = 0.0;
    double clockBiasM = 0.0;
    double clockBiasSigmaM = 0.0;
    uint8_t speedValid = 0;
    uint8_t headingValid = 0;
    double speedMps = 0.0;
    double speedVar = 0.0;
    double headingRad = 0.0;
    double headingVar = 0.0;
};

// The least-squares view of the epoch.
struct LxPeKfLsqRecord {
    uint8_t valid = 0;
    uint8_t status = 0;
    double latDeg = 0.0;
    double lonDeg = 0.0;
    double altM = 0.0;
    double clockM = 0.0;
    float dops[2] = {};
    double errors[2] = {400.0, 400.0};
    int16_t svCount = 0;
    uint8_t horizontalValid = 0;
    float speed = 0.0f;
    float headingRad = 0.0f;
    float headingSigmaDeg = 0.0f;
    uint8_t verticalValid[2] = {};
    float upSpeed = 0.0f;
    float upSigma = 0.0f;
    float upSigma18 = 0.0f;
    double previousUp = 0.0;
    uint32_t previousUpLms = 0;
    uint32_t lms = 0;  // time of the stored solution; 0 = none
    double residuals[12] = {};
    int16_t residualCount = 12;
};

// The user-dynamics classification and the multipath flag.
struct LxPeKfDynState {
    int32_t mode = 0;  // 0 walking, 1 city, 2 driving
    double speeds[3] = {};
    uint8_t speedCount = 0;
    uint8_t speedIndex = 0;
    // Both start at the first epoch's time (timesStarted set then).
    uint32_t lmsAbove194 = 0;
    uint32_t lmsMoving = 0;
    uint8_t timesStarted = 0;
    int16_t vetter = 0;
    uint8_t mpath = 0;
    uint32_t mpathOffLms = 0;
    uint8_t vetterEvent = 0;
    uint8_t vetterCompleted = 0;
    float vetterMetric = 0.0f;
    // The completed byte as the last counter update saw it.
    uint8_t vetterCompletedSeen = 0;
};

// What the dynamics step reads of the epoch.
struct LxPeKfDynEpoch {
    uint8_t settingsMode = 0;  // the settings' dynamics mode
    uint8_t drSensorKind = 0;
    uint8_t ignoreRomAlm = 0;
    uint8_t terrainFound = 0;  // the terrain region lookup at the SKF position hit
    uint8_t qaFailed = 0;      // integer-QA failure state 1
    uint8_t navConfigBit11 = 0;
    uint8_t drActive = 0;
    uint8_t drAccelReceiving = 0;
    uint8_t drStatic = 0;
    uint8_t drPosValid = 0;
    uint8_t navigating = 0;
    uint8_t speedValid = 0;
    double speed = 0.0;
    int svCount = 0;
    uint32_t skfLms = 0;
    uint32_t skfStartLms = 0;
    uint32_t solutionLms = 0;
    uint8_t lsqSpeedValid = 0;  // the least-squares cross-check at walking
    double lsqSpeed = 0.0;
};

// The route matcher.
struct LxPeKfRouteState {
    uint8_t enabled = 0;
    int32_t segment = -1;
    int32_t previous = -1;
    int32_t beforePrevious = -1;
    float segmentHeadingRad = 0.0f;
    double alongM = 0.0;
    uint8_t vehicle = 0;
    uint8_t keepMatch = 0;
    uint8_t pedestrianSearch = 0;
    uint8_t stop = 0;
    uint8_t headingOff = 0;
    uint8_t reverseOnly = 0;
    uint8_t sameDirectionOnly = 0;
    uint8_t sampleFed = 0;
    uint8_t extLocVerification = 0;
};

// The low-power decision's memory.
struct LxPeKfLowPowerState {
    float storedTrackDeg = 0.0f;
    uint32_t storedLms = 0;
    uint32_t refusalLms = 0;
    int16_t failures = 0;
    uint8_t enabledLatch = 0;
    uint8_t request = 0;
};

// What the low-power decision reads besides the real-time record.
struct LxPeKfLowPowerInputs {
    uint8_t fixValid = 0;
    int16_t vetterState = 0;
    uint32_t timeStatus = 0;  // bit 3: time of week known
    uint8_t drTurning = 0;
    uint8_t feature11 = 0;  // the settings feature bit 11, where no settings are linked
};

// The position-source state: the external-location verification and what
// the flags are judged from this epoch.
struct LxPeKfPosSrcState {
    uint32_t extLocVerifState = 0;
    uint32_t extLocVerifResult = 0;
    uint8_t solutionPresent = 0;
    uint8_t timeUsable = 0;
    int nPr = 0;
    int nRr = 0;
    uint8_t fineTime = 0;
    int minPr = 0;
    int minPrFirstFix = 0;
    int skfPrCount = 0;
    uint8_t extLocUsed = 0;
    uint8_t extAltValid = 0;
    uint8_t extAltFirstStatus = 0;
    int cAl = 0;
    uint8_t extLocPacked = 0;
    int cLoc = 0;
    uint8_t verifiedByTime = 0;
    uint8_t holdPacked = 0;
    uint8_t drSlowMotion = 0;
};

// One fix of the first request's list.
struct LxPeKfTtffFix {
    uint32_t lms = 0;
    double eaM = 0.0;
    uint32_t accMaskM = 0;
};

// An orbit source: its SVs and a value (s) per SV id.
struct LxPeKfTtffOrbits {
    LxSet96 svs;
    int32_t valueS[71] = {};
};

// What the time-to-first-fix report reads of the start and of the first fix.
struct LxPeKfTtffInputs {
    static constexpr int kMaxVisible = 36;

    uint8_t firstFixWritten = 0;
    uint32_t firstFixLms = 0;
    LxSet96 firstFixSvs;
    // The first request's fix statistics.
    int32_t unpublished = 0;
    int32_t listed = 0;
    const LxPeKfTtffFix* fixes = nullptr;
    LxPeKfTtffFix firstPublished;
    uint32_t reqMs = 0;
    // GPS time of now.
    uint32_t lmsNow = 0;
    uint16_t week = 0;
    double towS = 0.0;
    // The time manager's start record.
    uint8_t initTimeAvailable = 0;
    uint32_t sleepS = 0;
    uint32_t initLms = 0xFFFFFFFFu;
    uint32_t initTowMs = 0;
    double initCorrectionMs = 0.0;
    uint32_t initUncUs = 0;
    double initUncUsD = 0.0;
    // The stored frequency estimate.
    uint8_t initFreqValid = 0;
    int16_t freqOffsetPpb = 0;
    int16_t freqUncPpb = 0;
    uint16_t freqWeek = 0;
    uint32_t freqMs = 0;
    // The reference position snapshot's age (s).
    uint32_t snapshotAgeS = 0;
    // The range-aiding list: SV ids and elevations (degrees).
    int aidCount = 0;
    uint8_t aidSv[kMaxVisible] = {};
    double aidElevationDeg[kMaxVisible] = {};
    LxPeKfTtffOrbits broadcast;
    LxPeKfTtffOrbits xeo;
    LxPeKfTtffOrbits ruxe;
    // Times of LMS 0.
    uint16_t lms0Week = 0;
    uint32_t lms0TowMs = 0;
    int32_t lms0N4 = 0;
    int32_t lms0Nt = 0;
    uint32_t lms0TodMs = 0;
    int32_t utcDate[5] = {};  // year, month, day, hour, minute
    double utcSeconds = 0.0;
    int32_t utcOffsetMs = 0;
    uint32_t utcKnownLms = 0;
    uint32_t utcSource = 0;  // 0..5
    uint32_t gpsTimeKnownLms = 0;
    uint32_t glnsTimeKnownLms = 0;
    uint32_t gpsNavLms = 0;
    uint32_t glnsNavLms = 0;
    // First GPS subframe, first GLONASS string (LMS 0 = none) and the first
    // epochs with at least four GPS, GLONASS and any SVs.
    uint32_t gpsSubframeLms = 0;
    uint32_t gpsSubframeId = 0;
    uint32_t glnsStringLms = 0;
    uint32_t glnsStringNumber = 0;
    uint32_t minGpsLms = 0;
    uint32_t minGlnsLms = 0;
    uint32_t minAllLms = 0;
    // Time of week (ms) of an LMS; null gives the LMS itself.
    uint32_t (*towOf)(uint32_t lms) = nullptr;
};

// The verdicts of the time-to-first-fix report.
struct LxPeKfTtffResult {
    const char* startType = "Cold";
    bool timeOk = false;
    bool freqOk = false;
    bool posOk = false;
    int visible = 0;
    int nBroadcast = 0;
    int nXeo = 0;
    int nRuxe = 0;
    const char* actualGnss = "GPS";
    const char* expectedGnss = "GPS";
    double expectedS = 0.0;
    double actualS = 0.0;
    double trackS = 0.0;
};

// What the route constraint reads of the epoch besides the filter state.
struct LxPeKfRouteEpoch {
    uint32_t refFixCount = 0;  // the SKF's reference fix count
    int16_t tunnelCountdown = 0;
    uint8_t kfPredicted = 0;
    uint8_t tightConverge = 0;
    // The least-squares request of the independent check; null skips it.
    const LxPeLsqRequest* lsqRequest = nullptr;
};
