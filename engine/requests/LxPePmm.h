/*
 * Declares the low-power decision as an active object with a hierarchical state machine. The
 * caller reports each epoch through Update and the switches through the setters, then reads the
 * wanted features from PowerModeSet, with TakeChanged telling when they differ. The state handlers
 * are static and take the object as a parameter, so that they can be wrapped as plain state
 * handlers.
 */
#pragma once

#include <cstdint>

#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxSet.h"

class LxPeKF;
class LxSettings;

// Decides once per epoch whether the receiver may track in low power and
// which low-power features it wants.
class LxPePmm : public LxHsmActive {
  public:
    static constexpr uint8_t kPriority = 50;
    static constexpr uint16_t kQueueLength = 16;
    // Host time from the first NotePhaseSet call to the earliest entry: 18 seconds.
    static constexpr uint32_t kEntryDelayMs = 18000;
    static constexpr uint32_t kMemberLowPowerTracking = 1;
    static constexpr uint32_t kMemberGlonassLowPower = 3;

    LxPePmm(uint8_t zone, LxHsmEventPump* pump, LxPeKF* kf, const LxSettings* settings);
    ~LxPePmm() override;

    void Update(uint8_t mode, uint32_t signalCount, uint32_t ephCount, bool fixValid);
    void EnablePowerSave(uint8_t on);
    void SetGlonassAiding(uint8_t on);
    void SetGlonassLowPower(uint8_t on);
    void NotePhaseSet();

    // Tells that power save is switched on, which can hold while IsLowPower is still false.
    bool IsEnabled() const { return enabled_ != 0; }
    bool IsLowPower() const { return lowPowerState_ != 0; }
    bool EnoughFixes() const { return enoughFixes_ != 0; }
    uint32_t FixCounter() const { return fixCounter_; }
    uint32_t FixThreshold() const { return fixThreshold_; }
    uint8_t Tracking() const { return tracking_; }
    // Whether the 1-Hz phase was noted, so that an entry time is set.
    bool EntryTimeSet() const { return entryTimeMs_ != 0; }
    const LxSet96& PowerModeSet() const { return powerModeSet_; }
    // IsNotMember gives 0 for a member, hence the turned test.
    bool HasMember(uint32_t member) const { return powerModeSet_.IsNotMember(member) == 0; }
    // Reads and clears the flag that the power-mode set changed since the
    // last read: the signal aiding passes each change on once.
    bool TakeChanged() {
        const bool changed = changed_ != 0;
        changed_ = 0;
        return changed;
    }

    static QState Initial(LxPePmm& me, const LxHsmEvent* e);
    static QState NormalMode(LxPePmm& me, const LxHsmEvent* e);
    static QState SteadyNormalMode(LxPePmm& me, const LxHsmEvent* e);
    static QState PowerSaveMode(LxPePmm& me, const LxHsmEvent* e);
    static QState Wait4Me(LxPePmm& me, const LxHsmEvent* e);
    static QState SteadyPowerSave(LxPePmm& me, const LxHsmEvent* e);
    static QState Wait4Exit(LxPePmm& me, const LxHsmEvent* e);

  private:
    void Deliver(uint8_t signal, uint8_t parameter);
    bool GlonassLowPower();
    bool Refresh();
    bool EntryCheck();
    bool ExitCheck();
    void LogDecision(bool result, const char* what);

    LxHsmEventPump* pump_;
    LxPeKF* kf_;
    LxSet96 spareSets_[2];
    uint8_t enabled_ = 0;
    uint8_t glonassAiding_ = 0;
    uint8_t force_ = 0;
    // Keeps its last value when the mode's low four bits are outside 12 to 15.
    uint8_t tracking_ = 0;
    uint8_t lowPowerState_ = 0;
    uint8_t changed_ = 0;
    uint8_t mode_ = 0;
    uint8_t glonassLowPowerSwitch_ = 0;
    uint8_t glonassLowPowerResult_ = 0;
    LxSet96 powerModeSet_;
    uint32_t fixCounter_ = 0;
    // 0 until the first valid fix, then 10 or 30, and 5 once enough fixes have come.
    uint32_t fixThreshold_ = 0;
    uint32_t allowed_ = 0;
    // Host time in ms, or 0 while no phase has been noted.
    uint32_t entryTimeMs_ = 0;
    uint8_t entryReached_ = 0;
    uint8_t enoughFixes_ = 0;
    uint8_t signalGood_ = 0;
    uint8_t ephGood_ = 0;
    // Given to Start as the event queue; Deliver does not go through it.
    LxHsmEvent ring_[kQueueLength] = {};
};
