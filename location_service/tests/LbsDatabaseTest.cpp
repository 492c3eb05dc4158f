/*
 * Checks the storage layer that the record databases share, using a small database type of its
 * own. Records live in a buffer supplied by the caller, behind a 12-byte header with magic,
 * version and count. Save enciphers that image for the file and leaves the memory plain; Load
 * reads, deciphers and then checks magic, version and count before it accepts records. Damaged
 * files, failing hosts and tight buffers are played through with a fake host that keeps files in
 * memory. Lookup, removal and attaching a plain image follow.
 */
#include "location_service/library/databases/LbsDatabase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "location_service/library/LbsConfig.h"
#include "location_service/tests/FakeLbsHost.h"

namespace {

// A database shaped like the downloaded WLAN tile: 20-byte records with the
// MAC address at offset 10, file id 5.
constexpr uint32_t kRecordSize = 20;
// Seven bytes of magic, one of version and four of record count.
constexpr uint32_t kHeader = 12;
const LbsDbKey kKey{{0x10203040u, 0x50607080u, 0x90a0b0c0u, 0xd0e0f000u}};
// The key under which the fake host keeps the file; 5 is the file id, and the messages call that
// file WNMR.
const std::pair<int32_t, int32_t> kFile{5, 0};

// Binds the base class to one magic, version, file id and record size. The cipher key can be
// chosen, so a test can write with one key and read with another.
class TileDb : public LbsDatabase {
  public:
    explicit TileDb(const LbsDbKey& key = kKey)
        : LbsDatabase("VLMRNWL", 4, kLbsFileIdDownloadedWlan, kRecordSize, key) {}
};

// Only the last byte of the MAC address differs, and it ends up at offset 15, which is why the
// tests read that byte to tell records apart. The latitude in the first four bytes is not part of
// the identity.
std::vector<uint8_t> Record(uint8_t macLast, int32_t latitude = 0) {
    std::vector<uint8_t> r(kRecordSize, 0);
    std::memcpy(r.data(), &latitude, 4);
    const uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, macLast};
    std::memcpy(r.data() + 10, mac, 6);
    r[16] = 0xFF;
    return r;
}

// A plain image as the database writes it.
std::vector<uint8_t> Image(const char* magic, uint8_t version, uint32_t count,
                           const std::vector<std::vector<uint8_t>>& records) {
    std::vector<uint8_t> image(kHeader, 0);
    // Copies the seven letters without their terminator, as the version byte follows directly.
    std::memcpy(image.data(), magic, 7);
    image[7] = version;
    // The count is written as given, even when it does not fit the records, so that damaged images
    // can be built.
    std::memcpy(image.data() + 8, &count, 4);
    for (const auto& r : records) image.insert(image.end(), r.begin(), r.end());
    return image;
}

// Takes its own copy, because the cipher works in place and the callers still need the plain
// image.
std::vector<uint8_t> Enciphered(std::vector<uint8_t> image, const LbsDbKey& key = kKey) {
    LbsXxteaEncipherImage(image.data(), static_cast<uint32_t>(image.size()), key);
    return image;
}

// A host buffer of exactly the given size on the heap, so that any access
// past it is a sanitizer report.
struct HostBuffer {
    // In the initialiser and in the body, size means the parameter, not the member. That matters
    // because bytes is declared first and is therefore set up before the member size has a value.
    explicit HostBuffer(size_t size) : bytes(new uint8_t[size]), size(size) {
        // A pattern other than zero, so that a record which was not cleared can be noticed.
        std::memset(bytes.get(), 0xEE, size);
    }
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
    uint8_t* data() { return bytes.get(); }
    uint32_t capacity() const { return static_cast<uint32_t>(size); }
};

void Fill(TileDb& db, std::initializer_list<uint8_t> macs) {
    for (uint8_t mac : macs) {
        // The record lasts only for one pass of the loop, so Store has to copy its bytes into the
        // buffer. The latitude is derived from the MAC byte, for example 2 with 2000, to make
        // contents easy to predict.
        const auto r = Record(mac, mac * 1000);
        LbsDownloadedWlanRef typed(const_cast<uint8_t*>(r.data()));
        ASSERT_EQ(db.Store(typed), LbsDatabase::kOk);
    }
}

std::vector<uint8_t> RecordBytes(const TileDb& db, int32_t index) {
    // An index without a record yields an empty vector, which compares as different from any real
    // record instead of reading through null.
    const uint8_t* r = db.RecordAt(index);
    return r ? std::vector<uint8_t>(r, r + kRecordSize) : std::vector<uint8_t>{};
}

TEST(LbsDatabase, saved_image_loads_back_identical_and_the_buffer_stays_plain) {
    FakeLbsHost host;
    HostBuffer buffer(400);
    TileDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    Fill(db, {1, 2, 3, 4, 5});
    uint32_t length = 0;
    // Without a destination Serialise only reports the length: 12 + 5 * 20 = 112 bytes.
    ASSERT_EQ(db.Serialise(nullptr, 0, &length), 0);
    ASSERT_EQ(length, kHeader + 5 * kRecordSize);
    const std::vector<uint8_t> before(buffer.data(), buffer.data() + length);

    ASSERT_EQ(db.Save(), 0);
    EXPECT_FALSE(db.IsModified());
    // Save has to undo any enciphering in the working buffer before it returns, since records are
    // used in place right after it.
    EXPECT_EQ(std::vector<uint8_t>(buffer.data(), buffer.data() + length), before);
    const auto& file = host.files[kFile];
    ASSERT_EQ(file.size(), length);
    EXPECT_NE(file, before);
    // Enciphering the copy taken earlier must give the very bytes of the file, which ties the file
    // format to the cipher and the key.
    EXPECT_EQ(file, Enciphered(before));
    EXPECT_TRUE(host.Logged("Saved 5 records/112 bytes of WNMR\n")) << host.AllText();
    EXPECT_EQ(host.openFiles, 0);

    HostBuffer other(400);
    TileDb loaded;
    loaded.SetBuffer(other.data(), other.capacity());
    ASSERT_EQ(loaded.Load(), 0);
    EXPECT_EQ(loaded.Count(), 5u);
    EXPECT_EQ(loaded.ReadVersion(), 4);
    EXPECT_FALSE(loaded.IsModified());
    uint32_t loadedLength = 0;
    ASSERT_EQ(loaded.Serialise(nullptr, 0, &loadedLength), 0);
    EXPECT_EQ(std::vector<uint8_t>(other.data(), other.data() + loadedLength), before);
    // The logged number is the capacity of the buffer, 400, and not the 112 bytes of the file.
    EXPECT_TRUE(host.Logged("Read 400 bytes of WNMR (count=5)\n"));
    EXPECT_EQ(host.openFiles, 0);
}

// The modified flag decides: the second Save reports success without even opening the file.
TEST(LbsDatabase, save_without_changes_writes_nothing) {
    FakeLbsHost host;
    HostBuffer buffer(200);
    TileDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    Fill(db, {1});
    ASSERT_EQ(db.Save(), 0);
    const int opens = host.openCount;
    EXPECT_EQ(db.Save(), 0);
    EXPECT_EQ(host.openCount, opens);
}

// The file does not say that the key is wrong. Deciphering with another key yields noise, which is
// noticed because the magic is not there, and the database stays empty.
TEST(LbsDatabase, wrong_key_refuses_the_file) {
    FakeLbsHost host;
    HostBuffer buffer(200);
    TileDb writer(LbsConfig::kDefaultDbKey);
    writer.SetBuffer(buffer.data(), buffer.capacity());
    Fill(writer, {1, 2, 3});
    ASSERT_EQ(writer.Save(), 0);

    HostBuffer other(200);
    TileDb reader(kKey);
    reader.SetBuffer(other.data(), other.capacity());
    EXPECT_EQ(reader.Load(), LbsDatabase::kBadMagic);
    EXPECT_EQ(reader.Count(), 0u);
    EXPECT_EQ(reader.RecordAt(0), nullptr);
    EXPECT_TRUE(host.Logged("Incorrect WNMR DB magic number\n"));
}

// Each row is a file as it lies on disk. Header faults refuse the file as a whole; a count that
// does not fit is lowered to the whole records present. The version is looked at only once the
// magic is right, which gives the two faults different results.
TEST(LbsDatabase, damaged_files_are_refused_or_cut_to_whole_records) {
    const auto r1 = Record(1), r2 = Record(2), r3 = Record(3);
    const auto good = Image("VLMRNWL", 4, 2, {r1, r2});
    struct Case {
        const char* name;
        std::vector<uint8_t> file;  // as stored (enciphered)
        int32_t result;
        uint32_t count;
        const char* message;
    };
    auto cut = [](std::vector<uint8_t> v, size_t n) {
        v.resize(n);
        return v;
    };
    // The header promises three records, but the third has only 7 of its 20 bytes. The file is 59
    // bytes long, and (59 - 12) / 20 leaves 2 whole records.
    std::vector<uint8_t> partial = Image("VLMRNWL", 4, 3, {r1, r2});
    partial.insert(partial.end(), r3.begin(), r3.begin() + 7);
    const std::vector<Case> cases = {
        {"empty", {}, LbsDatabase::kFailed, 0, "Invalid WNMR header\n"},
        {"short header", cut(Enciphered(good), 11), LbsDatabase::kFailed, 0,
         "Invalid WNMR header\n"},
        {"header only", Enciphered(Image("VLMRNWL", 4, 0, {})), 0, 0,
         "Read 64 bytes of WNMR (count=0)\n"},
        {"count beyond the records", Enciphered(Image("VLMRNWL", 4, 1000, {r1, r2})), 0, 2,
         "Mismatched record count 2 != 1000(exp) \n"},
        {"huge count", Enciphered(Image("VLMRNWL", 4, 0xFFFFFFFFu, {r1})), 0, 1,
         "Mismatched record count 1 != 2147483647(exp) \n"},
        {"partial record", Enciphered(partial), 0, 2, "Mismatched record count 2 != 3(exp) \n"},
        {"wrong version", Enciphered(Image("VLMRNWL", 3, 2, {r1, r2})), LbsDatabase::kFailed, 0,
         "Incorrect WNMR DB version number 3 vs. 4\n"},
        {"wrong magic", Enciphered(Image("VLMRLWL", 4, 2, {r1, r2})), LbsDatabase::kBadMagic, 0,
         "Incorrect WNMR DB magic number\n"},
        {"not enciphered", good, LbsDatabase::kBadMagic, 0, "Incorrect WNMR DB magic number\n"},
        {"flipped bit",
         [&] {
             auto f = Enciphered(good);
             // The byte lies in the first record and not in the header. The cipher treats the
             // image as one block, so a single changed bit spoils all of it, including the magic.
             f[20] ^= 0x01;
             return f;
         }(),
         LbsDatabase::kBadMagic, 0, "Incorrect WNMR DB magic number\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLbsHost host;
        host.files[kFile] = c.file;
        // 64 bytes are the header, two records and 12 bytes over. The bytes left over must not be
        // counted as a record.
        HostBuffer buffer(64);  // room for two records and a bit
        TileDb db;
        db.SetBuffer(buffer.data(), buffer.capacity());
        EXPECT_EQ(db.Load(), c.result);
        EXPECT_EQ(db.Count(), c.count);
        // The first index after the accepted records must give null, also when the header claimed
        // many more.
        EXPECT_EQ(db.RecordAt(static_cast<int32_t>(c.count)), nullptr);
        if (c.count > 0) {
            EXPECT_EQ(RecordBytes(db, 0), r1);
            EXPECT_EQ(RecordBytes(db, static_cast<int32_t>(c.count - 1)), c.count == 2 ? r2 : r1);
        }
        EXPECT_TRUE(host.Logged(c.message)) << host.AllText();
        EXPECT_EQ(host.openFiles, 0);
        // Whatever was refused, the database works as an empty one.
        LbsDownloadedWlanRef ref;
        if (c.result != 0) {
            EXPECT_EQ(db.First(ref), nullptr);
        }
    }
}

TEST(LbsDatabase, file_larger_than_the_buffer_is_refused_not_misread) {
    FakeLbsHost host;
    std::vector<std::vector<uint8_t>> records;
    for (uint8_t i = 0; i < 10; ++i) records.push_back(Record(i));
    HostBuffer big(400);
    TileDb writer;
    writer.SetBuffer(big.data(), big.capacity());
    for (const auto& r : records)
        writer.Store(LbsDownloadedWlanRef(const_cast<uint8_t*>(r.data())));
    ASSERT_EQ(writer.Save(), 0);
    const auto file = host.files[kFile];
    ASSERT_EQ(file.size(), kHeader + 10 * kRecordSize);

    // The image is enciphered as one block: the start of it alone does not
    // decipher, so a smaller buffer refuses the file instead of keeping
    // garbage records.
    HostBuffer small(kHeader + 4 * kRecordSize);
    TileDb cut;
    cut.SetBuffer(small.data(), small.capacity());
    EXPECT_EQ(cut.Load(), LbsDatabase::kBadMagic);
    EXPECT_EQ(cut.Count(), 0u);

    // A buffer the size of the file holds everything.
    HostBuffer exact(file.size());
    TileDb reader;
    reader.SetBuffer(exact.data(), exact.capacity());
    ASSERT_EQ(reader.Load(), 0);
    EXPECT_EQ(reader.Count(), 10u);
    EXPECT_EQ(RecordBytes(reader, 9), records[9]);
}

// The cipher length is only 16 bits wide in effect, so for 66012 bytes it is 66012 - 65536 = 476.
// Load has to apply the same reduction as Save, or the two would no longer fit together.
TEST(LbsDatabase, image_at_or_over_64_kib_saves_and_loads_back) {
    FakeLbsHost host;
    const uint32_t capacity = kHeader + 3300 * kRecordSize;  // 66012 bytes
    HostBuffer buffer(capacity);
    TileDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    for (uint32_t i = 0; i < 3300; ++i) {
        // The MAC byte wraps after 255, so record 256 repeats the address of record 0. Store
        // appends all the same and does not look for duplicates; the latitude keeps the records
        // distinct.
        auto r = Record(static_cast<uint8_t>(i), static_cast<int32_t>(i * 77));
        ASSERT_EQ(db.Store(LbsDownloadedWlanRef(r.data())), 0);
    }
    std::vector<uint8_t> image(buffer.data(), buffer.data() + capacity);
    ASSERT_EQ(db.Save(), 0);
    const auto& file = host.files[kFile];
    ASSERT_EQ(file.size(), capacity);
    // Only the first (length mod 65536) bytes are enciphered.
    EXPECT_NE(std::vector<uint8_t>(file.begin(), file.begin() + 476),
              std::vector<uint8_t>(image.begin(), image.begin() + 476));
    EXPECT_TRUE(std::equal(file.begin() + 476, file.end(), image.begin() + 476));

    HostBuffer other(capacity);
    TileDb loaded;
    loaded.SetBuffer(other.data(), other.capacity());
    ASSERT_EQ(loaded.Load(), 0);
    EXPECT_EQ(loaded.Count(), 3300u);
    EXPECT_TRUE(std::equal(image.begin() + 12, image.end(), other.data() + 12));
}

TEST(LbsDatabase, host_giving_the_file_in_pieces_still_loads_it) {
    FakeLbsHost host;
    HostBuffer buffer(200);
    TileDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    Fill(db, {1, 2, 3});
    ASSERT_EQ(db.Save(), 0);
    // Seven bytes are less than the header, so Load has to go on reading until the file ends and
    // must not judge it by the first piece. The file here has 12 + 3 * 20 = 72 bytes.
    host.readChunk = 7;
    HostBuffer other(200);
    TileDb loaded;
    loaded.SetBuffer(other.data(), other.capacity());
    ASSERT_EQ(loaded.Load(), 0);
    EXPECT_EQ(loaded.Count(), 3u);
}

// Two kinds of failure differ in what they leave behind, depending on whether the read had already
// touched the buffer that holds the records.
TEST(LbsDatabase, failed_load_after_a_good_one_leaves_no_stale_records) {
    FakeLbsHost host;
    HostBuffer buffer(200);
    TileDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    Fill(db, {1, 2, 3});
    ASSERT_EQ(db.Save(), 0);
    ASSERT_EQ(db.Load(), 0);
    ASSERT_EQ(db.Count(), 3u);

    // A missing file reads nothing: what is in memory stays.
    host.files.clear();
    EXPECT_EQ(db.Load(), LbsDatabase::kFailed);
    EXPECT_EQ(db.Count(), 3u);
    EXPECT_TRUE(host.Logged("Open WNMR for read failed\n"));

    // A damaged file has overwritten the buffer: the database is empty.
    host.files[kFile] = std::vector<uint8_t>(100, 0x42);
    EXPECT_EQ(db.Load(), LbsDatabase::kBadMagic);
    EXPECT_EQ(db.Count(), 0u);
    EXPECT_EQ(db.RecordAt(0), nullptr);
}

// The modified flag may be cleared only after a complete write. If it were cleared earlier, the
// next Save would do nothing and the changes would be lost.
TEST(LbsDatabase, failed_writes_report_failure_and_keep_the_changes) {
    FakeLbsHost host;
    HostBuffer buffer(200);
    TileDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    Fill(db, {1, 2});
    uint32_t length = 0;
    db.Serialise(nullptr, 0, &length);
    const std::vector<uint8_t> plain(buffer.data(), buffer.data() + length);

    host.failOpen = true;
    EXPECT_EQ(db.Save(), LbsDatabase::kFailed);
    EXPECT_TRUE(host.Logged("Open WNMR for write failed\n"));
    EXPECT_TRUE(db.IsModified());

    host.failOpen = false;
    // The image has 12 + 2 * 20 = 52 bytes, so the write breaks off part of the way.
    host.writeBudget = 30;
    EXPECT_EQ(db.Save(), LbsDatabase::kFailed);
    EXPECT_TRUE(host.Logged("Write WNMR failed\n"));
    EXPECT_TRUE(db.IsModified());
    // The memory has to be plain again on the failure path too, or the next Save would encipher it
    // twice.
    EXPECT_EQ(std::vector<uint8_t>(buffer.data(), buffer.data() + length), plain);
    EXPECT_EQ(host.openFiles, 0);

    // Lifts the limit again; the same object can then save without any further change.
    host.writeBudget = -1;
    EXPECT_EQ(db.Save(), 0);
    EXPECT_FALSE(db.IsModified());
}

TEST(LbsDatabase, without_a_buffer_nothing_is_read_or_written) {
    FakeLbsHost host;
    TileDb db;
    EXPECT_EQ(db.Load(), LbsDatabase::kNoSpace);
    EXPECT_EQ(db.Serialise(nullptr, 0, nullptr), LbsDatabase::kNoSpace);
    EXPECT_EQ(db.CapacityInRecords(), 0u);
    EXPECT_EQ(db.Allocate(), nullptr);
    LbsDownloadedWlanRef ref;
    EXPECT_EQ(db.Add(ref), nullptr);
    // Load gave up before it opened the file.
    EXPECT_EQ(host.openCount, 0);
    // 8 bytes are less than the 12 of the header. The capacity must come out as 0, where a plain
    // unsigned 8 - 12 would wrap to a huge number.
    uint8_t tiny[8];
    db.SetBuffer(tiny, sizeof(tiny));  // smaller than the header
    EXPECT_EQ(db.CapacityInRecords(), 0u);
    EXPECT_EQ(db.Allocate(), nullptr);
}

TEST(LbsDatabase, records_by_index_and_capacity) {
    FakeLbsHost host;
    // The 19 bytes at the end are one short of a fourth record, so the capacity rounds down to 3.
    HostBuffer buffer(kHeader + 3 * kRecordSize + 19);
    TileDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    EXPECT_EQ(db.CapacityInRecords(), 3u);
    EXPECT_EQ(db.HeaderLength(), kHeader);
    Fill(db, {1, 2, 3});
    EXPECT_EQ(db.Allocate(), nullptr);
    auto extra = Record(4);
    EXPECT_EQ(db.Store(LbsDownloadedWlanRef(extra.data())), LbsDatabase::kNoSpace);
    EXPECT_EQ(db.RecordAt(-1), nullptr);
    EXPECT_EQ(db.RecordAt(3), nullptr);
    EXPECT_EQ(db.RecordAt(0), buffer.data() + kHeader);
    EXPECT_EQ(db.RecordAt(2), buffer.data() + kHeader + 2 * kRecordSize);
}

TEST(LbsDatabase, new_records_are_zeroed_and_mark_the_database_changed_and_unsorted) {
    FakeLbsHost host;
    HostBuffer buffer(100);
    TileDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    // Comes before Add, so that the check of IsSorted below is about what Add does.
    db.Sort();
    LbsDownloadedWlanRef ref;
    ASSERT_EQ(db.Add(ref), &ref);
    // The buffer was filled with 0xEE, so the zeros must come from Add.
    for (uint32_t i = 0; i < kRecordSize; ++i) EXPECT_EQ(ref.Record()[i], 0);
    EXPECT_TRUE(db.IsModified());
    EXPECT_FALSE(db.IsSorted());
}

TEST(LbsDatabase, iteration_find_remove_and_update) {
    FakeLbsHost host;
    HostBuffer buffer(200);
    TileDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    // The ref is result and cursor in one: First and Last place it on a record, and Next and Prev
    // move on from where it stands. Null ends the walk, also on an empty database.
    LbsDownloadedWlanRef ref;
    EXPECT_EQ(db.First(ref), nullptr);
    EXPECT_EQ(db.Last(ref), nullptr);
    Fill(db, {1, 2, 3, 4});

    std::vector<uint8_t> seen;
    for (auto* r = db.First(ref); r; r = db.Next(ref)) seen.push_back(r->Record()[15]);
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3, 4}));
    seen.clear();
    for (auto* r = db.Last(ref); r; r = db.Prev(ref)) seen.push_back(r->Record()[15]);
    EXPECT_EQ(seen, (std::vector<uint8_t>{4, 3, 2, 1}));

    // The key has latitude 0 while the stored record has 3000. It is found all the same, because
    // only the address is compared.
    auto key = Record(3);
    LbsDownloadedWlanRef keyRef(key.data());
    ASSERT_EQ(db.Find(keyRef, ref), &ref);
    EXPECT_EQ(ref.Record(), db.RecordAt(2));

    // Clears the modified flag, so that the check after Remove shows that removal sets it again.
    ASSERT_EQ(db.Save(), 0);
    EXPECT_EQ(db.Remove(keyRef), 0);
    EXPECT_TRUE(db.IsModified());
    EXPECT_EQ(db.Count(), 3u);
    // The gap is closed: the record with address byte 4 now sits at index 2. Refs and indexes
    // taken before a removal may therefore point to another record afterwards.
    EXPECT_EQ(db.RecordAt(2)[15], 4);
    EXPECT_EQ(db.Remove(keyRef), LbsDatabase::kFailed);

    // Update finds the record by its address and replaces all 20 bytes, including the new
    // latitude. It never adds: an unknown address gives kNotFound.
    auto changed = Record(2, 424242);
    LbsDownloadedWlanRef changedRef(changed.data());
    EXPECT_EQ(db.Update(changedRef), 0);
    EXPECT_EQ(RecordBytes(db, 1), changed);
    auto absent = Record(9);
    EXPECT_EQ(db.Update(LbsDownloadedWlanRef(absent.data())), LbsDatabase::kNotFound);

    // Clear drops the pending replacement along with the records.
    db.SetReplacePending(true);
    db.Clear();
    EXPECT_EQ(db.Count(), 0u);
    EXPECT_FALSE(db.IsReplacePending());
    EXPECT_EQ(db.First(ref), nullptr);
}

// The search needs a saved database; with changes outstanding it returns null, so a caller cannot
// take null as proof that a record is absent. The keys that are not stored lie below the first
// record, between two records and above the last, the places where wrong bounds would show.
TEST(LbsDatabase, binary_search_finds_every_record_and_never_reads_past_the_last) {
    FakeLbsHost host;
    // The buffer ends exactly after the last record.
    HostBuffer buffer(kHeader + 5 * kRecordSize);
    TileDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    Fill(db, {10, 20, 30, 40, 50});
    LbsDownloadedWlanRef ref;
    auto present = Record(30);
    LbsDownloadedWlanRef presentRef(present.data());

    // Unsaved changes: no answer even though the record is there.
    EXPECT_EQ(db.BinarySearch(presentRef, ref), nullptr);
    ASSERT_EQ(db.Save(), 0);

    for (uint8_t mac : {10, 20, 30, 40, 50}) {
        auto key = Record(mac);
        // The cast makes a failure print the number; a uint8_t would come out as a character.
        ASSERT_EQ(db.BinarySearch(LbsDownloadedWlanRef(key.data()), ref), &ref) << int{mac};
        EXPECT_EQ(ref.Record()[15], mac);
    }
    for (uint8_t mac : {0, 15, 45, 51, 255}) {
        auto key = Record(mac);
        EXPECT_EQ(db.BinarySearch(LbsDownloadedWlanRef(key.data()), ref), nullptr) << int{mac};
    }
    db.Clear();
    EXPECT_EQ(db.BinarySearch(presentRef, ref), nullptr);
}

// Attach uses the memory as it is, without deciphering, and checks it in the manner of Load. A
// wrong magic gives kFailed here, not the kBadMagic that Load returns.
TEST(LbsDatabase, attach_takes_a_plain_image_in_memory) {
    FakeLbsHost host;
    const auto r1 = Record(1), r2 = Record(2);
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        size_t length;
        int32_t result;
        uint32_t count;
    };
    const auto good = Image("VLMRNWL", 4, 2, {r1, r2});
    const std::vector<Case> cases = {
        {"good", good, good.size(), 0, 2},
        {"count cut to the length", Image("VLMRNWL", 4, 9, {r1, r2}), good.size(), 0, 2},
        {"length shorter than the records", good, good.size() - 1, 0, 1},
        {"wrong magic", Image("VLMRNMR", 4, 2, {r1, r2}), good.size(), LbsDatabase::kFailed, 0},
        {"wrong version", Image("VLMRNWL", 2, 2, {r1, r2}), good.size(), LbsDatabase::kFailed, 0},
        {"shorter than a header", good, 11, LbsDatabase::kFailed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Allocates just the stated length, so reading a header from 11 bytes or a record cut
        // short would run past the end of the heap block.
        HostBuffer buffer(c.length);
        std::memcpy(buffer.data(), c.image.data(), c.length);
        TileDb db;
        EXPECT_EQ(db.Attach(buffer.data(), buffer.capacity()), c.result);
        EXPECT_EQ(db.Count(), c.count);
        EXPECT_EQ(db.RecordAt(static_cast<int32_t>(c.count)), nullptr);
    }
}

TEST(LbsDatabase, serialise_copies_only_into_a_large_enough_buffer) {
    FakeLbsHost host;
    HostBuffer buffer(200);
    TileDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    Fill(db, {1, 2});
    std::vector<uint8_t> dest(kHeader + 2 * kRecordSize, 0);
    uint32_t length = 0;
    // One byte short of the 52 needed. Nothing is copied, but the length is still reported, so a
    // caller can allocate and try again.
    EXPECT_EQ(db.Serialise(dest.data(), static_cast<uint32_t>(dest.size() - 1), &length),
              LbsDatabase::kNoSpace);
    EXPECT_EQ(length, dest.size());
    EXPECT_EQ(db.Serialise(dest.data(), static_cast<uint32_t>(dest.size()), &length), 0);
    EXPECT_EQ(dest, Image("VLMRNWL", 4, 2, {Record(1, 1000), Record(2, 2000)}));
}

// After Reset the database has no buffer to work in. Its capacity is 0 and new records are refused
// until SetBuffer is called again.
TEST(LbsDatabase, reset_forgets_records_and_capacity) {
    FakeLbsHost host;
    HostBuffer buffer(200);
    TileDb db;
    db.SetBuffer(buffer.data(), buffer.capacity());
    Fill(db, {1, 2});
    EXPECT_EQ(db.Reset(), 0);
    EXPECT_EQ(db.Count(), 0u);
    EXPECT_EQ(db.CapacityInRecords(), 0u);
    EXPECT_EQ(db.RecordAt(0), nullptr);
    EXPECT_EQ(db.Allocate(), nullptr);
}

// The names are what log messages use for a file, such as WNMR for id 5. Ids on either side of the
// known range, -1 and 6, give UNKNOWN and must not index a table.
TEST(LbsDatabase, log_names_of_the_file_ids) {
    const char* expected[] = {"Xeo", "LBS", "NVS", "NMR", "WLAN", "WNMR", "UNKNOWN"};
    for (int32_t id = 0; id <= 6; ++id) EXPECT_STREQ(LbsFileIdName(id), expected[id]);
    EXPECT_STREQ(LbsFileIdName(-1), "UNKNOWN");
}

}  // namespace
