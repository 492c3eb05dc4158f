/*
 * Keeps running totals for the serial link and turns them into a log report or a status block.
 * Event methods update plain member counters as packets, replies, heartbeats and signal levels
 * come in; Report and FillStatus only read them. Some events depend on earlier ones: a latency
 * reply needs the send stamp of its slot, and a parity result is binned by the last level stored
 * for that satellite. The last heartbeat time doubles as the run length from which the average
 * rates are computed.
 */
#include "engine/chip/asic/LxMeLinkStats.h"

#include <cmath>
#include <cstring>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxStrFormat.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxme_linkstats";
constexpr uint8_t kZoneError = 11;
constexpr uint8_t kZoneReport = 13;
constexpr uint8_t kZoneDiag = 127;

// Yields 0 when there is no LxUtils instance. A stamp of 0 still counts as set, because an empty
// slot is marked by a negative number.
uint32_t NowMs() {
    LxUtils* utils = LxUtils::Instance();
    return utils != nullptr ? utils->UpdateTimeMs() : 0;
}

}  // namespace

// Also switches latency logging and block averaging off and drops a measured offset, so those
// settings have to be made again after a reset.
void LxMeLinkStats::Reset() {
    txPackets = txBytes = txCrcErrors = txSeqErrors = 0;
    rxPackets = rxBytes = rxCrcErrors = rxSeqErrors = rxMalformed = 0;
    // A negative stamp means that no reply is awaited. Zero would not do, since it is a possible
    // clock reading.
    for (double& stamp : stampsMs) {
        stamp = -1.0;
    }
    std::memset(latencyBins, 0, sizeof(latencyBins));
    latencyLogging = 0;
    latencyCount = 0;
    latencySumS = 0.0;
    lastHeartbeatS = lastSecondS = 0.0;
    continuityInitialised = 0;
    sumH = sumR = 0.0;
    score = 0.0f;
    refOffset = 0.0;
    offsetValid = offsetMeasured = 0;
    for (float& level : lastLevel) {
        level = 0.0f;
    }
    // Starts far below real signal levels, so that the first reading takes its place.
    strongestLevel = -200.0f;
    strongestSv = 0;
    gainA = 255;
    gainB = 0;
    for (uint32_t c = 0; c < 18; ++c) {
        channelLevelSum[c] = 0.0f;
        channelBlocks[c] = 0;
    }
    blockLength = 0;
    std::memset(werTotal, 0, sizeof(werTotal));
    std::memset(werGood, 0, sizeof(werGood));
    std::memset(diag, 0, sizeof(diag));
    diagCount = 0;
}

void LxMeLinkStats::OnTxPacket(uint32_t bytes) {
    ++txPackets;
    txBytes += bytes;
}

// A packet with errors still counts as received, and one that fails both checks raises both error
// counters. Its bytes are added separately through AddRxBytes.
void LxMeLinkStats::OnRxPacket(bool crcOk, bool seqOk) {
    ++rxPackets;
    if (!crcOk) {
        ++rxCrcErrors;
    }
    if (!seqOk) {
        ++rxSeqErrors;
    }
}

void LxMeLinkStats::OnMalformedPacket(const char* field, uint8_t byte) {
    ++rxMalformed;
    lxme_Log(kZoneError, "SIO:RxERR MF packet #%lu. Field:%s Data:%02X\n",
             static_cast<unsigned long>(rxMalformed), field, byte);
}

// A second stamp on the same slot replaces the first, so the latency runs from the latest send.
void LxMeLinkStats::StampTx(uint32_t index) {
    if (index >= kStampSlots) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    stampsMs[index] = static_cast<double>(NowMs());
}

void LxMeLinkStats::OnLatencyReply(uint32_t index) {
    if (index >= kStampSlots) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    // No send is waiting on this slot, or its reply was already taken.
    if (stampsMs[index] < 0.0) {
        return;
    }
    auto latency = static_cast<long>(static_cast<double>(NowMs()) - stampsMs[index]);
    // The slot is freed before the range check, so an out-of-range reply uses up its stamp too and
    // a repeated reply is ignored.
    stampsMs[index] = -1.0;
    // Latencies outside 0 to 10000 ms stay out of the histogram and the average.
    if (latency < 0 || latency > 10000) {
        if (latencyLogging != 0) {
            lxme_Log(12, "PFT: Latency %ldms\n", latency);
        }
        return;
    }
    // Eight bins of 250 ms each, then one for 2000 ms and up: 620 ms goes to bin 2, 1999 ms to bin
    // 7, 5000 ms to bin 8.
    uint32_t bin = latency < 2000 ? static_cast<uint32_t>(latency / 250) : 8;
    ++latencyBins[bin];
    // Sum and count grow only while logging is on, so the reported average can cover fewer replies
    // than the histogram.
    if (latencyLogging != 0) {
        latencySumS += static_cast<double>(latency) / 1000.0;
        ++latencyCount;
        lxme_Log(14, "PFT: Latency %ldms (bin %u)\n", latency, bin);
    }
}

// Compares two clocks across successive heartbeats: t is the heartbeat time and x the second time,
// both in seconds. Intervals where x moved by almost exactly one second feed two decaying sums,
// and their relative difference is the rate offset. With dt = 1.00001 and dx = 1.0 the offset is
// about -0.00001, logged as -10 ppm.
void LxMeLinkStats::OnHeartbeatTime(double t, double x) {
    if (t < lastHeartbeatS) {
        lxme_Log(kZoneDiag, "Warning: Heartbeat Time less than last time, got %f was %f\n", t,
                 lastHeartbeatS);
    }
    // The first call, or either clock stepping back, only sets new starting points. The sums and
    // the score are kept, because a negative interval would spoil them.
    if (continuityInitialised == 0 || x < lastSecondS || t < lastHeartbeatS) {
        continuityInitialised = 1;
        lastHeartbeatS = t;
        lastSecondS = x;
        return;
    }
    double dx = x - lastSecondS;
    double dt = t - lastHeartbeatS;
    if (std::fabs(dx - 1.0) < 0.0003) {
        // Each step keeps 0.9995 of the old sum, so the estimate averages over roughly the last
        // 2000 good intervals. Both sums need the same decay, or their ratio would drift.
        const double decay = static_cast<double>(0.9995f);
        sumH = dt + decay * sumH;
        sumR = dx + decay * sumR;
        // The computed offset is kept as it is: overwriting it with a constant
        // would hand the reference-clock users a rate that was never measured.
        if (offsetMeasured == 0 && sumH != 0.0) {
            refOffset = (sumR - sumH) / sumH;
        }
        score += 1.0f;
    } else {
        score -= 4.0f;
    }
    // Once SetMeasuredOffset has run, its offset and valid flag are left alone. Until then the
    // flag follows the score: from zero, six good intervals reach 6.0 and pass the 5.5 threshold,
    // while one bad interval cancels four good ones.
    if (offsetMeasured == 0) {
        offsetValid = (score > 5.5f || score < -20.0f) ? 1 : 0;
    }
    lxme_Log(kZoneDiag, "IAATEST %fppm h=%f r=%f hd=%f rd=%f ValidFlag=%d\n", refOffset * 1e6, t, x,
             dt, dx, offsetValid);
    // Moved forward after a bad interval as well, so one missed heartbeat (dx = 2) costs a single
    // penalty and the next interval is measured afresh.
    lastHeartbeatS = t;
    lastSecondS = x;
}

// Adds the words to the bin of the satellite's last reported level. A satellite outside the table,
// or one without a level so far, counts as 0 dBm. goodWords must not exceed totalWords, since the
// failure count is an unsigned difference.
void LxMeLinkStats::OnEphParity(uint32_t goodWords, uint32_t totalWords, uint32_t sv) {
    float level = sv < kSatellites ? lastLevel[sv] : 0.0f;
    auto rounded = static_cast<int>(std::lround(level));
    uint8_t bin = WerBinIndex(rounded);
    werGood[bin] += goodWords;
    werTotal[bin] += totalWords;
    if (goodWords == totalWords) {
        return;
    }
    // The log zone follows the level: 15 below -146 dBm, 14 at -146 and -145, 13 at -144, 12 at
    // -143, and 11 for anything stronger.
    uint8_t zone = 11;
    if (rounded == -146 || rounded == -145) {
        zone = 14;
    } else if (rounded == -144) {
        zone = 13;
    } else if (rounded == -143) {
        zone = 12;
    } else if (rounded < -146) {
        zone = 15;
    }
    double rate =
        totalWords == 0 ? 0.0 : (1.0 - static_cast<double>(goodWords) / totalWords) * 100.0;
    lxme_Log(zone, "Ephemeris Decode Parity Fail Rate=%.1f%% (%lu out of %lu) sv%d ss=%d\n", rate,
             static_cast<unsigned long>(totalWords - goodWords),
             static_cast<unsigned long>(totalWords), static_cast<int>(sv), rounded);
}

void LxMeLinkStats::OnSignalLevel(int level_dbm, uint32_t channel, uint32_t sv) {
    // Done before the table check, so a number beyond the table can still become the strongest. On
    // a tie the earlier satellite stays.
    if (static_cast<float>(level_dbm) > strongestLevel) {
        strongestLevel = static_cast<float>(level_dbm);
        strongestSv = static_cast<uint16_t>(sv);
    }
    if (sv >= kSatellites) {
        return;
    }
    lastLevel[sv] = static_cast<float>(level_dbm);
    // A block length of 0 turns averaging off; the level itself has already been stored for
    // OnEphParity.
    if (blockLength == 0 || channel >= 18) {
        return;
    }
    channelLevelSum[channel] += static_cast<float>(level_dbm);
    ++channelBlocks[channel];
    if (channelBlocks[channel] < blockLength) {
        return;
    }
    lxme_Log(kZoneDiag, "SS_Avg: %fdBm over %d blocks (Channel %d)\n",
             static_cast<double>(channelLevelSum[channel] / channelBlocks[channel]),
             static_cast<int>(channelBlocks[channel]), static_cast<int>(channel));
    // With a block length of 1 the sum and count carry on, so each log line shows a running
    // average: -140 and then -144 log -140 and then -142. Longer blocks start again from zero.
    if (blockLength != 1) {
        channelLevelSum[channel] = 0.0f;
        channelBlocks[channel] = 0;
    }
}

// Keeps the first value for each satellite until the next reset. Repeats, and new satellites once
// the table is full, are dropped.
void LxMeLinkStats::AddSvDiag(uint16_t sv, uint16_t value) {
    if (diagCount >= static_cast<int16_t>(kDiagEntries)) {
        return;
    }
    for (int16_t i = 0; i < diagCount; ++i) {
        if (diag[i].sv == sv) {
            return;
        }
    }
    diag[diagCount++] = {sv, value};
    lxme_Log(87, "MESVD,SvId%02d,%d,\n", static_cast<int>(sv), static_cast<int>(value));
}

void LxMeLinkStats::LogWerStats() const {
    bool headed = false;
    for (uint32_t bin = 0; bin < kLxMeWerBins; ++bin) {
        if (werTotal[bin] == 0) {
            continue;
        }
        // The heading waits for the first bin with data, so empty statistics log nothing.
        if (!headed) {
            lxme_Log(kZoneReport, "WER Statistics\n");
            headed = true;
        }
        double rate = (1.0 - static_cast<double>(werGood[bin]) / werTotal[bin]) * 100.0;
        lxme_Log(kZoneReport, "%8sdBm Fail Rate=%.1f%% (%lu out of %lu)\n", WerBinName(bin), rate,
                 static_cast<unsigned long>(werTotal[bin] - werGood[bin]),
                 static_cast<unsigned long>(werTotal[bin]));
    }
}

void LxMeLinkStats::Report() const {
    double run = lastHeartbeatS < 0.0 ? 0.0 : lastHeartbeatS;
    // A run shorter than 0.075 s reports a rate of 0, which also avoids dividing by zero before
    // the first heartbeat.
    double txRate = run < 0.075 ? 0.0 : txBytes / run;
    double rxRate = run < 0.075 ? 0.0 : rxBytes / run;
    auto ul = [](uint32_t v) { return static_cast<unsigned long>(v); };
    lxme_Log(kZoneReport, "Lxl Ran for %.1f Secs\n", run);
    lxme_Log(kZoneReport,
             "Serial Tx:  %lu packets Tx'd, %lu Seq errors, %lu CRC errors, Avg Rate=%.1f "
             "bytes/sec\n",
             ul(txPackets), ul(txSeqErrors), ul(txCrcErrors), txRate);
    lxme_Log(kZoneReport,
             "Serial Rx:  %lu packets Rx'd, %lu Seq errors, %lu CRC errors, %lu Malformed Pckts, "
             "Avg Rate=%.1f bytes/sec\n",
             ul(rxPackets), ul(rxSeqErrors), ul(rxCrcErrors), ul(rxMalformed), rxRate);
    lxme_Log(kZoneReport, "Serial Roundtrip Latency Statistics:\n");
    static constexpr const char* kLabels[kLatencyBins] = {
        "    0ms<=x< 250ms:", "  250ms<=x< 500ms:", "  500ms<=x< 750ms:",
        "  750ms<=x<1000ms:", " 1000ms<=x<1250ms:", " 1250ms<=x<1500ms:",
        " 1500ms<=x<1750ms:", " 1750ms<=x<2000ms:", " 2000ms<=x:       "};
    uint32_t binned = 0;
    for (uint32_t count : latencyBins) {
        binned += count;
    }
    if (binned > 0) {
        for (uint32_t bin = 0; bin < kLatencyBins; ++bin) {
            double share = 100.0 * latencyBins[bin] / binned;
            // A tiny share could round to 0.0%, so the count is added: 1 reply in 5000 is 0.02%
            // and prints as 0.0% (1 times).
            if (latencyBins[bin] != 0 && share < 0.1) {
                lxme_Log(kZoneReport, "%s  %.1f%% (%lu times)\n", kLabels[bin], share,
                         ul(latencyBins[bin]));
            } else {
                lxme_Log(kZoneReport, "%s  %.1f%%\n", kLabels[bin], share);
            }
        }
    }
    if (latencyLogging != 0 && latencyCount != 0) {
        lxme_Log(kZoneReport, " Average %.1fms\n", latencySumS * 1000.0 / latencyCount);
    }
    char summary[256] = {};
    uint32_t used = 0;
    // Adds one item at the end of the summary. The formatter's result may exceed the space left,
    // so used is held at 255 at most; otherwise the remaining size would wrap around in the next
    // call.
    auto append = [&](const char* format, unsigned long value) {
        if (used < sizeof(summary) - 1) {
            int n = lxutl_snprintf(summary + used, sizeof(summary) - used, format, value);
            if (n > 0) {
                used += static_cast<uint32_t>(n);
                if (used > sizeof(summary) - 1) {
                    used = sizeof(summary) - 1;
                }
            }
        }
    };
    if (txBytes == 0) {
        append(" Tx:no_bytes_sent", 0);
    } else {
        if (txSeqErrors != 0)
            append(" TxSeq:%lu", ul(txSeqErrors));
        if (txCrcErrors != 0)
            append(" TxCrc:%lu", ul(txCrcErrors));
    }
    if (rxBytes == 0) {
        append(" Rx:No_data_received", 0);
    } else {
        if (rxSeqErrors != 0)
            append(" RxSeq:%lu", ul(rxSeqErrors));
        if (rxCrcErrors != 0)
            append(" RxCrc:%lu", ul(rxCrcErrors));
        if (rxMalformed != 0)
            append(" RxMalformed:%lu", ul(rxMalformed));
    }
    if (binned > 0) {
        uint32_t fast = latencyBins[0];
        uint32_t slow = binned - latencyBins[0] - latencyBins[1];
        // Mentioned only when fewer than 80% of the replies fall in the first bin: 70 of 100 gives
        // 7000 < 8000 and prints 70%.
        if (fast * 100u < binned * 80u) {
            lxutl_snprintf(summary + used, sizeof(summary) - used, " Latency(<=250ms):%d%%",
                           static_cast<int>(100u * fast / binned));
            used = static_cast<uint32_t>(std::strlen(summary));
        }
        // A single reply of 500 ms or more is enough. The integer percentage may then read 0, as
        // for 1 in 1000.
        if (slow > 0) {
            lxutl_snprintf(summary + used, sizeof(summary) - used, " Latency(>500ms):%d%%",
                           static_cast<int>(100u * slow / binned));
            used = static_cast<uint32_t>(std::strlen(summary));
        }
    }
    // An empty summary means nothing was worth flagging, and the error line is left out.
    if (used > 0) {
        lxme_Log(9, "__REPORT__ Platform: Communication error%s\n", summary);
    }
    LogWerStats();
}

void LxMeLinkStats::FillStatus(LxMeStatus& status) const {
    status.values0[1] = rxMalformed;
    status.activity[0] = txPackets;
    status.activity[1] = rxPackets;
    status.errorCounters[0] = txCrcErrors;
    status.errorCounters[1] = rxCrcErrors;
    status.errorCounters[2] = txSeqErrors;
    status.errorCounters[3] = rxSeqErrors;
    status.txCounter = txBytes;
    status.rxCounter = rxBytes;
    for (uint32_t bin = 0; bin < kLatencyBins; ++bin) {
        status.latencyHistogram[bin] = latencyBins[bin];
    }
    status.rtcValue = refOffset;
    status.values1[0] = gainA;
    status.values1[1] = gainB;
    // Copies the bytes of the float as they are, without converting the number.
    std::memcpy(&status.value2, &strongestLevel, sizeof(status.value2));
    status.value3 = strongestSv;
    status.statusByte = offsetValid;
    status.byte0 = static_cast<uint8_t>(diagCount);
    // Each entry takes four bytes, satellite first and value second, so entry 2 fills bytes 8 to
    // 11. Bytes past the last entry are not written; the reader relies on byte0 for the count.
    for (int16_t i = 0; i < diagCount; ++i) {
        std::memcpy(&status.bytes[4 * i], &diag[i].sv, 2);
        std::memcpy(&status.bytes[4 * i + 2], &diag[i].value, 2);
    }
    for (uint32_t bin = 0; bin < kLxMeWerBins; ++bin) {
        status.wordCounts[bin] = werTotal[bin];
        status.wordErrorCounts[bin] = werGood[bin];
    }
}
