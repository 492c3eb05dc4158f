/*
 * Checks the position computed from a radio report and a set of cells with known places. The
 * fixture wires a fake source into a context; a test puts cells into the source, builds a report
 * and calls ComputeCellPosition, then reads the result, the towers left in the context and the
 * log. The serving cell comes first: unless it is known there is no position, and it also decides
 * which neighbours are near enough to count. The result is the mean of the accepted towers with a
 * fixed radius of 3000 m.
 */
#include <gtest/gtest.h>

#include "location_service/library/positioning/LbsPosContext.h"
#include "location_service/tests/FakeLbsHost.h"
#include "location_service/tests/FakeLbsPosSource.h"

namespace {

constexpr uint16_t kMcc = 244;
constexpr uint16_t kMnc = 5;
constexpr uint16_t kLac = 100;

// The identity serves to find a serving cell, while arfcn and bsic are what a neighbour in a GSM
// report is matched by, so both are marked present. The uncertainty of 500 m must not show up in a
// result, which has 3000 m.
LbsCellMeas GsmCell(uint16_t ci, uint16_t arfcn, uint8_t bsic, double latitude, double longitude,
                    uint16_t mnc = kMnc) {
    LbsCellMeas c;
    c.type = kLbsRadioGsm;
    c.present = LbsCellMeas::kIdentityPresent | LbsCellMeas::kArfcnBsicPresent;
    c.mcc = kMcc;
    c.mnc = mnc;
    c.lac = kLac;
    c.ci = ci;
    c.arfcn = arfcn;
    c.bsic = bsic;
    c.positionFlags = LbsFix::kAltitudeValid | LbsFix::kUncertaintyValid;
    c.latitude = latitude;
    c.longitude = longitude;
    c.altitude = 30;
    c.uncertainty = 500;
    return c;
}

// The psc plays the part that arfcn and bsic play for GSM: a measured neighbour is matched by it.
LbsCellMeas WcdmaCell(uint32_t ucid, uint16_t psc, double latitude, double longitude) {
    LbsCellMeas c;
    c.type = kLbsRadioWcdma;
    c.present = LbsCellMeas::kIdentityPresent | LbsCellMeas::kPscPresent;
    c.mcc = kMcc;
    c.mnc = kMnc;
    c.ucid = ucid;
    c.psc = psc;
    c.latitude = latitude;
    c.longitude = longitude;
    return c;
}

// A GSM report: serving cell ci 1 on arfcn 10 bsic 1, and NMR entries.
LbsRilRecord GsmReport(std::initializer_list<LbsRilRecord::NmrElement> nmr) {
    LbsRilRecord r;
    r.servingCellCount = 1;
    LbsRilCell& s = r.servingCells[0];
    s.type = kLbsRadioGsm;
    s.mcc = kMcc;
    s.mnc = kMnc;
    s.lac = kLac;
    s.ci = 1;
    s.gsmPresent = LbsRilCell::kArfcnPresent | LbsRilCell::kBsicPresent;
    s.arfcn = 10;
    s.bsic = 1;
    r.presence = LbsRilRecord::kNmrPresent;
    // Entries are arfcn, bsic and rxLev in this order. The count grows with each copy and is not
    // checked against the size of the array, so keep the lists short.
    for (const auto& e : nmr) r.nmr[r.nmrCount++] = e;
    return r;
}

// Holds what one computation needs. The context sees cells that a test adds to the source after
// construction, so it refers to this very object, and the source has to be declared before it.
struct Fixture {
    FakeLbsHost host;
    FakeLbsPosSource source;
    LbsPosContext context{source};
    LbsPosition out;
    int32_t Compute(const LbsRilRecord& r) { return ComputeCellPosition(&context, &r, &out); }
};

// Both neighbours are known and strong, yet the result is -6 with no towers, because nothing can
// be checked for distance without the place of the serving cell.
TEST(ComputeCellPosition, an_unknown_serving_cell_gives_no_position_even_with_known_neighbours) {
    Fixture f;
    f.source.cells = {GsmCell(2, 20, 2, 60.01, 24.01), GsmCell(3, 30, 3, 60.02, 24.02)};
    EXPECT_EQ(f.Compute(GsmReport({{20, 2, 40}, {30, 3, 35}})), -6);
    EXPECT_EQ(f.context.towerCount, 0u);
    EXPECT_EQ(f.context.noCellKnown, 1);
    EXPECT_EQ(f.out.valid, 0);
    EXPECT_TRUE(f.host.Logged("NMR: Not found primary cell 244-5-100-1"));
    EXPECT_TRUE(f.host.Logged("FAILURE: No data to process"));
}

TEST(ComputeCellPosition, a_lone_known_serving_cell_gives_its_own_position_with_3000_m) {
    Fixture f;
    // 60.5 and 24.25 are exact in single precision, so rounding to float on the way cannot upset
    // the comparison.
    f.source.cells = {GsmCell(1, 10, 1, 60.5, 24.25)};
    ASSERT_EQ(f.Compute(GsmReport({{20, 2, 40}})), 0);
    EXPECT_EQ(f.context.towerCount, 1u);
    EXPECT_EQ(f.context.noCellKnown, 0);
    EXPECT_FLOAT_EQ(static_cast<float>(f.out.latitude), 60.5f);
    EXPECT_FLOAT_EQ(static_cast<float>(f.out.longitude), 24.25f);
    EXPECT_EQ(f.out.altitude, 30);
    EXPECT_EQ(f.out.horizontalUncertainty, 3000u);
    EXPECT_DOUBLE_EQ(f.out.quality, 300.0);
    EXPECT_EQ(f.out.valid, 1);
    // Horizontal uncertainty and the modelled-uncertainty bit; nothing else.
    EXPECT_EQ(f.out.flags, 0x0A);
    EXPECT_TRUE(f.host.Logged("NMR: Skip neighbor cell arfcn 20 bsic 2"));
}

// Three places with equal weight: (60.00 + 60.03 + 60.06) / 3 = 60.03 and (24.00 + 24.06 + 24.03)
// / 3 = 24.03. The levels 40 and 35 differ but do not pull the mean.
TEST(ComputeCellPosition, known_neighbours_enter_the_plain_mean_and_the_radius_stays_3000_m) {
    Fixture f;
    f.source.cells = {GsmCell(1, 10, 1, 60.00, 24.00), GsmCell(2, 20, 2, 60.03, 24.06),
                      GsmCell(3, 30, 3, 60.06, 24.03)};
    // The serving cell heard again in the list is not a second tower.
    ASSERT_EQ(f.Compute(GsmReport({{20, 2, 40}, {10, 1, 30}, {30, 3, 35}})), 0);
    ASSERT_EQ(f.context.towerCount, 3u);
    EXPECT_NEAR(f.out.latitude, 60.03, 1e-5);
    EXPECT_NEAR(f.out.longitude, 24.03, 1e-5);
    EXPECT_EQ(f.out.horizontalUncertainty, 3000u);
    // The serving cell met at rxLev 30 is raised to the strongest entry (40) - 105.
    EXPECT_EQ(f.context.towers[0].signalDbm, 40 - 105);
    // A neighbour is converted with its own offset: 40 - 110 = -70 dBm, against -65 dBm for the
    // serving cell at the same level.
    EXPECT_EQ(f.context.towers[1].signalDbm, 40 - 110);
}

// The limit of 0.08 degree applies to latitude and longitude separately, and a rejected neighbour
// leaves the serving cell as the only tower. The call still succeeds with the place of the serving
// cell.
TEST(ComputeCellPosition, neighbours_far_from_the_serving_cell_or_of_mnc_748_are_never_used) {
    struct Case {
        const char* name;
        LbsCellMeas neighbour;
    };
    const Case cases[] = {
        {"0.081 degree north", GsmCell(2, 20, 2, 60.081, 24.0)},
        {"0.081 degree east", GsmCell(2, 20, 2, 60.0, 24.081)},
        {"mnc 748", GsmCell(2, 20, 2, 60.01, 24.01, 748)},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.source.cells = {GsmCell(1, 10, 1, 60.0, 24.0), c.neighbour};
        ASSERT_EQ(f.Compute(GsmReport({{20, 2, 40}})), 0) << c.name;
        EXPECT_EQ(f.context.towerCount, 1u) << c.name;
        EXPECT_DOUBLE_EQ(f.out.latitude, static_cast<float>(60.0)) << c.name;
    }
    // Within 0.08 degree the same neighbour counts; a second match behind a
    // rejected one is still found.
    Fixture f;
    // Cells 2 and 4 share arfcn 20 and bsic 2. Cell 2 lies a whole degree away and is passed over,
    // and cell 4, 0.07 degree off in both directions, is taken; ending the search at the first
    // match would lose it.
    f.source.cells = {GsmCell(1, 10, 1, 60.0, 24.0), GsmCell(2, 20, 2, 61.0, 24.0),
                      GsmCell(4, 20, 2, 60.07, 24.07)};
    ASSERT_EQ(f.Compute(GsmReport({{20, 2, 40}})), 0);
    ASSERT_EQ(f.context.towerCount, 2u);
    EXPECT_EQ(f.context.towers[1].ci, 4u);
}

// Offers more known cells than the context has room for. The serving cell must keep its slot at
// index 0, and the surplus is dropped without making the call fail.
TEST(ComputeCellPosition, a_wcdma_serving_cell_runs_its_pass_first_and_towers_stop_at_50) {
    Fixture f;
    f.source.cells.push_back(WcdmaCell(7000, 300, 60.0, 24.0));
    LbsRilRecord r;
    r.servingCellCount = 1;
    LbsRilCell& s = r.servingCells[0];
    s.type = kLbsRadioWcdma;
    s.mcc = kMcc;
    s.mnc = kMnc;
    s.ucid = 7000;
    s.measurementMode = LbsRilCell::kModeFdd;
    s.psc = 300;
    r.presence = LbsRilRecord::kMeasuredResultsPresent;
    r.measuredResultsCount = 3;
    // Runs on across all three lists, so each measured cell gets a psc of its own and matches its
    // own source entry.
    uint16_t psc = 1;
    for (uint32_t e = 0; e < 3; ++e) {
        auto& results = r.measuredResults[e];
        results.cellCount = LbsRilRecord::kMaxMeasuredCells;
        for (auto& cell : results.cells) {
            cell.mode = LbsRilCell::kModeFdd;
            cell.fddPresent = LbsRilRecord::CellMeasuredResults::kRscpPresent;
            cell.rscp = 50;
            cell.primaryScramblingCode = psc;
            // Steps of 0.0001 degree keep the neighbours well within 0.08 degree of the serving
            // cell, so the tower limit is what stops them and not the distance.
            f.source.cells.push_back(WcdmaCell(8000 + psc, psc, 60.0 + psc * 1e-4, 24.0));
            ++psc;
        }
    }
    ASSERT_EQ(f.Compute(r), 0);
    EXPECT_EQ(f.context.towerCount, LbsPosContext::kMaxTowers);
    EXPECT_EQ(f.context.towers[0].ci, 7000u);
    EXPECT_EQ(f.context.towers[0].source, LbsTower::kSourceWcdma);
    // WCDMA levels use an offset of 116: 50 becomes -66 dBm.
    EXPECT_EQ(f.context.towers[1].signalDbm, 50 - 116);
    EXPECT_EQ(f.out.horizontalUncertainty, 3000u);
}

// Each of the three pointers is checked, and leaving out any one of them gives -2 before a
// position is computed.
TEST(ComputeCellPosition, missing_arguments_give_minus_2) {
    Fixture f;
    const LbsRilRecord r;
    EXPECT_EQ(ComputeCellPosition(nullptr, &r, &f.out), -2);
    EXPECT_EQ(ComputeCellPosition(&f.context, nullptr, &f.out), -2);
    EXPECT_EQ(ComputeCellPosition(&f.context, &r, nullptr), -2);
    EXPECT_TRUE(f.host.Logged("****VBNCP: return -1"));
}

}  // namespace
