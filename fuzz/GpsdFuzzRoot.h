#pragma once

// A platform root of the daemon's own for a fuzz target: a temporary
// directory with the daemon's data directory, its orbit-file settings and
// a log back end that formats every line (so that format faults show) and
// drops it.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/IVlmrGpsHalLog.h"
#include "platform/PlatformLog.h"
#include "platform/PlatformPath.h"

namespace velmora::fuzzing {

class FormattingLogBackend : public IVlmrGpsHalLog {
  public:
    void WriteLineFmtV(int, const char* format, va_list args, bool) override {
        char text[1024];
        std::vsnprintf(text, sizeof(text), format, args);
    }
};

// Made once per process; returns the root.
inline const std::string& GpsdFuzzRoot(const char* name) {
    static const std::string root = [name] {
        std::string templ = std::string("/tmp/") + name + ".XXXXXX";
        const char* made = mkdtemp(templ.data());
        if (made == nullptr) {
            std::abort();
        }
        std::string dir = made;
        setenv(platform::kPlatformRootVariable, dir.c_str(), 1);
        mkdir((dir + "/data").c_str(), 0700);
        mkdir((dir + "/data/gps").c_str(), 0700);
        static FormattingLogBackend backend;
        GpsHalSetLogBackend(&backend);
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
        HalPlatf::Instance().cLogEnabled.store(true);
        HalPlatfConfig::Instance().HalLogLevel.store(kGpsHalLogLevelVerbose);
        HalCopyText(HalPlatf::Instance().acXeoDir, sizeof(HalPlatf::Instance().acXeoDir),
                    "/data/gps/");
        HalCopyText(HalPlatf::Instance().xeoFileName, sizeof(HalPlatf::Instance().xeoFileName),
                    "xeo.bin");
        return dir;
    }();
    return root;
}

}  // namespace velmora::fuzzing
