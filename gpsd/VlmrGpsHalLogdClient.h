#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "gpsd/GpsHalMutex.h"
#include "gpsd/IVlmrGpsHalLog.h"

namespace velmora {

// The default back end: hands every line to the log daemon `satlogd` over a
// named pipe and its settings over a second one. The daemon is started as a
// child process at the first line and again after it went away.
class VlmrGpsHalLogdClient : public IVlmrGpsHalLog {
  public:
    // `program_directory` holds the `satlogd` program; empty means the
    // directory of this process's own executable.
    explicit VlmrGpsHalLogdClient(std::string program_directory = {});
    ~VlmrGpsHalLogdClient() override;

    void Open() override;
    void SetEnabled(bool on) override;
    void SetLogDir(const char* directory) override;
    void SetPrintToConsole(bool on) override;
    void SetLogLineThreshold(int lines) override;
    void WriteLineFmtV(int level, const char* format, va_list args,
                       bool in_signal_handler) override;
    void Close() override;

    // The process id of the last `satlogd` started, or -1.
    pid_t last_launched_pid() const { return child_pid_; }

    static constexpr uint32_t kFullPipeWaitMs = 100;
    static constexpr uint32_t kQuietAfterTimeoutMs = 1000;
    static constexpr uint32_t kSlowWriteMs = 50;
    // Longest wait for the freshly started `satlogd` to open its ends.
    static constexpr uint32_t kPipeOpenTimeoutMs = 10000;
    // How long a reader may still appear after the started child ended.
    static constexpr uint32_t kGraceAfterChildEndMs = 1000;

  private:
    bool LockUnlessInHandler(bool in_signal_handler);
    void Launch();
    std::string ProgramPath();
    bool OpenPipes(pid_t child);
    void SendCmd(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void SendSetup();
    void WriteLine(const char* data, size_t length);
    bool WaitWritable(uint32_t timeout_ms);
    void ClosePipes();

    GpsHalMutex mutex_;
    bool opened_ = false;
    int line_fd_ = -1;
    int cmd_fd_ = -1;
    std::string log_directory_;
    int print_to_console_ = 0;
    int line_threshold_ = 0;
    bool launch_failed_ = false;
    std::string base_path_;
    uint32_t last_wait_timeout_ms_ = 0;
    uint32_t line_number_ = 0;
    std::string program_directory_;
    bool exe_directory_read_ = false;
    std::string exe_directory_;
    pid_t child_pid_ = -1;
};

}  // namespace velmora
