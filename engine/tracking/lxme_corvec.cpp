/*
 * Packs up to eight tap vectors into a serial-log record and unpacks them again. SetEntry marks an
 * entry valid; SetFit and SetExtra attach optional parts, each announced by a flag. ToSlog checks
 * the entries, then writes the common fields, the number of valid entries and those entries alone.
 * FromSlog reads in the same order and fills the slots from the first, so gaps between valid
 * entries close on a round trip.
 */
#include <cmath>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/SysLogEntry.h"
#include "engine/tracking/lxdsp_corrvec.h"

namespace {

constexpr const char* kModule = "lxme_corvec";

// The two header bits of an entry's kind.
int32_t KindCode(uint8_t kind) {
    switch (kind) {
        case 2:
            return 0;
        case 4:
            return 1;
        case 5:
            return 2;
        case 10:
            return 3;
        default:
            return -1;
    }
}

// Inverse of KindCode, indexed by the two header bits, so both must change together.
constexpr uint8_t kKinds[4] = {2, 4, 5, 10};

}  // namespace

LxMeCorVec::LxMeCorVec(uint8_t a, uint8_t b, uint32_t c, double d) : a_(a), b_(b), c_(c), d_(d) {}

LxMeCorVecEntry* LxMeCorVec::Entry(uint32_t i) {
    if (i >= kEntries) {
        lxme_Assert(kModule, __LINE__);
        return nullptr;
    }
    return &entries_[i];
}

void LxMeCorVec::SetEntry(LxMeCorVecEntry& entry, uint16_t tapCount, uint8_t kind, int32_t index,
                          uint8_t weight, uint8_t byteA, uint8_t byteB, const uint32_t* taps) {
    // A refused call leaves the entry as it was. Index 9 is excluded because it marks an empty
    // entry; the kind is not checked until Verify.
    if (taps == nullptr || tapCount < 1 || tapCount > LxMeCorVecEntry::kMaxTaps || index < 0 ||
        index > 8 || weight == 0) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    entry.tapCount = tapCount;
    entry.kind = kind;
    entry.index = index;
    entry.weight = weight;
    entry.byteA = byteA;
    entry.byteB = byteB;
    for (uint16_t i = 0; i < tapCount; ++i) {
        entry.taps[i] = lxdsp_EncodeFloat16(taps[i]);
    }
    entry.valid = 1;
}

void LxMeCorVec::SetFit(LxMeCorVecEntry& entry, float value, float a, float b, uint8_t byte) {
    // The negated test also catches NaN, whose conversion to an integer would be undefined.
    if (!(value >= 0.0f)) {
        lxme_Assert(kModule, __LINE__);
        value = 0.0f;
    }
    const double rounded = std::round(static_cast<double>(value));
    // Values from 2^32 - 1 up saturate, since casting a double beyond the 32-bit range is
    // undefined.
    entry.fitValue =
        lxdsp_EncodeFloat16(rounded >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rounded));
    entry.fitA = a;
    entry.fitB = b;
    entry.fitByte = byte;
    entry.fitPresent = 1;
    entry.hasFit = 1;
}

void LxMeCorVec::SetExtra(LxMeCorVecEntry& entry, uint32_t value) {
    entry.extra = value;
    entry.hasExtra = 1;
}

uint32_t LxMeCorVec::Verify() const {
    uint32_t valid = 0;
    for (const LxMeCorVecEntry& e : entries_) {
        if (e.valid != 0) {
            ++valid;
            if (e.index < 0 || e.index > 8 || e.weight == 0) {
                lxme_Assert(kModule, __LINE__);
            }
            if (KindCode(e.kind) < 0) {
                lxme_Assert(kModule, __LINE__);
            }
            if (e.tapCount < 1 || e.tapCount > LxMeCorVecEntry::kMaxTaps) {
                lxme_Assert(kModule, __LINE__);
            }
            if (e.hasFit != 0 && e.fitPresent == 0) {
                lxme_Assert(kModule, __LINE__);
            }
        } else if (e.index != LxMeCorVecEntry::kEmptyIndex || e.weight != 0 || e.hasFit != 0 ||
                   e.hasExtra != 0) {
            // An unused slot has to keep its default index, weight and flags, so SetFit or
            // SetExtra without a successful SetEntry is reported here.
            lxme_Assert(kModule, __LINE__);
        }
    }
    if (valid == 0) {
        lxme_Assert(kModule, __LINE__);
    }
    return valid;
}

int LxMeCorVec::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = kVersion;
    }
    if (version != kVersion) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    // Runs ahead of the skip test, so broken entries are reported even when nothing is written.
    const uint32_t valid = Verify();
    if (lxslog_SkipWrite(destination)) {
        return 1;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    entry.PutU8(a_);
    entry.PutU8(b_);
    entry.PutU32(c_);
    entry.PutF64(d_);
    entry.PutU8(static_cast<uint8_t>(valid));
    for (const LxMeCorVecEntry& e : entries_) {
        if (e.valid == 0) {
            continue;
        }
        // A broken entry was reported; what is written stays readable.
        uint16_t count = e.tapCount;
        // The lower bound matters for the header: with a count of 0, count - 1 would wrap and set
        // all its upper bits.
        count =
            count < 1 ? 1 : (count > LxMeCorVecEntry::kMaxTaps ? LxMeCorVecEntry::kMaxTaps : count);
        const int32_t code = KindCode(e.kind);
        // Bit 0 marks a fit, bit 1 the extra value, bits 2 and 3 hold the kind code, and the count
        // less one starts at bit 4. A fit without extra, kind 5 and 8 taps give 1 + 8 + 112 = 121.
        const uint16_t header = static_cast<uint16_t>(
            (e.hasFit != 0 ? 1u : 0u) | (e.hasExtra != 0 ? 2u : 0u) |
            (static_cast<uint32_t>(code < 0 ? 0 : code) << 2) | ((count - 1u) << 4));
        entry.PutU16(header);
        entry.PutU8(static_cast<uint8_t>(e.index));
        entry.PutU8(e.weight);
        for (uint16_t i = 0; i < count; ++i) {
            entry.PutU16(e.taps[i]);
        }
        if (e.hasFit != 0) {
            entry.PutU16(e.fitValue);
            entry.PutF32(e.fitA);
            entry.PutF32(e.fitB);
            entry.PutU8(e.fitByte);
        }
        if (e.hasExtra != 0) {
            entry.PutU16(static_cast<uint16_t>(e.extra));
        }
    }
    entry.Write(destination);
    return 1;
}

int LxMeCorVec::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != kVersion) {
        return 0;
    }
    a_ = entry.GetU8();
    b_ = entry.GetU8();
    c_ = entry.GetU32();
    d_ = entry.GetF64();
    const uint8_t count = entry.GetU8();
    if (count > kEntries) {
        entry.RefuseValue(__LINE__);
        return 0;
    }
    // Slots past count return to their defaults, which Verify requires of unused ones.
    for (LxMeCorVecEntry& e : entries_) {
        e = LxMeCorVecEntry();
    }
    for (uint8_t n = 0; n < count; ++n) {
        LxMeCorVecEntry& e = entries_[n];
        const uint16_t header = entry.GetU16();
        e.index = entry.GetU8();
        e.weight = entry.GetU8();
        e.valid = 1;
        e.hasFit = header & 1u;
        e.hasExtra = (header >> 1) & 1u;
        e.kind = kKinds[(header >> 2) & 3u];
        const uint32_t taps = (header >> 4) + 1u;
        // Twelve header bits can name up to 4096 taps, so the count is checked before the loop
        // writes into the eight-element array.
        if (taps > LxMeCorVecEntry::kMaxTaps) {
            entry.RefuseValue(__LINE__);
            return 0;
        }
        e.tapCount = static_cast<uint16_t>(taps);
        for (uint32_t i = 0; i < taps; ++i) {
            e.taps[i] = entry.GetU16();
        }
        if (e.hasFit != 0) {
            e.fitPresent = 1;
            e.fitValue = entry.GetU16();
            e.fitA = entry.GetF32();
            e.fitB = entry.GetF32();
            e.fitByte = entry.GetU8();
        }
        if (e.hasExtra != 0) {
            e.extra = entry.GetU16();
        }
    }
    return entry.CheckFullyRead(__LINE__);
}
