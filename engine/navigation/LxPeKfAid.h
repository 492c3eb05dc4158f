#pragma once

#include <cstdint>

#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxSet.h"

// One SV's predicted aiding: what is handed to the range-aiding generator.
struct LxPeKfAidEntry {
    double doppler = 0.0;  // fraction of the carrier (ppb = value x 1e9)
    double dopplerUnc = 0.0;
    double prTimeS = 0.0;  // satellite clock to receiver, without the receiver clock
    double prUncS = 0.0;
    uint8_t svId = 0;
    double azimuthDeg = 0.0;
    double elevationDeg = 0.0;
    uint32_t source = 0;
};

// One listed SV's aiding and whether measurements confirmed it.
struct LxPeKfAidRecord {
    static constexpr uint32_t kFree = 1;
    static constexpr uint32_t kUnconfirmed = 2;  // 'U'
    static constexpr uint32_t kConfirmed = 3;    // 'V'
    static constexpr uint32_t kBad = 4;          // 'B'

    uint32_t state = kFree;
    LxPeKfAidEntry entry;
    uint32_t lastSource = 0;
    uint32_t lastMsmtLms = 0;
    // The first update after listing (0 = none yet): an SV never measured
    // has been unconfirmed since then, not since the chip started.
    uint32_t listedLms = 0;
    uint32_t aidLms = 0;
    int32_t ephId1 = -1;
    int32_t ephId2 = -1;
    uint8_t compareOk = 0;
};

// The satellite's state at a time, from the satellite-position service.
struct LxPeKfSatState {
    LxPeEcef position = {0.0, 0.0, 0.0};
    LxPeEcef velocity = {0.0, 0.0, 0.0};
    double clockBiasS = 0.0;
    double clockDrift = 0.0;  // s/s
    uint32_t source = 0;
};

// This epoch's measurement of an SV as the comparison reads it.
struct LxPeKfAidMeas {
    double doppler = 0.0;  // fraction of the carrier
    double dopplerUnc = 0.0;
    uint32_t recordLms = 0;  // LMS of the filter's per-SV record
    double subMs = 0.0;      // the record's range below one millisecond
};

// The user's place as every SV's entry of one step reads it: the sines and
// cosines of latitude and longitude are taken once a step, not once an SV.
struct LxPeKfAidUser {
    LxPeEcef position = {0.0, 0.0, 0.0};
    LxPeEcef velocity = {0.0, 0.0, 0.0};
    double sinLat = 0.0;
    double cosLat = 1.0;
    double sinLon = 0.0;
    double cosLon = 1.0;
};

// The filter's state as the aiding reads it.
struct LxPeKfAidState {
    double latDeg = 0.0;
    double lonDeg = 0.0;
    double heightM = 0.0;
    double speed = 0.0;
    double sinTrack = 0.0;
    double cosTrack = 1.0;
    double driftVarTerm = 0.0;  // (m/s)^2
    double driftMps = 0.0;
    double driftUncMps = 0.0;
    double hUnc = 0.0;
    double heightVar = 0.0;
    double clockBiasM = 0.0;
    uint32_t msmtLms = 0;
    uint32_t skfLms = 0;
    uint8_t speedValid = 0;
    int svCount = 0;
    uint32_t lastFixLms = 0;
    uint8_t inTunnel = 0;
    int32_t dynMode = 0;
    uint8_t airborne = 0;
};

// What the aiding asks of the engine: the stored oscillator offset, the
// satellite positions, the epoch's measurements, the candidate SVs and the
// range-aiding generator.
class LxPeKfAidView {
  public:
    virtual int32_t OscOffAgeMs() = 0;
    virtual double OscOffUnc() = 0;  // s/s
    virtual void SetOscOff(double offset, double unc) = 0;
    virtual bool SatState(uint8_t svId, uint32_t lms, double clockBiasMs, LxPeKfSatState* out) = 0;
    virtual bool Measurement(uint8_t svId, LxPeKfAidMeas* out) = 0;
    virtual void EphIds(uint8_t svId, int32_t* id1, int32_t* id2) = 0;
    // The filter's candidate SVs.
    virtual const LxSet& Candidates() = 0;
    // 1 usable and computable, 0 not, -1 when the id maps to no constellation SV.
    virtual int Aidable(uint8_t svId) = 0;
    virtual void KfUpdate(const LxPeAidList& list, uint32_t lms, int n, double drift,
                          double driftUnc, bool moving) = 0;

  protected:
    ~LxPeKfAidView() = default;
};

// The filter's aiding of the measurement engine: predicted code phase and
// Doppler of every followed SV, and whether the filter's clock drift becomes
// the engine's stored oscillator offset.
class LxPeKfAid {
  public:
    static constexpr int kRecords = 36;
    static constexpr double kLight = 299792458.0;
    static constexpr double kOkHUncM = 50.0;
    static constexpr double kOscUncThreshold = 1e-8;
    static constexpr double kFullCodeUncS = 6.67e-7;
    static constexpr uint32_t kBadAfterMs = 120000;
    static constexpr int kRefreshCalls = 60;

    explicit LxPeKfAid(LxPeKfAidView* view = nullptr);

    bool AddToList(uint8_t svId);
    void RemoveFromList(uint8_t svId);
    void RefreshList();
    // One aiding step; the number of entries handed on.
    int KfAiding(const LxPeKfAidState& state);
    void CompareMsmtWithPrevAid(LxPeKfAidRecord& record, const LxPeKfAidMeas& meas, double drift,
                                double clockBiasMs);
    void UpdateSatAidState(LxPeKfAidRecord& record, uint32_t lms, uint32_t source, bool hasMeas,
                           int32_t ephId1, int32_t ephId2);
    // The aid entry of one SV from its state and the user's.
    static void ComputeEntry(const LxPeKfSatState& sat, const LxPeEcef& user,
                             const LxPeEcef& userVel, const LxPeLla& userLla, double dopUncPpb,
                             double hUnc, double vUnc, LxPeKfAidEntry* entry);
    static void ComputeEntry(const LxPeKfSatState& sat, const LxPeKfAidUser& user, double dopUncPpb,
                             double hUnc, double vUnc, LxPeKfAidEntry* entry);

    bool OkToAid() const { return okToAid_ != 0; }
    void SetOkToAid(bool ok) { okToAid_ = ok ? 1 : 0; }
    uint8_t RecordCount() const { return recordCount_; }
    const LxSet96& Listed() const { return listedSvs_; }
    LxPeKfAidRecord* Find(uint8_t svId);
    const LxPeAidList& Output() const { return aidOut_; }
    uint32_t OutputLms() const { return aidOutLms_; }

  private:
    // Gate and oscillator update; false when no aiding is to be generated.
    bool Gate(const LxPeKfAidState& state, double drift, double driftUnc, bool coasting);

    uint32_t okToAid_ = 0;
    LxSet96 listedSvs_;
    LxPeKfAidRecord records_[kRecords];
    LxPeKfAidView* view_;
    LxPeAidList aidOut_;
    uint32_t aidOutLms_ = 0;
    uint8_t recordCount_ = 0;
    int16_t refreshCountdown_ = 0;
};
