#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/tracking/LxDspBase.h"

// Finds the data-bit edge of a satellite whose frequency the aiding already
// knows: one zoom correlation at the window's Doppler, per-bit-edge energies
// over 300 ms blocks, accumulated over up to seven blocks.
class LxDsp1dbit : public LxDspBase {
  public:
    static constexpr uint16_t kBlockMs = 300;
    static constexpr uint16_t kMaxBlocks = 20;
    static constexpr uint16_t kBlocksPerAccumulation = 7;
    static constexpr uint32_t kTimeoutMs = 3 * kBlockMs + 1500;
    // Events set: member 1 asks for the long bit-sync form, member 13 allows
    // a bit decision at all.
    static constexpr uint32_t kEvtLongSync = 1;
    static constexpr uint32_t kEvtBitNeeded = 13;

    struct BlockParams {
        uint16_t maxBlocks = 0;
        uint8_t coherentMs = 0;
    };

    LxDsp1dbit(LxDspChanAdapter* adapter, const LxSet32& events);
    void StartTask();

    virtual void Program1dBit(BlockParams& b, double timeS, double doppler);
    // Evaluates one block; 1 on bit lock.
    virtual uint32_t Report1dBit();
    virtual void SendBitSyncCmd(const BlockParams& b);
    virtual void ClearAccumulators();

    // Hypotheses of the task's signal: 2 SBAS, 10 GLONASS, else 20.
    uint32_t Hypotheses() const;

    LxDspEnergyVector energy_;
    BlockParams params_;
    float accumulators_[LxDspEnergyVector::kEnergies] = {};
    uint16_t blockCount_ = 0;
    uint16_t attempts_ = 0;
    uint8_t commandSent_ = 0;
    uint8_t frequencyBit_ = 0;

  private:
    void BlockStep();
    static QState Initial(QHsm* me, const LxHsmEvent* e);
    static QState Running(LxDsp1dbit& me, const LxHsmEvent* e);
    static QState WaitHereToBeKilled(LxDsp1dbit& me, const LxHsmEvent* e);

  public:
    static constexpr QStateHandler kRunning = LxState<LxDsp1dbit, &LxDsp1dbit::Running>;
    static constexpr QStateHandler kWaitHereToBeKilled =
        LxState<LxDsp1dbit, &LxDsp1dbit::WaitHereToBeKilled>;
};
