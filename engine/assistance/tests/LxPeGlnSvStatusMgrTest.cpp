/*
 * Checks how the GLONASS status manager links frequency channels (FCN) to satellite slots (OSN),
 * and how the per-channel bias table goes through storage. Navigation strings built bit by bit go
 * in with the clock set by hand, and slot, generation and health are read back. Where no string
 * has named a slot, the almanac tests supply a position, a time and a fake almanac to derive it
 * from. The recording engine keeps log lines and panics, so the tests can also assert which path
 * was taken and whether a panic was raised.
 */
#include "engine/assistance/LxPeGlnSvStatusMgr.h"

#include <gtest/gtest.h>

#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/tests/GlnsFixture.h"
#include "engine/frame/SysLogEntry.h"
#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/frame/tests/SlogTestSupport.h"

namespace {

constexpr uint32_t kL = 1000000;

// Only the time link is set. The almanac and position links stay unset, so with this fixture a
// slot can come from broadcast strings alone.
struct StatusFixture {
    StatusFixture() {
        time.SetCurrentAsicLms(kL);
        LxPeGlnSvStatusMgr::Links links;
        links.time = &time;
        status.SetLinks(links);
    }
    // Moves the clock before handing the string over, because the manager judges the age of a
    // string against that clock. The slot takes five bits, so values up to 31 can be sent, and M
    // comes back as the generation.
    void String4(int8_t fcn, uint32_t slot, uint32_t lms, uint32_t M = 1) {
        time.SetCurrentAsicLms(lms);
        LxPeGlnsString s;
        s.fcn = fcn;
        glns::PutBits(s.words, 70, 5, slot);
        glns::PutBits(s.words, 75, 2, M);
        status.SetGlonassDataString(s, 4);
    }
    void String2(int8_t fcn, uint32_t bn, uint32_t lms) {
        time.SetCurrentAsicLms(lms);
        LxPeGlnsString s;
        s.fcn = fcn;
        glns::PutBits(s.words, 5, 3, bn);
        status.SetGlonassDataString(s, 2);
    }
    RecordingEngine engine;
    LxPeTimeManager time;
    LxPeGlnSvStatusMgr status;
};

TEST(LxPeGlnSvStatusMgr, slot_validation_counts_agreeing_strings_4) {
    StatusFixture f;
    uint32_t t = kL;
    for (int i = 0; i < 3; ++i, t += 30000) {
        f.String4(2, 7, t);
    }
    // The first string only sets the slot to compare with, so three equal strings give a count of
    // 2.
    EXPECT_EQ(f.status.GetValidationCount(2), 2);
    f.String4(2, 9, t);
    EXPECT_EQ(f.status.GetValidationCount(2), 0);
    uint8_t slot = 0;
    int generation = 0;
    int health = 0;
    f.status.GetSvStatus(2, &slot, &generation, &health);
    EXPECT_EQ(slot, 0);  // a count of 0 names no slot yet
    // The generation is M of the string and is reported even while the slot is not yet confirmed.
    EXPECT_EQ(generation, 1);
    EXPECT_EQ(health, -1);  // no string 2 yet

    StatusFixture g;
    t = kL;
    for (int i = 0; i < 6; ++i, t += 30000) {
        g.String4(-3, 7, t);
    }
    EXPECT_EQ(g.status.GetValidationCount(-3), 5);
    for (int i = 0; i < 3; ++i, t += 30000) {
        g.String4(-3, 11, t);
    }
    // Disagreement wears the count down instead of clearing it at once: three strings with slot 11
    // take it from 5 to 2.
    EXPECT_EQ(g.status.GetValidationCount(-3), 2);
    g.String4(-3, 11, t);
    // From 2 a further disagreement leads to 0, not 1, as it did for the first fixture. The next
    // string with slot 11 then agrees and makes 11 the reported slot.
    EXPECT_EQ(g.status.GetValidationCount(-3), 0);
    g.String4(-3, 11, t + 30000);
    g.status.GetSvStatus(-3, &slot, &generation, &health);
    EXPECT_EQ(slot, 11);
    EXPECT_EQ(g.status.OsnToFcn(11), -3);
    // The argument 56 finds channel -3, a difference of 59. By the same difference the 66 used in
    // the next test would be channel 7, one above the highest, and gives 0.
    EXPECT_EQ(g.status.FcnToOsn(56), 11);
    // Strings more than 150 s old no longer count.
    g.time.SetCurrentAsicLms(t + 30000 + 150000);
    // The last string came at t + 30000, so its age is exactly 150000 ms here: reaching the limit
    // is enough to lose both slot and generation.
    g.status.GetSvStatus(-3, &slot, &generation, &health);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(generation, -1);
}

TEST(LxPeGlnSvStatusMgr, health_from_strings_2_and_3_and_slot_range) {
    StatusFixture f;
    f.String2(0, 4, kL);
    uint8_t slot = 0;
    int generation = 0;
    int health = 0;
    f.status.GetSvStatus(0, &slot, &generation, &health);
    EXPECT_EQ(health, 0);
    // Only the top of the three bits decides: 4 is binary 100 and gives health 0, while 3 is
    // binary 011 and gives health 1.
    f.String2(0, 3, kL + 1000);
    f.status.GetSvStatus(0, &slot, &generation, &health);
    EXPECT_EQ(health, 1);
    LxPeGlnsString s3;
    s3.fcn = 0;
    // One set bit in string 3 is enough to turn the health back to 0, although the last string 2
    // reported 1.
    glns::PutBits(s3.words, 20, 1, 1);
    f.status.SetGlonassDataString(s3, 3);
    f.status.GetSvStatus(0, &slot, &generation, &health);
    EXPECT_EQ(health, 0);
    // Slot numbers above 24 from a string are not taken.
    f.String4(0, 28, kL + 2000);
    // Sent twice because a second agreeing string would confirm a valid slot; the 0 below
    // therefore comes from the range check and not from a low count.
    f.String4(0, 28, kL + 3000);
    f.status.GetSvStatus(0, &slot, &generation, &health);
    EXPECT_EQ(slot, 0);
    LxPeGlnsString bad;
    bad.fcn = 7;
    f.status.SetGlonassDataString(bad, 4);
    EXPECT_EQ(f.status.OsnToFcn(25), LxPeGlnSvStatusMgr::kNoChannel);
    EXPECT_EQ(f.status.FcnToOsn(66), 0);
    // Channel 7 is outside -7..6. The whole test may record a single panic, so the ordinary
    // strings and the slot of 28 must not raise one.
    EXPECT_EQ(f.engine.host.panics.size(), 1u);
}

TEST(LxPeGlnSvStatusMgr, fcn_to_slot_caches_the_broadcast_status) {
    StatusFixture f;
    f.String4(4, 20, kL);
    f.String4(4, 20, kL + 30000);
    // Two agreeing strings make the slot usable. The first lookup takes it from the strings and
    // the second from the cache, which only the logged source tells apart.
    EXPECT_EQ(f.status.Fcn2Osn(4), 20);
    EXPECT_TRUE(f.engine.host.Logged("Src:<new broadcast status>  OSN:20"));
    EXPECT_EQ(f.status.Fcn2Osn(4), 20);
    EXPECT_TRUE(f.engine.host.Logged("Src:<cached broadcast status>  OSN:20"));
    // Without position and time the almanac cannot help an unseen channel.
    EXPECT_EQ(f.status.Fcn2Osn(-7), 0);
    EXPECT_TRUE(
        f.engine.host.Logged("Reason:<can't use alm because  RefPosAvailable:N  TimeAvailable:N>"));
}

TEST(GlnsIcBiasMgr, configured_values_stay_out_of_the_store_and_are_never_replaced) {
    RecordingEngine engine;
    GlnsIcBiasMgr biases;
    // The table is indexed by FCN + 7, so index 3 is FCN -4 and index 10 is FCN 3. A last argument
    // of 0.0 marks the value as configured.
    biases.Update(3, 100, 1.5, 0.0);    // configured, FCN -4
    biases.Update(10, 200, -2.5, 0.3);  // estimated, FCN +3
    RecordingSink store;
    biases.SerializeAll(&store);
    EXPECT_EQ(store.lines.size(), 1u);
    EXPECT_TRUE(engine.host.Logged("Dest:NVRAM  Src:CONFIG  FCN:-4"));
    uint32_t fct = 0;
    double dhw = 0.0;
    double phw = 0.0;

    // A stored configured value does not replace the configured one; an
    // estimate replaces an estimate.
    GlnsIcBiasEntry stored;
    stored.fcn = -4;
    stored.fct = 999;
    stored.dhw = 9.0;
    RecordingSink one;
    ASSERT_EQ(stored.ToSlog(&one, 0), 1);
    auto e1 = ReadBack(one.lines);
    // Deserialize returns the FCN of a readable record even when its value is not taken over, so
    // the return value alone does not show acceptance; the log line does.
    EXPECT_EQ(biases.Deserialize(*e1), -4);
    ASSERT_TRUE(biases.Get(3, &fct, &dhw, &phw));
    EXPECT_EQ(dhw, 1.5);
    EXPECT_TRUE(engine.host.Logged("Accepted:N"));
    auto e2 = ReadBack(store.lines);
    GlnsIcBiasMgr other;
    other.Update(10, 5, 0.0, 0.1);
    EXPECT_EQ(other.Deserialize(*e2), 3);
    ASSERT_TRUE(other.Get(10, &fct, &dhw, &phw));
    EXPECT_EQ(fct, 200u);
    EXPECT_EQ(dhw, -2.5);
    EXPECT_FALSE(other.IsSet(0));
    // Index 14 is one past FCN 6 at index 13. A bad index from a caller panics, unlike a bad
    // stored record, which is only refused.
    other.Update(14, 1, 0.0, 0.0);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

// Found by fuzzing the NV store: a stored bias record with bytes left over
// or an FCN outside -7..6 stopped the engine. It is refused and counted, the
// biases held stay, and the engine goes on.
TEST(GlnsIcBiasMgr, a_stored_record_that_does_not_fit_is_refused_and_counted) {
    struct Case {
        const char* name;
        int8_t fcn;
        bool extraByte;
    };
    const Case cases[] = {
        {"FCN below -7", -8, false}, {"FCN above 6", 9, false}, {"a byte left over", 2, true}};
    for (const Case& c : cases) {
        RecordingEngine engine;
        SysLogEntry written;
        // The fields must be put in the order the reader takes them: FCN, a 32-bit value, then two
        // doubles. The extra byte goes with FCN 2, which is in range, so only the length can cause
        // that refusal.
        written.Open(GlnsIcBiasEntry::kType, 1);
        written.PutS8(c.fcn);
        written.PutU32(77);
        written.PutF64(4.5);
        written.PutF64(0.2);
        if (c.extraByte) {
            written.PutU8(0);
        }
        RecordingSink sink;
        ASSERT_GT(written.Write(&sink), 0) << c.name;
        auto entry = ReadBack(sink.lines);
        ASSERT_TRUE(entry) << c.name;
        GlnsIcBiasMgr biases;
        // The counter is static and carries over from earlier cases, so only its increase by one
        // is checked.
        const uint32_t refusedBefore = SysLogEntry::RefusedReads();
        // A refusal returns -8, one below the lowest channel. In the first case the record itself
        // holds -8, so the refusal counter is what proves it was not simply echoed.
        EXPECT_EQ(biases.Deserialize(*entry), -8) << c.name;
        EXPECT_EQ(SysLogEntry::RefusedReads(), refusedBefore + 1) << c.name;
        for (uint32_t i = 0; i < GlnsIcBiasMgr::kEntries; ++i) {
            EXPECT_FALSE(biases.IsSet(i)) << c.name;
        }
        EXPECT_TRUE(engine.host.Logged("SysLogEntry")) << c.name;
        EXPECT_TRUE(engine.host.panics.empty()) << c.name;
    }
}

}  // namespace

namespace {

// Slots 5 and 8 share the channel; both almanacs are held and their
// elevations are set by the test.
class FakeGlnsAlm : public LxPeAlmMgr {
  public:
    // Returns the same two candidates for whichever channel is asked, which lets a later test
    // derive one slot for two channels.
    uint32_t GetGlnsSlotsForFreq(int, bool, uint8_t slots[2]) const override {
        slots[0] = 5;
        slots[1] = 8;
        return 2;
    }
    int GetGlnsFreq(uint32_t, bool) const override { return -8; }
    int GetAlmanac(uint32_t, uint32_t svId, LxPeAlmanac* out, bool) const override {
        out->Clear();
        // The slot is kept in prn because ApproxElevation receives only the almanac and must tell
        // the two satellites apart by it.
        out->prn = static_cast<uint16_t>(svId);
        return 1;
    }
    int ApproxElevation(const LxPeAlmanac& almanac, double, const double[3]) const override {
        return almanac.prn == 5 ? elevation5 : elevation8;
    }
    int elevation5 = 3;
    int elevation8 = 7;
};

TEST(LxPeGlnSvStatusMgr, almanac_derivation_takes_a_mask_from_the_position_age) {
    struct Case {
        const char* name;
        uint32_t ageS;
        int elevation8;
        uint8_t slot;
        const char* line;
    };
    // Slot 5 stands at elevation 3 throughout. With mask 5 only slot 8 at 7 passes; at 4 neither
    // does, giving 0. With mask 0 slot 5 passes and slot 8 at -1 fails. After 13 h the position is
    // no longer used, though the time still is.
    const Case cases[] = {
        {"2 h: 300 km, mask 5", 7200, 7, 8, "MaskAngle:5  EstAcc(km):300"},
        {"2 h, both below the mask", 7200, 4, 0, "Reason:<could not derive from alm>"},
        {"1 min: mask 0", 60, -1, 5, "MaskAngle:0  EstAcc(km):3"},
        {"13 h: no position", 13 * 3600, 7, 0, "RefPosAvailable:N  TimeAvailable:Y"},
    };
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxPeTimeManager time;
        time.SetCurrentAsicLms(kL);
        time.InitializeWithGpsTime(kL, 1590, 345600000, 1000);
        LxPeAsstPosMgr pos(nullptr, &time);
        pos.SetPos({35.0, 139.0, 0.0, 100.0, 100.0}, LxPeAsstPosMgr::FROM_AGPS,
                   LxPeAsstPosMgr::STATIC, nullptr, nullptr, true);
        // The position was set at kL, so moving the clock on afterwards is what gives it its age.
        time.SetCurrentAsicLms(kL + 1000 * c.ageS);
        FakeGlnsAlm alm;
        alm.elevation8 = c.elevation8;
        LxPeGlnSvStatusMgr::Links links;
        links.time = &time;
        links.alm = &alm;
        links.refPos = &pos;
        LxPeGlnSvStatusMgr status(links);
        EXPECT_EQ(status.Fcn2Osn(-2), c.slot) << c.name;
        EXPECT_TRUE(engine.host.Logged(c.line)) << c.name;
    }
}

TEST(LxPeGlnSvStatusMgr, two_channels_derived_onto_one_slot_are_forced_to_broadcast) {
    RecordingEngine engine;
    LxPeTimeManager time;
    time.SetCurrentAsicLms(kL);
    time.InitializeWithGpsTime(kL, 1590, 345600000, 1000);
    LxPeAsstPosMgr pos(nullptr, &time);
    pos.SetPos({35.0, 139.0, 0.0, 100.0, 100.0}, LxPeAsstPosMgr::FROM_AGPS, LxPeAsstPosMgr::STATIC,
               nullptr, nullptr, true);
    FakeGlnsAlm alm;
    LxPeGlnSvStatusMgr::Links links;
    links.time = &time;
    links.alm = &alm;
    links.refPos = &pos;
    LxPeGlnSvStatusMgr status(links);
    EXPECT_EQ(status.Fcn2Osn(-2), 8);
    // Both lookups at the same clock value return 8. The clash is acted on in the lookup one
    // second later, which gives up the derived slot.
    EXPECT_EQ(status.Fcn2Osn(3), 8);
    time.SetCurrentAsicLms(kL + 1000);
    EXPECT_EQ(status.Fcn2Osn(-2), 0);
    EXPECT_TRUE(engine.host.Logged("FCN2OSN: Duplicate OSN 8 found at lms"));
    EXPECT_TRUE(engine.host.Logged("Reason:<forceSrcBroadcast flag set>"));
    // A broadcast status clears the flag.
    LxPeGlnsString s;
    s.fcn = -2;
    glns::PutBits(s.words, 70, 5, 8);
    status.SetGlonassDataString(s, 4);
    // The second string is needed to confirm the slot. Both arrive at the same clock value, so
    // agreeing strings need no time between them.
    status.SetGlonassDataString(s, 4);
    EXPECT_EQ(status.Fcn2Osn(-2), 8);
}

}  // namespace
