#pragma once

#include <cfloat>
#include <cstdint>

#include "engine/frame/LxHsmTimer.h"
#include "engine/frame/LxSet.h"
#include "engine/tracking/LxDspBase.h"

// Finds the data-bit edge and a refined frequency of a weak satellite at
// once: the chip reports, per frequency row of a 31-row grid, the energy of
// every bit-edge hypothesis; the task accumulates the grid over 500 ms blocks
// in a work buffer lent by the chip configuration and decides on the
// strongest cell with a contrast threshold that relaxes block by block.
class LxDsp2dbit : public LxDspBase {
  public:
    static constexpr uint32_t kRows = 31;
    static constexpr uint32_t kColumns = 20;
    static constexpr uint32_t kCentreRow = 15;
    static constexpr uint16_t kBlockMs = 500;
    static constexpr uint32_t kTimeoutMs = 3 * kBlockMs + 1500;
    static constexpr uint32_t kMaxM3Values = 7;
    // The clock timer's signal: the receiver clock's drift is followed by
    // re-programming the carrier, first after 400 ms, then every block.
    static constexpr uint8_t kClockSignal = 22;
    static constexpr uint32_t kFirstClockMs = 400;
    static constexpr uint32_t kClockPeriodMs = 500;
    // Events member 2 selects the second strength table.
    static constexpr uint32_t kEvtSecondTable = 2;

    struct BlockParams {
        uint16_t maxBlocks = 0;
        uint8_t coherentMs = 0;
        uint8_t bitEdgeCode = 0;
        int32_t rowStep = 0;
    };

    LxDsp2dbit(LxDspChanAdapter* adapter, const LxSet32& events, uint8_t lssBinBin,
               double lssBinTrigTime);
    ~LxDsp2dbit() override;
    void StartTask();

    virtual void Program2dBit(double timeS, double doppler, double dopplerUnc, BlockParams& b);
    // Evaluates the grid; 1 when a measurement was reported.
    virtual uint32_t Report2dBit();
    virtual void SendBitSync2dCmd(const BlockParams& b);
    virtual void Accumulate2dRow(const LxMeRspPacket& packet);
    virtual void AccumulateM3Values(const LxMeRspPacket& packet);
    virtual float GetGridSignalStrength(float x);
    virtual void Clear2dBuffer();
    // The clock-drift step: moves the programmed Doppler by the drift and
    // re-programs the carrier NCO.
    void UpdateLssBitCarrier();
    // The drift correction at the start: the Doppler and trigger time
    // moved by the drift since the preceding bin search's trigger (or
    // since the time 1 s for a secondary task without one).
    void CorrectStartForDrift(double* doppler, double* triggerTimeS);
    // The drift is known well enough to steer by.
    static bool DriftKnown(const LxDspClockDrift& drift);

    // The grid row that the chip's bin index k fills, or -1 outside the grid.
    static int32_t RowOfBin(uint32_t k);
    // The contrast a peak must reach over its opposite edge at block n.
    static float ContrastThreshold(uint32_t n);
    // Blocks allowed for a Doppler uncertainty u.
    static uint16_t MaxBlocksFor(double u, uint16_t blockMs);
    // The frequency span in Hz searched for an uncertainty u.
    static double SpanHz(double u, double carrierHz, bool sbas, bool glonass);

    // The work buffer is plain bytes of the chip configuration: cells are
    // read and written without assuming its alignment.
    uint32_t Cell(uint32_t row, uint32_t column) const;
    void AddToCell(uint32_t row, uint32_t column, uint32_t value);
    // The Doppler uncertainty of a reported result: the grid's resolution.
    double GridDopplerUnc() const;

    BlockParams params_;
    uint8_t* grid_ = nullptr;
    uint16_t blockCount_ = 0;
    float rowSpacing_ = 0.0f;
    float m3Sums_[kMaxM3Values] = {};
    float dopplerUnc_ = 0.0f;
    uint8_t lssBinBin_ = 0;
    double lssBinTrigTime_ = DBL_MAX;
    double programmedDoppler_ = 0.0;
    uint8_t frequencyBit_ = 0;
    // Set once a clock-drift correction moved the grid's trigger time; the
    // code phase is then not moved by the Doppler error again.
    uint8_t driftApplied_ = 0;
    double elapsedLssBinS_ = 0.0;
    LxHsmTimer clockTimer_;

  private:
    void BlockStep();
    static QState Initial(QHsm* me, const LxHsmEvent* e);
    static QState Running(LxDsp2dbit& me, const LxHsmEvent* e);
    static QState WaitHereToBeKilled(LxDsp2dbit& me, const LxHsmEvent* e);

  public:
    static constexpr QStateHandler kRunning = LxState<LxDsp2dbit, &LxDsp2dbit::Running>;
    static constexpr QStateHandler kWaitHereToBeKilled =
        LxState<LxDsp2dbit, &LxDsp2dbit::WaitHereToBeKilled>;
};
