#include "gpsd/lbs/LxLbsInterface.h"

#include "gpsd/AGpsRilInterfaceImpl.h"
#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/LbsConfig.h"
#include "location_service/library/LxLbsApi.h"

namespace velmora {

// ---- Default RIL receiver ---------------------------------------------------

LbsLocationIdRequest::LbsLocationIdRequest(ITimerManager* timers, DeliverFn deliver)
    : m_timers(timers), m_deliver(std::move(deliver)) {}

LbsLocationIdRequest::~LbsLocationIdRequest() {
    if (m_timerHandle != -1 && m_timers)
        m_timers->Disarm(m_timerHandle);
}

void LbsLocationIdRequest::Enable(bool enable) {
    if (enable) {
        m_enabled = 1;
        if (m_request)
            m_request();
        return;
    }
    m_enabled = 0;
    if (m_timerHandle != -1 && m_timers)
        m_timers->Disarm(m_timerHandle);
    m_timerHandle = -1;
}

void LbsLocationIdRequest::OnTimeout() {
    m_timerHandle = -1;
    if (m_enabled && m_request)
        m_request();
}

void LbsLocationIdRequest::SetLocationId(const SuplCellDescription* cell) {
    if (!m_enabled)
        return;
    if (m_timers) {
        if (m_timerHandle != -1)
            m_timers->Disarm(m_timerHandle);
        const int32_t handle = m_timers->Arm(this, kRepeatMs);
        m_timerHandle = handle >= 0 ? handle : -1;
    }
    LbsRilRecord record;
    record.type = LbsRilRecord::kTypeServingCell;
    const uint8_t kind = cell != nullptr ? cell->kind : 0;
    if (kind == SuplCellDescription::kGsm || kind == SuplCellDescription::kWcdma) {
        record.servingCellCount = 1;
        LbsRilCell& out = record.servingCells[0];
        out.mcc = cell->mcc;
        out.mnc = cell->mnc;
        if (kind == SuplCellDescription::kGsm) {
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "LBS: %s(%d, %d, %d, %d)\n", "SetLocationId",
                           cell->mcc, cell->mnc, cell->lac, static_cast<int>(cell->cid));
            out.type = kLbsRadioGsm;
            out.lac = cell->lac;
            out.ci = static_cast<uint16_t>(cell->cid);
        } else {
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "LBS: %s(%d, %d, %d)\n", "SetLocationId",
                           cell->mcc, cell->mnc, static_cast<int>(cell->cid));
            out.type = kLbsRadioWcdma;
            out.ucid = cell->cid;
        }
    } else {
        record.status = LxLbsInterface::kStatusUnavailable;
        if (cell != nullptr) {
            GpsHalPlatfLog(kGpsHalLogLevelError, "LBS: %s() unsupported cell type\n",
                           "SetLocationId");
        }
    }
    if (m_deliver)
        m_deliver(record);
}

// ---- The glue ---------------------------------------------------------------

LxLbsInterface::LxLbsInterface(ITimerManager* timers, LbsWlanScanner::PostFn post)
    : m_mainThread(std::this_thread::get_id()) {
    Bind(timers, std::move(post));
}

LxLbsInterface::~LxLbsInterface() = default;

void LxLbsInterface::Bind(ITimerManager* timers, LbsWlanScanner::PostFn post) {
    m_defaultRil = std::make_unique<LbsLocationIdRequest>(
        timers, [this](const LbsRilRecord& record) { NotifyRil(record); });
    m_defaultWlan = std::make_unique<LbsWlanScanner>(
        timers, std::move(post), [this](const LbsWlanRecord& record) { NotifyWlan(&record); });
    m_defaultWlan->SetIntervalSec(LbsConfig::Instance().values.LbsWlScanIntervalSec);
    m_rilReceiver = m_defaultRil.get();
    m_wlanReceiver = m_defaultWlan.get();
}

bool LxLbsInterface::OnMainThread() const {
    return std::this_thread::get_id() == m_mainThread;
}

void LxLbsInterface::RequestRil(int32_t kind) {
    GPS_HAL_ASSERT(m_rilReceiver);
    if (!LbsConfig::Instance().values.LbsCellEnable) {
        GpsHalPlatfLog(kGpsHalLogLevelWarning, "LBS: RIL is disabled\n");
        LbsRilRecord record;
        record.type = kind;
        record.status = kStatusUnavailable;
        LxLbsRilNotify(&record);
        return;
    }
    m_lastRilKind = kind;
    if (kind >= kKindOnce && kind <= kKindPeriodic) {
        m_rilReceiver->Enable(true);
    } else if (kind == kKindStop) {
        m_rilReceiver->Enable(false);
    } else {
        LbsRilRecord record;
        record.type = kind;
        record.status = kStatusUnavailable;
        LxLbsRilNotify(&record);
    }
}

void LxLbsInterface::RequestWlan(int32_t kind) {
    GPS_HAL_ASSERT(m_wlanReceiver);
    if (!LbsConfig::Instance().values.LbsWlanEnable) {
        GpsHalPlatfLog(kGpsHalLogLevelWarning, "LBS: WLAN is disabled\n");
        LbsWlanRecord record;
        record.status = kStatusUnavailable;
        LxLbsWlanNotify(&record);
        return;
    }
    if (kind == kKindStop) {
        m_lastWlanKind = kind;
        m_wlanReceiver->Enable(false);
        m_wlanDelivery = 0;
        return;
    }
    if (m_lastWlanKind == kKindPeriodic) {
        // Periodic scans already run; a one-time request rides on them.
        m_wlanReceiver->Enable(true);
        m_wlanDelivery = 1;
        return;
    }
    m_lastWlanKind = kind;
    if (kind == kKindOnce) {
        LbsWlanRecord empty;
        NotifyWlan(&empty);
        return;
    }
    GPS_HAL_ASSERT(kind >= 1 && kind <= kKindPeriodic);
    m_wlanReceiver->Enable(true);
    m_wlanDelivery = 1;
}

void LxLbsInterface::NotifyRil(const LbsRilRecord& record) {
    GPS_HAL_ASSERT(OnMainThread());
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxLbsInterface::NotifyRil()\n");
    if (m_lastRilKind < kKindPeriodic)
        m_rilReceiver->Enable(false);
    LxLbsRilNotify(&record);
}

void LxLbsInterface::NotifyWlan(const LbsWlanRecord* record) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxLbsInterface::NotifyWlan(%d) %s\n",
                   record ? record->scan.count : 0, m_wlanDelivery ? "on" : "off");
    if (!m_wlanDelivery || !record)
        return;
    GPS_HAL_ASSERT(OnMainThread());
    for (int32_t i = 0; i < record->scan.count; ++i) {
        const LbsWlanScanList::AccessPoint& ap = record->scan.accessPoints[i];
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "BSSID: %02x:%02x:%02x:%02x:%02x:%02x rssi=%d\n",
                       ap.mac[0], ap.mac[1], ap.mac[2], ap.mac[3], ap.mac[4], ap.mac[5], ap.rssi);
    }
    if (m_lastWlanKind < kKindPeriodic) {
        m_wlanReceiver->Enable(false);
        m_wlanDelivery = 0;
    }
    LxLbsWlanNotify(record);
}

void LxLbsInterface::SetOnRequestRil(ILbsRequestReceiver* receiver) {
    GPS_HAL_ASSERT(OnMainThread());
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxLbsInterface::%s(%p)\n", "SetOnRequestRil",
                   static_cast<void*>(receiver));
    m_rilReceiver = receiver ? receiver : m_defaultRil.get();
}

void LxLbsInterface::SetOnRequestWlan(ILbsRequestReceiver* receiver) {
    GPS_HAL_ASSERT(OnMainThread());
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxLbsInterface::%s(%p)\n", "SetOnRequestWlan",
                   static_cast<void*>(receiver));
    m_wlanReceiver = receiver ? receiver : m_defaultWlan.get();
}

}  // namespace velmora
