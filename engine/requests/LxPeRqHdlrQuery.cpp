#include "engine/requests/LxPeRqHdlrQuery.h"

#include <initializer_list>

#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxRequest.h"

namespace {

void Stop(LxRequest* request) {
    if (request != nullptr && request->onStop != nullptr) {
        request->onStop(request, 0);
    }
}

}  // namespace

void LxPeRqHdlrPlatformTest::SetFixStatus(const LxPeFixReport* report) {
    if (done_ == 0 && report != nullptr && request_ != nullptr && request_->onResponse != nullptr) {
        request_->onResponse(request_, report);
    }
}

void LxPeRqHdlrPlatformTest::Cleanup() {
    if (done_ == 0 && complete_ == 0 && endTimeout_ == 0) {
        return;
    }
    complete_ = 1;
    Finish();
    Stop(request_);
}

void LxPeRqHdlrQueryCntin::SetCntinStatus(int32_t status, double frequencyPpb,
                                          double uncertaintyPpb) {
    if (done_ != 0) {
        return;
    }
    if (request_ != nullptr && request_->onCntin != nullptr) {
        request_->onCntin(request_, status, frequencyPpb, uncertaintyPpb);
    }
    complete_ = 1;
}

void LxPeRqHdlrQueryCntin::Cleanup() {
    if (!ResponseTimeReached() && done_ == 0 && complete_ == 0) {
        return;
    }
    complete_ = 1;
    Stop(request_);
}

void LxPeRqHdlrQueryRqdAsst::SetAsstStatus(const void* status) {
    if (done_ != 0) {
        return;
    }
    if (request_ != nullptr && request_->onAsstStatus != nullptr) {
        request_->onAsstStatus(request_, static_cast<const LxAsstStatus*>(status));
    }
    complete_ = 1;
}

void LxPeRqHdlrQueryRqdAsst::Cleanup() {
    if (done_ == 0 && complete_ == 0) {
        return;
    }
    complete_ = 1;
    Stop(request_);
}

LxPeRqHdlrQueryGpsData::LxPeRqHdlrQueryGpsData(LxRequest* request, uint32_t now, uint16_t id,
                                               LxPeNmeaGen* nmea, const LxPeRqHdlrLinks& links)
    : LxPeRqHdlr(request, now, id, nmea), data_(links.gpsData), time_(links.time) {}

void LxPeRqHdlrQueryGpsData::Give(uint32_t item, const void* record) const {
    if (request_ != nullptr && request_->onGpsData != nullptr) {
        request_->onGpsData(request_, item, record);
    }
}

void LxPeRqHdlrQueryGpsData::DeliverData() {
    const uint32_t mask = request_ != nullptr ? request_->dataMask : 0;
    Give(kItemStart, nullptr);
    if ((mask & kItemGpsEph) != 0) {
        for (uint32_t i = 0; i < 32 && data_ != nullptr; ++i) {
            LxAsstEphRecord eph;
            if (data_->GetGpsEph(i, &eph)) {
                Give(kItemGpsEph, &eph);
            }
        }
        Give(kItemGpsEph, nullptr);
    }
    if ((mask & kItemGpsAlm) != 0) {
        for (uint32_t i = 0; i < 32 && data_ != nullptr; ++i) {
            LxAsstAlmRecord alm;
            if (data_->GetGpsAlm(i, &alm)) {
                Give(kItemGpsAlm, &alm);
            }
        }
        Give(kItemGpsAlm, nullptr);
    }
    if ((mask & kItemTime) != 0) {
        LxPeGpsTimeMs t;
        if (time_ != nullptr) {
            double accuracyS = 0.0;
            time_->LmsToCorrectedGps(static_cast<double>(time_->GetCurrentLms()), &t, nullptr,
                                     &accuracyS);
            if (t.uncUs != 0xFFFFFFFFu && t.uncUs < kMinTimeUncUs) {
                t.uncUs = kMinTimeUncUs;
            }
        }
        Give(kItemTime, &t);
    }
    if ((mask & kItemPosition) != 0) {
        LxAsstPosRecord pos{};
        const bool known = data_ != nullptr && data_->GetRefPos(&pos) != LxPeAsstPosMgr::INVALID;
        Give(kItemPosition, known ? &pos : nullptr);
    }
    if ((mask & kItemIono) != 0) {
        LxIonoRecord iono;
        Give(kItemIono, data_ != nullptr && data_->GetIonoModel(&iono) ? &iono : nullptr);
    }
    if ((mask & kItemUtc) != 0) {
        LxUtcRecord utc;
        Give(kItemUtc, data_ != nullptr && data_->GetUtcModel(&utc) ? &utc : nullptr);
    }
    struct Almanacs {
        uint32_t item;
        uint32_t constellation;
        uint8_t last;
    };
    for (const Almanacs& a : {Almanacs{kItemSbasAlm, 1, 19}, Almanacs{kItemGlnsAlm, 2, 24},
                              Almanacs{kItemQzssAlm, 3, 5}}) {
        if ((mask & a.item) == 0) {
            continue;
        }
        for (uint8_t n = 1; n <= a.last && data_ != nullptr; ++n) {
            LxAsstAlmRecord alm;
            if (data_->GetAlmanac(a.constellation, n, &alm)) {
                Give(a.item, &alm);
            }
        }
        Give(a.item, nullptr);
    }
    Give(kItemEnd, nullptr);
    complete_ = 1;
}

void LxPeRqHdlrQueryGpsData::Cleanup() {
    if (done_ == 0 && complete_ == 0) {
        DeliverData();
    }
    if (done_ == 0 && complete_ == 0) {
        return;
    }
    complete_ = 1;
    Stop(request_);
}
