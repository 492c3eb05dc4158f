#pragma once

#include <cstdint>

#include "engine/requests/LxPeRqHdlr.h"
#include "engine/requests/LxPeRqHdlrLinks.h"

// The GPS time of a SYNC-IN pulse, as the host reads it.
struct LxSyncInGpsTime {
    uint16_t week;
    uint32_t msOfWeek;
    uint16_t us;
    uint16_t ns;
    uint32_t precisionUs;
};
static_assert(sizeof(LxSyncInGpsTime) == 16);

// Relates a pulse on the chip's SYNC-IN input to GPS time: the engine tells
// the host the GPS time of the pulse (uplink), or the host tells the engine
// the precise time of the pulse and the engine takes its time from it
// (downlink).
class LxPeRqHdlrSyncin : public LxPeRqHdlr {
  public:
    enum Status : int32_t {
        LX_SYNCIN_STAT_ARM = 0,
        LX_SYNCIN_STAT_RCVD_PULSE = 1,
        LX_SYNCIN_STAT_REPORT_TIME = 2,
        LX_SYNCIN_STAT_TOUT = 3,
        LX_SYNCIN_STAT_FAIL = 4,
        LX_SYNCIN_STAT_ABORT = 5,
        LX_SYNCIN_STAT_COMPLETE = 6,
    };
    // Status word bits.
    static constexpr uint32_t kPulseReceived = 0x2;
    static constexpr uint32_t kPreciseTimePending = 0x4;
    static constexpr uint32_t kDownlink = 0x8;
    static constexpr uint32_t kFailureSeen = 0x20;
    static constexpr uint32_t kDownlinkKind = 1;
    // The uplink answer waits for a time this precise (us).
    static constexpr uint32_t kReportPrecisionUs = 20;

    LxPeRqHdlrSyncin(LxRequest* request, uint32_t now, uint16_t id, LxPeNmeaGen* nmea,
                     const LxPeRqHdlrLinks& links);

    void SetFixStatus(const LxPeFixReport* report) override;
    void SetSyncinEvent(int32_t event, double captureLms) override;
    // time: the host's precise time record (LxPreciseTime).
    void SetPreciseTime(const void* time, uint32_t kind) override;
    void Cleanup() override;

    static const char* StatusName(int32_t status);
    uint32_t StatusWord() const { return status_; }

  private:
    void Report();

    LxPeTimeManager* time_;
    LxReqSm* owner_;
    LxPeGpsTimeMs precise_;
    double captureLms_ = 0.0;
    uint32_t status_ = 0;
};
