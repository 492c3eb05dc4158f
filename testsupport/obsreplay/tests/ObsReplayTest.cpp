/*
 * Replays the station's recorded observations through the engine and checks what comes out: fixes
 * against the surveyed position, callback tallies, and the NMEA text. Every test first gets the
 * station, which is read once and then only read from, and stops if its error text is set. Each
 * then runs a full replay of its own, so no test depends on another's result or order. Position
 * errors are turned into east, north and up and judged singly or at 95 %. The NMEA is checked by
 * the small parser here and by gpsdecode and gpsfake, whose tests are skipped where the program is
 * not installed.
 */
#include "testsupport/obsreplay/ObsReplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/frame/LxPeGeodesy.h"
#include "testsupport/TempDir.h"
#include "testsupport/obsreplay/StationData.h"

namespace {

using testsupport::ObsReplayFix;
using testsupport::ObsReplayOptions;
using testsupport::ObsReplayResult;
using testsupport::RinexNavFile;
using testsupport::RinexObsFile;

const std::string kDataDir = OBSREPLAY_DATA_DIR;
constexpr double kPi = 3.14159265358979323846;
// Epochs the engine may take before its fixes come at every epoch.
constexpr uint32_t kSettlingEpochs = 5;
// Both limits are in metres and serve twice: for the first fix alone and for the 95 % figures. The
// vertical one is also the tolerance for the height rebuilt from GGA.
constexpr double kHorizontalLimitM = 1.5;
constexpr double kVerticalLimitM = 4.0;

// The station's files, read once for all tests.
using Station = testsupport::StationData;

// The read happens at the first call and is not tried again: a failure stays in the station's
// error, which is why each test asserts on it before using the data.
const Station& GetStation() {
    static const Station station = testsupport::ReadStation(kDataDir);
    return station;
}

// A reference position as a location server would give it, with no useful
// height.
ObsReplayOptions CoarseStart(const Station& s) {
    return testsupport::CoarseStart(s, 0.0);
}

// Magnitudes in metres, never negative: whether a fix lies above or below the mark is lost here.
struct Errors {
    double horizontalM;
    double verticalM;
};

// Turns the earth-fixed difference between fix and mark into local east, north and up. At latitude
// 0 and longitude 0 a difference of (3, 4, 0) gives east 4, north 0 and up 3, so 4 m horizontal
// and 3 m vertical. The truth's latitude and longitude must belong to the same point as approxXyz,
// or height error leaks into the horizontal figure.
Errors ErrorOf(const ObsReplayFix& fix, const Station& s) {
    const double d[3] = {fix.ecef[0] - s.obs.approxXyz[0], fix.ecef[1] - s.obs.approxXyz[1],
                         fix.ecef[2] - s.obs.approxXyz[2]};
    const double lat = s.truth.latDeg * kPi / 180.0;
    const double lon = s.truth.lonDeg * kPi / 180.0;
    const double east = -std::sin(lon) * d[0] + std::cos(lon) * d[1];
    const double north = -std::sin(lat) * std::cos(lon) * d[0] -
                         std::sin(lat) * std::sin(lon) * d[1] + std::cos(lat) * d[2];
    const double up = std::cos(lat) * std::cos(lon) * d[0] + std::cos(lat) * std::sin(lon) * d[1] +
                      std::sin(lat) * d[2];
    return {std::hypot(east, north), std::fabs(up)};
}

// Nearest rank, without interpolation: of 100 values the 95th smallest is returned, and below 20
// values the largest. The list is taken by value, so sorting leaves the caller's order alone. An
// empty list gives 0, which passes any upper limit, so a caller must count its fixes separately.
double Percentile95(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(values.size())));
    return values[rank == 0 ? 0 : rank - 1];
}

// EXPECT is used because gtest's ASSERT macros can't return from a function that has a value to
// return. A failed replay is therefore recorded but still hands back its result, and the test goes
// on with whatever that holds.
ObsReplayResult Replay(const Station& s) {
    ObsReplayResult result;
    std::string error;
    EXPECT_TRUE(testsupport::RunObsReplay(s.obs, s.nav, CoarseStart(s), &result, &error)) << error;
    return result;
}

// Exclusive or of the characters between '$' and '*', both left out by the caller. "AB" gives 0x41
// ^ 0x42 = 0x03.
uint8_t Checksum(const std::string& body) {
    uint8_t sum = 0;
    for (char c : body) {
        sum ^= static_cast<uint8_t>(c);
    }
    return sum;
}

std::vector<std::string> Fields(const std::string& body) {
    std::vector<std::string> fields;
    std::stringstream in(body);
    std::string field;
    while (std::getline(in, field, ',')) {
        fields.push_back(field);
    }
    // getline reports no empty field after a final comma, so it is added here: "a,b," has three
    // fields, not two. Without this a sentence ending in an empty field would fail its count.
    if (!body.empty() && body.back() == ',') {
        fields.emplace_back();
    }
    return fields;
}

}  // namespace

TEST(ObsReplay, first_fix_from_the_station_lies_within_the_limits_and_its_accuracy) {
    const Station& s = GetStation();
    ASSERT_TRUE(s.error.empty()) << s.error;
    const ObsReplayResult result = Replay(s);
    EXPECT_EQ(result.epochsFed, s.obs.epochs.size());
    ASSERT_FALSE(result.fixes.empty()) << "no fix from " << result.epochsFed << " epochs";
    const ObsReplayFix& first = result.fixes.front();
    EXPECT_LT(first.epochIndex, kSettlingEpochs);
    EXPECT_EQ(first.gpsWeek, s.obs.epochs[first.epochIndex].gpsWeek);
    EXPECT_NEAR(first.towS, s.obs.epochs[first.epochIndex].towS, 0.5);
    const Errors e = ErrorOf(first, s);
    std::printf("first fix: epoch %u horizontal %.2f m vertical %.2f m reported %.1f m\n",
                first.epochIndex, e.horizontalM, e.verticalM, first.accuracyM);
    EXPECT_LT(e.horizontalM, kHorizontalLimitM);
    EXPECT_LT(e.verticalM, kVerticalLimitM);
    EXPECT_GE(first.accuracyM, e.horizontalM) << "the reported accuracy covers the error";
}

TEST(ObsReplay, station_fixes_at_every_epoch_within_limits_at_95_percent) {
    const Station& s = GetStation();
    ASSERT_TRUE(s.error.empty()) << s.error;
    const ObsReplayResult result = Replay(s);
    std::vector<double> horizontal;
    std::vector<double> vertical;
    uint32_t covered = 0;
    for (const ObsReplayFix& fix : result.fixes) {
        const Errors e = ErrorOf(fix, s);
        horizontal.push_back(e.horizontalM);
        vertical.push_back(e.verticalM);
        covered += fix.accuracyM >= e.horizontalM ? 1 : 0;
    }
    // Fixes from the settling epochs are included in both figures; only the count below leaves
    // them out.
    const double h95 = Percentile95(horizontal);
    const double v95 = Percentile95(vertical);
    std::printf(
        "%zu fixes from %u epochs: horizontal 95%% %.2f m, vertical 95%% %.2f m, "
        "reported accuracy covers %u of %zu\n",
        result.fixes.size(), result.epochsFed, h95, v95, covered, result.fixes.size());
    uint32_t late = 0;
    for (const ObsReplayFix& fix : result.fixes) {
        late += fix.epochIndex >= kSettlingEpochs ? 1 : 0;
    }
    // With 120 epochs fed, 115 late fixes are required; a missing or an extra one breaks the
    // equality. An empty fix list, whose percentiles of 0 would pass, fails here once more than
    // five epochs were fed.
    EXPECT_EQ(late, result.epochsFed - kSettlingEpochs) << "a fix at every epoch after the first";
    EXPECT_LE(h95, kHorizontalLimitM);
    EXPECT_LE(v95, kVerticalLimitM);
    // At least half, without a division that would round: of 7 fixes, 4 covered pass (8 >= 7) and
    // 3 do not (6).
    EXPECT_GE(covered * 2, static_cast<uint32_t>(result.fixes.size()))
        << "the reported accuracy covers the error at most epochs";
}

// The host's fix-status callback gets each epoch's fix report, a valid one
// for every fix the request answered with.
TEST(ObsReplay, host_fix_status_callback_gets_every_epochs_report) {
    const Station& s = GetStation();
    ASSERT_TRUE(s.error.empty()) << s.error;
    const ObsReplayResult result = Replay(s);
    ASSERT_FALSE(result.fixes.empty());
    // Reports without a valid fix count here too, hence a lower bound; the valid ones must match
    // the fixes exactly.
    EXPECT_GE(result.hostFixStatuses, result.epochsFed);
    EXPECT_EQ(result.hostValidFixStatuses, result.fixes.size());
}

// The request's sentence callback, which the daemon's request sets, is handed
// the sentences of every fix as well as the host pulls them from the report.
TEST(ObsReplay, request_sentence_callback_gets_sentences_for_every_fix) {
    const Station& s = GetStation();
    ASSERT_TRUE(s.error.empty()) << s.error;
    const ObsReplayResult result = Replay(s);
    ASSERT_FALSE(result.fixes.empty());
    EXPECT_GE(result.callbackSentences, result.fixes.size());
    EXPECT_GT(result.callbackBytes, 0u);
}

TEST(ObsReplay, nmea_sentences_carry_valid_checksums_and_field_counts) {
    const Station& s = GetStation();
    ASSERT_TRUE(s.error.empty()) << s.error;
    const ObsReplayResult result = Replay(s);
    ASSERT_FALSE(result.nmea.empty());
    struct Expected {
        const char* tag;
        size_t fields;
    };
    // The counts include the sentence name as the first field and leave out the checksum.
    static constexpr Expected kCounts[] = {{"$GPGGA", 15}, {"$GPRMC", 13}, {"$GPGSA", 18}};
    size_t gga = 0;
    size_t ggaWithFix = 0;
    size_t rmc = 0;
    for (const std::string& sentence : result.nmea) {
        // '$', '*', two hex digits, CR and LF make six characters; a shorter sentence would make
        // the unsigned subtractions below wrap.
        ASSERT_GE(sentence.size(), 6u) << sentence;
        ASSERT_EQ(sentence[0], '$') << sentence;
        ASSERT_EQ(sentence.substr(sentence.size() - 2), "\r\n") << sentence;
        const size_t star = sentence.rfind('*');
        // The star must stand five from the end. In "$AB*03\r\n", 8 characters long, it is at 3,
        // and the body taken from 1 with length 2 is "AB". A sentence without a star fails here as
        // well, before npos can reach substr.
        ASSERT_EQ(star, sentence.size() - 5) << sentence;
        const std::string body = sentence.substr(1, star - 1);
        const unsigned sum =
            static_cast<unsigned>(std::strtoul(sentence.substr(star + 1, 2).c_str(), nullptr, 16));
        EXPECT_EQ(sum, Checksum(body)) << sentence;
        for (const Expected& e : kCounts) {
            if (sentence.rfind(e.tag, 0) == 0) {
                EXPECT_EQ(Fields(body).size(), e.fields) << sentence;
            }
        }
        if (sentence.rfind("$GPGGA", 0) == 0) {
            ++gga;
            const std::vector<std::string> f = Fields(body);
            // Field 6 is GGA's fix quality, "0" meaning no fix. The size is tested first because a
            // wrong field count above is only an EXPECT and does not stop the loop.
            ggaWithFix += f.size() > 6 && f[6] != "0" ? 1 : 0;
        }
        rmc += sentence.rfind("$GPRMC", 0) == 0 ? 1 : 0;
    }
    EXPECT_GE(gga, result.epochsFed) << "a GGA at every epoch";
    EXPECT_GE(rmc, result.epochsFed) << "an RMC at every epoch, past the empty satellite pages";
    EXPECT_EQ(ggaWithFix, result.fixes.size()) << "a GGA with a fix for each fix";
}

TEST(ObsReplay, every_gga_gives_the_height_above_sea_level_with_its_geoid_separation) {
    // From the first fix on, GGA's altitude plus its geoid separation is the
    // height above the ellipsoid (the station's 74 m, within the fixes'
    // vertical error), and the separation is the geoid's there, not 0.
    const Station& s = GetStation();
    ASSERT_TRUE(s.error.empty()) << s.error;
    const ObsReplayResult result = Replay(s);
    size_t withFix = 0;
    for (const std::string& sentence : result.nmea) {
        if (sentence.rfind("$GPGGA,", 0) != 0) {
            continue;
        }
        const std::vector<std::string> f = Fields(sentence.substr(1, sentence.rfind('*') - 1));
        ASSERT_EQ(f.size(), 15u) << sentence;
        if (f[6] == "0") {
            continue;
        }
        ++withFix;
        const double altitude = std::atof(f[9].c_str());
        const double separation = std::atof(f[11].c_str());
        // The lower bound also catches an empty separation field, which atof turns into 0.
        EXPECT_GT(separation, 30.0) << sentence;
        EXPECT_LT(separation, 50.0) << sentence;
        EXPECT_NEAR(altitude + separation, s.truth.heightM, kVerticalLimitM) << sentence;
    }
    EXPECT_EQ(withFix, result.fixes.size());
}

TEST(ObsReplay, outside_nmea_decoder_accepts_every_sentence) {
    if (std::system("command -v gpsdecode > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "gpsdecode (gpsd-clients) is not installed";
    }
    const Station& s = GetStation();
    ASSERT_TRUE(s.error.empty()) << s.error;
    const ObsReplayResult result = Replay(s);
    testsupport::TempDir dir;
    std::string all;
    size_t positional = 0;
    size_t epochs = 0;
    for (const std::string& sentence : result.nmea) {
        // The outside decoder knows the standard sentences, not the engine's own.
        if (sentence.rfind("$GP", 0) == 0) {
            all += sentence;
            ++positional;
        }
        if (sentence.rfind("$GPGGA,", 0) == 0) {
            ++epochs;
        }
    }
    // With nothing to decode, the comparison of reports with epochs below would pass by itself.
    ASSERT_GT(positional, 0u);
    ASSERT_GT(epochs, 0u);
    dir.WriteFile("engine.nmea", all);
    const std::string command =
        "gpsdecode < " + dir.Sub("engine.nmea") + " > " + dir.Sub("decoded.json") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string decoded = dir.ReadFile("decoded.json");
    size_t reports = 0;
    for (size_t at = decoded.find("\"class\""); at != std::string::npos;
         at = decoded.find("\"class\"", at + 1)) {
        ++reports;
    }
    // "rror" matches both "Error" and "error". The command sends stderr into the same file, so the
    // decoder's complaints are searched too.
    EXPECT_EQ(decoded.find("rror"), std::string::npos) << decoded.substr(0, 400);
    // The decoder drops a sentence whose checksum or fields it refuses; it
    // reports once for each epoch's GGA, GSA and RMC after the first epoch.
    EXPECT_GE(reports + 1, epochs) << decoded.substr(0, 400);
    std::printf("gpsdecode: %zu sentences in, %zu reports out\n", positional, reports);
}

TEST(ObsReplay, gpsd_reads_every_fix_of_the_engines_nmea) {
    // gpsd from a fake serial line (gpsfake, watching as gpspipe does): every
    // GGA with a fix must come out as a 3-D position with the same latitude
    // and longitude as the fix.
    if (std::system("command -v gpsfake > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "gpsfake (gpsd) is not installed";
    }
    const Station& s = GetStation();
    ASSERT_TRUE(s.error.empty()) << s.error;
    const ObsReplayResult result = Replay(s);
    ASSERT_FALSE(result.fixes.empty());
    testsupport::TempDir dir;
    std::string all;
    for (const std::string& sentence : result.nmea) {
        if (sentence.rfind("$GP", 0) == 0) {
            all += sentence;
        }
    }
    dir.WriteFile("engine.nmea", all);
    // -1 plays the file once; repeating it would give more positions than fixes. Stderr goes to a
    // file of its own, to keep the JSON lines clean and to be shown if the command fails.
    const std::string command = "gpsfake -1 -p -q " + dir.Sub("engine.nmea") + " > " +
                                dir.Sub("gpsd.json") + " 2> " + dir.Sub("gpsd.err");
    ASSERT_EQ(std::system(command.c_str()), 0) << dir.ReadFile("gpsd.err");
    std::stringstream out(dir.ReadFile("gpsd.json"));
    std::vector<std::pair<double, double>> positions;
    for (std::string line; std::getline(out, line);) {
        // Until it has seen a whole epoch (GGA, GSA, RMC) gpsd reports
        // positions without their time; each epoch then gives one with it.
        if (line.find("\"class\":\"TPV\"") == std::string::npos ||
            line.find("\"mode\":3") == std::string::npos ||
            line.find("\"time\":") == std::string::npos) {
            continue;
        }
        const size_t lat = line.find("\"lat\":");
        const size_t lon = line.find("\"lon\":");
        ASSERT_NE(lat, std::string::npos) << line;
        ASSERT_NE(lon, std::string::npos) << line;
        // 6 is the length of "lat": with its quotes and colon, and of "lon": likewise; strtod then
        // reads up to the comma.
        positions.emplace_back(std::strtod(line.c_str() + lat + 6, nullptr),
                               std::strtod(line.c_str() + lon + 6, nullptr));
    }
    // Positions and fixes are paired by index, so one lost or added would shift all that follow;
    // the counts must agree first.
    ASSERT_EQ(positions.size(), result.fixes.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        // A millionth of a degree is about 0.11 m of latitude.
        EXPECT_NEAR(positions[i].first, result.fixes[i].lla[0], 1e-6) << i;
        EXPECT_NEAR(positions[i].second, result.fixes[i].lla[1], 1e-6) << i;
    }
    std::printf("gpsd (gpsfake): %zu fixes in, %zu 3-D positions out\n", result.fixes.size(),
                positions.size());
}
