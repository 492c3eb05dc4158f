// The whole receiver on this machine: the chip simulator on a loopback port,
// the built lxgps with the sample configuration on it, the NMEA FIFO read as
// a tool reads it, and the platform GPS module loaded by a test client as
// the location framework loads it. Every process runs under a temporary
// platform root of its own.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gpsd/tests/GpsdTestSupport.h"
#include "testsupport/TempDir.h"

extern char** environ;

namespace velmora {
namespace {

// Bounds on waits for something that must happen; they only keep a broken
// build from hanging the run and are no measure of speed.
constexpr auto kGuard = std::chrono::seconds(240);
constexpr auto kExitGuard = std::chrono::seconds(30);

// Where the simulated receiver stands (the station of the broadcast file)
// and when its chip is switched on: 2005-04-02 00:00 GPS, week 1316.
constexpr double kTruthLatDeg = 35.132066;
constexpr double kTruthLonDeg = 139.624302;
constexpr double kTruthHeightM = 75.8;
constexpr int kStartWeek = 1316;
constexpr int kStartTowS = 518400;
// Simulated seconds per second of the machine's clock.
constexpr const char* kRate = "10";

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lines read from a descriptor by a thread of their own.
class LineCollector {
  public:
    void Start(int fd) {
        Join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.clear();
            ended_ = false;
        }
        thread_ = std::thread([this, fd] {
            char buffer[4096];
            std::string partial;
            ssize_t got;
            while ((got = read(fd, buffer, sizeof(buffer))) > 0 || (got < 0 && errno == EINTR)) {
                if (got <= 0) {
                    continue;
                }
                partial.append(buffer, static_cast<size_t>(got));
                size_t end;
                while ((end = partial.find('\n')) != std::string::npos) {
                    std::string line = partial.substr(0, end);
                    if (!line.empty() && line.back() == '\r') {
                        line.pop_back();
                    }
                    partial.erase(0, end + 1);
                    std::lock_guard<std::mutex> lock(mutex_);
                    lines_.push_back(line);
                    changed_.notify_all();
                }
            }
            close(fd);
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        });
    }
    ~LineCollector() { Join(); }
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Waits until `done` holds for the lines so far, or the source ended;
    // the result of `done` at the end.
    bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done,
                 std::chrono::seconds guard = kGuard) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, guard, [&] { return ended_ || done(lines_); });
        return done(lines_);
    }

  private:
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

// A program of the build, started with posix_spawn; killed if the test ends
// before it.
class Program {
  public:
    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0) {
            close(stdin_);
        }
    }

    // Standard error goes to stderrPath; with collect, standard output is
    // gathered in output and standard input is a pipe that CloseInput ends.
    bool Start(const std::vector<std::string>& args, const std::string& stderrPath, bool collect) {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (collect && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (collect) {
            posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (collect) {
            close(in[0]);
            close(out[1]);
            stdin_ = in[1];
            if (spawned == 0) {
                output.Start(out[0]);
            } else {
                close(out[0]);
            }
        }
        if (spawned != 0) {
            pid_ = -1;
        }
        return spawned == 0;
    }
    pid_t pid() const { return pid_; }
    bool Running() { return pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == 0; }
    bool Send(const std::string& text) {
        return stdin_ >= 0 &&
               write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void CloseInput() {
        if (stdin_ >= 0) {
            close(stdin_);
            stdin_ = -1;
        }
    }
    void Signal(int signal) {
        if (pid_ > 0) {
            kill(pid_, signal);
        }
    }
    // The exit status; a program still running after the guard is killed.
    int Wait(std::chrono::seconds guard = kExitGuard) {
        if (pid_ <= 0) {
            return status_;
        }
        const auto until = std::chrono::steady_clock::now() + guard;
        while (waitpid(pid_, &status_, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status_, 0);
                break;
            }
            usleep(20 * 1000);
        }
        pid_ = -1;
        output.Join();
        return status_;
    }

    LineCollector output;

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int status_ = 0;
};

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

std::vector<std::string> Fields(const std::string& sentence) {
    std::vector<std::string> fields;
    const std::string body = sentence.substr(0, sentence.rfind('*'));
    std::stringstream in(body);
    std::string field;
    while (std::getline(in, field, ',')) {
        fields.push_back(field);
    }
    if (!body.empty() && body.back() == ',') {
        fields.emplace_back();
    }
    return fields;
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

// Degrees from NMEA's (d)ddmm.mmmm and its hemisphere letter.
double NmeaDegrees(const std::string& value, const std::string& hemisphere) {
    const double raw = std::stod(value);
    const double degrees = std::floor(raw / 100.0);
    const double result = degrees + (raw - degrees * 100.0) / 60.0;
    return hemisphere == "S" || hemisphere == "W" ? -result : result;
}

// WGS 84 geodetic to earth-centred coordinates.
void ToEcef(double latDeg, double lonDeg, double heightM, double xyz[3]) {
    constexpr double kA = 6378137.0;
    constexpr double kF = 1.0 / 298.257223563;
    constexpr double kE2 = kF * (2.0 - kF);
    const double lat = latDeg * M_PI / 180.0;
    const double lon = lonDeg * M_PI / 180.0;
    const double n = kA / std::sqrt(1.0 - kE2 * std::sin(lat) * std::sin(lat));
    xyz[0] = (n + heightM) * std::cos(lat) * std::cos(lon);
    xyz[1] = (n + heightM) * std::cos(lat) * std::sin(lon);
    xyz[2] = (n * (1.0 - kE2) + heightM) * std::sin(lat);
}

double DistanceToTruthM(double latDeg, double lonDeg, double heightM) {
    double a[3];
    double b[3];
    ToEcef(latDeg, lonDeg, heightM, a);
    ToEcef(kTruthLatDeg, kTruthLonDeg, kTruthHeightM, b);
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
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
        root_.MakeDirs("data/gps");
        root_.MakeDirs("vendor/etc");
        root_.MakeDirs("system/bin");
        chmod(root_.path().c_str(), 0755);
    }

    void TearDown() override {
        client_.CloseInput();
        client_.Wait();
        daemon_.Signal(SIGTERM);
        daemon_.Wait();
        chipsim_.Signal(SIGTERM);
        chipsim_.Wait();
        StopLogDaemon();
        if (nmea_fd_ >= 0) {
            // With the daemon gone, closing the last writing end ends the
            // reader.
            close(nmea_fd_);
            nmea_fd_ = -1;
        }
        nmea_.Join();
        if (HasFailure()) {
            for (const char* name : {"lxgps.stderr", "chipsim.stderr", "client.stderr"}) {
                const std::string text = root_.ReadFile(name);
                std::cerr << "---- " << name << " (last 4000 bytes)\n"
                          << text.substr(text.size() > 4000 ? text.size() - 4000 : 0) << "\n";
            }
            const std::string log = EngineLog();
            std::cerr << "---- engine log (last 6000 bytes)\n"
                      << log.substr(log.size() > 6000 ? log.size() - 6000 : 0) << "\n";
        }
    }

    // The simulator on a loopback port of its own, its options after ours.
    void StartChipsim(const std::vector<std::string>& faults) {
        std::vector<std::string> args = {
            CHIPSIM_PATH,
            "--listen",
            "127.0.0.1:0",
            "--port-file",
            root_.Sub("chipsim.port"),
            "--rate",
            kRate,
            "--pos",
            std::to_string(kTruthLatDeg) + "," + std::to_string(kTruthLonDeg) + "," +
                std::to_string(kTruthHeightM),
            "--start",
            std::to_string(kStartWeek) + "," + std::to_string(kStartTowS),
            "-v"};
        args.insert(args.end(), faults.begin(), faults.end());
        ASSERT_TRUE(chipsim_.Start(args, root_.Sub("chipsim.stderr"), false));
        const auto until = std::chrono::steady_clock::now() + kExitGuard;
        while (root_.ReadFile("chipsim.port").empty()) {
            ASSERT_TRUE(chipsim_.Running()) << root_.ReadFile("chipsim.stderr");
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "chipsim wrote no port";
            usleep(10 * 1000);
        }
        port_ = std::stoi(root_.ReadFile("chipsim.port"));
    }

    // lxgps as on the phone: its program and the log daemon's side by side
    // under the root, the sample configuration in the vendor partition.
    void StartDaemon(const std::string& job) {
        ASSERT_NE(port_, 0);
        const std::string config = testing::SampleConfigOnPort(GPSD_SAMPLE_CONFIG, port_);
        ASSERT_FALSE(config.empty());
        root_.WriteFile("vendor/etc/gps.xml", config);
        Install(LXGPS_PATH, "system/bin/lxgps");
        Install(SATLOGD_PATH, "system/bin/satlogd");
        // A tool's reader of the NMEA FIFO; holding its writing end too keeps
        // the reader from seeing an end of file between requests.
        const std::string fifo = root_.Sub("data/gps/nmea_out");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0640), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        nmea_fd_ = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(nmea_fd_, 0);
        fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
        nmea_.Start(reader);
        std::vector<std::string> args = {root_.Sub("system/bin/lxgps"), "/vendor/etc/gps.xml"};
        if (!job.empty()) {
            args.push_back(job);
        }
        ASSERT_TRUE(daemon_.Start(args, root_.Sub("lxgps.stderr"), false));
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
        const int pipe = open(root_.Sub("data/gps/lxgpsctrl").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(pipe, 0) << strerror(errno);
        const std::string line = "$plxirm,req_pos,e2e,period,1000\n";
        EXPECT_EQ(write(pipe, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        close(pipe);
    }

    void StartClient() {
        ASSERT_TRUE(client_.Start({GPS_MODULE_TEST_CLIENT_PATH, GPS_MODULE_PATH},
                                  root_.Sub("client.stderr"), true));
    }

    // A link to the built program where the file system allows it (the
    // sanitizer build's lxgps is large), a copy elsewhere.
    void Install(const std::string& from, const std::string& to) {
        std::error_code error;
        std::filesystem::remove(root_.Sub(to), error);
        std::filesystem::create_hard_link(from, root_.Sub(to), error);
        if (!error) {
            return;
        }
        std::filesystem::copy_file(from, root_.Sub(to), error);
        ASSERT_FALSE(error) << from << ": " << error.message();
        chmod(root_.Sub(to).c_str(), 0755);
    }

    // The log daemon leaves lxgps's session when it starts; it is found by
    // its program, the copy under this root.
    void StopLogDaemon() {
        const std::string program = root_.Sub("system/bin/satlogd");
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::error_code ignored;
            const auto target = std::filesystem::read_symlink(entry.path() / "exe", ignored);
            if (ignored || target.string() != program) {
                continue;
            }
            const pid_t pid = std::stoi(name);
            kill(pid, SIGTERM);
            for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i) {
                usleep(10 * 1000);
            }
        }
    }

    // Every log file the log daemon wrote, finished or not, oldest first.
    std::string EngineLog() {
        std::vector<std::string> files;
        std::error_code error;
        for (auto it =
                 std::filesystem::recursive_directory_iterator(root_.Sub("data/gps/log"), error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file()) {
                files.push_back(it->path().string());
            }
        }
        std::sort(files.begin(), files.end());
        std::string text;
        for (const std::string& file : files) {
            text += ReadWhole(file);
        }
        return text;
    }

    std::vector<std::string> ClientNmea(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& line : client_.output.Lines()) {
            if (StartsWith(line, "nmea " + prefix)) {
                found.push_back(line.substr(5));
            }
        }
        return found;
    }

    testsupport::PlatformRootDir root_;
    Program chipsim_;
    Program daemon_;
    Program client_;
    LineCollector nmea_;
    int nmea_fd_ = -1;
    int port_ = 0;
};

TEST_F(ReceiverEndToEndTest, the_chip_comes_up_and_nmea_and_module_callbacks_flow) {
    StartReceiver({});
    ASSERT_TRUE(client_.output.WaitFor([](const std::vector<std::string>& lines) {
        return CountPrefixed(lines, "nmea $GPGGA,") >= 1;
    })) << "the framework's request runs";
    StartFifoRequest();
    ASSERT_TRUE(nmea_.WaitFor([](const std::vector<std::string>& lines) {
        return CountPrefixed(lines, "$GPRMC,") >= 3;
    })) << "NMEA on the FIFO";
    ASSERT_TRUE(client_.output.WaitFor([](const std::vector<std::string>& lines) {
        return CountPrefixed(lines, "nmea $GPGGA,") >= 5;
    })) << "the module's NMEA callbacks";
    EXPECT_TRUE(daemon_.Running()) << "the daemon runs on";

    const std::vector<std::string> fifo = nmea_.Lines();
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
    const std::vector<std::string> lines = client_.output.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "status 1"), lines.end()) << "SESSION_BEGIN";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "status 3"), lines.end()) << "ENGINE_ON";
    EXPECT_GT(CountPrefixed(lines, "sv "), 0);

    // The module leaving ends the daemon, in order.
    client_.CloseInput();
    EXPECT_EQ(client_.Wait(), 0);
    const int status = daemon_.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    StopLogDaemon();
    const std::string log = EngineLog();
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
    const int status = daemon_.Wait(kGuard);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    StopLogDaemon();
    ASSERT_TRUE(nmea_.WaitFor([](const std::vector<std::string>& lines) {
        return CountPrefixed(lines, "$PLXOR,0,NEW,") >= 8;
    })) << "every request of the job on the FIFO";
    const std::vector<std::string> fifo = nmea_.Lines();
    EXPECT_EQ(CountPrefixed(fifo, "$PLXOR,0,NEW,SSFIX,"), 2);
    EXPECT_EQ(CountPrefixed(fifo, "$PLXOR,0,NEW,PERFIX,"), 6);
    for (const std::string& sentence : fifo) {
        EXPECT_TRUE(ChecksumValid(sentence)) << sentence;
    }
    const std::string log = EngineLog();
    EXPECT_EQ(testing::Occurrences(log, "LxPosEng::AsicStarted("), 8);
    EXPECT_EQ(testing::Occurrences(log, "LxPelsaCtrl::AsicToStandby()"), 8);
    EXPECT_EQ(log.find("Communication breakdown"), std::string::npos);
    EXPECT_TRUE(chipsim_.Running());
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
        TearDown();
        std::filesystem::remove_all(root_.Sub("data"));
        std::filesystem::remove(root_.Sub("chipsim.port"));
        SetUp();
        StartReceiver(c.options);
        if (c.silent) {
            // Nothing answers the bring-up: the engine reports the chip lost
            // and stops with a hardware panic, which ends the daemon through
            // its assertion for init to restart it.
            const int status = daemon_.Wait(kGuard);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
            EXPECT_NE(root_.ReadFile("lxgps.stderr").find("LX_STOP_HW_PANIC"), std::string::npos);
            StopLogDaemon();
            EXPECT_NE(EngineLog().find("Communication breakdown!!!"), std::string::npos);
            EXPECT_TRUE(chipsim_.Running());
            continue;
        }
        // Faults start with the heartbeats; epochs go on through them.
        ASSERT_TRUE(client_.output.WaitFor([](const std::vector<std::string>& lines) {
            return CountPrefixed(lines, "nmea $GPGGA,") >= 20;
        })) << "epochs through the faults";
        EXPECT_TRUE(daemon_.Running());
        for (const std::string& sentence : ClientNmea("$")) {
            EXPECT_TRUE(ChecksumValid(sentence)) << sentence;
        }
        client_.CloseInput();
        EXPECT_EQ(client_.Wait(), 0);
        const int status = daemon_.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // Each bad frame is counted as what it is and dropped alone.
        StopLogDaemon();
        const std::string log = EngineLog();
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
    ASSERT_TRUE(client_.output.WaitFor([](const std::vector<std::string>& lines) {
        return CountPrefixed(lines, "nmea $GPGGA,") >= 1;
    })) << "the framework's request runs";
    StartFifoRequest();
    ASSERT_TRUE(client_.output.WaitFor([](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            if (StartsWith(line, "location ")) {
                return true;
            }
        }
        return false;
    })) << "a location callback";
    std::string location;
    for (const std::string& line : client_.output.Lines()) {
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
    ASSERT_TRUE(nmea_.WaitFor([](const std::vector<std::string>& lines) {
        for (const std::string& sentence : lines) {
            if (StartsWith(sentence, "$GPRMC,") && Fields(sentence).size() > 9 &&
                Fields(sentence)[2] == "A") {
                return true;
            }
        }
        return false;
    })) << "a fix on the FIFO";
    double ttffS = -1.0;
    for (const std::string& sentence : nmea_.Lines()) {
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
