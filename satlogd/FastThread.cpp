#include "satlogd/FastThread.h"

#include <fcntl.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "satlogd/SatlogdPlatform.h"

namespace satlogd {
namespace {

constexpr const char* kWhere = "FastThread";
// Only the positioning daemon writes the command and line pipes; other
// processes of its group may feed the logcat pipe.
constexpr unsigned kPrivateFifoMode = 0600;
constexpr unsigned kLogcatFifoMode = 0660;
// What a pipe holds when its size cannot be asked.
constexpr size_t kDefaultPipeSize = 65536;

}  // namespace

FastThread::FastThread(SlowThread& slow, std::string base_path)
    : slow_(slow), base_path_(std::move(base_path)) {}

FastThread::~FastThread() {
    GpsHalCloseFd(cmd_.fd);
    GpsHalCloseFd(slog_.fd);
    GpsHalCloseFd(logcat_.fd);
    GpsHalCloseFd(logcat_write_fd_);
}

FastThread::Input& FastThread::InputOf(Pipe pipe) {
    switch (pipe) {
        case Pipe::kCmd:
            return cmd_;
        case Pipe::kSlog:
            return slog_;
        case Pipe::kLogcat:
            return logcat_;
    }
    return logcat_;
}

void FastThread::OpenNamedPipes() {
    SatlogdLog(4, "%s::%s()...\n", kWhere, "OpenNamedPipes");
    const std::string cmd_path = base_path_ + ".cmd";
    const std::string logcat_path = base_path_ + ".logcat";
    // All three exist before the first blocking open, so that a writer
    // never makes a plain file in their place.
    GpsHalCreateFifo(cmd_path.c_str(), kPrivateFifoMode);
    GpsHalCreateFifo(base_path_.c_str(), kPrivateFifoMode);
    GpsHalCreateFifo(logcat_path.c_str(), kLogcatFifoMode);
    // Blocking opens: each waits for the daemon's write end, in the order
    // the daemon opens them.
    cmd_.fd = GpsHalOpenFifo(cmd_path.c_str(), false, false, true, kPrivateFifoMode);
    cmd_.fill = 0;
    if (cmd_.fd != -1) {
        slog_.fd = GpsHalOpenFifo(base_path_.c_str(), false, false, true, kPrivateFifoMode);
        slog_.fill = 0;
    }
    SATLOGD_ASSERT(cmd_.fd != -1 && slog_.fd != -1);
    // A smaller pipe (the system's ceiling may be lower) only costs speed.
    if (fcntl(slog_.fd, F_SETPIPE_SZ, kLinePipeSize) < 0) {
        SatlogdLog(4, "%s: F_SETPIPE_SZ(%d) failed, errno = %d\n", kWhere, kLinePipeSize, errno);
    }
    const int pipe_size = fcntl(cmd_.fd, F_GETPIPE_SZ);
    cmd_pipe_size_ = pipe_size > 0 ? static_cast<size_t>(pipe_size) : kDefaultPipeSize;
    if (logcat_.fd == -1) {
        logcat_.fd = GpsHalOpenFifo(logcat_path.c_str(), false, true, true, kLogcatFifoMode);
        SATLOGD_ASSERT(logcat_.fd != -1);
        // Our own write end keeps the logcat pipe from ever reporting its end.
        logcat_write_fd_ = GpsHalOpenFifo(logcat_path.c_str(), true, true, true, kLogcatFifoMode);
    }
    SatlogdLog(4, "%s::%s() (done)\n", kWhere, "OpenNamedPipes");
}

void FastThread::ReleaseMutex() {
    if (holds_mutex_) {
        holds_mutex_ = false;
        slow_.Unlock();
    }
}

void FastThread::HoldMutex() {
    if (!holds_mutex_) {
        slow_.Lock();
        holds_mutex_ = true;
    }
}

void FastThread::WakeAndRelease() {
    if (!holds_mutex_ && !handed_on_) {
        return;
    }
    // Lines alone, to a writing thread that is taking lines anyway: the
    // lock is left alone. Reads of a few pages a round took it many
    // thousand times a second, and the writing thread waited for it.
    if (!holds_mutex_ && slow_.SeesNewLines()) {
        handed_on_ = false;
        return;
    }
    HoldMutex();
    slow_.WakeLocked();
    handed_on_ = false;
    ReleaseMutex();
}

void FastThread::ClosePipe(Pipe pipe) {
    Input& input = InputOf(pipe);
    // A last line without its line feed is still handed on.
    if (input.fill > 0) {
        HandOn(pipe, input.data, input.fill);
        input.fill = 0;
    }
    GpsHalCloseFd(input.fd);
    input.fd = -1;
}

void FastThread::HandOn(Pipe pipe, const char* line, size_t length) {
    handed_on_ = true;
    switch (pipe) {
        case Pipe::kCmd: {
            HoldMutex();
            const size_t shown = length > 0 && line[length - 1] == '\n' ? length - 1 : length;
            SatlogdLog(4, "read %.*s\n", static_cast<int>(shown), line);
            slow_.AddCmdLineLocked(line, length);
            return;
        }
        case Pipe::kSlog: {
            uint32_t number = 0;
            if (ParseLineNumber(line, length, &number)) {
                last_received_ = number;
            }
            break;
        }
        case Pipe::kLogcat:
            break;
    }
    // Lines go into the ring without the lock; only a lost one is noted
    // under it, and the lock goes back at once, so that a writing thread
    // behind a full ring is not held up as well.
    if (!slow_.AddLine(line, length)) {
        const bool held = holds_mutex_;
        HoldMutex();
        slow_.LineLostLocked(line, length);
        if (!held) {
            ReleaseMutex();
        }
    }
}

size_t FastThread::ReadPipe(Pipe pipe) {
    const size_t got = FillInput(pipe);
    HandOnLines(pipe);
    return got;
}

size_t FastThread::FillInput(Pipe pipe) {
    Input& input = InputOf(pipe);
    if (input.fd == -1) {
        return 0;
    }
    const size_t room = kReadSize - input.fill;
    const ssize_t got = read(input.fd, input.data + input.fill, room);
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) {
            return 0;
        }
        if (pipe == Pipe::kLogcat) {
            SatlogdLog(0, "%s: read(fd%d, buf, %d) returned %d, errno=%d.\n", "ReadFromLogcatPipe",
                       input.fd, static_cast<int>(room), static_cast<int>(got), errno);
            SATLOGD_ASSERT(got >= 0);
        }
        SatlogdLog(0, "%s: read(%d, buf, %d) returned %d, errno=%d.\n", kWhere, input.fd,
                   static_cast<int>(room), static_cast<int>(got), errno);
        ClosePipe(pipe);
        return 0;
    }
    if (got == 0) {
        if (pipe != Pipe::kLogcat) {
            SatlogdLog(4, "%s: %s pipe closed by peer\n", kWhere,
                       pipe == Pipe::kCmd ? "cmd" : "slog");
            ClosePipe(pipe);
        }
        return 0;
    }
    input.fill += static_cast<size_t>(got);
    return static_cast<size_t>(got);
}

void FastThread::HandOnLines(Pipe pipe) {
    Input& input = InputOf(pipe);
    size_t start = 0;
    for (;;) {
        // A line is looked for within the longest from its start; without a
        // line feed there, the longest is handed on as a piece of its own.
        const size_t window = std::min(input.fill - start, kPipeBufferSize);
        const char* newline = static_cast<const char*>(memchr(input.data + start, '\n', window));
        if (newline != nullptr) {
            const size_t end = static_cast<size_t>(newline - input.data) + 1;
            HandOn(pipe, input.data + start, end - start);
            start = end;
        } else if (window == kPipeBufferSize) {
            HandOn(pipe, input.data + start, window);
            start += window;
        } else {
            break;
        }
    }
    memmove(input.data, input.data + start, input.fill - start);
    input.fill -= start;
}

void FastThread::DrainCommands() {
    // The daemon writes a command before the line it is numbered for, so
    // every command meant for the lines just read is in the command pipe by
    // now; it must reach the list before the writing thread can take those
    // lines, or they would be written without it. What was there then is at
    // most one pipe's worth.
    for (size_t taken = 0; taken < cmd_pipe_size_;) {
        const size_t got = ReadPipe(Pipe::kCmd);
        if (got == 0) {
            return;
        }
        taken += got;
    }
}

bool FastThread::ReadRound(bool with_logcat) {
    bool any = ReadPipe(Pipe::kCmd) > 0;
    const size_t got = FillInput(Pipe::kSlog);
    if (got > 0) {
        any = true;
        // The writing thread may take a line as soon as it is in the ring,
        // so the commands for the lines just read go to the list first.
        DrainCommands();
    }
    ReleaseMutex();
    HandOnLines(Pipe::kSlog);
    if (with_logcat) {
        any = ReadPipe(Pipe::kLogcat) > 0 || any;
    }
    // One wake-up per round, however long the writer keeps the pipes full.
    WakeAndRelease();
    PauseAfterShortRead(got);
    return any;
}

void FastThread::PauseAfterShortRead(size_t got) {
    // A reader that keeps up takes a few lines a round: three reads, a
    // look at the lock and often a wake-up of the writing thread for each
    // few lines, and every read of the line pipe contends with the writer
    // for it, so the writer, one write a line, slowed down. What was read is
    // handed on and the writing thread woken before the pause, so a lone
    // line is not held back by it; an empty read means the stream paused
    // and the reader waits in select instead.
    if (got == 0 || got >= kShortReadBytes) {
        return;
    }
    const struct timespec pause { 0, kShortReadPauseNs };
    nanosleep(&pause, nullptr);
}

void FastThread::Run() {
    SatlogdLog(4, "PIPE=%s", base_path_.c_str());
    OpenNamedPipes();
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        int highest = -1;
        for (const Input* input : {&cmd_, &slog_, &logcat_}) {
            if (input->fd != -1) {
                FD_SET(input->fd, &readable);
                highest = std::max(highest, input->fd);
            }
        }
        const int result = select(highest + 1, &readable, nullptr, nullptr, nullptr);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            SatlogdLog(0, "%s: select(...) returned error %d, errno = %d\n", kWhere, result, errno);
            SATLOGD_ASSERT(result >= 0);
        }
        if (result == 0) {
            SatlogdLog(0, "%s: select(...) returned %d, errno = %d\n", kWhere, result, errno);
            SATLOGD_ASSERT(result != 0);
        }
        while (cmd_.fd != -1 && slog_.fd != -1 && ReadRound(true)) {
        }
        if (cmd_.fd != -1 && slog_.fd != -1) {
            continue;
        }
        SatlogdLog(
            4, "%s: Read the rest of data from pipes, m_cmdPipeFd = fd%d, m_slogPipeFd = fd%d\n",
            kWhere, cmd_.fd, slog_.fd);
        while (ReadRound(false)) {
        }
        ClosePipe(Pipe::kCmd);
        ClosePipe(Pipe::kSlog);
        char command[32];
        const int length =
            snprintf(command, sizeof(command), "%010u SetGpsdPid\t-1", last_received_ + 1);
        HoldMutex();
        slow_.AddCmdLineLocked(command, static_cast<size_t>(length));
        slow_.EndSessionLocked();
        WakeAndRelease();
        OpenNamedPipes();
    }
}

}  // namespace satlogd
