// Encode and decode of the module protocol's largest fixed message, the
// network-initiated notification the daemon passes to the platform module
// (its block is 4384 bytes), as the two ends build and read it; heap
// allocations per message counted. The baseline is a plain copy of the same
// block in and out of a buffer.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/BenchAllocations.h"
#include "ipc/GpsiProtocol.h"
#include "ipc/IpcMessage.h"

namespace velmora {
namespace {

// Hands out the bytes of one message, in pieces as a pipe would.
class BytesIn : public IStreamIn {
  public:
    void Reset(const uint8_t* bytes, size_t length) {
        bytes_ = bytes;
        length_ = length;
        at_ = 0;
    }
    int ReadData(void* buffer, size_t size, size_t* got) override {
        *got = std::min(size, length_ - at_);
        std::memcpy(buffer, bytes_ + at_, *got);
        at_ += *got;
        return 0;
    }

  private:
    const uint8_t* bytes_ = nullptr;
    size_t length_ = 0;
    size_t at_ = 0;
};

// Keeps the last message written: the wire bytes the decoder is given.
class BytesOut : public IStreamOut {
  public:
    int WriteData(const void* data, size_t length) override {
        bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        return 0;
    }
    std::vector<uint8_t> bytes;
};

GpsNiNotification Notification() {
    GpsNiNotification n{};
    n.size = sizeof(n);
    n.notification_id = 7;
    std::memset(n.text, 'n', sizeof(n.text) - 1);
    std::memset(n.extras, 'x', sizeof(n.extras) - 1);
    return n;
}

void Encode(IStreamOut* out, const GpsNiNotification& n) {
    IpcOutgoingMessage message(out, gpsi::kServerCallbacks, gpsi::kNiNotifyCb);
    message.WriteBytes(&n, gpsi::kGpsNiNotificationSize);
    message.Send();
}

void ReportAllocations(benchmark::State& state, uint64_t before) {
    const uint64_t allocations = bench::AllocationCount() - before;
    state.counters["allocs_per_msg"] =
        state.iterations() > 0 ? static_cast<double>(allocations) / state.iterations() : 0.0;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof(GpsNiNotification)));
}

void PlainCopy(benchmark::State& state) {
    const GpsNiNotification n = Notification();
    std::vector<uint8_t> wire(sizeof(n));
    GpsNiNotification back{};
    for (auto _ : state) {
        std::memcpy(wire.data(), &n, sizeof(n));
        benchmark::ClobberMemory();
        std::memcpy(&back, wire.data(), sizeof(back));
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof(n)));
}

// The daemon's side: the message is built and handed to a transport in one
// write.
void EncodeLargest(benchmark::State& state) {
    const GpsNiNotification n = Notification();
    BytesOut out;
    out.bytes.reserve(sizeof(n) + 64);
    const uint64_t before = bench::AllocationCount();
    for (auto _ : state) {
        Encode(&out, n);
        benchmark::DoNotOptimize(out.bytes.data());
    }
    ReportAllocations(state, before);
    state.counters["wire_bytes"] = static_cast<double>(out.bytes.size());
}

// The module's side: one incoming message object assembles message after
// message from its transport and hands out the block.
void DecodeLargest(benchmark::State& state) {
    const GpsNiNotification n = Notification();
    BytesOut out;
    Encode(&out, n);
    BytesIn in;
    IpcIncomingMessage message;
    const uint64_t before = bench::AllocationCount();
    for (auto _ : state) {
        in.Reset(out.bytes.data(), out.bytes.size());
        while (!message.IsComplete() && !message.IsError()) {
            message.Receive(&in);
        }
        const void* block = message.ReadBytes(gpsi::kGpsNiNotificationSize);
        if (!message.ReadCompleted() || block == nullptr) {
            state.SkipWithError("the message did not decode");
            break;
        }
        benchmark::DoNotOptimize(block);
        message.Clear();
    }
    ReportAllocations(state, before);
}

BENCHMARK(PlainCopy);
BENCHMARK(EncodeLargest);
BENCHMARK(DecodeLargest);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
