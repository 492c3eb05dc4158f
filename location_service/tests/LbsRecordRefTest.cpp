/*
 * Builds raw records byte by byte and checks how the reference classes read keys, links and
 * indexes out of them. A reference only points at a record, so the arrays and vectors here must
 * outlive the references made from them, and a setter changes the caller's bytes. Equals works on
 * the key of the record type, except in the base class, which compares pointers. The tests also
 * pin down what a null reference answers.
 */
#include "location_service/library/databases/LbsRecordRef.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Writes in the byte order of the host and works at unaligned offsets. The record must reach at
// least two bytes past the offset.
void Put16(std::vector<uint8_t>& r, size_t offset, uint16_t v) {
    std::memcpy(&r[offset], &v, 2);
}

// Learned cell: flags at 19 (bit 0 WCDMA), mcc 24, mnc 26, lac/ci or ucid 28,
// GSM radio word 32, WCDMA psc 34.
std::vector<uint8_t> LearnedCell(bool wcdma, uint16_t mcc, uint16_t mnc, uint16_t lac, uint16_t ci,
                                 uint16_t radio) {
    std::vector<uint8_t> r(36, 0);
    r[19] = wcdma ? 1 : 0;
    Put16(r, 24, mcc);
    Put16(r, 26, mnc);
    Put16(r, 28, lac);
    Put16(r, 30, ci);
    // Only one of the two radio fields is filled; the other stays 0. A GSM and a WCDMA record
    // built from the same numbers thus differ in the flag and in where the radio value lies.
    Put16(r, wcdma ? 34 : 32, radio);
    return r;
}

// Downloaded cell: flags at 11, mcc 16, mnc 18, identity 20, radio word 24.
std::vector<uint8_t> DownloadedCell(bool wcdma, uint16_t mcc, uint16_t mnc, uint16_t lac,
                                    uint16_t ci, uint16_t radio) {
    std::vector<uint8_t> r(32, 0);
    r[11] = wcdma ? 1 : 0;
    Put16(r, 16, mcc);
    Put16(r, 18, mnc);
    Put16(r, 20, lac);
    Put16(r, 22, ci);
    Put16(r, 24, radio);
    return r;
}

TEST(LbsRecordRef, base_reference_compares_identity) {
    uint8_t a[4] = {}, b[4] = {};
    LbsRecordRef ra(a), ra2(a), rb(b), none;
    EXPECT_EQ(ra.Size(), 0u);
    EXPECT_TRUE(ra.Equals(&ra2));
    EXPECT_FALSE(ra.Equals(&rb));
    EXPECT_FALSE(ra.Equals(nullptr));
    EXPECT_FALSE(ra.Equals(&none));
    // Null equals nothing, not even itself, so two empty references cannot pass for a match.
    EXPECT_FALSE(none.Equals(&none));
    EXPECT_TRUE(none.IsNull());
    // The base class accepts a null record and returns 0; the typed references below return -2 for
    // the same call.
    EXPECT_EQ(none.Attach(nullptr), 0);
    EXPECT_EQ(ra.GetPrev(), -1);
    EXPECT_EQ(ra.GetNext(), -1);
    EXPECT_EQ(ra.GetIndex(), -1);
    ra.CopyRef(none);  // a null other changes nothing
    EXPECT_EQ(ra.Record(), a);
    ra.CopyRef(rb);
    EXPECT_EQ(ra.Record(), b);
}

TEST(LbsRecordRef, typed_references_refuse_null_and_know_their_size) {
    LbsLearnedCellRef lc;
    LbsDownloadedCellRef dc;
    LbsLearnedWlanRef lw;
    LbsDownloadedWlanRef dw;
    const struct {
        LbsRecordRef* ref;
        uint32_t size;
    } cases[] = {{&lc, 36}, {&dc, 32}, {&lw, 28}, {&dw, 20}};
    // 36 bytes is the largest of the four record sizes, so one buffer serves all the references.
    uint8_t record[36] = {};
    for (const auto& c : cases) {
        EXPECT_EQ(c.ref->Size(), c.size);
        EXPECT_EQ(c.ref->Attach(nullptr), -2);
        EXPECT_TRUE(c.ref->IsNull());
        EXPECT_EQ(c.ref->Attach(record), 0);
        EXPECT_FALSE(c.ref->IsNull());
        EXPECT_FALSE(c.ref->Equals(nullptr));
    }
}

TEST(LbsRecordRef, learned_cell_key_rule) {
    // When both records have an identity, it decides and the radio word is ignored: radio 1
    // against 2 is still equal. When one side has none, the radio word decides, 1030 against 1031
    // being different. The radio type has to agree even if all the numbers do.
    struct Case {
        const char* name;
        std::vector<uint8_t> a, b;
        bool equal;
    } cases[] = {
        {"same identity", LearnedCell(false, 244, 5, 100, 7, 1),
         LearnedCell(false, 244, 5, 100, 7, 2), true},
        {"other ci", LearnedCell(false, 244, 5, 100, 7, 1), LearnedCell(false, 244, 5, 100, 8, 1),
         false},
        {"other mnc", LearnedCell(false, 244, 5, 100, 7, 1), LearnedCell(false, 244, 6, 100, 7, 1),
         false},
        {"other radio type", LearnedCell(false, 244, 5, 100, 7, 1),
         LearnedCell(true, 244, 5, 100, 7, 1), false},
        {"no identity, same radio word", LearnedCell(false, 0, 0, 0, 0, 1030),
         LearnedCell(false, 244, 5, 100, 7, 1030), true},
        {"no identity, other radio word", LearnedCell(false, 0, 0, 0, 0, 1030),
         LearnedCell(false, 244, 5, 100, 7, 1031), false},
        {"WCDMA by psc", LearnedCell(true, 0, 0, 0, 0, 300), LearnedCell(true, 0, 0, 0, 0, 300),
         true},
        {"WCDMA other ucid", LearnedCell(true, 244, 5, 1, 2, 300),
         LearnedCell(true, 244, 5, 1, 3, 300), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        LbsLearnedCellRef a(c.a.data()), b(c.b.data());
        // Checked both ways because this rule is symmetric, unlike the one for downloaded cells.
        EXPECT_EQ(a.Equals(&b), c.equal);
        EXPECT_EQ(b.Equals(&a), c.equal);
    }
}

TEST(LbsRecordRef, downloaded_cell_key_follows_the_stored_records_identity) {
    auto key = DownloadedCell(false, 0, 0, 0, 0, 1030);
    auto storedWithIdentity = DownloadedCell(false, 244, 5, 100, 7, 1030);
    auto storedWithout = DownloadedCell(false, 0, 0, 0, 0, 1030);
    // The record passed to Equals counts as the stored one and picks the rule, so swapping the two
    // sides can change the answer. All three carry radio word 1030, yet k against withId is false
    // and withId against k is true.
    LbsDownloadedCellRef k(key.data()), withId(storedWithIdentity.data()),
        without(storedWithout.data());
    // The stored record has an identity: identities are compared, and the
    // key has none.
    EXPECT_FALSE(k.Equals(&withId));
    EXPECT_TRUE(k.Equals(&without));
    // The other way round the stored record has none: the radio word decides.
    EXPECT_TRUE(withId.Equals(&k));
    auto otherRadio = DownloadedCell(false, 0, 0, 0, 0, 1031);
    LbsDownloadedCellRef other(otherRadio.data());
    EXPECT_FALSE(withId.Equals(&other));
}

TEST(LbsRecordRef, wlan_keys_are_mac_addresses) {
    std::vector<uint8_t> a(28, 0), b(28, 0);
    const uint8_t mac[6] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
    // The address lies at offset 8 in a learned WLAN record and at offset 10 in a downloaded one.
    std::memcpy(&a[8], mac, 6);
    std::memcpy(&b[8], mac, 6);
    a[0] = 0x11;  // position differs; the key does not
    LbsLearnedWlanRef la(a.data()), lb(b.data());
    EXPECT_TRUE(la.Equals(&lb));
    // Offset 13 is the last address byte, 8 + 5, so one differing byte at the end is enough to
    // break the match.
    b[13] = 0x02;
    EXPECT_FALSE(la.Equals(&lb));

    struct Case {
        std::vector<uint8_t> x, y;
        int sign;
    } order[] = {
        {{0x00, 0xad, 0xbe, 0xef, 0x00, 0x01}, {0x00, 0xad, 0xbe, 0xef, 0x00, 0x01}, 0},
        {{0x00, 0xad, 0xbe, 0xef, 0x00, 0x01}, {0x00, 0xad, 0xbe, 0xef, 0x00, 0x02}, -1},
        // Bytes compare unsigned: 0xff sorts after 0x01.
        {{0xff, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x01, 0xff, 0xff, 0xff, 0xff, 0xff}, 1},
        {{0x10, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x10, 0x00, 0x00, 0x00, 0x01, 0x00}, -1},
    };
    for (const auto& c : order) {
        std::vector<uint8_t> x(20, 0), y(20, 0);
        std::memcpy(&x[10], c.x.data(), 6);
        std::memcpy(&y[10], c.y.data(), 6);
        x[0] = 0x7f;  // other fields do not take part
        LbsDownloadedWlanRef rx(x.data()), ry(y.data());
        const int compare = rx.Compare(ry);
        // Only the sign of Compare is relied on. The expression turns any positive result into 1
        // and any negative one into -1; swapping the operands must flip it.
        EXPECT_EQ((compare > 0) - (compare < 0), c.sign);
        const int back = ry.Compare(rx);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
        EXPECT_EQ(rx.Equals(&ry), c.sign == 0);
    }
}

TEST(LbsRecordRef, links_of_learned_cells_and_learned_wlan_records) {
    std::vector<uint8_t> cell(36, 0), other(36, 0);
    LbsLearnedCellRef c(cell.data());
    c.SetPrev(-1);
    c.SetNext(1234);
    EXPECT_EQ(c.GetPrev(), -1);
    EXPECT_EQ(c.GetNext(), 1234);
    // The previous link starts at offset 0, and -1 is stored as 0xFF bytes, which read back as -1,
    // meaning no neighbour.
    EXPECT_EQ(cell[0], 0xFF);
    EXPECT_EQ(cell[1], 0xFF);
    // Writes the link into the record passed in and not into c's own, so a neighbour can be
    // relinked through any reference.
    c.SetNextOn(other.data(), 5);
    c.SetPrevOn(nullptr, 5);  // nothing to write to
    EXPECT_EQ(LbsLearnedCellRef(other.data()).GetNext(), 5);
    c.SetIndex(17);
    EXPECT_EQ(c.GetIndex(), 17);
    LbsLearnedCellRef none;
    EXPECT_EQ(none.GetPrev(), -1);
    EXPECT_EQ(none.GetNext(), -1);

    std::vector<uint8_t> ap(28, 0);
    LbsLearnedWlanRef w(ap.data());
    // 40000 does not fit a signed 16-bit number, so getting it back shows that WLAN links are read
    // unsigned. The low byte, 64, comes first, at offset 16.
    w.SetPrev(40000);
    w.SetNext(3);
    EXPECT_EQ(w.GetPrev(), 40000);
    EXPECT_EQ(w.GetNext(), 3);
    EXPECT_EQ(ap[16], 40000 & 0xFF);
    EXPECT_EQ(ap[18], 3);
    w.SetIndex(9);
    // A learned WLAN record keeps no index: setting one has no effect and reading gives -1.
    EXPECT_EQ(w.GetIndex(), -1);
    LbsLearnedWlanRef noAp;
    // A null WLAN reference answers 0 where a null cell reference answers -1. Since 0 may also be
    // a stored link, IsNull is what tells the two apart.
    EXPECT_EQ(noAp.GetPrev(), 0);
    EXPECT_EQ(noAp.GetNext(), 0);

    // Downloaded records have no links.
    std::vector<uint8_t> dl(32, 0);
    LbsDownloadedCellRef d(dl.data());
    // The setter is accepted but must leave all 32 bytes untouched.
    d.SetPrev(3);
    EXPECT_EQ(d.GetPrev(), -1);
    EXPECT_EQ(dl, std::vector<uint8_t>(32, 0));
}

TEST(LbsRecordRef, copy_contents_copies_the_record_bytes) {
    std::vector<uint8_t> a(20, 0), b(20, 0);
    // Fills b with 1 to 20, so no source byte equals the zeros in a and a byte left out would
    // show.
    for (size_t i = 0; i < 20; ++i) b[i] = static_cast<uint8_t>(i + 1);
    LbsDownloadedWlanRef ra(a.data()), rb(b.data());
    // Copies the bytes into a's storage; CopyRef would only have pointed ra at b.
    ra.CopyContents(rb);
    EXPECT_EQ(a, b);
    LbsDownloadedWlanRef none;
    none.CopyContents(rb);  // nowhere to copy to
    ra.CopyContents(none);
    EXPECT_EQ(a, b);
}

}  // namespace
