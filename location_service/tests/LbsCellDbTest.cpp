/*
 * Checks how cell records are filled, read back and searched in the learned and the downloaded
 * cell database. Small builders make radio reports and decoded entries, which the static Fill
 * functions write into raw byte arrays through a record ref. The tests then look at single bytes
 * at fixed offsets, or convert the record back into a fix or a measurement. The last two tests go
 * through a database object laid over a buffer, for lookup by cell and for the out-of-range
 * decision. The offsets belong to the record layout, so moving a field breaks these checks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "location_service/library/LbsConfig.h"
#include "location_service/library/databases/LbsDownloadedCellDb.h"
#include "location_service/library/databases/LbsGeo.h"
#include "location_service/library/databases/LbsLearnedCellDb.h"
#include "location_service/tests/FakeLbsHost.h"

namespace {

// Gives an identity but no arfcn, bsic or level, so each test adds just the signal parts it is
// about. Passing four zeros makes a report without an identity.
LbsRilCell Gsm(uint16_t mcc, uint16_t mnc, uint16_t lac, uint16_t ci) {
    LbsRilCell c;
    c.type = kLbsRadioGsm;
    c.mcc = mcc;
    c.mnc = mnc;
    c.lac = lac;
    c.ci = ci;
    return c;
}

// Works on a copy, so calls can be nested inside a table of cases. The presence bit has to go with
// the value, because a level of 0 is a measurement of its own: it leads to a radius of 65535 m,
// whereas a missing level leads to 3000 m.
LbsRilCell WithRxLev(LbsRilCell c, uint8_t rxLev) {
    c.gsmPresent |= LbsRilCell::kRxLevPresent;
    c.rxLev = rxLev;
    return c;
}

// The rscp and its FDD presence bit are set whatever the mode, which leaves the mode to decide
// whether the level counts. With kModeNone an rscp of 30 is passed over and the radius is the
// default 3000 m.
LbsRilCell Wcdma(uint8_t mode, uint8_t rscp) {
    LbsRilCell c;
    c.type = kLbsRadioWcdma;
    c.mcc = 244;
    c.mnc = 91;
    c.ucid = 0x0123456;
    c.measurementMode = mode;
    c.fddPresent = LbsRilCell::kRscpPresent;
    c.rscp = rscp;
    return c;
}

TEST(LbsLearnedCellDb, radius_follows_the_path_loss_between_its_bounds) {
    struct Case {
        const char* name;
        LbsRilCell cell;
        uint32_t radius;
    };
    // For GSM the path loss is 155 minus rxLev: 111 gives 44 dB, 110 gives 45 dB, 63 gives 92 dB
    // and 0 gives 155 dB. Results stay between 50 and 65535 m. A path loss of 0 dB is handled like
    // a missing level and gives 3000 m, not the 50 m floor, so the default must be chosen before
    // the floor is applied.
    const Case cases[] = {
        {"GSM path loss 44 dB", WithRxLev(Gsm(1, 1, 1, 1), 111), 50},
        // 45 dB gives about 6.6 m by the model: the floor holds.
        {"GSM path loss 45 dB", WithRxLev(Gsm(1, 1, 1, 1), 110), 50},
        {"GSM rxLev 63", WithRxLev(Gsm(1, 1, 1, 1), 63), 422},
        {"GSM without a level", Gsm(1, 1, 1, 1), 3000},
        {"GSM path loss 0 dB", WithRxLev(Gsm(1, 1, 1, 1), 155), 3000},
        // The model passes 65535 m here; the 16-bit radius saturates.
        {"GSM rxLev 0", WithRxLev(Gsm(1, 1, 1, 1), 0), 65535},
        {"WCDMA without measurement", Wcdma(LbsRilCell::kModeNone, 30), 3000},
        {"WCDMA FDD rscp 0", Wcdma(LbsRilCell::kModeFdd, 0), 50},
        {"WCDMA TDD rscp 60", Wcdma(LbsRilCell::kModeTdd, 60), 1336},
    };
    for (const Case& c : cases) EXPECT_EQ(LbsCellRadiusFromSignal(c.cell), c.radius) << c.name;
}

// Runs a fix through FillFromFix and back through ToCellFix. The radius comes from the signal of
// the cell, not from the fix: the strong level gives 50 m and the missing one 3000 m, and only the
// one-byte code of that radius is stored.
TEST(LbsLearnedCellDb, a_fix_record_carries_the_code_of_its_radius) {
    FakeLbsHost host;
    struct Case {
        LbsRilCell cell;
        uint32_t radius;
    };
    const Case cases[] = {{WithRxLev(Gsm(244, 5, 10, 20), 111), 50}, {Gsm(244, 5, 10, 20), 3000}};
    for (const Case& c : cases) {
        uint8_t record[kLbsLearnedCellRecordSize] = {};
        LbsLearnedCellRef ref(record);
        LbsCellFix cellFix{c.cell, {}};
        cellFix.fix.gpsWeek = 2100;
        cellFix.fix.msOfWeek = 345678123;
        cellFix.fix.latitude = 60.17;
        cellFix.fix.longitude = 24.94;
        cellFix.fix.altitude = 27;
        LbsLearnedCellDb::FillFromFix(ref, cellFix);
        // Byte 18 of a learned record holds the uncertainty code.
        EXPECT_EQ(record[18], LbsRadiusToUncertaintyCode(c.radius));

        LbsCellFix back;
        LbsLearnedCellDb::ToCellFix(ref, back);
        EXPECT_EQ(back.cell.type, kLbsRadioGsm);
        EXPECT_EQ(back.cell.lac, 10);
        EXPECT_EQ(back.cell.ci, 20);
        // The week is kept modulo 1024, so 2100 comes back as 52. A caller that needs the full
        // week has to restore the lost multiple of 1024 itself.
        EXPECT_EQ(back.fix.gpsWeek, 2100 % 1024);
        // Time is stored in whole seconds: the last 123 ms of 345678123 are cut off.
        EXPECT_EQ(back.fix.msOfWeek, 345678000u);
        // Coordinates pass through a scaled integer, so they return within a small tolerance and
        // not bit for bit.
        EXPECT_NEAR(back.fix.latitude, 60.17, 1e-5);
        EXPECT_NEAR(back.fix.longitude, 24.94, 1e-5);
        EXPECT_EQ(back.fix.altitude, 27);
        EXPECT_EQ(back.fix.flags, LbsFix::kAltitudeValid | LbsFix::kUncertaintyValid);
        // Compared with the decoded byte and not with the radius that went in, since the code has
        // only one byte for the whole range of radii.
        EXPECT_EQ(back.fix.uncertainty, *LbsUncertaintyCodeToRadius(record[18]));
    }
}

// Fills records from reports without a position. The radio word and the level must come back
// together with the presence bits that say which of them were there, since a plain 0 could be a
// value too.
TEST(LbsLearnedCellDb, radio_word_and_signal_read_back_with_their_presence) {
    LbsRilCell gsm = WithRxLev(Gsm(0, 0, 0, 0), 40);
    gsm.gsmPresent |= LbsRilCell::kArfcnPresent | LbsRilCell::kBsicPresent;
    gsm.arfcn = 1000;
    gsm.bsic = 63;
    uint8_t record[kLbsLearnedCellRecordSize] = {};
    LbsLearnedCellRef ref(record);
    LbsLearnedCellDb::FillFromCell(ref, gsm, false);
    // The arfcn takes the low 10 bits and the bsic the 6 bits above. Here 1000 + 63 * 1024 =
    // 65512, which still fits the 16-bit word stored low byte first; an arfcn above 1023 would run
    // into the bsic.
    EXPECT_EQ(record[32] | record[33] << 8, 1000 + 63 * 1024);
    LbsCellFix back;
    LbsLearnedCellDb::ToCellFix(ref, back);
    EXPECT_EQ(back.cell.arfcn, 1000);
    EXPECT_EQ(back.cell.bsic, 63);
    EXPECT_EQ(back.cell.rxLev, 40);
    EXPECT_EQ(back.cell.gsmPresent,
              LbsRilCell::kArfcnPresent | LbsRilCell::kBsicPresent | LbsRilCell::kRxLevPresent);

    // A WCDMA level of 92 or more is no RSCP.
    LbsRilCell wcdma = Wcdma(LbsRilCell::kModeFdd, 95);
    // The frequency mode is set apart from the measurement mode that the builder fills in.
    wcdma.frequencyMode = LbsRilCell::kModeFdd;
    wcdma.uarfcnDl = 10700;
    wcdma.psc = 300;
    uint8_t w[kLbsLearnedCellRecordSize] = {};
    LbsLearnedCellRef wref(w);
    LbsLearnedCellDb::FillFromCell(wref, wcdma, false);
    // The same result object is used again and still holds the GSM cell, so this also shows that
    // the conversion replaces the type.
    LbsLearnedCellDb::ToCellFix(wref, back);
    EXPECT_EQ(back.cell.type, kLbsRadioWcdma);
    EXPECT_EQ(back.cell.ucid, 0x0123456u);
    EXPECT_EQ(back.cell.uarfcnDl, 10700);
    EXPECT_EQ(back.cell.psc, 300);
    // The report claimed an rscp of 95 with its presence bit set, yet the bit is gone after the
    // round trip. The range check thus overrules the claim of the report.
    EXPECT_EQ(back.cell.fddPresent & LbsRilCell::kRscpPresent, 0);
    LbsCellMeas meas;
    LbsLearnedCellDb::ToCellMeas(wref, meas);
    // The exact set of bits is compared, so an rscp bit slipping through for the level of 95 would
    // fail here too.
    EXPECT_EQ(meas.present, LbsCellMeas::kIdentityPresent | LbsCellMeas::kPscPresent |
                                LbsCellMeas::kUarfcnDlPresent);
}

// The last argument of FillFromCell decides what a report without identity does to a record that
// has one. With true the old mcc 244 survives; with false the zeros of the report replace it.
TEST(LbsLearnedCellDb, keep_identity_leaves_a_known_cell_named_when_the_report_has_none) {
    uint8_t record[kLbsLearnedCellRecordSize] = {};
    LbsLearnedCellRef ref(record);
    LbsLearnedCellDb::FillFromCell(ref, Gsm(244, 5, 10, 20), false);
    LbsLearnedCellDb::FillFromCell(ref, Gsm(0, 0, 0, 0), true);
    EXPECT_EQ(LbsLearnedCellDb::Mcc(record), 244);
    LbsLearnedCellDb::FillFromCell(ref, Gsm(0, 0, 0, 0), false);
    EXPECT_EQ(LbsLearnedCellDb::Mcc(record), 0);
}

// Builds a decoded entry with any mix of its optional parts. A part that is left out has neither
// its presence bit nor its values set, and the location is always filled, with uncertainty 30.
lbs1::CellRecord GsmEntry(bool global, bool radio, bool params) {
    lbs1::CellRecord e;
    e.t = lbs1::CellRecord::kGsmCellRecord;
    auto& g = e.gsmCellRecord;
    if (global) {
        g.cellId.present |= lbs1::GsmCellId::kGlobalIdPresent;
        g.cellId.gsmGlobalId = {244, 5, 4100, 33333};
    }
    if (radio) {
        g.cellId.present |= lbs1::GsmCellId::kRadioPresent;
        g.cellId.gsmRadio = {12, 7};
    }
    if (params) {
        g.present |= lbs1::GsmCellRecord::kParamsPresent;
        // The parameters have presence bits of their own below the bit that announces the whole
        // group, and both levels are set here.
        g.gsmCellParams.present =
            lbs1::GsmCellParams::kRxLevPresent | lbs1::GsmCellParams::kTxPowerPresent;
        g.gsmCellParams.rxLev = 33;
        g.gsmCellParams.txPower = -5;
    }
    g.location.latitude = 5600000;
    g.location.longitude = 1160000;
    g.location.altitude = 40;
    g.location.present = lbs1::Location::kUncertaintyPresent | lbs1::Location::kAltitudePresent;
    g.location.uncertainty = 30;
    return e;
}

// Each row leaves out a part of the entry and expects zeros in the bytes of that part, so a reader
// of the record never meets leftovers.
TEST(LbsDownloadedCellDb, entries_fill_only_what_they_carry) {
    struct Case {
        const char* name;
        lbs1::CellRecord entry;
        uint16_t mcc;
        uint16_t radioWord;
        uint8_t rxLev;
        uint8_t txPower;
    };
    const Case cases[] = {
        {"identity, radio and params", GsmEntry(true, true, true), 244, 12 + 7 * 1024, 33, 0xFB},
        // Signal values belong to the radio identity: without it they are dropped.
        {"params without radio", GsmEntry(true, false, true), 244, 0, 0, 0},
        {"radio only", GsmEntry(false, true, false), 0, 12 + 7 * 1024, 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t r[kLbsDownloadedCellRecordSize];
        // The array starts as 0xCC and not as zeros. A field that FillFromEntry forgot to clear
        // would keep 0xCC and fail, where a zeroed array would hide it.
        std::memset(r, 0xCC, sizeof(r));
        LbsDownloadedCellRef ref(r);
        LbsDownloadedCellDb::FillFromEntry(ref, c.entry);
        EXPECT_EQ(r[16] | r[17] << 8, c.mcc) << c.name;
        // Same packing as in the learned record: 12 + 7 * 1024 = 7180 for arfcn 12 and bsic 7.
        EXPECT_EQ(r[24] | r[25] << 8, c.radioWord) << c.name;
        EXPECT_EQ(r[26], c.rxLev) << c.name;
        // The transmit power is signed but compared as a raw byte, so -5 dBm shows up as 0xFB.
        EXPECT_EQ(r[27], c.txPower) << c.name;
        EXPECT_EQ(r[10], 30) << c.name;
        // These bytes carry no value for a GSM entry and have to be written as zero, whatever the
        // buffer held before.
        EXPECT_EQ(r[12] | r[13] | r[14] | r[15] | r[30] | r[31], 0) << c.name;
    }
}

// The entry has a location without an uncertainty. The record marks that with the reserved value
// 255, and reading back has to turn it into a missing flag, not into a radius.
TEST(LbsDownloadedCellDb, wcdma_entry_fills_psc_and_params_and_a_missing_uncertainty_is_255) {
    lbs1::CellRecord e;
    e.t = lbs1::CellRecord::kWcdmaCellRecord;
    auto& w = e.wcdmaCellRecord;
    w.cellId.present = lbs1::WcdmaCellId::kGlobalIdPresent | lbs1::WcdmaCellId::kPscPresent;
    w.cellId.wcdmaGlobalId = {244, 91, 0x0ABCDEF};
    w.cellId.primaryScramblingCode = 411;
    w.present = lbs1::WcdmaCellRecord::kParamsPresent;
    // Taken as decoded, whatever their own presence bits say.
    w.wcdmaCellParams.uarfcn_DL = 10562;
    w.wcdmaCellParams.rscp = 50;
    w.wcdmaCellParams.txPower = 20;
    w.location.latitude = -100;
    uint8_t r[kLbsDownloadedCellRecordSize] = {};
    LbsDownloadedCellRef ref(r);
    LbsDownloadedCellDb::FillFromEntry(ref, e);
    EXPECT_EQ(r[10], kLbsNoUncertainty);
    EXPECT_EQ(r[29], 20);
    LbsCellMeas meas;
    LbsDownloadedCellDb::ToCellMeas(ref, meas);
    EXPECT_EQ(meas.type, kLbsRadioWcdma);
    EXPECT_EQ(meas.ucid, 0x0ABCDEFu);
    EXPECT_EQ(meas.psc, 411);
    EXPECT_EQ(meas.uarfcnDl, 10562);
    EXPECT_EQ(meas.rscp, 50);
    // Only the altitude flag is left: the stored 255 keeps the uncertainty flag off.
    EXPECT_EQ(meas.positionFlags, LbsFix::kAltitudeValid);
    EXPECT_NEAR(meas.latitude, LbsIntToLatitude(-100), 1e-12);
}

// Filling from an entry writes the cell data but not the first four bytes, which hold the links of
// the record. Clearing the whole record first would cut a stored record out of its chain.
TEST(LbsLearnedCellDb, an_entry_fills_a_learned_record_and_leaves_its_links) {
    lbs1::CellRecord e;
    e.t = lbs1::CellRecord::kWcdmaCellRecord;
    auto& w = e.wcdmaCellRecord;
    w.cellId.present = lbs1::WcdmaCellId::kPscPresent;
    w.cellId.primaryScramblingCode = 411;
    w.present = lbs1::WcdmaCellRecord::kParamsPresent;
    w.wcdmaCellParams.uarfcn_DL = 10562;
    w.wcdmaCellParams.rscp = 50;
    uint8_t r[kLbsLearnedCellRecordSize];
    // The pattern serves two checks: the link bytes must keep it, and the cell fields must lose
    // it.
    std::memset(r, 0xCC, sizeof(r));
    LbsLearnedCellRef ref(r);
    LbsLearnedCellDb::FillFromEntry(ref, e);
    EXPECT_EQ(r[0] & r[1] & r[2] & r[3], 0xCC) << "links untouched";
    EXPECT_TRUE(LbsLearnedCellDb::IsWcdma(r));
    // The upload state is reset although the pattern had set bits there, so a filled record starts
    // from state 0.
    EXPECT_EQ(LbsLearnedCellDb::UploadState(r), 0);
    EXPECT_EQ(r[34] | r[35] << 8, 411);
    // For WCDMA the word at 32 holds the downlink uarfcn and the one at 34 the psc; a GSM cell
    // packs arfcn and bsic into the word at 32. The type of the record has to be known before
    // these bytes are read.
    EXPECT_EQ(r[32] | r[33] << 8, 10562);
    EXPECT_EQ(r[20], 50);
    EXPECT_EQ(r[18], kLbsNoUncertainty);
}

// A downloaded database over its own memory, with a host to catch the log. The database works
// inside the buffer, so the vector must not be resized, and it is declared before the database in
// order to outlive it.
struct DownloadedFixture {
    FakeLbsHost host;
    // A 12-byte header and room for eight records of 32 bytes.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(12 + 32 * 8);
    LbsDownloadedCellDb db{LbsConfig::kDefaultDbKey};
    DownloadedFixture() { db.SetBuffer(buffer.data(), static_cast<uint32_t>(buffer.size())); }
    // The database hands out a new record through the ref, and the entry is then written straight
    // into the buffer. A failed ASSERT leaves only this helper, not the test that called it.
    void Add(const lbs1::CellRecord& entry) {
        LbsDownloadedCellRef ref;
        ASSERT_TRUE(db.Add(ref));
        LbsDownloadedCellDb::FillFromEntry(ref, entry);
    }
    // An identified GSM entry whose position is given in degrees and stored in the scaled integers
    // of the wire format.
    lbs1::CellRecord At(double latitude, double longitude) {
        lbs1::CellRecord e = GsmEntry(true, true, false);
        e.gsmCellRecord.location.latitude = LbsLatitudeToInt(latitude);
        e.gsmCellRecord.location.longitude = LbsLongitudeToInt(longitude);
        return e;
    }
};

TEST(LbsDownloadedCellDb, find_by_cell_compares_identity_only_where_the_stored_cell_has_one) {
    DownloadedFixture f;
    f.Add(GsmEntry(false, true, false));  // known by its radio word only
    f.Add(GsmEntry(true, true, false));
    LbsDownloadedCellRef ref;
    // The key carries a zero radio word: only the identified record matches.
    ASSERT_TRUE(f.db.FindByCell(Gsm(244, 5, 4100, 33333), ref));
    // The ref points into the buffer itself, so comparing addresses proves which record was found.
    EXPECT_EQ(ref.Record(), f.db.RecordAt(1));
    // One cell id further matches nothing: the record known by its radio word alone must not act
    // as a catch-all for unknown identities.
    EXPECT_FALSE(f.db.FindByCell(Gsm(244, 5, 4100, 33334), ref));
}

// The area is a circle around the stored cells, and a position counts as out once it comes within
// 3 km of the edge. With a radius of about 10 km the limit lies near 7 km: 5.5 km is inside and
// 8.9 km is out. An empty database and the position 0, 0 are out as well.
TEST(LbsDownloadedCellDb, out_of_range_compares_the_position_with_the_area) {
    DownloadedFixture f;
    EXPECT_TRUE(f.db.OutOfRange(60.0, 24.0)) << "empty";
    f.Add(f.At(60.0, 24.0));   // centre
    f.Add(f.At(60.09, 24.0));  // farthest, about 10 km north
    struct Case {
        double latitude;
        double longitude;
        bool out;
    };
    const Case cases[] = {
        {0.0, 0.0, true},      // no known position
        {60.0, 24.0, false},   // at the centre
        {60.05, 24.0, false},  // 5.5 km out, well inside
        {60.08, 24.0, true},   // 8.9 km out: within 3 km of the edge
        {61.0, 24.0, true},    // far outside
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.db.OutOfRange(c.latitude, c.longitude), c.out) << c.latitude;
    EXPECT_TRUE(f.host.Logged("CELL out of range(true) d1="));
}

}  // namespace
