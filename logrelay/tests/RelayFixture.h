#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service_socket/ServiceSocketTesting.h"
#include "testsupport/TempDir.h"

namespace logrelay::testing {

inline constexpr std::chrono::seconds kWait{30};

// A platform root with the stand-in tools and the capture properties.
// Every tool records its arguments in "<root>/calls/<tool>.<pid>", one per
// line; the capture tools write to their output file and then stay until
// they are terminated, unless the file "<root>/tools_exit" exists, in which
// case they end at once.
class RelayRoot : public testsupport::PlatformRootDir {
  public:
    RelayRoot();

    void SetProperty(std::string_view name, std::string_view value) const;
    // Capture properties: enabled, log directory "/sdcard/log", the given type mask.
    void Configure(bool enabled, int type_mask) const;
    // Makes the stand-in copy tool fail without copying anything.
    void BreakBusybox() const;

    struct Call {
        std::string tool;
        pid_t pid = 0;
        std::vector<std::string> args;
    };
    std::vector<Call> Calls(std::string_view tool) const;
    // Waits until `tool` was called at least `count` times.
    bool WaitForCalls(std::string_view tool, size_t count,
                      std::chrono::milliseconds timeout = kWait) const;
    std::string LogDir() const { return Sub("sdcard/log"); }
};

// Lists the names in a directory, sorted.
std::vector<std::string> ListDir(const std::string& path);
bool ProcessGone(pid_t pid);
// Waits until `pid` is no longer there.
bool WaitGone(pid_t pid, std::chrono::milliseconds timeout = kWait);

// The real logrelay program, started with the test's platform root.
class DaemonProcess {
  public:
    DaemonProcess(const RelayRoot& root, std::vector<std::string> args,
                  const platform::ListeningServiceSocket* socket,
                  std::vector<std::string> extra_env = {});
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Exit code, or nullopt when it did not end in time or was killed.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout = kWait);
    void Terminate() const;
    std::string Log() const;
    std::string Output() const;
    bool WaitForLog(std::string_view needle, std::chrono::milliseconds timeout = kWait) const;

  private:
    const RelayRoot& root_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// A client of the control socket.
class ControlClient {
  public:
    explicit ControlClient(const platform::ListeningServiceSocket& socket);
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool SendRaw(std::string_view bytes) const;
    bool SendRequest(std::string_view text) const;
    // Reads one framed reply; nullopt when the connection ended first.
    std::optional<std::string> ReadReply() const;
    std::optional<std::string> Request(std::string_view text) const;
    // True when the daemon closes the connection without sending anything.
    bool ClosedWithoutReply() const;
    // Ends the sending direction: the daemon sees the end of the stream.
    void ShutdownWrite() const;

  private:
    int fd_ = -1;
};

}  // namespace logrelay::testing
