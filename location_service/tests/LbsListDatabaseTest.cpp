/*
 * Exercises a database whose records form a doubly linked list in order of use, with the least
 * recently used record at the head and the latest at the tail. The tests drive it through a
 * subclass with 36-byte records, write cells into records with the helpers here, and walk the
 * chain in both directions to compare it with the expected order. A database gets its memory from
 * the test, through SetBuffer before records are added or loaded, or through Attach with a
 * finished image. The fake host is created first and holds the saved files and the log lines.
 */
#include "location_service/library/databases/LbsListDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "location_service/tests/FakeLbsHost.h"

namespace {

// Shaped like the learned cell database: 36-byte records, links first.
constexpr uint32_t kRecordSize = 36;
// Seven bytes of name, one of version, four of count and two each for head and tail make 16.
// ListImage writes this layout by hand, so the two must change together.
constexpr uint32_t kHeader = 16;
// The constructor and the enciphering of hand-built files must use the same key, or Load could not
// make sense of those files.
const LbsDbKey kKey{{0xcafef00du, 0x12345678u, 0x0badbeefu, 0x87654321u}};
// Key of the saved database in the fake host's files map, where tests look at the written file or
// plant one of their own.
const std::pair<int32_t, int32_t> kFile{1, 0};

class CellListDb : public LbsListDatabase {
  public:
    CellListDb() : LbsListDatabase("VLMRLBS", 2, kLbsFileIdLearnedCells, kRecordSize, kKey) {}
};

// A zeroed heap block of exactly the requested size, so an access past the end leaves the
// allocation and a sanitizer can see it. Inside the initialisers size means the parameter, which
// is why bytes can be set before the member size.
struct HostBuffer {
    explicit HostBuffer(size_t size) : bytes(new uint8_t[size]()), size(size) {}
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
    uint8_t* data() { return bytes.get(); }
    uint32_t capacity() const { return static_cast<uint32_t>(size); }
};

// Bytes needed for the header and the given number of records: three records take 16 + 3 * 36 =
// 124.
size_t CapacityFor(uint32_t records) {
    return kHeader + records * kRecordSize;
}

// A GSM cell record: mcc 244, mnc 5, lac and the given ci; a marker byte at 20.
std::vector<uint8_t> Cell(uint16_t ci, uint8_t marker = 0) {
    // Bytes 0 to 3, where the links live, stay zero. A cell made here serves as a search key or a
    // source of contents, not as a member of a chain.
    std::vector<uint8_t> r(kRecordSize, 0);
    const uint16_t mcc = 244, mnc = 5, lac = 100;
    std::memcpy(r.data() + 24, &mcc, 2);
    std::memcpy(r.data() + 26, &mnc, 2);
    std::memcpy(r.data() + 28, &lac, 2);
    std::memcpy(r.data() + 30, &ci, 2);
    r[20] = marker;
    return r;
}

// Copies from byte 4 on, because Add has already linked the record and overwriting its first four
// bytes would break the chain.
void FillCell(LbsRecordRef& ref, uint16_t ci, uint8_t marker = 0) {
    const auto r = Cell(ci, marker);
    std::memcpy(ref.Record() + 4, r.data() + 4, kRecordSize - 4);
}

// Reads the field that Cell writes at offset 30. A zeroed record therefore gives 0, which the
// single-record test uses to recognise a recycled record.
uint16_t CiOf(const uint8_t* record) {
    uint16_t ci;
    std::memcpy(&ci, record + 30, 2);
    return ci;
}

// Collects the cells from head to tail. The size check lets through one entry more than the count,
// so a looping chain ends the walk and also shows up as a wrong length: with three records the
// result has at most four entries.
std::vector<uint16_t> Forward(CellListDb& db) {
    std::vector<uint16_t> order;
    LbsLearnedCellRef ref;
    for (auto* r = db.First(ref); r && order.size() <= db.Count(); r = db.Next(ref)) {
        order.push_back(CiOf(r->Record()));
    }
    return order;
}

// The same walk from the tail over the previous links. Comparing it with Forward catches a change
// that repaired the links in one direction and forgot the other.
std::vector<uint16_t> Backward(CellListDb& db) {
    std::vector<uint16_t> order;
    LbsLearnedCellRef ref;
    for (auto* r = db.Last(ref); r && order.size() <= db.Count(); r = db.Prev(ref)) {
        order.push_back(CiOf(r->Record()));
    }
    return order;
}

// Adds one record per cell, the last one becoming the tail. The marker is the low byte of the cell
// number, so cell 11 carries marker 11. A failed assertion leaves this helper but not the calling
// test.
void AddCells(CellListDb& db, std::initializer_list<uint16_t> cis) {
    for (uint16_t ci : cis) {
        LbsLearnedCellRef ref;
        ASSERT_EQ(db.Add(ref), &ref);
        FillCell(ref, ci, static_cast<uint8_t>(ci));
    }
}

TEST(LbsListDatabase, added_records_form_the_use_order) {
    FakeLbsHost host;
    HostBuffer buffer(CapacityFor(5));
    CellListDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    EXPECT_EQ(db.HeaderLength(), kHeader);
    // Head and Tail are record indices, with -1 standing for no record.
    EXPECT_EQ(db.Head(), -1);
    LbsLearnedCellRef ref;
    EXPECT_EQ(db.First(ref), nullptr);
    EXPECT_EQ(db.Last(ref), nullptr);

    AddCells(db, {11, 12, 13});
    // Records take the slots in the order they are added, so cells 11, 12 and 13 sit at indices 0,
    // 1 and 2 and the links name their neighbours by index.
    EXPECT_EQ(db.Head(), 0);
    EXPECT_EQ(db.Tail(), 2);
    EXPECT_EQ(Forward(db), (std::vector<uint16_t>{11, 12, 13}));
    EXPECT_EQ(Backward(db), (std::vector<uint16_t>{13, 12, 11}));
    ASSERT_EQ(db.Last(ref), &ref);
    EXPECT_EQ(ref.GetIndex(), 2);
    EXPECT_EQ(ref.GetPrev(), 1);
    EXPECT_EQ(ref.GetNext(), -1);
    ASSERT_EQ(db.First(ref), &ref);
    EXPECT_EQ(ref.GetPrev(), -1);
}

// Adding to a full list succeeds by reusing the head, in contrast to Store, which refuses.
TEST(LbsListDatabase, full_list_recycles_its_least_recently_used_record_zeroed) {
    FakeLbsHost host;
    HostBuffer buffer(CapacityFor(3));
    CellListDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    AddCells(db, {11, 12, 13});

    LbsLearnedCellRef ref;
    ASSERT_EQ(db.Add(ref), &ref);
    EXPECT_EQ(db.Count(), 3u);
    EXPECT_EQ(ref.Record(), db.RecordAt(0));  // the record of cell 11
    EXPECT_EQ(ref.GetIndex(), 0);
    // Starts at 4 because the links are already set when Add returns; the rest must hold nothing
    // of the old cell.
    for (uint32_t i = 4; i < kRecordSize; ++i) EXPECT_EQ(ref.Record()[i], 0) << i;
    // The record stays in slot 0 and just the links change: the chain of slots goes from 0, 1, 2
    // to 1, 2, 0.
    EXPECT_EQ(db.Tail(), 0);
    EXPECT_EQ(db.Head(), 1);
    EXPECT_EQ(ref.GetPrev(), 2);
    EXPECT_EQ(ref.GetNext(), -1);
    FillCell(ref, 14);
    EXPECT_EQ(Forward(db), (std::vector<uint16_t>{12, 13, 14}));
    EXPECT_EQ(Backward(db), (std::vector<uint16_t>{14, 13, 12}));

    // A record just used is not the next to go.
    auto key = Cell(12);
    // A reference can also wrap memory outside the database; Find then compares the cell in it
    // with the stored records.
    LbsLearnedCellRef keyRef(key.data());
    ASSERT_EQ(db.Find(keyRef, ref), &ref);
    // The order 12, 13, 14 becomes 13, 14, 12, so the next Add recycles cell 13 and leaves 14, 12,
    // 15.
    EXPECT_EQ(db.MoveToTail(ref), 1);
    ASSERT_EQ(db.Add(ref), &ref);
    FillCell(ref, 15);
    EXPECT_EQ(Forward(db), (std::vector<uint16_t>{14, 12, 15}));
}

TEST(LbsListDatabase, store_into_a_full_list_is_refused_and_changes_nothing) {
    FakeLbsHost host;
    HostBuffer buffer(CapacityFor(3));
    CellListDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    AddCells(db, {11, 12});
    auto first = Cell(13, 0x13);
    EXPECT_EQ(db.Store(LbsLearnedCellRef(first.data())), 0);
    ASSERT_EQ(Forward(db), (std::vector<uint16_t>{11, 12, 13}));
    // Snapshot of the whole buffer, header and links included, so that even a passing change left
    // behind by a refused Store is noticed.
    const std::vector<uint8_t> image(buffer.data(), buffer.data() + buffer.capacity());

    // Neither a foreign record nor one of the list's own finds room.
    auto other = Cell(14, 0x14);
    LbsLearnedCellRef own;
    ASSERT_NE(db.First(own), nullptr);
    // The second source points into the database itself, the case where a recycled slot could be
    // the very record being copied.
    for (const LbsLearnedCellRef& source : {LbsLearnedCellRef(other.data()), own}) {
        EXPECT_EQ(db.Store(source), LbsDatabase::kNoSpace);
        EXPECT_EQ(db.Count(), 3u);
        EXPECT_EQ(Forward(db), (std::vector<uint16_t>{11, 12, 13}));
        EXPECT_EQ(Backward(db), (std::vector<uint16_t>{13, 12, 11}));
        EXPECT_EQ(std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.capacity()), image);
    }
}

// Head and tail are the same record here, so recycling must unlink it before linking it again;
// otherwise it could end up as its own neighbour.
TEST(LbsListDatabase, single_record_list_recycles_itself) {
    FakeLbsHost host;
    HostBuffer buffer(CapacityFor(1));
    CellListDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    AddCells(db, {11});
    LbsLearnedCellRef ref;
    ASSERT_EQ(db.Add(ref), &ref);
    EXPECT_EQ(CiOf(ref.Record()), 0);
    EXPECT_EQ(ref.GetPrev(), -1);
    EXPECT_EQ(ref.GetNext(), -1);
    EXPECT_EQ(db.Head(), 0);
    EXPECT_EQ(db.Tail(), 0);
}

TEST(LbsListDatabase, move_to_tail) {
    FakeLbsHost host;
    HostBuffer buffer(CapacityFor(4));
    CellListDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    AddCells(db, {11});
    // Saving clears the modified flag that adding has set, so the check below sees just the effect
    // of MoveToTail.
    ASSERT_EQ(db.Save(), 0);
    LbsLearnedCellRef ref;
    db.First(ref);
    // The result is 0 when the record is already last and 1 when the order changed. An unchanged
    // order must not mark the database as modified, which would call for a needless save.
    EXPECT_EQ(db.MoveToTail(ref), 0);  // one record
    EXPECT_FALSE(db.IsModified());

    AddCells(db, {12, 13, 14});
    ASSERT_EQ(db.Save(), 0);
    db.Last(ref);
    EXPECT_EQ(db.MoveToTail(ref), 0);  // already the tail
    EXPECT_FALSE(db.IsModified());
    EXPECT_EQ(Forward(db), (std::vector<uint16_t>{11, 12, 13, 14}));

    struct Case {
        uint16_t ci;
        std::vector<uint16_t> order;
    } cases[] = {
        {12, {11, 13, 14, 12}},  // from the middle
        {11, {13, 14, 12, 11}},  // the head
        {14, {13, 12, 11, 14}},
    };
    // The cases build on each other: each expected order starts from the one before, so they
    // cannot be reordered or run alone.
    for (const auto& c : cases) {
        auto key = Cell(c.ci);
        ASSERT_NE(db.Find(LbsLearnedCellRef(key.data()), ref), nullptr);
        EXPECT_EQ(db.MoveToTail(ref), 1);
        EXPECT_TRUE(db.IsModified());
        EXPECT_EQ(Forward(db), c.order);
        std::vector<uint16_t> reversed(c.order.rbegin(), c.order.rend());
        EXPECT_EQ(Backward(db), reversed);
    }
}

// An empty list is refused with kNoSpace, whether it was never filled or has been cleared, and
// this happens before the host is asked to open a file.
TEST(LbsListDatabase, saving_an_empty_list_writes_nothing) {
    FakeLbsHost host;
    HostBuffer buffer(CapacityFor(2));
    CellListDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    EXPECT_EQ(db.Save(), LbsDatabase::kNoSpace);
    AddCells(db, {1});
    db.Clear();
    EXPECT_EQ(db.Save(), LbsDatabase::kNoSpace);
    EXPECT_EQ(host.openCount, 0);
    EXPECT_TRUE(host.files.empty());
}

TEST(LbsListDatabase, find_returns_the_most_recently_used_of_equal_records) {
    FakeLbsHost host;
    HostBuffer buffer(CapacityFor(4));
    CellListDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    AddCells(db, {11, 12});
    LbsLearnedCellRef ref;
    // Add does not look for duplicates, since the contents are written after it returns. Two
    // records of cell 11 can thus coexist, told apart by their markers 11 and 0xB2.
    ASSERT_EQ(db.Add(ref), &ref);
    FillCell(ref, 11, 0xB2);  // a second record of cell 11

    auto key = Cell(11);
    LbsLearnedCellRef keyRef(key.data());
    ASSERT_EQ(db.Find(keyRef, ref), &ref);
    EXPECT_EQ(ref.Record()[20], 0xB2);
    EXPECT_EQ(ref.GetIndex(), 2);

    // Moving slot 0 to the tail gives the slot order 1, 2, 0, so the same key now finds the other
    // copy. It is the position in the chain that decides, not the slot.
    LbsLearnedCellRef first;
    db.First(first);
    db.MoveToTail(first);
    ASSERT_EQ(db.Find(keyRef, ref), &ref);
    EXPECT_EQ(ref.Record()[20], 11);
    EXPECT_EQ(ref.GetIndex(), 0);

    auto absent = Cell(99);
    EXPECT_EQ(db.Find(LbsLearnedCellRef(absent.data()), ref), nullptr);
}

TEST(LbsListDatabase, save_and_load_keep_the_use_order) {
    FakeLbsHost host;
    HostBuffer buffer(CapacityFor(6));
    CellListDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    AddCells(db, {11, 12, 13, 14});
    LbsLearnedCellRef ref;
    db.First(ref);
    // The slots are now chained 1, 2, 3, 0, so a load that rebuilt the order from slot positions
    // would fail the checks below.
    db.MoveToTail(ref);
    ASSERT_EQ(db.Save(), 0);
    uint32_t length = 0;
    // With no target buffer, Serialise just reports the length of the image.
    db.Serialise(nullptr, 0, &length);
    // Taken after Save, so comparing it with the loaded buffer also shows that saving leaves the
    // records in memory readable.
    const std::vector<uint8_t> image(buffer.data(), buffer.data() + length);
    EXPECT_EQ(host.files[kFile].size(), length);

    HostBuffer other(CapacityFor(6));
    CellListDb loaded;
    loaded.SetBuffer(other.data(), other.capacity());
    ASSERT_EQ(loaded.Load(), 0);
    EXPECT_EQ(loaded.Head(), 1);
    EXPECT_EQ(loaded.Tail(), 0);
    EXPECT_EQ(Forward(loaded), (std::vector<uint16_t>{12, 13, 14, 11}));
    uint32_t loadedLength = 0;
    loaded.Serialise(nullptr, 0, &loadedLength);
    EXPECT_EQ(std::vector<uint8_t>(other.data(), other.data() + loadedLength), image);

    // The same image handed over in memory.
    HostBuffer copy(length);
    // Attach takes the plain image, whereas the file that Load reads is enciphered.
    std::memcpy(copy.data(), image.data(), length);
    CellListDb attached;
    ASSERT_EQ(attached.Attach(copy.data(), copy.capacity()), 0);
    EXPECT_EQ(Forward(attached), (std::vector<uint16_t>{12, 13, 14, 11}));
}

// Neighbours of one record as record indices, with -1 at either end of the chain.
struct Link {
    int16_t prev;
    int16_t next;
};

// Builds a plain image without checking anything: count, head and tail are written as given and
// need not agree with the links, which is how the damaged cases are made. Records hold cells 1, 2,
// 3 and so on.
std::vector<uint8_t> ListImage(uint32_t count, int16_t head, int16_t tail,
                               const std::vector<Link>& links) {
    std::vector<uint8_t> image(kHeader, 0);
    std::memcpy(image.data(), "VLMRLBS", 7);
    image[7] = 2;
    std::memcpy(image.data() + 8, &count, 4);
    std::memcpy(image.data() + 12, &head, 2);
    std::memcpy(image.data() + 14, &tail, 2);
    uint16_t ci = 1;
    for (const auto& link : links) {
        auto r = Cell(ci++);
        std::memcpy(r.data(), &link.prev, 2);
        std::memcpy(r.data() + 2, &link.next, 2);
        image.insert(image.end(), r.begin(), r.end());
    }
    return image;
}

TEST(LbsListDatabase, links_read_from_a_file_are_checked_against_the_records) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        int32_t result;
        uint32_t count;
    };
    // A sound chain starts at the head, visits each record once with matching previous links and
    // ends at the tail. In the shuffled case it runs 2, 0, 1. In "record left out" the chain 0, 1
    // is consistent in itself but covers two of three records, so it is refused.
    const std::vector<Case> cases = {
        {"sound", ListImage(3, 0, 2, {{-1, 1}, {0, 2}, {1, -1}}), 0, 3},
        {"sound, shuffled", ListImage(3, 2, 1, {{2, 1}, {0, -1}, {-1, 0}}), 0, 3},
        {"loop", ListImage(3, 0, 2, {{-1, 1}, {0, 0}, {1, -1}}), LbsDatabase::kFailed, 0},
        {"self loop", ListImage(2, 0, 1, {{-1, 0}, {0, -1}}), LbsDatabase::kFailed, 0},
        {"next past the count", ListImage(3, 0, 2, {{-1, 7}, {0, 2}, {1, -1}}),
         LbsDatabase::kFailed, 0},
        {"negative link", ListImage(3, 0, 2, {{-1, -7}, {0, 2}, {1, -1}}), LbsDatabase::kFailed, 0},
        {"head past the count", ListImage(3, 30000, 2, {{-1, 1}, {0, 2}, {1, -1}}),
         LbsDatabase::kFailed, 0},
        {"tail past the count", ListImage(3, 0, 3, {{-1, 1}, {0, 2}, {1, -1}}),
         LbsDatabase::kFailed, 0},
        {"tail not the end", ListImage(3, 0, 1, {{-1, 1}, {0, 2}, {1, -1}}), LbsDatabase::kFailed,
         0},
        {"previous link wrong", ListImage(3, 0, 2, {{-1, 1}, {2, 2}, {1, -1}}),
         LbsDatabase::kFailed, 0},
        {"record left out", ListImage(3, 0, 1, {{-1, 1}, {0, -1}, {-1, -1}}), LbsDatabase::kFailed,
         0},
        {"no head with records", ListImage(2, -1, 1, {{-1, 1}, {0, -1}}), LbsDatabase::kFailed, 0},
        {"empty with a head", ListImage(0, 0, 0, {}), LbsDatabase::kFailed, 0},
        {"empty", ListImage(0, -1, -1, {}), 0, 0},
        // The count cut to the records present takes the chain with it.
        {"count beyond the records", ListImage(5, 0, 2, {{-1, 1}, {0, 2}, {1, -1}}), 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLbsHost host;
        auto file = c.image;
        // Enciphers just the copy that goes into the host's file; c.image stays plain for the
        // Attach check further down.
        LbsXxteaEncipherImage(file.data(), static_cast<uint32_t>(file.size()), kKey);
        host.files[kFile] = file;
        // Exactly the file, so that any read past it is a sanitizer report
        // (room for one record when the file has none).
        HostBuffer buffer(std::max(c.image.size(), CapacityFor(1)));
        CellListDb db;
        db.SetBuffer(buffer.data(), buffer.capacity());
        EXPECT_EQ(db.Load(), c.result);
        EXPECT_EQ(db.Count(), c.count);
        EXPECT_EQ(Forward(db).size(), c.count);
        if (c.result != 0) {
            EXPECT_TRUE(host.Logged("Corrupted LBS DB use order")) << host.AllText();
            EXPECT_EQ(db.Head(), -1);
            // The refused database starts again, empty and usable.
            AddCells(db, {77});
            EXPECT_EQ(Forward(db), std::vector<uint16_t>{77});
        }

        // Attach must judge the same image as Load does, with the same result code and the same
        // count.
        HostBuffer copy(c.image.size());
        std::memcpy(copy.data(), c.image.data(), c.image.size());
        CellListDb attached;
        EXPECT_EQ(attached.Attach(copy.data(), copy.capacity()), c.result);
        EXPECT_EQ(attached.Count(), c.count);
    }
}

TEST(LbsListDatabase, walks_stop_after_count_records_when_links_loop_in_memory) {
    FakeLbsHost host;
    HostBuffer buffer(CapacityFor(3));
    CellListDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    AddCells(db, {11, 12, 13});
    // Damage: record 2 points back at record 1 in both directions.
    LbsLearnedCellRef damage(db.RecordAt(1));
    damage.SetPrev(2);
    damage.SetNext(2);
    LbsLearnedCellRef tail(db.RecordAt(2));
    tail.SetPrev(1);
    tail.SetNext(1);
    // A key that matches nothing forces Find to search to the end, which here comes from the limit
    // on visited records alone.
    auto absent = Cell(99);
    LbsLearnedCellRef ref;
    EXPECT_EQ(db.Find(LbsLearnedCellRef(absent.data()), ref), nullptr);
}

TEST(LbsListDatabase, remove_update_and_store_keep_the_chain_sound) {
    FakeLbsHost host;
    HostBuffer buffer(CapacityFor(5));
    CellListDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    AddCells(db, {11, 12, 13, 14});

    auto key = Cell(12);
    // The key holds the cell without valid links, so Remove has to find the stored record first.
    // Taking out a middle record must join 11 and 13 in both directions.
    EXPECT_EQ(db.Remove(LbsLearnedCellRef(key.data())), 0);
    EXPECT_EQ(db.Count(), 3u);
    EXPECT_EQ(Forward(db), (std::vector<uint16_t>{11, 13, 14}));
    EXPECT_EQ(Backward(db), (std::vector<uint16_t>{14, 13, 11}));
    // Removing an absent record gives kFailed, while Update of an absent record gives kNotFound.
    EXPECT_EQ(db.Remove(LbsLearnedCellRef(key.data())), LbsDatabase::kFailed);
    key = Cell(11);
    EXPECT_EQ(db.Remove(LbsLearnedCellRef(key.data())), 0);
    EXPECT_EQ(Forward(db), (std::vector<uint16_t>{13, 14}));

    // Update takes the contents, not the key's links.
    auto changed = Cell(13, 0x77);
    // Zero links would name slot 0 as both neighbours; if Update copied them, the walk below would
    // go wrong.
    changed[0] = changed[1] = changed[2] = changed[3] = 0;
    EXPECT_EQ(db.Update(LbsLearnedCellRef(changed.data())), 0);
    EXPECT_EQ(Forward(db), (std::vector<uint16_t>{13, 14}));
    LbsLearnedCellRef ref;
    ASSERT_NE(db.First(ref), nullptr);
    EXPECT_EQ(ref.Record()[20], 0x77);
    auto absent = Cell(99);
    EXPECT_EQ(db.Update(LbsLearnedCellRef(absent.data())), LbsDatabase::kNotFound);

    // Store appends a copy as the most recently used record.
    auto stored = Cell(15, 0x55);
    // 0x33 is 51, far beyond the five slots, so a copied link would be caught by the walk or by
    // the check on loading.
    stored[0] = stored[2] = 0x33;  // links of the source mean nothing here
    EXPECT_EQ(db.Store(LbsLearnedCellRef(stored.data())), 0);
    EXPECT_EQ(Forward(db), (std::vector<uint16_t>{13, 14, 15}));

    // Whatever was done, the saved image passes the check on loading.
    ASSERT_EQ(db.Save(), 0);
    HostBuffer other(CapacityFor(5));
    CellListDb loaded;
    loaded.SetBuffer(other.data(), other.capacity());
    ASSERT_EQ(loaded.Load(), 0);
    EXPECT_EQ(Forward(loaded), (std::vector<uint16_t>{13, 14, 15}));

    // Removing the last record must also reset head and tail to -1, because an empty list with a
    // head is refused on loading.
    for (uint16_t ci : {13, 14, 15}) {
        key = Cell(ci);
        EXPECT_EQ(loaded.Remove(LbsLearnedCellRef(key.data())), 0);
    }
    EXPECT_EQ(loaded.Count(), 0u);
    EXPECT_EQ(loaded.Head(), -1);
    EXPECT_EQ(loaded.Tail(), -1);
}

TEST(LbsListDatabase, unlink_takes_a_record_out_of_the_chain) {
    FakeLbsHost host;
    HostBuffer buffer(CapacityFor(3));
    CellListDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    AddCells(db, {11, 12, 13});
    // Unlink changes the chain but not the count: two records are linked while three are counted.
    // Loading refuses such a state, so the record has to be linked again or removed before a save.
    LbsLearnedCellRef ref(db.RecordAt(0));
    db.Unlink(ref);
    EXPECT_EQ(db.Head(), 1);
    EXPECT_EQ(Forward(db), (std::vector<uint16_t>{12, 13}));
    EXPECT_EQ(db.Count(), 3u);
}

}  // namespace
