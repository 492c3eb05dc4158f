/*
 * Gives time manager tests hand-set inputs and recorded outputs. The fakes stand in for the
 * measurement manager, the measurement engine and the GLONASS time manager; a test fills their
 * public fields, runs the code and inspects what was called. Two helpers pass a record through
 * text lines and the reader, so a test sees the entry as it comes back from storage.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/assistance/GlnsTimeMgr.h"
#include "engine/assistance/LxPeCntinMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/tests/TestEngine.h"
#include "engine/frame/LxSlogReader.h"
#include "engine/frame/SysLogEntry.h"

// The measurement manager as the time manager sees it, set by a test. The
// real manager lives above this library; engine/requests tests wire it into a
// real time manager.
class FakeMsmtMgr : public LxPeTimeMsmtView {
  public:
    // The pointer leads into meas, so a later Put that adds a satellite can invalidate it.
    const LxMeSigMeas* GetCurrMeas(uint16_t svId) const override {
        for (const LxMeSigMeas& m : meas) {
            if (m.svId == svId) {
                return &m;
            }
        }
        return nullptr;
    }
    uint32_t GetMsmtLms() const override { return msmtLms; }
    uint16_t GetMeasuredCount() const override { return static_cast<uint16_t>(meas.size()); }
    const LxMeSigMeas* GetMeasuredAt(uint16_t index) const override {
        return index < meas.size() ? &meas[index] : nullptr;
    }
    void SetInitialDopplersValid(bool valid) override { dopplersValid = valid ? 1 : 0; }

    // A measurement with the time-of-week flag and its measured time.
    void Put(uint16_t svId, double timeS) {
        // Keeps one measurement per satellite: a repeated satellite gets only a new time, and its
        // status flags stay as the test left them.
        for (LxMeSigMeas& m : meas) {
            if (m.svId == svId) {
                m.transmitTimeS = timeS;
                return;
            }
        }
        LxMeSigMeas m;
        m.svId = svId;
        m.statusFlags.SetWord(0, 0x20);
        m.transmitTimeS = timeS;
        meas.push_back(m);
    }

    std::vector<LxMeSigMeas> meas;
    uint32_t msmtLms = 0;
    // Stays -1 until SetInitialDopplersValid is called, which separates "not called" from "called
    // with false".
    int dopplersValid = -1;
};

class FakeMeasEng : public LxMeasEng {
  public:
    void SaveNvRamAndRtc(uint32_t lms, const uint32_t rtc[2], uint8_t invalid) override {
        saves.push_back({lms, rtc[0], rtc[1], invalid});
    }
    void MeasureCNTIN(uint8_t on) override { cntin.push_back(on); }

    struct Save {
        uint32_t lms, rtcLow, rtcHigh;
        uint8_t invalid;
    };
    std::vector<Save> saves;
    std::vector<int> cntin;
};

// A GLONASS time manager that releases a prepared time after a given string.
class FakeGlnsTimeMgr : public GlnsTimeMgr {
  public:
    // Only counts the call. The string count is kept, so a time already released stays available
    // after a reset.
    void Reset() override { resets += 1; }
    void OnString(const LxPeGlnsString& string) override {
        strings += 1;
        lastNumber = string.StringNumber();
    }
    int GetGlnsTime(uint32_t* lms, uint16_t* N4, uint16_t* Nt, uint32_t* msOfDay, uint32_t* uncUs,
                    double* tauGpsS) override {
        // With releaseAfter at 1, a query before the first string returns 0 with the uncertainty
        // at its maximum and the other outputs untouched; after one string it returns the preset
        // time. A releaseAfter of 0 releases at once.
        if (strings < releaseAfter) {
            *uncUs = 0xFFFFFFFFu;
            return 0;
        }
        *lms = timeLms;
        *N4 = timeN4;
        *Nt = timeNt;
        *msOfDay = timeMsOfDay;
        *uncUs = timeUncUs;
        *tauGpsS = 0.0;
        return 1;
    }
    void SetTimeParams(uint8_t, uint16_t, int32_t, int32_t, uint8_t, int8_t) override {}

    int resets = 0;
    int strings = 0;
    uint32_t lastNumber = 0;
    int releaseAfter = 1;
    uint32_t timeLms = 0;
    uint16_t timeN4 = 0;
    uint16_t timeNt = 0;
    uint32_t timeMsOfDay = 0;
    uint32_t timeUncUs = 12000;
};

// Writes a record to lines and reads it back as the store's reader does.
inline std::unique_ptr<SysLogEntry> RoundTrip(LxSlogRecord& record, uint32_t version) {
    LineSink sink;
    // A record that writes nothing for this version gives null, which callers have to check before
    // using the entry.
    if (record.ToSlog(&sink, version) == 0) {
        return nullptr;
    }
    LxSlogReader reader;
    std::unique_ptr<SysLogEntry> result;
    uint32_t number = 1;
    for (const std::string& line : sink.lines) {
        SysLogEntry* entry = reader.ParseLine(line.c_str(), number++);
        if (entry != nullptr) {
            // Copied because the reader is local to this function. When several lines yield an
            // entry, the last one is returned.
            result = std::make_unique<SysLogEntry>(*entry);
        }
    }
    return result;
}

// The same for an entry built field by field.
inline std::unique_ptr<SysLogEntry> ReadBackEntry(SysLogEntry& entry) {
    // Unlike RoundTrip, no result of the write is checked; null comes back only if no line yields
    // an entry.
    LineSink sink;
    entry.Write(&sink);
    LxSlogReader reader;
    std::unique_ptr<SysLogEntry> result;
    uint32_t number = 1;
    for (const std::string& line : sink.lines) {
        SysLogEntry* e = reader.ParseLine(line.c_str(), number++);
        if (e != nullptr) {
            result = std::make_unique<SysLogEntry>(*e);
        }
    }
    return result;
}
