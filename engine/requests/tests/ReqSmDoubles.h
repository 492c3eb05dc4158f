/*
 * Test doubles that let a test drive the request state machine with a clock, a measurement engine
 * and a position engine it fully controls. Public fields such as nowMs, currentLms, hasTime and
 * fix are the inputs a test sets beforehand. The overrides answer from them and record what they
 * were asked in lists, counters and last-value fields. Call lists and counters keep growing until
 * the test clears them, so a check after a second step also sees the first. The two function
 * pointers run inside a call, which lets a test change state in the middle of it.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/frame/LxHostServices.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"
#include "engine/requests/LxPeOnChipData.h"
#include "engine/requests/LxPeReqStack.h"
#include "engine/requests/LxPosEng.h"

// The loaded engine's utilities over a host whose clock the test moves.
class ClockHost : public LxHostServices {
  public:
    // The masks are opened fully before the log state is recomputed, because the recompute has to
    // see the new masks.
    ClockHost() : utils_(this) {
        utils_.SetLogFacMask(0xFFFFFFFFu);
        utils_.SetLogPriMask(0xFFu);
        LxUtils::RecomputeLogState();
    }
    // The destructor body runs before any member is destroyed, so lines and panics still exist
    // while the utilities detach.
    ~ClockHost() { utils_.Detach(); }

    bool IsLogAvailable() override { return true; }
    bool FormatsLocally() override { return true; }
    void LogLine(const char* text) override { lines.emplace_back(text); }
    void LogFormatted(uint8_t, const char*, va_list) override {}
    uint32_t GetTimeMs() override { return nowMs; }
    // Derived from the millisecond clock so that both clocks agree: nowMs 1000 reads as 1000000
    // us. The product is 32 bits wide and wraps once nowMs passes 4294967.
    uint32_t GetTimeUs() override { return nowMs * 1000; }
    void Panic(const char* text) override { panics.emplace_back(text); }
    void LogLineAndNotify(const char* text) override { lines.emplace_back(text); }

    // Matches a fragment anywhere in a line, so a test need not spell out the whole text. With no
    // lines logged the answer is false, even for an empty fragment.
    bool HasLine(const std::string& text) const {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    uint32_t nowMs = 1000;
    std::vector<std::string> lines;
    std::vector<std::string> panics;

  private:
    // Declared after the clock and the lists, so those are already built when utils_ receives the
    // host pointer, and they outlive it on destruction.
    LxUtils utils_;
};

// The measurement-engine controller: records what the machine asks of it.
class FakeMe : public LxMeasEng {
  public:
    void OnChipData(const uint8_t* bytes, uint16_t length) override {
        // Lengths and bytes are kept apart so that chunking and content can be checked separately:
        // chunks of 3 and 5 bytes give {3, 5} here and eight bytes in chipBytes.
        chunks.push_back(length);
        chipBytes.insert(chipBytes.end(), bytes, bytes + length);
        // The hook runs after the chunk is stored, so it can already inspect the new bytes.
        if (onChipData) {
            onChipData();
        }
    }
    void TurnAsicOn() override { calls.push_back("TurnAsicOn"); }
    void AsicToStandby() override { calls.push_back("AsicToStandby"); }
    void DataBurstCtrl(uint32_t on, uint32_t, uint32_t) override {
        calls.push_back(on != 0 ? "BurstOn" : "BurstOff");
    }
    void Set1HzPhaseMs(double lms) override { phases.push_back(lms); }
    int SetOscOffsAiding(uint32_t, double, double) override {
        ++oscAidings;
        return 0;
    }
    void armSYNCIN(uint8_t on) override { calls.push_back(on != 0 ? "armSYNCIN" : "disarmSYNCIN"); }
    void MeasureRefTime() override {}
    void CWTest(int32_t start, int32_t stop, uint32_t step, uint32_t dwell, uint8_t channel,
                uint8_t) override {
        cw = {start, stop, static_cast<int32_t>(step), static_cast<int32_t>(dwell), channel};
        calls.push_back("CWTest");
    }
    void PlatformTest(const LxPlatformTestParams&) override { calls.push_back("PlatformTest"); }
    int SetCntInClockParams(uint32_t, uint16_t, uint16_t durationMs) override {
        cntinDurations.push_back(durationMs);
        return 0;
    }
    void EnableOnChipPositioning(uint8_t on) override {
        calls.push_back(on != 0 ? "OnChipOn" : "OnChipOff");
    }
    int SetRefClockParams(uint32_t hz, uint16_t ppbA, uint16_t ppbB) override {
        refClock = {hz, ppbA, ppbB};
        return 0;
    }
    void SetSignalAiding(const LxMeSigAid& aiding) override {
        // The entries are copied, so the caller's array may go away after the call. Each call
        // replaces the previous list, and a count of zero leaves it empty.
        sigAid.assign(aiding.entries, aiding.entries + aiding.count);
    }
    void SetOnChipPositioningData(const void* data) override {
        // The untyped pointer must refer to a complete LxPeOnChipData, null not being allowed. The
        // copy keeps the last block sent, while onChipSends counts the sends.
        onChip = *static_cast<const LxPeOnChipData*>(data);
        ++onChipSends;
    }
    void SetRfAtt(uint32_t attenuation) override { rfAtt = attenuation; }
    void SetPadNum(uint32_t pad) override { padNum = pad; }
    void SpareConfig15(uint8_t a, uint8_t b, uint32_t word) override { spare = {a, b, word}; }
    void SetConfigParameters(const void* block) override {
        // A null block is stored as empty text, which differs from the initial "(none)" that means
        // no call was made.
        configText = block != nullptr ? static_cast<const char*>(block) : "";
    }

    // Compares whole names, so counting "BurstOn" does not pick up "BurstOff".
    int Count(const std::string& call) const {
        int n = 0;
        for (const std::string& c : calls) {
            n += c == call ? 1 : 0;
        }
        return n;
    }

    struct Cw {
        int32_t start, stop, step, dwell;
        uint16_t channel;
    };
    std::vector<std::string> calls;
    std::vector<uint16_t> chunks;
    std::vector<uint8_t> chipBytes;
    std::vector<double> phases;
    std::vector<uint16_t> cntinDurations;
    Cw cw = {};
    struct RefClock {
        uint32_t hz;
        uint16_t ppbA, ppbB;
    };
    RefClock refClock = {};
    // Starts with all bits set so that a test can tell an attenuation of 0 that was sent from no
    // call at all; padNum and spare.word do the same.
    uint32_t rfAtt = 0xFFFFFFFFu;
    uint32_t padNum = 0xFFFFFFFFu;
    struct Spare {
        uint8_t a = 0;
        uint8_t b = 0;
        uint32_t word = 0xFFFFFFFFu;
    } spare;
    std::string configText = "(none)";
    std::vector<LxMeSigAidEntry> sigAid;
    LxPeOnChipData onChip;
    int onChipSends = 0;
    int oscAidings = 0;
    // A plain function pointer cannot hold captures, so a hook reaches the test's objects through
    // static or global variables.
    void (*onChipData)() = nullptr;
};

// What the stand-in below builds its position engine with; a base so that it
// exists before the engine does.
struct FakePosEngBase {
    LxSettings ownSettings;
    // Never run: the engine's own request state machine stays idle.
    LxHsmEventPump ownPump;
};

// The position engine with what the request state machine reaches of it
// replaced by recorded answers.
class FakePosEng : private FakePosEngBase, public LxPosEng {
  public:
    FakePosEng() : LxPosEng(nullptr, &ownSettings, &ownPump, nullptr, 0) {}
    // The value is written even when lmsKnown is false; the return value alone tells the caller
    // whether to use it.
    bool GetCurrentLms(uint32_t* lms) override {
        *lms = currentLms;
        return lmsKnown;
    }
    bool GetChipStartLms(uint32_t* lms) override {
        *lms = chipStartLms;
        return chipStarted;
    }
    bool HasTime() override { return hasTime; }
    // Accepting a time also sets hasTime, so HasTime and LmsToGps answer true from the next call
    // on.
    void ApplyGpsTime(uint16_t week, uint32_t msOfWeek, uint32_t uncertaintyMs) override {
        times.push_back({week, msOfWeek, uncertaintyMs});
        hasTime = true;
    }
    // The calendar date is ignored and the preset week is returned. With dateMsOfWeek 1000 and
    // extraMs 500 the result is 1500; nothing is carried into the week.
    void UtcDateToGps(const LxCalendarTime&, uint64_t extraMs, uint16_t* week,
                      uint32_t* msOfWeek) override {
        *week = dateWeek;
        *msOfWeek = dateMsOfWeek + static_cast<uint32_t>(extraMs);
    }
    bool InitialTimeWasWrong() override { return timeWrong; }
    void TimeStandby() override {}
    void SetPreciseTime(const LxPreciseTime&, uint32_t) override {}
    void ApplyAsst(LxPeAsstItem item, const LxPeReqStack&) override { items.push_back(item); }
    void StartupEvent(uint32_t) override {}
    void RegenerateAiding(uint32_t) override { ++regenerations; }
    // The answer is fixed at zero offset and 2 ppm uncertainty. Values given to SetOscOff are
    // recorded but do not feed back here; a test varies oscStamp instead.
    uint32_t GetOscOff(double* offset, double* uncertainty) override {
        *offset = 0.0;
        *uncertainty = 2000e-9;
        return oscStamp;
    }
    void SetOscOff(uint32_t, double offset, double uncertainty) override {
        oscSets.emplace_back(offset, uncertainty);
    }
    void StartCntin() override { ++cntinStarts; }
    void StopCntin() override {}
    uint32_t GetNvIgnoreMask() override { return 0; }
    // Masks accumulate: invalidating 1 and then 4 leaves 5.
    void NvInvalidate(uint32_t mask) override { invalidated |= mask; }
    void OnTimeKnown() override { ++timeKnownCalls; }
    void WriteNvMem() override { ++nvWrites; }
    uint32_t ReadXeoFile() override { return 0; }
    void SetDeathCause(uint32_t cause) override {
        // The first nonzero cause wins, so a later one cannot hide what happened first: 5 followed
        // by 9 stays 5.
        if (deathCause == 0) {
            deathCause = cause;
        }
    }
    void FactoryTestHook() override {}
    void KfSetRequestParams(int32_t, int32_t, bool) override {}
    void KfInitSKF() override {}
    // Hands out the preset fix but stamps it with currentLms, overriding any lms the test put in
    // fix. The hook comes last, so what it changes affects later calls and not this report. kfRuns
    // counts the subset of filterRuns made with withKf set.
    void RunFilter(bool withKf, LxPeFixReport* report) override {
        ++filterRuns;
        kfRuns += withKf ? 1 : 0;
        *report = fix;
        report->lms = currentLms;
        if (onFilter) {
            onFilter();
        }
    }
    bool OnChipPositioningPossible() override { return onChipPossible; }
    bool LmsToGps(uint32_t, uint32_t* msOfWeek, uint32_t* subMsUs, uint32_t* unc) override {
        *msOfWeek = fixMsOfWeek;
        *subMsUs = fixSubMsUs;
        *unc = 0;
        return hasTime;
    }
    void OnFixReport(const LxPeFixReport&) override {}
    void GetSelectionCounts(uint32_t* ephGood, uint32_t* selEph) override {
        *ephGood = 0;
        *selEph = 0;
    }
    void InjectEmptyEpoch(uint32_t lms) override { injected.push_back(lms); }
    LxPeMsmtMgr* GetMsmtMgr() override { return nullptr; }

    struct Time {
        uint16_t week;
        uint32_t msOfWeek;
        uint32_t uncMs;
    };
    bool lmsKnown = true;
    uint32_t currentLms = 5000;
    bool chipStarted = false;
    uint32_t chipStartLms = 0;
    bool hasTime = false;
    bool timeWrong = false;
    bool onChipPossible = false;
    uint16_t dateWeek = 0;
    uint32_t dateMsOfWeek = 0;
    uint32_t fixMsOfWeek = 0;
    uint32_t fixSubMsUs = 0;
    uint32_t oscStamp = 1;
    uint32_t invalidated = 0;
    uint32_t deathCause = 0;
    int regenerations = 0;
    std::vector<std::pair<double, double>> oscSets;  // offset, uncertainty (s/s)
    int cntinStarts = 0;
    int timeKnownCalls = 0;
    int nvWrites = 0;
    int filterRuns = 0;
    int kfRuns = 0;
    LxPeFixReport fix = {};
    std::vector<Time> times;
    std::vector<LxPeAsstItem> items;
    std::vector<uint32_t> injected;
    void (*onFilter)() = nullptr;
};
