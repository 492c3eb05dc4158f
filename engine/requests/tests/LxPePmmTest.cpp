/*
 * Drives LxPePmm with repeated Update calls, a settable host clock and a filter double, and checks
 * when low power is entered and left. The ordinary way in needs power save enabled, an unbroken
 * run of fixes, a noted phase and 18000 ms on the clock, followed by one more Update that acts on
 * them. With feature 7 set, the fixes and the filter's consent are not needed. Each change of the
 * mode set also raises a flag that TakeChanged reads and clears.
 */
#include "engine/requests/LxPePmm.h"

#include <gtest/gtest.h>

#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/tests/HandlerDoubles.h"
#include "engine/requests/tests/ReqSmDoubles.h"

namespace {

// A filter whose low-power inputs allow low power: a valid fix, a quiet
// vetter, the time of week known and the receiver moving.
class PmmKf : public FakeKf {
  public:
    PmmKf() {
        LowPowerInputs().fixValid = 1;
        LowPowerInputs().vetterState = 0;
        LowPowerInputs().timeStatus = 8;
        skf_.rt.speed = 1.0;
    }
    // Clearing this one input withdraws the filter's consent; the others stay favourable.
    void Refuse() { LowPowerInputs().fixValid = 0; }
};

// The manager receives pointers to the pump, filter and settings, so it is declared last: it is
// built after them and destroyed before them. The feature is set before construction so that it
// holds from the start.
struct PmmRig {
    explicit PmmRig(bool forced = false) {
        if (forced) {
            settings.SetFeature(7, true);
        }
        pmm = std::make_unique<LxPePmm>(127, &pump, &kf, &settings);
    }
    ClockHost host;
    LxHsmEventPump pump;
    LxSettings settings;
    PmmKf kf;
    std::unique_ptr<LxPePmm> pmm;
};

TEST(LxPePmm, fix_threshold_by_start_type_and_restart_after_a_lost_fix) {
    struct Case {
        uint32_t startType;
        uint32_t fixesNeeded;
    };
    static const Case kCases[] = {{0, 31}, {2, 31}, {1, 11}, {3, 11}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.startType);
        PmmRig rig;
        rig.kf.SetStartType(c.startType);
        // Counting from 1 makes one update fewer than needed, 30 for a threshold of 31, so the
        // next call tests the exact limit.
        for (uint32_t i = 1; i < c.fixesNeeded; ++i) {
            rig.pmm->Update(14, 8, 8, true);
        }
        EXPECT_FALSE(rig.pmm->EnoughFixes());
        rig.pmm->Update(14, 8, 8, true);
        EXPECT_TRUE(rig.pmm->EnoughFixes());

        rig.pmm->Update(14, 8, 8, false);
        EXPECT_EQ(rig.pmm->FixCounter(), 0u);
        EXPECT_FALSE(rig.pmm->EnoughFixes());
        // After a lost fix the threshold is six for all four start types, whether they began at 31
        // or 11.
        for (int i = 0; i < 5; ++i) {
            rig.pmm->Update(14, 8, 8, true);
        }
        EXPECT_FALSE(rig.pmm->EnoughFixes());
        rig.pmm->Update(14, 8, 8, true);
        EXPECT_TRUE(rig.pmm->EnoughFixes()) << "six fixes suffice once the threshold is lowered";
    }
}

TEST(LxPePmm, enters_low_power_only_after_the_entry_time_and_leaves_when_disabled) {
    PmmRig rig;
    rig.pmm->EnablePowerSave(1);
    // 31 fixes meet the higher of the start thresholds.
    for (int i = 0; i < 31; ++i) {
        rig.pmm->Update(14, 8, 8, true);
    }
    EXPECT_FALSE(rig.pmm->IsLowPower()) << "no 1-Hz phase yet";
    rig.pmm->NotePhaseSet();
    // One millisecond short of the entry time; the next step lands on it exactly, and equality is
    // enough.
    rig.host.nowMs += 17999;
    rig.pmm->Update(14, 8, 8, true);
    EXPECT_FALSE(rig.pmm->IsLowPower());
    rig.host.nowMs += 1;
    rig.pmm->Update(14, 8, 8, true);
    EXPECT_TRUE(rig.pmm->IsLowPower());
    EXPECT_TRUE(rig.pmm->HasMember(LxPePmm::kMemberLowPowerTracking));

    rig.pmm->EnablePowerSave(0);
    // Leaving is checked only after two updates, so the test does not demand that the first one
    // completes it.
    rig.pmm->Update(14, 8, 8, true);
    rig.pmm->Update(14, 8, 8, true);
    EXPECT_FALSE(rig.pmm->IsLowPower());
}

TEST(LxPePmm, forced_low_power_enters_at_the_entry_time_and_never_leaves) {
    PmmRig rig(true);
    rig.kf.Refuse();
    rig.pmm->EnablePowerSave(1);
    rig.pmm->NotePhaseSet();
    rig.host.nowMs += 18000;
    // No fix has been counted and the filter refuses, yet this first update enters low power.
    rig.pmm->Update(14, 0, 0, false);
    EXPECT_TRUE(rig.pmm->IsLowPower());
    for (int i = 0; i < 5; ++i) {
        rig.pmm->Update(12, 0, 0, false);
    }
    EXPECT_TRUE(rig.pmm->IsLowPower());
}

}  // namespace

TEST(LxPePmm, each_change_of_the_power_mode_set_is_reported_once) {
    PmmRig rig;
    EXPECT_FALSE(rig.pmm->TakeChanged());
    rig.pmm->EnablePowerSave(1);
    for (int i = 0; i < 31; ++i) {
        rig.pmm->Update(14, 8, 8, true);
    }
    rig.pmm->NotePhaseSet();
    rig.host.nowMs += 18000;
    rig.pmm->Update(14, 8, 8, true);
    ASSERT_TRUE(rig.pmm->HasMember(LxPePmm::kMemberLowPowerTracking));
    EXPECT_TRUE(rig.pmm->TakeChanged());
    EXPECT_FALSE(rig.pmm->TakeChanged()) << "read and cleared";
    // An update that leaves the set as it was must not raise the flag again.
    rig.pmm->Update(14, 8, 8, true);
    EXPECT_FALSE(rig.pmm->TakeChanged()) << "the same set again";

    rig.pmm->EnablePowerSave(0);
    rig.pmm->Update(14, 8, 8, true);
    rig.pmm->Update(14, 8, 8, true);
    ASSERT_FALSE(rig.pmm->HasMember(LxPePmm::kMemberLowPowerTracking));
    EXPECT_TRUE(rig.pmm->TakeChanged());
}
