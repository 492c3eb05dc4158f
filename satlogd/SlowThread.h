#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include <sys/uio.h>

#include "satlogd/LinesRingBuffer.h"
#include "satlogd/Log.h"

namespace satlogd {

// The writing side: takes lines out of the ring, runs the commands by line
// number and does all file work.
class SlowThread {
  public:
    SlowThread();
    ~SlowThread();
    SlowThread(const SlowThread&) = delete;
    SlowThread& operator=(const SlowThread&) = delete;

    // Starts the thread; asserts when it cannot.
    void Start();

    // The lock guards the command list and the session bookkeeping; lines
    // pass through the ring without it.
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    // From the reading thread, with or without the lock. False when the line
    // did not fit; the reader then reports it with LineLostLocked.
    bool AddLine(const char* text, size_t length);
    // With the lock held.
    void LineLostLocked(const char* text, size_t length);
    void AddCmdLineLocked(const char* line, size_t length);
    // The positioning daemon went away: what it sent so far is one session.
    // The next daemon numbers its lines from 1 again, so its lines and
    // commands are kept apart from those of the daemon before it.
    void EndSessionLocked();

    // With the lock held, so that the thread's last look at the ring and its
    // going idle are one step to the reader.
    void WakeLocked();
    // Without the lock, after lines were added: true when the thread is
    // taking lines and will see them before it goes idle, so that no
    // wake-up (and no wait for the lock) is needed.
    bool SeesNewLines() const;
    // Async-signal-safe: the thread closes the file and ends the process.
    void RequestExit();

    Log& log() { return log_; }

  private:
    struct Command {
        uint32_t session = 0;
        uint32_t number = 0;
        std::string text;
    };

    static void* Starter(void* self);
    void Run();
    void WriteOneLine(const char* line, size_t length);
    // Hands the lines gathered so far to the log in one write.
    void FlushPending();
    // Between two takes of a stream: waits a little for a larger batch.
    void GatherMore();
    void WriteSkipped(uint32_t number);
    void WriteLost(uint32_t number);
    void RunDueCommands(uint32_t number);
    void Execute(const Command& command);
    // Under the lock: true when the next line to take belongs to a later session.
    bool AtSessionEndLocked() const;
    void FinishSession();

    // A take's limits: a write of short lines is as large as the kernel
    // takes in one call, and a take keeps no more of the ring from the
    // reader than a pause gathers twice over.
    static constexpr size_t kTakeBatchLines = 1024;
    static constexpr size_t kTakeBytes = 256 * 1024;
    // A take of a stream waits for this many bytes in the ring, but at most
    // once and for this long: at a full-speed writer's 700 MB/s a pause
    // gathers about a batch, and a slow stream waits no longer.
    static constexpr size_t kGatherBytes = 128 * 1024;
    static constexpr long kGatherPauseNs = 150 * 1000;
    // The highest numbered line the ring had no room for.
    struct Lost {
        bool any = false;
        uint32_t number = 0;
    };
    struct SessionEnd {
        uint64_t lines_stored = 0;
        Lost lost;
    };

    int wake_read_fd_ = -1;
    int wake_write_fd_ = -1;
    Log log_;
    LinesRingBuffer lines_;
    std::list<Command> commands_;
    // Session bookkeeping, under the lock: the session being read, the
    // session being written, the line lost last in the session being read,
    // and for each ended session the count of stored lines and its lost line
    // at its end.
    uint32_t read_session_ = 0;
    uint32_t write_session_ = 0;
    Lost lost_;
    // Lines stored so far (the reading thread's own) and taken so far (this
    // thread's own).
    uint64_t lines_stored_ = 0;
    uint64_t lines_taken_ = 0;
    std::list<SessionEnd> session_ends_;
    std::mutex mutex_;
    // Set under the lock while the thread takes lines, cleared in the same
    // hold in which it finds the ring empty, also after the clearing; the
    // reader may read it without the lock (SeesNewLines).
    std::atomic<bool> busy_{false};
    std::atomic<bool> exit_requested_{false};
    // Bumped under the lock whenever a command is added; the writing
    // thread's view of the list's front holds while it is unchanged.
    std::atomic<uint32_t> commands_generation_{0};
    uint32_t commands_seen_ = ~0u;
    bool front_known_ = false;
    uint32_t front_number_ = 0;
    uint32_t last_written_ = 0;
    uint32_t skipped_total_ = 0;
    bool written_since_flush_ = false;
    // The batch the writing thread found in the ring, written unlocked
    // straight from the ring's storage, and released once written.
    LinesRingBuffer::Span batch_[kTakeBatchLines];
    char wrapped_[MAX_LINE_SIZE];
    // The batch's line texts without their numbers, gathered for one write
    // to the log rather than one a line; a line without its line feed gets
    // one as a piece of its own. Anything else that goes to the log (a gap
    // report, a command) hands these on first, so the file keeps the
    // stream's order; so does a rotation falling between them; and so does
    // the batch's release, which gives their bytes back to the reader.
    struct iovec pending_[2 * kTakeBatchLines];
    int pending_pieces_ = 0;
    uint32_t pending_lines_ = 0;
};

// True when `text` starts with exactly ten digits and a blank; the number
// goes to `*number`.
bool ParseLineNumber(const char* text, size_t length, uint32_t* number);

}  // namespace satlogd
