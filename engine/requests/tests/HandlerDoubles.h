#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/assistance/LxPeOscMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/requests/LxPeRqHdlrLinks.h"

// A real time manager whose GPS time runs with the LMS from a reference:
// week 2300 and 200000000 ms of week at LMS 0, now at LMS 100000, with its
// oscillator manager.
struct HandlerTime {
    static constexpr uint16_t kWeek = 2300;
    static constexpr uint32_t kMsOfWeekAtZero = 200000000;
    static constexpr uint32_t kLms = 100000;

    HandlerTime() {
        manager.SetOscMgr(&osc);
        SetGpsTime(50);
    }
    // A GPS time of the uncertainty (us) in place of the one held.
    void SetGpsTime(uint32_t uncUs) {
        manager.Reset();
        manager.InitializeWithGpsTime(0, kWeek, kMsOfWeekAtZero, uncUs);
        manager.SetCurrentAsicLms(kLms);
    }
    // A time known from GLONASS only: its date lies past the leap-second
    // schedule, so that no GPS time follows from it.
    void SetGlonassOnlyTime() {
        manager.Reset();
        manager.InitializeWithGlnsTime(0, 9, 100, 43200000, 50, 0.0);
        manager.SetCurrentAsicLms(kLms);
    }

    LxPeTimeManager manager;
    LxPeOscMgr osc{100e-9, &manager};
};

// The reference position the handler tests start from: 48 N, 11 E, 500 m,
// 1500 m and 3000 m uncertain, from assistance, 100 s old at the manager's
// current LMS.
inline void SetHandlerRefPos(LxPeAsstPosMgr* positions) {
    const uint32_t ageS = 100;
    positions->SetPos(LxPeAsstPosLla{48.0, 11.0, 500.0, 1500.0, 3000.0}, LxPeAsstPosMgr::FROM_AGPS,
                      LxPeAsstPosMgr::STATIC, nullptr, &ageS, true);
}

// The range-aiding generator with the aided SVs and those above the horizon
// with a usable ephemeris set by the test.
class FakeRangeAid : public LxPeRangeAidGen {
  public:
    FakeRangeAid() : LxPeRangeAidGen(nullptr, nullptr, nullptr, nullptr) {}
    void GetAidedSvs(LxSet96* out) const override {
        out->Clear();
        for (uint16_t sv : aided) {
            out->Add(sv);
        }
    }
    bool IsSvAboveHorizon(uint16_t sv, uint32_t, uint32_t) override {
        return lasting.count(sv) != 0;
    }
    uint32_t GetAidSourceKind(uint16_t sv) const override { return aided.count(sv) != 0 ? 1 : 4; }
    bool HasUsableEph(uint16_t sv, uint32_t) const override { return lasting.count(sv) != 0; }

    std::set<uint16_t> aided;
    std::set<uint16_t> lasting;
};

// A navigation filter with no measurements of its own: a cold start, no
// measurement seen yet, no fix, until a test sets the start type or hands it
// an epoch with measurements.
class FakeKf : public LxPeKF {
  public:
    FakeKf() : LxPeKF(Links(&epoch_)) {}
    void SetStartType(uint32_t type) { startType_ = type; }
    // One epoch with a measured SV at the LMS, collected by the filter.
    void SeeMeasurementsAt(uint32_t lms) {
        epoch_.lms = lms;
        BeginCollection(nullptr, nullptr);
    }

  private:
    class Epoch : public LxPeKfMsmtView {
      public:
        uint32_t GetMsmtLms() const override { return lms; }
        void GetEpochSvSet(LxSet96* out) const override {
            out->Clear();
            if (lms != 0) {
                out->Add(3);
            }
        }
        bool GetCurrMeas(uint16_t, LxPeKfMeas*) const override { return false; }
        void UpdateCurrMeas(const LxPeKfMeas&) override {}
        void SetTimeUsable(bool) override {}
        bool IsTimeUsable() const override { return false; }
        void ClearKfEpochSet() override {}
        void AddToKfEpochSet(uint16_t) override {}
        void StoreSvRecord(uint16_t, const LxPeKfSvTrack&) override {}

        uint32_t lms = 0;
    };
    static LxPeKfLinks Links(Epoch* epoch) {
        LxPeKfLinks links;
        links.msmt = epoch;
        return links;
    }

    Epoch epoch_;
};
