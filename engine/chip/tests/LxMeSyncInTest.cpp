/*
 * Checks the sync-in state machine from outside: a test feeds it signals, arm statuses and
 * captures, then looks at the commands and reports recorded by posEng and at acqMgr.syncInActive.
 * Signals go in through events, while OnArmStatus and OnCapture are called directly. A pulse is
 * reported only after a request and a successful arm status. The last test instead sends an
 * LxMeSyncInRec through slog lines and back.
 */
#include "engine/chip/syncin/LxMeSyncIn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/chip/tests/BringUpFixture.h"
#include "engine/frame/LxSlogReader.h"
#include "engine/frame/LxSlogRecord.h"
#include "engine/frame/SysLogEntry.h"

namespace {

class SyncIn : public BringUpTest {
  protected:
    SyncIn() { syncIn = std::make_unique<LxMeSyncIn>(79, &events, &posEng, &asicIf, &acqMgr); }
    ~SyncIn() override { syncIn.reset(); }

    void Dispatch(uint8_t signal) {
        const LxHsmEvent e{signal, 0};
        events.DispatchToSyncIn(&e);
    }
    // The capture-control words sent as chip-wide command 43 from write `from` on.
    std::vector<uint32_t> CaptureWords(size_t from) const {
        std::vector<uint32_t> words;
        // Only the first word of a matching frame is kept, so each such frame must carry at least
        // one.
        for (const SentCommand& c : posEng.Commands(47, 43, from)) {
            words.push_back(c.words[0]);
        }
        return words;
    }
    // Word 0 of a report is its status code; a pulse report adds its time in words 1 and 2.
    std::vector<uint32_t> Statuses() const {
        std::vector<uint32_t> out;
        for (const auto& r : posEng.syncIn) {
            out.push_back(r[0]);
        }
        return out;
    }
    // Splits the bits of the double into a low and a high word, so nothing is rounded; 1 is the
    // capture kind that the state machine accepts.
    void Pulse(double timeMs) {
        uint64_t bits = 0;
        std::memcpy(&bits, &timeMs, sizeof(bits));
        syncIn->OnCapture(1, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
    }

    std::unique_ptr<LxMeSyncIn> syncIn;
};

TEST_F(SyncIn, arms_reports_the_pulse_and_rearms_without_a_second_arm_report) {
    EXPECT_FALSE(acqMgr.syncInActive);
    Dispatch(AM2SI_GOT_REQ);
    EXPECT_TRUE(acqMgr.syncInActive);
    EXPECT_EQ(CaptureWords(0), (std::vector<uint32_t>{0x44, 1}));
    const std::vector<SentCommand> status = posEng.Commands(0, 12);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_TRUE(status[0].headerOnly);
    EXPECT_TRUE(posEng.syncIn.empty());

    syncIn->OnArmStatus(1);
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{LX_SYNCIN_STAT_ARM}));

    Pulse(12345.5);
    ASSERT_EQ(posEng.syncIn.size(), 2u);
    EXPECT_EQ(posEng.syncIn[1][0], LX_SYNCIN_STAT_RCVD_PULSE);
    uint64_t bits = (static_cast<uint64_t>(posEng.syncIn[1][2]) << 32) | posEng.syncIn[1][1];
    double reported = 0.0;
    std::memcpy(&reported, &bits, sizeof(reported));
    EXPECT_EQ(reported, 12345.5);

    // Re-armed at once for the next pulse; its arm status is not reported.
    const size_t mark = posEng.writes.size() - 3;
    // Searching just the last three writes keeps the first arming out, so the pair found here
    // shows that the pulse itself caused a second arming.
    EXPECT_EQ(CaptureWords(mark), (std::vector<uint32_t>{0x44, 1}));
    syncIn->OnArmStatus(1);
    EXPECT_EQ(posEng.syncIn.size(), 2u);
    Pulse(13345.5);
    EXPECT_EQ(posEng.syncIn.size(), 3u);
    EXPECT_TRUE(acqMgr.syncInActive);
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(SyncIn, a_cancel_while_waiting_for_the_pulse_disarms_the_capture) {
    Dispatch(AM2SI_GOT_REQ);
    syncIn->OnArmStatus(1);
    // Taken after arming, so the word 4 found below comes from the cancel.
    const size_t mark = posEng.writes.size();
    Dispatch(AM2SI_GOT_CANCEL);
    EXPECT_EQ(CaptureWords(mark), (std::vector<uint32_t>{4}));
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{LX_SYNCIN_STAT_ARM, LX_SYNCIN_STAT_ABORT}));
    EXPECT_FALSE(acqMgr.syncInActive);
}

TEST_F(SyncIn, answers_requests_and_cancels_by_state) {
    struct Case {
        const char* name;
        std::vector<int> steps;  // signal, or -1 - arm status
        std::vector<uint32_t> statuses;
        size_t commands;  // command frames sent in all
        bool activeAfter;
    };
    // Negative step values cannot collide with signals, which are passed on as uint8_t.
    const int armFailed = -1;
    const int armed = -2;
    // Three commands are one request's two capture words and its header-only frame. A cancel
    // before the arm status reports ABORT but leaves the count at three, so no disarm word goes
    // out, unlike a cancel once armed.
    const Case cases[] = {
        {"cancel without a request", {AM2SI_GOT_CANCEL}, {LX_SYNCIN_STAT_ABORT}, 0, false},
        {"pulse without a request", {AI2SI_GOT_PULSE}, {}, 0, false},
        {"arm refused", {AM2SI_GOT_REQ, armFailed}, {LX_SYNCIN_STAT_FAIL}, 3, false},
        {"cancel before the arm status",
         {AM2SI_GOT_REQ, AM2SI_GOT_CANCEL},
         {LX_SYNCIN_STAT_ABORT},
         3,
         false},
        {"pulse before the arm status is ignored", {AM2SI_GOT_REQ, AI2SI_GOT_PULSE}, {}, 3, true},
        {"second request while armed",
         {AM2SI_GOT_REQ, armed, AM2SI_GOT_REQ},
         {LX_SYNCIN_STAT_ARM, LX_SYNCIN_STAT_ARM},
         3,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old object must leave the router's slot before the new one is built; assigning
        // directly would construct the second first. Clearing the recordings afterwards also drops
        // whatever the old object sent on leaving.
        syncIn.reset();
        posEng.syncIn.clear();
        posEng.writes.clear();
        posEng.writeTimes.clear();
        syncIn = std::make_unique<LxMeSyncIn>(79, &events, &posEng, &asicIf, &acqMgr);
        for (int step : c.steps) {
            if (step == armFailed) {
                syncIn->OnArmStatus(0);
            } else if (step == armed) {
                syncIn->OnArmStatus(1);
            } else {
                Dispatch(static_cast<uint8_t>(step));
            }
        }
        EXPECT_EQ(Statuses(), c.statuses);
        EXPECT_EQ(posEng.Commands().size(), c.commands);
        EXPECT_EQ(acqMgr.syncInActive, c.activeAfter);
    }
}

TEST_F(SyncIn, refuses_a_capture_of_another_kind) {
    Dispatch(AM2SI_GOT_REQ);
    syncIn->OnArmStatus(1);
    // Kind 2 must give one panic and no pulse report; the host records the panic, so the test runs
    // on.
    syncIn->OnCapture(2, 0, 0);
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{LX_SYNCIN_STAT_ARM}));
    EXPECT_EQ(host.panics.size(), 1u);
}

TEST_F(SyncIn, leaving_clears_the_active_flag) {
    Dispatch(AM2SI_GOT_REQ);
    EXPECT_TRUE(acqMgr.syncInActive);
    syncIn.reset();
    EXPECT_FALSE(acqMgr.syncInActive);
    // The router's slot is free again.
    syncIn = std::make_unique<LxMeSyncIn>(79, &events, &posEng, &asicIf, &acqMgr);
    EXPECT_TRUE(host.panics.empty());
}

class LineSink : public LxSlogSink {
  public:
    void NvStgWrite(uint32_t, const char* text, uint32_t length) override {
        lines.emplace_back(text, length);
    }
    std::vector<std::string> lines;
};

TEST(LxMeSyncInRec, round_trips_its_two_doubles_and_refuses_other_versions) {
    RecordingEngine engine;
    LxMeSyncInRec record;
    // The fraction is 1/16, which a double holds exactly, so the test can ask for equality after
    // the round trip.
    record.pulseTimeMs = 12345.0625;
    LineSink sink;
    EXPECT_EQ(record.ToSlog(&sink, 0), 1);
    LxSlogReader reader;
    SysLogEntry* entry = nullptr;
    uint32_t number = 1;
    for (const std::string& line : sink.lines) {
        // A line may yield no entry, so the last non-null result is kept.
        SysLogEntry* parsed = reader.ParseLine(line.c_str(), number++);
        entry = parsed != nullptr ? parsed : entry;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetType(), 8u);
    EXPECT_EQ(entry->GetVersion(), 1u);
    LxMeSyncInRec read;
    EXPECT_EQ(read.FromSlog(*entry), 1);
    EXPECT_EQ(read.pulseTimeMs, 12345.0625);
    EXPECT_EQ(read.secondValue, 0.0);
    EXPECT_TRUE(engine.host.panics.empty());
    // Argument 0 was accepted above and gave entry version 1; 2 is refused with result 0 and one
    // panic.
    EXPECT_EQ(record.ToSlog(&sink, 2), 0);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

}  // namespace
