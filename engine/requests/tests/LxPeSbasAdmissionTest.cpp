#include <gtest/gtest.h>

#include <algorithm>

#include "engine/requests/tests/AidingDoubles.h"

namespace {

using Ids = std::vector<uint16_t>;

// SBAS almanac indices 10 and 18: SV 42 and SV 50.
const std::vector<uint8_t> kGeoIndices = {10, 18};

bool Listed(const Ids& ids, uint16_t sv) {
    return std::find(ids.begin(), ids.end(), sv) != ids.end();
}

// A geostationary satellite of the SBAS almanac without a range-aiding
// entry meets the same admission as an SBAS entry: refused and excluded
// while SBAS may not be used (the first minute, power save, GLONASS low
// power), then through the SBAS state machine.
TEST(LxPeReqSmAiding, sbas_almanac_satellites_without_range_aiding_are_admitted_like_entries) {
    struct Case {
        const char* name;
        uint32_t lms;
        uint32_t pmmWord;
        bool sbasEnabled;
        bool admitted;
    };
    const Case cases[] = {
        {"first minute", 59999, 0, true, false},
        {"after a minute", 60000, 0, true, true},
        {"power save", 60000, 2, true, false},
        {"GLONASS low power", 60000, 8, true, false},
        {"SBAS disabled", 60000, 0, false, false},
    };
    for (const Case& c : cases) {
        AidingFixture f;
        EnableConstellations(f.settings, true, c.sbasEnabled, false, true);
        f.links.lms = c.lms;
        f.links.measLms = c.lms;
        f.links.pmmWord = c.pmmWord;
        f.links.sbasAlmanacs = kGeoIndices;
        f.links.AddAid(5, 40);
        LxSet96 selected;
        f.aiding.SatSelection(&selected);
        const Ids chosen = Members(selected);
        const Ids excluded = Members(f.aiding.ExcludedSvs());
        for (uint16_t sv : {42, 50}) {
            EXPECT_EQ(Listed(chosen, sv), c.admitted) << c.name << " SV " << sv;
            EXPECT_EQ(Listed(excluded, sv), !c.admitted) << c.name << " SV " << sv;
        }
        EXPECT_TRUE(Listed(chosen, 5)) << c.name;
        EXPECT_EQ(f.aiding.GetSbasSlot(0).state,
                  c.admitted ? LxPeReqSmAiding::kSbasVerify : LxPeReqSmAiding::kSbasIdle)
            << c.name;
    }
}

// A satellite with a range-aiding entry goes through the selection's own
// walk only: below the mask it is skipped there and stays out of the
// admission (neither excluded nor aided), and one above it runs the state
// machine once a call (its verification starts at the first call).
TEST(LxPeReqSmAiding, sbas_satellites_with_an_entry_are_not_admitted_twice) {
    AidingFixture f;
    f.links.lms = 100000;
    f.links.measLms = 100000;
    f.links.sbasAlmanacs = kGeoIndices;
    f.links.AddAid(42, -3);
    f.links.AddAid(50, 30);
    f.links.sbasMessages = 7;
    LxSet96 selected;
    f.aiding.SatSelection(&selected);
    EXPECT_EQ(Members(selected), (Ids{50}));
    EXPECT_TRUE(f.aiding.ExcludedSvs().IsEmpty());
    EXPECT_EQ(f.aiding.GetSbasSlot(0).svId, 50);
    EXPECT_EQ(f.aiding.GetSbasSlot(0).msgCountAtStart, 7u);
    EXPECT_EQ(f.aiding.GetSbasSlot(1).svId, 0);
}

// The fault this admission mends: once the range aiding holds, the
// signal-aiding list is kept, and it is rebuilt only when the excluded set
// changes. The GEOs of the almanac, excluded in the first minute and
// admitted after it, change that set, so the kept list is rebuilt with the
// SBAS search list; without the admission they never reach the list.
TEST(LxPeReqSmAiding, geos_join_the_kept_signal_aiding_after_the_first_minute) {
    AidingFixture f;
    f.links.almSvs = {1, 2, 3};
    f.links.sbasAlmanacs = kGeoIndices;
    f.links.AddAid(1, 40);
    LxSet96 selected;
    for (uint32_t lms = 50000; lms <= 64000; lms += 1000) {
        f.links.lms = lms;
        f.links.measLms = lms;
        f.aiding.PeSigAid(lms, LxSet96());
        f.links.rangeAidHolds = true;
        f.aiding.SatSelection(f.links.AidedSvs());
        const bool early = lms < 60000;
        const Ids sent = f.me.LastSigAidSvs();
        if (early) {
            EXPECT_FALSE(Listed(sent, 42)) << lms;
        }
    }
    const Ids sent = f.me.LastSigAidSvs();
    EXPECT_TRUE(Listed(sent, 42));
    EXPECT_TRUE(Listed(sent, 50));
    EXPECT_TRUE(Listed(sent, 1));
    // Admitted once: later epochs keep the list.
    const size_t sends = f.me.sigAids.size();
    f.aiding.PeSigAid(65000, LxSet96());
    EXPECT_EQ(f.me.sigAids.size(), sends + 1);
    EXPECT_EQ(f.me.LastSigAidSvs(), sent);
}

}  // namespace
