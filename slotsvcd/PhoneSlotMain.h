#pragma once

#include <string>

#include "slotsvcd/ModemControl.h"
#include "slotsvcd/SlotRecords.h"

namespace slotsvcd {

// Radio daemons the service stops before detection and starts afterwards,
// in this order.
inline constexpr const char* kRadioServices[] = {"ril-daemon", "ril-daemon2", "gsm_mux",
                                                 "gsm_mux2"};

// Waits until the named init service no longer runs: asks init to stop it
// when it reads "running" and checks up to 3 times, 1 second apart.
void assureProcessStopped(SlotContext& context, const std::string& name);

// Fixes the radio-layer properties, stops the radio daemons, detects the
// cards, starts the radio daemons, registers the binder service and serves
// it on the binder thread pool. Returns only when the pool is shut down.
// The number of registration attempts is stored in `registration_attempts`.
void PhoneSlotMain(SlotContext& context, ModemControl& devices,
                   int* registration_attempts = nullptr);

}  // namespace slotsvcd
