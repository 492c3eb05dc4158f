// The long-term orbit file read through the engine: its almanacs, UTC and
// GLONASS time parameters, SBAS longitudes and reset command reach the
// managers the position engine holds.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/assistance/GlnsTimeMgr.h"
#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/tests/XeoFileBuilder.h"
#include "engine/frame/LxEngine.h"
#include "engine/frame/LxEngineCallbacks.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/LxEngineImplStd.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/tests/ReqSmDoubles.h"

namespace {

using namespace xeofile;

constexpr uint16_t kWeek = 2300;
constexpr uint32_t kTowS = 180000;
// The test's present in GPS seconds: 2300 * 604800 + 180000 = 1391220000, which fits 32 bits. The
// times in the built file are offsets from it.
constexpr uint32_t kNow = kWeek * 604800u + kTowS;

constexpr uint32_t kTagGen = 0xFFCCFFCC;
constexpr uint32_t kTagGps = 0x00BBCC00;
constexpr uint32_t kTagGlns = 0x00BBDD00;
constexpr uint32_t kTagGpsAlm = 0xAA11AACC;
constexpr uint32_t kTagGlnsAlm = 0xA1ACA1AC;
constexpr uint32_t kTagSbasLon = 0x55BBAA55;
constexpr uint32_t kTagGlnsTime = 0x11114444;
constexpr uint32_t kTagUtc = 0x11113333;
constexpr uint32_t kTagReset = 0xDE100A11;

FakeMe* g_me = nullptr;
std::vector<uint8_t>* g_file = nullptr;

std::vector<std::string>* g_logs = nullptr;

// Opens all log facilities and priorities, so that a failing test has the engine's full account to
// print.
int16_t OnStart(LxEngine*, LxSettings* settings) {
    settings->SetLogFacMask(0xFFFFFFFFu);
    settings->SetLogPriMask(0xFFu);
    return 0;
}
void OnSysLogLine(LxEngine*, const char* line) {
    if (g_logs != nullptr) {
        g_logs->emplace_back(line);
    }
}
void OnStop(LxEngine*, uint32_t, const char*) {}
uint32_t GetTimeMs(LxEngine*) {
    return 1000;
}
// Does nothing while the file is empty, so a read during SetUp feeds no bytes; a test fills file_
// first and then forces a read.
void OnXeoFileRead(LxEngine*, LxXeoFileReader* reader) {
    if (g_file != nullptr && !g_file->empty()) {
        reader->FeedBytes(g_file->data(), static_cast<uint32_t>(g_file->size()));
    }
}
void Parts(LxPosEng*, uint8_t, LxPosEngParts* parts) {
    parts->measEng = g_me;
}

// GPS almanac records of the given indices, the GLONASS one of slot 1 with a
// negative delta-i.
std::vector<uint8_t> GpsAlmBlock(const std::vector<uint32_t>& indices) {
    Bits body(false);
    body.Put(4, 16);
    body.Align();
    // Only the low eight bits of the week are stored: 2300 becomes 252, and the reader has to
    // restore the rest.
    body.Put(kWeek & 0xFF, 8);
    // The count is stored less one in six bits, so two records are written as 1 and the list must
    // hold 1 to 64 indices.
    body.Put(static_cast<int64_t>(indices.size()) - 1, 6);
    body.Align();
    for (uint32_t index : indices) {
        body.Put(index, 6);
        body.Put(1000, 16);   // e
        body.Put(40, 8);      // toa
        body.Put(-300, 16);   // delta-i
        body.Put(-40, 16);    // OMEGA-dot
        body.Put(0, 8);       // health
        // 10560000 / 2048 = 5156.25 m^1/2, a GPS orbit.
        body.Put(10560000, 24);  // sqrt(A), 2^-11
        body.Put(1000, 24);
        body.Put(2000, 24);
        body.Put(3000, 24);
        body.Put(5, 11);
        body.Put(-1, 11);
        // The fields of a record add up to 188 bits; aligning brings that to 192, so the next
        // record starts on a boundary.
        body.Align();
    }
    const std::vector<uint8_t> bytes = body.Bytes();
    // The length goes in front but counts the bytes of the finished body, which is why the body is
    // built first in a writer of its own.
    Bits length(false);
    length.Put(static_cast<int64_t>(bytes.size()), 32);
    std::vector<uint8_t> content = length.Bytes();
    Append(&content, bytes);
    return content;
}

// The caller passes delta-i already encoded: bit 17 is the sign and the 17 bits below it the
// magnitude, not two's complement.
std::vector<uint8_t> GlnsAlmBlock(int32_t deltaISignMagnitude) {
    Bits bits(false);
    bits.Put(1, 8);
    bits.Put(100, 11);  // day
    bits.Put(1, 5);     // slot
    bits.Put(1, 5);     // channel
    bits.Put(-1000, 21);
    bits.Put(5000, 21);
    bits.Put(deltaISignMagnitude, 18);
    bits.Put(-100, 22);
    bits.Put(1, 7);
    bits.Put(100, 15);
    bits.Put(50, 16);
    bits.Put(1, 2);
    bits.Put(3, 10);
    bits.Put(1, 1);
    bits.Put(0, 1);
    return bits.Bytes();
}

std::vector<uint8_t> GlnsTimeBlock() {
    Bits bits(false);
    bits.Put(8, 5);      // N4
    bits.Put(500, 11);   // NT
    bits.Put(-77, 22);   // tau-GPS
    bits.Put(1, 2);      // leap-second notice
    bits.Put(1 << 20, 32);  // tau-c
    return bits.Bytes();
}

std::vector<uint8_t> UtcBlock() {
    Bits bits(false);
    bits.Put(3, 24);   // A1
    bits.Put(-7, 32);  // A0
    bits.Put(18, 8);
    bits.Put(20, 8);
    bits.Put(kWeek & 0xFF, 8);
    bits.Put(137, 8);
    bits.Put(7, 8);
    bits.Put(18, 8);
    std::vector<uint8_t> bytes = bits.Bytes();
    // The fields take 24 + 32 + 6 * 8 = 104 bits, exactly 13 bytes, and the resize fixes the block
    // at that size.
    bytes.resize(13);
    return bytes;
}

std::vector<uint8_t> SbasLongitudes() {
    std::vector<uint8_t> c;
    // The count sits in the upper half of the first word. Each following word holds the PRN in its
    // lower half and the longitude in tenths of a degree, east positive, in its upper half.
    PutU32(&c, 2u << 16);
    PutU32(&c, 120u | static_cast<uint32_t>(static_cast<uint16_t>(-155)) << 16);  // 15.5 W
    PutU32(&c, 126u | 250u << 16);                                                 // 25.0 E
    return c;
}

// A predicted orbit of this week, older than the almanac beside it.
Orbit ThisWeeksOrbit(uint32_t slot) {
    Orbit o = MakeOrbit(slot);
    // The orbit carries a ten-bit week: 2300 & 1023 = 252.
    o.fields[35] = kWeek & 1023;
    return o;
}

// Builds a file that looks an hour old at kNow, with orbit sets timed 600 s ahead. The optional
// reset command goes in before all the data blocks, and the rest is the same either way, so the
// two tests differ only in that command.
std::vector<uint8_t> FullFile(bool withReset) {
    std::vector<uint8_t> blocks = Block(kTagGen, U32Content(kNow - 3600));
    if (withReset) {
        // Reset bits 7 (ionosphere) and 8 (UTC), issued an hour ago.
        Append(&blocks, Block(kTagReset, ResetCommand(kNow - 3600, (1u << 7) | (1u << 8), 0)));
    }
    Append(&blocks, Block(kTagGps, OrbitBlock({kNow + 600}, {OrbitSet({ThisWeeksOrbit(0),
                                                                        ThisWeeksOrbit(31)})})));
    Append(&blocks, Block(kTagGlns, OrbitBlock({kNow + 600}, {OrbitSet({ThisWeeksOrbit(0)})})));
    Append(&blocks, Block(kTagGpsAlm, GpsAlmBlock({0, 31})));
    Append(&blocks, Block(kTagGlnsAlm, GlnsAlmBlock((1 << 17) | 300)));  // -300
    Append(&blocks, Block(kTagGlnsTime, GlnsTimeBlock()));
    Append(&blocks, Block(kTagUtc, UtcBlock()));
    Append(&blocks, Block(kTagSbasLon, SbasLongitudes()));
    return File(blocks);
}

// Brings a real engine to the state in which the file can be read: started, with a request
// running, one measurement epoch in and the time known. The file-level pointers lead the host
// callbacks to this fixture's members and are valid only between SetUp and TearDown.
class XeoThroughEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        g_me = &me_;
        g_file = &file_;
        // Must precede Create, since the parts are asked for while the position engine is being
        // built.
        LxPosEng::SetPartsFactory(&Parts);
        engine_ = LxEngineImplStd::Create(&OnStart, &OnStop, &GetTimeMs, nullptr, nullptr, nullptr,
                                          &OnXeoFileRead, nullptr, nullptr, nullptr);
        ASSERT_NE(engine_, nullptr);
        g_logs = &logs_;
        engine_->SetOnSysLogLine(&OnSysLogLine);
        LxRequest* request = LxRequest::MakePosReqPeriodic(1000, 60, 50, nullptr, nullptr, 0);
        ASSERT_EQ(engine_->StartRequest(request), 1u);
        Pe()->AsicStarted(0, 1, 0, 0, 1, 0.0);
        engine_->Tick();
        LxMeMsmtSet set;
        set.lms = 2000;
        Pe()->SetMeasurements(&set);
        LxAsstTimeRecord time{};
        time.week = kWeek;
        // 180000 s become 180000000 ms, which puts the engine at kNow, the moment the file's times
        // are counted from.
        time.msOfWeek = kTowS * 1000u;
        ASSERT_EQ(engine_->SetAsstTime(&time, 100), 1u);
        ASSERT_TRUE(Pe()->TimeManager()->IsTimeKnown());
    }
    void TearDown() override {
        // The engine is destroyed while me_ and the pointers are still valid, and before the log
        // is printed, so lines from its shutdown are included.
        LxEngineImplStd::Destroy(engine_);
        LxPosEng::SetPartsFactory(nullptr);
        g_me = nullptr;
        g_file = nullptr;
        g_logs = nullptr;
        if (HasFailure()) {
            for (const std::string& line : logs_) {
                if (line.find("Xeo") != std::string::npos || line.find("Alm") != std::string::npos) {
                    std::fprintf(stderr, "%s", line.c_str());
                }
            }
        }
    }
    // The cast holds because engine_ comes from LxEngineImplStd::Create; use this only once SetUp
    // has checked engine_ for null.
    LxPosEng* Pe() { return static_cast<LxEngineImplStd*>(engine_)->PosEng(); }
    LxPeAlmMgr& Alm() { return Pe()->Hub().GetAlmMgr(); }

    FakeMe me_;
    std::vector<std::string> logs_;
    std::vector<uint8_t> file_;
    LxEngine* engine_ = nullptr;
};

TEST_F(XeoThroughEngine, almanacs_utc_glonass_time_and_sbas_longitudes_reach_their_managers) {
    file_ = FullFile(false);
    ASSERT_EQ(engine_->ForceReadXeoFile(), 1u);

    // GPS almanac index 0 and 31 are PRN 1 and PRN 32.
    for (uint32_t index : {0u, 31u}) {
        SCOPED_TRACE(index);
        LxGpsAlmRaw out;
        ASSERT_EQ(Alm().GetAlm(index, &out), 1);
        EXPECT_EQ(out.prn, index + 1);
        EXPECT_EQ(out.deltaI, -300);
        EXPECT_EQ(out.sqrtA, 10560000u);
    }

    // GLONASS delta-i in sign and magnitude: -300 in 2^-20 semicircles.
    LxPeAlmanac glns;
    ASSERT_EQ(Alm().GetAlmanac(LxPeAlmMgr::kGlonass, 1, &glns, false), 1);
    // The base inclination is 0.35 semicircles: 0.35 - 300 / 2^20 is about 0.349714, or 1.098659
    // rad. Reading the field as two's complement would give a far larger offset.
    EXPECT_NEAR(glns.i, (0.35 - 300.0 / 1048576.0) * 3.1415926535898, 1e-9);

    EXPECT_TRUE(Pe()->Hub().GetUtcMgr().IsValid());
    LxUtcModelParams utc;
    ASSERT_TRUE(Pe()->Hub().GetUtcMgr().GetForHost(&utc));
    EXPECT_EQ(utc.A0, -7);
    EXPECT_EQ(utc.WNlsf, 137);

    const GlnsTimeMgr& glnsTime = Pe()->GlnsTime();
    EXPECT_EQ(glnsTime.GetKp(), 1);
    EXPECT_TRUE(glnsTime.IsTauGpsAvailable());

    // Two geostationary almanacs over their longitudes.
    LxPeAlmanac geo;
    // SBAS slots count from PRN 120 as 1, so PRN 126 is slot 7 below.
    ASSERT_EQ(Alm().GetAlmanac(LxPeAlmMgr::kSbas, 1, &geo, false), 1);
    EXPECT_EQ(geo.prn, 120);
    // 6493.5 squared is about 42165.5 km, the radius of the geostationary orbit.
    EXPECT_DOUBLE_EQ(geo.sqrtA, 6493.5);
    // The node angle has the opposite sign to the east longitude: 15.5 W gives +15.5 degrees and
    // 25.0 E gives -25.0, both in radians.
    EXPECT_NEAR(geo.omega0, 15.5 * 3.1415926535898 / 180.0, 1e-12);
    EXPECT_EQ(geo.week, kWeek);
    ASSERT_EQ(Alm().GetAlmanac(LxPeAlmMgr::kSbas, 7, &geo, false), 1);
    EXPECT_NEAR(geo.omega0, -25.0 * 3.1415926535898 / 180.0, 1e-12);
}

TEST_F(XeoThroughEngine, a_reset_command_clears_the_models_of_its_bits) {
    LxIonoRecord iono;
    const int8_t values[8] = {9, 1, -4, -4, 80, 16, -64, -64};
    std::memcpy(iono.bytes, values, sizeof(values));
    // The ionosphere model is loaded and checked first; otherwise the later check that it is
    // invalid would pass without any reset.
    ASSERT_EQ(engine_->SetAsstIono(&iono), 1u);
    ASSERT_TRUE(Pe()->Hub().GetIonoMgr().IsValid());
    file_ = FullFile(true);
    // The read still reports success, although the reset keeps the file's data from being applied.
    ASSERT_EQ(engine_->ForceReadXeoFile(), 1u);
    EXPECT_FALSE(Pe()->Hub().GetIonoMgr().IsValid()) << "bit 7";
    EXPECT_FALSE(Pe()->Hub().GetUtcMgr().IsValid()) << "bit 8, and the file is not applied";
    LxGpsAlmRaw out;
    // The file does contain an almanac for index 31, so its absence shows that the blocks after
    // the reset command were not taken over.
    EXPECT_EQ(Alm().GetAlm(31, &out), 0);
}

}  // namespace
