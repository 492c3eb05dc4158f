/*
 * Drives the fix status through its two main inputs and compares the resulting report with worked
 * numbers. SetSIGMeasuement takes the measurement manager of an epoch, joins it with aiding
 * records and the assistance hub, and fills the satellite list, masks and time; SetPosition then
 * adds the solution and marks the used SVs in that list, so it has to come second when both
 * matter. The filtered C/N0, travel tracker and oscillator window carry state from one call to the
 * next, which is why tests move lms between calls. Fakes stand in for the aiding list, filter and
 * GLONASS tables, while time, oscillator, hub and measurement managers are real.
 */
#include "engine/requests/LxPeFixStatus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/requests/LxPeNmeaGen.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

// Find returns a pointer into the map, and null stands for an SV without an aiding record. Map
// nodes do not move, so a pointer stays valid while further records are added; adding the same SV
// again overwrites its record in place.
class FakeSatAidList : public LxPeSatAidList {
  public:
    const LxMeSatAid* Find(uint16_t svId) const override {
        auto it = entries.find(svId);
        return it == entries.end() ? nullptr : &it->second;
    }
    uint32_t GetLms() const override { return 0; }
    void Add(uint8_t svId, uint32_t constellation, uint8_t number, int16_t elevation,
             uint16_t azimuth, uint32_t kind) {
        LxMeSatAid& aid = entries[svId];
        aid.svId = svId;
        aid.gnssId = {constellation, number};
        aid.elevationDeg = elevation;
        aid.azimuthDeg = azimuth;
        aid.source = kind;
    }
    std::map<uint16_t, LxMeSatAid> entries;
};

// The navigation filter with no components plugged in; the tests set its
// dynamic flag.
class FakeKf : public LxPeKF {
  public:
    FakeKf() : LxPeKF(LxPeKfLinks{}) {}
};

// The GLONASS slot table of the hub.
class FakeGlnSvStatus : public LxPeGlnSvStatusMgr {
  public:
    // The table is keyed by channel, so finding the channel of a slot takes a search through the
    // values.
    int OsnToFcn(uint8_t slot) override {
        for (const auto& [channel, s] : slots) {
            if (s == slot) {
                return channel;
            }
        }
        return kNoChannel;
    }
    uint8_t FcnToOsn(uint32_t channelId) override {
        // The id is the channel plus 59: id 53 is channel -6 and id 60 is channel 1. A channel
        // that is not in the table gives slot 0, meaning no slot is known.
        auto it = slots.find(static_cast<int>(channelId) - 59);
        return it == slots.end() ? 0 : it->second;
    }
    std::map<int, uint8_t> slots;
};

// GLONASS ephemeris statuses by slot; everything else holds nothing.
class FakeGlnEph : public LxPeGlnEphMgr {
  public:
    FakeGlnEph() : LxPeGlnEphMgr(LxPeEphMgrLinks{}) {}
    // A slot without an entry reports -1, which differs from the nonnegative statuses that a test
    // sets.
    int GetGlnsEphStatus(uint32_t slot, uint32_t, uint32_t*, uint32_t*) override {
        auto it = status.find(static_cast<uint8_t>(slot));
        return it == status.end() ? -1 : it->second;
    }
    std::map<uint8_t, int> status;
};

// The hub as the fix status sees it: real, over its own time manager, so
// that a stored GPS ephemeris can report "time not known" while the fix
// status itself has time.
struct HubSetup {
    HubSetup() {
        LxPeAsstMgrLinks links;
        links.glnSvStatus = &glnSvStatus;
        links.glnEph = &glnEph;
        hub = std::make_unique<LxPeAsstMgr>(&hubTime, links);
    }
    void SetStatus(uint8_t first, uint8_t second, uint32_t pending) {
        // The third status byte stays zero. The pending time is a separate argument, because it
        // can raise the first flag in the report even when the first byte is zero.
        const uint8_t bytes[3] = {first, second, 0};
        hub->SetStatusBytes(bytes, pending);
    }
    // Stores an assistance ephemeris of a GPS satellite.
    void StoreGpsEph(uint8_t prn) {
        LxGpsEphRaw raw;
        // The raw record counts satellites from zero, so PRN 7 is index 6.
        raw.svIndex = prn - 1u;
        raw.iodc = 10;
        raw.fitFlag = 1;
        // ASSERT_EQ leaves just this function when it fails, and it compiles here because the
        // function returns void. The calling test goes on.
        ASSERT_EQ(hub->GetGpsEphMgr().SetEph(raw, 0), 1);
    }
    FakeGlnSvStatus glnSvStatus;
    FakeGlnEph glnEph;
    LxPeTimeManager hubTime;
    // The hub keeps addresses of the members above. Being declared last it is destroyed first,
    // while they still exist.
    std::unique_ptr<LxPeAsstMgr> hub;
};

// The epoch's measurements as a test sets them, handed to the real
// measurement manager as one measurement set.
class MsmtEpoch {
  public:
    void Measure(uint8_t svId, uint32_t status, double cn0, double timeUnc = 1e-6) {
        LxMeSigMeas m;
        m.svId = svId;
        m.statusFlags.SetWord(0, status);
        m.rawSignalLevel = static_cast<float>(cn0);
        m.prSigmaS = timeUnc;
        msmts[svId] = m;
    }
    const LxPeMsmtMgr& Feed() {
        LxMeMsmtSet set;
        set.lms = lms;
        uint32_t i = 0;
        // The map hands the SVs over in ascending id order, whatever order the test measured them
        // in. A test must stay within the 24 measurements that an epoch can hold.
        for (const auto& [svId, m] : msmts) {
            set.meas[i++] = m;
        }
        manager.SetMsmtSet(set, 32);
        // The same manager is returned for every epoch, so whatever it keeps between sets carries
        // over as in a running engine.
        return manager;
    }
    uint32_t lms = 5000;
    std::map<uint8_t, LxMeSigMeas> msmts;
    LxPeMsmtMgr manager{nullptr};
};

// With 0x4000 next to 0x2 the report shows the raw signal level as C/N0. The GLONASS SV in the
// list test has 0x200 in its place, and its C/N0 is worked out from the signal power.
constexpr uint32_t kMeasuredOwnCn0 = 0x2 | 0x4000;

struct Fixture {
    explicit Fixture(bool psfBit12 = false) {
        settings.SetPsfBit12(psfBit12);
        settings.SetSignalOffsetDb(3.0);  // the noise figure
    }
    // The status is built on request and not in the constructor, so that a test can first prepare
    // settings, time, aiding and hub. A second call replaces the object and loses its history.
    LxPe_FixStatus& Make() {
        status =
            std::make_unique<LxPe_FixStatus>(&aids, &time, &osc, &kf, asst.hub.get(), &settings);
        return *status;
    }
    // The oscillator manager keeps offset and uncertainty in whole ppb.
    void SetOscOffset(double offset) {
        // The manager takes offset and uncertainty in one call, so the fixture remembers both and
        // passes the unchanged one again.
        oscOffset = offset;
        osc.SetOscOff(oscOffset, oscUncertainty, 0);
    }
    void SetOscUncertainty(double uncertainty) {
        oscUncertainty = uncertainty;
        osc.SetOscOff(oscOffset, oscUncertainty, 0);
    }
    FakeSatAidList aids;
    LxPeTimeManager time;
    double oscOffset = 0.0;
    double oscUncertainty = 100e-9;
    // Members are initialised in the order of their declaration, so the time manager and the
    // uncertainty must stay above this line.
    LxPeOscMgr osc{oscUncertainty, &time};
    FakeKf kf;
    HubSetup asst;
    MsmtEpoch msmt;
    LxSettings settings;
    // Declared last so that it is destroyed before the objects it points to.
    std::unique_ptr<LxPe_FixStatus> status;
};

// A plain valid fix from which a test changes one or two fields. The zero covariances give a
// circular error ellipse, and the accuracy of 20 m stays clear of the 50 m limit that sets a fix
// flag.
LxPePosSolution ValidSolution() {
    LxPePosSolution s;
    s.fixValid = 1;
    s.latitudeDeg = 10.0;
    s.longitudeDeg = 20.0;
    s.altitudeM = 100.0;
    s.geoBoxValue = 30.0;
    s.estimatedAccuracyM = 20.0;
    s.northVariance = 0.0;
    s.eastVariance = 0.0;
    s.northEastCovariance = 0.0;
    s.slowMotionHold = 0;
    return s;
}

// The latitude of a point the given metres north of the solution's position.
double LatitudeNorthBy(const LxPePosSolution& s, double metres) {
    LxPeLla moved = {};
    lxpe_LlaAddOffset(&moved, {s.latitudeDeg, s.longitudeDeg, s.altitudeM}, {metres, 0.0, 0.0});
    return moved.latDeg;
}

}  // namespace

TEST(LxPe_FixStatus, fresh_report_before_any_solution) {
    Fixture f;
    LxPe_FixStatus& status = f.Make();
    const LxPeFixReport& r = status.Report();
    EXPECT_EQ(r.hdop, 99.0);
    EXPECT_EQ(r.pdop, 99.0);
    EXPECT_EQ(r.estimatedAccuracyM, 9999.0);
    EXPECT_EQ(r.courseUncertaintyDeg, 180.0);
    EXPECT_EQ(r.fixValid, 0);
    EXPECT_EQ(r.lsq.status, -1);
    // kNoLms marks a tracker without a previous position, so the first valid fix has nothing to
    // measure a distance from.
    EXPECT_EQ(status.Tracker().lms, LxPe_FixStatus::kNoLms);
    EXPECT_EQ(status.Window().length, 10);

    LxPeNmeaGen gen(nullptr);
    gen.SetUtcField(r);
    char buffer[128];
    gen.BuildGga(r, buffer, sizeof(buffer));
    // In a GGA sentence the 0 is the fix quality and the 00 the number of satellites used, so a
    // report without a solution is announced as no fix.
    EXPECT_NE(std::string(buffer).find(",0,00,999.9,"), std::string::npos) << buffer;

    Fixture withPsf(true);
    // With the bit set the least squares status starts at 0, a real value, in place of the -1 that
    // marks it as not reported.
    EXPECT_EQ(withPsf.Make().Report().lsq.status, 0);
}

TEST(LxPe_FixStatus, speed_in_knots_and_course_reduced_into_a_circle) {
    struct Case {
        double speedMps;
        double headingRad;
        double knots;
        double courseDeg;
    };
    // The knots are m/s x 1.9438445. A heading of -0.5 rad is -28.65 degrees and gains a turn to
    // become 331.35; 7 rad is 401.07 degrees and loses one to become 41.07.
    const Case cases[] = {
        {10.0, 0.0, 19.438445, 0.0},
        {1.0, -0.5, 1.9438445, 360.0 - 0.5 * 180.0 / 3.14159265358979323846},
        {0.0, 7.0, 0.0, 7.0 * 180.0 / 3.14159265358979323846 - 360.0},
        {0.0, 3.14159265358979323846, 0.0, 180.0},
    };
    for (const Case& c : cases) {
        Fixture f;
        LxPe_FixStatus& status = f.Make();
        LxPePosSolution s = ValidSolution();
        s.speedMps = c.speedMps;
        s.headingRad = c.headingRad;
        status.SetPosition(s);
        EXPECT_NEAR(status.Report().speedKnots, c.knots, 1e-9);
        EXPECT_NEAR(status.Report().courseDeg, c.courseDeg, 1e-9);
        EXPECT_EQ(status.Report().speedMps, c.speedMps);
    }
    Fixture f;
    LxPePosSolution s = ValidSolution();
    s.headingRad = -0.5;
    f.Make().SetPosition(s);
    EXPECT_NEAR(f.status->Report().courseDeg, 331.35, 0.01);
}

TEST(LxPe_FixStatus, fix_flags_and_fix_type_from_the_solution) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double accuracy;
        uint8_t kfStatus;
        uint8_t extLoc;
        uint8_t perEpoch;
        uint8_t updateFlags;
        uint32_t expected;
    };
    // Bit 0x04 marks a weak fix: an accuracy of 50 m or worse, a set kfStatus or a used external
    // location. NaN fails every ordered comparison, so the code has to ask for "not below 50",
    // since "50 or more" would let NaN through. The low two bits come straight from updateFlags.
    const Case cases[] = {
        {50.0, 0, 0, 0, 0, 0x04},   {49.9, 0, 0, 0, 0, 0x00}, {nan, 0, 0, 0, 0, 0x04},
        {49.9, 1, 0, 0, 0, 0x04},   {49.9, 0, 1, 0, 0, 0x04}, {49.9, 0, 0, 1, 0, 0x08},
        {49.9, 0, 0, 0, 0x3, 0x03},
    };
    for (const Case& c : cases) {
        Fixture f;
        LxPe_FixStatus& status = f.Make();
        LxPePosSolution s = ValidSolution();
        s.estimatedAccuracyM = c.accuracy;
        s.kfStatus = c.kfStatus;
        s.externalLocationUsed = c.extLoc;
        s.perEpochKfByte = c.perEpoch;
        s.updateFlags = c.updateFlags;
        status.SetPosition(s);
        EXPECT_EQ(status.Report().fixFlags, c.expected) << c.accuracy;
        EXPECT_EQ(status.Report().fixType, 3u);
    }
    Fixture f;
    LxPePosSolution s = ValidSolution();
    s.kfConfiguration = 1;
    s.slowMotionHold = 1;
    s.altitudeCalibration = 1;
    f.Make().SetPosition(s);
    // Three independent inputs set one bit each, 0x10, 0x20 and 0x40. The accuracy of 20 m leaves
    // 0x04 clear.
    EXPECT_EQ(f.status->Report().fixFlags, 0x70u);
    // The geoid separation of 30 m is taken off the ellipsoidal altitude: 100 - 30 = 70.
    EXPECT_DOUBLE_EQ(f.status->Report().seaLevelAltitudeM, 70.0);
    EXPECT_FLOAT_EQ(f.status->Report().geoidSeparationM, 30.0f);
    EXPECT_EQ(f.status->Report().solutionScale, 1.0);  // raised for a valid fix
}

TEST(LxPe_FixStatus, error_ellipse_from_the_horizontal_covariance) {
    struct Case {
        double a, b, c, e;
        double major, minor, orientation;
    };
    const double s5 = std::sqrt(100.0 / 5.0);  // sqrt(E^2 / (a + b)) for E = 10, a + b = 5
    // The accuracy E is split so that the squares of both axes add up to E^2: for variances 4 and
    // 1 the axes are 8.944 and 4.472, and 80 + 20 = 100. Variances that are almost zero, as in the
    // first two rows, give no usable ratio, so both axes become E / 1.414 and the cross term is
    // ignored.
    const Case cases[] = {
        {0.0, 0.0, 0.0, 14.14, 10.0, 10.0, 0.0},
        {0.00005, 0.00009, 0.3, 1.414, 1.0, 1.0, 0.0},
        {4.0, 1.0, 0.0, 10.0, 2.0 * s5, 1.0 * s5, 0.0},
        // No cross term, east larger: the quotient would be 0/0.
        {1.0, 4.0, 0.0, 10.0, 2.0 * s5, 1.0 * s5, 0.0},
        // m = 2, r = 1: t = atan(1 / (2 - 3)) = -45 degrees.
        {2.0, 2.0, 1.0, 10.0, std::sqrt(3.0) * 5.0, 5.0, -45.0},
        // t = atan(-1 / (2 - 3)) = +45 degrees.
        {2.0, 2.0, -1.0, 10.0, std::sqrt(3.0) * 5.0, 5.0, 45.0},
        // m == r: no minor axis.
        {1.0, 0.0, 0.0, 10.0, 10.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        Fixture f;
        LxPe_FixStatus& status = f.Make();
        LxPePosSolution s = ValidSolution();
        s.northVariance = c.a;
        s.eastVariance = c.b;
        s.northEastCovariance = c.c;
        s.estimatedAccuracyM = c.e;
        status.SetPosition(s);
        const LxPeFixReport& r = status.Report();
        EXPECT_NEAR(r.ellipseSemiMajorM, c.major, 1e-9) << c.a << "," << c.b << "," << c.c;
        EXPECT_NEAR(r.ellipseSemiMinorM, c.minor, 1e-9) << c.a << "," << c.b << "," << c.c;
        EXPECT_NEAR(r.ellipseOrientationDeg, c.orientation, 1e-9)
            << c.a << "," << c.b << "," << c.c;
    }
}

TEST(LxPe_FixStatus, uncertainties_and_combined_time) {
    Fixture f;
    LxPe_FixStatus& status = f.Make();
    LxPePosSolution s = ValidSolution();
    s.headingVariance = 0.01;
    s.speedVariance = 0.25;
    s.timeUncertaintyUs = 2;
    s.timeOffsetMs = -3000;
    s.clockBiasS = 0.0012345;
    f.SetOscOffset(12.6e-9);
    f.SetOscUncertainty(40.4e-9);
    // Assistance time at LMS 0 and a measured time-tag error of 2.5 ms.
    f.time.SetAsstTime(0, 100000, 2400, 400000, LxPeTimeManager::kSourceAssist);
    f.time.SetTimeTagError(2.5, 1000.0, 2, 0);
    status.SetPosition(s);
    const LxPeFixReport& r = status.Report();
    // Variances turn into uncertainties by a square root: 0.01 rad^2 gives 0.1 rad or 5.73
    // degrees, and 0.25 gives 0.5 m/s.
    EXPECT_NEAR(r.courseUncertaintyDeg, 0.1 * 57.29577951308238, 1e-9);
    EXPECT_DOUBLE_EQ(r.speedUncertaintyMps, 0.5);
    EXPECT_DOUBLE_EQ(r.combinedTimeValue, -1000.0);
    EXPECT_DOUBLE_EQ(r.combinedTimeFloor, 0.001);
    // 1234.5 us is stored as 1234, so the half is dropped here, while the oscillator offset of
    // 12.6 ppb below is rounded up to 13.
    EXPECT_EQ(r.clockBiasUs, 1234);
    EXPECT_EQ(r.oscOffsetPpb, 13);
    EXPECT_EQ(r.oscUncertaintyPpb, 40);
    // The report's time is the corrected one, not the plain LMS conversion.
    EXPECT_EQ(r.gpsTime.week, 2400);
    EXPECT_EQ(r.gpsTime.msOfWeek, 99997u);
    EXPECT_EQ(r.gpsTime.usOfMs, 500);
    EXPECT_EQ(r.utc.millisecond, 997);
}

TEST(LxPe_FixStatus, speed_above_three_times_the_travel_rate_is_invalidated) {
    struct Case {
        double speedMps;
        uint8_t expectedValid;
    };
    // After one metre in one second the limit is 3 m/s. 5.0 is above it and 2.9 just below; 1.4 is
    // even below the 1.5 m/s that the floor of 0.5 gives to a receiver that hardly moves.
    const Case cases[] = {{5.0, 0}, {2.9, 1}, {1.4, 1}};
    for (const Case& c : cases) {
        EngineTestHost host;
        // The log line is checked further down, so its zone has to be enabled before the status
        // writes it.
        host.EnableZone(111);
        Fixture f;
        LxPe_FixStatus& status = f.Make();
        LxPePosSolution s = ValidSolution();
        s.speedValid = 1;
        s.speedMps = c.speedMps;
        status.Report().lms = 1000;
        status.SetPosition(s);
        // The first fix has no earlier position to compare with, so even 5 m/s passes.
        EXPECT_EQ(status.Report().speedValid, 1);
        // One second later the tracker grew by 1 m: limit max(0.5, 1.0) x 3.
        status.Report().lms = 2000;
        s.latitudeDeg = LatitudeNorthBy(s, 1.0);
        status.SetPosition(s);
        EXPECT_NEAR(status.Tracker().travelledMax, 1.0, 1e-3);
        EXPECT_EQ(status.Report().speedValid, c.expectedValid) << c.speedMps;
        // The line must appear exactly when the speed was rejected. Its numbers fit the one
        // rejected row, 5.0 against 3.0.
        EXPECT_EQ(host.HasLineContaining(
                      "<SKFNAV> SetPosition Spd 5.0 > 3.0 : setting cSpeedValid to 0\n"),
                  c.expectedValid == 0);
    }
}

TEST(LxPe_FixStatus, travel_tracker_sums_jumps_unless_the_motion_state_says_still) {
    struct Case {
        int32_t motionState;
        float expectedSum;
    };
    // Motion states 1 and 6 stand for a receiver at rest, where a jump of 20 m is position noise
    // and not travel.
    const Case cases[] = {{0, 20.0f}, {1, 0.0f}, {6, 0.0f}, {2, 20.0f}};
    for (const Case& c : cases) {
        Fixture f;
        LxPe_FixStatus& status = f.Make();
        LxPePosSolution s = ValidSolution();
        s.qualityBlock.motionState = c.motionState;
        status.Report().lms = 1000;
        status.SetPosition(s);
        EXPECT_EQ(status.Tracker().travelledSum, 0.0f);
        status.Report().lms = 2000;
        s.latitudeDeg = LatitudeNorthBy(s, 20.0);
        status.SetPosition(s);
        EXPECT_NEAR(status.Tracker().travelledSum, c.expectedSum, 1e-3) << c.motionState;
        EXPECT_NEAR(status.Tracker().travelledMax, c.expectedSum, 1e-3) << c.motionState;
        // Following the position at rest too keeps the noise gathered there from being counted as
        // one long jump when motion starts again.
        EXPECT_DOUBLE_EQ(status.Tracker().latitudeDeg,
                         s.latitudeDeg);  // position followed in any case
        EXPECT_EQ(status.Tracker().lms, 2000u);
    }
    // An invalid fix leaves the tracker alone.
    Fixture f;
    LxPe_FixStatus& status = f.Make();
    LxPePosSolution s = ValidSolution();
    s.fixValid = 0;
    status.SetPosition(s);
    EXPECT_EQ(status.Tracker().lms, LxPe_FixStatus::kNoLms);
}

TEST(LxPe_FixStatus, satellite_list_is_collected_sorted_and_filled) {
    Fixture f;
    // Assistance time, then a stored time record: the higher source wins.
    f.time.SetAsstTime(0, 100000, 2400, 1000000, LxPeTimeManager::kSourceAssist);
    f.time.SetCurrentAsicLms(5000);
    LxPeTimeRecord stored;
    stored.uncUs = 1000;
    stored.refWeek = 2400;
    stored.refMsOfWeek = 50000;
    stored.gpsValid = 1;
    f.time.RecoverFromSleep(stored);
    ASSERT_TRUE(f.time.HasTimeSource(LxPeTimeManager::kSourceStored));
    ASSERT_TRUE(f.time.HasTimeSource(LxPeTimeManager::kSourceAssist));
    // Slots are keyed by channel number, and the report must show the slot 9 as the satellite
    // number and not the SV id 53.
    f.asst.glnSvStatus.slots[-6] = 9;  // SV 53 is channel -6
    // GPS 3 has no ephemeris (2); GPS 7 has one but the hub's time is not
    // known (3); GLONASS slot 9 is outside its fit (1).
    f.asst.StoreGpsEph(7);
    f.asst.glnEph.status[9] = 1;
    // The first byte is zero, so a first flag of 1 in the report can come from the pending time
    // alone.
    f.asst.SetStatus(0, 4, 1234);
    // GPS 3: measured, aided at 45 degrees, azimuth 360.
    f.msmt.Measure(3, kMeasuredOwnCn0, 40.4, 1e-9);
    f.aids.Add(3, LX_PE_GNSS_GPS, 3, 45, 360, 1);
    // GPS 7: measured, no aiding record.
    f.msmt.Measure(7, kMeasuredOwnCn0, 30.0);
    // GLONASS SV 53: measured by signal power only, aiding of the unused kind.
    f.msmt.Measure(53, 0x2 | 0x200, 0.0);
    f.msmt.msmts[53].signalStrengthDbm = -140.0f;  // C/N0 = -140 - 3 + 174 = 31
    f.aids.Add(53, LX_PE_GNSS_UNKNOWN, 0, 20, 100, 4);
    // GPS 9: in the epoch but with no usable status: second pass, C/N0 0.
    f.msmt.Measure(9, 0x1, 0.0);
    // SV 60: a GLONASS SV without a slot is left out.
    f.msmt.Measure(60, kMeasuredOwnCn0, 35.0);
    // QZSS 67: only the assistance hub knows it.
    f.asst.hub->GetSvSet().Add(67);
    f.aids.Add(67, LX_PE_GNSS_QZSS, 2, 60, 30, 2);

    LxPe_FixStatus& status = f.Make();
    status.SetSIGMeasuement(f.msmt.Feed());
    const LxPeFixReport& r = status.Report();

    ASSERT_EQ(r.svCount, 5);
    // Keys: GPS 3 0xE00|45; GPS 7 0x800; SV 53 0xA00|20; GPS 9 0x200|166; QZSS 67 0x200|60.
    const uint16_t order[] = {3, 53, 7, 9, 67};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.svs[i].svId, order[i]) << i;
    }
    const LxPeFixSv& gps3 = r.svs[0];
    EXPECT_EQ(gps3.tracked, 1);
    EXPECT_EQ(gps3.snrDbHz, 40);
    // This level is built from the rounded C/N0, 40 - 174 = -134. The current level is rounded
    // after the subtraction, and the tenths fields keep what rounding loses: 404 and -1336.
    EXPECT_EQ(gps3.signalLevelDbm, 40 - 174);
    EXPECT_EQ(gps3.currentLevelDbm, -134);  // round(40.4 - 174) = round(-133.6)
    EXPECT_EQ(gps3.currentCn0x10, 404);
    EXPECT_EQ(gps3.currentLevelx10, -1336);
    EXPECT_EQ(gps3.elevationDeg, 45);
    // An azimuth of 360 degrees is reported as 0, so values stay within 0 to 359.
    EXPECT_EQ(gps3.azimuthDeg, 0);
    const LxPeFixSv& glo = r.svs[1];
    EXPECT_EQ(glo.constellation, LX_PE_GNSS_GLONASS);
    EXPECT_EQ(glo.svNumber, 9);
    EXPECT_EQ(glo.snrDbHz, 31);
    const LxPeFixSv& gps7 = r.svs[2];
    // Without an aiding record the elevation is reported as 1 and the azimuth as 0. These are fill
    // values, not a direction.
    EXPECT_EQ(gps7.elevationDeg, 1);
    EXPECT_EQ(gps7.azimuthDeg, 0);
    const LxPeFixSv& gps9 = r.svs[3];
    EXPECT_EQ(gps9.tracked, 0);
    // -200 dBm stands for no current measurement.
    EXPECT_EQ(gps9.currentLevelDbm, -200);
    EXPECT_EQ(gps9.snrDbHz, 0);
    EXPECT_EQ(r.svs[4].constellation, LX_PE_GNSS_QZSS);
    EXPECT_EQ(r.svs[4].svNumber, 2);

    // Mask bits count from zero within a constellation: GPS 3 is bit 2, and GLONASS slot 9 is bit
    // 8. GPS 9 is in the epoch but its status is not usable, so its bit stays clear.
    EXPECT_EQ(r.measuredMasks[LX_PE_GNSS_GPS], (1u << 2) | (1u << 6));
    EXPECT_EQ(r.measuredMasks[LX_PE_GNSS_GLONASS], 1u << 8);
    // GPS 3 was measured with a time uncertainty of 1e-9 s. The 1e-6 s of the others is too coarse
    // for this mask.
    EXPECT_EQ(r.fineTimeMasks[LX_PE_GNSS_GPS], 1u << 2);
    EXPECT_EQ(r.ephAvailability[3 - 1], 1u);
    // GPS 7 has a stored ephemeris that cannot be dated and gets 3. GPS 3 has none and SV 53 one
    // outside its fit, and both get 1; GPS 9 without a usable measurement keeps 0.
    EXPECT_EQ(r.ephAvailability[7 - 1], 3u);
    EXPECT_EQ(r.ephAvailability[53 - 1], 1u);
    EXPECT_EQ(r.ephAvailability[9 - 1], 0u);
    EXPECT_EQ(r.aidedSvCount, 2u);  // GPS 3 (kind 1) and QZSS 67 (kind 2)
    EXPECT_EQ(r.timeSource, 2u);
    EXPECT_EQ(r.lms, 5000u);
    EXPECT_EQ(r.assistanceFlags[0], 1);  // a pending time counts as the first flag
    EXPECT_EQ(r.assistanceFlags[1], 4);

    // The solution's used set selects list entries by SV id.
    LxPePosSolution s = ValidSolution();
    s.usedSvs.Add(3);
    s.usedSvs.Add(53);
    s.usedSvs.Add(67);
    s.usedSvs.Add(12);  // not in the list
    // r refers to the live report, so the checks below see what this call writes. SV 12 has no
    // list entry to take a constellation and number from, so it sets no bit.
    status.SetPosition(s);
    EXPECT_EQ(r.usedMasks[LX_PE_GNSS_GPS], 1u << 2);
    EXPECT_EQ(r.usedMasks[LX_PE_GNSS_GLONASS], 1u << 8);
    EXPECT_EQ(r.usedMasks[LX_PE_GNSS_QZSS], 1u << 1);
    s.fixValid = 0;
    status.SetPosition(s);
    // An invalid fix uses no satellites, so the masks of the previous fix must not linger.
    EXPECT_EQ(r.usedMasks[LX_PE_GNSS_GPS], 0u);
}

// A satellite that drops out of the measurements stays listed as tracked
// while its filtered C/N0 holds, and counts as aided only while its last
// update is at most two seconds old.
TEST(LxPe_FixStatus, unmeasured_sv_stays_tracked_while_its_cn0_decays) {
    Fixture f;
    // The decay of a stored C/N0 belongs to a moving receiver, so the filter is put into its
    // dynamic state first.
    f.kf.SetDynamic(true);
    f.msmt.Measure(5, kMeasuredOwnCn0, 40.0);
    f.aids.Add(5, LX_PE_GNSS_GPS, 5, 30, 200, 1);
    f.msmt.Measure(8, kMeasuredOwnCn0, 20.0);
    f.aids.Add(8, LX_PE_GNSS_GPS, 8, 10, 90, 1);
    f.asst.hub->GetSvSet().Add(9);  // known to the hub, never measured, no record
    LxPe_FixStatus& status = f.Make();
    status.SetSIGMeasuement(f.msmt.Feed());
    const LxPeFixReport& r = status.Report();
    ASSERT_EQ(r.svCount, 3);

    // SV 5 is no longer measured one second later; the hub still lists it.
    f.msmt.msmts.erase(5);
    // The list is made from the measurements and the hub's set. Without this entry SV 5 would drop
    // out of the list at once and its held C/N0 could not show.
    f.asst.hub->GetSvSet().Add(5);
    f.msmt.lms = 6000;
    status.SetSIGMeasuement(f.msmt.Feed());
    ASSERT_EQ(r.svCount, 3);
    // Keys: SV 5 0xA00|0x400|30, SV 8 0x800|0x200|0x400|10, SV 9 0x200|166.
    EXPECT_EQ(r.svs[0].svId, 5);
    EXPECT_EQ(r.svs[1].svId, 8);
    EXPECT_EQ(r.svs[2].svId, 9);
    const LxPeFixSv& held = r.svs[0];
    EXPECT_EQ(held.tracked, 1);
    EXPECT_EQ(held.snrDbHz, 36);  // 40 falling at a tenth per second
    EXPECT_EQ(held.signalLevelDbm, 36 - 174);
    EXPECT_EQ(held.currentLevelDbm, -200);  // no current measurement
    EXPECT_EQ(held.currentCn0x10, 0);
    EXPECT_EQ(held.elevationDeg, 30);
    EXPECT_EQ(held.azimuthDeg, 200);
    EXPECT_EQ(r.svs[2].tracked, 0);
    // Tracked and measured are different things: SV 5 is still listed as tracked, but the measured
    // mask holds SV 8 alone.
    EXPECT_EQ(r.measuredMasks[LX_PE_GNSS_GPS], 1u << 7);
    EXPECT_EQ(r.aidedSvCount, 2u);

    // Three more seconds: still strong enough to be tracked, but the last
    // update is too old for the aided bit, so SV 8 now sorts first.
    f.msmt.lms = 9000;
    status.SetSIGMeasuement(f.msmt.Feed());
    ASSERT_EQ(r.svCount, 3);
    EXPECT_EQ(r.svs[0].svId, 8);
    EXPECT_EQ(r.svs[1].svId, 5);
    EXPECT_EQ(r.svs[1].tracked, 1);
    // The fall starts from the held value 36, but its time runs from the last real measurement at
    // 5000, so 4 s give the factor 0.4. Epochs that merely hold the value do not restart that
    // time.
    EXPECT_EQ(r.svs[1].snrDbHz, 22);  // 36 - 36 x 0.4 = 21.6
}

TEST(LxPe_FixStatus, list_holds_the_first_28_candidates) {
    // An epoch holds at most 24 measurements; the hub's SVs fill the rest.
    Fixture f;
    for (uint8_t sv = 1; sv <= 32; ++sv) {
        if (sv <= 24) {
            f.msmt.Measure(sv, kMeasuredOwnCn0, 20.0 + sv);
        } else {
            f.asst.hub->GetSvSet().Add(sv);
        }
        // The elevation grows with the SV id, so the sorted order is the reverse of the collected
        // one and a list left unsorted would fail.
        f.aids.Add(sv, LX_PE_GNSS_GPS, sv, static_cast<int16_t>(sv), 10, 1);
    }
    LxPe_FixStatus& status = f.Make();
    status.SetSIGMeasuement(f.msmt.Feed());
    const LxPeFixReport& r = status.Report();
    // The limit applies while candidates are collected, before the sort. SVs 29 to 32 stand higher
    // than 25 to 28 and are lost all the same.
    ASSERT_EQ(r.svCount, 28);
    // Measured ones first, highest elevation first: 24 down to 1; then the
    // hub's 28 down to 25; 29-32 never collected.
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(r.svs[i].svId, 24 - i) << i;
    }
    for (int i = 24; i < 28; ++i) {
        EXPECT_EQ(r.svs[i].svId, 52 - i) << i;
    }
}

// SVs of equal keys are many in an epoch without aiding; their order in the
// list (and so in the sentences) is the one the list has always had.
TEST(LxPe_FixStatus, satellites_of_equal_keys_keep_their_order) {
    Fixture f;
    for (uint8_t sv : {2, 4, 5, 9, 11, 13, 17, 20, 23, 30}) {
        f.msmt.Measure(sv, kMeasuredOwnCn0, 30.0 + sv * 0.1);  // key 0x800
    }
    for (uint8_t sv : {6, 14, 25}) {
        f.msmt.Measure(sv, kMeasuredOwnCn0, 40.0);
        f.aids.Add(sv, LX_PE_GNSS_GPS, sv, 30, 90, 1);  // key 0xE00 | 30
    }
    for (uint8_t sv : {27, 31, 32}) {
        f.asst.hub->GetSvSet().Add(sv);  // key 0x200 | 166
    }
    LxPe_FixStatus& status = f.Make();
    status.SetSIGMeasuement(f.msmt.Feed());
    const LxPeFixReport& r = status.Report();
    // The order within a group of equal keys is neither by id nor by C/N0 but follows from the
    // exact steps of the sort. Another algorithm, even a stable one, would change this sequence
    // and with it the sentences.
    const uint8_t order[] = {25, 14, 6, 5, 11, 9, 13, 4, 20, 17, 23, 2, 30, 27, 32, 31};
    ASSERT_EQ(r.svCount, 16);
    for (int i = 0; i < r.svCount; ++i) {
        EXPECT_EQ(r.svs[i].svId, order[i]) << i;
    }
}

TEST(LxPe_FixStatus, cn0_filter_keeps_an_unmeasured_sv_only_while_strong_or_recent) {
    struct Case {
        const char* name;
        float stored;
        uint32_t age;
        uint8_t fixValid;
        uint32_t flags;
        int expected;
    };
    // A C/N0 of 7.0 or more is enough at any age. Below that, three things are needed together: a
    // measurement no older than 1000 ms, a valid fix and a fix that is not withheld.
    const Case cases[] = {
        {"strong", 7.0f, 5000, 0, 0, 1},
        {"weak and old", 6.9f, 1001, 1, 0, 0},
        {"weak, recent, valid fix", 6.9f, 1000, 1, 0, 1},
        {"weak, recent, no fix", 6.9f, 10, 0, 0, 0},
        {"weak, recent, withheld fix", 6.9f, 10, 1, LX_PE_FIX_FLAG_WITHHELD, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        LxPe_FixStatus& status = f.Make();
        // The last argument tells a measured update from a mere query: 1 stores the value and its
        // time, 0 asks whether the SV may still count as tracked.
        status.UpdateSvCn0(5, c.stored, 1000, 1);
        status.Report().fixValid = c.fixValid;
        status.Report().fixFlags = c.flags;
        EXPECT_EQ(status.UpdateSvCn0(5, c.stored, 1000 + c.age, 0), c.expected) << c.name;
    }

    // While moving the value follows a rise at once and a fall at a tenth
    // per second.
    Fixture f;
    f.kf.SetDynamic(true);
    LxPe_FixStatus& status = f.Make();
    status.UpdateSvCn0(4, 40.0, 1000, 1);
    // A tenth of the gap is closed per second: 40 - (40 - 30) x 0.1 = 39. An SV that is not
    // measured falls in the same way towards zero.
    status.UpdateSvCn0(4, 30.0, 2000, 1);
    EXPECT_EQ(status.GetFilteredCn0(4), 39);
    status.UpdateSvCn0(4, 45.0, 2500, 1);
    EXPECT_EQ(status.GetFilteredCn0(4), 42);  // 39 + 6 x 0.5
}

TEST(LxPe_FixStatus, filtered_cn0_rounds_half_away_and_checks_the_sv_id) {
    EngineTestHost host;
    Fixture f;
    LxPe_FixStatus& status = f.Make();
    // SV ids 1 and 70 are the ends of the accepted range, so both must work without an assertion.
    status.UpdateSvCn0(1, 32.5, 10, 1);
    status.UpdateSvCn0(70, 32.49, 10, 1);
    EXPECT_EQ(status.GetFilteredCn0(1), 33);
    EXPECT_EQ(status.GetFilteredCn0(70), 32);
    EXPECT_TRUE(host.panics.empty());
    // An id outside the range gives 0 and stores nothing that could be read later; 0 and 71 are
    // the nearest such ids.
    EXPECT_EQ(status.UpdateSvCn0(71, 40.0, 10, 1), 0);
    EXPECT_EQ(status.GetFilteredCn0(0), 0);
    ASSERT_EQ(host.panics.size(), 1u);  // later assertions are silent
    EXPECT_NE(host.panics[0].find("Assertion failed in lxposeng/req_mgr/lxpe_fixstatus:"),
              std::string::npos);
}

TEST(LxPe_FixStatus, filtered_cn0_rounding_table) {
    const struct Case {
        double value;
        // Halves go away from zero on both sides, so 2.5 gives 3 and -2.5 gives -3. 0.49999997
        // guards against rounding by adding 0.5 in single precision: that sum becomes exactly 1.0
        // and would give 1.
        int16_t rounded;
    } cases[] = {
        {0.0, 0},        {1.5, 2},          {2.5, 3},        {-0.5, -1},
        {-2.5, -3},      {-7.49, -7},       {0.49999997, 0}, {-0.49999997, 0},
        {12.500001, 13}, {-12.500001, -13}, {8191.5, 8192},  {-0.0, 0},
    };
    Fixture f;
    LxPe_FixStatus& status = f.Make();
    for (const Case& c : cases) {
        // The filter is not dynamic here, so the value is taken over as given and one SV can serve
        // all rows.
        status.UpdateSvCn0(4, c.value, 10, 1);
        EXPECT_EQ(status.GetFilteredCn0(4), c.rounded) << c.value;
    }
}

TEST(LxPe_FixStatus, oscillator_windows_of_ten_samples) {
    Fixture f;
    LxPe_FixStatus& status = f.Make();
    const LxPeFixReport& r = status.Report();
    // The range is the largest sample minus the smallest, 139 - 100 = 39. Neither is first or
    // last, so a difference between the ends of the window would fail.
    const int first[10] = {100, 139, 110, 120, 101, 130, 125, 115, 105, 135};  // range 39
    for (int i = 0; i < 10; ++i) {
        f.SetOscOffset(first[i] * 1e-9);
        status.UpdateOscStability();
        EXPECT_EQ(r.windowComplete, i == 9 ? 1 : 0);
    }
    EXPECT_EQ(r.firstWindowRangePpb, 39u);
    EXPECT_EQ(r.firstWindowStable, 1);
    EXPECT_EQ(status.Window().firstWindow, 0);

    // Unknown uncertainty: no sample.
    f.SetOscUncertainty(2000e-9);
    // A skipped sample also takes back the complete flag of the last window, while its range and
    // verdict stay in the report.
    status.UpdateOscStability();
    EXPECT_EQ(status.Window().index, 0);
    EXPECT_EQ(r.windowComplete, 0);
    f.SetOscUncertainty(100e-9);

    for (int i = 0; i < 10; ++i) {
        f.SetOscOffset((i % 2 == 0 ? -5 : 5) * 1e-9);
        status.UpdateOscStability();
    }
    EXPECT_EQ(r.windowRangePpb, 10u);
    // Later windows have a tighter limit than the first: a range of 10 ppb fails here, while 39
    // ppb passed there. The figures of the first window are kept beside the later ones.
    EXPECT_EQ(r.windowStable, 0);
    EXPECT_EQ(r.firstWindowRangePpb, 39u);
}

TEST(LxPe_FixStatus, fix_state_from_readiness_and_two_conditions) {
    struct Case {
        bool a, b, c;
        uint32_t expected;
    };
    // Without readiness the state is 0 whatever the conditions say. Otherwise it is 1, plus 1 for
    // the first condition and plus 2 for the second.
    const Case cases[] = {{false, true, true, 0},
                          {true, false, false, 1},
                          {true, true, false, 2},
                          {true, false, true, 3},
                          {true, true, true, 4}};
    Fixture f;
    LxPe_FixStatus& status = f.Make();
    for (const Case& c : cases) {
        status.SetFixState(c.a, c.b, c.c);
        EXPECT_EQ(status.Report().fixState, c.expected);
    }
}

TEST(LxPe_FixStatus, least_squares_statuses_only_with_psf_bit_12) {
    struct Case {
        bool psf;
        int8_t status;
        float accuracy;
        int8_t expected1;
        int8_t expected2;
    };
    // Without the bit both statuses read -1. With it, a solution that reports success but has an
    // accuracy of 400.5 loses both statuses; one that already failed with 500 keeps its second
    // status, so the accuracy is looked at for successful solutions only.
    const Case cases[] = {
        {false, 1, 10.0f, -1, -1},
        {true, 1, 10.0f, 1, 2},
        {true, 1, 400.5f, 0, 0},
        {true, 0, 500.0f, 0, 2},
    };
    for (const Case& c : cases) {
        Fixture f(c.psf);
        LxPe_FixStatus& status = f.Make();
        LxPePosSolution s = ValidSolution();
        s.lsq.status = c.status;
        s.lsq.status2 = 2;
        s.lsq.values1[0] = c.accuracy;
        s.lsq.latitudeDeg = -12.5;
        s.lsq.count = 6;
        status.SetPosition(s);
        EXPECT_EQ(status.Report().lsq.status, c.expected1);
        EXPECT_EQ(status.Report().lsq.status2, c.expected2);
        EXPECT_EQ(status.Report().lsq.latitudeDeg, -12.5);  // the rest is copied in any case
        EXPECT_EQ(status.Report().lsq.count, 6);
    }
}

// A GLONASS time manager that has confirmed its time from the strings.
class ConfirmedGlnsTime : public GlnsTimeMgr {
  public:
    void Reset() override {}
    void OnString(const LxPeGlnsString&) override {}
    int GetGlnsTime(uint32_t* lms, uint16_t* N4, uint16_t* Nt, uint32_t* msOfDay, uint32_t* uncUs,
                    double* tauGpsS) override {
        *lms = 1000;
        *N4 = 7;
        *Nt = 100;
        *msOfDay = 3600000;
        *uncUs = 10;
        *tauGpsS = 0.0;
        return 1;
    }
    void SetTimeParams(uint8_t, uint16_t, int32_t, int32_t, uint8_t, int8_t) override {}
};

TEST(LxPe_FixStatus, time_source_names_the_strongest_source_of_the_time) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; what they set up
        // reaches them through the arguments.
        void (*setUp)(LxPeTimeManager& time, ConfirmedGlnsTime& glns);
        uint32_t expected;
    };
    const Case cases[] = {
        {"no time", [](LxPeTimeManager&, ConfirmedGlnsTime&) {}, 0},
        {"stored record after an hour of sleep",
         [](LxPeTimeManager& time, ConfirmedGlnsTime&) {
             // The clock now reads 3600000 ms more than the 1000 in the stored record. The engine
             // start is reported first, so the time slept is known when the record is recovered.
             const uint32_t rtc[2] = {1000 + 3600000, 0};
             time.OnMeStart(5000, rtc, 1, 0.0);
             LxPeTimeRecord stored;
             stored.uncUs = 1000;
             stored.refWeek = 2400;
             stored.rtcLow = 1000;
             stored.rtcHigh = 0;
             stored.gpsValid = 1;
             time.RecoverFromSleep(stored);
         },
         1},
        {"assistance",
         [](LxPeTimeManager& time, ConfirmedGlnsTime&) {
             time.SetAsstTime(0, 100000, 2400, 1000000, LxPeTimeManager::kSourceAssist);
         },
         2},
        {"assistance, then a GLONASS string",
         [](LxPeTimeManager& time, ConfirmedGlnsTime& glns) {
             // The assistance time stays set in this row, so the expected 5 shows that the GLONASS
             // source outranks it and does not merely fill a gap.
             time.SetAsstTime(0, 100000, 2400, 1000000, LxPeTimeManager::kSourceAssist);
             time.SetGlnsTimeMgr(&glns);
             LxPeGlnsString string;
             string.words[0] = 1u << 27;  // string number 1
             time.OnGlnsString(string);
         },
         5},
    };
    for (const Case& c : cases) {
        Fixture f;
        ConfirmedGlnsTime glns;
        c.setUp(f.time, glns);
        LxPe_FixStatus& status = f.Make();
        f.msmt.Measure(3, kMeasuredOwnCn0, 40.0);
        // The time source is filled in with the measurements, so an epoch has to be fed even
        // though the satellite itself does not matter.
        status.SetSIGMeasuement(f.msmt.Feed());
        EXPECT_EQ(status.Report().timeSource, c.expected) << c.name;
    }
}

TEST(LxPe_FixStatus, pps_blocks) {
    Fixture f;
    LxPe_FixStatus& status = f.Make();
    status.SetPpsState({1234567, 1, 0, 1});
    EXPECT_EQ(status.GetPpsState().uncertaintyNs, 1234567u);
    LxPeUtcDate t;
    t.year = 2026;
    status.SetPpsPlatformTime(&t);
    // A null time leaves the stored one as it was, so the year must still read 2026.
    status.SetPpsPlatformTime(nullptr);
    EXPECT_EQ(status.Report().ppsPlatformTime.year, 2026);
}

// One epoch from measurements to sentences: what the fix status puts into the
// report is what the sentences show.
TEST(LxPe_FixStatus, epoch_report_feeds_the_sentences) {
    Fixture f;
    f.msmt.Measure(3, kMeasuredOwnCn0, 41.0);
    f.aids.Add(3, LX_PE_GNSS_GPS, 3, 45, 120, 1);
    f.msmt.Measure(12, kMeasuredOwnCn0, 35.0);
    f.aids.Add(12, LX_PE_GNSS_GPS, 12, 30, 250, 1);
    LxPe_FixStatus& status = f.Make();
    status.SetSIGMeasuement(f.msmt.Feed());
    LxPePosSolution s = ValidSolution();
    s.latitudeDeg = -33.5;
    s.longitudeDeg = 151.25;
    s.svsUsed = 2;
    s.hdop = 1.5;
    s.vdop = 2.0;
    s.speedValid = 1;
    s.speedMps = 10.0;
    s.usedSvs.Add(3);
    // Both used SVs are in the list just built, which lets them reach the GSA sentence.
    s.usedSvs.Add(12);
    status.SetPosition(s);

    LxSet96 usable;
    usable.Add(1);
    f.settings.SetUsableSvs(usable);
    LxPeNmeaGen gen(&f.settings);
    gen.Reset();
    gen.SetUtcField(status.Report());
    std::vector<std::string> sentences;
    char buffer[256];
    // The generator hands out one sentence per call and tells when the cycle is over, so the count
    // of five is a result to check and not an input.
    while (!gen.IsDone()) {
        gen.NextStandardSentence(status.Report(), buffer, sizeof(buffer));
        sentences.emplace_back(buffer);
    }
    ASSERT_EQ(sentences.size(), 5u);
    // Angles are written as degrees and minutes: 33.5 degrees south is 3330 and 151.25 degrees
    // east is 15115. The altitude of 70.0 is that above sea level, with the separation of 30.0
    // behind it.
    EXPECT_NE(sentences[0].find(",3330.000000,S,15115.000000,E,1,02,2.0,70.0,M,30.0,M,,*"),
              std::string::npos)
        << sentences[0];
    // The text is cut at the asterisk to leave the checksum out. SV 3 comes first because of its
    // higher elevation, 45 against 30 degrees.
    EXPECT_EQ(sentences[1].substr(0, sentences[1].find('*')),
              "$GPGSV,1,1,02,03,45,120,41,12,30,250,35");
    // The solution sets no PDOP, so 2.5 is derived from the other two: sqrt(1.5^2 + 2.0^2) =
    // sqrt(6.25).
    EXPECT_EQ(sentences[2].substr(0, sentences[2].find('*')),
              "$GPGSA,A,3,03,12,,,,,,,,,,,2.5,1.5,2.0");
    // 10 m/s is 19.438 knots, written with one decimal and a leading zero.
    EXPECT_NE(sentences[4].find(",019.4,"), std::string::npos) << sentences[4];
}
