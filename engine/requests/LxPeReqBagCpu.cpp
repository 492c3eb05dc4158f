/*
 * Registers the bag as a listener for experiment phases and, at each one, asks the callbacks for
 * CPU usage, stores the samples in the bag and logs them. The listener does nothing while the
 * callbacks are null or the sample count is zero, so SetCpuReport has to set both first. Samples
 * are stored even with the log zone off; only the printing depends on it.
 */
#include <cstring>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/frame/LxPeCallbacks.h"
#include "engine/frame/LxStrFormat.h"
#include "engine/frame/LxUtils.h"
#include "engine/requests/LxPeReqBag.h"

// The CPU report of the request bag: the host's CPU probe asked at every
// experiment phase.

namespace {

constexpr uint8_t kZoneProfile = 13;

}  // namespace

void LxPeReqBag::SetCpuReport(uint32_t mode, const char* label, LxPeCallbacks* callbacks) {
    cpuMode_ = mode;
    std::memset(cpuLabel_, 0, sizeof(cpuLabel_));
    if (label != nullptr) {
        std::strncpy(cpuLabel_, label, kCpuLabelChars);
    }
    // The mode doubles as the sample count: 0 turns sampling off, and larger values are capped at
    // kCpuSamples.
    cpuSampleCount_ = mode < kCpuSamples ? mode : kCpuSamples;
    cpuCallbacks_ = callbacks;
    if (LxUtils* utils = LxUtils::Instance(); utils != nullptr) {
        utils->AddExperimentListener(&LxPeReqBag::OnCpuExperiment,
                                     reinterpret_cast<uintptr_t>(this));
    }
}

void LxPeReqBag::OnCpuExperiment(uintptr_t context, const char*) {
    auto* bag = reinterpret_cast<LxPeReqBag*>(context);
    if (bag == nullptr || bag->cpuCallbacks_ == nullptr || bag->cpuSampleCount_ == 0) {
        return;
    }
    uint32_t values[kCpuSamples] = {};
    uint32_t got = bag->cpuCallbacks_->OnGetCpuUsage(values, bag->cpuSampleCount_);
    if (got == 0) {
        return;
    }
    // A host that reports more than it was asked for is cut to the request.
    got = got < bag->cpuSampleCount_ ? got : bag->cpuSampleCount_;
    std::memcpy(bag->cpuSamples_, values, got * sizeof(values[0]));
    bag->cpuSamplesPresent_ = got;
    if (!LxUtils::IsLogEnabled(kZoneProfile)) {
        return;
    }
    // The fixed text takes 17 characters and each value at most 10 digits and a comma, so 12 bytes
    // per sample also covers the terminator.
    char line[kCpuLabelChars + 16 + kCpuSamples * 12] = {};
    int at =
        lxutl_snprintf(line, sizeof(line), "LXP,CPU,%s\nLXP,CPU,%lu", bag->cpuLabel_, values[0]);
    for (uint32_t i = 1; i < got && at > 0 && static_cast<size_t>(at) < sizeof(line); ++i) {
        at +=
            lxutl_snprintf(line + at, static_cast<uint32_t>(sizeof(line) - at), ",%lu", values[i]);
    }
    lxpe_Log(kZoneProfile, "%s\n", line);
}
