/*
 * Keeps one job as nested fixed-size records and declares the class that an XML parser drives to
 * fill them. A job holds tasks, and a task holds its aiding entries, its requests and its start-up
 * settings; the counters beside the arrays tell how many slots are in use. The parser reaches the
 * record through the ILxXmlJob overrides, while three flags remember which task, request and
 * aiding entry is open between calls.
 */
#pragma once

#include <cstdint>

#include "engine/frame/LxRequest.h"
#include "gpsd/tools/LxToolsConfig.h"
#include "gpsd/tools/XmlParser.h"

namespace lxtools {

// Longest text without its terminator; the id arrays add one character for it.
inline constexpr uint32_t kBrmJobIdChars = 80;
inline constexpr uint32_t kBrmTaskIdChars = 64;
inline constexpr uint32_t kBrmTasks = 10;
inline constexpr uint32_t kBrmAsstEntries = 5;
inline constexpr uint32_t kBrmRequests = 10;

struct LxBrmAsst {
    int32_t kind = 0;  // 0 none, 1 time, 2 position, 4 frequency
    uint32_t towMs = 0;
    uint16_t week = 0;
    double lat = 0, lon = 0, alt = 0, horAcc = 10000.0, verAcc = 3000.0;
    int32_t ageSec = 0;
    int32_t freqOffsetPpb = 0;
    uint16_t freqUncPpb = 0;
    int32_t freqSource = 0;
    int32_t freqAgeSec = 0;
};

struct LxBrmRequest {
    int32_t type = -1;
    uint32_t periodMs = 0;
    uint16_t timeOutSec = 0;
    int32_t accuracy = 0;
    int32_t validFixes = -1;
    int32_t fixCount = -1;
    uint16_t age = 0;
    uint8_t preferCoarseTime = 0;
    uint16_t prn = 0;
    int16_t fcn = 0;
    int32_t items = 0;
    int32_t mode = 0;
    uint16_t avgIntervalSec = 0;
    int32_t dataMask = -1;
    int32_t startHz = 0;
    int32_t endHz = 0;
    uint32_t stepHz = 0;
    // 20 ms coherent with 5 non-coherent rounds is 20005, so the count must stay below 1000 to
    // keep the two parts apart.
    uint32_t cohNcoh = 0;  // coherent ms x 1000 + non-coherent count
    uint8_t gpsBand = 0;
    bool stepSet = false;
    bool vbwSet = false;
    double fenceLat = 0, fenceLon = 0, fenceRadius = 0;
    // Platform test: test id, then TX and RX packets per second, TX and RX
    // length, pattern id and pattern.
    LxPlatformTestParams platform = {};
    int32_t duration = -1;  // duration, or time-out of single requests, s
    uint16_t gsvRate = 0;
};

struct LxBrmTask {
    char id[kBrmTaskIdChars + 1] = "";
    char text[256] = "";
    uint32_t randomSleep = 0;
    int32_t repeat = 1;
    int32_t iteration = 0;
    uint16_t asstCount = 0;
    uint16_t asstCursor = 0;
    LxBrmAsst asst[kBrmAsstEntries];
    uint16_t reqCount = 0;
    uint16_t reqCursor = 0;
    LxBrmRequest req[kBrmRequests];
    LxToolsStartupAiding startup;
    int32_t features[kLxToolsFeatureCount] = {};
    uint32_t farStart[5] = {2, 10800, 180, 45, 4};
    LxToolsAidMaskArea aidMask;
    uint32_t asstFlags = 0;
};

struct LxBrmJobRecord {
    char id[kBrmJobIdChars + 1] = "";
    int32_t loops = 1;
    uint16_t taskCount = 0;
    LxBrmTask tasks[kBrmTasks];
};

// Fills one aid mask from its text ("GPS=1,2;GLONASS=*").
void LxBrmFillAidList(const char* text, LxToolsAidList& list);

// The parser's view of the job record while the selected job is read.
class LxBrmJob : public ILxXmlJob {
  public:
    // Keeps a reference, not a copy: the record must outlive this object.
    explicit LxBrmJob(LxBrmJobRecord& record) : record_(record) {}
    void Init() override;
    ILxXmlAttributes& JobAttributes() override;
    int Element(TSynLevel& parser, int element, int kind) override;
    int32_t* TaskFeatures() override;

    LxBrmJobRecord& record() { return record_; }

  private:
    int TaskElement(TSynLevel& parser, int kind);
    int RequestElement(TSynLevel& parser, int element, int kind);
    int AsstElement(TSynLevel& parser, int element, int kind);
    int StartupElement(TSynLevel& parser, LxBrmTask& task);
    int FarStartElement(TSynLevel& parser, LxBrmTask& task);
    // The open task sits one past the counted ones: with taskCount at 2 it is tasks[2]. A task may
    // therefore be open only while taskCount is below kBrmTasks. Null means that no task is open.
    LxBrmTask* OpenTask() { return taskOpen_ ? &record_.tasks[record_.taskCount] : nullptr; }

    LxBrmJobRecord& record_;
    bool taskOpen_ = false;
    bool reqOpen_ = false;
    bool asstOpen_ = false;
};

}  // namespace lxtools
