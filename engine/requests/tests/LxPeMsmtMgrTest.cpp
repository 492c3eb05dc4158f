#include "engine/requests/LxPeMsmtMgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxGpsWeek.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxSlogReader.h"
#include "engine/frame/SysLogEntry.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

constexpr uint32_t kValid = 0x2;
constexpr uint32_t kPowerOnly = 0x200;

struct Meas {
    uint16_t svId;
    uint32_t flags;
    float powerDbm = -130.0f;
    double doppler = 0.0;
};

LxMeMsmtSet Epoch(uint32_t lms, std::initializer_list<Meas> list) {
    LxMeMsmtSet set;
    set.lms = lms;
    uint32_t i = 0;
    for (const Meas& m : list) {
        LxMeSigMeas& s = set.meas[i++];
        s.svId = m.svId;
        s.secondId = static_cast<uint16_t>(m.svId + 100);
        s.statusFlags.SetWord(0, m.flags);
        s.signalStrengthDbm = m.powerDbm;
        s.doppler = m.doppler;
    }
    return set;
}

class LineSink : public LxSlogSink {
  public:
    void NvStgWrite(uint32_t, const char* text, uint32_t length) override {
        lines.emplace_back(text, length);
    }
    std::vector<std::string> lines;
};

// The entries that the lines hold, as the store's reader finds them.
std::vector<SysLogEntry> ReadEntries(const std::vector<std::string>& lines) {
    LxSlogReader reader;
    std::vector<SysLogEntry> entries;
    uint32_t number = 1;
    for (const std::string& line : lines) {
        SysLogEntry* entry = reader.ParseLine(line.c_str(), number++);
        if (entry != nullptr) {
            entries.push_back(*entry);
        }
    }
    return entries;
}

struct Fixture {
    Fixture() { osc.SetOscOff(0.0, 100e-9, 0); }
    // Serial logging follows the loaded engine's log masks.
    ~Fixture() {
        hostHolder.reset();
        lxslog_UpdateEnabled();
    }
    std::unique_ptr<EngineTestHost> hostHolder = std::make_unique<EngineTestHost>();
    EngineTestHost& host = *hostHolder;
    LxPeTimeManager time;
    LxPeOscMgr osc{100e-9, &time};
    std::unique_ptr<LxPeMsmtMgr> mgr = std::make_unique<LxPeMsmtMgr>(&osc);
};

// Found by fuzzing the stored records: a Doppler list counting more entries
// than it holds or naming an SV id outside the id space stopped the engine,
// and one with bytes left over was taken. Each is refused whole and counted.
TEST(LxPeMsmtMgr, a_stored_doppler_list_that_does_not_fit_is_refused_and_counted) {
    struct Case {
        const char* name;
        uint8_t count;
        uint8_t svId;
        bool extraByte;
    };
    const Case cases[] = {{"72 entries", 72, 3, false},
                          {"SV id 0", 2, 0, false},
                          {"SV id 200", 2, 200, false},
                          {"a byte left over", 2, 3, true}};
    for (const Case& c : cases) {
        Fixture f;
        SysLogEntry written;
        written.Open(LxPeDopplerList::kType, LxPeDopplerList::kCurrentVersion);
        written.PutU8(c.count);
        for (uint8_t k = 0; k < c.count && k < 2; ++k) {
            written.PutU8(k == 0 ? 5 : c.svId);
            written.PutF64(1e-6);
        }
        if (c.extraByte) {
            written.PutU8(0);
        }
        LineSink sink;
        ASSERT_GT(written.Write(&sink), 0) << c.name;
        std::vector<SysLogEntry> entries = ReadEntries(sink.lines);
        ASSERT_EQ(entries.size(), 1u) << c.name;
        LxPeDopplerList back;
        const uint32_t refusedBefore = SysLogEntry::RefusedReads();
        EXPECT_EQ(back.FromSlog(entries[0]), 0) << c.name;
        EXPECT_EQ(SysLogEntry::RefusedReads(), refusedBefore + 1) << c.name;
        EXPECT_EQ(back.svSet.Count(), 0) << c.name << ": nothing half applied";
        EXPECT_TRUE(f.host.panics.empty()) << c.name;
    }
}

}  // namespace

TEST(LxPeMsmtMgr, epoch_lookups_by_validity) {
    Fixture f;
    LxPeMsmtMgr& m = *f.mgr;
    m.SetMsmtSet(Epoch(1000, {{3, kValid}, {7, 0x1}, {60, kPowerOnly}, {12, kValid | 0x20}}), 32);

    EXPECT_EQ(m.GetMsmtLms(), 1000u);
    EXPECT_EQ(m.GetEpochSet().Count(), 4);
    EXPECT_EQ(m.GetValidSet().Count(), 2);
    ASSERT_NE(m.GetCurrMeas(3), nullptr);
    EXPECT_EQ(m.GetCurrMeas(3)->svId, 3);
    EXPECT_EQ(m.GetCurrMeas(7), nullptr);  // in the epoch, not valid
    EXPECT_EQ(m.GetCurrMeas(60), nullptr);
    // Any current measurement of the epoch serves when asked for.
    ASSERT_NE(m.GetMeas(7, false, true), nullptr);
    EXPECT_EQ(m.GetMeas(7, false, true)->svId, 7);
    // Valid measurements in array order, for the time manager.
    ASSERT_EQ(m.GetMeasuredCount(), 2);
    EXPECT_EQ(m.GetMeasuredAt(0)->svId, 3);
    EXPECT_EQ(m.GetMeasuredAt(1)->svId, 12);
    EXPECT_EQ(m.GetMeasuredAt(2), nullptr);

    // With the power-only option a power measurement counts as valid.
    Fixture g;
    g.mgr->SetPowerOnlyOption(true);
    g.mgr->SetMsmtSet(Epoch(1000, {{60, kPowerOnly}}), 32);
    EXPECT_NE(g.mgr->GetCurrMeas(60), nullptr);

    // Replacing a current measurement works only for a valid SV.
    LxMeSigMeas changed = *m.GetCurrMeas(3);
    changed.doppler = 5e-7;
    m.UpdateCurrMeas(changed);
    EXPECT_EQ(m.GetCurrMeas(3)->doppler, 5e-7);
    LxMeSigMeas other = *m.GetMeas(7, false, true);
    other.doppler = 1e-6;
    m.UpdateCurrMeas(other);
    EXPECT_EQ(m.GetMeas(7, false, true)->doppler, 0.0);
}

TEST(LxPeMsmtMgr, empty_epoch_only_ages_the_stored_measurements) {
    Fixture f;
    LxPeMsmtMgr& m = *f.mgr;
    m.SetMsmtSet(Epoch(1000, {{5, kValid}}), 32);
    m.SetMsmtSet(Epoch(2000, {}), 32);  // first SV id 4095
    EXPECT_TRUE(m.GetEpochSet().IsEmpty());
    EXPECT_TRUE(m.GetValidSet().IsEmpty());
    EXPECT_EQ(m.GetMeasuredCount(), 0);
    EXPECT_EQ(m.GetStoredAgeMs(5), 1000.0);
    m.SetMsmtSet(Epoch(3000, {}), 32);
    EXPECT_EQ(m.GetStoredAgeMs(5), 2000.0);
    for (uint32_t s = 0; s < LxPeMsmtMgr::kStamps; ++s) {
        EXPECT_EQ(m.GetFirstEpochStamp(static_cast<LxPeMsmtMgr::Stamp>(s)), 0u);
    }
}

TEST(LxPeMsmtMgr, limit_takes_only_the_first_valid_measurements) {
    Fixture f;
    LxPeMsmtMgr& m = *f.mgr;
    m.SetMsmtSet(Epoch(1000, {{9, 0x1}, {4, kValid, -130, 1e-6}, {8, kValid, -130, 2e-6}}), 1);
    EXPECT_EQ(m.GetValidSet().Count(), 1);
    EXPECT_NE(m.GetCurrMeas(4), nullptr);
    EXPECT_EQ(m.GetCurrMeas(8), nullptr);
    EXPECT_EQ(m.GetCurrentDopplerList().svSet.Count(), 1);
    EXPECT_EQ(m.GetCurrentDopplerList().Find(4)->value, 1e-6);
    EXPECT_EQ(m.GetCurrentDopplerList().Find(4)->secondId, 104);
}

TEST(LxPeMsmtMgr, first_epoch_stamps_are_taken_once) {
    struct Case {
        uint32_t lms;
        std::vector<uint16_t> svs;
    };
    const Case epochs[] = {
        {1000, {1, 2, 52}},                // 2 GPS, 1 GLONASS, 3 in all
        {2000, {1, 2, 3, 52, 53}},         // 3 GPS, 5 in all
        {3000, {1, 2, 3, 4, 52, 53, 54}},  // 4 GPS, 3 GLONASS
        {4000, {1, 2, 3, 4, 52, 53, 54, 55}},
    };
    Fixture f;
    LxPeMsmtMgr& m = *f.mgr;
    for (const Case& c : epochs) {
        LxMeMsmtSet set;
        set.lms = c.lms;
        for (size_t i = 0; i < c.svs.size(); ++i) {
            set.meas[i].svId = c.svs[i];
            set.meas[i].statusFlags.SetWord(0, kValid);
            set.meas[i].signalStrengthDbm = -130.0f;
        }
        m.SetMsmtSet(set, 32);
    }
    EXPECT_EQ(m.GetFirstEpochStamp(LxPeMsmtMgr::kStampAny3), 1000u);
    EXPECT_EQ(m.GetFirstEpochStamp(LxPeMsmtMgr::kStampAny4), 2000u);
    EXPECT_EQ(m.GetFirstEpochStamp(LxPeMsmtMgr::kStampGps3), 2000u);
    EXPECT_EQ(m.GetFirstEpochStamp(LxPeMsmtMgr::kStampGps4), 3000u);
    EXPECT_EQ(m.GetFirstEpochStamp(LxPeMsmtMgr::kStampGlns3), 3000u);
    EXPECT_EQ(m.GetFirstEpochStamp(LxPeMsmtMgr::kStampGlns4), 4000u);
}

TEST(LxPeMsmtMgr, signal_environment_averages_the_four_strongest) {
    Fixture f;
    f.host.EnableZone(30);
    lxslog_UpdateEnabled();
    LxPeMsmtMgr& m = *f.mgr;
    m.SetMsmtSet(Epoch(1000, {{1, kValid, -133},
                              {2, kValid, -150},
                              {3, kValid, -130},
                              {4, kValid, -132},
                              {5, kValid, -131}}),
                 32);
    EXPECT_FLOAT_EQ(m.GetSignalEnv().averageLevel, -131.5f);
    EXPECT_FLOAT_EQ(m.GetSignalEnv().parameter, -1.5f);
    std::vector<SysLogEntry> written = ReadEntries(f.host.lines);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].GetType(), LxPeSignalEnv::kType);

    // The same powers again move the average by nothing: no new record.
    m.SetMsmtSet(
        Epoch(2000, {{1, kValid, -130}, {2, kValid, -131}, {3, kValid, -132}, {4, kValid, -133}}),
        32);
    EXPECT_FLOAT_EQ(m.GetSignalEnv().averageLevel, -131.5f);
    EXPECT_EQ(ReadEntries(f.host.lines).size(), 1u);

    // Three values are too few.
    Fixture g;
    g.mgr->SetMsmtSet(Epoch(1000, {{1, kValid, -130}, {2, kValid, -131}, {3, kValid, -132}}), 32);
    EXPECT_EQ(g.mgr->GetSignalEnv().averageLevel, 0.0f);
}

TEST(LxPeMsmtMgr, lost_gps_measurement_is_served_propagated_until_3_s) {
    Fixture f;
    LxPeMsmtMgr& m = *f.mgr;
    LxMeMsmtSet first = Epoch(1000, {{5, kValid, -140, 1e-6}, {55, kValid, -140}});
    first.meas[0].transmitTimeS = 100.0;
    first.meas[0].meTerms[0] = 2.0;
    first.meas[0].meTerms[1] = 0.5;
    m.SetMsmtSet(first, 32);

    m.SetMsmtSet(Epoch(2000, {}), 32);
    const LxMeSigMeas* kept = m.GetMeas(5, true, false);
    ASSERT_NE(kept, nullptr);
    EXPECT_DOUBLE_EQ(kept->transmitTimeS, 100.0 + 1.0 + 1e-6);
    EXPECT_DOUBLE_EQ(kept->meTerms[0], 2.5);
    EXPECT_TRUE(f.host.panics.empty());
    // GLONASS measurements are not kept.
    EXPECT_EQ(m.GetStoredSet().IsNotMember(55), 1);

    m.SetMsmtSet(Epoch(3000, {}), 32);
    ASSERT_NE(m.GetMeas(5, true, false), nullptr);
    EXPECT_DOUBLE_EQ(m.GetMeas(5, true, false)->transmitTimeS, 100.0 + 2.0 + 2e-6);

    m.SetMsmtSet(Epoch(4000, {}), 32);
    EXPECT_EQ(m.GetMeas(5, true, false), nullptr);
    EXPECT_FALSE(f.host.panics.empty());  // asked for one that is not stored

    // A weak one is not kept at all; a valid one leaves the store.
    Fixture g;
    g.mgr->SetMsmtSet(Epoch(1000, {{6, kValid, -153}, {7, kValid, -140}}), 32);
    g.mgr->SetMsmtSet(Epoch(2000, {}), 32);
    EXPECT_EQ(g.mgr->GetStoredSet().IsNotMember(6), 1);
    EXPECT_EQ(g.mgr->GetStoredSet().IsNotMember(7), 0);
    g.mgr->SetMsmtSet(Epoch(3000, {{7, kValid, -140}}), 32);
    EXPECT_EQ(g.mgr->GetStoredSet().IsNotMember(7), 1);
    EXPECT_EQ(g.mgr->GetStoredAgeMs(7), 0.0);
}

// A GPS measurement that drops out is kept as its epoch brought it, whatever
// the filter (its tracking state) or a whole-record update changed in the
// epoch afterwards; what an older epoch replaced never stands in for it.
TEST(LxPeMsmtMgr, dropped_gps_measurement_is_kept_as_it_arrived) {
    Fixture f;
    LxPeMsmtMgr& m = *f.mgr;
    LxMeMsmtSet first = Epoch(1000, {{5, kValid, -140}, {6, kValid, -141}});
    first.meas[0].trackingState = 1;
    first.meas[0].transmitTimeS = 100.0;
    first.meas[1].trackingState = 2;
    first.meas[1].transmitTimeS = 200.0;
    m.SetMsmtSet(first, 32);
    LxMeSigMeas replaced = *m.GetCurrMeas(5);
    replaced.transmitTimeS = 150.0;
    replaced.trackingState = 4;
    m.UpdateCurrMeas(replaced);
    LxPeKfMeas kf;
    LxPeKfMsmtView& filterView = m;
    ASSERT_TRUE(filterView.GetCurrMeas(6, &kf));
    kf.trackingState = 3;
    filterView.UpdateCurrMeas(kf);
    ASSERT_EQ(m.GetCurrMeas(6)->trackingState, 3);

    // Both drop out, and SV 7 takes slot 0.
    LxMeMsmtSet second = Epoch(2000, {{7, kValid, -139}});
    second.meas[0].trackingState = 1;
    second.meas[0].transmitTimeS = 300.0;
    m.SetMsmtSet(second, 32);
    const LxMeSigMeas* kept5 = m.GetMeas(5, true, false);
    const LxMeSigMeas* kept6 = m.GetMeas(6, true, false);
    ASSERT_NE(kept5, nullptr);
    ASSERT_NE(kept6, nullptr);
    EXPECT_DOUBLE_EQ(kept5->transmitTimeS, 101.0);
    EXPECT_EQ(kept5->trackingState, 1);
    EXPECT_DOUBLE_EQ(kept6->transmitTimeS, 201.0);
    EXPECT_EQ(kept6->trackingState, 2);

    // SV 7 drops out in turn: it is kept from its own epoch, not from the
    // record slot 0 held before.
    m.SetMsmtSet(Epoch(3000, {{8, kValid, -139}}), 32);
    const LxMeSigMeas* kept7 = m.GetMeas(7, true, false);
    ASSERT_NE(kept7, nullptr);
    EXPECT_EQ(kept7->svId, 7);
    EXPECT_DOUBLE_EQ(kept7->transmitTimeS, 301.0);
    EXPECT_EQ(kept7->trackingState, 1);
    EXPECT_TRUE(f.host.panics.empty());
}

// The two epochs share their storage: the current one becomes the previous
// one as it stands, updates included, and a new epoch must not show through
// either of them.
TEST(LxPeMsmtMgr, previous_epoch_is_the_current_one_as_it_stood) {
    Fixture f;
    LxPeMsmtMgr& m = *f.mgr;
    m.SetMsmtSet(Epoch(1000, {{5, kValid, -140}, {6, kValid, -141}}), 32);
    LxMeSigMeas updated = *m.GetCurrMeas(5);
    updated.trackingState = 3;
    m.UpdateCurrMeas(updated);

    m.SetMsmtSet(Epoch(2000, {{7, kValid, -142}}), 32);
    EXPECT_EQ(m.GetMsmtLms(), 2000u);
    ASSERT_NE(m.GetCurrMeas(7), nullptr);
    EXPECT_EQ(m.GetCurrMeas(7)->signalStrengthDbm, -142.0f);
    EXPECT_EQ(m.GetCurrMeas(5), nullptr);
    const LxMeMsmtSet& previous = m.GetPreviousSet();
    EXPECT_EQ(previous.lms, 1000u);
    EXPECT_EQ(previous.meas[0].svId, 5);
    EXPECT_EQ(previous.meas[0].trackingState, 3);
    EXPECT_EQ(previous.meas[1].svId, 6);
    EXPECT_EQ(previous.meas[2].svId, LX_ME_NO_SV);

    m.SetMsmtSet(Epoch(3000, {}), 32);
    EXPECT_EQ(m.GetPreviousSet().lms, 2000u);
    EXPECT_EQ(m.GetPreviousSet().meas[0].svId, 7);
    EXPECT_EQ(m.GetPreviousSet().meas[1].svId, LX_ME_NO_SV);
    EXPECT_EQ(m.GetCurrMeas(7), nullptr);

    // A reset forgets the previous epoch, not the current one.
    m.SetMsmtSet(Epoch(4000, {{8, kValid, -139}}), 32);
    m.Reset();
    EXPECT_EQ(m.GetPreviousSet().lms, 0u);
    EXPECT_EQ(m.GetPreviousSet().meas[0].svId, LX_ME_NO_SV);
    EXPECT_EQ(m.GetMsmtLms(), 4000u);
    ASSERT_NE(m.GetCurrMeas(8), nullptr);
    EXPECT_TRUE(f.host.panics.empty());
}

TEST(LxPeMsmtMgr, doppler_entry_leaves_only_after_600_s) {
    Fixture f;
    LxPeMsmtMgr& m = *f.mgr;
    f.osc.SetOscOff(2e-7, 100e-9, 0);
    m.SetMsmtSet(Epoch(1000, {{5, kValid, -130, 1e-6}}), 32);
    EXPECT_DOUBLE_EQ(m.GetCurrentDopplerList().offset, 2e-7);
    m.SetMsmtSet(Epoch(601000, {}), 32);  // exactly 600000 ms old
    EXPECT_EQ(m.GetCurrentDopplerList().svSet.IsNotMember(5), 0);
    m.SetMsmtSet(Epoch(601001, {}), 32);
    EXPECT_EQ(m.GetCurrentDopplerList().svSet.IsNotMember(5), 1);
}

TEST(LxPeMsmtMgr, records_48_and_52_round_trip) {
    Fixture f;
    f.osc.SetOscOff(1e-7, 100e-9, 0);
    LxPeMsmtMgr& m = *f.mgr;
    m.SetMsmtSet(
        Epoch(1000, {{40, kValid, -130, 3e-6}, {2, kValid, -130, 1e-6}, {60, kValid, -130, -2e-6}}),
        32);
    LineSink sink;
    ASSERT_EQ(m.CurrentDopplerList().ToSlog(&sink, 0), 1);
    std::vector<SysLogEntry> entries = ReadEntries(sink.lines);
    ASSERT_EQ(entries.size(), 1u);

    LxPeDopplerList back;
    ASSERT_EQ(back.FromSlog(entries[0]), 1);
    // Written in ascending SV id into entries 0-2, the offset folded in.
    EXPECT_EQ(back.entries[0].svId, 2);
    EXPECT_EQ(back.entries[1].svId, 40);
    EXPECT_EQ(back.entries[2].svId, 60);
    EXPECT_EQ(back.svSet.Count(), 3);

    Fixture g;
    g.osc.SetOscOff(1e-7, 100e-9, 0);
    g.mgr->SetStoredDopplerList(back);
    EXPECT_TRUE(g.mgr->IsStoredDopplerUsable());
    EXPECT_DOUBLE_EQ(g.mgr->GetStoredDoppler(40), 3e-6 + 1e-7);
    EXPECT_DOUBLE_EQ(g.mgr->GetStoredDopplerCorrected(60), -2e-6);
    EXPECT_TRUE(g.host.panics.empty());
    g.mgr->SetMsmtSet(Epoch(20000, {}), 32);
    EXPECT_FALSE(g.mgr->IsStoredDopplerUsable());  // only in the first 20 s

    LxPeSignalEnv env;
    env.parameter = -1.5f;
    env.averageLevel = -131.5f;
    LineSink envSink;
    ASSERT_EQ(env.ToSlog(&envSink, 1), 1);
    std::vector<SysLogEntry> envEntries = ReadEntries(envSink.lines);
    ASSERT_EQ(envEntries.size(), 1u);
    LxPeSignalEnv envBack;
    // Each reader refuses the other's record.
    EXPECT_EQ(back.FromSlog(envEntries[0]), 0);
    EXPECT_EQ(envBack.FromSlog(entries[0]), 0);
    ASSERT_EQ(envBack.FromSlog(envEntries[0]), 1);
    EXPECT_EQ(envBack.parameter, -1.5f);
    EXPECT_EQ(envBack.averageLevel, -131.5f);
    g.mgr->SetSignalEnv(envBack);
    EXPECT_EQ(g.mgr->GetSignalEnv().averageLevel, -131.5f);
}

TEST(LxPeMsmtMgr, record_versions_other_than_current_are_refused) {
    Fixture f;
    LxPeSignalEnv env;
    LineSink sink;
    EXPECT_EQ(env.ToSlog(&sink, 2), 0);
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_FALSE(f.host.panics.empty());

    // A record of version 2 on the reading side is not taken.
    SysLogEntry entry;
    entry.Open(LxPeSignalEnv::kType, 2);
    entry.PutF32(1.0f);
    entry.PutF32(2.0f);
    entry.Write(&sink);
    std::vector<SysLogEntry> entries = ReadEntries(sink.lines);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(env.FromSlog(entries[0]), 0);
}

TEST(LxPeMsmtMgr, sv_records_reset_and_invalidate) {
    Fixture f;
    LxPeMsmtMgr& m = *f.mgr;
    LxPeSvMsmtRec* r = m.GetSvMsmtRec(70);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->rangeSigmaM, 1000.0);
    EXPECT_EQ(r->weight, 1);
    r->prIntMs = 12;
    r->bitTimingMs = 7;
    m.InvalidateSvRecords();
    EXPECT_EQ(r->prIntMs, 0xFFFFFFFFu);
    EXPECT_EQ(r->bitTimingMs, 7u);
    LxPeSvMsmtRec copy;
    copy = *r;
    EXPECT_EQ(copy.bitTimingMs, 7u);
    EXPECT_TRUE(f.host.panics.empty());
    EXPECT_EQ(m.GetSvMsmtRec(71), nullptr);
    EXPECT_FALSE(f.host.panics.empty());
}

// The time manager reads the real manager through its own narrow view.
TEST(LxPeMsmtMgr, time_manager_takes_subframe_time_from_the_manager) {
    Fixture f;
    LxPeMsmtMgr& m = *f.mgr;
    LxPeTimeManager& t = f.time;
    t.SetMsmtMgr(&m);
    LxMeSubFrame sf;
    sf.svId = 5;
    sf.subframeId = 1;
    sf.words[2] = 671u << 20;

    // Without the valid bit the SV's measurement is not offered.
    LxMeMsmtSet set = Epoch(10000, {{5, 0x20}});
    set.meas[0].transmitTimeS = 99.923;
    m.SetMsmtSet(set, 32);
    sf.towS = 100;
    t.OnSubframe(sf);
    set.lms = 40000;
    set.meas[0].transmitTimeS = 129.923;
    m.SetMsmtSet(set, 32);
    sf.towS = 130;
    t.OnSubframe(sf);
    EXPECT_FALSE(t.IsTimeKnown());

    set = Epoch(70000, {{5, kValid | 0x20}});
    set.meas[0].transmitTimeS = 159.923;
    m.SetMsmtSet(set, 32);
    sf.towS = 160;
    t.OnSubframe(sf);
    set.lms = 100000;
    set.meas[0].transmitTimeS = 189.923;
    m.SetMsmtSet(set, 32);
    sf.towS = 190;
    t.OnSubframe(sf);
    EXPECT_TRUE(t.IsTimeKnown());
    // Week 671 in 10 bits, with no time before: the first such week after
    // the build date.
    EXPECT_EQ(t.Record().refWeek, lxtime_ResolveWeek(671, 1024, kLxNoReferenceWeek));
    EXPECT_GE(t.Record().refWeek, lxtime_PivotWeek());
    EXPECT_EQ(t.Record().refMsOfWeek, 190000u);

    t.SetMsmtMgr(nullptr);
}
