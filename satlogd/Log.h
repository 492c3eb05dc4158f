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

    // Writes the text as it is and counts `count` lines.
    void WriteLine(const char* text, size_t length, uint32_t count);
    void RotateFiles();
    void OpenNewFile();
    void PrintPid(int pid);
    void Flush();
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
    void WriteTiming(const char* operation, uint32_t start_ms);
    void PrintLogFileHeader();
    void MoveLeftovers(const std::string& temporary_directory);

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
};

}  // namespace satlogd
