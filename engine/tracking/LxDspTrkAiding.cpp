/*
 * Set marks a source as present and stores its value, Has tests the mark, and Move relabels a
 * present source while replacing its value. The flag set keeps two bit sets, evaluated and held,
 * and ToString turns them into one character per flag.
 */
#include "engine/tracking/LxDspTrkAiding.h"

#include "engine/chip/asic/LxMeChipDefs.h"

namespace {
constexpr const char* kModule = "lxdsp_trk";
// Indexed by flag number: flag 0 prints T when it held, t when it was evaluated and did not hold,
// and a dot when it was not evaluated.
constexpr char kLetters[LxDspTrkFlags::kFlags + 1] = "TKNZWFAHLUIBRDPECGJMV";
}  // namespace

void LxDspTrkAiding::Reset() {
    present_.Clear();
    for (double& v : value_) {
        v = 0.0;
    }
}

int LxDspTrkAiding::Set(uint16_t source, double value) {
    if (source >= kSources) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    const int added = present_.Add(source);
    value_[source] = value;
    return added;
}

void LxDspTrkAiding::Move(uint16_t from, uint16_t to, double value) {
    if (Has(from) == 0) {
        return;
    }
    // Removing clears just the mark, so the old number stays readable through Value.
    present_.Remove(from);
    Set(to, value);
}

uint8_t LxDspTrkAiding::Has(uint16_t source) const {
    return source < kSources && present_.IsNotMember(source) == 0 ? 1 : 0;
}

void LxDspTrkFlags::Clear() {
    evaluated_.Clear();
    value_.Clear();
}

void LxDspTrkFlags::Set(uint32_t flag, bool value) {
    if (flag >= kFlags) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    evaluated_.Add(flag);
    if (value) {
        value_.Add(flag);
    } else {
        value_.Remove(flag);
    }
}

char LxDspTrkFlags::Letter(uint32_t flag, char upper, char lower) const {
    if (evaluated_.IsNotMember(flag) != 0) {
        return '.';
    }
    return value_.IsNotMember(flag) == 0 ? upper : lower;
}

const char* LxDspTrkFlags::ToString() const {
    static char text[kFlags + 1];
    for (uint32_t i = 0; i < kFlags; ++i) {
        const char upper = kLetters[i];
        text[i] = Letter(i, upper, static_cast<char>(upper - 'A' + 'a'));
    }
    text[kFlags] = '\0';
    return text;
}
