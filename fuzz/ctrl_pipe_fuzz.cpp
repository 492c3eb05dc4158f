// The daemon's control FIFO as its main loop reads it: the input is written to
// the FIFO in pieces of the size its first byte gives, and the reader takes
// what is waiting after each piece, the way a readable descriptor is served.
// The "assert" command stops the daemon on purpose; inputs naming it are left
// out.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "gpsd/GpsHalCtrlPipe.h"
#include "gpsd/GpsHalFile.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/IVlmrGpsHalLog.h"
#include "platform/PlatformLog.h"
#include "platform/PlatformPath.h"

namespace {

using namespace velmora;

class FormattingBackend : public IVlmrGpsHalLog {
  public:
    void WriteLineFmtV(int, const char* format, va_list args, bool) override {
        char text[1024];
        std::vsnprintf(text, sizeof(text), format, args);
    }
};

class NullActions : public IGpsHalCtrlPipeActions {
  public:
    void StartBrmJob(const char*, const char* text, const char*) override {
        sink = std::strlen(text);
    }
    void StopBrmJob() override {}
    void Irm(const char* line) override { sink = std::strlen(line); }
    volatile size_t sink = 0;
};

const std::string& Root() {
    static const std::string root = [] {
        char templ[] = "/tmp/ctrl_pipe_fuzz.XXXXXX";
        const char* made = mkdtemp(templ);
        if (made == nullptr) {
            std::abort();
        }
        const std::string dir = made;
        setenv(platform::kPlatformRootVariable, made, 1);
        for (const char* sub : {"/cache", "/vendor", "/vendor/etc"}) {
            mkdir((dir + sub).c_str(), 0700);
        }
        FILE* f = std::fopen((dir + "/vendor/etc/jobs.xml").c_str(), "w");
        if (f == nullptr) {
            std::abort();
        }
        std::fputs("<brm><job name=\"TTFF\"/></brm>\n", f);
        std::fclose(f);
        static FormattingBackend backend;
        GpsHalSetLogBackend(&backend);
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
        static NullActions actions;
        GpsHalSetCtrlPipeActions(&actions);
        return dir;
    }();
    return root;
}

void Drain() {
    int waiting = 0;
    while (GpsHalCtrlPipeFd() >= 0 && ioctl(GpsHalCtrlPipeFd(), FIONREAD, &waiting) == 0 &&
           waiting > 0) {
        GpsHalCtrlPipeRead();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (size == 0 || size > 4096 || input.find("assert") != std::string_view::npos) {
        return -1;
    }
    const std::string& root = Root();
    HalPlatf::ResetConfig();
    HalPlatf::Instance().cLogEnabled = true;
    HalPlatfConfig::Instance().HalLogLevel = 5;
    HalCopyText(HalPlatfConfig::Instance().GpsConfigPath,
                sizeof(HalPlatfConfig::Instance().GpsConfigPath), "/vendor/etc/gps.xml");
    GpsHalCtrlPipeOpen();
    const int writer = open((root + "/cache/lxgpsctrl").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) {
        std::abort();
    }
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        if (write(writer, data + at, n) != static_cast<ssize_t>(n)) {
            std::abort();
        }
        Drain();
    }
    close(writer);
    // The writer's close reaches the reader as an end of file.
    GpsHalCtrlPipeRead();
    GpsHalCtrlPipeClose();
    return 0;
}
