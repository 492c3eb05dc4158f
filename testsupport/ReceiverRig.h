#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// A bound on one wait of this machine's clock that only catches a hang.
// What a scenario waits for ends in simulated time (a request's own
// time-out, a number of epochs reported): a loaded machine runs the
// simulator and the daemon slower, and must not fail a scenario for it.
constexpr double kHangGuardS = 900.0;

// The built programs a rig runs.
struct ReceiverPrograms {
    std::string lxgps;
    std::string satlogd;
    std::string chipsim;
    // The sample configuration; its chip port is replaced by the simulator's.
    std::string sampleConfig;
};

// What the daemon keeps of its last fix when the next request starts.
enum class StartKind {
    // Nothing: position, navigation data and time of the NV store ignored.
    kCold,
    // Everything the daemon holds.
    kHot,
    // Almanac, time and position; the ephemerides ignored.
    kWarm,
};

const char* StartKindName(StartKind kind);
// The control-pipe line that sets up the next request's start kind.
const char* StartupCommand(StartKind kind);

// The comma-separated fields of an NMEA sentence before its '*', the
// talker and sentence name first; empty fields, trailing ones included,
// are kept so that field numbers hold.
std::vector<std::string> Fields(const std::string& sentence);

// The epochs the daemon reported in lines[from..]: a GGA sentence each,
// with a fix or without.
size_t EpochsIn(const std::vector<std::string>& lines, size_t from);

// Degrees from NMEA's (d)ddmm.mmmm and its hemisphere letter.
double NmeaDegrees(const std::string& value, const std::string& hemisphere);

// The sky chipsim plays: its broadcast file (empty: the simulator's own
// station file) and the GPS week and second at which the chip is switched
// on. The default is the station's day.
struct ChipsimSky {
    std::string navPath;
    int week = 1316;
    int towS = 518400;
};

// One single-fix request's outcome. The time to first fix is the engine's
// own figure of its fix report ("$PLXOR,1,FIX,"), in simulated seconds from
// the request's start; the error is the fix's distance from the simulated
// receiver position.
struct FixResult {
    bool fixed = false;
    double ttffS = -1.0;
    double errorM = -1.0;
    std::string fixSentence;
};

// The whole receiver on this machine under one platform root: the chip
// simulator on a loopback port, lxgps (and the log daemon it starts) on it
// with the sample configuration and no job, requests written to the
// daemon's control pipe as a test tool writes them, and the NMEA FIFO read
// as a tool reads it. The simulator outlives daemon restarts, as the chip
// and its battery-backed memory outlive the daemon on a phone.
class ReceiverRig {
  public:
    // `root` must exist and be the PLATFORM_ROOT of this process.
    ReceiverRig(ReceiverPrograms programs, std::string root);
    ~ReceiverRig();
    ReceiverRig(const ReceiverRig&) = delete;
    ReceiverRig& operator=(const ReceiverRig&) = delete;

    // chipsim with --rate, --pos of the station and --start on the day of
    // the broadcast file, startOffsetS after its midnight, then the given
    // options; false with a reason in error().
    bool StartChipsim(double rate, const std::vector<std::string>& extra, int startOffsetS = 0);
    bool StartChipsimUnder(double rate, const ChipsimSky& sky,
                           const std::vector<std::string>& extra);
    // lxgps on the configuration, with further arguments (a job's name).
    bool StartDaemon(const std::vector<std::string>& args = {});
    // Waits for the daemon to end by itself (a job that ran out), then
    // stops the log daemon so that its files are complete; false with the
    // reason when it did not end well within guardS seconds.
    bool WaitForDaemonEnd(double guardS);
    // The daemon's wait status once it ended by itself (it is killed after
    // guardS seconds), the log daemon stopped after it.
    int DaemonEndStatus(double guardS);
    bool DaemonRunning();
    bool ChipsimRunning();
    // Closes the rig's end of the NMEA FIFO once the daemon has gone, so
    // that every line it wrote has been read.
    void FinishNmea();
    // SIGTERM, the daemon's orderly end (chip standby, NV store written),
    // and the log daemon after it.
    bool StopDaemon();

    // One single fix under the given start kind; waits at most guardS
    // seconds of this machine's clock.
    FixResult SingleFix(StartKind kind, int timeoutS, double guardS);
    // A periodic request (one fix a second) under the given start kind
    // that ends by itself keepS simulated seconds (fixes) after its first
    // fix, as a user who leaves the receiver on for a while: the receiver
    // hears every satellite's navigation data more than once. Returns once
    // the engine has written its NV store after the request. The first
    // fix's outcome; not fixed, with the reason in error(), when no fix
    // came, the request did not end ("$PLXOR,...,FIN") or nothing was stored.
    FixResult PeriodicSession(StartKind kind, int keepS, double guardS);

    // Replaces `from` by `to` in the configuration the next StartDaemon
    // writes (after the chip port); false when `from` is not in the sample.
    bool EditConfig(std::string from, std::string to);
    // One line on the daemon's control pipe, as a test tool writes it.
    bool Send(const std::string& line, double guardS);
    // Every wait on the NMEA lines below also ends, unmet and with the
    // reason in error(), once its outcome is decided: a few seconds after
    // the daemon or the chip simulator has ended, or as soon as every
    // request started on the control pipe has ended, at its own time-out
    // too, and no other is open: a periodic one with its "$PLXOR" FIN
    // sentence, a single shot with its fix report and RMC. The guard stays
    // the last bound.
    // The number of NMEA lines read so far: a mark for WaitForLine.
    size_t Mark();
    // The first NMEA line at or after `from` that `match` accepts; empty
    // when none came within guardS seconds of this machine's clock.
    std::string WaitForLine(size_t from, const std::function<bool(const std::string&)>& match,
                            double guardS);
    // Every NMEA line read so far.
    std::vector<std::string> Lines();
    // True once `done` holds for the NMEA lines read so far, false after
    // guardS seconds.
    bool WaitForLines(const std::function<bool(const std::vector<std::string>&)>& done,
                      double guardS);
    // True once `done` holds for the NMEA lines read so far; false once the
    // daemon has reported `epochs` epochs from line `from` on without it
    // (simulated time), or after guardS seconds of this machine's clock.
    bool WaitForLinesWithin(size_t from, size_t epochs,
                            const std::function<bool(const std::vector<std::string>&)>& done,
                            double guardS);
    // The engine's log files under the root, in name order, put together.
    std::string EngineLog() const;

    // The framework's side: the GPS module loaded by its test client, whose
    // standard output lines are kept apart from the NMEA FIFO's.
    bool StartClient(const std::string& client, const std::string& module,
                     const std::vector<std::string>& options);
    // The first client line `match` accepts; empty after guardS seconds.
    std::string WaitForClientLine(const std::function<bool(const std::string&)>& match,
                                  double guardS);
    bool WaitForClientLines(const std::function<bool(const std::vector<std::string>&)>& done,
                            double guardS);
    std::vector<std::string> ClientLines();
    // Text on the client's standard input.
    bool SendToClient(const std::string& text);
    // The client's end: its input closed, as the framework leaving it, then
    // SIGTERM if it has not ended within 30 s. Its exit code, -1 for none.
    int StopClient();

    // A command on the daemon's control pipe, as a test tool writes it.
    bool SendControl(const std::string& line, double guardS);
    // Waits at most guardS seconds of this machine's clock for an NMEA line
    // that starts with prefix (any since the daemon started) and gives it.
    bool WaitForNmea(const std::string& prefix, double guardS, std::string* line);
    const std::string& error() const { return error_; }
    // The rig's last error, the daemon's standard error and the engine's
    // log, for a failure report.
    std::string Diagnostics() const;

    // The simulated receiver's position (the station's survey).
    static constexpr double kTruthLatDeg = 35.132066;
    static constexpr double kTruthLonDeg = 139.624302;
    static constexpr double kTruthHeightM = 75.8;

  private:
    bool Command(const std::string& line, double guardS);
    // The first fix report at or after line `from` and the fix it reports.
    FixResult AwaitFix(size_t from, double guardS);
    // Waits on the NMEA lines (mutex_ held in `lock`) until `met` holds;
    // false, with the reason in error_, after guardS seconds, once the
    // daemon or the simulator has ended and the lines written until then
    // have been read, or once the requests have all ended: no wait outlasts
    // its outcome by the whole guard.
    bool WaitWhileDaemonRuns(std::unique_lock<std::mutex>& lock, double guardS,
                             const std::function<bool()>& met);
    // With mutex_ held: the request lines read so far taken into account;
    // true when a request has ended and none is open or still to report
    // its start.
    bool RequestsOver();
    void ReadNmea(int fd);
    void ReadClient(int fd);
    size_t LineCount();
    void StopLogDaemon();

    ReceiverPrograms programs_;
    std::string root_;
    std::string error_;
    pid_t chipsim_ = -1;
    pid_t daemon_ = -1;
    int port_ = 0;
    int nmeaWriter_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    int requests_ = 0;
    // The requests the daemon was sent that have not yet reported their
    // start ($PLXOR NEW): the line count at each one's sending, oldest
    // first. A NEW line answers the oldest one sent before it.
    std::vector<size_t> unanswered_;
    // The requests started and not yet ended (handler id, kind name), the
    // lines looked at for them, whether a fix report came since the last
    // RMC, and the last line that ended a request.
    std::vector<std::pair<std::string, std::string>> openRequests_;
    size_t requestLinesSeen_ = 0;
    bool fixReportSeen_ = false;
    std::string lastRequestEnd_;
    std::vector<std::pair<std::string, std::string>> configEdits_;
    pid_t client_ = -1;
    int clientInput_ = -1;
    std::thread clientReader_;
    std::vector<std::string> clientLines_;
};

// A program run to its end, its standard error into stderrPath; the exit
// code, or -1 when it did not start, was killed by a signal or had to be
// killed after guardS seconds.
int RunProgram(const std::vector<std::string>& args, const std::string& stderrPath, double guardS);

// Distance in metres between two WGS 84 geodetic positions.
double GeodeticDistanceM(double latDeg, double lonDeg, double heightM, double lat2Deg,
                         double lon2Deg, double height2M);

// Distance in metres of a fix from the simulated receiver; the horizontal
// form is for reports that carry no height.
double DistanceToTruthM(double latDeg, double lonDeg, double heightM);
double HorizontalDistanceToTruthM(double latDeg, double lonDeg);

// A fix as the NMEA lines tell it: a GGA with a position, its horizontal
// distance from the simulated receiver, and the accuracy the STA sentence
// of the same time reports.
struct ReportedFix {
    std::string utc;
    double horizontalErrorM = 0.0;
    double accuracyM = 0.0;
};
// The fixes among lines[from..], in order.
std::vector<ReportedFix> ReportedFixes(const std::vector<std::string>& lines, size_t from);

}  // namespace testsupport
