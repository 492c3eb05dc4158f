#include <cstring>

#include "engine/frame/LxPeCallbacks.h"
#include "engine/frame/LxUtils.h"
#include "engine/requests/LxPosEng.h"

// Dead reckoning and the sensor manager as members of the position engine.

namespace {

constexpr const char* kModule = "lxpe_dr";

}  // namespace

uint32_t LxPosEng::SetExtSensInfo(const LxExtSensList* list) {
    if (list == nullptr || list->records == nullptr || list->count < 1) {
        return 0;
    }
    const LxExtSensData* records = list->records;
    uint32_t count = list->count;
    if (lxsens::Type(records[0]) == 20) {
        // A recorded run played back: each record carries one serial-log
        // line of record 42.
        count =
            LxExtSensSlog::DecodePlayback(records, count, playback_, lxsens::kMaxPlaybackRecords);
        if (count == 0) {
            return 0;
        }
        records = playback_;
    }
    for (uint32_t i = 0; i < count; ++i) {
        dr_.SetSensorData(records[i]);
        LxExtSensSlog(&records[i]).LogToSlog(nullptr, 0);
    }
    return 1;
}

uint32_t LxPosEng::SetSensRawInfo(const LxSensRawInfo* info) {
    if (info == nullptr || (info->count > 0 && info->samples == nullptr)) {
        LxUtils::Assert(LxUtils::Instance(), kModule, __LINE__);
        return 0;
    }
    // The manager reads the samples in its own form: copied, no further than
    // the host's capacity and this engine's batch.
    int16_t count = info->count < 0 ? 0 : info->count;
    if (info->capacity >= 0 && count > info->capacity) {
        count = info->capacity;
    }
    if (count > kSensRawBatch) {
        count = kSensRawBatch;
    }
    for (int16_t i = 0; i < count; ++i) {
        const LxSensRawSample& in = info->samples[i];
        LxPeSensRawSample& out = rawSamples_[i];
        out.type = in.type;
        out.time = in.timeMs;
        std::memcpy(out.values, in.values, sizeof(out.values));
    }
    const LxPeSensRawSet set{count, count, rawSamples_};
    sensMgr_.SetSensorData(&set);
    if (count > 0) {
        sensSamplesSeen_ = 1;
    }
    return 1;
}

uint32_t LxPosEng::SetSensConfig(const LxSensConfig* config) {
    if (config == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, __LINE__);
        return 0;
    }
    sensMgr_.SetSensConfig(config);
    Kf()->OnSensorConfig(config->bytes, sizeof(config->bytes));
    return 1;
}

void LxPosEng::SensorsEpoch(const LxPeFixReport& report) {
    if (sensSamplesSeen_ == 0) {
        return;
    }
    if (report.fixValid != 0) {
        sensMgr_.SetFix(report);
    }
    LxUtils* utils = LxUtils::Instance();
    sensMgr_.ProcessSecond(utils != nullptr ? utils->GetTimeMs() : 0u);
    LxExtSensList list;
    if (sensMgr_.TakeRecords(&list)) {
        SetExtSensInfo(&list);
    }
}

bool LxPosEng::DrAltitude(double* altitudeM, double* sigmaM) const {
    // The external altitude as the filter's check of this epoch judged it.
    const LxPeDr::ExtValue& a = dr_.ExtAltitude();
    const LxPeKF* kf = parts_.kf != nullptr ? parts_.kf : &kf_;
    if (!kf->ExtAltValid() || a.sigma < 0.0) {
        return false;
    }
    *altitudeM = a.value;
    *sigmaM = a.sigma;
    return true;
}
