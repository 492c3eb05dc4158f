#pragma once

#include <cstdint>

#include "engine/assistance/LxPeEph.h"
#include "engine/assistance/LxPeEphStitchMgr.h"
#include "engine/assistance/LxPeSatState.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSet.h"
#include "engine/frame/LxSlogRecord.h"

class LxPeTimeManager;
class LxPeAsstPosMgr;
class LxPeSvHealthMgr;
// The long-term orbit manager, the clock calibration of long-term orbits, the
// range and Doppler aiding generator and the almanac manager are held by
// pointer only.
class LxPeXeoMgr;
class LxPeClkCalibrateMgr;
class LxPeRangeAidGen;
class LxPeAlmMgr;

// Record 30: one satellite's packed ephemeris with its constellation.
class LxPeEphRecord30 : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 30;
    static constexpr uint32_t kDefaultVersion = 8;

    // Versions 0 (default), 6 (GPS only; a QZSS record writes nothing) and 8;
    // any other version raises the assertion.
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    // Versions 5 to 8; a satellite id out of range is refused and counted.
    int FromSlog(SysLogEntry& entry) override;

    uint32_t constellation = 0;
    LxPeEphPacked packed;
};

// Record 31: a satellite whose ephemeris was dropped (debug stream only).
class LxPeEphDropRecord : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 31;

    // Only version 2 (or 0) writes; version 1 writes nothing; others assert.
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    uint32_t constellation = 5;
    uint8_t number = 0;
};

// The settings' test of long-term orbits: a clock error in metres added to
// the orbits of two satellites (engine ids; first id 0 = off).
struct LxPeXeoErrorTest {
    uint8_t svIds[2] = {0, 0};
    int32_t errorM = 0;
};

// What an ephemeris manager is linked to; any link may be null.
struct LxPeEphMgrLinks {
    LxPeTimeManager* time = nullptr;
    const LxPeAsstPosMgr* refPos = nullptr;
    LxPeRangeAidGen* rangeAid = nullptr;
    LxPeAlmMgr* alm = nullptr;
    LxPeXeoMgr* xeo = nullptr;
    LxPeClkCalibrateMgr* clkCal = nullptr;
    LxPeSvHealthMgr* health = nullptr;
};

// The broadcast ephemerides of one constellation (GPS 1-32 or QZSS 1-5),
// kept packed; the tables, sets and operations shared with the GLONASS
// manager. Satellite ids are per constellation; times are LMS ms.
class LxPeEphMgrBase {
  public:
    static constexpr uint32_t kSats = 32;
    static constexpr uint32_t kMarginMs = 300000;
    static constexpr uint32_t kNoLms = 0xFFFFFFFFu;
    static constexpr int32_t kNoAge = 0x7fffffff;

    LxPeEphMgrBase(uint32_t constellation, const LxPeEphMgrLinks& links);
    virtual ~LxPeEphMgrBase() = default;
    LxPeEphMgrBase(const LxPeEphMgrBase&) = delete;
    LxPeEphMgrBase& operator=(const LxPeEphMgrBase&) = delete;

    // ---- virtual operations, in slot order
    // Stores an assistance or long-term-orbit ephemeris; 1 when stored.
    virtual int SetEph(const LxGpsEphRaw& raw, uint32_t week);
    // Unpacks the stored record (or the given one); 1 when healthy.
    virtual int GetEphRecord(uint32_t id, LxPeEph* out, bool allowSuspectedXeo = false,
                             const LxPeEphPacked* packed = nullptr) const;
    // Satellites usable now by source; returns their union count.
    virtual uint8_t GetUsableBySource(LxSet96* broadcast, LxSet96* assist, LxSet96* xeo) const;
    virtual void GetNvUsable(LxSet96* out, int32_t ages[kSats]) const;
    virtual void GetXeoCopyUsable(LxSet96* out, int32_t ages[kSats], int32_t clock[kSats]) const;
    virtual bool IsVerified(uint32_t id) const;
    virtual void MarkVerified(uint32_t id);

    // ---- state and questions
    void Reset();
    uint32_t GetConstellation() const { return constellation_; }
    // Engine SV id of a satellite of this constellation.
    uint8_t EngineId(uint32_t id) const;
    int GetEphStatus(uint32_t id, uint32_t lms, uint32_t* toeGpsS = nullptr,
                     uint32_t* source = nullptr) const;
    // The status of an unpacked record (the satellite-position road).
    int GetEphStatus(const LxPeEph& eph, uint32_t lms) const;
    int GetEph(uint32_t id, LxGpsEphRaw* out, uint32_t* source) const;
    // The URA index GetEph would give, read without copying the record out.
    int GetEphUra(uint32_t id, uint32_t* ura) const;
    bool GetSourceOf(uint32_t id, uint32_t* source) const;
    bool HasUsableEph(uint32_t id, uint32_t* source, uint32_t lms) const;
    uint32_t GetWeek(uint32_t id) const;
    // The 24 data bits of navigation word 3-10 of subframe 1-3, regenerated
    // from a stored broadcast or assistance record, in bits 29..6 (parity 0).
    int GetNavWord(uint32_t id, uint32_t subframe, uint32_t word, uint32_t* out) const;
    void Unverify(uint32_t id);
    bool IsUsableInTwoHours(uint32_t id) const;
    void GetSvsUnhealthyLastHour(LxSet96* out);
    const LxSet96& GetHaveSet() const { return have_; }
    // The stored packed record, or null without one.
    const LxPeEphPacked* StoredRecord(uint32_t id) const {
        return IdOk(id) && Has(have_, id) ? &table_[id - 1] : nullptr;
    }
    uint8_t GetOrigin(uint32_t id) const;
    uint32_t GetProbationLms(uint32_t id) const;
    void SetRefusedMask(uint32_t mask) { refusedMask_ = mask; }
    void SetXeoErrorTest(const LxPeXeoErrorTest& test) { xeoErrorTest_ = test; }
    uint32_t GetRefusedMask() const { return refusedMask_; }
    void DropEph(uint32_t id);
    bool TakeChanged();
    // True once after a stored ephemeris was found bad and dropped (a new
    // set of the satellite in another orbital plane); the navigation filter
    // then checks its position against least squares.
    bool TakeFoundBad() {
        const bool was = foundBad_;
        foundBad_ = false;
        return was;
    }
    void FillMissingWeeks();
    // Fit interval (ms) of an unpacked record held by this manager.
    uint32_t FitIntervalMs(const LxPeEph& eph) const;
    // Signed ms from the record's toe (or toc) to lms; false without time.
    bool DtFromToeMs(const LxPeEph& eph, uint32_t lms, int32_t* dtMs) const;
    bool DtFromTocMs(const LxPeEph& eph, uint32_t lms, uint32_t week, bool weekKnown,
                     int32_t* dtMs) const;
    // Valid with the fixed margin at lms.
    bool IsValidWithMargin(const LxPeEph& eph, uint32_t lms) const;

    // ---- persistence
    // 0 for another constellation or a refused record; else the satellite id.
    int ReadRecord30(SysLogEntry& entry, int fromPlayback);
    int WriteRecord(uint32_t id, LxSlogSink* destination, uint32_t version = 0) const;
    // Ids 1-32 whose source is in the set (bit source, 0 = all).
    void WriteAll(bool withUnknownWeek, uint32_t sourceSet, LxSlogSink* destination) const;

    // ---- orbit evaluation
    // State from an unpacked record: dToc and dToe are ms from toc and toe,
    // the flight time (s) is added to the earth-rotation term. The drift is
    // af1 when asked for, else left as the caller set it.
    static int EphSatPos(const LxPeEph* eph, int32_t dTocMs, int32_t dToeMs, double flightS,
                         LxPeSatState* out, bool withDrift);
    // 1 when converged; E holds the last iterate either way.
    static int Kepler(double meanAnomaly, double e, double* eccentricAnomaly);

    // ---- cross-checks and visibility
    bool IsAboveHorizon(uint32_t id, uint32_t lms, const double userEcef[3],
                        const LxPeEph* eph = nullptr);
    bool IsAboveHorizonFromRefPos(uint32_t id, uint32_t lms, const LxPeEph* eph = nullptr);
    // Integer degrees of the approximate elevation t s after toe.
    int ApproxElevationDeg(const LxPeEph& eph, int32_t tS, const double userEcef[3]) const;
    // 0 agree, 1 disagree, 2 not comparable; acts on the verdict.
    int CompareXeoBEPos(const LxPeEph& xeo, const LxPeEph& broadcast);
    // Same orbital slot and plane of two records of one satellite.
    void SuspectedBadCheck(const LxPeEph& first, const LxPeEph& second, uint32_t* toeDiffS,
                           bool* sameSlotPlane) const;
    static void EpochShift(LxPeEph* eph, int32_t seconds);

  protected:
    // A satellite's ephemeris was dropped.
    virtual void OnDropped(uint32_t /*id*/) {}
    bool TimeKnown() const;
    uint32_t CurrentLms() const;
    uint32_t HealthMask() const { return constellation_ == 3 ? 16u : 63u; }
    bool IdOk(uint32_t id) const { return id >= 1 && id <= kSats; }
    bool Has(const LxSet96& set, uint32_t id) const { return set.IsNotMember(id) == 0; }
    // Stores a packed record (assertion and nothing for a bad id).
    bool Store(const LxPeEphPacked& packed);
    bool WeekRule(uint32_t toeS, uint32_t* week) const;
    bool XeoBad(uint32_t id) const;
    void Unpack(const LxPeEphPacked& packed, LxPeEph* out) const;
    void ApplyXeoErrorTest(LxGpsEphRaw* raw);
    // The unpacked forms of a stored record, worked out once per content of
    // its slot: the epoch asks for the same records dozens of times, and the
    // table has many writers, so the memo is keyed by the packed bits
    // themselves rather than refreshed by each writer.
    const LxGpsEphRaw& RawOfSlot(uint32_t id) const;
    const LxPeEph& EphOfSlot(uint32_t id) const;
    const LxPeEph& StatusOfSlot(uint32_t id) const;

    uint32_t constellation_;
    LxPeEphMgrLinks links_;
    LxPeEphPacked table_[kSats];
    LxPeEphPacked nvCopy_[kSats];
    LxPeEphPacked xeoCopy_[kSats];
    LxSet96 have_;
    LxSet96 nvCopySet_;
    LxSet96 xeoCopySet_;
    LxSet96 verified_;
    LxSet96 probation_;
    uint32_t probationLms_[kSats] = {};
    uint8_t origin_[kSats] = {};
    uint32_t refusedMask_ = 0;
    LxPeXeoErrorTest xeoErrorTest_;
    LxSet96 xeoErrorTestSet_;
    uint32_t cacheLms_ = kNoLms;
    LxSet96 cacheChecked_;
    LxSet96 cacheVisible_;
    bool changed_ = false;
    bool foundBad_ = false;

    template <typename T>
    struct SlotMemo {
        LxPeEphPacked key;
        bool valid = false;
        T value;
    };
    mutable SlotMemo<LxGpsEphRaw> rawMemo_[kSats];
    mutable SlotMemo<LxPeEph> ephMemo_[kSats];
    mutable SlotMemo<LxPeEph> statusMemo_[kSats];

    // What the status of a stored record depends on besides the record and
    // the time asked: whether time is known and how GPS time maps to LMS.
    struct TimeKey {
        bool known = false;
        uint32_t refLms = 0;
        uint32_t refMsOfWeek = 0;
        uint16_t refWeek = 0;
        bool operator==(const TimeKey& o) const {
            return known == o.known && refLms == o.refLms && refMsOfWeek == o.refMsOfWeek &&
                   refWeek == o.refWeek;
        }
    };
    // False when the mapping cannot be told by the key (GPS time through
    // GLONASS time only).
    bool MakeTimeKey(TimeKey* key) const;
    // The status worked out from the slot's record (both outputs set).
    int StatusOfRecord(uint32_t id, uint32_t lms, uint32_t* toeGpsS, uint32_t* source) const;
    // The last status answer of each slot: the model asks the same question
    // for every satellite many times an epoch.
    struct StatusAnswer {
        LxPeEphPacked key;
        bool valid = false;
        uint32_t lms = 0;
        TimeKey time;
        int status = 0;
        uint32_t toeGpsS = 0;
        uint32_t source = 0;
    };
    mutable StatusAnswer statusAnswers_[kSats];
    // The measurement model's URA question, kept apart from the status
    // answers so that other times asked in between do not displace it.
    struct UraAnswer {
        LxPeEphPacked key;
        bool valid = false;
        uint32_t lms = 0;
        TimeKey time;
        int usable = 0;
        uint32_t ura = 0;
    };
    mutable UraAnswer uraAnswers_[kSats];
};

// The GPS or QZSS ephemeris manager: the base with the health bookkeeping of
// a newly stored ephemeris.
class LxPeEphMgr : public LxPeEphMgrBase {
  public:
    static constexpr uint32_t kSlots = 16;

    LxPeEphMgr(uint32_t constellation, const LxPeEphMgrLinks& links)
        : LxPeEphMgrBase(constellation, links) {}
    int SetEph(const LxGpsEphRaw& raw, uint32_t week) override;

    // Subframes 1-3 received from a satellite of this manager's
    // constellation (engine ids 1-32 GPS, 66-70 QZSS).
    void SetDataSubFrmMeas(const LxMeSubFrame* subframe);
    // Words are first stitched over several receptions (engine feature 1).
    void SetStitching(bool enabled) { stitching_ = enabled; }
    bool IsStitching() const { return stitching_; }
    bool IsOnProbation(uint32_t id) const { return IdOk(id) && Has(probation_, id); }
    uint32_t VerifiedCount() const { return verified_.Count(); }
    void SetLinks(LxPeAlmMgr* alm) { links_.alm = alm; }

  protected:
    // The satellite's stitcher slot is given up with its ephemeris.
    void OnDropped(uint32_t id) override;

  private:
    enum : uint32_t { kConfirmed = 0, kOnce = 1, kEmpty = 2 };
    struct Candidate {
        uint8_t id = 0;  // 0 = free
        uint32_t state[3] = {kEmpty, kEmpty, kEmpty};
        uint32_t lms = 0;
        uint32_t words[24] = {};
        uint32_t mismatch = 0;
    };
    Candidate* CandidateFor(uint32_t id, uint32_t lms);
    LxPeEphStitchMgr* StitcherFor(uint32_t id, uint32_t lms);
    // false ends the call; words are the subframe's ten words (direct) or
    // the stitched data bits in bits 29..6.
    bool ProcessSubframe(Candidate& c, uint32_t s, const uint32_t words[8], bool stitched,
                         bool* sameIodMismatch);
    void Decode(Candidate& c, uint32_t id, uint32_t towS);

    Candidate candidates_[kSlots];
    LxPeEphStitchMgr stitchers_[kSlots];
    uint8_t stitcherIds_[kSlots] = {};
    bool stitching_ = false;
};
