#pragma once

#include <cstdint>
#include <vector>

#include "testsupport/chipsim/ReceiverMotion.h"
#include "testsupport/chipsim/SignalLevels.h"
#include "testsupport/obsreplay/RinexFiles.h"

namespace testsupport {

struct GlonassEph;

// GPS time as the simulator counts it: week and seconds of that week
// (seconds may run past one week; Normalised() folds them back).
struct SimGpsTime {
    uint32_t week = 0;
    double towS = 0.0;

    SimGpsTime Plus(double seconds) const;
    SimGpsTime Normalised() const;
    // Seconds from `other` to this time.
    double Minus(const SimGpsTime& other) const;
};

// What the receiver sees of one satellite at one receive time.
struct SatView {
    uint8_t prn = 0;
    double elevationDeg = 0.0;
    double azimuthDeg = 0.0;
    // Geometric range from the satellite at transmission to the receiver at
    // reception (Earth rotation during the flight included), and its rate.
    double rangeM = 0.0;
    double rangeRateMps = 0.0;
    // Satellite clock offset (relativistic term and group delay included)
    // and drift, as the broadcast clock polynomial gives them.
    double satClockS = 0.0;
    double satClockDrift = 0.0;
    // Delays of the signal on its way down: the broadcast ionosphere model
    // with the file's coefficients, and a standard troposphere.
    double ionoDelayM = 0.0;
    double tropoDelayM = 0.0;
    // What an ideal receiver with a perfect clock measures: range less the
    // satellite clock plus both delays, and the carrier Doppler (positive
    // when approaching; the delays change by centimetres a second, which
    // the Doppler leaves out).
    double pseudorangeM = 0.0;
    double dopplerHz = 0.0;
    // A satellite clock's step off its broadcast one: the satellite's clock
    // times code and carrier alike, so the carrier phase moves by it as the
    // code does, at once (a ramp of the clock is in the range rate, and so
    // in the Doppler the carrier integrates).
    double clockStepM = 0.0;
    // The satellite's own time of the signal arriving now, and its C/A code
    // phase in chips (0 .. 1023).
    SimGpsTime transmitTime;
    double codePhaseChips = 0.0;
    // Milliseconds since the start of the data bit arriving now (0 .. 20):
    // where a channel's bit synchronisation has to find the edge.
    double bitPhaseMs = 0.0;
    double cn0DbHz = 0.0;
    // The signal's carrier and its code's period in chips (GPS L1 C/A; a
    // GLONASS channel's own carrier and 511 chips).
    double carrierHz = 1575.42e6;
    double codePeriodChips = 1023.0;
    const RinexEph* eph = nullptr;
    // A GLONASS signal's broadcast ephemeris (eph is then null).
    const GlonassEph* glonassEph = nullptr;
};

// The sky over one receiver: orbits and clocks from a broadcast file.
class SatModel {
  public:
    static constexpr double kSpeedOfLight = 299792458.0;
    static constexpr double kL1Hz = 1575.42e6;
    static constexpr double kChipsPerMs = 1023.0;

    SatModel(const RinexNavFile& nav, const double receiverEcef[3]);

    const RinexNavFile& Nav() const { return nav_; }
    const double* ReceiverEcef() const { return receiver_; }
    void SetReceiverEcef(const double ecef[3]);
    // Signal levels other than the antenna's by elevation, their fades
    // counted from origin (the default: every satellite at its elevation's
    // level, none faded).
    void SetSignalLevels(const SignalLevels& levels, const SimGpsTime& origin);
    // A receiver clock off GPS time, counted from origin (the default: a
    // perfect clock). Times given to View are then the receiver's.
    void SetReceiverClock(const ReceiverClock& clock, const SimGpsTime& origin);
    // A receiver that drives off its position, and satellites whose clocks
    // run off their broadcast ones, both counted from origin (the default:
    // standing still under honest clocks).
    void SetReceiverMotion(const ReceiverMotion& motion, const SimGpsTime& origin);
    void SetSatClockFaults(const SatClockFaults& faults, const SimGpsTime& origin);
    // Where the receiver is at a GPS time (ECEF metres) and its velocity.
    void ReceiverAt(const SimGpsTime& t, double ecef[3], double velocity[3]) const;
    // The sky's ionosphere against the broadcast model: its delays are the
    // model's times scale (the default 1: the broadcast model is the sky's).
    // A storm raises the electron content above what the broadcast
    // coefficients were made for; an augmentation system measures it.
    void SetIonosphereScale(double scale) { ionoScale_ = scale; }
    double IonosphereScale() const { return ionoScale_; }
    // The sky's vertical delay in metres at a point of the ionosphere at GPS
    // second of week towS.
    double VerticalIonoDelayM(double latDeg, double lonDeg, double towS) const;

    // The healthy ephemeris of the satellite whose reference time is nearest
    // to t, within its fit interval; null when there is none.
    const RinexEph* EphemerisFor(uint8_t prn, const SimGpsTime& t) const;
    // False when the satellite has no usable ephemeris at t. receiveTime is
    // the receiver clock's: with a clock off GPS time, the pseudorange
    // carries its bias and the Doppler its drift.
    bool View(uint8_t prn, const SimGpsTime& receiveTime, SatView* out) const;
    // Every satellite at or above the mask, in PRN order.
    std::vector<SatView> Visible(const SimGpsTime& receiveTime, double maskDeg) const;

    // Satellite position (ECEF at its own transmission time), velocity and
    // clock, from one ephemeris.
    static void Orbit(const RinexEph& eph, const SimGpsTime& t, double pos[3], double vel[3],
                      double* clockS, double* clockDrift);
    // C/N0 that the simulated antenna gives at an elevation.
    static double Cn0ForElevation(double elevationDeg);
    // The L1 delay in metres of the broadcast ionosphere model (alpha in s,
    // s/semicircle, ...; beta in s, s/semicircle, ...) for a receiver at
    // latDeg, lonDeg looking at azimuthDeg, elevationDeg at GPS second of
    // week towS.
    static double IonoDelayM(const double alpha[4], const double beta[4], double latDeg,
                             double lonDeg, double azimuthDeg, double elevationDeg, double towS);
    // The slant delay in metres of a standard atmosphere (1013.25 hPa,
    // 15 degrees C, 50 % humidity at sea level) above a receiver at heightM.
    static double TropoDelayM(double elevationDeg, double heightM);

  private:
    const RinexNavFile& nav_;
    double receiver_[3] = {};
    double receiverLatRad_ = 0.0;
    double receiverLonRad_ = 0.0;
    double receiverHeightM_ = 0.0;
    SignalLevels levels_;
    SimGpsTime levelsOrigin_;
    ReceiverClock clock_;
    SimGpsTime clockOrigin_;
    double ionoScale_ = 1.0;
    ReceiverMotion motion_;
    SimGpsTime motionOrigin_;
    SatClockFaults satFaults_;
    SimGpsTime satFaultsOrigin_;
};

// WGS-84 conversions for the command line's position.
void LlaToEcef(double latDeg, double lonDeg, double heightM, double ecef[3]);
void EcefToLla(const double ecef[3], double* latDeg, double* lonDeg, double* heightM);

}  // namespace testsupport
