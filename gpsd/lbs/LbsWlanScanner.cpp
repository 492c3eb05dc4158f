/*
 * Runs the WLAN control tool in a child process, turns its listing into access points and delivers
 * them, again and again while enabled. StartScan launches a thread that runs the scan and fetches
 * the results, then posts OnScanDone to the main thread, which parses the text, arms the timer for
 * the next round and delivers. The text buffer passes between the two threads under the scanning
 * flag, which stays set from the start of a scan until OnScanDone.
 */
#include "gpsd/lbs/LbsWlanScanner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gpsd/GpsHalLog.h"
#include "platform/PlatformPath.h"

namespace velmora {

LbsWlanRecord LbsParseWlanScan(const char* text, size_t length) {
    LbsWlanRecord record;
    record.type = LbsWlanRecord::kTypeScan;
    record.status = 0;
    if (!text)
        return record;
    // Parsing works on a terminated copy so that sscanf never runs past the
    // text.
    std::string copy(text, strnlen(text, length));
    const char* base = copy.c_str();
    const size_t size = copy.size();
    size_t pos = 0;
    int32_t count = 0;
    while (count < LbsWlanScanList::kMaxAccessPoints) {
        const char* colon = static_cast<const char*>(std::memchr(base + pos, ':', size - pos));
        if (!colon)
            break;
        const size_t at = static_cast<size_t>(colon - base);
        // A ':' whose fields would lie outside the text is not an access point.
        if (at < 2 || at + 16 >= size) {
            pos = at + 1;
            continue;
        }
        unsigned short m[6] = {};
        int frequency = 0;
        int level = 0;
        // In "aa:bb:cc:dd:ee:ff 2412 -55" the first ':' is at 2, so the MAC is read from 0 and the
        // frequency from 18. The frequency is read only to reach the level behind it.
        if (std::sscanf(base + at - 2, "%hx:%hx:%hx:%hx:%hx:%hx", &m[0], &m[1], &m[2], &m[3], &m[4],
                        &m[5]) == 6 &&
            std::sscanf(base + at + 16, "%d %d", &frequency, &level) == 2) {
            LbsWlanScanList::AccessPoint& ap = record.scan.accessPoints[count++];
            for (int i = 0; i < 6; ++i) ap.mac[i] = static_cast<uint8_t>(m[i]);
            ap.rssi = static_cast<int8_t>(level < -128 ? -128 : (level > 127 ? 127 : level));
        }
        // Skips the other five ':' of the same MAC, which would otherwise be taken for further
        // access points.
        pos = at + 16;
    }
    record.scan.count = count;
    return record;
}

LbsWlanScanner::LbsWlanScanner(ITimerManager* timers, PostFn post, DeliverFn deliver)
    : m_timers(timers), m_post(std::move(post)), m_deliver(std::move(deliver)) {}

LbsWlanScanner::~LbsWlanScanner() {
    if (m_timerHandle != -1 && m_timers)
        m_timers->Disarm(m_timerHandle);
    // Destroying a joinable thread ends the process, and the thread still writes to this object's
    // buffer.
    if (m_thread.joinable())
        m_thread.join();
}

void LbsWlanScanner::Enable(bool enable) {
    if (enable) {
        m_enabled = 1;
        StartScan();
        return;
    }
    m_enabled = 0;
    if (m_timerHandle != -1 && m_timers) {
        m_timers->Disarm(m_timerHandle);
        m_timerHandle = -1;
    }
}

void LbsWlanScanner::OnTimeout() {
    StartScan();
}

void LbsWlanScanner::StartScan() {
    m_timerHandle = -1;
    // Enabling again during a scan starts no second one; the running scan finds the scanner
    // enabled and delivers.
    if (!m_enabled || m_scanning.load())
        return;
    // A finished thread stays joinable until joined, and assigning over it would end the process.
    if (m_thread.joinable())
        m_thread.join();
    try {
        m_scanning = 1;
        m_thread = std::thread([this] { ScanThread(); });
    } catch (const std::system_error& e) {
        // No thread means no OnScanDone to clear the flag, and a flag left set would block later
        // scans.
        m_scanning = 0;
        GpsHalPlatfLog(kGpsHalLogLevelError, "error creating thread %d(%s)\n", e.code().value(),
                       e.what());
    }
}

size_t LbsWlanScanner::RunTool(const std::vector<std::string>& arguments, char* out,
                               size_t capacity) {
    if (arguments.empty() || capacity == 0)
        return 0;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return 0;
    const std::string program = platform::ResolvePath(arguments[0]);
    // The argument list is built before the fork, since a child of a threaded process should not
    // allocate memory before exec.
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    if (pid == 0) {
        // The copies made by dup2 lack the close-on-exec flag, so they survive execv while the
        // pipe's own descriptors close.
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of the output.
    close(fds[1]);
    size_t total = 0;
    for (;;) {
        char sink[512];
        // Once the buffer is full the rest is read and thrown away, so that the tool does not
        // block on a full pipe.
        char* where = total < capacity ? out + total : sink;
        const size_t room = total < capacity ? capacity - total : sizeof(sink);
        const ssize_t n = read(fds[0], where, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (where != sink)
            total += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return total;
}

void LbsWlanScanner::ScanThread() {
    // Only the text buffer is touched here; the main thread reads it after
    // the posted task, and no new scan starts before that.
    const size_t limit = kTextSize - 1;
    size_t bytes = RunTool({kTool, "scan"}, m_text, limit);
    if (m_settleSec)
        sleep(m_settleSec);
    // Overwrites the output of the first command; only this listing is parsed. The limit of 4999
    // leaves the last byte for the terminator.
    bytes = RunTool({kTool, "scan_results"}, m_text, limit);
    m_text[bytes] = '\0';
    m_post([this, bytes] { OnScanDone(bytes); });
}

void LbsWlanScanner::OnScanDone(size_t bytes) {
    LbsWlanRecord record = LbsParseWlanScan(m_text, bytes);
    m_scanning = 0;
    if (!m_enabled)
        return;
    // Arming after the scan makes the interval a pause between scans. Arming before delivery lets
    // a receiver that disables the scanner from its callback cancel this timer.
    if (m_timerHandle == -1 && m_timers && m_intervalSec > 0) {
        const int32_t handle = m_timers->Arm(this, m_intervalSec * 1000);
        m_timerHandle = handle >= 0 ? handle : -1;
    }
    if (m_deliver)
        m_deliver(record);
}

}  // namespace velmora
