/*
 * Turns binder transactions about the two card slots into calls on the slot records and the modem
 * devices, and writes the results to the reply. onTransact checks the code and the interface
 * token, takes one mutex for the rest of the call, and then unpacks the arguments in a fixed order
 * that callers must match. The methods take no lock themselves and rely on that mutex when they
 * touch shared state. Most of them work on the records in SlotContext; complete records sent by a
 * caller go to a separate table inside the service.
 */
#include "slotsvcd/PhoneSlotService.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/PlatformPath.h"
#include "platform/Properties.h"
#include "platform/binder/ServiceManager.h"
#include "slotsvcd/SlotLog.h"

namespace slotsvcd {

using platform::binder::Parcel;
using platform::binder::status_t;
using platform::binder::Utf16ToUtf8;
using platform::binder::Utf8ToUtf16;

namespace {

// Reply value for a bad slot number or a missing record. It travels as ordinary data: the
// transaction itself still returns OK.
constexpr int kRefused = -1;

// Slot numbers arrive straight from the request and index two-element arrays, so each method that
// takes one checks it here first.
bool IsSlot(int slot) {
    return slot == 0 || slot == 1;
}

// Taking the field by array reference keeps its size N in the type, so CopyField is handed an
// array and not a bare pointer.
template <size_t N>
void CopyUtf16(char (&field)[N], const std::u16string& text) {
    CopyField(field, Utf16ToUtf8(text));
}

}  // namespace

// Reads the property on each call, so a changed list applies from the next guarded transaction.
// With the default "0,1000,1001" and uid 1000, the first item "0" fails, start moves to 2, and
// "1000" matches.
bool IsAllowedCaller(uid_t uid) {
    std::string list = platform::PropertyGet(kAllowedUsersProperty, kAllowedUsersDefault);
    size_t start = 0;
    // start equals list.size() for an empty list or after a trailing comma; substr accepts that
    // position and yields an empty item, which the test below rejects.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string item =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        unsigned long value = std::strtoul(item.c_str(), &end, 10);
        // The number must fill the whole item, so "1000x" does not match 1000. Without the empty
        // test, an empty item would parse as 0 and let uid 0 in.
        if (!item.empty() && end != nullptr && *end == '\0' && value == uid) {
            return true;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return false;
}

status_t BnPhoneSlotService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                        uint32_t flags) {
    SlotLog("CP_COMM: enter BnPhoneSlotService::onTransact(), code = %d", static_cast<int>(code));
    // Codes outside 1 to 10 go to the base class before anything is read from the parcel.
    if (code < SWITCH_SLOT_BIND_MODE || code > NO_OP) {
        return BBinder::onTransact(code, data, reply, flags);
    }
    if (!data.enforceInterface(kInterfaceDescriptor)) {
        return -1;
    }
    // Held until return, also across modem calls and the touchscreen write, so a slow slot switch
    // holds up the other transactions.
    std::lock_guard<std::mutex> lock(m_transaction_mutex);
    if (code == SWITCH_SLOT_BIND_MODE || code == RESET_TOUCH_SCREEN) {
        // Switching slots or resetting hardware is for the phone's own
        // users only; the identity comes from the transport, not the caller.
        uid_t uid = platform::binder::IPCThreadState::self()->getCallingUid();
        if (!IsAllowedCaller(uid)) {
            SlotLog("CP_COMM: transaction %d refused for uid %u.", static_cast<int>(code),
                    static_cast<unsigned>(uid));
            return platform::binder::PERMISSION_DENIED;
        }
    }
    switch (static_cast<PhoneSlotTransaction>(code)) {
        case SWITCH_SLOT_BIND_MODE: {
            // The reads are separate statements because C++ leaves the evaluation order of
            // function arguments open; reads done in the wrong order would swap the two slots.
            int modem_type0 = data.readInt32();
            int modem_type1 = data.readInt32();
            int result = switchSlotBindMode(modem_type0, modem_type1);
            SlotLog("CP_COMM: modemType0 = %d, modemType1 = %d, result = %d.", modem_type0,
                    modem_type1, result);
            reply->writeInt32(result);
            return platform::binder::OK;
        }
        case GET_SLOT_CONNECT_MODE:
            reply->writeInt32(getSlotConnectMode());
            return platform::binder::OK;
        case GET_CARD_INFO_BY_SLOT_ID: {
            int slot = data.readInt32();
            Parcel items;
            // The items go into a parcel of their own, because the reply must start with either
            // the count or the refusal, and that is known only after the call.
            if (!getCardInfoBySlotId(slot, &items)) {
                reply->writeInt32(kRefused);
                return platform::binder::OK;
            }
            reply->writeInt32(kCardInfoItems);
            // Five integers and six strings make up the 11 announced items. Both loops must follow
            // the order in which getCardInfoBySlotId writes them.
            for (int i = 0; i < 5; ++i) {
                reply->writeInt32(items.readInt32());
            }
            for (int i = 0; i < 6; ++i) {
                reply->writeString16(items.readString16());
            }
            return platform::binder::OK;
        }
        case NEXT_CALL_COUNT:
            reply->writeInt32(NextCallCount());
            return platform::binder::OK;
        case SET_SLOT_TEXT: {
            std::u16string text = data.readString16();
            int slot = data.readInt32();
            reply->writeInt32(SetSlotText(text, slot));
            return platform::binder::OK;
        }
        case SAVE_INFO_TO_NATIVE_SERVICE: {
            int card_type = data.readInt32();
            std::u16string imsi_cdma = data.readString16();
            std::u16string hnw_cdma = data.readString16();
            std::u16string imsi_gsm = data.readString16();
            std::u16string hnw_gsm = data.readString16();
            int slot = data.readInt32();
            reply->writeInt32(
                saveInfoToNativeService(card_type, imsi_cdma, hnw_cdma, imsi_gsm, hnw_gsm, slot));
            return platform::binder::OK;
        }
        case RESET_TOUCH_SCREEN:
            reply->writeInt32(resetTouchScreen());
            return platform::binder::OK;
        case SAVE_ALL_CARD_INFO_TO_NATIVE_SERVICE: {
            SlotInfo record;
            // Only the value 1 announces a record; after any other value the next integer is
            // already the slot.
            bool present = data.readInt32() == 1;
            if (present) {
                record.scanned = static_cast<uint8_t>(data.readInt32());
                record.updated = static_cast<uint8_t>(data.readInt32());
                // Here status comes before card_type, the reverse of the card-info reply.
                record.status = data.readInt32();
                record.card_type = data.readInt32();
                CopyUtf16(record.iccid, data.readString16());
                CopyUtf16(record.imsi_cdma, data.readString16());
                CopyUtf16(record.imsi_gsm, data.readString16());
                CopyUtf16(record.hnw_cdma, data.readString16());
                CopyUtf16(record.hnw_gsm, data.readString16());
                record.text = data.readString16();
                SlotLog("test0");
            }
            int slot = data.readInt32();
            int result = saveAllCardInfoToNativeService(present ? &record : nullptr, slot);
            SlotLog("test2");
            reply->writeInt32(result);
            return platform::binder::OK;
        }
        case UPDATE_CARD_STATE: {
            int card_state = data.readInt32();
            int slot = data.readInt32();
            reply->writeInt32(UpdateCardState(card_state, slot));
            return platform::binder::OK;
        }
        case NO_OP:
            data.readInt32();
            NoOp();
            return platform::binder::OK;
    }
    return platform::binder::UNKNOWN_TRANSACTION;
}

// The service keeps references to context and devices, so both must outlive the registered object.
int PhoneSlotService::instantiate(SlotContext& context, ModemControl& devices) {
    auto manager = platform::binder::defaultServiceManager();
    int rt = -1;
    if (manager != nullptr) {
        rt =
            manager->addService(kServiceName, std::make_shared<PhoneSlotService>(context, devices));
    }
    SlotLog("[check_card]: PhoneSlotService::instantiate, rt = %d.", rt);
    return rt;
}

// Type 1 asks for the CDMA modem on that slot and type 2 asks for it on the other one: (1, 2) and
// (0, 2) both select slot 0, (2, 1) selects slot 1. Equal types such as (1, 1) select nothing and
// return 0, the same value as a failed switch.
int PhoneSlotService::switchSlotBindMode(int modem_type0, int modem_type1) {
    int mode = -1;
    if ((modem_type0 == 1 && modem_type1 != 1) || (modem_type1 == 2 && modem_type0 != 2)) {
        mode = kModeCdmaOnSlot0;
    } else if ((modem_type0 == 2 && modem_type1 != 2) || (modem_type1 == 1 && modem_type0 != 1)) {
        mode = kModeCdmaOnSlot1;
    }
    if (mode < 0) {
        return 0;
    }
    return m_devices.setSlotConnectMode(kModemCdma, mode) == 1 ? 1 : 0;
}

// After a failed read, a value other than 0 or 1 is replaced by 0.
int PhoneSlotService::getSlotConnectMode() {
    int mode = 0;
    if (m_devices.getSlotConnectMode(&mode) != 1 && mode != 0 && mode != 1) {
        mode = 0;
    }
    return mode;
}

bool PhoneSlotService::getCardInfoBySlotId(int slot, Parcel* reply) {
    SlotLog("[check_card]: PhoneSlotService.getCardInfoBySlotId, id = %d.", slot);
    if (!IsSlot(slot)) {
        return false;
    }
    int mode = 0;
    m_devices.getSlotConnectMode(&mode);
    // The reported number is 1-based and crossed when the CDMA modem is on slot 1: slot 0 then
    // gives 2 and slot 1 gives 1. Otherwise slot 0 gives 1 and slot 1 gives 2.
    int physical = mode == kModeCdmaOnSlot1 ? (slot == 0 ? 2 : 1) : slot + 1;
    const SlotInfo& info = m_context.slots[slot];
    reply->writeInt32(info.scanned);
    reply->writeInt32(info.updated);
    reply->writeInt32(physical);
    reply->writeInt32(info.card_type);
    reply->writeInt32(info.status);
    reply->writeString16(Utf8ToUtf16(info.iccid));
    reply->writeString16(Utf8ToUtf16(info.imsi_cdma));
    reply->writeString16(Utf8ToUtf16(info.imsi_gsm));
    reply->writeString16(Utf8ToUtf16(info.hnw_cdma));
    reply->writeString16(Utf8ToUtf16(info.hnw_gsm));
    reply->writeString16(info.text);
    // Writing left the position at the end; rewinding lets onTransact read from the first item.
    reply->setDataPosition(0);
    return true;
}

// The first call returns 1.
int PhoneSlotService::NextCallCount() {
    return ++m_call_count;
}

int PhoneSlotService::SetSlotText(const std::u16string& text, int slot) {
    if (!IsSlot(slot)) {
        return kRefused;
    }
    m_context.slots[slot].text = text;
    // Storing a text also replaces the slot's previous status.
    m_context.slots[slot].status = 1;
    return 0;
}

// Leaves iccid, text, status and the scanned and updated marks of the slot as they were.
int PhoneSlotService::saveInfoToNativeService(int card_type, const std::u16string& imsi_cdma,
                                              const std::u16string& hnw_cdma,
                                              const std::u16string& imsi_gsm,
                                              const std::u16string& hnw_gsm, int slot) {
    SlotLog("saveInfoToNativeService, cardType = %d, slotId = %d", card_type, slot);
    if (!IsSlot(slot)) {
        return kRefused;
    }
    SlotInfo& info = m_context.slots[slot];
    info.card_type = card_type;
    CopyUtf16(info.imsi_cdma, imsi_cdma);
    CopyUtf16(info.hnw_cdma, hnw_cdma);
    CopyUtf16(info.imsi_gsm, imsi_gsm);
    CopyUtf16(info.hnw_gsm, hnw_gsm);
    return 0;
}

// Returns 0 on success, the positive errno when the open fails, and the result of write when that
// does not store the one byte.
int PhoneSlotService::resetTouchScreen() {
    std::string path = platform::ResolvePath(kTouchscreenReset);
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved before logging, which may change errno.
        int error = errno;
        SlotLog("[check_card]: failed to open touchscreen_reset!\n");
        return error;
    }
    unsigned char reset = 0xA5;
    ssize_t written;
    do {
        written = write(fd, &reset, 1);
    } while (written < 0 && errno == EINTR);
    // Taken before close, which can overwrite errno.
    int error = errno;
    close(fd);
    if (written != 1) {
        SlotLog("[check_card]: failed to write touchscreen_reset, %d(errno:%d)!\n",
                static_cast<int>(written), error);
        return static_cast<int>(written);
    }
    SlotLog("[check_card]: return from resetTouchScreen!\n");
    return 0;
}

// Writes to m_saved and not to the context, so getCardInfoBySlotId does not show this record.
int PhoneSlotService::saveAllCardInfoToNativeService(const SlotInfo* record, int slot) {
    SlotLog("IPhoneSlotService, enter into saveAllCardInfoToNativeService()");
    SlotLog("slotId = %d", slot);
    if (record == nullptr || !IsSlot(slot)) {
        return kRefused;
    }
    SlotInfo& saved = m_saved[slot];
    saved = *record;
    // Overrides whatever scanned value the sender supplied.
    saved.scanned = 1;
    SlotLog("[slot_demon]: mSlotInfo[%d], scanned = %d, card_type = %d, status = %d", slot,
            saved.scanned, saved.card_type, saved.status);
    return 0;
}

int PhoneSlotService::UpdateCardState(int card_state, int slot) {
    SlotLog("[check_card]:UPDATE_CARD_STATE");
    SlotLog("UPDATE_CARD_STATE, card_state = %d, slot = %d", card_state, slot);
    if (!IsSlot(slot)) {
        return kRefused;
    }
    m_context.slots[slot].status = card_state;
    m_context.slots[slot].updated = 1;
    return 0;
}

void PhoneSlotService::NoOp() {}

}  // namespace slotsvcd
