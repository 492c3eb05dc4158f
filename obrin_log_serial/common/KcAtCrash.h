#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "obrin_log_serial/common/KcAString.h"
#include "obrin_log_serial/common/KcAtPort.h"
#include "obrin_log_serial/common/KcDeviceDetect.h"

class KcFile;

// Check of a modem for a crash and retrieval of what it kept about it over
// its AT port: the external RAM dump, the crash dump information and the
// crash log, each into a temporary file in the working directory.
class KcAtCrash {
public:
    struct Response {
        bool m_crashAvailable = false;
        KcAString m_extRamFile;
        KcAString m_crashDumpFile;
        KcAString m_crashLogFile;
        // True when the external RAM file holds everything that followed the
        // dump request because its byte count could not be found.
        bool m_extRamRaw = false;
    };

    static constexpr uint32_t kWaitAttempts = 35;
    static constexpr uint32_t kWaitPauseMs = 400;
    static constexpr uint32_t kDebugQueryAttempts = 4;
    static constexpr uint32_t kDebugQueryPauseMs = 200;
    // A crash dump answer of this size or less is taken as no answer, and
    // the next command form is tried.
    static constexpr uint64_t kCrashDumpMinimumBytes = 200;

    virtual void OnStatus(const char* text);
    virtual bool StopCheck();
    virtual ~KcAtCrash() = default;

    // Waits for the modem's AT interface to come back, then retrieves.
    bool CheckForCrash(const KcInterfaceInfo& at_interface, Response& response);
    // The retrieval over a port that is open; the device path reopens it
    // after a read failure.
    bool RetrieveCrash(KcAtPort& port, Response& response, const char* device_path);
    bool GetCrash(const char* device_path, Response& response);

    KcAString m_error;

private:
    void ReadFullDump(KcAtPort& port, KcFile& file, Response& response,
                      std::vector<std::string>& dump_commands, const char* device_path);
    // Copies everything until the first quiet read; `file` may be closed, then
    // the bytes are only drained.
    bool CopyUntilQuiet(KcAtPort& port, KcFile& file, uint64_t& count);
};

// True when the modem on the device answers that it is in loader mode.
bool KcAtIsModemInLoaderMode(const char* device_path);
bool KcAtIsModemInLoaderMode(const KcInterfaceInfo* info);
// The AT interface of the last detected device in loader mode, or null.
KcInterfaceInfo* KcAtCheckForCrashedTarget(KcDeviceDetect& detect);
// Finds a detected modem in loader mode and checks it for a crash.
bool KcAtCheckForCrash(KcDeviceDetect& detect, KcAtCrash::Response& response, KcAtCrash& crash);
