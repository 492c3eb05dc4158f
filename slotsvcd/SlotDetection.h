#pragma once

#include "slotsvcd/CommPort.h"
#include "slotsvcd/ModemControl.h"
#include "slotsvcd/SlotRecords.h"

namespace slotsvcd {

// Property that, set to "2", drops a SIM answer read from slot 0.
inline constexpr const char* kDefaultModeProperty = "persist.quorren.defaultmode";
// At or below this battery voltage slot 1 is left unscanned.
inline constexpr int kLowBatteryVoltage = 3650;

// Finds the cards of both slots through the two modems and connects the
// slots so that the CDMA modem gets the card it can use.
class SlotDetection {
  public:
    SlotDetection(SlotContext& context, ModemControl& devices)
        : m_context(context), m_devices(devices) {}

    // 1 on success, 0 on error; the slot records keep what was filled.
    int checkSlotCards();
    // Reads the card of the slot being converted through the GSM/TD modem.
    int checkSlotCardsByGsm();
    // Turns a modem's card answer into a slot record. A card only the GSM
    // modem can read closes `port` and takes the detour through it.
    void ConvertInfo(SlotInfo* slot, RawCardInfo* raw, CommPort* port);

  private:
    void convertCard(SlotInfo* slot, RawCardInfo* raw, CommPort* port, bool allow_gsm_detour);
    int errorEnd(CommPort& port);
    // Powers a modem and waits, re-reading its status up to `checks` times.
    int waitForPower(int modem_type, int wanted, int checks, int pause_ms);

    SlotContext& m_context;
    ModemControl& m_devices;
};

}  // namespace slotsvcd
