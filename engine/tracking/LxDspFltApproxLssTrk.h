#pragma once

#include <cstdint>

#include "engine/frame/LxPatchBase.h"
#include "engine/frame/LxSet.h"
#include "engine/tracking/lxdsp_mat3.h"

class LxDspTrkFlags;

// What the weak-signal filter asks of the tracking task that owns it.
class LxDspLssTrkOwner {
  public:
    virtual bool IsFirstFix() = 0;
    // The SNR scale of the chip for a coherent length and carrier flag.
    virtual float SnrScale(uint8_t coherentMs, uint32_t carrierFlag) = 0;
    virtual uint8_t GetSvId() = 0;
    // The satellites the window manager holds aiding for.
    virtual LxSet96 GetWinSvSet() = 0;

  protected:
    ~LxDspLssTrkOwner() = default;
};

struct LxDspLssConfig {
    float rangeRateSpan = 10000.0f;
    float codeSpacing = 10000.0f;
    uint8_t coherentMs = 5;
    uint16_t blocksPerPeriod = 5;
};

struct LxDspLssRange {
    int32_t carrierQuantity = 0;
    double range = 0.0;
    double rangeRate = 0.0;
};

struct LxDspLssNco {
    int32_t carrierQuantity = 0;  // 0 = H, else L
    float acqRange = 0.0f;        // m
    float acqRangeRate = 0.0f;    // m/s
};

struct LxDspLssSums {
    uint32_t prompt = 0;
    int32_t earlyLate = 0;
    int32_t highLow = 0;
};

struct LxDspLssInput {
    const LxDspLssNco* nco = nullptr;
    const LxDspLssSums* sums = nullptr;
    const float* satAccel = nullptr;       // m/s^2
    const uint8_t* desiredMode = nullptr;  // 2, 4 or 8
    float reinitDbm = 0.0f;
    uint8_t wipeOff = 0;
    uint8_t svId = 0;
    double timeMs = 0.0;
    uint8_t channel = 0;
    double aidUncertainty = 0.0;  // fraction of c
    double aidRangeRate = 0.0;    // fraction of c
    double accumAcqRangeChange = 0.0;
    uint8_t aidPresent = 0;
    uint8_t positionComputed = 0;
    uint8_t vlssFlag = 0;
};

struct LxDspLssOutput {
    double range = 0.0;
    float rangeRate = 0.0f;
    float dbm = 0.0f;
    float rangeRmse = 0.0f;
    float rangeRateRmse = 0.0f;
    uint8_t valid = 0;
    uint8_t adjustAcq = 0;
    int32_t mode = 0;
    float codeAdjust = 0.0f;  // code delays
    float rangeRateAdjust = 0.0f;
    int32_t invalidReason = 0;
    int32_t killReason = 0;
};

// A three-state filter of a weak signal's range, range rate and amplitude
// whose gains come from fixed tables chosen by track mode and predicted
// strength instead of being propagated.
class LxDspFltApproxLssTrk : public LxPatchBase {
  public:
    static constexpr int32_t kModeLss = 2;
    static constexpr int32_t kModeVlss = 3;
    static constexpr int32_t kModeDlss = 4;
    static constexpr int32_t kModeRestart = 5;
    static constexpr int32_t kModeRestartAtten = 6;
    static constexpr uint32_t kTableSize = 51;

    explicit LxDspFltApproxLssTrk(LxDspLssTrkOwner* owner);

    virtual void Configure(const LxDspLssConfig& config);
    virtual void Reset(const LxDspLssRange& start);
    virtual void SetRange(const LxDspLssRange& range);
    virtual void Update(const LxDspLssInput& in, LxDspLssOutput& out, LxDspTrkFlags* flags);
    virtual void InitAmplitude(float dbm, int32_t carrierQuantity);

    // Attenuation of a range offset (m); *failed when it is past the peak.
    float CodeAtten(double offset, bool* failed) const;
    // Attenuation of a range-rate offset (m/s) in mode 2, 3 or 4.
    float FreqAtten(double offset, int32_t mode) const;
    // The row of the gain table a mode takes at a predicted strength.
    static uint32_t GainRowIndex(int32_t mode, float ssp);
    const LxDspVec3& State() const { return x_; }
    int32_t NeedAidState() const { return needAid_; }
    uint16_t ContiguousInvalid() const { return contiguousInvalid_; }
    int32_t LastMode() const { return lastMode_; }

  private:
    struct ModeConfig {
        float freqOffset;
        float elOffset;
        uint16_t n;
        int32_t table[kTableSize];
        uint8_t stage;
        float biasH;
        float biasL;
    };
    bool IsGlonass() const { return svId_ >= 52 && svId_ <= 65; }
    float Offset(int32_t carrier) const { return carrier == 0 ? offH_ : offL_; }

    LxDspLssTrkOwner* owner_;
    uint8_t svId_ = 0;
    int32_t needAid_ = 2;
    float coherentRatio_ = 1.0f;
    float noiseH_ = 5.0f;
    float noiseL_ = 19.6f;
    float offH_ = 0.0f;
    float offL_ = 0.0f;
    float floorH_ = 0.0f;
    float floorL_ = 0.0f;
    float floorWipeH_ = 0.0f;
    float floorWipeL_ = 0.0f;
    float carrierStep_ = 0.0f;
    uint32_t energy_[10] = {};
    uint8_t energyIndex_ = 0;
    uint32_t vlssThreshold_ = 21000;
    double minPrompt_ = 2000.0;
    int32_t lastMode_ = 1;
    uint8_t reinit_ = 0;
    uint8_t coherentMs_ = 5;
    uint16_t contiguousInvalid_ = 0;
    double measScale_ = 1.0;
    double period_ = 0.025;
    ModeConfig modes_[3] = {};
    int32_t prevCarrier_ = 0;
    LxDspVec3 x_;
    int32_t updateCount_ = 1;
};
