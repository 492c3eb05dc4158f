#include "gpsd/lbs/LbsLxEngineImpl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/frame/LxRequest.h"
#include "engine/navigation/LxExtSensSlog.h"
#include "engine/requests/LxPeFixReport.h"
#include "gpsd/tests/EngineDouble.h"

namespace velmora {
namespace {

// Keeps the records the library's calls arrive with.
class RecordsEngine : public testing::NullEngine {
  public:
    uint32_t SetAsstTime(const LxAsstTimeRecord* time, uint32_t uncertaintyMs) override {
        times.push_back(*time);
        timeUncertainties.push_back(uncertaintyMs);
        return 1;
    }
    uint32_t SetAsstPos(const LxAsstPosRecord* position, int32_t word) override {
        positions.push_back(*position);
        posWords.push_back(word);
        return 1;
    }
    uint32_t SetAsstEph(const LxAsstEphRecord* eph) override {
        ephs.push_back(*eph);
        return 1;
    }
    uint32_t SetExtSensInfo(const LxExtSensList* list) override {
        extCounts.push_back(list->count);
        for (uint32_t i = 0; i < list->count; ++i) ext.push_back(list->records[i]);
        return 1;
    }
    uint32_t StartRequest(LxRequest* request) override {
        started.push_back(request);
        return 1;
    }
    uint32_t StopAllRequests(uint8_t immediate) override {
        calls.push_back("StopAllRequests " + std::to_string(immediate));
        return 1;
    }
    void Tick() override { calls.push_back("Tick"); }
    void Shutdown(uint32_t word) override { calls.push_back("Shutdown " + std::to_string(word)); }

    std::vector<LxAsstTimeRecord> times;
    std::vector<uint32_t> timeUncertainties;
    std::vector<LxAsstPosRecord> positions;
    std::vector<int32_t> posWords;
    std::vector<LxAsstEphRecord> ephs;
    std::vector<uint32_t> extCounts;
    std::vector<LxExtSensData> ext;
    std::vector<LxRequest*> started;
    std::vector<std::string> calls;
};

LxPeFixReport SampleReport() {
    LxPeFixReport r{};
    r.utc.year = 2026;
    r.utc.month = 12;
    r.utc.day = 27;
    r.utc.hour = 7;
    r.utc.minute = 41;
    r.utc.second = 35;
    r.utc.millisecond = 250;
    r.utc.microsecond = 17;
    r.gpsTime.week = 2399;
    r.gpsTime.msOfWeek = 113713250;
    r.gpsTime.usOfMs = 321;
    r.gpsTime.uncUs = 4500;
    r.fixValid = 1;
    r.latitudeDeg = 60.170001;
    r.longitudeDeg = 24.940002;
    r.altitudeM = 31.5;
    r.estimatedAccuracyM = 8.25;
    r.altitudeAccuracyM = 14.75;
    r.hdop = 1.3;
    r.speedValid = 1;
    r.speedKnots = 3.5;
    r.courseValid = 0;
    r.courseDeg = 271.0;
    r.svCount = 2;
    r.svs[0] = {1, 0, 5, LX_PE_GNSS_GPS, 5, 45, 120, 42, -130, -200, 415, -1305};
    r.svs[1] = {0, 0, 66, LX_PE_GNSS_GLONASS, 2, -3, 359, 0, -160, -161, 0, -1600};
    r.usedMasks[LX_PE_GNSS_GPS] = 1u << 4;
    r.usedMasks[LX_PE_GNSS_GLONASS] = 1u << 1;
    r.usedMasks[LX_PE_GNSS_QZSS] = 0x80000000u;
    return r;
}

TEST(LbsLxEngineImpl, a_fix_report_becomes_the_library_fix_status_field_by_field) {
    const LxPeFixReport r = SampleReport();
    const LbsLxFixStatus s = LbsLxEngineImpl::ToFixStatus(r);
    struct Row {
        const char* field;
        double got;
        double want;
    };
    const Row rows[] = {
        {"week", double(s.time.first), 2399},
        {"year", double(s.time.dateTime[0]), 2026},
        {"month", double(s.time.dateTime[1]), 12},
        {"day", double(s.time.dateTime[2]), 27},
        {"hour", double(s.time.dateTime[3]), 7},
        {"minute", double(s.time.dateTime[4]), 41},
        {"second", double(s.time.dateTime[5]), 35},
        {"millisecond", double(s.time.dateTime[6]), 250},
        {"microsecond", double(s.time.dateTime[7]), 17},
        {"ms of week", double(s.time.second), 113713250},
        {"us of ms", double(s.time.third), 321},
        {"time uncertainty", double(s.time.fourth), 4500},
        {"valid", double(s.valid), 1},
        {"latitude", s.latitude, 60.170001},
        {"longitude", s.longitude, 24.940002},
        {"altitude", s.altitude, 31.5},
        {"horizontal", s.horizontalUncertainty, 8.25},
        {"vertical", s.verticalUncertainty, 14.75},
        {"quality", s.quality, 1.3},
        {"speed", s.speedKnots, 3.5},
        {"speed valid", double(s.speedValid), 1},
        {"heading", s.heading, 271.0},
        {"heading valid", double(s.headingValid), 0},
        {"satellites", double(s.satelliteCount), 2},
        {"sv0 signal", double(s.satellites[0].signal), 1},
        {"sv0 constellation", double(s.satellites[0].constellation), 0},
        {"sv0 number", double(s.satellites[0].number), 5},
        {"sv1 constellation", double(s.satellites[1].constellation), 2},
        {"sv1 number", double(s.satellites[1].number), 2},
        {"sv1 elevation", double(int16_t(s.satellites[1].values[0])), -3},
        {"sv1 azimuth", double(s.satellites[1].values[1]), 359},
        {"sv0 snr", double(s.satellites[0].values[2]), 42},
        {"sv0 level", double(int16_t(s.satellites[0].values[3])), -130},
        {"sv0 current level", double(int16_t(s.satellites[0].values[4])), -200},
        {"sv0 current cn0", double(s.satellites[0].values[5]), 415},
        {"sv1 current level x10", double(int16_t(s.satellites[1].values[6])), -1600},
        {"gps used", double(s.usedInFix[0]), 1u << 4},
        {"glonass used", double(s.usedInFix[2]), 1u << 1},
        {"qzss used", double(s.usedInFix[3]), 0x80000000u},
    };
    for (const Row& row : rows) EXPECT_EQ(row.got, row.want) << row.field;
}

TEST(LbsLxEngineImpl, a_satellite_count_outside_the_report_list_is_cut_to_it) {
    const struct {
        int16_t count;
        uint32_t want;
    } cases[] = {{-1, 0},
                 {0, 0},
                 {LxPeFixReport::kMaxSvs, LxPeFixReport::kMaxSvs},
                 {LxPeFixReport::kMaxSvs + 1, LxPeFixReport::kMaxSvs},
                 {32767, 28}};
    for (const auto& c : cases) {
        LxPeFixReport r = SampleReport();
        r.svCount = c.count;
        EXPECT_EQ(LbsLxEngineImpl::ToFixStatus(r).satelliteCount, c.want) << c.count;
    }
}

TEST(LbsLxEngineImpl, an_ephemeris_lands_in_the_engine_words_around_the_reserved_block) {
    LbsLxEphemeris e;
    e.satelliteId = 17;
    for (uint32_t i = 0; i < LbsLxEphemeris::kFields; ++i) e.fields[i] = 100 + i;
    e.fields[6] = static_cast<uint32_t>(-12);  // Tgd is signed
    LxAsstEphRecord r;
    ASSERT_TRUE(LbsLxEngineImpl::ToEphRecord(e, &r));
    // The engine reads the record as its raw broadcast ephemeris.
    const struct {
        const char* field;
        uint32_t word;
        uint32_t want;
    } rows[] = {
        {"sv index", 0, 16},     {"from orbit file", 1, 0}, {"unused", 2, 0},
        {"codes on L2", 3, 100}, {"ura", 4, 101},           {"health", 5, 102},
        {"iodc", 6, 103},        {"L2 P data", 7, 104},     {"reserved 1", 8, 105},
        {"reserved 2", 9, 0},    {"reserved 4", 11, 0},     {"tgd", 12, uint32_t(-12)},
        {"toc", 13, 107},        {"af0", 16, 110},          {"crs", 17, 111},
        {"sqrt A", 23, 117},     {"toe", 24, 118},          {"aodo", 26, 120},
        {"i0", 30, 124},         {"omega", 32, 126},        {"idot", 34, 128},
    };
    for (const auto& row : rows) EXPECT_EQ(r.words[row.word], row.want) << row.field;
}

TEST(LbsLxEngineImpl, an_ephemeris_of_no_gps_satellite_never_reaches_the_engine) {
    RecordsEngine engine;
    LbsLxEngineImpl impl;
    impl.Bind(&engine);
    for (uint32_t id : {0u, 33u, 0xFFFFFFFFu}) {
        LbsLxEphemeris e;
        e.satelliteId = id;
        impl.SetAsstEph(e);
    }
    EXPECT_TRUE(engine.ephs.empty());
    LbsLxEphemeris e;
    e.satelliteId = 32;
    impl.SetAsstEph(e);
    ASSERT_EQ(engine.ephs.size(), 1u);
    EXPECT_EQ(engine.ephs[0].words[0], 31u);
}

TEST(LbsLxEngineImpl, a_network_position_becomes_the_engine_external_position_sample) {
    RecordsEngine engine;
    LbsLxEngineImpl impl;
    impl.Bind(&engine);
    LbsLxExtSensList list;
    list.count = 1;
    LbsLxExtSensEntry& e = list.entries[0];
    e.source = LbsLxExtSensEntry::kSourceNetwork;
    e.kind = LbsLxExtSensEntry::kKindPosition;
    e.one = 1;
    e.latitude = 60.5;
    e.longitude = 25.25;
    e.altitude = -1.0;
    e.horizontalUncertainty[0] = 120.0;
    e.horizontalUncertainty[1] = 120.0;
    e.verticalUncertainty = -1.0;
    e.closing = LbsLxExtSensEntry::kClosing;
    impl.SetExtSensInfo(list);
    ASSERT_EQ(engine.extCounts, std::vector<uint32_t>{1});
    const LxExtSensData& r = engine.ext[0];
    EXPECT_EQ(lxsens::Type(r), 10u);
    EXPECT_EQ(lxsens::HeaderKind(r), lxsens::kHeaderKindPlain);
    EXPECT_EQ(lxsens::Samples(r), 1u);
    const struct {
        const char* field;
        uint32_t offset;
        double want;
    } rows[] = {{"latitude", 8, 60.5},      {"longitude", 16, 25.25}, {"altitude", 24, -1.0},
                {"uncertainty", 40, 120.0}, {"second", 48, 120.0},    {"third", 56, 0.0},
                {"vertical", 64, -1.0}};
    for (const auto& row : rows) EXPECT_EQ(lxsens::F64(r, 0, row.offset), row.want) << row.field;
    EXPECT_EQ(lxsens::U32(r, 0, 72), 3u);

    // A count the library's one-entry list cannot hold is not believed.
    list.count = 5;
    impl.SetExtSensInfo(list);
    EXPECT_EQ(engine.extCounts.back(), 1u);
    list.count = 0;
    impl.SetExtSensInfo(list);
    EXPECT_EQ(engine.extCounts.size(), 2u);
}

TEST(LbsLxEngineImpl, time_position_and_control_calls_reach_the_engine) {
    RecordsEngine engine;
    LbsLxEngineImpl impl;
    impl.Bind(&engine);
    impl.SetAsstTime({2399, 113713250}, 1000);
    impl.SetAsstPos({60.1, 24.9, 12.0, 300.0, 50.0}, 0);
    impl.StopAllRequests(0);
    impl.Tick();
    impl.Shutdown(0);
    ASSERT_EQ(engine.times.size(), 1u);
    EXPECT_EQ(engine.times[0].week, 2399);
    EXPECT_EQ(engine.times[0].msOfWeek, 113713250u);
    EXPECT_EQ(engine.times[0].subMsNs, 0u);
    EXPECT_EQ(engine.times[0].svCount, 0);
    EXPECT_EQ(engine.timeUncertainties[0], 1000u);
    ASSERT_EQ(engine.positions.size(), 1u);
    const LxAsstPosRecord& p = engine.positions[0];
    EXPECT_EQ(p.latitudeDeg, 60.1);
    EXPECT_EQ(p.longitudeDeg, 24.9);
    EXPECT_EQ(p.altitudeM, 12.0);
    EXPECT_EQ(p.horizontalAccuracyM, 300.0);
    EXPECT_EQ(p.verticalAccuracyM, 50.0);
    EXPECT_EQ(engine.posWords[0], 0);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"StopAllRequests 0", "Tick", "Shutdown 0"}));
}

std::vector<LbsLxFixStatus> g_fixes;
void KeepFix(const LbsLxFixStatus* status) {
    g_fixes.push_back(*status);
}

TEST(LbsLxEngineImpl, without_an_engine_every_call_is_dropped) {
    LbsLxEngineImpl impl;
    impl.SetAsstTime({1, 2}, 1000);
    impl.SetAsstPos({}, 0);
    LbsLxEphemeris e;
    e.satelliteId = 3;
    impl.SetAsstEph(e);
    LbsLxExtSensList list;
    list.count = 1;
    impl.SetExtSensInfo(list);
    impl.StartRequest(nullptr);
    impl.StopAllRequests(0);
    impl.Tick();
    impl.Shutdown(0);
    g_fixes.clear();
    impl.OnFixReport(SampleReport());
    EXPECT_TRUE(g_fixes.empty()) << "no callback: no fix";

    // Dropped, not held back: an engine bound later sees only what follows.
    RecordsEngine engine;
    impl.Bind(&engine);
    EXPECT_TRUE(engine.calls.empty());
    impl.Tick();
    EXPECT_EQ(engine.calls, std::vector<std::string>{"Tick"});
    impl.SetOnFixStatus(KeepFix);
    impl.OnFixReport(SampleReport());
    EXPECT_EQ(g_fixes.size(), 1u);
}

TEST(LbsLxEngineImpl, fixes_of_a_periodic_request_reach_the_library_callback) {
    g_fixes.clear();
    RecordsEngine engine;
    LbsLxEngineImpl impl;
    impl.Bind(&engine);
    LxRequest* request = impl.MakePosReqPeriodic(2000, -1, 75, KeepFix);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->periodMs, 2000u);
    EXPECT_EQ(request->accuracyM, 75);
    EXPECT_EQ(request->timeoutSec, LxRequest::kNoTimeout);
    impl.StartRequest(request);
    EXPECT_EQ(engine.started, std::vector<LxRequest*>{request});
    ASSERT_NE(request->onResponse, nullptr);
    const LxPeFixReport report = SampleReport();
    request->onResponse(request, &report);
    ASSERT_EQ(g_fixes.size(), 1u);
    EXPECT_EQ(g_fixes[0].latitude, 60.170001);
    EXPECT_EQ(g_fixes[0].satelliteCount, 2u);
    LxRequest::Destroy(request);

    // The engine's own fixes go to the callback the library installed.
    impl.SetOnFixStatus(KeepFix);
    impl.OnFixReport(report);
    EXPECT_EQ(g_fixes.size(), 2u);
}

}  // namespace
}  // namespace velmora
