/*
 * These tests feed packets, heartbeats, latency replies and signal levels into a statistics
 * object, then read its counters or the report text it logs. Latency is the difference between two
 * readings of the host clock, so the tests move that clock between stamp and reply. Heartbeat
 * pairs provide the run time for average rates and also an estimate of the clock rate, which
 * counts as valid only after a run of steady steps.
 */
#include "engine/chip/asic/LxMeLinkStats.h"

#include <gtest/gtest.h>

#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

TEST(LxMeLinkStats, counts_both_directions) {
    RecordingEngine engine;
    LxMeLinkStats s;
    s.OnTxPacket(12);
    s.OnTxPacket(20);
    s.OnTxCrcError();
    s.OnTxSeqError();
    // The first flag says that the CRC was right and the second that the sequence was. A packet
    // that fails either check still counts as received, which makes 3 below.
    s.OnRxPacket(true, true);
    s.OnRxPacket(false, true);
    s.OnRxPacket(true, false);
    // Received bytes are added separately, whereas sent bytes come with each packet: 12 + 20 = 32.
    s.AddRxBytes(100);
    s.OnMalformedPacket("EOH", 0x12);
    EXPECT_EQ(s.txPackets, 2u);
    EXPECT_EQ(s.txBytes, 32u);
    EXPECT_EQ(s.rxPackets, 3u);
    EXPECT_EQ(s.rxCrcErrors, 1u);
    EXPECT_EQ(s.rxSeqErrors, 1u);
    EXPECT_EQ(s.rxBytes, 100u);
    // The data value 0x12 is printed in hex without a prefix.
    EXPECT_TRUE(engine.host.Logged("SIO:RxERR MF packet #1. Field:EOH Data:12\n"));

    LxMeStatus status;
    s.FillStatus(status);
    EXPECT_EQ(status.values0[1], 1u);
    EXPECT_EQ(status.activity[0], 2u);
    EXPECT_EQ(status.activity[1], 3u);
    EXPECT_EQ(status.errorCounters[0], 1u);
    EXPECT_EQ(status.errorCounters[1], 1u);
    EXPECT_EQ(status.txCounter, 32u);
    EXPECT_EQ(status.rxCounter, 100u);
}

TEST(LxMeLinkStats, latencies_fall_into_their_bins) {
    struct Case {
        uint32_t latency;
        int bin;  // -1: not binned
    };
    // Bins are 250 ms wide, so 1999 falls into bin 7. The last bin takes everything from 2000 up
    // to and including 10000, and anything longer is only logged.
    const Case cases[] = {{0, 0},    {249, 0},   {250, 1},   {1999, 7},
                          {2000, 8}, {10000, 8}, {10001, -1}};
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxMeLinkStats s;
        s.SetLatencyLogging(true);
        engine.host.nowMs = 5000;
        s.StampTx(7);
        engine.host.nowMs = 5000 + c.latency;
        s.OnLatencyReply(7);
        uint32_t total = 0;
        // The sum over all bins shows that the reply was counted once and in no other bin.
        for (uint32_t b = 0; b < LxMeLinkStats::kLatencyBins; ++b) {
            total += s.latencyBins[b];
        }
        if (c.bin < 0) {
            EXPECT_EQ(total, 0u);
            EXPECT_TRUE(engine.host.Logged("PFT: Latency 10001ms\n"));
        } else {
            EXPECT_EQ(s.latencyBins[c.bin], 1u) << c.latency;
            EXPECT_EQ(total, 1u);
        }
        // A second reply on the same index has no stamp left.
        s.OnLatencyReply(7);
        uint32_t after = 0;
        for (uint32_t b = 0; b < LxMeLinkStats::kLatencyBins; ++b) {
            after += s.latencyBins[b];
        }
        EXPECT_EQ(after, total);
    }
}

TEST(LxMeLinkStats, a_stamp_index_above_69_asserts) {
    RecordingEngine engine;
    LxMeLinkStats s;
    s.StampTx(70);
    s.OnLatencyReply(70);
    // The stamp and the reply with the bad index together cause one panic, not two.
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST(LxMeLinkStats, report_of_a_run_without_traffic) {
    RecordingEngine engine;
    LxMeLinkStats s;
    s.Report();
    EXPECT_TRUE(engine.host.Logged("Lxl Ran for 0.0 Secs\n"));
    EXPECT_TRUE(engine.host.Logged(
        "__REPORT__ Platform: Communication error Tx:no_bytes_sent Rx:No_data_received\n"));
}

TEST(LxMeLinkStats, report_with_traffic_errors_and_slow_replies) {
    RecordingEngine engine;
    LxMeLinkStats s;
    // The first value becomes the run time of 10 s, so 1000 bytes sent give 100.0 bytes/sec and
    // 2000 received give 200.0.
    s.OnHeartbeatTime(10.0, 1.0);
    s.OnTxPacket(1000);
    s.OnTxSeqError();
    s.AddRxBytes(2000);
    s.OnRxPacket(false, true);
    // Index 1 can be used again each time because a reply uses up its stamp. One latency falls
    // into the first bin and two into the third, giving 33.3% and 66.7%. The summary line cuts the
    // fractions off, hence 66 and not 67.
    for (uint32_t latency : {100u, 600u, 700u}) {
        s.StampTx(1);
        engine.host.nowMs += latency;
        s.OnLatencyReply(1);
    }
    s.Report();
    EXPECT_TRUE(engine.host.Logged("Lxl Ran for 10.0 Secs\n"));
    EXPECT_TRUE(engine.host.Logged(
        "Serial Tx:  1 packets Tx'd, 1 Seq errors, 0 CRC errors, Avg Rate=100.0 bytes/sec\n"));
    EXPECT_TRUE(
        engine.host.Logged("Serial Rx:  1 packets Rx'd, 0 Seq errors, 1 CRC errors, 0 "
                           "Malformed Pckts, Avg Rate=200.0 bytes/sec\n"));
    EXPECT_TRUE(engine.host.Logged("    0ms<=x< 250ms:  33.3%\n"));
    EXPECT_TRUE(engine.host.Logged("  500ms<=x< 750ms:  66.7%\n"));
    EXPECT_TRUE(
        engine.host.Logged("__REPORT__ Platform: Communication error TxSeq:1 RxCrc:1 "
                           "Latency(<=250ms):33% Latency(>500ms):66%\n"));
}

TEST(LxMeLinkStats, clock_rate_estimate_needs_a_steady_second) {
    RecordingEngine engine;
    LxMeLinkStats s;
    // The first pair only sets the reference and earns no point.
    s.OnHeartbeatTime(100.0, 50.0);
    EXPECT_EQ(s.continuityInitialised, 1);
    // Heartbeat 1.00001 s apart, second value exactly 1 s apart: a rate
    // offset of about -10 ppm.
    for (int k = 1; k <= 7; ++k) {
        s.OnHeartbeatTime(100.0 + 1.00001 * k, 50.0 + k);
    }
    // Each steady step adds one point, so seven steps give 7, and the offset is valid by then.
    EXPECT_FLOAT_EQ(s.score, 7.0f);
    EXPECT_EQ(s.offsetValid, 1);
    EXPECT_NEAR(s.refOffset, -1e-5, 1e-7);
    // A jump of the second value costs four points.
    s.OnHeartbeatTime(109.0, 60.0);
    EXPECT_FLOAT_EQ(s.score, 3.0f);
    EXPECT_EQ(s.offsetValid, 0);
    // Going backwards only re-arms the check.
    s.OnHeartbeatTime(50.0, 10.0);
    EXPECT_TRUE(engine.host.Logged("Warning: Heartbeat Time less than last time"));
    EXPECT_FLOAT_EQ(s.score, 3.0f);
    // A measured offset is left alone.
    s.SetMeasuredOffset(2e-6);
    s.OnHeartbeatTime(51.0, 11.0);
    // An exact comparison is right here, since the value set must come back unchanged.
    EXPECT_EQ(s.refOffset, 2e-6);
}

TEST(LxMeLinkStats, signal_levels_and_word_errors) {
    RecordingEngine engine;
    LxMeLinkStats s;
    s.SetAveragingBlockLength(1);
    s.OnSignalLevel(-140, 2, 12);
    s.OnSignalLevel(-130, 2, 12);
    // The strongest level is the one nearest to zero, and it is kept together with its satellite
    // number.
    EXPECT_EQ(s.strongestLevel, -130.0f);
    EXPECT_EQ(s.strongestSv, 12);
    // With a block length of 1 the average runs over all blocks.
    EXPECT_TRUE(engine.host.Logged("SS_Avg: -135.000000dBm over 2 blocks (Channel 2)\n"));

    // This level is what the parity results for satellite 20 are filed under, as the -144 in both
    // log lines shows.
    s.OnSignalLevel(-144, 3, 20);
    // The arguments are good words, total words and satellite: 8 of 10 means 2 failures, or 20%.
    // With the next call the totals become 18 good of 20, or 10%.
    s.OnEphParity(8, 10, 20);
    s.OnEphParity(10, 10, 20);
    EXPECT_EQ(s.werTotal[9], 20u);
    EXPECT_EQ(s.werGood[9], 18u);
    EXPECT_TRUE(
        engine.host.Logged("Ephemeris Decode Parity Fail Rate=20.0% (2 out of 10) sv20 ss=-144\n"));
    s.LogWerStats();
    EXPECT_TRUE(engine.host.Logged("WER Statistics\n"));
    EXPECT_TRUE(engine.host.Logged("    -144dBm Fail Rate=10.0% (2 out of 20)\n"));

    s.AddSvDiag(5, 1);
    // A second entry for the same satellite doesn't take another place in the table.
    s.AddSvDiag(5, 2);
    EXPECT_EQ(s.diagCount, 1);
    EXPECT_TRUE(engine.host.Logged("MESVD,SvId05,1,\n"));
    // This offers 34 more satellites, but the table stops at 24 entries.
    for (uint16_t sv = 6; sv < 40; ++sv) {
        s.AddSvDiag(sv, sv);
    }
    EXPECT_EQ(s.diagCount, 24);
}

}  // namespace
