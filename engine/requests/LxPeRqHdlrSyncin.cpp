/*
 * Ties an external sync pulse to GPS time. SetSyncinEvent stores the capture time of the pulse and
 * SetPreciseTime the precise time; both then call Report, so the two may arrive in either order.
 * Report waits for the pulse and passes the pair to the time manager. Apart from that,
 * SetFixStatus sends the client the pulse's GPS time once the clock is accurate enough. The
 * status_ bits record what has arrived, and complete_ stops further input until Cleanup ends the
 * request.
 */
#include "engine/requests/LxPeRqHdlrSyncin.h"

#include <initializer_list>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxRequest.h"
#include "engine/requests/LxPeSyncinRecord.h"
#include "engine/requests/LxReqSm.h"

namespace {

constexpr uint8_t kZoneEvent = 79;
constexpr uint8_t kZoneTime = 14;

LxSyncInGpsTime ToHost(const LxPeGpsTimeMs& t) {
    return LxSyncInGpsTime{t.week, t.msOfWeek, t.usOfMs, t.nsOfUs, t.uncUs};
}

}  // namespace

LxPeRqHdlrSyncin::LxPeRqHdlrSyncin(LxRequest* request, uint32_t now, uint16_t id, LxPeNmeaGen* nmea,
                                   const LxPeRqHdlrLinks& links)
    : LxPeRqHdlr(request, now, id, nmea), time_(links.time), owner_(links.syncinOwner) {}

const char* LxPeRqHdlrSyncin::StatusName(int32_t status) {
    static const char* const kNames[] = {"LX_SYNCIN_STAT_ARM",         "LX_SYNCIN_STAT_RCVD_PULSE",
                                         "LX_SYNCIN_STAT_REPORT_TIME", "LX_SYNCIN_STAT_TOUT",
                                         "LX_SYNCIN_STAT_FAIL",        "LX_SYNCIN_STAT_ABORT",
                                         "LX_SYNCIN_STAT_COMPLETE"};
    // The names are looked up by status value, so their order must follow the status codes 0 to 6.
    return status >= 0 && status <= 6 ? kNames[status] : "INVALID STATUS";
}

void LxPeRqHdlrSyncin::SetSyncinEvent(int32_t event, double captureLms) {
    if (done_ != 0 || complete_ != 0) {
        return;
    }
    lxpe_Log(kZoneEvent, "LxPeRqHdlrSyncin::SetSyncinEvent(%s, %f)\n", StatusName(event),
             captureLms);
    if (event == LX_SYNCIN_STAT_RCVD_PULSE) {
        // Kept because the pulse is converted to GPS time later, in Report and SetFixStatus; a
        // further pulse replaces it.
        captureLms_ = captureLms;
        status_ |= kPulseReceived;
        if (request_ != nullptr && request_->onSyncInValue != nullptr) {
            request_->onSyncInValue(request_, LX_SYNCIN_STAT_RCVD_PULSE, captureLms_);
        }
    } else {
        if (request_ != nullptr && request_->onSyncInStatus != nullptr) {
            request_->onSyncInStatus(request_, event);
        }
        // Only a timeout or a failure ends the request here; other events are just passed on to
        // the client.
        if (event == LX_SYNCIN_STAT_TOUT || event == LX_SYNCIN_STAT_FAIL) {
            complete_ = 1;
            status_ |= kFailureSeen;
        }
    }
    // Uses a precise time that came before the pulse and is still pending.
    Report();
}

void LxPeRqHdlrSyncin::SetPreciseTime(const void* time, uint32_t kind) {
    if (done_ != 0 || complete_ != 0 || time == nullptr) {
        return;
    }
    const auto* host = static_cast<const LxPreciseTime*>(time);
    precise_.week = host->week;
    precise_.msOfWeek = host->msOfWeek;
    // Splits the nanoseconds within the millisecond: 123456 gives 123 us and 456 ns.
    precise_.usOfMs = static_cast<uint16_t>((host->subMsNs / 1000) % 1000);
    precise_.nsOfUs = static_cast<uint16_t>(host->subMsNs % 1000);
    precise_.uncUs = 0;
    lxpe_Log(kZoneTime, "SyncinPulseTime(Prec %lu,%s)\n", precise_.uncUs,
             kind == kDownlinkKind ? "LX_DOWNLINK" : "LX_UPLINK");
    status_ |= kPreciseTimePending;
    // Only a downlink time completes the request in Report; after any other kind it stays open for
    // SetFixStatus.
    if (kind == kDownlinkKind) {
        status_ |= kDownlink;
    }
    Report();
}

void LxPeRqHdlrSyncin::Report() {
    if ((status_ & kPulseReceived) == 0) {
        return;
    }
    // This block only logs the capture in GPS time; the transfer below does not depend on it.
    if (time_ != nullptr && time_->IsTimeKnown()) {
        LxPeGpsTimeMs t;
        double accuracyS = 0.0;
        if (time_->LmsToCorrectedGps(captureLms_, &t, nullptr, &accuracyS) !=
            LxPeTimeManager::kNoTime) {
            for (const char* lead : {"\t", ""}) {
                lxpe_Log(kZoneTime, "%sGot SyncInCapture@LMS=%.10f (Accuracy=%g secs)\n", lead,
                         captureLms_, accuracyS);
                lxpe_Log(kZoneTime, "%s                  GPSWk=%d Wkms=%lu us=%d ns=%d\n", lead,
                         t.week, t.msOfWeek, t.usOfMs, t.nsOfUs);
            }
        }
    }
    if ((status_ & kPreciseTimePending) != 0) {
        // Cleared first so that one precise time is transferred once, however often Report runs
        // afterwards.
        status_ &= ~kPreciseTimePending;
        LxPeSyncinRecord record;
        record.captureLms = captureLms_;
        record.time = precise_;
        record.ToSlogIfEnabled(nullptr, 0);
        if (time_ != nullptr) {
            time_->PreciseTimeTransfer(captureLms_, precise_, 1);
        }
        if ((status_ & kDownlink) != 0) {
            complete_ = 1;
        }
    }
}

void LxPeRqHdlrSyncin::SetFixStatus(const LxPeFixReport* report) {
    if (done_ != 0 || complete_ != 0 || report == nullptr || time_ == nullptr) {
        return;
    }
    LxPeGpsTimeMs now;
    double accuracyS = 0.0;
    // Converts the time of the fix only to learn how uncertain the clock is now.
    time_->LmsToCorrectedGps(static_cast<double>(report->lms), &now, nullptr, &accuracyS);
    if ((status_ & kPulseReceived) == 0 || now.uncUs > kReportPrecisionUs) {
        return;
    }
    LxPeGpsTimeMs pulse;
    // The pulse is converted with the clock as it stands now, which may be better known than when
    // the pulse was captured.
    time_->LmsToCorrectedGps(captureLms_, &pulse, nullptr, &accuracyS);
    lxpe_Log(kZoneTime, "Syncin::SetFixStatus()/%d  ulPrecUsec %lu\n", 88, pulse.uncUs);
    if (request_ != nullptr && request_->onSyncInTime != nullptr) {
        const LxSyncInGpsTime host = ToHost(pulse);
        request_->onSyncInTime(request_, LX_SYNCIN_STAT_REPORT_TIME, &host);
    }
    complete_ = 1;
}

void LxPeRqHdlrSyncin::Cleanup() {
    if (done_ == 0 && complete_ == 0 && !ResponseTimeReached()) {
        return;
    }
    // Set before the owner is told, so that a COMPLETE event coming back to this handler would be
    // ignored by SetSyncinEvent.
    complete_ = 1;
    if (owner_ != nullptr) {
        owner_->SetSyncinEvent(LX_SYNCIN_STAT_COMPLETE, 0.0);
    }
    int32_t status = -1;
    // An ended request reports ABORT even if its time has also run out. A failure seen earlier is
    // reported as TOUT, and a normal completion leaves -1, so the client then gets no closing
    // status, only the stop callback.
    if (done_ != 0) {
        status = LX_SYNCIN_STAT_ABORT;
    } else if (ResponseTimeReached() || (status_ & kFailureSeen) != 0) {
        status = LX_SYNCIN_STAT_TOUT;
    }
    if (status >= 0 && request_ != nullptr && request_->onSyncInStatus != nullptr) {
        request_->onSyncInStatus(request_, status);
    }
    if (request_ != nullptr && request_->onStop != nullptr) {
        request_->onStop(request_, 0);
    }
}
