#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPeReqSmAiding.h"

// The admission of the SBAS satellites that the range aiding cannot aid yet.
//
// A geostationary satellite gets a range-aiding entry only from its own
// orbit message (or an almanac that is current), and it sends that message
// only once it is tracked. Satellite selection walks the range-aiding list,
// so without this step such a satellite would never meet the SBAS state
// machine, never enter or leave the excluded set, and the signal-aiding list
// that the measurement engine keeps while the range aiding holds would never
// be rebuilt with the SBAS search list: the satellite would never be
// searched. The satellites of the SBAS almanac without an entry are
// therefore admitted as the selection admits an SBAS entry: refused (and
// excluded) while SBAS may not be used, then through the state machine.

namespace {

constexpr uint8_t kSbasAlmanacIndices = 19;
constexpr uint16_t kFirstSbasSv = 33;
constexpr uint16_t kLastSbasSv = 51;

}  // namespace

void LxPeReqSmAiding::AdmitSbasWithoutRangeAid(bool sbasUsable, LxSet96* selected) {
    LxSet96 inRangeAid;
    const LxMeSatAidSet& aid = links_->RangeAidSet();
    for (const LxMeSatAid& entry : aid.entries) {
        if (entry.svId != 0) {
            inRangeAid.Add(entry.svId);
        }
    }
    for (uint8_t index = 1; index <= kSbasAlmanacIndices; ++index) {
        uint8_t number = 0;
        if (!links_->HealthySbasAlmanac(index, &number)) {
            continue;
        }
        const uint16_t sv = static_cast<uint16_t>(number + 32u);
        // A satellite with an entry went through the selection's own walk,
        // whose elevation mask may have skipped it on purpose.
        if (sv < kFirstSbasSv || sv > kLastSbasSv || inRangeAid.IsNotMember(sv) == 0) {
            continue;
        }
        // Low-power selection keeps one SBAS satellite, the highest; one
        // without an entry has no elevation to be ranked by.
        if (sbasUsable && lpEls_ == 0 && SbasStateMachine(sv)) {
            selected->Add(sv);
            excludedSvs_.Remove(sv);
        } else {
            excludedSvs_.Add(sv);
        }
    }
}
