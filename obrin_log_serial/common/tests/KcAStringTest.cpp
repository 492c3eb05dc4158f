/*
 * Pins down the behaviour of the string class KcAString and the list class KcAStringList. Most of
 * the tests run a table of inputs through one method and compare both the return value and the
 * changed object. The file tests work in a temporary directory and also cover paths that cannot be
 * opened. Together they fix the edge cases callers can rely on: empty input, missing matches,
 * positions past the end and exact line splitting.
 */
#include "obrin_log_serial/common/KcAString.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/TempDir.h"

namespace {

// `found` is the expected return value; `name` and `value` are what the outputs must hold
// afterwards, also when nothing was found.
struct NameValueCase {
    const char* text;
    bool unquote;
    bool found;
    const char* name;
    const char* value;
};

// Blanks around name and value are dropped, and quotes are removed from the value only on request.
// In "a=b=c" the last '=' counts, so the name is "a=b".
TEST(KcAString, get_name_and_value_splits_at_the_last_equals_sign) {
    const NameValueCase cases[] = {
        {"VID = abc", false, true, "VID", "abc"},
        {"a=b=c", false, true, "a=b", "c"},
        {" MI=\"02\" ", true, true, "MI", "02"},
        {" MI=\"02\" ", false, true, "MI", "\"02\""},
        {"PID='1a2b'", true, true, "PID", "1a2b"},
        {"name=", false, true, "name", ""},
        {"no equals sign", false, false, "", ""},
        {"", false, false, "", ""},
    };
    for (const NameValueCase& c : cases) {
        // Both outputs start with old text, so the rows without '=' prove that a failed call
        // empties them.
        KcAString name = "old";
        KcAString value = "old";
        EXPECT_EQ(KcAString(c.text).GetNameAndValue(&name, &value, c.unquote), c.found) << c.text;
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // Either output may be left out.
    KcAString value;
    EXPECT_TRUE(KcAString("x = 1").GetNameAndValue(nullptr, &value, false));
    EXPECT_EQ(value, "1");
}

// The pair of single quotes is taken off before the pair of double quotes. '"both"' therefore
// loses both pairs, while in the reverse nesting the single quotes are not outermost at their turn
// and stay. A lone quote character is not a pair.
TEST(KcAString, remove_quotes_takes_one_pair_of_each_kind) {
    const struct {
        const char* text;
        bool trim;
        const char* expected;
    } cases[] = {
        {"'", false, "'"},
        {"\"", false, "\""},
        {"'\"both\"'", false, "both"},
        {"\"'inner single stays'\"", false, "'inner single stays'"},
        {"  'x'  ", true, "x"},
        {"  'x'  ", false, "  'x'  "},
        {"''", false, ""},
        {"'unbalanced", false, "'unbalanced"},
    };
    for (const auto& c : cases) {
        KcAString text(c.text);
        text.RemoveQuotes(c.trim);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

// Replacing "a" by "aa" in "aaa" must give six letters and a count of 3; searching again in the
// inserted text would never end. An empty search text matches nothing.
TEST(KcAString, replace_does_not_rescan_what_it_inserted) {
    const struct {
        const char* text;
        const char* search;
        const char* replacement;
        const char* expected;
        size_t count;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa", 3},
        {"a\\b\\c", "\\", "/", "a/b/c", 2},
        {"abc", "", "x", "abc", 0},
        {"abab", "ab", "", "", 2},
        {"xyz", "q", "r", "xyz", 0},
    };
    for (const auto& c : cases) {
        KcAString text(c.text);
        EXPECT_EQ(text.Replace(c.search, c.replacement), c.count) << c.text;
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

TEST(KcAString, printf_sizes_the_buffer_for_any_length) {
    KcAString text;
    std::string long_part(5000, 'x');
    // 5000 letters, the dash and two digits make 5003, well past a small fixed buffer.
    EXPECT_EQ(text.Printf("%s-%d", long_part.c_str(), 42), 5003);
    EXPECT_EQ(text, long_part + "-42");
    // The return value counts only the appended characters, not the new total length.
    EXPECT_EQ(text.AddPrintf("%03u", 7u), 3);
    EXPECT_EQ(text.substr(text.size() - 6), "-42007");
}

TEST(KcAString, prefix_suffix_and_case_insensitive_search) {
    KcAString text("Hello World");
    const char* rest = nullptr;
    EXPECT_TRUE(text.StartsWith("Hello ", &rest));
    // Through the pointer overload the rest is a C string, while the KcAString overload below
    // stores it as an object. An empty prefix matches and leaves the whole text as the rest.
    EXPECT_STREQ(rest, "World");
    EXPECT_FALSE(text.StartsWith("Hello World and more"));
    KcAString rest_text;
    EXPECT_TRUE(text.StartsWith("", rest_text));
    EXPECT_EQ(rest_text, "Hello World");

    KcAString head;
    EXPECT_TRUE(text.EndsWith("World", &head));
    EXPECT_EQ(head, "Hello ");
    EXPECT_FALSE(text.EndsWith("world"));

    EXPECT_EQ(text.IndexI("WORLD"), 6u);
    // The letter stands at 4 and 7; a start of 5 skips the first.
    EXPECT_EQ(text.IndexI("o", 5), 7u);
    EXPECT_EQ(text.IndexI("absent"), KcAString::npos);
    // Compares addresses, not texts: a match at the beginning must point into the string's own
    // buffer.
    EXPECT_EQ(text.FindI("hello"), text.c_str());
    EXPECT_EQ(text.FindI("xyz"), nullptr);
    // A start beyond the end is allowed and finds nothing.
    EXPECT_EQ(text.IndexI("d", 100), KcAString::npos);
}

TEST(KcAString, load_and_save_keep_every_byte) {
    testsupport::TempDir dir;
    // The explicit length of 6 keeps the text behind the zero byte, which would otherwise end the
    // literal after "a".
    KcAString content(std::string("a\0b\r\n\xff", 6));
    EXPECT_TRUE(content.SaveToFile(dir.Sub("bytes.bin").c_str()));
    KcAString loaded;
    EXPECT_TRUE(loaded.LoadFromFile(dir.Sub("bytes.bin").c_str()));
    EXPECT_EQ(loaded, content);
    EXPECT_FALSE(loaded.LoadFromFile(dir.Sub("missing").c_str()));
    EXPECT_FALSE(content.SaveToFile(dir.Sub("no/such/dir/file").c_str()));
}

// CR LF counts as one terminator, a lone CR or LF as one each. "a\n\rb" therefore has an empty
// line in the middle, and a terminator at the end of the file starts no further line.
TEST(KcAStringList, append_from_file_splits_lines_at_every_terminator) {
    const struct {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"crlf with empty line", "a\r\n\r\nb", {"a", "", "b"}},
        {"lone cr and lf", "a\rb\nc", {"a", "b", "c"}},
        {"final terminator adds nothing", "a\nb\n", {"a", "b"}},
        {"lf cr is two terminators", "a\n\rb", {"a", "", "b"}},
        {"only terminators", "\n\n", {"", ""}},
        {"empty file", "", {}},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        dir.WriteFile("lines.txt", c.content);
        KcAStringList list;
        // An entry from before the call shows that the file's lines are added behind it, hence the
        // index i + 1 below.
        list.Add("kept");
        EXPECT_TRUE(list.AppendFromFile(dir.Sub("lines.txt").c_str())) << c.name;
        ASSERT_EQ(list.Count(), c.lines.size() + 1) << c.name;
        EXPECT_EQ(list[0], "kept");
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(list[i + 1], c.lines[i]) << c.name << " line " << i;
        }
    }
}

// A failed load throws away the earlier entries, so the list must not be used as if it still held
// them.
TEST(KcAStringList, missing_file_leaves_only_the_error_entry) {
    testsupport::TempDir dir;
    KcAStringList list;
    list.Add("one");
    list.Add("two");
    EXPECT_FALSE(list.AppendFromFile(dir.Sub("missing.txt").c_str()));
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list[0], "Could not open file");
}

TEST(KcAStringList, index_outside_gives_the_shared_error_text) {
    KcAStringList list;
    list.Add("only");
    EXPECT_EQ(list[1], "KcStringList index error.");
    EXPECT_EQ(list[KcAStringList::npos], "KcStringList index error.");
    // Writing through an index outside the list must not alter the error text that later calls
    // return.
    list.At(5) = "changed";
    EXPECT_EQ(list[1], "KcStringList index error.");
}

TEST(KcAStringList, delimited_prefix_search_and_empty_lines) {
    KcAStringList list;
    // Four commas make five entries: "VID=1", "", "PID=2", "VID=3" and "". Empty ones are kept
    // until RemoveEmptyLines.
    list.SetDelimited("VID=1,,PID=2,VID=3,");
    ASSERT_EQ(list.Count(), 5u);
    EXPECT_EQ(list[1], "");
    EXPECT_EQ(list[4], "");
    KcAString rest;
    EXPECT_EQ(list.StartsWith("VID=", &rest), 0u);
    EXPECT_EQ(rest, "1");
    // The search starts at entry 1, so it passes over "VID=1" and returns the absolute index 3.
    EXPECT_EQ(list.StartsWith("VID=", &rest, 1), 3u);
    EXPECT_EQ(rest, "3");
    EXPECT_EQ(list.StartsWith("MI="), KcAStringList::npos);
    list.RemoveEmptyLines();
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list[2], "VID=3");
}

// Saving replaces the file and appending extends it. The empty entry still gets its own
// terminator, so the two entries are written as "a\n\n".
TEST(KcAStringList, save_and_append_write_one_line_per_entry) {
    testsupport::TempDir dir;
    KcAStringList list;
    list.Add("a");
    list.Add("");
    EXPECT_TRUE(list.SaveToFile(dir.Sub("out.txt").c_str()));
    EXPECT_TRUE(list.AppendToFile(dir.Sub("out.txt").c_str()));
    EXPECT_EQ(dir.ReadFile("out.txt"), "a\n\na\n\n");
    EXPECT_TRUE(list.SaveToFile(dir.Sub("out.txt").c_str()));
    EXPECT_EQ(dir.ReadFile("out.txt"), "a\n\n");
    EXPECT_FALSE(list.SaveToFile(dir.Sub("none/out.txt").c_str()));
}

}  // namespace
