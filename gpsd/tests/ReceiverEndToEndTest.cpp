// The whole receiver on this machine: the chip simulator on a loopback port,
// the built lxgps with the sample configuration on it, the NMEA FIFO read as
// a tool reads it, and the platform GPS module loaded by a test client as
// the location framework loads it. Every process runs under a temporary
// platform root of its own.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpsd/tests/GpsdTestSupport.h"
#include "testsupport/ReceiverRig.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

using testsupport::DistanceToTruthM;
using testsupport::Fields;
using testsupport::NmeaDegrees;

// Bounds on waits for something that must happen; they only keep a broken
// build from hanging the run and are no measure of speed.
constexpr double kGuardS = testsupport::kHangGuardS;
constexpr double kExitGuardS = 30.0;

// Where the simulated receiver stands (the station of the broadcast file)
// and when its chip is switched on: 2005-04-02 00:00 GPS, week 1316.
constexpr double kTruthHeightM = testsupport::ReceiverRig::kTruthHeightM;
constexpr int kStartWeek = 1316;
constexpr int kStartTowS = 518400;
// Simulated seconds per second of the machine's clock.
constexpr double kRate = 10.0;

// The XOR of the characters between '$' and '*' against the two hex digits
// after the '*'.
bool ChecksumValid(const std::string& sentence) {
    const size_t star = sentence.rfind('*');
    if (sentence.size() < 4 || sentence[0] != '$' || star == std::string::npos ||
        star + 3 != sentence.size()) {
        return false;
    }
    uint8_t sum = 0;
    for (size_t i = 1; i < star; ++i) {
        sum ^= static_cast<uint8_t>(sentence[i]);
    }
    char expected[3];
    snprintf(expected, sizeof(expected), "%02X", sum);
    return sentence.compare(star + 1, 2, expected) == 0;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

int CountPrefixed(const std::vector<std::string>& lines, const std::string& prefix) {
    int count = 0;
    for (const std::string& line : lines) {
        count += StartsWith(line, prefix) ? 1 : 0;
    }
    return count;
}

// Seconds from the chip's power-on to a time in milliseconds since 1970
// (UTC), GPS being 13 s ahead of UTC in 2005.
double SimulatedSecondsAtUtcMs(long long utcMs) {
    constexpr double kGpsEpochUnixS = 315964800.0;
    constexpr double kLeapSeconds = 13.0;
    const double gpsS = static_cast<double>(utcMs) / 1000.0 - kGpsEpochUnixS + kLeapSeconds;
    // The satellites send the week in 10 bits and a receiver without a time
    // of its own dates them after its build: whole rollovers later.
    constexpr double kRolloverS = 1024.0 * 604800.0;
    const double sinceStart = gpsS - (static_cast<double>(kStartWeek) * 604800.0 + kStartTowS);
    return sinceStart - kRolloverS * std::round(sinceStart / kRolloverS);
}

// The same for the UTC time and date of an RMC sentence (hhmmss.ss, ddmmyy).
double SimulatedSecondsAt(const std::string& time, const std::string& date) {
    std::tm utc{};
    utc.tm_mday = std::stoi(date.substr(0, 2));
    utc.tm_mon = std::stoi(date.substr(2, 2)) - 1;
    utc.tm_year = 100 + std::stoi(date.substr(4, 2));
    utc.tm_hour = std::stoi(time.substr(0, 2));
    utc.tm_min = std::stoi(time.substr(2, 2));
    const double seconds = std::stod(time.substr(4));
    const double unixS = static_cast<double>(timegm(&utc)) + seconds;
    return SimulatedSecondsAtUtcMs(std::llround(unixS * 1000.0));
}

class ReceiverEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The daemon and the module meet on FIFOs under the root; writes to
        // a pipe whose reader has gone must fail, not end this process.
        signal(SIGPIPE, SIG_IGN);
        rig_ = std::make_unique<testsupport::ReceiverRig>(
            testsupport::ReceiverPrograms{LXGPS_PATH, SATLOGD_PATH, CHIPSIM_PATH,
                                          GPSD_SAMPLE_CONFIG},
            root_.path());
    }

    void TearDown() override {
        if (HasFailure()) {
            std::cerr << rig_->Diagnostics();
        }
        rig_.reset();
    }

    // The simulator on a loopback port of its own, its options after ours.
    void StartChipsim(const std::vector<std::string>& faults) {
        std::vector<std::string> options = {"-v"};
        options.insert(options.end(), faults.begin(), faults.end());
        ASSERT_TRUE(rig_->StartChipsim(kRate, options)) << rig_->error();
    }

    // lxgps as on the phone: its program and the log daemon's side by side
    // under the root, the sample configuration in the vendor partition.
    void StartDaemon(const std::string& job) {
        ASSERT_TRUE(rig_->StartDaemon(job.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{job}))
            << rig_->error();
    }

    // The chip simulator, the daemon without a job, and the framework's
    // client asking for periodic fixes.
    void StartReceiver(const std::vector<std::string>& faults) {
        StartChipsim(faults);
        StartDaemon("");
        StartClient();
    }

    // A test tool's periodic request on the control pipe: its NMEA goes to
    // the NMEA FIFO.
    void StartFifoRequest() {
        ASSERT_TRUE(rig_->Send("$plxirm,req_pos,e2e,period,1000", kExitGuardS)) << rig_->error();
    }

    void StartClient() {
        ASSERT_TRUE(rig_->StartClient(GPS_MODULE_TEST_CLIENT_PATH, GPS_MODULE_PATH, {}))
            << rig_->error();
    }

    bool ClientWaitFor(const std::function<bool(const std::vector<std::string>&)>& done) {
        return rig_->WaitForClientLines(done, kGuardS);
    }
    bool NmeaWaitFor(const std::function<bool(const std::vector<std::string>&)>& done) {
        return rig_->WaitForLines(done, kGuardS);
    }

    std::vector<std::string> ClientNmea(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& line : rig_->ClientLines()) {
            if (StartsWith(line, "nmea " + prefix)) {
                found.push_back(line.substr(5));
            }
        }
        return found;
    }

    testsupport::PlatformRootDir root_;
    std::unique_ptr<testsupport::ReceiverRig> rig_;
};

TEST_F(ReceiverEndToEndTest, the_chip_comes_up_and_nmea_and_module_callbacks_flow) {
    StartReceiver({});
    ASSERT_TRUE(ClientWaitFor([](const std::vector<std::string>& lines) {
        return CountPrefixed(lines, "nmea $GPGGA,") >= 1;
    })) << "the framework's request runs";
    StartFifoRequest();
    ASSERT_TRUE(NmeaWaitFor([](const std::vector<std::string>& lines) {
        return CountPrefixed(lines, "$GPRMC,") >= 3;
    })) << "NMEA on the FIFO";
    ASSERT_TRUE(ClientWaitFor([](const std::vector<std::string>& lines) {
        return CountPrefixed(lines, "nmea $GPGGA,") >= 5;
    })) << "the module's NMEA callbacks";
    EXPECT_TRUE(rig_->DaemonRunning()) << "the daemon runs on";

    const std::vector<std::string> fifo = rig_->Lines();
    for (const std::string& sentence : fifo) {
        EXPECT_TRUE(ChecksumValid(sentence)) << sentence;
    }
    for (const char* kind : {"$GPGGA,", "$GPGSA,", "$GPRMC,", "$PLXOR,"}) {
        EXPECT_GT(CountPrefixed(fifo, kind), 0) << kind;
    }
    for (const std::string& sentence : ClientNmea("$")) {
        EXPECT_TRUE(ChecksumValid(sentence)) << sentence;
    }
    // The framework hears the session and the engine begin, and the
    // satellites the engine lists.
    const std::vector<std::string> lines = rig_->ClientLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "status 1"), lines.end()) << "SESSION_BEGIN";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "status 3"), lines.end()) << "ENGINE_ON";
    EXPECT_GT(CountPrefixed(lines, "sv "), 0);

    // The module leaving ends the daemon, in order.
    EXPECT_EQ(rig_->StopClient(), 0);
    const int status = rig_->DaemonEndStatus(kExitGuardS);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string log = rig_->EngineLog();
    EXPECT_NE(log.find("LxPosEng::AsicStarted("), std::string::npos) << "the chip came up";
    EXPECT_GE(testing::Occurrences(log, "LX006 "), 5) << "epochs ran";
    EXPECT_EQ(log.find("Communication breakdown"), std::string::npos);
}

TEST_F(ReceiverEndToEndTest,
       the_sample_job_runs_to_its_end_with_a_chip_standby_after_each_request) {
    StartChipsim({});
    StartDaemon("coldstart");
    // Two rounds of a cold single fix and three periodic runs: the engine
    // unloads after each request, the chip confirms its standby, and the
    // next request brings it up again over a new link.
    const int status = rig_->DaemonEndStatus(kGuardS);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(NmeaWaitFor([](const std::vector<std::string>& lines) {
        return CountPrefixed(lines, "$PLXOR,0,NEW,") >= 8;
    })) << "every request of the job on the FIFO";
    const std::vector<std::string> fifo = rig_->Lines();
    EXPECT_EQ(CountPrefixed(fifo, "$PLXOR,0,NEW,SSFIX,"), 2);
    EXPECT_EQ(CountPrefixed(fifo, "$PLXOR,0,NEW,PERFIX,"), 6);
    for (const std::string& sentence : fifo) {
        EXPECT_TRUE(ChecksumValid(sentence)) << sentence;
    }
    const std::string log = rig_->EngineLog();
    EXPECT_EQ(testing::Occurrences(log, "LxPosEng::AsicStarted("), 8);
    EXPECT_EQ(testing::Occurrences(log, "LxPelsaCtrl::AsicToStandby()"), 8);
    EXPECT_EQ(log.find("Communication breakdown"), std::string::npos);
    EXPECT_TRUE(rig_->ChipsimRunning());
}

TEST_F(ReceiverEndToEndTest, chip_link_faults_are_counted_and_survived_or_end_in_a_breakdown) {
    const struct {
        const char* name;
        std::vector<std::string> options;
        bool silent;
        // Whether the engine's log shows sequence errors and CRC errors: a
        // frame with a bad CRC is lost too, so the next one is out of
        // sequence; a frame in two pieces is no error at all.
        bool seqErrors;
        bool crcErrors;
    } cases[] = {
        {"corrupt-crc", {"--corrupt-crc", "100", "--seed", "7"}, false, true, true},
        {"drop", {"--drop", "100", "--seed", "7"}, false, true, false},
        {"split", {"--split", "--seed", "7"}, false, false, false},
        {"silent", {"--silent"}, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a receiver of its own under the same root.
        rig_.reset();
        std::filesystem::remove_all(root_.Sub("data"));
        std::filesystem::remove(root_.Sub("chipsim.port"));
        SetUp();
        StartReceiver(c.options);
        if (c.silent) {
            // Nothing answers the bring-up: the engine reports the chip lost
            // and stops with a hardware panic, which ends the daemon through
            // its assertion for init to restart it.
            const int status = rig_->DaemonEndStatus(kGuardS);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
            EXPECT_NE(root_.ReadFile("lxgps.stderr").find("LX_STOP_HW_PANIC"), std::string::npos);
            EXPECT_NE(rig_->EngineLog().find("Communication breakdown!!!"), std::string::npos);
            EXPECT_TRUE(rig_->ChipsimRunning());
            continue;
        }
        // Faults start with the heartbeats; epochs go on through them.
        ASSERT_TRUE(ClientWaitFor([](const std::vector<std::string>& lines) {
            return CountPrefixed(lines, "nmea $GPGGA,") >= 20;
        })) << "epochs through the faults";
        EXPECT_TRUE(rig_->DaemonRunning());
        for (const std::string& sentence : ClientNmea("$")) {
            EXPECT_TRUE(ChecksumValid(sentence)) << sentence;
        }
        EXPECT_EQ(rig_->StopClient(), 0);
        const int status = rig_->DaemonEndStatus(kExitGuardS);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // Each bad frame is counted as what it is and dropped alone.
        const std::string log = rig_->EngineLog();
        const int crc = testing::Occurrences(log, "SIO:RxERR: CRC ch ");
        const int seq = testing::Occurrences(log, "SIO:RxERR: Sequence error ch ");
        EXPECT_EQ(crc > 0, c.crcErrors) << crc << " CRC errors";
        EXPECT_EQ(seq > 0, c.seqErrors) << seq << " sequence errors";
        EXPECT_EQ(log.find("Communication breakdown"), std::string::npos);
    }
}

// The whole receiver: a cold start of the daemon on the simulated chip ends
// in a position near the simulated one, on the FIFO and at the module.
TEST_F(ReceiverEndToEndTest, reports_a_fix_within_15_m_of_the_simulated_position) {
    StartReceiver({});
    ASSERT_TRUE(ClientWaitFor([](const std::vector<std::string>& lines) {
        return CountPrefixed(lines, "nmea $GPGGA,") >= 1;
    })) << "the framework's request runs";
    StartFifoRequest();
    ASSERT_TRUE(ClientWaitFor([](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            if (StartsWith(line, "location ")) {
                return true;
            }
        }
        return false;
    })) << "a location callback";
    std::string location;
    for (const std::string& line : rig_->ClientLines()) {
        if (StartsWith(line, "location ")) {
            location = line;
            break;
        }
    }
    unsigned flags = 0;
    double lat = 0.0, lon = 0.0, alt = 0.0, accuracy = 0.0;
    long long timestamp = 0;
    ASSERT_EQ(sscanf(location.c_str(), "location %u %lf %lf %lf %lf %lld", &flags, &lat, &lon, &alt,
                     &accuracy, &timestamp),
              6)
        << location;
    EXPECT_NE(flags & 0x0001u, 0u) << "latitude and longitude";
    EXPECT_LT(DistanceToTruthM(lat, lon, alt), 15.0) << location;

    // The same fix as NMEA on the FIFO: a valid RMC and its GGA.
    ASSERT_TRUE(NmeaWaitFor([](const std::vector<std::string>& lines) {
        for (const std::string& sentence : lines) {
            if (StartsWith(sentence, "$GPRMC,") && Fields(sentence).size() > 9 &&
                Fields(sentence)[2] == "A") {
                return true;
            }
        }
        return false;
    })) << "a fix on the FIFO";
    double ttffS = -1.0;
    for (const std::string& sentence : rig_->Lines()) {
        EXPECT_TRUE(ChecksumValid(sentence)) << sentence;
        const std::vector<std::string> f = Fields(sentence);
        if (ttffS < 0.0 && StartsWith(sentence, "$GPRMC,") && f.size() > 9 && f[2] == "A") {
            ttffS = SimulatedSecondsAt(f[1], f[9]);
            const double d =
                DistanceToTruthM(NmeaDegrees(f[3], f[4]), NmeaDegrees(f[5], f[6]), kTruthHeightM);
            EXPECT_LT(d, 15.0) << sentence;
        }
        // GGA's height is above the geoid; with the separation it is the
        // ellipsoidal height the truth is given in.
        if (StartsWith(sentence, "$GPGGA,") && f.size() > 11 && !f[2].empty() && f[6] != "0") {
            const double heightM =
                f[9].empty() || f[11].empty() ? kTruthHeightM : std::stod(f[9]) + std::stod(f[11]);
            EXPECT_LT(DistanceToTruthM(NmeaDegrees(f[2], f[3]), NmeaDegrees(f[4], f[5]), heightM),
                      15.0)
                << sentence;
        }
    }
    ASSERT_GE(ttffS, 0.0);
    // The module's first location may come before the tool's request began.
    ttffS = std::min(ttffS, SimulatedSecondsAtUtcMs(timestamp));
    // The figure the README quotes: simulated seconds from the chip's
    // power-on to the first fix.
    std::printf("time to first fix: %.1f s (simulated)\n", ttffS);
}

}  // namespace
}  // namespace velmora
