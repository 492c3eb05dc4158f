#pragma once

namespace slotsvcd {

// Tag of every line the slot service writes to the system log.
inline constexpr const char* kLogTag = "CDMA";

// Warning priority, the service's usual level.
void SlotLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Error priority.
void SlotLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace slotsvcd
