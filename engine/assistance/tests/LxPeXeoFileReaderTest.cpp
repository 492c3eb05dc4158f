/*
 * Checks the reader that takes an orbit file in pieces, verifies it and hands its contents to the
 * XEO manager. Each test assembles tagged blocks, wraps them with File, and runs them through
 * ReaderFixture::Read, which feeds the bytes and then applies the result. What gets through is
 * seen in a recording ephemeris manager, in the state kept by the XEO manager and in the host's
 * log. That state lives in the fixture and not in the reader, so tests of repeated files and
 * commands read several times with one fixture.
 */
#include "engine/assistance/LxPeXeoFileReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/assistance/LxPeClkCalibrateMgr.h"
#include "engine/assistance/LxPeEphMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeXeoMgr.h"
#include "engine/assistance/tests/TestEngine.h"
#include "engine/assistance/tests/XeoFileBuilder.h"

namespace {

using namespace xeofile;

// Seconds since the start of GPS time: week 1590 plus 4 * 86400 s. Epochs, generation times and
// command times in the files are given relative to it.
constexpr uint32_t kNow = 1590u * 604800u + 345600u;
constexpr uint32_t kTagGen = 0xFFCCFFCC;
constexpr uint32_t kTagGps = 0x00BBCC00;
constexpr uint32_t kTagReset = 0xDE100A11;
constexpr uint32_t kTagSrp = 0x0DEC2067;
constexpr uint32_t kTagGpsAlm = 0xAA11AACC;
constexpr uint32_t kTagSbas = 0x5BA55BA5;

// The GPS ephemeris manager as the file's orbits reach it.
class RecordingEph : public LxPeEphMgr {
  public:
    RecordingEph() : LxPeEphMgr(0, LxPeEphMgrLinks()) {}
    // Records the orbit and reports success without calling the base class, so nothing is checked
    // or filtered after the reader. The two vectors grow together: weeks[i] belongs to stored[i].
    int SetEph(const LxGpsEphRaw& raw, uint32_t week) override {
        stored.push_back(raw);
        weeks.push_back(week);
        return 1;
    }
    std::vector<LxGpsEphRaw> stored;
    std::vector<uint32_t> weeks;
};

// Only the GPS ephemeris manager is linked, so orbits of that system are the ones a test can
// observe.
struct ReaderFixture {
    ReaderFixture() {
        LxPeXeoMgr::Links links;
        links.gpsEph = &gps;
        xeo.SetLinks(links);
    }
    // Feeds the file in pieces and destroys the reader, which applies it.
    bool Read(const std::vector<uint8_t>& file, size_t piece = 128, uint32_t now = kNow) {
        // A new reader for each call, while xeo and clk persist; the digest, the bad flags and the
        // last command time therefore carry over to the next reading.
        LxPeXeoFileReader reader(&xeo, now, &clk, nullptr, nullptr);
        // The last piece is cut to the bytes left. An empty file never enters the loop, so
        // FeedBytes is not called at all.
        for (size_t at = 0; at < file.size(); at += piece) {
            const size_t n = std::min(piece, file.size() - at);
            reader.FeedBytes(file.data() + at, static_cast<uint32_t>(n));
        }
        // Taken before Apply, so it shows how the parsing ended. IsOk is asked after Apply and so
        // covers expiry and integrity too.
        lastState = reader.GetState();
        reader.Apply();
        return reader.IsOk();
    }
    RecordingEngine engine;
    LxPeTimeManager time;
    RecordingEph gps;
    LxPeXeoMgr xeo;
    LxPeClkCalibrateMgr clk;
    uint32_t lastState = 0;
};

// Returns bare blocks without the file wrapping, so that a test can append or damage blocks before
// File computes the digest. The generation time is one hour before kNow whatever the epoch is.
std::vector<uint8_t> OneOrbitFile(uint32_t epoch, uint32_t slot = 4) {
    std::vector<uint8_t> blocks = Block(kTagGen, U32Content(kNow - 3600));
    Append(&blocks, Block(kTagGps, OrbitBlock({epoch}, {OrbitSet({MakeOrbit(slot)})})));
    return blocks;
}

TEST(LxPeXeoFileReader, a_valid_file_reaches_the_ephemeris_manager_in_any_piece_size) {
    // Pieces of 1 and 7 bytes split the 4-byte words of the file between calls, so the reader has
    // to carry partial units over from one FeedBytes to the next.
    for (size_t piece : {1u, 7u, 128u, 5000u}) {
        ReaderFixture f;
        EXPECT_TRUE(f.Read(File(OneOrbitFile(kNow + 600)), piece)) << piece;
        ASSERT_EQ(f.gps.stored.size(), 1u) << piece;
        const LxGpsEphRaw& raw = f.gps.stored[0];
        EXPECT_EQ(raw.svIndex, 4u);
        EXPECT_EQ(raw.af0, -12345);
        EXPECT_EQ(raw.e, 5000000u);
        EXPECT_EQ(raw.toe, 1000u);
        EXPECT_EQ(f.gps.weeks[0], 700u);
        uint32_t first = 0;
        ASSERT_TRUE(f.xeo.GetDataStartGpsSec(0, &first));
        // The start of the data is the epoch from the block, not the generation time or the time
        // of reading.
        EXPECT_EQ(first, kNow + 600);
        uint8_t digest[16];
        EXPECT_EQ(f.xeo.GetFileDigest(digest, sizeof(digest)), 16u);
    }
}

TEST(LxPeXeoFileReader, the_nearest_epoch_must_lie_within_three_hours) {
    const struct {
        uint32_t distanceS;
        bool used;
    } cases[] = {{10800, true}, {10801, false}};
    // The limit of 3 * 3600 = 10800 s is inclusive. One second more and the file counts as
    // expired: the reading fails and no orbit is passed on.
    for (const auto& c : cases) {
        ReaderFixture f;
        const bool ok = f.Read(File(OneOrbitFile(kNow - c.distanceS)));
        EXPECT_EQ(ok, c.used) << c.distanceS;
        EXPECT_EQ(f.gps.stored.size(), c.used ? 1u : 0u) << c.distanceS;
        EXPECT_EQ(f.engine.host.Logged("Xeo error code 7.1075 (expired)"), !c.used) << c.distanceS;
    }
}

// A receiver that took its time from a 10-bit week (RRLP, the location
// service, the satellites) reads a file of that date as fresh, not expired.
TEST(LxPeXeoFileReader, a_file_of_a_later_rollover_is_read_against_a_time_from_ten_bit_weeks) {
    const struct {
        uint16_t storedWeek;  // 0: no stored time, the build date alone
        uint32_t storedTowS;
        uint16_t week10;
        uint32_t towS;
        uint32_t expectedWeek;
    } cases[] = {
        {0, 0, 292, 519000, 3364},          // 2044-07-02 after a 2026 build
        {2340, 518990, 292, 519000, 2340},  // 2024-11-16 with a stored time
        {2047, 604790, 0, 10, 2048},        // across the rollover of 2019
    };
    for (const auto& c : cases) {
        ReaderFixture f;
        f.time.SetCurrentAsicLms(1000);
        // The stored time has to come before the assistance, because it is what places the 10-bit
        // week. Without it the build date decides: week 2340 lies before a 2026 build, so 292
        // becomes 2340 + 1024 = 3364.
        if (c.storedWeek != 0) {
            f.time.SetAsstTime(1000, c.storedTowS * 1000, c.storedWeek, 1000000,
                               LxPeTimeManager::kSourceStored);
        }
        f.time.SetAsstTimeApi(c.towS * 1000, c.week10, 2000);
        EXPECT_FALSE(f.time.NeedReset()) << "the stored time and the assistance agree";
        LxPeGpsTimeMs now;
        f.time.LmsToGps(f.time.GetCurrentLms(), &now);
        const uint32_t nowS = static_cast<uint32_t>(now.week) * 604800u + now.msOfWeek / 1000u;
        // Stored time and assistance differ by 10 s or 20 s in these cases, so a tolerance of 100
        // s admits either of them but no wrong week.
        EXPECT_NEAR(nowS, c.expectedWeek * 604800.0 + c.towS, 100.0) << c.expectedWeek;
        // The file is dated from the receiver's own idea of now, and the literal weeks are checked
        // just above; a wrong rollover would fail there and not here.
        std::vector<uint8_t> blocks = Block(kTagGen, U32Content(nowS - 3600));
        Append(&blocks, Block(kTagGps, OrbitBlock({nowS + 600}, {OrbitSet({MakeOrbit(4)})})));
        EXPECT_TRUE(f.Read(File(blocks), 128, nowS)) << c.expectedWeek;
        EXPECT_FALSE(f.engine.host.Logged("(expired)")) << c.expectedWeek;
        EXPECT_EQ(f.gps.stored.size(), 1u) << c.expectedWeek;
    }
}

TEST(LxPeXeoFileReader, a_file_whose_digest_differs_is_not_applied) {
    ReaderFixture f;
    // The second argument makes File write a digest that does not match. The blocks themselves are
    // well formed, so the empty store shows that orbits are held back until the digest has been
    // compared.
    EXPECT_FALSE(f.Read(File(OneOrbitFile(kNow), false)));
    EXPECT_TRUE(f.engine.host.Logged("Xeo ignored (integrity)"));
    EXPECT_TRUE(f.gps.stored.empty());
    uint8_t digest[16];
    EXPECT_EQ(f.xeo.GetFileDigest(digest, sizeof(digest)), 0u);
}

TEST(LxPeXeoFileReader, nothing_fed_is_reported_as_no_data) {
    ReaderFixture f;
    EXPECT_FALSE(f.Read({}));
    EXPECT_TRUE(f.engine.host.Logged("Xeo not read (no data)"));
}

TEST(LxPeXeoFileReader, a_wrong_magic_ends_the_reading) {
    ReaderFixture f;
    std::vector<uint8_t> file = File(OneOrbitFile(kNow));
    // One flipped bit in the first byte is enough. Unlike an error inside a block, which lets the
    // reader go on, this one leaves it in kFailed.
    file[0] ^= 1;
    EXPECT_FALSE(f.Read(file));
    EXPECT_TRUE(f.engine.host.Logged("Xeo error code 0.735 (header)"));
    EXPECT_EQ(f.lastState, LxPeXeoFileReader::kFailed);
    EXPECT_TRUE(f.gps.stored.empty());
}

// Three readings share one fixture. The number of stored orbits goes 1, 1, 2: a future command
// does not hinder the data, a due command takes the place of the data, and a command already
// carried out lets the data through again.
TEST(LxPeXeoFileReader, a_reset_command_applies_once_after_its_time) {
    ReaderFixture f;
    f.xeo.SetSvBad(0, 7, 0);
    // Bit 5 clears the bad flags, keeping the digest; bit 12 the calibration.
    auto file = [](uint32_t commandS) {
        std::vector<uint8_t> blocks = OneOrbitFile(kNow);
        Append(&blocks, Block(kTagReset, ResetCommand(commandS, (1u << 5) | (1u << 12), 1)));
        return File(blocks);
    };
    f.Read(file(kNow + 60));
    EXPECT_EQ(f.gps.stored.size(), 1u) << "a command still to come changes nothing";
    EXPECT_EQ(f.xeo.GetLastCommandTime(), LxPeXeoMgr::kNoTime);

    // Reading a new file clears the bad flags as well, so the flag is set again to give the
    // command something to clear.
    f.xeo.SetSvBad(0, 7, 0);
    f.Read(file(kNow - 60));
    EXPECT_EQ(f.gps.stored.size(), 1u) << "the file's data wait for the next reading";
    // The command's own time is remembered, not the time of reading; this is what keeps the next
    // reading of the same file from running it again.
    EXPECT_EQ(f.xeo.GetLastCommandTime(), kNow - 60);
    EXPECT_FALSE(f.xeo.IsSvBad(0, 7));
    // 0x1020 is bits 12 and 5 of the command word.
    EXPECT_TRUE(f.engine.host.Logged("CheckExpiration ignore 00001020 request 00000002"));

    f.Read(file(kNow - 60));
    EXPECT_EQ(f.gps.stored.size(), 2u) << "the same command is not applied again";
}

TEST(LxPeXeoFileReader, the_same_file_keeps_the_bad_flags_and_a_new_one_clears_them) {
    ReaderFixture f;
    f.Read(File(OneOrbitFile(kNow)));
    f.xeo.SetSvBad(0, 9, 1);
    f.Read(File(OneOrbitFile(kNow)));
    EXPECT_TRUE(f.xeo.IsSvBad(0, 9));
    // An epoch one second later changes the content and with it the digest, which makes this a new
    // file.
    f.Read(File(OneOrbitFile(kNow + 1)));
    EXPECT_FALSE(f.xeo.IsSvBad(0, 9));
}

TEST(LxPeXeoFileReader, a_delta_set_updates_its_base_and_drops_what_it_leaves_out) {
    // Field 0 names the slot; af0 (field 16) is added.
    const std::vector<Descriptor> d = {{0, false, false, 6}, {16, true, true, 22}};
    // With the second epoch nearest, the base set is read first and the delta laid over it: slot 4
    // gets -12345 + 100 = -12245, and slot 5, absent from the delta, is dropped. With the first
    // epoch nearest, the base stands alone, both slots keep -12345 and the missing descriptors do
    // no harm.
    const struct {
        const char* what;
        int64_t nearestFromNow[2];
        bool withDescriptors;
        std::vector<uint32_t> slots;
        int32_t af0;
    } cases[] = {
        {"the second epoch is nearest", {-3000, 100}, true, {4}, -12345 + 100},
        {"the first epoch is nearest: no descriptors", {100, 3000}, false, {4, 5}, -12345},
    };
    for (const auto& c : cases) {
        ReaderFixture f;
        std::vector<uint8_t> blocks = Block(kTagGen, U32Content(kNow));
        const std::vector<uint8_t> base = BaseSet(
            {MakeOrbit(4), MakeOrbit(5)}, c.withDescriptors ? d : std::vector<Descriptor>{});
        const std::vector<uint8_t> delta = DeltaSet({{4, 100}}, d);
        // The offsets are int64_t, so kNow - 3000 is computed with a sign before it is narrowed to
        // the 32-bit epoch.
        Append(&blocks,
               Block(kTagGps, OrbitBlock({static_cast<uint32_t>(kNow + c.nearestFromNow[0]),
                                          static_cast<uint32_t>(kNow + c.nearestFromNow[1])},
                                         {base, delta}, 2)));
        EXPECT_TRUE(f.Read(File(blocks))) << c.what;
        ASSERT_EQ(f.gps.stored.size(), c.slots.size()) << c.what;
        for (size_t i = 0; i < c.slots.size(); ++i) {
            EXPECT_EQ(f.gps.stored[i].svIndex, c.slots[i]) << c.what;
            EXPECT_EQ(f.gps.stored[i].af0, c.af0) << c.what;
        }
    }
}

// Units that do not fit the reader or their block, and ids outside their
// tables: each block is refused with an error, and the reader goes on with
// the next block.
TEST(LxPeXeoFileReader, refuses_bad_units_and_reads_on) {
    // Writes a data set whose stated length need not match the bytes behind it. With 3000 and 3000
    // the set lies wholly inside its block and is merely too large for the reader; with 64 and 8
    // it claims more than the block holds.
    auto orbitBlockWithSetLength = [](uint32_t length, uint32_t padding) {
        std::vector<uint8_t> c;
        PutU32(&c, 1);
        PutU32(&c, 0);
        PutU32(&c, 0);
        PutU32(&c, 1);
        PutU32(&c, kNow);
        PutU32(&c, 24);
        PutU32(&c, length);
        c.resize(c.size() + padding, 0);
        return Block(kTagGps, c);
    };
    std::vector<uint8_t> badSrp;
    PutU32(&badSrp, 0);
    PutU32(&badSrp, 9);
    PutU32(&badSrp, 4);
    {
        Bits b(true);
        b.Put(0, 5);
        b.Align();
        b.Put(0, 7);  // SV 0
        Append(&badSrp, b.Bytes());
    }
    std::vector<uint8_t> badAlm;
    {
        Bits b(false);
        b.Put(12, 32);
        b.Put(4, 16);
        b.Align();
        b.Put(100, 8);
        b.Put(0, 6);
        b.Align();
        // Six bits can carry 0 to 63, so 40 survives the coding and it is the reader that has to
        // refuse it.
        b.Put(40, 6);  // PRN index 40
        b.Align();
        badAlm = b.Bytes();
    }
    const struct {
        const char* what;
        std::vector<uint8_t> block;
    } cases[] = {
        {"data set larger than the buffer", orbitBlockWithSetLength(3000, 3000)},
        {"data set beyond its block", orbitBlockWithSetLength(64, 8)},
        {"epoch table beyond its block", Block(kTagGps, U32Content(1) /* 4 bytes */)},
        {"generation time too short", Block(kTagGen, {1, 2})},
        {"GPS slot index 40", Block(kTagGps, OrbitBlock({kNow}, {OrbitSet({MakeOrbit(40)})}))},
        {"SRP of SV 0", Block(kTagSrp, badSrp)},
        {"almanac of index 40", Block(kTagGpsAlm, badAlm)},
        {"almanac block larger than the buffer", Block(kTagGpsAlm, std::vector<uint8_t>(4000))},
        {"SBAS block epochs beyond it", Block(kTagSbas, {1, 0, 0, 0, 0xFF, 0xFF, 0, 0})},
    };
    for (const auto& c : cases) {
        ReaderFixture f;
        std::vector<uint8_t> blocks = c.block;
        // A sound file follows each bad block. Its slot 6 is not used by the bad blocks, so
        // finding it proves that the reader found the start of the next block.
        Append(&blocks, OneOrbitFile(kNow, 6));
        // The error sticks: the reading as a whole reports failure although the later orbit is
        // stored.
        EXPECT_FALSE(f.Read(File(blocks), 100)) << c.what;
        EXPECT_TRUE(f.engine.host.Logged("Xeo error code")) << c.what;
        EXPECT_NE(f.lastState, LxPeXeoFileReader::kFailed) << c.what;
        bool slot6 = false;
        for (const LxGpsEphRaw& raw : f.gps.stored) {
            slot6 = slot6 || raw.svIndex == 6;
            EXPECT_LT(raw.svIndex, 32u) << c.what;
        }
        EXPECT_TRUE(slot6) << c.what << ": the next block is still read";
    }
}

// Random damage to a valid file, in random pieces: the reader must end every
// reading without overrun (the sanitizers watch) and without spinning.
TEST(LxPeXeoFileReader, survives_random_damage) {
    // Covers plain sets, a base with its delta and a reset command, so that damage can reach each
    // of these paths. The command lies 5 s in the future, so undamaged it leaves the orbits to be
    // applied.
    std::vector<uint8_t> blocks = OneOrbitFile(kNow);
    Append(&blocks, Block(kTagGps, OrbitBlock({kNow - 100, kNow + 100},
                                              {OrbitSet({MakeOrbit(1), MakeOrbit(2)}),
                                               OrbitSet({MakeOrbit(3)})})));
    const std::vector<Descriptor> d = {{0, false, false, 6}, {16, true, true, 22}};
    Append(&blocks, Block(kTagGps, OrbitBlock({kNow - 4000, kNow + 10},
                                              {BaseSet({MakeOrbit(8), MakeOrbit(9)}, d),
                                               DeltaSet({{8, 5}, {9, -5}}, d)},
                                              2)));
    Append(&blocks, Block(kTagReset, ResetCommand(kNow + 5, 0xFFFF, 0xFFFF)));
    // A fixed seed gives the same 400 files in every run, so a failure can be repeated.
    std::mt19937 rng(20261226);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> body = blocks;
        const int edits = 1 + static_cast<int>(rng() % 8);
        // Cutting the body at position 0 leaves it empty, and the next rng() % body.size() would
        // divide by zero; the loop therefore also stops on an empty body.
        for (int e = 0; e < edits && !body.empty(); ++e) {
            const size_t at = rng() % body.size();
            switch (rng() % 4) {
                case 0:
                    body[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                    break;
                case 1:
                    body[at] = static_cast<uint8_t>(rng());
                    break;
                case 2:
                    body.resize(at);
                    break;
                default:
                    body.insert(body.begin() + static_cast<long>(at), static_cast<uint8_t>(rng()));
                    break;
            }
        }
        // Half the files carry a matching digest, so that applying is tried.
        ReaderFixture f;
        // The digest is computed over the damaged body, so a matching one lets the damage through
        // to Apply. The piece size is 1 to 300 and never 0, with which Read would not advance.
        f.Read(File(body, round % 2 == 0), 1 + rng() % 300);
        for (const LxGpsEphRaw& raw : f.gps.stored) {
            // Damaged values may still be stored when the digest matches; what has to hold is that
            // no slot index leaves the table of 32.
            EXPECT_LT(raw.svIndex, 32u);
        }
    }
}

}  // namespace
