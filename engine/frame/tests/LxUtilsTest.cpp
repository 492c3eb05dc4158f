/*
 * Drives the engine's utility object against a fake host that records log lines and panics and
 * supplies the clock. A log zone is facility * 8 + priority, and both masks must let it through.
 * Text collects in a buffer until a newline, then goes out with a prefix, in pieces if it is long.
 * The profiler and the experiment phases report through the same log, so their tests compare whole
 * lines. The sort tests at the end need the utility object just for the refusal of large elements.
 */
#include "engine/frame/LxUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/frame/LxQuickSort.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxSlogRecord.h"
#include "engine/frame/tests/FakeHost.h"

namespace {

class UtilsTest : public ::testing::Test {
  protected:
    void EnableAll() {
        utils.SetLogPriMask(0xFF);
        utils.SetLogFacMask(0xFFFFFFFF);
    }
    FakeHost host;
    // Declared after host, whose address it takes, so it is built later and destroyed earlier than
    // the host it uses.
    LxUtils utils{&host};
};

// The first assertion latches: the second one, though from another module, adds no panic. Tests
// that expect one panic therefore cannot tell how many assertions were raised.
TEST_F(UtilsTest, only_the_first_assertion_reaches_the_host) {
    LxUtils::Assert(&utils, "lxfirst", 12);
    LxUtils::Assert(&utils, "lxsecond", 34);
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0], "Assertion failed in lxfirst:12\n");
}

TEST_F(UtilsTest, assert_msg_logs_its_message_then_asserts) {
    LxUtils::AssertMsg(&utils, "lxmod", 7, "bad index %d\n", 99);
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0], "bad index 99\n");
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0], "Assertion failed in lxmod:7\n");
}

TEST_F(UtilsTest, disabled_assertions_are_silent) {
    utils.DisableAssert();
    LxUtils::Assert(&utils, "lxmod", 1);
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(UtilsTest, log_filter_by_priority_and_facility_mask) {
    struct Case {
        bool logAvailable;
        uint32_t priorityMask;
        uint32_t facilityMask;
        uint8_t zone;
        bool enabled;
    } cases[] = {
        {true, 0x10, 0x2, 12, true},   // facility 1, priority 4
        {true, 0x10, 0x2, 13, false},  // priority 5 not in the mask
        {true, 0x10, 0x2, 20, false},  // facility 2 not in the mask
        {true, 0x80, 0x80000000, 255, true}, {true, 0, 0x2, 12, false},
        {true, 0x10, 0, 12, false},          {false, 0x10, 0x2, 12, false},
    };
    // Zone 12 is 1 * 8 + 4, so it needs facility bit 1 << 1 = 0x2 and priority bit 1 << 4 = 0x10.
    // Zone 255 is the top corner, facility 31 with priority 7.
    for (const Case& c : cases) {
        host.logAvailable = c.logAvailable;
        utils.SetLogPriMask(c.priorityMask);
        utils.SetLogFacMask(c.facilityMask);
        EXPECT_EQ(LxUtils::IsLogEnabled(c.zone), c.enabled) << int(c.zone) << " " << c.priorityMask;
    }
}

// The filter keeps its answer while logging is off: each way back on must
// reach it, after the off answer has been asked for.
TEST_F(UtilsTest, log_filter_turns_back_on_after_an_off_answer) {
    struct Case {
        const char* name;
        std::function<void()> off;
        std::function<void()> on;
    };
    const Case cases[] = {
        {"priority mask", [this] { utils.SetLogPriMask(0); },
         [this] { utils.SetLogPriMask(0x10); }},
        {"facility mask", [this] { utils.SetLogFacMask(0); }, [this] { utils.SetLogFacMask(0x2); }},
        {"log callback",
         [this] {
             // A change in the host's answer passes through no setter, so RecomputeLogState has to
             // be called for the filter to notice it.
             host.logAvailable = false;
             LxUtils::RecomputeLogState();
         },
         [this] {
             host.logAvailable = true;
             LxUtils::RecomputeLogState();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.logAvailable = true;
        utils.SetLogPriMask(0x10);
        utils.SetLogFacMask(0x2);
        ASSERT_TRUE(LxUtils::IsLogEnabled(12));
        c.off();
        EXPECT_FALSE(LxUtils::IsLogEnabled(12));
        // Asked twice so that the answer kept from the first call is covered as well as the fresh
        // one.
        EXPECT_FALSE(LxUtils::IsLogEnabled(12));
        c.on();
        EXPECT_TRUE(LxUtils::IsLogEnabled(12));
    }
}

TEST_F(UtilsTest, log_filter_is_off_without_utilities) {
    EnableAll();
    EXPECT_TRUE(LxUtils::IsLogEnabled(12));
    utils.Detach();
    EXPECT_FALSE(LxUtils::IsLogEnabled(12));
    EXPECT_EQ(LxUtils::Instance(), nullptr);
}

// Zones 29 to 31 are facility 3 with priorities 5 to 7, so the flag needs both masks: losing the
// facility or those three priorities turns it off.
TEST_F(UtilsTest, serial_log_flag_follows_zones_29_to_31) {
    utils.SetLogPriMask(0xFF);
    utils.SetLogFacMask(0x1);  // facility 0 only
    EXPECT_FALSE(lxslog_IsEnabled());
    utils.SetLogFacMask(0x8);  // facility 3: zones 24-31
    EXPECT_TRUE(lxslog_IsEnabled());
    utils.SetLogPriMask(0x1F);  // priorities 0-4 only: zones 24-28
    EXPECT_FALSE(lxslog_IsEnabled());
}

// A null sink stands for the engine log, where a record is skipped while the flag is off. A record
// with a sink of its own is written either way.
TEST_F(UtilsTest, only_records_towards_the_engine_log_wait_for_the_serial_log_flag) {
    struct : LxSlogSink {
        void NvStgWrite(uint32_t, const char*, uint32_t) override {}
    } sink;
    utils.SetLogPriMask(0xFF);
    utils.SetLogFacMask(0x1);
    ASSERT_FALSE(lxslog_IsEnabled());
    EXPECT_TRUE(lxslog_SkipWrite(nullptr));
    EXPECT_FALSE(lxslog_SkipWrite(&sink));
    utils.SetLogFacMask(0x8);
    ASSERT_TRUE(lxslog_IsEnabled());
    EXPECT_FALSE(lxslog_SkipWrite(nullptr));
    EXPECT_FALSE(lxslog_SkipWrite(&sink));
}

TEST_F(UtilsTest, pending_text_waits_for_its_newline) {
    // Seven digits, to show that the prefix keeps the last six: 1234567 becomes 234567.
    // UpdateTimeMs has to follow, since the stored tick does not move by itself.
    host.nowMs = 1234567;
    utils.UpdateTimeMs();
    EXPECT_EQ(LxUtils::Log(&utils, 15, "abc"), 1);
    EXPECT_TRUE(host.lines.empty());
    LxUtils::Log(&utils, 15, "def\n");
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0], "$234567D abcdef\n");
}

// The first character depends on the facility and the letter after the time on the priority, so
// zones 8 and 10 differ in M and C. Text that starts with a bell, a tab, ~^~ or two dashes goes
// out bare, while a single dash still gets the prefix.
TEST_F(UtilsTest, log_line_prefix_rules) {
    struct Case {
        uint8_t zone;
        const char* text;
        const char* expected;
    } cases[] = {
        {8, "x\n", "$000042M x\n"},   // facility 1
        {58, "x\n", "#000042C x\n"},  // facility 7
        {50, "x\n", "&000042C x\n"},  // facility 6
        {2, "x\n", "&000042C x\n"},   // facility 0
        {10, "\ax\n", "\ax\n"},      {10, "\tx\n", "\tx\n"},        {10, "~^~x\n", "~^~x\n"},
        {10, "--x\n", "--x\n"},      {10, "-x\n", "$000042C -x\n"},
    };
    host.nowMs = 42;
    utils.UpdateTimeMs();
    for (const Case& c : cases) {
        host.lines.clear();
        LxUtils::Log(&utils, c.zone, "%s", c.text);
        ASSERT_EQ(host.lines.size(), 1u) << c.text;
        EXPECT_EQ(host.lines[0], c.expected);
    }
}

// The unfinished "thr" stays in the buffer without reaching the host, and the next call completes
// it, so the prefix appears once per line and not once per call.
TEST_F(UtilsTest, several_lines_in_one_call_each_get_a_prefix) {
    LxUtils::Log(&utils, 8, "one\ntwo\nthr");
    EXPECT_EQ(host.lines, (std::vector<std::string>{"$000000M one\n", "$000000M two\n"}));
    LxUtils::Log(&utils, 8, "ee\n");
    EXPECT_EQ(host.lines.back(), "$000000M three\n");
}

// A host that logs again from inside its line callback, once.
class LoggingBackHost : public FakeHost {
  public:
    // The text is moved out and the member cleared before logging, because that call can lead back
    // into this callback. With inner still set, each line would log another one without end.
    void LogLine(const char* text) override {
        FakeHost::LogLine(text);
        if (!inner.empty()) {
            const std::string line = std::move(inner);
            inner.clear();
            LxUtils::Log(LxUtils::Instance(), 8, "%s", line.c_str());
        }
    }
    std::string inner;
};

// The host may call back into the engine from its line callback, and the
// engine may log there: the text waits behind the lines going out and the
// buffer is never moved under the call that writes them.
TEST(LxUtils, a_line_logged_from_inside_the_line_callback_follows_the_waiting_lines) {
    struct Case {
        const char* name;
        std::string outer;
        std::string inner;
        std::vector<std::string> expected;
    };
    const std::string longText(300, 'x');
    // In the second case "one\n" and the 300 x take 304 characters, so 44 y bring the buffer to
    // 348 before the marker and newline. The first piece then holds the 9 of the prefix, 300 x, 36
    // y, a backslash and a newline, 347 together, which leaves 8 y for the last line.
    const Case cases[] = {
        {"a whole line",
         "one\ntwo\n",
         "inner\n",
         {"$000000M one\n", "$000000M two\n", "$000000M inner\n"}},
        {"text beyond the buffer",
         "one\n" + longText,
         std::string(200, 'y') + "\n",
         // Cut at the buffer's end (44 y and the marker), then in pieces.
         {"$000000M one\n", "$000000M " + longText + std::string(36, 'y') + "\\\n",
          "$000000M " + std::string(8, 'y') + "<\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggingBackHost host;
        LxUtils utils(&host);
        utils.SetLogPriMask(0xFF);
        utils.SetLogFacMask(0xFFFFFFFF);
        host.inner = c.inner;
        LxUtils::Log(&utils, 8, "%s", c.outer.c_str());
        EXPECT_EQ(host.lines, c.expected);
        EXPECT_TRUE(host.panics.empty());
    }
}

TEST_F(UtilsTest, long_lines_go_out_in_pieces_of_347_characters) {
    // One facility character, six digits, the priority letter and a space.
    constexpr size_t kPrefix = 9;
    // One piece holds up to 347 - 9 - 1 characters before the newline.
    std::string fits(347 - kPrefix - 1, 'a');
    LxUtils::Log(&utils, 8, "%s\n", fits.c_str());
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0].size(), 347u);

    host.lines.clear();
    // One character too many, 338 in all. The first piece gives up another character to the
    // backslash, so it carries 336 and two b move to the second line.
    std::string over(fits.size() + 1, 'b');
    LxUtils::Log(&utils, 8, "%s\n", over.c_str());
    ASSERT_EQ(host.lines.size(), 2u);
    EXPECT_EQ(host.lines[0].size(), 347u);
    EXPECT_EQ(host.lines[0].substr(0, kPrefix), "$000000M ");
    EXPECT_EQ(host.lines[0].substr(345), "\\\n");
    EXPECT_EQ(host.lines[1], "$000000M bb\n");
    // Drops the prefix of both pieces and the backslash and newline of the first; what is left
    // must be the text without loss or repeat.
    std::string rejoined =
        host.lines[0].substr(kPrefix, 347 - kPrefix - 2) + host.lines[1].substr(kPrefix);
    EXPECT_EQ(rejoined, over + "\n");
}

TEST_F(UtilsTest, text_beyond_350_characters_is_cut_with_a_marker) {
    std::string line(700, 'c');
    LxUtils::Log(&utils, 8, "%s\n", line.c_str());
    ASSERT_EQ(host.lines.size(), 2u);
    EXPECT_EQ(host.lines[0].size(), 347u);
    EXPECT_EQ(host.lines[0].substr(345), "\\\n");
    // 348 characters of the text survive, then '<' and the newline.
    EXPECT_EQ(host.lines[1], "$000000M " + std::string(348 - 336, 'c') + "<\n");
    host.lines.clear();
    // The newline of the long text was cut off with the rest, yet the marker's own newline ended
    // the line, so nothing is left over to run into this one.
    LxUtils::Log(&utils, 8, "next\n");
    EXPECT_EQ(host.lines, std::vector<std::string>{"$000000M next\n"});
}

TEST_F(UtilsTest, log_without_a_callback_or_with_host_formatting) {
    host.logAvailable = false;
    EXPECT_EQ(LxUtils::Log(&utils, 8, "x\n"), 0);
    EXPECT_EQ(LxUtils::Log(nullptr, 8, "x\n"), 0);
    host.logAvailable = true;
    // Now the host does the formatting: it gets the zone and the text without a prefix, and no
    // line goes through the buffer.
    host.formatsLocally = false;
    EXPECT_EQ(LxUtils::Log(&utils, 8, "v=%d\n", 5), 1);
    EXPECT_TRUE(host.lines.empty());
    EXPECT_EQ(host.formatted, std::vector<std::string>{"8:v=5\n"});
}

// The count already stands at 1 before the first update. GetTimeMs asks the host but neither
// stores the time nor counts, so the tick stays 0 until UpdateTimeMs.
TEST_F(UtilsTest, tick_reads_are_counted_by_update_only) {
    host.nowMs = 500;
    EXPECT_EQ(utils.GetTickReads(), 1u);
    EXPECT_EQ(utils.GetTimeMs(), 500u);
    EXPECT_EQ(utils.GetTickMs(), 0u);
    EXPECT_EQ(utils.UpdateTimeMs(), 500u);
    EXPECT_EQ(utils.GetTickMs(), 500u);
    EXPECT_EQ(utils.GetTickReads(), 2u);
}

TEST_F(UtilsTest, delay_waits_more_than_the_interval_and_asserts_beyond_199) {
    host.msStep = 1;
    host.nowMs = 1000;
    utils.DelayMs(5);
    // At least 1006 and not 1005: the start may fall just before a millisecond step, so a
    // difference of 5 could mean little more than 4 ms of waiting.
    EXPECT_GE(host.nowMs, 1006u);
    EXPECT_TRUE(host.panics.empty());
    utils.DelayMs(250);
    EXPECT_EQ(host.panics.size(), 1u);
}

// ---- profiler

class ProfilerTest : public UtilsTest {
  protected:
    void SetUp() override {
        EnableAll();
        // The counters are static and outlive the fixture, so totals from an earlier test would
        // otherwise show up here.
        LxUtils::ResetProfCounters();
    }
    // Sets the fake microsecond clock by hand on both sides of the section, so the measured time
    // is exactly durationUs.
    void Measure(LxProfSection& section, const char* name, uint32_t durationUs) {
        host.nowUs = 10000;
        utils.ProfBegin(&section, name, utils.GetTimeUs());
        host.nowUs = 10000 + durationUs;
        utils.ProfEnd(&section, section.mask);
    }
    bool HasLine(const std::string& expected) const {
        return std::find(host.lines.begin(), host.lines.end(), expected) != host.lines.end();
    }
};

// Durations are sorted into the histogram in whole milliseconds: 1500 us counts as 1 and goes to
// the column up to 1, 3000 us as 3 to the column up to 3. The cause line shows the total the same
// way, 4500 us as 4. Its 39 trailing commas are the empty columns of counters 1 to 39.
TEST_F(ProfilerTest, counter_totals_histogram_and_report) {
    LxProfSection section(0);
    Measure(section, "LXL_ME_RunPump", 1500);
    Measure(section, "LXL_ME_RunPump", 3000);
    const LxProfCounter& counter = LxUtils::GetProfCounter(0);
    EXPECT_EQ(counter.totalUs, 4500u);
    EXPECT_EQ(counter.count, 2u);
    EXPECT_EQ(counter.maxUs, 3000u);
    EXPECT_EQ(counter.histogram[0], 1);  // 1 ms
    EXPECT_EQ(counter.histogram[1], 1);  // 3 ms

    host.lines.clear();
    host.nowMs = 2500;
    utils.UpdateTimeMs();
    LxUtils::ProfReport(0, "phase");
    EXPECT_TRUE(
        HasLine("$002500N LXP_phase,count,total_us,HIST1,3,7,15,31,63,127,255,ge256,max\n"));
    EXPECT_TRUE(HasLine("$002500N LXP_LXL_ME_RunPump,2,4500,1,1,0,0,0,0,0,0,0,3000\n"));
    EXPECT_TRUE(HasLine("$002500I LXP_HalTimer,2,0,0,0,0,0,0,0,0,0,0,0\n"));
    EXPECT_TRUE(
        HasLine("$002500N LXP,cause,duration(ms),LXL_ME_RunPump" + std::string(39, ',') + "\n"));
    EXPECT_TRUE(HasLine("$002500N LXP,phase,2500,4" + std::string(39, ',') + "\n"));
    EXPECT_EQ(LxUtils::GetProfCounter(0).totalUs, 0u);
    EXPECT_EQ(LxUtils::GetProfCounter(0).count, 0u);

    // The report has cleared the counters, so a second one without a name prints nothing but the
    // closing tag of the phase named before.
    host.lines.clear();
    LxUtils::ProfReport(0, nullptr);
    EXPECT_EQ(host.lines, std::vector<std::string>{"$002500N <LXP_phase/>\n"});
}

// Bit 3 of the inner section's mask charges its 2500 us to counter 3 too, giving 100 + 2500 = 2600
// there. The largest single duration becomes 2500, not the sum.
TEST_F(ProfilerTest, mask_adds_the_duration_to_further_counters) {
    LxProfSection outer(3);
    Measure(outer, "outer", 100);
    LxProfSection inner(4, 1u << 3);
    Measure(inner, "inner", 2500);
    EXPECT_EQ(LxUtils::GetProfCounter(3).totalUs, 2600u);
    EXPECT_EQ(LxUtils::GetProfCounter(3).maxUs, 2500u);
    EXPECT_EQ(LxUtils::GetProfCounter(4).totalUs, 2500u);
}

// Zone 13 has priority 5, which the mask 0x1F leaves out. The total still grows, but the count
// stays at zero, so the two need not match.
TEST_F(ProfilerTest, histogram_counts_only_while_zone_13_is_on) {
    utils.SetLogPriMask(0x1F);
    LxProfSection section(5);
    Measure(section, "quiet", 700);
    EXPECT_EQ(LxUtils::GetProfCounter(5).totalUs, 700u);
    EXPECT_EQ(LxUtils::GetProfCounter(5).count, 0u);
}

TEST_F(ProfilerTest, index_shared_by_two_names_is_logged_and_bad_index_asserts) {
    LxProfSection a(6);
    Measure(a, "first", 10);
    host.lines.clear();
    LxProfSection b(6);
    Measure(b, "second", 10);
    EXPECT_TRUE(HasLine("$000000C LXP,index(6) used by first and second\n"));
    // 40 is one past the last counter. ProfBegin and ProfEnd are both called with it, and the
    // single panic does not tell which of them asserted.
    LxProfSection bad(40);
    utils.ProfBegin(&bad, "bad", 1);
    EXPECT_EQ(utils.ProfEnd(&bad, 0), 0u);
    EXPECT_EQ(host.panics.size(), 1u);
}

// ---- experiment phases

std::vector<std::string> g_heard;

// A plain function pointer cannot capture the test, so calls are noted in a global that each test
// clears first. A null cause is spelled out because adding a null pointer to a string is
// undefined.
void Listener(uintptr_t context, const char* cause) {
    g_heard.push_back(std::to_string(context) + ":" + (cause != nullptr ? cause : "null"));
}

TEST_F(UtilsTest, experiment_phase_calls_listeners_then_closes_the_report) {
    g_heard.clear();
    EnableAll();
    utils.AddExperimentListener(&Listener, 1);
    utils.AddExperimentListener(&Listener, 7);  // same function: context replaced
    utils.SetPhaseEndLogging(true);
    host.nowMs = 100;
    utils.UpdateTimeMs();
    host.lines.clear();
    utils.NextExperimentPhase("walk");
    EXPECT_EQ(g_heard, std::vector<std::string>{"7:walk"});
    EXPECT_EQ(utils.GetPhaseName(), std::string("walk"));
    // The closing line comes after the listeners and still carries the old phase's name and its
    // length, 100 ms from time 0.
    EXPECT_EQ(host.lines.back(), "$000100W </EXPERIMENT_initLXL 100ms end>\n");
    EXPECT_NE(std::find(host.lines.begin(), host.lines.end(), "$000100N <LXP_walk/>\n"),
              host.lines.end());

    g_heard.clear();
    // The limit counts from the start of the walk phase at 100. One millisecond short of it
    // nothing happens; at exactly the full length the phase ends.
    host.nowMs = 100 + LxUtils::kPhaseLengthMs - 1;
    utils.UpdateTimeMs();
    utils.CheckExperimentTimeout();
    EXPECT_TRUE(g_heard.empty());
    host.nowMs = 100 + LxUtils::kPhaseLengthMs;
    utils.UpdateTimeMs();
    utils.CheckExperimentTimeout();
    EXPECT_EQ(g_heard, std::vector<std::string>{"7:timeout_60s"});
    EXPECT_EQ(utils.GetPhaseName(), std::string("timeout_60s"));
}

// Each N makes a separate function. The table knows its listeners by function, so adding one
// filler repeatedly would just replace its context and take a single slot.
template <int N>
void Filler(uintptr_t, const char*) {}

template <int... N>
void AddFillers(LxUtils& utils, std::integer_sequence<int, N...>) {
    (utils.AddExperimentListener(&Filler<N>, 0), ...);
}

// 1 + 18 + 1 = 20, so Listener takes the last slot. With a null cause it is told the current phase
// name instead.
TEST_F(UtilsTest, listener_table_holds_twenty_functions) {
    // Slot 0 holds the profiler's report; 18 more leave one slot free.
    AddFillers(utils, std::make_integer_sequence<int, 18>());
    g_heard.clear();
    utils.AddExperimentListener(&Listener, 3);
    utils.NextExperimentPhase(nullptr);
    EXPECT_EQ(g_heard, std::vector<std::string>{"3:initLXL"});
}

// The report and 19 fillers fill the table, and Listener, the 21st, is never called.
TEST_F(UtilsTest, listener_beyond_twenty_functions_is_ignored) {
    AddFillers(utils, std::make_integer_sequence<int, 19>());
    g_heard.clear();
    utils.AddExperimentListener(&Listener, 3);
    utils.NextExperimentPhase(nullptr);
    EXPECT_TRUE(g_heard.empty());
}

// ---- quicksort

int CompareInt(const void* a, const void* b) {
    int x = *static_cast<const int*>(a);
    int y = *static_cast<const int*>(b);
    // Two comparisons instead of x - y, which could overflow for values far apart.
    return (x > y) - (x < y);
}

// The key alone is compared; the tag shows which of two equal elements ended up where.
struct Tagged {
    int key;
    int tag;
};

int CompareKey(const void* a, const void* b) {
    return CompareInt(&static_cast<const Tagged*>(a)->key, &static_cast<const Tagged*>(b)->key);
}

TEST(LxQuickSort, sorts_in_ascending_order) {
    std::vector<std::vector<int>> inputs = {
        {3, 1, 2},
        {},
        {5},
        {2, 1},
        {1, 2},
        {4, 4, 4, 4},
        {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
        {1, 3, 2, 3, 1, 0, 7, -2, 5},
    };
    // A fixed seed gives the same numbers on each run. The higher bits are used because the low
    // ones of such a generator repeat quickly, and 200 values below 50 guarantee many duplicates.
    uint32_t seed = 12345;
    std::vector<int> random(200);
    for (int& v : random) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<int>((seed >> 16) % 50);
    }
    inputs.push_back(random);
    for (std::vector<int> values : inputs) {
        std::vector<int> expected = values;
        std::sort(expected.begin(), expected.end());
        lxutl_QuickSort(values.data(), static_cast<uint32_t>(values.size()), sizeof(int),
                        &CompareInt);
        EXPECT_EQ(values, expected);
    }
}

// The sort is not stable, and this pins down the order it gives for an equal pair.
TEST(LxQuickSort, two_equal_elements_are_exchanged) {
    Tagged pair[2] = {{5, 1}, {5, 2}};
    lxutl_QuickSort(pair, 2, sizeof(Tagged), &CompareKey);
    EXPECT_EQ(pair[0].tag, 2);
    EXPECT_EQ(pair[1].tag, 1);
}

TEST(LxQuickSort, elements_above_16_bytes_are_refused) {
    FakeHost host;
    // The sort gets no utility object as an argument, so one must exist for its assertion to reach
    // this host.
    LxUtils utils(&host);
    struct Big {
        // One byte over the limit of 16. The items start in descending order, so the 2 still in
        // front proves that nothing was moved.
        char bytes[17];
    } items[2] = {{{2}}, {{1}}};
    lxutl_QuickSort(items, 2, sizeof(Big), [](const void* a, const void* b) {
        return static_cast<const Big*>(a)->bytes[0] - static_cast<const Big*>(b)->bytes[0];
    });
    EXPECT_EQ(items[0].bytes[0], 2);
    EXPECT_EQ(host.panics.size(), 1u);
}

}  // namespace
