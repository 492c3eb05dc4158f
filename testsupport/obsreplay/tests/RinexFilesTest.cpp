/*
 * Feeds the RINEX 2 readers short files held in strings, and follows what they read on into the
 * engine's records. Small helpers build the text from a header and one-epoch pieces and run a
 * reader on a string stream, so no test here touches the disk. Well-formed text is checked field
 * by field, damaged text by the line number and reason that open the error. The later tests turn
 * an ephemeris, an epoch and a run of carrier phases into an unpacked ephemeris, a measurement set
 * and Dopplers. The format goes by columns, so a blank more or less in a literal changes what is
 * read.
 */
#include "testsupport/obsreplay/RinexFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/assistance/LxPeEph.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "testsupport/obsreplay/ObsReplay.h"

namespace {

using testsupport::RinexNavFile;
using testsupport::RinexObsFile;

// A header label in columns 61-80.
std::string H(const std::string& content, const std::string& label) {
    // resize pads short content and would cut content past 60 characters, so the label starts in
    // column 61 either way.
    std::string line = content;
    line.resize(60, ' ');
    return line + label + "\n";
}

std::string ObsHeader() {
    return H("     2.10           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
           H(" -3978242.4348  3382841.1715  3649902.7667", "APPROX POSITION XYZ") +
           H("     2    C1    S1", "# / TYPES OF OBSERV") + H("", "END OF HEADER");
}

// A value takes 14 columns and two flag columns after it. In the first row 24801780.917 is the C1
// of G03, the 7 behind it is its strength flag, and 45.000 is S1.
const char* kGoodEpoch =
    " 05  4  2  0  0  0.0000000  0  2G 3G 7\n"
    "  24801780.917 7        45.000\n"
    "  24399954.961 7        41.000\n";

bool ReadObs(const std::string& text, RinexObsFile* out, std::string* error) {
    std::istringstream in(text);
    return testsupport::ReadRinexObs(in, out, error);
}

}  // namespace

TEST(RinexFiles, observation_epochs_are_read_with_gps_time) {
    RinexObsFile obs;
    std::string error;
    ASSERT_TRUE(ReadObs(ObsHeader() + kGoodEpoch, &obs, &error)) << error;
    ASSERT_TRUE(obs.hasApprox);
    EXPECT_DOUBLE_EQ(obs.approxXyz[2], 3649902.7667);
    ASSERT_EQ(obs.epochs.size(), 1u);
    // 2 April 2005 is a Saturday, six days into the GPS week: 6 x 86400 s = 518400 s.
    EXPECT_EQ(obs.epochs[0].gpsWeek, 1316u);
    EXPECT_DOUBLE_EQ(obs.epochs[0].towS, 518400.0);
    ASSERT_EQ(obs.epochs[0].sats.size(), 2u);
    EXPECT_EQ(obs.epochs[0].sats[1].prn, 7);
    EXPECT_DOUBLE_EQ(obs.epochs[0].sats[1].c1M, 24399954.961);
    EXPECT_DOUBLE_EQ(obs.epochs[0].sats[1].s1, 41.0);
}

TEST(RinexFiles, malformed_observation_files_are_refused_with_their_line) {
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    };
    const std::string header = ObsHeader();
    // The line in an error is the last one the reader took. Text without a line gives 0, a
    // one-line header without its end gives 1, and an epoch that promises two satellites but has
    // one observation row gives 6.
    const Case cases[] = {
        {"empty", "", "line 0: empty file"},
        {"no version", H("", "COMMENT"), "line 1: not a RINEX file"},
        {"version 3", H("     3.02           OBSERVATION DATA    G", "RINEX VERSION / TYPE"),
         "line 1: only RINEX 2"},
        {"no end of header",
         H("     2.10           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE"),
         "line 1: no END OF HEADER"},
        {"no C1",
         H("     2.10           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
             H("     1    L1", "# / TYPES OF OBSERV") + H("", "END OF HEADER"),
         "line 3: no C1"},
        {"bad month", header + " 05 13  2  0  0  0.0000000  0  1G 3\n  24801780.917\n",
         "line 5: bad epoch time"},
        {"letters in a value", header + " 05  4  2  0  0  0.0000000  0  1G 3\n  2480x780.917\n",
         "line 6: bad observation value"},
        {"cut short", header + " 05  4  2  0  0  0.0000000  0  2G 3G 7\n  24801780.917\n",
         "line 6: observations cut short"},
        {"list cut short", header + " 05  4  2  0  0  0.0000000  0  2G 3\n",
         "line 5: satellite list cut short"},
        {"no epochs", header, "line 4: no epochs"},
        {"overlong line", header + std::string(300, ' ') + "\n", "line 5: line too long"},
    };
    for (const Case& c : cases) {
        RinexObsFile obs;
        std::string error;
        EXPECT_FALSE(ReadObs(c.text, &obs, &error)) << c.what;
        // rfind from position 0 can match only at the start, so the error has to begin with the
        // expected text; what follows it is left open.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
    }
}

TEST(RinexFiles, event_records_are_skipped) {
    RinexObsFile obs;
    std::string error;
    // The flag 4 in column 29 marks an event, and the 1 after it counts the header-style lines
    // that follow. The reader must pass over those too, or it would take the COMMENT line for an
    // epoch. Both good epochs carry the same time, and both are kept.
    const std::string text = ObsHeader() + kGoodEpoch + "                            4  1\n" +
                             H("RINEX FILE SPLICE", "COMMENT") + kGoodEpoch;
    ASSERT_TRUE(ReadObs(text, &obs, &error)) << error;
    EXPECT_EQ(obs.epochs.size(), 2u);
}

namespace {

const char* kNavText =
    "     2.10           N: GPS NAV DATA                         RINEX VERSION / TYPE\n"
    "    1.1180D-08  1.4900D-08 -5.9600D-08 -5.9600D-08          ION ALPHA\n"
    "    8.8060D+04  1.6380D+04 -1.9660D+05 -1.3110D+05          ION BETA\n"
    "   -2.793967723850D-09-5.329070518200D-15    61440     1061 DELTA-UTC: A0,A1,T,W\n"
    "    13                                                      LEAP SECONDS\n"
    "                                                            END OF HEADER\n"
    " 3 05  4  2  0  0  0.0 9.673088788990D-05 3.069544618480D-12 0.000000000000D+00\n"
    "    8.300000000000D+01 1.968750000000D+01 5.376652456590D-09 2.471116819930D+00\n"
    "    1.018866896630D-06 6.735791102980D-03 7.564201951030D-06 5.153730749130D+03\n"
    "    5.184000000000D+05-1.005828380580D-07 5.354931929380D-01-6.519258022310D-08\n"
    "    9.274337998890D-01 2.158750000000D+02 6.038989687590D-01-8.278916219240D-09\n"
    "   -1.525063547670D-10 1.000000000000D+00 1.316000000000D+03 0.000000000000D+00\n"
    "    0.000000000000D+00 0.000000000000D+00-4.190951585770D-09 5.950000000000D+02\n"
    "    5.112180000000D+05\n";

bool ReadNav(const std::string& text, RinexNavFile* out, std::string* error) {
    std::istringstream in(text);
    return testsupport::ReadRinexNav(in, out, error);
}

}  // namespace

TEST(RinexFiles, navigation_header_and_ephemeris_are_read) {
    RinexNavFile nav;
    std::string error;
    ASSERT_TRUE(ReadNav(kNavText, &nav, &error)) << error;
    EXPECT_TRUE(nav.hasIono);
    // The text has -1.9660D+05: the Fortran D has to be read as a power of ten.
    EXPECT_DOUBLE_EQ(nav.ionBeta[2], -1.966e5);
    EXPECT_EQ(nav.utcTot, 61440u);
    EXPECT_EQ(nav.utcWeek, 1061u);
    EXPECT_EQ(nav.leapSeconds, 13);
    ASSERT_EQ(nav.ephs.size(), 1u);
    const testsupport::RinexEph& e = nav.ephs[0];
    EXPECT_EQ(e.prn, 3);
    EXPECT_EQ(e.week, 1316u);
    // toc comes from the calendar date of the epoch line, toe from the first number of broadcast
    // orbit 3. Here both are the start of the Saturday.
    EXPECT_DOUBLE_EQ(e.toc, 518400.0);
    EXPECT_DOUBLE_EQ(e.toe, 518400.0);
    EXPECT_DOUBLE_EQ(e.iodc, 595.0);
}

TEST(RinexFiles, malformed_navigation_files_are_refused_with_their_line) {
    const std::string text = kNavText;
    // The match begins with the blank before the 3, so bodyStart is the first column of the
    // record, and text cut there keeps its whole header.
    const size_t bodyStart = text.find(" 3 05");
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    };
    std::string badOrbit = text;
    // The last mantissa digit becomes a Q and the length stays 18, so every column after it keeps
    // its place and the letter alone causes the error.
    badOrbit.replace(badOrbit.find("5.153730749130D+03"), 18, "5.15373074913QD+03");
    std::string badPrn = text;
    // 77 fills both columns of the satellite number: it parses as a number, but lies outside the
    // GPS range of 1 to 32.
    badPrn.replace(bodyStart, 2, "77");
    const Case cases[] = {
        {"observation file", ObsHeader(), "line 1: not a RINEX 2 GPS navigation file"},
        {"no ephemeris", text.substr(0, bodyStart), "line 6: no ephemerides"},
        {"cut short", text.substr(0, text.find("    9.274337998890")),
         "line 10: ephemeris cut short"},
        {"bad orbit value", badOrbit, "line 9: bad orbit value"},
        {"satellite out of range", badPrn, "line 7: bad satellite number"},
    };
    for (const Case& c : cases) {
        RinexNavFile nav;
        std::string error;
        EXPECT_FALSE(ReadNav(c.text, &nav, &error)) << c.what;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
    }
}

// Takes the whole way of an assistance ephemeris: file values to record words, words to the raw
// layout, packed with the full week, and unpacked to physical units. A wrong scale, sign or bit
// position at one stage shows up as a value away from the file's.
TEST(RinexFiles, assistance_ephemeris_unpacks_to_the_file_values) {
    RinexNavFile nav;
    std::string error;
    ASSERT_TRUE(ReadNav(kNavText, &nav, &error)) << error;
    const testsupport::RinexEph& e = nav.ephs[0];
    LxAsstEphRecord record;
    testsupport::ObsReplayEphRecord(e, &record);
    LxGpsEphRaw raw;
    // The record holds the ephemeris as bare words. Copying the bytes gives them the raw type
    // without reading them through a pointer of another type; record.words must hold at least
    // sizeof(raw) bytes.
    std::memcpy(&raw, record.words, sizeof(raw));
    LxPeEphPacked packed;
    lxpe_PackEph(raw, LX_EPH_SOURCE_ASSIST, e.week, &packed);
    LxPeEph u;
    lxpe_UnpackEph(packed, 5, &u);
    EXPECT_EQ(u.svId, 3u);
    EXPECT_EQ(u.toe, 518400u);
    EXPECT_EQ(u.toc, 518400u);
    EXPECT_EQ(u.iodc, 595u);
    // Broadcast values are whole multiples of a binary step, while the file prints decimals: its
    // crs of 19.6875 m is 630 steps of 1/32 m. The tolerances leave room for rounding between the
    // two.
    EXPECT_NEAR(u.af0, e.af0, 1e-9);
    EXPECT_NEAR(u.af1, e.af1, 1e-14);
    EXPECT_NEAR(u.tgd, e.tgd, 1e-9);
    EXPECT_NEAR(u.sqrtA, e.sqrtA, 1e-5);
    EXPECT_NEAR(u.e, e.e, 1e-9);
    EXPECT_NEAR(u.m0, e.m0, 1e-8);
    EXPECT_NEAR(u.omega0, e.omega0, 1e-8);
    EXPECT_NEAR(u.i0, e.i0, 1e-8);
    EXPECT_NEAR(u.omega, e.omega, 1e-8);
    EXPECT_NEAR(u.deltaN, e.deltaN, 1e-12);
    EXPECT_NEAR(u.omegaDot, e.omegaDot, 1e-12);
    EXPECT_NEAR(u.idot, e.idot, 1e-12);
    EXPECT_NEAR(u.crs, e.crs, 0.05);
    EXPECT_NEAR(u.cuc, e.cuc, 1e-8);
    // The record's accuracy field, the first number of broadcast orbit 6, reads 0 here.
    EXPECT_EQ(u.ura, 0u) << "2 m accuracy is index 0";
}

TEST(RinexFiles, epoch_becomes_the_measurement_engines_record) {
    testsupport::RinexEpoch epoch;
    epoch.gpsWeek = 1316;
    epoch.towS = 518430.0;
    testsupport::RinexSatObs a;
    a.prn = 3;
    a.c1M = 24801780.917;
    a.hasC1 = true;
    a.d1Hz = -1234.5;
    a.hasD1 = true;
    // With no C1 there is no range from which to work out a transmit time.
    testsupport::RinexSatObs missing;
    missing.prn = 9;
    epoch.sats = {a, missing};
    LxMeMsmtSet set;
    testsupport::ObsReplayMsmtSet(epoch, 130000, &set);
    EXPECT_EQ(set.lms, 130000u);
    EXPECT_EQ(set.meas[0].svId, 3);
    // The range travels as a transmit time: 24801780.917 m is about 0.08273 s of light, so the
    // signal left at about 518429.91727 s of the week.
    EXPECT_NEAR((518430.0 - set.meas[0].transmitTimeS) * 299792458.0, a.c1M, 1e-3);
    // The engine's Doppler is a fraction of the L1 carrier and keeps its sign: -1234.5 Hz is about
    // -7.84e-7.
    EXPECT_NEAR(set.meas[0].doppler * 1575.42e6, -1234.5, 1e-6);
    // The test sets no s1 for this satellite, and its strength must still come out flagged as
    // valid.
    EXPECT_TRUE(set.meas[0].Has(LxMeSigMeas::kSignalStrengthValid));
    EXPECT_EQ(set.meas[1].svId, LX_ME_NO_SV) << "a satellite without C1 is left out";
}

namespace {

// L1 stands before C1 here, unlike in ObsHeader, so PhaseEpoch prints the phase first; the two
// must change together.
std::string PhaseHeader() {
    return H("     2.10           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
           H(" -3978242.4348  3382841.1715  3649902.7667", "APPROX POSITION XYZ") +
           H("     2    L1    C1", "# / TYPES OF OBSERV") + H("", "END OF HEADER");
}

// One epoch of G03 at minute:second with its phase and loss-of-lock flag.
std::string PhaseEpoch(int minute, int second, double l1, char lli) {
    // The flag goes straight after the 14 columns of the phase, into the loss-of-lock column, with
    // a blank strength flag behind it. C1 is the same at every epoch, as these tests look at the
    // phase.
    char text[200];
    std::snprintf(text, sizeof(text), " 05  4  2  0 %2d %2d.0000000  0  1G 3\n%14.3f%c %14.3f  \n",
                  minute, second, l1, lli, 24801780.917);
    return text;
}

}  // namespace

TEST(RinexFiles, carrier_phase_and_its_loss_of_lock_flag_are_read) {
    RinexObsFile obs;
    std::string error;
    ASSERT_TRUE(ReadObs(PhaseHeader() + PhaseEpoch(0, 0, -41706426.668, ' ') +
                            PhaseEpoch(0, 30, -41674832.477, '1'),
                        &obs, &error))
        << error;
    ASSERT_EQ(obs.epochs.size(), 2u);
    const testsupport::RinexSatObs& a = obs.epochs[0].sats[0];
    EXPECT_TRUE(a.hasL1);
    EXPECT_DOUBLE_EQ(a.l1Cycles, -41706426.668);
    EXPECT_FALSE(a.l1LostLock);
    EXPECT_TRUE(obs.epochs[1].sats[0].l1LostLock);
    // The reference a points into obs, which this second read may rewrite, so a must not be used
    // from here on.
    EXPECT_FALSE(ReadObs(PhaseHeader() + PhaseEpoch(0, 0, -41706426.668, 'x'), &obs, &error));
    EXPECT_NE(error.find("loss-of-lock"), std::string::npos) << error;
}

TEST(RinexFiles, doppler_comes_from_the_carrier_phase_of_the_epochs_around) {
    // The phase grows by 31594.191 cycles in each 30 s: the Doppler of the
    // middle epoch is -1053.14 Hz; a lost lock at either end of the span,
    // or epochs too far apart, give none, and the ends never have one.
    struct Case {
        const char* name;
        // Bit 0 of the flag tells of a lock lost since the previous epoch, bit 1 of a half-cycle
        // ambiguity, so 1 spoils the Doppler and 2 does not. A 1 on the middle epoch breaks the
        // first half of the span, on the last epoch the second half.
        char lliMiddle;
        char lliAfter;
        int afterSecond;
        bool made;
    } cases[] = {
        {"kept lock", ' ', ' ', 0, true},
        {"lost at the epoch", '1', ' ', 0, false},
        {"lost before the next", ' ', '1', 0, false},
        {"half-cycle flag only", '2', ' ', 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RinexObsFile obs;
        std::string error;
        ASSERT_TRUE(ReadObs(PhaseHeader() + PhaseEpoch(0, 0, -41706426.668, ' ') +
                                PhaseEpoch(0, 30, -41674832.477, c.lliMiddle) +
                                PhaseEpoch(1, c.afterSecond, -41643238.286, c.lliAfter),
                            &obs, &error))
            << error;
        // The return value counts the Dopplers made. With the lock kept, the phase changes by
        // -41643238.286 + 41706426.668 = 63188.382 cycles in 60 s, or 1053.1397 Hz, and the sign
        // turns because the phase grows with the distance.
        EXPECT_EQ(testsupport::DopplerFromCarrier(&obs), c.made ? 1u : 0u);
        EXPECT_FALSE(obs.epochs[0].sats[0].hasD1);
        EXPECT_FALSE(obs.epochs[2].sats[0].hasD1);
        EXPECT_EQ(obs.epochs[1].sats[0].hasD1, c.made);
        if (c.made) {
            EXPECT_NEAR(obs.epochs[1].sats[0].d1Hz, -1053.1397, 1e-3);
        }
    }
    // Neighbouring epochs are 60 s apart, under the limit of 61 s, and still no Doppler is made:
    // the limit applies to the 120 s between the outer two. The cases above span 60 s and pass
    // with the default limit.
    RinexObsFile far;
    std::string error;
    ASSERT_TRUE(ReadObs(PhaseHeader() + PhaseEpoch(0, 0, -41706426.668, ' ') +
                            PhaseEpoch(1, 0, -41674832.477, ' ') +
                            PhaseEpoch(2, 0, -41643238.286, ' '),
                        &far, &error))
        << error;
    EXPECT_EQ(testsupport::DopplerFromCarrier(&far, 61.0), 0u) << "two minutes apart";
}
