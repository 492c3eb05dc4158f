/*
 * Passes log lines to a separate program, satlogd, over named pipes, and starts that program when
 * the first line needs it. Open resolves the base path, which names the line pipe; the command
 * pipe sits beside it under ".cmd". Setters keep their value in a member and send it as a command
 * if the pipe is open, and a launch sends the kept values again. When the reader has gone, a write
 * closes both pipes and the next line outside a signal handler launches anew. mutex_ guards this
 * state except in a signal handler.
 */
#include "gpsd/VlmrGpsHalLogdClient.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsHalLogFormat.h"
#include "gpsd/GpsHalSignal.h"
#include "gpsd/GpsHalTimer.h"
#include "gpsd/HalPlatfConfig.h"
#include "platform/PlatformPath.h"

namespace velmora {
namespace {

// The ten-digit line number, the twelve characters of time and a space after each make 24, which
// leaves seven for the level prefix.
constexpr size_t kPrefixLength = 31;
constexpr size_t kInPlaceLimit = 267;
constexpr size_t kLineBufferSize = 300;
constexpr size_t kCommandBufferSize = 300;
constexpr size_t kPathLimit = 255;
constexpr size_t kExePathBufferSize = 256;
constexpr const char* kCmdSuffix = ".cmd";
constexpr const char* kLogcatSuffix = ".logcat";
constexpr const char* kProgramName = "satlogd";
// Only the daemon and its own child use the command and line pipes; other
// writers of the same group may feed the logcat pipe.
constexpr mode_t kPrivateFifoMode = 0600;
constexpr mode_t kLogcatFifoMode = 0660;

// Blocks SIGPIPE on this thread for the lifetime of the object, so that a
// reader that went away shows up as EPIPE. A SIGPIPE raised meanwhile is
// taken back before the old mask returns.
class SigpipeBlock {
  public:
    // A SIGPIPE already pending can't come from the write that follows, so it is remembered here
    // and left pending by the destructor.
    SigpipeBlock() {
        sigemptyset(&pipe_set_);
        sigaddset(&pipe_set_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_);
    }
    // The zero timeout makes sigtimedwait fetch the signal without waiting. Restoring the mask
    // first would deliver it and, under the default action, end the process. These calls may
    // change errno, so callers save it while the block still exists.
    ~SigpipeBlock() {
        if (!was_pending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const struct timespec zero {};
                sigtimedwait(&pipe_set_, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  private:
    sigset_t pipe_set_;
    sigset_t old_;
    bool was_pending_ = false;
};

// A negative number means not open. fd becomes -1 even if close fails, because Linux has released
// the number by then and another thread may have got it; closing again would hit that file.
void CloseFd(int& fd) {
    if (fd < 0) {
        return;
    }
    if (close(fd) != 0) {
        GpsHalSysLog(kGpsHalLogLevelError, "%s: close(fd%d) returned error %d, errno = %d\n",
                     "CloseFd", fd, -1, errno);
    }
    fd = -1;
}

// An existing FIFO is used with whatever mode it has; the mode given applies to a new one, less
// the bits of the umask.
void CreateFifo(const std::string& path, mode_t mode) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISFIFO(st.st_mode)) {
            GpsHalSysLog(kGpsHalLogLevelError,
                         "%s: Couldn't create fifo. Existing file \"%s\" is not fifo.\n",
                         "CreateFifo", path.c_str());
            GpsHalAssert(__FILE__, __LINE__, "Existing file \"%s\" is not fifo", path.c_str());
        }
        return;
    }
    if (mknod(path.c_str(), S_IFIFO | mode, 0) != 0 && errno != EEXIST) {
        const int error = errno;
        GpsHalSysLog(kGpsHalLogLevelError, "%s: mkfifo(%s, %d) returned error, errno = %d(%s)\n",
                     "CreateFifo", path.c_str(), static_cast<int>(mode), error, strerror(error));
        GpsHalAssert(__FILE__, __LINE__, "mkfifo(%s) failed", path.c_str());
    }
}

// True while `child` has not ended. A child already reaped by the daemon's
// SIGCHLD handler counts as ended.
bool ChildAlive(pid_t child) {
    int status = 0;
    pid_t result;
    do {
        // Zero means still running. The child's own pid means that it has ended and is reaped by
        // this very call, and ECHILD that it was reaped before.
        result = waitpid(child, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    return result == 0;
}

// ms must be below 1000, since nanosleep refuses a tv_nsec of a full second or more. A signal may
// end the sleep early.
void SleepMs(long ms) {
    struct timespec delay {};
    delay.tv_nsec = ms * 1000000L;
    nanosleep(&delay, nullptr);
}

// Opens a FIFO for writing once a reader has its other end, without waiting
// for ever. The reader is normally the child just started; when that child
// ends at once because a log daemon from an earlier run still holds the
// lock, that one picks up the pipes instead, so a dead child only shortens
// the wait to a grace period.
int OpenFifoForWrite(const std::string& path, pid_t child, uint32_t timeout_ms) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    bool child_ended = false;
    for (;;) {
        // Without O_NONBLOCK this open would hang until a reader came; with it, ENXIO reports that
        // there is none yet. The descriptor returned is still non-blocking.
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            return fd;
        }
        const int error = errno;
        // The flag makes this happen once, so waitpid isn't called again for a reaped pid. min
        // keeps the old deadline if that comes sooner.
        if (!child_ended && !ChildAlive(child)) {
            child_ended = true;
            deadline =
                std::min(deadline, Clock::now() + std::chrono::milliseconds(
                                                      VlmrGpsHalLogdClient::kGraceAfterChildEndMs));
        }
        // ENXIO and EINTR are worth another try until the deadline; an error such as EACCES ends
        // the wait at once.
        if ((error != ENXIO && error != EINTR) || Clock::now() >= deadline) {
            GpsHalSysLog(kGpsHalLogLevelError,
                         "%s: Can't open named pipe %s for write, errno = %d\n", "OpenFifo",
                         path.c_str(), error);
            return -1;
        }
        SleepMs(5);
    }
}

int SetNonBlock(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        GpsHalSysLog(kGpsHalLogLevelError,
                     "%s: Cannot get the file descriptor's flags, errno=%d.\n", "SetNonBlock",
                     errno);
        return -1;
    }
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(fd, F_SETFL, wanted) != 0) {
        GpsHalSysLog(kGpsHalLogLevelError, "%s: Cannot set O_NONBLOCK option, errno=%d.\n",
                     "SetNonBlock", errno);
        return -1;
    }
    return 0;
}

}  // namespace

VlmrGpsHalLogdClient::VlmrGpsHalLogdClient(std::string program_directory)
    : program_directory_(std::move(program_directory)) {}

// Just closes the pipes: no Close command is sent, and the child is neither stopped nor waited
// for.
VlmrGpsHalLogdClient::~VlmrGpsHalLogdClient() {
    ClosePipes();
}

// Returns whether the caller has to unlock. In a signal handler, waiting for a lock held by the
// interrupted thread would never end.
bool VlmrGpsHalLogdClient::LockUnlessInHandler(bool in_signal_handler) {
    if (!in_signal_handler) {
        mutex_.Lock();
        return true;
    }
    return false;
}

void VlmrGpsHalLogdClient::Open() {
    GpsHalMutexLock lock(mutex_);
    base_path_ = platform::ResolvePath(HalPlatfConfig::Instance().satlogdPipePath);
    // The longest suffix has 7 characters, so a base path of 248 still fits and one of 249
    // doesn't. Marking the launch as failed keeps WriteLineFmtV from trying, and lines are
    // dropped.
    if (base_path_.size() + strlen(kLogcatSuffix) > kPathLimit) {
        GpsHalSysLog(kGpsHalLogLevelError, "satlogdPipePath \"%s\" is too long\n",
                     base_path_.c_str());
        launch_failed_ = true;
    }
    opened_ = true;
}

void VlmrGpsHalLogdClient::SetEnabled(bool /*on*/) {}

void VlmrGpsHalLogdClient::SetLogDir(const char* directory) {
    GpsHalMutexLock lock(mutex_);
    // The cut also keeps the command within its buffer: 11 characters for number and space, 10 for
    // name and tab, 255 of path and a line feed make 277 of 300.
    log_directory_ = std::string(directory != nullptr ? directory : "").substr(0, kPathLimit);
    SendCmd("SetLogDir\t%s\n", log_directory_.c_str());
}

void VlmrGpsHalLogdClient::SetPrintToConsole(bool on) {
    GpsHalMutexLock lock(mutex_);
    print_to_console_ = on ? 1 : 0;
    SendCmd("SetPrintToConsole\t%d\n", print_to_console_);
}

void VlmrGpsHalLogdClient::SetLogLineThreshold(int lines) {
    GpsHalMutexLock lock(mutex_);
    line_threshold_ = lines;
    SendCmd("SetLogLineThreshold\t%d\n", line_threshold_);
}

void VlmrGpsHalLogdClient::Close() {
    // The one-time shutdown may run in the signal handler while the
    // interrupted thread holds the lock, or in an assertion raised by this
    // client itself with the lock held; the command is then left out.
    if (GpsHalInSignalHandler() || GpsHalIsAsserting()) {
        if (!mutex_.TryLock()) {
            return;
        }
    } else {
        mutex_.Lock();
    }
    SendCmd("Close\n");
    mutex_.Unlock();
}

void VlmrGpsHalLogdClient::WriteLineFmtV(int level, const char* format, va_list args,
                                         bool in_signal_handler) {
    if (!opened_) {
        return;
    }
    const bool locked = LockUnlessInHandler(in_signal_handler);
    // Launching forks and allocates, which a signal handler must not do. A launch that brings no
    // line pipe is not tried again, while a daemon that dies later leaves launch_failed_ false and
    // so gets a successor.
    if (line_fd_ < 0 && !in_signal_handler && !launch_failed_) {
        Launch();
        if (line_fd_ < 0) {
            launch_failed_ = true;
        }
    }
    if (line_fd_ >= 0) {
        // Counted before formatting, so a line that fails to format leaves a gap in the numbers.
        ++line_number_;
        char buffer[kLineBufferSize];
        GpsHalLineFormatter formatter(buffer, kPrefixLength, kInPlaceLimit);
        const GpsHalFormatResult result = formatter.Format(!in_signal_handler, format, args);
        if (result == GpsHalFormatResult::kFormatError) {
            GpsHalSysLog(kGpsHalLogLevelError, "%s: Couldn't format message using fmt=\"%s\"\n",
                         "VlmrGpsHalLogdClient::WriteLineFmtV", format);
        } else if (result == GpsHalFormatResult::kNoMemory) {
            GpsHalSysLog(kGpsHalLogLevelError, "%s: Couldn't allocate %u bytes\n",
                         "VlmrGpsHalLogdClient::WriteLineFmtV",
                         static_cast<unsigned>(formatter.requested()));
        } else if (result == GpsHalFormatResult::kOk && formatter.size() > kPrefixLength) {
            const GpsHalLocalTime now = GpsHalGetLocalTime();
            char prefix[kPrefixLength + 1];
            snprintf(prefix, sizeof(prefix), "%010u %02d:%02d:%02d.%03d %s", line_number_, now.hour,
                     now.minute, now.second, now.millisecond, GpsHalLogLevelPrefix(level));
            // The terminator is not copied, as it would overwrite the first character of the text.
            memcpy(formatter.data(), prefix, kPrefixLength);
            formatter.EnsureLineFeed();
            WriteLine(formatter.data(), formatter.size());
        }
    }
    if (locked) {
        mutex_.Unlock();
    }
}

// Tries at most twice, with one bounded wait for room between. What the second try can't place is
// lost.
void VlmrGpsHalLogdClient::WriteLine(const char* data, size_t length) {
    bool waited = false;
    while (length > 0 && line_fd_ >= 0) {
        const GpsHalLocalTime start_time = GpsHalGetLocalTime();
        const uint32_t start = GpsHalGetTimer();
        ssize_t written;
        int error;
        {
            SigpipeBlock block;
            written = write(line_fd_, data, length);
            error = errno;
        }
        const uint32_t elapsed = GpsHalGetTimer() - start;
        if (elapsed >= kSlowWriteMs) {
            const GpsHalLocalTime now = GpsHalGetLocalTime();
            char note[kLineBufferSize];
            const int note_length =
                snprintf(note, sizeof(note),
                         "%02d:%02d:%02d.%03d D/gpsd CALL_SENTRY: Log::%s took %d ms, start: "
                         "%02d:%02d:%02d.%03d\n",
                         now.hour, now.minute, now.second, now.millisecond, "write",
                         static_cast<int>(elapsed), start_time.hour, start_time.minute,
                         start_time.second, start_time.millisecond);
            SigpipeBlock block;
            if (write(line_fd_, note, static_cast<size_t>(note_length)) < 0) {
                // The note is advisory; the line's own result decides below.
            }
        }
        if (written >= 0 && static_cast<size_t>(written) == length) {
            last_wait_timeout_ms_ = 0;
            return;
        }
        GpsHalSysLog(kGpsHalLogLevelError, "%s: write(fd%d, data, %d) returned %d, errno = %d\n",
                     "VlmrGpsHalLogdClient::WriteLine", line_fd_, static_cast<int>(length),
                     static_cast<int>(written), written < 0 ? error : 0);
        if (written < 0 && error == EPIPE) {
            // The command pipe leads to the same dead reader: both are
            // made anew by the next launch.
            ClosePipes();
            GpsHalSysLog(kGpsHalLogLevelError, "satlogd daemon died\n");
            return;
        }
        // A short write means the same as EAGAIN: the pipe had no room for the rest.
        const bool full = (written < 0 && error == EAGAIN) || written >= 0;
        if (!full || waited) {
            return;
        }
        waited = true;
        if (!WaitWritable(kFullPipeWaitMs)) {
            return;
        }
        // If 4096 of 5000 bytes went in, the second try sends the other 904; after EAGAIN it sends
        // the same bytes again.
        if (written > 0) {
            data += written;
            length -= static_cast<size_t>(written);
        }
    }
}

// Waits for room in the line pipe and tells whether a second try is worthwhile.
// last_wait_timeout_ms_ holds the time of the last wait that ran out, or 0. For
// kQuietAfterTimeoutMs after it, a full pipe is given up without waiting, so a stuck reader costs
// one wait per period and not one per line.
bool VlmrGpsHalLogdClient::WaitWritable(uint32_t timeout_ms) {
    const uint32_t now = GpsHalGetTimer();
    if (last_wait_timeout_ms_ != 0) {
        // The timer has wrapped round, so the stamp is of no use: it is dropped, and this call
        // gives up without a wait.
        if (now < last_wait_timeout_ms_) {
            last_wait_timeout_ms_ = 0;
            return false;
        }
        if (now - last_wait_timeout_ms_ < kQuietAfterTimeoutMs) {
            return false;
        }
    }
    GpsHalSysLog(kGpsHalLogLevelDebug,
                 "%s: Log pipe is full, sleep up to %d ms before second write attempt...\n",
                 "VlmrGpsHalLogdClient", static_cast<int>(timeout_ms));
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(line_fd_, &readable);
    FD_SET(line_fd_, &writable);
    struct timeval timeout {};
    timeout.tv_sec = static_cast<time_t>(timeout_ms / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((timeout_ms % 1000) * 1000);
    const int result = select(line_fd_ + 1, &readable, &writable, nullptr, &timeout);
    const int error = errno;
    GpsHalSysLog(kGpsHalLogLevelDebug,
                 "%s: select(fd%d, read, write, NULL, %d ms) returned %d, errno = %d\n",
                 "VlmrGpsHalLogdClient", line_fd_, static_cast<int>(timeout_ms), result,
                 result < 0 ? error : 0);
    if (result == 0) {
        const uint32_t stamp = GpsHalGetTimer();
        // 0 stands for no timeout, so a timer that reads exactly 0 is stored as 1.
        last_wait_timeout_ms_ = stamp != 0 ? stamp : 1;
        return false;
    }
    if (result > 0 && FD_ISSET(line_fd_, &writable)) {
        last_wait_timeout_ms_ = 0;
        return true;
    }
    return false;
}

// Must be called with mutex_ held. Without a command pipe the command is dropped; the settings
// reach the daemon through SendSetup after the next launch. A failed write is logged and not
// repeated.
void VlmrGpsHalLogdClient::SendCmd(const char* format, ...) {
    char buffer[kCommandBufferSize];
    int size = snprintf(buffer, sizeof(buffer), "%010u ", line_number_ + 1);
    va_list args;
    va_start(args, format);
    size += vsnprintf(buffer + size, sizeof(buffer) - static_cast<size_t>(size), format, args);
    va_end(args);
    if (!(size < static_cast<int>(sizeof(buffer)))) {
        GpsHalAssert(__FILE__, __LINE__, "%s", "size < (int)sizeof(buf)");
    }
    if (cmd_fd_ < 0) {
        return;
    }
    ssize_t written;
    int error;
    {
        SigpipeBlock block;
        written = write(cmd_fd_, buffer, static_cast<size_t>(size));
        error = errno;
    }
    if (written != size) {
        GpsHalSysLog(kGpsHalLogLevelError, "%s: write(fd%d, data, %d) returned %d, errno = %d\n",
                     "VlmrGpsHalLogdClient::WriteCmd", cmd_fd_, size, static_cast<int>(written),
                     written < 0 ? error : 0);
    }
}

void VlmrGpsHalLogdClient::SendSetup() {
    SendCmd("SetGpsdPid\t%d\n", static_cast<int>(getpid()));
    SendCmd("SetLogDir\t%s\n", log_directory_.c_str());
    SendCmd("SetPrintToConsole\t%d\n", print_to_console_);
    SendCmd("SetLogLineThreshold\t%d\n", line_threshold_);
}

// A directory given to the constructor wins; otherwise the program is looked for beside the
// running executable. An empty result makes the access check in Launch fail.
std::string VlmrGpsHalLogdClient::ProgramPath() {
    if (!program_directory_.empty()) {
        std::string path = program_directory_;
        if (path.back() != '/') {
            path.push_back('/');
        }
        return path + kProgramName;
    }
    if (!exe_directory_read_) {
        exe_directory_read_ = true;
        char link[kExePathBufferSize];
        // readlink adds no terminator and cuts silently, so a result that fills all 256 bytes
        // counts as too long.
        const ssize_t length = readlink("/proc/self/exe", link, sizeof(link));
        if (length < 0) {
            GpsHalSysLog(kGpsHalLogLevelError, "%s: Error resolving symlink /proc/self/exe.\n",
                         "GetExePath");
        } else if (static_cast<size_t>(length) >= sizeof(link)) {
            GpsHalSysLog(kGpsHalLogLevelError, "%s: Path too long. Truncated.\n", "GetExePath");
        } else {
            const std::string full(link, static_cast<size_t>(length));
            const size_t slash = full.rfind('/');
            if (slash != std::string::npos) {
                // The slash is kept: /usr/bin/gpsd gives /usr/bin/, and from that
                // /usr/bin/satlogd.
                exe_directory_ = full.substr(0, slash + 1);
            }
        }
    }
    if (exe_directory_.empty()) {
        return {};
    }
    return exe_directory_ + kProgramName;
}

// Returns nothing; the caller sees success by line_fd_ being open. It runs with mutex_ held, so
// threads that log meanwhile wait until the pipes are open or the attempt has failed.
void VlmrGpsHalLogdClient::Launch() {
    const std::string path = ProgramPath();
    if (access(path.c_str(), X_OK) != 0) {
        const int error = errno;
        const char* explanation = "";
        switch (error) {
            case EACCES:
                explanation =
                    "(EACCES). The requested access would be denied to the file, or search "
                    "permission is denied "
                    "for one of the directories in the path prefix of pathname.";
                break;
            case ENOENT:
                explanation =
                    "(ENOENT). A component of pathname does not exist or is a dangling symbolic "
                    "link.";
                break;
            case ENOTDIR:
                explanation =
                    "(ENOTDIR). A component used as a directory in pathname is not, in fact, a "
                    "directory.";
                break;
            default:
                break;
        }
        GpsHalSysLog(kGpsHalLogLevelError, "Cannot execute \"%s\", errno=%d%s\n", path.c_str(),
                     error, explanation);
        return;
    }
    // A relaunch starts from fresh pipes.
    ClosePipes();
    CreateFifo(base_path_ + kCmdSuffix, kPrivateFifoMode);
    CreateFifo(base_path_, kPrivateFifoMode);
    CreateFifo(base_path_ + kLogcatSuffix, kLogcatFifoMode);

    GpsHalSysLog(kGpsHalLogLevelDebug, "Launching process \"%s\"...\n", path.c_str());
    // Everything the child needs is prepared before the fork.
    std::string program = path;
    // Built here because the child has just a copy of the forking thread: an allocation there
    // could wait for a heap lock that no thread is left to release.
    std::string argument = base_path_;
    char* const argv[] = {program.data(), argument.data(), nullptr};
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        GpsHalSysLog(kGpsHalLogLevelError, "%s: fork() returned %d, errno=%d\n", "LaunchProcess",
                     static_cast<int>(child), errno);
        return;
    }
    if (child == 0) {
        execv(argv[0], argv);
        // Only async-signal-safe calls here: the child must not run the
        // daemon's shutdown or any of its exit handlers.
        static const char kExecFailed[] = "LaunchProcess: execv() failed\n";
        if (write(STDERR_FILENO, kExecFailed, sizeof(kExecFailed) - 1) < 0) {
        }
        _exit(127);
    }
    child_pid_ = child;
    // If the pipes can't be opened, a child still running is killed and reaped, so it doesn't stay
    // behind as a zombie. If it had ended by itself, ChildAlive has reaped it.
    if (!OpenPipes(child)) {
        if (ChildAlive(child)) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
}

// The descriptors are stored once everything has worked, so a failure leaves the client with
// neither pipe. Both opens have a timeout of their own, so together they may take about twice
// kPipeOpenTimeoutMs.
bool VlmrGpsHalLogdClient::OpenPipes(pid_t child) {
    int cmd = OpenFifoForWrite(base_path_ + kCmdSuffix, child, kPipeOpenTimeoutMs);
    if (cmd < 0) {
        return false;
    }
    int line = OpenFifoForWrite(base_path_, child, kPipeOpenTimeoutMs);
    if (line < 0) {
        CloseFd(cmd);
        return false;
    }
    // Commands are few and must all arrive; the line pipe stays non-blocking
    // so that a slow reader costs at most a bounded wait.
    if (SetNonBlock(cmd, false) != 0) {
        CloseFd(cmd);
        CloseFd(line);
        return false;
    }
    // SendSetup needs cmd_fd_ in place, and it runs before the caller writes the line that caused
    // the launch.
    cmd_fd_ = cmd;
    line_fd_ = line;
    SendSetup();
    return true;
}

// Both descriptors become -1, which makes SendCmd drop commands and lets the next line launch
// again unless launch_failed_ is set.
void VlmrGpsHalLogdClient::ClosePipes() {
    CloseFd(line_fd_);
    CloseFd(cmd_fd_);
}

}  // namespace velmora
