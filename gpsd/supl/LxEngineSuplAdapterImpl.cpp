/*
 * Carries a SUPL session's requests to the positioning engine and the engine's results back to the
 * session. A request takes a free slot, is built with static callbacks and is started with the
 * adapter as its user data; the callbacks recover the adapter from there, convert the result and
 * hand it on through the Answer functions. A slot stays taken until the stop callback or
 * EndSession frees it, and a start refused as busy is repeated from a timer. Assistance goes the
 * other way: the Inject functions repack session records into engine records, then report the
 * delivery through Injected.
 */
#include "gpsd/supl/LxEngineSuplAdapterImpl.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxHostAsstForms.h"
#include "engine/frame/LxRequest.h"
#include "engine/requests/LxPeFixReport.h"
#include "supl/engine/LxSuplEngine.h"

namespace velmora {
namespace {

constexpr uint32_t kZone = kSuplZoneSession;
constexpr uint32_t kTowUnitMs = 80;  // RRLP time of week counts 0.08 s
// This and kFixWithoutPosition are the two results passed to ReportFixEnd: the first when a
// position or measurements were obtained, the second when the attempt gave nothing.
constexpr uint32_t kFixWithPosition = 128;
constexpr uint32_t kFixWithoutPosition = 0x40000;
constexpr int32_t kFixEvent = 4;
// A report with this fixType counts as no position in LxReqOnResponse, even when its fixValid is
// set.
constexpr int kFixKindNone = 4;
// The fixType given to a position that came from the SUPL session and is handed to the engine
// through SetFixStatus.
constexpr uint32_t kExternalFix = 1;
constexpr uint8_t kGanssGlonass = 4;

// The engine's broadcast-form records are byte images; these are their
// layouts as the adapter fills them (host byte order, no padding).
class Packer {
  public:
    // Clearing the whole buffer first means that bytes no Put reaches go to the engine as zeros,
    // not as stack contents.
    Packer(uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) { memset(bytes, 0, size); }
    template <typename T>
    void Put(T value) {
        // A value that does not fit is dropped whole, never cut. The offset still advances, so
        // after the first overflow nothing more is written and Used() tells how many bytes the
        // layout would have needed.
        if (at_ + sizeof(T) <= size_) {
            // Copying through memcpy allows fields at odd offsets, which these unpadded layouts
            // have: the almanac's second field starts at byte 1.
            memcpy(bytes_ + at_, &value, sizeof(T));
        }
        at_ += sizeof(T);
    }
    size_t Used() const { return at_; }

  private:
    uint8_t* bytes_;
    size_t size_;
    size_t at_ = 0;
};

// The GLONASS records of the session are already in the engine's field order.
static_assert(sizeof(LxSuplGlonassNavModel) == sizeof(LxGlnsEphRecord));
// The GLONASS Inject functions copy these structs byte for byte, so equal size alone is not
// enough: a field moved inside the struct would keep the size and still reach the engine in the
// wrong place.
static_assert(offsetof(LxSuplGlonassNavModel, svID) == 60);
static_assert(sizeof(LxSuplGlonassAlmanac) == sizeof(LxGlnsAlmRecord));
static_assert(offsetof(LxSuplGlonassAlmanac, gloAlmnA) == 2);

// Start stores the adapter pointer as the request's user data, and this reads it back inside the
// static callbacks. The result is null for a null request or unset user data, so callers test it
// before use.
LxEngineSuplAdapterImpl* AdapterOf(LxRequest* request) {
    return request != nullptr ? reinterpret_cast<LxEngineSuplAdapterImpl*>(request->GetUserData())
                              : nullptr;
}

// Two decimal digits of the ULP UTCTime text; -1 when they are not digits.
int Pair(const char* text, int at) {
    // The second character is read only when the first is not the terminator. text[at] itself is
    // read unconditionally, so at must lie inside the buffer even when the text ends earlier.
    const char a = text[at], b = a != '\0' ? text[at + 1] : '\0';
    if (a < '0' || a > '9' || b < '0' || b > '9') {
        return -1;
    }
    return (a - '0') * 10 + (b - '0');
}

}  // namespace

// Inverts r = 10 * (1.1^k - 1) and rounds to the nearest code from 0 to 127. For 50 m, log(6) /
// log(1.1) is 18.8, so the code is 19, which HorizontalMetres turns back into about 51.2 m.
uint8_t LxEngineSuplAdapterImpl::HorizontalCode(double metres) {
    const double k = std::round(std::log(metres / 10.0 + 1.0) / std::log(1.1));
    // The test is written as !(k > 0.0) so that NaN, which the logarithm gives for inputs below
    // -10 m, also becomes 0; converting NaN to an integer is undefined.
    return static_cast<uint8_t>(!(k > 0.0) ? 0.0 : k > 127.0 ? 127.0 : k);
}

// Same scheme as HorizontalCode with the altitude curve 45 * (1.025^k - 1): 45 m gives log(2) /
// log(1.025) = 28.07, hence code 28, which decodes to about 44.8 m.
uint8_t LxEngineSuplAdapterImpl::VerticalCode(double metres) {
    const double k = std::round(std::log(metres / 45.0 + 1.0) / std::log(1.025));
    return static_cast<uint8_t>(!(k > 0.0) ? 0.0 : k > 127.0 ? 127.0 : k);
}

double LxEngineSuplAdapterImpl::HorizontalMetres(int code) {
    return 10.0 * (std::pow(1.1, code) - 1.0);
}

double LxEngineSuplAdapterImpl::VerticalMetres(int code) {
    return 45.0 * (std::pow(1.025, code) - 1.0);
}

// A null position tells the session that there is none. Like the other Answer functions, it drops
// the answer when no SUPL engine is attached.
void LxEngineSuplAdapterImpl::AnswerPosition(const LxSuplEnginePosition* position) {
    if (supl_ != nullptr) {
        supl_->OnPosition(position);
    }
}

void LxEngineSuplAdapterImpl::AnswerAssistance(const LxSuplRequestedAssist* request) {
    if (supl_ != nullptr) {
        supl_->OnRequestAssistanceData(request);
    }
}

void LxEngineSuplAdapterImpl::AnswerMeasurements(const LxSuplGpsMeasurements* measurements) {
    if (supl_ != nullptr) {
        supl_->OnReportGpsMeasurements(measurements);
    }
}

void LxEngineSuplAdapterImpl::AnswerLocationInfo(const LxSuplLocationInfo* info) {
    if (supl_ != nullptr) {
        supl_->OnReportLocationInfo(info);
    }
}

void LxEngineSuplAdapterImpl::AnswerAidingReceived(uint32_t bits) {
    if (supl_ != nullptr) {
        supl_->OnAidingReceived(bits);
    }
}

LxSuplReporter* LxEngineSuplAdapterImpl::Reporter() const {
    return supl_ != nullptr ? supl_->GetReporter() : nullptr;
}

void LxEngineSuplAdapterImpl::SetLogMode(int mode) {
    if (supl_ != nullptr) {
        supl_->HostView().SetLogMode(mode);
    }
}

int LxEngineSuplAdapterImpl::TakenSlots() const {
    int taken = 0;
    for (const Slot& slot : slots_) {
        taken += slot.free ? 0 : 1;
    }
    return taken;
}

// Finds a slot without reserving it; it becomes taken in Start. A result of -1 means that all
// kSlots requests are still running, and it must not be used as an index.
int LxEngineSuplAdapterImpl::FreeSlot() const {
    for (int i = 0; i < kSlots; ++i) {
        if (slots_[i].free) {
            return i;
        }
    }
    return -1;
}

// Hands a built request to the engine and books it in the slot, which must be free. It returns
// false, leaving the slot free, when the request could not be made or there is no engine. True
// means only that the engine was asked: a refusal arrives through the request's start callback.
bool LxEngineSuplAdapterImpl::Start(int slot, LxRequest* request) {
    if (request == nullptr || engine_ == nullptr) {
        return false;
    }
    // Both must be set before StartRequest, because a callback may run inside that call and finds
    // the adapter only through the user data.
    request->SetOnStop(&LxReqOnStop);
    request->SetUserData(reinterpret_cast<uintptr_t>(this));
    // Taken before the engine sees it: a start that fails at once frees it.
    slots_[slot].free = false;
    slots_[slot].request = request;
    engine_->StartRequest(request);
    return true;
}

// Frees the slot that holds this request. An unknown or already released request changes nothing,
// so a stop callback arriving after a failed start or after EndSession does no harm.
void LxEngineSuplAdapterImpl::Release(LxRequest* request) {
    for (Slot& slot : slots_) {
        if (!slot.free && slot.request == request) {
            slot.free = true;
            slot.request = nullptr;
            return;
        }
    }
}

// Keeps a copy of the assistance request for the next RequestAiding, which then uses its bits
// instead of asking the engine what it needs.
void LxEngineSuplAdapterImpl::KeepRequest(const LxSuplAssistRequest& request) {
    stored_ = request;
    requestStored_ = true;
    method_ = kNoPosition;
}

// The first non-null manager is kept and later ones are ignored. Until one is set, busy refusals
// are not retried.
void LxEngineSuplAdapterImpl::SetTimerManager(ITimerManager* timers) {
    if (timers == nullptr || haveTimers_) {
        return;
    }
    retryTimer_.SetTimerManager(timers);
    haveTimers_ = true;
}

// Cancels the pending retry and stops the running requests. The retry state is cleared first, so
// that a refusal or timer call arriving during the teardown cannot start a new request.
void LxEngineSuplAdapterImpl::EndSession() {
    retry_ = Retry::kNone;
    retriesLeft_ = 0;
    measurement_ = nullptr;
    aidingQuery_ = nullptr;
    if (haveTimers_) {
        retryTimer_.Disarm();
    }
    for (Slot& slot : slots_) {
        // The slot is emptied before StopRequest is called: the stop callback may run inside that
        // call and then finds nothing left to release.
        LxRequest* request = slot.request;
        const bool taken = !slot.free;
        slot.free = true;
        slot.request = nullptr;
        if (taken && request != nullptr && engine_ != nullptr) {
            engine_->StopRequest(request);
        }
    }
}

// Without a QoP the last valid position is returned at once, or null if there is none. With one, a
// new single fix is requested, and its result or start failure is answered through LxReqOnPosition
// or LxReqOnPositionStart.
void LxEngineSuplAdapterImpl::RequestPosition(int /*posMethod*/, const LxSuplQoP* qop) {
    if (qop == nullptr) {
        AnswerPosition(positionValid_ ? &last_ : nullptr);
        return;
    }
    // The QoP carries a coded accuracy, while the engine wants whole metres: code 19 becomes 51.
    const int32_t accuracy = static_cast<int32_t>(HorizontalMetres(qop->horacc));
    // When the QoP sets no age limit, the largest 16-bit value stands in for it.
    const uint16_t maxAge =
        qop->maxLocAgePresent ? static_cast<uint16_t>(qop->maxLocAge) : uint16_t{65535};
    const int slot = FreeSlot();
    if (slot < 0) {
        AnswerPosition(nullptr);
        return;
    }
    LxRequest* request =
        LxRequest::MakePosReqSingle(0, accuracy, maxAge, &LxReqOnPositionStart, nullptr, 0);
    if (request != nullptr) {
        request->SetOnResponse(&LxReqOnPosition);
        Start(slot, request);
    }
}

// Answers which assistance to ask for. A request kept by KeepRequest is used once and answered
// immediately; otherwise the engine is queried and the answer follows from LxReqOnAid.
void LxEngineSuplAdapterImpl::RequestAiding(int posMethod) {
    // Set before Aid runs, because BuildRequestedAssistance filters the bits by this method.
    method_ = posMethod;
    if (requestStored_) {
        requestStored_ = false;
        Aid(stored_.assistanceBits);
        return;
    }
    const int slot = FreeSlot();
    if (slot < 0) {
        return;
    }
    // The retry budget is filled here and not in StartAidingQuery, which the retry also calls;
    // refilling it there would let a busy engine be asked without end.
    retriesLeft_ = kBusyRetries;
    StartAidingQuery(slot);
}

void LxEngineSuplAdapterImpl::StartAidingQuery(int slot) {
    LxRequest* request = LxRequest::MakeAsstStatReq(&LxReqOnStart, &LxReqOnAid, nullptr, 0);
    // Remembered before Start, since a refusal may come back during that call and OnStartRefused
    // recognises the query by this pointer.
    aidingQuery_ = request;
    Start(slot, request);
}

// Translates the engine's need mask into a SUPL request: bit 0 is acquisition assistance, bit 1
// reference location, bit 2 navigation model, bit 3 reference time. It returns false for a zero
// mask; any other value also adds the GLONASS request.
bool LxEngineSuplAdapterImpl::BuildRequestedAssistance(uint32_t mask,
                                                       LxSuplRequestedAssist& out) const {
    out = LxSuplRequestedAssist{};
    if (mask == 0) {
        return false;
    }
    out.acquisitionAssistanceRequested = (mask >> 0) & 1;
    out.referenceLocationRequested = (mask >> 1) & 1;
    out.navigationModelRequested = (mask >> 2) & 1;
    out.referenceTimeRequested = (mask >> 3) & 1;
    // The positioning method narrows what the mask asks for. With method 1, a mask of 13 (bits 0,
    // 2 and 3) loses acquisition assistance and leaves the navigation model and reference time.
    if (method_ == 0 && !enhanced_) {
        out.referenceLocationRequested = 0;
        out.navigationModelRequested = 0;
    } else if (method_ == 1) {
        out.acquisitionAssistanceRequested = 0;
    }
    if ((mask & 4) != 0) {
        // No satellite list: the SLP sends every navigation model it has.
        out.flags |= LxSuplRequestedAssist::kNavigationModelData;
    }
    AddGlonassRequest(out);
    return true;
}

void LxEngineSuplAdapterImpl::AddGlonassRequest(LxSuplRequestedAssist& out) {
    using G = LxSuplRequestedAssist::GanssGeneric;
    // The flags are added with |= because the caller may already have set kNavigationModelData.
    out.flags |= LxSuplRequestedAssist::kGanssCommon | LxSuplRequestedAssist::kGanssGeneric;
    LxSuplRequestedAssist::GanssCommon& c = out.ganssCommon;
    c.ganssReferenceTime = 1;
    c.ganssIonosphericModel = 1;
    c.ganssAdditionalIonosphericModelForDataID00 = 1;
    c.ganssAdditionalIonosphericModelForDataID11 = 1;
    c.ganssEarthOrientationParameters = 1;
    out.ganssGenericCount = 1;
    G& g = out.ganssGeneric[0];
    // The entry is reset before filling, so that only the parts set below are requested.
    g = G{};
    g.ganssId = kGanssGlonass;
    g.ganssRealTimeIntegrity = 1;
    g.ganssAlmanac = 1;
    g.ganssUTCModel = 1;
    g.ganssAuxiliaryInformation = 1;
    g.flags = G::kDifferentialCorrection | G::kNavigationModelData | G::kTimeModels |
              G::kExtendedEphemeris;
    g.ganssDifferentialCorrection = 7;
    g.ganssNavigationModelData = G::NavData{};  // everything the SLP has
    g.ganssTimeModels = 9;
    g.ganssExtendedEphemeris = 255;
}

// Answers null when nothing is needed. The record lives on this stack frame, so the pointer passed
// on is valid only during the call.
void LxEngineSuplAdapterImpl::Aid(uint32_t mask) {
    LxSuplRequestedAssist record;
    const bool any = BuildRequestedAssistance(mask, record);
    AnswerAssistance(any ? &record : nullptr);
}

void LxEngineSuplAdapterImpl::RequestMeasurement(const LxSuplMethod& method) {
    const int slot = FreeSlot();
    if (slot < 0) {
        return;
    }
    // The fix start is reported here and not in StartMeasurement, so a busy retry does not report
    // a second start for the same fix.
    if (LxSuplReporter* reporter = Reporter()) {
        reporter->ReportFixStart(0);
    }
    retriesLeft_ = kBusyRetries;
    StartMeasurement(method, slot);
}

// Builds and starts the request for both the first attempt and a retry. Method 1 asks for raw
// measurements, answered by LxReqOnMeasurement; other methods ask for a position, answered by
// LxReqOnResponse.
void LxEngineSuplAdapterImpl::StartMeasurement(const LxSuplMethod& method, int slot) {
    const int32_t accuracy =
        method.accuracyPresent ? static_cast<int32_t>(HorizontalMetres(method.accuracy)) : 50;
    // The response time is a power of two in seconds: 5 gives 32 s, and anything above 7 is held
    // at 128 s. An exponent of 0 is replaced by 16 s.
    const int exponent = method.measureResponseTime;
    const int16_t seconds =
        exponent == 0 ? int16_t{16} : static_cast<int16_t>(1 << (exponent > 7 ? 7 : exponent));
    LxRequest* request = nullptr;
    if (method.method != 1) {
        SetLogMode(1);
        request = LxRequest::MakePosReqSingle(seconds, accuracy, 0, &LxReqOnStart, nullptr, 0);
        if (request != nullptr) {
            request->SetOnResponse(&LxReqOnResponse);
        }
    } else {
        SetLogMode(0);
        request = LxRequest::MakeMeasReqSingle(seconds, accuracy, enhanced_ ? 1 : 0, &LxReqOnStart,
                                               &LxReqOnMeasurement, nullptr, 0, coarse_ ? 1 : 0);
    }
    // The request and its method are recorded before Start, so that a refusal arriving during the
    // call can be matched and repeated with the same parameters.
    measurement_ = request;
    measurementMethod_ = method;
    Start(slot, request);
}

// The engine refuses a request while its receiver goes to sleep, a matter of
// milliseconds after its last request ended; the session is left waiting for
// the answer, so the adapter asks again.
void LxEngineSuplAdapterImpl::OnStartRefused(LxRequest* request, int32_t error) {
    // The kind of request must be worked out before Forget clears the pointers it is compared
    // with. Requests from RequestPosition match neither pointer and are therefore not retried;
    // their failure has already been answered.
    Retry what = Retry::kNone;
    if (request == measurement_) {
        what = Retry::kMeasurement;
    } else if (request == aidingQuery_) {
        what = Retry::kAiding;
    }
    Forget(request);
    if (what == Retry::kNone || error != kStartBusy || !haveTimers_ || retriesLeft_ <= 0) {
        return;
    }
    // Each retry uses up one unit of the budget, so a request is tried at most kBusyRetries times
    // after the first attempt.
    --retriesLeft_;
    retry_ = what;
    LxSuplEngine::Log(7, kZone, "LxRequest busy, asking again in %d ms", kBusyRetryMs);
    // Asking again from the timer also gives LxReqOnStart time to release the refused request's
    // slot, which happens only after this function returns.
    retryTimer_.Arm(kBusyRetryMs);
}

void LxEngineSuplAdapterImpl::RetryBusy() {
    // The pending retry is taken and cleared before anything is started: a new refusal during the
    // start records its own retry, which a later reset would wipe out. After EndSession it is
    // kNone, and a late call does nothing.
    const Retry what = retry_;
    retry_ = Retry::kNone;
    const int slot = FreeSlot();
    if (what == Retry::kNone || slot < 0) {
        return;
    }
    if (what == Retry::kMeasurement) {
        StartMeasurement(measurementMethod_, slot);
        return;
    }
    StartAidingQuery(slot);
}

void LxEngineSuplAdapterImpl::LxReqOnStart(LxRequest* request, int32_t error) {
    LxSuplEngine::Log(7, kZone, "LxEngineSuplAdapter::LxReqOnStart(%p, %d)",
                      static_cast<void*>(request), static_cast<int>(error));
    LxEngineSuplAdapterImpl* self = AdapterOf(request);
    if (error == 0) {
        LxSuplEngine::Log(7, kZone, "LxRequest started OK");
        // The pointer served only to recognise a refusal, so it is dropped once the start
        // succeeds. The slot stays taken until the request stops.
        if (self != nullptr) {
            self->Forget(request);
        }
        return;
    }
    LxSuplEngine::Log(7, kZone, "LxRequest failed to start");
    if (self != nullptr) {
        self->OnStartRefused(request, error);
    }
    // A request that never started is passed through the stop path to give back its slot.
    LxReqOnStop(request, 0);
}

// Start callback for RequestPosition. Because such a request is not repeated, a failure is
// answered with null at once and the stored position is invalidated; the common start handling
// then frees the slot.
void LxEngineSuplAdapterImpl::LxReqOnPositionStart(LxRequest* request, int32_t error) {
    LxSuplEngine::Log(7, kZone, "LxEngineSuplAdapter::LxReqOnPositionStart(%p, %d)",
                      static_cast<void*>(request), static_cast<int>(error));
    LxEngineSuplAdapterImpl* self = AdapterOf(request);
    if (error != 0 && self != nullptr) {
        self->positionValid_ = false;
        self->AnswerPosition(nullptr);
    }
    LxReqOnStart(request, error);
}

void LxEngineSuplAdapterImpl::LxReqOnStop(LxRequest* request, int32_t /*reason*/) {
    LxSuplEngine::Log(7, kZone, "LxEngineSuplAdapter::LxReqOnStop(%p)",
                      static_cast<void*>(request));
    if (LxEngineSuplAdapterImpl* self = AdapterOf(request)) {
        self->Release(request);
        self->Forget(request);
    }
}

// The engine's request objects are reused: one that started or ended must
// not be taken later for the measurement or query it once was.
void LxEngineSuplAdapterImpl::Forget(const LxRequest* request) {
    if (request == measurement_) {
        measurement_ = nullptr;
    }
    if (request == aidingQuery_) {
        aidingQuery_ = nullptr;
    }
}

void LxEngineSuplAdapterImpl::FillPosition(const LxPeFixReport& fix, LxSuplPosition& out) const {
    out = LxSuplPosition{};
    out.flags =
        LxSuplPosition::kUncertainty | LxSuplPosition::kConfidence | LxSuplPosition::kAltitude;
    out.latitude = fix.latitudeDeg;
    out.longitude = fix.longitudeDeg;
    // The engine gives a single accuracy radius, so both axes of the uncertainty ellipse get the
    // same code and the orientation has no effect.
    out.uncertaintySemiMajor = HorizontalCode(fix.estimatedAccuracyM);
    out.uncertaintySemiMinor = out.uncertaintySemiMajor;
    out.orientationMajorAxis = 0;
    out.confidence = 67;
    // Altitude is cut toward zero to whole metres, 1234.9 becoming 1234, and limited to the 16-bit
    // range, because converting an out-of-range double to int16_t is undefined.
    const double altitude = std::trunc(fix.altitudeM);
    out.altitude = static_cast<int16_t>(altitude < -32768.0  ? -32768.0
                                        : altitude > 32767.0 ? 32767.0
                                                             : altitude);
    out.altitudeFlags = 1;
    out.uncertaintyAltitude = VerticalCode(fix.altitudeAccuracyM);
}

void LxEngineSuplAdapterImpl::LxReqOnPosition(LxRequest* request, const LxPeFixReport* fix) {
    const bool valid = fix != nullptr && fix->fixValid != 0;
    LxSuplEngine::Log(7, kZone, "LxEngineSuplAdapter::LxReqOnPosition(%p, %s)",
                      static_cast<void*>(request), valid ? "valid" : "invalid");
    LxEngineSuplAdapterImpl* self = AdapterOf(request);
    if (self == nullptr) {
        return;
    }
    // An invalid fix also discards the stored position, so a later RequestPosition without a QoP
    // answers null instead of an outdated place.
    if (!valid) {
        self->positionValid_ = false;
        self->AnswerPosition(nullptr);
        return;
    }
    self->last_ = LxSuplEnginePosition{};
    // The remainders keep each field to two digits, so the text has a fixed length of twelve
    // digits and a Z: 5 March 2024, 07:08:09 becomes 240305070809Z.
    snprintf(self->last_.utcTime, sizeof(self->last_.utcTime), "%02d%02d%02d%02d%02d%02dZ",
             fix->utc.year % 100, fix->utc.month % 100, fix->utc.day % 100, fix->utc.hour % 100,
             fix->utc.minute % 100, fix->utc.second % 100);
    self->FillPosition(*fix, self->last_.position);
    self->positionValid_ = true;
    self->AnswerPosition(&self->last_);
}

// Writes one comma-separated line: time, latitude, longitude, the horizontal accuracy twice, a
// constant 0, altitude and vertical accuracy, the last five rounded to whole numbers. A fix might
// read 20240305070809.250,48.100000,11.500000,12,12,0,520,20.
void LxEngineSuplAdapterImpl::WriteFixEvent(const LxPeFixReport& fix, double verticalM) {
    LxSuplReporter* reporter = Reporter();
    if (reporter == nullptr) {
        return;
    }
    char text[1024] = {};
    snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d.%03d,%f,%f,%0.f,%0.f,%0.f,%0.f,%0.f",
             fix.utc.year, fix.utc.month, fix.utc.day, fix.utc.hour, fix.utc.minute, fix.utc.second,
             fix.utc.millisecond, fix.latitudeDeg, fix.longitudeDeg, fix.estimatedAccuracyM,
             fix.estimatedAccuracyM, 0.0, fix.altitudeM, verticalM);
    reporter->WriteEvent(kFixEvent, text, strlen(text));
}

// Result of a position request made by StartMeasurement. The session is answered first, then the
// fix end is reported and the event line is written; the event follows on failure too.
void LxEngineSuplAdapterImpl::LxReqOnResponse(LxRequest* request, const LxPeFixReport* fix) {
    const bool valid = fix != nullptr && fix->fixValid != 0;
    LxSuplEngine::Log(7, kZone, "LxEngineSuplAdapter::LxReqOnResponse(%p, %s)",
                      static_cast<void*>(request), valid ? "valid" : "invalid");
    LxEngineSuplAdapterImpl* self = AdapterOf(request);
    if (self == nullptr) {
        return;
    }
    LxSuplReporter* reporter = self->Reporter();
    if (!valid || static_cast<int>(fix->fixType) == kFixKindNone) {
        self->AnswerLocationInfo(nullptr);
        if (reporter != nullptr) {
            reporter->ReportFixEnd(kFixWithoutPosition);
        }
    } else {
        LxSuplLocationInfo info;
        info.flags = 1;
        info.refFrame = 65535;
        // The time of week is reduced to a four-hour window of 14,400,000 ms: 100,000,000 ms
        // becomes 13,600,000.
        info.gpsTOW = fix->gpsTime.msOfWeek % 14400000u;
        info.fixType = 1;
        self->FillPosition(*fix, info.position);
        self->AnswerLocationInfo(&info);
        if (reporter != nullptr) {
            reporter->ReportFixEnd(kFixWithPosition);
        }
    }
    if (fix != nullptr) {
        self->WriteFixEvent(*fix, fix->altitudeAccuracyM);
    } else {
        // With no report at all, a zeroed one is written so that the event line still appears. An
        // invalid report that does exist is written with its own values.
        LxPeFixReport none;
        memset(static_cast<void*>(&none), 0, sizeof(none));
        self->WriteFixEvent(none, 0.0);
    }
}

// Result of a raw measurement request. A null or empty set is answered with null; otherwise the
// satellites are copied into a single measurement set.
void LxEngineSuplAdapterImpl::LxReqOnMeasurement(LxRequest* request, const LxMsaMeasReport* set) {
    const uint32_t count = set != nullptr ? set->count : 0;
    LxSuplEngine::Log(7, kZone, "LxEngineSuplAdapter::LxReqOnMeasurement(%p, %d)",
                      static_cast<void*>(request), static_cast<int>(count));
    LxEngineSuplAdapterImpl* self = AdapterOf(request);
    if (self == nullptr) {
        return;
    }
    LxSuplReporter* reporter = self->Reporter();
    if (count == 0) {
        if (reporter != nullptr) {
            reporter->ReportFixEnd(kFixWithoutPosition);
        }
        self->AnswerMeasurements(nullptr);
        return;
    }
    LxSuplGpsMeasurements record;
    record.setCount = 1;
    LxSuplGpsMeasurements::Set& out = record.sets[0];
    // The engine supplies this time already reduced to the four-hour window, so no remainder is
    // taken here as in LxReqOnResponse.
    out.gpsTOW = set->msOfWeekMod14400000;
    // The reported count is limited to the entry array's capacity, and satCount takes the limited
    // number so that it agrees with the entries filled in.
    const uint32_t sats =
        count < LxMsaMeasReport::kMaxEntries ? count : LxMsaMeasReport::kMaxEntries;
    out.satCount = static_cast<uint8_t>(sats);
    for (uint32_t i = 0; i < sats; ++i) {
        const LxMsaMeasReport::Entry& e = set->entries[i];
        LxSuplGpsMeasurements::Set::Sat& s = out.sats[i];
        s.satelliteID = static_cast<uint8_t>(e.satelliteId);
        s.cNo = static_cast<uint8_t>(e.cn0DbHz);
        s.doppler = static_cast<int16_t>(e.doppler);
        s.wholeChips = static_cast<uint16_t>(e.wholeChips);
        s.fracChips = static_cast<uint16_t>(e.fractionalChips);
        s.mpathIndic = e.multipath;
        s.pseuRangeRMSErr = e.rmsErrorIndex;
    }
    if (reporter != nullptr) {
        reporter->ReportFixEnd(kFixWithPosition);
    }
    self->AnswerMeasurements(&record);
}

void LxEngineSuplAdapterImpl::LxReqOnAid(LxRequest* request, const LxAsstStatus* status) {
    // The aiding mask is the first word of the assistance status.
    uint32_t mask = 0;
    // A null status leaves the mask at zero, which Aid turns into a null answer, so the session is
    // told even when the engine has no status to give.
    if (status != nullptr) {
        memcpy(&mask, status, sizeof(mask));
    }
    LxSuplEngine::Log(7, kZone, "LxEngineSuplAdapter::LxReqOnAid(%p, %08X)",
                      static_cast<void*>(request), mask);
    if (LxEngineSuplAdapterImpl* self = AdapterOf(request)) {
        self->Aid(mask);
    }
}

// Takes the position that the SUPL session ended with, or null if it ended without one. A position
// is turned into an engine fix report, logged, and given to the engine as its fix status.
void LxEngineSuplAdapterImpl::lxcb_supl_ReportFromSuplEnd(const LxSuplEnginePosition* position,
                                                          const int* /*status*/) {
    LxSuplEngine::Log(7, kZone, "lxcb_supl_ReportFromSuplEnd()");
    LxSuplReporter* reporter = Reporter();
    if (position == nullptr) {
        if (reporter != nullptr) {
            // The missing fix is reported only in positioning mode 1. InjectAcquisitionAssistance
            // sets that mode, while the navigation models set mode 2.
            if (reporter->GetPositioningMode() == 1) {
                reporter->ReportFixEnd(kFixWithoutPosition);
            }
            if (reporter->GetSessionKind() == 2) {
                reporter->WriteEvent(kFixEvent, nullptr, 0);
                reporter->EndNetworkActivity(0, 0);
            }
        }
        return;
    }
    LxPeFixReport fix;
    memset(static_cast<void*>(&fix), 0, sizeof(fix));
    fix.fixValid = 1;
    fix.fixType = kExternalFix;
    const char* t = position->utcTime;
    // The text is read as YYMMDDhhmmss. A pair that is not two digits counts as 0, so a damaged
    // year becomes 2000 and a damaged month becomes 0.
    const int fields[6] = {Pair(t, 0), Pair(t, 2), Pair(t, 4), Pair(t, 6), Pair(t, 8), Pair(t, 10)};
    fix.utc.year = static_cast<uint16_t>(2000 + (fields[0] < 0 ? 0 : fields[0]));
    fix.utc.month = static_cast<uint16_t>(fields[1] < 0 ? 0 : fields[1]);
    fix.utc.day = static_cast<uint16_t>(fields[2] < 0 ? 0 : fields[2]);
    fix.utc.hour = static_cast<uint16_t>(fields[3] < 0 ? 0 : fields[3]);
    fix.utc.minute = static_cast<uint16_t>(fields[4] < 0 ? 0 : fields[4]);
    fix.utc.second = static_cast<uint16_t>(fields[5] < 0 ? 0 : fields[5]);
    const LxSuplPosition& p = position->position;
    fix.latitudeDeg = p.latitude;
    fix.longitudeDeg = p.longitude;
    if (p.flags & LxSuplPosition::kAltitude) {
        fix.altitudeM = p.altitude;
    }
    // Only the semi-major axis is used, which makes the radius cover the longer side of the
    // ellipse. Without an uncertainty, 10 km is assumed.
    fix.estimatedAccuracyM = (p.flags & LxSuplPosition::kUncertainty)
                                 ? HorizontalMetres(p.uncertaintySemiMajor)
                                 : 10000.0;
    fix.hdop = 1.0;
    fix.secondAccuracyM = 3000.0;
    fix.altitudeAccuracyM = 1000.0;
    fix.timeUncertaintyUs = 2000000;
    if (reporter != nullptr) {
        reporter->ReportNetworkEvent(0x10000000, 701);
        reporter->SetPositioningMode(1);
        reporter->ReportFixEnd(kFixWithPosition);
        WriteFixEvent(fix, 1000.0);
        if (reporter->GetSessionKind() == 2) {
            reporter->EndNetworkActivity(0, 0);
        }
    }
    // The engine receives the fix even when there is no reporter to log it.
    if (engine_ != nullptr) {
        engine_->SetFixStatus(&fix);
    }
}

// Common last step of the Inject functions: tells the session that aiding arrived and logs the
// given mask and code. It does not depend on the engine, so it also runs when none is attached.
void LxEngineSuplAdapterImpl::Injected(uint32_t mask, int32_t code) {
    AnswerAidingReceived(1);
    if (LxSuplReporter* reporter = Reporter()) {
        reporter->ReportNetworkEvent(mask, code);
    }
}

void LxEngineSuplAdapterImpl::InjectReferenceTime(const LxSuplReferenceTime& time) {
    // GPS time goes in as GPS time: the calendar form is UTC and would add
    // the leap seconds. The GSM time is not used.
    LxAsstTimeRecord record{};
    record.week = time.gpsWeek;
    // A gpsTOW of 1000 becomes 80,000 ms. The largest RRLP value, 7,559,999, gives 604,799,920 ms,
    // just under one week and well within 32 bits.
    record.msOfWeek = time.gpsTOW * kTowUnitMs;
    if (time.towAssistPresent != 0) {
        const uint32_t count = time.towAssistCount < LxAsstTimeRecord::kMaxTowAssist
                                   ? time.towAssistCount
                                   : LxAsstTimeRecord::kMaxTowAssist;
        for (uint32_t i = 0; i < count; ++i) {
            const LxSuplReferenceTime::Tow& t = time.towAssist[i];
            record.svs[i] = static_cast<uint16_t>(t.satelliteID + 1);  // RRLP ids are PRN - 1
            record.towAssist[i] =
                LxAsstTowAssist{t.tlmWord, t.antiSpoof, t.alert, t.tlmRsvdBits, 1};
        }
        // The count is set only when TOW assistance is present; otherwise it stays zero and the
        // satellite arrays carry nothing.
        record.svCount = static_cast<int32_t>(count);
    }
    if (engine_ != nullptr) {
        engine_->SetAsstTime(&record, 1000);
    }
    Injected(0x2000, 334);
}

void LxEngineSuplAdapterImpl::InjectReferenceLocation(const LxSuplPosition& position) {
    LxAsstPosRecord record{};
    record.latitudeDeg = position.latitude;
    record.longitudeDeg = position.longitude;
    const bool altitude = (position.flags & LxSuplPosition::kAltitude) != 0;
    record.altitudeM = altitude ? position.altitude : 0.0;
    // The ellipse is reduced to a circle with its semi-major radius. A missing uncertainty is
    // passed as 0, not as a guessed radius.
    record.horizontalAccuracyM = (position.flags & LxSuplPosition::kUncertainty)
                                     ? HorizontalMetres(position.uncertaintySemiMajor)
                                     : 0.0;
    // The vertical accuracy needs both an altitude and bit 0 of altitudeFlags, the bit
    // FillPosition sets in the other direction. Code 28 gives about 44.8 m.
    record.verticalAccuracyM = altitude && (position.altitudeFlags & 1)
                                   ? VerticalMetres(position.uncertaintyAltitude)
                                   : 0.0;
    if (engine_ != nullptr) {
        engine_->SetAsstPos(&record, 0);
    }
    Injected(0x1000, 362);
}

void LxEngineSuplAdapterImpl::InjectAcquisitionAssistance(const LxSuplAcquisitionAssist& acq) {
    const int count = acq.count < kMaxAcquisitionSats ? acq.count : kMaxAcquisitionSats;
    LxAcqRecord record;
    Packer out(record.bytes, sizeof(record.bytes));
    // The explicit template types fix each field's width, whatever the source type. After a 6-byte
    // header each satellite takes twelve 2-byte fields, so the second begins at byte 30; changing
    // the order or a width moves everything behind it.
    out.Put<uint16_t>(static_cast<uint16_t>(count));
    out.Put<uint32_t>(acq.gpsTOW * kTowUnitMs);
    for (int i = 0; i < count; ++i) {
        const LxSuplAcquisitionAssist::Sat& s = acq.sats[i];
        out.Put<uint16_t>(s.svid);
        out.Put<int16_t>(s.doppler0);
        out.Put<uint16_t>(s.doppler1);
        out.Put<uint16_t>(s.dopplerUncertainty);
        out.Put<uint16_t>(s.codePhase);
        out.Put<uint16_t>(s.intCodePhase);
        out.Put<uint16_t>(s.gpsBitNumber);
        out.Put<uint16_t>(static_cast<uint16_t>(s.codePhaseSearchWindow));
        out.Put<uint16_t>(s.azimuth);
        out.Put<uint16_t>(s.elevation);
        // The two low flag bits are spread into separate 16-bit words: flags of 2 writes 0 and
        // then 1.
        out.Put<uint16_t>(s.flags & 1);
        out.Put<uint16_t>((s.flags >> 1) & 1);
    }
    // Packer drops what does not fit without a sign, so the full layout is checked against the
    // record at compile time.
    static_assert(2 + 4 + kMaxAcquisitionSats * 24 <= sizeof(LxAcqRecord::bytes));
    if (engine_ != nullptr) {
        engine_->SetAsstAcq(&record);
    }
    Injected(0x8000, 392);
    if (LxSuplReporter* reporter = Reporter()) {
        reporter->SetPositioningMode(1);
    }
}

void LxEngineSuplAdapterImpl::InjectAlmanac(const LxSuplAlmanac& almanac) {
    const int count = almanac.count < 64 ? almanac.count : 64;
    // The engine takes one 32-byte record per satellite. Without an engine the loop is skipped,
    // and the delivery is reported once for the whole almanac, not per satellite.
    for (int i = 0; i < count && engine_ != nullptr; ++i) {
        const LxSuplAlmanac::Sat& s = almanac.sats[i];
        LxAsstAlmRecord record;
        Packer out(record.bytes, sizeof(record.bytes));
        out.Put<uint8_t>(s.satelliteID);
        out.Put<uint16_t>(s.almanacE);
        out.Put<uint8_t>(s.alamanacToa);
        out.Put<int16_t>(s.almanacKsii);
        out.Put<int16_t>(s.almanacOmegaDot);
        out.Put<uint32_t>(s.almanacAPowerHalf);
        out.Put<int32_t>(s.almanacOmega0);
        out.Put<int32_t>(s.almanacW);
        out.Put<int32_t>(s.almanacM0);
        out.Put<int16_t>(s.almanacAF1);
        out.Put<int16_t>(s.almanacAF0);
        // The almanac week belongs to the whole message but is repeated in each satellite's
        // record.
        out.Put<uint16_t>(static_cast<uint16_t>(almanac.alamanacWNa));
        out.Put<uint16_t>(s.almanacSVhealth);
        engine_->SetAsstAlm(&record);
    }
    Injected(0x10000, 419);
}

void LxEngineSuplAdapterImpl::InjectGlonassAlmanac(const LxSuplGlonassAlmanac& almanac) {
    LxGlnsAlmRecord record;
    // A plain byte copy is enough because the struct's layout is checked against the record at the
    // top of the file.
    memcpy(record.bytes, &almanac, sizeof(record.bytes));
    if (engine_ != nullptr) {
        engine_->SetAsstAlm(&record);
    }
    Injected(0x10000, 436);
}

void LxEngineSuplAdapterImpl::InjectNavigationModel(const LxSuplNavigationModel& model) {
    const int count = model.count < 16 ? model.count : 16;
    for (int i = 0; i < count && engine_ != nullptr; ++i) {
        const LxSuplNavigationModel::Sat& sat = model.sats[i];
        if (sat.satStatus != 1 && sat.satStatus != 3) {
            continue;  // the engine keeps the model it has
        }
        const LxSuplEphemeris& e = sat.ephemeris;
        // The engine reads these 32-bit words by position: three leading words, then 32 ephemeris
        // fields, so the order must not change. Signed fields are widened with their sign, a Tgd
        // of -5 becoming 0xFFFFFFFB; the casts are needed because a braced list refuses implicit
        // narrowing from signed values.
        const uint32_t fields[] = {
            sat.satelliteID,
            0,
            0,
            e.ephemCodeOnL2,
            e.ephemURA,
            e.ephemSVhealth,
            e.ephemIODC,
            e.ephemL2Pflag,
            e.reserved1,
            e.reserved2,
            e.reserved3,
            e.reserved4,
            static_cast<uint32_t>(int32_t{e.ephemTgd}),
            e.ephemToc,
            static_cast<uint32_t>(int32_t{e.ephemAF2}),
            static_cast<uint32_t>(int32_t{e.ephemAF1}),
            static_cast<uint32_t>(e.ephemAF0),
            static_cast<uint32_t>(int32_t{e.ephemCrs}),
            static_cast<uint32_t>(int32_t{e.ephemDeltaN}),
            static_cast<uint32_t>(e.ephemM0),
            static_cast<uint32_t>(int32_t{e.ephemCuc}),
            e.ephemE,
            static_cast<uint32_t>(int32_t{e.ephemCus}),
            e.ephemAPowerHalf,
            e.ephemToe,
            e.ephemFitFlag,
            e.ephemAODA,
            static_cast<uint32_t>(int32_t{e.ephemCic}),
            static_cast<uint32_t>(e.ephemOmegaA0),
            static_cast<uint32_t>(int32_t{e.ephemCis}),
            static_cast<uint32_t>(e.ephemI0),
            static_cast<uint32_t>(int32_t{e.ephemCrc}),
            static_cast<uint32_t>(e.ephemW),
            static_cast<uint32_t>(e.ephemOmegaADot),
            static_cast<uint32_t>(int32_t{e.ephemIDot}),
        };
        static_assert(sizeof(fields) / sizeof(fields[0]) == 3 + 32);
        // Zeroed first, so any words beyond the 35 copied do not hold leftover data.
        LxAsstEphRecord record{};
        static_assert(sizeof(fields) <= sizeof(record.words));
        memcpy(record.words, fields, sizeof(fields));
        engine_->SetAsstEph(&record);
    }
    Injected(0x4000, 506);
    if (LxSuplReporter* reporter = Reporter()) {
        reporter->SetPositioningMode(2);
    }
}

void LxEngineSuplAdapterImpl::InjectGlonassNavigationModel(const LxSuplGlonassNavModel& model) {
    LxGlnsEphRecord record;
    memcpy(record.bytes, &model, sizeof(record.bytes));
    if (engine_ != nullptr) {
        engine_->SetAsstEph(&record);
    }
    Injected(0x4000, 523);
    if (LxSuplReporter* reporter = Reporter()) {
        reporter->SetPositioningMode(2);
    }
}

void LxEngineSuplAdapterImpl::InjectIonosphericModel(const LxSuplIonosphericModel& iono) {
    LxIonoRecord record;
    // The four alfa terms come first, then the four beta terms, one byte each; negative values
    // keep their bit pattern in the copy.
    const int8_t values[8] = {iono.alfa0, iono.alfa1, iono.alfa2, iono.alfa3,
                              iono.beta0, iono.beta1, iono.beta2, iono.beta3};
    memcpy(record.bytes, values, sizeof(record.bytes));
    if (engine_ != nullptr) {
        engine_->SetAsstIono(&record);
    }
    Injected(0x10000, 543);
}

void LxEngineSuplAdapterImpl::InjectUtcModel(const LxSuplUtcModel& utc) {
    LxUtcRecord record;
    Packer out(record.bytes, sizeof(record.bytes));
    // The layout puts A1 before A0. The leap-second counts and the day number are written as
    // signed bytes.
    out.Put<int32_t>(utc.utcA1);
    out.Put<int32_t>(utc.utcA0);
    out.Put<uint8_t>(utc.utcTot);
    out.Put<uint8_t>(utc.utcWNt);
    out.Put<int8_t>(utc.utcDeltaTls);
    out.Put<uint8_t>(utc.utcWNlsf);
    out.Put<int8_t>(utc.utcDN);
    out.Put<int8_t>(utc.utcDeltaTlsf);
    if (engine_ != nullptr) {
        engine_->SetAsstUtc(&record);
    }
    Injected(0x10000, 562);
}

void LxEngineSuplAdapterImpl::InjectGlonassUtcModel(const LxSuplGlonassUtcModel& utc) {
    // An unsupported model returns before Injected, so neither the session nor the reporter is
    // told that aiding arrived.
    if (utc.type != 2) {
        LxSuplEngine::Log(7, kZone, "GANSSAddUTCModel type %d is not supported",
                       static_cast<int>(utc.type));
        return;
    }
    // The engine's GLONASS time parameters: the day in the four-year interval,
    // tau_c and the leap-second notice (bits 01 add a second, 11 take one);
    // tau_GPS and N4 do not come with this model.
    lxhost::GlnsTime t{};
    t.Nt = utc.nA;
    t.tauC = utc.tauC;
    t.kpValid = utc.kpPresent;
    // Sign-extends the two-bit notice: 0 and 1 stay as they are, 2 becomes -2, and 3 becomes -1,
    // the removed second.
    t.kp = static_cast<int8_t>((utc.kp & 2u) != 0 ? utc.kp - 4 : utc.kp);
    LxGlnsUtcRecord record;
    lxhost::PackImage(t, &record);
    if (engine_ != nullptr) {
        engine_->SetAsstUtc(&record);
    }
    Injected(0x10000, 591);
}

}  // namespace velmora
