#include "gpsd/GpsHalCtrlPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalFile.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/TextFileReader.h"
#include "platform/PlatformPath.h"

namespace velmora {
namespace {

constexpr const char* kAddress = "$plxirm";
constexpr const char* kSeparators = " ,\r\n";

struct CtrlPipe {
    int fd = -1;
    // The FIFO that was opened; only this one is ever removed.
    std::string path;
    char buffer[kGpsHalCtrlPipeBuffer] = {};
    int fill = 0;
    char line[kGpsHalCtrlPipeBuffer + 1] = {};
    IGpsHalCtrlPipeActions* actions = nullptr;
};

CtrlPipe& Pipe() {
    static CtrlPipe pipe;
    return pipe;
}

// The devices and files that the daemon writes, creates or removes: a writer
// of the control FIFO must not be able to point them at some other file or
// device (the control FIFO itself is removed and made anew at each reopen).
constexpr const char* kProtectedKeys[] = {
    "acPortName",  "gpioNStdbyPath", "gpioNResetPath", "rfkillNStdby",
    "ioctlNStdby", "ctrlPipe",       "acNmeaOutName",
};

void SetConfig(const char* name, const char* value) {
    if (name == nullptr) {
        GpsHalLogError("IRM Parse error: empty parameter name\n");
        return;
    }
    if (GpsHalCtrlPipeKeyIsProtected(name)) {
        GpsHalLogError("IRM: configuration parameter \"%s\" cannot be set from the control pipe\n",
                       name);
        return;
    }
    HalPlatf::SaveConfigState();
    if (HalPlatf::SetCfgValue(name, value != nullptr ? value : "") != 0) {
        GpsHalLogError("IRM: Unsupported configuration parameter: \"%s\"\n", name);
    }
}

// A BRM file of a control line is the configuration file itself or a plain
// file name beside it; any other path is refused, so that the control FIFO
// cannot be used to read the daemon's other files.
bool BrmFilePath(const char* file, std::string* path) {
    const std::string config = HalPlatfConfig::Instance().GpsConfigPath;
    if (config == file) {
        *path = config;
        return true;
    }
    if (strchr(file, '/') != nullptr || file[0] == '.' || file[0] == '\0') {
        return false;
    }
    const size_t slash = config.rfind('/');
    *path = (slash == std::string::npos ? std::string() : config.substr(0, slash + 1)) + file;
    return true;
}

void StartBrm(const char* file, const char* job) {
    if (file == nullptr) {
        GpsHalLogError("IRM Parse error in start_brm: empty BRM file name\n");
        return;
    }
    if (job == nullptr) {
        GpsHalLogError("IRM Parse error in start_brm: empty BRM job name\n");
        return;
    }
    std::string path;
    if (!BrmFilePath(file, &path)) {
        GpsHalLogError("IRM: BRM file \"%s\" is not beside the configuration file\n", file);
        return;
    }
    TextFileReader reader;
    // The name comes from the FIFO's writer: a file that cannot be read is
    // refused, the daemon goes on.
    if (reader.ReadFile(platform::ResolvePath(path).c_str()) != 0) {
        GpsHalLogError("IRM: Failed to read BRM file \"%s\"\n", path.c_str());
        return;
    }
    if (Pipe().actions != nullptr) {
        Pipe().actions->StartBrmJob(path.c_str(), reader.Text(), job);
    }
}

void Asic(const char* what, const char* direction, const char* count) {
    GpsHalChipLinkTestCounters& counters = GpsHalGetChipLinkTestCounters();
    const bool read = direction != nullptr && strcmp(direction, "read") == 0;
    const int32_t n = static_cast<int32_t>(strtol(count != nullptr ? count : "0", nullptr, 0));
    if (what != nullptr && strcmp(what, "skip") == 0) {
        (read ? counters.skipRead : counters.skipWrite) = n;
        GpsHalPlatfLog(kGpsHalLogLevelDebug,
                       read ? "IRM: asic skip read %d\n" : "IRM: asic skip write %d\n", n);
        return;
    }
    if (what != nullptr && strcmp(what, "damage") == 0) {
        (read ? counters.damageRead : counters.damageWrite) = n;
        GpsHalPlatfLog(kGpsHalLogLevelDebug,
                       read ? "IRM: asic damage read %d\n" : "IRM: asic damage write %d\n", n);
        return;
    }
    GpsHalLogError("IRM Parse error: unsupported asic command name [%s]\n",
                   what != nullptr ? what : "");
}

void Interpret(const char* line) {
    char copy[kGpsHalCtrlPipeBuffer + 1];
    HalCopyText(copy, sizeof(copy), line);
    char* save = nullptr;
    const char* address = strtok_r(copy, kSeparators, &save);
    if (address == nullptr || strcmp(address, kAddress) != 0) {
        GpsHalLogError("IRM: Wrong NMEA address field: \"%s\", expected: $plxirm\n",
                       address != nullptr ? address : "");
        return;
    }
    const char* command = strtok_r(nullptr, kSeparators, &save);
    const char* first = command != nullptr ? strtok_r(nullptr, kSeparators, &save) : nullptr;
    const char* second = first != nullptr ? strtok_r(nullptr, kSeparators, &save) : nullptr;
    const char* third = second != nullptr ? strtok_r(nullptr, kSeparators, &save) : nullptr;
    if (command != nullptr && strcmp(command, "set_config") == 0) {
        SetConfig(first, second);
    } else if (command != nullptr && strcmp(command, "start_brm") == 0) {
        StartBrm(first, second);
    } else if (command != nullptr && strcmp(command, "stop_brm") == 0) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "IRM: Stop BRM\n");
        if (Pipe().actions != nullptr) {
            Pipe().actions->StopBrmJob();
        }
    } else if (command != nullptr && strcmp(command, "assert") == 0) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "IRM: assert\n");
        GpsHalAssert(__FILE__, __LINE__, "IRM: assert\n");
    } else if (command != nullptr && strcmp(command, "asic") == 0) {
        Asic(first, second, third);
    } else if (Pipe().actions != nullptr) {
        Pipe().actions->Irm(line);
    }
}

}  // namespace

void GpsHalSetCtrlPipeActions(IGpsHalCtrlPipeActions* actions) {
    Pipe().actions = actions;
}

GpsHalChipLinkTestCounters& GpsHalGetChipLinkTestCounters() {
    static GpsHalChipLinkTestCounters counters;
    return counters;
}

bool GpsHalCtrlPipeKeyIsProtected(const char* name) {
    for (const char* key : kProtectedKeys) {
        if (strcmp(key, name) == 0) {
            return true;
        }
    }
    return false;
}

void GpsHalCtrlPipeOpen() {
    const char* name = HalPlatfConfig::Instance().ctrlPipe;
    if (name[0] == '\0') {
        return;
    }
    const std::string path = platform::ResolvePath(name);
    unlink(path.c_str());
    CtrlPipe& pipe = Pipe();
    pipe.fd = OpenFifo(path.c_str(), O_RDONLY | O_NONBLOCK, kGpsHalCtrlFifoMode);
    pipe.fill = 0;
    pipe.path = path;
    if (pipe.fd >= 0) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug,
                       "IRM named pipe '%s' was successfully opened for read\n", name);
    }
}

void GpsHalCtrlPipeClose() {
    CtrlPipe& pipe = Pipe();
    if (pipe.fd >= 0) {
        close(pipe.fd);
    }
    pipe.fd = -1;
    pipe.fill = 0;
    if (!pipe.path.empty()) {
        unlink(pipe.path.c_str());
        pipe.path.clear();
    }
}

int GpsHalCtrlPipeFd() {
    return Pipe().fd;
}

void GpsHalCtrlPipeRead() {
    CtrlPipe& pipe = Pipe();
    if (pipe.fd == -1) {
        return;
    }
    const int free_space = kGpsHalCtrlPipeBuffer - pipe.fill;
    if (free_space <= 0) {
        GpsHalAssert(__FILE__, __LINE__, "%s", "free_space > 0");
    }
    ssize_t got;
    do {
        got = read(pipe.fd, pipe.buffer + pipe.fill, static_cast<size_t>(free_space));
    } while (got < 0 && errno == EINTR);
    GpsHalPlatfLog(kGpsHalLogLevelVerbose, "read(iCmdFd, buf + %d, %d) returned %d\n", pipe.fill,
                   free_space, static_cast<int>(got));
    if (got == 0) {
        // The writer closed: a fresh FIFO waits for the next one.
        GpsHalCtrlPipeClose();
        GpsHalCtrlPipeOpen();
        return;
    }
    if (got < 0) {
        return;
    }
    pipe.fill += static_cast<int>(got);
    for (;;) {
        const void* end = memchr(pipe.buffer, '\n', static_cast<size_t>(pipe.fill));
        if (end == nullptr) {
            break;
        }
        const int length = static_cast<int>(static_cast<const char*>(end) - pipe.buffer) + 1;
        memcpy(pipe.line, pipe.buffer, static_cast<size_t>(length));
        pipe.line[length] = '\0';
        memmove(pipe.buffer, pipe.buffer + length, static_cast<size_t>(pipe.fill - length));
        pipe.fill -= length;
        fprintf(stderr, "CTRL: %s", pipe.line);
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "IRM: %s", pipe.line);
        Interpret(pipe.line);
        if (pipe.fd == -1) {
            return;
        }
    }
    if (pipe.fill >= kGpsHalCtrlPipeBuffer) {
        GpsHalLogError("IRM: too big cmd message, max allowed size is %d\n", kGpsHalCtrlPipeBuffer);
        pipe.fill = 0;
    }
}

}  // namespace velmora
