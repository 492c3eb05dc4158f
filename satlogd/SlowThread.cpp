#include "satlogd/SlowThread.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "satlogd/SatlogdPlatform.h"
#include "platform/CoverageFlush.h"

namespace satlogd {
namespace {

constexpr size_t kNumberLength = 10;
constexpr size_t kNumberPrefixLength = kNumberLength + 1;
constexpr uint32_t kMaxSkip = 2000000000u;
constexpr uint32_t kDueWindow = 0x7FFFFFFEu;
constexpr size_t kDirectoryLimit = 255;

}  // namespace

bool ParseLineNumber(const char* text, size_t length, uint32_t* number) {
    if (length < kNumberPrefixLength || text[kNumberLength] != ' ') {
        return false;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < kNumberLength; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    // Ten digits can exceed 32 bits; the number wraps like the writer's counter.
    *number = static_cast<uint32_t>(value);
    return true;
}

SlowThread::SlowThread() {
    int ends[2];
    SATLOGD_ASSERT(pipe2(ends, O_CLOEXEC) == 0);
    wake_read_fd_ = ends[0];
    wake_write_fd_ = ends[1];
    SATLOGD_ASSERT(GpsHalSetNonBlock(wake_write_fd_, true) == 0);
}

SlowThread::~SlowThread() {
    GpsHalCloseFd(wake_read_fd_);
    GpsHalCloseFd(wake_write_fd_);
}

void SlowThread::Start() {
    pthread_t thread;
    const int result = pthread_create(&thread, nullptr, &SlowThread::Starter, this);
    if (result != 0) {
        SatlogdLog(0, "%s: pthread_create() returned %d, errno = %d\n", "SlowThread", result,
                   errno);
        SATLOGD_ASSERT(result == 0);
    }
    // The thread ends the process itself; nobody waits for it.
    pthread_detach(thread);
}

void* SlowThread::Starter(void* self) {
    static_cast<SlowThread*>(self)->Run();
    return nullptr;
}

bool SlowThread::AddLine(const char* text, size_t length) {
    if (!lines_.AddLine(text, length)) {
        return false;
    }
    ++lines_stored_;
    return true;
}

void SlowThread::LineLostLocked(const char* text, size_t length) {
    // Lost lines are reported before the next written one; when none
    // follows, before the thread goes idle, so that neither the report nor a
    // command numbered after them waits for another line.
    uint32_t number = 0;
    if (ParseLineNumber(text, length, &number)) {
        lost_ = Lost{true, number};
    }
}

void SlowThread::EndSessionLocked() {
    session_ends_.push_back(SessionEnd{lines_stored_, lost_});
    lost_ = Lost{};
    ++read_session_;
}

bool SlowThread::AtSessionEndLocked() const {
    return !session_ends_.empty() && session_ends_.front().lines_stored == lines_taken_;
}

void SlowThread::FinishSession() {
    // Whatever the ended daemon still asked for runs now, in order; the
    // next daemon's numbers start afresh.
    for (;;) {
        Command command;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            front_known_ = false;
            commands_seen_ = ~commands_generation_.load(std::memory_order_relaxed);
            if (commands_.empty() || commands_.front().session != write_session_) {
                session_ends_.pop_front();
                ++write_session_;
                last_written_ = 0;
                return;
            }
            command = std::move(commands_.front());
            commands_.pop_front();
        }
        Execute(command);
    }
}

void SlowThread::AddCmdLineLocked(const char* line, size_t length) {
    uint32_t number = 0;
    if (!ParseLineNumber(line, length, &number)) {
        SatlogdLog(0, "%s: %s() Cannot parse cmd line [%.*s]\n", "SlowThread", "AddCmdLine",
                   static_cast<int>(length), line);
        return;
    }
    std::string text(line + kNumberPrefixLength, length - kNumberPrefixLength);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    Command command{read_session_, number, std::move(text)};
    // Sorted by session, then by number; equal ones keep their arrival order.
    const auto later = [&](const Command& other) {
        return other.session > command.session ||
               (other.session == command.session && other.number > command.number);
    };
    commands_generation_.fetch_add(1, std::memory_order_release);
    if (commands_.empty() || !later(commands_.back())) {
        commands_.push_back(std::move(command));
        return;
    }
    for (auto it = commands_.begin(); it != commands_.end(); ++it) {
        if (later(*it)) {
            commands_.insert(it, std::move(command));
            return;
        }
    }
}

void SlowThread::WakeLocked() {
    // A busy thread looks at the ring again before it goes idle, under this
    // lock: what was just handed on is seen either way.
    if (busy_) {
        return;
    }
    const char byte = 0;
    if (write(wake_write_fd_, &byte, 1) < 0) {
        // A full wake-up pipe already holds a wake-up.
    }
}

bool SlowThread::SeesNewLines() const {
    // Pairs with the thread's second look at the ring after its flag went
    // down: the lines just added are in the ring before the flag is read.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return busy_.load(std::memory_order_relaxed);
}

void SlowThread::RequestExit() {
    // From the signal handler: no lock, so the wake-up goes in regardless.
    exit_requested_.store(true);
    const char byte = 0;
    if (write(wake_write_fd_, &byte, 1) < 0) {
        // A full wake-up pipe already holds a wake-up.
    }
}

void SlowThread::Run() {
    for (;;) {
        if (exit_requested_.load()) {
            log_.CloseFile();
            log_.WaitForRecovery();
            fflush(nullptr);
            platform::FlushCoverageCounters();
            _exit(0);
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(wake_read_fd_, &readable);
        struct timeval timeout {
            1, 0
        };
        const int result = select(wake_read_fd_ + 1, &readable, nullptr, nullptr, &timeout);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            SatlogdLog(0, "%s: select(...) returned error %d, errno = %d\n", "SlowThread", result,
                       errno);
            SATLOGD_ASSERT(result >= 0);
        }
        if (result == 0) {
            if (written_since_flush_) {
                log_.Flush();
                written_since_flush_ = false;
            }
        } else {
            char drain[128];
            if (read(wake_read_fd_, drain, sizeof(drain)) < 0) {
                // Nothing to drain after all; the lines are looked at anyway.
            }
        }
        for (bool streaming = false;; streaming = true) {
            if (streaming) {
                GatherMore();
            }
            // The lock is held only to see where the session ends and, with
            // the ring empty, to go idle; the lines themselves leave the ring
            // a batch at a time without it, while the reader adds more.
            size_t limit = kTakeBatchLines;
            bool session_end = false;
            bool idle = false;
            Lost lost;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                busy_ = true;
                if (AtSessionEndLocked()) {
                    session_end = true;
                    lost = session_ends_.front().lost;
                    session_ends_.front().lost = Lost{};
                } else if (!session_ends_.empty()) {
                    // The ended session's lines are all in the ring already.
                    limit = std::min<uint64_t>(limit,
                                               session_ends_.front().lines_stored - lines_taken_);
                } else if (lines_.Empty()) {
                    // A reader that added lines and then found the thread
                    // busy did not wake it: the ring is looked at once more
                    // after the flag is down, so that one of the two sees
                    // the other.
                    busy_.store(false);
                    std::atomic_thread_fence(std::memory_order_seq_cst);
                    if (lines_.Empty()) {
                        // Every line received so far is written or lost: the
                        // last lost one can be reported now.
                        lost = lost_;
                        lost_ = Lost{};
                        idle = true;
                    } else {
                        busy_.store(true);
                    }
                }
            }
            size_t count = 0;
            if (!session_end && !idle) {
                count = lines_.PeekLines(batch_, limit, kTakeBytes, wrapped_);
                lines_taken_ += count;
            }
            for (size_t i = 0; i < count; ++i) {
                WriteOneLine(batch_[i].text, batch_[i].length);
            }
            FlushPending();
            lines_.ReleaseLines();
            if (lost.any) {
                WriteLost(lost.number);
            }
            if (session_end) {
                FinishSession();
                continue;
            }
            if (idle) {
                break;
            }
        }
        RunDueCommands(last_written_ + 1);
    }
}

void SlowThread::GatherMore() {
    // Lines that keep coming while the last batch was written: a stream.
    // Taken as they trickle in, they went to the file a few a write, and a
    // small write into the page cache costs several times a large one per
    // byte: the thread was busy all the time keeping up, with nothing left
    // for a stall. A short wait lets a write's worth gather first. An empty
    // ring means the stream ended: no wait then, and none for the first
    // take after a wake-up, so a lone line is never held back.
    const size_t waiting = lines_.Waiting();
    if (waiting == 0 || waiting >= kGatherBytes) {
        return;
    }
    const struct timespec pause { 0, kGatherPauseNs };
    nanosleep(&pause, nullptr);
}

void SlowThread::WriteSkipped(uint32_t number) {
    const uint32_t distance = number - last_written_;
    if (distance < 2 || distance > kMaxSkip) {
        return;
    }
    FlushPending();
    char text[64];
    const int length = snprintf(text, sizeof(text), "Skipped SLOG lines: %u\n", distance - 1);
    log_.WriteLine(text, static_cast<size_t>(length), 1);
    skipped_total_ += distance - 1;
}

void SlowThread::WriteLost(uint32_t number) {
    // Only when the lost line comes after the last written one: a line
    // written after it already reported the gap.
    const uint32_t distance = number - last_written_;
    if (distance == 0 || distance >= kMaxSkip) {
        return;
    }
    WriteSkipped(number + 1);
    last_written_ = number;
}

void SlowThread::WriteOneLine(const char* line, size_t length) {
    uint32_t number = 0;
    if (ParseLineNumber(line, length, &number)) {
        WriteSkipped(number);
        last_written_ = number;
        RunDueCommands(number);
        line += kNumberPrefixLength;
        length -= kNumberPrefixLength;
    }
    if (length == 0) {
        return;
    }
    if (pending_lines_ >= log_.LinesBeforeRotation() ||
        pending_pieces_ + 2 > static_cast<int>(std::size(pending_))) {
        FlushPending();
    }
    pending_[pending_pieces_++] = iovec{const_cast<char*>(line), length};
    // A line cut to the buffer's longest still ends its own line in the file.
    if (line[length - 1] != '\n') {
        static char line_feed = '\n';
        pending_[pending_pieces_++] = iovec{&line_feed, 1};
    }
    ++pending_lines_;
    written_since_flush_ = true;
}

void SlowThread::FlushPending() {
    if (pending_pieces_ == 0) {
        return;
    }
    log_.WriteLines(pending_, pending_pieces_, pending_lines_);
    pending_pieces_ = 0;
    pending_lines_ = 0;
}

void SlowThread::RunDueCommands(uint32_t number) {
    // Called for every line: while the list is as last seen and its front
    // is not due, the reader's lock is left alone.
    if (commands_seen_ == commands_generation_.load(std::memory_order_acquire) &&
        (!front_known_ || number - front_number_ > kDueWindow)) {
        return;
    }
    for (;;) {
        Command command;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            commands_seen_ = commands_generation_.load(std::memory_order_relaxed);
            front_known_ = !commands_.empty() && commands_.front().session == write_session_;
            front_number_ = front_known_ ? commands_.front().number : 0;
            if (!front_known_ || number - front_number_ > kDueWindow) {
                return;
            }
            command = std::move(commands_.front());
            commands_.pop_front();
            front_known_ = false;
            commands_seen_ = ~commands_seen_;
        }
        Execute(command);
    }
}

void SlowThread::Execute(const Command& command) {
    // The lines before the command's number are in the log before it acts.
    FlushPending();
    SatlogdLog(4, "exec %010u %.*s\n", command.number, static_cast<int>(command.text.size()),
               command.text.c_str());
    std::string fields = command.text;
    const char* separators = "\t\r\n";
    char* save = nullptr;
    const char* name = strtok_r(fields.data(), separators, &save);
    const char* argument = name != nullptr ? strtok_r(nullptr, separators, &save) : nullptr;
    const std::string verb = name != nullptr ? name : "";
    if (verb == "Close") {
        WriteSkipped(command.number);
        if (skipped_total_ != 0) {
            char text[64];
            const int length =
                snprintf(text, sizeof(text), "Skipped SLOG lines (total): %u\n", skipped_total_);
            log_.WriteLine(text, static_cast<size_t>(length), 1);
            skipped_total_ = 0;
        }
        log_.CloseFile();
        return;
    }
    const bool known = verb == "SetLogDir" || verb == "SetPrintToConsole" ||
                       verb == "SetLogLineThreshold" || verb == "SetGpsdPid";
    if (!known) {
        SatlogdLog(0, "%s: Unsupported cmd: \"%s\"\n", "SlowThread", verb.c_str());
        return;
    }
    if (argument == nullptr) {
        return;
    }
    if (verb == "SetLogDir") {
        log_.SetLogDir(std::string(argument).substr(0, kDirectoryLimit));
    } else if (verb == "SetPrintToConsole") {
        log_.SetPrintToConsole(strtol(argument, nullptr, 10) != 0);
    } else if (verb == "SetLogLineThreshold") {
        log_.SetLineThreshold(static_cast<uint32_t>(strtoul(argument, nullptr, 10)));
    } else {
        log_.PrintPid(static_cast<int>(strtol(argument, nullptr, 10)));
    }
}

}  // namespace satlogd
