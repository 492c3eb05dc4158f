#pragma once

#include <cstdint>

#include "obrin_log_serial/common/KcAString.h"

class KcDeviceDetect;

inline constexpr const char* kKlbsVersionText = "obrin_log_serial 1.8.1";
inline constexpr uint32_t kKlbsDefaultTcpPort = 32768;
inline constexpr uint32_t kKlbsDefaultOpenChannelId = 53;
// Smallest total size that daemon mode accepts.
inline constexpr uint64_t kKlbsMinimumTotalSize = 8ull << 20;

// Categories of fatal errors, printed beside the exit status.
enum Local_Errors : int {
    LOCAL_ERROR_CONFIGURATION = 12,
    LOCAL_ERROR_SOCKET = 13,
    LOCAL_ERROR_COMMAND_LINE = 14,
    LOCAL_ERROR_ALLOCATION = 15,
    LOCAL_ERROR_SERIAL_PORT = 19,
};

// Verbosity of the program's progress texts (-v).
extern int noisiness;

struct KlbsArgData {
    bool m_serverEnabled = false;
    KcAString m_portName;
    uint32_t m_tcpPort = 0;
    // Address the TCP server listens on, in network byte order (loopback by default).
    uint32_t m_tcpAddress = 0;
    KcAString m_scriptFile;
    KcAString m_fileNameRoot;
    uint32_t m_openChannelId = 0;
    bool m_flushTargetBuffers = true;
    bool m_keepFirstSegment = false;
    bool m_exitOnPortFailure = false;
    bool m_daemonMode = false;
    KcAString m_daemonDirectory;
    uint64_t m_totalSize = 0;
    uint64_t m_fileSize = 0;
    bool m_portCheckOnly = false;
    bool m_noCrashCheck = false;
    KcAString m_databaseFile;

    void Clear();
};

// Reports a fatal error on standard error and ends the process. The exit
// status is `err`, or the code itself when `err` is 0, so that no failure
// ends with the status of success. A null format prints "(no additional info)".
[[noreturn]] void error(Local_Errors code, int err, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Fills `args` from the command line or ends the process.
void ParseArgs(int argc, char** argv, KlbsArgData& args, KcDeviceDetect& detect);

// The usage text with the default channel id and TCP port filled in.
KcAString UsageText();
