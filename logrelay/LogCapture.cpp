/*
 * Runs the phone's log tools as child processes, one per engaged log type, and files away what
 * they wrote. StartRedirect reads the configuration from properties, makes room, gives the run one
 * stamp and starts the children, whose pids stay in the type table. stop_redirect_log only signals
 * them and keeps the stamp as the last one; WaitAllChildren then collects them and clears the
 * pids. MoveLastCapture and ArchiveLastCapture find their files by that last stamp, so the order
 * is stop, wait, move, archive. Copied originals are deleted only after the copy was checked by
 * size.
 */
#include "logrelay/LogCapture.h"

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>

#include "logrelay/ChildProcess.h"
#include "logrelay/RelayLog.h"
#include "logrelay/TerminationSignal.h"
#include "platform/PlatformPath.h"
#include "platform/Properties.h"

namespace logrelay {
namespace {

constexpr const char* kLogcatBuffers[] = {"main", "radio", "events", "system"};
// Must equal the length that MakeCaptureStamp produces: five fields of two digits. IsCaptureName
// relies on it to tell this daemon's files from others.
constexpr size_t kStampLength = 10;

// unique_ptr skips its deleter for a null pointer, so a failed opendir gives an empty handle and
// closedir is not called on null.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

DirHandle OpenDir(const std::string& path) {
    return DirHandle(opendir(path.c_str()));
}

// Uses lstat, so a symbolic link to a directory does not count as one. DeleteTree depends on this:
// it unlinks such a link instead of descending into its target.
bool IsDirectory(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Links, directories and missing paths give false and leave `size` untouched, which is why callers
// set it to 0 first.
bool RegularFileSize(const std::string& path, off_t* size) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    *size = st.st_size;
    return true;
}

// Takes a full snapshot of the names before returning, so callers can delete entries while they
// walk the list. A directory that can't be opened gives an empty list, just like an empty one.
std::vector<std::string> EntryNames(const std::string& directory) {
    std::vector<std::string> names;
    DirHandle dir = OpenDir(directory);
    if (!dir) {
        return names;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    return names;
}

// A name that this daemon gave: a capture stamp, then the end or a '.'.
bool IsCaptureName(const std::string& name) {
    if (name.size() < kStampLength) {
        return false;
    }
    for (size_t i = 0; i < kStampLength; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    // "0305140709" and "0305140709.main.txt" pass, while "0305140709x" fails here and "main.txt"
    // already failed on its length.
    return name.size() == kStampLength || name[kStampLength] == '.';
}

// Truncates `value` to at most `limit` bytes.
std::string Limited(std::string value, size_t limit) {
    if (value.size() > limit) {
        value.resize(limit);
    }
    return value;
}

// Accepts a whole decimal number only: "19" gives 19, "19x" fails because `end` stops at the 'x'.
// Negative numbers pass here and are treated as no type by ReadConfiguration. On failure `mask` is
// not written.
bool ParseTypeMask(const std::string& text, int* mask) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // long can be wider than int, so the range is checked before the cast; errno catches values
    // that overflow even long.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < INT32_MIN ||
        value > INT32_MAX) {
        return false;
    }
    *mask = static_cast<int>(value);
    return true;
}

// Busybox picks the applet from the argument behind its own name, so {"tar", "-czf", ...} becomes
// "busybox tar -czf ...". The first element passed in must therefore be the applet name.
ChildCommand BusyboxCommand(std::vector<std::string> applet_arguments) {
    ChildCommand command;
    command.program = kBusyboxPath;
    command.argv.push_back("busybox");
    for (std::string& argument : applet_arguments) {
        command.argv.push_back(std::move(argument));
    }
    command.exec_failure_label = kBusyboxPath;
    return command;
}

// Copies `sources` (names in `from`) into `to` with the outside copy tool and
// returns the names whose copy is complete (same size at the destination).
// The tool's exit status alone cannot be trusted here: with SIGCHLD ignored
// it is not even known.
std::vector<std::string> CopyFiles(const std::string& from, const std::vector<std::string>& sources,
                                   const std::string& to) {
    std::vector<std::string> copied;
    if (sources.empty()) {
        return copied;
    }
    std::vector<std::string> arguments{"cp"};
    std::vector<off_t> sizes;
    for (const std::string& name : sources) {
        off_t size = 0;
        // The size is taken before the copy runs. A source of 4096 bytes whose copy ends up with
        // 1024 is left out of the result, and callers then keep the original.
        RegularFileSize(from + "/" + name, &size);
        sizes.push_back(size);
        arguments.push_back(from + "/" + name);
    }
    arguments.push_back(to + "/");
    RunChildAndWait(BusyboxCommand(std::move(arguments)));
    for (size_t i = 0; i < sources.size(); ++i) {
        off_t copy_size = 0;
        if (RegularFileSize(to + "/" + sources[i], &copy_size) && copy_size == sizes[i]) {
            copied.push_back(sources[i]);
        } else {
            RELAY_LOGE("copy of '%s/%s' to '%s' failed, kept\n", from.c_str(), sources[i].c_str(),
                       to.c_str());
        }
    }
    return copied;
}

std::vector<std::string> RegularFilesStartingWith(const std::string& directory,
                                                  const std::string& prefix) {
    std::vector<std::string> names;
    for (const std::string& name : EntryNames(directory)) {
        off_t size = 0;
        // A name shorter than the prefix compares as unequal, so no length check is needed. The
        // size is not used; the call serves to drop directories and links.
        if (name.compare(0, prefix.size(), prefix) == 0 &&
            RegularFileSize(directory + "/" + name, &size)) {
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace

// Builds month, day, hour, minute and second in local time: 5 March, 14:07:09 gives "0305140709".
// There is no year in it. tm_mon counts from 0, hence the added 1.
std::string MakeCaptureStamp() {
    const time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    char stamp[32];
    snprintf(stamp, sizeof(stamp), "%02d%02d%02d%02d%02d", local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec);
    return stamp;
}

// Deletes depth first and carries on after a failure, so as much as possible goes. The result is
// true only when each entry and the directory itself were removed.
bool DeleteTree(const std::string& path) {
    DirHandle dir = OpenDir(path);
    if (!dir) {
        RELAY_LOGE("can't open dir '%s': %s\n", path.c_str(), strerror(errno));
        return false;
    }
    bool complete = true;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string child = path + "/" + name;
        if (IsDirectory(child)) {
            RELAY_LOGD("path:%s/n", child.c_str());
            // The recursive call stands on the left of && so that it still runs when an earlier
            // entry has already failed.
            complete = DeleteTree(child) && complete;
        } else if (unlink(child.c_str()) != 0) {
            complete = false;
        }
    }
    dir.reset();
    return rmdir(path.c_str()) == 0 && complete;
}

// Scans the process directory for a process named "toolbox" that is `owner` itself or a direct
// child of it. Returns its pid, 0 when there is none and -1 when the directory can't be opened;
// callers must tell the three apart before passing the result to kill.
pid_t FindToolboxProcess(const std::string& proc_dir, pid_t owner) {
    DirHandle dir = OpenDir(proc_dir);
    if (!dir) {
        return -1;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const char* name = entry->d_name;
        char* end = nullptr;
        const long pid = std::strtol(name, &end, 10);
        // Process directories have purely numeric names; "self" or "12a" is skipped because strtol
        // does not consume the whole name.
        if (end == name || *end != '\0' || pid <= 0) {
            continue;
        }
        std::ifstream status(proc_dir + "/" + name + "/status");
        std::string line;
        // A process can end between readdir and this read; its status file then yields no line and
        // the entry is passed over.
        if (!std::getline(status, line)) {
            continue;
        }
        char process_name[64] = {};
        // The first status line holds a label and the process name, such as "Name: toolbox". The
        // label is discarded, and the width 63 leaves room for the terminator in the 64-byte
        // buffer.
        if (sscanf(line.c_str(), "%*s %63s", process_name) != 1 ||
            strcmp(process_name, "toolbox") != 0) {
            continue;
        }
        // Stays -1 when no parent line is found, which can't match a real owner.
        long parent = -1;
        while (std::getline(status, line)) {
            if (sscanf(line.c_str(), "PPid: %ld", &parent) == 1) {
                break;
            }
        }
        // Only our own kernel-log reader: any other toolbox on the phone
        // belongs to someone else.
        if (pid == owner || parent == owner) {
            RELAY_LOGD("find pid is %ld", pid);
            return static_cast<pid_t>(pid);
        }
    }
    return 0;
}

// f_bavail counts the blocks open to unprivileged users, not all free ones. Both factors are
// widened before multiplying: 4096 * 2000000 is 8192000000, too large for 32 bits.
bool StatfsFreeSpace(const std::string& directory, uint64_t* bytes) {
    struct statfs info;
    if (statfs(directory.c_str(), &info) != 0) {
        return false;
    }
    *bytes = static_cast<uint64_t>(info.f_bsize) * static_cast<uint64_t>(info.f_bavail);
    return true;
}

void RestrictDataLogPermissions() {
    // The platform's log files are for the system group, not for every app.
    const std::string dir = platform::ResolvePath(kDataLogDirectory);
    if (!IsDirectory(dir)) {
        return;
    }
    chmod(dir.c_str(), 0770);
    for (const std::string& name : EntryNames(dir)) {
        const std::string path = dir + "/" + name;
        off_t size = 0;
        // The length test must come first: for a three-letter name, size() - 4 would wrap around
        // to a huge position and compare would throw.
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".txt") == 0 &&
            RegularFileSize(path, &size)) {
            chmod(path.c_str(), 0660);
        }
    }
}

LogCapture::LogCapture(std::string program_name)
    : program_name_(Limited(std::move(program_name), kProgramNameMax)),
      types_{{
          {"main", "main.txt"},
          {"radio", "radio.txt"},
          {"events", "events.txt"},
          {"system", "system.txt"},
          {"netlog", "net.pcap"},
          {"syslog", "kernel.txt"},
          {"mdmlog", ".mdl"},
          {"mvlog", ".sdl"},
      }},
      free_space_(StatfsFreeSpace) {}

// Refreshes `config_` and the enabled flag of each type, but leaves pids alone. A running capture
// should be stopped first, because stop_redirect_log uses these flags to decide which extra stop
// steps to take.
void LogCapture::ReadConfiguration() {
    const std::string marker = platform::ResolvePath(kEnableMarker);
    const bool marker_present = access(marker.c_str(), R_OK) == 0;
    // The marker file seeds the properties with defaults only while the enable property is empty;
    // a value set earlier, even "0", is not overwritten.
    if (marker_present && platform::PropertyGet(kPropEnable).empty()) {
        platform::PropertySet(kPropEnable, "1");
        platform::PropertySet(kPropPath, kDefaultLogPath);
        platform::PropertySet(kPropFormat, kDefaultFormat);
        platform::PropertySet(kPropPriority, kDefaultPriority);
        platform::PropertySet(kPropType, kDefaultTypeMask);
    }

    config_.enabled = platform::PropertyGet(kPropEnable, marker_present ? "1" : "0") == "1";
    std::string path = platform::PropertyGet(kPropPath, kDefaultLogPath);
    // A longer path is refused rather than cut: a cut path names another directory.
    if (path.empty() || path.front() != '/' || path.size() > kLogPathMax) {
        RELAY_LOGE("invalid log out path. exit!");
        path.clear();
    }
    // "/data/log//" becomes "/data/log", so that later joins with "/" give single separators. The
    // size test keeps the root "/" from shrinking to nothing, and a refused, empty path skips the
    // loop.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    config_.log_dir = path;
    config_.format = Limited(platform::PropertyGet(kPropFormat, kDefaultFormat), kFormatMax);
    config_.priority =
        Limited(platform::PropertyGet(kPropPriority, kDefaultPriority), kPriorityMax);
    int mask = 0;
    if (!ParseTypeMask(platform::PropertyGet(kPropType, kDefaultTypeMask), &mask)) {
        mask = 0;
    }
    config_.type_mask = mask;
    for (int i = 0; i < kLogTypeCount; ++i) {
        // Bit i switches on table entry i: a mask of 19 is 16 + 2 + 1 and enables main, radio and
        // netlog. Zero and negative masks enable nothing.
        types_[static_cast<size_t>(i)].enabled = mask > 0 && (mask & (1 << i)) != 0;
    }
}

std::string LogCapture::ResolvedLogDirectory() const {
    if (config_.log_dir.empty()) {
        return {};
    }
    return platform::ResolvePath(config_.log_dir);
}

// Counts children that were started and not yet waited for. One that ended on its own still counts
// until WaitAllChildren clears its pid.
int LogCapture::LoggingCount() const {
    int count = 0;
    for (const LogType& type : types_) {
        if (type.pid > 0) {
            ++count;
        }
    }
    return count;
}

std::string LogCapture::OutputFile(const std::string& dir, int index) const {
    std::string file = dir + "/" + stamp_ + "." + types_[static_cast<size_t>(index)].file_part;
    RELAY_LOGD("log_outfile is  %s.\n", file.c_str());
    return file;
}

// A failed query counts as enough space, so that a first start can go on to create the directory.
// A value exactly at the limit counts as short.
bool LogCapture::FreeSpaceIsShort(const std::string& directory) {
    uint64_t bytes = 0;
    if (!free_space_(directory, &bytes)) {
        // Usually the directory is not there yet; it is made below.
        RELAY_LOGE("invalid data path %s\n", directory.c_str());
        return false;
    }
    return bytes <= kMinFreeSpaceBytes;
}

// Failures are reported and skipped, so the caller has to measure the free space again afterwards.
// At the top level only regular files with a capture name go; in the backup directory both the
// stamped directories and the archives beside them match.
void LogCapture::DeleteCaptureFiles(const std::string& directory) {
    // Only what this daemon wrote goes: the configured directory may be a
    // shared one, and the platform's own files in it are not ours to delete.
    for (const std::string& name : EntryNames(directory)) {
        const std::string path = directory + "/" + name;
        off_t size = 0;
        if (IsCaptureName(name) && RegularFileSize(path, &size) && unlink(path.c_str()) != 0) {
            fprintf(stderr, "rm failed for %s, %s\n", path.c_str(), strerror(errno));
        }
    }
    const std::string backup = directory + "/" + kBackupDirectoryName;
    for (const std::string& name : EntryNames(backup)) {
        if (!IsCaptureName(name)) {
            continue;
        }
        const std::string path = backup + "/" + name;
        const bool removed = IsDirectory(path) ? DeleteTree(path) : unlink(path.c_str()) == 0;
        if (!removed) {
            fprintf(stderr, "rm failed for %s, %s\n", path.c_str(), strerror(errno));
        }
    }
}

int LogCapture::StartRedirect() {
    // The old run is stopped before ReadConfiguration, while the enabled flags still describe it,
    // and before a new stamp replaces the one that stop_redirect_log saves.
    if (LoggingCount() > 0) {
        stop_redirect_log();
        WaitAllChildren();
    }
    ReadConfiguration();
    if (!config_.enabled) {
        RELAY_LOGD("logrelay is disabled:g_sys_prop.enable != 1 \n");
        return kStartDisabled;
    }
    const std::string dir = ResolvedLogDirectory();
    if (dir.empty()) {
        return kStartNoDirectory;
    }
    if (FreeSpaceIsShort(dir)) {
        DeleteCaptureFiles(dir);
        if (FreeSpaceIsShort(dir)) {
            stop_redirect_log();
            WaitAllChildren();
            RELAY_LOGE("free space less than 30MB, and stop logrelay");
            return kStartNoSpace;
        }
    }
    // The handle is a temporary that closes at once; this only tests whether the directory can be
    // opened. mkdir makes just the last path component, so a missing parent ends in
    // kStartNoDirectory.
    if (!OpenDir(dir)) {
        if (mkdir(dir.c_str(), 0755) != 0) {
            RELAY_LOGE("can't create dir '%s': %s\n", dir.c_str(), strerror(errno));
            return kStartNoDirectory;
        }
        RELAY_LOGI("created logout dir '%s'\n", dir.c_str());
    }

    RELAY_LOGI("start logrelay, dir '%s', type '0x%02x', format '%s', priority '%s'\n", dir.c_str(),
               static_cast<unsigned>(config_.type_mask), config_.format.c_str(),
               config_.priority.c_str());
    // One stamp is shared by all files of the run, which lets MoveLastCapture collect them later
    // by a single prefix.
    stamp_ = MakeCaptureStamp();
    if (config_.type_mask < 1) {
        RELAY_LOGW("no log type is engaged for redirecting. exit!\n");
        return kStartNoDirectory;
    }

    for (int index = kMain; index <= kSystem; ++index) {
        if (types_[static_cast<size_t>(index)].enabled) {
            StartLogcat(index, dir);
            RestrictDataLogPermissions();
        }
    }
    if (types_[kNetlog].enabled) {
        StartNetlog(dir);
    }
    if (types_[kSyslog].enabled) {
        StartSyslog(dir);
    }
    if (types_[kMdmlog].enabled) {
        StartMdmlog(dir);
    }
    if (types_[kMvlog].enabled) {
        StartMvlog();
    }
    return kStartOk;
}

// logcat writes the file itself through "-f". The last argument sets the priority for all tags, so
// priority "V" gives "*:V".
void LogCapture::StartLogcat(int index, const std::string& dir) {
    LogType& type = types_[static_cast<size_t>(index)];
    const std::string file = OutputFile(dir, index);
    RELAY_LOGI("logcat, type '%s', format '%s', priority '%s', out file '%s'.\n", type.name,
               config_.format.c_str(), config_.priority.c_str(), file.c_str());
    ChildCommand command;
    command.program = kLogcatPath;
    command.argv = {program_name_, "-v", config_.format, "-b",
                    type.name,     "-f", file,           "*:" + config_.priority};
    command.exec_failure_label = kLogcatPath;
    type.pid = StartChild(command);
}

void LogCapture::StartNetlog(const std::string& dir) {
    LogType& type = types_[kNetlog];
    const std::string file = OutputFile(dir, kNetlog);
    RELAY_LOGI("netlog, type '%s', format '%s', out file '%s'.\n", type.name,
               config_.format.c_str(), file.c_str());
    ChildCommand command;
    command.program = kTcpdumpPath;
    command.argv = {"tcpdump", "-i", "any", "-p", "-vv", "-s 0", "-w", file};
    command.exec_failure_label = kTcpdumpPath;
    command.child_start_message = "tcpdump start ok\n";
    type.pid = StartChild(command);
    RELAY_LOGI("this is parent, child return\n");
}

void LogCapture::StartSyslog(const std::string& dir) {
    LogType& type = types_[kSyslog];
    const std::string file = OutputFile(dir, kSyslog);
    RELAY_LOGI("syslog, out file '%s'.\n", file.c_str());
    // The reader's output goes to the file through a descriptor set up in the
    // child, not through a shell redirection with the path pasted in.
    ChildCommand command;
    command.program = kToolboxPath;
    command.argv = {"toolbox", "cat", platform::ResolvePath(kKernelMessages)};
    command.stdout_file = file;
    command.exec_failure_label = "cat /proc/kmsg";
    type.pid = StartChild(command);
    RELAY_LOGI("syslog, pid is %d getppid() is %d \n", static_cast<int>(type.pid),
               static_cast<int>(getpid()));
}

// The tool receives only the directory; the file name built here is used just for the log line.
void LogCapture::StartMdmlog(const std::string& dir) {
    LogType& type = types_[kMdmlog];
    const std::string file = OutputFile(dir, kMdmlog);
    RELAY_LOGI("mdmlog, type '%s', format '%s', out file '%s'.\n", type.name,
               config_.format.c_str(), file.c_str());
    ChildCommand command;
    command.program = kMdmDiaglogPath;
    command.argv = {"mdm_diaglog", "-o", dir + "/"};
    command.exec_failure_label = "system/bin/mdm_diaglog";
    RELAY_LOGI("mdm cmd is : %s \n", CommandText(command).c_str());
    type.pid = StartChild(command);
    RELAY_LOGI("mdmlog, %d %d \n", static_cast<int>(type.pid), static_cast<int>(getpid()));
}

void LogCapture::StartMvlog() {
    LogType& type = types_[kMvlog];
    RELAY_LOGI("mvloglog, begin");
    ChildCommand command;
    command.program = kDiagcmdPath;
    command.argv = {"diagcmd", "start", "FS"};
    command.exec_failure_label = kDiagcmdPath;
    RELAY_LOGI("mvlog cmd is : %s \n", CommandText(command).c_str());
    type.pid = StartChild(command);
    RELAY_LOGI("mvlog, %d %d \n", static_cast<int>(type.pid), static_cast<int>(getpid()));
    RELAY_LOGI(" mvlog %d\n", static_cast<int>(type.pid));
}

// Needs the syslog pid, so it must run before WaitAllChildren sets that to 0.
void LogCapture::StopKernelLogReader() {
    const pid_t owner = types_[kSyslog].pid;
    const pid_t found =
        owner > 0 ? FindToolboxProcess(platform::ResolvePath(kProcDirectory), owner) : 0;
    if (found < 0) {
        RELAY_LOGE("DIR:/proc Cannot be opened");
        return;
    }
    // This return and the one above also keep kill away from 0 and -1, which would signal the
    // daemon's own process group or every process it may signal.
    if (found == 0) {
        RELAY_LOGE("kill_cat_pid_is 0 fail");
        return;
    }
    RELAY_LOGI("toolbox cat is ppid %d  pid %d", static_cast<int>(owner), static_cast<int>(found));
    kill(found, SIGTERM);
}

// Sends the stop signals but does not wait for the capture children or clear their pids;
// StartRedirect shows the pairing with WaitAllChildren that completes a stop.
void LogCapture::stop_redirect_log() {
    RELAY_LOGI("stop_redirect_log");
    RestrictDataLogPermissions();
    last_stamp_ = stamp_;
    for (const LogType& type : types_) {
        if (type.pid > 0) {
            RELAY_LOGI("stop_redirect_log,g_logcats[i].pid is : %d \n", static_cast<int>(type.pid));
            kill(type.pid, SIGTERM);
        }
    }
    if (types_[kSyslog].enabled) {
        StopKernelLogReader();
    }
    if (types_[kMdmlog].enabled) {
        RELAY_LOGI("ready to kill_mdmlog");
        RunChildAndWait(BusyboxCommand({"pkill", "-9", "mdm_diaglog"}));
    }
    if (types_[kMvlog].enabled) {
        RELAY_LOGI("ready to stop_mvlog");
        ChildCommand command;
        command.program = kDiagcmdPath;
        command.argv = {"diagcmd", "stop", "FS"};
        command.exec_failure_label = kDiagcmdPath;
        RELAY_LOGI("stop mvlog cmd is : %s \n", CommandText(command).c_str());
        StartChild(command);
    }
    RELAY_LOGI("clean all children\n");
}

namespace {

// Waits for `pid` to end or for SIGTERM, whichever comes first; false on
// SIGTERM. A signal that arrives just before a blocking wait would be
// missed, so the wait watches the child through a process descriptor and the
// termination pipe together.
bool WaitChildOrTermination(pid_t pid) {
    const int wake_fd = TerminationSignal::WakeFd();
    const int child_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // Without both descriptors the code falls back to a plain waitpid. A signal interrupts it with
    // EINTR, and the loop then checks the termination flag again; any other outcome, including an
    // error, counts as ended.
    if (child_fd < 0 || wake_fd < 0) {
        if (child_fd >= 0) {
            close(child_fd);
        }
        for (;;) {
            if (TerminationSignal::Requested()) {
                return false;
            }
            const pid_t rc = waitpid(pid, nullptr, 0);
            if (rc < 0 && errno == EINTR) {
                continue;
            }
            return true;
        }
    }
    bool ended = false;
    while (!ended) {
        pollfd fds[2] = {{child_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const int rc = poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        // The child is looked at first: when it has ended and SIGTERM is pending too, it is still
        // collected and the result is true. A poll error also leads to the blocking WaitChild
        // below.
        if (rc < 0 || fds[0].revents != 0) {
            ended = true;
        } else if (fds[1].revents != 0) {
            break;
        }
    }
    close(child_fd);
    if (!ended) {
        return false;
    }
    WaitChild(pid);
    return true;
}

}  // namespace

// Waits in table order, whatever order the children end in. When SIGTERM cuts an interruptible
// wait short, the current and later pids stay set, so those children can still be signalled and
// waited for.
bool LogCapture::WaitAllChildren(bool interruptible) {
    for (LogType& type : types_) {
        if (type.pid <= 0) {
            continue;
        }
        if (interruptible) {
            if (!WaitChildOrTermination(type.pid)) {
                return false;
            }
        } else {
            WaitChild(type.pid);
        }
        type.pid = 0;
    }
    return true;
}

// Starts one logcat per buffer so that they run side by side, then waits for them all. A pid of 0
// means the start failed and ends the loop early.
void LogCapture::ClearLogcatBuffers() {
    std::vector<pid_t> children;
    for (const char* buffer : kLogcatBuffers) {
        ChildCommand command;
        command.program = kLogcatPath;
        command.argv = {program_name_, "-c", "-b", buffer};
        command.exec_failure_label = kLogcatPath;
        const pid_t pid = StartChild(command);
        if (pid == 0) {
            RELAY_LOGE("can't fork child: %s to clear logcat buffer", strerror(errno));
            break;
        }
        children.push_back(pid);
    }
    // Also after a failed fork: the buffers being cleared are waited for.
    for (const pid_t pid : children) {
        WaitChild(pid);
    }
}

// Works on the stamp saved by the last stop_redirect_log. The mkdir results are not checked: an
// existing directory is fine, and if one is really missing the copies fail their size check and
// the originals stay.
void LogCapture::MoveLastCapture() {
    RELAY_LOGI("ready to mv_redirect_log");
    const std::string dir = ResolvedLogDirectory();
    if (dir.empty() || last_stamp_.empty()) {
        // Without a stamp every file of the directory would match.
        RELAY_LOGI("no capture to move\n");
        return;
    }
    const std::string backup_root = dir + "/" + kBackupDirectoryName;
    const std::string backup = backup_root + "/" + last_stamp_;
    mkdir(backup_root.c_str(), 0755);
    mkdir(backup.c_str(), 0755);
    const std::vector<std::string> sources = RegularFilesStartingWith(dir, last_stamp_);
    for (const std::string& name : CopyFiles(dir, sources, backup)) {
        unlink((dir + "/" + name).c_str());
    }
}

// Packs the directory that MoveLastCapture filled. For stamp "0305140709" the archive
// "0305140709.tar.gz" lies beside the directory "0305140709/", not in it, so tar does not read its
// own output and the clean-up below does not touch it.
void LogCapture::ArchiveLastCapture() {
    RELAY_LOGI("ready to tar_redirect_datalog");
    const std::string dir = ResolvedLogDirectory();
    if (dir.empty() || last_stamp_.empty()) {
        RELAY_LOGI("no capture to archive\n");
        return;
    }
    const std::string backup_root = dir + "/" + kBackupDirectoryName;
    const std::string backup = backup_root + "/" + last_stamp_ + "/";
    const std::string archive = backup_root + "/" + last_stamp_ + ".tar.gz";
    // A stale archive must not pass for the new one.
    unlink(archive.c_str());
    RunChildAndWait(BusyboxCommand({"tar", "-czf", archive, backup}));
    RELAY_LOGI("execl system/bin/gz");
    off_t archive_size = 0;
    if (!RegularFileSize(archive, &archive_size) || archive_size == 0) {
        // The backup stays where it is when the archive was not written.
        RELAY_LOGE("archive '%s' was not made, backup kept\n", archive.c_str());
        return;
    }
    if (!OpenDir(backup)) {
        RELAY_LOGE("opendir1 error");
        return;
    }
    for (const std::string& name : EntryNames(backup)) {
        if (name.find(last_stamp_) == std::string::npos) {
            continue;
        }
        const std::string path = backup + name;
        if (IsDirectory(path)) {
            DeleteTree(path);
        } else {
            unlink(path.c_str());
        }
        // rmdir refuses a directory that still has entries, so the tries made before the last
        // entry is gone change nothing. Entries without the stamp in their name are kept, and the
        // directory with them.
        rmdir(backup.c_str());
    }
}

// Files keep their own names in the log directory and get no stamp, so one called "main.txt" is
// not matched by DeleteCaptureFiles or by a later move. Each original is unlinked only if
// CopyFiles confirmed its copy.
void LogCapture::CopyDataLogs() {
    RELAY_LOGI("ready to cp_redirect_datalog");
    const std::string dir = ResolvedLogDirectory();
    if (dir.empty()) {
        return;
    }
    const std::string data_log = platform::ResolvePath(kDataLogDirectory);
    const std::vector<std::string> sources = RegularFilesStartingWith(data_log, "");
    for (const std::string& name : CopyFiles(data_log, sources, dir)) {
        unlink((data_log + "/" + name).c_str());
    }
    // Only an emptied directory goes: what was not copied stays.
    rmdir(data_log.c_str());
}

}  // namespace logrelay
