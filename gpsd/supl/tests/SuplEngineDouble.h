/*
 * Stands in for the positioning engine in SUPL tests and records what it is told. Assistance
 * setters store their record where a member exists for it, then add a short name to `calls`, so a
 * test can check both the content and the order. Started requests stay in `live` until
 * StopRequest, End or the destructor gives them back to the pool. The setters shown here report
 * success by returning 1.
 */
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxRequest.h"
#include "engine/requests/LxPeFixReport.h"
#include "gpsd/tests/EngineDouble.h"

namespace velmora::testing {

// The engine as the SUPL side sees it: keeps the requests it was given and
// copies of the assistance records; a stopped request gets its stop callback
// and goes back to the request pool, as the engine does.
class SuplEngineDouble : public NullEngine {
  public:
    // Requests that were never stopped are returned to the pool without their stop callback,
    // unlike those that go through End.
    ~SuplEngineDouble() override {
        for (LxRequest* request : live) {
            LxRequest::Destroy(request);
        }
    }
    uint32_t StartRequest(LxRequest* request) override {
        started.push_back(request);
        live.push_back(request);
        return 1;
    }
    // The request is noted in `stopped` even if it is not live; End then does nothing, so a second
    // stop neither repeats the callback nor destroys it twice.
    uint32_t StopRequest(LxRequest* request) override {
        stopped.push_back(request);
        End(request);
        return 1;
    }
    uint32_t SetAsstTime(const LxCalendarTime* base, uint64_t offsetMs,
                         uint32_t uncertaintyMs) override {
        // Copies the first 12 bytes of the calendar time, the size of six 16-bit values.
        memcpy(timeBase, base, sizeof(timeBase));
        timeOffsetMs = offsetMs;
        timeUncertaintyMs = uncertaintyMs;
        return Note("time");
    }
    uint32_t SetAsstTime(const LxAsstTimeRecord* time, uint32_t uncertaintyMs) override {
        timeRecord = *time;
        timeUncertaintyMs = uncertaintyMs;
        return Note("gps time");
    }
    // Only the call is noted, not the time, and both precise variants leave the same name in
    // `calls`.
    uint32_t SetAsstPreciseTime(const LxPreciseTime*, uint32_t) override { return Note("precise"); }
    uint32_t SetAsstPreciseTimeUtc(const LxPreciseTime*, uint32_t) override {
        return Note("precise");
    }
    uint32_t SetAsstPos(const LxAsstPosRecord* p, int32_t) override {
        memcpy(&pos, p, sizeof(pos));
        return Note("pos");
    }
    uint32_t SetAsstEph(const LxAsstEphRecord* e) override {
        // Ephemerides of this type pile up in a vector, one per call, whereas the GLONASS overload
        // below keeps just the last record. The almanac setters work the same way.
        eph.push_back(*e);
        return Note("eph");
    }
    uint32_t SetAsstEph(const LxGlnsEphRecord* e) override {
        memcpy(&glnsEph, e, sizeof(glnsEph));
        return Note("glnseph");
    }
    uint32_t SetAsstAlm(const LxAsstAlmRecord* a) override {
        alm.push_back(*a);
        return Note("alm");
    }
    uint32_t SetAsstAlm(const LxGlnsAlmRecord* a) override {
        memcpy(&glnsAlm, a, sizeof(glnsAlm));
        return Note("glnsalm");
    }
    uint32_t SetAsstIono(const LxIonoRecord* i) override {
        memcpy(&iono, i, sizeof(iono));
        return Note("iono");
    }
    uint32_t SetAsstUtc(const LxUtcRecord* u) override {
        memcpy(&utc, u, sizeof(utc));
        return Note("utc");
    }
    uint32_t SetAsstAcq(const LxAcqRecord* a) override {
        memcpy(&acq, a, sizeof(acq));
        return Note("acq");
    }
    uint32_t SetRealTimeIntegrity(const LxRtiRecord*) override { return Note("rti"); }
    uint32_t SetFixStatus(const LxPeFixReport* status) override {
        memcpy(static_cast<void*>(&fix), status, sizeof(fix));
        return Note("fix");
    }

    // The engine ends a request: its stop callback, then back to the pool.
    void End(LxRequest* request) {
        for (size_t i = 0; i < live.size(); ++i) {
            if (live[i] == request) {
                live.erase(live.begin() + static_cast<long>(i));
                if (request->onStop != nullptr) {
                    request->onStop(request, 0);
                }
                LxRequest::Destroy(request);
                return;
            }
        }
    }

    // Pointers in `started` and `stopped` outlive their requests. Once a request has ended they
    // can be counted or compared, but not followed.
    std::vector<LxRequest*> started, stopped, live;
    std::vector<std::string> calls;
    uint16_t timeBase[6] = {};
    uint64_t timeOffsetMs = 0;
    LxAsstTimeRecord timeRecord{};
    uint32_t timeUncertaintyMs = 0;
    LxAsstPosRecord pos{};
    std::vector<LxAsstEphRecord> eph;
    std::vector<LxAsstAlmRecord> alm;
    LxGlnsEphRecord glnsEph{};
    LxGlnsAlmRecord glnsAlm{};
    LxIonoRecord iono{};
    LxUtcRecord utc{};
    LxAcqRecord acq{};
    LxPeFixReport fix{};

  private:
    uint32_t Note(const char* name) {
        calls.push_back(name);
        return 1;
    }
};

}  // namespace velmora::testing
