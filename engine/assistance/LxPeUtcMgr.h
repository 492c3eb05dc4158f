/*
 * Declares the holder of one GPS-UTC model, taken from a subframe, from assistance or from a
 * stored record, and read back as host parameters, packed words or time offsets. The public
 * parameter fields, the receive week and millisecond, and the valid flag make up its state. The
 * fields start as zeros that look like an ordinary model, so ask IsValid() before reading them
 * directly.
 */
#pragma once

#include <cstdint>

#include "engine/assistance/LxPeIonoMgr.h"
#include "engine/assistance/LxPeTimePoint.h"
#include "engine/frame/LxSet.h"
#include "engine/frame/LxSlogRecord.h"

class LxPeTimeManager;

// The GPS-UTC parameters of subframe 4 page 18 and the leap-second schedule
// they carry (serial-log record 38).
class LxPeUtcMgr : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 38;
    static constexpr uint32_t kVersion = 2;
    // Lies beyond the last millisecond of a week, 604799999, so it cannot be taken for a real
    // receive time.
    static constexpr uint32_t kNoMs = 0xFFFFFFFFu;
    // 4838400 s is 8 weeks of 604800 s.
    static constexpr int64_t kStaleAfterS = 4838400;

    explicit LxPeUtcMgr(LxPeTimeManager* timeManager);

    void OnSubframe(const LxMeSubFrame* subframe);
    void SetAsstUtc(const LxUtcModelParams& params, const LxPeGpsTimeMs* time);
    // A model kept while the time was unknown (receive time 0) takes the
    // time manager's time as its receive time and comes into force; true
    // when it did.
    bool DateHeldModel();
    bool GetForHost(LxUtcModelParams* params) const;
    bool PackWord(uint32_t wordNumber, uint32_t* word) const;
    bool IsStale(const LxPeGpsTimeMs& time) const;
    bool GetUtcTimeOfDay(const LxPeGpsTimeMs& time, double* seconds) const;
    bool GetGpsUtcOffset(const LxPeGpsTimeMs& time, int32_t* seconds) const;
    int ReadNv(SysLogEntry& entry);
    // Only the flag drops; the parameters and receive time stay readable.
    void Invalidate() { valid_ = 0; }

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    bool IsValid() const { return valid_ != 0; }
    uint16_t GetReceiveWeek() const { return week_; }
    uint32_t GetReceiveMs() const { return msOfWeek_; }

    double A0 = 0.0;
    double A1 = 0.0;
    int8_t deltaTls = 0;
    int32_t tot = 0;
    uint8_t WNt = 0;
    uint8_t WNlsf = 0;
    uint8_t DN = 0;
    int8_t deltaTlsf = 0;

  private:
    struct Params {
        double A0;
        double A1;
        int8_t deltaTls;
        int32_t tot;
        uint8_t WNt;
        uint8_t WNlsf;
        uint8_t DN;
        int8_t deltaTlsf;
    };
    // Filled by position, so this order must follow the members of Params; A0 and A1 swapped would
    // still compile.
    Params Held() const { return {A0, A1, deltaTls, tot, WNt, WNlsf, DN, deltaTlsf}; }
    void Assign(const Params& p);
    static bool Same(const Params& a, const Params& b);
    bool TimeNow(LxPeGpsTimeMs* now) const;
    void Changed();

    uint16_t week_ = 0;
    uint32_t msOfWeek_ = kNoMs;
    LxSet96 healthy_;
    uint8_t valid_ = 0;
    LxPeTimeManager* timeManager_;
};
