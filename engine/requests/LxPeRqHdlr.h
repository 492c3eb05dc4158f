#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/requests/LxPeFixReport.h"
#include "engine/requests/LxPeFixStatus.h"

class LxPeKF;

class LxRequest;
class LxPeNmeaGen;
class LxPeMsmtMgr;
class LxPePfmStats;
struct LxPeFactTestResult;

// One fix of the filter's start analysis.
struct LxPeHdlrFixRecord {
    uint32_t lms = 0;
    uint32_t timeWord = 0;
    double estimatedAccuracyM = 0.0;
    uint32_t accuracyMaskM = 0;
    LxSet96 measuredSvs;
};

struct LxPeHdlrFixState {
    static constexpr int32_t kHistory = 10;
    int32_t rejectedBeforeFirst = 0;
    int32_t historyCount = 0;
    LxPeHdlrFixRecord history[kHistory];
    LxPeHdlrFixRecord firstAccepted;
};

// The handler of one active request: its own fix report, its time keeping
// and its output. The bag builds it in its slot's block; the request stays
// the bag's.
class LxPeRqHdlr {
  public:
    static constexpr uint32_t kNoOffset = 0xFFFFFFFFu;
    static constexpr uint32_t kNmeaSentenceBytes = 100;
    static constexpr uint8_t kZoneNmea = 22;

    LxPeRqHdlr(LxRequest* request, uint32_t now, uint16_t id, LxPeNmeaGen* nmea);
    virtual ~LxPeRqHdlr() = default;
    LxPeRqHdlr(const LxPeRqHdlr&) = delete;
    LxPeRqHdlr& operator=(const LxPeRqHdlr&) = delete;

    virtual bool IsPeriodDue(int32_t periodS, uint32_t elapsedMs, int32_t slackMs);
    virtual void SetFixStatus(const LxPeFixReport* /*report*/) {}
    virtual int SendNmea(uint32_t kind, const LxPeFixReport* report, const char* text,
                         int16_t length);
    virtual void SetCntinStatus(int32_t status, double frequencyPpb, double uncertaintyPpb);
    virtual void SetCwTestResult(int16_t /*present*/, int16_t /*final*/, double /*powerDbm*/,
                                 double /*relativeFrequency*/, double /*frequencyUnc*/,
                                 uint32_t /*selector*/) {}
    virtual void OnEpoch(LxPeMsmtMgr* /*msmtMgr*/) {}
    virtual void SetPosEngWords(const uint16_t* /*words*/) {}
    virtual void SetAsstStatus(const void* /*status*/) {}
    virtual void SetPfmStats(const LxPePfmStats* /*stats*/) {}
    virtual void UpdateTimeouts(uint32_t now);
    virtual void SetLms2Os(uint32_t offset) { lms2Os_ = offset; }
    // The offset taken again at the chip's first millisecond count, for a
    // request that started before there was one: its start moves to that
    // count's scale.
    void RebaseToFirstLms(uint32_t offset);
    virtual void SetSyncinEvent(int32_t /*event*/, double /*captureLms*/) {}
    virtual void SetPreciseTime(const void* /*time*/, uint32_t /*kind*/) {}
    virtual void SetFixReport(const LxPeFixReport* report, uint32_t flag);
    virtual const LxPeFixReport* GetFixReport() const { return &report_; }
    virtual void Fail() { failed_ = 1; }
    virtual void Finish();
    virtual void Terminate() { done_ = 1; }
    // Marks the handler complete when its request has ended; every kind
    // decides for itself.
    virtual void Cleanup();
    virtual bool IsComplete() const { return complete_ != 0; }

    // Request's elapsed time in host ms (at least 1); with since given, not
    // more than the LMS time since then.
    uint32_t GetReqElapsedTimeMs(uint32_t since = 0xFFFFFFFFu) const;
    uint32_t GetLmsElapsed() const { return currentLms_ - startLms_; }
    // The accuracy level reached after elapsedMs under the filter's start
    // type; the threshold reached (s) goes to thresholdS. With none reached,
    // or an unknown start type, both outputs keep the caller's values.
    static void AccuracyByElapsed(const LxRequest& request, uint32_t startType, uint32_t elapsedMs,
                                  int32_t* mask, int32_t* thresholdS);

    LxRequest* Request() const { return request_; }
    uint16_t Id() const { return id_; }
    uint32_t Kind() const;
    bool IsDone() const { return done_ != 0; }
    bool HasFailed() const { return failed_ != 0; }
    bool ResponseTimedOut() const { return responseTimeout_ != 0; }
    bool EndTimedOut() const { return endTimeout_ != 0; }
    // Whether the request is over as it is added: a negative time-out is
    // none, so a query that waits for the next epoch is not over at once.
    bool TimedOutAtStart() const { return ResponseTimeReached() || EndTimedOut(); }
    uint32_t GetLms2Os() const { return lms2Os_; }
    const LxPeHdlrFixState& FixState() const { return fixState_; }
    const LxPeFixReport& Report() const { return report_; }
    uint8_t StateByte() const { return stateByte_; }

  protected:
    // The response time-out of a request that has a time-out at all: one
    // without (negative) would otherwise be over before it began.
    bool ResponseTimeReached() const;
    void HandOnSentence(const char* text, int16_t length);
    void EmitOwnSentence(const char* text);
    void LogFix(const char* tag, const LxPeFixReport& report, int32_t mask) const;

    LxRequest* request_;
    uint8_t ridSent_ = 0;
    uint8_t finSent_ = 0;
    uint8_t complete_ = 0;
    uint8_t done_ = 0;
    uint8_t responseTimeout_ = 0;
    uint8_t endTimeout_ = 0;
    uint32_t startLms_;
    uint32_t currentLms_;
    uint32_t lms2Os_ = kNoOffset;
    uint16_t divider_ = 0;
    int16_t toleranceMs_ = 1000;
    uint8_t failed_ = 0;
    LxPeFixReport report_;
    uint16_t id_;
    uint32_t fixesAccepted_ = 0;
    uint32_t fixesBestClass_ = 0;
    LxPeHdlrFixState fixState_;
    LxPeNmeaGen* nmea_;
    uint8_t stateByte_ = 0;
};

// The kinds whose own behaviour is built elsewhere use the common handler:
// it keeps the report it is given and completes once its request ends.
class LxPeRqHdlrCommon : public LxPeRqHdlr {
  public:
    using LxPeRqHdlr::LxPeRqHdlr;
    const LxPeFixReport* GetFixReport() const override { return &report_; }
};

// Periodic position requests: a fix is due once per period; the accuracy
// mask relaxes towards the maximum while no fix passes.
class LxPeRqHdlrPeriodic : public LxPeRqHdlr {
  public:
    static constexpr uint32_t kMaxMaskM = 400;

    LxPeRqHdlrPeriodic(LxRequest* request, uint32_t now, uint16_t id, LxPeNmeaGen* nmea,
                       LxPeKF* kf);

    bool IsPeriodDue(int32_t periodS, uint32_t elapsedMs, int32_t slackMs) override;
    void SetFixStatus(const LxPeFixReport* report) override;
    void UpdateTimeouts(uint32_t now) override;
    void SetFixReport(const LxPeFixReport* report, uint32_t flag) override;
    const LxPeFixReport* GetFixReport() const override { return &report_; }
    void Cleanup() override;

    int SendNmea(uint32_t kind, const LxPeFixReport* report, const char* text,
                 int16_t length) override;
    bool IsFixDue() const;
    // The FIX sentence of a due fix; the first one also logs the time to
    // first fix.
    void SendPlxorFix(const LxPeFixReport& report);
    uint32_t DueFixes() const { return dueFixes_; }
    uint32_t ValidDueFixes() const { return validDueFixes_; }
    uint32_t AcceptedFixes() const { return acceptedFixes_; }
    uint32_t CurrentMask() const { return currentMask_; }

  private:
    uint32_t ChooseMask(uint32_t flag);

    uint8_t periodDueLatch_ = 0;
    uint32_t sinceDueMs_ = 0;
    uint32_t sinceAcceptedMs_ = 0;
    uint32_t dueFixes_ = 0;
    uint32_t validDueFixes_ = 0;
    uint32_t lastDueLms_;
    LxPeKF* kf_;
    uint32_t currentMask_ = 0;
    uint32_t maxMask_ = kMaxMaskM;
    uint32_t acceptedFixes_ = 0;
    uint32_t lastAcceptedLms_;
    uint32_t lastFixSentenceLms_ = 0xFFFFFFFFu;
    uint8_t smartLatch_ = 0;
    uint8_t smartLatchLogged_ = 0;
    uint32_t heldMask_ = 50;
    // The distance travelled between the request's accepted fixes.
    LxPe_FixStatus::DistanceTracker tracker_ = LxPe_FixStatus::NewTracker();
};
