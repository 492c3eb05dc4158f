/*
 * Checks that the adapter, built from two null pointers and given a filter with default links,
 * packs no pseudorange and reports neither an external location nor an airborne state.
 */
#include "engine/requests/LxPeKfQaAdapter.h"

#include <gtest/gtest.h>

#include "engine/assistance/LxPeTimeManager.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

// A filter with no measurement and no model.
struct Fixture {
    Fixture() { qaFilter.SetFilter(&kf); }
    // Declared first, so it outlives the filter and the adapter.
    EngineTestHost host;
    LxPeKF kf{LxPeKfLinks{}};
    LxPeKfQaFilterAdapter qaFilter{nullptr, nullptr};
};

}  // namespace

TEST(LxPeKfQaAdapter, pseudorange_without_measurement_or_model_is_not_packed) {
    Fixture f;
    LxPeKfPrEval e;
    EXPECT_EQ(f.qaFilter.EvalPr(3, false, false, &e), LxPeKfQaFilterView::kPackFailed);
    EXPECT_FALSE(f.qaFilter.EvalExtLoc(0, nullptr));
    EXPECT_FALSE(f.qaFilter.IsAirborne());
}
