#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engine/frame/LxSettings.h"
#include "engine/frame/tests/SlogTestSupport.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPePosSolution.h"
#include "engine/navigation/tests/KfTestTime.h"
#include "engine/navigation/tests/NavTestSupport.h"

// Doubles of the epoch's measurement manager and the fix status as the filter
// sees them.
class FakeKfMsmt : public LxPeKfMsmtView {
  public:
    uint32_t GetMsmtLms() const override { return lms; }
    void GetEpochSvSet(LxSet96* out) const override {
        out->Clear();
        for (const auto& [id, m] : meas) {
            (void)m;
            out->Add(id);
        }
    }
    bool GetCurrMeas(uint16_t svId, LxPeKfMeas* out) const override {
        auto it = meas.find(svId);
        if (it == meas.end()) {
            return false;
        }
        *out = it->second;
        return true;
    }
    void UpdateCurrMeas(const LxPeKfMeas& m) override { updated[m.svId] = m; }
    void SetTimeUsable(bool usable) override { timeUsable = usable; }
    bool IsTimeUsable() const override { return timeUsable; }
    void ClearKfEpochSet() override { kfSet.clear(); }
    void AddToKfEpochSet(uint16_t svId) override { kfSet.push_back(svId); }
    void StoreSvRecord(uint16_t svId, const LxPeKfSvTrack& record) override {
        stored[svId] = record;
    }

    // A measurement with full code lock, bit sync and a usable carrier.
    static LxPeKfMeas Good(uint16_t svId, double transmitTimeS, float dbm = -130.0f) {
        LxPeKfMeas m;
        m.svId = svId;
        m.trackingState = 1;
        m.flags = LxPeKfMeas::kCodePeak | LxPeKfMeas::kCodeLock | LxPeKfMeas::kSyncA |
                  LxPeKfMeas::kSyncB | LxPeKfMeas::kCarrierValid;
        m.signalDbm = dbm;
        m.transmitTimeS = transmitTimeS;
        m.prSigmaS = 1e-8;
        m.dopplerSigma = 1e-9;
        return m;
    }

    uint32_t lms = 0;
    bool timeUsable = false;
    std::map<uint16_t, LxPeKfMeas> meas;
    std::map<uint16_t, LxPeKfMeas> updated;
    std::map<uint16_t, LxPeKfSvTrack> stored;
    std::vector<uint16_t> kfSet;
};

class FakeFixOut : public LxPeKfFixOutView {
  public:
    uint32_t GetRequestElapsedMs() const override { return 1234; }
    void SetPosition(const LxPePosSolution& fix) override { fixes.push_back(fix); }
    void SetFixType(uint32_t type) override { types.push_back(type); }
    void ReportFixToHandlers() override { ++reports; }

    std::vector<LxPePosSolution> fixes;
    std::vector<uint32_t> types;
    int reports = 0;
};

// A filter over a sky of 32 GPS orbits, an epoch at the orbits' reference
// time and the doubles around it.
struct EpochFixture {
    EpochFixture() {
        links.settings = &settings;
        links.time = &time.manager;
        links.msmt = &msmt;
        links.fixOut = &fixOut;
        links.hub = sky.hub.get();
        links.satPos = sky.satPos.get();
        links.slog = &sink;
        msmt.lms = broadcast::kToeLms;
    }
    // The measurement of an SV seen at the true LMS by a receiver whose time
    // tag runs tagErrorMs ahead.
    LxPeKfMeas Seen(uint8_t sv, const LxPeLla& at, double tagErrorMs) {
        LxPeEcef u;
        lxpe_LlaToEcef(&u, at);
        const uint32_t trueLms = broadcast::kToeLms - static_cast<uint32_t>(tagErrorMs);
        double tau = 0.075;
        LxPeSatState s;
        for (int i = 0; i < 4; ++i) {
            s = sky.At(sv, trueLms - tau * 1000.0, tau);
            const double d[3] = {s.x - u.x, s.y - u.y, s.z - u.z};
            tau = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / sky::kC;
        }
        const double gpsMs = trueLms + GpsOffsetMs() - tau * 1000.0;
        return FakeKfMsmt::Good(sv, gpsMs / 1000.0 + s.clockBiasS);
    }
    static double GpsOffsetMs() {
        return static_cast<double>(broadcast::kToeS) * 1000.0 -
               static_cast<double>(broadcast::kToeLms);
    }

    sky::Sky sky;
    LxSettings settings;
    // GPS ms of week equal to the LMS, 2 s uncertain.
    KfTestTime time{2200, 0, 2000000};
    FakeKfMsmt msmt;
    FakeFixOut fixOut;
    RecordingSink sink;
    LxPeKfLinks links;
};
