/*
 * Replaces virtual methods of the assistance managers with canned answers and call records, so a
 * test can drive the code that uses them. A test sets public fields to choose the answers, runs
 * the code, then reads vectors and counters to see which calls arrived. Recording and answering
 * are mostly separate: a recorded drop or clear usually leaves the canned answer as it was.
 * Methods that are not overridden here still run the base class code, in several classes with null
 * links.
 */
#pragma once

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeKFAsstView.h"
#include "engine/assistance/LxPeClkCalibrateMgr.h"
#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/assistance/LxPeSvHealthMgr.h"
#include "engine/assistance/LxPeWaasMgr.h"
#include "engine/assistance/LxPeXeoMgr.h"
#include "engine/frame/SysLogEntry.h"

// Test doubles of the managers the assistance hub reaches through its links.

class FakeXeoMgr : public LxPeXeoMgr {
  public:
    bool IsSvBad(uint32_t constellation, uint8_t number) const override {
        return bad.count({constellation, number}) != 0;
    }
    // The set holds a satellite once however often it is marked, while setBadCalls counts repeated
    // calls too.
    void SetSvBad(uint32_t constellation, uint8_t number, uint32_t) override {
        bad.insert({constellation, number});
        ++setBadCalls;
    }
    void ClearSvBad(uint32_t constellation, uint8_t number) override {
        bad.erase({constellation, number});
    }
    // The start time is written even when the answer is false, so callers have to go by the return
    // value.
    bool GetDataStartGpsSec(uint32_t, uint32_t* startS) const override {
        *startS = dataStartS;
        return hasData;
    }
    // Copies the four words, so the caller's array need not outlive the call. The vector is empty
    // until the first call, which tells "never called" from four zero words.
    void SetAidMask(const uint32_t masks[4], bool valid) override {
        mask.assign(masks, masks + 4);
        maskValid = valid;
    }
    std::vector<uint32_t> mask;
    bool maskValid = false;
    std::set<std::pair<uint32_t, uint8_t>> bad;
    int setBadCalls = 0;
    bool hasData = false;
    uint32_t dataStartS = 0;
};

class FakeClkCal : public LxPeClkCalibrateMgr {
  public:
    void OnBroadcastClock(const LxPeClkCalibration& clock) override { clocks.push_back(clock); }
    std::vector<LxPeClkCalibration> clocks;
    // Week and value are the same for whichever satellite is asked about.
    uint32_t GetCalibrationWeek(uint32_t, uint8_t) const override { return week; }
    int32_t GetCalibrationValue(uint32_t, uint8_t) const override { return value; }
    void SetAidMask(const uint32_t masks[4], bool valid) override {
        mask.assign(masks, masks + 4);
        maskValid = valid;
    }
    std::vector<uint32_t> mask;
    bool maskValid = false;
    uint32_t week = 0;
    int32_t value = 0;
};

class FakeAlmMgr : public LxPeAlmMgr {
  public:
    // Keeps just the id of each ephemeris, in call order and with repeats.
    void StoreFromEph(const LxPeEph& eph) override { stored.push_back(eph.svId); }
    // With answers false the output is left untouched. Otherwise it is reset and x set to 1.0, a
    // mark by which a test can recognise a position that came from here.
    bool GetSatPosFromAlm(uint32_t, uint8_t, uint32_t, LxPeSatState* out) override {
        if (!answers) {
            return false;
        }
        *out = LxPeSatState{};
        out->x = 1.0;
        return true;
    }
    void SetAidMask(const uint32_t masks[4], bool valid) override {
        mask.assign(masks, masks + 4);
        maskValid = valid;
    }
    std::vector<uint32_t> mask;
    bool maskValid = false;
    std::vector<uint32_t> stored;
    bool answers = true;
};

class FakeRangeAid : public LxPeRangeAidGen {
  public:
    // The base gets null for its links, so a test should reach only the overridden method unless a
    // base method is known to work without them.
    FakeRangeAid() : LxPeRangeAidGen(nullptr, nullptr, nullptr, nullptr) {}
    void InvalidateSv(uint8_t svId) override { invalidated.push_back(svId); }
    std::vector<uint8_t> invalidated;
};

class FakeHealth : public LxPeSvHealthMgr {
  public:
    FakeHealth() : LxPeSvHealthMgr(nullptr, 0) {}
    // Packs constellation and number into one key: QZSS 5 becomes 3 * 100 + 5 = 305. Keys stay
    // distinct as long as numbers are below 100.
    void OnDecoded(bool healthy, uint32_t constellation, uint32_t number) override {
        notices.push_back({constellation * 100 + number, healthy});
    }
    std::vector<std::pair<uint32_t, bool>> notices;
};

// Answers both directions of the slot lookup from one map, keyed by frequency channel with the
// slot as value.
class FakeGlnSvStatus : public LxPeGlnSvStatusMgr {
  public:
    int OsnToFcn(uint8_t slot) override {
        // The map is keyed the other way round, so this is a search. If two channels hold the same
        // slot, the lowest channel wins because the map is sorted.
        for (const auto& [channel, s] : slots) {
            if (s == slot) {
                return channel;
            }
        }
        return kNoChannel;
    }
    uint8_t FcnToOsn(uint32_t channelId) override {
        // Channel ids are offset by 59, so id 60 is channel 1. The cast comes before the
        // subtraction so that ids below 59 give negative channels instead of wrapping. An unlisted
        // channel answers slot 0.
        auto it = slots.find(static_cast<int>(channelId) - 59);
        return it == slots.end() ? 0 : it->second;
    }
    std::map<int, uint8_t> slots;
};

class FakeWaasMgr : public LxPeWaasMgr {
  public:
    FakeWaasMgr() : LxPeWaasMgr(nullptr, nullptr) {}
    // An id with no entry in geo returns false and leaves the output alone.
    bool CopyGeoEph(uint8_t svId, LxPeGeoEph* out) const override {
        auto it = geo.find(svId);
        if (it == geo.end()) {
            return false;
        }
        *out = it->second;
        return true;
    }
    uint32_t GetGeoEphRemainingSec(uint8_t) const override { return remaining; }
    int GetEphStatus(uint8_t, uint32_t) const override { return 2; }
    void GetUsableSet(LxSet96* out) const override { out->Clear(); }
    // Counts the call and keeps the geo entries, so CopyGeoEph still succeeds afterwards.
    void ClearAllEph() override { ++clears; }
    // Notes the entry's type and reports 1 without looking at its contents.
    int ReadEph(SysLogEntry& entry, bool) override {
        readTypes.push_back(entry.GetType());
        return 1;
    }
    void WriteAllEph(LxSlogSink*) override { ++writes; }
    std::map<uint8_t, LxPeGeoEph> geo;
    uint32_t remaining = 0;
    int clears = 0;
    int writes = 0;
    std::vector<uint32_t> readTypes;
};

// A GLONASS manager holding at most one broadcast state and one long-term
// orbit in Keplerian form, and the calls it received.
class FakeGlnEphMgr : public LxPeGlnEphMgr {
  public:
    // Only the time manager can be passed on; the other links are null.
    explicit FakeGlnEphMgr(LxPeTimeManager* time = nullptr)
        : LxPeGlnEphMgr(
              LxPeEphMgrLinks{time, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}) {}
    int GetGlnsEphStatus(uint32_t, uint32_t, uint32_t*, uint32_t*) override { return 2; }
    bool HasEph(uint8_t, uint32_t) override { return hasEph; }
    // Fills one state when single is true and three otherwise, so the caller must supply room for
    // three. The states are written even if hasEph is false.
    bool GetSatPosAt(uint8_t, uint32_t, bool single, LxPeSatState* out) override {
        for (int i = 0; i < (single ? 1 : 3); ++i) {
            out[i] = state;
        }
        return hasEph;
    }
    bool IsEphValid(uint8_t) const override { return hasEph; }
    // Copies the Keplerian orbit out in either case; the return value tells whether it counts.
    int GetEphRecord(uint32_t, LxPeEph* out, bool, const LxPeEphPacked*) const override {
        *out = keplerian;
        return hasKeplerian ? 1 : 0;
    }
    uint32_t GetAgeSec(uint8_t, bool* held) override {
        *held = held_;
        return ageS;
    }
    // Drops and unverifications go to separate lists, and neither changes hasEph.
    void DropSlot(uint8_t slot) override { dropped.push_back(slot); }
    void UnverifySlot(uint8_t slot) override { unverified.push_back(slot); }
    void ClearEph() override { ++clears; }
    int ReadRecord32(SysLogEntry& entry, int) override {
        readTypes.push_back(entry.GetType());
        return 1;
    }
    bool hasEph = false;
    LxPeSatState state;
    bool hasKeplerian = false;
    LxPeEph keplerian;
    bool held_ = false;
    uint32_t ageS = 0;
    std::vector<uint8_t> dropped;
    std::vector<uint8_t> unverified;
    std::vector<uint32_t> readTypes;
    int clears = 0;
};

class FakeKf : public LxPeKFAsstView {
  public:
    // Every position is kept, but only the last call's age and source.
    void SetInitPos(const Position& position, uint32_t ageS, uint32_t source) override {
        initPositions.push_back(position);
        lastAge = ageS;
        lastSource = source;
    }
    void ClearInitPos() override { ++clears; }
    bool IsFlightMode() const override { return flight; }
    uint32_t GetRecentPosCount() const override { return static_cast<uint32_t>(recent.size()); }
    bool GetRecentPos(uint32_t index, Position* position, uint32_t* week,
                      uint32_t* ms) const override {
        // A failed lookup leaves all three outputs unchanged.
        if (index >= recent.size()) {
            return false;
        }
        *position = recent[index];
        *week = 1590;
        *ms = 1000u * index;
        return true;
    }
    // Goes to its own list and not to recent, so feeding positions in does not alter what
    // GetRecentPos returns.
    void AddRecentPos(const Position& position, uint32_t, uint32_t) override {
        added.push_back(position);
    }
    bool UsesXeo(uint8_t svId) const override { return xeoSvs.count(svId) != 0; }
    bool UsesExtendedEph(uint8_t) const override { return false; }
    // Records the request only; UsesXeo keeps answering from xeoSvs until the test edits that set.
    void DropXeo(uint8_t svId) override { droppedXeo.push_back(svId); }
    bool IsPosAvailable() const override { return posAvailable; }
    bool posAvailable = false;

    std::vector<Position> initPositions;
    uint32_t lastAge = 0;
    uint32_t lastSource = 0;
    int clears = 0;
    bool flight = false;
    std::vector<Position> recent;
    std::vector<Position> added;
    std::set<uint8_t> xeoSvs;
    std::vector<uint8_t> droppedXeo;
};
