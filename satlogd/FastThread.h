#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "satlogd/SlowThread.h"

namespace satlogd {

// The reading side, on the main thread: takes lines and commands off the
// pipes into memory and never touches storage.
class FastThread {
  public:
    FastThread(SlowThread& slow, std::string base_path);
    ~FastThread();
    FastThread(const FastThread&) = delete;
    FastThread& operator=(const FastThread&) = delete;

    // Runs for the life of the process.
    [[noreturn]] void Run();

    // The longest line the reader hands on; a longer one is cut into pieces
    // of this length.
    static constexpr size_t kPipeBufferSize = 4096;
    // Bytes one read() takes off a pipe: two pages. The pipe keeps the
    // pages a read empties, two of them, for its writer's next writes; a
    // larger read hands the rest back to the system, and the writer then
    // pays for fresh pages, which the system clears first: with 1024-byte
    // lines, reads of 128 KB had the positioning daemon's side spend a fifth
    // of its time there, against a twentieth behind `cat`.
    static constexpr size_t kReadSize = 8 * 1024;
    // What the line pipe is asked to hold: a writer at full speed blocks,
    // and both sides switch, once per this many bytes rather than per 64 KB.
    static constexpr int kLinePipeSize = 1024 * 1024;
    // A read that found the line pipe this short of a full read means the
    // reader is ahead of its writer: a pause this long lets the pipe fill
    // before the next round, which the pipe holds many times over even at
    // a full-speed writer's rate.
    static constexpr size_t kShortReadBytes = kReadSize / 2;
    static constexpr long kShortReadPauseNs = 100 * 1000;

  private:
    enum class Pipe { kCmd, kSlog, kLogcat };
    // Between two rounds of a stream.
    void PauseAfterShortRead(size_t got);
    struct Input {
        int fd = -1;
        char data[kReadSize + 1];
        size_t fill = 0;
    };

    void OpenNamedPipes();
    // Bytes taken off the pipe; 0 when it gave none. Reads and hands on.
    size_t ReadPipe(Pipe pipe);
    // The two halves of ReadPipe.
    size_t FillInput(Pipe pipe);
    void HandOnLines(Pipe pipe);
    // One read per pipe; true when any pipe gave data.
    bool ReadRound(bool with_logcat);
    void DrainCommands();
    void HandOn(Pipe pipe, const char* line, size_t length);
    void HoldMutex();
    void ReleaseMutex();
    // Wakes the writing thread when anything was handed on since the last
    // wake-up, and lets the lock go.
    void WakeAndRelease();
    void ClosePipe(Pipe pipe);
    Input& InputOf(Pipe pipe);

    SlowThread& slow_;
    std::string base_path_;
    Input cmd_;
    Input slog_;
    Input logcat_;
    int logcat_write_fd_ = -1;
    size_t cmd_pipe_size_ = 0;
    uint32_t last_received_ = 0;
    bool holds_mutex_ = false;
    bool handed_on_ = false;
};

}  // namespace satlogd
