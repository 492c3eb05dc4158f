#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxMeasEng.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSet.h"
#include "engine/requests/LxPeFixReport.h"

class LxSettings;

// What the aiding step reads and drives of the rest of the position engine:
// the time manager, the navigation filter, the measurement manager, the
// assistance hub with its almanac, ephemeris, SBAS and bit-aiding managers,
// the range-aiding generator, the power-mode manager and the request bag.
// The position engine implements it over its members.
class LxPeAidingLinks {
  public:
    // ---- time manager
    virtual uint32_t CurrentLms() = 0;
    virtual bool HasGpsTime() = 0;
    // Corrected GPS millisecond of week at an LMS; false without GPS time.
    virtual bool LmsToGpsMs(uint32_t lms, uint32_t* msOfWeek) = 0;
    virtual bool HasFineTime() = 0;
    // A time source with GPS or GLONASS time that puts the date before 2010.
    virtual bool IsEarlyDate(uint32_t lms) = 0;
    virtual uint32_t SleepRecoveryUncertainty() = 0;
    // Member 1 of the time manager's status set.
    virtual bool TimeStatusMember1() = 0;
    // Corrected GPS and GLONASS times at an LMS in seconds with their
    // uncertainties; false when either is unknown.
    virtual bool CorrectedTimes(uint32_t lms, double* gpsS, double* gpsUncS, double* glnsS,
                                double* glnsUncS) = 0;

    // ---- navigation filter
    virtual LxSet96 KfBitsNeeded() = 0;
    virtual LxSet96 KfResetSet() = 0;
    // Empties the filter's set.
    virtual LxSet96 KfTakeReacqSet() = 0;
    virtual void KfSetPowerState(uint32_t state) = 0;
    virtual uint32_t KfFixCount() = 0;
    virtual bool KfMultipath() = 0;

    // ---- measurement manager
    // The SVs measured in the current epoch.
    virtual LxSet96 MeasuredSvs() = 0;
    virtual const LxMeSigMeas* CurrMeas(uint16_t svId) = 0;
    virtual LxSet96 TrackedSvs() = 0;
    virtual uint32_t MeasLms() = 0;
    virtual float SbasSep(uint16_t svId) = 0;
    virtual bool InitialDopplersValid() = 0;
    virtual void SetInitialDopplersValid(bool valid) = 0;
    virtual LxSet96 InitialDopplerSvs() = 0;
    virtual double InitialDoppler(uint16_t svId) = 0;

    // ---- assistance hub
    virtual LxSet96* AidedSvs() = 0;
    virtual bool HasRefPos() = 0;
    // False when the reference position has no age.
    virtual bool RefPosAgeS(uint32_t* ageS) = 0;
    // False when the reference position has no earth-fixed coordinates.
    virtual bool RefPosEcef(double xyz[3]) = 0;
    // Clears the reference position and tells the navigation filter.
    virtual void ClearRefPos() = 0;
    virtual bool AcqAsstReceived() = 0;
    virtual uint32_t NvIgnoreWord() = 0;
    virtual int16_t OscUncertaintyValue() = 0;
    // Zeroes the last oscillator-offset stamp so that the next epoch sends the
    // oscillator aiding again.
    virtual void ResendOscAiding() = 0;
    // The almanac search list for an LMS with the flag word and the GPS and
    // GLONASS enables.
    virtual void BuildAlmSearchList(uint32_t lms, uint16_t flags, bool gps, bool glonass,
                                    LxMeSigAid* list) = 0;
    // The healthy SBAS almanac of index 1..19 from the first store, else the
    // second; false when neither holds one.
    virtual bool HealthySbasAlmanac(uint8_t index, uint8_t* svNumber) = 0;
    // GPS SVs below the horizon at a position and LMS, ordered; their count.
    virtual uint8_t GpsBelowHorizon(const double xyz[3], uint32_t lms, uint8_t list[32],
                                    LxSet96* set) = 0;
    // Fills up to count data-bit records for a GPS millisecond of week.
    virtual uint32_t FillBitAiding(uint32_t msOfWeek, LxMeBitAid* records, uint32_t count) = 0;
    // The ephemeris manager of the constellation (0 GPS, 3 QZSS) marked the
    // SV within the last hour.
    virtual bool RecentlyUnhealthy(uint32_t constellation, uint8_t svId) = 0;
    virtual uint32_t EphSecondsLeft(uint8_t svId) = 0;
    // SVs of a constellation (0 GPS, 1 SBAS, 2 GLONASS, 3 QZSS) whose orbit
    // is known to the hub or to the constellation's ephemeris manager.
    virtual uint32_t KnownOrbitCount(uint32_t constellation) = 0;
    virtual uint8_t GlnsSlot(uint8_t svId) = 0;
    virtual uint32_t SbasMsgCount(uint8_t svId) = 0;
    // A stored GEO ephemeris: its seconds of validity left, URA and health.
    virtual bool SbasGeoEph(uint8_t svId, uint32_t* secondsLeft, uint8_t* ura, uint8_t* health) = 0;
    virtual bool SbasMsg0Received(uint8_t svId) = 0;

    // ---- range-aiding generator
    virtual bool RangeAidHolds() = 0;
    virtual const LxMeSatAidSet& RangeAidSet() = 0;
    virtual void RangeAidRegenerate(uint32_t lms, const LxSet96& measured) = 0;
    virtual void RangeAidReset() = 0;

    // ---- power-mode manager, request bag
    virtual uint32_t PowerModeWord() = 0;
    // Reads and clears the power-mode manager's changed flag.
    virtual bool TakePmmChanged() = 0;
    virtual bool PmmEnabled() = 0;
    virtual bool PmmLowPower() = 0;
    virtual bool PmmTracking() = 0;
    virtual uint32_t ActiveKinds() = 0;
    virtual uint32_t MaxAidedSvs() = 0;

    // ---- the hub's assistance-need record
    // Fills the record with the hub's own needs, or with nothing needed;
    // returns its need word.
    virtual uint32_t FillAsstNeeds(bool ownNeeds) = 0;
    virtual void SetAsstNeedWord(uint32_t need) = 0;
    // The range-aiding generator can aid GPS SVs without more assistance.
    virtual bool GpsAidingAvailable() = 0;
    // The request the bag serves (may be null) and its remaining time-out.
    virtual void SetAsstNeedRequest(const LxRequest* request, uint16_t remainingS) = 0;
    // The record as the request handlers complete it.
    virtual const void* AsstNeedRecord() = 0;
    virtual bool HostHasAsstCallback() = 0;
    // Hands the record to the host's assistance-status callback.
    virtual void SendAsstNeeds() = 0;
    // The hub's log line of the record with its two labels.
    virtual void LogAsstNeeds(const char* first, const char* second) = 0;

  protected:
    ~LxPeAidingLinks() = default;
};

// The aiding of the measurement engine after each epoch: far start and the
// underground search, the signal-aiding list, satellite selection with the
// SBAS state machine, the satellite-aiding set and data-bit aiding. The
// request state machine owns one and runs it from its epoch step.
class LxPeReqSmAiding {
  public:
    static constexpr uint16_t kFlagReset = 0x0001;
    static constexpr uint16_t kFlagBits = 0x0800;
    static constexpr uint16_t kFlagReacq = 0x1000;
    static constexpr uint16_t kFlagAllGps = 0x2000;
    static constexpr uint16_t kFlagBegin = 0x4000;

    static constexpr uint32_t kFeatureAllGps = 2;
    static constexpr uint32_t kFeatureHighestElev = 6;
    static constexpr uint32_t kFeatureLpEls = 10;

    static constexpr uint32_t kFarFixed = 0x2;
    static constexpr uint32_t kFarCheckPending = 0x4;
    static constexpr uint32_t kFarEvaluated = 0x8;
    static constexpr uint32_t kFarStopped = 0x10;

    enum SbasState : uint32_t {
        kSbasIdle = 0,
        kSbasVerify = 1,
        kSbasProbation = 2,
        kSbasTrack = 3,
        kSbasDisabled = 4,
    };
    struct SbasSlot {
        uint8_t svId = 0;
        float lastSep = 0.0f;
        uint32_t state = kSbasIdle;
        uint32_t verifyStartLms = 0;
        uint32_t verifyEndLms = 0;
        uint32_t msgCountAtStart = 0;
        uint32_t probationEndLms = 0;
        uint32_t trackEndLms = 0;
    };

    LxPeReqSmAiding(LxSettings* settings, LxPeAidingLinks* links, LxMeasEng* measEng);

    // The aiding step of one epoch; the fix report may be null.
    void GenerateAiding(uint32_t lms, const LxSet96& measuredSvs, const LxPeFixReport* fixReport,
                        bool doSigAid);
    // Builds and sends the signal-aiding list.
    void PeSigAid(uint32_t lms, const LxSet96& measuredSvs);
    void SetSatAidFromInitialDopplers(uint32_t lms, const LxSet96& measuredSvs);
    void SatSelection(LxSet96* selected);
    bool SbasStateMachine(uint16_t svId);
    bool ConstellationAware();
    void GenerateInitialDopplerBasedAiding();

    void SetSigAidBase(uint16_t base) { sigAidBase_ = base; }
    uint16_t SigAidBase() const { return sigAidBase_; }
    void RequestRebuild() { rebuildSigAid_ = 1; }
    LxSet96 MeasuredSvs() { return links_->MeasuredSvs(); }
    LxPeAidingLinks* Links() const { return links_; }

    const LxMeSigAid& SigAid() const { return sigAid_; }
    LxMeSigAid& SigAidList() { return sigAid_; }
    const LxSet96& ExcludedSvs() const { return excludedSvs_; }
    LxSet96& Excluded() { return excludedSvs_; }
    const SbasSlot& GetSbasSlot(uint32_t index) const { return sbasSlots_[index % kSbasSlots]; }
    uint8_t EphGoodCount() const { return ephGoodCount_; }
    uint8_t XeoCount() const { return xeoCount_; }
    uint8_t SelEphCount() const { return selEphCount_; }
    bool LpEls() const { return lpEls_ != 0; }
    uint32_t FarStartFlags() const { return farStartFlags_; }
    bool UndergroundOn() const { return undergroundOn_ != 0; }
    const LxSet96& UndergroundSvs() const { return undergroundSvs_; }
    const LxSet96& TriedSvs() const { return triedSvs_; }
    uint32_t LastAidLms() const { return lastAidLms_; }
    const LxMeSatAidSet& InitialDopplerAid() const { return initialDopplerAid_; }

  private:
    static constexpr uint32_t kSbasSlots = 3;

    enum FarOutcome { kFarNone, kFarNormal, kFarUnderground, kFarRestart };

    struct ResetChoice {
        bool noneNeeded = false;
        int32_t count = 0;
        LxSet96 svs;
        int32_t free = 0;
        int32_t missing = 0;
    };

    // Far start.
    FarOutcome FarStartStep(uint32_t lms, const LxSet96& measuredSvs,
                            const LxPeFixReport* fixReport);
    FarOutcome FarDecide(uint32_t lms, const LxSet96& measuredSvs);
    FarOutcome UndergroundAiding(uint32_t lms, const LxSet96& measuredSvs);
    void FarColdStart();
    void FarWarmStart(uint32_t lms);
    uint32_t Secs(uint32_t lms, uint32_t since) const;

    // Signal aiding.
    void UpdateKept(uint32_t lms, const LxSet96& bits, const LxSet96& bitsChanged,
                    LxSet96& resetSvs, const LxSet96& reacqSvs);
    void Rebuild(uint32_t lms, const LxSet96& measuredSvs, const LxSet96& bits,
                 const LxSet96& resetSvs, const LxSet96& reacqSvs);
    void RewriteFromAided();
    void ApplyResetFlags(const LxSet96& resetSvs, const LxSet96& reacqSvs);
    void ApplyBitFlags(const LxSet96& bits);
    ResetChoice TrackResetSelection();
    void LogResetLines(const ResetChoice& choice, const char* mode);
    void ReorderByRangeAid();
    void ReorderByInitialDopplers();
    bool SbasListAvailable();
    void SendSigAid(const LxMeSigAid& list);
    void BitAiding();

    // Selection.
    bool GoodForLowPower(const LxMeSatAid& entry);
    bool SbasDisabledForGood(SbasSlot& slot);
    bool SbasVerify(SbasSlot& slot, uint32_t now);
    SbasSlot* FindSbasSlot(uint8_t svId);
    // The SBAS almanac's satellites without a range-aiding entry, through the
    // same admission as the selection's SBAS entries.
    void AdmitSbasWithoutRangeAid(bool sbasUsable, LxSet96* selected);

    LxSettings* settings_;
    LxPeAidingLinks* links_;
    LxMeasEng* measEng_;

    uint16_t sigAidBase_ = 14;
    uint32_t lastAidLms_ = 0;
    LxMeSigAid sigAid_;
    LxMeSigAid almSearchList_;
    LxMeSigAid sbasSearchList_;
    LxMeSigAid qzssSearchList_;
    LxSet96 excludedSvs_;
    LxSet96 excludedSvsLast_;
    LxSet96 bitsNeededLast_;
    LxSet96 resetReacqLast_;
    uint8_t rebuildSigAid_ = 0;
    uint8_t dopplerReorderOn_ = 0;
    uint8_t highestElevDefaulted_ = 0;
    uint8_t resetNoneLogged_ = 0;
    uint8_t ephGoodCount_ = 0;
    uint8_t xeoCount_ = 0;
    uint8_t selEphCount_ = 0;
    uint8_t lpEls_ = 0;

    uint8_t constellationAware_ = 0;
    uint8_t ephRefreshDue_ = 0;
    uint32_t ephRefreshNextLms_ = 0;
    SbasSlot sbasSlots_[kSbasSlots];
    LxMeSatAidSet initialDopplerAid_;

    uint32_t farStartFlags_ = kFarCheckPending;
    uint32_t farStartCheckLms_ = 0;
    uint32_t farStartLms_ = 0xFFFFFFFFu;
    uint32_t switchOnLms_ = 0;
    uint8_t undergroundOn_ = 0;
    LxSet96 undergroundSvs_;
    LxSet96 triedSvs_;
    LxMeSigAid farStartSigAid_;
    LxMeSatAidSet farStartAid_;
};
