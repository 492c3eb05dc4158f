#pragma once

#include <cstdint>

#include "engine/assistance/GlnsTimeMgr.h"
#include "engine/assistance/LxPeTimePoint.h"
#include "engine/assistance/LxPeTimeRecord.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxHostServices.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxMeasEng.h"
#include "engine/frame/LxPeSatAidList.h"
#include "engine/frame/LxSet.h"

// The position engine's measurement manager as the time manager reads it. The
// manager itself lives with the requests, above this library, and implements
// this view.
class LxPeTimeMsmtView {
  public:
    // LMS of the current measurement epoch.
    virtual uint32_t GetMsmtLms() const = 0;
    // The SV's valid measurement of the current epoch, or null.
    virtual const LxMeSigMeas* GetCurrMeas(uint16_t svId) const = 0;
    // The valid measurements of the current epoch, by index.
    virtual uint16_t GetMeasuredCount() const = 0;
    virtual const LxMeSigMeas* GetMeasuredAt(uint16_t index) const = 0;
    // Set by sleep recovery: whether the Dopplers measured at start can seed
    // the aiding.
    virtual void SetInitialDopplersValid(bool valid) = 0;

  protected:
    ~LxPeTimeMsmtView() = default;
};

class LxPeOscMgr;
class LxPeUtcMgr;

// The position engine's single source of time: one reference (at LMS x it was
// GPS week w and ms t, and/or GLONASS day Nt of period N4 and ms of day d)
// with an uncertainty, converted between LMS, GPS, GLONASS and UTC time.
class LxPeTimeManager {
  public:
    static constexpr uint32_t kNoTime = 0xFFFFFFFFu;
    static constexpr uint32_t kMsPerWeek = 604800000u;
    static constexpr uint32_t kMsPerDay = 86400000u;
    // The last LMS before the counter's wrap at which conversions still hold.
    static constexpr uint32_t kLmsUsableEnd = 0xFF9222FFu;
    static constexpr uint32_t kLmsWarnStart = 0xFF91D4DFu;
    static constexpr double kUnknownDtUncUs = 6.0e10;

    // Time-source set members.
    enum TimeSource : uint32_t { kSourceStored = 1, kSourceAssist = 2, kSourceSatellite = 3 };
    // Time source kinds.
    enum SourceKind : uint32_t { kKindGps = 0, kKindGlns = 2, kKindQzss = 3, kKindNone = 5 };

    LxPeTimeManager();
    LxPeTimeManager(const LxPeTimeManager&) = delete;
    LxPeTimeManager& operator=(const LxPeTimeManager&) = delete;

    // Links to the neighbouring components; any may stay null.
    void SetMsmtMgr(LxPeTimeMsmtView* msmt) { msmtMgr_ = msmt; }
    void SetMeasEng(LxMeasEng* measEng) { measEng_ = measEng; }
    void SetSatAidList(LxPeSatAidList* list) { satAidList_ = list; }
    void SetOscMgr(LxPeOscMgr* osc) { oscMgr_ = osc; }
    void SetUtcMgr(LxPeUtcMgr* utc) { utcMgr_ = utc; }
    void SetGlnsTimeMgr(GlnsTimeMgr* glns) { glnsTimeMgr_ = glns; }
    void SetSettingsFlags(uint32_t flags) { settingsFlags_ = flags; }

    void Reset();
    void ResetAndInvalidate();

    // ---- update bracket
    void BeginUpdate();
    void EndUpdate();

    // ---- conversions; each returns the uncertainty in us (kNoTime: unknown)
    uint32_t LmsToGps(uint32_t lms, LxPeGpsTimeMs* out) const;
    uint32_t LmsToCorrectedGps(double lms, LxPeGpsTimeMs* out, double* dtMs = nullptr,
                               double* uncS = nullptr) const;
    uint32_t LmsToCorrectedGps(uint32_t lms, LxPeGpsTimeMs* out, double* dtMs = nullptr,
                               double* uncS = nullptr) const {
        return LmsToCorrectedGps(static_cast<double>(lms), out, dtMs, uncS);
    }
    uint32_t LmsToGlns(uint32_t lms, LxPeGlnsTimeMs* out) const;
    uint32_t LmsToCorrectedGlns(double lms, LxPeGlnsTimeMs* out, double* dtMs = nullptr,
                                double* uncS = nullptr) const;
    uint32_t LmsToCorrectedGlns(uint32_t lms, LxPeGlnsTimeMs* out, double* dtMs = nullptr,
                                double* uncS = nullptr) const {
        return LmsToCorrectedGlns(static_cast<double>(lms), out, dtMs, uncS);
    }
    uint32_t GpsToLms(uint32_t* lms, const LxPeGpsWeekMs& gps) const;
    void GlnsToGps(uint16_t N4, uint16_t Nt, uint32_t msOfDay, uint16_t* week,
                   uint32_t* msOfWeek) const;
    void GpsToUtcDate(const LxPeGpsTimeMs& gps, LxPeUtcDate* out) const;
    void UtcDateToGps(const LxPeUtcDate& date, LxPeGpsTimeMs* out) const;
    uint32_t LmsToUtcDate(uint32_t lms, LxPeUtcDate* out) const;
    double GpsMsToGlnsTod(double gpsMs) const;
    uint32_t LmsToGpsSeconds(int32_t* seconds, uint32_t lms, const LxPeGpsWeekMs& reference,
                             int32_t* msRemainder = nullptr) const;
    static void SubtractSeconds(uint32_t seconds, LxPeGpsWeekMs* time);
    static int32_t MsOfWeekDiff(int32_t a, int32_t b);
    static LxPeTimePoint MsToGpsTime(uint32_t ms, int32_t* remainderMs);
    void UtcAtLmsZero(LxPeUtcTime* out, bool* known, int32_t* remainderMs) const;
    void UtcAtCurrentLms(LxPeUtcTime* out, bool* known, int32_t* remainderMs) const;
    void UtcOfLms(LxPeUtcTime* out, uint32_t lms, int32_t* remainderMs, uint32_t* uncMs) const;
    uint32_t GetTimeTagError(double* dtMs, double* uncUs) const;
    // Sum of the moves (ms) by which rebases shifted the uncorrected time
    // since construction. A user holding an offset against the uncorrected
    // time takes the change of this sum onto its offset.
    double RebaseMovesMs() const { return rebaseMovesMs_; }

    // ---- persistence and small setters
    int WriteTimeRecord(LxSlogSink* destination);
    void ClearGlnsTime();
    void SetTauGps(double tauGpsS);
    void SetUnitId(uint32_t unitId);
    void SetRtcErrorMs(int32_t errorMs);
    void SetEpochFlag();
    void SaveTimeToMe(uint8_t invalid);
    void OnNvWrite(uint32_t unitId, uint8_t force);

    // ---- setting, checking and refining time
    void SetAsstTimeApi(uint32_t msOfWeek, uint16_t week, uint32_t uncMs);
    int SetAsstTime(uint32_t lms, uint32_t msOfWeek, uint16_t week, uint32_t uncUs,
                    uint32_t source);
    void InitializeWithGpsTime(uint32_t lms, uint16_t week, uint32_t msOfWeek, uint32_t uncUs);
    void UpdateIniInfo(uint32_t lms, uint32_t msOfWeek, uint16_t week);
    void InitializeWithGlnsTime(uint32_t lms, uint16_t N4, uint16_t Nt, uint32_t msOfDay,
                                uint32_t uncUs, double tauGpsS);
    void OnGlnsString(const LxPeGlnsString& string);
    void OnSubframe(const LxMeSubFrame& subframe);
    void PreciseTimeTransfer(double lms, const LxPeGpsTimeMs& time, uint8_t precise);
    void SetTimeTagError(double dtMs, double uncUs, uint32_t source, uint32_t lms);
    int CheckTimeAgainstSource(double lms, uint16_t week, double msOfWeek, uint32_t uncUs,
                               const char* sourceName);
    void GpsFromGlns();
    void InitGlnsTimeFromGps();
    void RebaseToCurrentLms();
    void OnMeStart(uint32_t lms, const uint32_t rtc[2], uint8_t rtcValid, double addMs);
    void SetMeStartupTimeInfo(uint32_t lms, uint32_t rtcLow, uint32_t rtcHigh, uint8_t valid);
    bool CheckForValidSubframe1(const LxMeSubFrame& subframe, uint16_t* week,
                                uint32_t* msOfWeek) const;
    int TimeFromSubframe1(const LxMeSubFrame& subframe, uint32_t* lms, uint16_t* week,
                          uint32_t* msOfWeek, uint32_t* uncUs);
    void SubframeTimeUnc(uint16_t svId, int32_t* offsetMs, int32_t* uncMs) const;

    // ---- leap seconds, blackout and sleep recovery
    uint8_t updateUtcOffsetMs(int32_t offsetMs, int32_t priority);
    int UpdateLeapSecFromHardcodedSchedule();
    int UpdateLeapSecFromGlnsKp();
    int UpdateLeapSecFromUtcModel();
    void UpdateLeapSecFromSigMeas();
    void SetGlnsTimeParams(uint8_t N4, uint16_t Nt, int32_t tauC, int32_t tauGps, uint8_t kpValid,
                           int8_t kp);
    void SetGlnsKp(int32_t kp) { glnsKp_ = kp; }
    void SetCurrentAsicLms(uint32_t lms);
    void ScheduleBlackout();
    LxPeUtcTime NextQuarterStart(const LxPeUtcTime& time) const;
    void setGlnsBlackoutPeriod();
    void CheckLmsAndBlackout();
    void RecoverFromSleep(const LxPeTimeRecord& record);
    double computeAsicSleepTimeMs(const LxPeTimeRecord& record);
    double GpsSleepTimeMs(const LxPeTimeRecord& record) const;

    // ---- state read by other parts of the engine
    bool IsTimeKnown() const {
        return record_.uncUs != kNoTime && (record_.gpsValid != 0 || record_.glnsValid != 0);
    }
    bool IsGpsValid() const { return record_.gpsValid != 0; }
    // The full GPS week now, to place truncated weeks against;
    // kLxNoReferenceWeek while the time is unknown.
    uint32_t ReferenceWeek() const;
    bool IsGlnsValid() const { return record_.glnsValid != 0; }
    bool IsUtcOffsetValid() const { return record_.utcOffsetValid != 0; }
    int32_t GetUtcOffsetMs() const { return utcOffsetMs_; }
    int32_t GetUtcOffsetPriority() const { return utcOffsetPriority_; }
    const LxPeLeapSecSource& GetLeapSource() const { return leapSource_; }
    uint32_t GetCurrentLms() const { return currentLms_; }
    bool PreciseTimeReceived() const { return preciseTimeReceived_ != 0; }
    bool NeedReset() const { return needReset_ != 0; }
    void SetNeedReset() { needReset_ = 1; }
    uint32_t GetLastSleepS() const { return record_.lastSleepS; }
    // The time uncertainty of the recovery from chip sleep in whole seconds;
    // 0 without one.
    uint32_t GetSleepRecoveryUncS() const { return sleepRecoveryUncS_; }
    uint32_t GetSourceKind() const { return sourceKind_; }
    bool HasTimeSource(uint32_t source) const { return timeSources_.IsNotMember(source) == 0; }
    bool InBlackout() const { return inBlackout_ != 0; }
    uint32_t GetBlackoutStartLms() const { return blackoutStartLms_; }
    uint32_t GetBlackoutEndLms() const { return blackoutEndLms_; }
    uint32_t GetUnitId() const { return unitId_; }
    bool SubframeTimeAccepted() const { return sf1Accepted_ != 0; }
    const LxPeTimeRecord& Record() const { return record_; }
    // The NV store's ignore path: no first-fix snapshot is taken in this run.
    void SuppressFirstFixSnapshot() {
        snapshotTaken_ = 1;
        snapshotLms_ = kNoTime;
    }
    struct FirstFixSnapshot {
        uint8_t taken;
        uint32_t sleepS;
        uint32_t lms;
        uint16_t week;
        uint32_t msOfWeek;
        uint32_t uncUs;
        double dtMs;
        double dtUncUs;
    };
    FirstFixSnapshot GetFirstFixSnapshot() const {
        return {snapshotTaken_, snapshotSleepS_, snapshotLms_,  snapshotWeek_,
                snapshotMs_,    snapshotUncUs_,  snapshotDtMs_, snapshotDtUncUs_};
    }
    uint32_t GetFirstSatTimeLms() const { return firstSatTimeLms_; }
    uint32_t GetFirstGlnsTimeLms() const { return firstGlnsInitLms_; }
    // When the UTC offset first came and from which source (0-5).
    uint32_t GetFirstUtcOffsetLms() const { return firstUtcUpdateLms_; }
    uint32_t GetFirstUtcOffsetSource() const { return firstUtcUpdateSource_; }
    // The first navigation data since the last reset (LMS 0: none yet), for
    // the start-up analysis of how long the first fix took.
    struct FirstNavData {
        uint32_t gpsSubframeLms = 0;
        uint32_t gpsSubframeId = 0;
        uint32_t glnsStringLms = 0;
        uint32_t glnsStringNumber = 0;
        // Subframe 3 and string 4 complete a satellite's broadcast orbit.
        uint32_t gpsNavLms = 0;
        uint32_t glnsNavLms = 0;
    };
    const FirstNavData& GetFirstNavData() const { return firstNav_; }

    // Kept here for the engine's GLONASS string entry; cleared by Reset.
    struct Bookkeeping {
        LxSet96 sets[2];
        uint32_t words[6] = {};
    };
    Bookkeeping& GetBookkeeping() { return bookkeeping_; }

  private:
    // A folded reference's uncertainty, kept above the error left in it.
    uint32_t UncAboveKeptError(uint32_t uncUs) const;
    void MoveRtcStampTo(uint32_t lms);
    void TakeSnapshot(uint32_t lms, uint16_t week, uint32_t msOfWeek, uint32_t uncUs, double dtMs,
                      double dtUncUs);
    LxPeUtcTime UtcOfGpsTimeMs(const LxPeGpsTimeMs& t) const;
    uint32_t LmsAfter(const LxPeUtcTime& now, const LxPeUtcTime& later) const;

    // Bookkeeping
    uint32_t firstSatTimeLms_ = 0;
    uint32_t firstGlnsInitLms_ = 0;
    uint32_t firstUtcUpdateLms_ = 0;
    uint32_t firstUtcUpdateSource_ = 0;
    uint8_t firstUtcUpdateDone_ = 0;
    FirstNavData firstNav_;
    Bookkeeping bookkeeping_;

    int32_t utcOffsetPriority_ = 0;
    int32_t glnsKp_ = 0;
    uint8_t glnsFromSatellite_ = 0;

    LxPeTimeMsmtView* msmtMgr_ = nullptr;
    LxMeasEng* measEng_ = nullptr;
    LxPeSatAidList* satAidList_ = nullptr;
    LxPeOscMgr* oscMgr_ = nullptr;
    LxPeUtcMgr* utcMgr_ = nullptr;
    GlnsTimeMgr* glnsTimeMgr_ = nullptr;

    LxPeTimeRecord record_;
    uint32_t rtcStampLms_ = 0;
    uint32_t unitId_ = 0;
    uint32_t currentLms_ = kNoTime;

    double dtMs_ = 0.0;
    double dtUncUs_ = kUnknownDtUncUs;
    uint32_t dtLms_ = kNoTime;
    uint32_t dtSource_ = 1;
    double rebaseMovesMs_ = 0.0;

    uint8_t preciseTimeReceived_ = 0;
    uint8_t precisePending_ = 0;
    int32_t utcOffsetMs_ = LxPeTimeRecord::kDefaultUtcOffsetMs;
    int32_t rtcErrorMs_ = 0;
    LxSet96 timeSources_;
    uint32_t sourceKind_ = kKindNone;
    uint8_t relaxedSf1_ = 1;
    uint8_t needReset_ = 0;
    uint8_t sleepRecoveryDone_ = 0;
    uint32_t sleepRecoveryUncS_ = 0;

    uint8_t rtcValid_ = 0;
    uint32_t rtcLms_ = 0;
    uint32_t rtcLow_ = 0;
    uint32_t rtcHigh_ = 0;

    uint8_t snapshotTaken_ = 0;
    uint32_t snapshotSleepS_ = 0;
    uint32_t snapshotLms_ = 0;
    uint16_t snapshotWeek_ = 0;
    uint32_t snapshotMs_ = 0;
    uint32_t snapshotUncUs_ = 0;
    double snapshotDtMs_ = 0.0;
    double snapshotDtUncUs_ = 0.0;

    LxPeLeapSecSource leapSource_{LxPeTimeRecord::kDefaultUtcOffsetMs / 1000};

    uint32_t quarterStartLms_ = kNoTime;
    uint32_t blackoutStartLms_ = kNoTime;
    uint32_t blackoutEndLms_ = kNoTime;
    uint8_t inBlackout_ = 0;
    uint32_t nextBlackoutLms_ = kNoTime;

    uint32_t updateNesting_ = 0;
    LxPeTimeRecord snapshotRecord_;

    uint32_t settingsFlags_ = 0;
    uint8_t epochFlag_ = 0;

    uint8_t timeErrorSet_ = 0;
    uint16_t timeErrorWeek_ = 0;
    uint32_t timeErrorMs_ = 0;
    uint32_t timeErrorLms_ = 0;
    uint32_t timeErrorValue_ = 0;

    uint8_t sf1Accepted_ = 0;
    uint8_t sf1Stored_ = 0;
    uint32_t sf1Lms_ = 0;
    uint16_t sf1Week_ = 0;
    uint32_t sf1Ms_ = 0;
    uint32_t sf1UncUs_ = 0;
};

// Keeps the update bracket balanced on every return path.
class LxPeTimeUpdateScope {
  public:
    explicit LxPeTimeUpdateScope(LxPeTimeManager& manager) : manager_(manager) {
        manager_.BeginUpdate();
    }
    ~LxPeTimeUpdateScope() { manager_.EndUpdate(); }
    LxPeTimeUpdateScope(const LxPeTimeUpdateScope&) = delete;
    LxPeTimeUpdateScope& operator=(const LxPeTimeUpdateScope&) = delete;

  private:
    LxPeTimeManager& manager_;
};
