/*
 * Runs the receiver programs against a simulated chip and turns their output into results a test
 * can check. The simulator must start first, since the daemon's configuration gets the port it
 * reports; commands then go to the daemon through a control pipe. One thread collects NMEA lines
 * from a FIFO into a list, another does the same for a client's output. Waits look at these lists
 * under one mutex and are woken by one condition variable. Requests are followed through the lines
 * themselves, so a wait can end once the last request is over.
 */
#include "testsupport/ReceiverRig.h"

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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

// Passed to posix_spawn, so the programs inherit the environment of the test.
extern char** environ;

namespace testsupport {
namespace {

// When the simulated chip is switched on: 2005-04-02 00:00 GPS, week 1316,
// the day of the broadcast file.
constexpr const char* kControlPipe = "data/gps/lxgpsctrl";
// Relative to the rig's root, like the control pipe and the NV store, so the rig joins it to root_
// with a slash.
constexpr const char* kNmeaFifo = "data/gps/nmea_out";
// AwaitFix matches this prefix whole, the field before FIX included. RequestsOver looks at the FIX
// field alone and so accepts other values in front of it.
constexpr const char* kFixPrefix = "$PLXOR,1,FIX,";
// The engine's NV store, as the sample configuration names it.
constexpr const char* kNvStore = "data/gps/lxdata.sto";
// Seconds of this machine's clock between a request's fix and the next
// request: pacing only, no measure of anything.
constexpr double kSettleS = 1.0;
// The accuracy (m) each single fix asks for: the fix reported is the
// first one whose estimated accuracy is within it.
constexpr int kRequestAccuracyM = 20;
// The accuracy a periodic session asks for.
constexpr int kSessionAccuracyM = 100;
// Epochs without a fix a periodic session may report before it counts as
// one that does not end.
constexpr size_t kSessionEpochMargin = 300;
// How often a wait for the daemon's lines looks whether the daemon still
// runs, and how long after its end the lines it wrote are read.
constexpr double kPollS = 1.0;
constexpr double kDrainS = 5.0;

using Clock = std::chrono::steady_clock;

// The steady clock keeps a guard from moving when the machine's time is set. The cast is needed
// because a count of seconds in a double does not convert to clock ticks by itself.
Clock::time_point After(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A file that cannot be opened reads as empty. StartChipsimUnder relies on that while it waits for
// the port file, and Diagnostics for programs that were not started.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool StartsWith(const std::string& text, const char* prefix) {
    // compare cuts the range to the text's length, so a text shorter than the prefix is unequal
    // and no length check is needed.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Zero when the file does not exist.
timespec ModificationTime(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return timespec{};
    }
    return st.st_mtim;
}

// Converts geodetic coordinates on the WGS 84 ellipsoid to Earth-centred x, y, z in metres. n is
// the radius of curvature in the prime vertical. At latitude, longitude and height 0 the sines
// vanish and the result is (6378137, 0, 0); at a pole z is about 6356752 m, because of the factor
// 1 - kE2.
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

// With `output` and `input`, the program's standard output and input are
// pipes whose read and write ends are returned there (a client ends when
// its input does); otherwise they are /dev/null.
pid_t Spawn(const std::vector<std::string>& args, const std::string& stderrPath,
            int* output = nullptr, int* input = nullptr) {
    int pipeFds[2] = {-1, -1};
    int inFds[2] = {-1, -1};
    if (output != nullptr && (pipe2(pipeFds, O_CLOEXEC) != 0 || pipe2(inFds, O_CLOEXEC) != 0)) {
        // When the second pipe fails the first is already open, so every descriptor that was set
        // is closed. The -1 start values mark those that were not.
        for (int fd : {pipeFds[0], pipeFds[1], inFds[0], inFds[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr) {
        // dup2 clears close-on-exec on the copies, so the child keeps just its standard
        // descriptors and the pipes' own numbers close when the program starts.
        posix_spawn_file_actions_adddup2(&actions, inFds[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Appending keeps the messages of an earlier daemon when a later one is started with the same
    // file, so Diagnostics can show both.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    // posix_spawn finds the end of the arguments by this null pointer. The strings belong to args,
    // which outlives the call.
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        // The parent gives up the child's ends. If it kept the writing end of the output pipe, the
        // reader would never see the end of the client's output.
        close(pipeFds[1]);
        close(inFds[0]);
        if (spawned != 0) {
            close(pipeFds[0]);
            close(inFds[1]);
            pipeFds[0] = -1;
            inFds[1] = -1;
        }
        *output = pipeFds[0];
        if (input != nullptr) {
            *input = inFds[1];
        } else if (inFds[1] >= 0) {
            // A caller that wants no input pipe leaves the child with an input that has already
            // ended.
            close(inFds[1]);
        }
    }
    return spawned == 0 ? pid : -1;
}

// SIGTERM, then SIGKILL when the process is still there after the guard.
int Stop(pid_t pid, double guardS) {
    // Returns the raw wait status, not an exit code: on Linux a program that exits with 1 gives
    // 256. After a SIGKILL the status does not count as a normal exit, which StopDaemon then
    // reports.
    int status = 0;
    kill(pid, SIGTERM);
    const auto until = After(guardS);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > until) {
            kill(pid, SIGKILL);
            // Waits without WNOHANG, since a killed child ends soon and would stay a zombie if it
            // were not collected.
            waitpid(pid, &status, 0);
            break;
        }
        usleep(20 * 1000);
    }
    return status;
}

// A link to the built program where the file system allows it, a copy
// elsewhere.
bool Install(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(to).parent_path(), error);
    // A hard link cannot be made over an existing name, so the file of an earlier start goes
    // first. Each call overwrites error, so only the outcome of the link, or of the copy after it,
    // counts.
    std::filesystem::remove(to, error);
    std::filesystem::create_hard_link(from, to, error);
    if (!error) {
        return true;
    }
    std::filesystem::copy_file(from, to, error);
    chmod(to.c_str(), 0755);
    return !error;
}

}  // namespace

// Splits a sentence at its commas, without the checksum, and keeps empty fields so that the
// indexes stay fixed: "$GPGGA,1200,,N*5A" gives "$GPGGA", "1200", "" and "N". A line with no star
// is split whole, and an empty line gives one empty field, so index 0 exists in every result.
std::vector<std::string> Fields(const std::string& sentence) {
    std::vector<std::string> fields;
    const std::string body = sentence.substr(0, sentence.rfind('*'));
    size_t start = 0;
    for (;;) {
        const size_t comma = body.find(',', start);
        // For the last field comma is npos, and the huge length that follows from it is cut to the
        // rest of the body.
        fields.push_back(body.substr(start, comma - start));
        if (comma == std::string::npos) {
            return fields;
        }
        start = comma + 1;
    }
}

// Counts GGA lines as epochs. A start index at or past the end gives 0.
size_t EpochsIn(const std::vector<std::string>& lines, size_t from) {
    size_t epochs = 0;
    for (size_t i = from; i < lines.size(); ++i) {
        epochs += StartsWith(lines[i], "$GPGGA,") ? 1 : 0;
    }
    return epochs;
}

// NMEA packs degrees and minutes into one number. For "3730.0000" the degrees are floor(37.3) = 37
// and the minutes 30, which gives 37.5; with "S" or "W" the result is -37.5. An empty value makes
// std::stod throw, so callers check the field first.
double NmeaDegrees(const std::string& value, const std::string& hemisphere) {
    const double raw = std::stod(value);
    const double degrees = std::floor(raw / 100.0);
    const double result = degrees + (raw - degrees * 100.0) / 60.0;
    return hemisphere == "S" || hemisphere == "W" ? -result : result;
}

const char* StartKindName(StartKind kind) {
    switch (kind) {
        case StartKind::kCold:
            return "cold";
        case StartKind::kHot:
            return "hot";
        case StartKind::kWarm:
            return "warm";
    }
    return "?";
}

// Each kind is told by what the engine is to ignore: a hot start ignores nothing, a warm one the
// navigation data, a cold one position and time as well.
const char* StartupCommand(StartKind kind) {
    switch (kind) {
        case StartKind::kCold:
            return "$plxirm,startup,ignore_pos,true,ignore_nav,true,ignore_time,true";
        case StartKind::kHot:
            return "$plxirm,startup";
        case StartKind::kWarm:
            return "$plxirm,startup,ignore_nav,true";
    }
    return "$plxirm,startup";
}

// Straight-line distance in metres, through the Earth and not along its surface. For errors of
// some metres the two hardly differ, and height counts in full.
double GeodeticDistanceM(double latDeg, double lonDeg, double heightM, double lat2Deg,
                         double lon2Deg, double height2M) {
    double a[3];
    double b[3];
    ToEcef(latDeg, lonDeg, heightM, a);
    ToEcef(lat2Deg, lon2Deg, height2M, b);
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

double DistanceToTruthM(double latDeg, double lonDeg, double heightM) {
    return GeodeticDistanceM(latDeg, lonDeg, heightM, ReceiverRig::kTruthLatDeg,
                             ReceiverRig::kTruthLonDeg, ReceiverRig::kTruthHeightM);
}

double HorizontalDistanceToTruthM(double latDeg, double lonDeg) {
    // With the true height on both sides, only the horizontal offset is left.
    return DistanceToTruthM(latDeg, lonDeg, ReceiverRig::kTruthHeightM);
}

ReceiverRig::ReceiverRig(ReceiverPrograms programs, std::string root)
    : programs_(std::move(programs)), root_(std::move(root)) {}

ReceiverRig::~ReceiverRig() {
    // The order matters. The client and the daemon end before the simulator, and the reader is
    // joined last, because its read returns end of file only after all writers of the FIFO have
    // closed.
    StopClient();
    if (daemon_ > 0) {
        StopDaemon();
    }
    if (chipsim_ > 0) {
        Stop(chipsim_, 10.0);
        chipsim_ = -1;
    }
    if (nmeaWriter_ >= 0) {
        // With the daemon gone, the last writing end closes and the reader
        // sees the end of the FIFO.
        close(nmeaWriter_);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

bool ReceiverRig::StartChipsim(double rate, const std::vector<std::string>& extra,
                               int startOffsetS) {
    ChipsimSky sky;
    // The offset in seconds moves only the time of week of the default sky.
    sky.towS += startOffsetS;
    return StartChipsimUnder(rate, sky, extra);
}

bool ReceiverRig::StartChipsimUnder(double rate, const ChipsimSky& sky,
                                    const std::vector<std::string>& extra) {
    const std::string portFile = root_ + "/chipsim.port";
    std::vector<std::string> args = {programs_.chipsim,
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--port-file",
                                     portFile,
                                     "--rate",
                                     std::to_string(rate),
                                     "--pos",
                                     std::to_string(kTruthLatDeg) + "," +
                                         std::to_string(kTruthLonDeg) + "," +
                                         std::to_string(kTruthHeightM),
                                     "--start",
                                     std::to_string(sky.week) + "," + std::to_string(sky.towS)};
    if (!sky.navPath.empty()) {
        args.push_back("--nav");
        args.push_back(sky.navPath);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    // The extra arguments stand after the rig's own.
    chipsim_ = Spawn(args, root_ + "/chipsim.stderr");
    if (chipsim_ < 0) {
        error_ = "cannot start " + programs_.chipsim;
        return false;
    }
    const auto until = After(30.0);
    // The port file serves as the ready signal: its text appears once the simulator has a port. Up
    // to 30 s are allowed, checked every 10 ms, and a simulator that ends early is noticed in the
    // same loop.
    while (ReadWhole(portFile).empty()) {
        if (waitpid(chipsim_, nullptr, WNOHANG) != 0 || Clock::now() > until) {
            error_ = "chipsim wrote no port: " + ReadWhole(root_ + "/chipsim.stderr");
            chipsim_ = -1;
            return false;
        }
        usleep(10 * 1000);
    }
    port_ = std::stoi(ReadWhole(portFile));
    return true;
}

bool ReceiverRig::StartDaemon(const std::vector<std::string>& args) {
    if (port_ == 0) {
        error_ = "no chip simulator";
        return false;
    }
    std::string config = ReadWhole(programs_.sampleConfig);
    const size_t key = config.find("acPortName=\"");
    // A missing key passes npos on to end, so the one check below covers both a missing key and a
    // missing closing quote.
    const size_t end = key == std::string::npos ? key : config.find('"', key + 12);
    if (end == std::string::npos) {
        error_ = "no acPortName in " + programs_.sampleConfig;
        return false;
    }
    // The key text with its equals sign and opening quote is 12 characters long, so only the value
    // between the quotes is replaced.
    config.replace(key + 12, end - key - 12, "tcp:127.0.0.1:" + std::to_string(port_));
    for (const auto& [from, to] : configEdits_) {
        // Edits run in the order they were added, each on the first match in the text the earlier
        // ones left. EditConfig looked only at the untouched sample, so the text is looked for
        // again here.
        const size_t at = config.find(from);
        if (at == std::string::npos) {
            error_ = "no \"" + from + "\" in " + programs_.sampleConfig;
            return false;
        }
        config.replace(at, from.size(), to);
    }
    std::error_code ignored;
    std::filesystem::create_directories(root_ + "/vendor/etc", ignored);
    std::filesystem::create_directories(root_ + "/data/gps", ignored);
    chmod(root_.c_str(), 0755);
    std::ofstream(root_ + "/vendor/etc/gps.xml", std::ios::binary) << config;
    if (!Install(programs_.lxgps, root_ + "/system/bin/lxgps") ||
        !Install(programs_.satlogd, root_ + "/system/bin/satlogd")) {
        error_ = "cannot install the programs under " + root_;
        return false;
    }
    if (nmeaWriter_ < 0) {
        // A tool's reader of the NMEA FIFO; holding its writing end too
        // keeps the reader from an end of file between requests and across
        // daemon restarts.
        const std::string fifo = root_ + "/" + kNmeaFifo;
        if (mkfifo(fifo.c_str(), 0640) != 0 && errno != EEXIST) {
            error_ = "mkfifo " + fifo + ": " + std::strerror(errno);
            return false;
        }
        // A reader opened without blocking does not wait for a writer, and with it in place the
        // writing end opens at once. Opened in the other order, or without the flag, one thread
        // would block on itself.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        nmeaWriter_ = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (reader < 0 || nmeaWriter_ < 0) {
            error_ = "cannot open " + fifo;
            return false;
        }
        // Blocking mode is put back for the thread; otherwise its read would fail with EAGAIN
        // whenever the FIFO is empty, and ReadNmea would take that for the end.
        fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
        reader_ = std::thread([this, reader] { ReadNmea(reader); });
    }
    {
        // A daemon before this one took its requests with it.
        std::lock_guard<std::mutex> lock(mutex_);
        unanswered_.clear();
        openRequests_.clear();
        // Lines of the earlier daemon stay in the list but are skipped by RequestsOver, so an old
        // end of a request cannot close a new one.
        requestLinesSeen_ = lines_.size();
        lastRequestEnd_.clear();
        fixReportSeen_ = false;
    }
    std::vector<std::string> command = {root_ + "/system/bin/lxgps", "/vendor/etc/gps.xml"};
    command.insert(command.end(), args.begin(), args.end());
    daemon_ = Spawn(command, root_ + "/lxgps.stderr");
    if (daemon_ < 0) {
        error_ = "cannot start lxgps";
        return false;
    }
    return true;
}

bool ReceiverRig::StopDaemon() {
    if (daemon_ < 0) {
        // With no daemon there is nothing to stop, and that counts as success.
        return true;
    }
    const int status = Stop(daemon_, 30.0);
    daemon_ = -1;
    // The log daemon runs apart from lxgps and would outlive it, so it is ended separately.
    StopLogDaemon();
    // The next daemon makes its control pipe afresh.
    std::error_code ignored;
    std::filesystem::remove(root_ + "/" + kControlPipe, ignored);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error_ = "lxgps ended with status " + std::to_string(status);
        return false;
    }
    return true;
}

namespace {

// The wait status of a program that should end by itself; -1 when it had
// to be killed after guardS seconds.
int WaitForEnd(pid_t pid, double guardS) {
    // Unlike Stop, no signal is sent before the guard has passed. A caller can therefore take any
    // status other than -1 as an end the program came to without this function.
    int status = 0;
    const auto until = After(guardS);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(20 * 1000);
    }
    return status;
}

// Whether a child has ended, leaving it to be waited for; one already
// waited for (no longer a child) has ended too.
bool Ended(pid_t pid) {
    // Zeroed because waitid with WNOHANG also succeeds when nothing has ended; si_pid then stays 0
    // and does not match the child.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return errno == ECHILD;
    }
    return info.si_pid == pid;
}

bool Running(pid_t pid) {
    // Process ids of 0 or less are sorted out first, as waitpid would read -1 as any child and 0
    // as the caller's process group.
    return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0;
}

}  // namespace

int ReceiverRig::DaemonEndStatus(double guardS) {
    if (daemon_ < 0) {
        return -1;
    }
    // The raw status goes to the caller, so a test can also expect an end by signal or a non-zero
    // exit. The guard running out and a missing daemon both give -1.
    const int status = WaitForEnd(daemon_, guardS);
    daemon_ = -1;
    StopLogDaemon();
    return status;
}

bool ReceiverRig::WaitForDaemonEnd(double guardS) {
    if (daemon_ < 0) {
        error_ = "no daemon";
        return false;
    }
    const int status = DaemonEndStatus(guardS);
    // -1 is tested before the status macros, since it is the mark for a timed-out wait and not a
    // status they can take apart.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error_ = status != -1 ? "lxgps ended with status " + std::to_string(status)
                              : "lxgps still ran after the guard";
        return false;
    }
    return true;
}

bool ReceiverRig::DaemonRunning() {
    return Running(daemon_);
}

bool ReceiverRig::ChipsimRunning() {
    return Running(chipsim_);
}

void ReceiverRig::FinishNmea() {
    // Dropping the rig's own writing end lets the reader reach end of file, but only when the
    // daemon has closed its end too; until then the join waits. The -1 makes a later StartDaemon
    // open the FIFO again with a new reader.
    if (nmeaWriter_ >= 0) {
        close(nmeaWriter_);
        nmeaWriter_ = -1;
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

int RunProgram(const std::vector<std::string>& args, const std::string& stderrPath, double guardS) {
    std::error_code ignored;
    // Spawn appends to the error file, so an old one is removed to leave just the output of this
    // run.
    std::filesystem::remove(stderrPath, ignored);
    const pid_t pid = Spawn(args, stderrPath);
    if (pid < 0) {
        return -1;
    }
    const int status = WaitForEnd(pid, guardS);
    // Gives the exit code, 0 to 255. A program that could not start, was killed or ran past the
    // guard gives -1.
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ReceiverRig::StopLogDaemon() {
    // The log daemon leaves lxgps's session when it starts; it is found by
    // its program, the copy under this root.
    const std::string program = root_ + "/system/bin/satlogd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Process directories in /proc have names of digits only; the rest is skipped, which also
        // lets the name go through std::stoi below.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code unreadable;
        const auto target = std::filesystem::read_symlink(entry.path() / "exe", unreadable);
        // The link cannot be read for a process that has just ended or that belongs to someone
        // else; such entries are passed over. The path contains the root, so a log daemon under a
        // different root is left alone.
        if (unreadable || target.string() != program) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        kill(pid, SIGTERM);
        // The rig did not spawn this process and cannot wait for it as a child. Signal 0 only asks
        // whether it still exists, up to 500 times 10 ms, or about 5 s.
        for (int i = 0; i < 500 && kill(pid, 0) == 0; ++i) {
            usleep(10 * 1000);
        }
    }
}

void ReceiverRig::ReadNmea(int fd) {
    char buffer[4096];
    // Holds the start of a line whose end has not arrived yet. A read of "$GPRMC,1\r\n$GPG" stores
    // one line and leaves "$GPG" for the next read to complete.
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
            // Taken for each line and not across the read, so that waiting tests can look at the
            // list while this thread sleeps in the FIFO.
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        }
    }
    // The thread owns the descriptor it was given and is the one to close it.
    close(fd);
}

bool ReceiverRig::WaitWhileDaemonRuns(std::unique_lock<std::mutex>& lock, double guardS,
                                      const std::function<bool()>& met) {
    // Call with mutex_ held through lock. The condition runs under it as well, so it must not call
    // methods that lock mutex_ again, such as LineCount or Lines.
    const auto until = After(guardS);
    std::optional<Clock::time_point> endedAt;
    std::string ended;
    for (;;) {
        // Tested before the reasons to give up, so a line that meets the condition counts even
        // when it is also the one that ends the last request.
        if (met()) {
            return true;
        }
        // Every line a request wrote comes before its last one, so the wait
        // ends as soon as that line is read.
        if (RequestsOver()) {
            error_ = "every request had ended (" + lastRequestEnd_ +
                     ") while the rig waited for the daemon's lines";
            return false;
        }
        const auto now = Clock::now();
        if (now >= until) {
            error_ = "nothing came within the guard of " + std::to_string(guardS) + " s";
            return false;
        }
        // Ended leaves the child uncollected, so that StopDaemon can still get its exit status.
        // Only the first end seen is noted, and it starts the time for draining.
        if (!endedAt && daemon_ > 0 && Ended(daemon_)) {
            endedAt = now;
            ended = "lxgps";
        } else if (!endedAt && chipsim_ > 0 && Ended(chipsim_)) {
            endedAt = now;
            ended = "chipsim";
        }
        // A program's last lines may still sit in the FIFO when it ends, so the wait goes on for
        // kDrainS before it gives up.
        if (endedAt && now - *endedAt > std::chrono::duration<double>(kDrainS)) {
            error_ = ended + " ended while the rig waited for the daemon's lines";
            return false;
        }
        // The mutex is free during the sleep, so the reader can add lines. New lines wake the
        // wait; the limit of one poll interval is for the checks above, because a program that
        // ends notifies nobody.
        changed_.wait_until(lock, std::min(until, After(kPollS)));
    }
}

bool ReceiverRig::RequestsOver() {
    // Reads each line once and goes on from there at the next call; mutex_ must be held. The state
    // between calls is in openRequests_, unanswered_ and fixReportSeen_.
    for (; requestLinesSeen_ < lines_.size(); ++requestLinesSeen_) {
        const std::string& line = lines_[requestLinesSeen_];
        if (StartsWith(line, "$GPRMC,")) {
            // A single shot sends no end sentence: its fix report, valid or
            // at its time-out, is its last word.
            if (fixReportSeen_) {
                const size_t before = openRequests_.size();
                std::erase_if(openRequests_,
                              [](const auto& open) { return open.second == "SSFIX"; });
                if (openRequests_.size() != before) {
                    lastRequestEnd_ = line;
                }
            }
            fixReportSeen_ = false;
            continue;
        }
        if (!StartsWith(line, "$PLXOR,")) {
            continue;
        }
        // "$PLXOR,<version>,NEW,<kind name>,<handler id>,...",
        // "$PLXOR,<version>,FIN,<kind>,<handler id>,..." and the fix report
        // "$PLXOR,<version>,FIX,..." before an RMC.
        const std::vector<std::string> f = Fields(line);
        if (f.size() > 2 && f[2] == "FIX") {
            fixReportSeen_ = true;
        }
        // Checked after the FIX test, so a short fix report still counts, and before f[3] and f[4]
        // are used.
        if (f.size() < 5) {
            continue;
        }
        const std::string& id = f[4];
        const auto open = std::find_if(openRequests_.begin(), openRequests_.end(),
                                       [&id](const auto& o) { return o.first == id; });
        if (f[2] == "NEW") {
            // unanswered_ holds the line count at each sending. A request sent after 40 lines has
            // the entry 40, so a NEW at index 42 answers it, while one at index 39 belongs to
            // something earlier. Each NEW answers the oldest entry at most.
            if (!unanswered_.empty() && unanswered_.front() <= requestLinesSeen_) {
                unanswered_.erase(unanswered_.begin());
            }
            if (open == openRequests_.end()) {
                openRequests_.emplace_back(id, f[3]);
            }
        } else if (f[2] == "FIN") {
            if (open != openRequests_.end()) {
                openRequests_.erase(open);
            }
            lastRequestEnd_ = line;
        }
    }
    // Over means that at least one request has ended and that none is open or waiting for its
    // start. Before the first end the answer is false, so a wait on a daemon without requests runs
    // to its guard.
    return !lastRequestEnd_.empty() && openRequests_.empty() && unanswered_.empty();
}

size_t ReceiverRig::LineCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
}

bool ReceiverRig::Command(const std::string& line, double guardS) {
    // The daemon opens its control pipe once it runs; until then a writer
    // finds no reader (ENXIO) or no pipe.
    const std::string pipe = root_ + "/" + kControlPipe;
    const auto until = After(guardS);
    int fd = -1;
    while ((fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        // The daemon's end is checked as well as the guard, so a crash at start-up is reported
        // without waiting for the full time.
        if (Clock::now() > until || (daemon_ > 0 && waitpid(daemon_, nullptr, WNOHANG) != 0)) {
            error_ = "no control pipe: " + std::string(std::strerror(errno));
            return false;
        }
        usleep(20 * 1000);
    }
    // A request's start is looked for from the lines read before it was
    // sent on.
    const bool request = StartsWith(line, "$plxirm,req_") || StartsWith(line, "$plxirm,factory,");
    if (request) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Noted before the write, because the daemon may answer before write has returned. If the
        // note came later, a line count past the NEW line would leave the request unanswered for
        // good.
        unanswered_.push_back(lines_.size());
    }
    const std::string text = line + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (request && !written) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The request never went out, so its entry is taken back; otherwise RequestsOver would
        // wait for a start that cannot come.
        unanswered_.pop_back();
    }
    if (!written) {
        error_ = "cannot write the control pipe";
    }
    return written;
}

FixResult ReceiverRig::SingleFix(StartKind kind, int timeoutS, double guardS) {
    FixResult result;
    const char* startup = StartupCommand(kind);
    // Taken before the commands are sent, so a report that arrives right after the write is not
    // missed. The running number gives each request of this rig its own name.
    const size_t from = LineCount();
    const std::string request = "$plxirm,req_pos_single,rig" + std::to_string(++requests_) +
                                ",acc," + std::to_string(kRequestAccuracyM) + ",timeout," +
                                std::to_string(timeoutS);
    if (!Command(startup, guardS) || !Command(request, guardS)) {
        return result;
    }
    result = AwaitFix(from, guardS);
    // The single-shot request puts the chip to standby and unloads the
    // engine after its fix report, at its time-out too; the next request is
    // given a moment for that (one sent at once is lost).
    if (!result.fixSentence.empty()) {
        usleep(static_cast<useconds_t>(kSettleS * 1e6));
    }
    return result;
}

FixResult ReceiverRig::PeriodicSession(StartKind kind, int keepS, double guardS) {
    const size_t from = LineCount();
    const std::string name = "rig" + std::to_string(++requests_);
    const std::string store = root_ + "/" + kNvStore;
    // Taken before the request, to be compared at the end. A store that does not exist yet gives
    // zero, so creating it counts as a write.
    const timespec stored = ModificationTime(store);
    // The request ends by itself after its fixes: one stopped by name would
    // leave the engine in its warm standby, whose minutes run on the host's
    // clock, and a daemon ended in that standby keeps nothing of the session.
    // The session is there for what the receiver hears while it fixes, not
    // for its fixes: it asks a loose accuracy, so that every fix the engine
    // makes counts toward its end, however high the estimates run.
    const std::string request = "$plxirm,req_pos," + name + ",period,1000,acc," +
                                std::to_string(kSessionAccuracyM) + ",validfix," +
                                std::to_string(keepS + 1);
    if (!Command(StartupCommand(kind), guardS) || !Command(request, guardS)) {
        return FixResult{};
    }
    FixResult result = AwaitFix(from, guardS);
    if (!result.fixed) {
        return result;
    }
    // The request ends keepS fixes after its first; epochs without a fix
    // are given a margin.
    const size_t fixedAt = LineCount();
    // Two limits apply: the guard on the host's clock and a count of epochs. With keepS 60 the
    // wait gives up after 360 epochs, which holds at whatever rate the simulator runs.
    const bool ended = WaitForLinesWithin(
        fixedAt, static_cast<size_t>(keepS) + kSessionEpochMargin,
        [from](const std::vector<std::string>& lines) {
            return std::any_of(
                lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                [](const std::string& line) { return line.find(",FIN,") != std::string::npos; });
        },
        guardS);
    if (!ended) {
        error_ = "the periodic request " + name + " did not end after its fixes";
        // A fix was made, but the session did not finish as asked, so the result no longer counts
        // as fixed.
        result.fixed = false;
        return result;
    }
    // With its last request done the engine puts the chip to standby and
    // writes its NV store: what the session learnt is kept from then on.
    const auto until = After(guardS);
    for (;;) {
        const timespec now = ModificationTime(store);
        // Nanoseconds are compared too, as two writes of the store can fall in the same second.
        if (now.tv_sec != stored.tv_sec || now.tv_nsec != stored.tv_nsec) {
            break;
        }
        if (Clock::now() > until) {
            error_ = "the NV store was not written after the periodic request " + name;
            result.fixed = false;
            return result;
        }
        usleep(20 * 1000);
    }
    // The engine unloads after the write; the next request is given a
    // moment for that.
    usleep(static_cast<useconds_t>(kSettleS * 1e6));
    return result;
}

FixResult ReceiverRig::AwaitFix(size_t from, double guardS) {
    FixResult result;
    // The request's fix report and the RMC after it; the GGA of the same
    // epoch came before it.
    size_t fixAt = 0;
    size_t rmcAt = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    WaitWhileDaemonRuns(lock, guardS, [&] {
        // Once the report is found, later calls go on from it. Until then the search starts at
        // from again, as nothing has been settled.
        for (size_t i = fixAt != 0 ? fixAt : from; i < lines_.size(); ++i) {
            if (fixAt == 0 && StartsWith(lines_[i], kFixPrefix)) {
                fixAt = i;
            } else if (fixAt != 0 && StartsWith(lines_[i], "$GPRMC,")) {
                rmcAt = i;
                return true;
            }
        }
        return false;
    });
    // The wait has already put its reason into error_, and the prefix tells which wait it was. The
    // lock is still held, so lines_ can be indexed below.
    if (rmcAt == 0) {
        error_ = "no fix report: " + error_;
        return result;
    }
    const std::vector<std::string> fix = Fields(lines_[fixAt]);
    result.ttffS = fix.size() > 3 ? std::stod(fix[3]) : -1.0;
    result.fixSentence = lines_[rmcAt];
    const std::vector<std::string> rmc = Fields(lines_[rmcAt]);
    // Status A marks a valid RMC. At a time-out the sentence still comes, so fixSentence and ttffS
    // are filled in while fixed stays false.
    if (rmc.size() < 7 || rmc[2] != "A" || rmc[3].empty() || rmc[5].empty()) {
        error_ = "the request ended without a fix: " + lines_[rmcAt];
        return result;
    }
    result.fixed = true;
    // If no GGA matches, the position comes from the RMC, which has no height. Using the true
    // height then leaves errorM as the horizontal error.
    double heightM = kTruthHeightM;
    double latDeg = NmeaDegrees(rmc[3], rmc[4]);
    double lonDeg = NmeaDegrees(rmc[5], rmc[6]);
    // Goes backwards from the report to take the nearest GGA with the same time field as the RMC.
    // Reading index i - 1 lets the unsigned counter stop at from, even when that is 0.
    for (size_t i = fixAt; i > from; --i) {
        const std::vector<std::string> gga = Fields(lines_[i - 1]);
        if (StartsWith(lines_[i - 1], "$GPGGA,") && gga.size() > 11 && gga[1] == rmc[1] &&
            !gga[2].empty() && gga[6] != "0") {
            // GGA's height is above the geoid; with the separation it is the
            // ellipsoidal height the truth is given in.
            latDeg = NmeaDegrees(gga[2], gga[3]);
            lonDeg = NmeaDegrees(gga[4], gga[5]);
            // An altitude of 5.0 m with a separation of -32.0 m gives an ellipsoidal height of
            // -27.0 m. An empty separation counts as 0.
            heightM = std::stod(gga[9]) + (gga[11].empty() ? 0.0 : std::stod(gga[11]));
            break;
        }
    }
    result.errorM = DistanceToTruthM(latDeg, lonDeg, heightM);
    return result;
}

bool ReceiverRig::EditConfig(std::string from, std::string to) {
    // Checked at once, so a wrong text fails here and not later in StartDaemon, where the edit is
    // carried out. An edit added while a daemon runs takes effect at the next start.
    if (ReadWhole(programs_.sampleConfig).find(from) == std::string::npos) {
        error_ = "no \"" + from + "\" in " + programs_.sampleConfig;
        return false;
    }
    configEdits_.emplace_back(std::move(from), std::move(to));
    return true;
}

bool ReceiverRig::Send(const std::string& line, double guardS) {
    return Command(line, guardS);
}

size_t ReceiverRig::Mark() {
    return LineCount();
}

std::string ReceiverRig::WaitForLine(size_t from,
                                     const std::function<bool(const std::string&)>& match,
                                     double guardS) {
    std::string found;
    // Kept across wake-ups, so match sees each line once. An empty result means that no line
    // matched; error_ then holds the reason.
    size_t next = from;
    std::unique_lock<std::mutex> lock(mutex_);
    WaitWhileDaemonRuns(lock, guardS, [&] {
        for (; next < lines_.size(); ++next) {
            if (match(lines_[next])) {
                found = lines_[next];
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<std::string> ReceiverRig::Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, since the reader thread may grow the list as soon as the lock is released.
    return lines_;
}

bool ReceiverRig::WaitForLines(const std::function<bool(const std::vector<std::string>&)>& done,
                               double guardS) {
    std::unique_lock<std::mutex> lock(mutex_);
    return WaitWhileDaemonRuns(lock, guardS, [&] { return done(lines_); });
}

bool ReceiverRig::WaitForLinesWithin(
    size_t from, size_t epochs, const std::function<bool(const std::vector<std::string>&)>& done,
    double guardS) {
    bool met = false;
    std::unique_lock<std::mutex> lock(mutex_);
    WaitWhileDaemonRuns(lock, guardS, [&] {
        met = done(lines_);
        // Running out of epochs also ends the wait, so the return value is met and not the outcome
        // of the wait. The epochs are those after from, while done sees the whole list.
        return met || EpochsIn(lines_, from) >= epochs;
    });
    return met;
}

bool ReceiverRig::WaitForClientLines(
    const std::function<bool(const std::vector<std::string>&)>& done, double guardS) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Goes by the guard alone: the daemon and its requests are not looked at, and error_ is left
    // as it was.
    return changed_.wait_until(lock, After(guardS), [&] { return done(clientLines_); });
}

std::vector<std::string> ReceiverRig::ClientLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return clientLines_;
}

std::string ReceiverRig::EngineLog() const {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root_ + "/data/gps/log", error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file()) {
            files.push_back(it->path().string());
        }
    }
    // Directory iteration has no fixed order, so the paths are sorted to make the joined log the
    // same at every call. Without a log directory the result is empty.
    std::sort(files.begin(), files.end());
    std::string log;
    for (const std::string& file : files) {
        log += ReadWhole(file);
    }
    return log;
}

bool ReceiverRig::StartClient(const std::string& client, const std::string& module,
                              const std::vector<std::string>& options) {
    std::vector<std::string> args = {client, module};
    args.insert(args.end(), options.begin(), options.end());
    int output = -1;
    client_ = Spawn(args, root_ + "/client.stderr", &output, &clientInput_);
    if (client_ < 0) {
        error_ = "cannot start " + client;
        return false;
    }
    // The thread takes over the reading end and closes it when the client's output ends;
    // StopClient joins it.
    clientReader_ = std::thread([this, output] { ReadClient(output); });
    return true;
}

void ReceiverRig::ReadClient(int fd) {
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
            // Client lines have their own list but share the mutex and the condition variable with
            // the NMEA lines, so either reader wakes waits on both and each wait tests its own
            // condition again.
            clientLines_.push_back(line);
            changed_.notify_all();
        }
    }
    close(fd);
}

std::string ReceiverRig::WaitForClientLine(const std::function<bool(const std::string&)>& match,
                                           double guardS) {
    std::string found;
    // Each call searches from the first client line, so a line that arrived before the call is
    // found too.
    size_t next = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, After(guardS), [&] {
        for (; next < clientLines_.size(); ++next) {
            if (match(clientLines_[next])) {
                found = clientLines_[next];
                return true;
            }
        }
        return false;
    });
    return found;
}

bool ReceiverRig::SendToClient(const std::string& text) {
    // Sends the text as it is; a line feed has to be part of it. A short write counts as a
    // failure, as does a client that is not running.
    return clientInput_ >= 0 &&
           write(clientInput_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

int ReceiverRig::StopClient() {
    // Closing the input comes first, because that is what tells the client to end; waiting before
    // it would only use up the guard.
    if (clientInput_ >= 0) {
        close(clientInput_);
        clientInput_ = -1;
    }
    int code = -1;
    if (client_ > 0) {
        int status = WaitForEnd(client_, 30.0);
        code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        client_ = -1;
    }
    // Joined after the client has ended, when its end of the output pipe is closed and the reader
    // gets to the end of file. Lines read until then stay available through ClientLines.
    if (clientReader_.joinable()) {
        clientReader_.join();
    }
    return code;
}

std::string ReceiverRig::Diagnostics() const {
    // Why the last wait or command ended unmet comes first.
    std::string text = "---- rig: " + (error_.empty() ? std::string("no error") : error_) + "\n";
    for (const char* name : {"lxgps.stderr", "chipsim.stderr", "client.stderr"}) {
        const std::string content = ReadWhole(root_ + "/" + name);
        // The size is compared before the subtraction, as an unsigned difference would wrap for
        // short files: 5000 bytes are shown from offset 2000, 100 bytes from 0.
        text += std::string("---- ") + name + " (last 3000 bytes)\n" +
                content.substr(content.size() > 3000 ? content.size() - 3000 : 0) + "\n";
    }
    const std::string log = EngineLog();
    text += "---- engine log (last 6000 bytes)\n" +
            log.substr(log.size() > 6000 ? log.size() - 6000 : 0) + "\n";
    return text;
}

bool ReceiverRig::SendControl(const std::string& line, double guardS) {
    return Command(line, guardS);
}

bool ReceiverRig::WaitForNmea(const std::string& prefix, double guardS, std::string* line) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Starts at the first line ever read, so a sentence from before the call satisfies the wait at
    // once. A test that needs a new one uses Mark and WaitForLine.
    size_t at = 0;
    const bool met = WaitWhileDaemonRuns(lock, guardS, [&] {
        for (; at < lines_.size(); ++at) {
            if (StartsWith(lines_[at], prefix.c_str())) {
                return true;
            }
        }
        return false;
    });
    if (!met) {
        error_ = "no NMEA line '" + prefix + "': " + error_;
        return false;
    }
    // Still under the lock, which keeps the list from changing while the line is copied. On
    // failure the caller's string is left untouched.
    if (line != nullptr) {
        *line = lines_[at];
    }
    return true;
}

// Pairs each valid GGA with the STA report of the same time, which carries the accuracy. The
// result has one entry per pair, in the order of the STA lines.
std::vector<ReportedFix> ReportedFixes(const std::vector<std::string>& lines, size_t from) {
    std::vector<ReportedFix> fixes;
    ReportedFix pending;
    bool havePosition = false;
    for (size_t i = from; i < lines.size(); ++i) {
        const std::vector<std::string> f = Fields(lines[i]);
        if (StartsWith(lines[i], "$GPGGA,") && f.size() > 6 && f[6] != "0" && !f[2].empty()) {
            pending.utc = f[1];
            // The true height is used on both sides, so a height error does not enter the
            // distance.
            pending.horizontalErrorM = GeodeticDistanceM(
                NmeaDegrees(f[2], f[3]), NmeaDegrees(f[4], f[5]), ReceiverRig::kTruthHeightM,
                ReceiverRig::kTruthLatDeg, ReceiverRig::kTruthLonDeg, ReceiverRig::kTruthHeightM);
            havePosition = true;
        } else if (StartsWith(lines[i], "$PLXOR,4,STA,") && f.size() > 8 && havePosition &&
                   f[3] == pending.utc) {
            pending.accuracyM = std::atof(f[8].c_str());
            fixes.push_back(pending);
            // Used up, so a second STA with the same time adds no entry. A GGA that got no STA is
            // replaced by the next valid one, and the time check keeps it from pairing with a
            // later report.
            havePosition = false;
        }
    }
    return fixes;
}

}  // namespace testsupport
