/*
 * Wires the bring-up machine between a link stack and two recording ends, so that a test can play
 * both the chip and the engine around it. What the bring-up writes ends in the position engine
 * fake, which keeps the bytes with their time and can take command frames apart again. Bytes from
 * the chip go in through ChipSends, which picks the receiver by cfg.ecpuMode, and signals that
 * reach the fake acquisition manager are either handed back to the bring-up or recorded. A test
 * sets up cfg, calls Build, dispatches the start signal and then alternates Step with chip
 * packets.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeAsicPcktSender.h"
#include "engine/chip/asic/LxMeAsicPktRouter.h"
#include "engine/chip/asic/LxMeLinkStats.h"
#include "engine/chip/bringup/LxMeAcqMgrAsicInit.h"
#include "engine/chip/bringup/LxMeAsicInitAcqMgr.h"
#include "engine/chip/event_router/LxMeEvtRouter.h"
#include "engine/chip/tests/ChipLinkFixture.h"
#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/frame/LxPeIf.h"

// An engine host whose clock can also move by itself, one millisecond a
// read, for the busy waits of the radio bring-up.
class BringUpHost : public RecordingEngineHost {
  public:
    // The clock moves before it is read: with ticking on and nowMs at 100, the next two reads give
    // 101 and 102, so a loop that polls for a deadline ends by itself. With ticking off, a read
    // has no effect on the time.
    uint32_t GetTimeMs() override {
        if (ticking) {
            ++nowMs;
        }
        return nowMs;
    }
    bool ticking = false;
};

// The acquisition manager as the bring-up sees it: it passes the bring-up's
// signals back as its off state does and keeps everything else.
class FakeAcqMgr : public LxHsmActive, public LxMeAsicInitAcqMgr {
  public:
    explicit FakeAcqMgr(LxMeEvtRouter* events)
        : LxHsmActive("meAcqMgr", 0, &FakeAcqMgr::Initial), events_(events) {
        // Start runs in the constructor's body because ring_ is initialised only after the base
        // class. Registration comes last, so the router is not given a machine that has yet to be
        // started.
        Start(48, ring_, kRing, nullptr);
        events_->RegisterAcqMgr(this);
    }
    // The router holds a plain pointer to this object, so it has to outlive it; BringUpTest
    // ensures that by declaring events before acqMgr.
    ~FakeAcqMgr() override { events_->UnregisterAcqMgr(this); }

    static QState Initial(QHsm* me, const LxHsmEvent*) {
        static_cast<FakeAcqMgr*>(me)->InitTransition(&FakeAcqMgr::Active);
        return nullptr;
    }
    static QState Active(QHsm* me, const LxHsmEvent* e) {
        auto* self = static_cast<FakeAcqMgr*>(me);
        // Signals up to Q_EXIT_SIG belong to the state machine framework. The empty signal asks
        // for the parent state and gets Top; the others are answered with nullptr, and none of
        // them enters `seen`.
        if (e->signal <= Q_EXIT_SIG) {
            return e->signal == Q_EMPTY_SIG ? QState(&QHsm::Top) : QState(nullptr);
        }
        const uint8_t s = e->signal;
        if (s == ME2AS_START_ASIC || s == AI2AM_GOT_PACKET_SEQ_OK || s == AI2AM_GOT_PACKET_SEQ_NO ||
            s == AI2AM_HEARTBEAT || (s >= 64 && s <= 68)) {
            // Signals passed back here are not recorded, so Saw() returns false for them however
            // often they arrive. That holds for 64 and 68 and the numbers between them too.
            self->events_->DispatchToAsicInit(e);
            return nullptr;
        }
        self->seen.push_back(s);
        return nullptr;
    }

    void UpdateChipConfig() override { ++updateChipConfigCalls; }
    void LogRegDump(const LxMeRspPacket&) override { ++regDumps; }
    void RequestRegDumps() override { ++regDumpRequests; }
    void SetDividerMs(uint16_t ms) override { dividerMs = ms; }
    uint16_t GetHeartbeatPeriodMs() const override { return periodMs; }
    uint16_t GetHeartbeatDividerMs() const override { return dividerMs; }
    bool IsSyncInActive() const override { return syncInActive; }
    void SetSyncInActive(bool on) override { syncInActive = on; }

    bool Saw(uint8_t signal) const {
        for (uint8_t s : seen) {
            if (s == signal) {
                return true;
            }
        }
        return false;
    }

    // Signals in order of arrival, repeats included. The list grows over the whole test, so one
    // that runs several bring-ups clears it in between, or Saw() would find a signal of an earlier
    // run.
    std::vector<uint8_t> seen;
    int updateChipConfigCalls = 0;
    int regDumps = 0;
    int regDumpRequests = 0;
    // The bring-up reads these values through the getters. A test may set them directly, and
    // SetDividerMs overwrites dividerMs.
    uint16_t periodMs = 1000;
    uint16_t dividerMs = 1000;
    bool syncInActive = false;

  private:
    static constexpr uint16_t kRing = 16;
    LxHsmEvent ring_[kRing] = {};
    LxMeEvtRouter* events_;
};

// A command frame the host wrote, taken apart.
struct SentCommand {
    // Host clock at the moment of the write, in milliseconds.
    uint32_t atMs;
    uint8_t type;
    uint8_t id;
    // Set for a frame that opens with 0xFF; `words` is then left empty whatever the length of the
    // write.
    bool headerOnly;
    std::vector<uint32_t> words;
    // Drops the two top bits of the type, so type 0x6F and type 0x2F both have base 47.
    uint8_t Base() const { return type & 0x3F; }
};

// The outer end of the link: it copies what is sent, and it keeps what the bring-up reports so
// that tests can compare it. `writes` and `writeTimes` grow together, and Commands relies on entry
// i of one belonging to entry i of the other.
class BringUpPosEng : public LxPeIf {
  public:
    struct Started {
        uint32_t chipMs;
        uint8_t nvRamValid;
        uint32_t nvRam[2];
        // The chip's clock is not behind the stored one.
        uint8_t rtcValid;
        double rtcTimeMs;
    };

    void SendToAsic(const uint8_t* bytes, int16_t length) override {
        writes.emplace_back(bytes, bytes + length);
        writeTimes.push_back(host != nullptr ? host->nowMs : 0);
    }
    void AsicStarted(uint32_t chipMs, uint8_t nvRamValid, uint32_t nvFirst, uint32_t nvSecond,
                     uint8_t rtcValid, double rtcTime) override {
        started.push_back({chipMs, nvRamValid, {nvFirst, nvSecond}, rtcValid, rtcTime});
    }
    void SetMeCaps(const LxMeCaps& c) override {
        // Only the latest capabilities are kept, while the counter shows how often they were
        // reported.
        caps = c;
        ++featureReports;
    }
    void OnSyncInStatus(uint32_t status, uint32_t low, uint32_t high) override {
        syncIn.push_back({status, low, high});
    }

    // The packet frames among the writes, from write `from` on.
    std::vector<SentCommand> Commands(size_t from = 0) const {
        std::vector<SentCommand> out;
        for (size_t i = from; i < writes.size(); ++i) {
            const std::vector<uint8_t>& w = writes[i];
            // A frame has six bytes before its words and two after them, so anything under 8 bytes
            // cannot be one. The marks at bytes 0 and 2 sort out other traffic, such as an
            // autobaud burst of twenty 0x80 bytes.
            if (w.size() < 8 || (w[0] != 0xFE && w[0] != 0xFF) || w[2] != 0xFD) {
                continue;
            }
            SentCommand c{writeTimes[i], w[3], w[4], w[0] == 0xFF, {}};
            // The `+ 2` keeps the checksum and the end byte from being read as data. In a 16 byte
            // write, words start at 6 and 10; at 14 the test 20 <= 16 fails, which leaves two
            // words.
            for (size_t at = 6; !c.headerOnly && at + 4 + 2 <= w.size(); at += 4) {
                // Words travel low byte first. The top byte is widened to unsigned before its
                // shift, since a value of 0x80 or more shifted by 24 would not fit a signed int.
                c.words.push_back(static_cast<uint32_t>(w[at]) | (w[at + 1] << 8) |
                                  (w[at + 2] << 16) | (static_cast<uint32_t>(w[at + 3]) << 24));
            }
            out.push_back(c);
        }
        return out;
    }
    // `from` counts raw writes, not commands: a test takes writes.size() as a mark and later asks
    // only for what was sent after it.
    std::vector<SentCommand> Commands(uint8_t base, uint8_t id, size_t from = 0) const {
        std::vector<SentCommand> out;
        for (const SentCommand& c : Commands(from)) {
            if (c.Base() == base && c.id == id) {
                out.push_back(c);
            }
        }
        return out;
    }

    std::vector<std::vector<uint8_t>> writes;
    std::vector<uint32_t> writeTimes;
    std::vector<Started> started;
    std::vector<std::vector<uint32_t>> syncIn;
    LxMeCaps caps;
    int featureReports = 0;
    // May stay null; writes are then stamped with time 0.
    BringUpHost* host = nullptr;
};

// The bring-up machine with the link, the event router, a pump and a fake
// acquisition manager; time moves only when the test steps it.
class BringUpTest : public ::testing::Test {
  protected:
    BringUpTest() {
        // Both log masks are opened fully because the tests look for the bring-up's log lines in
        // the host.
        utils.SetLogPriMask(0xFFFFFFFFu);
        utils.SetLogFacMask(0xFFFFFFFFu);
        posEng.host = &host;
    }

    void Build() {
        // Kept out of the constructor so that a test can fill cfg first. On a second call the new
        // machine would be constructed before the old one is destroyed, which is why tests that
        // loop over cases call init.reset() beforehand.
        init = std::make_unique<LxMeAcqMgrAsicInit>(79, &events, &asicIf, &posEng, &acqMgr);
    }
    void Dispatch(uint8_t signal, uint8_t parameter = 0) {
        const LxHsmEvent e{signal, parameter};
        // Goes to the bring-up directly, past the fake acquisition manager and its choice of
        // signals.
        events.DispatchToAsicInit(&e);
    }
    // Bytes from the chip, to whichever receiver the chip's mode asks for.
    void ChipSends(const std::vector<uint8_t>& bytes) {
        // Feeds at most 268 bytes at a time, so 600 bytes arrive as 268, 268 and 64. The mode is
        // looked at again for each piece, because handling one piece may switch it. With ecpuMode
        // 0 the bytes go to `init`, so Build must have run.
        for (size_t at = 0; at < bytes.size(); at += 268) {
            const auto n = static_cast<uint16_t>(bytes.size() - at > 268 ? 268 : bytes.size() - at);
            if (cfg.ecpuMode != 0) {
                router.ParseChipData(bytes.data() + at, n);
            } else {
                init->FeedRomBytes(bytes.data() + at, n);
            }
        }
    }
    void ChipPacket(uint8_t type, uint8_t id, const std::vector<uint32_t>& words) {
        ChipSends(ChipFrame(type, id, 0, words));
    }
    // Moves the clock one millisecond at a time, running the pump and then
    // whatever the test's peer does at each step.
    void Step(uint32_t ms) {
        for (uint32_t i = 0; i < ms; ++i) {
            // The order matters: the pump's handlers see the new time, and OnStep sees what they
            // wrote in this same millisecond. Events posted because of an answer given in OnStep
            // wait for the pump run of the next step.
            ++host.nowMs;
            pump.Run(nullptr, nullptr);
            OnStep();
        }
    }
    virtual void OnStep() {}

    // The order of declaration carries the wiring: members take pointers to members above them.
    // Destruction runs the other way, so `init` goes first, while everything it was given still
    // exists.
    BringUpHost host;
    LxUtils utils{&host};
    LxMeLinkStats stats;
    LxMeAsicCfg cfg;
    BringUpPosEng posEng;
    LxHsmEventPump pump;
    LxMeEvtRouter events{&pump};
    LxMeAsicPcktSender sender{&stats, &posEng};
    LxMeAsicPktRouter router{&events, &stats, &sender, &cfg};
    LxMeAsicIf asicIf{&sender, &router, &cfg};
    FakeAcqMgr acqMgr{&events};
    std::unique_ptr<LxMeAcqMgrAsicInit> init;
};
