/*
 * Finds out which card sits in each of two slots and leaves the CDMA modem connected to the slot
 * that suits it. checkSlotCards reads the card on the CDMA modem's current slot, switches to the
 * other slot, reads again, and converts both raw records into slot records. A card reported with
 * code 4 sends the conversion on a detour through checkSlotCardsByGsm, which reads it with the GSM
 * modem and converts it itself. The steps share the raw records, the slot records and
 * current_convert_id in the context, and they block for seconds at a time while modems change
 * power.
 */
#include "slotsvcd/SlotDetection.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/Properties.h"
#include "slotsvcd/SlotClock.h"
#include "slotsvcd/SlotLog.h"

namespace slotsvcd {
namespace {

// Resets allowed after a failed AT test; the test therefore runs at most four times.
constexpr int kAtTestResets = 3;

// Copies the first five IMSI digits, country code plus two network digits: "460991234567890" gives
// "46099". A shorter IMSI is copied whole. The rest of the field is zeroed, which ends the string
// and removes an older value. size must be at least 1, since size - 1 would wrap at 0.
void HomeNetwork(char* field, size_t size, const char* imsi) {
    size_t length = std::strlen(imsi) < 5 ? std::strlen(imsi) : 5;
    if (length >= size) {
        length = size - 1;
    }
    std::memcpy(field, imsi, length);
    std::memset(field + length, 0, size - length);
}

// Compares whole strings; a text not in the table, an empty one included, gives `otherwise`.
int32_t StatusOfState(const char* state, int32_t otherwise) {
    struct Entry {
        const char* text;
        int32_t status;
    };
    static constexpr Entry kStates[] = {
        {"READY", kStatusReady},
        {"SIM ERROR", kStatusError},
        {"SIM PIN", kStatusPinRequired},
        {"SIM PUK", kStatusPukRequired},
        {"SIM BLOCKED", kStatusBlocked},
        {"SIM WRONG", kStatusWrongCard},
        {"SIM UNINIT", kStatusNotInitialised},
    };
    for (const Entry& entry : kStates) {
        if (std::strcmp(state, entry.text) == 0) {
            return entry.status;
        }
    }
    return otherwise;
}

// A blocked card does not count as locked here.
bool IsLocked(const SlotInfo& slot) {
    return slot.status == kStatusPinRequired || slot.status == kStatusPukRequired;
}

bool IsUimOrDual(const SlotInfo& slot) {
    return slot.card_type == kCardUim || slot.card_type == kCardDual;
}

// Whether the connection in `mode` already gives the CDMA modem the card it
// can use; `gsm_side` is the record of the slot the GSM/TD modem sees.
bool ConnectionStays(const SlotInfo& gsm_side, const SlotInfo& cdma_side, int mode) {
    static constexpr const char* kLogs[] = {
        "[check_card]: slot 0 = sim, slot 1 = uim or no card.",
        "[check_card]: slot 0 = no card, slot 1 = uim or dual.",
        "[check_card]: slot 0 = sim ready,slot 1 = SIM card LOCK state.",
        "[check_card]: slot 0 = UIM OR DUAL card LOCK state, slot 1 = UIM OR DUAL READY state.",
    };
    // The first rule that fits decides and also selects the log text. When none fits, as with two
    // UIM cards that are both ready, or two empty slots, the caller switches the connection.
    int rule = -1;
    if (gsm_side.card_type == kCardSim &&
        (cdma_side.card_type == kCardNone || IsUimOrDual(cdma_side))) {
        rule = 0;
    } else if (gsm_side.card_type == kCardNone && IsUimOrDual(cdma_side)) {
        rule = 1;
    } else if (gsm_side.card_type == kCardSim && gsm_side.status == kStatusReady &&
               cdma_side.card_type == kCardSim && IsLocked(cdma_side)) {
        rule = 2;
    } else if (IsUimOrDual(gsm_side) && IsLocked(gsm_side) && IsUimOrDual(cdma_side) &&
               cdma_side.status == kStatusReady) {
        rule = 3;
    }
    if (rule < 0) {
        return false;
    }
    // The texts name slot 0 as the GSM side, which holds only while the CDMA modem is on slot 1.
    if (mode == kModeCdmaOnSlot1) {
        SlotLog("%s", kLogs[rule]);
    }
    return true;
}

}  // namespace

// Sleeps before each check, so three checks of 3000 ms take up to 9 seconds. A time-out is not
// reported separately: the caller gets the last status read and must compare it.
int SlotDetection::waitForPower(int modem_type, int wanted, int checks, int pause_ms) {
    int status = -1;
    for (int check = 0; check < checks; ++check) {
        m_context.clock.SleepMs(pause_ms);
        m_devices.getCdmaModemStatus(modem_type, &status);
        if (status == wanted) {
            break;
        }
    }
    return status;
}

void SlotDetection::ConvertInfo(SlotInfo* slot, RawCardInfo* raw, CommPort* port) {
    convertCard(slot, raw, port, /*allow_gsm_detour=*/true);
}

// Fills one slot record from one raw record. A null on either side leaves the slot untouched.
// allow_gsm_detour is false when the call comes from the detour itself, which keeps the two
// methods from calling each other without end.
void SlotDetection::convertCard(SlotInfo* slot, RawCardInfo* raw, CommPort* port,
                                bool allow_gsm_detour) {
    if (slot == nullptr || raw == nullptr) {
        return;
    }
    slot->status = kStatusReady;
    int code = raw->card_type;
    // Codes above 4 keep their low two bits: 5 becomes 1, 6 becomes 2, 7 becomes 3. Code 4 must
    // stay out of this, since 4 & 3 is 0 and would read as no card.
    if (code > 4) {
        code &= 3;
    }
    switch (code) {
        case 0:
            slot->card_type = kCardNone;
            slot->status = kStatusError;
            return;
        case 1:
            slot->card_type = kCardUim;
            CopyField(slot->imsi_cdma, raw->imsi_cdma);
            HomeNetwork(slot->hnw_cdma, sizeof(slot->hnw_cdma), raw->imsi_cdma);
            break;
        case 2:
            slot->card_type = kCardSim;
            CopyField(slot->imsi_gsm, raw->imsi_gsm);
            HomeNetwork(slot->hnw_gsm, sizeof(slot->hnw_gsm), raw->imsi_gsm);
            break;
        case 3: {
            bool has_gsm = raw->imsi_gsm[0] != '\0';
            bool has_cdma = raw->imsi_cdma[0] != '\0';
            if (has_gsm) {
                slot->card_type = kCardSim;
                HomeNetwork(slot->hnw_gsm, sizeof(slot->hnw_gsm), raw->imsi_gsm);
            }
            if (has_cdma) {
                slot->card_type = kCardUim;
                HomeNetwork(slot->hnw_cdma, sizeof(slot->hnw_cdma), raw->imsi_cdma);
            }
            CopyField(slot->imsi_cdma, raw->imsi_cdma);
            // With both IMSIs present the card is dual, except when the GSM home network is
            // "46099", which makes it a UIM card.
            if (has_gsm && has_cdma) {
                slot->card_type = std::strcmp(slot->hnw_gsm, "46099") == 0 ? kCardUim : kCardDual;
            }
            // Runs last so that a card waiting for its PIN or PUK counts as UIM whatever the IMSIs
            // suggested.
            if (std::strcmp(raw->pin_puk_state, "SIM PIN") == 0 ||
                std::strcmp(raw->pin_puk_state, "SIM PUK") == 0) {
                slot->card_type = kCardUim;
            }
            break;
        }
        case 4:
            if (!allow_gsm_detour) {
                // The GSM modem could not read the card either: seen as no
                // card, instead of taking the same detour again.
                slot->card_type = kCardNone;
                slot->status = kStatusError;
                return;
            }
            // Closed first because the detour opens a CommPort of its own.
            if (port != nullptr) {
                port->CloseModem();
            }
            // The detour converts into the context's record for current_convert_id, so nothing
            // more is written to the slot here.
            checkSlotCardsByGsm();
            return;
    }
    CopyField(slot->iccid, raw->iccid);
    // Replaces the ready status set at the top: "SIM PIN" gives kStatusPinRequired, while an
    // unlisted state stays ready.
    slot->status = StatusOfState(raw->pin_puk_state, kStatusReady);
}

// Empties both raw record pointers, so a later conversion finds null and returns early. The result
// is 0 so that callers can return it directly.
int SlotDetection::errorEnd(CommPort& port) {
    SlotLog("[check_card]: checkSlotCards exit, error.");
    port.CloseModem();
    for (auto& raw : m_context.raw_cards) {
        raw.reset();
    }
    return 0;
}

// Returns 1 when detection ran to its end and 0 on failure. The raw records must be in place
// beforehand, as nothing here creates them.
int SlotDetection::checkSlotCards() {
    SlotLog("[check_card]: enter checkSlotCards ++.");
    std::unique_ptr<CommPort> port(new (std::nothrow) CommPort(m_context, m_devices));
    if (port == nullptr) {
        SlotLog("[check_card]: checkSlotCards, pCommPort == NULL.");
        return 0;
    }
    if (port->open_serial_device() == 0) {
        SlotLog("[check_card]: DPRAM Open fail!");
        return errorEnd(*port);
    }

    int td_power = -1;
    int cdma_power = -1;
    m_devices.getCdmaModemStatus(kModemTd, &td_power);
    m_devices.getCdmaModemStatus(kModemCdma, &cdma_power);
    SlotLog("[check_card]: GSM-MODE PWRST[%d], CDMA-MODE PWRST[%d]!", td_power, cdma_power);
    if (cdma_power == kPowerOff) {
        m_devices.operateModemPower(kModemCdma, kIoctlPowerOn);
        // Waits up to 12 seconds. A modem that is still not on is not an error yet; the AT test
        // below decides.
        for (int check = 0; check < 4; ++check) {
            m_context.clock.SleepMs(3000);
            m_devices.getCdmaModemStatus(kModemCdma, &cdma_power);
            SlotLog("[check_card]: CDMA-MODEM PWRST[%d]!", cdma_power);
            if (cdma_power == kPowerOn) {
                break;
            }
        }
    }
    if (td_power == kPowerOn) {
        port->powerControl();
    }

    // Tests first, then power-cycles the modem at a cost of 4 seconds a round, so failure comes
    // after three cycles and about 12 seconds of waiting.
    for (int resets = 0; port->IsModemAtNormal() != 1; ++resets) {
        if (resets == kAtTestResets) {
            return errorEnd(*port);
        }
        m_devices.operateModemPower(kModemCdma, kIoctlPowerOff);
        m_context.clock.SleepMs(1000);
        m_devices.operateModemPower(kModemCdma, kIoctlPowerOn);
        m_context.clock.SleepMs(3000);
    }

    port->GetCdmaModeCFun();
    int mode = -1;
    // The mode doubles as the index of the slot the CDMA modem is on, so it must be known before
    // the card is read.
    if (m_devices.getSlotConnectMode(&mode) != 1) {
        return errorEnd(*port);
    }

    port->GetCdmaCardType(m_context.raw_cards[mode].get());
    if (m_context.raw_cards[mode] != nullptr) {
        SlotLog("[check_card]: mCardInfos[%d], cardtype = %d.", mode,
                m_context.raw_cards[mode]->card_type);
    }
    // The modem sees one slot at a time, so reading the second card takes a real switch: from 0 to
    // 1 or from 1 to 0.
    int other = 1 - mode;
    if (m_devices.setSlotConnectMode(kModemCdma, other) != 1) {
        return errorEnd(*port);
    }
    m_context.clock.SleepMs(200);
    port->SetCheckCard();
    m_context.clock.SleepMs(2500);
    port->GetCdmaCardType(m_context.raw_cards[other].get());
    if (m_context.raw_cards[other] != nullptr) {
        SlotLog("[check_card]: mCardInfos[%d], cardtype = %d.", other,
                m_context.raw_cards[other]->card_type);
    }
    // Keeps mode in step with the hardware; the decision below starts from where the modem is now,
    // not from where it began.
    mode = other;

    // The record is overwritten and not released, so convertCard still processes the slot instead
    // of returning early on null.
    if (platform::PropertyGet(kDefaultModeProperty, "-1") == "2" &&
        m_context.raw_cards[0] != nullptr && m_context.raw_cards[0]->card_type == 2) {
        *m_context.raw_cards[0] = RawCardInfo();
    }

    SlotLog(
        "[check_card]: ***************checkcard finish, all cardtype: "
        "************************");
    for (int slot = 0; slot < 2; ++slot) {
        // Must be set before ConvertInfo, because the GSM detour learns from it which slot to
        // read.
        m_context.current_convert_id = slot;
        ConvertInfo(&m_context.slots[slot], m_context.raw_cards[slot].get(), port.get());
        // Set after the conversion, so scanned ends as 1 even for a slot where the detour stored
        // 0.
        m_context.slots[slot].scanned = 1;
        m_context.slots[slot].updated = 1;
    }
    m_context.current_convert_id = -1;

    const SlotInfo& a = m_context.slots[0];
    const SlotInfo& b = m_context.slots[1];
    // The slot without the CDMA modem goes first: with the modem on slot 1, slot 0 is the GSM
    // side.
    bool stays =
        mode == kModeCdmaOnSlot1 ? ConnectionStays(a, b, mode) : ConnectionStays(b, a, mode);
    // For example, with the modem on slot 1, a UIM card in slot 0 and a SIM card in slot 1, no
    // rule fits and the modem goes back to slot 0. If that switch fails the method returns 0, but
    // the slot records filled above remain.
    if (!stays) {
        int target = mode == kModeCdmaOnSlot1 ? kModeCdmaOnSlot0 : kModeCdmaOnSlot1;
        if (m_devices.setSlotConnectMode(kModemCdma, target) != 1) {
            SlotLog(target == kModeCdmaOnSlot0 ? "[check_card]: switch slots to left"
                                               : "[check_card]: switch slots to right");
            return errorEnd(*port);
        }
    }

    // At or below the limit the TD modem is not powered on, and slot 1 is marked as not scanned.
    if (m_devices.getBatteryVolt() <= kLowBatteryVoltage) {
        m_context.slots[1].scanned = 0;
    } else {
        int td = -1;
        m_devices.getCdmaModemStatus(kModemTd, &td);
        SlotLog("[check_card]: td modem power_status=[%d].", td);
        if (td == kPowerOff) {
            SlotLog("[check_card]: checkSlotCards power on gsm modem.");
            m_devices.operateModemPower(kModemTd, kIoctlPowerOn);
            m_context.clock.SleepMs(1000);
            m_devices.getCdmaModemStatus(kModemTd, &td);
            SlotLog("[check_card]: gsm modem power_status=[%d].", td);
        }
    }
    port->CloseModem();
    return 1;
}

// Reads one slot through the GSM modem, converts the result and puts the modems' power back on. It
// works on the slot in current_convert_id and uses its own port, so the caller's port must be
// closed by then.
int SlotDetection::checkSlotCardsByGsm() {
    SlotLog("[check_card]: checkSlotCardsByGsm ++.");
    std::unique_ptr<CommPort> port(new (std::nothrow) CommPort(m_context, m_devices));
    if (port == nullptr) {
        SlotLog("[check_card]: checkSlotCards exit, error.");
        return 0;
    }
    // Unlike errorEnd, this keeps the raw records: checkSlotCards may be in the middle of its
    // conversion loop and still needs them.
    auto error_end = [&] {
        SlotLog("[check_card]: checkSlotCards exit, error.");
        return 0;
    };
    int cdma_slot = -1;
    if (m_devices.getSlotConnectMode(&cdma_slot) != 1) {
        return error_end();
    }
    int td_power = -1;
    int cdma_power = -1;
    m_devices.getCdmaModemStatus(kModemTd, &td_power);
    m_devices.getCdmaModemStatus(kModemCdma, &cdma_power);
    int slot = m_context.current_convert_id;
    SlotLog("[check_card]: enter checkSlotCardsByGsm mCurrentConvertId:%d.iCdmaBindSlotIndex:%d",
            slot, cdma_slot);
    // Outside a conversion current_convert_id is -1, and slot 1 is read.
    if (slot != 0 && slot != 1) {
        slot = 1;
    }

    // The CDMA modem holds the wanted slot, so it is powered down before the slot is handed to the
    // GSM modem. If it is on the other slot, neither step is needed.
    if (cdma_slot == slot) {
        if (cdma_power == kPowerOn) {
            SlotLog("[check_card]:poweroff cdma modem");
            m_devices.operateModemPower(kModemCdma, kIoctlPowerOff);
            cdma_power = waitForPower(kModemCdma, kPowerOff, 3, 3000);
        }
        m_devices.setSlotConnectMode(kModemGsm, slot);
        m_context.clock.SleepMs(1000);
    }
    if (td_power == kPowerOff) {
        m_devices.operateModemPower(kModemTd, kIoctlPowerOn);
        td_power = waitForPower(kModemTd, kPowerOn, 3, 4000);
    }
    SlotLog("[check_card]: GSM-MODE PWRST[%d]!,CDMA MODEM PSWST[%d]", td_power, cdma_power);

    // A failed open does not end the method: the power steps below still run, and a raw record
    // still at code 4 is then converted to no card.
    if (port->COMMPORT_openGsmSerial() == 0) {
        SlotLog("[check_card]: Open gsm fail:!");
    } else {
        m_devices.tdPortPrepare();
        for (int resets = 0;; ++resets) {
            int normal = port->IsModemAtNormal();
            SlotLog("[check_card]: bModemRunNormally = %d", normal);
            if (normal == 1) {
                break;
            }
            // The port is closed here because error_end does not do it.
            if (resets == kAtTestResets) {
                port->CloseModem();
                return error_end();
            }
            m_devices.tdReset();
            m_context.clock.SleepMs(4000);
        }
        if (port->COMMPORT_getGsmCardType(m_context.raw_cards[slot].get()) == 0) {
            SlotLog("[check_card]: check gsm card!");
        }
        SlotLog("[check_card]: get card type succeccfully!");
        port->CloseModem();
    }

    m_devices.getCdmaModemStatus(kModemCdma, &cdma_power);
    // Covers a modem switched off above as well as one that was off from the start.
    if (cdma_power == kPowerOff) {
        m_devices.operateModemPower(kModemCdma, kIoctlPowerOn);
        m_devices.getCdmaModemStatus(kModemCdma, &cdma_power);
        SlotLog("[check_card]: cdma modem power_status=[%d].", cdma_power);
    }
    m_devices.getCdmaModemStatus(kModemTd, &td_power);
    // Restarts the TD modem after the read: off, 2 seconds, then on again. The status is read anew
    // in between, so power-on is requested only when the modem reports off.
    if (td_power == kPowerOn) {
        m_devices.operateModemPower(kModemTd, kIoctlPowerOff);
        m_context.clock.SleepMs(2000);
    }
    m_devices.getCdmaModemStatus(kModemTd, &td_power);
    SlotLog("[check_card]: TD modem power status : %d", td_power);
    if (td_power == kPowerOff) {
        m_devices.operateModemPower(kModemTd, kIoctlPowerOn);
        m_context.clock.SleepMs(1000);
    }

    SlotLog(
        "[slotdaemon]: ***************GSM checkcard finish, all cardtype: "
        "************************");
    convertCard(&m_context.slots[slot], m_context.raw_cards[slot].get(), port.get(),
                /*allow_gsm_detour=*/false);
    m_context.slots[slot].scanned = 0;
    m_context.slots[slot].updated = 1;
    return 1;
}

}  // namespace slotsvcd
