#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ipc/IpcHost.h"

namespace velmora::testing {

// Captures the library's log lines while it lives.
class CapturedIpcLog {
  public:
    CapturedIpcLog();
    ~CapturedIpcLog();

    struct Line {
        int level;
        bool also_system_log;
        std::string text;
    };
    std::vector<Line> Lines() const;
    // Number of lines that contain `needle`.
    int Count(const std::string& needle) const;

  private:
    static void Write(int level, bool also_system_log, const char* text);
};

}  // namespace velmora::testing
