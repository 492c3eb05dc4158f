/*
 * Plays the host's side of the library's callback table. The callbacks are static functions
 * without a context argument, so they find their host through one global pointer that the
 * constructor sets and the destructor clears. Each callback records its arguments in the host's
 * public fields and answers from settings there, which a test may change between calls. The log
 * helpers then search the lines that were collected.
 */
#include "location_service/tests/FakeLbsHost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "location_service/library/LbsOs.h"

namespace {
FakeLbsHost* g_current = nullptr;
}  // namespace

struct FakeLbsHostCalls {
    static FakeLbsHost& H() { return FakeLbsHost::Current(); }

    static void Assert(const char* text) {
        H().lines.push_back({0, 0, std::string("ASSERT: ") + (text ? text : "")});
    }

    static void Log(int32_t level, int32_t flags, const char* format, va_list args) {
        char text[4096];
        // Text longer than 4095 characters is cut, and the terminator still fits.
        std::vsnprintf(text, sizeof(text), format, args);
        H().lines.push_back({level, flags, text});
    }

    static void ConnectionRequest(int32_t flag, int32_t number) {
        H().connectionRequests.emplace_back(flag, number);
    }

    static int32_t ConnectionWrite(int32_t handle, const uint8_t* bytes, int32_t length) {
        H().writes.emplace_back(handle, std::vector<uint8_t>(bytes, bytes + length));
        // The bytes have been recorded by now even when writeResult reports a failure or a partial
        // write.
        return H().writeResult == -100 ? length : H().writeResult;
    }

    static void ConnectionClose(int32_t handle) { H().closes.push_back(handle); }

    static int32_t Open(int32_t id, int32_t index, int32_t mode) {
        auto& h = H();
        // Counts attempts, so refused opens are included; openFiles counts the ones that succeed.
        ++h.openCount;
        if (h.failOpen || index > h.maxFileIndex)
            return 0;
        const auto key = std::make_pair(id, index);
        // Reading needs an existing file, while writing creates it or empties it, so new content
        // does not follow the old.
        if (mode == kLbsNvsModeRead && !h.files.count(key))
            return 0;
        if (mode == kLbsNvsModeWrite)
            h.files[key].clear();
        h.m_open[key] = {mode, 0};
        ++h.openFiles;
        return 1;
    }

    static void Close(int32_t id, int32_t index) {
        auto& h = H();
        // Closing a file that is not open changes nothing, so the count cannot drop below the
        // opens.
        if (h.m_open.erase(std::make_pair(id, index)))
            --h.openFiles;
    }

    static int32_t Read(int32_t id, int32_t index, uint8_t* buffer, int32_t length) {
        auto& h = H();
        const auto key = std::make_pair(id, index);
        auto open = h.m_open.find(key);
        if (open == h.m_open.end())
            return 0;
        const auto& content = h.files[key];
        size_t available = content.size() - open->second.position;
        size_t n = std::min(available, static_cast<size_t>(length));
        // With ten bytes, requests of eight and a readChunk of 3, the calls return 3, 3, 3, 1 and
        // then 0. A caller therefore has to loop until it gets 0.
        if (h.readChunk > 0)
            n = std::min(n, static_cast<size_t>(h.readChunk));
        if (n > 0)
            std::memcpy(buffer, content.data() + open->second.position, n);
        open->second.position += n;
        return static_cast<int32_t>(n);
    }

    static int32_t Write(int32_t id, int32_t index, const uint8_t* buffer, int32_t length) {
        auto& h = H();
        ++h.writeCalls;
        const auto key = std::make_pair(id, index);
        if (!h.m_open.count(key))
            return 0;
        int32_t n = length;
        if (h.writeBudget >= 0) {
            // The budget is shared by all files. With 10 left, two writes of 8 return 8 and 2, and
            // further ones return 0. A negative budget skips this limit.
            n = static_cast<int32_t>(std::min<int64_t>(n, h.writeBudget));
            h.writeBudget -= n;
        }
        auto& content = h.files[key];
        content.insert(content.end(), buffer, buffer + n);
        return n;
    }

    static uint32_t Time() { return H().nowMs; }

    static void* Alloc(int32_t size) {
        auto& h = H();
        // The size is recorded before failAlloc is looked at, so refused requests show up here but
        // not in allocations.
        h.allocationSizes.push_back(size);
        if (h.failAlloc)
            return nullptr;
        ++h.allocations;
        void* block = std::malloc(static_cast<size_t>(size));
        // Dirty memory shows whether the library zero-fills.
        if (block)
            std::memset(block, 0xA5, static_cast<size_t>(size));
        return block;
    }

    static void DeAlloc(void* block) {
        ++H().releases;
        std::free(block);
    }

    static int32_t TimerCreate() {
        auto& h = H();
        // The id does not advance by itself: each timer gets the same one until the test changes
        // it. Zero stands for a failed creation and is not recorded.
        const int32_t id = h.nextTimerId;
        if (id != 0)
            h.createdTimers.push_back(id);
        return id;
    }

    static void TimerDestroy(int32_t timer) { H().destroyedTimers.push_back(timer); }

    static int32_t TimerArm(int32_t timer, int32_t ms) {
        H().armedTimers.emplace_back(timer, ms);
        return H().armResult;
    }

    static void TimerDisarm(int32_t timer) { H().disarmedTimers.push_back(timer); }
};

FakeLbsHost::FakeLbsHost() {
    // Throwing from the constructor means no destructor runs for the second host, so the first one
    // stays current and installed.
    if (g_current)
        throw std::logic_error("one fake host at a time");
    g_current = this;
    Install();
}

FakeLbsHost::~FakeLbsHost() {
    // The table is emptied before the pointer is cleared, because the callbacks abort when there
    // is no current host.
    LbsOsInstallCallbacks(LbsOsCallbacks{});
    g_current = nullptr;
}

FakeLbsHost& FakeLbsHost::Current() {
    if (!g_current)
        std::abort();
    return *g_current;
}

LbsOsCallbacks FakeLbsHost::Callbacks() const {
    LbsOsCallbacks c;
    c.assert = &FakeLbsHostCalls::Assert;
    c.log = &FakeLbsHostCalls::Log;
    c.cbLbsOsConnectionRequest = &FakeLbsHostCalls::ConnectionRequest;
    c.cbLbsOsConnectionWrite = &FakeLbsHostCalls::ConnectionWrite;
    c.cbLbsOsConnectionClose = &FakeLbsHostCalls::ConnectionClose;
    c.cbLbsOsNvsFileOpen = &FakeLbsHostCalls::Open;
    c.cbLbsOsNvsFileClose = &FakeLbsHostCalls::Close;
    c.cbLbsOsNvsFileRead = &FakeLbsHostCalls::Read;
    c.cbLbsOsNvsFileWrite = &FakeLbsHostCalls::Write;
    c.cbLbsOsGetMsTime = &FakeLbsHostCalls::Time;
    c.cbLbsOsMemAlloc = &FakeLbsHostCalls::Alloc;
    c.cbLbsOsMemDeAlloc = &FakeLbsHostCalls::DeAlloc;
    c.cbLbsOsTimerCreate = &FakeLbsHostCalls::TimerCreate;
    c.cbLbsOsTimerDestroy = &FakeLbsHostCalls::TimerDestroy;
    c.cbLbsOsTimerArm = &FakeLbsHostCalls::TimerArm;
    c.cbLbsOsTimerDisarm = &FakeLbsHostCalls::TimerDisarm;
    return c;
}

void FakeLbsHost::Install() const {
    LbsOsInstallCallbacks(Callbacks());
}

std::string FakeLbsHost::AllText() const {
    std::string all;
    for (const auto& line : lines) all += line.text;
    return all;
}

bool FakeLbsHost::Logged(const std::string& fragment) const {
    return CountLogged(fragment) > 0;
}

size_t FakeLbsHost::CountLogged(const std::string& fragment) const {
    size_t n = 0;
    // Counts lines rather than occurrences, and a fragment that spans two lines is not found.
    for (const auto& line : lines) {
        if (line.text.find(fragment) != std::string::npos)
            ++n;
    }
    return n;
}
