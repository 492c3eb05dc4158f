#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSet.h"
#include "engine/frame/LxSlogRecord.h"

// The Klobuchar ionosphere coefficients.
struct LxPeIonoModel {
    double alpha[4] = {};  // s, s/semicircle, s/semicircle^2, s/semicircle^3
    int32_t beta[4] = {};  // s, s/semicircle, ...
};

// Holds the broadcast ionosphere model of subframe 4 page 18 (serial-log
// record 36) beside a built-in model for when none was received.
class LxPeIonoMgr : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 36;
    static constexpr uint32_t kVersion = 1;

    LxPeIonoMgr();

    void OnSubframe(const LxMeSubFrame* subframe);
    // alpha0..alpha3, beta0..beta3 in broadcast units.
    void SetFromHost(const int8_t params[8]);
    bool GetForHost(int8_t params[8]) const;
    bool PackWord(uint32_t wordNumber, uint32_t* word) const;
    void Invalidate();
    int LogIfValid(LxSlogSink* destination);
    int ReadNv(SysLogEntry& entry);

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    // The broadcast model when valid, else the built-in one.
    const LxPeIonoModel& Model() const { return valid_ != 0 ? broadcast_ : builtIn_; }
    const LxPeIonoModel& Broadcast() const { return broadcast_; }
    bool IsValid() const { return valid_ != 0; }
    bool IsChanged() const { return changed_ != 0; }
    void ClearChanged() { changed_ = 0; }

  private:
    void Scale(const int8_t params[8]);

    LxPeIonoModel broadcast_;
    LxSet96 healthy_;
    uint8_t valid_ = 0;
    uint8_t changed_ = 1;
    LxPeIonoModel builtIn_;
};

// The host's and the file's form of the GPS-UTC parameters.
struct LxUtcModelParams {
    int32_t A1 = 0;   // 2^-50 s/s
    int32_t A0 = 0;   // 2^-30 s
    uint8_t tot = 0;  // 2^12 s
    uint8_t WNt = 0;
    uint8_t deltaTls = 0;
    uint8_t WNlsf = 0;
    uint8_t DN = 0;
    int8_t deltaTlsf = 0;
};

// The host's 16-byte UTC record: A1 and A0 (little-endian 32-bit), then tot,
// WNt, delta-tLS, WNLSF, DN and delta-tLSF, two bytes spare.
struct LxUtcRecord;
LxUtcRecord ToHostUtc(const LxUtcModelParams& params);
LxUtcModelParams FromHostUtc(const LxUtcRecord& record);
