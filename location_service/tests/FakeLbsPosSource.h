/*
 * Answers the position algorithms from vectors that a test fills. A cell search is a walk with one
 * cursor: FirstCellMatch rewinds it and NextCellMatch goes on behind the last hit, so two searches
 * cannot be interleaved. When nothing matches, the methods return 0 and leave the output as it
 * was.
 */
#pragma once

#include <cstring>
#include <vector>

#include "location_service/library/positioning/LbsPosContext.h"

// Known cells and access points for the position algorithms. A cell key with
// an identity (mcc not 0) finds cells of that identity; a key without one
// finds cells by their radio word, as the cell databases do.
class FakeLbsPosSource : public LbsPosSource {
  public:
    int32_t FirstCellMatch(const LbsRilCell& cell, LbsCellMeas& out) override {
        m_next = 0;
        return NextCellMatch(cell, out);
    }
    int32_t NextCellMatch(const LbsRilCell& cell, LbsCellMeas& out) override {
        while (m_next < cells.size()) {
            // The cursor moves on before the comparison, so a hit is not returned a second time by
            // the next call.
            const LbsCellMeas& c = cells[m_next++];
            if (Matches(cell, c)) {
                out = c;
                return 1;
            }
        }
        return 0;
    }
    int32_t FindAp(const uint8_t mac[6], LbsWlanApFix& out) override {
        for (const auto& ap : accessPoints) {
            if (std::memcmp(ap.mac, mac, 6) == 0) {
                out = ap;
                return 1;
            }
        }
        return 0;
    }
    int32_t MinAccessPoints() const override { return minimum; }
    const LbsPosition* LastKnownPosition() const override { return hasLast ? &last : nullptr; }

    static bool Matches(const LbsRilCell& key, const LbsCellMeas& c) {
        if (key.type != c.type)
            return false;
        // A WCDMA key with mcc 244 and mnc 91 must also agree in ucid, a GSM key in lac and ci.
        // With mcc 0 the radio word decides, and only for cells whose present flag says they have
        // one.
        if (key.mcc != 0) {
            if (key.mcc != c.mcc || key.mnc != c.mnc)
                return false;
            return key.type == kLbsRadioWcdma ? key.ucid == c.ucid
                                              : key.lac == c.lac && key.ci == c.ci;
        }
        if (key.type == kLbsRadioWcdma)
            return (c.present & LbsCellMeas::kPscPresent) && c.psc == key.psc;
        return (c.present & LbsCellMeas::kArfcnBsicPresent) && c.arfcn == key.arfcn &&
               c.bsic == key.bsic;
    }

    std::vector<LbsCellMeas> cells;
    std::vector<LbsWlanApFix> accessPoints;
    int32_t minimum = 1;
    bool hasLast = false;
    LbsPosition last;

  private:
    size_t m_next = 0;
};
