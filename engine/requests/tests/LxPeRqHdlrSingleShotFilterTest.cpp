// The single fix's accuracy mask over the real navigation filter, in the
// state a hot start leaves it: its sequential filter has run, its strong SVs
// are tracked, fewer of them have pseudoranges than it would like.

#include <gtest/gtest.h>

#include <string>

#include "engine/frame/LxRequest.h"
#include "engine/navigation/tests/PosMgrTestSupport.h"
#include "engine/requests/LxPeNmeaGen.h"
#include "engine/requests/LxPeRqHdlrSingleShot.h"

namespace {

TEST(LxPeRqHdlrSingleShot, a_fix_within_the_accuracy_passes_with_fewer_than_8_pseudoranges) {
    // A filter that has run two sequential updates over eight strong SVs,
    // as after a hot start: a receiver whose valid ephemerides cover fewer
    // than 8 of them answers with its first fix that meets the request's
    // 20 m, and holds a fix back only during the first 9 s with fewer than
    // 6 pseudoranges in use.
    posmgr::SyntheticEpoch e;
    e.Start();
    e.kf->PosManagerKF();
    posmgr::UpdateAtPosition(e, 0.0);
    ASSERT_GE(e.seqSkf.SolutionCount(), 2u);
    struct Case {
        uint32_t elapsedMs;
        int filterPrs;
        double estimatedAccuracyM;
        bool valid;
    };
    const Case cases[] = {
        {2000, 7, 16.0, true},    // a hot start's first accurate fix
        {20000, 6, 16.0, true},   //
        {2000, 7, 24.0, false},   // above the request's accuracy
        {2000, 5, 16.0, false},   // young, with few pseudoranges
        {9000, 5, 16.0, true},    // no longer young
        {119500, 7, 80.0, true},  // the end of the response time relaxes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.elapsedMs) + " ms, " + std::to_string(c.filterPrs) +
                     " PRs, " + std::to_string(c.estimatedAccuracyM) + " m");
        e.kf->counts_.nPr = c.filterPrs;
        LxPeRqHdlrLinks links;
        links.time = &e.time.manager;
        LxPeNmeaGen nmea{&e.settings};
        LxRequest* r = LxRequest::MakePosReqSingle(120, 20, 0, nullptr, nullptr, 0);
        r->SetStartTick(0);
        LxPeRqHdlrSingleShot h(r, 0, 0, &nmea, links, e.kf.get());
        h.SetLms2Os(0);
        h.UpdateTimeouts(c.elapsedMs);
        LxPeFixReport fix;
        fix.Clear();
        fix.fixValid = 1;
        fix.lms = 50000;
        fix.estimatedAccuracyM = c.estimatedAccuracyM;
        h.SetFixReport(&fix, 0);
        EXPECT_EQ(h.GetFixReport()->fixValid, c.valid ? 1 : 0);
        LxRequest::Destroy(r);
    }
}

}  // namespace
