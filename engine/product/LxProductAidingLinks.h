#pragma once

#include <cstdint>

#include "engine/assistance/LxAsstStatus.h"
#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSet.h"
#include "engine/requests/LxPeReqSmAiding.h"

class LxPosEng;

// The aiding step's view of the position engine it serves, read through the
// position engine's own members: its clock and the time manager, the
// navigation filter's bits, fixes, reacquisitions, power state and multipath
// flag, the measurement manager's epoch and stored Dopplers, the hub with its
// reference position, almanac, ephemeris, bit-aiding and SBAS managers and
// GLONASS slots, the NV store's ignore word, the oscillator manager, the
// range-aiding generator, the power-mode manager and the request bag.
class LxProductAidingLinks : public LxPeAidingLinks {
  public:
    // Satellites the measurement engine is aided on at most: the chip's
    // correlator channels.
    static constexpr uint32_t kMaxAidedSvs = 24;
    static constexpr uint16_t kFirstGlonass = 52;
    static constexpr uint16_t kLastGlonass = 65;
    // A time that puts the date before this year is an early date.
    static constexpr int kEarlyYear = 2010;

    explicit LxProductAidingLinks(LxPosEng* posEng) : posEng_(posEng) {}
    virtual ~LxProductAidingLinks() = default;
    LxProductAidingLinks(const LxProductAidingLinks&) = delete;
    LxProductAidingLinks& operator=(const LxProductAidingLinks&) = delete;

    uint32_t CurrentLms() override;
    bool HasGpsTime() override;
    bool LmsToGpsMs(uint32_t lms, uint32_t* msOfWeek) override;
    bool HasFineTime() override;
    bool IsEarlyDate(uint32_t lms) override;
    uint32_t SleepRecoveryUncertainty() override;
    bool TimeStatusMember1() override;
    bool CorrectedTimes(uint32_t lms, double* gpsS, double* gpsUncS, double* glnsS,
                        double* glnsUncS) override;

    LxSet96 KfBitsNeeded() override;
    LxSet96 KfResetSet() override;
    LxSet96 KfTakeReacqSet() override;
    void KfSetPowerState(uint32_t state) override;
    uint32_t KfFixCount() override;
    bool KfMultipath() override;

    LxSet96 MeasuredSvs() override;
    const LxMeSigMeas* CurrMeas(uint16_t svId) override;
    LxSet96 TrackedSvs() override;
    uint32_t MeasLms() override;
    float SbasSep(uint16_t) override { return 0.0f; }
    bool InitialDopplersValid() override;
    void SetInitialDopplersValid(bool valid) override;
    LxSet96 InitialDopplerSvs() override;
    double InitialDoppler(uint16_t svId) override;

    LxSet96* AidedSvs() override { return &aided_; }
    bool HasRefPos() override;
    bool RefPosAgeS(uint32_t* ageS) override;
    bool RefPosEcef(double xyz[3]) override;
    void ClearRefPos() override;
    bool AcqAsstReceived() override;
    uint32_t NvIgnoreWord() override;
    int16_t OscUncertaintyValue() override;
    void ResendOscAiding() override;
    void BuildAlmSearchList(uint32_t lms, uint16_t flags, bool gps, bool glonass,
                            LxMeSigAid* list) override;
    bool HealthySbasAlmanac(uint8_t index, uint8_t* svNumber) override;
    uint8_t GpsBelowHorizon(const double xyz[3], uint32_t lms, uint8_t list[32],
                            LxSet96* set) override;
    uint32_t FillBitAiding(uint32_t msOfWeek, LxMeBitAid* records, uint32_t count) override;
    bool RecentlyUnhealthy(uint32_t constellation, uint8_t svId) override;
    uint32_t EphSecondsLeft(uint8_t svId) override;
    uint32_t KnownOrbitCount(uint32_t constellation) override;
    uint8_t GlnsSlot(uint8_t svId) override;
    uint32_t SbasMsgCount(uint8_t svId) override;
    bool SbasGeoEph(uint8_t svId, uint32_t* secondsLeft, uint8_t* ura, uint8_t* health) override;
    bool SbasMsg0Received(uint8_t svId) override;

    bool RangeAidHolds() override;
    const LxMeSatAidSet& RangeAidSet() override;
    void RangeAidRegenerate(uint32_t lms, const LxSet96& measured) override;
    void RangeAidReset() override;

    uint32_t PowerModeWord() override;
    bool TakePmmChanged() override;
    bool PmmEnabled() override;
    bool PmmLowPower() override;
    bool PmmTracking() override;
    uint32_t ActiveKinds() override;
    uint32_t MaxAidedSvs() override { return kMaxAidedSvs; }

    uint32_t FillAsstNeeds(bool ownNeeds) override;
    void SetAsstNeedWord(uint32_t need) override;
    bool GpsAidingAvailable() override;
    void SetAsstNeedRequest(const LxRequest* request, uint16_t remainingS) override;
    const void* AsstNeedRecord() override { return &asstStatus_; }
    bool HostHasAsstCallback() override;
    void SendAsstNeeds() override;
    void LogAsstNeeds(const char* first, const char* second) override;

  private:
    LxPosEng* posEng_;
    LxSet96 aided_;
    // The almanac manager's last search order.
    LxPeSearchRequestList searchList_;
    // The assistance-need record of the last report, as the request handlers
    // complete it and the host receives it.
    LxAsstStatus asstStatus_;
};
