#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace satlogd::testing {

using std::chrono::milliseconds;
// Every wait is for a condition; its bound is reached only by a test that
// fails anyway. It stays well past what the heaviest test needs on a machine
// loaded with sanitized tests run side by side (over 13 s seen), and below
// the test runner's own time-out.
inline constexpr milliseconds kGenerousWait{120000};

// Polls `done` until it holds or `timeout` passed.
bool WaitUntil(const std::function<bool()>& done, milliseconds timeout = kGenerousWait);

// A `satlogd` process started from the built program with the current
// environment (so under the test's platform root); its standard output and
// error go to files, or its standard output to a pipe that the test reads
// when it wants to (a console nobody reads stalls the writing thread).
// Killed and reaped when the object goes away.
class SatlogdProcess {
  public:
    SatlogdProcess(const std::vector<std::string>& arguments, const std::string& output_directory,
                   bool stdout_to_pipe = false);
    ~SatlogdProcess();
    SatlogdProcess(const SatlogdProcess&) = delete;
    SatlogdProcess& operator=(const SatlogdProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the exit; the status as waitpid gives it, or -1 on time-out.
    int WaitExit(milliseconds timeout = kGenerousWait);
    std::string Stdout() const;
    std::string Stderr() const;
    // Where its standard error (satlogd's own log) goes.
    const std::string& StderrPath() const { return stderr_path_; }
    // With the pipe: what it holds now, without waiting.
    // At most `at_most` bytes of it, in one read: a slow reader.
    std::string TakeSomeStdout(size_t at_most);
    std::string TakeStdout();

  private:
    pid_t pid_ = -1;
    int stdout_pipe_ = -1;
    bool reaped_ = false;
    std::string stdout_path_;
    std::string stderr_path_;
};

// Plays the positioning daemon on the pipes below `base`: opens the command
// pipe, then the line pipe, for writing (waiting, within a bound, for the
// reader), and writes numbered lines.
class FakeDaemon {
  public:
    explicit FakeDaemon(const std::string& base);
    ~FakeDaemon();
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    bool connected() const { return cmd_fd_ >= 0 && line_fd_ >= 0; }
    // The line pipe's write end, for a writer of its own.
    int line_fd() const { return line_fd_; }
    void Line(unsigned number, const std::string& text);
    void Command(unsigned number, const std::string& text);
    // Writes `text` to the command pipe as it is.
    void RawCommand(const std::string& text);
    // Writes `text` to the line pipe as it is, in as few writes as the pipe takes.
    void RawLines(const std::string& text);
    // Bytes written to the line pipe that satlogd has not read yet.
    size_t LinesUnread() const;
    // Closes both pipes, as a daemon that exits.
    void Disconnect();

  private:
    int cmd_fd_ = -1;
    int line_fd_ = -1;
};

// Opens a FIFO for writing once a reader is there; -1 after `timeout`.
int OpenFifoWriter(const std::string& path, milliseconds timeout = kGenerousWait);

// The ".txt" files of a directory, by name.
std::map<std::string, std::string> LogFiles(const std::string& directory);
// The text without the notes satlogd writes after a slow file operation: a
// loaded machine may make any operation slow.
std::string WithoutTimingLines(const std::string& text);
// Every ".txt" file's content, in name order, joined.
std::string AllLogText(const std::string& directory);

}  // namespace satlogd::testing
