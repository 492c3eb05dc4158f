/*
 * Feeds encoded GPS navigation bits to the frame manager and compares the subframes it sends out
 * with the words the encoder stored. MakeStream supplies bits, times and expected words; Feed cuts
 * the bits into FLL and PLL blocks; the manager searches, synchronises and passes subframes to the
 * recording position engine, where FindTow picks them out by time. Damaged, inverted or restarted
 * streams are made by changing the bits or epochs before feeding. The aiding manager is shared
 * state: what one satellite finds can help another synchronise.
 */
#include "engine/measurement/frames/LxMeFrameMgr.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/frame/tests/SlogTestSupport.h"
#include "engine/measurement/frames/LxMeFrameAidMgr.h"
#include "engine/measurement/tests/FrameTestDoubles.h"
#include "engine/measurement/tests/GpsNavEncoder.h"

namespace {

// Member order matters: mgr is built with the addresses of aid, win and observer, and aid with
// that of posEng, so these stand before it and are destroyed after it. The recording engine comes
// first, so it is in place while the others are built.
struct FrameFixture {
    FrameFixture() : aid(&posEng), mgr(kSv, &aid, &win, &observer, false) {}

    // Feeds the blocks of bits [from, to) of the stream, FLL then PLL per block.
    void Feed(const std::vector<uint8_t>& fll, const std::vector<uint8_t>& pll, size_t from,
              size_t to) {
        // Only whole blocks are fed; bits left over at the end are dropped.
        for (size_t first = from; first + kBlockBits <= to; first += kBlockBits) {
            // A block is stamped with the epoch of its end, in milliseconds at 20 ms per bit. Bits
            // 0 to kBlockBits thus end at kFirstEpoch + 20 * kBlockBits.
            uint32_t epoch = kFirstEpoch + static_cast<uint32_t>((first + kBlockBits) * 20);
            mgr.Update(MakeBlock(kSv, true, epoch, fll, first, kBlockBits));
            mgr.Update(MakeBlock(kSv, false, epoch, pll, first, kBlockBits));
        }
    }

    RecordingEngine engine;
    RecordingFramePosEng posEng;
    RecordingWinMgr win;
    RecordingObserver observer;
    LxMeFrameAidMgr aid;
    LxMeFrameMgr mgr;
};

// Takes the vector by value, so the caller's stream stays upright for later comparison. The
// elements must be 0 or 1.
std::vector<uint8_t> Inverted(std::vector<uint8_t> bits) {
    for (uint8_t& bit : bits) {
        bit ^= 1u;
    }
    return bits;
}

// Complements one bit of word w (0-9) of subframe k of the stream.
void CorruptWord(std::vector<uint8_t>& bits, const Stream& s, int k, int w) {
    // A subframe has 300 bits and a word 30, so word 1 of subframe 1 is hit at leadBits + 335. Bit
    // 5 is not one of the word's last two bits, which enter the parity of the following word, so
    // the damage stays within one word. A second call for the same word would undo it.
    bits[s.leadBits + 300 * k + 30 * w + 5] ^= 1u;
}

const LxMeSubFrame* FindTow(const RecordingFramePosEng& posEng, uint32_t tow) {
    for (const LxMeSubFrame& sf : posEng.subframes) {
        // towS is in seconds while the count runs in steps of 6 s: count 1201 is found as 7206.
        // The first match is returned, as a pointer into the recorder's list, so look at it before
        // feeding more bits.
        if (sf.towS == tow * 6) {
            return &sf;
        }
    }
    return nullptr;
}

struct SyncCase {
    const char* name;
    bool inverted;
    bool fllHandOverCorrupt;  // the FLL side misses the first hand-over word
    uint32_t firstTow;
    // Has a default so that rows in which both loops agree can leave it out.
    bool pllInverted = false;  // the two loops disagree on the polarity
};

class LxMeFrameMgrSync : public ::testing::TestWithParam<SyncCase> {};

TEST_P(LxMeFrameMgrSync, subframes_reach_the_position_engine_with_their_time) {
    const SyncCase& c = GetParam();
    FrameFixture f;
    Stream s = MakeStream(c.firstTow, 5);
    std::vector<uint8_t> bits = c.inverted ? Inverted(s.encoder.bits) : s.encoder.bits;
    // A separate copy, so the damage below reaches the FLL side only and the PLL side still has
    // the first hand-over word to synchronise on.
    std::vector<uint8_t> fll = bits;
    if (c.fllHandOverCorrupt) {
        CorruptWord(fll, s, 0, 1);
    }
    f.Feed(fll, c.pllInverted ? Inverted(bits) : bits, 0, bits.size());

    EXPECT_EQ(f.mgr.GetState(), LxMeFrameMgr::SYNCED);
    EXPECT_TRUE(f.mgr.IsTowConfirmed());
    // The stream's last subframe is left out of the check.
    for (size_t k = 0; k + 1 < s.tows.size(); ++k) {
        const LxMeSubFrame* sf = FindTow(f.posEng, s.tows[k]);
        ASSERT_NE(sf, nullptr) << "TOW " << s.tows[k];
        EXPECT_EQ(sf->svId, kSv);
        // Subframe numbers run from 1 to 5 with the count: 1201 gives 1205 % 5 + 1 = 1, and count
        // 0 gives 5.
        EXPECT_EQ(sf->subframeId, (s.tows[k] + 4) % 5 + 1);
        for (int w = 0; w < 10; ++w) {
            // The expected words are the same for upright and inverted input, so the manager must
            // have removed the polarity before sending the subframe.
            EXPECT_EQ(sf->words[w], s.stored[k][w]) << "TOW " << s.tows[k] << " word " << w + 1;
        }
    }
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(f.engine.host.panics.empty()) << f.engine.host.panics.front();
}

// The names become part of the test names, which is why they use only letters, digits and
// underscores. The week_wrap row crosses the end of the week within its five subframes.
INSTANTIATE_TEST_SUITE_P(
    Streams, LxMeFrameMgrSync,
    ::testing::Values(SyncCase{"upright", false, false, 1201},
                      SyncCase{"inverted", true, false, 1201},
                      SyncCase{"pll_finds_sync", false, true, 4003},
                      SyncCase{"inverted_pll_finds_sync", true, true, 4003},
                      SyncCase{"week_wrap", false, false, 100798},
                      SyncCase{"pll_inverted", false, false, 1201, true},
                      SyncCase{"pll_inverted_finds_sync", false, true, 1206, true}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return info.param.name; });

TEST(LxMeFrameMgr, tow_count_wraps_at_the_end_of_the_week) {
    FrameFixture f;
    // A week of 604800 s has 100800 counts, so the four subframes carry 100798, 100799, 0 and 1.
    Stream s = MakeStream(100798, 4);
    f.Feed(s.encoder.bits, s.encoder.bits, 0, s.encoder.bits.size());
    ASSERT_NE(FindTow(f.posEng, 100799), nullptr);
    const LxMeSubFrame* last = FindTow(f.posEng, 0);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->subframeId, 5);
    EXPECT_EQ(last->words[1], s.stored[2][1]);
    ASSERT_NE(FindTow(f.posEng, 1), nullptr);
}

// Sync comes from the telemetry word of subframe 1 and the hand-over word of
// subframe 0 (whose telemetry word is damaged); subframe 1's own hand-over
// word is damaged too, so its time stays unconfirmed while its failed words
// are counted.
struct FailureCase {
    // Damaged words of subframe 1 besides its hand-over word.
    int badBodyWords;
    bool keepsSync;
};

class LxMeFrameMgrFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LxMeFrameMgrFailures, failed_words_before_confirmation_drop_sync_from_six) {
    FrameFixture f;
    // TOW 1203 + 1 = 1204 is a subframe 5: its words are not voted.
    Stream s = MakeStream(1203, 4);
    std::vector<uint8_t> bits = s.encoder.bits;
    CorruptWord(bits, s, 0, 0);
    CorruptWord(bits, s, 1, 1);
    // Begins at word index 3, clear of the telemetry and hand-over words. The damaged hand-over
    // word counts as well: four body words make five failures and keep sync, five make six and
    // lose it.
    for (int i = 0; i < GetParam().badBodyWords; ++i) {
        CorruptWord(bits, s, 1, 3 + i);
    }
    size_t endOfSecond = s.leadBits + 600;
    f.Feed(bits, bits, 0, endOfSecond);
    EXPECT_EQ(f.mgr.GetState() == LxMeFrameMgr::SYNCED, GetParam().keepsSync);
    EXPECT_FALSE(f.mgr.IsTowConfirmed());
    EXPECT_EQ(f.engine.host.Logged("too many failures -> SetState(SEARCH)"), !GetParam().keepsSync);
    // An unconfirmed subframe is held back in both cases, also when sync was kept.
    EXPECT_EQ(FindTow(f.posEng, 1204), nullptr);

    f.Feed(bits, bits, endOfSecond, bits.size());
    // Both cases recover once undamaged subframes follow, whether or not sync was lost in between.
    EXPECT_NE(FindTow(f.posEng, 1205), nullptr);
    EXPECT_TRUE(f.mgr.IsTowConfirmed());
}

INSTANTIATE_TEST_SUITE_P(Counts, LxMeFrameMgrFailures,
                         ::testing::Values(FailureCase{4, true}, FailureCase{5, false}));

// After confirmation, bad telemetry words are replaced by the last good one
// for ten subframes, and a bad hand-over word is rebuilt from the TOW count.
TEST(LxMeFrameMgr, bad_telemetry_and_hand_over_words_are_substituted_for_ten_subframes) {
    FrameFixture f;
    Stream s = MakeStream(1203, 15);
    std::vector<uint8_t> bits = s.encoder.bits;
    // Subframe 1 has the last good telemetry word. Twelve damaged ones follow, so 2 to 11 get the
    // substitute while 12 and 13 are past the limit of ten.
    for (int k = 2; k <= 13; ++k) {
        CorruptWord(bits, s, k, 0);
    }
    // Damages both leading words of subframe 5, so its hand-over word has to come from the running
    // count alone.
    CorruptWord(bits, s, 5, 1);
    f.Feed(bits, bits, 0, bits.size());
    for (int k = 2; k <= 13; ++k) {
        const LxMeSubFrame* sf = FindTow(f.posEng, s.tows[k]);
        ASSERT_NE(sf, nullptr) << k;
        if (k <= 11) {
            EXPECT_EQ(sf->words[0], s.stored[1][0]) << k;
        } else {
            // Past the limit the word goes out with its top bit set instead of a substitute.
            EXPECT_NE(sf->words[0] & 0x80000000u, 0u) << k;
        }
        EXPECT_EQ(sf->words[1], s.stored[k][1]) << k;
    }
    EXPECT_EQ(f.mgr.GetState(), LxMeFrameMgr::SYNCED);
}

// A hand-over word alone synchronises a GPS satellite when the frame aiding
// of a satellite already found agrees; a QZSS satellite never uses the aiding.
TEST(LxMeFrameMgr, hand_over_word_with_agreeing_aiding_synchronises_gps_only) {
    for (uint16_t second : {uint16_t{9}, uint16_t{67}}) {
        FrameFixture f;
        // Shares f.aid with the first satellite, which is how the aiding reaches it. Declared
        // after f, it is destroyed before the aiding manager it points to.
        LxMeFrameMgr other(second, &f.aid, &f.win, nullptr, false);
        Stream s = MakeStream(1500, 4);
        std::vector<uint8_t> noTelemetry = s.encoder.bits;
        for (int k = 0; k < 4; ++k) {
            CorruptWord(noTelemetry, s, k, 0);
        }
        // Both satellites advance block by block on the same epochs, so the time found by the
        // first fits the second one's stream. With all its telemetry words damaged, the second
        // cannot synchronise on a telemetry and hand-over pair of its own.
        for (size_t first = 0; first + kBlockBits <= s.encoder.bits.size(); first += kBlockBits) {
            uint32_t epoch = kFirstEpoch + static_cast<uint32_t>((first + kBlockBits) * 20);
            for (bool fll : {true, false}) {
                f.mgr.Update(MakeBlock(kSv, fll, epoch, s.encoder.bits, first, kBlockBits));
                other.Update(MakeBlock(second, fll, epoch, noTelemetry, first, kBlockBits));
            }
        }
        EXPECT_EQ(f.mgr.GetState(), LxMeFrameMgr::SYNCED);
        bool gps = second <= 32;
        EXPECT_EQ(other.GetState(), gps ? LxMeFrameMgr::SYNCED : LxMeFrameMgr::SEARCH) << second;
        size_t fromOther = 0;
        for (const LxMeSubFrame& sf : f.posEng.subframes) {
            fromOther += sf.svId == second ? 1 : 0;
        }
        EXPECT_EQ(fromOther > 0, gps) << second;
    }
}

TEST(LxMeWordAidStore, aided_words_of_the_next_two_boundaries) {
    RecordingEngine engine;
    LxMeBitAid aid;
    // 3600 / 600 = 6 words have passed, so words[0] is word 7. The boundary at 6000 is 4 words on,
    // which makes words[4], numbered 5, the telemetry word and words[5] the hand-over word.
    aid.timeMs = 3600;  // word 7 of a subframe
    aid.wordCount = 20;
    for (uint32_t i = 0; i < 20; ++i) {
        aid.words[i] = 0x40000000u | (i + 1);
    }
    LxMeWordAidStore store;
    store.SetWordAiding(aid);
    const LxMeWordAidStore::Pair* pair = store.Lookup(6500);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->startMs, 6000u);
    EXPECT_EQ(pair->telemetry, 5u);
    // The shift is done in 32 bits, so bit 30 falls out at the top and 0x18 remains.
    EXPECT_EQ(pair->handOver, 0x40000006u << 2);
    EXPECT_EQ(store.Lookup(1000), pair);  // the subframe after
    pair = store.Lookup(12000);
    ASSERT_NE(pair, nullptr);
    // The next boundary is at 12000: (12000 - 3600) / 600 = 14, so words[14] with the number 15.
    EXPECT_EQ(pair->telemetry, 15u);
    EXPECT_EQ(store.Lookup(30000), nullptr);

    // Five words reach just to the telemetry word at 6000. Half a pair is not kept, so the lookup
    // finds nothing.
    aid.wordCount = 5;  // no hand-over word before the end of the record
    store.SetWordAiding(aid);
    EXPECT_EQ(store.Lookup(6500), nullptr);
    EXPECT_TRUE(engine.host.panics.empty());
    aid.timeMs = 12000;  // on a boundary: no word up to it
    store.SetWordAiding(aid);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST(LxMeFrameMgr, subframe_record_reads_back) {
    RecordingEngine engine;
    LxMeSubFrameRecord record;
    record.subframe.svId = 21;
    record.subframe.subframeId = 4;
    record.subframe.towS = 604794;
    for (uint32_t i = 0; i < 10; ++i) {
        // The four bytes of each word differ, so a change of byte order would not go unnoticed.
        record.subframe.words[i] = 0x01020304u * (i + 1);
    }
    RecordingSink sink;
    ASSERT_EQ(record.ToSlog(&sink, 0), 1);
    std::unique_ptr<SysLogEntry> entry = ReadBack(sink.lines);
    ASSERT_NE(entry, nullptr);
    // The payload is packed without padding: 52 bytes, with the version byte in front and ten
    // 4-byte words at the end.
    EXPECT_EQ(entry->GetLength(), 1 + 2 + 1 + 4 + 4 + 40);
    LxMeSubFrameRecord back;
    ASSERT_EQ(back.FromSlog(*entry), 1);
    EXPECT_EQ(back.subframe.svId, 21);
    EXPECT_EQ(back.subframe.subframeId, 4);
    EXPECT_EQ(back.subframe.towS, 604794u);
    EXPECT_EQ(back.subframe.words[9], 0x01020304u * 10);
    RecordingSink refused;
    EXPECT_EQ(record.ToSlog(&refused, 2), 0);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST(LxMeFrameMgr, tow_meas_reports_sync_and_confirmation) {
    FrameFixture f;
    LxMeTowMeas meas;
    EXPECT_EQ(f.mgr.GetTowMeas(&meas, 1), LXME_FRAME_NOT_SYNCED);
    Stream s = MakeStream(2000, 3);
    f.Feed(s.encoder.bits, s.encoder.bits, 0, s.encoder.bits.size());
    EXPECT_EQ(f.mgr.GetTowMeas(&meas, 1), LXME_FRAME_TOW_CONFIRMED);
    EXPECT_EQ(meas.SvId, kSv);
    // EpochCnt lies on a subframe boundary. The first subframe starts leadBits * 20 ms after
    // kFirstEpoch, and boundaries repeat every 6000 ms, so only the remainder is compared.
    EXPECT_EQ(meas.EpochCnt % 6000, (kFirstEpoch + 20 * s.leadBits) % 6000);
    EXPECT_EQ(meas.RcvdSysTime % 6, 0u);
    // The time was observed at the end of the hand-over word, the second of ten. Eight words of
    // 600 ms remain until the subframe's end.
    EXPECT_EQ(meas.EpochCnt - meas.ObservedEpochCnt, 8u * 600u);
}

TEST(LxMeFrameMgr, tow_far_from_the_aiding_time_returns_not_synced) {
    FrameFixture f;
    Stream s = MakeStream(2000, 3);
    f.Feed(s.encoder.bits, s.encoder.bits, 0, s.encoder.bits.size());
    LxMeSatAidSet aid;
    aid.weekTimeUncS = 1.0;
    aid.refLms = 0;
    // Count 2000 means 12000 s. The aiding sits 500 s beyond that with an uncertainty of only 1 s,
    // so the two cannot agree.
    aid.weekTimeS = 2000.0 * 6 + 500.0;
    f.win.SetSatAidInfo(aid);
    LxMeTowMeas meas;
    EXPECT_EQ(f.mgr.GetTowMeas(&meas, 2), LXME_FRAME_NOT_SYNCED);
    // The disagreement withholds the answer but does not cost the manager its sync.
    EXPECT_EQ(f.mgr.GetState(), LxMeFrameMgr::SYNCED);
}

TEST(LxMeFrameMgr, epoch_reset_returns_to_search) {
    FrameFixture f;
    Stream s = MakeStream(3000, 2);
    f.Feed(s.encoder.bits, s.encoder.bits, 0, s.encoder.bits.size());
    ASSERT_EQ(f.mgr.GetState(), LxMeFrameMgr::SYNCED);
    // Carries no bits, only flags: the notice of the epoch reset alone must send the manager back
    // to searching and be counted in the aiding manager.
    LxMeNavBitBlock reset;
    reset.m_usSvId = kSv;
    reset.m_otFlags.Add(LxMeNavBitBlock::kEpochCntWillReset);
    reset.m_otFlags.Add(LxMeNavBitBlock::kFllBlock);
    f.mgr.Update(reset);
    EXPECT_EQ(f.mgr.GetState(), LxMeFrameMgr::SEARCH);
    EXPECT_TRUE(f.aid.AnySearching());
}

// A track that is re-triggered starts its epoch count again without saying
// so: its next blocks lie behind the bits already stored for the satellite.
struct RestartCase {
    const char* name;
    size_t bitsBefore;  // bits fed on the first count before it restarts
    uint8_t stateBefore;
};

class LxMeFrameMgrRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(LxMeFrameMgrRestart, a_block_behind_the_stream_restarts_the_search_on_the_new_count) {
    const RestartCase& c = GetParam();
    FrameFixture f;
    Stream first = MakeStream(3000, 3);
    f.Feed(first.encoder.bits, first.encoder.bits, 0, c.bitsBefore);
    ASSERT_EQ(f.mgr.GetState(), c.stateBefore);
    // Subframes from the old count may already be recorded, so the later check asks for growth and
    // not for a fixed number.
    size_t before = f.posEng.subframes.size();

    // The new count's first block ends where the restarted track's first
    // packet did: one second after its trigger.
    Stream second = MakeStream(4000, 3);
    for (size_t from = 0; from + kBlockBits <= second.encoder.bits.size(); from += kBlockBits) {
        // Same formula as in Feed but without kFirstEpoch, which puts these blocks behind the ones
        // already stored.
        uint32_t epoch = static_cast<uint32_t>((from + kBlockBits) * 20);
        f.mgr.Update(MakeBlock(kSv, true, epoch, second.encoder.bits, from, kBlockBits));
        f.mgr.Update(MakeBlock(kSv, false, epoch, second.encoder.bits, from, kBlockBits));
    }
    EXPECT_TRUE(f.engine.host.panics.empty());
    // Only the first block on the new count is out of order. The PLL block for the same bits and
    // all later ones follow the restarted stream.
    EXPECT_EQ(f.mgr.OutOfOrderBlocks(), 1u);
    EXPECT_TRUE(f.engine.host.Logged("does not follow the stream"));
    // The search found the boundary again on the new count, and the
    // subframes it sent carry the new stream's times.
    EXPECT_EQ(f.mgr.GetState(), LxMeFrameMgr::SYNCED);
    ASSERT_GT(f.posEng.subframes.size(), before);
    EXPECT_NE(FindTow(f.posEng, 4001), nullptr);
    LxMeTowMeas meas;
    EXPECT_NE(f.mgr.GetTowMeas(&meas, 1), LXME_FRAME_NOT_SYNCED);
    // The boundary is now measured from 0, so kFirstEpoch no longer enters the remainder.
    EXPECT_EQ(meas.EpochCnt % 6000, (20 * second.leadBits) % 6000);
}

INSTANTIATE_TEST_SUITE_P(
    States, LxMeFrameMgrRestart,
    ::testing::Values(RestartCase{"searching_after_one_block", kBlockBits, LxMeFrameMgr::SEARCH},
                      RestartCase{"synced_on_the_old_count", 900, LxMeFrameMgr::SYNCED}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return info.param.name; });

TEST(LxMeFrameMgr, block_of_another_satellite_or_too_long_is_dropped) {
    FrameFixture f;
    Stream s = MakeStream(3000, 1);
    LxMeNavBitBlock other = MakeBlock(kSv + 1, true, 200000, s.encoder.bits, 0, 50);
    f.mgr.Update(other);
    EXPECT_EQ(f.engine.host.panics.size(), 1u);
    LxMeNavBitBlock tooLong = MakeBlock(kSv, true, 200000, s.encoder.bits, 0, 50);
    // Set after the block is built, so satellite and epoch are right and the bit count is the only
    // reason to drop it.
    tooLong.m_ucNumBits = 101;
    f.mgr.Update(tooLong);
    EXPECT_FALSE(f.engine.host.Logged("LxMeFrameMgr[I,B"));
}

TEST(LxMeFrameMgr, word_checks) {
    FrameFixture f;
    GpsNavEncoder enc;
    std::vector<uint32_t> stored = enc.AddSubframe(1234);
    // Builds the 32-bit form the checks work on: the last two bits of the previous word, then the
    // word's own 30. Word 0 has no predecessor, so those two bits are 0.
    auto extended = [&](int w) {
        uint32_t word = 0;
        for (int i = -2; i < 30; ++i) {
            int at = 30 * w + i;
            word = (word << 1) | (at < 0 ? 0u : enc.bits[at]);
        }
        return word;
    };
    for (int w = 0; w < 10; ++w) {
        uint32_t word = extended(w);
        EXPECT_EQ(f.mgr.CheckParity(word), 1) << w;
        // Complementing the word together with the two leading bits keeps parity valid, since the
        // data bits are sent combined with the previous word's last bit. A single flipped bit
        // breaks it.
        EXPECT_EQ(f.mgr.CheckParity(~word), 1) << w;
        EXPECT_EQ(f.mgr.CheckParity(word ^ (1u << 12)), 0) << w;
    }
    EXPECT_EQ(f.mgr.IsTlm(extended(0)), 1);
    EXPECT_EQ(f.mgr.IsTlm(~extended(0)), 1);
    EXPECT_EQ(f.mgr.IsTlm(extended(1)), 0);
    uint32_t tow = 0;
    EXPECT_EQ(f.mgr.DecodeHow(extended(1), &tow), 1);
    EXPECT_EQ(tow, 1234u);
    EXPECT_EQ(f.mgr.DecodeHow(~extended(1), &tow), 1);
    EXPECT_EQ(tow, 1234u);
    EXPECT_EQ(f.mgr.DecodeHow(stored[1], &tow), 1);
    EXPECT_EQ(f.mgr.IsWordValid(LXME_WORD_MISSING), 0);
    EXPECT_EQ(f.mgr.IsWordValid(LXME_WORD_REJECTED), 0);
    // Bit 30 is the previous word's last bit. When it is set the word was sent complemented, so
    // all 32 bits are turned over.
    EXPECT_EQ(f.mgr.FixPolarity(0x40000001u), ~0x40000001u);
}

TEST(LxMeFrameMgr, first_word_offset_finds_the_next_word_start) {
    FrameFixture f;
    // A stream starts at lastBitEpoch - 20 * bits, and an extended word starts two bits, 40 ms,
    // before its word. In the first row 4000 is 400 mod 600, so 560 is 160 ms or 8 bits away. In
    // the fourth the distance would be 28 bits, so the result is held to the 2 available.
    struct Case {
        uint32_t lastBitEpoch, subframeEnd, bits, expected;
    } cases[] = {
        {6000, 6000, 100, 8},   // start 4000; extended words start at 560 mod 600
        {6160, 6000, 100, 0},   // start 4160 is a word start
        {5960, 6000, 100, 10},  // start 3960
        {6040, 6000, 2, 2},     // the next start lies beyond the bits
        {10000, 4600, 3, 1},    // start 9940, words start at 360 mod 600
    };
    for (const Case& c : cases) {
        uint32_t offset = f.mgr.FirstWordOffset(c.lastBitEpoch, c.subframeEnd, c.bits);
        EXPECT_EQ(offset, c.expected) << c.lastBitEpoch << " " << c.subframeEnd;
    }
}

}  // namespace
