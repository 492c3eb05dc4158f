// The chip's receive path as the engine runs it: a mixed stream of frames,
// some of them corrupt, parsed by the packet router and dispatched to the
// acquisition manager and to the channels' tasks, fed in pieces the size of
// a serial read. Its baseline is a bare CRC-8 pass over the same bytes; the
// fastest line rate of the chip's link is reported beside it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <vector>

#include "bench/BenchAllocations.h"
#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicPcktSender.h"
#include "engine/chip/asic/LxMeAsicPktRouter.h"
#include "engine/chip/asic/LxMeLinkStats.h"
#include "engine/chip/event_router/LxMeEvtRouter.h"
#include "engine/frame/LxCrc8.h"
#include "engine/frame/LxHostServices.h"
#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxPeIf.h"
#include "engine/frame/LxUtils.h"

namespace {

// The fastest rate of the link to the chip (4 Mbaud, ten bits a byte).
constexpr double kFastestLineBytesPerSecond = 4000000.0 / 10.0;
// One serial read's worth of bytes, as the daemon hands them on.
constexpr uint16_t kChunk = 512;
constexpr uint8_t kChannels = 4;
// Every type's sequence runs 1..255 and then again from 1: 255 rounds make
// the stream replay without a break in any sequence.
constexpr int kRounds = 255;

class QuietHost : public LxHostServices {
  public:
    bool IsLogAvailable() override { return true; }
    bool FormatsLocally() override { return true; }
    void LogLine(const char*) override {}
    void LogFormatted(uint8_t, const char*, va_list) override {}
    uint32_t GetTimeMs() override { return 0; }
    uint32_t GetTimeUs() override { return 0; }
    void Panic(const char*) override {}
    void LogLineAndNotify(const char*) override {}
};

class NullPosEng : public LxPeIf {
  public:
    void SendToAsic(const uint8_t*, int16_t) override {}
};

// Takes each packet it is handed as a task would: code, channel and words.
class CountingMachine : public LxHsmActive {
  public:
    CountingMachine(const char* name, uint8_t priority, LxMeAsicPktRouter* router)
        : LxHsmActive(name, 0, &CountingMachine::Initial), router_(router) {
        Start(priority, ring_, kRing, nullptr);
    }

    static QState Initial(QHsm* me, const LxHsmEvent*) {
        static_cast<CountingMachine*>(me)->InitTransition(&CountingMachine::Active);
        return nullptr;
    }

    static QState Active(QHsm* me, const LxHsmEvent* e) {
        if (e->signal <= Q_EXIT_SIG) {
            return e->signal == Q_EMPTY_SIG ? QState(&QHsm::Top) : QState(nullptr);
        }
        auto* self = static_cast<CountingMachine*>(me);
        LxMeRspPacket* packet = self->router_->GetRspPacket();
        uint32_t sum = packet->GetCode() + packet->GetChannel();
        for (uint16_t i = 0; i < packet->GetWordCount(); ++i) {
            sum += packet->GetWord(i);
        }
        self->checksum += sum;
        ++self->packets;
        return nullptr;
    }

    uint64_t packets = 0;
    uint32_t checksum = 0;

  private:
    static constexpr uint16_t kRing = 4;
    LxHsmEvent ring_[kRing] = {};
    LxMeAsicPktRouter* router_;
};

void Crc8(std::vector<uint8_t>& frame) {
    uint8_t acc;
    lxutl_Crc8Init(&acc);
    lxutl_Crc8Update(&acc, frame.data(), static_cast<uint16_t>(frame.size()));
    frame.push_back(lxutl_Crc8Get(&acc));
}

void AppendFrame(std::vector<uint8_t>& stream, uint8_t type, uint8_t id, uint8_t seq, uint8_t words,
                 uint32_t seed, bool corrupt) {
    std::vector<uint8_t> f = {0xFE, static_cast<uint8_t>(words - 1), 0xFD, type, id, seq};
    for (uint8_t w = 0; w < words; ++w) {
        const uint32_t value = seed * 2654435761u + w;
        for (int k = 0; k < 4; ++k) {
            f.push_back(static_cast<uint8_t>(value >> (8 * k)));
        }
    }
    Crc8(f);
    if (corrupt) {
        f[6] ^= 0x10;  // a bit flipped on the line: the CRC no longer holds
    }
    f.push_back(0xFC);
    stream.insert(stream.end(), f.begin(), f.end());
}

struct MixedStream {
    std::vector<uint8_t> bytes;
    uint64_t frames = 0;
    uint64_t corrupt = 0;
};

// Per round a heartbeat to the acquisition manager and a measurement report
// on each channel, of 4 to 19 words; one frame in 16 has a flipped bit and
// one round in 32 carries a few stray bytes before its first frame.
MixedStream MakeStream() {
    MixedStream s;
    uint32_t seed = 1;
    for (int round = 0; round < kRounds; ++round) {
        const uint8_t seq = static_cast<uint8_t>(round + 1);
        if (round % 32 == 31) {
            s.bytes.insert(s.bytes.end(), {0x00, 0x13, 0x37});
        }
        const bool badBeat = seed % 16 == 0;
        AppendFrame(s.bytes, 0x2F, 0x0B, seq, 5, seed++, badBeat);
        ++s.frames;
        s.corrupt += badBeat ? 1 : 0;
        for (uint8_t ch = 1; ch <= kChannels; ++ch) {
            const bool bad = seed % 16 == 0;
            AppendFrame(s.bytes, static_cast<uint8_t>(0x20 + ch), 0x10, seq,
                        static_cast<uint8_t>(4 + (seed % 16)), seed, bad);
            ++seed;
            ++s.frames;
            s.corrupt += bad ? 1 : 0;
        }
    }
    return s;
}

struct Link {
    Link() : utils(&host) {
        events.RegisterAcqMgr(&acqMgr);
        // A frame of type 0x20 + n is for the task of channel n - 1.
        for (uint8_t ch = 0; ch < kChannels; ++ch) {
            events.RegisterChannel(&tasks[ch], ch);
        }
        router.Enable();
        std::vector<uint8_t> start;
        AppendFrame(start, 0x00, 0x00, 0, 1, 7, false);
        router.ParseChipData(start.data(), static_cast<uint16_t>(start.size()));
    }
    ~Link() {
        for (uint8_t ch = 0; ch < kChannels; ++ch) {
            events.UnRegisterChannel(&tasks[ch], ch);
        }
        events.UnregisterAcqMgr(&acqMgr);
    }
    uint64_t Delivered() const {
        uint64_t n = acqMgr.packets;
        for (const CountingMachine& t : tasks) {
            n += t.packets;
        }
        return n;
    }

    QuietHost host;
    LxUtils utils;
    LxMeLinkStats stats;
    LxMeAsicCfg cfg;
    NullPosEng posEng;
    LxHsmEventPump pump;
    LxMeEvtRouter events{&pump};
    LxMeAsicPcktSender sender{&stats, &posEng};
    LxMeAsicPktRouter router{&events, &stats, &sender, &cfg};
    CountingMachine acqMgr{"meAcqMgr", 48, &router};
    CountingMachine tasks[kChannels] = {{"meTask1", 21, &router},
                                        {"meTask2", 22, &router},
                                        {"meTask3", 23, &router},
                                        {"meTask4", 24, &router}};
};

using Clock = std::chrono::steady_clock;

// Bytes per second as a multiple of the fastest line rate.
void ReportRates(benchmark::State& state, uint64_t bytes, Clock::time_point start) {
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds > 0.0) {
        state.counters["x_line_rate"] =
            static_cast<double>(bytes) / seconds / kFastestLineBytesPerSecond;
    }
}

void CrcPass(benchmark::State& state) {
    const MixedStream s = MakeStream();
    uint64_t bytes = 0;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        uint8_t acc;
        lxutl_Crc8Init(&acc);
        for (size_t at = 0; at < s.bytes.size(); at += kChunk) {
            const size_t n = std::min<size_t>(kChunk, s.bytes.size() - at);
            lxutl_Crc8Update(&acc, s.bytes.data() + at, static_cast<uint16_t>(n));
        }
        benchmark::DoNotOptimize(lxutl_Crc8Get(&acc));
        bytes += s.bytes.size();
    }
    ReportRates(state, bytes, start);
}

void ParseAndRoute(benchmark::State& state) {
    const MixedStream s = MakeStream();
    Link link;
    uint64_t bytes = 0;
    uint64_t passes = 0;
    const uint64_t allocationsBefore = velmora::bench::AllocationCount();
    const uint64_t deliveredBefore = link.Delivered();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        for (size_t at = 0; at < s.bytes.size(); at += kChunk) {
            const size_t n = std::min<size_t>(kChunk, s.bytes.size() - at);
            link.router.ParseChipData(s.bytes.data() + at, static_cast<uint16_t>(n));
        }
        bytes += s.bytes.size();
        ++passes;
    }
    const uint64_t allocations = velmora::bench::AllocationCount() - allocationsBefore;
    const uint64_t delivered = link.Delivered() - deliveredBefore;
    ReportRates(state, bytes, start);
    const double packets = static_cast<double>(passes * s.frames);
    state.counters["allocs_per_packet"] = packets > 0 ? allocations / packets : 0.0;
    // Each corrupt frame is lost, and no other frame with it.
    state.counters["delivered_share"] = packets > 0 ? delivered / packets : 0.0;
    state.counters["corrupt_share"] = static_cast<double>(s.corrupt) / s.frames;
    state.counters["crc_errors"] = static_cast<double>(link.stats.rxCrcErrors);
    benchmark::DoNotOptimize(link.acqMgr.checksum);
}

BENCHMARK(CrcPass);
BENCHMARK(ParseAndRoute);

}  // namespace

BENCHMARK_MAIN();
