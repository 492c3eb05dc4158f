#pragma once

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace testsupport {

// A whole option field as a finite number; false on anything else (empty,
// trailing text, out of range, infinite or NaN).
inline bool ParseFiniteDouble(const std::string& text, double* out) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) {
        return false;
    }
    *out = v;
    return true;
}

}  // namespace testsupport
