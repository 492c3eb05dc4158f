#pragma once

#include <cstdint>
#include <string>

#include "gpsd/LxPlatfTimer.h"
#include "platform/gpshal/GpsHal.h"

class LxEngine;

namespace velmora {

struct LbsSetId;

// The serving cell as the SUPL client and the location service take it.
struct SuplCellDescription {
    static constexpr uint8_t kGsm = 1;
    static constexpr uint8_t kWcdma = 2;
    uint8_t kind = 0;
    uint8_t optionalFlags = 0;
    uint16_t mcc = 0;
    uint16_t mnc = 0;
    uint16_t lac = 0;  // GSM only
    uint32_t cid = 0;  // 16 bits for GSM
};

// The SET identity: kind, then the value (BCD IMSI, MSISDN text and a zero
// word, or "undefined").
struct SuplSetIdRecord {
    static constexpr uint32_t kMsisdn = 1;
    static constexpr uint32_t kImsi = 4;
    static constexpr uint32_t kNone = 7;
    static constexpr size_t kMsisdnDigits = 17;
    uint32_t kind = kNone;
    uint8_t value[kMsisdnDigits + 1 + 4] = {};
    uint32_t length = 0;  // bytes of value used
};

// The "agps_ril" extension: serving cell, SET identity, network-initiated
// SUPL messages and network state from the framework's radio side. What
// concerns SUPL goes to the daemon's SUPL adapter, when there is one; the
// location service's context hears of cells and IMSIs while "LbsEnable" is on.
class AGpsRilInterfaceImpl {
  public:
    static constexpr int kCidTimeoutMs = 2000;
    static constexpr int kAskSupl = 0;
    static constexpr int kAskLbs = 1;

    static AGpsRilInterfaceImpl& Instance();
    static const AGpsRilInterface* Table();

    void SetEngine(LxEngine* engine) { engine_ = engine; }
    void SetTimerManager(ITimerManager* timers);

    void init(AGpsRilCallbacks* callbacks);
    void set_ref_location(const AGpsRefLocation* location, size_t size);
    void set_set_id(uint16_t type, const char* set_id);
    void ni_message(const uint8_t* message, size_t length);
    void update_network_state(int connected, int type, int roaming, const char* extra);
    void update_network_availability(int available, const char* apn);

    void RequestLocationId(int who);
    void DeliverLocationId(const SuplCellDescription* cell);

    // 16 BCD digits, first digit in the low half, 15 after the text.
    static void ImsiToBcd(const char* text, uint8_t bcd[8]);
    // The SUPL message inside a network-initiated message (unwrapping its
    // containers); `*length` gets its length.
    static const uint8_t* UnwrapNiMessage(const uint8_t* message, uint32_t* length);
    // A subscriber identity as it may appear in a log line.
    static std::string Masked(const char* identity);

  private:
    class CidTimer : public LxPlatfTimer {
      public:
        const char* GetName() const override { return "CID"; }
        void OnTimer() override { AGpsRilInterfaceImpl::Instance().DeliverLocationId(nullptr); }
    };

    static SuplSetIdRecord ImsiRecord(const char* text);
    static SuplSetIdRecord MsisdnRecord(const char* text);
    static LbsSetId LbsImsi(const char* text);
    void Store(const SuplSetIdRecord& record);

    AGpsRilCallbacks* callbacks_ = nullptr;
    LxEngine* engine_ = nullptr;
    CidTimer cidTimer_;
    bool timerBound_ = false;
    uint8_t suplAsked_ = 0;
    uint8_t lbsAsked_ = 0;
};

}  // namespace velmora
