/*
 * Puts recorder functions in the callback slots of a host's LxRequest and keeps the host's own
 * pointers in an LxDebugRequest. Attach() moves the pointers out and installs the trampolines.
 * When the engine fires one, it goes through RequestCall(), which while recording writes a call
 * record, runs the host's callback and writes a reply, and in a replay consumes the recorded pair
 * instead. The trampolines find their state through LxDebugProxy::Live() and the request's index,
 * so an entry must be attached before its callbacks can reach the host. Capture() and
 * MarkPresent() keep the slots in step when a setter changes a callback later.
 */
#include "engine/replay/LxDebugRequest.h"

#include "engine/replay/LxDebugLayouts.h"
#include "engine/replay/LxDebugProxy.h"
#include "engine/requests/LxPeFixReport.h"

namespace {

// Indexed by LxDebugRequest::Slot, so the order must follow that enum: kStart (0) gives 0x021D,
// kCntin (4) gives 0x0216 and kStop (13) gives 0x021E. The ids are not in ascending order, so one
// cannot be computed from the slot number.
constexpr uint16_t kSlotIds[LxDebugRequest::kSlots] = {
    0x021D, 0x021B, 0x021C, 0x021A, 0x0216, 0x0222, 0x0220,
    0x0221, 0x021F, 0x0215, 0x0218, 0x0219, 0x0217, 0x021E,
};

// One request callback: the call with the request's registry index and the
// payload, the host's callback, the reply with the index. A replay calls no
// host; strict replay checks the index of both records.
template <typename Payload, typename Host>
void RequestCall(uint32_t slot, LxRequest* request, Payload payload, Host host) {
    LxDebugProxy* p = LxDebugProxy::Live();
    // Without a live proxy the callback ends here: nothing is recorded and the host is not called
    // either, since its pointer is only reachable through the proxy's entry.
    if (p == nullptr) {
        return;
    }
    const uint16_t id = kSlotIds[slot];
    // The index stands for the request in the records because a pointer value would differ between
    // the recording run and the replay.
    const int32_t index = p->IndexOf(request, true);
    if (!p->Replaying()) {
        p->BeginRecord(id);
        p->Put(index);
        p->SetMode(LxDebugCodec::kWrite);
        payload(*p);
        // The call record is closed before the host runs, so whatever the host triggers from
        // inside its callback comes after a complete record and before the reply.
        p->EndWriteRecord(true);
        // With no entry for the index the host is skipped, but the reply below is still written,
        // so a call record is not left without its partner.
        if (LxDebugRequest* entry = p->Entry(index)) {
            host(*entry);
        }
        p->BeginReply(id);
        p->Put(index);
        p->EndWriteRecord(true);
        return;
    }
    // In a replay a missing call record ends the callback quietly here; the end of the recording
    // is tested first so that no record is awaited past it.
    if (p->AtEnd() || !p->AwaitCall(id)) {
        return;
    }
    // Only strict replay runs the payload function, now in check mode, so the same code that wrote
    // the fields compares them in the same order. Without strict replay the payload is not looked
    // at and the record is just closed below.
    if (p->Strict()) {
        // The payload too: a replay that made another sentence or fix than
        // the recording fails here.
        p->Check(index);
        p->SetMode(LxDebugCodec::kCheck);
        payload(*p);
    }
    p->EndReadRecord(true);
    if (p->AwaitReply(id)) {
        if (p->Strict()) {
            p->Check(index);
        } else {
            p->EndReadRecord(true);
        }
    }
}

// Drops const because the codec's byte functions take one mutable pointer for every mode, and in
// read mode they fill the buffer.
uint8_t* Raw(const void* p) {
    return static_cast<uint8_t*>(const_cast<void*>(p));
}

// The pattern of all the trampolines: one function packs the arguments for the record, the other
// calls the host's stored pointer if it is set. Both capture the arguments by reference, which
// holds because RequestCall() runs them before it returns and keeps neither.
void OnStart(LxRequest* r, int32_t code) {
    RequestCall(
        LxDebugRequest::kStart, r, [&](LxDebugProxy& p) { p.Any(code); },
        [&](LxDebugRequest& e) {
            if (e.onStart != nullptr) {
                e.onStart(r, code);
            }
        });
}
void OnNmea(LxRequest* r, const char* text, int16_t length) {
    LxDebugProxy* live = LxDebugProxy::Live();
    // In a replay the host's callback does not run, so a sentence leaves through the echo hook, if
    // one is set. This happens before the record is matched, so the echo gets the sentence even
    // when the recording has no call left for it. Null text and lengths of zero or less are not
    // echoed.
    if (live != nullptr && live->Replaying() && live->Echo().sentence != nullptr &&
        text != nullptr && length > 0) {
        live->Echo().sentence(live->Echo().user, text, static_cast<uint32_t>(length));
    }
    RequestCall(
        LxDebugRequest::kNmea, r,
        [&](LxDebugProxy& p) {
            // A null text is recorded as length 0 whatever the caller passed; the host below still
            // gets the original text and length.
            int16_t n = text == nullptr ? 0 : length;
            // The size limit is unsigned, so a negative length must be turned into 0 first: -1
            // converted directly would become 4294967295.
            p.Bytes16(Raw(text), &n, n < 0 ? 0u : static_cast<uint32_t>(n),
                      LxDebugCodec::kLineShortLength);
        },
        [&](LxDebugRequest& e) {
            if (e.onNmea != nullptr) {
                e.onNmea(r, text, length);
            }
        });
}
void OnResponse(LxRequest* r, const LxPeFixReport* report) {
    RequestCall(
        LxDebugRequest::kResponse, r,
        [&](LxDebugProxy& p) {
            // A null report adds nothing after the index, without a flag to say so. The host is
            // still called with the null.
            if (report != nullptr) {
                p.Any(*const_cast<LxPeFixReport*>(report));
            }
        },
        [&](LxDebugRequest& e) {
            if (e.onResponse != nullptr) {
                e.onResponse(r, report);
            }
        });
}
void OnMeasurement(LxRequest* r, const LxMsaMeasReport* report) {
    RequestCall(
        LxDebugRequest::kMeasurement, r,
        [&](LxDebugProxy& p) {
            if (report != nullptr) {
                p.Write(*report);
            }
        },
        [&](LxDebugRequest& e) {
            if (e.onMeasurement != nullptr) {
                e.onMeasurement(r, report);
            }
        });
}
void OnCntin(LxRequest* r, int32_t status, double frequency, double uncertainty) {
    RequestCall(
        LxDebugRequest::kCntin, r,
        [&](LxDebugProxy& p) {
            p.Any(status);
            p.Any(frequency);
            p.Any(uncertainty);
        },
        [&](LxDebugRequest& e) {
            if (e.onCntin != nullptr) {
                e.onCntin(r, status, frequency, uncertainty);
            }
        });
}
void OnTest(LxRequest* r) {
    // No arguments to record: the call record holds only the request's index.
    RequestCall(
        LxDebugRequest::kTest, r, [](LxDebugProxy&) {},
        [&](LxDebugRequest& e) {
            if (e.onTest != nullptr) {
                e.onTest(r);
            }
        });
}
void OnSyncInTime(LxRequest* r, int32_t status, const LxSyncInGpsTime* time) {
    RequestCall(
        LxDebugRequest::kSyncInTime, r, [&](LxDebugProxy& p) { p.Any(status); },
        [&](LxDebugRequest& e) {
            if (e.onSyncInTime != nullptr) {
                e.onSyncInTime(r, status, time);
            }
        });
}
void OnSyncInStatus(LxRequest* r, int32_t status) {
    RequestCall(
        LxDebugRequest::kSyncInStatus, r, [&](LxDebugProxy& p) { p.Any(status); },
        [&](LxDebugRequest& e) {
            if (e.onSyncInStatus != nullptr) {
                e.onSyncInStatus(r, status);
            }
        });
}
void OnSyncInValue(LxRequest* r, int32_t status, double value) {
    RequestCall(
        LxDebugRequest::kSyncInValue, r,
        [&](LxDebugProxy& p) {
            p.Any(status);
            p.Any(value);
        },
        [&](LxDebugRequest& e) {
            if (e.onSyncInValue != nullptr) {
                e.onSyncInValue(r, status, value);
            }
        });
}
void OnAsstStatus(LxRequest* r, const LxAsstStatus* status) {
    RequestCall(
        LxDebugRequest::kAsstStatus, r,
        [&](LxDebugProxy& p) {
            if (status != nullptr) {
                p.Any(*const_cast<LxAsstStatus*>(status));
            }
        },
        [&](LxDebugRequest& e) {
            if (e.onAsstStatus != nullptr) {
                e.onAsstStatus(r, status);
            }
        });
}
void OnGeofence(LxRequest* r, int32_t event, const LxPeFixReport* report) {
    RequestCall(
        LxDebugRequest::kGeofence, r,
        [&](LxDebugProxy& p) {
            // The event comes first and is written even without a report, so a record with a null
            // report ends right after it.
            p.Any(event);
            if (report != nullptr) {
                p.Any(*const_cast<LxPeFixReport*>(report));
            }
        },
        [&](LxDebugRequest& e) {
            if (e.onGeofence != nullptr) {
                e.onGeofence(r, event, report);
            }
        });
}
// W37: one item of the GPS data a query delivers, by its kind: the
// ephemeris, an almanac (GPS, SBAS, GLONASS or QZSS, all in the scaled
// almanac record), the time, the position, the ionosphere or the UTC model.
// The start and end markers carry nothing.
template <typename T>
void GpsDataItem(LxDebugProxy& p, const void* item) {
    // The caller's item code must select the right T, as nothing here can check what the untyped
    // pointer refers to. The const is cast away because Any() serves reading as well as writing.
    p.Any(*static_cast<T*>(const_cast<void*>(item)));
}

void OnGpsData(LxRequest* r, uint32_t itemCode, const void* item) {
    RequestCall(
        LxDebugRequest::kGpsData, r,
        [&](LxDebugProxy& p) {
            p.E16(itemCode);
            // Unlike the report callbacks, this one writes an explicit flag for a null item, so a
            // marker without data and an item differ in the record even when no item bytes follow.
            bool present = item != nullptr;
            p.Any(present);
            if (!present) {
                return;
            }
            // The four almanac codes share one record type, and the item code written above keeps
            // them apart.
            switch (itemCode) {
                case 0x1:
                    GpsDataItem<LxAsstEphRecord>(p, item);
                    break;
                case 0x2:
                case 0x40:
                case 0x80:
                case 0x100:
                    GpsDataItem<LxAsstAlmRecord>(p, item);
                    break;
                case 0x4:
                    GpsDataItem<LxPeGpsTimeMs>(p, item);
                    break;
                case 0x8:
                    GpsDataItem<LxAsstPosRecord>(p, item);
                    break;
                case 0x10:
                    GpsDataItem<LxIonoRecord>(p, item);
                    break;
                case 0x20:
                    GpsDataItem<LxUtcRecord>(p, item);
                    break;
                // A code outside the list is recorded as its code and the presence flag only, even
                // when the item is not null; the host still receives the pointer.
                default:
                    break;
            }
        },
        [&](LxDebugRequest& e) {
            if (e.onGpsData != nullptr) {
                e.onGpsData(r, itemCode, item);
            }
        });
}
void OnFactTest(LxRequest* r, const LxPeFactTestResult* result) {
    RequestCall(
        LxDebugRequest::kFactTest, r,
        [&](LxDebugProxy& p) {
            if (result != nullptr) {
                p.Any(*const_cast<LxPeFactTestResult*>(result));
            }
        },
        [&](LxDebugRequest& e) {
            if (e.onFactTest != nullptr) {
                e.onFactTest(r, result);
            }
        });
}
void OnStop(LxRequest* r, int32_t reason) {
    RequestCall(
        LxDebugRequest::kStop, r, [&](LxDebugProxy& p) { p.Any(reason); },
        [&](LxDebugRequest& e) {
            if (e.onStop != nullptr) {
                e.onStop(r, reason);
            }
        });
}

}  // namespace

// Returns 0 for a slot out of range, a value no entry of the table uses.
uint16_t LxDebugRequest::SlotId(uint32_t slot) {
    return slot < kSlots ? kSlotIds[slot] : 0;
}

namespace {

// Ties a setter's record id to the callback slot it changes; a slot of kSlots means the setter
// changes no callback.
struct SetterRecord {
    uint16_t id;
    uint32_t slot;
};
// By LxRequest::Setter.
constexpr SetterRecord kSetters[] = {
    {0x0C04, LxDebugRequest::kNmea},        {0x0C05, LxDebugRequest::kResponse},
    {0x0C06, LxDebugRequest::kMeasurement}, {0x0C02, LxDebugRequest::kCntin},
    {0x0C08, LxDebugRequest::kTest},        {0x0C03, LxDebugRequest::kFactTest},
    {0x0C07, LxDebugRequest::kStop},        {0x0C09, LxDebugRequest::kSlots},
    {0x0C01, LxDebugRequest::kSlots},
};
constexpr uint32_t kSetterCount = sizeof(kSetters) / sizeof(kSetters[0]);

}  // namespace

uint16_t LxDebugRequest::SetterId(uint32_t setter) {
    return setter < kSetterCount ? kSetters[setter].id : 0;
}

// An unknown setter and a value setter both give kSlots, so callers need only one test for "no
// callback".
uint32_t LxDebugRequest::SetterSlot(uint32_t setter) {
    return setter < kSetterCount ? kSetters[setter].slot : kSlots;
}

// Searches the table by id, as the ids are not in order. On false, *setter is left as it was.
bool LxDebugRequest::SetterOfId(uint16_t id, uint32_t* setter) {
    for (uint32_t i = 0; i < kSetterCount; ++i) {
        if (kSetters[i].id == id) {
            *setter = i;
            return true;
        }
    }
    return false;
}

// Must run after the host's setter has written the request and before the engine uses the slot, or
// the engine would call the host directly and no record would be made. The field must hold the
// host's pointer at this moment: capturing a trampoline would make it call itself without end.
void LxDebugRequest::Capture(uint32_t setter) {
    if (request_ == nullptr) {
        return;
    }
    LxRequest& r = *request_;
    const void* host = nullptr;
    switch (SetterSlot(setter)) {
        case kNmea:
            onNmea = r.onNmea;
            host = reinterpret_cast<const void*>(onNmea);
            break;
        case kResponse:
            onResponse = r.onResponse;
            host = reinterpret_cast<const void*>(onResponse);
            break;
        case kMeasurement:
            onMeasurement = r.onMeasurement;
            host = reinterpret_cast<const void*>(onMeasurement);
            break;
        case kCntin:
            onCntin = r.onCntin;
            host = reinterpret_cast<const void*>(onCntin);
            break;
        case kTest:
            onTest = r.onTestReport;
            host = reinterpret_cast<const void*>(onTest);
            break;
        case kFactTest:
            onFactTest = r.onFactTest;
            host = reinterpret_cast<const void*>(onFactTest);
            break;
        case kStop:
            onStop = r.onStop;
            host = reinterpret_cast<const void*>(onStop);
            break;
        // Value setters and unknown numbers leave here, which also keeps kSlots from being used as
        // an index into present_ below.
        default:
            return;
    }
    // A host that sets null clears the flag, so InstallTrampolines() leaves null in the request
    // instead of a trampoline with nobody behind it.
    present_[SetterSlot(setter)] = host != nullptr;
    InstallTrampolines();
}

// Only the flag is set and the host pointer here stays as it is, since RequestCall() does not call
// the host in a replay. An unused entry or a slot of kSlots or more is ignored.
void LxDebugRequest::MarkPresent(uint32_t slot) {
    if (request_ == nullptr || slot >= kSlots) {
        return;
    }
    present_[slot] = true;
    InstallTrampolines();
}

// Gives the flags in slot order, the form AttachReplayed() takes them in.
void LxDebugRequest::PresentFlags(bool out[kSlots]) const {
    for (uint32_t i = 0; i < kSlots; ++i) {
        out[i] = present_[i];
    }
}

void LxDebugRequest::Attach(LxRequest* request) {
    // Attaching the same request again must change nothing: its fields already hold the
    // trampolines, and copying those as the host's callbacks would lose the real pointers and make
    // each trampoline call itself.
    if (request_ == request) {
        return;
    }
    *this = LxDebugRequest();
    // The reset before this clears pointers and flags left from an earlier request, so a reused
    // entry starts empty.
    request_ = request;
    onStart = request->onStart;
    onNmea = request->onNmea;
    onResponse = request->onResponse;
    onMeasurement = request->onMeasurement;
    onCntin = request->onCntin;
    onTest = request->onTestReport;
    onSyncInTime = request->onSyncInTime;
    onSyncInStatus = request->onSyncInStatus;
    onSyncInValue = request->onSyncInValue;
    onAsstStatus = request->onAsstStatus;
    onGeofence = request->onGeofence;
    onGpsData = request->onGpsData;
    onFactTest = request->onFactTest;
    onStop = request->onStop;
    // Listed in the order of Slot, because the loop below uses the position as the slot number.
    const void* host[kSlots] = {
        reinterpret_cast<const void*>(onStart),       reinterpret_cast<const void*>(onNmea),
        reinterpret_cast<const void*>(onResponse),    reinterpret_cast<const void*>(onMeasurement),
        reinterpret_cast<const void*>(onCntin),       reinterpret_cast<const void*>(onTest),
        reinterpret_cast<const void*>(onSyncInTime),  reinterpret_cast<const void*>(onSyncInStatus),
        reinterpret_cast<const void*>(onSyncInValue), reinterpret_cast<const void*>(onAsstStatus),
        reinterpret_cast<const void*>(onGeofence),    reinterpret_cast<const void*>(onGpsData),
        reinterpret_cast<const void*>(onFactTest),    reinterpret_cast<const void*>(onStop),
    };
    for (uint32_t i = 0; i < kSlots; ++i) {
        present_[i] = host[i] != nullptr;
    }
    InstallTrampolines();
}

// No pointers are taken from the request: whatever its fields held is overwritten, and the host
// pointers here stay null. Since nothing is copied, repeating the call for the same request does
// no harm.
void LxDebugRequest::AttachReplayed(LxRequest* request, const bool present[kSlots]) {
    *this = LxDebugRequest();
    request_ = request;
    for (uint32_t i = 0; i < kSlots; ++i) {
        present_[i] = present[i];
    }
    InstallTrampolines();
}

// Rewrites all fourteen fields from present_, so it can be run again after a change to one slot.
// It needs request_ to be set, which its callers see to, and the host's pointers must have been
// copied out before, because they are overwritten here.
void LxDebugRequest::InstallTrampolines() {
    LxRequest& r = *request_;
    r.onStart = present_[kStart] ? &OnStart : nullptr;
    r.onNmea = present_[kNmea] ? &OnNmea : nullptr;
    r.onResponse = present_[kResponse] ? &OnResponse : nullptr;
    r.onMeasurement = present_[kMeasurement] ? &OnMeasurement : nullptr;
    r.onCntin = present_[kCntin] ? &OnCntin : nullptr;
    r.onTestReport = present_[kTest] ? &OnTest : nullptr;
    r.onSyncInTime = present_[kSyncInTime] ? &OnSyncInTime : nullptr;
    r.onSyncInStatus = present_[kSyncInStatus] ? &OnSyncInStatus : nullptr;
    r.onSyncInValue = present_[kSyncInValue] ? &OnSyncInValue : nullptr;
    r.onAsstStatus = present_[kAsstStatus] ? &OnAsstStatus : nullptr;
    r.onGeofence = present_[kGeofence] ? &OnGeofence : nullptr;
    r.onGpsData = present_[kGpsData] ? &OnGpsData : nullptr;
    r.onFactTest = present_[kFactTest] ? &OnFactTest : nullptr;
    r.onStop = present_[kStop] ? &OnStop : nullptr;
}
