#pragma once

#include "supl/engine/LxSuplHal.h"

namespace velmora {

// The host as a session sees it: every call is logged and the activity
// reporter is fed; one platform timer is held at a time.
class LxSuplHostView : public LxSuplHal, public LxSuplTimer {
  public:
    explicit LxSuplHostView(LxSuplHal& host) : host_(host) {}

    void* MemAlloc(size_t size) override;
    void MemFree(void* block) override;
    void Log(int severity, uint32_t zone, const char* format, va_list args) override;
    [[noreturn]] void Assert(const char* text) override;
    void RequestConnection() override;
    void CloseConnection(const void* status) override;
    int Write(const uint8_t* bytes, size_t length) override;
    LxSuplTimer* CreateTimer() override;
    void DestroyTimer(LxSuplTimer* timer) override;
    void RequestLocationId() override;
    void NotificationVerificationReq(const LxSuplNotification& notification) override;
    void OnAidingReceived(uint32_t aidingBits) override;
    void SaveXeo(const uint8_t* bytes, size_t length) override;
    LxSuplReporter* GetReporter() override;

    int Arm(uint32_t ms) override;
    int Disarm() override;

    void SetLogMode(int mode) { logMode_ = mode; }
    int LogMode() const { return logMode_; }
    // The reporter's PDU mode for the current log mode.
    int PduMode() const { return logMode_ == 0 ? 1 : logMode_ == 1 ? 2 : 0; }

  private:
    LxSuplHal& host_;
    LxSuplTimer* timer_ = nullptr;
    int logMode_ = 9;
};

}  // namespace velmora
