/*
 * Checks how area events are decided: whether a position lies in a circle, whether an area id
 * matches a cell, and whether a session then sends a SUPL REPORT. The first two tests call the
 * static predicates directly with tables of cases. The rest go through a fixture that gives a real
 * session manager a fix at 48.0, 11.0, stores trigger parameters in it and runs the evaluation.
 * Results are read from the messages the fake host recorded, so trigger parameters must be stored
 * before evaluating, and old writes cleared before the next check.
 */
#include "supl/engine/LxSuplAreaEvent.h"

#include <gtest/gtest.h>

#include <vector>

#include <cmath>
#include <memory>

#include "supl/asn/UlpCodec.h"
#include "supl/engine/LxSupl10Mgr.h"
#include "supl/engine/LxSuplConv.h"
#include "supl/engine/LxSuplHostView.h"
#include "supl/engine/LxSuplLog.h"
#include "supl/engine/tests/SuplTestHost.h"

namespace velmora {
namespace {

using testing::FakeAdapter;
using testing::FakeHost;
using testing::RecordingState;
using Kind = ulp::UlpMessage::Kind;

// Builds a circle in the encoded integer form from degrees and metres. Latitude is a magnitude in
// steps of 90/2^23 degrees with the sign held apart, while longitude is signed in steps of
// 360/2^24. For example 48.005 becomes 4474390 and 11.0 becomes 512637.
ulp::CircularArea Circle(double latitude, double longitude, int radius) {
    ulp::CircularArea c;
    // The magnitude must be positive before scaling, since the sign travels in its own field. A
    // northern latitude leaves latitudeSign at its default.
    if (latitude < 0) {
        c.coordinate.latitudeSign = ulp::LatitudeSign::south;
        latitude = -latitude;
    }
    c.coordinate.latitude = static_cast<int>(std::lround(latitude * 8388608.0 / 90));
    c.coordinate.longitude = static_cast<int>(std::lround(longitude * 16777216.0 / 360));
    c.radius = radius;
    return c;
}

TEST(LxSuplAreaEvent, circle_contains) {
    struct Case {
        const char* name;
        double centreLat, centreLon, lat, lon;
        int radius;
        bool inside;
    };
    // The limits sit close to the real distances. At the equator, 179.9 to -179.9 is 0.2 degrees,
    // about 22.2 km, so 23000 holds it and 21000 does not; a plain longitude difference would give
    // 359.8 degrees. The 1 m circle leaves room only for the rounding of its centre, about 0.3 m
    // here. In the last row a lost sign would put centre and position on the same spot.
    const Case cases[] = {
        {"0.005 degrees north, about 556 m", 48.005, 11.0, 48.0, 11.0, 1000, true},
        {"0.01 degrees north, about 1111 m", 48.01, 11.0, 48.0, 11.0, 1000, false},
        {"across the date line", 0.0, 179.9, 0.0, -179.9, 23000, true},
        {"across the date line, too far", 0.0, 179.9, 0.0, -179.9, 21000, false},
        {"southern centre", -33.9, 18.4, -33.9, 18.4, 1, true},
        {"south centre, north position", -1.0, 0.0, 1.0, 0.0, 200000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LxSuplAreaEvent::CircleContains(Circle(c.centreLat, c.centreLon, c.radius), c.lat,
                                                  c.lon),
                  c.inside);
    }
}

// A field that the area id leaves unset must not prevent a match, whereas a field it does set must
// agree with the cell, and the two kinds must be the same.
TEST(LxSuplAreaEvent, area_id_matches_the_fields_it_carries) {
    LxSuplLocationId gsm;
    gsm.kind = LXSUPL_CELL_INFO_GSM;
    gsm.gsm.mcc = 262;
    gsm.gsm.mnc = 2;
    gsm.gsm.lac = 10;
    gsm.gsm.ci = 20;
    LxSuplLocationId cdma;
    cdma.kind = LXSUPL_CELL_INFO_CDMA;
    cdma.cdma.refSID = 4;
    cdma.cdma.refNID = 5;
    cdma.cdma.refBASEID = 6;
    LxSuplLocationId lte;
    lte.kind = LXSUPL_CELL_INFO_LTE;
    lte.lte.mcc = 310;
    lte.lte.mnc = 410;
    lte.lte.cellIdentity = 0xF0123456;  // the top bits are not part of the cell identity
    LxSuplLocationId wlan;
    wlan.kind = LXSUPL_CELL_INFO_WLAN;
    const uint8_t mac[6] = {0, 1, 2, 3, 4, 5};
    std::copy(mac, mac + 6, wlan.wlan.apMACAddress);

    // LAC and MNC are never set here, so the GSM rows also show that those missing fields are
    // ignored.
    auto gsmId = [](std::optional<int> mcc, std::optional<int> ci) {
        ulp::AreaId id;
        id.gSMAreaId.refMCC = mcc;
        id.gSMAreaId.refCI = ci;
        return id;
    };
    ulp::AreaId cdmaSid;
    cdmaSid.kind = ulp::AreaId::Kind::cDMAAreaId;
    cdmaSid.cDMAAreaId.refSID = 4;
    ulp::AreaId cdmaOther = cdmaSid;
    cdmaOther.cDMAAreaId.refNID = 9;
    ulp::AreaId lteId;
    lteId.kind = ulp::AreaId::Kind::lTEAreaId;
    lteId.lTEAreaId.refMCC = 310;
    // The string is 29 bits wide, but only 28 bits of the cell value count: 0xF0123456 masked to
    // 28 bits is 0x0123456. A 29-bit mask would leave 0x10123456 and the row would fail.
    lteId.lTEAreaId.refCI = uper::BitString::fromValue(0x0123456, 29);
    ulp::AreaId wlanId;
    wlanId.kind = ulp::AreaId::Kind::wLANAreaId;
    wlanId.wLANAreaId.apMACAddress = uper::BitString::fromValue(0x000102030405, 48);
    ulp::AreaId hrpd;
    hrpd.kind = ulp::AreaId::Kind::hRPDAreaId;
    std::vector<uint8_t> sector(16);
    for (int i = 0; i < 16; ++i) {
        sector[i] = static_cast<uint8_t>(0xA0 + i);
    }
    hrpd.hRPDAreaId.refSECTORID = uper::BitString::fromBytes(sector, 128);
    LxSuplLocationId hrpdCell;
    hrpdCell.kind = LXSUPL_CELL_INFO_HRPD;
    hrpdCell.hrpd = LxSuplHrpdCell{};
    hrpdCell.hrpd.flags = LxSuplHrpdCell::kSectorId;
    std::copy(sector.begin(), sector.end(), hrpdCell.hrpd.sectorId);
    LxSuplLocationId hrpdOther = hrpdCell;
    // Flips the lowest bit of the last byte, so a comparison that stops before all 16 bytes would
    // wrongly match.
    hrpdOther.hrpd.sectorId[15] ^= 1;
    LxSuplLocationId hrpdNoSector = hrpdCell;
    // The sector bytes stay equal to those of the area id; only the flag says they are absent. The
    // flag therefore has to be tested before the bytes.
    hrpdNoSector.hrpd.flags = 0;
    LxSuplLocationId umb;
    umb.kind = LXSUPL_CELL_INFO_UMB;
    umb.umb = LxSuplUmbCell{};
    std::copy(sector.begin(), sector.end(), umb.umb.sectorId);
    umb.umb.mcc = 440;
    umb.umb.mnc = 10;
    ulp::AreaId umbAny;
    umbAny.kind = ulp::AreaId::Kind::uMBAreaId;
    ulp::AreaId umbSector = umbAny;
    umbSector.uMBAreaId.refMCC = 440;
    umbSector.uMBAreaId.refSECTORID = uper::BitString::fromBytes(sector, 128);
    ulp::AreaId umbOtherMnc = umbSector;
    // MCC and sector still agree with the cell, so the MNC alone, 11 against 10, must cause the
    // mismatch.
    umbOtherMnc.uMBAreaId.refMNC = 11;
    LxSuplLocationId wimax;
    wimax.kind = LXSUPL_CELL_INFO_WIMAX;
    wimax.wimax = LxSuplWimaxCell{};
    const uint8_t msb[3] = {0x12, 0x34, 0x56};
    const uint8_t lsb[3] = {0xAB, 0xCD, 0xEF};
    std::copy(lsb, lsb + 3, wimax.wimax.bsIdLsb);
    ulp::AreaId wimaxLsb;
    wimaxLsb.kind = ulp::AreaId::Kind::wiMAXAreaId;
    wimaxLsb.wiMAXAreaId.bsIDLSB = uper::BitString::fromValue(0xABCDEF, 24);
    ulp::AreaId wimaxBoth = wimaxLsb;
    wimaxBoth.wiMAXAreaId.bsIDMSB = uper::BitString::fromValue(0x123456, 24);
    LxSuplLocationId wimaxWithMsb = wimax;
    wimaxWithMsb.wimax.flags = LxSuplWimaxCell::kBsIdMsb;
    std::copy(msb, msb + 3, wimaxWithMsb.wimax.bsIdMsb);
    LxSuplLocationId wimaxOtherMsb = wimaxWithMsb;
    // The LSB half still matches, so this cell is refused only if the MSB half is really compared
    // once its flag is set.
    wimaxOtherMsb.wimax.bsIdMsb[0] = 0x99;

    struct Case {
        const char* name;
        ulp::AreaId id;
        // Points at the local cells above, which outlive the table.
        const LxSuplLocationId* cell;
        bool match;
    };
    const Case cases[] = {
        {"gsm, all fields optional", gsmId({}, {}), &gsm, true},
        {"gsm, same mcc and ci", gsmId(262, 20), &gsm, true},
        {"gsm, other ci", gsmId(262, 21), &gsm, false},
        {"gsm id against a cdma cell", gsmId({}, {}), &cdma, false},
        {"cdma, sid only", cdmaSid, &cdma, true},
        {"cdma, other nid", cdmaOther, &cdma, false},
        {"lte, 28-bit cell identity", lteId, &lte, true},
        {"wlan, same address", wlanId, &wlan, true},
        {"hrpd id against a gsm cell", hrpd, &gsm, false},
        {"hrpd, same sector", hrpd, &hrpdCell, true},
        {"hrpd, other sector", hrpd, &hrpdOther, false},
        {"hrpd, the cell has no sector id", hrpd, &hrpdNoSector, false},
        {"umb, no fields", umbAny, &umb, true},
        {"umb, same mcc and sector", umbSector, &umb, true},
        {"umb, other mnc", umbOtherMnc, &umb, false},
        {"umb id against an hrpd cell", umbAny, &hrpdCell, false},
        {"wimax, lsb only", wimaxLsb, &wimax, true},
        {"wimax, msb compared only when both carry it", wimaxBoth, &wimax, true},
        {"wimax, same msb", wimaxBoth, &wimaxWithMsb, true},
        {"wimax, other msb", wimaxBoth, &wimaxOtherMsb, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LxSuplAreaEvent::AreaIdMatches(c.id, *c.cell), c.match);
    }
}

// Holds one session with a known fix, plus helpers to store area triggers and to see whether a
// report went out.
class AreaFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        LxSuplLog::SetSink(&host);
        mgr = std::make_unique<LxSupl10Mgr>(view, adapter, owner, &state);
        // In SET-based mode the evaluation uses the fix passed to OnPosition below; the
        // SET-assisted test overrides this mode.
        mgr->posMethod = ulp::PosMethod::agpsSETbased;
        LxSuplEnginePosition fix;
        fix.position.latitude = 48.0;
        fix.position.longitude = 11.0;
        mgr->OnPosition(&fix);
    }
    void TearDown() override {
        // The manager goes first, while the log sink and the objects it was built with still
        // exist. The sink is then cleared because it is static and would otherwise point at a
        // destroyed host after the test.
        mgr.reset();
        LxSuplLog::SetSink(nullptr);
    }
    // Tests call this repeatedly on one manager and rely on the new list replacing the previous
    // one.
    void Areas(ulp::AreaEventType type, std::vector<ulp::GeographicTargetArea> areas) {
        ulp::TriggerParams params;
        params.kind = ulp::TriggerParams::Kind::areaEventParams;
        params.areaEventParams.areaEventType = type;
        params.areaEventParams.geographicTargetAreaList = std::move(areas);
        mgr->KeepTriggerParams(params);
    }
    static ulp::GeographicTargetArea CircleArea(double lat, double lon, int radius) {
        ulp::GeographicTargetArea a;
        a.circularArea = Circle(lat, lon, radius);
        return a;
    }
    static ulp::GeographicTargetArea Ellipse() {
        ulp::GeographicTargetArea a;
        a.kind = ulp::GeographicTargetArea::Kind::ellipticalArea;
        return a;
    }
    // Looks only at the last message written, after making sure there is one. An earlier report
    // still counts, so a test that evaluates twice must clear host.writes in between.
    bool Reported() const {
        return !host.writes.empty() && host.LastWritten().message.kind == Kind::msSUPLREPORT;
    }

    class Owner : public LxSuplSessionOwner {
        void OnSessionDestroyed() override {}
    } owner;
    FakeHost host;
    // Refers to host, so it must be declared after it.
    LxSuplHostView view{host};
    FakeAdapter adapter;
    RecordingState state;
    std::unique_ptr<LxSupl10Mgr> mgr;
};

TEST_F(AreaFixture, target_area_lists) {
    using T = ulp::AreaEventType;
    struct Case {
        const char* name;
        T type;
        std::vector<ulp::GeographicTargetArea> areas;
        bool reported;
    };
    // Areas are taken in list order and the first one that settles the question ends the
    // evaluation, which is why swapping ellipse and circle changes the result. For inside and
    // entering, one circle holding the fix is enough; for outside and leaving, one circle not
    // holding it is enough. The circle at 50.0 is about 222 km away, so it reports, while 48.0005
    // is only about 56 m away, within 100 m, so both circles hold the fix and nothing is sent.
    const Case cases[] = {
        {"inside the circle", T::insideArea, {CircleArea(48.005, 11.0, 1000)}, true},
        {"an ellipse first stops the evaluation",
         T::insideArea,
         {Ellipse(), CircleArea(48.005, 11.0, 1000)},
         false},
        {"the circle first reports",
         T::enteringArea,
         {CircleArea(48.005, 11.0, 1000), Ellipse()},
         true},
        {"outside: the second circle does not hold it",
         T::outsideArea,
         {CircleArea(48.0, 11.0, 100), CircleArea(50.0, 11.0, 100)},
         true},
        {"leaving: every circle holds it",
         T::leavingArea,
         {CircleArea(48.0, 11.0, 100), CircleArea(48.0005, 11.0, 100)},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.writes.clear();
        Areas(c.type, c.areas);
        LxSuplAreaEvent::EvaluateTargetAreas(*mgr);
        EXPECT_EQ(Reported(), c.reported);
    }
    // Checked once after the loop, since only the writes are cleared between cases.
    EXPECT_TRUE(host.Logged("GeographicTargetArea_ellipticalArea is not supported"));
}

TEST_F(AreaFixture, the_report_carries_the_tested_position) {
    Areas(ulp::AreaEventType::insideArea, {CircleArea(48.005, 11.0, 1000)});
    LxSuplAreaEvent::EvaluateTargetAreas(*mgr);
    ASSERT_TRUE(Reported());
    const auto& list = host.LastWritten().message.msSUPLREPORT.reportDataList;
    ASSERT_TRUE(list.has_value());
    ASSERT_TRUE((*list)[0].positionData.has_value());
    LxSuplEnginePosition back;
    LxSuplConv::FromUlpPosition((*list)[0].positionData->position, back);
    // One encoded latitude step is about 0.00001 degrees, so the tolerance absorbs rounding yet
    // still tells the fix at 48.0 from the circle centre at 48.005.
    EXPECT_NEAR(back.position.latitude, 48.0, 1e-4);
}

TEST_F(AreaFixture, set_assisted_tests_the_last_position_of_the_slp_report) {
    mgr->posMethod = ulp::PosMethod::agpsSETassisted;
    // Both the fix from SetUp and the first report entry lie at 48.0, 11.0, far outside this
    // circle. A report can therefore only come from the last entry, at 10.0, 10.0.
    Areas(ulp::AreaEventType::insideArea, {CircleArea(10.0, 10.0, 1000)});
    auto reportData = [](double lat, double lon) {
        ulp::ReportData d;
        ulp::PositionData pd;
        LxSuplEnginePosition p;
        p.position.latitude = lat;
        p.position.longitude = lon;
        LxSuplConv::ToUlpPosition(p, pd.position);
        d.positionData = pd;
        return d;
    };
    ulp::UlpMessage& m = mgr->Pdu().message;
    m.kind = Kind::msSUPLREPORT;
    m.msSUPLREPORT.reportDataList =
        std::vector<ulp::ReportData>{reportData(48.0, 11.0), reportData(10.0, 10.0)};
    LxSuplAreaEvent::EvaluateTargetAreas(*mgr);
    EXPECT_TRUE(Reported());

    host.writes.clear();
    // The message is filled in again so that the second evaluation starts from a received report,
    // whatever the first one left in the PDU.
    m.kind = Kind::msSUPLREPORT;
    ulp::ReportData failed;
    failed.resultCode = ulp::ResultCode::noposition;
    // The last entry has a result code but no position. The evaluation must not fall back to the
    // earlier entry, which lies inside the circle.
    m.msSUPLREPORT.reportDataList = std::vector<ulp::ReportData>{reportData(10.0, 10.0), failed};
    LxSuplAreaEvent::EvaluateTargetAreas(*mgr);
    EXPECT_FALSE(Reported());
}

TEST_F(AreaFixture, a_session_without_area_events_reports_nothing) {
    // Left at its default kind with no area list, so both evaluators must return without sending.
    // The check is on host.writes itself because Reported() would overlook a message of another
    // kind.
    ulp::TriggerParams periodic;
    mgr->KeepTriggerParams(periodic);
    LxSuplAreaEvent::EvaluateTargetAreas(*mgr);
    LxSuplAreaEvent::EvaluateAreaIds(*mgr);
    EXPECT_TRUE(host.writes.empty());
}

}  // namespace
}  // namespace velmora
