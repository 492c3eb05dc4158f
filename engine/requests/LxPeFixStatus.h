#pragma once

#include <cstdint>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeOscMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxPeSatAidList.h"
#include "engine/frame/LxSet.h"
#include "engine/frame/LxSettings.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPePosSolution.h"
#include "engine/requests/LxPeFixReport.h"
#include "engine/requests/LxPeMsmtMgr.h"

static_assert(LxPePosSolution::kConstellations == LxPeFixReport::kConstellations);

// Keeps the position engine's current fix report. Fed once per measurement
// epoch with the measurements and, when the navigation filter has one, with
// the position solution; the sentence generators and request handlers read
// the report afterwards.
class LxPe_FixStatus {
  public:
    static constexpr uint32_t kNoLms = 0xFFFFFFFFu;
    static constexpr uint16_t kOscWindowLength = 10;

    struct Cn0Entry {
        float cn0DbHz;
        uint32_t lms;
    };

    struct DistanceTracker {
        uint32_t lms;
        double latitudeDeg;
        double longitudeDeg;
        double altitudeM;
        float travelledMax;
        float travelledSum;
    };

    struct OscWindow {
        int32_t samplesPpb[kOscWindowLength];
        uint16_t index;
        uint16_t length;
        uint8_t firstWindow;
    };

    LxPe_FixStatus(const LxPeSatAidList* satAidList, LxPeTimeManager* timeManager,
                   LxPeOscMgr* oscMgr, const LxPeKF* kf, const LxPeAsstMgr* asstMgr,
                   const LxSettings* settings);
    LxPe_FixStatus(const LxPe_FixStatus&) = delete;
    LxPe_FixStatus& operator=(const LxPe_FixStatus&) = delete;

    void SetSIGMeasuement(const LxPeMsmtMgr& msmtMgr);
    void SetPosition(const LxPePosSolution& solution);
    void SetFixState(bool ready, bool secondary, bool tertiary);
    void SetPpsState(const LxPePpsState& state) { report_.ppsState = state; }
    const LxPePpsState& GetPpsState() const { return report_.ppsState; }
    void SetPpsPlatformTime(const LxPeUtcDate* time);

    // The filtered C/N0 rounded half away from zero; 0 for an SV id outside 1-70.
    int16_t GetFilteredCn0(uint8_t svId) const;
    // Filters value into the SV's C/N0 entry; returns whether the SV counts
    // as tracked.
    int UpdateSvCn0(uint8_t svId, double value, uint32_t now, int update);
    uint32_t GetEphAvailability(uint8_t svId, uint8_t constellation, uint8_t number,
                                uint32_t now) const;
    void UpdateOscStability();
    void UpdateTravel();
    // The same over another tracker (a periodic request keeps its own).
    static void UpdateTravel(const LxPeFixReport& report, DistanceTracker* tracker);
    static DistanceTracker NewTracker() { return DistanceTracker{kNoLms, 0.0, 0.0, 0.0, 0.0f, 0.0f}; }
    void SetLsqSolution(const LxPeLsqBlock& block);

    const LxPeFixReport& Report() const { return report_; }
    LxPeFixReport& Report() { return report_; }
    const DistanceTracker& Tracker() const { return tracker_; }
    const OscWindow& Window() const { return window_; }

  private:
    bool ResolveGnss(uint8_t svId, const LxMeSatAid* aid, uint8_t* constellation,
                     uint8_t* number) const;

    LxPeFixReport report_;
    const LxPeSatAidList* satAidList_;
    LxPeTimeManager* timeManager_;
    LxPeOscMgr* oscMgr_;
    const LxPeKF* kf_;
    const LxPeAsstMgr* asstMgr_;
    const LxSettings* settings_;
    Cn0Entry cn0_[LxPeFixReport::kSvIds];
    DistanceTracker tracker_;
    OscWindow window_;
};
