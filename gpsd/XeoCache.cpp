/*
 * Holds the orbit file's bytes in reference-counted memory and moves them between memory and disk.
 * GetXeoData hands out the current record and reads the file only when there is none; SetXeoData
 * installs new bytes and starts a XeoFileWriter that saves them on its own thread. The writer
 * holds a reference while it works and then returns through the main loop, so that the counts
 * change on the main thread. The current record is not kept alive by being current, so
 * ReleaseCache has to clear it when the last handle lets go.
 */
#include "gpsd/XeoCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsHalPlatf.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "ipc/CallSentry.h"
#include "platform/PlatformPath.h"

namespace velmora {
namespace {

constexpr uint32_t kSentryWarningMs = 100;
constexpr uint32_t kSentryFatalMs = 2000;

void AssertMainThread() {
    if (!pthread_equal(g_main_thread_id, pthread_self())) {
        GpsHalAssert(__FILE__, __LINE__, "%s", "pthread_equal(g_main_thread_id, pthread_self())");
    }
}

// A new record starts with a count of 0, so the caller must Take it into a handle or nothing will
// free it. A size of 0 still allocates one byte, so a null pointer here means only that an
// allocation failed.
XeoCacheRecord* NewRecord(uint32_t size) {
    auto* record = new (std::nothrow) XeoCacheRecord;
    uint8_t* bytes = record != nullptr ? new (std::nothrow) uint8_t[size > 0 ? size : 1] : nullptr;
    if (bytes == nullptr) {
        GpsHalAssert(__FILE__, __LINE__, "%s", "m_pXeoData");
    }
    record->m_pXeoData = bytes;
    record->size = size;
    return record;
}

// Writers of the orbit file and its stamp run one at a time, each through a
// temporary file renamed into place, so a reader never sees a mixed or
// half-written file.
std::mutex& WriterLock() {
    // A local static is initialised once even when two writer threads arrive together.
    static std::mutex lock;
    return lock;
}

// Fills path.tmp and renames it over the target, which keeps its old content when a step fails.
// The temporary name is fixed, so the caller must hold WriterLock. The status flag only selects
// the wording of the open error.
bool WriteWhole(const std::string& path, const void* bytes, size_t size, mode_t mode, bool status) {
    const std::string temporary = path + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        if (status) {
            GpsHalLogError("Error <%d> to open XEO status file\n", errno);
        } else {
            GpsHalLogError("XEO file <%s> fails to open! Errno = %d\n", path.c_str(), errno);
        }
        return false;
    }
    const auto* at = static_cast<const uint8_t*>(bytes);
    size_t left = size;
    // write may take fewer bytes than asked: if 600 of 1000 are accepted, at moves on by 600 and
    // left becomes 400 for the next turn.
    while (left > 0) {
        const ssize_t written = write(fd, at, left);
        if (written < 1) {
            GpsHalLogError("Error writing to fd = %d (%s)\n", fd, strerror(errno));
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        at += written;
        left -= static_cast<size_t>(written);
    }
    // open applies the process's umask to the mode and leaves the mode of an existing temporary
    // alone; fchmod sets it exactly.
    fchmod(fd, mode);
    close(fd);
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        GpsHalLogError("XEO file <%s> fails to open! Errno = %d\n", path.c_str(), errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

XeoCacheRecord*& XeoCache::Current() {
    static XeoCacheRecord* current = nullptr;
    return current;
}

std::string XeoCache::XeoFilePath() {
    // Directory and name are joined without a separator, so acXeoDir has to end in one. The joined
    // text is cut to 255 characters before it is resolved.
    std::string joined =
        std::string(HalPlatf::Instance().acXeoDir) + HalPlatf::Instance().xeoFileName;
    joined.resize(std::min<size_t>(joined.size(), 255));
    return platform::ResolvePath(joined);
}

std::string XeoCache::XeoStatusPath() {
    std::string dir = HalPlatf::Instance().acXeoDir;
    // Here only the directory is cut. The 13 characters of the name come on top, so up to 268 are
    // resolved and the name stays whole.
    dir.resize(std::min<size_t>(dir.size(), 255));
    return platform::ResolvePath(dir + kXeoStatusFileName);
}

XeoCache::XeoCache(const XeoCache& other) {
    // record_ is null from its initialiser, so Take has nothing to release and just adds a
    // reference.
    Take(other.record_);
}

XeoCache& XeoCache::operator=(const XeoCache& other) {
    if (this != &other) {
        XeoCacheRecord* incoming = other.record_;
        if (incoming != nullptr) {
            // Counted before the old record is released: if both handles share one record, its
            // count cannot reach 0 in between.
            ++incoming->m_nMemLockCounter;
        }
        ReleaseCache(*this);
        record_ = incoming;
    }
    return *this;
}

XeoCache::~XeoCache() {
    ReleaseCache(*this);
}

void XeoCache::Take(XeoCacheRecord* record) {
    ReleaseCache(*this);
    record_ = record;
    if (record_ != nullptr) {
        ++record_->m_nMemLockCounter;
    }
}

void XeoCache::ReleaseCache(XeoCache& handle) {
    XeoCacheRecord* record = handle.record_;
    handle.record_ = nullptr;
    // After SetXeoData the count is 2, one for result and one for the writer's handle. Dropping
    // result leaves 1 and returns here; deleting the writer then reaches 0 and frees the bytes
    // below.
    if (record == nullptr || --record->m_nMemLockCounter != 0) {
        return;
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s::%s(%p)", "XeoCache", "ReleaseCache",
                   static_cast<void*>(record));
    // Without this the current pointer would be left on freed memory. The comparison spares a
    // newer record that has already replaced this one.
    if (Current() == record) {
        Current() = nullptr;
    }
    delete[] record->m_pXeoData;
    delete record;
}

void XeoCache::GetXeoData(XeoCache& result, XeoCacheRecord*& current) {
    AssertMainThread();
    if (current != nullptr) {
        result.Take(current);
        return;
    }
    ReadXeoFile(result, current);
}

void XeoCache::SetXeoData(XeoCache& result, XeoCacheRecord*& current, const void* bytes,
                          uint32_t size) {
    AssertMainThread();
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s::%s(%p, %u)", "XeoCache", "SetXeoData", bytes, size);
    XeoCacheRecord* record = NewRecord(size);
    if (size > 0 && bytes != nullptr) {
        // Copied before Take, which may free the record that result held until now; bytes could
        // point into that one.
        memcpy(record->m_pXeoData, bytes, size);
    }
    result.Take(record);
    // Replacing current frees nothing: handles on the older record keep it until they let go.
    current = record;
    WriteXeoFile(current, result);
}

void XeoCache::ReadXeoFile(XeoCache& result, XeoCacheRecord*& current) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s::%s()", "XeoCache", "ReadXeoFile");
    // Both outputs are emptied first, so each early return below means no data.
    ReleaseCache(result);
    current = nullptr;
    if (!HalPlatfConfig::Instance().enable_xeo.load()) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "XEO open suppressed\n");
        return;
    }
    CallSentry sentry("ReadXeoFile", kSentryWarningMs, kSentryFatalMs);
    const std::string path = XeoFilePath();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        GpsHalPlatfLog(kGpsHalLogLevelWarning, "XEO file [%s] was not found!\n", path.c_str());
        return;
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "XEO file [%s] opened for reading (fd=%d)\n", path.c_str(),
                   fd);
    struct stat info {};
    fstat(fd, &info);
    // An empty file counts as no data, and the size has to fit the record's 32-bit field.
    if (info.st_size < 1 || info.st_size > UINT32_MAX) {
        GpsHalLogError("Size of XEO  file is %d\n", static_cast<int>(info.st_size));
    } else {
        const uint32_t size = static_cast<uint32_t>(info.st_size);
        XeoCacheRecord* record = NewRecord(size);
        result.Take(record);
        current = record;
        uint32_t done = 0;
        // A read may return fewer bytes than asked, so done counts up to size; an error or an
        // early end of file leaves it short.
        while (done < size) {
            const ssize_t got = read(fd, record->m_pXeoData + done, size - done);
            if (got < 0) {
                GpsHalLogError("%s: read(fd%d(%s), %p, %d) returned %d, errno = %d(%s)\n",
                               "ReadXeoFile", fd, path.c_str(),
                               static_cast<void*>(record->m_pXeoData), static_cast<int>(size),
                               static_cast<int>(got), errno, strerror(errno));
                break;
            }
            if (got == 0) {
                break;
            }
            done += static_cast<uint32_t>(got);
        }
        if (done != size) {
            // The file shrank under us: keep nothing rather than stop the daemon.
            ReleaseCache(result);
            // ReleaseCache clears only Current(), and current may be another variable of the
            // caller's.
            current = nullptr;
        }
    }
    close(fd);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "Closed XEO  file (fd=%d)\n", fd);
}

void XeoCache::WriteXeoFile(XeoCacheRecord*& current, const XeoCache& handle) {
    (void)current;
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s::%s()", "XeoCache", "WriteXeoFile");
    // The writer copies the handle here, before its thread starts, so the record outlives the
    // caller's own handle. If Start fails, the delete below gives that reference back.
    auto* writer = new (std::nothrow) XeoFileWriter(handle);
    if (writer == nullptr || writer->Start() != 0) {
        GpsHalLogError("%s: Couldn't start the writer\n", "WriteXeoFile");
        delete writer;
    }
}

bool XeoFileWriter::WriteFiles(const uint8_t* bytes, uint32_t size) {
    std::lock_guard<std::mutex> lock(WriterLock());
    const std::string path = XeoCache::XeoFilePath();
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "XEO file path : %s \n", path.c_str());
    GpsHalMakeDirectoryAndLog(platform::ResolvePath(HalPlatf::Instance().acXeoDir).c_str());
    // The stamp follows only once the orbit file is in place, so a failed orbit write leaves the
    // earlier stamp as it was.
    if (!WriteWhole(path, bytes, size, 0644, false)) {
        return false;
    }
    const std::string status_path = XeoCache::XeoStatusPath();
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "XEO status file path : %s \n", status_path.c_str());
    // 21 bytes hold any 64-bit time: up to 19 digits, a sign and the terminator. The time
    // 1700000000 takes 10 bytes, and the other 11 are written as zeros.
    char stamp[kXeoStatusFileSize] = {};
    const long long now = static_cast<long long>(time(nullptr));
    snprintf(stamp, sizeof(stamp), "%lld", now);
    // Readable like the orbit file itself; nobody else writes the stamp.
    if (!WriteWhole(status_path, stamp, sizeof(stamp), 0644, true)) {
        return false;
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "XEO downloaded at %s\n", stamp);
    return true;
}

void XeoFileWriter::Run() {
    // This only reads through the handle, so no count changes on this thread. The result is not
    // needed, because the writer goes back to the main loop either way.
    WriteFiles(handle_.data(), handle_.size());
    if (LxGpsdInterface::Instance().SendMessage(this, 0, nullptr, 0) != 0) {
        // No main loop to hand the reference back to: keep the writer (and
        // its record) rather than touch the counts off the main thread.
        GpsHalLogError("%s: Couldn't return to the main thread\n", "XeoFileWriter");
    }
}

void XeoFileWriter::HandleMessage(int32_t, void*, uint32_t) {
    // Destroying handle_ drops the writer's reference, which frees the record if no other handle
    // is left.
    delete this;
}

}  // namespace velmora
