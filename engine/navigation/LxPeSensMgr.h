#pragma once

#include <cstdint>

#include "engine/frame/LxEngineRecords.h"
#include "engine/navigation/LxPeSensAttitude.h"
#include "engine/navigation/LxPeSensBaro.h"
#include "engine/navigation/LxPeSensHeading.h"
#include "engine/navigation/LxPeSensMotion.h"
#include "engine/navigation/LxPeSensRawBuffers.h"
#include "engine/navigation/LxPeSensRawSlog.h"
#include "engine/navigation/LxPeSensRecordList.h"
#include "engine/requests/LxPeFixReport.h"

class LxHostServices;

// The position engine's entry for raw motion-sensor samples: routes them to
// the estimators the host's configuration enables, logs them, and once a
// second builds from what the estimators derived the records that the
// position engine takes for dead reckoning.
class LxPeSensMgr {
  public:
    // Configuration bytes.
    static constexpr int kMotion = 0;
    static constexpr int kTurnDetect = 1;
    static constexpr int kTurnRate = 2;
    static constexpr int kHeadingOut = 3;
    static constexpr int kAttitude = 4;
    static constexpr int kOrientationInUse = 5;
    static constexpr int kRawSeries = 6;
    static constexpr int kBaro = 7;
    static constexpr int kUserStepSize = 12;  // float, 4 bytes

    static constexpr int32_t kMaxIncrements = 200;
    static constexpr uint32_t kSecondMs = 1000;

    // The host gives the barometer its clock.
    explicit LxPeSensMgr(LxHostServices* host);
    LxPeSensMgr(const LxPeSensMgr&) = delete;
    LxPeSensMgr& operator=(const LxPeSensMgr&) = delete;

    // Copies the host's 16 configuration bytes.
    void SetSensConfig(const LxSensConfig* config);
    void SetSensorData(const LxPeSensRawSet* set);
    void SetFix(const LxPeFixReport& report);
    // 0 when now is earlier than the last processing, else 1.
    int ProcessSecond(uint32_t nowMs);
    // The records of a building that produced any, once: the position
    // engine hands them to dead reckoning right after ProcessSecond.
    bool TakeRecords(LxExtSensList* list);

    uint8_t Config(int index) const { return index >= 0 && index < 16 ? config_.bytes[index] : 0; }
    float UserStepSize() const;
    bool HeadingOn() const {
        return config_.bytes[kTurnDetect] != 0 || config_.bytes[kTurnRate] != 0;
    }

    LxPeSensMotion& Motion() { return motion_; }
    LxPeSensHeading& Heading() { return heading_; }
    LxPeSensAttitude& Attitude() { return attitude_; }
    LxPeSensBaro& Baro() { return baro_; }
    LxPeSensRawBuffers& RawBuffers() { return raw_; }
    // The records of the last second's building.
    const LxPeSensRecordList& OutputList() const { return output_; }
    int32_t IncrementCount() const { return incrementCount_; }
    LxHostServices* Host() const { return host_; }

  private:
    void Route(const LxPeSensRawSample& sample);
    void AddGyroIncrement(const LxPeSensRawSample& sample);
    void BuildRecords();
    void BuildAccelRecords();
    void BuildGyroRecords();

    LxSensConfig config_ = {};
    LxPeSensMotion motion_{this};
    LxPeSensHeading heading_{this};
    LxPeSensAttitude attitude_{this};
    LxPeSensBaro baro_;
    LxPeSensRawBuffers raw_;
    LxHostServices* host_;
    LxPeSensRecordList scratch_;
    LxPeSensRecordList output_;
    float increments_[3][kMaxIncrements] = {};
    int32_t incrementCount_ = 0;
    float incrementSums_[3] = {0.0f, 0.0f, 0.0f};
    float rateSums_[3] = {0.0f, 0.0f, 0.0f};
    uint32_t lastGyroMs_ = 0;
    uint32_t lastProcessMs_ = 0;
    uint8_t recordsPending_ = 0;
};
