/*
 * Checks how reports about a network fix are gathered and turned into a $PLXOR,NET sentence, along
 * with the checksum helper and the calendar conversion. Session and fix calls and flag reports
 * fill one record. A fix end, a success report, a session end or a new fix start can then compose
 * the sentence and hand it to Sink, which appends it to g_sentences. Durations come from g_now_ms,
 * which a test moves between the calls, and GpsHalNrInit gives each test an empty record.
 */
#include "gpsd/GpsHalNet.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpsd/tests/GpsdTestSupport.h"
#include "ipc/IpcHost.h"

namespace velmora {
namespace {

uint32_t g_now_ms = 0;
uint32_t Now() {
    return g_now_ms;
}

std::vector<std::string> g_sentences;
void Sink(const char* sentence, int length) {
    EXPECT_EQ(static_cast<size_t>(length), strlen(sentence));
    g_sentences.emplace_back(sentence, static_cast<size_t>(length));
}

// The sentence with the checksum computed here.
std::string WithChecksum(const std::string& text) {
    unsigned sum = 0;
    // Starts at 1 because the leading "$" does not belong to an NMEA checksum.
    for (size_t i = 1; i < text.size(); ++i) {
        sum ^= static_cast<unsigned char>(text[i]);
    }
    // The tail is "*", two hex digits, CR and LF: 5 characters and the terminator, which fit into
    // 8.
    char tail[8];
    snprintf(tail, sizeof(tail), "*%02X\r\n", sum);
    return text + tail;
}

class GpsHalNetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock does not start at 0, since a start time of 0 is what the getters return when
        // nothing has begun.
        g_now_ms = 1000;
        g_sentences.clear();
        IpcSetClockForTest(&Now);
        GpsHalNrInit(&Sink);
    }
    void TearDown() override { IpcSetClockForTest(nullptr); }
};

TEST_F(GpsHalNetTest, fix_with_position_composes_the_sentence_and_resets) {
    GpsHalNrFixStart(0x2);
    EXPECT_TRUE(g_sentences.empty());
    // 12340 ms appear as 12.3 seconds. Composing the sentence also clears both start times.
    g_now_ms += 12340;
    GpsHalNrFixEnd(0x80);
    ASSERT_EQ(g_sentences.size(), 1u);
    EXPECT_EQ(g_sentences[0], WithChecksum("$PLXOR,NET,12.3,,12.3,,,UUA,,U,0"));
    EXPECT_EQ(GpsHalNrGetSessionStartTime(), 0u);
    EXPECT_EQ(GpsHalNrGetFixStartTime(), 0u);
}

TEST_F(GpsHalNetTest, durations_round_to_the_nearest_tenth) {
    // The turning point is 50 ms: 1049 gives 1.0 and 1050 gives 1.1. At 99950 the rounding carries
    // into a new digit, 100.0.
    const struct {
        uint32_t ms;
        const char* field;
    } cases[] = {{1049, "1.0"}, {1050, "1.1"}, {0, "0.0"}, {99949, "99.9"}, {99950, "100.0"}};
    for (const auto& c : cases) {
        GpsHalNrInit(&Sink);
        g_sentences.clear();
        GpsHalNrFixStart(0x2);
        g_now_ms += c.ms;
        GpsHalNrFixEnd(0x80);
        ASSERT_EQ(g_sentences.size(), 1u) << c.ms;
        const std::string expected = std::string("$PLXOR,NET,") + c.field + ",,";
        // rfind with position 0 looks at the start of the string only, so this is a prefix test.
        EXPECT_EQ(g_sentences[0].rfind(expected, 0), 0u) << g_sentences[0];
    }
}

TEST_F(GpsHalNetTest, failure_then_session_end_reports_its_code) {
    GpsHalNrSessionStart(1);
    g_now_ms += 500;
    GpsHalNrProtocol(0x2, 0);
    // A failure is kept with its code 7 and sends nothing by itself. The session end composes it,
    // 500 + 2000 ms after the start, hence 2.5. The fix fields stay empty because no fix began.
    GpsHalNrProtocol(0x20000, 7);
    EXPECT_TRUE(g_sentences.empty());
    g_now_ms += 2000;
    GpsHalNrSessionEnd(0, g_now_ms);
    ASSERT_EQ(g_sentences.size(), 1u);
    EXPECT_EQ(g_sentences[0], WithChecksum("$PLXOR,NET,,,,,2.5,UUF,,U,7"));
}

TEST_F(GpsHalNetTest, fix_end_without_a_fix_start_does_nothing) {
    GpsHalNrFixEnd(0x80);
    // The success flag 0x1 composes a sentence in other tests, but here neither a session nor a
    // fix has begun.
    GpsHalNrProtocol(0x1, 0);
    EXPECT_TRUE(g_sentences.empty());
}

TEST_F(GpsHalNetTest, no_fix_attempt_is_a_failure_with_code_4) {
    // The fixes that succeed start with 0x2. This one has only 0x10, so the same end flag 0x80
    // gives the letter F and code 4.
    GpsHalNrFixStart(0x10);
    g_now_ms += 3000;
    GpsHalNrFixEnd(0x80);
    ASSERT_EQ(g_sentences.size(), 1u);
    EXPECT_EQ(g_sentences[0], WithChecksum("$PLXOR,NET,3.0,,3.0,,,2UF,,U,4"));
}

TEST_F(GpsHalNetTest, report_without_force_or_outcome_never_composes) {
    GpsHalNrSessionStart(0);
    const uint32_t flags[] = {0x2, 0x80, 0x40000, 0x76, 0x100, 0x10000000};
    // None of these values contains 0x1 or 0x20000, so they only add to the record. The 0x80 among
    // them still counts when the success arrives afterwards.
    for (uint32_t f : flags) {
        GpsHalNrProtocol(f, 0);
    }
    EXPECT_TRUE(g_sentences.empty());
    // A success with a position outcome does.
    GpsHalNrProtocol(0x1, 0);
    EXPECT_EQ(g_sentences.size(), 1u);
}

TEST_F(GpsHalNetTest, letters_follow_the_session) {
    GpsHalNrSessionStart(0);
    GpsHalNrSetSessionType(2);
    GpsHalNrSetPosSource(1);
    // Sources add up instead of replacing each other: source 1 sets bit 1 and source 2 sets bit 2,
    // and 2 + 4 is 6.
    GpsHalNrSetPosSource(2);
    EXPECT_EQ(GpsHalNrGetPosSource(), 6);
    GpsHalNrFixStart(0x2 | 0x20);
    g_now_ms += 1000;
    GpsHalNrProtocol(0x1000 | 0x100 | 0x800, 0);
    g_now_ms += 1000;
    GpsHalNrProtocol(0x80 | 0x1, 0);
    ASSERT_EQ(g_sentences.size(), 1u);
    // Event time is the last event report; the success carries a position
    // flag, not a first-fix time.
    EXPECT_EQ(g_sentences[0], WithChecksum("$PLXOR,NET,,,,,,3NC,LFC,E,0"));
}

TEST_F(GpsHalNetTest, mode_letter_takes_the_last_that_applies) {
    // Later letters win over earlier ones. 0x30 holds both 0x10 and 0x20 and gives C instead of 2
    // or 3, 0x40 does not change that, and 0x8000000 gives L even together with 0x30.
    const struct {
        uint32_t flags;
        char mode;
    } cases[] = {{0x2, 'U'},         {0x40, 'S'},      {0x10, '2'},
                 {0x20, '3'},        {0x4000000, '4'}, {0x30, 'C'},
                 {0x30 | 0x40, 'C'}, {0x8000000, 'L'}, {0x8000030, 'L'}};
    for (const auto& c : cases) {
        GpsHalNrInit(&Sink);
        g_sentences.clear();
        GpsHalNrFixStart(0x2 | c.flags);
        GpsHalNrFixEnd(0x80);
        ASSERT_EQ(g_sentences.size(), 1u);
        // The letters are the eighth field.
        std::string s = g_sentences[0];
        // Cutting seven fields, each with its comma, leaves the eighth in front, with the mode as
        // its first letter.
        for (int field = 0; field < 7; ++field) {
            s.erase(0, s.find(',') + 1);
        }
        EXPECT_EQ(s[0], c.mode) << std::hex << c.flags << " " << g_sentences[0];
    }
}

TEST_F(GpsHalNetTest, a_second_fix_start_reports_the_previous_fix) {
    GpsHalNrFixStart(0x4);
    g_now_ms += 2000;
    GpsHalNrFixEnd(0x80 | 0x1);  // carries success: no sentence yet
    EXPECT_TRUE(g_sentences.empty());
    g_now_ms += 1000;
    // The new start sends the record that was still waiting. Its duration is 2.0 and not 3.0,
    // because the time was taken at the fix end and not now.
    GpsHalNrFixStart(0x2);
    ASSERT_EQ(g_sentences.size(), 1u);
    EXPECT_EQ(g_sentences[0].rfind("$PLXOR,NET,2.0,,2.0,", 0), 0u) << g_sentences[0];
    // The new fix starts a fresh record.
    EXPECT_EQ(GpsHalNrGetFixStartTime(), g_now_ms);
}

TEST_F(GpsHalNetTest, mark_needs_a_fix_start) {
    GpsHalNrSessionStart(0);
    g_now_ms += 100;
    // This first mark comes before any fix start and is ignored. The second comes 4000 ms into the
    // fix and gives 4.0. The fix lasts 5000 ms, and the session 100 ms more, hence 5.1.
    GpsHalNrProtocol(0x10000000, 0);
    GpsHalNrFixStart(0x2);
    g_now_ms += 4000;
    GpsHalNrProtocol(0x10000000, 0);
    g_now_ms += 1000;
    GpsHalNrFixEnd(0x80);
    ASSERT_EQ(g_sentences.size(), 1u);
    EXPECT_EQ(g_sentences[0], WithChecksum("$PLXOR,NET,5.0,,5.1,4.0,,UUA,,U,0"));
}

TEST_F(GpsHalNetTest, long_sentences_lose_their_last_parts) {
    // Durations of weeks and a large error code push the text past 80
    // characters: the code is left out, the rest stays.
    GpsHalNrSessionStart(0);
    g_now_ms += 100;
    GpsHalNrFixStart(0x2 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x100 | 0x10000 | 0x800 |
                     0x10000000);
    // 4000000000 ms on top of 1100 still fits into 32 bits, so the clock does not wrap.
    g_now_ms += 4000000000u;
    GpsHalNrProtocol(0x10000000, 0);
    GpsHalNrProtocol(0x20000, 4294967295u);
    GpsHalNrSetPosSource(4);
    GpsHalNrFixEnd(0x80);
    EXPECT_TRUE(g_sentences.empty());
    GpsHalNrSessionEnd(0, g_now_ms);
    ASSERT_EQ(g_sentences.size(), 1u);
    const std::string& s = g_sentences[0];
    EXPECT_LE(s.size(), kGpsHalNetSentenceMax);
    // This text has 74 characters. A comma and the ten digits of the code would make it 85, even
    // before the 5 characters of the checksum tail.
    EXPECT_EQ(s, WithChecksum("$PLXOR,NET,4000000.0,4000000.0,4000000.1,4000000.0,4000000.1,UUF,"
                              "LTEAFOC,C"));
}

TEST_F(GpsHalNetTest, success_and_failure_together_stop_the_process) {
    // Runs in a child because the process is expected to end. A signal and a non-zero exit code
    // are both accepted.
    const testing::ChildResult child = testing::RunInChild([] { GpsHalNrProtocol(0x20001, 0); });
    EXPECT_FALSE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0);
}

TEST(GpsHalNmeaAppendChecksum, appends_when_it_fits) {
    // Eight characters plus the 5 of the tail give 13, and the terminator needs one more byte.
    // When that does not fit, the old length comes back and the text is untouched.
    char buffer[32] = "$GPXYZ,1";
    EXPECT_EQ(GpsHalNmeaAppendChecksum(buffer, sizeof(buffer)), 13);
    EXPECT_EQ(std::string(buffer), WithChecksum("$GPXYZ,1"));

    char tight[14] = "$GPXYZ,1";  // 8 characters and exactly 6 bytes of room
    EXPECT_EQ(GpsHalNmeaAppendChecksum(tight, sizeof(tight)), 13);
    char small[13] = "$GPXYZ,1";  // 5 bytes of room
    EXPECT_EQ(GpsHalNmeaAppendChecksum(small, sizeof(small)), 8);
    EXPECT_STREQ(small, "$GPXYZ,1");
    // There is room enough here, but a text of 3 characters is too short to get a checksum.
    char shortText[16] = "$AB";
    EXPECT_EQ(GpsHalNmeaAppendChecksum(shortText, sizeof(shortText)), 3);
    EXPECT_STREQ(shortText, "$AB");
}

TEST(GpsHalUtcToMs, converts_calendar_times) {
    // A month outside 1 to 12 gives 0, the same value as the start of 1970, so a caller cannot
    // tell the two apart by the result.
    const struct {
        GpsHalUtcTime time;
        int64_t ms;
    } cases[] = {
        {{1970, 1, 1, 0, 0, 0, 0}, 0},
        {{2012, 2, 29, 0, 0, 0, 0}, 1330473600000},
        {{2000, 3, 1, 0, 0, 0, 0}, 951868800000},   // 2000 is a leap year
        {{2100, 3, 1, 0, 0, 0, 0}, 4107542400000},  // 2100 is not
        {{2026, 12, 31, 23, 59, 59, 999}, 1798761599999},
        {{2026, 13, 1, 0, 0, 0, 0}, 0},
        {{2026, 0, 1, 0, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GpsHalUtcToMs(c.time), c.ms) << c.time.year << "-" << c.time.month;
    }
}

}  // namespace
}  // namespace velmora
