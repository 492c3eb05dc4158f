/*
 * Prints one line per handler call, naming the machine, state, signal and parameter. The
 * constructor settles whether the machine can trace at all, and Log checks the zone again, so a
 * zone switched off later silences it.
 */
#include "engine/frame/LxHsmTrace.h"

#include "engine/frame/LxHsm.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/frame/LxPeSignal.h"
#include "engine/frame/LxStrFormat.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxhsm_log";

bool IsValidName(const char* name) {
    if (name == nullptr) {
        return false;
    }
    // Short-circuit evaluation stops at the terminator of a name shorter than two letters.
    // Something must follow the prefix, since Log prints from name_ + 2.
    bool prefix = (name[0] == 'm' && name[1] == 'e') || (name[0] == 'p' && name[1] == 'e');
    return prefix && name[2] != '\0';
}

}  // namespace

LxHsmTrace::LxHsmTrace(const char* name, int16_t instance, uint8_t zone)
    : instance_(instance), zone_(zone), enabled_(0), name_(name) {
    if (!IsValidName(name)) {
        LxUtils::Assert(LxUtils::Instance(), kModule, __LINE__);
        // enabled_ stays 0 here, so Log returns before it reads name_.
        return;
    }
    enabled_ = LxUtils::IsLogEnabled(zone) ? 1 : 0;
}

void LxHsmTrace::Log(const char* stateName, const LxHsmEvent* e) const {
    if (enabled_ == 0 || !LxUtils::IsLogEnabled(zone_)) {
        return;
    }
    const char* signalText = "Q_INIT";
    int parameter = 0;
    char number[8];
    if (e != nullptr) {
        signalText = name_[0] == 'p' ? lxhsm_PeSignalName(e->signal) : lxme_signal_name(e->signal);
        if (signalText == nullptr) {
            // A signal without a name prints as a number, 7 as "07"; the largest, 255, fits the
            // buffer easily.
            lxutl_snprintf(number, sizeof(number), "%02d", e->signal);
            signalText = number;
        }
        parameter = e->parameter;
    }
    if (instance_ < 0) {
        LxUtils::Log(LxUtils::Instance(), zone_, "->%s::%s(%s,%i)\n", name_ + 2, stateName,
                     signalText, parameter);
    } else {
        LxUtils::Log(LxUtils::Instance(), zone_, "->%s%02d::%s(%s,%i)\n", name_ + 2, instance_,
                     stateName, signalText, parameter);
    }
}
