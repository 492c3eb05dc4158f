#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

namespace satlogd {

// The log file writer: files are built under a temporary name in the ".tmp"
// subdirectory of the log directory and take their final ".txt" name in the
// log directory when they are closed.
class Log {
  public:
    using Clock = uint32_t (*)();

    // `clock` is the monotonic millisecond clock used to time file work
    // (null: the system's).
    explicit Log(Clock clock = nullptr);
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Writes the text as it is and counts `count` lines; the caller keeps
    // `count` within LinesBeforeRotation(), so that a rotation falls between
    // calls.
    void WriteLine(const char* text, size_t length, uint32_t count);
    // How many lines the next WriteLine may carry: the file it goes to
    // (the open one, or the one it opens) takes that many before the next
    // rotation.
    uint64_t LinesBeforeRotation() const;
    void RotateFiles();
    void OpenNewFile();
    void PrintPid(int pid);
    void Flush();
    // Closes the file under its final name; when it returns, every file
    // closed so far is complete on disk and named.
    void CloseFile();
    // Waits for a running copy of a deleted file to finish.
    void WaitForRecovery();

    void SetLogDir(const std::string& directory);
    void SetPrintToConsole(bool on) { print_to_console_ = on; }
    void SetLineThreshold(uint32_t lines) { line_threshold_ = lines; }

    // The temporary directory of the current log directory (before
    // resolution against the platform root).
    std::string TemporaryDirectory() const;
    bool file_open() const { return file_ != nullptr; }
    // Test hook: where print-to-console lines go (standard output by default).
    void SetConsoleForTest(FILE* console) { console_ = console; }

  private:
    // A file closed at a rotation: flushed, synced and renamed to its final
    // name on a thread of its own, so that lines go on into the next file
    // meanwhile.
    struct Closing {
        FILE* file = nullptr;
        std::string target_path;
        std::string final_path;
    };

    void WriteTiming(const char* operation, uint32_t start_ms);
    void WriteTiming(FILE* file, const char* operation, uint32_t start_ms) const;
    void PrintLogFileHeader();
    void MoveLeftovers(const std::string& temporary_directory);
    void Close(bool in_background);
    void FinishClose(const Closing& closing);
    void WaitForBackgroundClose();

    Clock clock_;
    uint32_t lines_ = 0;
    FILE* file_ = nullptr;
    std::string log_directory_;
    std::string final_path_;
    bool print_to_console_ = false;
    uint32_t line_threshold_ = 0;
    int gpsd_pid_ = -1;
    bool open_failed_ = false;
    FILE* console_ = stdout;
    std::thread recovery_;
    std::thread closer_;
    // The temporary file's name while its background close runs: it is no
    // leftover.
    std::string closing_name_;
};

}  // namespace satlogd
