/*
 * Checks that a manager's state survives being stored as record 39. A filled manager writes its
 * lines, the lines are read back into an entry, and a fresh manager takes that entry, so what it
 * then reports has come through the record. The cases cover what each record version carries, what
 * happens to flags that are set aside at reading, and a second record offered to the same manager.
 */
#include "engine/assistance/LxPeXeoMgr.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/assistance/tests/EphTestSupport.h"

namespace {

// The manager's record 39 as it reads back from its lines.
std::unique_ptr<SysLogEntry> Stored(LxPeXeoMgr& mgr, bool toStore, uint32_t version = 0) {
    RecordingSink sink;
    // Version 0 selects the WriteNv path and is the only case where toStore matters; another
    // version goes through ToSlog and ignores it.
    if (version != 0) {
        mgr.ToSlog(&sink, version);
    } else {
        mgr.WriteNv(&sink, toStore);
    }
    return ReadBack(sink.lines);
}

LxPeXeoMgr Filled() {
    LxPeXeoMgr mgr;
    const uint8_t digest[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    mgr.SetFileDigest(digest);
    // The two flags differ in their last argument so that the tests can tell them apart: satellite
    // 3 of block 0 is the broadcast one, satellite 11 of block 2 the residual one.
    mgr.SetSvBad(0, 3, 0);
    mgr.SetSvBad(2, 11, 1);
    mgr.GetBlock(0).firstEpoch = 1000;
    mgr.GetBlock(0).lastEpoch = 5000;
    mgr.GetBlock(2).lastEpoch = 7000;
    mgr.SetLastCommandTime(4242);
    return mgr;
}

TEST(LxPeXeoMgr, record_39_keeps_what_each_version_carries) {
    const struct {
        uint32_t version;
        bool broadcastKept;  // versions before 7 read everything as high residual
        bool otherConstellations;
        bool lastEpochs;
        bool commandTime;
    } cases[] = {{8, true, true, true, true},
                 {7, true, true, true, false},
                 {6, false, true, true, false},
                 {5, false, true, false, false},
                 {1, false, false, false, false}};
    for (const auto& c : cases) {
        RecordingEngine engine;
        LxPeXeoMgr mgr = Filled();
        auto entry = Stored(mgr, false, c.version);
        ASSERT_NE(entry, nullptr) << c.version;
        LxPeXeoMgr read;
        EXPECT_EQ(read.ReadNv(*entry, true, false, 0), 1) << c.version;
        EXPECT_TRUE(read.IsSvBad(0, 3)) << c.version;
        // IsNotMember returning 0 means the satellite is in the broadcast set. Before version 7 it
        // is still bad, as the check above shows, but no longer counted there.
        EXPECT_EQ(read.GetBlock(0).badBroadcast.IsNotMember(3) == 0, c.broadcastKept) << c.version;
        EXPECT_EQ(read.IsSvBad(2, 11), c.otherConstellations) << c.version;
        EXPECT_EQ(read.GetBlock(0).firstEpoch, c.version >= 5 ? 1000u : 0u) << c.version;
        EXPECT_EQ(read.GetBlock(2).lastEpoch, c.lastEpochs ? 7000u : 0u) << c.version;
        EXPECT_EQ(read.GetLastCommandTime(), c.commandTime ? 4242u : LxPeXeoMgr::kNoTime)
            << c.version;
        uint8_t digest[16] = {};
        EXPECT_EQ(read.GetFileDigest(digest, sizeof(digest)), 16u);
        EXPECT_EQ(digest[0], 9);
    }
}

TEST(LxPeXeoMgr, flags_set_aside_at_reading_stay_stored) {
    const struct {
        const char* what;
        bool ignoreFlags;
        // The values 40 and 39 sit on either side of the limit, so an off-by-one in the comparison
        // fails one of the cases.
        uint32_t sleepS;
        bool broadcastLive;
        bool residualLive;
    } cases[] = {
        {"a long stop keeps every flag", false, 40, true, true},
        {"a short stop sets the residual flags aside", false, 39, true, false},
        {"the ignore command sets every flag aside", true, 0, false, false},
    };
    for (const auto& c : cases) {
        RecordingEngine engine;
        LxPeXeoMgr mgr = Filled();
        auto entry = Stored(mgr, true);
        ASSERT_NE(entry, nullptr);
        LxPeXeoMgr read;
        read.ReadNv(*entry, false, c.ignoreFlags, c.sleepS);
        EXPECT_EQ(read.IsSvBad(0, 3), c.broadcastLive) << c.what;
        EXPECT_EQ(read.IsSvBad(2, 11), c.residualLive) << c.what;
        EXPECT_EQ(read.GetBlock(0).firstEpoch, 0u) << c.what << ": the epochs are not taken";
        auto again = Stored(read, true);
        ASSERT_NE(again, nullptr);
        LxPeXeoMgr next;
        // A stop of 100 s without the ignore command keeps all flags live, so a flag missing here
        // was lost when the second manager wrote its record.
        next.ReadNv(*again, true, false, 100);
        EXPECT_TRUE(next.IsSvBad(0, 3)) << c.what;
        EXPECT_TRUE(next.IsSvBad(2, 11)) << c.what;
        EXPECT_EQ(read.IsSvBad(2, 11), c.residualLive) << c.what << ": the live set is unchanged";
    }
}

TEST(LxPeXeoMgr, only_the_first_record_of_a_run_is_taken) {
    RecordingEngine engine;
    LxPeXeoMgr mgr = Filled();
    auto entry = Stored(mgr, true);
    LxPeXeoMgr read;
    ASSERT_EQ(read.ReadNv(*entry, true, false, 0), 1);
    // Clearing the flag makes a second take visible: if the next record were applied, satellite 3
    // would be bad again.
    read.ClearSvBad(0, 3);
    auto second = Stored(mgr, true);
    EXPECT_EQ(read.ReadNv(*second, true, false, 0), 0);
    EXPECT_FALSE(read.IsSvBad(0, 3));
}

}  // namespace
