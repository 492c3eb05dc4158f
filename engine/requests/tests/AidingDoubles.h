/*
 * Test doubles that let the aiding step and the PPS aiding run without a real position engine or
 * measurement engine. A test sets the public fields to script what the links answer, runs the
 * code, and then reads the recorded calls, counters and sets from the same objects. AidingFixture
 * wires the aiding step to its fakes, while FakePpsLinks is connected by the test through its pps
 * pointer. Most answers are independent fields, so a test has to keep related ones consistent
 * itself.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPePpsAid.h"
#include "engine/requests/LxPeReqSmAiding.h"
#include "engine/requests/tests/ReqSmDoubles.h"

// The measurement engine as the aiding step drives it: keeps a copy of every
// aiding it is handed.
class RecordingMeasEng : public FakeMe {
  public:
    struct Pps {
        uint8_t enable;
        double timestamp;
        double delta;
        double period;
    };
    void SetSignalAiding(const LxMeSigAid& aiding) override { sigAids.push_back(aiding); }
    void SetSatAidingGps(const LxMeSatAidSet& set) override { satAids.push_back(set); }
    // Only the SV id is kept here, not the rest of the bit aiding.
    void SetBitAiding(const LxMeBitAid& aiding) override { bitAids.push_back(aiding.svId); }
    void SetPpsAiding(bool enable, double timestamp, double delta, double period) override {
        pps.push_back({static_cast<uint8_t>(enable ? 1 : 0), timestamp, delta, period});
    }
    void SetPowerState(int32_t state) override {
        // A negative state shows up as a large unsigned value: -1 is recorded as 4294967295.
        powerStates.push_back(static_cast<uint32_t>(state));
    }

    // The SV ids of the last signal-aiding list, in list order.
    std::vector<uint16_t> LastSigAidSvs() const {
        // An empty result means either that no list was sent or that the last one had no entries;
        // sigAids.empty() tells the two apart.
        std::vector<uint16_t> ids;
        if (!sigAids.empty()) {
            const LxMeSigAid& list = sigAids.back();
            for (uint16_t i = 0; i < list.count; ++i) {
                ids.push_back(list.entries[i].svId);
            }
        }
        return ids;
    }
    // The SV ids of the last satellite-aiding set, in slot order.
    std::vector<uint16_t> LastSatAidSvs() const {
        std::vector<uint16_t> ids;
        if (!satAids.empty()) {
            for (const LxMeSatAid& entry : satAids.back().entries) {
                // SV id 0 marks a free slot, and free slots may lie between used ones, so the
                // whole array is scanned.
                if (entry.svId != 0) {
                    ids.push_back(entry.svId);
                }
            }
        }
        return ids;
    }

    std::vector<LxMeSigAid> sigAids;
    std::vector<LxMeSatAidSet> satAids;
    std::vector<int16_t> bitAids;
    std::vector<Pps> pps;
    std::vector<uint32_t> powerStates;
};

inline LxSet96 SetOf(std::initializer_list<uint16_t> svs) {
    LxSet96 set;
    for (uint16_t sv : svs) {
        set.Add(sv);
    }
    return set;
}

inline std::vector<uint16_t> Members(const LxSet& set) {
    std::vector<uint16_t> out;
    LxSetIter it(set);
    // IsEnd() is asked after First() and after each Next(), so a returned value is used only while
    // the iterator has not run out.
    for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        out.push_back(sv);
    }
    return out;
}

// The rest of the position engine as the aiding step sees it.
class FakeAidingLinks : public LxPeAidingLinks {
  public:
    // The answer of SbasGeoEph() for one SV, looked up in geo.
    struct Geo {
        uint32_t secondsLeft;
        uint8_t ura;
        uint8_t health;
    };

    uint32_t CurrentLms() override { return lms; }
    bool HasGpsTime() override { return gpsTime; }
    // The LMS is ignored and the time is written even when gpsTime is false; only the return value
    // tells whether it counts.
    bool LmsToGpsMs(uint32_t, uint32_t* msOfWeek) override {
        *msOfWeek = gpsMsOfWeek;
        return gpsTime;
    }
    bool HasFineTime() override { return fineTime; }
    bool IsEarlyDate(uint32_t) override { return earlyDate; }
    uint32_t SleepRecoveryUncertainty() override { return sleepUnc; }
    bool TimeStatusMember1() override { return timeStatus1; }
    // Gives fixed times and succeeds regardless of gpsTime, so a test without GPS time still gets
    // these values here.
    bool CorrectedTimes(uint32_t, double* gpsS, double* gpsUncS, double* glnsS,
                        double* glnsUncS) override {
        *gpsS = 100.0;
        *gpsUncS = 0.5;
        *glnsS = 200.0;
        *glnsUncS = 0.5;
        return true;
    }

    LxSet96 KfBitsNeeded() override { return bitsNeeded; }
    LxSet96 KfResetSet() override { return resetSet; }
    // Hands the set over once: a second call returns an empty set until the test fills reacqSet
    // again.
    LxSet96 KfTakeReacqSet() override {
        LxSet96 taken = reacqSet;
        reacqSet.Clear();
        return taken;
    }
    void KfSetPowerState(uint32_t state) override { kfPowerState = state; }
    uint32_t KfFixCount() override { return fixCount; }
    bool KfMultipath() override { return multipath; }

    // Not derived from meas: a test that wants an SV both listed and readable through CurrMeas()
    // sets both fields.
    LxSet96 MeasuredSvs() override { return measured; }
    const LxMeSigMeas* CurrMeas(uint16_t svId) override {
        auto it = meas.find(svId);
        // Points into the map, so the entry can be changed by the test and stays at its address
        // while others are added.
        return it == meas.end() ? nullptr : &it->second;
    }
    LxSet96 TrackedSvs() override { return tracked; }
    uint32_t MeasLms() override { return measLms; }
    float SbasSep(uint16_t) override { return sep; }
    bool InitialDopplersValid() override { return initialValid; }
    void SetInitialDopplersValid(bool valid) override { initialValid = valid; }
    LxSet96 InitialDopplerSvs() override { return initialSvs; }
    // An SV without a value reads as 0.0, and the lookup adds that entry to the map.
    double InitialDoppler(uint16_t svId) override { return initialDopplers[svId]; }

    // Gives out the live set, so what the aiding step adds or removes is visible in aided
    // afterwards.
    LxSet96* AidedSvs() override { return &aided; }
    bool HasRefPos() override { return refPos; }
    bool RefPosAgeS(uint32_t* ageS) override {
        *ageS = refAgeS;
        // With refPos true and refAgeKnown false, HasRefPos() succeeds while this fails, which is
        // the case of a position of unknown age.
        return refPos && refAgeKnown;
    }
    bool RefPosEcef(double xyz[3]) override {
        // A point on the equator at longitude 0, one WGS 84 equatorial radius from the earth's
        // centre.
        xyz[0] = 6378137.0;
        xyz[1] = 0.0;
        xyz[2] = 0.0;
        return refPos;
    }
    void ClearRefPos() override {
        // From here on HasRefPos(), RefPosAgeS() and RefPosEcef() all report no position, so later
        // steps of the same test see the clearing.
        refPos = false;
        ++refPosClears;
    }
    bool AcqAsstReceived() override { return acqReceived; }
    uint32_t NvIgnoreWord() override { return nvIgnore; }
    int16_t OscUncertaintyValue() override { return oscUncValue; }
    void ResendOscAiding() override { ++oscResends; }
    void BuildAlmSearchList(uint32_t, uint16_t flags, bool, bool, LxMeSigAid* list) override {
        // The list is rebuilt from almSvs on each call, with the caller's flags on every entry;
        // the other arguments have no effect.
        list->count = 0;
        for (uint16_t sv : almSvs) {
            list->entries[list->count++] = {sv, flags};
        }
    }
    bool HealthySbasAlmanac(uint8_t index, uint8_t* svNumber) override {
        for (uint8_t n : sbasAlmanacs) {
            // Matches by value, not by place in the vector: with {2, 5}, index 2 gives SV number 2
            // and index 0 gives false.
            if (n == index) {
                *svNumber = n;
                return true;
            }
        }
        return false;
    }
    uint8_t GpsBelowHorizon(const double*, uint32_t, uint8_t list[32], LxSet96* set) override {
        uint8_t n = 0;
        for (uint8_t sv : belowHorizon) {
            // The caller's array has 32 places, so belowHorizon may hold at most 32 ids.
            list[n++] = sv;
            // The list takes every id but the set only 1 to 70: {5, 80} returns 2 with both in the
            // list and only 5 in the set.
            if (sv >= 1 && sv <= 70) {
                set->Add(sv);
            }
        }
        return n;
    }
    uint32_t FillBitAiding(uint32_t msOfWeek, LxMeBitAid* records, uint32_t count) override {
        // Recorded before anything is filled, so a call shows up even when bitAidFill is 0.
        bitAidTimes.push_back(msOfWeek);
        uint32_t n = 0;
        // Stops at the smaller of the two limits: bitAidFill 3 with room for 2 writes SVs 1 and 2
        // and returns 2.
        for (; n < bitAidFill && n < count; ++n) {
            records[n].svId = static_cast<int16_t>(n + 1);
            records[n].timeMs = msOfWeek;
        }
        return n;
    }
    bool RecentlyUnhealthy(uint32_t, uint8_t svId) override {
        // IsNotMember() returning 0 means that the SV is in the set.
        return recentlyUnhealthy.IsNotMember(svId) == 0;
    }
    uint32_t EphSecondsLeft(uint8_t) override { return ephSecondsLeft; }
    uint32_t KnownOrbitCount(uint32_t constellation) override {
        // The mask keeps the index within the four counters, so 4 reads the same one as 0.
        return knownOrbits[constellation & 3];
    }
    // SV 52 is slot 1 and SV 65 is slot 14.
    uint8_t GlnsSlot(uint8_t svId) override { return static_cast<uint8_t>(svId - 51); }
    uint32_t SbasMsgCount(uint8_t) override { return sbasMessages; }
    // The three outputs are written only when geo has the SV; otherwise they keep the caller's
    // values.
    bool SbasGeoEph(uint8_t svId, uint32_t* secondsLeft, uint8_t* ura, uint8_t* health) override {
        auto it = geo.find(svId);
        if (it == geo.end()) {
            return false;
        }
        *secondsLeft = it->second.secondsLeft;
        *ura = it->second.ura;
        *health = it->second.health;
        return true;
    }
    bool SbasMsg0Received(uint8_t svId) override { return msg0.IsNotMember(svId) == 0; }

    bool RangeAidHolds() override { return rangeAidHolds; }
    const LxMeSatAidSet& RangeAidSet() override { return rangeAid; }
    // Only counts the call. The set returned by RangeAidSet() stays as the test built it.
    void RangeAidRegenerate(uint32_t, const LxSet96&) override { ++regenerations; }
    void RangeAidReset() override { ++rangeAidResets; }

    uint32_t PowerModeWord() override { return pmmWord; }
    // Reports a change once and clears it, so a second call returns false until the test sets
    // pmmChanged again.
    bool TakePmmChanged() override {
        const bool was = pmmChanged;
        pmmChanged = false;
        return was;
    }
    bool PmmEnabled() override { return false; }
    bool PmmLowPower() override { return false; }
    bool PmmTracking() override { return false; }
    uint32_t ActiveKinds() override { return activeKinds; }
    uint32_t MaxAidedSvs() override { return maxAided; }

    uint32_t FillAsstNeeds(bool ownNeeds) override {
        // Logs which kind of fill was asked for, in call order; hubNeeds is returned only for the
        // step's own needs.
        needFills.push_back(ownNeeds);
        return ownNeeds ? hubNeeds : 0;
    }
    void SetAsstNeedWord(uint32_t need) override { needWord = need; }
    bool GpsAidingAvailable() override { return gpsAidingAvailable; }
    void SetAsstNeedRequest(const LxRequest* request, uint16_t remainingS) override {
        // Keeps the pointer, not a copy, so the request must still exist when the test looks into
        // it.
        needRequest = request;
        needRemainingS = remainingS;
    }
    // The record is the need word itself, so its content follows each SetAsstNeedWord().
    const void* AsstNeedRecord() override { return &needWord; }
    bool HostHasAsstCallback() override { return hostCallback; }
    // Copies the word as it stands at sending, so a word set afterwards does not alter the
    // recorded one.
    void SendAsstNeeds() override { sentNeeds.push_back(needWord); }
    void LogAsstNeeds(const char* first, const char* second) override {
        needLabels.push_back(std::string(first) + "," + second);
    }

    // Adds a range-aiding entry in the next free slot.
    LxMeSatAid& AddAid(uint8_t svId, int16_t elevation, uint32_t source = 1) {
        // Takes the first slot with SV id 0 and resets it, so nothing of an earlier entry remains.
        // The returned reference lets a test adjust further fields in place. When no slot is free,
        // the first entry is returned unchanged.
        for (LxMeSatAid& entry : rangeAid.entries) {
            if (entry.svId == 0) {
                entry = LxMeSatAid();
                entry.svId = svId;
                entry.elevationDeg = elevation;
                entry.source = source;
                // Constellation by SV id: up to 32 GPS, 33 to 51 SBAS, 52 to 65 GLONASS, above
                // that QZSS.
                entry.gnssId.constellation = svId <= 32   ? LX_GNSS_GPS
                                             : svId <= 51 ? LX_GNSS_SBAS
                                             : svId <= 65 ? LX_GNSS_GLONASS
                                                          : LX_GNSS_QZSS;
                return entry;
            }
        }
        return rangeAid.entries[0];
    }

    uint32_t lms = 100000;
    bool gpsTime = false;
    uint32_t gpsMsOfWeek = 0;
    bool fineTime = false;
    bool earlyDate = false;
    uint32_t sleepUnc = 1000;
    bool timeStatus1 = false;
    LxSet96 bitsNeeded;
    LxSet96 resetSet;
    LxSet96 reacqSet;
    // Stays 99 until KfSetPowerState() is called, which lets a test see whether another state was
    // set.
    uint32_t kfPowerState = 99;
    uint32_t fixCount = 1;
    bool multipath = false;
    LxSet96 measured;
    std::map<uint16_t, LxMeSigMeas> meas;
    LxSet96 tracked;
    // Starts equal to lms, so the measurements count as taken at the current LMS unless a test
    // moves one of the two.
    uint32_t measLms = 100000;
    float sep = 0.0f;
    bool initialValid = false;
    LxSet96 initialSvs;
    std::map<uint16_t, double> initialDopplers;
    LxSet96 aided;
    bool refPos = true;
    bool refAgeKnown = true;
    uint32_t refAgeS = 0;
    int refPosClears = 0;
    bool acqReceived = false;
    uint32_t nvIgnore = 0;
    int16_t oscUncValue = 1500;
    int oscResends = 0;
    std::vector<uint16_t> almSvs;
    std::vector<uint8_t> sbasAlmanacs;
    std::vector<uint8_t> belowHorizon;
    std::vector<uint32_t> bitAidTimes;
    uint32_t bitAidFill = 0;
    LxSet96 recentlyUnhealthy;
    uint32_t ephSecondsLeft = 7200;
    uint32_t knownOrbits[4] = {0, 0, 0, 0};
    uint32_t sbasMessages = 0;
    std::map<uint8_t, Geo> geo;
    LxSet96 msg0;
    bool rangeAidHolds = false;
    LxMeSatAidSet rangeAid;
    int regenerations = 0;
    int rangeAidResets = 0;
    uint32_t pmmWord = 0;
    bool pmmChanged = false;
    uint32_t activeKinds = 1;
    uint32_t maxAided = 24;
    std::vector<bool> needFills;
    uint32_t hubNeeds = 0;
    // Starts with all bits set, so a step that writes a need of 0 is visible.
    uint32_t needWord = 0xFFFFFFFFu;
    bool gpsAidingAvailable = false;
    const LxRequest* needRequest = nullptr;
    uint16_t needRemainingS = 0;
    bool hostCallback = false;
    std::vector<uint32_t> sentNeeds;
    std::vector<std::string> needLabels;
};

// Settings with the given constellations enabled (0 GPS, 1 SBAS, 2 GLONASS,
// 3 QZSS).
inline void EnableConstellations(LxSettings& settings, bool gps, bool sbas, bool glonass,
                                 bool qzss) {
    // One SV stands for each constellation, the lowest id of its range: 1, 33, 52 or 66. The set
    // starts empty, so a constellation passed as false is left out whatever the settings held
    // before.
    LxSet96 usable;
    if (gps) {
        usable.Add(1);
    }
    if (sbas) {
        usable.Add(33);
    }
    if (glonass) {
        usable.Add(52);
    }
    if (qzss) {
        usable.Add(66);
    }
    settings.SetUsableSvs(usable);
}

// The aiding step over fakes, with GPS, SBAS and QZSS enabled.
struct AidingFixture {
    AidingFixture() : aiding(&settings, &links, &me) {
        // GLONASS stays off; a test that needs it calls EnableConstellations() again. The step
        // holds a pointer to settings, which is why they can still be filled after it was
        // constructed.
        EnableConstellations(settings, true, true, false, true);
    }

    // The order of these members matters: aiding receives the addresses of settings, links and me,
    // so it is declared last, built after them and destroyed before them.
    ClockHost host;
    LxSettings settings;
    FakeAidingLinks links;
    RecordingMeasEng me;
    LxPeReqSmAiding aiding;
};

// What the PPS aiding reads, with a host that may answer the pulse-time
// request at once.
class FakePpsLinks : public LxPePpsLinks {
  public:
    void RequestPlatformTime() override {
        ++platformRequests;
        // The answer arrives inside the request, before it returns, so the PPS code is entered
        // again from its own call. Both pps and answerTime must be set for this; otherwise the
        // request is only counted.
        if (pps != nullptr && answerTime) {
            LxPeUtcDate time;
            time.second = 42;
            pps->SetPlatformTime(&time);
        }
    }
    const LxMeSatAid* RangeAid(uint16_t svId) override {
        auto it = aids.find(svId);
        return it == aids.end() ? nullptr : &it->second;
    }
    bool RangeAidGenerated(uint16_t svId) override { return generated.IsNotMember(svId) == 0; }
    void RangeAidRegenerate(uint32_t) override { ++regenerations; }
    // Built from the keys of meas, so the set and CurrMeas() cannot disagree here.
    LxSet96 MeasuredSvs() override {
        LxSet96 set;
        for (const auto& m : meas) {
            set.Add(m.first);
        }
        return set;
    }
    const LxMeSigMeas* CurrMeas(uint16_t svId) override {
        auto it = meas.find(svId);
        return it == meas.end() ? nullptr : &it->second;
    }
    void GetOscOff(double* offset, double* uncertainty) override {
        *offset = oscOffset;
        *uncertainty = 1e-7;
    }

    // A tracked SV with aiding; the measured minus the aided time gives the
    // candidate's delta.
    void AddSv(uint16_t svId, double measuredS, double aidedS, float powerDbm,
               std::initializer_list<uint32_t> bits, double aidUncS = 1e-7) {
        // Fills measurement, aiding and the generated mark together, so the SV is found by every
        // lookup of this class. A second call for the same SV replaces its entries. Measured 0.080
        // s against aided 0.075 s, for example, lie 5 ms apart.
        LxMeSigMeas m;
        m.svId = svId;
        m.transmitTimeS = measuredS;
        m.signalStrengthDbm = powerDbm;
        // Clears default flags first, so that exactly the bits named by the test are set.
        m.statusFlags.Clear();
        for (uint32_t bit : bits) {
            m.statusFlags.Add(bit);
        }
        meas[svId] = m;
        LxMeSatAid aid;
        aid.svId = static_cast<uint8_t>(svId);
        aid.rxTimeOffsetS = aidedS;
        aid.rxTimeOffsetUncS = aidUncS;
        aids[svId] = aid;
        generated.Add(svId);
    }

    // Not owned. The test points it at the PPS object under test when it wants the pulse-time
    // request answered.
    LxPePpsAid* pps = nullptr;
    bool answerTime = false;
    int platformRequests = 0;
    int regenerations = 0;
    double oscOffset = 0.0;
    std::map<uint16_t, LxMeSatAid> aids;
    std::map<uint16_t, LxMeSigMeas> meas;
    // Separate from aids, so a test can take an SV's mark away while its aiding entry remains.
    LxSet96 generated;
};
