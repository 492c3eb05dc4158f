#include <gtest/gtest.h>

#include <memory>

#include "engine/assistance/LxPeOscMgr.h"
#include "engine/requests/LxPeRqHdlr.h"
#include "engine/requests/LxPosEng.h"

namespace {

class TtffPosEng : public LxPosEng {
  public:
    TtffPosEng() : LxPosEng(nullptr, nullptr, nullptr, nullptr, 0) {}
};

// Built without a parts factory, so that no other test's factory reaches it.
std::unique_ptr<TtffPosEng> MakePosEng() {
    const LxPosEngPartsFactory saved = LxPosEng::GetPartsFactory();
    LxPosEng::SetPartsFactory(nullptr);
    auto posEng = std::make_unique<TtffPosEng>();
    LxPosEng::SetPartsFactory(saved);
    return posEng;
}

LxPeHdlrFixState Stats(int32_t historyCount) {
    LxPeHdlrFixState s;
    s.rejectedBeforeFirst = 3;
    s.historyCount = historyCount;
    for (int32_t i = 0; i < LxPeHdlrFixState::kHistory; ++i) {
        s.history[i].lms = 30000u + 1000u * static_cast<uint32_t>(i);
        s.history[i].estimatedAccuracyM = 80.0 + i;
        s.history[i].accuracyMaskM = 50;
    }
    s.firstAccepted.lms = 41000;
    s.firstAccepted.timeWord = 40100;
    s.firstAccepted.estimatedAccuracyM = 12.5;
    s.firstAccepted.accuracyMaskM = 50;
    return s;
}

// The report's fix data are the first periodic request's statistics: the
// listed fixes in order, the first published fix with the request's elapsed
// time; a count beyond the ten records kept lists only those ten.
TEST(LxPosEng, start_report_takes_the_requests_fix_statistics) {
    const struct {
        int32_t historyCount;
        int32_t listed;
    } cases[] = {{0, 0}, {2, 2}, {10, 10}, {25, 10}, {-1, 0}};
    auto pe = MakePosEng();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.historyCount);
        const LxPeHdlrFixState stats = Stats(c.historyCount);
        LxPeKfTtffInputs in;
        LxPeKfTtffFix fixes[LxPeHdlrFixState::kHistory];
        pe->FillTtffInputs(stats, &in, fixes);
        EXPECT_EQ(in.unpublished, 3);
        ASSERT_EQ(in.listed, c.listed);
        for (int32_t i = 0; i < in.listed; ++i) {
            EXPECT_EQ(in.fixes[i].lms, stats.history[i].lms);
            EXPECT_DOUBLE_EQ(in.fixes[i].eaM, stats.history[i].estimatedAccuracyM);
            EXPECT_EQ(in.fixes[i].accMaskM, 50u);
        }
        EXPECT_EQ(in.firstPublished.lms, 41000u);
        EXPECT_DOUBLE_EQ(in.firstPublished.eaM, 12.5);
        EXPECT_EQ(in.reqMs, 40100u);
        // No fix of the filter yet: the report would not run.
        EXPECT_EQ(in.firstFixWritten, 0);
    }
}

// The start's frequency knowledge is the estimate read from the store, not
// what the oscillator learned since; a start without one has none.
TEST(LxPosEng, start_report_takes_the_stored_frequency_estimate) {
    auto pe = MakePosEng();
    const LxPeHdlrFixState stats = Stats(0);
    LxPeKfTtffInputs in;
    LxPeKfTtffFix fixes[LxPeHdlrFixState::kHistory];
    pe->FillTtffInputs(stats, &in, fixes);
    EXPECT_EQ(in.initFreqValid, 0);

    LxPeOscRecord record;
    record.offsetPpb = 120;
    record.uncPpb = 300;
    record.week = 2100;
    record.msOfWeek = 5000;
    pe->OscMgr().ReadOscRecord(record, 0, 0);
    pe->OscMgr().SetOscOff(-2e-7, 1e-8, 0);
    in = LxPeKfTtffInputs();
    pe->FillTtffInputs(stats, &in, fixes);
    EXPECT_EQ(in.initFreqValid, 1);
    EXPECT_EQ(in.freqOffsetPpb, 120);
    EXPECT_EQ(in.freqUncPpb, 300);
    EXPECT_EQ(in.freqWeek, 2100);
    EXPECT_EQ(in.freqMs, 5000u);
}

}  // namespace
