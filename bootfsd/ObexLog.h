#pragma once

#include <cstdint>

namespace velmora {

// Kinds of the numbered log points: 0 error, 1 info, 2 warning, 4 debug;
// any other kind logs nothing.
enum ObexLogKind : int { kObexError = 0, kObexInfo = 1, kObexWarn = 2, kObexDebug = 4 };

inline constexpr int kObexLogPointCount = 93;

// Text of a log point, or nullptr for an unknown point.
const char* ObexLogPointText(int point);
void obex_LogMarker(int kind, int point);
void obex_LogValue(int kind, int point, uint32_t value);

}  // namespace velmora
