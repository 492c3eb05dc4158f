/*
 * Runs the library through its public calls, with the real connection engine over a fake host, and
 * also drives LbsRequestSet directly. Host events go in through the LxLbsOs functions; the effects
 * are read from the state name, from what the host recorded and from the globals filled by the
 * callbacks. Library sets up and tears down the one library instance, so only one Library may
 * exist at a time. The request set tests fill a request, feed in a response and look at the status
 * of the items.
 */
#include "location_service/library/LbsServerConEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "location_service/library/LXLBSEngine.h"
#include "location_service/library/LbsConState.h"
#include "location_service/library/LxLbsApi.h"
#include "location_service/tests/FakeLbsHost.h"

namespace {

// The callbacks carry no context pointer, so their results go into globals, which the constructor
// of Library clears.
std::vector<int32_t> g_done;
void OnDone(int32_t status) {
    g_done.push_back(status);
}
std::vector<int32_t> g_rilRequests;
void OnRil(int32_t kind) {
    g_rilRequests.push_back(kind);
}

// The library over the fake host with the real connection engine.
struct Library {
    FakeLbsHost host;
    explicit Library(bool withRil = false) {
        g_done.clear();
        g_rilRequests.clear();
        // The factory is in place before LxLbsInit, so that the instance works with the real
        // engine.
        LbsSetConEngineFactory(LbsServerConEngineFactory());
        const LbsOsCallbacks callbacks = host.Callbacks();
        EXPECT_EQ(LxLbsInit(&callbacks, "", nullptr), 0);
        // With OnRil registered, requests for radio data end up in g_rilRequests.
        if (withRil) {
            LbsRilCallbacks ril;
            ril.cbLbsRilDataReq = OnRil;
            EXPECT_EQ(LxLbsRilInit(&ril), 0);
        }
    }
    ~Library() {
        // The library shuts down first, while the factory is still set and the host member still
        // exists.
        LxLbsDone();
        LbsSetConEngineFactory({});
    }
    LbsServerConEngine& Con() {
        // The cast holds only because the constructor installed LbsServerConEngineFactory.
        return *static_cast<LbsServerConEngine*>(LxLbsInstance()->GetConEngine());
    }
    std::string StateName() { return Con().State().GetName(); }
    // The frame lengths the reassembly handed on, from the event lines.
    std::vector<int> Frames() {
        std::vector<int> out;
        for (const auto& line : host.lines) {
            // The text searched for is 15 characters long, hence the 15 below; stoi then reads the
            // digits up to the first character that is not one.
            const size_t at = line.text.find("onDataReceived(");
            if (at != std::string::npos)
                out.push_back(std::stoi(line.text.substr(at + 15)));
        }
        return out;
    }
};

// The first two bytes hold the length of the whole frame, these two included, high byte first: 300
// becomes 0x01 0x2C. A length below 2 leaves no room for them.
std::vector<uint8_t> Frame(uint16_t length) {
    std::vector<uint8_t> f(length, 0xAB);
    if (length >= 2) {
        f[0] = static_cast<uint8_t>(length >> 8);
        f[1] = static_cast<uint8_t>(length);
    }
    return f;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct ChunkCase {
    const char* name;
    std::vector<uint8_t> stream;
    std::vector<size_t> cuts;  // chunk sizes; the rest goes last
    std::vector<int> frames;
};

TEST(LbsServerConEngine, reassembles_frames_across_and_within_chunks) {
    const std::vector<uint8_t> two = Join({Frame(10), Frame(300)});
    // The cuts 1 and 150 split a frame of 300 into 1, 150 and 149 bytes, the first cut going
    // through the length field itself. A length of 0 gives no way to find the next frame, so it is
    // reported as 0 and the 20 bytes behind it are dropped.
    const ChunkCase cases[] = {
        {"two_in_one", two, {}, {10, 300}},
        {"split_over_three", Frame(300), {1, 150}, {300}},
        {"boundary", two, {10}, {10, 300}},
        {"zero_length_drops_the_rest", Join({Frame(10), {0, 0}, Frame(20)}), {}, {10, 0}},
    };
    for (const ChunkCase& c : cases) {
        Library lib;
        size_t at = 0;
        for (size_t cut : c.cuts) {
            LxLbsOsData(c.stream.data() + at, static_cast<int32_t>(cut));
            at += cut;
        }
        LxLbsOsData(c.stream.data() + at, static_cast<int32_t>(c.stream.size() - at));
        EXPECT_EQ(lib.Frames(), c.frames) << c.name;
        // Nothing is held back for a later chunk.
        LxLbsOsData(Frame(4).data(), 4);
        // Had any bytes been left over, they would be joined to this frame and it would not show
        // up as a 4.
        std::vector<int> expected = c.frames;
        expected.push_back(4);
        EXPECT_EQ(lib.Frames(), expected) << c.name;
    }
}

TEST(LbsServerConEngine, the_wait_for_radio_data_and_identity_is_bounded) {
    Library lib(true);
    ASSERT_EQ(LxLbsSync(1, 0, OnDone), 0);
    EXPECT_EQ(lib.StateName(), "LbsConStateWaitForConnection");
    ASSERT_EQ(lib.host.connectionRequests.size(), 1u);
    // The 5 names the connection; the same number must come back in the host's list of closes.
    LxLbsOsConnected(0, 0, 5);
    EXPECT_EQ(lib.StateName(), "LbsConStateWaitForInfo");
    EXPECT_EQ(g_rilRequests, std::vector<int32_t>{0}) << "a fresh serving cell is asked for";
    ASSERT_FALSE(lib.host.armedTimers.empty());
    EXPECT_EQ(lib.host.armedTimers.back().second, 60000);
    // Neither the cell nor the identity ever comes.
    LxLbsOsTimeout(lib.host.armedTimers.back().first);
    EXPECT_EQ(g_done, std::vector<int32_t>{LbsServerConEngine::kStatusNoAnswer});
    EXPECT_EQ(lib.StateName(), "LbsConStateReady");
    EXPECT_EQ(lib.host.closes, std::vector<int32_t>{5});
}

TEST(LbsServerConEngine, a_sync_with_nothing_to_do_completes_before_it_returns) {
    Library lib;
    // OnDone runs inside this call, so a caller must have its own state ready before it starts a
    // sync.
    ASSERT_EQ(LxLbsSync(0, 0, OnDone), 0);
    EXPECT_EQ(g_done, std::vector<int32_t>{0});
    EXPECT_EQ(lib.StateName(), "LbsConStateReady");
    EXPECT_TRUE(lib.host.connectionRequests.empty());
}

TEST(LbsServerConEngine, a_late_connection_in_ready_is_closed) {
    Library lib;
    // No sync is running that could use connection 9, so the engine has to close it or it would
    // stay open on the host.
    LxLbsOsConnected(0, 0, 9);
    EXPECT_EQ(lib.host.closes, std::vector<int32_t>{9});
    EXPECT_TRUE(lib.host.Logged("Unexpected message 'onConnected' in 'LbsConStateReady'"));
}

TEST(LbsServerConEngine, a_tac_replaces_the_subscriber_by_the_test_one) {
    Library lib;
    LbsDeviceId id;
    std::snprintf(id.imsi, sizeof(id.imsi), "262019876543210");
    std::snprintf(id.imei, sizeof(id.imei), "490154203237518");
    // All three fields are set, so the bytes expected below show that the tac takes precedence
    // over both the imsi and the imei.
    std::snprintf(id.tac, sizeof(id.tac), "35209900");
    ASSERT_EQ(LxLbsSetDeviceId(&id), 0);
    const lbs1::DeviceId& d = lib.Con().Header().deviceId;
    const uint8_t imsi[8] = {0x99, 0x99, 0x09, 0x21, 0x43, 0x65, 0x87, 0xF9};
    const uint8_t imei[8] = {0xFF, 0x10, 0x35, 0x20, 0x99, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(d.imsi.data, d.imsi.data + 8),
              std::vector<uint8_t>(imsi, imsi + 8));
    EXPECT_EQ(std::vector<uint8_t>(d.imei.data, d.imei.data + 8),
              std::vector<uint8_t>(imei, imei + 8));
    // Neither identity shows in the log.
    EXPECT_FALSE(lib.host.Logged("9999"));
    EXPECT_FALSE(lib.host.Logged("35209900"));
    EXPECT_FALSE(lib.host.Logged("FF1035"));

    LbsDeviceId bad;
    // One character that is not a digit makes the whole identity invalid, and so does an identity
    // with no field set.
    std::snprintf(bad.imsi, sizeof(bad.imsi), "26201x");
    EXPECT_EQ(LxLbsSetDeviceId(&bad), -2);
    LbsDeviceId empty;
    EXPECT_EQ(LxLbsSetDeviceId(&empty), -2);
}

TEST(LbsServerConEngine, gad_coding_round_trips_a_position) {
    LbsPosition p;
    p.latitude = 48.137154;
    p.longitude = -11.576124;
    p.altitude = 519;
    p.horizontalUncertainty = 120;
    p.flags = LbsPosition::kAltitudePresent | LbsPosition::kHorizontalUncertaintyPresent;
    const lbs1::Location l = LbsPositionToLocation(p);
    // Latitude is coded with 2^23 steps for 90 degrees. Adding 0.5 before the cast rounds a
    // positive value to the nearest step: 4486707.95 becomes 4486708.
    EXPECT_EQ(l.latitude, static_cast<int32_t>(48.137154 * 8388608.0 / 90.0 + 0.5));
    // 120 is coded as ln(120 / 10 + 1) / ln(1.1) = 26.91, and adding 0.5 before truncating gives
    // 27.
    EXPECT_EQ(l.uncertainty, 27);  // ln(13) / ln(1.1) + 0.5
    const LbsPosition back = LbsLocationToPosition(l);
    EXPECT_EQ(back.valid, 1);
    EXPECT_NEAR(back.latitude, p.latitude, 1e-5);
    // Adding 0.5 before truncating toward zero costs a negative value up to
    // one and a half units of 360 / 2^24 degrees.
    EXPECT_NEAR(back.longitude, p.longitude, 1.5 * 360.0 / 16777216.0);
    EXPECT_EQ(back.altitude, 519);
    // The uncertainty comes back as 121 and not 120, since neighbouring codes lie about ten
    // percent apart.
    EXPECT_EQ(back.horizontalUncertainty, 121u);  // (1.1^27 - 1) * 10
}

}  // namespace

namespace {

std::vector<LbsAssistanceRecord> g_records;
void OnRecord(const LbsAssistanceRecord* record) {
    // Copies the record, so the tests can look at it after the callback has returned.
    g_records.push_back(*record);
}

struct RequestSetFixture {
    Library lib;
    // Must stay declared after lib: the set needs the instance that Library creates, and it is
    // destroyed before LxLbsDone runs.
    LbsRequestSet set{*LxLbsInstance()};
    RequestSetFixture() {
        g_records.clear();
        LbsGpsCallbacks gps;
        gps.cbLbsGpsSetAssistantData = OnRecord;
        LxLbsInstance()->GetGpsLink().SetCallbacks(gps);
    }
};

TEST(LbsRequestSet, a_full_request_sends_what_was_asked_and_nothing_else) {
    RequestSetFixture f;
    for (auto item :
         {LbsRequestSet::kRT, LbsRequestSet::kNM, LbsRequestSet::kXEO, LbsRequestSet::kNC})
        f.set.Request(item);
    f.set.xeoFormat = 0;
    f.set.xeoDuration = 1;
    f.set.ncCapacity = 512;
    EXPECT_TRUE(f.set.HasPendingItems());
    lbs1::LbsPdu pdu;
    // Anything but kFullRequest produces no request here and leaves the items pending for the next
    // call.
    EXPECT_FALSE(f.set.Fill(1, pdu, 0));
    ASSERT_TRUE(f.set.Fill(LbsRequestSet::kFullRequest, pdu, 0));
    const lbs1::LbsAdReq& body = pdu.message.lbsAdReq;
    EXPECT_EQ(pdu.message.t, lbs1::LbsMessage::kLbsAdReq);
    EXPECT_EQ(body.referenceTimeRequested, 1);
    EXPECT_EQ(body.navigationModelRequest.satelliteSelection, 1u);
    EXPECT_EQ(body.xeoRequest.xeoDuration, 1u);
    // The reference time is a plain field without a presence bit, so only the other two sent items
    // show here. The missing neighbour bit shows that kNC was left out.
    EXPECT_EQ(body.present,
              lbs1::LbsAdReq::kNavigationModelPresent | lbs1::LbsAdReq::kXeoRequestPresent);
    EXPECT_EQ(f.set.StatusOf(LbsRequestSet::kRT), LbsRequestSet::kSent);
    // Without a fresh position, cell or scan, neighbours cannot be asked for.
    EXPECT_EQ(f.set.StatusOf(LbsRequestSet::kNC), LbsRequestSet::kRequested);

    // A failed exchange resets what was sent; what was never sent survives.
    f.set.FinishItems(-6);
    EXPECT_EQ(f.set.StatusOf(LbsRequestSet::kRT), LbsRequestSet::kIdle);
    EXPECT_EQ(f.set.StatusOf(LbsRequestSet::kXEO), LbsRequestSet::kIdle);
    EXPECT_EQ(f.set.StatusOf(LbsRequestSet::kNC), LbsRequestSet::kRequested);
    EXPECT_EQ(f.set.ResultValue(), LbsRequestSet::kCompleted);
}

TEST(LbsRequestSet, an_all_zero_server_position_is_ignored_and_more_keeps_the_exchange) {
    RequestSetFixture f;
    f.set.Request(LbsRequestSet::kRL);
    // The status is set by hand to stand for a request already sent, which spares the test a call
    // of Fill.
    f.set.SetStatus(LbsRequestSet::kRL, LbsRequestSet::kSent);
    f.set.SetStatus(LbsRequestSet::kRT, LbsRequestSet::kSent);
    lbs1::LbsAdRsp rsp;
    // The location is announced but left at its zero defaults. No record goes out, yet the item is
    // finished; because more is set, the exchange goes on and kRT keeps waiting.
    rsp.present = lbs1::LbsAdRsp::kReferenceLocationPresent;
    rsp.more = 1;
    f.set.ApplyResponse(rsp, 0);
    EXPECT_TRUE(g_records.empty());
    EXPECT_TRUE(f.lib.host.Logged("invalid server pos"));
    EXPECT_EQ(f.set.StatusOf(LbsRequestSet::kRL), LbsRequestSet::kIdle);
    EXPECT_EQ(f.set.ResultValue(), LbsRequestSet::kWaiting);
    EXPECT_EQ(f.set.StatusOf(LbsRequestSet::kRT), LbsRequestSet::kSent);

    rsp.more = 0;
    rsp.present = lbs1::LbsAdRsp::kReferenceTimePresent;
    rsp.referenceTime = {1000, 604799900};
    f.lib.host.nowMs = 5000;
    // The request counts as sent at 4000 and the clock stands at 5000. Half of these 1000 ms is
    // added for the way back: 604799900 + 500 = 604800400.
    f.set.ApplyResponse(rsp, 4000);
    ASSERT_EQ(g_records.size(), 1u);
    // 500 ms on the time of week and no carry into the week.
    EXPECT_EQ(g_records[0].referenceTime.week, 1000);
    EXPECT_EQ(g_records[0].referenceTime.msOfWeek, 604800400u);
    EXPECT_EQ(f.set.ResultValue(), LbsRequestSet::kCompleted);
}

TEST(LbsRequestSet, orbit_frames_out_of_order_or_without_a_total_are_data_errors) {
    struct Case {
        uint8_t total;
        uint8_t firstFrame;
        uint32_t result;
        size_t bytes;
    };
    // Frames count from 0, so starting with frame 1 of 3 is an error, as is a total of 0. Frame 0
    // of 3 is written with its 4 bytes, and the set waits for more.
    for (const Case c :
         {Case{0, 0, LbsRequestSet::kDataError, 0}, Case{3, 1, LbsRequestSet::kDataError, 0},
          Case{3, 0, LbsRequestSet::kWaiting, 4}}) {
        RequestSetFixture f;
        f.set.SetStatus(LbsRequestSet::kXEO, LbsRequestSet::kSent);
        lbs1::XeoFrame frame;
        frame.xeoFrame = c.firstFrame;
        frame.numocts = 4;
        lbs1::LbsAdRsp rsp;
        rsp.present = lbs1::LbsAdRsp::kXeoDataPresent;
        rsp.more = 1;
        rsp.xeoData.xeoTotalFrames = c.total;
        // The list only points at the local frame, which therefore has to live until ApplyResponse
        // returns.
        rsp.xeoData.xeoFrames = {1, &frame};
        f.set.ApplyResponse(rsp, 0);
        EXPECT_EQ(f.set.ResultValue(), c.result) << int(c.firstFrame);
        const auto file = f.lib.host.files.find({kLbsFileIdOrbit, 0});
        // After a data error the file may not exist at all, which counts as 0 bytes written.
        const size_t written = file == f.lib.host.files.end() ? 0 : file->second.size();
        EXPECT_EQ(written, c.bytes);
        f.set.FinishItems(0);
        EXPECT_EQ(f.lib.host.openFiles, 0) << "the orbit file is closed when the items finish";
    }
}

}  // namespace

namespace {

TEST(LbsRequestSet, a_fresh_serving_cell_goes_with_its_measurements_and_asks_for_a_location) {
    Library lib(true);
    LbsRequestSet set{*LxLbsInstance()};
    LbsRilRecord report;
    report.type = LbsRilRecord::kTypeServingCell;
    report.servingCellCount = 1;
    LbsRilCell& cell = report.servingCells[0];
    cell.type = kLbsRadioGsm;
    cell.mcc = 262;
    cell.mnc = 1;
    cell.lac = 4711;
    cell.ci = 815;
    report.presence = LbsRilRecord::kNmrPresent;
    report.nmrCount = 2;
    // The first number of each entry is the ARFCN; 60 and 61 tell the two entries apart in the
    // request.
    report.nmr[0] = {60, 7, 30};
    report.nmr[1] = {61, 5, 20};
    LxLbsRilNotify(&report);
    ASSERT_TRUE(LxLbsInstance()->GetRilMgr()->IsCellFresh());

    set.Request(LbsRequestSet::kRL);
    lbs1::LbsPdu pdu;
    // Filled at the time of the report, so the cell is still fresh. That is what allows the
    // location to be asked for without a known position.
    ASSERT_TRUE(set.Fill(LbsRequestSet::kFullRequest, pdu, lib.host.nowMs));
    const lbs1::LbsAdReq& body = pdu.message.lbsAdReq;
    EXPECT_EQ(set.StatusOf(LbsRequestSet::kRL), LbsRequestSet::kSent);
    EXPECT_TRUE(body.present & lbs1::LbsAdReq::kCellInfoPresent);
    EXPECT_EQ(body.referenceLocationRequested, 1);
    EXPECT_EQ(body.cellInfo.t, lbs1::CellInfo::kGsmCell);
    EXPECT_EQ(body.cellInfo.gsmCell.refLAC, 4711);
    ASSERT_EQ(body.cellInfo.gsmCell.nMR.count, 2u);
    // The measurements form a linked list in the order of the report, ended by a null next.
    EXPECT_EQ(body.cellInfo.gsmCell.nMR.first->next->aRFCN, 61);
    EXPECT_EQ(body.cellInfo.gsmCell.nMR.first->next->next, nullptr);
}

}  // namespace

namespace {

TEST(LbsServerConEngine, a_wait_timer_the_host_cannot_arm_ends_the_wait_at_once) {
    Library lib(true);
    ASSERT_EQ(LxLbsSync(1, 0, OnDone), 0);
    // Set only after the sync has started, so that the failure hits the timer of the wait for
    // radio data and nothing earlier.
    lib.host.armResult = 0;
    // Entering the wait fails to arm its timer, and the engine is back in Ready before this call
    // returns. The steps that normally follow must then be skipped; with a working timer the same
    // path asks for a serving cell.
    LxLbsOsConnected(0, 0, 5);
    EXPECT_EQ(g_done, std::vector<int32_t>{LbsServerConEngine::kStatusNoAnswer});
    EXPECT_EQ(lib.StateName(), "LbsConStateReady");
    EXPECT_TRUE(g_rilRequests.empty()) << "nothing more happens in a state already left";
}

}  // namespace
