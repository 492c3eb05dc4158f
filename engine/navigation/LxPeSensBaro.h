#pragma once

#include <cstdint>

#include "engine/requests/LxPeFixReport.h"

class LxHostServices;
class LxPeSensMgr;
class LxPeSensRecordList;

// Barometric altitude: the pressure is low-pass filtered and the reference
// pressure calibrated against GNSS altitude or an altitude from the host.
class LxPeSensBaro {
  public:
    static constexpr double kStandardP0 = 101325.0;  // Pa
    static constexpr uint32_t kMaxAgeS = 60;

    LxPeSensBaro(LxPeSensMgr* manager, LxHostServices* host) : manager_(manager), host_(host) {}
    virtual ~LxPeSensBaro() = default;
    LxPeSensBaro(const LxPeSensBaro&) = delete;
    LxPeSensBaro& operator=(const LxPeSensBaro&) = delete;

    // A pressure of 0.0 hPa is ignored.
    virtual void PressureInput(uint32_t timeMs, double pressureHpa);
    virtual void AltitudeInput(uint32_t timeMs, double altitudeM);
    // Number of records written.
    virtual int Output(LxPeSensRecordList* list);
    virtual void SetFix(const LxPeFixReport& report);

    // Metres above the reference pressure; p in hPa, p0 in Pa (0: standard).
    static double Altitude(double p0Pa, double pressureHpa);
    static double ReferencePressure(double pressureHpa, double altitudeM);

    double FilteredPressure() const { return filtered_; }
    double ReferencePressure() const { return p0_; }
    bool IsCalibrated() const { return calibrated_ != 0; }
    bool ExternalAltitudeUsable() const { return externalUsable_ != 0; }
    LxPeSensMgr* Manager() const { return manager_; }

  private:
    void ExternalCalibration();
    uint32_t NowMs();

    LxPeSensMgr* manager_;
    LxHostServices* host_;
    double filtered_ = 0.0;
    double deviation_ = 0.0;
    double uncertainty_ = 0.0;
    double p0_ = 0.0;
    double estErr_ = 0.0;
    double externalAlt_ = 0.0;
    double geoid_ = 0.0;
    uint8_t externalUsable_ = 0;
    uint8_t calibrated_ = 0;
    uint32_t calibrationMs_ = 0;
    uint32_t lastSampleMs_ = 0;
};
