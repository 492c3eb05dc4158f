/*
 * Writes host CPU figures to the log when an experiment event fires. Set stores the host
 * callbacks, sample count and label and registers OnExperiment with this object's address, so the
 * object must stay alive and in place while it is registered. OnExperiment turns the address back
 * into the object and calls Report.
 */
#include "engine/requests/LxPeCpuReport.h"

#include <cstring>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/frame/LxPeCallbacks.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr uint8_t kZone = 13;

}  // namespace

void LxPeCpuReport::Set(LxPeCallbacks* callbacks, uint32_t mode, const char* label) {
    callbacks_ = callbacks;
    mode_ = mode;
    count_ = mode < kMaxSamples ? mode : kMaxSamples;
    const char* text = label != nullptr ? label : "untitled";
    std::strncpy(label_, text, kLabelChars);
    label_[kLabelChars] = '\0';
    if (LxUtils* utils = LxUtils::Instance()) {
        utils->AddExperimentListener(&LxPeCpuReport::OnExperiment,
                                     reinterpret_cast<uintptr_t>(this));
    }
}

void LxPeCpuReport::OnExperiment(uintptr_t context, const char* /*cause*/) {
    if (context != 0) {
        reinterpret_cast<LxPeCpuReport*>(context)->Report();
    }
}

void LxPeCpuReport::Report() {
    if (callbacks_ == nullptr || count_ == 0) {
        return;
    }
    const uint32_t got = callbacks_->OnGetCpuUsage(samples_, count_);
    if (got == 0) {
        return;
    }
    lxpe_Log(kZone, "LXP,CPU,%s\nLXP,CPU,%lu", label_, static_cast<unsigned long>(samples_[0]));
    // Both limits matter: got may be below the request, and a larger one must not lead past count_
    // samples.
    for (uint32_t i = 1; i < got && i < count_; ++i) {
        lxpe_Log(kZone, ",%lu", static_cast<unsigned long>(samples_[i]));
    }
    lxpe_Log(kZone, "\n");
}
