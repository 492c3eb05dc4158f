/*
 * Checks when the aid computed from a position fix may be used, and how the record of each
 * satellite moves between unconfirmed, confirmed and bad. Some tests run a whole KfAiding pass, in
 * which the aid pulls its inputs through the fake view and hands its results back to it. Others
 * skip the view and drive the list, the comparison, the state update or the geometry directly on a
 * record. In the state tests a comparison result must be in the record before the update reads it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "engine/navigation/LxPeKfAid.h"

namespace {

// Answers the aid's queries from plain fields and keeps just enough of the outputs to assert on.
// Tests declare it before the aid that receives its address, so it is destroyed after that aid.
class FakeAidView : public LxPeKfAidView {
  public:
    int32_t OscOffAgeMs() override { return age; }
    double OscOffUnc() override { return storedUnc; }
    // Drops both values and counts the call, so a test can tell whether an offset was stored but
    // not which one.
    void SetOscOff(double, double) override { ++stores; }
    // Leaves the output untouched for a satellite without an entry. Erasing an entry from the map
    // is how a test makes a satellite's state disappear.
    bool SatState(uint8_t svId, uint32_t, double, LxPeKfSatState* out) override {
        const auto it = sats.find(svId);
        if (it == sats.end()) {
            return false;
        }
        *out = it->second;
        return true;
    }
    // With no measurement from the view, a KfAiding pass here cannot confirm a satellite. The
    // confirmation tests feed measurements to the record functions directly.
    bool Measurement(uint8_t, LxPeKfAidMeas*) override { return false; }
    void EphIds(uint8_t, int32_t* a, int32_t* b) override {
        *a = -1;
        *b = -1;
    }
    const LxSet& Candidates() override { return candidates; }
    int Aidable(uint8_t) override { return 1; }
    void KfUpdate(const LxPeAidList& list, uint32_t, int, double, double, bool) override {
        handed = static_cast<int>(list.count);
    }

    int32_t age = 0;
    double storedUnc = 1e-6;
    int stores = 0;
    std::map<uint8_t, LxPeKfSatState> sats;
    LxSet96 candidates;
    // Tells a pass that never reached KfUpdate, which leaves -1, from one that handed on an empty
    // list, which gives 0.
    int handed = -1;
};

// A six-satellite fix that is 1 s old (500000 - 499000 ms), with just the horizontal uncertainty
// left to the caller, so the gate tests turn on that figure.
LxPeKfAidState Fixed(double hUnc) {
    LxPeKfAidState s;
    s.latDeg = 48.0;
    s.lonDeg = 11.0;
    s.hUnc = hUnc;
    s.svCount = 6;
    s.driftUncMps = 0.3;  // 1 ppb
    s.msmtLms = 500000;
    s.lastFixLms = 499000;
    return s;
}

TEST(LxPeKfAid, horizontal_uncertainty_of_50_m_allows_aiding) {
    struct Case {
        double hUnc;
        uint8_t tunnel;
        double speed;
        bool ok;
    } cases[] = {
        {50.0, 0, 0.0, true},   {50.5, 0, 0.0, false},
        {50.5, 1, 14.0, true},   // coasting through a tunnel
        {401.0, 1, 14.0, true},  // coasting keeps it even above 400 m
        {401.0, 0, 0.0, false},
    };
    // A new view and aid for each row keep the permission reached in one row from carrying over
    // into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hUnc);
        FakeAidView view;
        LxPeKfAid aid(&view);
        LxPeKfAidState s = Fixed(c.hUnc);
        s.inTunnel = c.tunnel;
        s.speed = c.speed;
        aid.KfAiding(s);
        EXPECT_EQ(c.ok, aid.OkToAid());
    }
}

TEST(LxPeKfAid, aiding_stops_above_400_m_unless_coasting) {
    FakeAidView view;
    LxPeKfAid aid(&view);
    // Granted beforehand so that the final check sees the permission withdrawn rather than one
    // that was never given.
    aid.SetOkToAid(true);
    aid.KfAiding(Fixed(450.0));
    EXPECT_FALSE(aid.OkToAid());
}

// The limit steps with age: 51 m is refused at 120000 ms, yet 100 m is accepted one millisecond
// later. A negative age of -30001 ms is accepted with 300 m.
TEST(LxPeKfAid, oscillator_offset_limit_grows_with_its_age) {
    struct Case {
        int32_t ageMs;
        double hUnc;
        bool stored;
    } cases[] = {
        {120000, 50.0, true},   {120000, 51.0, false}, {120001, 100.0, true},
        {120001, 101.0, false}, {240001, 200.0, true}, {-30001, 300.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ageMs);
        FakeAidView view;
        view.age = c.ageMs;
        LxPeKfAid aid(&view);
        LxPeKfAidState s = Fixed(c.hUnc);
        s.dynMode = 2;  // static: no comparison of uncertainties
        aid.KfAiding(s);
        EXPECT_EQ(c.stored ? 1 : 0, view.stores);
    }
}

TEST(LxPeKfAid, list_holds_36_svs_and_keeps_records_packed) {
    LxPeKfAid aid;
    for (int sv = 1; sv <= 36; ++sv) {
        EXPECT_TRUE(aid.AddToList(static_cast<uint8_t>(sv)));
    }
    // Refused because 36 records fill the list. SV 5 on the next line is also listed already.
    EXPECT_FALSE(aid.AddToList(37));
    EXPECT_FALSE(aid.AddToList(5));
    aid.RemoveFromList(5);
    EXPECT_EQ(35, aid.RecordCount());
    EXPECT_EQ(nullptr, aid.Find(5));
    // Looked up after the removal, since keeping the records packed may move them and leave an
    // earlier pointer on another satellite.
    ASSERT_NE(nullptr, aid.Find(36));
    EXPECT_EQ(LxPeKfAidRecord::kUnconfirmed, aid.Find(36)->state);
    EXPECT_EQ(4u, aid.Find(36)->lastSource);
    EXPECT_TRUE(aid.AddToList(37));
}

// An aid whose Doppler and code agree with a measurement to the given errors.
LxPeKfAidRecord Compared(double dopErrPpb, double codeErrMs, LxPeKfAid& aid) {
    LxPeKfAidRecord r;
    r.state = LxPeKfAidRecord::kUnconfirmed;
    r.entry.svId = 7;
    // The same time as the measurement below, so no drift has to be bridged and the errors passed
    // in are the whole difference.
    r.aidLms = 1000;
    r.entry.doppler = 100e-9;
    // 70.1234 ms, whose part below a millisecond is the 0.1234 that the measurement starts from.
    r.entry.prTimeS = 0.0701234;
    LxPeKfAidMeas m;
    m.recordLms = 1000;
    m.doppler = 100e-9 + dopErrPpb * 1e-9;
    m.subMs = 0.1234 + codeErrMs;
    aid.CompareMsmtWithPrevAid(r, m, 0.0, 0.0);
    return r;
}

TEST(LxPeKfAid, a_measurement_confirms_within_50_ppb_and_half_a_microsecond) {
    // One error is varied while the other stays zero. The code errors are in milliseconds, so
    // 0.00049 is 0.49 microseconds and passes, while 0.00051 fails.
    struct Case {
        double dopPpb;
        double codeMs;
        uint8_t ok;
    } cases[] = {{49.9, 0.0, 1}, {50.1, 0.0, 0}, {0.0, 0.00049, 1}, {0.0, 0.00051, 0}};
    LxPeKfAid aid;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dopPpb + c.codeMs);
        EXPECT_EQ(c.ok, Compared(c.dopPpb, c.codeMs, aid).compareOk);
    }
}

TEST(LxPeKfAid, aid_states_move_between_unconfirmed_confirmed_and_bad) {
    LxPeKfAid aid;
    LxPeKfAidRecord r = Compared(0.0, 0.0, aid);
    aid.UpdateSatAidState(r, 1000, 4, true, 10, 11);
    EXPECT_EQ(LxPeKfAidRecord::kConfirmed, r.state);
    EXPECT_EQ(1000u, r.lastMsmtLms);
    // A new satellite source drops the confirmation.
    aid.UpdateSatAidState(r, 2000, 5, false, 10, 11);
    EXPECT_EQ(LxPeKfAidRecord::kUnconfirmed, r.state);
    // 120 s without a measurement is not yet bad; a millisecond more is.
    aid.UpdateSatAidState(r, 121000, 5, false, 10, 11);
    EXPECT_EQ(LxPeKfAidRecord::kUnconfirmed, r.state);
    // The 120 s run from the last measurement at 1000, not from the source change at 2000: 121001
    // - 1000 is 120001 ms.
    aid.UpdateSatAidState(r, 121001, 5, false, 10, 11);
    EXPECT_EQ(LxPeKfAidRecord::kBad, r.state);
    // A bad SV comes back with the next agreeing measurement.
    r.compareOk = 1;
    aid.UpdateSatAidState(r, 130000, 5, true, 10, 11);
    EXPECT_EQ(LxPeKfAidRecord::kConfirmed, r.state);
}

// An SV listed late in a run is judged by its own time in 'U', not by the
// chip's millisecond count: a first failed comparison or a missing first
// measurement leaves it unconfirmed for 120 s from its listing.
TEST(LxPeKfAid, a_newly_listed_sv_turns_bad_120_s_after_its_listing) {
    struct Step {
        uint32_t lms;
        bool hasMeas;
    };
    struct Case {
        const char* what;
        Step first;
        Step later;
        uint32_t state;
    } cases[] = {
        {"first comparison fails", {300000, true}, {301000, true}, LxPeKfAidRecord::kUnconfirmed},
        {"no measurement, 120 s listed",
         {300000, false},
         {420000, false},
         LxPeKfAidRecord::kUnconfirmed},
        {"no measurement, past 120 s", {300000, false}, {420001, false}, LxPeKfAidRecord::kBad},
        {"measured once, then 120 s without",
         {300000, true},
         {420001, false},
         LxPeKfAidRecord::kBad},
        {"listed early in the run", {1000, false}, {121001, false}, LxPeKfAidRecord::kBad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LxPeKfAid aid;
        // Listing takes no time argument, so the first state update supplies the start: from
        // 300000, the limit is still met at 420000 and passed at 420001.
        ASSERT_TRUE(aid.AddToList(7));
        LxPeKfAidRecord* r = aid.Find(7);
        ASSERT_NE(r, nullptr);
        for (const Step& step : {c.first, c.later}) {
            // Cleared before each step, so a step with a measurement stands for one that
            // disagrees.
            r->compareOk = 0;
            aid.UpdateSatAidState(*r, step.lms, 1, step.hasMeas, 10, 11);
            if (step.lms == c.first.lms) {
                EXPECT_EQ(LxPeKfAidRecord::kUnconfirmed, r->state) << "just listed";
            }
        }
        EXPECT_EQ(c.state, r->state);
    }
}

TEST(LxPeKfAid, changed_ephemeris_drops_the_confirmation) {
    struct Case {
        uint8_t svId;
        int32_t newId1;
        int32_t newId2;
        uint32_t state;
    } cases[] = {
        {7, 10, 11, LxPeKfAidRecord::kConfirmed},    // same issue
        {7, 12, 11, LxPeKfAidRecord::kUnconfirmed},  // new GPS issue
        {55, 1, 11, LxPeKfAidRecord::kUnconfirmed},  // GLONASS id 1 always counts as new
        {55, 12, 11, LxPeKfAidRecord::kConfirmed},
        {7, -1, -1, LxPeKfAidRecord::kConfirmed},  // no identifier: nothing to compare
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.svId * 100 + c.newId1);
        LxPeKfAid aid;
        LxPeKfAidRecord r;
        r.state = LxPeKfAidRecord::kConfirmed;
        r.entry.svId = c.svId;
        r.lastSource = 4;
        r.ephId1 = 10;
        r.ephId2 = 11;
        r.compareOk = 1;
        // Source 4 matches the stored one and the measurement agrees, so the identifiers alone can
        // drop the confirmation, and they outweigh that agreement within the same call.
        aid.UpdateSatAidState(r, 1000, 4, true, c.newId1, c.newId2);
        EXPECT_EQ(c.state, r.state);
    }
}

TEST(LxPeKfAid, code_uncertainty_above_the_limit_covers_the_whole_code) {
    // The two rows lie on either side of about 200 m: 6.6699e-7 s times the speed of light is
    // 199.96 m, and 6.68e-7 s gives 200.26 m.
    struct Case {
        double hUnc;
        double expected;
    } cases[] = {
        {6.6699e-7 * LxPeKfAid::kLight, 6.6699e-7},
        {6.68e-7 * LxPeKfAid::kLight, 0.001},
    };
    for (const Case& c : cases) {
        LxPeKfSatState sat;
        // At zero latitude and longitude, x points up and y points east. Moving the satellite
        // along y therefore puts it on the eastern horizon, at elevation 0 and azimuth 90.
        const LxPeLla user{0.0, 0.0, 0.0};
        LxPeEcef u{};
        lxpe_LlaToEcef(&u, user);
        // Straight overhead leaves only the vertical term; on the horizon
        // only the horizontal one.
        sat.position = {u.x + 0.0, u.y + 2.0e7, u.z};
        LxPeKfAidEntry e;
        LxPeKfAid::ComputeEntry(sat, u, LxPeEcef{0, 0, 0}, user, 10.0, c.hUnc, 0.0, &e);
        EXPECT_NEAR(0.0, e.elevationDeg, 1e-6);
        EXPECT_NEAR(c.expected, e.prUncS, 1e-12);
        EXPECT_NEAR(90.0, e.azimuthDeg, 1e-6);
    }
}

TEST(LxPeKfAid, bad_svs_are_not_handed_on_and_lost_ones_leave_the_list) {
    FakeAidView view;
    view.candidates.Add(3);
    view.candidates.Add(4);
    view.candidates.Add(5);
    LxPeKfSatState overhead;
    const LxPeLla user{48.0, 11.0, 0.0};
    LxPeEcef u{};
    lxpe_LlaToEcef(&u, user);
    // Stretching the user's own earth-centred vector puts the satellite high overhead; negating it
    // below puts one on the far side of the earth.
    overhead.position = {u.x * 4.0, u.y * 4.0, u.z * 4.0};
    LxPeKfSatState below = overhead;
    below.position = {-u.x * 4.0, -u.y * 4.0, -u.z * 4.0};
    view.sats[3] = overhead;
    view.sats[4] = overhead;
    view.sats[5] = below;
    LxPeKfAid aid(&view);
    aid.AddToList(4);
    aid.Find(4)->state = LxPeKfAidRecord::kBad;
    LxPeKfAidState s = Fixed(10.0);
    EXPECT_EQ(1, aid.KfAiding(s));  // SV 3 only: 4 is bad, 5 is below the horizon
    EXPECT_EQ(1, view.handed);
    EXPECT_EQ(3, aid.Output().records[0].svId);
    // A bad satellite is held back from the output but keeps its record, so a later agreeing
    // measurement can still restore it.
    EXPECT_NE(nullptr, aid.Find(4));
    EXPECT_EQ(nullptr, aid.Find(5));
    // SV 3 stays a candidate, so it is the loss of its satellite state that removes the record.
    view.sats.erase(3);
    aid.KfAiding(s);
    EXPECT_EQ(nullptr, aid.Find(3));
}

}  // namespace
