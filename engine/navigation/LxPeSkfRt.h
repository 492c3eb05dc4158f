#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"

struct LxPeKfSolution;

// The filter's real-time output: the last fix moved on with the filter's
// track and speed between Kalman updates, and the track-and-speed filter's
// own histories. Copies copy everything, the satellite set included.
struct LxPeSkfRt {
    static constexpr double kStchEmpty = -500.0;
    static constexpr double kSlowSpeedEmpty = -1.0;
    static constexpr double kUnknownVar = 1000000.0;

    double varN = 0.0;  // m^2
    double varE = 0.0;
    double track = 0.0;  // rad in [0, 2 pi)
    double speed = 0.0;  // m/s
    // Speed, its variance and lms when the last range-rate velocity was
    // accepted: what a tunnel exit falls back to.
    double entrySpeed = 0.0;
    double entrySpeedVar = kUnknownVar;
    uint32_t entryLms = 0;
    double vD = 0.0;
    double speedRaw = 0.0;
    double lla[3] = {};     // degrees, degrees, m
    double llaFix[3] = {};  // taken with the last good position
    double altSmooth = 0.0;
    double altSigma = 0.0;
    double trackVar = kUnknownVar;  // rad^2
    double speedVar = kUnknownVar;  // (m/s)^2
    double reserved1[2] = {};
    double estPosErr = 0.0;  // m
    double reserved2 = 0.0;
    double trackSmooth = 0.0;
    // Course stability ("STCH"): smoothed track, newest entry first.
    double stchTrack = kStchEmpty;
    double stchHistory[4] = {kStchEmpty, kStchEmpty, kStchEmpty, kStchEmpty};
    double stchChangeSum = 25.13274122871832;
    // Speed stability ("SLOWSPEED").
    double slowSpeed = kSlowSpeedEmpty;
    double slowHistory[4] = {kSlowSpeedEmpty, kSlowSpeedEmpty, kSlowSpeedEmpty, kSlowSpeedEmpty};
    double slowVariation = 100.0;
    double stchVar = 9.869604401089338;
    double stchOutTrack = 0.0;
    double stchOutVar = 0.0;
    uint8_t stchOutValid = 0;
    // Copies of the filter's north and east position variances and covariance.
    double covN = 0.0;
    double covE = 0.0;
    double covNE = 0.0;
    double vNs = 0.0;  // smoothed velocity, m/s
    double vEs = 0.0;
    double reserved3 = 0.0;
    double speedSmooth = 0.0;
    double cosTrack = 1.0;
    double sinTrack = 0.0;
    double trackCached = 0.0;
    uint32_t tt = 0;   // time tag of the propagated position, ms
    uint32_t lms = 0;  // receiver time the record refers to, ms
    int32_t dts = 0;   // ms
    uint8_t bPosUsable = 0;
    uint8_t bAccurateFix = 0;  // a valid fix with estPosErr of 50 m or less
    uint8_t bEstInit = 0;
    uint8_t bTrackValid = 0;
    uint8_t bSpeedValid = 0;
    uint8_t bTrackUsable = 0;
    uint8_t bSpeedUsable = 0;
    LxSet96 svs;

    LxPeSkfRt() = default;
    LxPeSkfRt(const LxPeSkfRt&) = default;
    LxPeSkfRt& operator=(const LxPeSkfRt&) = default;

    // Takes the filter solution's real-time position, time, clock offset,
    // position covariance and accuracy; the track and speed stay.
    void CopyFromSolution(const LxPeKfSolution& solution);
    // Empties the course-stability history.
    void ResetStch();
};
