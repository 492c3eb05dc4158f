/*
 * Exercises the learned WLAN database, which keeps fixed-size records in a buffer supplied by the
 * caller. Each record slot is linked by 1-based index, either into a free list or into both a
 * balanced tree ordered by MAC and a list ordered by last use. The fixture attaches a buffer
 * first, then tests put, find and delete numbered MACs and let Check() verify the links. One test
 * replays random operations against a simple model, and another damages serialised images to see
 * that Attach refuses them and resets to an empty database. The rest cover eviction, upload
 * states, saving and record conversion.
 */
#include "location_service/library/databases/LbsLearnedWlanDb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "location_service/library/LbsConfig.h"
#include "location_service/library/databases/LbsGeo.h"
#include "location_service/tests/FakeLbsHost.h"

namespace {

using Mac = std::array<uint8_t, 6>;

// The number goes into the last four bytes, high byte first, so comparing MACs byte by byte gives
// the same order as comparing numbers. The tests with sorted inserts rely on this. For example 258
// ends in 00 00 01 02.
Mac MacOf(uint32_t n) {
    return {0x00,
            0x24,
            static_cast<uint8_t>(n >> 24),
            static_cast<uint8_t>(n >> 16),
            static_cast<uint8_t>(n >> 8),
            static_cast<uint8_t>(n)};
}

// Builds a record with the latitude at offset 0 and the MAC at offset 8. The link fields stay
// zero, since the database sets them when it places the record.
std::vector<uint8_t> Record(const Mac& mac, int32_t latitude) {
    std::vector<uint8_t> r(kLbsLearnedWlanRecordSize, 0);
    std::memcpy(r.data(), &latitude, 4);
    std::memcpy(r.data() + 8, mac.data(), 6);
    r[25] = 20;
    return r;
}

int32_t LatitudeOf(const uint8_t* record) {
    int32_t v;
    std::memcpy(&v, record, 4);
    return v;
}

struct Fixture {
    FakeLbsHost host;
    // The database works directly on this memory, so the vector must not be resized after the
    // constructor. Being declared before db, it is also destroyed after it.
    std::vector<uint8_t> buffer;
    LbsLearnedWlanDb db{LbsConfig::kDefaultDbKey};

    // A 20-byte header plus 28 bytes per record: 5 records need 160 bytes.
    explicit Fixture(uint32_t records) : buffer(20 + 28 * records) {
        db.SetBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()));
    }
    void Put(uint32_t n, int32_t latitude = 0) {
        auto r = Record(MacOf(n), latitude);
        // A failing ASSERT leaves just this helper, not the calling test. The record is a local,
        // so the database has to copy its bytes before Put returns.
        ASSERT_EQ(db.Put(LbsLearnedWlanRef(r.data())), 0);
    }
    // Not a pure query: a successful Find moves the record to the front of the use list, so
    // calling this changes which record is evicted next.
    bool Has(uint32_t n) {
        LbsLearnedWlanRef ref;
        return db.Find(MacOf(n).data(), ref) != nullptr;
    }
    // MACs from the most recently used to the least.
    std::vector<uint32_t> UseOrder() {
        std::vector<uint32_t> order;
        LbsLearnedWlanRef ref;
        // The size limit ends the walk after Count() + 1 entries, so a looping list gives a wrong
        // result instead of hanging the test.
        for (auto* r = db.First(ref); r && order.size() <= db.Count(); r = db.Next(ref)) {
            const uint8_t* m = LbsLearnedWlanDb::Mac(r->Record());
            // Reverses MacOf. The cast keeps the shift by 24 unsigned.
            order.push_back(static_cast<uint32_t>(m[2]) << 24 | m[3] << 16 | m[4] << 8 | m[5]);
        }
        return order;
    }
};

TEST(LbsLearnedWlanDb, an_empty_database_holds_every_slot_on_the_free_list) {
    Fixture f(5);
    EXPECT_EQ(f.db.Count(), 5u);
    EXPECT_EQ(f.db.UsedCount(), 0u);
    // Slots count from 1, because index 0 means "none", as the empty root shows on the next line.
    EXPECT_EQ(f.db.IdxFirstFreeRecord(), 1);
    EXPECT_EQ(f.db.IdxRoot(), 0);
    EXPECT_TRUE(f.db.Check());
}

TEST(LbsLearnedWlanDb, check_passes_after_ten_thousand_random_puts_and_deletes) {
    Fixture f(64);
    // The fixed seed and the plain modulo arithmetic give the same sequence on every run. With 200
    // MACs for 64 slots, evictions, overwrites and deletes of absent MACs all come up.
    std::mt19937 random(20261226);
    // The model of what the database must hold: MAC -> latitude, and the
    // use order from newest to oldest.
    std::map<uint32_t, int32_t> model;
    std::vector<uint32_t> use;
    // Erasing before inserting keeps each number in the list once, whether it is new or already
    // known.
    auto touch = [&](uint32_t n) {
        use.erase(std::remove(use.begin(), use.end(), n), use.end());
        use.insert(use.begin(), n);
    };
    for (int op = 0; op < 10000; ++op) {
        const uint32_t n = random() % 200;
        if (random() % 3 != 0) {
            const int32_t latitude = static_cast<int32_t>(random() % 100000);
            // The model evicts just when a new MAC meets a full database. This must come before
            // the new entry is added, or the size test and the oldest entry would be wrong.
            if (!model.count(n) && model.size() == 64) {
                model.erase(use.back());
                use.pop_back();
            }
            f.Put(n, latitude);
            model[n] = latitude;
            touch(n);
        } else {
            const int32_t result = f.db.Delete(MacOf(n).data());
            // Deleting an absent MAC must report failure and leave the structure as it was.
            EXPECT_EQ(result, model.count(n) ? 0 : LbsDatabase::kFailed);
            model.erase(n);
            use.erase(std::remove(use.begin(), use.end(), n), use.end());
        }
        ASSERT_TRUE(f.db.Check()) << "after operation " << op;
        ASSERT_EQ(f.db.UsedCount(), model.size());
        if (op % 500 == 0) {
            ASSERT_EQ(f.UseOrder(), use) << "after operation " << op;
        }
    }
    ASSERT_EQ(f.UseOrder(), use);
    // Find reorders the use list, so these lookups come after the last comparison of the order.
    for (const auto& [n, latitude] : model) {
        LbsLearnedWlanRef ref;
        ASSERT_TRUE(f.db.Find(MacOf(n).data(), ref)) << n;
        EXPECT_EQ(LatitudeOf(ref.Record()), latitude);
    }
    // The image also survives a trip through memory.
    std::vector<uint8_t> copy = f.buffer;
    f.db.Serialise(copy.data(), static_cast<uint32_t>(copy.size()), nullptr);
    LbsLearnedWlanDb other(LbsConfig::kDefaultDbKey);
    ASSERT_EQ(other.Attach(copy.data(), static_cast<uint32_t>(copy.size())), 0);
    EXPECT_EQ(other.UsedCount(), model.size());
}

TEST(LbsLearnedWlanDb, sorted_inserts_and_deletes_keep_the_tree_balanced) {
    // In MAC order a tree without balancing would be 2000 deep.
    Fixture f(2000);
    for (uint32_t n = 0; n < 2000; ++n) f.Put(n);
    ASSERT_TRUE(f.db.Check());
    // Deleting in ascending order keeps emptying the left side of the tree, so balance has to be
    // restored on removal too, not just on insertion.
    for (uint32_t n = 0; n < 1000; ++n) ASSERT_EQ(f.db.Delete(MacOf(n).data()), 0);
    ASSERT_TRUE(f.db.Check());
    EXPECT_EQ(f.db.UsedCount(), 1000u);
    // Now the right side shrinks, leaving 1000 to 1499.
    for (uint32_t n = 1999; n >= 1500; --n) ASSERT_EQ(f.db.Delete(MacOf(n).data()), 0);
    ASSERT_TRUE(f.db.Check());
    EXPECT_TRUE(f.Has(1499));
    EXPECT_FALSE(f.Has(1500));
}

TEST(LbsLearnedWlanDb, a_full_database_drops_the_least_recently_used_access_point) {
    Fixture f(4);
    for (uint32_t n = 1; n <= 4; ++n) f.Put(n);
    // Finding 1 makes it the newest, so 2 is the one to go.
    ASSERT_TRUE(f.Has(1));
    // The order was 4, 3, 2, 1 after the puts and 1, 4, 3, 2 after the lookup, so 2 sits at the
    // end.
    f.Put(5);
    EXPECT_EQ(f.db.UsedCount(), 4u);
    EXPECT_EQ(f.UseOrder(), (std::vector<uint32_t>{5, 1, 4, 3}));
    // A lookup that misses leaves the use order alone; the next expected order depends on that.
    EXPECT_FALSE(f.Has(2));
    EXPECT_TRUE(f.db.Check());
    // Putting a known MAC overwrites it in place and makes it the newest.
    f.Put(3, 777);
    // Nothing else is dropped for it.
    EXPECT_EQ(f.UseOrder(), (std::vector<uint32_t>{3, 5, 1, 4}));
    LbsLearnedWlanRef ref;
    ASSERT_TRUE(f.db.Find(MacOf(3).data(), ref));
    EXPECT_EQ(LatitudeOf(ref.Record()), 777);
    EXPECT_EQ(f.db.UsedCount(), 4u);
}

TEST(LbsLearnedWlanDb, upload_states_move_from_the_oldest_on) {
    Fixture f(6);
    for (uint32_t n = 1; n <= 5; ++n) f.Put(n);
    EXPECT_EQ(f.db.UnsentCount(), 5u);
    f.db.SetUploadState(LbsLearnedWlanDb::kStatePrepared, 2);
    std::vector<uint32_t> prepared;
    LbsLearnedWlanRef ref;
    for (auto* r = f.db.First(ref); r; r = f.db.Next(ref)) {
        if (LbsLearnedWlanDb::UploadState(r->Record()) == LbsLearnedWlanDb::kStatePrepared)
            prepared.push_back(LbsLearnedWlanDb::Mac(r->Record())[5]);
    }
    // The limit of 2 picked the oldest records, 1 and 2. The walk runs from newest to oldest,
    // hence 2 before 1.
    EXPECT_EQ(prepared, (std::vector<uint32_t>{2, 1}));
    // -1 sets no limit, yet just the two prepared records become uploaded: 5 - 2 = 3 remain
    // unsent.
    f.db.SetUploadState(LbsLearnedWlanDb::kStateUploaded, -1);
    EXPECT_EQ(f.db.UnsentCount(), 3u);
}

TEST(LbsLearnedWlanDb, save_and_load_restore_the_structure) {
    Fixture f(8);
    for (uint32_t n = 10; n < 16; ++n) f.Put(n, static_cast<int32_t>(n * 100));
    // Makes the use order differ from the insertion order, so the saved list head is not simply
    // the last record put.
    ASSERT_TRUE(f.Has(12));
    ASSERT_EQ(f.db.Save(), 0);
    EXPECT_TRUE(f.host.Logged("Saving WLAN Learned DB: idxFirst="));

    std::vector<uint8_t> buffer(f.buffer.size());
    LbsLearnedWlanDb loaded(LbsConfig::kDefaultDbKey);
    loaded.SetBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()));
    ASSERT_EQ(loaded.Load(), 0);
    // Equal indices show that the links themselves are restored; putting the records in again
    // could place them differently.
    EXPECT_EQ(loaded.IdxFirst(), f.db.IdxFirst());
    EXPECT_EQ(loaded.IdxRoot(), f.db.IdxRoot());
    EXPECT_EQ(loaded.IdxFirstFreeRecord(), f.db.IdxFirstFreeRecord());
    EXPECT_EQ(loaded.UsedCount(), 6u);
    LbsLearnedWlanRef ref;
    ASSERT_TRUE(loaded.Find(MacOf(12).data(), ref));
    EXPECT_EQ(LatitudeOf(ref.Record()), 1200);
}

// Damage done to a sound saved image, and the line that reports it.
struct Damage {
    const char* name;
    // Receives the image to alter and the database it was serialised from, whose indices are valid
    // for the image as well.
    std::function<void(std::vector<uint8_t>&, const LbsLearnedWlanDb&)> apply;
    const char* message;
};

// The index must be at least 1; slot 3 starts at 20 + 2 * 28 = 76. Within a slot, offsets 16 and
// 18 hold the previous and next links, 20 and 22 the left and right children.
uint8_t* Slot(std::vector<uint8_t>& image, uint32_t index) {
    return image.data() + 20 + (index - 1) * 28;
}

void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

TEST(LbsLearnedWlanDb, a_damaged_image_is_refused_and_the_database_starts_empty) {
    const Damage damages[] = {
        {"loop in the free list",
         [](std::vector<uint8_t>& image, const LbsLearnedWlanDb& db) {
             const uint16_t freeHead = db.IdxFirstFreeRecord();
             // Both links of a free record must be equal, so both are pointed at the record
             // itself. Changing one would trigger the different-links report of the next case
             // instead.
             PutU16(Slot(image, freeHead) + 16, freeHead);
             PutU16(Slot(image, freeHead) + 18, freeHead);
         },
         "cyclic reference in free records list"},
        {"free record with two different links",
         [](std::vector<uint8_t>& image, const LbsLearnedWlanDb& db) {
             PutU16(Slot(image, db.IdxFirstFreeRecord()) + 16, 1);
         },
         "idxFree.prevIndex="},
        {"free index past the count",
         [](std::vector<uint8_t>& image, const LbsLearnedWlanDb&) {
             // Header offset 18 holds the free list head and offset 16 the tree root. 99 lies
             // beyond the 48 slots.
             PutU16(image.data() + 18, 99);
         },
         "idxFree=99"},
        {"tree out of order",
         [](std::vector<uint8_t>& image, const LbsLearnedWlanDb& db) {
             // Flips the last MAC byte: a number from 1 to 40 becomes one from 215 to 254, larger
             // than everything in the right subtree.
             Slot(image, db.IdxRoot())[8 + 5] ^= 0xFF;
         },
         "nodes are not in right order"},
        {"tree child past the count",
         [](std::vector<uint8_t>& image, const LbsLearnedWlanDb& db) {
             PutU16(Slot(image, db.IdxRoot()) + 20, 200);
         },
         "Corrupted WLAN Learned DB: idx=200"},
        {"tree with a loop",
         [](std::vector<uint8_t>& image, const LbsLearnedWlanDb& db) {
             // The root becomes its own right child. A MAC is not greater than itself, so the
             // order check stops the descent into the loop.
             PutU16(Slot(image, db.IdxRoot()) + 22, db.IdxRoot());
         },
         "nodes are not in right order"},
        {"tree as one long chain",
         [](std::vector<uint8_t>& image, const LbsLearnedWlanDb&) {
             // Slot i holds MAC i: a chain to the right, in order, 40 deep.
             PutU16(image.data() + 16, 1);
             // The MAC order stays valid here, which leaves the depth as the fault to be found.
             for (uint16_t i = 1; i <= 40; ++i) {
                 PutU16(Slot(image, i) + 20, 0);
                 PutU16(Slot(image, i) + 22, i < 40 ? i + 1 : 0);
             }
         },
         "BST is not balanced"},
        {"use list broken",
         [](std::vector<uint8_t>& image, const LbsLearnedWlanDb& db) {
             const uint16_t first = db.IdxFirst();
             uint16_t second;
             std::memcpy(&second, Slot(image, first) + 18, 2);
             // Clears the back link of the second record while the first still points forward to
             // it, so the two directions disagree.
             PutU16(Slot(image, second) + 16, 0);
         },
         "idx.nextIndex.prevIndex="},
        {"list without root",
         [](std::vector<uint8_t>& image, const LbsLearnedWlanDb&) { PutU16(image.data() + 16, 0); },
         "idxRoot=0"},
    };
    for (const Damage& d : damages) {
        // A new fixture per case keeps log lines from carrying over. 40 of 48 slots in use means
        // that the tree, the use list and the free list all have entries to damage.
        Fixture f(48);
        for (uint32_t n = 1; n <= 40; ++n) f.Put(n);
        std::vector<uint8_t> image = f.buffer;
        uint32_t length = 0;
        ASSERT_EQ(f.db.Serialise(image.data(), static_cast<uint32_t>(image.size()), &length), 0);
        d.apply(image, f.db);

        LbsLearnedWlanDb db(LbsConfig::kDefaultDbKey);
        // On refusal the image is reset in place to an empty database, which the checks below then
        // go on using.
        EXPECT_EQ(db.Attach(image.data(), length), LbsDatabase::kFailed) << d.name;
        EXPECT_TRUE(f.host.Logged(d.message)) << d.name << "\n" << f.host.AllText();
        EXPECT_TRUE(f.host.Logged("WLAN Learned DB is corrupted")) << d.name;
        EXPECT_EQ(db.UsedCount(), 0u) << d.name;
        EXPECT_EQ(db.IdxFirstFreeRecord(), 1) << d.name;
        EXPECT_TRUE(db.Check()) << d.name;
        // The reset database works.
        auto r = Record(MacOf(9), 1);
        EXPECT_EQ(db.Put(LbsLearnedWlanRef(r.data())), 0) << d.name;
        EXPECT_TRUE(db.Check()) << d.name;
    }
}

TEST(LbsLearnedWlanDb, a_file_that_fails_to_load_leaves_an_empty_database) {
    Fixture f(4);
    // Three bytes cannot even hold the 20-byte header.
    f.host.files[{kLbsFileIdLearnedWlan, 0}] = {1, 2, 3};
    EXPECT_NE(f.db.Load(), 0);
    EXPECT_TRUE(f.host.Logged("DB load failed"));
    EXPECT_EQ(f.db.Count(), 4u);
    EXPECT_EQ(f.db.UsedCount(), 0u);
    EXPECT_TRUE(f.db.Check());
}

TEST(LbsLearnedWlanDb, conversions_keep_position_mac_and_uncertainty) {
    LbsWlanApFix fix;
    const uint8_t mac[6] = {0xAA, 0xBB, 0xCC, 0x01, 0x02, 0x03};
    std::memcpy(fix.mac, mac, 6);
    fix.latitude = -33.86;
    fix.longitude = 151.21;
    fix.altitude = -12;
    fix.flags = LbsWlanApFix::kUncertaintyValid;
    fix.uncertainty = 25;
    uint8_t r[kLbsLearnedWlanRecordSize] = {};
    // A leftover nonzero value, so that the zero upload state after the fill is a result and not
    // the initial content.
    r[26] = 2;
    LbsLearnedWlanRef ref(r);
    LbsLearnedWlanDb::FillFromApFix(ref, fix);
    EXPECT_EQ(LbsLearnedWlanDb::UploadState(r), 0);
    lbs1::WlanRecord record;
    LbsLearnedWlanDb::ToWlanRecord(ref, record);
    EXPECT_EQ(record.ap.macBits, 48u);
    EXPECT_EQ(std::memcmp(record.ap.mac, mac, 6), 0);
    // The altitude is reported as present although the flags of the fix mark just the uncertainty;
    // the same holds below with no flags at all.
    EXPECT_EQ(record.location.present,
              lbs1::Location::kAltitudePresent | lbs1::Location::kUncertaintyPresent);
    EXPECT_EQ(record.location.altitude, -12);
    LbsWlanApFix back;
    LbsLearnedWlanDb::ToApFix(ref, back);
    EXPECT_NEAR(back.latitude, -33.86, 1e-5);
    EXPECT_NEAR(back.longitude, 151.21, 1e-5);
    EXPECT_EQ(back.flags, LbsWlanApFix::kAltitudeValid | LbsWlanApFix::kUncertaintyValid);

    // No uncertainty on either side.
    fix.flags = 0;
    LbsLearnedWlanDb::FillFromApFix(ref, fix);
    // The record still carries both presence bits from the first conversion, so they must be
    // overwritten rather than added to.
    LbsLearnedWlanDb::ToWlanRecord(ref, record);
    EXPECT_EQ(record.location.present, lbs1::Location::kAltitudePresent);
    record.location.present = 0;
    LbsLearnedWlanDb::FillFromEntry(ref, record);
    // A missing uncertainty needs its own marker, because code 0 already means a radius of 0 m.
    EXPECT_EQ(LbsLearnedWlanDb::UncertaintyCode(r), kLbsNoUncertainty);
}

}  // namespace
