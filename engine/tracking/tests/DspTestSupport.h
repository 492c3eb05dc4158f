/*
 * Gives tests of LxDspBase tasks their surroundings without a chip or a search object. The fixture
 * wires a command path that ends in a capture of the frames written, and an adapter that hands the
 * task this path, the configuration and a recording router. A test sets the adapter's fields,
 * builds a task on it, calls the task and then reads the recorded vectors. The recorders only
 * append, so a test that runs several cases has to clear them itself.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeAsicPcktSender.h"
#include "engine/chip/asic/LxMeLinkStats.h"
#include "engine/chip/event_router/LxMeEvtRouter.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxPeIf.h"
#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/measurement/frames/LxMeNavBitBlock.h"
#include "engine/tracking/LxDspBase.h"

// The search object's side of a task, as plain answers a test sets, and a
// record of what the task asked of it.
class FakeAdapter : public LxDspChanAdapter {
  public:
    uint8_t GetSvId() override { return svId; }
    uint8_t GetChannel() override { return channel; }
    int16_t GetSoIndex() override { return soIndex; }
    int16_t GetPartnerSoIndex() override { return partnerIndex; }
    bool IsSecondaryInstance() override { return secondary; }
    uint8_t GetOptionByte() override { return optionByte; }
    uint8_t IsSyncInArmed() override { return syncInArmed; }
    uint8_t GetAcqMgrFlag() override { return acqMgrFlag; }
    // Counts the calls as well as clearing the flag, so a test can tell a repeated clear from a
    // single one; the flag starts at 1, which makes the first clear visible.
    void ClearGroupMgrFlag() override {
        groupMgrFlag = 0;
        ++groupFlagClears;
    }
    uint8_t GetGroupMgrFlag() override { return groupMgrFlag; }
    bool IsFirstFix() override { return firstFix; }
    bool GetMsecStatus() override { return msecStatus; }
    uint8_t Is1HzPhaseSet() override { return 0; }
    LxMeAsicIf* GetAsicIf() override { return asicIf; }
    LxMeAsicCfg* GetAsicCfg() override { return cfg; }
    LxMeEvtRouter* GetEvtRouter() override { return router; }
    uint8_t GetFactoryTestSvId() override { return factorySvId; }
    uint8_t GetLowLevelSwitch() override { return 0; }
    LxDspGlnsEpoch GetGlnsEpoch(double) override { return glnsEpoch; }
    // Both blocks are stored by value as one pair, so the record does not depend on the caller's
    // objects.
    uint16_t SetNavBitBlocks(const LxMeNavBitBlock& fll, const LxMeNavBitBlock& pll) override {
        blocks.push_back({fll, pll});
        return 0;
    }
    double GetMeAcqWindowTime(double) override { return windowTime; }
    double GetTargetTimeLms() override { return 0.0; }
    void NotifyChannelAlgorithm(uint32_t algorithm, const LxDspStartParams*) override {
        notifiedAlgorithms.push_back(algorithm);
    }
    int SetDSPMeas(const LxMeDspMeas& meas) override {
        filterMeas.push_back(meas);
        return 1;
    }
    void SetAcqMgrDspMeas(const LxMeDspMeas& meas) override { acqMgrMeas.push_back(meas); }
    void SetSecondaryMeas(const LxMeDspMeas& meas) override { secondaryMeas.push_back(meas); }
    // Returns what the test stored, not what SetSecondaryMeas received; it is null until the test
    // sets it.
    const LxMeDspMeas* GetSecondaryMeas() override { return storedSecondary; }

    struct BlockPair {
        LxMeNavBitBlock fll;
        LxMeNavBitBlock pll;
    };

    // This number and the three after it all differ, so a report that carries the wrong one fails
    // its comparison.
    uint8_t svId = 5;
    uint8_t channel = 3;
    int16_t soIndex = 4;
    int16_t partnerIndex = 9;
    bool secondary = false;
    uint8_t optionByte = 0;
    uint8_t syncInArmed = 0;
    uint8_t acqMgrFlag = 0;
    uint8_t groupMgrFlag = 1;
    uint32_t groupFlagClears = 0;
    bool firstFix = false;
    bool msecStatus = false;
    uint8_t factorySvId = 0;
    LxDspGlnsEpoch glnsEpoch;
    double windowTime = 0.0;
    std::vector<BlockPair> blocks;
    std::vector<uint32_t> notifiedAlgorithms;
    std::vector<LxMeDspMeas> filterMeas;
    std::vector<LxMeDspMeas> acqMgrMeas;
    std::vector<LxMeDspMeas> secondaryMeas;
    const LxMeDspMeas* storedSecondary = nullptr;
    LxMeAsicIf* asicIf = nullptr;
    LxMeAsicCfg* cfg = nullptr;
    LxMeEvtRouter* router = nullptr;
};

// The router as the task sees it, keeping every report.
class RecordingRouter : public LxMeEvtRouter {
  public:
    struct Post {
        bool toAcqMgr;
        uint8_t index;
        uint8_t signal;
        uint8_t parameter;
    };
    explicit RecordingRouter(LxHsmEventPump* pump) : LxMeEvtRouter(pump) {}
    // Keeps the event's values instead of its pointer and does not forward to the base router, so
    // no search object has to exist to receive the report.
    int PostToSo2(uint8_t index, const LxHsmEvent* e) override {
        posts.push_back({false, index, e->signal, e->parameter});
        return 1;
    }
    int PostToAcqMgr2(const LxHsmEvent* e) override {
        posts.push_back({true, 0, e->signal, e->parameter});
        return 1;
    }
    // Only notes the channel: the base class is not called, so its own registration does not take
    // place.
    void RegisterChannel(LxHsmActive*, uint8_t channel) override { registered.push_back(channel); }
    void UnRegisterChannel(LxHsmActive*, uint8_t channel) override {
        unregistered.push_back(channel);
    }
    std::vector<Post> posts;
    std::vector<uint8_t> registered;
    std::vector<uint8_t> unregistered;
};

// Every frame written to the chip, as payload words.
class CommandCapture : public LxPeIf {
  public:
    // Bytes 3 and 4 give type and id, the payload starts at byte 6, and the last two bytes are
    // left out. A frame of 16 bytes yields two words, from bytes 6 to 9 and 10 to 13, lowest byte
    // first.
    void SendToAsic(const uint8_t* bytes, int16_t length) override {
        const auto count = static_cast<uint16_t>(length);
        std::vector<uint32_t> words;
        for (uint32_t at = 6; at + 4 <= static_cast<uint32_t>(count) - 2; at += 4) {
            // The top byte is made unsigned before its shift, since 0x80 or more moved up by 24
            // would not fit a signed int.
            words.push_back(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                            (static_cast<uint32_t>(bytes[at + 3]) << 24));
        }
        frames.push_back(
            {count > 3 ? bytes[3] : uint8_t{0}, count > 4 ? bytes[4] : uint8_t{0}, words});
    }
    struct Frame {
        uint8_t type;
        uint8_t id;
        std::vector<uint32_t> words;
    };
    std::vector<Frame> frames;
};

// The smallest task: the base with an initial state that handles nothing.
class TestTask : public LxDspBase {
  public:
    TestTask(LxDspChanAdapter* adapter, const LxSet32& events = LxSet32())
        : LxDspBase(0, 151, adapter, events, &TestTask::Initial) {}
    // The initial transition goes straight to the top state, so this class adds no handler for
    // events that reach the task.
    static QState Initial(QHsm* me, const LxHsmEvent*) {
        static_cast<TestTask*>(me)->InitTransition(&QHsm::Top);
        return nullptr;
    }
};

// A chip configuration with a frequency plan, the link that carries the
// commands, a recording router and the adapter that joins them.
class DspTest : public ::testing::Test {
  protected:
    DspTest() {
        cfg.SetRefClockHz(26000000);
        cfg.SetRfType(7, 0);
        // The adapter's pointers are null until set here, so tasks must be built after this
        // constructor has run.
        adapter.asicIf = &asicIf;
        adapter.cfg = &cfg;
        adapter.router = &router;
    }

    // A response packet over words the test keeps alive.
    static LxMeRspPacket Packet(const std::vector<uint32_t>& words, uint8_t channel = 3) {
        LxMeRspPacket p;
        p.Set(0x2100, static_cast<uint16_t>(words.size()), channel, words.data());
        return p;
    }

    // Members are built in this order and destroyed in reverse: the recording engine comes first
    // and goes last, and chip, sender and pump exist before the objects that are given their
    // addresses.
    RecordingEngine engine;
    LxMeLinkStats stats;
    LxMeAsicCfg cfg;
    CommandCapture chip;
    LxMeAsicPcktSender sender{&stats, &chip};
    LxMeAsicIf asicIf{&sender, nullptr, &cfg};
    LxHsmEventPump pump;
    RecordingRouter router{&pump};
    FakeAdapter adapter;
};
