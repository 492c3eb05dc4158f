#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "gpsd/IVlmrGpsHalLog.h"

namespace velmora {

// The logcat back end: every line goes to the configured buffer of the
// platform log under the tag "slog".
class VlmrGpsHalLogCat : public IVlmrGpsHalLog {
  public:
    void Open() override;
    void SetEnabled(bool on) override;
    void SetLogDir(const char* directory) override;
    void SetPrintToConsole(bool on) override;
    void SetLogLineThreshold(int lines) override;
    void WriteLineFmtV(int level, const char* format, va_list args,
                       bool in_signal_handler) override;
    void Close() override;

  private:
    void Note(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::atomic<uint32_t> line_count_{0};
    std::atomic<bool> opened_{false};
    std::atomic<bool> error_reported_{false};
    bool enabled_ = false;
    std::mutex settings_mutex_;
    std::string log_directory_;
    std::atomic<uint32_t> line_threshold_{0};
    std::atomic<int> buffer_{0};
};

}  // namespace velmora
