/*
 * Drives the WLAN manager through learning, lookup, download and upload, with a hand-set clock and
 * a fake engine in place of the real one. UpdateRecords turns fixes and scans into samples per
 * access point; the manager offers records to the engine, whose ComputeAndSaveWlanAp calls back
 * into SaveAp, and FindAp then shows what was stored. Downloaded access points go into a tile
 * instead, while learned ones pass through PrepareUpload, EncodeLearnedWlans and UploadDone in
 * that order. Fixture ties manager, engine, host and buffers together for nearly every test.
 */
#include "location_service/library/managers/LbsWlanMgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "location_service/library/LXLBSEngine.h"
#include "location_service/library/databases/LbsGeo.h"
#include "location_service/library/managers/LbsRilMgr.h"
#include "location_service/tests/FakeLbs1Codec.h"
#include "location_service/tests/FakeLbsConEngine.h"
#include "location_service/tests/FakeLbsHost.h"

namespace {

// The request callback is a free function with no context argument, so its calls are gathered in a
// global that each Fixture clears.
std::vector<int32_t> g_requests;
void RecordRequest(int32_t kind) {
    g_requests.push_back(kind);
}

// The library engine as the WLAN manager sees it: settings, reference
// location requests and an access-point algorithm that saves the mean of
// the samples when a record holds enough of them.
class FakeEngine : public LXLBSEngineBase {
  public:
    bool IsLastGpsPositionFresh() const override { return false; }
    const LbsPosition& GetLastGpsPosition() const override { return lastPosition; }
    void SetServerPosition(const lbs1::Location&) override {}
    uint8_t GetZeroFlagA() const override { return 0; }
    uint8_t GetZeroFlagB() const override { return 0; }
    const LbsConfig& GetConfig() const override { return config; }
    LbsGpsLink& GetGpsLink() override { return gpsLink; }
    Lbs1Codec& GetCodec() override { return codec; }
    LbsRilMgr* GetRilMgr() override { return nullptr; }
    LbsWlanMgr* GetWlanMgr() override { return mgr; }
    LbsConEngine* GetConEngine() override { return &con; }
    // Every offered record is copied first, so tests can see attempts that came to nothing and can
    // read a record after the manager has freed it. With too few samples it returns 0 and saves
    // nothing; otherwise it saves the position of sample 0 and returns 1.
    int32_t ComputeAndSaveWlanAp(const LbsWlanMeasRecord& record) override {
        computed.push_back(record);
        if (record.sampleCount < samplesNeeded || !mgr)
            return 0;
        LbsWlanApFix fix;
        std::memcpy(fix.mac, record.mac, 6);
        fix.latitude = record.SampleLatitude(0);
        fix.longitude = record.SampleLongitude(0);
        fix.flags = LbsWlanApFix::kUncertaintyValid;
        fix.uncertainty = 40;
        mgr->SaveAp(fix);
        return 1;
    }

    LbsConfig config;
    Lbs1Codec codec;
    LbsPosition lastPosition;
    // Members are initialised in the order they are declared, so config has to stay above gpsLink,
    // and con above the reference to its counter.
    LbsGpsLink gpsLink{nullptr, config, nullptr};
    FakeLbsConEngine con;
    int& referenceRequests = con.referenceLocationRequests;
    uint8_t samplesNeeded = 3;
    std::vector<LbsWlanMeasRecord> computed;
    // Stays null until a Fixture sets it; while it is null no position is computed, whatever the
    // number of samples.
    LbsWlanMgr* mgr = nullptr;
};

// Spreads each number over the last three bytes of the address, so different small numbers give
// different access points: 101 becomes 02:00:00:00:00:65. One level applies to the whole scan.
LbsWlanScanList Scan(std::initializer_list<uint32_t> aps, int8_t rssi = -70) {
    LbsWlanScanList scan;
    for (uint32_t n : aps) {
        auto& ap = scan.accessPoints[scan.count++];
        const uint8_t mac[6] = {0x02,
                                0x00,
                                0x00,
                                static_cast<uint8_t>(n >> 16),
                                static_cast<uint8_t>(n >> 8),
                                static_cast<uint8_t>(n)};
        std::memcpy(ap.mac, mac, 6);
        ap.rssi = rssi;
    }
    return scan;
}

// Altitude and uncertainty are marked valid, so a test that needs an unknown accuracy must clear
// the flag afterwards.
LbsFix Fix(uint16_t uncertainty, double latitude = 60.0, double longitude = 24.0) {
    LbsFix f;
    f.flags = LbsFix::kAltitudeValid | LbsFix::kUncertaintyValid;
    f.latitude = latitude;
    f.longitude = longitude;
    f.altitude = 20;
    f.uncertainty = uncertainty;
    return f;
}

struct Fixture {
    FakeLbsHost host;
    FakeEngine engine;
    // Both buffers have room for eight entries, and tests rely on it: a ninth download fails, and
    // the upload log shows 8 as the capacity.
    std::vector<uint8_t> tile = std::vector<uint8_t>(12 + 20 * 8);
    std::vector<uint8_t> learned = std::vector<uint8_t>(20 + 28 * 8);
    std::unique_ptr<LbsWlanMgr> mgr;

    explicit Fixture(bool withTile = true) {
        g_requests.clear();
        host.nowMs = 100000;
        mgr = std::make_unique<LbsWlanMgr>(LbsConfig::kDefaultDbKey, engine);
        // Manager and engine refer to each other. The manager needs the engine in its constructor,
        // so the way back can only be set here, and it is in place before Init runs.
        engine.mgr = mgr.get();
        LbsWlanCallbacks callbacks;
        callbacks.cbLbsWlanDataReq = RecordRequest;
        // Without tiles only the pointer is null; the size passed stays that of the buffer.
        mgr->Init(callbacks, withTile ? tile.data() : nullptr, static_cast<uint32_t>(tile.size()),
                  learned.data(), static_cast<uint32_t>(learned.size()));
    }
    // The manager was given the engine and the buffers, so it goes while they still exist.
    ~Fixture() { mgr.reset(); }
    int32_t InUse() {
        int32_t n = 0;
        for (uint32_t i = 0; i < LbsWlanPosAlgApi::kRecords; ++i)
            n += mgr->PosAlg().Record(i).inUse;
        return n;
    }
    // Returns a pointer to the manager's own record, so later updates show through it without a
    // new lookup. Once the record is freed or reused it no longer speaks for this access point.
    // Null means that no record in use has the address.
    const LbsWlanMeasRecord* RecordOf(uint32_t ap) {
        const LbsWlanScanList scan = Scan({ap});
        for (uint32_t i = 0; i < LbsWlanPosAlgApi::kRecords; ++i) {
            const auto& r = mgr->PosAlg().Record(i);
            if (r.inUse && std::memcmp(r.mac, scan.accessPoints[0].mac, 6) == 0)
                return &r;
        }
        return nullptr;
    }
};

TEST(LbsWlanMgr, fixes_above_50_m_or_without_uncertainty_teach_nothing) {
    struct Case {
        LbsFix fix;
        int32_t records;
        const char* logged;
    };
    // The value 10 would pass the limit; it is the missing flag that makes the accuracy count as
    // -1.
    LbsFix unknown = Fix(10);
    unknown.flags = LbsFix::kAltitudeValid;
    const Case cases[] = {
        {Fix(51), 0, "IGNORE pos with accuracy 51"},
        {unknown, 0, "IGNORE pos with accuracy -1"},
        {Fix(50), 2, nullptr},
    };
    for (const Case& c : cases) {
        // A new manager for each case, so that records of one case are not counted in the next.
        Fixture f;
        f.mgr->UpdateRecords(c.fix, Scan({1, 2}));
        EXPECT_EQ(f.InUse(), c.records);
        if (c.logged) {
            EXPECT_TRUE(f.host.Logged(c.logged)) << c.logged;
        }
    }
}

TEST(LbsWlanMgr, samples_within_the_window_merge_into_one) {
    Fixture f;
    f.mgr->UpdateRecords(Fix(20, 60.0), Scan({1}, -80));
    f.host.nowMs += 1999;
    f.mgr->UpdateRecords(Fix(30, 60.001), Scan({1}, -60));
    const LbsWlanMeasRecord* r = f.RecordOf(1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->sampleCount, 1);
    // The position is the average of both hearings, (60.0 + 60.001) / 2 = 60.0005, while
    // uncertainty and level are those of the second.
    EXPECT_NEAR(r->SampleLatitude(0), 60.0005, 1e-5);
    EXPECT_EQ(r->samples[0].uncertainty, 30);
    EXPECT_EQ(r->samples[0].rssi, -60);
    // A level of -10 dBm or more is not taken over.
    f.mgr->UpdateRecords(Fix(30, 60.001), Scan({1}, -5));
    EXPECT_EQ(r->samples[0].rssi, -60);
    EXPECT_EQ(r->sampleCount, 1);

    // 2000 ms after the window opened a new sample starts.
    f.host.nowMs += 1;
    // The clock is now at 102000 and the window opened at 100000. The hearings at 101999 were
    // merged without extending it.
    f.mgr->UpdateRecords(Fix(20, 60.002), Scan({1}, -75));
    EXPECT_EQ(r->sampleCount, 2);
    EXPECT_NEAR(r->SampleLatitude(1), 60.002, 1e-5);
    EXPECT_EQ(r->SampleAltitude(1), 20);
    EXPECT_EQ(r->samples[1].rssi, -75);
}

TEST(LbsWlanMgr, the_101st_access_point_takes_the_record_heard_longest_ago) {
    Fixture f;
    // The steps of 10 ms give each record its own time of last hearing, so there is no tie over
    // which is the oldest.
    for (uint32_t ap = 1; ap <= 100; ++ap) {
        f.mgr->UpdateRecords(Fix(10), Scan({ap}));
        f.host.nowMs += 10;
    }
    ASSERT_EQ(f.InUse(), 100);
    // Hearing access point 1 again makes 2 the one heard longest ago.
    f.host.nowMs += 5000;
    f.mgr->UpdateRecords(Fix(10), Scan({1}));
    f.host.nowMs += 10;
    f.mgr->UpdateRecords(Fix(10), Scan({101}));
    EXPECT_EQ(f.InUse(), 100);
    EXPECT_TRUE(f.RecordOf(101));
    EXPECT_TRUE(f.RecordOf(1));
    EXPECT_FALSE(f.RecordOf(2));
    EXPECT_TRUE(f.RecordOf(3));
    // The record taken over starts afresh, with none of the samples of access point 2.
    EXPECT_EQ(f.RecordOf(101)->sampleCount, 1);
}

TEST(LbsWlanMgr, records_are_computed_after_a_minute_and_freed_when_forgotten) {
    Fixture f;
    f.engine.samplesNeeded = 200;  // never enough: no record is ever done
    // Fixture starts the clock at 100000, so it is set back to fall inside the first minute.
    f.host.nowMs = 30000;
    f.mgr->UpdateRecords(Fix(10), Scan({1}));
    // Within the first minute every record is still collecting.
    EXPECT_TRUE(f.engine.computed.empty());
    f.host.nowMs = 30000 + 60001;
    f.mgr->UpdateRecords(Fix(10), Scan({2}));
    // Access point 1 was last heard more than a minute ago, and no record
    // was computed within the last minute: both are tried.
    ASSERT_EQ(f.engine.computed.size(), 2u);
    EXPECT_TRUE(f.RecordOf(1));
    EXPECT_TRUE(f.RecordOf(2));
    // Heard more than 15 minutes ago: tried once more, then freed.
    f.host.nowMs = 30000 + 900001;
    f.mgr->UpdateRecords(Fix(10), Scan({3}));
    // Access point 1 has been silent for 900001 ms, just over the limit of 900000. Access point 2
    // was heard at 90001, which is 840000 ms ago, so it stays.
    EXPECT_FALSE(f.RecordOf(1));
    EXPECT_TRUE(f.RecordOf(2));
    EXPECT_TRUE(f.RecordOf(3));
    // A record dropped for its age does not count as computed.
    EXPECT_EQ(f.mgr->PosAlg().ComputedCount(), 0u);
}

TEST(LbsWlanMgr, a_record_of_50_samples_is_computed_and_freed) {
    Fixture f;
    // The windows below cover 98 seconds, long enough for attempts before the record is full.
    // Asking for all 50 samples makes any such attempt return 0, so the record stays.
    f.engine.samplesNeeded = 50;
    // One scan per window: 50 windows fill the record.
    for (int i = 0; i < 49; ++i) {
        f.mgr->UpdateRecords(Fix(10, 60.0 + i * 1e-5), Scan({7}));
        f.host.nowMs += 2000;
    }
    ASSERT_TRUE(f.RecordOf(7));
    EXPECT_EQ(f.RecordOf(7)->sampleCount, 49);
    EXPECT_EQ(f.mgr->PosAlg().ComputedCount(), 0u);
    f.mgr->UpdateRecords(Fix(10), Scan({7}));
    ASSERT_FALSE(f.engine.computed.empty());
    // Only the last attempt is checked, as earlier ones with fewer samples may also be in the
    // list.
    EXPECT_EQ(f.engine.computed.back().sampleCount, 50);
    EXPECT_FALSE(f.RecordOf(7));
    EXPECT_EQ(f.mgr->PosAlg().ComputedCount(), 1u);
    LbsWlanApFix found;
    // The address comes from the engine's copy, because the manager's record is already free.
    ASSERT_EQ(f.mgr->FindAp(f.engine.computed.back().mac, found), 1);
    EXPECT_EQ(found.downloaded, 0);
    EXPECT_NEAR(found.latitude, 60.0, 1e-4);
}

TEST(LbsWlanMgr, a_computed_position_replaces_only_a_worse_stored_one) {
    struct Case {
        const char* name;
        bool storedHasUncertainty;
        uint16_t stored;
        bool newHasUncertainty;
        uint16_t fresh;
        bool replaced;
    };
    // A smaller uncertainty wins. A stored position without one gives way even to 500, and a new
    // position without one does not displace a stored 100.
    const Case cases[] = {
        {"better", true, 100, true, 20, true},
        {"worse", true, 20, true, 100, false},
        {"stored without uncertainty", false, 0, true, 500, true},
        {"new without uncertainty", true, 100, false, 0, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        LbsWlanApFix ap;
        ap.mac[5] = 9;
        ap.latitude = 10.0;
        ap.flags = c.storedHasUncertainty ? LbsWlanApFix::kUncertaintyValid : 0;
        ap.uncertainty = c.stored;
        f.mgr->SaveAp(ap);
        EXPECT_TRUE(f.host.Logged("Pos add")) << c.name;
        ap.latitude = 11.0;
        ap.flags = c.newHasUncertainty ? LbsWlanApFix::kUncertaintyValid : 0;
        ap.uncertainty = c.fresh;
        // The address is unchanged, so this second save meets the stored entry; latitude 10 or 11
        // then tells which of the two was kept.
        f.mgr->SaveAp(ap);
        LbsWlanApFix found;
        ASSERT_EQ(f.mgr->FindAp(ap.mac, found), 1) << c.name;
        EXPECT_NEAR(found.latitude, c.replaced ? 11.0 : 10.0, 1e-5) << c.name;
        // The refusal must be logged in the cases that keep the old position and be absent in the
        // others.
        EXPECT_EQ(f.host.Logged("UpdateWlan::Do NOT Save MAC(00:00:00:00:00:09)"), !c.replaced)
            << c.name;
    }
}

TEST(LbsWlanMgr, scan_freshness_follows_the_time_to_live) {
    Fixture f;
    EXPECT_EQ(f.mgr->IsScanFresh(), 0) << "no scan";
    f.mgr->StoreScan(Scan({1}));
    // A scan lives for 10000 ms: at 9999 it is fresh, one more millisecond and it is not.
    f.host.nowMs += 9999;
    EXPECT_EQ(f.mgr->IsScanFresh(), 1);
    f.host.nowMs += 1;
    EXPECT_EQ(f.mgr->IsScanFresh(), 0);
    // This scan has just been stored, so its age is no reason to reject it; only the missing
    // access points are.
    f.mgr->StoreScan(Scan({}));
    EXPECT_EQ(f.mgr->IsScanFresh(), 0) << "empty scan";
    EXPECT_EQ(f.engine.referenceRequests, 0);
}

TEST(LbsWlanMgr, without_tiles_server_mode_asks_for_a_reference_location) {
    struct Case {
        int32_t mode;
        bool withTile;
        int requests;
    };
    // A request needs both conditions, mode 2 and no tile buffer. The other two cases each take
    // away one of them.
    const Case cases[] = {{2, false, 1}, {1, false, 0}, {2, true, 0}};
    for (const Case& c : cases) {
        Fixture f(c.withTile);
        // Init has already run by now, so the mode has to be read from the engine when the scan is
        // stored.
        f.engine.config.m_LbsMode = c.mode;
        f.mgr->StoreScan(Scan({1, 2, 3}));
        EXPECT_EQ(f.engine.referenceRequests, c.requests) << c.mode << c.withTile;
    }
}

TEST(LbsWlanMgr, start_stop_and_once_request_scans) {
    Fixture f;
    f.mgr->Stop();
    f.mgr->Start();
    f.mgr->Start();
    f.mgr->RequestOnce();
    f.mgr->Stop();
    // Five calls make three requests: 3 from the first Start, 0 from RequestOnce and 4 from the
    // last Stop. A Stop before any Start and a repeated Start ask for nothing.
    EXPECT_EQ(g_requests, (std::vector<int32_t>{3, 0, 4}));
}

// Builds a record as the server sends it, with coordinates in integer form. The address is zero up
// to its last byte, so it can match one that a test passes to SaveAp.
lbs1::WlanRecord Downloaded(uint8_t last, double latitude) {
    lbs1::WlanRecord r;
    r.ap.mac[5] = last;
    r.location.latitude = LbsLatitudeToInt(latitude);
    r.location.longitude = LbsLongitudeToInt(24.0);
    return r;
}

TEST(LbsWlanMgr, downloads_fill_the_tile_and_lookups_prefer_it) {
    Fixture f;
    // The same address is first learned at latitude 1.0 and then downloaded at 60.0, so the lookup
    // has to choose between the two sources.
    LbsWlanApFix ap;
    ap.mac[5] = 5;
    ap.latitude = 1.0;
    f.mgr->SaveAp(ap);

    FakeLbs1Codec codec;
    codec.wlansToDecode = {Downloaded(5, 60.0), Downloaded(6, 60.01)};
    ASSERT_EQ(f.mgr->DecodeDownloadedWlans(codec, 2), 0);
    // The first record decoded sets the centre of the tile: 60.0, not the 60.005 midway between
    // the two.
    EXPECT_EQ(f.mgr->Tile().CentreLatitude(), LbsLatitudeToInt(60.0));
    f.mgr->Save();
    LbsWlanApFix found;
    ASSERT_EQ(f.mgr->FindAp(ap.mac, found), 1);
    EXPECT_EQ(found.downloaded, 1);
    EXPECT_NEAR(found.latitude, 60.0, 1e-5);

    // A pending replacement empties the tile first; a full tile fails with -10.
    f.mgr->Tile().SetReplacePending(true);
    for (uint8_t m = 10; m < 19; ++m) codec.wlansToDecode.push_back(Downloaded(m, 61.0));
    // Nine records meet eight places. The ninth fails the call, the eight before it stay in the
    // tile, and the codec is told which source failed.
    EXPECT_EQ(f.mgr->DecodeDownloadedWlans(codec, 9), -10);
    EXPECT_EQ(f.mgr->Tile().Count(), 8u);
    ASSERT_EQ(codec.errors.size(), 1u);
    EXPECT_EQ(codec.errors[0].source, "LbsWlanMgr");
    EXPECT_EQ(f.mgr->SelectTile(true, 61.0, 24.0), 0) << "replace pending was cleared";
}

TEST(LbsWlanMgr, a_replacing_download_is_not_taken_for_the_stored_tile) {
    Fixture f;
    FakeLbs1Codec codec;
    codec.wlansToDecode = {Downloaded(1, 60.0), Downloaded(2, 60.05)};
    ASSERT_EQ(f.mgr->DecodeDownloadedWlans(codec, 2), 0);
    f.mgr->Save();
    ASSERT_EQ(f.mgr->Tiles().TileCount(), 1u);

    // A new area replaces the tile in memory, not yet saved.
    f.mgr->Tile().SetReplacePending(true);
    // These addresses differ from those of the stored tile, so a lookup can tell which tile is in
    // memory.
    codec.wlansToDecode = {Downloaded(7, 40.0), Downloaded(8, 40.05)};
    ASSERT_EQ(f.mgr->DecodeDownloadedWlans(codec, 2), 0);
    // Back in the first area the stored tile is read again.
    ASSERT_EQ(f.mgr->SelectTile(true, 60.0, 24.0), 1);
    LbsWlanApFix found;
    // Address 1 is only in the first tile. Finding it proves that the tile was read back, not
    // assumed to be still in memory because it was the last one stored.
    const uint8_t first[6] = {0, 0, 0, 0, 0, 1};
    EXPECT_EQ(f.mgr->FindAp(first, found), 1);
    EXPECT_EQ(found.downloaded, 1);
}

TEST(LbsWlanMgr, a_failed_upload_returns_the_prepared_records_to_new) {
    Fixture f;
    for (uint8_t m = 1; m <= 4; ++m) {
        LbsWlanApFix ap;
        ap.mac[5] = m;
        f.mgr->SaveAp(ap);
    }
    // At most three, from the oldest on.
    EXPECT_EQ(f.mgr->PrepareUpload(3), 4u);
    EXPECT_TRUE(f.host.Logged("Upload wlans 3/4(8)"));
    FakeLbs1Codec codec;
    // Only the prepared records are written: access points 1 to 3 go out and the fourth waits.
    // PrepareUpload returned 4 because it reports all unsent records, not the three it prepared.
    ASSERT_EQ(f.mgr->EncodeLearnedWlans(codec), 0);
    ASSERT_EQ(codec.wlanRecords.size(), 3u);
    EXPECT_EQ(codec.wlanRecords[0].ap.mac[5], 1);
    EXPECT_EQ(codec.wlanRecords[2].ap.mac[5], 3);

    f.mgr->UploadDone(false);
    EXPECT_EQ(f.mgr->LearnedWlans().UnsentCount(), 4u);
    // A limit of -1 takes every unsent record, here the three that came back and the one never
    // prepared.
    EXPECT_EQ(f.mgr->PrepareUpload(-1), 4u);
    FakeLbs1Codec again;
    ASSERT_EQ(f.mgr->EncodeLearnedWlans(again), 0);
    EXPECT_EQ(again.wlanRecords.size(), 4u);
    f.mgr->UploadDone(true);
    EXPECT_EQ(f.mgr->LearnedWlans().UnsentCount(), 0u);

    FakeLbs1Codec failing;
    f.mgr->LearnedWlans().SetUploadState(LbsLearnedWlanDb::kStatePrepared, -1);
    f.mgr->UploadDone(false);
    f.mgr->PrepareUpload(-1);
    // The codec would refuse its first record, so a result of 0 means that none was handed to it.
    failing.failEncodeAt = 0;
    EXPECT_EQ(f.mgr->EncodeLearnedWlans(failing), 0) << "nothing unsent";
}

TEST(LbsWlanMgr, list_coding_without_managers_fails_with_minus_47) {
    FakeLbs1Codec codec;
    codec.wlansToDecode = {Downloaded(1, 1.0)};
    EXPECT_EQ(LbsEncodeLearnedWlans(nullptr, codec), -47);
    EXPECT_EQ(LbsDecodeDownloadedWlans(nullptr, codec, 1), -47);
    EXPECT_EQ(LbsEncodeLearnedCells(nullptr, codec), -47);
    EXPECT_EQ(LbsDecodeDownloadedCells(nullptr, codec, 1), -47);
    // The codec must be left untouched when the manager is null: the entry is still waiting, and
    // the call with a real manager below decodes it.
    EXPECT_EQ(codec.wlansToDecode.size(), 1u);
    Fixture f;
    EXPECT_EQ(LbsDecodeDownloadedWlans(f.mgr.get(), codec, 1), 0);
    EXPECT_EQ(f.mgr->Tile().Count(), 1u);
}

TEST(LbsWlanMgr, learned_access_points_survive_a_restart) {
    FakeLbsHost host;
    FakeEngine engine;
    // No Fixture here, since two managers must run one after the other on the same host. The inner
    // scope ends the first before the second starts.
    std::vector<uint8_t> learned(20 + 28 * 8);
    {
        LbsWlanMgr mgr(LbsConfig::kDefaultDbKey, engine);
        mgr.Init({}, nullptr, 0, learned.data(), static_cast<uint32_t>(learned.size()));
        EXPECT_TRUE(host.Logged("neighborWlans disabled"));
        LbsWlanApFix ap;
        ap.mac[5] = 42;
        ap.latitude = 45.0;
        mgr.SaveAp(ap);
    }
    // A new zeroed buffer, so the access point can only come back from what the first manager
    // stored through the host. Both managers are given the same key.
    std::vector<uint8_t> again(learned.size());
    LbsWlanMgr mgr(LbsConfig::kDefaultDbKey, engine);
    mgr.Init({}, nullptr, 0, again.data(), static_cast<uint32_t>(again.size()));
    LbsWlanApFix found;
    const uint8_t mac[6] = {0, 0, 0, 0, 0, 42};
    ASSERT_EQ(mgr.FindAp(mac, found), 1);
    EXPECT_NEAR(found.latitude, 45.0, 1e-5);
}

}  // namespace
