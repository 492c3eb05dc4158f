/*
 * Keeps one suppression mask per constellation and answers whether a satellite's aiding may be
 * used. A new object has all its satellites suppressed; SetAll, SetMasks and Set replace the
 * masks, while AddList only adds bits. Check reads the masks alone and doesn't look at the valid
 * flag, which Set alone updates after construction. The free functions below turn constellations,
 * aid sources and ages into log text, and LxAidLogRow combines them into a table row.
 */
#include "engine/assistance/AidMask.h"

#include <cstring>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/frame/LxStrFormat.h"

namespace {

constexpr uint8_t kZoneAid = 14;
constexpr int32_t kInvalidAge = 0x7FFFFFFF;
// Indexed by constellation, in the same order as kSvCounts and masks_; the widths match the
// counts, such as 19 bits for 19 SBAS satellites.
constexpr uint32_t kWidths[AidMask::kConstellations] = {AidMask::kGpsBits, AidMask::kSbasBits,
                                                        AidMask::kGlonassBits, AidMask::kQzssBits};
constexpr uint32_t kSvCounts[AidMask::kConstellations] = {32, 19, 24, 5};

}  // namespace

// The name's pointer is kept, not its text, so the string must outlive the object. Null becomes an
// empty name so that the log calls have something to print.
AidMask::AidMask(const char* name) : valid_(0), name_(name != nullptr ? name : "") {
    for (uint32_t c = 0; c < kConstellations; ++c) {
        masks_[c] = kWidths[c];
    }
}

int AidMask::Check(uint32_t constellation, uint32_t svNumber) const {
    // A satellite outside the masks has no bit that could suppress it.
    if (constellation >= kConstellations || svNumber < 1 || svNumber > kSvCounts[constellation]) {
        return 1;
    }
    // The range check above keeps the shift within 0 to 31.
    if ((masks_[constellation] & (1u << (svNumber - 1))) == 0) {
        return 1;
    }
    lxpe_Log(kZoneAid, "AidMask.%s: suppress %u %u\n", name_, constellation, svNumber);
    return 0;
}

// One word serves all four constellations, cut to the width of each: 0xFFFFFFFF leaves 0x1F for
// QZSS.
void AidMask::SetAll(uint32_t word) {
    for (uint32_t c = 0; c < kConstellations; ++c) {
        masks_[c] = word & kWidths[c];
    }
}

bool AidMask::AddList(const uint8_t* record, uint32_t length) {
    // This must come before the count check, where length - kListEntriesOffset would wrap for a
    // shorter record.
    if (record == nullptr || length < kListEntriesOffset) {
        lxpe_Log(kZoneAid, "AidMask.%s: list record of %u bytes refused\n", name_, length);
        return false;
    }
    const uint32_t count = record[kListCountOffset];
    // The count is one byte, so the product is at most 4080 and can't overflow. Two entries need 8
    // + 32 = 40 bytes.
    if (count * kListEntryBytes > length - kListEntriesOffset) {
        lxpe_Log(kZoneAid, "AidMask.%s: list of %u entries does not fit %u bytes\n", name_, count,
                 length);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = record + kListEntriesOffset + i * kListEntryBytes;
        const uint32_t constellation = entry[0];
        const uint32_t number = entry[1];
        // An entry naming an unknown satellite is skipped without failing the list.
        if (constellation >= kConstellations || number < 1 || number > kSvCounts[constellation]) {
            continue;
        }
        masks_[constellation] |= 1u << (number - 1);
    }
    return true;
}

// Copies 16 bytes in the machine's own byte order and keeps bits beyond a constellation's width,
// which is why ToText trims them.
void AidMask::SetMasks(const uint8_t* masks) {
    if (masks != nullptr) {
        std::memcpy(masks_, masks, kMaskBytes);
    }
}

void AidMask::Set(const uint8_t* record) {
    // Cleared first, so a null record leaves the object not valid, though its old masks stay in
    // force for Check.
    valid_ = 0;
    if (record == nullptr) {
        return;
    }
    SetMasks(record);
    for (uint32_t mask : masks_) {
        if (mask != 0) {
            valid_ = 1;
        }
    }
}

void AidMask::ToText(char* text, uint32_t size) const {
    lxutl_snprintf(text, size, "%08lx.%05lx.%06lx.%lx", masks_[0], masks_[1] & kSbasBits,
                   masks_[2] & kGlonassBits, masks_[3] & kQzssBits);
}

const char* LxGnssToString(uint32_t constellation) {
    static constexpr const char* kNames[] = {"GPS", "SBAS", "GLNS", "QZSS"};
    return constellation < 4 ? kNames[constellation] : "LX_GNSS_unknown";
}

const char* LxAidSourceToString(uint32_t source) {
    static constexpr const char* kNames[] = {"BE", "ALM", "XEO", "RUXE", "<calMASK>"};
    return source < 5 ? kNames[source] : "LX_AID_SOURCE_unknown";
}

// The limits themselves belong to the smaller unit: 176400 prints as 49.0h and 1700 as 1700s.
int LxFormatAge(char* text, uint32_t size, uint32_t seconds) {
    if (seconds == static_cast<uint32_t>(kInvalidAge)) {
        lxutl_snprintf(text, size, "invalid");
        return 0;
    }
    if (seconds > 176400) {
        lxutl_snprintf(text, size, "%4.1fd", seconds / 86400.0);
    } else if (seconds > 1700) {
        lxutl_snprintf(text, size, "%4.1fh", seconds / 3600.0);
    } else {
        lxutl_snprintf(text, size, "%lus", seconds);
    }
    return 1;
}

int LxFormatSignedAge(char* text, uint32_t size, int32_t seconds) {
    if (seconds == kInvalidAge) {
        return LxFormatAge(text, size, static_cast<uint32_t>(kInvalidAge));
    }
    if (seconds >= 0 || text == nullptr || size < 2) {
        return LxFormatAge(text, size, seconds >= 0 ? static_cast<uint32_t>(seconds) : 0u);
    }
    text[0] = '-';
    // Negating in unsigned arithmetic also works for the most negative value, whose magnitude
    // doesn't fit an int32_t. The sign is already written, so -90 becomes "-90s".
    const uint32_t magnitude = 0u - static_cast<uint32_t>(seconds);
    return LxFormatAge(text + 1, size - 1, magnitude);
}

// The columns run second age, first age, third age; an invalid third age drops its column instead
// of printing "invalid".
void LxAidLogRow(const LxAidRow& row, const char* label) {
    char second[24];
    char first[24];
    char third[24];
    LxFormatSignedAge(second, sizeof(second), row.ages[1]);
    LxFormatAge(first, sizeof(first), static_cast<uint32_t>(row.ages[0]));
    const char* name = LxGnssToString(row.constellation);
    if (LxFormatAge(third, sizeof(third), static_cast<uint32_t>(row.ages[2])) == 0) {
        lxpe_Log(kZoneAid, "<lxAid> %-4s %-4s %4d %8s %8s\n", label, name, row.svNumber, second,
                 first);
        return;
    }
    lxpe_Log(kZoneAid, "<lxAid> %-4s %-4s %4d %8s %8s %8s\n", label, name, row.svNumber, second,
             first, third);
}
