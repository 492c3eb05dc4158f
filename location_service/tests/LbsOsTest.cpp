/*
 * Checks the wrappers that stand between the library and the host's callback table, and the log
 * output they produce. Creating a FakeLbsHost puts its table into use; a test that needs a missing
 * or different entry takes a copy from Callbacks, changes it and installs it again. The fake host
 * records each log line with its text, level and flags, so the tests compare exact lines,
 * including the prefix of kind letter, six digits of time and level letter. Setting nowMs
 * beforehand makes that prefix predictable.
 */
#include "location_service/library/LbsOs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "location_service/tests/FakeLbsHost.h"

namespace {

// The clock reads 12345678 ms, so every line carries "345678".
constexpr uint32_t kNow = 12345678;

// One wrapper together with the way to remove its table entry and the warning expected when it is
// then called.
struct WrapperCase {
    const char* name;
    // Clears the entry under test in a table.
    std::function<void(LbsOsCallbacks&)> clear;
    // Calls the wrapper and returns its result (0 for void wrappers).
    std::function<intptr_t()> call;
    // The complete line with prefix and newline. It starts with R for the memory entries too,
    // although their ordinary traces start with M.
    const char* missingLine;
    // Level 1 is a warning; the missing allocator alone is reported at level 0, as an error.
    int32_t missingHostLevel;
};

// Not const because the read wrapper needs a writable buffer. That read case runs with its entry
// removed, so the bytes stay as they are for the write tests.
uint8_t g_bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// The functions capture nothing and use whichever table is installed at the time of the call, so
// the caller must install the changed table first.
std::vector<WrapperCase> WrapperCases() {
    return {
        {"ConnectionRequest", [](LbsOsCallbacks& c) { c.cbLbsOsConnectionRequest = nullptr; },
         [] {
             // Void wrappers report a fixed 0, so one check of the result serves all the cases.
             LbsOsConnectionRequest(0, 0);
             return intptr_t{0};
         },
         "R345678W cbLbsOsConnectionRequest is NULL\n", 1},
        {"ConnectionWrite", [](LbsOsCallbacks& c) { c.cbLbsOsConnectionWrite = nullptr; },
         [] { return intptr_t{LbsOsConnectionWrite(3, g_bytes, 8)}; },
         "R345678W cbLbsOsConnectionWrite is NULL\n", 1},
        {"ConnectionClose", [](LbsOsCallbacks& c) { c.cbLbsOsConnectionClose = nullptr; },
         [] {
             LbsOsConnectionClose(3);
             return intptr_t{0};
         },
         "R345678W cbLbsOsConnectionClose is NULL\n", 1},
        {"NvsFileOpen", [](LbsOsCallbacks& c) { c.cbLbsOsNvsFileOpen = nullptr; },
         [] { return intptr_t{LbsOsNvsFileOpen(1, 0, 1)}; },
         "R345678W cbLbsOsNvsFileOpen is NULL\n", 1},
        {"NvsFileClose", [](LbsOsCallbacks& c) { c.cbLbsOsNvsFileClose = nullptr; },
         [] {
             LbsOsNvsFileClose(1, 0);
             return intptr_t{0};
         },
         "R345678W cbLbsOsNvsFileClose is NULL\n", 1},
        {"NvsFileRead", [](LbsOsCallbacks& c) { c.cbLbsOsNvsFileRead = nullptr; },
         [] { return intptr_t{LbsOsNvsFileRead(1, 0, g_bytes, 8)}; },
         "R345678W cbLbsOsNvsFileRead is NULL\n", 1},
        {"NvsFileWrite", [](LbsOsCallbacks& c) { c.cbLbsOsNvsFileWrite = nullptr; },
         [] { return intptr_t{LbsOsNvsFileWrite(1, 0, g_bytes, 8)}; },
         "R345678W cbLbsOsNvsFileWrite is NULL\n", 1},
        {"MemAlloc", [](LbsOsCallbacks& c) { c.cbLbsOsMemAlloc = nullptr; },
         [] { return reinterpret_cast<intptr_t>(LbsOsMemAlloc(16)); },
         "R345678E cbLbsOsMemAlloc is NULL\n", 0},
        {"MemDeAlloc", [](LbsOsCallbacks& c) { c.cbLbsOsMemDeAlloc = nullptr; },
         [] {
             // g_bytes is not a heap block; passing it is possible because this case runs with the
             // release entry removed.
             LbsOsMemDeAlloc(g_bytes);
             return intptr_t{0};
         },
         "R345678W cbLbsOsMemDeAlloc is NULL\n", 1},
        {"TimerCreate", [](LbsOsCallbacks& c) { c.cbLbsOsTimerCreate = nullptr; },
         [] { return intptr_t{LbsOsTimerCreate()}; }, "R345678W cbLbsOsTimerCreate is NULL\n", 1},
        {"TimerDestroy", [](LbsOsCallbacks& c) { c.cbLbsOsTimerDestroy = nullptr; },
         [] {
             LbsOsTimerDestroy(7);
             return intptr_t{0};
         },
         "R345678W cbLbsOsTimerDestroy is NULL\n", 1},
        {"TimerArm", [](LbsOsCallbacks& c) { c.cbLbsOsTimerArm = nullptr; },
         [] { return intptr_t{LbsOsTimerArm(7, 100)}; }, "R345678W cbLbsOsTimerArm is NULL\n", 1},
        {"TimerDisarm", [](LbsOsCallbacks& c) { c.cbLbsOsTimerDisarm = nullptr; },
         [] {
             LbsOsTimerDisarm(7);
             return intptr_t{0};
         },
         "R345678W cbLbsOsTimerDisarm is NULL\n", 1},
    };
}

TEST(LbsOs, missing_entry_warns_with_its_name_and_yields_zero) {
    for (const auto& c : WrapperCases()) {
        SCOPED_TRACE(c.name);
        FakeLbsHost host;
        host.nowMs = kNow;
        // This is a copy, so clearing an entry has no effect on the wrappers until the table is
        // installed again.
        LbsOsCallbacks table = host.Callbacks();
        c.clear(table);
        LbsOsInstallCallbacks(table);
        EXPECT_EQ(c.call(), 0);
        // Exactly one line: the warning takes the place of the usual call trace.
        ASSERT_EQ(host.lines.size(), 1u) << host.AllText();
        EXPECT_EQ(host.lines[0].text, c.missingLine);
        EXPECT_EQ(host.lines[0].hostLevel, c.missingHostLevel);
    }
}

TEST(LbsOs, missing_clock_gives_no_time_and_warns) {
    FakeLbsHost host;
    LbsOsCallbacks table = host.Callbacks();
    table.cbLbsOsGetMsTime = nullptr;
    LbsOsInstallCallbacks(table);
    EXPECT_EQ(LbsOsGetMsTime(), 0u);
    ASSERT_EQ(host.lines.size(), 1u);
    // The warning needs a time for its own prefix while the clock is missing. It shows zeros and
    // must not warn again, or the two would call each other without end.
    EXPECT_EQ(host.lines[0].text, "R000000W cbLbsOsGetMsTime is NULL\n");
}

TEST(LbsOs, wrappers_trace_their_calls_and_pass_results_through) {
    FakeLbsHost host;
    host.nowMs = kNow;
    // Three bytes for the read below, which asks for eight and must report the short count of 3.
    host.files[{4, 2}] = {9, 9, 9};

    EXPECT_EQ(LbsOsNvsFileOpen(4, 2, 1), 1);
    uint8_t buffer[8] = {};
    EXPECT_EQ(LbsOsNvsFileRead(4, 2, buffer, 8), 3);
    LbsOsNvsFileClose(4, 2);
    EXPECT_EQ(LbsOsNvsFileOpen(4, 3, 2), 1);
    EXPECT_EQ(LbsOsNvsFileWrite(4, 3, g_bytes, 5), 5);
    EXPECT_EQ(LbsOsConnectionWrite(11, g_bytes, 6), 6);
    LbsOsConnectionRequest(0, 0);
    LbsOsConnectionClose(11);
    EXPECT_EQ(LbsOsTimerCreate(), 7);
    EXPECT_EQ(LbsOsTimerArm(7, 2500), 1);
    LbsOsTimerDisarm(7);
    LbsOsTimerDestroy(7);

    // In this sequence the file open, read and write calls log a second line with their result,
    // and the connection and timer calls do not. Spacing inside the brackets differs between
    // entries and is part of the comparison.
    const std::vector<std::string> expected = {
        "R345678I CB: cbLbsOsNvsFileOpen(4, 2, 1)\n",
        "R345678I CB: cbLbsOsNvsFileOpen returns 1\n",
        "R345678I CB: cbLbsOsNvsFileRead(4,2,8)\n",
        "R345678I CB: cbLbsOsNvsFileRead returns 3\n",
        "R345678I CB: cbLbsOsNvsFileClose(4,2)\n",
        "R345678I CB: cbLbsOsNvsFileOpen(4, 3, 2)\n",
        "R345678I CB: cbLbsOsNvsFileOpen returns 1\n",
        "R345678I CB: cbLbsOsNvsFileWrite(4,3,5)\n",
        "R345678I CB: cbLbsOsNvsFileWrite returns 5\n",
        "R345678I CB: cbLbsOsConnectionWrite(11, 6)\n",
        "R345678I CB: cbLbsOsConnectionRequest()\n",
        "R345678I CB: cbLbsOsConnectionClose(11)\n",
        "R345678I CB: cbLbsOsTimerCreate()\n",
        "R345678I CB: cbLbsOsTimerArm(7, 2500)\n",
        "R345678I CB: cbLbsOsTimerDisarm(7)\n",
        "R345678I CB: cbLbsOsTimerDestroy(7)\n",
    };
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(host.lines.size(), expected.size()) << host.AllText();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(host.lines[i].text, expected[i]);
        EXPECT_EQ(host.lines[i].hostLevel, 2);
        EXPECT_EQ(host.lines[i].flags, 1);
    }
    EXPECT_EQ(host.files[std::make_pair(4, 3)], std::vector<uint8_t>(g_bytes, g_bytes + 5));
    ASSERT_EQ(host.armedTimers.size(), 1u);
    EXPECT_EQ(host.armedTimers[0], std::make_pair(7, 2500));
}

// The callback is a plain function pointer and cannot capture anything, so the test passes the
// answer through this global.
int32_t g_hostReadAnswer = 0;
int32_t ReadAnswering(int32_t, int32_t, uint8_t*, int32_t) {
    return g_hostReadAnswer;
}

TEST(LbsOs, read_count_outside_the_buffer_counts_as_error) {
    FakeLbsHost host;
    LbsOsCallbacks table = host.Callbacks();
    table.cbLbsOsNvsFileRead = &ReadAnswering;
    LbsOsInstallCallbacks(table);
    uint8_t buffer[8];
    // Valid answers for an 8-byte buffer run from 0 to 8. Both 9, one past the end, and negative
    // values become 0, so callers can use the result as a length without checking it again.
    for (int32_t answer : {9, 1000, -1, -100}) {
        g_hostReadAnswer = answer;
        EXPECT_EQ(LbsOsNvsFileRead(1, 0, buffer, 8), 0) << answer;
    }
    g_hostReadAnswer = 8;
    EXPECT_EQ(LbsOsNvsFileRead(1, 0, buffer, 8), 8);
}

TEST(LbsOs, allocation_is_zero_filled_traced_and_release_ignores_null) {
    FakeLbsHost host;
    host.nowMs = kNow;
    auto* block = static_cast<uint8_t*>(LbsOsMemAlloc(64));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0) << i;
    ASSERT_EQ(host.lines.size(), 2u);
    EXPECT_EQ(host.lines[0].text, "M345678I CB: cbLbsOsMemAlloc(64)\n");
    // The address differs from run to run, so just the beginning is compared; rfind with position
    // 0 matches at the start of the text or not at all.
    EXPECT_EQ(host.lines[1].text.rfind("M345678I CB: cbLbsOsMemAlloc returns 0x", 0), 0u)
        << host.lines[1].text;
    LbsOsMemDeAlloc(block);
    EXPECT_EQ(host.releases, 1);
    EXPECT_EQ(host.lines.back().text.rfind("M345678I CB: cbLbsOsMemDeAlloc(0x", 0), 0u);
    // Emptied so that the null release can be shown to leave no trace, besides not reaching the
    // host.
    host.lines.clear();
    LbsOsMemDeAlloc(nullptr);
    EXPECT_EQ(host.releases, 1);
    EXPECT_TRUE(host.lines.empty());
}

TEST(LbsOs, debug_print_prefixes_time_and_level_and_host_formats_arguments) {
    // Here the level passed in is also the level given to the host; LbsApiTrace uses other
    // numbers.
    struct Case {
        int32_t level;
        const char* expected;
    } cases[] = {
        {0, "L345678E value 42 and text\n"},
        {1, "L345678W value 42 and text\n"},
        {2, "L345678I value 42 and text\n"},
        {3, "L345678D value 42 and text\n"},
    };
    for (const auto& c : cases) {
        FakeLbsHost host;
        host.nowMs = kNow;
        LbsDebugPrint(c.level, "value %d and %s\n", 42, "text");
        ASSERT_EQ(host.lines.size(), 1u);
        EXPECT_EQ(host.lines[0].text, c.expected);
        EXPECT_EQ(host.lines[0].hostLevel, c.level);
        EXPECT_EQ(host.lines[0].flags, 1);
    }
}

TEST(LbsOs, debug_print_of_a_long_format_uses_a_block_of_the_host) {
    FakeLbsHost host;
    host.nowMs = 5;
    // 300 letters and the four characters of the conversion part make 304, so the block asked for
    // is 304 + 20 = 324 bytes. The size follows from the format, not from the expanded text.
    const std::string longFormat = std::string(300, 'x') + " %d\n";
    LbsDebugPrint(2, longFormat.c_str(), 7);
    ASSERT_EQ(host.allocationSizes.size(), 1u);
    EXPECT_EQ(host.allocationSizes[0], static_cast<int32_t>(longFormat.size() + 20));
    EXPECT_EQ(host.releases, 1);
    ASSERT_EQ(host.lines.size(), 4u);  // allocation (2), the line, release
    EXPECT_EQ(host.lines[2].text, "L000005I " + std::string(300, 'x') + " 7\n");
}

// The flags choose the kind letter and the level chooses both the level letter and the host level.
// Flags 3 give A like flags 1, so bit 1 wins over bit 2. Levels 3, 4, 6 and 7 map to host levels
// 0, 1, 2 and 3; the other two tried, 0 and 5, print a question mark at host level 2.
TEST(LbsOs, api_trace_kind_letters_and_host_levels) {
    struct Case {
        int32_t level;
        int32_t flags;
        const char* expected;
        int32_t hostLevel;
    } cases[] = {
        {6, 1, "A000042I call 5\n", 2},      {6, 3, "A000042I call 5\n", 2},
        {6, 2, "R000042I call 5\n", 2},      {6, 4, "M000042I call 5\n", 2},
        {6, 0x8000, "M000042I call 5\n", 2}, {6, 0x10000, "D000042I call 5\n", 2},
        {6, 0, "D000042I call 5\n", 2},      {3, 0, "D000042E call 5\n", 0},
        {4, 0, "D000042W call 5\n", 1},      {7, 0, "D000042D call 5\n", 3},
        {0, 0, "D000042? call 5\n", 2},      {5, 0, "D000042? call 5\n", 2},
    };
    for (const auto& c : cases) {
        FakeLbsHost host;
        // Only the last six digits are shown, so 1000042 appears as 000042. The format has no
        // newline, yet the expected lines end in one: the trace adds it.
        host.nowMs = 1000042;
        LbsApiTrace(c.level, c.flags, "call %d", 5);
        ASSERT_EQ(host.lines.size(), 1u);
        EXPECT_EQ(host.lines[0].text, c.expected) << c.level << "/" << c.flags;
        EXPECT_EQ(host.lines[0].hostLevel, c.hostLevel) << c.level;
    }
}

TEST(LbsOs, api_trace_skips_formats_longer_than_229_characters) {
    FakeLbsHost host;
    // The format here is two characters long; the 229 letters are its argument.
    LbsApiTrace(6, 1, "%s", std::string(229, 'y').c_str());
    ASSERT_EQ(host.lines.size(), 1u);
    const std::string exact(229, 'z');
    LbsApiTrace(6, 1, exact.c_str(), 0);
    EXPECT_EQ(host.lines.size(), 2u);
    // One character over the limit drops the whole line instead of cutting it short, so the number
    // of lines stays at 2.
    const std::string tooLong(230, 'z');
    LbsApiTrace(6, 1, tooLong.c_str(), 0);
    EXPECT_EQ(host.lines.size(), 2u);
}

// All three ways of producing output are tried, since each has to cope with a table that has no
// log entry.
TEST(LbsOs, no_log_entry_means_no_output_and_no_crash) {
    FakeLbsHost host;
    LbsOsCallbacks table = host.Callbacks();
    table.log = nullptr;
    LbsOsInstallCallbacks(table);
    LbsDebugPrint(0, "x %d\n", 1);
    LbsApiTrace(6, 1, "y");
    const uint8_t bytes[3] = {1, 2, 3};
    LbsHexDump(3, bytes, 3);
    EXPECT_TRUE(host.lines.empty());
}

// Expected text for count bytes starting at from, two uppercase digits each with the high half
// first, so 0xA0 gives "A0". The range must lie inside the vector.
std::string HexOf(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (size_t i = from; i < from + count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

TEST(LbsOs, hex_dump_lines_of_35_bytes_and_the_shortened_long_dump) {
    std::vector<uint8_t> bytes(4000);
    // Steps of 7 modulo 256 repeat after 256 bytes, so neighbouring lines differ and a dump that
    // restarted at the wrong offset would not match.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 0xA0);
    struct Case {
        uint32_t length;
        size_t lines;
    } cases[] = {{0, 0}, {1, 1}, {35, 1}, {36, 2}, {70, 2}, {3010, 86}, {3011, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        FakeLbsHost host;
        host.nowMs = 3;
        LbsHexDump(3, bytes.data(), c.length);
        ASSERT_EQ(host.lines.size(), c.lines);
        // A length of 0 logs nothing, and the checks below would index an empty list.
        if (c.lines == 0)
            continue;
        EXPECT_EQ(host.lines[0].hostLevel, 3);
        // 3010 bytes are 86 full lines of 35 and are still shown completely. From 3011 on just the
        // first 67 bytes appear, as lines of 35 and 32, with dots closing the second.
        const bool shortened = c.length > 3010;
        const size_t shown = shortened ? 67 : c.length;
        for (size_t i = 0; i < c.lines; ++i) {
            const size_t count = std::min<size_t>(35, shown - 35 * i);
            const bool last = i + 1 == c.lines;
            const std::string tail = (shortened && last) ? "...\n" : "\n";
            EXPECT_EQ(host.lines[i].text, "L000003D BIN: " + HexOf(bytes, 35 * i, count) + tail);
        }
    }
}

TEST(LbsOs, hex_dump_text_is_an_argument_not_a_format) {
    FakeLbsHost host;
    host.nowMs = 0;
    const uint8_t percent[2] = {0x25, 0x73};  // would be "%s" if printed raw
    LbsHexDump(1, percent, 2);
    ASSERT_EQ(host.lines.size(), 1u);
    // Each byte appears as two hex digits, so the percent sign comes out as 25 and cannot start a
    // conversion.
    EXPECT_EQ(host.lines[0].text, "L000000W BIN: 2573\n");
}

}  // namespace
