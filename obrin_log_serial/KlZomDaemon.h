#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "obrin_log_serial/common/KcAString.h"
#include "obrin_log_serial/common/KcSocket.h"
#include "obrin_log_serial/common/KcThread.h"

// One known log file of the output directory.
struct KlZomDaemonDirFile {
    KcAString m_path;
    uint64_t m_size = 0;
};

// Daemon mode: the stream goes into dated .zom files in one directory, split
// into segments and pruned to a total size; the port is reopened after every
// failure and one TCP client may receive the stream and talk to the modem.
// The port and the modem are reached through the six operations below.
class KlZomDaemon {
public:
    // Socket buffer sizes of the TCP server (receive, send).
    static constexpr int kSocketReceiveBuffer = 16384;
    static constexpr int kSocketSendBuffer = 262144;
    static constexpr uint32_t kReconnectDelayMs = 1000;
    static constexpr uint32_t kAcceptRetryDelayMs = 200;
    static constexpr uint32_t kThreadEndWaitMs = 200;

    KlZomDaemon();
    virtual ~KlZomDaemon();
    KlZomDaemon(const KlZomDaemon&) = delete;
    KlZomDaemon& operator=(const KlZomDaemon&) = delete;

    virtual void ClosePort() = 0;
    virtual bool OpenPort() = 0;
    virtual bool SendPort(const uint8_t* data, uint32_t length) = 0;
    virtual bool InitialiseTarget() = 0;
    virtual void SocketClientDisconnect() = 0;
    virtual void OnNewLogSegment() = 0;

    // Set before Initialise.
    void SetKeepFirstSegment(bool keep) { m_keepFirstSegment = keep; }
    void SetSocketPort(int port, uint32_t address);

    bool Initialise(const char* directory, uint64_t total_limit, uint64_t segment_limit);
    int NewLogData(const uint8_t* data, uint32_t length);
    void PortFailureDetected();
    void GetCrashFileName(KcAString& path) const;
    void LogText(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void CloseCurrentFile(uint64_t size);
    bool DeleteOldestFile();
    void EndConnectThread();
    void EndSocketThread();
    // Ends both threads and closes everything; the destructor does it too.
    void Shutdown();

    // The known files, oldest first (for inspection).
    std::vector<KcAString> GetFilePaths() const;
    uint64_t GetTotalSize() const { return m_totalSize; }
    bool IsPortOpen() const { return m_portOpen.load(); }

private:
    static void ConnectThreadBody(KcThread* thread, void* user);
    static void SocketThreadBody(KcThread* thread, void* user);
    void ConnectThread();
    void SocketThread();
    void StartNewFile();
    void WriteToFile(const uint8_t* data, uint32_t length);
    // Sleeps, or returns early when the end of the thread is requested.
    bool SleepUnlessEnded(KcSema& semaphore, const std::atomic<bool>& end, uint32_t ms);

    KcAString m_directory;
    uint64_t m_totalLimit = 0;
    uint64_t m_segmentLimit = 0;
    std::vector<std::unique_ptr<KlZomDaemonDirFile>> m_files;
    uint64_t m_totalSize = 0;
    KlZomDaemonDirFile* m_currentEntry = nullptr;
    // Size the current entry's file had before this log went on at its end.
    uint64_t m_currentEntryBase = 0;
    KlZomDaemonDirFile* m_firstSegment = nullptr;
    bool m_keepFirstSegment = false;
    uint64_t m_currentBytes = 0;
    KcAString m_logTimeStamp;
    uint32_t m_segmentNumber = 0;
    FILE* m_currentFile = nullptr;
    FILE* m_textLog = nullptr;
    std::mutex m_textLogMutex;
    std::atomic<bool> m_portOpen{false};
    KcThread m_connectThread;
    KcSema m_connectSema;
    std::atomic<bool> m_connectEnd{false};
    KcSema m_connectWake;
    int m_socketPortNumber = -1;
    uint32_t m_socketAddress = 0;
    std::atomic<int> m_serverSocket{-1};
    KcSocket m_clientSocket;
    KcThread m_socketThread;
    KcSema m_socketSema;
    std::atomic<bool> m_socketEnd{false};
    KcSema m_socketWake;
    bool m_shutDown = false;
};
