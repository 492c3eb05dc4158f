#pragma once

#include <cstdint>

#include "engine/chip/asic/LxMeChipRecords.h"
#include "engine/frame/LxMePeIfTypes.h"

// Counts what crosses the serial link to the chip, and a few signal
// statistics kept for diagnostics; its final report goes to the log when the
// acquisition manager ends.
class LxMeLinkStats {
  public:
    static constexpr uint32_t kStampSlots = 70;
    static constexpr uint32_t kLatencyBins = 9;
    static constexpr uint32_t kSatellites = 70;
    static constexpr uint32_t kDiagEntries = 24;

    LxMeLinkStats() { Reset(); }
    void Reset();

    void OnTxPacket(uint32_t bytes);
    void OnTxCrcError() { ++txCrcErrors; }
    void OnTxSeqError() { ++txSeqErrors; }
    void OnRxPacket(bool crcOk, bool seqOk);
    void AddRxBytes(uint32_t n) { rxBytes += n; }
    void OnMalformedPacket(const char* field, uint8_t byte);
    void StampTx(uint32_t index);
    void OnLatencyReply(uint32_t index);

    void OnHeartbeatTime(double t, double x);
    void OnEphParity(uint32_t goodWords, uint32_t totalWords, uint32_t sv);
    void OnSignalLevel(int level_dbm, uint32_t channel, uint32_t sv);
    void AddSvDiag(uint16_t sv, uint16_t value);
    void SetAveragingBlockLength(uint16_t blocks) { blockLength = blocks; }
    void SetLatencyLogging(bool on) { latencyLogging = on ? 1 : 0; }
    // A reference-time capture measured the offset; the clock-rate estimate
    // then leaves it alone.
    void SetMeasuredOffset(double offset) {
        refOffset = offset;
        offsetMeasured = 1;
        offsetValid = 1;
    }

    void LogWerStats() const;
    void Report() const;

    // Writes the counters into the fields of the status block after its
    // epoch-tick word.
    void FillStatus(LxMeStatus& status) const;

    uint32_t txPackets, txBytes, txCrcErrors, txSeqErrors;
    uint32_t rxPackets, rxBytes, rxCrcErrors, rxSeqErrors, rxMalformed;
    double stampsMs[kStampSlots];
    uint32_t latencyBins[kLatencyBins];
    uint8_t latencyLogging;
    uint32_t latencyCount;
    double latencySumS;

    double lastHeartbeatS, lastSecondS;
    uint8_t continuityInitialised;
    double sumH, sumR;
    float score;
    double refOffset;
    uint8_t offsetValid, offsetMeasured;

    float lastLevel[kSatellites];
    float strongestLevel;
    uint16_t strongestSv;
    uint32_t gainA, gainB;
    float channelLevelSum[18];
    uint16_t channelBlocks[18];
    uint16_t blockLength;

    uint32_t werTotal[kLxMeWerBins];
    uint32_t werGood[kLxMeWerBins];

    struct SvDiag {
        uint16_t sv;
        uint16_t value;
    };
    SvDiag diag[kDiagEntries];
    int16_t diagCount;
};
