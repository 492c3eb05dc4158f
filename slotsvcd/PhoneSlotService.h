#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "platform/binder/Binder.h"
#include "slotsvcd/ModemControl.h"
#include "slotsvcd/SlotRecords.h"

namespace slotsvcd {

inline constexpr const char* kServiceName = "nativePhoneSlot";
inline constexpr const char16_t* kInterfaceDescriptor =
    u"com.quorren.android.internal.telephony.IPhoneSlotService";
inline constexpr const char* kTouchscreenReset = "/sys/class/touch_class/touchscreen_reset";

// Callers allowed to switch slots or reset hardware: a comma-separated list
// of user ids (root, system and radio by default).
inline constexpr const char* kAllowedUsersProperty = "persist.slotsvcd.allowed_uids";
inline constexpr const char* kAllowedUsersDefault = "0,1000,1001";

enum PhoneSlotTransaction : uint32_t {
    SWITCH_SLOT_BIND_MODE = 1,
    GET_SLOT_CONNECT_MODE = 2,
    GET_CARD_INFO_BY_SLOT_ID = 3,
    NEXT_CALL_COUNT = 4,
    SET_SLOT_TEXT = 5,
    SAVE_INFO_TO_NATIVE_SERVICE = 6,
    RESET_TOUCH_SCREEN = 7,
    SAVE_ALL_CARD_INFO_TO_NATIVE_SERVICE = 8,
    UPDATE_CARD_STATE = 9,
    NO_OP = 10,
};

// Number of items that follow the count in a card-info reply.
inline constexpr int32_t kCardInfoItems = 11;

class IPhoneSlotService {
  public:
    virtual ~IPhoneSlotService() = default;
    virtual int switchSlotBindMode(int modem_type0, int modem_type1) = 0;
    virtual int getSlotConnectMode() = 0;
    // Fills the reply items after the count; false for a slot other than 0 or 1.
    virtual bool getCardInfoBySlotId(int slot, platform::binder::Parcel* reply) = 0;
    virtual int NextCallCount() = 0;
    virtual int SetSlotText(const std::u16string& text, int slot) = 0;
    virtual int saveInfoToNativeService(int card_type, const std::u16string& imsi_cdma,
                                        const std::u16string& hnw_cdma,
                                        const std::u16string& imsi_gsm,
                                        const std::u16string& hnw_gsm, int slot) = 0;
    virtual int resetTouchScreen() = 0;
    // `record` null when the request carried none.
    virtual int saveAllCardInfoToNativeService(const SlotInfo* record, int slot) = 0;
    virtual int UpdateCardState(int card_state, int slot) = 0;
    virtual void NoOp() = 0;
};

class BnPhoneSlotService : public platform::binder::BBinder, public IPhoneSlotService {
  protected:
    platform::binder::status_t onTransact(uint32_t code, const platform::binder::Parcel& data,
                                          platform::binder::Parcel* reply,
                                          uint32_t flags = 0) override;

  private:
    // Serialises transactions from the pool threads over the slot records.
    std::mutex m_transaction_mutex;
};

class PhoneSlotService : public BnPhoneSlotService {
  public:
    PhoneSlotService(SlotContext& context, ModemControl& devices)
        : m_context(context), m_devices(devices) {}

    // Registers the service with the service manager; its result, -1 when
    // there is no service manager.
    static int instantiate(SlotContext& context, ModemControl& devices);

    int switchSlotBindMode(int modem_type0, int modem_type1) override;
    int getSlotConnectMode() override;
    bool getCardInfoBySlotId(int slot, platform::binder::Parcel* reply) override;
    int NextCallCount() override;
    int SetSlotText(const std::u16string& text, int slot) override;
    int saveInfoToNativeService(int card_type, const std::u16string& imsi_cdma,
                                const std::u16string& hnw_cdma, const std::u16string& imsi_gsm,
                                const std::u16string& hnw_gsm, int slot) override;
    int resetTouchScreen() override;
    int saveAllCardInfoToNativeService(const SlotInfo* record, int slot) override;
    int UpdateCardState(int card_state, int slot) override;
    void NoOp() override;

    // The second table, filled only by saveAllCardInfoToNativeService.
    const SlotInfo& savedSlot(int slot) const { return m_saved[slot]; }

  private:
    SlotContext& m_context;
    ModemControl& m_devices;
    SlotInfo m_saved[2];
    int m_call_count = 0;
};

// Whether `uid` is among the users allowed by kAllowedUsersProperty.
bool IsAllowedCaller(uid_t uid);

}  // namespace slotsvcd
