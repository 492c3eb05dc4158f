#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "gpsd/IVlmrGpsHalLog.h"

namespace velmora {

// The file back end: rotating log files that are written in the ".tmp"
// subdirectory of the log directory and get their final name when closed.
class VlmrGpsHalLog : public IVlmrGpsHalLog {
  public:
    VlmrGpsHalLog() = default;
    ~VlmrGpsHalLog() override;

    void Open() override;
    void SetEnabled(bool on) override;
    void SetLogDir(const char* directory) override;
    void SetPrintToConsole(bool on) override;
    void SetLogLineThreshold(int lines) override;
    void WriteLineFmtV(int level, const char* format, va_list args,
                       bool in_signal_handler) override;
    void Close() override;

    // Test hook: where print-to-console lines go (standard output by default).
    void SetConsoleForTest(FILE* console) { console_ = console; }

  private:
    void RotateLocked();
    void OpenNewFileLocked();
    void CloseLocked();

    // Every instance shares one lock, as all write into the same directory.
    static std::mutex& ClassMutex();

    uint32_t line_count_ = 0;
    FILE* file_ = nullptr;
    bool opened_ = false;
    std::string log_directory_ = "/var/log/lx";
    std::string temporary_name_;
    std::string final_name_;
    bool print_to_console_ = false;
    uint32_t line_threshold_ = 0;
    uint32_t directory_failure_ms_ = 0;  // 0 = no failure reported
    FILE* console_ = stdout;
};

}  // namespace velmora
