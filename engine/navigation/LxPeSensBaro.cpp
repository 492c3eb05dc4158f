/*
 * Turns air pressure into an altitude record. Samples feed a low-pass filter and a running
 * deviation; a reference pressure is solved from a known altitude, either a GNSS fix or one handed
 * in from outside, and Output converts the filtered pressure against it. An outside altitude
 * calibrates only while nothing else has, whereas an accurate enough fix replaces an existing
 * calibration. A value of 0.0 marks pressure, geoid and outside altitude as unknown, and no
 * calibration happens before pressure has arrived.
 */
#include "engine/navigation/LxPeSensBaro.h"

#include <cmath>

#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxHostServices.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeSensRecordList.h"

namespace {

constexpr uint8_t kZone = 231;
constexpr double kMaxJump = 0.05;
constexpr double kNoGeoidAccuracyM = 400.0;
constexpr float kAccuracyFloorM = 10.0f;

template <typename... Args>
void Log(const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(kZone)) {
        LxUtils::Log(LxUtils::Instance(), kZone, format, args...);
    }
}

}  // namespace

double LxPeSensBaro::Altitude(double p0Pa, double pressureHpa) {
    const double p0 = p0Pa == 0.0 ? kStandardP0 : p0Pa;
    return 44330.0 * (1.0 - lxdebug_pow(pressureHpa * 100.0 / p0, 0.19));
}

// Inverts Altitude: the exponent is -1/0.19 and the factor 100 turns hPa into Pa. At altitude 0
// the power is 1, so 1000 hPa gives 100000 Pa.
double LxPeSensBaro::ReferencePressure(double pressureHpa, double altitudeM) {
    return pressureHpa * lxdebug_pow(1.0 - altitudeM / 44330.0, -5.2631578947368425) * 100.0;
}

// Without a host the time stays 0, so the age computed in Output is 0 and the data never expires.
uint32_t LxPeSensBaro::NowMs() {
    return host_ != nullptr ? host_->GetTimeMs() : 0;
}

void LxPeSensBaro::PressureInput(uint32_t, double pressureHpa) {
    if (pressureHpa == 0.0) {
        return;
    }
    if (filtered_ == 0.0) {
        filtered_ = pressureHpa;
    }
    // Stamped before the jump test, so a rejected sample still counts as recent data in Output.
    lastSampleMs_ = NowMs();
    if (std::fabs(filtered_ - pressureHpa) / filtered_ >= kMaxJump) {
        return;  // a jump: the filter keeps its value
    }
    filtered_ = 0.2 * pressureHpa + 0.8 * filtered_;
    // Measured against the updated filter: from 1000 hPa, a sample of 1010 moves it to 1002 and
    // gives a step of 8.
    const double step = std::fabs(pressureHpa - filtered_);
    if (deviation_ == 0.0) {
        deviation_ = step;
    }
    deviation_ = 0.2 * step + 0.8 * deviation_;
    uncertainty_ = Altitude(p0_, filtered_) - Altitude(p0_, filtered_ + deviation_);
    Log("SENS_BARO: BaroP: %f, %f, %f\n", filtered_, deviation_, uncertainty_);
}

void LxPeSensBaro::AltitudeInput(uint32_t, double altitudeM) {
    Log("SENS_BARO: (%s): %f\n", "updateAlt", altitudeM);
    externalAlt_ = altitudeM;
    double whole = 0.0;
    const double fractionMilli = lxdebug_modf(altitudeM, &whole) * 1000.0;
    // Only a fraction from 0 to below 50 thousandths is accepted: 120.03 passes, 120.4 does not.
    externalUsable_ = fractionMilli >= 0.0 && fractionMilli < 50.0 ? 1 : 0;
    ExternalCalibration();
}

// Tried from both AltitudeInput and SetFix, since altitude and geoid may arrive in either order.
void LxPeSensBaro::ExternalCalibration() {
    if (calibrated_ != 0 || externalAlt_ == 0.0 || filtered_ == 0.0 || geoid_ == 0.0 ||
        externalUsable_ == 0) {
        return;
    }
    p0_ = ReferencePressure(filtered_, externalAlt_ + geoid_);
    calibrated_ = 1;
    double whole = 0.0;
    const bool server = lxdebug_modf(externalAlt_, &whole) == 0.0;
    Log("SENS_BARO: Baro %s calibration: alt = %lf, geoid = %lf, dP0 = %lf, altM = %lf\n",
        server ? "server" : "NVRAM", externalAlt_, geoid_, p0_, Altitude(p0_, filtered_));
}

void LxPeSensBaro::SetFix(const LxPeFixReport& report) {
    // An accuracy of 400 m or worse discards the geoid, which also blocks ExternalCalibration.
    geoid_ = report.estimatedAccuracyM >= kNoGeoidAccuracyM ? 0.0 : report.geoidSeparationM;
    const int altitudeValid = report.fixValid != 0 ? 1 : 0;
    Log("SENS_BARO: bAlt = %d, alt = %f, altG = %f, altD = %f, acc = %f, pos = %d, %lf, %lf, "
        "%lf\n",
        altitudeValid, report.altitudeM, report.seaLevelAltitudeM,
        report.altitudeM - report.seaLevelAltitudeM, report.estimatedAccuracyM,
        static_cast<int>(report.fixType), report.latitudeDeg, report.longitudeDeg,
        report.altitudeM);
    if (altitudeValid == 0) {
        ExternalCalibration();
        return;
    }
    const uint32_t now = NowMs();
    if (calibrationMs_ == 0) {
        calibrationMs_ = now;
    }
    // The calibration's error grows by a metre a minute.
    const double grown = estErr_ + static_cast<double>(now - calibrationMs_) / 60000.0;
    Log("SENS_BARO: m_dEstErrAlt = %lf, degr EstErrAlt = %lf, curr EstErrAlt = %lf\n", estErr_,
        grown, report.estimatedAccuracyM);
    // A fix must beat the aged error: 5 m taken three minutes ago has grown to 8, so 7 m replaces
    // it and 8 m does not. While estErr_ is 0 there is nothing to beat.
    if (estErr_ > 0.0 && report.estimatedAccuracyM >= grown) {
        return;
    }
    // Without pressure there is nothing to calibrate: taking the fix then
    // would mark the standard atmosphere as calibrated and make later, real
    // calibrations beat this fix's accuracy.
    if (filtered_ == 0.0) {
        return;
    }
    calibrationMs_ = now;
    estErr_ = report.estimatedAccuracyM;
    p0_ = ReferencePressure(filtered_, report.altitudeM);
    calibrated_ = 1;
    Log("SENS_BARO: Baro internal calibration: alt = %f, acc = %f, dP0 = %f\n", report.altitudeM,
        report.estimatedAccuracyM, p0_);
}

int LxPeSensBaro::Output(LxPeSensRecordList* list) {
    if (filtered_ == 0.0) {
        return 0;
    }
    const uint32_t ageS = (NowMs() - lastSampleMs_) / 1000;
    if (ageS > kMaxAgeS) {
        calibrated_ = 0;
        filtered_ = 0.0;
        Log("SENS_BARO: reset barometer calibration data\n");
        Log("SENS_BARO: no barometer data for %ld sec\n", static_cast<long>(ageS));
        return 0;
    }
    // An uncalibrated altitude is still reported, with -1 as its accuracy.
    const float accuracy =
        calibrated_ != 0 ? static_cast<float>(uncertainty_) + kAccuracyFloorM : -1.0f;
    int written = 0;
    if (list != nullptr &&
        list->Add(LxPeSensRecord::OneFloat(
            LxPeSensRecord::kBaroAlt, static_cast<float>(Altitude(p0_, filtered_)), accuracy))) {
        written = 1;
    }
    Log("SENS_BARO: sSensNum = %d\n", written);
    return written;
}
