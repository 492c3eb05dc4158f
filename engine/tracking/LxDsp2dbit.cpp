/*
 * Runs one chip channel as a state-machine task that searches frequency and data-bit edge
 * together. Entering Running borrows the grid buffer, takes Doppler and trigger time from the
 * satellite's window, corrects them for clock drift and programs the channel. Packets then fill
 * the grid and the delay sums; once a block's parts are in, BlockStep has Report2dBit judge the
 * sums so far. That ends in a measurement, another block, or a no-energy report and parking in
 * WaitHereToBeKilled. A separate timer retunes the carrier meanwhile.
 */
#include "engine/tracking/LxDsp2dbit.h"

#include <cmath>
#include <cstring>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/pmm/LxMeChipTables.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/measurement/LxMeDspMeas.h"

namespace {

constexpr uint8_t kZone = 127;
constexpr uint32_t kAlgorithm = 19;
constexpr uint32_t kTableSize = 15;

// Paired by index with both peak tables below, so the three arrays must keep the same order. A
// scaled peak of 3904 reads as -150 dBm in the first table; the second needs only 2602 for that.
constexpr float kStrengthDbm[kTableSize] = {-160.0f, -157.5f, -155.0f, -152.5f, -150.0f,
                                            -147.5f, -145.0f, -142.5f, -140.0f, -137.5f,
                                            -135.0f, -132.5f, -130.0f, -127.5f, -125.0f};
constexpr float kGridPeak[kTableSize] = {2363,  2520,  2785,  3221,  3904,  4920,  6357, 8331,
                                         11002, 14592, 19399, 25824, 34403, 45853, 61127};
constexpr float kGridPeakSecond[kTableSize] = {1575, 1680, 1856,  2147,  2602,  3280,  4238, 5554,
                                               7334, 9728, 12932, 17216, 22935, 30568, 40751};

}  // namespace

// adapter must not be null. A nonzero algorithm_ is also what makes LxDspBase::Destroy log the
// channel's end and send the kill.
LxDsp2dbit::LxDsp2dbit(LxDspChanAdapter* adapter, const LxSet32& events, uint8_t lssBinBin,
                       double lssBinTrigTime)
    : LxDspBase(static_cast<int16_t>(adapter->GetChannel()), kZone, adapter, events,
                &LxDsp2dbit::Initial),
      lssBinBin_(lssBinBin),
      lssBinTrigTime_(lssBinTrigTime) {
    CheckPatch(0);
    algorithm_ = kAlgorithm;
    chipAlgorithm_ = lxme_ecpu_algo_code(kAlgorithm);
}

// Runs before the base destructor, which unregisters and kills the channel. The buffer is on loan
// and goes back only here, so a parked task holds it until it is destroyed.
LxDsp2dbit::~LxDsp2dbit() {
    clockTimer_.Disarm();
    if (grid_ != nullptr) {
        Cfg().Free2dBitBuf(grid_);
        grid_ = nullptr;
    }
}

void LxDsp2dbit::StartTask() {
    Start(adapter_->GetChannel(), QueueStorage(), kQueueLength, nullptr);
    RegisterChannel();
}

// Bins count outward from the centre, odd ones above and even ones below: k = 0 gives row 15, 1
// gives 16, 2 gives 14, 29 gives 30 and 30 gives 0.
int32_t LxDsp2dbit::RowOfBin(uint32_t k) {
    if (k >= kRows) {
        return -1;
    }
    const auto half = static_cast<int32_t>((k + 1) >> 1);
    return static_cast<int32_t>(kCentreRow) + ((k & 1u) != 0 ? half : -half);
}

// Falls by 0.012 a block: 1.328 at n = 1, 1.22 at n = 10, 1.064 at n = 23. From n = 24 on, the
// value is first lifted to 1.06 and then set to 1.05.
float LxDsp2dbit::ContrastThreshold(uint32_t n) {
    float j = 1.34f - 0.012f * static_cast<float>(n);
    if (j < 1.06f) {
        j = 1.06f;
    }
    if (n > 6 && j <= 1.06f) {
        j = 1.05f;
    }
    return j;
}

// A larger uncertainty gets fewer blocks, and the total is capped at 30 s, which is 60 blocks of
// 500 ms. There u = 6e-7 gives 1.955 + 10, so 11; u = 1e-7 gives 21; u = 2e-8 would give 68 and is
// cut to 60. A u of zero or less takes the cap and avoids the division.
uint16_t LxDsp2dbit::MaxBlocksFor(double u, uint16_t blockMs) {
    const double block = blockMs != 0 ? blockMs : kBlockMs;
    const double limit = std::trunc(30000.0 / block);
    double n = u > 0.0 ? std::trunc(0.0005865102639296188 / u / block + 10.0) : limit;
    if (n > limit) {
        n = limit;
    }
    return static_cast<uint16_t>(n);
}

// u is a fraction of the carrier and is covered on both sides. At 1575.42 MHz, u = 1e-7 gives
// about 315 Hz, while 6e-7 gives about 1890 Hz and is cut to 1000. The floor keeps a tiny u from
// squeezing the rows together.
double LxDsp2dbit::SpanHz(double u, double carrierHz, bool sbas, bool glonass) {
    const double floor = sbas ? 500.0 : (glonass ? 100.0 : 50.0);
    double span = 2.0 * u * carrierHz;
    if (span > 1000.0) {
        span = 1000.0;
    }
    return span < floor ? floor : span;
}

uint32_t LxDsp2dbit::Cell(uint32_t row, uint32_t column) const {
    uint32_t value = 0;
    if (grid_ != nullptr && row < kRows && column < kColumns) {
        std::memcpy(&value, grid_ + (row * kColumns + column) * sizeof value, sizeof value);
    }
    return value;
}

void LxDsp2dbit::AddToCell(uint32_t row, uint32_t column, uint32_t value) {
    if (grid_ == nullptr || row >= kRows || column >= kColumns) {
        return;
    }
    const uint32_t sum = Cell(row, column) + value;
    std::memcpy(grid_ + (row * kColumns + column) * sizeof sum, &sum, sizeof sum);
}

// Grid, delay sums and block count have to restart together, because Report2dBit divides the
// summed peak by blockCount_. Only the first m3ValueCount_ sums are cleared, so Program2dBit sets
// that count beforehand.
void LxDsp2dbit::Clear2dBuffer() {
    if (grid_ != nullptr) {
        std::memset(grid_, 0, kRows * kColumns * sizeof(uint32_t));
    }
    for (uint32_t i = 0; i < m3ValueCount_ && i < kMaxM3Values; ++i) {
        m3Sums_[i] = 0.0f;
    }
    blockCount_ = 0;
}

void LxDsp2dbit::SendBitSync2dCmd(const BlockParams& b) {
    LxMeAsicIf* asicIf = adapter_->GetAsicIf();
    if (asicIf == nullptr) {
        return;
    }
    const uint32_t coherent = b.coherentMs != 0 ? b.coherentMs : 1;
    LxMeCmdBitSync2 command(blockLength_ / coherent, kRows, 0, b.bitEdgeCode, b.rowStep, asicIf);
    command.Send(static_cast<uint8_t>(channel_));
}

// blockLength_ must be set first: the block limit and the bit-sync command both depend on it. b is
// filled before SendBitSync2dCmd reads it, and the trigger follows the commands that configure the
// channel.
void LxDsp2dbit::Program2dBit(double timeS, double doppler, double u, BlockParams& b) {
    b.coherentMs = 1;
    b.bitEdgeCode = IsGlonass() ? 7 : 9;
    b.maxBlocks = MaxBlocksFor(u, blockLength_);
    dopplerUnc_ = static_cast<float>(u);
    const double carrier = CarrierHz();
    const double span = SpanHz(u, carrier, IsSbas(), IsGlonass());
    // Row spacing in units of 2^-25 of the coherent rate, rounded to nearest: 1000 Hz over 31 rows
    // is 32.26 Hz, which against 1000 Hz at 1 ms makes 1082401.
    b.rowStep = static_cast<int32_t>(
        std::trunc((span / kRows) * std::ldexp(1.0, 25) / (1000.0 / b.coherentMs) + 0.5));
    m3ValueCount_ = 3;
    rowSpacing_ = static_cast<float>(span / kRows / carrier);
    M3Zoom(b.coherentMs, 0, 3, doppler);
    SendGlonassChannel();
    SendBitSync2dCmd(b);
    SendTrigger(timeS, 1, false, 0);
    Clear2dBuffer();
}

void LxDsp2dbit::Accumulate2dRow(const LxMeRspPacket& packet) {
    const uint32_t k = packet.GetBits(0, 0, 0xFF);
    if (k >= kRows - 1) {
        ClearPending(6);  // the last row has arrived
    }
    const int32_t row = RowOfBin(k);
    const uint32_t count = packet.GetByteCount();
    // The first word is not counted as data, so a full row of 20 one-byte values needs six words.
    const uint32_t available = packet.GetWordCount() > 0 ? (packet.GetWordCount() - 1u) * 4u : 0u;
    // The chip names the row and the count: a row outside the grid or more
    // values than a row holds or the packet carries is dropped whole.
    if (row < 0 || grid_ == nullptr || count > kColumns || count > available) {
        lxme_Log(kZone, "LxDsp2dbit: row %lu count %lu outside the grid\n",
                 static_cast<unsigned long>(k), static_cast<unsigned long>(count));
        return;
    }
    int32_t values[kColumns] = {};
    const uint32_t n = packet.GetByteVector(values, kColumns);
    // A negative value counts as zero; cast to unsigned it would become a huge addend.
    for (uint32_t i = 0; i < n && i < kColumns; ++i) {
        AddToCell(static_cast<uint32_t>(row), i,
                  static_cast<uint32_t>(values[i] > 0 ? values[i] : 0));
    }
}

// Sums the delay values across blocks for the code-phase fit in Report2dBit. The packet decides
// how many are in use, up to 7, and that count then drives the clearing and the fit as well.
void LxDsp2dbit::AccumulateM3Values(const LxMeRspPacket& packet) {
    ClearPending(4);
    uint32_t values[kMaxM3Values] = {};
    const uint32_t count = packet.GetFloat16Pairs(values, kMaxM3Values);
    m3ValueCount_ = static_cast<uint8_t>(count > kMaxM3Values ? kMaxM3Values : count);
    for (uint32_t i = 0; i < m3ValueCount_; ++i) {
        m3Sums_[i] += static_cast<float>(values[i]);
    }
}

float LxDsp2dbit::GetGridSignalStrength(float x) {
    const bool second = events_.IsNotMember(kEvtSecondTable) == 0;
    return InterpolateTable(x, second ? kGridPeakSecond : kGridPeak, kStrengthDbm, kTableSize,
                            false);
}

// Finds the peak, compares it with the rest of its row, applies threshold and contrast, converts
// to strength and then builds the measurement. A return of 0 lets the sums grow with the next
// block, unless the reset below clears them. By a return of 1, m_dTimeStampSecs has been moved and
// the measurement handed on.
uint32_t LxDsp2dbit::Report2dBit() {
    ++blockCount_;
    const uint32_t n = blockCount_;
    const uint32_t columns = IsSbas() ? 2 : (IsGlonass() ? 10 : 20);
    const uint32_t half = columns / 2;
    uint32_t peak = 0;
    uint32_t r = 0;
    uint32_t k = 0;
    for (uint32_t row = 0; row < kRows; ++row) {
        for (uint32_t c = 0; c < columns; ++c) {
            if (Cell(row, c) > peak) {
                peak = Cell(row, c);
                r = row;
                k = c;
            }
        }
    }
    uint32_t second = 0;
    uint32_t rowValues[kColumns] = {};
    for (uint32_t c = 0; c < columns; ++c) {
        rowValues[c] = Cell(r, c);
        if (c != k && Cell(r, c) > second) {
            second = Cell(r, c);
        }
    }
    // The hypothesis half a bit away, where a true edge should leave the least energy: with 20
    // columns, 3 pairs with 13 and 13 with 3.
    const uint32_t opposite = k < half ? Cell(r, k + half) : Cell(r, k - half);
    const auto m = static_cast<float>(peak);
    // The runner-up must trail the peak by more than 5% of the peak's lead over the opposite edge.
    // With 1000 against 600 the margin is 20, so a runner-up of 980 or more leaves the edge
    // undecided. An empty grid gives 0 <= 0 and also leaves here.
    if (m - static_cast<float>(second) <= 0.05f * (m - static_cast<float>(opposite))) {
        return 0;
    }
    const float j = ContrastThreshold(n);
    const float triangle = BitEnergyTriangle(rowValues, columns);
    // Nothing at the opposite edge counts as unlimited contrast rather than a division by zero;
    // the peak still has to reach GetThreshold(2).
    const float contrast = opposite != 0 ? m / static_cast<float>(opposite) : INFINITY;
    const bool decided = m >= GetThreshold(2) && (contrast >= j || triangle >= 0.95f);
    lxme_Log(103, "LxDsp2dbit::Report2dBit J: %.4f<=%.4f   New: %.4f<=%.4f  Max: %lu<=%f\n",
             static_cast<double>(j), static_cast<double>(contrast), 0.95,
             static_cast<double>(triangle), static_cast<unsigned long>(peak),
             static_cast<double>(GetThreshold(2)));
    // Brings the peak to the tables' scale. With 20 columns the divisor is 500 / 20 - 1 = 24, so a
    // peak of 58560 after 10 blocks becomes 5856 * 16 / 24 = 3904, or -150 dBm in the first table.
    const float perBlock = blockLength_ / columns > 1 ? blockLength_ / columns - 1.0f : 1.0f;
    const float s = GetGridSignalStrength(m / static_cast<float>(n) * 16.0f / perBlock);
    if (!decided) {
        // Strong energy with a low triangle score discards the sums instead of building on them.
        // The block count returns to 0, so the contrast threshold starts again at its strictest.
        if (triangle <= 0.3f && s >= -150.0f && events_.IsNotMember(kEvtSecondTable) != 0) {
            Clear2dBuffer();
        }
        return 0;
    }
    LxMeDspMeas meas;
    meas.Reset(255);
    meas.svId = SvId();
    meas.channel = static_cast<uint8_t>(channel_);
    meas.mode = 7;
    meas.status = 0;
    meas.signalStrengthDbm = s;
    meas.flags.Add(LxMeDspMeas::kSignalStrengthValid);
    lxme_Log(103, "LssBit:  SigStr %10.5f   GridPeak  %10.5f \n", static_cast<double>(s),
             static_cast<double>(m));
    // Weak peaks have to persist even after passing the contrast test: below -155 dBm takes 10
    // blocks, below -158 takes 14, and below -162.5 is refused at any count. For a first fix,
    // anything below -155 is refused. Otherwise -156 dBm is held back at block 9 and accepted at
    // block 10.
    if (s < -162.5f || (s < -158.0f && n < 14) || (s < -155.0f && n < 10) ||
        (s < -155.0f && IsFirstFix())) {
        return 0;
    }
    // Row 17 at 2.05e-8 a row lies 4.1e-8 from the centre, and a negative m_lIDP reverses the
    // sign. The centre is the carrier word as it stands now, including any retuning by
    // UpdateLssBitCarrier.
    const double rows = (static_cast<double>(r) - kCentreRow) * rowSpacing_;
    meas.doppler =
        NcoToFreqOffset(m_ulCarrierInc) / CarrierHz() + (Cfg().m_lIDP < 0 ? -rows : rows);
    meas.dopplerUnc = GridDopplerUnc();
    meas.flags.Add(LxMeDspMeas::kBitMeasured);
    meas.flags.Add(LxMeDspMeas::kDopplerValid);
    // Moves the time stamp on from the winning hypothesis to the end of the period: k = 3 with a
    // period of 20 gives 17 steps. The outer modulo turns the 20 of k = 0 into 0. meas.doppler
    // must be set by now, as BitOffsetTime takes it.
    const uint32_t period = IsGlonass() ? 10 : 20;
    m_dTimeStampSecs +=
        BitOffsetTime(static_cast<int32_t>((period - k % period) % period), meas.doppler);
    meas.flags.Add(LxMeDspMeas::kBitLock);
    float top = 0.0f;
    for (uint32_t i = 0; i < m3ValueCount_; ++i) {
        top = m3Sums_[i] > top ? m3Sums_[i] : top;
    }
    // Scaling the largest sum to 2147483647 keeps the ratios when the floats become integers for
    // the fit.
    if (top > 0.0f) {
        uint32_t scaled[kMaxM3Values] = {};
        for (uint32_t i = 0; i < m3ValueCount_; ++i) {
            scaled[i] = static_cast<uint32_t>(2147483647.0 / top * m3Sums_[i]);
        }
        float power = 0.0f;
        float gradient = 0.0f;
        fitStatus_ = pkTriangleFit(scaled, m3ValueCount_, 5, &fitIndex_, &power, &gradient);
    }
    // Without delay values there is nothing to move the code by: the peak
    // stays on the programmed code phase.
    const float codePeak = top > 0.0f ? M3PeakFromCentre(fitIndex_) : 0.0f;
    if (codeRateCount_ != 0) {
        meas.codePhaseOffsetS = codePeak / static_cast<float>(codeRateCount_);
    }
    const double t = static_cast<double>(blockLength_) * n;
    const double dD = meas.doppler - programmedDoppler_;
    if (secondary_ != 0 && t >= 500.0 && std::fabs(dD) >= 2.5e-8 && driftApplied_ == 0) {
        // A secondary task's code ran on the programmed Doppler for the whole
        // grid: the code phase moved by the Doppler error over that time.
        const double change = -dD * t * 0.001 - dD * 1.5;
        lxme_Log(103, "Change 2dBit pkOff: timeran%lf,DopChangeppb%lf(%lf, %lf),PkOffChgInUs:%lf\n",
                 t, dD * 1e9, meas.doppler * 1e9, programmedDoppler_ * 1e9, change * 1e6);
        meas.codePhaseOffsetS = static_cast<float>(meas.codePhaseOffsetS + change);
    }
    // The Doppler uncertainty adds up over the time run, with a floor of 0.45 microseconds: u =
    // 6e-7 gives 0.3 after one block, raised to 0.45, and 1.2 after four.
    const double unc = t * dopplerUnc_ / 1000.0;
    meas.codePhaseUncS = static_cast<float>(unc > 4.5e-7 ? unc : 4.5e-7);
    meas.timeS = m_dTimeStampSecs;
    meas.flags.Add(LxMeDspMeas::kTimeValid);
    meas.flags.Add(LxMeDspMeas::kCodePeakValid);
    meas.flags.Add(LxMeDspMeas::kPassThrough);
    SetDSPMeas(meas);
    if (secondary_ == 0) {
        ReportEnergyFound(255);
    }
    return 1;
}

// Either a highRateCount above 2 or a rate beyond 4 ppb per second in either direction is enough.
bool LxDsp2dbit::DriftKnown(const LxDspClockDrift& drift) {
    return drift.highRateCount > 2 || std::fabs(drift.rate * 1e9) > 4.0;
}

// Doppler and trigger time are moved over spans one second apart. With the bin search at 9 s, the
// trigger at 12 s and a rate of 1e-8 per second, the Doppler drops by 4e-8 for 4 s, and the time
// moves by 3 * (1e-8 + 3 * 1e-8 * 0.5) = 7.5e-8 s for 3 s. With the drift not known, or for a
// primary task without an earlier search, both stay as given.
void LxDsp2dbit::CorrectStartForDrift(double* doppler, double* triggerTimeS) {
    const LxDspClockDrift drift = adapter_->GetDriftEstimator();
    const double r = drift.rate;
    lxme_Log(103,
             "LssBit before change: In running: ProgDopPpb:%f,trigTime:%lf,ClkRatePpbPerSec:%f,"
             "CntHighClkRate:%d,LssBinTrigTimeS:%e\n",
             *doppler * 1e9, *triggerTimeS, r * 1e9, drift.highRateCount, lssBinTrigTime_);
    if (!DriftKnown(drift)) {
        return;
    }
    double e = 0.0;
    if (lssBinTrigTime_ != DBL_MAX) {
        e = *triggerTimeS - lssBinTrigTime_ + 1.0;
        if (e > 0.0 && lssBinBin_ == 0) {
            *doppler -= r * e;
            e -= 1.0;
            if (e > 0.0) {
                driftApplied_ = 1;
                *triggerTimeS += e * (r + e * r * 0.5);
            }
        }
    } else if (secondary_ != 0) {
        e = *triggerTimeS - 1.0;
        if (e > 0.0) {
            *doppler -= r * e;
        }
        e -= 1.0;
        if (e > 0.0) {
            driftApplied_ = 1;
            *triggerTimeS += e * (r + e * r * 0.5);
        }
    } else {
        return;
    }
    elapsedLssBinS_ = e;
    lxme_Log(103,
             "LssBit: In running: ProgDopPpb:%f,trigTime:%lf,ClkRatePpbPerSec:%f,"
             "CntHighClkRate:%d,LssBinTrigTimeS:%e\n",
             *doppler * 1e9, *triggerTimeS, r * 1e9, drift.highRateCount, lssBinTrigTime_);
}

void LxDsp2dbit::UpdateLssBitCarrier() {
    const LxDspClockDrift drift = adapter_->GetDriftEstimator();
    if (!DriftKnown(drift)) {
        return;
    }
    // Over a block the drift moves the Doppler by its rate; once blocks
    // are summed the grid's centre should sit half-way.
    programmedDoppler_ -= blockCount_ != 0 ? drift.rate * 0.5 : drift.rate;
    // Report2dBit reads both values: the carrier word as the centre of the rows,
    // programmedDoppler_ as the reference for the code-phase correction. They change even when
    // there is no chip interface to send to.
    m_ulCarrierInc = lxdsp_CarrierNcoValue(Cfg(), programmedDoppler_, SvId());
    if (LxMeAsicIf* asicIf = adapter_->GetAsicIf()) {
        LxMeCmdCarrierNco command(m_ulCarrierInc, 1, 5, asicIf);
        command.Send(static_cast<uint8_t>(channel_));
    }
    lxme_Log(103, "LssBit: m_ulCarrierInc updated %lu, %f, %f, %f\n",
             static_cast<unsigned long>(m_ulCarrierInc), programmedDoppler_ * 1e9,
             drift.rate * 1e9, NcoToFreqOffset(m_ulCarrierInc) / CarrierHz() * 1e9);
}

// Goes on only when TakeSingleRequest finds the block complete. The report is tried before the
// limit is checked, so with maxBlocks = 11 it is the twelfth undecided block that parks the task.
// A lock is posted without leaving Running.
void LxDsp2dbit::BlockStep() {
    if (TakeSingleRequest() != 1) {
        return;
    }
    if (trigTime_ < 0.0) {
        // Blocks without a trigger cannot be placed in time; tell the search
        // object rather than park silently.
        ReportNoEnergy();
        Transition(kWaitHereToBeKilled);
    } else if (Report2dBit() == 1) {
        PostToSearchObject(DSP2SO_FREQ_BIT_YES, 255);
    } else if (blockCount_ > params_.maxBlocks) {
        ReportNoEnergy();
        Transition(kWaitHereToBeKilled);
    }
    ArmChannelTimer(kTimeoutMs);
}

QState LxDsp2dbit::Initial(QHsm* me, const LxHsmEvent*) {
    static_cast<LxDsp2dbit*>(me)->InitTransition(kRunning);
    return nullptr;
}

QState LxDsp2dbit::Running(LxDsp2dbit& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            me.grid_ = me.Cfg().Alloc2dBitBuf();
            lxme_Log(175, "LxDsp2dbitEntry: SvId%02d Chan %d %s\n", me.SvId(), me.channel_,
                     me.grid_ != nullptr ? "valid" : "null");
            // No transition is made here; the packet handler below parks the task when it meets
            // the same null grid.
            if (me.grid_ == nullptr) {
                me.ReportNoEnergy();
                return nullptr;
            }
            me.Clear2dBuffer();
            me.blockLength_ = kBlockMs;
            me.firstBlockLength_ = kBlockMs;
            me.ArmChannelTimer(kTimeoutMs);
            // Aided or not, the satellite's window is where to look.
            LxMeAcqWindow w;
            me.ReadAcqWindow(me.adapter_->GetTargetTimeLms(), LxSet32(), &w);
            me.frequencyBit_ = w.Has(4) ? 1 : 0;
            me.clockTimer_.ArmOneShot(&me, kClockSignal, 0, kFirstClockMs);
            const double u = w.dopplerUnc < 6e-7 ? w.dopplerUnc : 6e-7;
            double d = w.dopplerCentre;
            double t = TriggerTimeOf(w);
            // Done before programming, so that the chip gets the corrected values and
            // programmedDoppler_ starts as the Doppler actually used.
            me.CorrectStartForDrift(&d, &t);
            me.programmedDoppler_ = d;
            me.Program2dBit(t, d, u, me.params_);
            me.RecordStart(w);
            return nullptr;
        }
        case Q_EXIT_SIG:
            lxme_Log(175, "LxDsp2dbitEntry: SvId%02d Chan %d Exit \n", me.SvId(), me.channel_);
            return nullptr;
        case DSP2DSP_CHAN_TIMEOUT:
            me.ReportNoEnergy();
            me.Transition(kWaitHereToBeKilled);
            return nullptr;
        case kClockSignal:
            me.UpdateLssBitCarrier();
            me.clockTimer_.ArmOneShot(&me, kClockSignal, 0, kClockPeriodMs);
            return nullptr;
        case AI2DSP_GOT_PACKET_SEQ_NO:
            me.ReportSeqError();
            return nullptr;
        case AI2DSP_IQ_DUMP:
            return nullptr;
        case AI2DSP_GOT_PACKET_SEQ_OK: {
            if (me.grid_ == nullptr) {
                me.Transition(kWaitHereToBeKilled);
                return nullptr;
            }
            const LxMeRspPacket* packet = me.CurrentPacket();
            const uint32_t code = packet != nullptr ? packet->GetCode() : 0;
            switch (code) {
                // Opens a block by setting the request and marking the delay values (4) and the
                // rows (6) as outstanding. The 0x2101 packet and the row packet with the last bin
                // clear them in either order, and the BlockStep after the second one evaluates the
                // block.
                case 0x210C:
                    me.ProcessChanTime(*packet);
                    me.SetSingleRequest();
                    me.SetPending(4);
                    me.SetPending(6);
                    return nullptr;
                case 0x2106:
                    me.ProcessTrig(*packet);
                    me.ArmChannelTimer(kTimeoutMs);
                    return nullptr;
                case 0x2101:
                    me.AccumulateM3Values(*packet);
                    break;
                case 0x2111:
                    me.Accumulate2dRow(*packet);
                    break;
                default:
                    break;
            }
            me.BlockStep();
            return nullptr;
        }
        default:
            break;
    }
    return &QHsm::Top;
}

// Late packets and timeouts go on to Top from here, so they no longer reach the grid or cause a
// report.
QState LxDsp2dbit::WaitHereToBeKilled(LxDsp2dbit&, const LxHsmEvent* e) {
    if (e->signal == Q_ENTRY_SIG || e->signal == Q_EXIT_SIG) {
        return nullptr;
    }
    return &QHsm::Top;
}

double LxDsp2dbit::GridDopplerUnc() const {
    // The winning row is known to one row of the grid. Left unknown, the
    // measurement's Doppler would count for nothing: the track that follows
    // would start from the receiver clock's frequency instead, and a weak
    // signal's code would slide off the correlators within seconds.
    return static_cast<double>(rowSpacing_);
}
