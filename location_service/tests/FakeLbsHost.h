#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "location_service/library/LbsOsCallbacks.h"

// The host side of the location library for tests: a clock, memory, in-memory
// files, timers and a log that keeps every formatted line.
class FakeLbsHost {
  public:
    struct LogLine {
        int32_t hostLevel;
        int32_t flags;
        std::string text;
    };

    FakeLbsHost();
    ~FakeLbsHost();

    FakeLbsHost(const FakeLbsHost&) = delete;
    FakeLbsHost& operator=(const FakeLbsHost&) = delete;

    static FakeLbsHost& Current();

    // The full table, as a host fills it.
    LbsOsCallbacks Callbacks() const;
    // Installs Callbacks() in the library.
    void Install() const;

    // Log.
    std::vector<LogLine> lines;
    std::string AllText() const;
    bool Logged(const std::string& fragment) const;
    size_t CountLogged(const std::string& fragment) const;

    // Clock.
    uint32_t nowMs = 1000;

    // Files: (file id, index) -> content.
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> files;
    bool failOpen = false;
    // Opens of a higher index fail, as a host with a limit of files per id.
    int32_t maxFileIndex = INT32_MAX;
    // Bytes per read call (0: all that is asked for).
    int32_t readChunk = 0;
    // Write calls stop after this many bytes in total (-1: never).
    int64_t writeBudget = -1;
    int openCount = 0;
    int writeCalls = 0;
    int openFiles = 0;

    // Memory.
    int allocations = 0;
    int releases = 0;
    std::vector<int32_t> allocationSizes;
    bool failAlloc = false;

    // Timers.
    int32_t nextTimerId = 7;
    int32_t armResult = 1;
    std::vector<int32_t> createdTimers;
    std::vector<int32_t> destroyedTimers;
    std::vector<std::pair<int32_t, int32_t>> armedTimers;
    std::vector<int32_t> disarmedTimers;

    // Connection.
    std::vector<std::pair<int32_t, int32_t>> connectionRequests;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> writes;
    std::vector<int32_t> closes;
    int32_t writeResult = -100;  // -100: the written length

  private:
    struct OpenFile {
        int32_t mode = 0;
        size_t position = 0;
    };
    std::map<std::pair<int32_t, int32_t>, OpenFile> m_open;

    friend struct FakeLbsHostCalls;
};
