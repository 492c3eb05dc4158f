#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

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

    // The reader holds the lock while it hands on a batch.
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    // Both with the lock held.
    bool AddLineLocked(const char* text, size_t length) { return lines_.AddLine(text, length); }
    void AddCmdLineLocked(const char* line, size_t length);

    void Wake();
    // Async-signal-safe: the thread closes the file and ends the process.
    void RequestExit();

    Log& log() { return log_; }

  private:
    struct Command {
        uint32_t number;
        std::string text;
    };

    static void* Starter(void* self);
    void Run();
    void WriteOneLine(const char* line, size_t length);
    void WriteSkipped(uint32_t number);
    void RunDueCommands(uint32_t number);
    void Execute(const Command& command);

    int wake_read_fd_ = -1;
    int wake_write_fd_ = -1;
    Log log_;
    LinesRingBuffer lines_;
    std::list<Command> commands_;
    std::mutex mutex_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> exit_requested_{false};
    uint32_t last_written_ = 0;
    uint32_t skipped_total_ = 0;
    bool written_since_flush_ = false;
};

// True when `text` starts with exactly ten digits and a blank; the number
// goes to `*number`.
bool ParseLineNumber(const char* text, size_t length, uint32_t* number);

}  // namespace satlogd
