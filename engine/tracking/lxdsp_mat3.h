/*
 * Multiplies a row-major 3x3 matrix by a vector and adds or subtracts vectors by component,
 * returning new values and leaving the operands unchanged.
 */
#pragma once

#include <cstdint>

// The three-state filters' small vector and row-major 3x3 matrix.
struct LxDspVec3 {
    double v[3] = {};
};

struct LxDspMat3 {
    double m[9] = {};
    uint8_t flag = 0;

    // Assigning a fresh matrix clears flag too, which Times does not read.
    void Zero() { *this = LxDspMat3(); }
    LxDspVec3 Times(const LxDspVec3& x) const {
        LxDspVec3 r;
        for (int i = 0; i < 3; ++i) {
            r.v[i] = m[3 * i] * x.v[0] + m[3 * i + 1] * x.v[1] + m[3 * i + 2] * x.v[2];
        }
        return r;
    }
};

inline LxDspVec3 lxdsp_Add(const LxDspVec3& a, const LxDspVec3& b) {
    return LxDspVec3{{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2]}};
}

inline LxDspVec3 lxdsp_Sub(const LxDspVec3& a, const LxDspVec3& b) {
    return LxDspVec3{{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2]}};
}
