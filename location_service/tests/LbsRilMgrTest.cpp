/*
 * Runs LbsRilMgr over a fake host and a fake codec, with database buffers owned by the tests.
 * Serving cells go in through SetCellId, learned cells through AddLearnedCell and downloaded ones
 * through DecodeDownloadedCells; results are read from raw records, queries or the cell match
 * walk. An upload takes three calls in order: PrepareUpload, EncodeLearnedCells, UploadDone.
 * Callback requests collect in g_requests, which each Fixture clears.
 */
#include "location_service/library/managers/LbsRilMgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "location_service/library/LbsConfig.h"
#include "location_service/library/databases/LbsGeo.h"
#include "location_service/tests/FakeLbs1Codec.h"
#include "location_service/tests/FakeLbsHost.h"

namespace {

// The callback gets only the kind and no context pointer, so the requests have to be collected in
// a global.
std::vector<int32_t> g_requests;
void RecordRequest(int32_t kind) {
    g_requests.push_back(kind);
}

LbsRilCell Gsm(uint16_t mcc, uint16_t ci, uint8_t rxLev = 30) {
    LbsRilCell c;
    c.type = kLbsRadioGsm;
    c.mcc = mcc;
    // With mcc 0 the mnc and lac are 0 too. Gsm(0, 0) is then a cell without identity that can be
    // recognised only by its radio data.
    c.mnc = mcc ? 5 : 0;
    c.lac = mcc ? 100 : 0;
    c.ci = ci;
    c.gsmPresent = LbsRilCell::kRxLevPresent | LbsRilCell::kArfcnPresent | LbsRilCell::kBsicPresent;
    c.rxLev = rxLev;
    c.arfcn = 55;
    c.bsic = 9;
    return c;
}

LbsCellFix At(const LbsRilCell& cell, int32_t latitude, int32_t longitude, int16_t altitude = 0) {
    LbsCellFix f;
    f.cell = cell;
    f.fix.gpsWeek = 2200;
    f.fix.msOfWeek = 1000000;
    f.fix.flags = LbsFix::kAltitudeValid | LbsFix::kUncertaintyValid;
    // Positions are given in the integer units of the database, so the tests can state distances
    // and averages exactly.
    f.fix.latitude = LbsIntToLatitude(latitude);
    f.fix.longitude = LbsIntToLongitude(longitude);
    f.fix.altitude = altitude;
    f.fix.uncertainty = 10;
    return f;
}

struct Fixture {
    FakeLbsHost host;
    // 12 bytes in front and room for four records of 32 bytes. The learned buffer has 16 bytes in
    // front and 36 for each record.
    std::vector<uint8_t> downloaded = std::vector<uint8_t>(12 + 32 * 4);
    std::vector<uint8_t> learned;
    std::unique_ptr<LbsRilMgr> mgr;

    explicit Fixture(uint32_t learnedRecords = 8) : learned(16 + 36 * learnedRecords) {
        g_requests.clear();
        mgr = std::make_unique<LbsRilMgr>(LbsConfig::kDefaultDbKey);
        LbsRilCallbacks callbacks;
        callbacks.cbLbsRilDataReq = RecordRequest;
        mgr->Init(callbacks, downloaded.data(), static_cast<uint32_t>(downloaded.size()),
                  learned.data(), static_cast<uint32_t>(learned.size()));
    }
    // Destroys the manager while the host and both buffers it was given still exist.
    ~Fixture() { mgr.reset(); }

    // Returns a pointer into the learned buffer for the most recently used record. It stays usable
    // across later additions because the buffer does not move and the tests using it keep updating
    // that one record.
    uint8_t* Newest() { return mgr->LearnedCells().RecordAt(mgr->LearnedCells().Tail()); }
};

TEST(LbsRilMgr, serving_cells_outside_their_ranges_are_refused) {
    struct Case {
        const char* name;
        LbsRilCell cell;
        int32_t taken;
    };
    LbsRilCell wcdma;
    wcdma.type = kLbsRadioWcdma;
    wcdma.mcc = 244;
    wcdma.mnc = 91;
    // The highest ucid that fits in 28 bits; one more, 0x10000000, must be refused.
    wcdma.ucid = 0x0FFFFFFF;
    LbsRilCell wideUcid = wcdma;
    wideUcid.ucid = 0x10000000;
    LbsRilCell other = Gsm(244, 1);
    other.type = 3;
    const Case cases[] = {
        {"GSM mcc 999", Gsm(999, 7), 1},  {"GSM mcc 1000", Gsm(1000, 7), 0},
        {"WCDMA top ucid", wcdma, 1},     {"WCDMA ucid 0x10000000", wideUcid, 0},
        {"another radio type", other, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        // A good cell is stored at 5000 and the case's cell is offered at 6000, so the two times
        // can be told apart afterwards.
        f.host.nowMs = 5000;
        ASSERT_EQ(f.mgr->SetCellId(Gsm(244, 42)), 1);
        f.host.nowMs = 6000;
        EXPECT_EQ(f.mgr->SetCellId(c.cell), c.taken) << c.name;
        if (!c.taken) {
            // The stored cell and its time are the earlier ones.
            EXPECT_EQ(f.mgr->ServingCell().gsmCell.refCI, 42) << c.name;
            f.host.nowMs = 5000 + 9999;
            EXPECT_EQ(f.mgr->IsCellFresh(), 1) << c.name;
            // The age is 10000 when counted from 5000. Had the refused cell renewed the time at
            // 6000, the age would be 9000 and the cell still fresh.
            f.host.nowMs = 5000 + 10000;
            EXPECT_EQ(f.mgr->IsCellFresh(), 0) << c.name;
        }
    }
}

TEST(LbsRilMgr, wcdma_serving_cell_keeps_its_frequency) {
    Fixture f;
    LbsRilCell c;
    c.type = kLbsRadioWcdma;
    c.mcc = 244;
    c.mnc = 91;
    c.ucid = 77;
    c.frequencyMode = LbsRilCell::kModeFdd;
    c.uarfcnDl = 10700;
    ASSERT_EQ(f.mgr->SetCellId(c), 1);
    const auto& cell = f.mgr->ServingCell();
    // The t fields say which variant of the cell and of the frequency is filled, so they are
    // checked before the members that depend on them.
    EXPECT_EQ(cell.t, lbs1::CellInfo::kWcdmaCell);
    EXPECT_EQ(cell.wcdmaCell.refUC, 77u);
    EXPECT_EQ(cell.wcdmaCell.frequencyInfo.t, lbs1::FrequencyInfo::kFdd);
    EXPECT_EQ(cell.wcdmaCell.frequencyInfo.uarfcn_DL, 10700);
    EXPECT_TRUE(f.host.Logged("SetCellId WCDMA(244, 91, 77)"));
}

TEST(LbsRilMgr, start_and_stop_request_reports_once_each) {
    Fixture f;
    f.mgr->Stop();
    f.mgr->Start();
    f.mgr->Start();
    f.mgr->RequestOnce();
    f.mgr->Stop();
    f.mgr->Stop();
    // Only changes of state report: the first Start gives 3, RequestOnce gives 0 and the Stop
    // after it gives 4. The Stop before any Start, the second Start and the last Stop add nothing.
    EXPECT_EQ(g_requests, (std::vector<int32_t>{3, 0, 4}));
    EXPECT_TRUE(f.host.Logged("CB: cbLbsRilDataReq(3)"));

    // Without Init there is no callback. The request must then end in a log line and not in a call
    // through null.
    LbsRilMgr bare(LbsConfig::kDefaultDbKey);
    bare.RequestOnce();
    EXPECT_TRUE(f.host.Logged("cbLbsRilDataReq is NULL"));
}

TEST(LbsRilMgr, first_averaging_weighs_stored_and_new_equally) {
    Fixture f;
    ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(244, 1), 1000000, 2000000, 100)), 0);
    ASSERT_EQ(f.mgr->LearnedCells().Count(), 1u);
    uint8_t* r = f.Newest();
    // A new record starts with count 0, and the second fix takes it straight to 2. The count thus
    // equals the number of fixes from the second one on.
    EXPECT_EQ(LbsLearnedCellDb::FixCount(r), 0);
    // Marked as uploaded by hand, so that the return to kStateNew after averaging becomes visible:
    // a moved position has to be sent again.
    LbsLearnedCellDb::SetUploadStateOf(r, LbsLearnedCellDb::kStateUploaded);

    // The same signal again, 1000 units away: averaged, not refilled.
    ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(244, 1), 1001000, 2000600, 200)), 0);
    EXPECT_EQ(f.mgr->LearnedCells().Count(), 1u);
    EXPECT_EQ(LbsLearnedCellDb::FixCount(r), 2);
    EXPECT_EQ(LbsLearnedCellDb::Latitude(r), 1000500);
    EXPECT_EQ(LbsLearnedCellDb::Longitude(r), 2000300);
    EXPECT_EQ(LbsLearnedCellDb::Altitude(r), 150);
    EXPECT_EQ(LbsLearnedCellDb::UploadState(r), LbsLearnedCellDb::kStateNew);

    // The third fix counts one third.
    ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(244, 1), 1003500, 2000300, 150)), 0);
    EXPECT_EQ(LbsLearnedCellDb::FixCount(r), 3);
    // The stored mean has weight 2 and the new fix weight 1: (1003500 + 2001000) / 3 = 1001500.
    EXPECT_EQ(LbsLearnedCellDb::Latitude(r), (1003500 + 2 * 1000500) / 3);
}

TEST(LbsRilMgr, a_fix_within_50_units_raises_the_count_only) {
    Fixture f;
    ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(244, 1), 1000000, 2000000)), 0);
    uint8_t* r = f.Newest();
    LbsLearnedCellDb::SetUploadStateOf(r, LbsLearnedCellDb::kStateUploaded);
    // Both axes are off by exactly 50, which makes 100 in sum, so the limit applies to each axis
    // by itself.
    ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(244, 1), 1000050, 1999950)), 0);
    EXPECT_EQ(LbsLearnedCellDb::FixCount(r), 2);
    EXPECT_EQ(LbsLearnedCellDb::Latitude(r), 1000000);
    EXPECT_EQ(LbsLearnedCellDb::Longitude(r), 2000000);
    // The position did not change, so there is nothing new to send and the state stays as it was.
    EXPECT_EQ(LbsLearnedCellDb::UploadState(r), LbsLearnedCellDb::kStateUploaded);
}

TEST(LbsRilMgr, a_stronger_observation_replaces_the_position_and_keeps_the_count) {
    Fixture f;
    ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(244, 1, 20), 1000000, 2000000)), 0);
    ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(244, 1, 20), 1002000, 2000000)), 0);
    uint8_t* r = f.Newest();
    ASSERT_EQ(LbsLearnedCellDb::FixCount(r), 2);
    // Level 50 beats the stored 20, so the position is taken over whole. Averaging would have
    // given latitude (1500000 + 2 * 1001000) / 3 = 1167333.
    ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(244, 1, 50), 1500000, 2500000)), 0);
    EXPECT_EQ(f.mgr->LearnedCells().Count(), 1u);
    EXPECT_EQ(LbsLearnedCellDb::Latitude(r), 1500000);
    EXPECT_EQ(LbsLearnedCellDb::Longitude(r), 2500000);
    EXPECT_EQ(LbsLearnedCellDb::FixCount(r), 2);
}

TEST(LbsRilMgr, a_cell_known_by_its_radio_word_far_away_is_a_new_cell) {
    struct Case {
        int32_t dLatitude;
        int32_t dLongitude;
        uint32_t records;
    };
    // Manhattan distance: 10000 units is still the same cell, 10001 is not.
    const Case cases[] = {{6000, 4000, 1}, {6000, 4001, 2}, {-10001, 0, 2}};
    for (const Case& c : cases) {
        Fixture f;
        ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(0, 0), 1000000, 2000000)), 0);
        ASSERT_EQ(
            f.mgr->AddLearnedCell(At(Gsm(0, 0), 1000000 + c.dLatitude, 2000000 + c.dLongitude)), 0);
        EXPECT_EQ(f.mgr->LearnedCells().Count(), c.records) << c.dLongitude;
    }
    // With identities on both sides the distance does not matter.
    Fixture f;
    ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(244, 9), 1000000, 2000000)), 0);
    // 900000 units away, far beyond the limit of 10000, and still the same record because the
    // identities match.
    ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(244, 9), 1900000, 2000000)), 0);
    EXPECT_EQ(f.mgr->LearnedCells().Count(), 1u);
}

TEST(LbsRilMgr, cells_without_content_or_of_unknown_type_are_refused) {
    {
        // Without capacity nothing is learned at all.
        Fixture none(0);
        EXPECT_TRUE(none.host.Logged("learnedCells disabled"));
        // The result is 0 although nothing is stored, so this status alone does not tell whether a
        // cell was kept.
        EXPECT_EQ(none.mgr->AddLearnedCell(At(Gsm(244, 1), 1, 1)), 0);
        EXPECT_EQ(none.mgr->LearnedCells().Count(), 0u);
    }
    Fixture f;
    // Has a type but neither an identity nor radio data, so there is nothing it could be found by
    // later.
    LbsRilCell empty;
    empty.type = kLbsRadioGsm;
    EXPECT_EQ(f.mgr->AddLearnedCell(At(empty, 1, 1)), -2);
    LbsRilCell other = Gsm(244, 1);
    other.type = 7;
    EXPECT_EQ(f.mgr->AddLearnedCell(At(other, 1, 1)), -2);
    EXPECT_TRUE(f.host.Logged("Add Cell: unknown type"));
    EXPECT_EQ(f.mgr->LearnedCells().Count(), 0u);
}

TEST(LbsRilMgr, a_full_learned_database_recycles_the_least_recently_used_cell) {
    Fixture f(3);
    for (uint16_t ci = 1; ci <= 3; ++ci)
        ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(244, ci), 1000000, 2000000)), 0);
    // Seeing cell 1 again makes cell 2 the oldest.
    LbsCellFix out;
    // A hit is more than a read: it makes the record the most recently used. The order from oldest
    // to newest goes from 1, 2, 3 to 2, 3, 1, and adding cell 4 then takes over the record of cell
    // 2.
    ASSERT_EQ(f.mgr->QueryLearned(At(Gsm(244, 1), 1000000, 2000000), out), 1);
    EXPECT_EQ(out.cell.ci, 1);
    ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(244, 4), 1000000, 2000000)), 0);
    EXPECT_EQ(f.mgr->LearnedCells().Count(), 3u);
    EXPECT_EQ(f.mgr->QueryLearned(At(Gsm(244, 2), 1000000, 2000000), out), 0);
    EXPECT_EQ(f.mgr->QueryLearned(At(Gsm(244, 1), 1000000, 2000000), out), 1);
    EXPECT_EQ(f.mgr->QueryLearned(At(Gsm(244, 4), 1000000, 2000000), out), 1);
}

lbs1::CellRecord DownloadedGsm(uint16_t ci, int32_t latitude) {
    lbs1::CellRecord e;
    e.t = lbs1::CellRecord::kGsmCellRecord;
    e.gsmCellRecord.cellId.present = lbs1::GsmCellId::kGlobalIdPresent;
    e.gsmCellRecord.cellId.gsmGlobalId = {244, 5, 100, ci};
    // The latitude serves as a tag that tells which record a match came from.
    e.gsmCellRecord.location.latitude = latitude;
    return e;
}

TEST(LbsRilMgr, cell_match_prefers_downloaded_cells_then_walks_the_learned_ones) {
    Fixture f;
    FakeLbs1Codec codec;
    // Cell 2 stands between the two records of cell 1, so the walk has to step over a record that
    // does not match.
    codec.cellsToDecode = {DownloadedGsm(1, 111), DownloadedGsm(2, 222), DownloadedGsm(1, 333)};
    ASSERT_EQ(f.mgr->DecodeDownloadedCells(codec, 3), 0);
    ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(244, 1), 444, 0)), 0);

    LbsCellMeas meas;
    // FirstCellMatch starts the walk and the manager remembers the place for NextCellMatch. The
    // downloaded records come in the order of their download, 111 and 333, followed by the learned
    // one, 444.
    ASSERT_EQ(f.mgr->FirstCellMatch(Gsm(244, 1), meas), 1);
    EXPECT_EQ(LbsLatitudeToInt(meas.latitude), 111);
    ASSERT_EQ(f.mgr->NextCellMatch(Gsm(244, 1), meas), 1);
    EXPECT_EQ(LbsLatitudeToInt(meas.latitude), 333);
    ASSERT_EQ(f.mgr->NextCellMatch(Gsm(244, 1), meas), 1);
    EXPECT_EQ(LbsLatitudeToInt(meas.latitude), 444);
    EXPECT_EQ(f.mgr->NextCellMatch(Gsm(244, 1), meas), 0);
    // Asking again after the end gives 0 again; the walk does not start over.
    EXPECT_EQ(f.mgr->NextCellMatch(Gsm(244, 1), meas), 0);

    // A cell only the device learned.
    ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(244, 8), 555, 0)), 0);
    // With no downloaded match the first call goes on to the learned cells by itself.
    ASSERT_EQ(f.mgr->FirstCellMatch(Gsm(244, 8), meas), 1);
    EXPECT_EQ(LbsLatitudeToInt(meas.latitude), 555);
    EXPECT_EQ(f.mgr->NextCellMatch(Gsm(244, 8), meas), 0);
    EXPECT_EQ(f.mgr->FirstCellMatch(Gsm(244, 9), meas), 0);
}

TEST(LbsRilMgr, a_failed_upload_returns_the_prepared_cells_to_new) {
    Fixture f;
    for (uint16_t ci = 1; ci <= 3; ++ci)
        ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(244, ci), 1000000 + ci, 2000000)), 0);
    // Selects the unsent cells for the upload and returns how many there are. EncodeLearnedCells
    // writes just these.
    ASSERT_EQ(f.mgr->PrepareUpload(), 3u);
    EXPECT_TRUE(f.host.Logged("Upload cells 3 / 3"));
    FakeLbs1Codec codec;
    ASSERT_EQ(f.mgr->EncodeLearnedCells(codec), 0);
    ASSERT_EQ(codec.learnedCells.size(), 3u);
    EXPECT_EQ(codec.releases, 3);
    // Most recently used first, each with its radio data as one nMR element.
    EXPECT_EQ(codec.learnedCells[0].value.cell.gsmCell.refCI, 3);
    ASSERT_EQ(codec.learnedCells[0].nmr.size(), 1u);
    EXPECT_EQ(codec.learnedCells[0].nmr[0].aRFCN, 55);
    EXPECT_EQ(codec.learnedCells[0].nmr[0].bSIC, 9);
    EXPECT_EQ(codec.learnedCells[0].value.position.location.latitude, 1000003);
    // The week goes out modulo 1024, as GPS itself counts it: 2200 becomes 152.
    EXPECT_EQ(codec.learnedCells[0].value.position.time.gpsWeekNumber, 2200 % 1024);

    // After a failure the cells count as unsent again, so the next PrepareUpload finds all three.
    // After a success none is left, and encoding writes nothing and still returns 0.
    f.mgr->UploadDone(false);
    EXPECT_EQ(f.mgr->LearnedCells().UnsentCount(), 3u);
    ASSERT_EQ(f.mgr->PrepareUpload(), 3u);
    FakeLbs1Codec again;
    ASSERT_EQ(f.mgr->EncodeLearnedCells(again), 0);
    EXPECT_EQ(again.learnedCells.size(), 3u);

    f.mgr->UploadDone(true);
    EXPECT_EQ(f.mgr->LearnedCells().UnsentCount(), 0u);
    FakeLbs1Codec none;
    ASSERT_EQ(f.mgr->PrepareUpload(), 0u);
    ASSERT_EQ(f.mgr->EncodeLearnedCells(none), 0);
    EXPECT_TRUE(none.learnedCells.empty());
}

TEST(LbsRilMgr, an_encoding_error_is_recorded_with_its_source) {
    Fixture f;
    ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(244, 1), 1, 1)), 0);
    ASSERT_EQ(f.mgr->AddLearnedCell(At(Gsm(244, 2), 1, 1)), 0);
    f.mgr->PrepareUpload();
    FakeLbs1Codec codec;
    codec.failEncodeAt = 1;
    // The same -20 goes back to the caller and, once, into the codec's error list together with
    // the name of the manager.
    EXPECT_EQ(f.mgr->EncodeLearnedCells(codec), -20);
    ASSERT_EQ(codec.errors.size(), 1u);
    EXPECT_EQ(codec.errors[0].status, -20);
    EXPECT_EQ(codec.errors[0].source, "LbsRilMgr");
}

TEST(LbsRilMgr, downloads_replace_pending_cells_and_stop_when_the_database_is_full) {
    Fixture f;
    FakeLbs1Codec codec;
    codec.cellsToDecode = {DownloadedGsm(1, 1), DownloadedGsm(2, 2)};
    ASSERT_EQ(f.mgr->DecodeDownloadedCells(codec, 2), 0);
    // The next download then clears the old records first. Without this, cells 1 and 2 would still
    // hold two of the four places.
    f.mgr->DownloadedCells().SetReplacePending(true);
    // Room for four: the fifth record fails, the first four stay.
    for (uint16_t ci = 10; ci < 15; ++ci) codec.cellsToDecode.push_back(DownloadedGsm(ci, ci));
    // The codec reads on behind the two records already taken, so this call gets cells 10 to 14.
    // Cell 14 finds no room, which makes 13 the last one stored.
    EXPECT_EQ(f.mgr->DecodeDownloadedCells(codec, 5), -10);
    EXPECT_FALSE(f.mgr->DownloadedCells().IsReplacePending());
    EXPECT_EQ(f.mgr->DownloadedCells().Count(), 4u);
    ASSERT_EQ(codec.errors.size(), 1u);
    EXPECT_EQ(codec.errors[0].status, -10);
    LbsDownloadedCellRef ref;
    EXPECT_FALSE(f.mgr->DownloadedCells().FindByCell(Gsm(244, 1), ref));
    EXPECT_TRUE(f.mgr->DownloadedCells().FindByCell(Gsm(244, 13), ref));

    // A decoding failure is recorded and ends the list.
    FakeLbs1Codec broken;
    f.mgr->DownloadedCells().Clear();
    broken.cellsToDecode = {DownloadedGsm(1, 1)};
    // Two records are announced but only one can be decoded. The first stays in the database
    // although the call fails.
    EXPECT_EQ(f.mgr->DecodeDownloadedCells(broken, 2), -30);
    EXPECT_EQ(f.mgr->DownloadedCells().Count(), 1u);
}

TEST(LbsRilMgr, databases_survive_a_restart) {
    FakeLbsHost host;
    std::vector<uint8_t> downloaded(12 + 32 * 4), learned(16 + 36 * 4);
    {
        LbsRilMgr mgr(LbsConfig::kDefaultDbKey);
        mgr.Init({}, downloaded.data(), static_cast<uint32_t>(downloaded.size()), learned.data(),
                 static_cast<uint32_t>(learned.size()));
        ASSERT_EQ(mgr.AddLearnedCell(At(Gsm(244, 5), 123456, 654321)), 0);
        FakeLbs1Codec codec;
        codec.cellsToDecode = {DownloadedGsm(6, 777)};
        ASSERT_EQ(mgr.DecodeDownloadedCells(codec, 1), 0);
    }
    EXPECT_TRUE(host.files.count({kLbsFileIdLearnedCells, 0}));
    EXPECT_TRUE(host.files.count({kLbsFileIdDownloadedCells, 0}));
    // Fresh zeroed buffers, so whatever the second manager finds must have come from the files of
    // the host.
    std::vector<uint8_t> downloaded2(downloaded.size()), learned2(learned.size());
    LbsRilMgr mgr(LbsConfig::kDefaultDbKey);
    mgr.Init({}, downloaded2.data(), static_cast<uint32_t>(downloaded2.size()), learned2.data(),
             static_cast<uint32_t>(learned2.size()));
    LbsCellFix out;
    // The position 0, 0 in the query plays no part, because the cell is found by its identity.
    ASSERT_EQ(mgr.QueryLearned(At(Gsm(244, 5), 0, 0), out), 1);
    EXPECT_EQ(LbsLatitudeToInt(out.fix.latitude), 123456);
    LbsCellMeas meas;
    ASSERT_EQ(mgr.FirstCellMatch(Gsm(244, 6), meas), 1);
    EXPECT_EQ(LbsLatitudeToInt(meas.latitude), 777);
}

}  // namespace
