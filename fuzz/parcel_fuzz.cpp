// The binder stand-in's parcels as a client of the phone-slot service sends
// them: the parcel's typed reads (bounds-checked 32-bit words and UTF-16
// strings, the interface token) through the service's transaction stub,
// which unpacks each transaction's arguments, and the reply it builds.
//
// Input: the transaction code, then the parcel's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/binder/Parcel.h"
#include "slotsvcd/PhoneSlotService.h"

namespace {

using platform::binder::Parcel;

volatile size_t g_sink = 0;

void Touch(const std::u16string& text) {
    // A UTF-8 copy as the slot records keep their texts.
    g_sink = platform::binder::Utf16ToUtf8(text).size();
}

// The stub's real unpacking, with entries that keep nothing.
class Service : public slotsvcd::BnPhoneSlotService {
  public:
    using BnPhoneSlotService::onTransact;
    int switchSlotBindMode(int, int) override { return 0; }
    int getSlotConnectMode() override { return 1; }
    bool getCardInfoBySlotId(int slot, Parcel* reply) override {
        if (slot != 0 && slot != 1) {
            return false;
        }
        for (int32_t i = 0; i < slotsvcd::kCardInfoItems; ++i) {
            reply->writeInt32(i);
        }
        return true;
    }
    int NextCallCount() override { return 0; }
    int SetSlotText(const std::u16string& text, int) override {
        Touch(text);
        return 0;
    }
    int saveInfoToNativeService(int, const std::u16string& a, const std::u16string& b,
                                const std::u16string& c, const std::u16string& d, int) override {
        Touch(a);
        Touch(b);
        Touch(c);
        Touch(d);
        return 0;
    }
    int resetTouchScreen() override { return 0; }
    int saveAllCardInfoToNativeService(const slotsvcd::SlotInfo* record, int) override {
        if (record != nullptr) {
            g_sink = record->status;
        }
        return 0;
    }
    int UpdateCardState(int, int) override { return 0; }
    void NoOp() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    Parcel request;
    request.setData(data + 1, size - 1);
    Parcel reply;
    static Service service;
    service.transact(data[0], request, &reply);
    // The same bytes read item by item as a reply is read.
    request.setDataPosition(0);
    while (request.dataAvail() > 0) {
        const size_t before = request.dataPosition();
        std::u16string text;
        if (request.readString16(&text) == platform::binder::OK) {
            Touch(text);
        } else {
            request.setDataPosition(before);
            int32_t value = 0;
            request.readInt32(&value);
        }
        if (request.dataPosition() <= before) {
            break;
        }
    }
    return 0;
}
