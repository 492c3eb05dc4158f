/*
 * Wraps the real host so that a session's calls leave a trace before or after being forwarded.
 * Connection requests, location requests and written PDUs also feed the activity reporter, when
 * the host has one. The object doubles as the session's timer: CreateTimer hands out the view
 * itself, and Arm and Disarm pass through to the platform timer kept in timer_.
 */
#include "supl/engine/LxSuplHostView.h"

#include "supl/engine/LxSuplLog.h"

namespace velmora {

static void report(LxSuplHal& host, uint32_t mask, int32_t code) {
    if (LxSuplReporter* r = host.GetReporter()) {
        r->ReportNetworkEvent(mask, code);
    }
}

void* LxSuplHostView::MemAlloc(size_t size) {
    void* block = host_.MemAlloc(size);
    // Logged after the call because the line shows the returned address; the other forwarding
    // methods mostly log first.
    LxSuplLog::Log(7, kSuplZoneEngine, "LxSuplHal::MemAlloc(%d) returns %p", static_cast<int>(size),
                   block);
    return block;
}

void LxSuplHostView::MemFree(void* block) {
    LxSuplLog::Log(7, kSuplZoneEngine, "LxSuplHal::MemFree(%p)", block);
    host_.MemFree(block);
}

// Forwarded without a trace line of its own, as this call already is a log line.
void LxSuplHostView::Log(int severity, uint32_t zone, const char* format, va_list args) {
    host_.Log(severity, zone, format, args);
}

void LxSuplHostView::Assert(const char* text) {
    host_.Assert(text);
    __builtin_unreachable();
}

void LxSuplHostView::RequestConnection() {
    // Reported ahead of the request, so the event precedes whatever the host does in answer.
    report(host_, 64, 80);
    LxSuplLog::Log(7, kSuplZoneEngine, "LxSuplHal::RequestConnection()");
    host_.RequestConnection();
}

void LxSuplHostView::CloseConnection(const void* status) {
    LxSuplLog::Log(7, kSuplZoneEngine, "LxSuplHal::CloseConnection()");
    host_.CloseConnection(status);
}

int LxSuplHostView::Write(const uint8_t* bytes, size_t length) {
    LxSuplLog::Log(7, kSuplZoneEngine, "LxSuplHal::Write(%d)", static_cast<int>(length));
    LxSuplLog::LogBinary(7, kSuplZoneEngine, bytes, length);
    if (LxSuplReporter* r = host_.GetReporter()) {
        // Log mode 0 is reported as PDU mode 1 and log mode 1 as 2; other values, including the
        // initial 9, give 0. The PDU is reported before the write, so it appears even if the write
        // fails.
        r->WritePdu(PduMode(), bytes, length);
    }
    return host_.Write(bytes, length);
}

LxSuplTimer* LxSuplHostView::CreateTimer() {
    // Overwrites the only pointer to the platform timer, so DestroyTimer must come before a second
    // CreateTimer.
    timer_ = host_.CreateTimer();
    LxSuplLog::Log(7, kSuplZoneEngine, "LxSuplHal::CreateTimer() returns %p",
                   static_cast<void*>(timer_));
    // Returning the view instead of the platform timer is what routes Arm and Disarm through the
    // logging below. A failed creation still shows as null.
    return timer_ != nullptr ? this : nullptr;
}

// The argument is ignored: the caller holds the view's address, which the host never created, so
// timer_ is destroyed instead.
void LxSuplHostView::DestroyTimer(LxSuplTimer*) {
    LxSuplLog::Log(7, kSuplZoneEngine, "LxSuplHal::DestroyTimer(%p)", static_cast<void*>(timer_));
    if (timer_ != nullptr) {
        host_.DestroyTimer(timer_);
        // Cleared so that a repeated destroy does nothing and a later Arm returns 0.
        timer_ = nullptr;
    }
}

void LxSuplHostView::RequestLocationId() {
    report(host_, 1, 130);
    LxSuplLog::Log(7, kSuplZoneEngine, "LxSuplHal::RequestLocationId()");
    host_.RequestLocationId();
}

void LxSuplHostView::NotificationVerificationReq(const LxSuplNotification& notification) {
    LxSuplLog::Log(7, kSuplZoneEngine, "LxSuplHal::NotificationVerificationReq()");
    host_.NotificationVerificationReq(notification);
}

void LxSuplHostView::OnAidingReceived(uint32_t aidingBits) {
    LxSuplLog::Log(7, kSuplZoneEngine, "LxSuplHal::OnAidingReceived(%d)",
                   static_cast<int>(aidingBits));
    host_.OnAidingReceived(aidingBits);
}

void LxSuplHostView::SaveXeo(const uint8_t* bytes, size_t length) {
    LxSuplLog::Log(7, kSuplZoneEngine, "LxSuplHal::SaveXeo(%d)", static_cast<int>(length));
    host_.SaveXeo(bytes, length);
}

LxSuplReporter* LxSuplHostView::GetReporter() {
    return host_.GetReporter();
}

int LxSuplHostView::Arm(uint32_t ms) {
    LxSuplLog::Log(7, kSuplZoneEngine, "LxSuplTimer::Arm(%d)", static_cast<int>(ms));
    // Without a platform timer the answer is 0, the same as a timer that was not armed.
    return timer_ != nullptr ? timer_->Arm(ms) : 0;
}

int LxSuplHostView::Disarm() {
    LxSuplLog::Log(7, kSuplZoneEngine, "LxSuplTimer::Disarm()");
    return timer_ != nullptr ? timer_->Disarm() : 0;
}

}  // namespace velmora
