/*
 * Checks that the adapter answers questions about satellites from the generator's aid list:
 * entries are written straight into that list, and the generator gets null for its other sources,
 * so there is no orbit to fall back on.
 */
#include "engine/requests/LxPeRqRangeAidAdapter.h"

#include <gtest/gtest.h>

#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/requests/tests/ReqSmDoubles.h"

namespace {

TEST(LxPeRqRangeAidAdapter, fresh_aid_entries_answer_the_horizon_test) {
    ClockHost host;
    LxPeTimeManager time;
    LxPeRangeAidGen generator(&time, nullptr, nullptr, nullptr);
    LxPeRqRangeAidAdapter adapter(&generator);
    generator.GetList().Header().refLms = 100000;
    struct Entry {
        uint16_t sv;
        int16_t elevation;
        uint32_t source;
    };
    for (const Entry& e : {Entry{3, 20, 1}, Entry{8, -2, 3}}) {
        LxMeSatAid* aid = generator.GetList().GetOrCreate(e.sv);
        ASSERT_NE(aid, nullptr);
        aid->elevationDeg = e.elevation;
        aid->source = e.source;
    }
    LxSet96 aided;
    adapter.GetAidedSvs(&aided);
    EXPECT_EQ(aided.Count(), 2);
    EXPECT_EQ(aided.IsNotMember(3), 0);
    // The entries date from refLms 100000: at 120000 they are 20 s old and still used, at 140000
    // they are 40 s old and no longer are. SV 8 counts as aided despite its -2 degrees.
    EXPECT_TRUE(adapter.IsSvAboveHorizon(3, 120000, 0x2));
    EXPECT_FALSE(adapter.IsSvAboveHorizon(8, 120000, 0x2));
    // Stale, and with no orbit to compute from: below.
    EXPECT_FALSE(adapter.IsSvAboveHorizon(3, 140000, 0x2));
    EXPECT_EQ(adapter.GetAidSourceKind(3), 1u);
    EXPECT_EQ(adapter.GetAidSourceKind(5), LxMeSatAid::kSourceNone);
    EXPECT_TRUE(adapter.HasUsableEph(3, 120000));
    EXPECT_FALSE(adapter.HasUsableEph(8, 120000)) << "aided from the orbit file";
}

}  // namespace
