/*
 * Stores the modem's log stream in dated .zom files, prunes the directory to a size limit and
 * reopens the port after failures. The connect thread sleeps on a semaphore, and each post makes
 * it close, reopen and initialise the port, then hand a listening socket to the socket thread,
 * which serves one TCP client at a time. Blocks enter through NewLogData, which updates the
 * totals, deletes old files, splits segments and passes the block on to the client. The file list
 * and the current file have no lock, so the port is stopped before another thread closes them.
 */
#include "obrin_log_serial/KlZomDaemon.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string_view>

#include "obrin_log_serial/common/KcFile.h"
#include "obrin_log_serial/common/KcFileUtil.h"
#include "obrin_log_serial/common/KcTime.h"

namespace {

// Waiting for a thread that was asked to end: it only has to leave a
// blocking call that the end request interrupts.
constexpr uint32_t kThreadEndGraceMs = 5000;

}  // namespace

KlZomDaemon::KlZomDaemon() {
    m_connectSema.Create(0);
    m_socketSema.Create(0);
    m_connectWake.Create(0);
    m_socketWake.Create(0);
}

// The derived object is already gone here, so its port operations can no longer be called. An
// owner therefore ends the threads beforehand, and this call then returns at once.
KlZomDaemon::~KlZomDaemon() {
    Shutdown();
}

// A negative port number, the default, means no TCP server: Initialise then starts no socket
// thread.
void KlZomDaemon::SetSocketPort(int port, uint32_t address) {
    m_socketPortNumber = port;
    m_socketAddress = address;
}

// Messages are dropped before Initialise, after Shutdown and when the text log could not be
// opened. The lock keeps lines from different threads whole.
void KlZomDaemon::LogText(const char* format, ...) {
    std::lock_guard<std::mutex> lock(m_textLogMutex);
    if (m_textLog == nullptr) {
        return;
    }
    fprintf(m_textLog, "%s: ", KcTime::GetReverseTimeStringText());
    va_list args;
    va_start(args, format);
    vfprintf(m_textLog, format, args);
    va_end(args);
    fputc('\n', m_textLog);
    fflush(m_textLog);
}

bool KlZomDaemon::Initialise(const char* directory, uint64_t total_limit,
                             uint64_t segment_limit) {
    m_directory = directory != nullptr ? directory : "";
    m_totalLimit = total_limit;
    m_segmentLimit = segment_limit;
    m_totalSize = 0;
    m_currentBytes = 0;
    m_currentEntry = nullptr;
    m_currentFile = nullptr;

    KcAString log_path = m_directory;
    KcFileUtil::AppendToPath(log_path, "daemon.log");
    {
        // Opened ahead of the directory scan so that the scan can report. The mode discards the
        // text of the previous run.
        std::lock_guard<std::mutex> lock(m_textLogMutex);
        m_textLog = fopen(log_path.c_str(), "wte");
    }
    bool ok = true;
    LogText("Initialising started.");
    LogText("Directory: %s", m_directory.c_str());
    LogText("Total Size: %llu", static_cast<unsigned long long>(m_totalLimit));
    LogText("File Size: %llu", static_cast<unsigned long long>(m_segmentLimit));
    if (m_socketPortNumber >= 0) {
        LogText("Socket port number: %d", m_socketPortNumber);
    }

    KcFileFind find;
    KcFindFileData entry;
    // Files left by earlier runs count towards the total limit and are pruned like new ones.
    for (bool more = find.FindFirst(m_directory.c_str(), "*.zom", entry); more;
         more = find.FindNext(entry)) {
        if (entry.m_type != KcFileUtil::kTypeFile) {
            continue;
        }
        KcAString path = m_directory;
        KcFileUtil::AppendToPath(path, entry.m_name.c_str());
        uint64_t size = 0;
        if (!KcFile::GetSize(path.c_str(), size)) {
            LogText("Initialise: Failed to get existing file size '%s'.", path.c_str());
            continue;
        }
        auto file = std::make_unique<KlZomDaemonDirFile>();
        file->m_path = path;
        file->m_size = size;
        m_files.push_back(std::move(file));
        m_totalSize += size;
        LogText("Initialise: Adding existing file '%s' of %lld bytes.", path.c_str(),
                static_cast<long long>(size));
    }
    find.FindClose();
    LogText("Current Logs Size: %llu", static_cast<unsigned long long>(m_totalSize));
    LogText("Sorting existing files");
    // DeleteOldestFile takes from the front, so the oldest file must come first. The order rests
    // on the names, not on file times: the time stamp decides, then the segment number, whose
    // three digits sort correctly from 000 to 999.
    std::sort(m_files.begin(), m_files.end(),
              [](const std::unique_ptr<KlZomDaemonDirFile>& a,
                 const std::unique_ptr<KlZomDaemonDirFile>& b) {
                  return std::string_view(a->m_path) < std::string_view(b->m_path);
              });
    for (const auto& file : m_files) {
        LogText("Sorted '%s' of %llu bytes.", file->m_path.c_str(),
                static_cast<unsigned long long>(file->m_size));
    }

    // A total limit of 0 means no limit. A file that cannot be deleted makes the start fail, and
    // neither thread is created then.
    if (m_totalLimit != 0) {
        while (ok && m_totalSize > m_totalLimit) {
            ok = DeleteOldestFile();
        }
    }
    if (ok && m_socketPortNumber >= 0) {
        if (!m_socketThread.Create(SocketThreadBody, this) ||
            !m_socketThread.WaitForThreadStart(KcThread::kInfinite)) {
            LogText("Failed to start socket thread.");
            ok = false;
        }
    }
    if (ok) {
        if (!m_connectThread.Create(ConnectThreadBody, this) ||
            !m_connectThread.WaitForThreadStart(KcThread::kInfinite)) {
            LogText("Failed to start connect thread.");
            ok = false;
        } else {
            // The first opening takes the same path as a reopening after a failure.
            m_connectSema.Post();
        }
    }
    LogText("Initialising finished.");
    return ok;
}

// False means that nothing was freed and the total is unchanged, so a caller looping on the total
// has to stop.
bool KlZomDaemon::DeleteOldestFile() {
    if (m_files.empty()) {
        LogText("DeleteOldestFile error. Attempt to delete an old file when none exists.");
        return false;
    }
    KlZomDaemonDirFile* oldest = m_files.front().get();
    if (oldest == m_currentEntry) {
        // The open file stays until it is closed; it alone may exceed the limit.
        LogText("DeleteOldestFile error. Only the open file '%s' is left.", oldest->m_path.c_str());
        return false;
    }
    // A file that was already removed from outside counts as deleted, and its size still leaves
    // the total.
    if (KcFile::Exists(oldest->m_path.c_str()) && !KcFileUtil::DelFile(oldest->m_path.c_str())) {
        LogText("DeleteOldestFile error. Failed to delete '%s'.", oldest->m_path.c_str());
        return false;
    }
    LogText("Deleting old file '%s' of %llu bytes (total %llu).", oldest->m_path.c_str(),
            static_cast<unsigned long long>(oldest->m_size),
            static_cast<unsigned long long>(m_totalSize));
    // The sizes are unsigned: taking 50 from a total of 30 would wrap to a huge number and make
    // the pruning loop delete every closed file. The total falls to 0 instead.
    if (m_totalSize < oldest->m_size) {
        LogText("DeleteOldestFile error. Inconsistent sizes, current %llu, file %llu",
                static_cast<unsigned long long>(m_totalSize),
                static_cast<unsigned long long>(oldest->m_size));
        m_totalSize = 0;
    } else {
        m_totalSize -= oldest->m_size;
    }
    // The entry is freed by the erase below, and StartNewFile would otherwise compare against a
    // dangling pointer.
    if (oldest == m_firstSegment) {
        m_firstSegment = nullptr;
    }
    m_files.erase(m_files.begin());
    return true;
}

// The size covers only the bytes of this log. If the file held 400 bytes before the log went on at
// its end, closing with 100 records 500. Once the current entry is cleared, DeleteOldestFile may
// take the file.
void KlZomDaemon::CloseCurrentFile(uint64_t size) {
    if (m_currentFile == nullptr) {
        return;
    }
    fclose(m_currentFile);
    m_currentFile = nullptr;
    if (m_currentEntry != nullptr) {
        LogText("Log file closed '%s' of %llu bytes.", m_currentEntry->m_path.c_str(),
                static_cast<unsigned long long>(size));
        m_currentEntry->m_size = m_currentEntryBase + size;
        m_currentEntry = nullptr;
        m_currentEntryBase = 0;
    }
}

// A short write is logged but not returned, so the TCP client still gets the block when the disk
// is full.
void KlZomDaemon::WriteToFile(const uint8_t* data, uint32_t length) {
    if (m_currentFile == nullptr || length == 0) {
        return;
    }
    size_t written = fwrite(data, 1, length, m_currentFile);
    if (written != length) {
        LogText("NewLogData. Call to fwrite failed, return=%u, errno=%d, file=0x%08X.",
                static_cast<unsigned>(written), errno,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_currentFile)));
    }
}

// Needs the time stamp set by NewLogData, which all segments of one log share. The number is
// raised after use: the file ending in _000 leaves it at 1, which is how the code below recognises
// the first segment.
void KlZomDaemon::StartNewFile() {
    KcAString name;
    if (m_segmentLimit != 0) {
        name.Printf("daemon_%s_%03u.zom", m_logTimeStamp.c_str(), m_segmentNumber);
        ++m_segmentNumber;
    } else {
        name.Printf("daemon_%s.zom", m_logTimeStamp.c_str());
    }
    KcAString path = m_directory;
    KcFileUtil::AppendToPath(path, name.c_str());
    // A log that starts within the same second as the one before it gets the
    // same name: it goes on at the end of that file instead of truncating it.
    for (const auto& known : m_files) {
        if (known->m_path == path) {
            m_currentEntry = known.get();
            m_currentEntryBase = known->m_size;
            m_currentFile = fopen(path.c_str(), "abe");
            if (m_currentFile == nullptr) {
                LogText("NewLogData. Log file failed to opened '%s'.", path.c_str());
                return;
            }
            LogText("NewLogData. Log file opened '%s'.", path.c_str());
            if (m_segmentLimit != 0) {
                OnNewLogSegment();
            }
            return;
        }
    }
    auto entry = std::make_unique<KlZomDaemonDirFile>();
    entry->m_path = path;
    m_currentEntry = entry.get();
    m_currentEntryBase = 0;
    // With segments 0 and 1 listed, opening segment 2 swaps them and appends, giving 1, 0, 2;
    // opening segment 3 gives 1, 2, 0, 3. Segment 1 needs no swap, because segment 0 is then
    // already last in the list.
    if (m_keepFirstSegment && m_segmentLimit != 0) {
        if (m_segmentNumber == 1) {
            m_firstSegment = entry.get();
        } else if (m_segmentNumber > 2 && m_files.size() > 1) {
            // Keep the first segment just before the newest one, so that the
            // deletions take every other segment before it.
            auto& before_last = m_files[m_files.size() - 2];
            if (before_last.get() == m_firstSegment) {
                std::swap(before_last, m_files.back());
            } else {
                LogText("NewLogData. First segment move failed %u, '%s'.",
                        static_cast<unsigned>(m_files.size()), before_last->m_path.c_str());
            }
        }
    }
    // The raw pointers to the entry stay valid when the vector grows or is reordered, since they
    // point to the heap object and not to a slot.
    m_files.push_back(std::move(entry));
    m_currentFile = fopen(m_currentEntry->m_path.c_str(), "wbe");
    if (m_currentFile == nullptr) {
        LogText("NewLogData. Log file failed to opened '%s'.", m_currentEntry->m_path.c_str());
        return;
    }
    LogText("NewLogData. Log file opened '%s'.", m_currentEntry->m_path.c_str());
    if (m_segmentLimit != 0) {
        OnNewLogSegment();
    }
}

// Returns the result of the client socket; trouble with the file shows only in the text log.
int KlZomDaemon::NewLogData(const uint8_t* data, uint32_t length) {
    m_totalSize += length;
    // No open file means that a new log begins, as with the first block after a reconnect. It gets
    // a new stamp and counts its segments from 0.
    if (m_currentFile == nullptr) {
        m_logTimeStamp = KcTime::GetReverseTimeString();
        m_segmentNumber = 0;
        m_currentBytes = 0;
        m_firstSegment = nullptr;
    }
    if (m_totalLimit != 0) {
        // The block is already in the total, so room is made before it is written. If nothing more
        // can be deleted, the block is still written and the limit is exceeded.
        while (m_totalSize > m_totalLimit) {
            if (!DeleteOldestFile()) {
                LogText("NewLogData. Failed to delete an old file.");
                break;
            }
        }
    }
    const uint8_t* rest = data;
    uint32_t rest_length = length;
    m_currentBytes += length;
    if (m_segmentLimit != 0 && m_currentBytes > m_segmentLimit) {
        if (m_currentFile != nullptr) {
            const uint64_t overflow = m_currentBytes - m_segmentLimit;
            // With a limit of 100, 90 bytes in the segment and a block of 30, the overflow is 20:
            // 10 bytes fill the old file and 20 open the next. A segment that is exactly full
            // gives an overflow of 30, so nothing is added to it.
            const uint32_t fill = overflow < length ? static_cast<uint32_t>(length - overflow) : 0;
            WriteToFile(data, fill);
            CloseCurrentFile(m_segmentLimit);
            m_currentBytes = overflow;
            rest += fill;
            rest_length -= fill;
        } else {
            LogText("NewLogData. File limit exceeded but no open file, num bytes %d",
                    static_cast<int>(length));
        }
    }
    // Opening waits for data, so a port that delivers nothing leaves no empty file.
    if (m_currentFile == nullptr) {
        StartNewFile();
    }
    WriteToFile(rest, rest_length);
    // The file is complete up to the last block, as the plain mode's copy is,
    // so that a modem reset or a killed daemon loses nothing already received.
    if (m_currentFile != nullptr) {
        fflush(m_currentFile);
    }
    return m_clientSocket.Write(data, static_cast<int>(length));
}

// Does not touch the port itself: closing and reopening are left to the connect thread.
void KlZomDaemon::PortFailureDetected() {
    LogText("Port Failure Detected.");
    m_connectSema.Post();
}

// The stamp outlives the closed file until the next log starts, so crash data is named after the
// log that failed. The name has no segment number and no extension.
void KlZomDaemon::GetCrashFileName(KcAString& path) const {
    KcAString name;
    name.Printf("daemon_%s", m_logTimeStamp.c_str());
    path = m_directory;
    KcFileUtil::AppendToPath(path, name.c_str());
}

// The end flag is set before the semaphore is posted, and a post is counted. A request that
// arrives between the test and the wait therefore still ends the wait at once.
bool KlZomDaemon::SleepUnlessEnded(KcSema& semaphore, const std::atomic<bool>& end, uint32_t ms) {
    if (end.load()) {
        return false;
    }
    semaphore.Wait(ms);
    return !end.load();
}

void KlZomDaemon::ConnectThreadBody(KcThread*, void* user) {
    static_cast<KlZomDaemon*>(user)->ConnectThread();
}

void KlZomDaemon::SocketThreadBody(KcThread*, void* user) {
    static_cast<KlZomDaemon*>(user)->SocketThread();
}

void KlZomDaemon::ConnectThread() {
    for (;;) {
        m_connectSema.Wait();
        if (m_connectEnd.load()) {
            break;
        }
        LogText("ConnectThread: Connect request.");
        // Cleared before the sockets are closed, so that the socket thread leaves its loop when
        // its blocking call fails.
        m_portOpen = false;
        if (m_socketPortNumber >= 0) {
            LogText("ConnectThread: Closing sockets as target port closed.");
            // The exchange gives the listening socket to one closer only, either this thread or
            // Shutdown.
            int listening = m_serverSocket.exchange(-1);
            KcSocket::CloseSocketServer(listening);
            m_clientSocket.Close();
        }
        // The port closes before the file, so that no block reaches NewLogData while the file is
        // being closed.
        ClosePort();
        CloseCurrentFile(m_currentBytes);
        while (!m_portOpen.load() && !m_connectEnd.load()) {
            if (OpenPort() && InitialiseTarget()) {
                m_portOpen = true;
                LogText("ConnectThread: Port opened.");
                if (m_socketPortNumber >= 0) {
                    int listening = -1;
                    // If listening fails, the port stays open and logging goes on without a TCP
                    // client until the next reconnect tries again.
                    if (!KcSocket::OpenSocketServer(static_cast<uint16_t>(m_socketPortNumber),
                                                    listening, kSocketReceiveBuffer,
                                                    kSocketSendBuffer, m_socketAddress)) {
                        LogText("ConnectThread: Server socket not opened %d.", errno);
                        KcSocket::CloseSocketServer(listening);
                    } else {
                        m_serverSocket = listening;
                        // Posted last, because the socket thread reads the port flag and the
                        // listening socket as soon as it wakes.
                        m_socketSema.Post();
                    }
                }
                break;
            }
            if (!SleepUnlessEnded(m_connectWake, m_connectEnd, kReconnectDelayMs)) {
                break;
            }
        }
    }
    LogText("ConnectThread: Finished.");
}

void KlZomDaemon::SocketThread() {
    for (;;) {
        m_socketSema.Wait();
        if (m_socketEnd.load()) {
            break;
        }
        while (m_portOpen.load() && !m_socketEnd.load()) {
            LogText("SocketThread: Listening for socket connection.");
            if (!m_clientSocket.OpenServer(m_serverSocket.load(), kSocketReceiveBuffer,
                                           kSocketSendBuffer)) {
                LogText("Failed to listen for socket connection (%d).", errno);
                // The pause keeps a failing accept from spinning, and an end request cuts it
                // short.
                SleepUnlessEnded(m_socketWake, m_socketEnd, kAcceptRetryDelayMs);
                continue;
            }
            const KcAString peer = m_clientSocket.m_peerAddress;
            LogText("SocketThread: Connected to %s.", peer.c_str());
            uint8_t buffer[1024];
            int n;
            // The loop ends when the client disconnects or when another thread closes the socket
            // under the blocking read.
            while ((n = m_clientSocket.Read(buffer, sizeof(buffer))) > 0) {
                SendPort(buffer, static_cast<uint32_t>(n));
            }
            LogText("SocketThread: Closing connection to %s (read return %d, %d).", peer.c_str(),
                    n, errno);
            m_clientSocket.Close();
            SocketClientDisconnect();
            LogText("SocketThread: Disconnected.");
        }
    }
    LogText("Socket Read Thread Finished.");
}

// The thread may be idle on one semaphore or pausing between attempts on the other, so both are
// posted. The longer wait follows only when the short one ran out.
void KlZomDaemon::EndConnectThread() {
    m_connectEnd = true;
    m_connectSema.Post();
    m_connectWake.Post();
    if (!m_connectThread.WaitForThreadFinish(kThreadEndWaitMs)) {
        m_connectThread.WaitForThreadFinish(kThreadEndGraceMs);
    }
}

void KlZomDaemon::EndSocketThread() {
    m_socketEnd = true;
    m_socketSema.Post();
    m_socketWake.Post();
    m_clientSocket.Close();
    if (!m_socketThread.WaitForThreadFinish(kThreadEndWaitMs)) {
        m_socketThread.WaitForThreadFinish(kThreadEndGraceMs);
    }
}

// The connect thread ends first, since it could otherwise reopen the port and listen again.
// Closing the listening socket then releases a pending accept before the socket thread is asked to
// end.
void KlZomDaemon::Shutdown() {
    if (m_shutDown) {
        return;
    }
    m_shutDown = true;
    EndConnectThread();
    if (m_socketPortNumber >= 0) {
        int listening = m_serverSocket.exchange(-1);
        KcSocket::CloseSocketServer(listening);
        EndSocketThread();
    }
    CloseCurrentFile(m_currentBytes);
    m_files.clear();
    m_currentEntry = nullptr;
    m_firstSegment = nullptr;
    // Logged before the lock is taken: LogText locks the same mutex, which is not recursive.
    LogText("Shut down");
    std::lock_guard<std::mutex> lock(m_textLogMutex);
    if (m_textLog != nullptr) {
        fclose(m_textLog);
        m_textLog = nullptr;
    }
}

// The paths keep the list's order, in which a kept first segment stands just before the newest
// file.
std::vector<KcAString> KlZomDaemon::GetFilePaths() const {
    std::vector<KcAString> paths;
    for (const auto& file : m_files) {
        paths.push_back(file->m_path);
    }
    return paths;
}
