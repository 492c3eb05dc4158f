#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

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
    bool StartDaemon();
    // SIGTERM, the daemon's orderly end (chip standby, NV store written),
    // and the log daemon after it.
    bool StopDaemon();

    // One single fix under the given start kind; waits at most guardS
    // seconds of this machine's clock.
    FixResult SingleFix(StartKind kind, int timeoutS, double guardS);

    // A command on the daemon's control pipe, as a test tool writes it.
    bool SendControl(const std::string& line, double guardS);
    // Waits at most guardS seconds of this machine's clock for an NMEA line
    // that starts with prefix (any since the daemon started) and gives it.
    bool WaitForNmea(const std::string& prefix, double guardS, std::string* line);
    const std::string& error() const { return error_; }
    // The daemon's standard error and the engine's log, for a failure report.
    std::string Diagnostics() const;

    // The simulated receiver's position (the station's survey).
    static constexpr double kTruthLatDeg = 35.132066;
    static constexpr double kTruthLonDeg = 139.624302;
    static constexpr double kTruthHeightM = 75.8;

  private:
    bool Command(const std::string& line, double guardS);
    void ReadNmea(int fd);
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
};

// Distance in metres between two WGS 84 geodetic positions.
double GeodeticDistanceM(double latDeg, double lonDeg, double heightM, double lat2Deg,
                         double lon2Deg, double height2M);

}  // namespace testsupport
