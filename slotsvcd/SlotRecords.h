#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace slotsvcd {

// What one modem reported for the card of one slot.
struct RawCardInfo {
    // CDMA modem: the first value of "+CARDTYPE:"; GSM modem: 2 card present, 0 none.
    uint8_t card_type = 0;
    char pin_puk_state[24] = {};
    // Numbers of the card answer; kept, not used further.
    uint8_t card_answer[4] = {};
    char imsi_gsm[24] = {};
    char imsi_cdma[24] = {};
    char iccid[24] = {};
};

// Card status codes of a slot record.
inline constexpr int32_t kStatusNotInitialised = -1;
inline constexpr int32_t kStatusError = 0;
inline constexpr int32_t kStatusReady = 1;
inline constexpr int32_t kStatusPinRequired = 2;
inline constexpr int32_t kStatusPukRequired = 3;
inline constexpr int32_t kStatusWrongCard = 9;
inline constexpr int32_t kStatusBlocked = 10;

// Card types of a slot record.
inline constexpr int32_t kCardNotDetected = -3;
inline constexpr int32_t kCardNone = 0;
inline constexpr int32_t kCardSim = 1;
inline constexpr int32_t kCardUim = 2;
inline constexpr int32_t kCardDual = 4;

// What the service knows of one slot and hands to the telephony framework.
struct SlotInfo {
    uint8_t scanned = 0;
    uint8_t updated = 0;
    int32_t status = kStatusReady;
    int32_t card_type = kCardNotDetected;
    char iccid[25] = {};
    char imsi_cdma[50] = {};
    char imsi_gsm[50] = {};
    // The first five digits of the CDMA and GSM IMSI.
    char hnw_cdma[10] = {};
    char hnw_gsm[13] = {};
    std::u16string text;
};

// Copies a text into a fixed field, cut to the field and always terminated.
template <size_t N>
void CopyField(char (&field)[N], std::string_view text) {
    size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, N - length);
}

// Index of the slot to which the CDMA modem is connected ("/dev/modem-card").
inline constexpr int kModeCdmaOnSlot0 = 0;
inline constexpr int kModeCdmaOnSlot1 = 1;

class SlotClock;

// The state the service shares between start-up, detection and the binder
// interface: the one serial descriptor of all modem ports, the raw card
// answers, the slot records and the slot being converted.
struct SlotContext {
    explicit SlotContext(SlotClock& clock_in) : clock(clock_in) {}
    // Allocates the records; false when memory ran out (everything made so
    // far is released again).
    bool CreateRecords();

    SlotClock& clock;
    int serial_fd = -1;
    std::array<std::unique_ptr<RawCardInfo>, 2> raw_cards;
    std::array<SlotInfo, 2> slots;
    int current_convert_id = -1;
};

}  // namespace slotsvcd
