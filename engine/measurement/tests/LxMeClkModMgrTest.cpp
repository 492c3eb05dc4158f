/*
 * Checks how the clock model manager merges models from the position engine and the filter,
 * carries them forward in time and reports events, and how a clock model survives being written to
 * a log record and read back. KnownClock gives most manager tests a common start: oscillator and
 * GPS time known at 1000 ms, with an observer attached. Its order of calls matters, because later
 * limits are measured from that time and the events of the set-up are recorded too.
 */
#include "engine/measurement/LxMeClkModMgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/frame/tests/SlogTestSupport.h"
#include "engine/measurement/LxMeMkf.h"

namespace {

// Keeps word 0 of each event set, so Saw can only be asked for event numbers below 32. It looks
// through everything recorded since words was last cleared.
class RecordingClockObserver : public LxMeClkEventObserver {
  public:
    void OnClockEvent(int code, const LxSet32& events) override {
        codes.push_back(code);
        words.push_back(events.GetWord(0));
    }
    bool Saw(uint32_t event) const {
        for (uint32_t w : words) {
            if ((w & (1u << event)) != 0) {
                return true;
            }
        }
        return false;
    }
    std::vector<int> codes;
    std::vector<uint32_t> words;
};

LxMeClkMod Model(uint32_t timeMs, std::initializer_list<uint32_t> flags) {
    LxMeClkMod m;
    m.timeTagMs = timeMs;
    for (uint32_t f : flags) {
        m.flags.Add(f);
    }
    return m;
}

// A manager whose model knows the oscillator (1e-7, 1e-8) and the GPS time to
// the bit (5 ms, 1 us) at 1 s.
struct KnownClock {
    // Manager and filter point to each other: the filter gets the manager when it is built, and
    // the manager gets the filter afterwards. mgr is therefore declared first.
    KnownClock() : mkf(&mgr) {
        mgr.SetMkf(&mkf);
        // Attached before the models are set, so that the sync events they raise are recorded.
        mgr.SetObserver(&observer);
        LxMeClkMod osc = Model(1000, {LxMeClkMod::kOscKnown});
        osc.oscOffset = 1e-7;
        osc.oscOffsetUnc = 1e-8;
        mgr.SetClkModFromPe(1000, osc);
        // GPS time comes in a second model because a position engine model that carries the
        // oscillator loses its GPS time flags.
        LxMeClkMod gps = Model(1000, {LxMeClkMod::kGpsBit, LxMeClkMod::kGpsEpoch});
        gps.gpsSysTmBiasS = 0.005;
        gps.gpsSysTmBiasUncS = 1e-6;
        mgr.SetClkModFromPe(1000, gps);
    }
    RecordingEngine engine;
    LxMeClkModMgr mgr;
    LxMeMkf mkf;
    RecordingClockObserver observer;
};

TEST(LxMeClkModMgr, propagation_moves_biases_by_the_oscillator_offset) {
    KnownClock k;
    LxMeClkMod m;
    k.mgr.GetClkMod(&m, 11000);
    EXPECT_EQ(m.timeTagMs, 11000u);
    // Ten seconds at an offset of 1e-7 move the bias by -1e-6 s. The bias uncertainty grows by 10
    // s times the starting oscillator uncertainty, to 1.1e-6, and the oscillator uncertainty
    // itself grows by 5e-10 per second.
    EXPECT_NEAR(m.gpsSysTmBiasS - 0.005, -1e-6, 1e-15);
    EXPECT_NEAR(m.oscOffsetUnc - 1e-8, 5e-9, 1e-18);
    EXPECT_NEAR(m.gpsSysTmBiasUncS, 1e-6 + 10.0 * 1e-8, 1e-15);
    EXPECT_TRUE(m.Has(LxMeClkMod::kOscKnown));
    EXPECT_TRUE(m.Has(LxMeClkMod::kGpsBit));
    EXPECT_TRUE(m.Has(LxMeClkMod::kGpsEpoch));
    EXPECT_FALSE(m.Has(LxMeClkMod::kGlnsEpoch));
    // The stored model itself stays at its time.
    EXPECT_EQ(k.mgr.GetCurrent().timeTagMs, 1000u);
    EXPECT_TRUE(k.observer.Saw(LxMeClkModMgr::kEvtGpsBitSync));
    EXPECT_TRUE(k.observer.Saw(LxMeClkModMgr::kEvtCorSync));
}

TEST(LxMeClkModMgr, bit_knowledge_lapses_180_s_after_its_confirmation) {
    const struct Case {
        uint32_t timeMs;
        bool keeps;
    } cases[] = {{180000, true}, {180999, true}, {181000, false}};
    for (const Case& c : cases) {
        KnownClock k;
        LxMeClkMod m;
        // The lapse is worked out while propagating, so asking for a later time is enough to
        // trigger it and its log line.
        k.mgr.GetClkMod(&m, c.timeMs);
        EXPECT_EQ(m.Has(LxMeClkMod::kGpsBit), c.keeps) << c.timeMs;
        EXPECT_EQ(k.engine.host.Logged("<DCM><GPS Bit Lock LOST=180>"), !c.keeps);
    }
}

TEST(LxMeClkModMgr, filter_model_needs_a_small_oscillator_uncertainty) {
    const struct Case {
        double unc;
        bool taken;
    } cases[] = {{2e-8, false}, {1.6e-8, false}, {1e-8, true}};
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxMeClkModMgr mgr;
        LxMeClkMod m = Model(2000, {LxMeClkMod::kOscKnown});
        m.oscOffset = 3e-7;
        m.oscOffsetUnc = c.unc;
        mgr.SetClkModFromMkf(m);
        EXPECT_EQ(mgr.GetCurrent().oscOffset, c.taken ? 3e-7 : 0.0) << c.unc;
        EXPECT_EQ(mgr.GetCurrent().Has(LxMeClkMod::kOscKnown), c.taken);
    }
}

TEST(LxMeClkModMgr, filter_model_loses_its_clock_while_the_position_engine_is_trusted) {
    const struct Case {
        uint32_t timeMs;
        bool taken;
    } cases[] = {{121000, false}, {121001, true}};
    for (const Case& c : cases) {
        KnownClock k;
        ASSERT_TRUE(k.mgr.IsTrustingPe());
        LxMeClkMod m = Model(c.timeMs, {LxMeClkMod::kOscKnown});
        m.oscOffset = 1.2e-7;
        // Small enough to pass the uncertainty limit on filter models, so a refusal here can only
        // come from the trust in the position engine.
        m.oscOffsetUnc = 5e-9;
        k.mgr.SetClkModFromMkf(m);
        EXPECT_EQ(k.mgr.GetCurrent().oscOffset, c.taken ? 1.2e-7 : 1e-7) << c.timeMs;
    }
}

TEST(LxMeClkModMgr, bias_change_off_a_whole_millisecond_is_a_correction_adjust) {
    const struct Case {
        double bias;
        bool adjust;
    } cases[] = {{0.0053, true}, {0.00599, false}, {0.006, false}};
    for (const Case& c : cases) {
        KnownClock k;
        // Setting up KnownClock already raised events, which would otherwise be mixed with those
        // of the new model.
        k.observer.words.clear();
        LxMeClkMod gps = Model(1000, {LxMeClkMod::kGpsBit, LxMeClkMod::kGpsEpoch});
        gps.gpsSysTmBiasS = c.bias;
        gps.gpsSysTmBiasUncS = 1e-6;
        k.mgr.SetClkModFromPe(1000, gps);
        EXPECT_EQ(k.observer.Saw(LxMeClkModMgr::kEvtCorAdjust), c.adjust) << c.bias;
        // The new bias is stored in each case; the size of the change only decides which event is
        // raised.
        EXPECT_EQ(k.mgr.GetCurrent().gpsSysTmBiasS, c.bias);
    }
}

TEST(LxMeClkModMgr, position_engine_oscillator_drops_its_time_flags) {
    RecordingEngine engine;
    LxMeClkModMgr mgr;
    // One model carries both kinds of knowledge: the oscillator part must be taken while the GPS
    // bit and epoch flags are dropped.
    LxMeClkMod m = Model(500, {LxMeClkMod::kOscKnown, LxMeClkMod::kGpsBit, LxMeClkMod::kGpsEpoch});
    m.oscOffset = -2e-7;
    m.oscOffsetUnc = 1e-7;
    m.gpsSysTmBiasUncS = 1e-6;
    mgr.SetClkModFromPe(500, m);
    EXPECT_EQ(mgr.GetCurrent().oscOffset, -2e-7);
    EXPECT_FALSE(mgr.GetCurrent().Has(LxMeClkMod::kGpsBit));
    EXPECT_FALSE(mgr.GetCurrent().Has(LxMeClkMod::kGpsEpoch));
    EXPECT_FALSE(mgr.IsTrustingPe());
}

TEST(LxMeClkModMgr, oscillator_offset_beyond_ten_times_the_maximum_asserts) {
    const struct Case {
        double offset;
        bool asserts;
    } cases[] = {{6e-5, true}, {4.9e-5, false}};
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxMeClkModMgr mgr;
        LxMeClkMod m = Model(500, {LxMeClkMod::kOscKnown});
        m.oscOffset = c.offset;
        m.oscOffsetUnc = 1e-7;
        mgr.SetClkModFromPe(500, m);
        EXPECT_EQ(!engine.host.panics.empty(), c.asserts) << c.offset;
    }
}

// The values come scaled from the aid filter; a second scaling turned a
// 2 ppm clock into 0.5 ppb.
TEST(LxMeClkModMgr, reference_clock_parameters_are_taken_as_the_aid_filter_scaled_them) {
    RecordingEngine engine;
    LxMeClkModMgr mgr;
    mgr.SetRefClockParams(2000.5e-9, 100.5e-9);
    // The first parameter sets the maximum offset, the cap on the uncertainty and the limit in the
    // current model; the second sets only the threshold.
    EXPECT_NEAR(mgr.GetMaxOscOffset(), 2000.5e-9, 1e-18);
    EXPECT_NEAR(mgr.GetOscUncCap(), 2000.5e-9, 1e-18);
    EXPECT_NEAR(mgr.GetOscUncThreshold(), 100.5e-9, 1e-18);
    EXPECT_NEAR(mgr.GetCurrent().maxOscOffsetUnc, 2000.5e-9, 1e-18);
    // This setter does take whole ppb and scales them itself: 40 becomes 40e-9.
    mgr.SetOscUncThreshold(40);
    EXPECT_NEAR(mgr.GetOscUncThreshold(), 40e-9, 1e-18);
}

}  // namespace

namespace {

TEST(LxMeClkMod, record_61_reads_back_each_version) {
    const struct Case {
        uint32_t version;
        uint32_t flagWord;
        bool glonass;
    } cases[] = {
        {0, 0x8Au, true},  {5, 0x8Au, true},  {4, 0x8Au, false}, {3, 0x8Au, false},
        {2, 0x8Au, false}, {1, 0x45u, false},  // the oldest numbers the flags from 0
    };
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxMeClkMod m;
        m.flags.SetWord(0, 0x8Au);
        m.timeTagMs = 123456;
        m.oscOffset = 2.5e-7;
        m.oscOffsetUnc = 1.5e-8;
        m.gpsSysTmBiasS = 0.0123;
        m.gpsSysTmBiasUncS = 2e-6;
        m.glnsSysTmBiasS = 0.0042;
        m.glnsSysTmBiasUncS = 3e-6;
        m.maxOscOffsetUnc = 2e-6;
        RecordingSink sink;
        // Written and read through the text lines of the sink, so both directions must agree on
        // the layout of a version. The doubles are compared exactly, so the text must not lose
        // precision.
        ASSERT_EQ(m.ToSlog(&sink, c.version), 1) << c.version;
        std::unique_ptr<SysLogEntry> entry = ReadBack(sink.lines);
        ASSERT_NE(entry, nullptr);
        LxMeClkMod back;
        ASSERT_EQ(back.FromSlog(*entry), 1) << c.version;
        EXPECT_EQ(back.flags.GetWord(0), c.flagWord) << c.version;
        EXPECT_EQ(back.timeTagMs, 123456u);
        EXPECT_EQ(back.oscOffset, 2.5e-7);
        EXPECT_EQ(back.gpsSysTmBiasUncS, 2e-6);
        // Values a version does not carry keep the defaults of a new model: 0 for the GLONASS bias
        // and 5e-6 for the maximum uncertainty.
        EXPECT_EQ(back.glnsSysTmBiasS, c.glonass ? 0.0042 : 0.0);
        EXPECT_EQ(back.maxOscOffsetUnc, c.glonass ? 2e-6 : 5e-6);
        EXPECT_TRUE(engine.host.panics.empty());
    }
}

TEST(LxMeClkMod, record_61_refuses_unknown_versions) {
    RecordingEngine engine;
    SysLogEntry future;
    // Version 6 is one past the newest that the round-trip test covers, and it must be refused for
    // reading as well as for writing.
    future.Open(LxMeClkMod::kType, 6);
    LxMeClkMod back;
    EXPECT_EQ(back.FromSlog(future), 0);
    RecordingSink sink;
    LxMeClkMod m;
    EXPECT_EQ(m.ToSlog(&sink, 6), 0);
    // The two refusals together raise exactly one panic.
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

}  // namespace
