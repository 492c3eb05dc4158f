#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeEphMgr.h"
#include "engine/assistance/LxPeUtcMgr.h"
#include "engine/assistance/LxPeXeoMgr.h"
#include "engine/assistance/tests/XeoFileBuilder.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxUtils.h"
#include "engine/replay/LxDebugProxy.h"
#include "engine/requests/LxEngineImplStd.h"
#include "engine/requests/LxPosEng.h"
#include "testsupport/chipsim/tests/ChipSimEngineRig.h"
#include "testsupport/suplserver/SuplAssistanceFromRinex.h"

namespace {

using namespace xeofile;

constexpr uint32_t kTagGenTime = 0xFFCCFFCC;
constexpr uint32_t kTagGpsOrbits = 0x00BBCC00;
constexpr uint32_t kTagGpsAlm = 0xAA11AACC;
constexpr uint32_t kTagUtc = 0x11113333;
constexpr uint32_t kWeekS = 604800;

// The file the host hands over when the engine asks for it.
std::vector<uint8_t> g_file;
int g_reads = 0;
void OnXeoFileRead(LxEngine*, LxXeoFileReader* reader) {
    ++g_reads;
    // In pieces, as the daemon reads a file.
    for (size_t at = 0; at < g_file.size(); at += 1000) {
        const size_t n = std::min<size_t>(1000, g_file.size() - at);
        reader->FeedBytes(g_file.data() + at, static_cast<uint32_t>(n));
    }
}

// An orbit record of the file from a broadcast ephemeris in its interface
// units, the week in 10 bits.
Orbit FromBroadcast(const testsupport::ScriptedSuplEphemeris& e, uint32_t week) {
    Orbit o;
    int64_t* f = o.fields;
    f[0] = e.satelliteId;
    f[3] = e.codeOnL2;
    f[4] = e.ura;
    f[5] = e.health;
    f[6] = e.iodc;
    f[7] = e.l2PFlag;
    f[12] = e.tgd;
    f[13] = e.toc;
    f[14] = e.af2;
    f[15] = e.af1;
    f[16] = e.af0;
    f[17] = e.crs;
    f[18] = e.deltaN;
    f[19] = e.m0;
    f[20] = e.cuc;
    f[21] = e.e;
    f[22] = e.cus;
    f[23] = e.aPowerHalf;
    f[24] = e.toe;
    f[25] = e.fitFlag;
    f[26] = e.aoda;
    f[27] = e.cic;
    f[28] = e.omega0;
    f[29] = e.cis;
    f[30] = e.i0;
    f[31] = e.crc;
    f[32] = e.w;
    f[33] = e.omegaDot;
    f[34] = e.iDot;
    f[35] = week % 1024;
    return o;
}

// The GPS almanac block: its size (big-endian), format 4, the almanac week and one
// record for the slot index given.
std::vector<uint8_t> GpsAlmanacBlock(uint32_t index, uint8_t week) {
    Bits body(false);
    body.Put(4, 16);
    body.Align();
    body.Put(week, 8);
    body.Put(0, 6);  // one record
    body.Align();
    body.Put(index, 6);
    body.Put(2500, 16);      // e
    body.Put(144, 8);        // toa
    body.Put(-1200, 16);     // delta-i
    body.Put(-700, 16);      // omega dot
    body.Put(0, 8);          // health
    body.Put(10560000, 24);  // sqrt(A)
    body.Put(-400000, 24);   // omega0
    body.Put(700000, 24);    // omega
    body.Put(300000, 24);    // M0
    body.Put(-20, 11);       // af0
    body.Put(1, 11);         // af1
    const std::vector<uint8_t> bytes = body.Bytes();
    Bits length(false);  // big-endian, unlike the block's own framing
    length.Put(static_cast<int64_t>(bytes.size()), 32);
    std::vector<uint8_t> content = length.Bytes();
    Append(&content, bytes);
    return Block(kTagGpsAlm, content);
}

// The UTC block: A1, A0, delta-tLS, tot, WNt, WNLSF, DN, delta-tLSF.
std::vector<uint8_t> UtcBlock() {
    Bits bits(false);
    bits.Put(-3, 24);
    bits.Put(1000, 32);
    bits.Put(18, 8);
    bits.Put(144, 8);
    bits.Put(54, 8);
    bits.Put(137, 8);
    bits.Put(7, 8);
    bits.Put(18, 8);
    return Block(kTagUtc, bits.Bytes());
}

// The engine product on the simulated chip with the host's long-term orbit
// file behind it.
class LongTermOrbitScenario : public chipsim_rig::Rig {
  protected:
    void AddCallbacks(LxEngineCreateCallbacks& callbacks) override {
        callbacks.onXeoFileRead = &OnXeoFileRead;
    }
    static LxPosEng& Pe() { return *LxDebugProxy::Live()->Impl().PosEng(); }
};

// A periodic request on a receiver given the time: once the time is known
// the engine reads the orbit file, and its orbits, its almanac (that of the
// last GPS slot) and its UTC model reach their managers.
TEST_F(LongTermOrbitScenario, the_orbit_file_reaches_the_running_engines_managers) {
    const testsupport::SimGpsTime sim = chip_->GpsTime();
    const uint32_t nowS = sim.week * kWeekS + static_cast<uint32_t>(sim.towS);
    // The sky's own orbits, as the file's generator predicted them.
    std::vector<int> inView;
    for (uint8_t prn = 1; prn < 32 && inView.size() < 15; ++prn) {
        testsupport::SatView v;
        if (sky_->View(prn, sim, &v) && v.elevationDeg >= 0.0) {
            inView.push_back(prn);
        }
    }
    const testsupport::ScriptedSuplAssistance sky = testsupport::SuplAssistanceFromRinex(
        Station().nav, sim.week, sim.towS, testsupport::kChipSimStationEcef, inView);
    ASSERT_GE(sky.ephemerides.size(), 5u);
    std::vector<Orbit> orbits;
    for (const testsupport::ScriptedSuplEphemeris& e : sky.ephemerides) {
        orbits.push_back(FromBroadcast(e, sim.week));
    }
    // The file's almanac comes with a slot's orbit, and the last slot is
    // the one a count from 1 loses: PRN 32, which the sky lacks, on the far
    // side of another satellite's orbit (half a revolution on).
    testsupport::ScriptedSuplEphemeris far = sky.ephemerides[0];
    far.satelliteId = 31;
    far.m0 = static_cast<int>(static_cast<uint32_t>(far.m0) + 0x80000000u);
    orbits.push_back(FromBroadcast(far, sim.week));
    const testsupport::ScriptedSuplEphemeris& first = sky.ephemerides[0];
    std::vector<uint8_t> blocks = Block(kTagGenTime, U32Content(nowS - 3600));
    Append(&blocks, Block(kTagGpsOrbits, OrbitBlock({nowS + 600}, {OrbitSet(orbits)})));
    Append(&blocks, GpsAlmanacBlock(31, static_cast<uint8_t>(sim.week % 256)));
    Append(&blocks, UtcBlock());
    g_file = File(blocks);
    g_reads = 0;

    LxRequest* request = LxRequest::MakePosReqPeriodic(1000, 0, 50, nullptr, nullptr, 0);
    ASSERT_NE(request, nullptr);
    request->SetOnResponse(&chipsim_rig::OnResponse);
    ASSERT_EQ(engine_->StartRequest(request), 1u);
    if (getenv("SCENARIO_ENGINE_LOG") != nullptr) {
        engine_->SetOnSysLogLine([](LxEngine*, const char* line) { fputs(line, stderr); });
    }
    Run(2000);
    if (getenv("SCENARIO_ENGINE_LOG") != nullptr && LxUtils::Instance() != nullptr) {
        LxUtils::Instance()->SetLogPriMask(0xFFFFFFFFu);
        LxUtils::Instance()->SetLogFacMask(0xFFFFFFFFu);
    }
    LxAsstTimeRecord time{};
    time.week = static_cast<uint16_t>(sim.week);
    time.msOfWeek = static_cast<uint32_t>(chip_->GpsTime().towS * 1000.0);
    ASSERT_EQ(engine_->SetAsstTime(&time, 1000), 1u);
    for (int s = 0; s < 10 && g_reads == 0; ++s) {
        Run(1000);
    }
    ASSERT_EQ(g_reads, 1) << "the engine asks for the file once the time is known";

    LxPosEng& pe = Pe();
    uint32_t firstS = 0;
    ASSERT_TRUE(pe.XeoMgr().GetDataStartGpsSec(0, &firstS));
    EXPECT_EQ(firstS, nowS + 600);
    uint8_t digest[16];
    EXPECT_EQ(pe.XeoMgr().GetFileDigest(digest, sizeof(digest)), 16u);

    LxGpsEphRaw eph;
    uint32_t source = 0;
    ASSERT_NE(pe.Hub().GetGpsEphMgr().GetEph(first.satelliteId + 1, &eph, &source), 0);
    EXPECT_EQ(eph.af0, first.af0);
    EXPECT_EQ(eph.e, first.e);
    EXPECT_EQ(eph.sqrtA, first.aPowerHalf);

    LxGpsAlmRaw alm;
    ASSERT_NE(pe.Hub().GetAlmMgr().GetAlm(31, &alm), 0) << "PRN 32's almanac";
    EXPECT_EQ(alm.e, 2500u);
    EXPECT_EQ(alm.deltaI, -1200);
    EXPECT_EQ(alm.sqrtA, 10560000u);

    const LxPeUtcMgr& utc = pe.Hub().GetUtcMgr();
    ASSERT_TRUE(utc.IsValid());
    EXPECT_EQ(utc.deltaTls, 18);
    EXPECT_EQ(utc.WNlsf, 137);
    EXPECT_DOUBLE_EQ(utc.A0, 1000.0 / 1073741824.0);
}

}  // namespace
