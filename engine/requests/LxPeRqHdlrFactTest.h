#pragma once

#include <cstdint>

#include "engine/requests/LxPeFactTestResult.h"
#include "engine/requests/LxPeRqHdlr.h"

// The factory test: one result record per tested signal (record A for the
// GPS, SBAS or QZSS SV, record B for the GLONASS channel), reported through
// the factory-test callback and the FTS and SPA sentences.
class LxPeRqHdlrFactTest : public LxPeRqHdlr {
  public:
    static constexpr int16_t kNoSv = 255;
    static constexpr double kFrequencyValidUnc = 1.5e-8;
    static constexpr double kLevelOffsetDb = 4.0;
    static constexpr double kThermalNoiseDbm = 174.0;
    static constexpr uint32_t kWindowLeadMs = 1100;

    LxPeRqHdlrFactTest(LxRequest* request, uint32_t now, uint16_t id, LxPeNmeaGen* nmea,
                       double levelBaseDb);

    int SendNmea(uint32_t kind, const LxPeFixReport* report, const char* text,
                 int16_t length) override;
    void SetCntinStatus(int32_t status, double frequencyPpb, double uncertaintyPpb) override;
    void SetCwTestResult(int16_t present, int16_t final, double powerDbm, double relativeFrequency,
                         double frequencyUnc, uint32_t selector) override;
    void OnEpoch(LxPeMsmtMgr* msmtMgr) override;
    void SetPfmStats(const LxPePfmStats* stats) override;
    void Cleanup() override;
    bool IsComplete() const override { return ownComplete_ != 0; }

    static bool ItemReached(const LxPeFactTestResult& record, uint32_t item);
    // Constellation and number within it of the record's SV id.
    static void DeriveSvFields(LxPeFactTestResult* record);

    const LxPeFactTestResult& RecordA() const { return a_; }
    const LxPeFactTestResult& RecordB() const { return b_; }

  private:
    void UpdateResult(LxPeFactTestResult* record, const LxPeMsmtMgr* msmtMgr);
    void SendOwn(const char* text);
    void ReportResult(const LxPeFactTestResult& record);

    uint8_t ownComplete_ = 0;
    uint8_t ownRidSent_ = 0;
    LxPeFactTestResult a_;
    LxPeFactTestResult aPrevious_;
    LxPeFactTestResult b_;
    LxPeFactTestResult bPrevious_;
    double levelBaseDb_;
};
