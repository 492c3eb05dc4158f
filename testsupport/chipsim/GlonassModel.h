#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "testsupport/chipsim/SatModel.h"

namespace testsupport {

// One broadcast GLONASS ephemeris as a RINEX 2 navigation file gives it:
// the state vector at its reference time (Earth-fixed PZ-90, metres, m/s
// and the Sun's and Moon's acceleration in m/s^2), the clock terms and the
// FDMA frequency number.
struct GlonassEph {
    uint8_t slot = 0;
    // The reference time in UTC, counted as weeks and seconds like GPS time
    // (the leap seconds are added by the model).
    SimGpsTime utc;
    // The satellite clock's offset from the system time (the file's -TauN)
    // and its relative frequency (GammaN).
    double clockBiasS = 0.0;
    double relFrequency = 0.0;
    double frameTimeS = 0.0;
    double pos[3] = {};
    double vel[3] = {};
    double acc[3] = {};
    double health = 0.0;
    int8_t frequencyNumber = 0;
    double ageDays = 0.0;
};

struct GlonassNavFile {
    // The header's correction to the system time (-TauC).
    double systemTimeCorrS = 0.0;
    int32_t leapSeconds = 0;
    bool hasLeap = false;
    std::vector<GlonassEph> ephs;
    // Records whose frequency number lies outside the band's channels.
    uint32_t recordsLeftOut = 0;
};

// False with "line N: what" in error on a malformed file.
bool ReadGlonassNav(std::istream& in, GlonassNavFile* out, std::string* error);
// Moves every ephemeris by whole days: the state vector is Earth-fixed,
// so the orbit stays the same one, over another day's Earth.
void ShiftGlonassDays(GlonassNavFile* file, int days);

// What the receiver sees of one GLONASS satellite at one receive time.
struct GlonassView {
    uint8_t slot = 0;
    int8_t frequencyNumber = 0;
    // The satellite's L1 carrier: 1602 MHz and 562.5 kHz a frequency number.
    double carrierHz = 0.0;
    double elevationDeg = 0.0;
    double azimuthDeg = 0.0;
    double rangeM = 0.0;
    double rangeRateMps = 0.0;
    double satClockS = 0.0;
    double ionoDelayM = 0.0;
    double tropoDelayM = 0.0;
    double pseudorangeM = 0.0;
    double dopplerHz = 0.0;
    // The signal's own GPS time of transmission, its code phase (511 chips
    // a millisecond), where it lies in its 2 s string (0 .. 2000 ms; the
    // string's last 300 ms are its time mark) and in its 20 ms data bit.
    SimGpsTime transmitTime;
    double codePhaseChips = 0.0;
    double stringPhaseMs = 0.0;
    bool inTimeMark = false;
    double bitPhaseMs = 0.0;
    // The string being sent (1 .. 15) of its 30 s frame.
    uint8_t stringNumber = 0;
    double cn0DbHz = 0.0;
    const GlonassEph* eph = nullptr;
};

// The GLONASS sky over one receiver: orbits integrated from the broadcast
// state vectors by the system's own equations of motion.
class GlonassModel {
  public:
    // Orbit slots 1 .. kSlots.
    static constexpr uint8_t kSlots = 24;
    static constexpr double kL1BaseHz = 1602.0e6;
    static constexpr double kL1StepHz = 562.5e3;
    static constexpr double kChipsPerMs = 511.0;
    static constexpr double kStringMs = 2000.0;
    static constexpr double kTimeMarkMs = 300.0;

    // gpsMinusUtcS: the leap seconds between GPS time and UTC on the
    // simulated day; the ionosphere is the GPS file's broadcast model
    // (gpsNav may be null: no ionosphere), scaled to each carrier.
    GlonassModel(const GlonassNavFile& nav, const RinexNavFile* gpsNav,
                 const double receiverEcef[3], int32_t gpsMinusUtcS);

    const GlonassNavFile& Nav() const { return nav_; }
    int32_t GpsMinusUtcS() const { return gpsMinusUtcS_; }
    // The healthy ephemeris nearest to t (GPS time) within 15 minutes and a
    // bit; null when there is none.
    const GlonassEph* EphemerisFor(uint8_t slot, const SimGpsTime& t) const;
    // False when the satellite has no usable ephemeris at receiveTime (GPS
    // time).
    bool View(uint8_t slot, const SimGpsTime& receiveTime, GlonassView* out) const;
    // Every slot at or above the mask, in slot order.
    std::vector<GlonassView> Visible(const SimGpsTime& receiveTime, double maskDeg) const;

    // The satellite's position and velocity at a GPS time, integrated from
    // the ephemeris's state vector.
    void Orbit(const GlonassEph& eph, const SimGpsTime& t, double pos[3], double vel[3]) const;
    // The state dtS (either sign) after the given one, by fourth-order
    // Runge-Kutta steps of the equations of motion in the Earth-fixed frame
    // (central force, the J2 term, the frame's rotation); the lunisolar
    // acceleration is held constant over the interval.
    static void Integrate(const double pos0[3], const double vel0[3], const double acc[3],
                          double dtS, double pos[3], double vel[3]);

  private:
    const GlonassNavFile& nav_;
    const RinexNavFile* gpsNav_;
    double receiver_[3] = {};
    double receiverLatDeg_ = 0.0;
    double receiverLonDeg_ = 0.0;
    double receiverHeightM_ = 0.0;
    int32_t gpsMinusUtcS_ = 0;
};

}  // namespace testsupport
