/*
 * Checks the task base class from construction to destruction: constants chosen by satellite,
 * pending-work bits, reports, timer, log records and the channel kill. Most tests build a TestTask
 * on the fake adapter, set its members directly and compare the recorded frames, posts and log
 * lines. DspBaseOnLink runs on the chip link fixture instead, since it must show what happens when
 * a packet arrives while a task is being destroyed. Several tests put the task in an inner scope
 * so that its destructor runs before the checks.
 */
#include "engine/tracking/LxDspBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/tests/ChipLinkFixture.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/frame/LxSlogReader.h"
#include "engine/frame/SysLogEntry.h"
#include "engine/tracking/tests/DspTestSupport.h"

namespace {

using DspBase = DspTest;

class LineSink : public LxSlogSink {
  public:
    void NvStgWrite(uint32_t, const char* text, uint32_t length) override {
        lines.emplace_back(text, length);
    }
    std::vector<std::string> lines;
};

// The entries written to the sink, in order.
std::vector<SysLogEntry> Entries(const LineSink& sink) {
    std::vector<SysLogEntry> out;
    LxSlogReader reader;
    uint32_t number = 1;
    for (const std::string& line : sink.lines) {
        // A line that does not parse is skipped but still uses up a number. The entry is copied,
        // so the result does not depend on the local reader.
        if (SysLogEntry* entry = reader.ParseLine(line.c_str(), number++)) {
            out.push_back(*entry);
        }
    }
    return out;
}

TEST_F(DspBase, the_satellite_sets_signal_flags_bit_length_and_constants) {
    struct Case {
        uint8_t svId;
        uint32_t flags;
        uint8_t bitLength;
        float firstLevel;
        float ratio;
    };
    // Only satellite 40 has the higher first level and a bit length of 2; satellite 70 must end up
    // with the same values as satellite 5.
    const Case cases[] = {
        {5, 0, 20, -148.0f, 0.05f},
        {40, LxDspBase::kSigSbas, 2, -143.0f, 0.05f},
        {60, LxDspBase::kSigGlonass, 10, -148.0f, 0.05f},
        {70, 0, 20, -148.0f, 0.05f},
    };
    for (const Case& c : cases) {
        adapter.svId = c.svId;
        TestTask task(&adapter);
        // The braces widen the number to int, because a uint8_t would be printed as a character in
        // the failure message.
        EXPECT_EQ(task.signalFlags_, c.flags) << int{c.svId};
        EXPECT_EQ(task.bitLength_, c.bitLength) << int{c.svId};
        EXPECT_EQ(task.SignalTable()->pairs[0][0], c.firstLevel) << int{c.svId};
        EXPECT_EQ(task.SignalTable()->pairs[3][1], c.ratio) << int{c.svId};
    }
    // The loop leaves satellite 70 behind; back at 5, whose flags are 0, the option byte alone
    // accounts for the flag.
    adapter.svId = 5;
    adapter.optionByte = 0x80;
    TestTask withOption(&adapter);
    EXPECT_EQ(withOption.signalFlags_, LxDspBase::kSigOptionBit7);
}

TEST_F(DspBase, construction_values_and_the_log_line) {
    TestTask task(&adapter);
    EXPECT_EQ(task.trigTime_, -1.0);
    EXPECT_EQ(task.modelError_, 1000.0f);
    EXPECT_EQ(task.period_, 60u);
    EXPECT_EQ(task.firstBlock_, 1);
    EXPECT_EQ(task.startFlag_, 1);
    EXPECT_EQ(task.marker_, 0xFFFFFFFFu);
    EXPECT_EQ(task.channel_, 3);
    EXPECT_TRUE(task.IsAlive());
    for (uint16_t i = 0; i < LxDspBase::kQueueLength; ++i) {
        EXPECT_EQ(task.QueueStorage()[i].signal, 0);
    }
    EXPECT_TRUE(engine.host.Logged("LxDspBase constructor: ch03 sv05\n"));
}

// The search object builds each task in memory that held the previous task,
// or the pool's 0xA5 fill for the first one: nothing of it may leak into the
// flag word, whose bit 0 would pick another constant table and bit 8 route
// every measurement to the acquisition manager.
TEST_F(DspBase, signal_flags_do_not_inherit_the_memory_the_task_is_built_in) {
    alignas(TestTask) unsigned char memory[sizeof(TestTask)];
    // 0xA5 has its lowest bit set, so a flag word left unwritten would end in 0xA5A5, with both
    // bit 0 and bit 8 set, and fail the check below.
    std::memset(memory, 0xA5, sizeof(memory));
    auto* task = new (memory) TestTask(&adapter);
    EXPECT_EQ(task->signalFlags_ & (LxDspBase::kSigSecondGpsTable | LxDspBase::kSigMeasToAcqMgr),
              0u);
    EXPECT_EQ(task->SignalTable()->pairs[3][0], 0.05f);
    // The first task has overwritten the fill in its flag word, so both flags are set by hand to
    // give the next task unfavourable memory again.
    task->signalFlags_ |= LxDspBase::kSigMeasToAcqMgr | LxDspBase::kSigSecondGpsTable;
    task->~TestTask();
    auto* next = new (memory) TestTask(&adapter);
    EXPECT_EQ(next->signalFlags_, 0u);
    next->~TestTask();
}

TEST_F(DspBase, destruction_kills_the_channel_only_after_an_algorithm_ran) {
    {
        // Registered but without an algorithm: destruction must still unregister the channel, yet
        // send nothing to the chip and notify nobody.
        TestTask idle(&adapter);
        idle.RegisterChannel();
    }
    EXPECT_TRUE(chip.frames.empty());
    EXPECT_EQ(router.unregistered, std::vector<uint8_t>{3});
    EXPECT_TRUE(adapter.notifiedAlgorithms.empty());
    {
        TestTask busy(&adapter);
        busy.algorithm_ = 9;
    }
    ASSERT_EQ(chip.frames.size(), 1u);
    {
        // The same command sent over the same path supplies the expected frame, so the test need
        // not spell out its bytes.
        LxMeCmdKill reference(&asicIf);
        reference.Send(3);
    }
    ASSERT_EQ(chip.frames.size(), 2u);
    EXPECT_EQ(chip.frames[0].type, chip.frames[1].type) << "the channel-kill command";
    EXPECT_EQ(chip.frames[0].words, chip.frames[1].words);
    chip.frames.pop_back();
    EXPECT_EQ(adapter.notifiedAlgorithms, std::vector<uint32_t>{0});
    EXPECT_EQ(router.unregistered.size(), 1u) << "the second task was never registered";
}

// A task that counts what reaches its state machine. The count lives
// outside the task: what matters is whether anything arrives once the task
// has begun to go, when its own members may no longer be used.
class ListeningTask : public LxDspBase {
  public:
    explicit ListeningTask(LxDspChanAdapter* adapter)
        : LxDspBase(0, 151, adapter, LxSet32(), &ListeningTask::Initial) {
        // The state machine is started before the channel is registered, so the router cannot hand
        // packets to a task that has not started.
        Start(adapter->GetChannel(), QueueStorage(), kQueueLength, nullptr);
        RegisterChannel();
    }
    // A derived destructor's body runs before the base destructor, so the flag is already up when
    // LxDspBase sends the kill.
    ~ListeningTask() override { going = true; }
    static QState Initial(QHsm* me, const LxHsmEvent*) {
        static_cast<ListeningTask*>(me)->InitTransition(&ListeningTask::Listening);
        return nullptr;
    }
    static QState Listening(QHsm*, const LxHsmEvent* e) {
        // Signals up to Q_EXIT_SIG belong to the framework and are not counted: the empty one asks
        // for the parent state and gets Top, the others get null.
        if (e->signal <= Q_EXIT_SIG) {
            return e->signal == Q_EMPTY_SIG ? QState(&QHsm::Top) : QState(nullptr);
        }
        ++(going ? heardWhileGoing : heard);
        return nullptr;
    }
    // Static members outlive each test, which is why the fixture's constructor resets them.
    static inline bool going = false;
    static inline int heard = 0;
    static inline int heardWhileGoing = 0;
};

// The real link, with a chip that confirms a channel kill inside the very
// write that carried the command: the confirmation must find the channel
// already free instead of a task half torn down.
class DspBaseOnLink : public ChipLinkTest {
  protected:
    DspBaseOnLink() {
        adapter.asicIf = &asicIf;
        adapter.cfg = &cfg;
        adapter.router = &events;
        ListeningTask::going = false;
        ListeningTask::heard = 0;
        ListeningTask::heardWhileGoing = 0;
        Start();
        {
            // One kill is sent to learn its frame. The write hook is installed only afterwards, so
            // this kill is neither answered nor counted.
            LxMeCmdKill reference(&asicIf);
            reference.Send(adapter.channel);
        }
        killFrame_ = posEng.writes.back();
        posEng.writes.clear();
        posEng.onWrite = [this] {
            const std::vector<uint8_t>& w = posEng.writes.back();
            // Size and bytes 3 and 4, the type and id, pick out the kill; other writes pass
            // without an answer.
            if (w.size() == killFrame_.size() && w[3] == killFrame_[3] && w[4] == killFrame_[4]) {
                ++confirmations;
                // Feeding from the hook delivers the packet before the write returns, while the
                // destructor is still running. For channel 3 the first argument is 0x24.
                Feed(ChipFrame(static_cast<uint8_t>(0x21 + adapter.channel), 0xFF, 0, {0x05}));
            }
        };
    }

    FakeAdapter adapter;
    int confirmations = 0;

  private:
    std::vector<uint8_t> killFrame_;
};

TEST_F(DspBaseOnLink, a_kill_confirmed_at_once_finds_the_channel_free) {
    {
        ListeningTask task(&adapter);
        ASSERT_EQ(events.GetTask(adapter.channel), &task);
        // An ordinary packet of the channel reaches the running task.
        Feed(ChipFrame(static_cast<uint8_t>(0x21 + adapter.channel), 0x01, 0, {0}));
        // Proves that packets do reach the task; without this, a count of zero during destruction
        // would mean nothing.
        EXPECT_EQ(ListeningTask::heard, 1);
        task.algorithm_ = 7;
    }
    EXPECT_EQ(confirmations, 1) << "the kill went out and the chip answered it";
    EXPECT_EQ(ListeningTask::heardWhileGoing, 0);
    EXPECT_EQ(events.GetTask(adapter.channel), nullptr);
}

TEST_F(DspBase, a_second_destruction_only_logs) {
    {
        TestTask task(&adapter);
        task.algorithm_ = 9;
        task.RegisterChannel();
        // Destroy runs the teardown early, so the destructor at the end of the scope is the second
        // pass and must neither send another kill nor unregister again.
        task.Destroy();
        EXPECT_FALSE(task.IsAlive());
        EXPECT_EQ(chip.frames.size(), 1u);
    }
    EXPECT_EQ(chip.frames.size(), 1u);
    EXPECT_EQ(router.unregistered.size(), 1u);
    EXPECT_EQ(engine.host.CountLogged("LxDspBase::~LxDspBase(): HEY! Someone called me twice!\n"),
              1u);
    EXPECT_EQ(engine.host.CountLogged("LxDspBase destructor: ch03 sv05 algo = 9\n"), 2u);
}

TEST_F(DspBase, partners_are_unlinked_when_one_goes) {
    TestTask a(&adapter);
    {
        TestTask b(&adapter);
        a.PairWith(&b);
        EXPECT_EQ(a.Partner(), &b);
        EXPECT_EQ(b.Partner(), &a);
    }
    // The destructor of b must clear the link held by a, which would otherwise point to a dead
    // object.
    EXPECT_EQ(a.Partner(), nullptr);
}

TEST_F(DspBase, a_single_request_is_taken_only_when_alone) {
    TestTask task(&adapter);
    struct Case {
        uint16_t pending;
        uint32_t taken;
        uint16_t after;
    };
    // The request is taken only when bit 0 stands alone: 3 has bit 1 beside it, and 0x802 has bits
    // 1 and 11 but not bit 0, so both stay as they were.
    const Case cases[] = {{1, 1, 0}, {0, 0, 0}, {3, 0, 3}, {0x802, 0, 0x802}};
    for (const Case& c : cases) {
        task.pendingWork_ = c.pending;
        EXPECT_EQ(task.TakeSingleRequest(), c.taken) << c.pending;
        EXPECT_EQ(task.pendingWork_, c.after) << c.pending;
    }
    task.pendingWork_ = 0;
    task.SetPending(11);
    task.SetPending(3);
    // Bit 12 is not accepted: the result is 0x808, just bits 11 and 3.
    task.SetPending(12);
    EXPECT_EQ(task.pendingWork_, (1u << 11) | (1u << 3));
    task.ClearPending(11);
    EXPECT_EQ(task.pendingWork_, 1u << 3);
    // Bit 3 was still pending, so a result of 1 shows that the single request replaces other work
    // instead of joining it.
    task.SetSingleRequest();
    EXPECT_EQ(task.pendingWork_, 1u);
    task.counter_ = 7;
    task.marker_ = 3;
    EXPECT_EQ(task.ResetCounter(), 0u);
    EXPECT_EQ(task.counter_, 0u);
    EXPECT_EQ(task.marker_, 0xFFFFFFFFu);
}

TEST_F(DspBase, energy_reports_go_to_the_acquisition_manager_and_the_search_object) {
    struct Case {
        bool secondary;
        uint8_t value;
        uint8_t number;
        bool powerOk;
    };
    // A value of 255 holds back the second report. The number is the task's own index 4, or the
    // partner's 9 for a secondary instance.
    const Case cases[] = {{false, 255, 4, false}, {false, 7, 4, true}, {true, 255, 9, false}};
    for (const Case& c : cases) {
        router.posts.clear();
        adapter.secondary = c.secondary;
        TestTask task(&adapter);
        // Preset to another value so that the write shows: the report leaves -1 here, which is 255
        // as int8_t, even when the reported value is 7.
        cfg.signedByte = -2;
        task.ReportEnergyFound(c.value);
        ASSERT_EQ(router.posts.size(), c.powerOk ? 2u : 1u);
        EXPECT_TRUE(router.posts[0].toAcqMgr);
        EXPECT_EQ(router.posts[0].signal, DSP2AM_EGYFOUND);
        EXPECT_EQ(router.posts[0].parameter, c.number);
        EXPECT_EQ(cfg.signedByte, static_cast<int8_t>(255));
        if (c.powerOk) {
            EXPECT_FALSE(router.posts[1].toAcqMgr);
            EXPECT_EQ(router.posts[1].index, 4);
            EXPECT_EQ(router.posts[1].signal, AM2SO_PWROK);
            EXPECT_EQ(router.posts[1].parameter, c.value);
        }
    }
}

TEST_F(DspBase, search_object_reports_carry_their_signals) {
    TestTask task(&adapter);
    task.ReportNoEnergy();
    task.ReportBadBitAlign();
    task.ReportSeqError();
    task.ReportM1Snf(6);
    task.ReportEndOfBin(2);
    task.PostToSearchObject(99, 1);
    const RecordingRouter::Post expected[] = {
        {false, 4, DSP2SO_NOEGYFOUND, 4}, {false, 4, 11, 5},
        {false, 4, DSP2SO_SEQ_ERROR, 0},  {false, 4, DSP2SO_M1SNF, 6},
        {false, 4, DSP2SO_END_OF_BIN, 2}, {false, 4, 99, 1}};
    // This must stop the test on failure, since the loop would otherwise read past the end of a
    // shorter list.
    ASSERT_EQ(router.posts.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(router.posts[i].index, expected[i].index) << i;
        EXPECT_EQ(router.posts[i].signal, expected[i].signal) << i;
        EXPECT_EQ(router.posts[i].parameter, expected[i].parameter) << i;
    }
    EXPECT_TRUE(engine.host.Logged("LxDspBase::ReportNoEnergy chan0 3, SvId 5\n"));
    EXPECT_TRUE(engine.host.Logged("LxDspBase::ReportBadBitAlign chan0 3, SvId 5\n"));
}

TEST_F(DspBase, the_channel_timer_posts_the_timeout_to_the_task) {
    TestTask task(&adapter);
    task.Start(30, task.QueueStorage(), LxDspBase::kQueueLength, nullptr);
    // The timer is inspected, not waited for; arming it again below replaces the 5000 ms interval
    // with 120.
    task.ArmChannelTimeout();
    EXPECT_EQ(task.ChannelTimer().GetIntervalMs(), 5000u);
    EXPECT_EQ(task.ChannelTimer().GetState(), LxHsmTimer::kOneShot);
    task.ArmChannelTimer(120);
    EXPECT_EQ(task.ChannelTimer().GetIntervalMs(), 120u);
}

TEST_F(DspBase, channel_start_and_end_tell_the_aid_filter) {
    TestTask task(&adapter);
    task.algorithm_ = 18;
    LxDspStartParams params;
    params.startTimeS = 12.5;
    task.LogChannelStart(params);
    task.LogChannelEnd();
    // The start passes on the running algorithm, and the end passes on 0, as destruction does.
    EXPECT_EQ(adapter.notifiedAlgorithms, (std::vector<uint32_t>{18, 0}));
}

TEST_F(DspBase, channel_records_read_back) {
    // A secondary instance is logged with its satellite number raised by 80, so 5 reads back as
    // 85.
    adapter.secondary = true;
    TestTask task(&adapter);
    task.algorithm_ = 18;
    task.chipAlgorithm_ = 0x21;
    task.coherentMs_ = 10;
    task.fastCodeRate_ = 1;
    task.signalFlags_ |= LxDspBase::kSigMeasToAcqMgr;
    task.m_dTimeStampSecs = 13.25;
    LxSet96 svs;
    svs.Add(5);
    svs.Add(70);
    LxDspStartParams params;
    params.startTimeS = 12.5;
    params.secondTimeS = 3.0;
    params.svSet = &svs;
    LineSink sink;
    task.LogChannelStart(params, &sink);
    task.LogChannelEnd(&sink);
    std::vector<SysLogEntry> entries = Entries(sink);
    // Start and end each write two entries: their own record first, then a channel record.
    ASSERT_EQ(entries.size(), 4u);

    LxDspChanStartRec start;
    ASSERT_EQ(start.FromSlog(entries[0]), 1);
    EXPECT_EQ(start.svId, 5 + 80);
    EXPECT_EQ(start.channel, 3);
    EXPECT_EQ(start.algorithm, 18);
    EXPECT_EQ(start.fastCodeRate, 1);
    EXPECT_EQ(start.coherentMs, 10);
    EXPECT_EQ(start.acqMgrFlag, 1);
    EXPECT_EQ(start.startTimeS, 12.5);
    EXPECT_EQ(start.secondTimeS, 3.0);
    // The sense is inverted: 0 means that the satellite is in the set.
    EXPECT_EQ(start.svSet.IsNotMember(70), 0);
    EXPECT_EQ(start.svSet.IsNotMember(6), 1);

    LxMeDspChanEntry chan[1];
    LxMeDspChanRec opened(chan, 0, 1);
    ASSERT_EQ(opened.FromSlog(entries[1]), 1);
    // The start time of 12.5 s becomes 12500 ms; the closing record takes its 13.25 s from the
    // task's time stamp instead.
    EXPECT_EQ(chan[0].timeMs, 12500u);
    EXPECT_EQ(chan[0].flag1, 1);
    EXPECT_EQ(chan[0].chipAlgorithm, 0x21);

    LxDspChanEndRec end;
    EXPECT_EQ(start.FromSlog(entries[2]), 0) << "a start reader refuses the end record";
    ASSERT_EQ(end.FromSlog(entries[2]), 1);
    EXPECT_EQ(end.svId, 85);
    EXPECT_EQ(end.flags.IsNotMember(1), 0);
    EXPECT_EQ(end.channel, 3);
    // This reads into the same array element as the opening record, so the start values have to be
    // checked before it.
    LxMeDspChanRec closed(chan, 0, 1);
    ASSERT_EQ(closed.FromSlog(entries[3]), 1);
    EXPECT_EQ(chan[0].timeMs, 13250u);
    EXPECT_EQ(chan[0].flag1, 0);
    // Checked before the last write, so that the single panic counted below can only come from
    // that call.
    EXPECT_TRUE(engine.host.panics.empty());

    // An older version than the current one is a caller's fault.
    LineSink other;
    end.ToSlog(&other, 3);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST(lxdsp_TopFlaggedByte, takes_the_highest_flagged_byte) {
    RecordingEngine engine;
    EXPECT_EQ(lxdsp_TopFlaggedByte(0), 0u);
    // A byte is flagged by its top bit and the lower seven bits are the result: 0x83 gives 3.
    EXPECT_EQ(lxdsp_TopFlaggedByte(0x00008305u), 3u);
    EXPECT_EQ(lxdsp_TopFlaggedByte(0x8A000105u), 0x0Au);
    // The highest byte, 0x0A, has no flag, so the search goes down to 0x85 and gives 5.
    EXPECT_EQ(lxdsp_TopFlaggedByte(0x0A000185u), 0x05u);
    EXPECT_TRUE(engine.host.panics.empty());
}

}  // namespace
