#pragma once

#include <cstdint>

#include "engine/frame/LxHsmTimer.h"
#include "engine/frame/LxSet.h"
#include "engine/tracking/LxDspBase.h"

class LxDspCcrnmm;
class LxMeAcqWindow;

// The published result of one refinement cycle, as the task on the other
// channel of the same satellite reads it.
struct LxDspPartnerValues {
    float snr = 0.0f;  // accumulated SNR / 64
    float fitPosition = 0.0f;
    double timeS = 0.0;
    uint8_t valid = 0;
};

// Links two refinement tasks working one satellite on two channels.
class LxDspPartnerLink {
  public:
    explicit LxDspPartnerLink(LxDspCcrnmm* owner = nullptr) : owner_(owner) {}
    // The task on the other channel, or null.
    LxDspCcrnmm* PartnerTask() const { return partner_ != nullptr ? partner_->owner_ : nullptr; }
    void Link(LxDspPartnerLink* partner) {
        partner_ = partner;
        if (partner != nullptr) {
            partner->partner_ = this;
        }
    }
    void Unlink() {
        if (partner_ != nullptr && partner_->partner_ == this) {
            partner_->partner_ = nullptr;
        }
        partner_ = nullptr;
    }
    bool IsLinked() const { return partner_ != nullptr; }
    void Publish(const LxDspPartnerValues& values) { own_ = values; }
    // The partner's values; invalid when no partner is linked.
    LxDspPartnerValues Read() const {
        if (partner_ == nullptr) {
            return {};
        }
        return partner_->own_;
    }
    const LxDspPartnerValues& Own() const { return own_; }

  private:
    LxDspCcrnmm* owner_;
    LxDspPartnerLink* partner_ = nullptr;
    LxDspPartnerValues own_;
};

// Refines the code phase and carrier of a signal a search placed the channel
// near, and decides whether it is strong enough for tracking. Cycles run
// until the search object replaces the task after M1EGY or no energy.
class LxDspCcrnmm : public LxDspBase {
  public:
    static constexpr uint8_t kNcoTimerSignal = 22;
    static constexpr uint32_t kNcoPeriodMs = 1000;

    LxDspCcrnmm(LxDspChanAdapter* adapter, const LxSet32& options, uint8_t coherentCode,
                uint16_t totalDwellMs, uint8_t mode3Enable, uint32_t algorithm, uint8_t scanFlag);
    ~LxDspCcrnmm() override;

    // Starts the machine on the adapter's channel and registers it.
    void StartTask();

    // The coherent length in ms a code stands for on an SV.
    static uint8_t ResolveCoherent(uint8_t code, uint8_t svId, bool bitSynchronised);

    virtual bool IsMode3Entered() const { return mode3Entered_; }
    virtual uint8_t GetSnr() const { return snr_; }
    virtual void UpdateNCO();
    virtual void ProgramCcr(double triggerTimeS, double doppler);
    virtual void ReportCcrIfQuick();
    virtual void SendCcrSetup();
    virtual bool ReportCcr(bool force);
    virtual void ReportM3(bool zoomPeak);
    virtual void LogEndOfSearch(char tag);
    virtual bool IsReportableSnr(uint32_t snr);
    virtual bool IsQuickReportSnr(uint32_t snr);
    virtual bool MicroBinEarlyExit(bool* valid);
    virtual bool CombinedMeas(bool* usePartner);
    virtual void PublishToPartner(bool unconfirmed);
    virtual bool CheckSnrMismatch(uint32_t hostSnr, bool skip);
    virtual bool SnrCrossed(uint32_t a, uint32_t b, bool quick);

    LxDspPartnerLink& PartnerLink() { return partnerLink_; }
    LxDspPartnerLink* GetPartnerLink() override { return &partnerLink_; }
    // The search object pairs the tasks of its double acquisition.
    void PairWith(LxDspBase* other) override;
    bool EarlyExitLatched() const { return earlyExitLatch_; }
    // The fit position of the cycle in correlator samples.
    float FitPosition() const;
    // Accumulated ms of the current cycle.
    uint32_t ElapsedMs() const { return static_cast<uint32_t>(m_usNcStat) * coherentMs_; }

    // Construction and programming results.
    uint8_t coherentCode_ = 0;
    uint16_t totalDwellMs_ = 0;
    uint16_t coherentBlocks_ = 0;
    uint16_t reportPeriodMs_ = 500;
    uint16_t reportPeriodCopyMs_ = 500;
    uint8_t mode3Enable_ = 0;
    uint8_t scanFlag_ = 0;
    bool zoom_ = false;
    bool bitSynchronised_ = false;
    double programmedDoppler_ = 0.0;
    double dopplerOffset_ = 0.0;
    uint32_t carrierNcoWord_ = 0;
    uint32_t codeNcoWord_ = 0;
    uint32_t accumulatedSnr_ = 0;  // 1/64 units
    uint16_t minSnrMode3_ = 0;
    bool mode3Entered_ = false;
    float mode3Snr_ = 0.0f;
    uint8_t corrSeen_ = 0;
    uint8_t snrSeen_ = 0;
    uint8_t maxPosFlag_ = 0;
    uint32_t cycleSource_ = 0;
    bool earlyExitLatch_ = false;
    bool mode3Prevent_ = false;
    bool mode1Valid_ = false;
    // Which of the three Doppler sources the last NCO update took: 'W', 'B'
    // or 'R'.
    char lastNcoSource_ = 0;

  protected:
    // One cycle's evaluation once every expected packet is in; returns false
    // when the task left the running state.
    bool EvaluateCycle(bool zoomState, uint32_t completingCode);
    void FailCycle(const char* tag);
    void HandleRunningPacket(bool zoomState);
    void HandleEndOfSearch(bool zoomState);
    void StartNextCycle(bool zoomState);
    void EnterRunning(bool zoomState);
    double RunTimeS() const { return ElapsedMs() / 1000.0; }
    bool ReadWindow(LxMeAcqWindow* out);

    static QState Initial(QHsm* me, const LxHsmEvent* e);
    static QState Program(LxDspCcrnmm& me, const LxHsmEvent* e);
    static QState Running(LxDspCcrnmm& me, const LxHsmEvent* e);
    static QState RunningWide(LxDspCcrnmm& me, const LxHsmEvent* e);
    static QState Mode3(LxDspCcrnmm& me, const LxHsmEvent* e);
    static QState WaitHereToBeKilled(LxDspCcrnmm& me, const LxHsmEvent* e);

  public:
    static constexpr QStateHandler kProgram = LxState<LxDspCcrnmm, &LxDspCcrnmm::Program>;
    static constexpr QStateHandler kRunning = LxState<LxDspCcrnmm, &LxDspCcrnmm::Running>;
    static constexpr QStateHandler kRunningWide = LxState<LxDspCcrnmm, &LxDspCcrnmm::RunningWide>;
    static constexpr QStateHandler kMode3 = LxState<LxDspCcrnmm, &LxDspCcrnmm::Mode3>;
    static constexpr QStateHandler kWaitHereToBeKilled =
        LxState<LxDspCcrnmm, &LxDspCcrnmm::WaitHereToBeKilled>;

  private:
    LxHsmTimer ncoTimer_;
    LxDspPartnerLink partnerLink_{this};
};
