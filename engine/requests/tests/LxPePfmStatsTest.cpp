/*
 * Feeds LxPePfmStats with status blocks, epochs, subframes, oscillator offsets and run times, and
 * checks the outcome through its getters, its log lines and the PFM and SIO sentences that
 * LxPeNmeaGen builds from it. Fixture joins a host with a settable clock, a measurement manager
 * and the statistics. Order matters: status and samples go in before the OnEpoch that is to
 * evaluate them, and the status tests end with an epoch at LMS 61000, where OnEpoch returns 1.
 * Tests that look for log lines enable the zone on the host first.
 */
#include "engine/requests/LxPePfmStats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/requests/LxPeNmeaGen.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

// A host whose OS clock the test sets.
class ClockHost : public EngineTestHost {
  public:
    uint32_t GetTimeMs() override { return nowMs; }
    uint32_t nowMs = 1000;
};

// The host is declared first, so it is in place before the statistics are constructed and is
// destroyed after them.
struct Fixture {
    Fixture() : stats(std::make_unique<LxPePfmStats>()) {}

    // One epoch at the LMS with the given SVs' powers.
    int Epoch(uint32_t lms, std::initializer_list<std::pair<uint16_t, float>> svs = {}) {
        // Every call starts from an empty set, so satellites of an earlier epoch are not repeated.
        // The RF test relies on this: its epoch at 61000 has no satellites, and the strongest
        // signal still comes from the epoch at 1000.
        LxMeMsmtSet set;
        set.lms = lms;
        uint32_t i = 0;
        for (const auto& [svId, power] : svs) {
            set.meas[i].svId = svId;
            set.meas[i].statusFlags.SetWord(0, 0x2);
            set.meas[i].signalStrengthDbm = power;
            ++i;
        }
        msmt.SetMsmtSet(set, 32);
        return stats->OnEpoch(msmt);
    }

    // Renders the statistics as they stand at the call, so a test can change a status and ask
    // again without another epoch.
    std::string Sentence(bool pfm) {
        LxPeNmeaGen gen(nullptr);
        char buffer[256];
        pfm ? gen.BuildPfm(*stats, buffer, sizeof(buffer))
            : gen.BuildSio(*stats, buffer, sizeof(buffer));
        return buffer;
    }

    ClockHost host;
    LxPeMsmtMgr msmt{nullptr};
    std::unique_ptr<LxPePfmStats> stats;
};

// Both activity entries are set because one zero entry is enough to make the link status unknown.
// Bins 0 and 8 stand for the low and the high part of the histogram: 3 and 1 transfers give 75 and
// 25 percent.
LxMeStatus LinkStatus(uint32_t txErrors, uint32_t lowBins, uint32_t highBins) {
    LxMeStatus s;
    s.activity[0] = 1;
    s.activity[1] = 1;
    s.errorCounters[0] = txErrors;
    s.latencyHistogram[0] = lowBins;
    s.latencyHistogram[8] = highBins;
    return s;
}

}  // namespace

TEST(LxPePfmStats, before_any_status_block_everything_is_unknown) {
    Fixture f;
    EXPECT_EQ(f.Epoch(61000), 1);
    // rfind with position 0 is a starts-with test, so the checksum after the '*' is not compared.
    // The software status already reads P here, while the stored-data ones are still '-'.
    EXPECT_EQ(f.Sentence(true).rfind("$PLXOR,1,PFM,HAL,-,0,0,0,0,RF,F,-179,0.0,0,RTC,999000000.0,-,"
                                     "STO,-,XEO,-,SW,P*",
                                     0),
              0u)
        << f.Sentence(true);
    EXPECT_EQ(f.Sentence(false).rfind("$PLXOR,1,SIO,TxERR,0,RxERR,0,TxCNT,0,RxCNT,0,", 0), 0u)
        << f.Sentence(false);
}

TEST(LxPePfmStats, hal_status_from_the_link_histogram_and_errors) {
    struct Case {
        const char* name;
        LxMeStatus status;
        char hal;
        int low;
        int high;
    };
    // Same histogram as a good link, but one inactive entry turns status and percentages into '-',
    // 0 and 0.
    LxMeStatus idle = LinkStatus(0, 10, 0);
    idle.activity[1] = 0;
    // One transmit error still passes and a second fails. A single slow transfer in four fails the
    // link even without errors.
    const Case cases[] = {
        {"one transmit error", LinkStatus(1, 10, 0), 'P', 100, 0},
        {"two transmit errors", LinkStatus(2, 10, 0), 'F', 100, 0},
        {"a slow transfer", LinkStatus(0, 3, 1), 'F', 75, 25},
        {"no activity", idle, '-', 0, 0},
        {"empty histogram", LinkStatus(0, 0, 0), '-', 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case keeps status and counters from leaking into the next.
        Fixture f;
        f.stats->SetMeStatus(c.status);
        EXPECT_EQ(f.Epoch(61000), 1) << c.name;
        const std::string pfm = f.Sentence(true);
        char head[64];
        std::snprintf(head, sizeof(head), "$PLXOR,1,PFM,HAL,%c,%u,0,%d,%d,RF,", c.hal,
                      c.status.errorCounters[0], c.low, c.high);
        EXPECT_EQ(pfm.rfind(head, 0), 0u) << c.name << ": " << pfm;
    }
}

TEST(LxPePfmStats, rf_status_from_signal_words_and_oscillator) {
    struct Case {
        const char* name;
        float strongestDbm;
        uint32_t badWords;
        double stabilityPpb;  // < 0: no oscillator sample
        char rf;
    };
    // Powers are rounded by adding 0.5 and cutting toward zero: -128.0 becomes -127 and fails,
    // -126.0 becomes -125 and passes.
    const Case cases[] = {
        {"weak signal fails whatever else", -128.0f, 0, 1.0, 'F'},  // rounds to -127
        {"all good and stable", -126.0f, 0, 1.9, 'P'},
        {"unstable oscillator", -126.0f, 0, 2.0, 'F'},
        {"a bad word", -126.0f, 1, 1.0, 'F'},
        {"no oscillator sample yet", -126.0f, 0, -1.0, '-'},
    };
    for (const Case& c : cases) {
        Fixture f;
        // The satellite needs its power on record before its subframes arrive, since words count
        // only for strong satellites.
        f.Epoch(1000, {{5, c.strongestDbm}});
        // 11 subframes of 10 words: 110 words checked, more than 100.
        for (int i = 0; i < 11; ++i) {
            LxMeSubFrame sf;
            sf.svId = 5;
            if (i == 0 && c.badWords != 0) {
                // Bit 31 marks a bad word. One in 110 is about 0.9 percent, and that already fails
                // the RF status.
                sf.words[0] = 1u << 31;
            }
            f.stats->OnSubframe(sf);
        }
        if (c.stabilityPpb >= 0.0) {
            // Two offsets make one sample. The factor sqrt(2) cancels the halving of the squared
            // change: for 2.0 ppb the offset moves by 2.83 ppb, and half its square is (2.0 ppb)
            // squared. The offset is negative because one of +2 ppb or more would not be taken as
            // a sample.
            f.stats->OnOscOffset(0.0, 0.0);
            f.stats->OnOscOffset(-c.stabilityPpb * std::sqrt(2.0) * 1e-9, 0.0);
        }
        EXPECT_EQ(f.Epoch(61000), 1) << c.name;
        EXPECT_EQ(f.stats->RfStatus(), c.rf == 'P' ? 1u : c.rf == 'F' ? 2u : 0u) << c.name;
        EXPECT_NE(f.Sentence(true).find(std::string("RF,") + c.rf + ","), std::string::npos)
            << c.name << ": " << f.Sentence(true);
    }
}

TEST(LxPePfmStats, words_count_only_for_strong_satellites) {
    Fixture f;
    f.Epoch(1000, {{5, -130.0f}, {6, -140.0f}});
    LxMeSubFrame weak;
    weak.svId = 6;
    f.stats->OnSubframe(weak);
    LxMeSubFrame unchecked;
    unchecked.svId = 5;
    // Every word carries bit 30 instead of the bit 31 that marks a bad word; marked so, even a
    // strong satellite's words leave the word error unknown.
    for (uint32_t& w : unchecked.words) {
        w = 1u << 30;
    }
    f.stats->OnSubframe(unchecked);
    EXPECT_EQ(f.Epoch(61000), 1);
    EXPECT_FALSE(f.stats->WordErrorValid());
    EXPECT_EQ(f.stats->StrongestSignalDbm(), -129);  // +0.5, then toward zero
}

TEST(LxPePfmStats, oscillator_samples_chain_below_2_ppb) {
    Fixture f;
    f.stats->OnOscOffset(-1e-9, 0.0);
    f.stats->OnOscOffset(-3e-9, 0.0);  // a sample: change of 2 ppb
    EXPECT_DOUBLE_EQ(f.stats->LargestHalfSquaredChange(), (2e-9 * 2e-9) / 2.0);
    // Had 2e-9 been kept as the previous offset, the next call would show a change of 15 ppb; had
    // -3e-9 been kept, 10 ppb. Either would raise the maximum, so its staying at 2 ppb shows that
    // the chain was broken.
    f.stats->OnOscOffset(2e-9, 0.0);    // not a sample, and it breaks the chain
    f.stats->OnOscOffset(-13e-9, 0.0);  // no previous: no sample
    EXPECT_DOUBLE_EQ(f.stats->LargestHalfSquaredChange(), (2e-9 * 2e-9) / 2.0);
    f.stats->ClearLargestOscChange();
    EXPECT_EQ(f.stats->LargestHalfSquaredChange(), 0.0);
}

TEST(LxPePfmStats, status_block_counters_between_epochs) {
    Fixture f;
    // Transmit errors are entries 0 and 1, 1 + 2 = 3, and receive errors entries 2 and 3, 3 + 4 =
    // 7. The word error is 5 of 8 + 12 words, 25 percent.
    LxMeStatus s = LinkStatus(1, 1, 0);
    s.errorCounters[1] = 2;
    s.errorCounters[2] = 3;
    s.errorCounters[3] = 4;
    s.txCounter = 100;
    s.rxCounter = 50;
    s.rtcValue = 1.5e-6;
    s.statusByte = 9;
    s.wordCounts[0] = 8;
    s.wordCounts[14] = 12;
    s.wordErrorCounts[3] = 5;
    f.stats->SetMeStatus(s);
    EXPECT_TRUE(f.stats->WordErrorValid());
    EXPECT_FLOAT_EQ(f.stats->WordErrorPercent(), 25.0f);
    f.Epoch(1000);
    EXPECT_EQ(f.stats->TxCount(), 100u);
    s.txCounter = 130;
    s.rxCounter = 70;
    // The block repeats the error counts, and the expected totals stay 3 and 7: they are taken
    // from the block and not added up. The transfer counters are differences between epochs, 130 -
    // 100 and 70 - 50.
    f.stats->SetMeStatus(s);
    f.stats->OnOscOffset(0.0, 0.0);
    f.Epoch(2000);
    EXPECT_EQ(f.stats->TxCount(), 30u);
    EXPECT_EQ(f.stats->RxCount(), 20u);
    EXPECT_EQ(f.stats->TxErrors(), 3);
    EXPECT_EQ(f.stats->RxErrors(), 7);
    EXPECT_EQ(f.stats->MeStatusByte(), 9u);
    EXPECT_FLOAT_EQ(f.stats->RtcValue(), 1.5e-6f);
}

TEST(LxPePfmStats, run_times_inside_and_outside_and_their_log_line) {
    Fixture f;
    f.host.EnableZone(13);
    LxPePfmStats& s = *f.stats;
    // Inside times are 10 and 25, and the one outside time is 150 - 110 = 40.
    s.OnRunStart(100);
    s.OnRunEnd(110);
    s.OnRunStart(150);
    s.OnRunEnd(175);
    EXPECT_EQ(s.DtInMax(), 25u);
    EXPECT_EQ(s.DtInSum(), 35u);
    EXPECT_EQ(s.DtOutMax(), 40u);
    EXPECT_EQ(s.DtOutSum(), 40u);
    // Roll-over sets the running sums aside for the log line and zeroes them, which is why the
    // line below still shows 35 and 40. Writing the line clears the set-aside values, so a second
    // one shows zeros.
    s.RollOver();
    EXPECT_EQ(s.DtInSum(), 0u);
    s.OnRunStart(300);  // no run end after the roll-over: outside starts again
    EXPECT_EQ(s.DtOutSum(), 0u);
    s.LogIoTimes();
    EXPECT_TRUE(f.host.HasLineContaining("LXP,DTIN,25,35,DTOUT,40,40,HATMD,0\n"));
    f.host.lines.clear();
    s.LogIoTimes();
    EXPECT_TRUE(f.host.HasLineContaining("LXP,DTIN,0,0,DTOUT,0,0,HATMD,0\n"));

    // Every experiment phase writes the line: the statistics listen to them.
    s.OnRunEnd(320);
    // The line prints rolled-over values, so without this call the 20 ms run would not appear in
    // it.
    s.RollOver();
    f.host.lines.clear();
    LxUtils::Instance()->NextExperimentPhase("next");
    EXPECT_TRUE(f.host.HasLineContaining("LXP,DTIN,20,20,DTOUT,0,0,HATMD,0\n"));
}

TEST(LxPePfmStats, high_latency_warning_and_its_restart) {
    struct Step {
        uint32_t osMs;
        uint32_t lms;
        bool warns;
    };
    // The OS clock runs ahead of the LMS by the running latency.
    const Step steps[] = {
        {1000, 1000, false},
        {5001, 2000, true},     // 3001 ms ahead
        {6001, 3000, true},     // still 3001
        {70001, 65100, false},  // low 16 bits past 64000: restarts at this step's 1900
    };
    // The steps share one fixture because the latency accumulates. The third step adds nothing and
    // still warns, so the warning follows the running sum. At the last step the lead is 4901 ms,
    // 1900 more than before.
    Fixture f;
    f.host.EnableZone(12);
    for (const Step& s : steps) {
        f.host.lines.clear();
        f.host.nowMs = s.osMs;
        f.Epoch(s.lms);
        EXPECT_EQ(f.host.HasLineContaining("Warning: High latency detected"), s.warns) << s.lms;
    }
    EXPECT_EQ(f.stats->Hatmd(), 3001 + 1900);
}

TEST(LxPePfmStats, software_and_stored_data_status) {
    Fixture f;
    // The software flag reads the other way round: true prints F, whereas true prints P for the
    // other three. The leading ",P" in the expected text is the RTC status.
    f.stats->SetSwStatus(true);
    f.stats->SetStoStatus(true);
    f.stats->SetXeoStatus(false);
    f.stats->SetRtcStatus(true);
    EXPECT_NE(f.Sentence(true).find(",P,STO,P,XEO,F,SW,F*"), std::string::npos) << f.Sentence(true);
    f.stats->SetSwStatus(false);
    EXPECT_NE(f.Sentence(true).find("SW,P*"), std::string::npos);
}
