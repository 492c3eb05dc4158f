/*
 * Brings up the daemon's platform side and keeps the engine's non-volatile store in a file.
 * GpsHalPlatfInit sets up logging first, then the directories and the store, and last the NMEA,
 * control pipe and chip link steps of the layer. The store has one file open at a time, for
 * reading or for writing: each open first closes the previous file, and a write goes to a
 * temporary file that CloseNvFile renames over the real one.
 */
#include "gpsd/GpsHalPlatf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "ipc/CallSentry.h"
#include "platform/PlatformPath.h"

namespace velmora {
namespace {

constexpr size_t kPathLimit = 256;
constexpr size_t kNvFileNameLimit = 255;
constexpr uint32_t kNvWarningMs = 50;
constexpr uint32_t kNvFatalMs = 2000;
constexpr int kNvMaxTransfer = 32767;
constexpr const char* kNvTemporarySuffix = ".tmp";

// The store's state; the engine reaches it from the main thread only.
struct NvStorage {
    std::string full_name;
    FILE* file = nullptr;
    bool writing = false;
};

NvStorage& Nv() {
    static NvStorage storage;
    return storage;
}

std::string NvPath() {
    return platform::ResolvePath(Nv().full_name);
}
std::string NvTemporaryPath() {
    return NvPath() + kNvTemporarySuffix;
}

// Finishes whichever file is open. After a write the temporary file replaces the stored one only
// if flush, sync and close all succeeded; otherwise it is deleted and the previous contents stay.
void CloseNvFile() {
    NvStorage& nv = Nv();
    if (nv.file == nullptr) {
        return;
    }
    bool ok = fflush(nv.file) == 0;
    if (nv.writing) {
        // The data has to be on the disk before the rename, or a power loss could leave the real
        // name on an incomplete file.
        ok = fsync(fileno(nv.file)) == 0 && ok;
    }
    ok = fclose(nv.file) == 0 && ok;
    nv.file = nullptr;
    if (!nv.writing) {
        return;
    }
    nv.writing = false;
    const std::string temporary = NvTemporaryPath();
    if (!ok || rename(temporary.c_str(), NvPath().c_str()) != 0) {
        GpsHalLogError("NVRAM file [%s] could not be replaced (%d:%s)\n", Nv().full_name.c_str(),
                       errno, strerror(errno));
        unlink(temporary.c_str());
    }
}

}  // namespace

int GpsHalMakeDirectory(const char* path, bool log_errors) {
    const size_t length = strlen(path);
    if (length >= kPathLimit) {
        if (log_errors) {
            GpsHalLogError("mkdir(%s) failed: name is too long\n", path);
        }
        // Set after logging, which could change errno.
        errno = ENAMETOOLONG;
        return -1;
    }
    // Fixed system paths live below the platform root.
    const std::string resolved = platform::ResolvePath(path);
    const size_t resolved_length = resolved.size();
    std::string partial;
    // The loop runs one step past the end so the last component is made like the others:
    // "/data/gps" makes "/data", then "/data/gps". The leading slash alone is skipped, and an
    // existing entry is no error, so the call can be repeated.
    for (size_t i = 0; i <= resolved_length; ++i) {
        if (i < resolved_length && resolved[i] != '/') {
            partial.push_back(resolved[i]);
            continue;
        }
        if (!partial.empty() && partial != "/") {
            if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
                if (log_errors) {
                    GpsHalLogError("mkdir(%s) failed: errno = %d \n", partial.c_str(), errno);
                }
                return -1;
            }
        }
        if (i < resolved_length) {
            partial.push_back('/');
        }
    }
    return 0;
}

int GpsHalMakeDirectoryAndLog(const char* path) {
    return GpsHalMakeDirectory(path, true);
}

void GpsHalPlatfNvStorageInit() {
    CallSentry sentry("GpsHalPlatfNvStorageInit", kNvWarningMs, kNvFatalMs);
    const HalPlatf& platf = HalPlatf::Instance();
    GpsHalMakeDirectoryAndLog(platf.acNvStoDir);
    NvStorage& nv = Nv();
    // Must precede the change of name, because closing a pending write renames it to the path
    // built from full_name.
    CloseNvFile();
    // Directory and name are joined without a separator, so one of them has to bring the slash;
    // the result is cut to 255 characters.
    nv.full_name = (std::string(platf.acNvStoDir) + platf.acNvStoName).substr(0, kNvFileNameLimit);
}

std::string GpsHalNvStgFileName() {
    return Nv().full_name;
}

int GpsHalNvStgOpenRead() {
    CallSentry sentry("GpsHalNvStgOpenRead", kNvWarningMs, kNvFatalMs);
    NvStorage& nv = Nv();
    CloseNvFile();
    nv.file = fopen(NvPath().c_str(), "re");
    if (nv.file == nullptr) {
        GpsHalLogError("NVRAM file [%s] open(r) error (%d:%s)\n", nv.full_name.c_str(), errno,
                       strerror(errno));
        return 0;
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "NVRAM file [%s] opened for reading\n",
                   nv.full_name.c_str());
    return 1;
}

int GpsHalNvStgOpenWrite() {
    CallSentry sentry("GpsHalNvStgOpenWrite", kNvWarningMs, kNvFatalMs);
    NvStorage& nv = Nv();
    CloseNvFile();
    // The stored file stays untouched until the close, so an interrupted write loses only the new
    // data.
    nv.file = fopen(NvTemporaryPath().c_str(), "w+e");
    if (nv.file == nullptr) {
        GpsHalLogError("NVRAM file [%s] open(w+) error (%d:%s)\n", nv.full_name.c_str(), errno,
                       strerror(errno));
        return 0;
    }
    nv.writing = true;
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "NVRAM file open([%s],w+) OK\n", nv.full_name.c_str());
    return 1;
}

int16_t GpsHalNvStgRead(void* buffer, int length) {
    CallSentry sentry("GpsHalNvStgRead", kNvWarningMs, kNvFatalMs);
    NvStorage& nv = Nv();
    if (nv.file == nullptr) {
        GpsHalLogError("Attempt to read from  not opened NV storage file\n");
        return 0;
    }
    if (length <= 0) {
        return 0;
    }
    // The count is returned as a signed 16-bit number.
    const size_t wanted = static_cast<size_t>(length > kNvMaxTransfer ? kNvMaxTransfer : length);
    // A request for 40000 bytes reads at most 32767, so the caller must repeat for the rest. A 0
    // can mean end of file, an error, no open file or a length below 1.
    return static_cast<int16_t>(fread(buffer, 1, wanted, nv.file));
}

int16_t GpsHalNvStgWrite(const void* buffer, int length) {
    CallSentry sentry("GpsHalNvStgWrite", kNvWarningMs, kNvFatalMs);
    NvStorage& nv = Nv();
    if (nv.file == nullptr) {
        GpsHalLogError("Attempt to write to not opened NV storage file\n");
        return 0;
    }
    if (length <= 0) {
        return 0;
    }
    const size_t wanted = static_cast<size_t>(length > kNvMaxTransfer ? kNvMaxTransfer : length);
    // Counts bytes accepted by stdio, not bytes on the disk; a failure while closing shows only in
    // the log.
    return static_cast<int16_t>(fwrite(buffer, 1, wanted, nv.file));
}

void GpsHalNvStgClose() {
    CallSentry sentry("GpsHalNvStgClose", kNvWarningMs, kNvFatalMs);
    if (Nv().file == nullptr) {
        GpsHalLogError("Attempt to close not opened NV storage file\n");
        return;
    }
    CloseNvFile();
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "Closed NVRAM file\n");
}

void GpsHalPlatfInit(IGpsHalPlatfLayer& layer) {
    GpsHalInstallIpcHooks();
    HalPlatf& platf = HalPlatf::Instance();
    const HalPlatfConfig& config = HalPlatfConfig::Instance();
    const int log = config.Log.load();
    if (log < kGpsHalLogFile || log > kGpsHalLogJava) {
        GpsHalAssert(__FILE__, __LINE__, "Invalid Log value %d", log);
    }
    IVlmrGpsHalLog* backend = layer.CreateLogBackend(log);
    // When the layer supplies no back end, the one already installed stays in use and gets the
    // same open call and settings.
    if (backend != nullptr) {
        GpsHalSetLogBackend(backend);
    }
    IVlmrGpsHalLog* current = GpsHalGetLogBackend();
    current->Open();
    if (backend != nullptr) {
        GpsHalLogBackendRunning(log);
    }
    current->SetLogDir(platf.acLogDirectory);
    current->SetEnabled(platf.cLogEnabled.load());
    current->SetPrintToConsole(config.bPrintToConsole.load());
    current->SetLogLineThreshold(config.ulLogLineThreshold.load());

    GpsHalPlatfLog(kGpsHalLogLevelDebug, "acLogDir 1: %s\n", platf.acLogDirectory);
    // Directories left empty take over the log directory in place; this has to come before
    // GpsHalPlatfNvStorageInit, which reads acNvStoDir.
    for (char* directory : {platf.acXeoDir, platf.acNvStoDir, platf.acEEDir}) {
        if (directory[0] == '\0') {
            HalCopyText(directory, HalPlatfValues::kPathText, platf.acLogDirectory);
        }
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "acXeoDir 1: %s\n", platf.acXeoDir);

    GpsHalPlatfNvStorageInit();
    layer.GpsHalNmeaInit();
    layer.GpsHalCtrlPipeOpen();
    layer.InitChipLink();
}

}  // namespace velmora
