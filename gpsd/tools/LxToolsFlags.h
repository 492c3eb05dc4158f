#pragma once

#include <cstdint>

namespace lxtools {

// The start-up ignore/delete bit of a flag name; 0 for any other name.
uint32_t LxToolsIgnoreFlagOfName(const char* name);
// The assistance-ignore bit of a flag name (every bit for the "all" names);
// 0 for any other name.
uint32_t LxToolsAsstIgnoreFlagOfName(const char* name);

}  // namespace lxtools
