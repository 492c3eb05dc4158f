/*
 * Checks a holder that runs one NMEA sentence sequence at a time. Allocate takes a report and
 * returns a handle, HasNext and GetNext step through the sequence with that handle, and Free makes
 * room for the next Allocate. A refused call must leave both the caller's buffer and the live
 * sequence as they were.
 */
#include "engine/requests/LxPeNmeaContext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

LxPeFixReport ReportAt(uint16_t hour) {
    LxPeFixReport report;
    report.Clear();
    report.utc.hour = hour;
    report.utc.minute = 1;
    report.utc.second = 2;
    return report;
}

std::vector<std::string> Drain(LxPeNmeaContext& holder, LxPeNmeaContext::Handle handle) {
    std::vector<std::string> out;
    char buffer[256];
    // The limit of 64 steps ends the loop even if HasNext stays 1. A step without text is kept as
    // an empty string, with length 0.
    for (int guard = 0; guard < 64 && holder.HasNext(handle) == 1; ++guard) {
        const int32_t length = holder.GetNext(handle, buffer, sizeof(buffer));
        EXPECT_EQ(length, static_cast<int32_t>(std::string(buffer).size()));
        out.emplace_back(buffer);
    }
    return out;
}

}  // namespace

TEST(LxPeNmeaContext, allocate_step_through_and_free) {
    LxSet96 usable;
    usable.Add(1);
    LxSettings settings;
    settings.SetUsableSvs(usable);
    LxPeNmeaContext holder(&settings);
    LxPeFixReport report = ReportAt(7);
    const LxPeNmeaContext::Handle handle = holder.Allocate(&report);
    ASSERT_NE(handle, LxPeNmeaContext::kNoContext);
    // The context works on its own copy of the report.
    report.utc.hour = 9;

    const std::vector<std::string> sentences = Drain(holder, handle);
    ASSERT_EQ(sentences.size(), 5u);  // GGA, empty GSV step, two GSA, RMC
    // Hour 7 from ReportAt gives 070102; 090102 would mean that the holder reads the caller's
    // report after Allocate.
    EXPECT_EQ(sentences[0].substr(0, 17), "$GPGGA,070102.00,");
    EXPECT_EQ(sentences[1], "");
    EXPECT_EQ(sentences[4].substr(0, 17), "$GPRMC,070102.00,");
    EXPECT_EQ(holder.HasNext(handle), 0);
    char buffer[64];
    // Past the end, a valid handle gives 0 and an empty string, unlike kRefused, which leaves the
    // buffer alone.
    EXPECT_EQ(holder.GetNext(handle, buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "");

    holder.Free(handle);
    EXPECT_FALSE(holder.IsBusy());
}

TEST(LxPeNmeaContext, second_context_while_one_is_in_use_is_refused) {
    LxPeNmeaContext holder(nullptr);
    const LxPeFixReport report = ReportAt(1);
    const LxPeNmeaContext::Handle first = holder.Allocate(&report);
    ASSERT_NE(first, LxPeNmeaContext::kNoContext);
    EXPECT_EQ(holder.Allocate(&report), LxPeNmeaContext::kNoContext);
    EXPECT_EQ(holder.HasNext(first), 1);
    holder.Free(first);
    EXPECT_NE(holder.Allocate(&report), LxPeNmeaContext::kNoContext);
}

TEST(LxPeNmeaContext, stale_or_unknown_contexts_are_refused) {
    LxPeNmeaContext holder(nullptr);
    const LxPeFixReport report = ReportAt(1);
    EXPECT_EQ(holder.Allocate(nullptr), LxPeNmeaContext::kNoContext);

    const LxPeNmeaContext::Handle stale = holder.Allocate(&report);
    holder.Free(stale);
    const LxPeNmeaContext::Handle live = holder.Allocate(&report);
    ASSERT_NE(live, LxPeNmeaContext::kNoContext);
    // A new handle must differ from the freed one, or a caller still holding the old handle could
    // step or free the live sequence.
    ASSERT_NE(live, stale);

    char buffer[128] = "kept";
    for (LxPeNmeaContext::Handle bad : {stale, LxPeNmeaContext::kNoContext, live + 1000, -live}) {
        EXPECT_EQ(holder.HasNext(bad), 0) << bad;
        EXPECT_EQ(holder.GetNext(bad, buffer, sizeof(buffer)), LxPeNmeaContext::kRefused) << bad;
        EXPECT_STREQ(buffer, "kept");
        holder.Free(bad);  // must not release the live context
        EXPECT_TRUE(holder.IsBusy()) << bad;
    }
    // A null buffer or a size of 0 is refused even with the live handle.
    EXPECT_EQ(holder.GetNext(live, nullptr, 10), LxPeNmeaContext::kRefused);
    EXPECT_EQ(holder.GetNext(live, buffer, 0), LxPeNmeaContext::kRefused);
    // The refused calls did not advance the live context: it still starts
    // with GGA.
    EXPECT_GT(holder.GetNext(live, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(std::string(buffer).substr(0, 6), "$GPGGA");
    holder.Free(live);
    EXPECT_EQ(holder.HasNext(live), 0);
}
