/*
 * Allocates the raw card answers without throwing and resets the slot records; a failed allocation
 * releases both raw records and leaves the slots untouched.
 */
#include "slotsvcd/SlotRecords.h"

#include <new>

namespace slotsvcd {

bool SlotContext::CreateRecords() {
    for (auto& raw : raw_cards) {
        raw.reset(new (std::nothrow) RawCardInfo());
        if (raw == nullptr) {
            for (auto& made : raw_cards) {
                made.reset();
            }
            return false;
        }
    }
    for (SlotInfo& slot : slots) {
        slot = SlotInfo();
    }
    return true;
}

}  // namespace slotsvcd
