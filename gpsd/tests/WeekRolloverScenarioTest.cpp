// Cold starts of the whole receiver (chip simulator, lxgps, the platform GPS
// module) under skies moved on by whole rollovers of the 10-bit GPS week:
// the satellites send the week the station's satellites sent in 2005, and
// the fixes must carry the date of the sky, not one 1024 weeks earlier.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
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

#include "engine/assistance/tests/XeoFileBuilder.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "testsupport/TempDir.h"
#include "testsupport/obsreplay/RinexWeekShift.h"

extern char** environ;

namespace velmora {
namespace {

// Bounds on waits for something that must happen; no measure of speed.
constexpr auto kGuard = std::chrono::seconds(240);
constexpr auto kExitGuard = std::chrono::seconds(30);

// The station of the broadcast file, and the chip switched on at the start
// of the file's day, Saturday 00:00 GPS (second 518400 of the week).
constexpr double kTruthLatDeg = 35.132066;
constexpr double kTruthLonDeg = 139.624302;
constexpr double kTruthHeightM = 75.8;
constexpr uint32_t kStationWeek = 1316;
constexpr int kStartTowS = 518400;
constexpr const char* kRate = "10";
constexpr double kGpsEpochUnixS = 315964800.0;
// The leap seconds the simulated satellites announce (the file's header).
constexpr double kSkyLeapSeconds = 13.0;
// Block tags of the long-term orbit file.
constexpr uint32_t kXeoTagGen = 0xFFCCFFCC;
constexpr uint32_t kXeoTagGps = 0x00BBCC00;

// Lines read from a descriptor by a thread of its own.
class LineCollector {
  public:
    void Start(int fd) {
        thread_ = std::thread([this, fd] {
            char buffer[4096];
            std::string partial;
            for (;;) {
                const ssize_t got = read(fd, buffer, sizeof(buffer));
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    break;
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
    // The first line for which `match` holds, waiting for it; empty when the
    // source ended or the guard ran out first.
    std::string WaitForLine(const std::function<bool(const std::string&)>& match) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::string found;
        changed_.wait_for(lock, kGuard, [&] {
            for (const std::string& line : lines_) {
                if (match(line)) {
                    found = line;
                    return true;
                }
            }
            return ended_;
        });
        return found;
    }

  private:
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

// A program of the build; killed if the test ends before it.
class Program {
  public:
    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        Stop(SIGKILL);
        if (stdin_ >= 0) {
            close(stdin_);
        }
        output.Join();
    }

    // Standard error goes to stderrPath; with collect, standard output is
    // gathered in output and standard input is a pipe that stays open.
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
    bool Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Asks the program to end and waits for it, killing it after the guard.
    void Stop(int signal) {
        if (pid_ <= 0) {
            return;
        }
        if (stdin_ >= 0) {
            close(stdin_);
            stdin_ = -1;
        }
        kill(pid_, signal);
        const auto until = std::chrono::steady_clock::now() + kExitGuard;
        while (waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                break;
            }
            usleep(20 * 1000);
        }
        pid_ = -1;
    }

    LineCollector output;

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

std::vector<std::string> Fields(const std::string& sentence) {
    std::vector<std::string> fields;
    std::stringstream in(sentence.substr(0, sentence.rfind('*')));
    std::string field;
    while (std::getline(in, field, ',')) {
        fields.push_back(field);
    }
    return fields;
}

double NmeaDegrees(const std::string& value, const std::string& hemisphere) {
    const double raw = std::stod(value);
    const double degrees = std::floor(raw / 100.0);
    const double result = degrees + (raw - degrees * 100.0) / 60.0;
    return hemisphere == "S" || hemisphere == "W" ? -result : result;
}

// Horizontal distance on a sphere is enough for a check at the 100 m level.
double HorizontalDistanceM(double latDeg, double lonDeg) {
    constexpr double kEarthRadiusM = 6371000.0;
    const double dLat = (latDeg - kTruthLatDeg) * M_PI / 180.0;
    const double dLon =
        (lonDeg - kTruthLonDeg) * M_PI / 180.0 * std::cos(kTruthLatDeg * M_PI / 180.0);
    return kEarthRadiusM * std::sqrt(dLat * dLat + dLon * dLon);
}

// The RMC date (ddmmyy) of a GPS week and second under the sky's leap
// seconds.
std::string RmcDate(uint32_t week, double towS) {
    const auto unixS =
        static_cast<time_t>(kGpsEpochUnixS + week * 604800.0 + towS - kSkyLeapSeconds);
    std::tm utc{};
    gmtime_r(&unixS, &utc);
    char text[40];
    std::snprintf(text, sizeof(text), "%02d%02d%02d", utc.tm_mday, utc.tm_mon + 1,
                  utc.tm_year % 100);
    return text;
}

class WeekRolloverScenario : public ::testing::Test {
  protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        root_.MakeDirs("data/gps");
        root_.MakeDirs("vendor/etc");
        root_.MakeDirs("system/bin");
        chmod(root_.path().c_str(), 0755);
    }

    void TearDown() override {
        client_.Stop(SIGTERM);
        daemon_.Stop(SIGTERM);
        chipsim_.Stop(SIGTERM);
        StopLogDaemon();
        if (HasFailure()) {
            for (const char* name : {"lxgps.stderr", "chipsim.stderr", "client.stderr"}) {
                const std::string text = root_.ReadFile(name);
                std::cerr << "---- " << name << " (last 3000 bytes)\n"
                          << text.substr(text.size() > 3000 ? text.size() - 3000 : 0) << "\n";
            }
            const std::string log = EngineLog();
            std::cerr << "---- engine log (last 6000 bytes)\n"
                      << log.substr(log.size() > 6000 ? log.size() - 6000 : 0) << "\n";
        }
    }

    // The station's broadcast file moved on by `rollovers`, played from the
    // start of its day.
    void StartChipsim(uint32_t rollovers) {
        std::string error;
        ASSERT_TRUE(testsupport::WriteWeekShiftedNavFile(STATION_NAV_PATH, root_.Sub("sky.nav"),
                                                         rollovers, &error))
            << error;
        startWeek_ = kStationWeek + 1024 * rollovers;
        const std::vector<std::string> args = {
            CHIPSIM_PATH,
            "--listen",
            "127.0.0.1:0",
            "--port-file",
            root_.Sub("chipsim.port"),
            "--rate",
            kRate,
            "--nav",
            root_.Sub("sky.nav"),
            "--pos",
            std::to_string(kTruthLatDeg) + "," + std::to_string(kTruthLonDeg) + "," +
                std::to_string(kTruthHeightM),
            "--start",
            std::to_string(startWeek_) + "," + std::to_string(kStartTowS)};
        ASSERT_TRUE(chipsim_.Start(args, root_.Sub("chipsim.stderr"), false));
        const auto until = std::chrono::steady_clock::now() + kExitGuard;
        while (root_.ReadFile("chipsim.port").empty()) {
            ASSERT_TRUE(chipsim_.Running()) << root_.ReadFile("chipsim.stderr");
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "chipsim wrote no port";
            usleep(10 * 1000);
        }
        port_ = std::stoi(root_.ReadFile("chipsim.port"));
    }

    void StartDaemon() {
        const std::string config = testing::SampleConfigOnPort(GPSD_SAMPLE_CONFIG, port_);
        ASSERT_FALSE(config.empty());
        root_.WriteFile("vendor/etc/gps.xml", config);
        Install(LXGPS_PATH, "system/bin/lxgps");
        Install(SATLOGD_PATH, "system/bin/satlogd");
        ASSERT_TRUE(daemon_.Start({root_.Sub("system/bin/lxgps"), "/vendor/etc/gps.xml"},
                                  root_.Sub("lxgps.stderr"), false));
    }

    // The framework's client; with a host time, it injects that first.
    void StartClient(const std::vector<std::string>& options) {
        std::vector<std::string> args = {GPS_MODULE_TEST_CLIENT_PATH, GPS_MODULE_PATH};
        args.insert(args.end(), options.begin(), options.end());
        ASSERT_TRUE(client_.Start(args, root_.Sub("client.stderr"), true));
    }

    // The first valid RMC the framework hears.
    std::string FirstFix() {
        const std::string line = client_.output.WaitForLine([](const std::string& l) {
            if (l.rfind("nmea $GPRMC,", 0) != 0) {
                return false;
            }
            const std::vector<std::string> f = Fields(l.substr(5));
            return f.size() > 9 && f[2] == "A";
        });
        return line.empty() ? line : line.substr(5);
    }

    void ExpectFixDatedRightAtTheStation(const std::string& rmc) {
        ASSERT_FALSE(rmc.empty()) << "no fix";
        const std::vector<std::string> f = Fields(rmc);
        ASSERT_GT(f.size(), 9u) << rmc;
        // The first fix comes within the sky's first simulated hour.
        EXPECT_EQ(f[9], RmcDate(startWeek_, kStartTowS + 600.0)) << rmc;
        EXPECT_LT(HorizontalDistanceM(NmeaDegrees(f[3], f[4]), NmeaDegrees(f[5], f[6])), 50.0)
            << rmc;
    }

    // A long-term orbit file made an hour before the chip's start, with one
    // satellite's orbit for ten minutes after it, where the daemon looks.
    void WriteOrbitFile() {
        const uint32_t startS = startWeek_ * 604800u + kStartTowS;
        std::vector<uint8_t> blocks =
            xeofile::Block(kXeoTagGen, xeofile::U32Content(startS - 3600));
        xeofile::Append(
            &blocks, xeofile::Block(kXeoTagGps, xeofile::OrbitBlock(
                                                    {startS + 600},
                                                    {xeofile::OrbitSet({xeofile::MakeOrbit(4)})})));
        const std::vector<uint8_t> file = xeofile::File(blocks);
        root_.WriteFile("data/gps/xeo/lxo.xeo",
                        std::string(reinterpret_cast<const char*>(file.data()), file.size()));
    }

    // Every log file the log daemon wrote, oldest first.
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
            std::ifstream in(file, std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            text += content.str();
        }
        return text;
    }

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

    // The log daemon leaves lxgps's session; it is found by its program, the
    // copy under this root.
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

    testsupport::PlatformRootDir root_;
    Program chipsim_;
    Program daemon_;
    Program client_;
    int port_ = 0;
    uint32_t startWeek_ = 0;
};

// 2024-11-16: a phone whose framework knows the time (to half a minute)
// dates the satellites' week 292 by it.
TEST_F(WeekRolloverScenario, a_cold_start_in_2024_with_the_host_time_is_dated_2024) {
    StartChipsim(1);
    WriteOrbitFile();
    StartDaemon();
    const double utcS = kGpsEpochUnixS + startWeek_ * 604800.0 + kStartTowS - kSkyLeapSeconds;
    StartClient(
        {"--inject-time", std::to_string(static_cast<long long>(utcS) * 1000) + "," + "30000"});
    ExpectFixDatedRightAtTheStation(FirstFix());
    client_.Stop(SIGTERM);
    daemon_.Stop(SIGTERM);
    StopLogDaemon();
    const std::string log = EngineLog();
    EXPECT_NE(log.find("Xeo age"), std::string::npos) << "the orbit file was read";
    EXPECT_EQ(log.find("(expired)"), std::string::npos);
}

// 2044-07-02, two rollovers on: without any time of its own the receiver
// places week 292 after its build date.
TEST_F(WeekRolloverScenario, a_cold_start_in_2044_without_a_time_is_dated_2044) {
    StartChipsim(2);
    WriteOrbitFile();
    StartDaemon();
    StartClient({});
    ExpectFixDatedRightAtTheStation(FirstFix());
    client_.Stop(SIGTERM);
    daemon_.Stop(SIGTERM);
    StopLogDaemon();
    const std::string log = EngineLog();
    EXPECT_NE(log.find("Xeo age"), std::string::npos) << "the orbit file was read";
    EXPECT_EQ(log.find("(expired)"), std::string::npos);
}

}  // namespace
}  // namespace velmora
