/*
 * Ends four kinds of short requests, which pass engine results or stored data to the client's
 * callbacks. The setters forward a result and, for CNTIN and required assistance, set complete_,
 * which the matching Cleanup takes as the sign to stop the request. The data query has no setter
 * to wait for: its first Cleanup call delivers everything the data mask asks for and stops in the
 * same call. Callbacks are checked for null before use, so a client may leave out those it does
 * not need.
 */
#include "engine/requests/LxPeRqHdlrQuery.h"

#include <cstring>
#include <initializer_list>

#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeEph.h"
#include "engine/assistance/LxPeIonoMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeUtcMgr.h"
#include "engine/frame/LxRequest.h"

namespace {

// Ends the request towards the client with status 0, the last step of each Cleanup here.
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
    // Any one of the three flags is enough to end the test; until then the handler stays and goes
    // on passing reports.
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
    // Set even when the client gave no callback, since otherwise Cleanup would hold the request
    // until its response time.
    complete_ = 1;
}

void LxPeRqHdlrQueryCntin::Cleanup() {
    // Unlike the required-assistance query below, this one also ends when its response time is
    // reached without a result.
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

namespace {

// The host's 36-byte almanac record is the engine's scaled record as laid
// out in memory.
LxAsstAlmRecord ToHostAlm(const LxGpsAlmRaw& raw) {
    // The copy below relies on equal sizes; a field added to one record alone then fails to build
    // instead of overrunning or cutting short the other.
    static_assert(sizeof(LxAsstAlmRecord) == sizeof(LxGpsAlmRaw));
    LxAsstAlmRecord out;
    std::memcpy(out.bytes, &raw, sizeof(raw));
    return out;
}

}  // namespace

LxPeRqHdlrQueryGpsData::LxPeRqHdlrQueryGpsData(LxRequest* request, uint32_t now, uint16_t id,
                                               LxPeNmeaGen* nmea, const LxPeRqHdlrLinks& links)
    : LxPeRqHdlr(request, now, id, nmea), hub_(links.hub), time_(links.time) {}

// A null record carries meaning for the client: it closes a list of records, or says that a single
// item is not known.
void LxPeRqHdlrQueryGpsData::Give(uint32_t item, const void* record) const {
    if (request_ != nullptr && request_->onGpsData != nullptr) {
        request_->onGpsData(request_, item, record);
    }
}

void LxPeRqHdlrQueryGpsData::DeliverData() {
    const uint32_t mask = request_ != nullptr ? request_->dataMask : 0;
    // The start and end items frame the delivery and are sent whatever the mask holds, so an empty
    // mask yields just these two.
    Give(kItemStart, nullptr);
    if ((mask & kItemGpsEph) != 0) {
        for (uint32_t i = 0; i < 32 && hub_ != nullptr; ++i) {
            LxGpsEphRaw raw;
            uint32_t source = 0;
            // Ephemerides are asked for by numbers 1 to 32, whereas the almanac loop below uses 0
            // to 31.
            if (hub_->GetGpsEphMgr().GetEph(i + 1, &raw, &source) != 0) {
                // The host's record is the engine's scaled record word for word.
                LxAsstEphRecord eph;
                static_assert(sizeof(eph.words) == sizeof(raw));
                std::memcpy(eph.words, &raw, sizeof(raw));
                Give(kItemGpsEph, &eph);
            }
        }
        // Sent even when no ephemeris was found, so the client can tell an empty list from one
        // still arriving.
        Give(kItemGpsEph, nullptr);
    }
    if ((mask & kItemGpsAlm) != 0) {
        for (uint32_t i = 0; i < 32 && hub_ != nullptr; ++i) {
            LxGpsAlmRaw raw;
            if (hub_->GetAlmMgr().GetAlm(i, &raw) != 0) {
                const LxAsstAlmRecord alm = ToHostAlm(raw);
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
            // Raises a small uncertainty to the floor but keeps the all-ones value as it is: 200
            // us becomes 1000000 us, while 3000000 us stays.
            if (t.uncUs != 0xFFFFFFFFu && t.uncUs < kMinTimeUncUs) {
                t.uncUs = kMinTimeUncUs;
            }
        }
        Give(kItemTime, &t);
    }
    if ((mask & kItemPosition) != 0) {
        LxAsstPosRecord pos{};
        LxPeAsstPosLla lla;
        const bool known =
            hub_ != nullptr && hub_->GetPosMgr().GetPos(&lla) != LxPeAsstPosMgr::INVALID;
        if (known) {
            pos = LxAsstPosRecord{lla.latDeg, lla.lonDeg, lla.altM, lla.horizontalUncM,
                                  lla.verticalUncM};
        }
        // Position, ionosphere and UTC are single items: one call each, with null for unknown and
        // no closing call after it.
        Give(kItemPosition, known ? &pos : nullptr);
    }
    if ((mask & kItemIono) != 0) {
        LxIonoRecord iono;
        int8_t params[8];
        const bool known = hub_ != nullptr && hub_->GetIonoMgr().GetForHost(params);
        if (known) {
            std::memcpy(iono.bytes, params, sizeof(iono.bytes));
        }
        Give(kItemIono, known ? &iono : nullptr);
    }
    if ((mask & kItemUtc) != 0) {
        LxUtcModelParams p;
        const bool known = hub_ != nullptr && hub_->GetUtcMgr().GetForHost(&p);
        const LxUtcRecord utc = known ? ToHostUtc(p) : LxUtcRecord{};
        Give(kItemUtc, known ? &utc : nullptr);
    }
    struct Almanacs {
        uint32_t item;
        uint32_t constellation;
        uint8_t last;
    };
    // Each row gives the item code, the constellation and the last satellite number; numbers start
    // at 1, so SBAS is asked for 1 to 19.
    for (const Almanacs& a : {Almanacs{kItemSbasAlm, LxPeAlmMgr::kSbas, 19},
                              Almanacs{kItemGlnsAlm, LxPeAlmMgr::kGlonass, 24},
                              Almanacs{kItemQzssAlm, LxPeAlmMgr::kQzss, 5}}) {
        if ((mask & a.item) == 0) {
            continue;
        }
        for (uint8_t n = 1; n <= a.last && hub_ != nullptr; ++n) {
            LxPeAlmanac stored;
            if (hub_->GetAlmMgr().GetAlmanac(a.constellation, n, &stored, false) != 0) {
                LxGpsAlmRaw raw;
                stored.ToExternal(&raw, a.constellation);
                const LxAsstAlmRecord alm = ToHostAlm(raw);
                Give(a.item, &alm);
            }
        }
        Give(a.item, nullptr);
    }
    Give(kItemEnd, nullptr);
    // Lets the Cleanup call that started the delivery go on to stop the request, and keeps a later
    // call from delivering again.
    complete_ = 1;
}

void LxPeRqHdlrQueryGpsData::Cleanup() {
    // A request already marked done_ gets no data, only the stop callback.
    if (done_ == 0 && complete_ == 0) {
        DeliverData();
    }
    if (done_ == 0 && complete_ == 0) {
        return;
    }
    complete_ = 1;
    Stop(request_);
}
