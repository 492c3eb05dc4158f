/*
 * Runs PhoneSlotMain on one context and one modem control, both built on the same clock.
 */
#include "slotsvcd/ModemControl.h"
#include "slotsvcd/PhoneSlotMain.h"
#include "slotsvcd/SlotClock.h"
#include "slotsvcd/SlotRecords.h"

int main() {
    slotsvcd::SystemClock clock;
    slotsvcd::SlotContext context(clock);
    slotsvcd::ModemControl devices(clock);
    slotsvcd::PhoneSlotMain(context, devices);
    return 0;
}
