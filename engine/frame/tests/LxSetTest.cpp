/*
 * Exercises the bit-set types: LxSet as a view over words the caller supplies, the fixed-size
 * LxSet96 and LxSet32, and LxSetIter as the ascending walk over them. Many checks turn a set into
 * a sorted list of member numbers with MembersOf and compare that list. Failed assertions are
 * collected in host.panics and do not stop the call, so a test can check both the result a refused
 * call returns and whether it asserted.
 */
#include "engine/frame/LxSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "engine/frame/LxUtils.h"
#include "engine/frame/tests/FakeHost.h"

namespace {

// Add's result is dropped, so a number above 95 would be missing from the set without any sign
// from this helper.
LxSet96 Of(std::initializer_list<uint32_t> members) {
    LxSet96 set;
    for (uint32_t m : members) {
        set.Add(m);
    }
    return set;
}

// Probes 32 positions per word in ascending order, so the list comes out sorted and no probe is
// out of range. It relies on IsNotMember, not on LxSetIter, so a broken iterator cannot distort
// the lists that other tests compare.
std::vector<int> MembersOf(const LxSet& set) {
    std::vector<int> members;
    for (uint32_t m = 0; m < 32u * set.WordCount(); ++m) {
        if (set.IsNotMember(m) == 0) {
            members.push_back(static_cast<int>(m));
        }
    }
    return members;
}

// No set is handed utils, yet failed set assertions arrive in host.panics: constructing it is
// enough to route them there.
class SetTest : public ::testing::Test {
  protected:
    FakeHost host;
    LxUtils utils{&host};
};

TEST_F(SetTest, first_member_and_count) {
    EXPECT_EQ(LxSet96().First(), -1);
    EXPECT_EQ(Of({95}).First(), 95);
    EXPECT_EQ(Of({64, 70}).First(), 64);
    EXPECT_EQ(Of({40, 3}).First(), 3);
    EXPECT_EQ(Of({1, 32, 33, 51, 52, 65, 66, 70}).Count(), 8);
    LxSet96 full;
    full.Fill();
    EXPECT_EQ(full.Count(), 96);
    EXPECT_TRUE(full.IsFull());
    uint32_t words[255];
    LxSet big(words, 255);
    big.Fill();
    // 255 words hold 8160 members, and 8160 - 31 * 256 leaves 224.
    EXPECT_EQ(big.Count(), static_cast<uint8_t>(255 * 32));  // counted modulo 256
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(SetTest, zero_word_set_is_empty) {
    uint32_t word = 0;
    LxSet none(&word, 0);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_FALSE(none.Any());
    EXPECT_EQ(none.First(), -1);
    EXPECT_EQ(none.Add(0), 0);
    // Starts non-empty so that the empty result proves ToText writes a terminator even without
    // members.
    char text[4] = "xyz";
    none.ToText(text, sizeof(text), ' ');
    EXPECT_STREQ(text, "");
    EXPECT_EQ(host.panics.size(), 1u);  // the construction itself
}

TEST_F(SetTest, views_over_caller_words) {
    uint32_t words[4] = {9, 9, 9, 9};
    // The word arguments run from high to low: 0x1 lands in words[0] and 0x3 in words[2]. The
    // fourth word must be cleared, or its old 9 would add members.
    LxSet three = LxSet::LxSetWords3(words, 4, 0x3, 0x2, 0x1);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 2u);
    EXPECT_EQ(words[2], 3u);
    EXPECT_EQ(words[3], 0u);
    uint32_t copyWords[2] = {7, 7};
    // Two words cannot hold the source's third, so members 64 and 65 are cut. Bit 1 of word 1
    // remains as member 32 + 1 = 33.
    LxSet copy = LxSet::LxSetFrom(copyWords, 2, three);
    EXPECT_EQ(MembersOf(copy), (std::vector<int>{0, 33}));
    uint32_t wideWords[5] = {7, 7, 7, 7, 7};
    // Growing a set clears the extra words; a 7 left behind would add three members to the count.
    LxSet wide = LxSet::LxSetFrom(wideWords, 5, copy);
    EXPECT_EQ(wideWords[2], 0u);
    EXPECT_EQ(wideWords[4], 0u);
    EXPECT_EQ(wide.Count(), 2);
    uint32_t single[1];
    LxSet word0 = LxSet::LxSetWord0(single, 1, 0x80000001u);
    EXPECT_EQ(MembersOf(word0), (std::vector<int>{0, 31}));
    EXPECT_EQ(word0.LowByte(), 1);
    EXPECT_EQ(word0.SizeBytes(), 4);
}

TEST_F(SetTest, set_algebra_over_engine_satellite_numbers) {
    const LxSet96 a = Of({1, 33, 52, 70});  // GPS 1, SBAS 120, GLONASS -7, QZSS 197
    const LxSet96 b = Of({33, 64, 70});
    EXPECT_EQ(MembersOf(LxSet96::And(a, b)), (std::vector<int>{33, 70}));
    EXPECT_EQ(MembersOf(LxSet96::Or(a, b)), (std::vector<int>{1, 33, 52, 64, 70}));
    EXPECT_EQ(MembersOf(LxSet96::Xor(a, b)), (std::vector<int>{1, 52, 64}));
    LxSet96 notA = LxSet96::Not(a);
    EXPECT_EQ(notA.Count(), 92);
    EXPECT_EQ(notA.IsNotMember(33), 1);
    EXPECT_EQ(a.IsDisjoint(notA), 1);
    EXPECT_EQ(a.Intersects(b), 1);
    EXPECT_EQ(a.Intersects(Of({2, 95})), 0);
    EXPECT_EQ(a.Contains(Of({1, 70})), 1);
    EXPECT_EQ(a.Contains(b), 0);

    LxSet96 merged = a;
    merged.Merge(b);
    EXPECT_TRUE(merged.Equals(LxSet96::Or(a, b)));
    // Intersecting the union of a and b with b gives b again.
    merged.Intersect(b);
    EXPECT_TRUE(merged.Equals(b));
    EXPECT_EQ(MembersOf(a), (std::vector<int>{1, 33, 52, 70}));  // copies are independent
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(SetTest, sets_of_different_sizes) {
    LxSet32 small = LxSet32::LxSet32Word(0x6);  // {1, 2}
    const LxSet96 large = Of({1, 2, 40});
    EXPECT_EQ(large.Contains(small), 1);
    EXPECT_EQ(small.Contains(large), 0);  // member 40 lies beyond the small set
    EXPECT_EQ(small.Contains(Of({1})), 1);
    EXPECT_EQ(small.Intersects(large), 1);
    EXPECT_TRUE(host.panics.empty());
    EXPECT_TRUE(small.Equals(large));  // compares the common word, but asserts
    EXPECT_EQ(host.panics.size(), 1u);
}

TEST_F(SetTest, one_word_results) {
    const LxSet32 a = LxSet32::LxSet32Word(0x0000000Fu);
    const LxSet32 b = LxSet32::LxSet32Word(0x0000003Cu);
    // {0..3} and {2..5} share members 2 and 3, which is 0x0C.
    EXPECT_EQ(LxSet32::And(a, b).GetWord(0), 0x0000000Cu);
    EXPECT_EQ(LxSet32::Or(a, b).GetWord(0), 0x0000003Fu);
    EXPECT_EQ(LxSet32::Not(a).GetWord(0), 0xFFFFFFF0u);
    const LxSet32 low = LxSet32::LxSet32Copy(Of({3, 31, 40}));  // the first word only
    EXPECT_EQ(MembersOf(low), (std::vector<int>{3, 31}));
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(SetTest, shifts_across_word_boundaries) {
    const LxSet96 set = Of({0, 31, 32, 95});
    EXPECT_EQ(MembersOf(LxSet96::ShiftRight(set, 0)), (std::vector<int>{0, 31, 32, 95}));
    // Member 0 falls off the low end; 31, 32 and 95 become 0, 1 and 64.
    EXPECT_EQ(MembersOf(LxSet96::ShiftRight(set, 31)), (std::vector<int>{0, 1, 64}));
    LxSet96 left;
    set.ShiftLeftInto(left, 1);
    // Member 95 would become 96 and is dropped, while 31 carries into the second word as 32.
    EXPECT_EQ(MembersOf(left), (std::vector<int>{1, 32, 33}));
    LxSet96 inPlace = set;
    // Source and destination are the same object, so the shift must not overwrite a low word
    // before its top bits have moved up: 31 has to arrive as 35.
    inPlace.ShiftLeftInto(inPlace, 4);
    EXPECT_EQ(MembersOf(inPlace), (std::vector<int>{4, 35, 36}));
    EXPECT_EQ(MembersOf(LxSet32::ShiftLeft(LxSet32::LxSet32Word(0x80000001u), 1)),
              (std::vector<int>{1}));
    EXPECT_EQ(MembersOf(LxSet32::ShiftRight(LxSet32::LxSet32Word(0x80000001u), 1)),
              (std::vector<int>{30}));
    EXPECT_TRUE(host.panics.empty());
    LxSet96 unchanged = Of({5});
    // Shift counts end at 31. A count of 32 asserts and leaves the destination as it was.
    set.ShiftRightInto(unchanged, 32);
    EXPECT_EQ(MembersOf(unchanged), (std::vector<int>{5}));
    EXPECT_EQ(host.panics.size(), 1u);
}

TEST_F(SetTest, out_of_range_members_and_words_are_not_touched) {
    LxSet96 set = Of({95});
    EXPECT_EQ(set.Add(96), 0);
    EXPECT_EQ(set.Remove(200), 0);
    EXPECT_EQ(set.IsNotMember(96), 1);
    EXPECT_EQ(set.IsNotMember(4000), 1);
    EXPECT_EQ(set.GetWord(3), 0u);
    set.SetWord(3, 0xFFFFFFFFu);
    EXPECT_EQ(MembersOf(set), (std::vector<int>{95}));
    // One panic stands for the whole sequence above, so these calls do not report one each.
    EXPECT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0].rfind("Assertion failed in lxutl_set:", 0), 0u);
}

TEST_F(SetTest, to_text_writes_only_whole_numbers_that_fit) {
    const LxSet96 set = Of({3, 12, 40});
    // The size includes the terminator: "3,12,40" has 7 characters, so it needs 8 bytes, and at 7
    // the last number is left out together with its separator.
    const struct {
        uint32_t size;
        char separator;
        const char* expected;
    } cases[] = {
        {32, ' ', "3 12 40"}, {6, ' ', "3 12"}, {7, ',', "3,12"},
        {8, ',', "3,12,40"},  {2, ' ', "3"},    {1, ' ', ""},
    };
    for (const auto& c : cases) {
        char text[40];
        std::memset(text, 'x', sizeof(text));
        set.ToText(text, c.size, c.separator);
        EXPECT_STREQ(text, c.expected) << c.size;
        EXPECT_EQ(text[c.size], 'x');  // nothing beyond the given size
    }
}

TEST_F(SetTest, iterator_visits_ascending_and_copies_continue) {
    const LxSet96 set = Of({1, 32, 33, 51, 52, 65, 66, 70, 95});
    LxSetIter it(set);
    std::vector<int> visited;
    for (it.First(); !it.IsEnd(); it.Next()) {
        visited.push_back(it.Current());
        if (it.Current() == 51) {
            // The copy moves to 52 on its own. If it shared its position with the original, the
            // loop would skip 52.
            LxSetIter copy = it;
            EXPECT_EQ(copy.Next(), 52);
        }
    }
    EXPECT_EQ(visited, (std::vector<int>{1, 32, 33, 51, 52, 65, 66, 70, 95}));
    // The end position is the set's capacity: 96 here, 32 for a one-word set.
    EXPECT_EQ(it.Current(), 96);
    EXPECT_EQ(it.First(), 1);

    // The extra parentheses keep this from being parsed as a function declaration.
    LxSetIter empty((LxSet96()));
    EXPECT_TRUE(empty.IsEnd());
    LxSetIter small(LxSet32::LxSet32Word(0x80000000u));
    EXPECT_EQ(small.Current(), 31);
    EXPECT_EQ(small.Next(), 32);
    EXPECT_TRUE(small.IsEnd());
}

TEST_F(SetTest, print_logs_members_at_an_enabled_zone) {
    utils.SetLogPriMask(0xFF);
    utils.SetLogFacMask(0xFFFFFFFF);
    Of({3, 12}).Print(8);
    Of({7}).Print(0);
    LxUtils::Log(&utils, 8, "\n");
    EXPECT_EQ(host.lines, std::vector<std::string>{"$000000M 03 12 07 \n"});
    host.lines.clear();
    utils.SetLogPriMask(0x2);
    // With this mask Print adds nothing, while the direct Log call still ends the line, leaving
    // just the prefix.
    Of({5}).Print(8);
    LxUtils::Log(&utils, 8, "\n");
    EXPECT_EQ(host.lines, std::vector<std::string>{"$000000M \n"});
}

}  // namespace
