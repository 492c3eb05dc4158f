/*
 * Takes the place of the GNSS engine and logs each call by name in one vector, while the
 * assistance data passed along goes into a vector per kind. It produces no fixes of its own: the
 * two callbacks are only stored, and a test invokes onFix or requestFix itself to play a fix into
 * the library.
 */
#pragma once

#include <string>
#include <vector>

#include "location_service/library/LbsLxEngine.h"

// The GNSS engine's calls as the location library makes them.
class FakeLbsLxEngine : public LbsLxEngine {
  public:
    void SetOnFixStatus(LbsLxFixStatusFn callback) override {
        calls.push_back("SetOnFixStatus");
        onFix = callback;
    }
    void SetAsstTime(const LbsLxGpsTime& time, uint32_t uncertaintyMs) override {
        calls.push_back("SetAsstTime");
        times.push_back(time);
        timeUncertaintyMs = uncertaintyMs;
    }
    void SetAsstPos(const LbsLxPosition& position, int32_t) override {
        calls.push_back("SetAsstPos");
        positions.push_back(position);
    }
    void SetAsstEph(const LbsLxEphemeris& ephemeris) override {
        calls.push_back("SetAsstEph");
        ephemerides.push_back(ephemeris);
    }
    void SetExtSensInfo(const LbsLxExtSensList& list) override {
        calls.push_back("SetExtSensInfo");
        extSens.push_back(list);
    }
    LxRequest* MakePosReqPeriodic(uint32_t periodMs, int32_t accuracyM, int32_t limit,
                                  LbsLxFixStatusFn callback) override {
        // The arguments become part of the name, as in "MakePosReqPeriodic(1000,50,0)", and Count
        // needs that exact text.
        calls.push_back("MakePosReqPeriodic(" + std::to_string(periodMs) + "," +
                        std::to_string(accuracyM) + "," + std::to_string(limit) + ")");
        requestFix = callback;
        // The address of a member serves as a handle that is not null. It must not be dereferenced
        // as a request, and repeated requests share it, with the latest callback replacing the one
        // before.
        return reinterpret_cast<LxRequest*>(&requestFix);
    }
    void StartRequest(LxRequest*) override { calls.push_back("StartRequest"); }
    void StopAllRequests(int32_t) override { calls.push_back("StopAllRequests"); }
    void Tick() override { calls.push_back("Tick"); }
    void Shutdown(int32_t) override { calls.push_back("Shutdown"); }

    size_t Count(const std::string& call) const {
        size_t n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }

    std::vector<std::string> calls;
    LbsLxFixStatusFn onFix = nullptr;
    LbsLxFixStatusFn requestFix = nullptr;
    std::vector<LbsLxGpsTime> times;
    uint32_t timeUncertaintyMs = 0;
    std::vector<LbsLxPosition> positions;
    std::vector<LbsLxEphemeris> ephemerides;
    std::vector<LbsLxExtSensList> extSens;
};
