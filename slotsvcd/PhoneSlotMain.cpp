/*
 * Starts the slot service in a fixed order: create the records, set the radio properties, stop the
 * radio services, check the cards, start the services again, register with the service manager and
 * serve binder calls. The card check sits between the stop and start requests. Failures in the
 * early steps are logged and startup goes on.
 */
#include "slotsvcd/PhoneSlotMain.h"

#include "platform/Properties.h"
#include "platform/binder/ServiceManager.h"
#include "platform/initsvc/InitServiceControl.h"
#include "slotsvcd/PhoneSlotService.h"
#include "slotsvcd/SlotClock.h"
#include "slotsvcd/SlotDetection.h"
#include "slotsvcd/SlotLog.h"

namespace slotsvcd {
namespace {

constexpr size_t kServiceStateNameMax = 31;
constexpr int kRegistrationAttempts = 10;
constexpr int kRegistrationPauseMs = 5000;

// The failure text is a format string that takes the value through its one %s; nullptr means a
// failed write goes unlogged.
struct PropertyDefault {
    const char* name;
    const char* value;
    const char* failure_log;
};

constexpr PropertyDefault kRadioProperties[] = {
    {"rild.libpath", "/system/lib/libcdma_evdo_ril.so",
     "Fail to save PROPERTY_TELEPHONE_COMM_RILD1_PATH = %s to system property\n"},
    {"rild.libpath.2", "/system/lib/libtd_ril.so",
     "Fail to save PROPERTY_TELEPHONE_COMM_RILD1 = %s to system property\n"},
    {"persist.comm.type", "0", nullptr},
    {"persist.dsds.enabled", "false", nullptr},
    {"persist.radio.apm_sim_not_pwdn", "1", nullptr},
};

}  // namespace

void assureProcessStopped(SlotContext& context, const std::string& name) {
    std::string property = std::string(platform::initsvc::kServiceStatePrefix) + name;
    // A 40-character property name, for example, is cut to its first 31 characters, and both state
    // reads below use the cut name.
    if (property.size() > kServiceStateNameMax) {
        property.resize(kServiceStateNameMax);
    }
    std::string state = platform::PropertyGet(property);
    SlotLog("CP_COMM: assureProcessStopped, procName = %s, procStatus = %s.", name.c_str(),
            state.c_str());
    if (state != platform::initsvc::kRunning) {
        return;
    }
    platform::initsvc::RequestStop(name);
    // Polls once a second, three times at most, and then returns in either case, so the caller
    // gets no sign whether the service stopped.
    for (int check = 0; check < 3; ++check) {
        context.clock.SleepMs(1000);
        if (platform::PropertyGet(property) == platform::initsvc::kStopped) {
            return;
        }
    }
}

void PhoneSlotMain(SlotContext& context, ModemControl& devices, int* registration_attempts) {
    auto manager = platform::binder::defaultServiceManager();
    if (manager != nullptr) {
        SlotLog("CP_COMM: ServiceManager: %p", static_cast<void*>(manager.get()));
    } else {
        SlotLog("defaultServiceManager() == null");
    }

    if (context.CreateRecords()) {
        SlotLog("[check_card]: init successfully");
    } else {
        SlotLog("[check_card]: init failed!");
    }

    for (const PropertyDefault& entry : kRadioProperties) {
        if (platform::PropertySet(entry.name, entry.value) != 0 && entry.failure_log != nullptr) {
            SlotLog(entry.failure_log, entry.value);
        }
    }

    for (const char* service : kRadioServices) {
        assureProcessStopped(context, service);
    }

    SlotDetection detection(context, devices);
    detection.checkSlotCards();

    // Start is requested for each listed service, including those that were not running before the
    // check.
    for (const char* service : kRadioServices) {
        platform::initsvc::RequestStart(service);
    }

    SlotLog("CP_COMM: add service.");
    int attempts = 0;
    // An attempt counts as successful once the service can be looked up by name. No pause follows
    // the last attempt, so ten failures wait nine times 5000 ms, or 45 seconds.
    while (attempts < kRegistrationAttempts) {
        ++attempts;
        PhoneSlotService::instantiate(context, devices);
        auto current = platform::binder::defaultServiceManager();
        if (current != nullptr && current->getService(kServiceName) != nullptr) {
            break;
        }
        if (attempts < kRegistrationAttempts) {
            context.clock.SleepMs(kRegistrationPauseMs);
        }
    }
    // Stored before joining the pool, because that call normally keeps this thread for the life of
    // the process. A count of 10 can mean success on the last attempt or no success.
    if (registration_attempts != nullptr) {
        *registration_attempts = attempts;
    }
    SlotLog("start and join ThreadPool, add nativePhoneSlot service number= %d.\r", attempts);
    SlotLog("[check_card]: PhoneSlotMain() --");
    platform::binder::ProcessState::self().startThreadPool();
    platform::binder::IPCThreadState::self()->joinThreadPool();
}

}  // namespace slotsvcd
