#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace logrelay {

// Properties that configure the captures.
inline constexpr const char* kPropEnable = "persist.service.logr.enable";
inline constexpr const char* kPropPath = "persist.service.logr.path";
inline constexpr const char* kPropFormat = "persist.service.logr.format";
inline constexpr const char* kPropPriority = "persist.service.logr.priority";
inline constexpr const char* kPropType = "persist.service.logr.type";
// Marker file whose presence enables capturing by default.
inline constexpr const char* kEnableMarker = "/system/bin/logrelay.enable";

inline constexpr const char* kDefaultLogPath = "/sdcard/log";
inline constexpr const char* kDefaultFormat = "time";
inline constexpr const char* kDefaultPriority = "Verbose";
inline constexpr const char* kDefaultTypeMask = "63";

inline constexpr size_t kLogPathMax = 99;
inline constexpr size_t kFormatMax = 10;
inline constexpr size_t kPriorityMax = 20;
inline constexpr size_t kProgramNameMax = 49;

// At or below this much free space in the log directory nothing is captured.
inline constexpr uint64_t kMinFreeSpaceBytes = 31457280;

// Outside tools, by their absolute paths on the phone.
inline constexpr const char* kLogcatPath = "/system/bin/logcat";
inline constexpr const char* kTcpdumpPath = "/system/xbin/tcpdump";
inline constexpr const char* kToolboxPath = "/system/bin/toolbox";
inline constexpr const char* kBusyboxPath = "/system/xbin/busybox";
inline constexpr const char* kMdmDiaglogPath = "/system/bin/mdm_diaglog";
inline constexpr const char* kDiagcmdPath = "/system/bin/diagcmd";
inline constexpr const char* kKernelMessages = "/proc/kmsg";
inline constexpr const char* kProcDirectory = "/proc";
// The platform's own log directory, whose files the "cp" operation collects.
inline constexpr const char* kDataLogDirectory = "/data/log";
inline constexpr const char* kBackupDirectoryName = "logbak";

// Start results.
inline constexpr int kStartOk = 0;
inline constexpr int kStartDisabled = -1;
inline constexpr int kStartNoSpace = -2;
inline constexpr int kStartNoDirectory = -3;

enum LogTypeIndex : int {
    kMain = 0,
    kRadio,
    kEvents,
    kSystem,
    kNetlog,
    kSyslog,
    kMdmlog,
    kMvlog,
    kLogTypeCount,
};

struct LogType {
    const char* name;
    const char* file_part;
    pid_t pid = 0;
    bool enabled = false;
};

struct CaptureConfig {
    bool enabled = false;
    // Phone path of the log directory; empty when the property was unusable.
    std::string log_dir;
    std::string format;
    std::string priority;
    int type_mask = 0;
};

// The captures of the platform's logs: one outside tool per enabled log
// type, each writing one file of the current capture under the log directory.
class LogCapture {
  public:
    // Free space in bytes of the file system holding `directory` (a resolved
    // path); false when it cannot be determined.
    using FreeSpaceProbe = std::function<bool(const std::string& directory, uint64_t* bytes)>;

    explicit LogCapture(std::string program_name);

    // Tests replace the statfs-based probe to play a full disk.
    void SetFreeSpaceProbe(FreeSpaceProbe probe) { free_space_ = std::move(probe); }

    void ReadConfiguration();
    const CaptureConfig& config() const { return config_; }
    // The log directory resolved against the platform root; empty when none.
    std::string ResolvedLogDirectory() const;

    // Starts the children of the enabled log types: kStartOk, kStartDisabled,
    // kStartNoSpace or kStartNoDirectory. Captures that still run are stopped
    // and waited for first, so that no child is ever left unrecorded.
    int StartRedirect();
    // Sends SIGTERM to every recorded child and stops the modem tools; the
    // capture stamp becomes the last stamp.
    void stop_redirect_log();
    // Waits for every recorded child and clears it. When `interruptible`,
    // returns false as soon as SIGTERM arrives (the rest stay recorded).
    bool WaitAllChildren(bool interruptible = false);

    // Number of log types with a recorded child.
    int LoggingCount() const;
    const LogType& log_type(int index) const { return types_[static_cast<size_t>(index)]; }

    // Empties the four logcat buffers.
    void ClearLogcatBuffers();
    // Moves the files of the last capture into "<dir>/logbak/<stamp>/".
    void MoveLastCapture();
    // Packs "<dir>/logbak/<stamp>/" into "<dir>/logbak/<stamp>.tar.gz".
    void ArchiveLastCapture();
    // Moves the platform's own log files into the log directory.
    void CopyDataLogs();

    const std::string& capture_stamp() const { return stamp_; }
    const std::string& last_stamp() const { return last_stamp_; }

  private:
    bool FreeSpaceIsShort(const std::string& directory);
    void DeleteCaptureFiles(const std::string& directory);
    void StartLogcat(int index, const std::string& dir);
    void StartNetlog(const std::string& dir);
    void StartSyslog(const std::string& dir);
    void StartMdmlog(const std::string& dir);
    void StartMvlog();
    std::string OutputFile(const std::string& dir, int index) const;
    void StopKernelLogReader();

    std::string program_name_;
    CaptureConfig config_;
    std::array<LogType, kLogTypeCount> types_;
    std::string stamp_;
    std::string last_stamp_;
    FreeSpaceProbe free_space_;
};

// "%02d%02d%02d%02d%02d" of the local time: month, day, hour, minute, second.
std::string MakeCaptureStamp();

// Deletes a directory with everything in it. False when anything remained.
bool DeleteTree(const std::string& path);

// Finds the first "toolbox" process under `proc_dir` (a /proc-like tree) that
// is `owner` itself or a child of it; 0 when there is none. -1 when the
// directory cannot be read.
pid_t FindToolboxProcess(const std::string& proc_dir, pid_t owner);

// The default free-space probe: block size times available blocks.
bool StatfsFreeSpace(const std::string& directory, uint64_t* bytes);

// Keeps the platform's log directory readable by its group only.
void RestrictDataLogPermissions();

}  // namespace logrelay
