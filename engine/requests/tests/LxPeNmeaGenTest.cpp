/*
 * Checks the standard GGA, GSV, GSA and RMC sentences made from a fix report, both built one by
 * one and stepped through as a whole sequence. The helpers fill a report, let the generator write
 * into a local buffer and compare the text with a literal body plus a checksum computed here. The
 * generator carries state between calls: SetUtcField stores the time text that GGA and RMC print,
 * and Reset puts the sequence back at its start, so both come before a new sequence. Settings
 * decide which constellations take part.
 */
#include "engine/requests/LxPeNmeaGen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/requests/tests/EngineTestHost.h"

namespace {

// The sentence checksum worked out independently: XOR of everything between
// '$' and '*'.
std::string WithChecksum(const std::string& body) {
    unsigned checksum = 0;
    // Index 0 is the '$', which the checksum leaves out. XOR of bytes stays within one byte, so
    // %02X gives exactly two digits and the tail needs six bytes with its NUL.
    for (size_t i = 1; i < body.size(); ++i) {
        checksum ^= static_cast<unsigned char>(body[i]);
    }
    char tail[8];
    std::snprintf(tail, sizeof(tail), "*%02X\r\n", checksum);
    return body + tail;
}

// Settings whose usable SVs are the given engine SV ids.
void UseSvs(LxSettings& settings, std::initializer_list<uint32_t> svIds) {
    LxSet96 set;
    for (uint32_t id : svIds) {
        set.Add(id);
    }
    settings.SetUsableSvs(set);
}

// Gives a valid 3D fix whose fields are easy to follow into the text: -33.5 degrees becomes
// 3330.000000,S, 151.25 becomes 15115.000000,E, 10 m/s is 19.438 knots and shows as 019.4, and
// course 331.35 shows as 331.4. The dilution field of GGA is expected as 1.2, which matches a
// tenth of the 12.0 accuracy and not hdop; hdop and vdop appear in GSA.
LxPeFixReport BaseReport() {
    LxPeFixReport report;
    report.Clear();
    report.utc.year = 2026;
    report.utc.month = 12;
    report.utc.day = 21;
    report.utc.hour = 12;
    report.utc.minute = 34;
    report.utc.second = 56;
    report.utc.millisecond = 0;
    report.fixValid = 1;
    report.fixType = 3;
    report.svsUsed = 7;
    report.latitudeDeg = -33.5;
    report.longitudeDeg = 151.25;
    report.estimatedAccuracyM = 12.0;
    report.seaLevelAltitudeM = 20.5;
    report.geoidSeparationM = 10.0f;
    report.speedValid = 1;
    report.speedKnots = 10.0 * 1.9438445;
    report.courseValid = 1;
    report.courseDeg = 331.35;
    report.hdop = 1.0;
    report.vdop = 2.0;
    return report;
}

void AddSv(LxPeFixReport& report, uint8_t constellation, uint8_t number, int16_t elevation,
           int16_t azimuth, int16_t snr, uint8_t tracked = 1) {
    LxPeFixSv& sv = report.svs[report.svCount++];
    // Clearing comes before the fields are set, so members without a parameter here are zero. The
    // caller must keep svCount within the svs array.
    std::memset(&sv, 0, sizeof(sv));
    sv.tracked = tracked;
    sv.constellation = constellation;
    sv.svNumber = number;
    sv.elevationDeg = elevation;
    sv.azimuthDeg = azimuth;
    sv.snrDbHz = snr;
}

struct Sentence {
    uint32_t type;
    std::string text;
};

// Runs a whole sequence from the start and keeps the type of each step next to its text. A GSV
// step without satellites stays in the list with empty text, so the size counts steps, not printed
// sentences. The limit of 64 ends the loop if IsDone never turns true.
std::vector<Sentence> AllSentences(LxPeNmeaGen& gen, const LxPeFixReport& report) {
    gen.Reset();
    gen.SetUtcField(report);
    std::vector<Sentence> out;
    char buffer[256];
    for (int guard = 0; guard < 64 && !gen.IsDone(); ++guard) {
        const uint32_t type = gen.NextStandardSentence(report, buffer, sizeof(buffer));
        out.push_back({type, buffer});
    }
    return out;
}

// Builds a single sentence outside the sequence. Any type other than kGga gives RMC.
std::string Build(LxPeNmeaGen& gen, const LxPeFixReport& report, uint32_t type) {
    gen.Reset();
    gen.SetUtcField(report);
    char buffer[256];
    if (type == LxPeNmeaGen::kGga) {
        gen.BuildGga(report, buffer, sizeof(buffer));
    } else {
        gen.BuildRmc(report, buffer, sizeof(buffer));
    }
    return buffer;
}

}  // namespace

TEST(LxPeNmeaGen, checksum_agrees_with_the_published_gga_example) {
    char sentence[96] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
    const size_t length = std::strlen(sentence);
    // The return value counts the appended characters: '*', two hex digits, CR and LF. The test
    // sets its own NUL behind them, so the comparison does not depend on the callee writing one.
    EXPECT_EQ(LxPeNmeaGen::AppendChecksum(sentence), 5u);
    sentence[length + 5] = '\0';
    EXPECT_STREQ(sentence + length, "*47\r\n");

    // With nothing after the '$' there is nothing to XOR, so the checksum is 00.
    char empty[8] = "$";
    LxPeNmeaGen::AppendChecksum(empty);
    empty[6] = '\0';
    EXPECT_STREQ(empty, "$*00\r\n");
}

TEST(LxPeNmeaGen, utc_field_rounds_to_centiseconds_and_carries) {
    struct Case {
        uint16_t h, m, s;
        int16_t ms;
        const char* expected;
    };
    // Half a centisecond is added before cutting to two places: 994 ms gives .99, while 995 ms
    // reaches 1000 and carries into the seconds, the minutes and the hour as needed. Only past the
    // end of the day is the result held at 235959.99. Each field carries at most once: minute 200
    // becomes hour 2 and minute 140. For -100 ms the expected text fits 16-bit unsigned
    // arithmetic: -95 is 65441, one carry leaves 64441 and second 4, and a tenth of that is 6444.
    const Case cases[] = {
        {23, 59, 59, 996, "235959.99"},  // carry past midnight: the day's last instant
        {12, 34, 56, 994, "123456.99"},
        {12, 34, 56, 995, "123457.00"},
        {12, 59, 59, 995, "130000.00"},
        {0, 0, 0, 0, "000000.00"},
        {23, 59, 59, 994, "235959.99"},
        {9, 5, 3, 40, "090503.04"},
        // Fields outside two digits are written as the format writes them.
        {1, 200, 0, 0, "0214000.00"},
        {1, 2, 3, -100, "010204.6444"},
    };
    LxPeNmeaGen gen(nullptr);
    for (const Case& c : cases) {
        LxPeFixReport report;
        report.Clear();
        report.utc.hour = c.h;
        report.utc.minute = c.m;
        report.utc.second = c.s;
        report.utc.millisecond = c.ms;
        gen.SetUtcField(report);
        EXPECT_STREQ(gen.UtcText(), c.expected) << c.h << ":" << c.m << ":" << c.s << "." << c.ms;
    }
}

// One generator goes from fix to fix: each sentence carries its own fix's
// coordinates, as a new generator writes them, also when cut short.
TEST(LxPeNmeaGen, each_fix_carries_its_own_coordinates) {
    struct Case {
        double lat, lon;
        uint32_t size;
    } cases[] = {
        {-33.5, 151.25, 256}, {-33.5, 151.25 + 1e-7, 256},  // the longitude's last digit moves
        {-33.5, 151.25, 256}, {33.5, -151.25, 256},         // other hemispheres, same digits
        {-33.5, 151.25, 40},                                // cut inside the coordinates
        {-33.5, 151.25, 256},
    };
    // Cutting a sentence short can raise a panic, which the host records, so the 40-byte case can
    // run to its end.
    EngineTestHost host;
    LxPeNmeaGen gen(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << " " << c.lon << " " << c.size);
        LxPeFixReport report = BaseReport();
        report.latitudeDeg = c.lat;
        report.longitudeDeg = c.lon;
        for (uint32_t type : {LxPeNmeaGen::kGga, LxPeNmeaGen::kRmc}) {
            // A new generator writes the reference for each fix and sentence type, while gen lives
            // through all cases. Text left from the previous fix, or half written in the 40-byte
            // case, would show up as a difference.
            LxPeNmeaGen fresh(nullptr);
            char expected[256];
            char got[256];
            for (LxPeNmeaGen* g : {&fresh, &gen}) {
                char* out = g == &gen ? got : expected;
                g->Reset();
                g->SetUtcField(report);
                if (type == LxPeNmeaGen::kGga) {
                    g->BuildGga(report, out, c.size);
                } else {
                    g->BuildRmc(report, out, c.size);
                }
            }
            EXPECT_STREQ(got, expected);
        }
    }
}

TEST(LxPeNmeaGen, gga_and_rmc_with_position) {
    LxPeNmeaGen gen(nullptr);
    const LxPeFixReport report = BaseReport();
    EXPECT_EQ(
        Build(gen, report, LxPeNmeaGen::kGga),
        WithChecksum("$GPGGA,123456.00,3330.000000,S,15115.000000,E,1,07,1.2,20.5,M,10.0,M,,"));
    EXPECT_EQ(
        Build(gen, report, LxPeNmeaGen::kRmc),
        WithChecksum("$GPRMC,123456.00,A,3330.000000,S,15115.000000,E,019.4,331.4,211226,,,A"));

    // Truncation, never rounding: 48.1173 degrees is 48 deg 7.038 min less a
    // hair, and the last digit is cut, not rounded up.
    LxPeFixReport north = BaseReport();
    // The minutes are 7.0380005; the seventh decimal is dropped, which gives 4807.038000.
    north.latitudeDeg = 48.0 + 7.0380005 / 60.0;
    north.longitudeDeg = -(11.0 + 31.0 / 60.0);
    // The speed and course values stay in the report, but with their valid flags at 0 both fields
    // are left empty.
    north.speedValid = 0;
    north.courseValid = 0;
    EXPECT_EQ(Build(gen, north, LxPeNmeaGen::kRmc),
              WithChecksum("$GPRMC,123456.00,A,4807.038000,N,01131.000000,W,,,211226,,,A"));
}

// Without a fix the commas stay, so a reader that counts fields still finds each one in its place.
// The time and date are written as zeros, the dilution as 999.9, and the status letters are V and
// N.
TEST(LxPeNmeaGen, fresh_report_gives_the_no_fix_forms) {
    LxPeNmeaGen gen(nullptr);
    LxPeFixReport report;
    report.Clear();
    EXPECT_EQ(Build(gen, report, LxPeNmeaGen::kGga),
              WithChecksum("$GPGGA,000000.00,,,,,0,00,999.9,,M,,M,,"));
    EXPECT_EQ(Build(gen, report, LxPeNmeaGen::kRmc),
              WithChecksum("$GPRMC,000000.00,V,,,,,,,000000,,,N"));
}

TEST(LxPeNmeaGen, gga_quality_and_rmc_mode_follow_fix_type_and_svs_used) {
    struct Case {
        uint8_t fixValid;
        uint32_t flags;
        uint32_t fixType;
        int16_t svsUsed;
        const char* ggaTail;  // after the time field
        const char* rmcTail;
    };
    // Fix type 3 gives quality 1 and mode A with satellites used, but 6 and E with none. Types 4
    // and 7 give 7 and M whatever the count. An invalid or withheld fix sets quality 0 and status
    // V and empties position, altitude, speed and course. The RMC mode still follows the type
    // then: type 4 keeps M and type 3 drops to N.
    const Case cases[] = {
        {1, 0, 3, 7, "3330.000000,S,15115.000000,E,1,07,1.2,20.5,M,10.0,M,,",
         "A,3330.000000,S,15115.000000,E,019.4,331.4,211226,,,A"},
        {1, 0, 3, 0, "3330.000000,S,15115.000000,E,6,00,1.2,20.5,M,10.0,M,,",
         "A,3330.000000,S,15115.000000,E,019.4,331.4,211226,,,E"},
        {1, 0, 4, 5, "3330.000000,S,15115.000000,E,7,05,1.2,20.5,M,10.0,M,,",
         "A,3330.000000,S,15115.000000,E,019.4,331.4,211226,,,M"},
        {1, 0, 7, 0, "3330.000000,S,15115.000000,E,7,00,1.2,20.5,M,10.0,M,,",
         "A,3330.000000,S,15115.000000,E,019.4,331.4,211226,,,M"},
        {0, 0, 4, 0, ",,,,0,00,1.2,,M,,M,,", "V,,,,,,,211226,,,M"},
        {1, LX_PE_FIX_FLAG_WITHHELD, 3, 5, ",,,,0,05,1.2,,M,,M,,", "V,,,,,,,211226,,,N"},
        {0, 0, 3, 0, ",,,,0,00,1.2,,M,,M,,", "V,,,,,,,211226,,,N"},
    };
    LxPeNmeaGen gen(nullptr);
    for (const Case& c : cases) {
        LxPeFixReport report = BaseReport();
        report.fixValid = c.fixValid;
        report.fixFlags = c.flags;
        report.fixType = c.fixType;
        report.svsUsed = c.svsUsed;
        EXPECT_EQ(Build(gen, report, LxPeNmeaGen::kGga),
                  WithChecksum(std::string("$GPGGA,123456.00,") + c.ggaTail))
            << c.fixType << "/" << c.svsUsed;
        EXPECT_EQ(Build(gen, report, LxPeNmeaGen::kRmc),
                  WithChecksum(std::string("$GPRMC,123456.00,") + c.rmcTail))
            << c.fixType << "/" << c.svsUsed;
    }
}

TEST(LxPeNmeaGen, nine_gps_satellites_give_three_gsv_pages_and_disabled_glonass_none) {
    LxSettings settings;
    // SV id 1 is a GPS id, so GPS is the one constellation enabled here. The GLONASS satellite
    // added below gets no page and is not counted in the total of 09.
    UseSvs(settings, {1});
    LxPeNmeaGen gen(&settings);
    LxPeFixReport report = BaseReport();
    for (uint8_t n = 1; n <= 9; ++n) {
        AddSv(report, LX_PE_GNSS_GPS, n, static_cast<int16_t>(10 + n),
              static_cast<int16_t>(100 + n), static_cast<int16_t>(30 + n));
    }
    AddSv(report, LX_PE_GNSS_GLONASS, 4, 40, 200, 35);
    // Elevation and azimuth both 0 stand for an unknown position, so the two fields are left
    // empty: 05,,,35.
    report.svs[4].elevationDeg = 0;  // GPS 5: no position in the sky known
    report.svs[4].azimuthDeg = 0;
    // An untracked satellite keeps its place and direction but loses its signal level: 09,19,109
    // and an empty field.
    report.svs[8].tracked = 0;  // GPS 9: not tracked
    report.usedMasks[LX_PE_GNSS_GPS] = 0x7;

    const std::vector<Sentence> all = AllSentences(gen, report);
    std::vector<std::string> gsv;
    for (const Sentence& s : all) {
        if (s.type == LxPeNmeaGen::kGsv) {
            gsv.push_back(s.text);
        }
    }
    // Four satellites fit on a page, so nine need three pages, and the last page carries the
    // single satellite left over.
    ASSERT_EQ(gsv.size(), 3u);
    EXPECT_EQ(gsv[0],
              WithChecksum("$GPGSV,3,1,09,01,11,101,31,02,12,102,32,03,13,103,33,04,14,104,34"));
    EXPECT_EQ(gsv[1], WithChecksum("$GPGSV,3,2,09,05,,,35,06,16,106,36,07,17,107,37,08,18,108,38"));
    EXPECT_EQ(gsv[2], WithChecksum("$GPGSV,3,3,09,09,19,109,"));
}

TEST(LxPeNmeaGen, sequence_is_gga_gsv_pages_gsa_groups_rmc_then_over) {
    LxSettings settings;
    // SV id 52 is a GLONASS id, so this sequence has pages and a GSA group for both
    // constellations.
    UseSvs(settings, {1, 52});
    LxPeNmeaGen gen(&settings);
    LxPeFixReport report = BaseReport();
    for (uint8_t n = 1; n <= 5; ++n) {
        AddSv(report, LX_PE_GNSS_GPS, n, 45, 90, 40);
    }
    AddSv(report, LX_PE_GNSS_GLONASS, 3, 30, 180, 33);
    // SBAS satellites are listed with the GPS ones: five GPS and one SBAS make the total 06 on two
    // $GPGSV pages.
    AddSv(report, LX_PE_GNSS_SBAS, 1, 35, 170, 31);
    report.usedMasks[LX_PE_GNSS_GPS] = 0x3;
    report.usedMasks[LX_PE_GNSS_SBAS] = 0x1;
    report.usedMasks[LX_PE_GNSS_GLONASS] = 0x4;

    const std::vector<Sentence> all = AllSentences(gen, report);
    std::vector<uint32_t> types;
    for (const Sentence& s : all) {
        types.push_back(s.type);
        ASSERT_GE(s.text.size(), 2u);
        // NMEA 0183 limits a sentence to 82 characters, counting the '$' and the closing CR LF.
        EXPECT_LE(s.text.size(), 82u) << s.text;
        EXPECT_EQ(s.text.substr(s.text.size() - 2), "\r\n");
    }
    // The types are 1 for GGA, 2 for GSV, 4 for GSA and 8 for RMC. Two GPS pages and one GLONASS
    // page are followed by three GSA sentences: GPS as $GPGSA, then GPS and GLONASS once more as
    // $GNGSA.
    EXPECT_EQ(types, (std::vector<uint32_t>{1, 2, 2, 2, 4, 4, 4, 8}));
    EXPECT_EQ(all[1].text.substr(0, 14), "$GPGSV,2,1,06,");
    EXPECT_EQ(all[3].text, WithChecksum("$GLGSV,1,1,01,67,30,180,33"));
    // Mask bit n stands for satellite n + 1: 0x3 gives 01 and 02, and SBAS bit 0 gives 33. Empty
    // fields fill the list up to twelve. The first value after it is the root of hdop squared plus
    // vdop squared: the root of 5 is 2.236, shown as 2.2.
    EXPECT_EQ(all[4].text, WithChecksum("$GPGSA,A,3,01,02,33,,,,,,,,,,2.2,1.0,2.0"));
    EXPECT_EQ(all[5].text, WithChecksum("$GNGSA,A,3,01,02,33,,,,,,,,,,2.2,1.0,2.0"));
    // GLONASS mask 0x4 is satellite 3, and GLONASS numbers are shown 64 higher, hence 67.
    EXPECT_EQ(all[6].text, WithChecksum("$GNGSA,A,3,67,,,,,,,,,,,,2.2,1.0,2.0"));
    EXPECT_TRUE(gen.IsDone());

    char buffer[32] = "untouched";
    // Past the end the call returns type 0 and leaves the buffer alone, so a caller must look at
    // the return value before it uses the text.
    EXPECT_EQ(gen.NextStandardSentence(report, buffer, sizeof(buffer)), 0u);
    EXPECT_STREQ(buffer, "untouched");

    // The generator is reused for the next fix without other clearing.
    const std::vector<Sentence> again = AllSentences(gen, report);
    ASSERT_EQ(again.size(), all.size());
    EXPECT_EQ(again[2].text, all[2].text);
}

TEST(LxPeNmeaGen, empty_list_gives_an_empty_gsv_step_and_goes_on) {
    LxSettings settings;
    UseSvs(settings, {1});
    LxPeNmeaGen gen(&settings);
    LxPeFixReport report = BaseReport();
    report.fixFlags = LX_PE_FIX_FLAG_WITHHELD;  // no position, still fix mode 3
    const std::vector<Sentence> all = AllSentences(gen, report);
    // The steps are GGA, one empty GSV, two GSA and RMC. GPS is present in GSA both as $GPGSA and
    // as $GNGSA even when nothing was used.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[1].type, LxPeNmeaGen::kGsv);
    EXPECT_EQ(all[1].text, "");
    EXPECT_EQ(all[2].text, WithChecksum("$GPGSA,A,3,,,,,,,,,,,,,2.2,1.0,2.0"));
    EXPECT_EQ(all[3].text, WithChecksum("$GNGSA,A,3,,,,,,,,,,,,,2.2,1.0,2.0"));
    EXPECT_EQ(all[4].type, LxPeNmeaGen::kRmc);
}

// A sequence stepped through without writing takes the steps a written one
// does, for any number of GSV pages and enabled groups, and leaves the
// generator where the written one does: a written sequence after it is the
// same as after a written one.
TEST(LxPeNmeaGen, skipped_sequence_takes_the_same_steps_as_a_written_one) {
    struct Case {
        std::initializer_list<uint32_t> usable;
        int gps;
        int glonass;
        int qzss;
    };
    // The counts cover the edges of paging: no satellites, exactly one full page of 4, three full
    // pages of 12, and 7 that need a second page. In the case with 9 GPS and 2 GLONASS, GLONASS is
    // not enabled. The single ids 52 and 66 give sequences with GPS switched off.
    const Case cases[] = {
        {{1}, 0, 0, 0},      {{1}, 4, 0, 0},         {{1}, 9, 2, 0},  {{1, 52}, 5, 1, 0},
        {{1, 52}, 12, 7, 0}, {{1, 52, 66}, 3, 3, 2}, {{52}, 6, 5, 0}, {{66}, 0, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.gps << " GPS, " << c.glonass << " GLONASS, " << c.qzss << " QZSS");
        LxSettings settings;
        UseSvs(settings, c.usable);
        LxPeFixReport report = BaseReport();
        for (int n = 1; n <= c.gps; ++n) {
            AddSv(report, LX_PE_GNSS_GPS, static_cast<uint8_t>(n), 30, 90, 40);
        }
        for (int n = 1; n <= c.glonass; ++n) {
            AddSv(report, LX_PE_GNSS_GLONASS, static_cast<uint8_t>(n), 30, 90, 40);
        }
        for (int n = 1; n <= c.qzss; ++n) {
            AddSv(report, LX_PE_GNSS_QZSS, static_cast<uint8_t>(n), 30, 90, 40);
        }
        LxPeNmeaGen written(&settings);
        const std::vector<Sentence> all = AllSentences(written, report);

        LxPeNmeaGen skipped(&settings);
        skipped.Reset();
        skipped.SetUtcField(report);
        std::vector<uint32_t> skippedTypes;
        for (int guard = 0; guard < 64 && !skipped.IsDone(); ++guard) {
            // SkipStandardSentence returns the type of the step it passes over, so the two type
            // lists can be compared directly, including steps that would have had no text.
            skippedTypes.push_back(skipped.SkipStandardSentence(report));
        }
        std::vector<uint32_t> writtenTypes;
        for (const Sentence& sentence : all) {
            writtenTypes.push_back(sentence.type);
        }
        EXPECT_EQ(skippedTypes, writtenTypes);
        EXPECT_TRUE(skipped.IsDone());

        // Stopped half way, the next written sequence starts over either way.
        skipped.Reset();
        for (size_t i = 0; i < all.size() / 2; ++i) {
            skipped.SkipStandardSentence(report);
        }
        // AllSentences calls Reset first, which must drop the half-finished position left by the
        // loop above.
        const std::vector<Sentence> after = AllSentences(skipped, report);
        ASSERT_EQ(after.size(), all.size());
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(after[i].text, all[i].text) << i;
        }
    }
}

TEST(LxPeNmeaGen, gsa_lists_every_used_satellite_without_truncation) {
    LxPeNmeaGen gen(nullptr);
    LxPeFixReport report = BaseReport();
    // An invalid fix gives GSA mode 1 although fixType is still 3.
    report.fixValid = 0;
    // Bits 0 to 13 are satellites 1 to 14, two more than the usual twelve fields. The list grows
    // past twelve instead of dropping the last two.
    report.usedMasks[LX_PE_GNSS_GPS] = (1u << 14) - 1;
    report.hdop = 3.0;
    report.vdop = 4.0;
    char buffer[256];
    gen.Reset();
    EXPECT_EQ(gen.BuildGsa(report, buffer, sizeof(buffer)), 1);  // nothing enabled after group 0
    EXPECT_STREQ(
        buffer,
        WithChecksum("$GPGSA,A,1,01,02,03,04,05,06,07,08,09,10,11,12,13,14,5.0,3.0,4.0").c_str());
}

// A used mask may carry bits past a constellation's last number: those are
// not satellites and stay out of the list; GPS uses all 32 bits.
TEST(LxPeNmeaGen, gsa_leaves_out_mask_bits_past_the_last_number) {
    LxPeNmeaGen gen(nullptr);
    LxPeFixReport report = BaseReport();
    // Bits 0 and 31 are GPS satellites 1 and 32, the two ends of the mask.
    report.usedMasks[LX_PE_GNSS_GPS] = 0x80000001u;
    // Bit 18 is number 19, shown as 19 + 32 = 51. Bits 20 to 31 are set as well and would come out
    // as 53 to 64 if they were not filtered.
    report.usedMasks[LX_PE_GNSS_SBAS] = 0xFFF40000u;  // number 19 (shown as 51), then bits past it
    report.hdop = 3.0;
    report.vdop = 4.0;
    char buffer[256];
    gen.Reset();
    gen.BuildGsa(report, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, WithChecksum("$GPGSA,A,3,01,32,51,,,,,,,,,,5.0,3.0,4.0").c_str());
}

TEST(LxPeNmeaGen, nmea_numbers_per_constellation) {
    EngineTestHost host;
    EXPECT_EQ(LxPeNmeaGen::NmeaSvNumber(LX_PE_GNSS_GPS, 7), 7);
    // SBAS numbers are raised by 32 and GLONASS numbers by 64, while GPS and QZSS numbers stay as
    // they are.
    EXPECT_EQ(LxPeNmeaGen::NmeaSvNumber(LX_PE_GNSS_SBAS, 5), 37);
    EXPECT_EQ(LxPeNmeaGen::NmeaSvNumber(LX_PE_GNSS_GLONASS, 24), 88);
    EXPECT_EQ(LxPeNmeaGen::NmeaSvNumber(LX_PE_GNSS_QZSS, 3), 3);
    // Checked before the bad call, so that the single panic below is known to come from that call.
    EXPECT_TRUE(host.panics.empty());
    EXPECT_EQ(LxPeNmeaGen::NmeaSvNumber(4, 3), 0);
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_NE(host.panics[0].find("Assertion failed in lxposeng/req_mgr/lxpe_nmeagen:"),
              std::string::npos);
}

TEST(LxPeNmeaGen, unknown_constellation_in_the_list_is_left_out) {
    EngineTestHost host;
    LxSettings settings;
    UseSvs(settings, {1});
    LxPeNmeaGen gen(&settings);
    LxPeFixReport report = BaseReport();
    // Neither an unknown constellation nor satellite number 0 gets an entry, and neither is
    // counted: the total is 01, for GPS 12 alone.
    AddSv(report, 9, 3, 10, 10, 30);
    AddSv(report, LX_PE_GNSS_GPS, 0, 10, 10, 30);
    AddSv(report, LX_PE_GNSS_GPS, 12, 20, 30, 40);
    char buffer[128];
    gen.Reset();
    EXPECT_EQ(gen.BuildGsv(report, buffer, sizeof(buffer)), 1);
    EXPECT_STREQ(buffer, WithChecksum("$GPGSV,1,1,01,12,20,030,40").c_str());
    EXPECT_FALSE(host.panics.empty());
}

TEST(LxPeNmeaGen, small_buffer_cuts_the_sentence_inside_the_buffer) {
    EngineTestHost host;
    LxPeNmeaGen gen(nullptr);
    const LxPeFixReport report = BaseReport();
    gen.SetUtcField(report);
    // Seven bytes is the least that holds '$', the five checksum characters and a NUL. Below that,
    // just the bounds are checked, not the text.
    for (uint32_t size : {40u, 7u, 6u, 3u, 1u}) {
        char buffer[64];
        std::memset(buffer, '#', sizeof(buffer));
        // The real buffer is larger than the size passed in, so a write past the limit lands on a
        // '#' and can be seen.
        gen.BuildGga(report, buffer, size);
        EXPECT_EQ(buffer[size], '#') << size;  // nothing past the buffer
        EXPECT_LT(std::strlen(buffer), size) << size;
        if (size >= 7) {
            const std::string text(buffer);
            EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << size;
            // The last five characters are the checksum tail; the rest is the cut body, and the
            // checksum must match the body as cut, not the full sentence.
            EXPECT_EQ(text, WithChecksum(text.substr(0, text.size() - 5))) << size;
        }
    }
    ASSERT_FALSE(host.panics.empty());
    EXPECT_NE(host.panics[0].find("lxposeng/req_mgr/lxpe_nmeagen:"), std::string::npos);
}
