/*
 * Supplies the frame builder and the recording parts for driving the chip link from a test.
 * ChipFrame builds bytes as the chip would send them, Feed pushes them through the router's
 * parser, and the resulting events end in RecordingMachine objects, which also note the packet the
 * router held at that moment. Bytes sent the other way end in RecordingPosEng. ChipLinkTest
 * connects these parts, and a test calls its Start before it expects packets to be dispatched to
 * tasks.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeAsicPcktSender.h"
#include "engine/chip/asic/LxMeAsicPktRouter.h"
#include "engine/chip/asic/LxMeLinkStats.h"
#include "engine/chip/event_router/LxMeEvtRouter.h"
#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxPeIf.h"
#include "engine/frame/tests/RecordingEngineHost.h"

// CRC-8, polynomial 0x4D, computed bit by bit: the reference the link's
// table-driven CRC is held against.
inline uint8_t BitwiseCrc8(const uint8_t* bytes, size_t n) {
    // Starts at 0 and has no final inversion, so an empty input gives 0. The single byte 0x01 is
    // shifted up to 0x80 in seven rounds, and the eighth shifts that bit out and leaves 0x4D.
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80) != 0 ? static_cast<uint8_t>((crc << 1) ^ 0x4D)
                                    : static_cast<uint8_t>(crc << 1);
        }
    }
    return crc;
}

// A frame as the chip sends it.
inline std::vector<uint8_t> ChipFrame(uint8_t type, uint8_t id, uint8_t seq,
                                      const std::vector<uint32_t>& words) {
    // The second byte is the word count less one: 0 for one word, 4 for five. The words must
    // therefore hold at least one entry, since an empty list has no encoding here.
    std::vector<uint8_t> f = {0xFE, static_cast<uint8_t>(words.size() - 1), 0xFD, type, id, seq};
    for (uint32_t w : words) {
        for (int k = 0; k < 4; ++k) {
            // Low byte first: 0x12345678 goes out as 78 56 34 12.
            f.push_back(static_cast<uint8_t>(w >> (8 * k)));
        }
    }
    // The checksum covers everything from the opening 0xFE to the last data byte, but not the 0xFC
    // that follows. A frame with one word is 12 bytes long in total.
    f.push_back(BitwiseCrc8(f.data(), f.size()));
    f.push_back(0xFC);
    return f;
}

// Joins byte strings in the given order, so that several frames can be fed to the parser as one
// block.
inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Records every event it handles, with the packet the router held then.
class RecordingMachine : public LxHsmActive {
  public:
    struct Seen {
        uint8_t signal;
        uint8_t parameter;
        // This and the two fields after it stay 0 when the machine was built without a router.
        uint32_t code;
        uint8_t channel;
        uint32_t word0;
    };

    RecordingMachine(const char* name, uint8_t priority, LxMeAsicPktRouter* router = nullptr)
        : LxHsmActive(name, 0, &RecordingMachine::Initial), router_(router) {
        Start(priority, ring_, kRing, nullptr);
    }

    static QState Initial(QHsm* me, const LxHsmEvent*) {
        static_cast<RecordingMachine*>(me)->InitTransition(&RecordingMachine::Active);
        return nullptr;
    }

    static QState Active(QHsm* me, const LxHsmEvent* e) {
        auto* self = static_cast<RecordingMachine*>(me);
        if (e->signal <= Q_EXIT_SIG) {
            return e->signal == Q_EMPTY_SIG ? QState(&QHsm::Top) : QState(nullptr);
        }
        Seen s = {e->signal, e->parameter, 0, 0, 0};
        if (self->router_ != nullptr) {
            // The event itself carries only a signal and a parameter, so the packet's contents are
            // copied out of the router here, while the event is being handled.
            LxMeRspPacket* p = self->router_->GetRspPacket();
            s.code = p->GetCode();
            s.channel = p->GetChannel();
            // A packet without words is noted as 0, which looks the same as a first word of 0.
            s.word0 = p->GetWordCount() > 0 ? p->GetWord(0) : 0;
        }
        self->seen.push_back(s);
        return nullptr;
    }

    std::vector<Seen> seen;

  private:
    static constexpr uint16_t kRing = 4;
    LxHsmEvent ring_[kRing] = {};
    LxMeAsicPktRouter* router_;
};

class RecordingPosEng : public LxPeIf {
  public:
    void SendToAsic(const uint8_t* bytes, int16_t length) override {
        writes.emplace_back(bytes, bytes + length);
        if (onWrite) {
            // Called after the bytes were stored, so the callback already finds them at the end of
            // `writes`.
            onWrite();
        }
    }
    std::vector<std::vector<uint8_t>> writes;
    std::function<void()> onWrite;
};

// The link with its neighbours: sender, router, statistics, event router
// with a recording acquisition manager.
class ChipLinkTest : public ::testing::Test {
  protected:
    ChipLinkTest() {
        events.RegisterAcqMgr(&acqMgr);
        router.Enable();
    }
    ~ChipLinkTest() override {
        // Runs before the members are destroyed. The tasks go before the router that points to
        // them, so each channel still in use is released here first.
        for (uint8_t c = 0; c < MAX_ECPU_CHANNELS; ++c) {
            if (events.GetTask(c) != nullptr) {
                events.UnRegisterChannel(events.GetTask(c), c);
            }
        }
        events.UnregisterAcqMgr(&acqMgr);
    }

    int Feed(const std::vector<uint8_t>& bytes) {
        // The length is passed as 16 bits, so one call can take at most 65535 bytes.
        return router.ParseChipData(bytes.data(), static_cast<uint16_t>(bytes.size()));
    }
    // A recording task registered on a channel; it lives as long as the
    // fixture.
    RecordingMachine& AddTask(uint8_t channel) {
        // Channel 3 gets the name "meTask3" and priority 23. Both containers are lists because the
        // task is given a pointer into its name and the router a pointer to the task; adding to a
        // list moves no existing element.
        names_.push_back("meTask" + std::to_string(channel));
        tasks_.emplace_back(names_.back().c_str(), static_cast<uint8_t>(20 + channel), &router);
        events.RegisterChannel(&tasks_.back(), channel);
        return tasks_.back();
    }

    // The start-up report that opens dispatching.
    void Start() { Feed(ChipFrame(0x00, 0x00, 0, {0x12345678})); }

    RecordingEngine engine;
    LxMeLinkStats stats;
    LxMeAsicCfg cfg;
    RecordingPosEng posEng;
    LxHsmEventPump pump;
    LxMeEvtRouter events{&pump};
    LxMeAsicPcktSender sender{&stats, &posEng};
    LxMeAsicPktRouter router{&events, &stats, &sender, &cfg};
    LxMeAsicIf asicIf{&sender, &router, &cfg};
    RecordingMachine acqMgr{"meAcqMgr", 48, &router};

  private:
    std::list<std::string> names_;
    std::list<RecordingMachine> tasks_;
};
