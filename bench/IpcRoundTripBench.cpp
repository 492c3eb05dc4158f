// One call's round trip between two processes over the named pipes, against
// a raw write/read ping-pong of the same size on two plain pipes. Arg 1
// puts both processes on one CPU; arg 0 leaves them where the kernel likes.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/BenchAllocations.h"
#include "ipc/IpcDispatcher.h"
#include "ipc/IpcNamedPipe.h"
#include "ipc/SelectManager.h"
#include "ipc/tests/IpcPipePeerProtocol.h"
#include "testsupport/TempDir.h"

extern char** environ;

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kEchoText = "round trip";

// When asked to, keeps the process on one CPU for the object's lifetime. Both benchmarks create it
// before they start the other process, which inherits the mask and so shares that CPU.
class Pinning {
  public:
    explicit Pinning(bool pin) : pinned_(pin) {
        sched_getaffinity(0, sizeof(saved_), &saved_);
        if (pinned_) {
            cpu_set_t one;
            CPU_ZERO(&one);
            // Takes the lowest CPU of the saved mask, since CPU 0 may not be allowed to this
            // process: a mask of 2, 3 and 5 gives CPU 2.
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                if (CPU_ISSET(cpu, &saved_)) {
                    CPU_SET(cpu, &one);
                    break;
                }
            }
            sched_setaffinity(0, sizeof(one), &one);
        }
    }
    // Arg(1) runs before Arg(0) in the same process, so without this the unpinned run would still
    // be held to one CPU.
    ~Pinning() {
        if (pinned_) {
            sched_setaffinity(0, sizeof(saved_), &saved_);
        }
    }

  private:
    bool pinned_;
    cpu_set_t saved_;
};

// Voluntary and forced context switches of this process so far: on one CPU
// they, more than the system calls, set the price of a round trip.
struct Switches {
    long voluntary = 0;
    long forced = 0;
    static Switches Now() {
        rusage usage{};
        // RUSAGE_SELF covers the threads of this process but not the echoing process, so the
        // figures per call are of one side only.
        getrusage(RUSAGE_SELF, &usage);
        return Switches{usage.ru_nvcsw, usage.ru_nivcsw};
    }
};

void ReportSwitches(benchmark::State& state, const Switches& before, int64_t calls) {
    const Switches after = Switches::Now();
    if (calls > 0) {
        state.counters["vcs_per_call"] =
            static_cast<double>(after.voluntary - before.voluntary) / calls;
        state.counters["ics_per_call"] = static_cast<double>(after.forced - before.forced) / calls;
    }
}

// Sorts the caller's samples in place and picks percentiles by index: of 1000 samples, p50 is
// element 500 and p99 element 990. With no samples neither counter is set.
void ReportLatencies(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) {
        return;
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// Builds an echo request with no pipe behind it, only to measure it, so that the raw ping-pong
// moves a message of the same make-up.
size_t EchoMessageLength() {
    IpcOutgoingMessage message(nullptr, kPeerServerId, kPeerEcho);
    message.WriteInt(0);
    message.WriteString(kEchoText);
    return message.length();
}

void RawPipePingPong(benchmark::State& state) {
    Pinning pinning(state.range(0) != 0);
    const size_t size = EchoMessageLength();
    int to_child[2];
    int to_parent[2];
    if (pipe(to_child) != 0 || pipe(to_parent) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        // Were the child's own copy of this write end left open, its read would never report end
        // of file once the parent closes the other copy.
        close(to_child[1]);
        close(to_parent[0]);
        std::vector<char> buffer(size);
        for (;;) {
            // A pipe read may return fewer bytes than asked for, so the message is gathered whole
            // before it is echoed.
            size_t got = 0;
            while (got < size) {
                const ssize_t n = read(to_child[0], buffer.data() + got, size - got);
                if (n <= 0) {
                    // End of file is the child's normal way out; _exit skips the exit handlers and
                    // stdio buffers it copied from the parent.
                    _exit(0);
                }
                got += static_cast<size_t>(n);
            }
            if (write(to_parent[1], buffer.data(), size) != static_cast<ssize_t>(size)) {
                _exit(1);
            }
        }
    }
    close(to_child[0]);
    close(to_parent[1]);
    std::vector<char> buffer(size, 'x');
    std::vector<double> micros;
    // Room for 1048576 samples is taken up front, so that push_back never reallocates inside the
    // timed loop; later calls still run but are not sampled.
    micros.reserve(1 << 20);
    const Switches switches = Switches::Now();
    for (auto _ : state) {
        const auto start = Clock::now();
        if (write(to_child[1], buffer.data(), size) != static_cast<ssize_t>(size)) {
            state.SkipWithError("write");
            break;
        }
        size_t got = 0;
        while (got < size) {
            const ssize_t n = read(to_parent[0], buffer.data() + got, size - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        if (micros.size() < micros.capacity()) {
            micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    ReportSwitches(state, switches, state.iterations());
    // Closing this end is what stops the child's read loop, so it must come before waitpid, which
    // would otherwise not return.
    close(to_child[1]);
    close(to_parent[0]);
    waitpid(child, nullptr, 0);
    state.counters["bytes"] = static_cast<double>(size);
    ReportLatencies(state, micros);
}

class EchoHandler : public IpcMessageHandler {
  public:
    void HandleIncomingMessage(IpcIncomingMessage& message) override {
        if (message.message_id() == kPeerHello) {
            hello = true;
            return;
        }
        int32_t sequence = 0;
        message.ReadInt(&sequence);
        message.ReadString();
        if (message.message_id() == kPeerEchoReply && message.ReadCompleted()) {
            last_reply = sequence;
        }
    }
    bool hello = false;
    // Sequences start at 0, so -1 cannot pass for the reply to the first call.
    int32_t last_reply = -1;
};

void NamedPipeCall(benchmark::State& state) {
    Pinning pinning(state.range(0) != 0);
    // A write to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    testsupport::TempDir dir;
    const std::string path1 = dir.Sub("to_server");
    const std::string path2 = dir.Sub("to_client");
    SelectManager loop("BenchLoop");
    IpcNamedPipe pipe("BENCH", "PEER");
    IpcDispatcher dispatcher;
    EchoHandler handler;
    if (loop.Init() != 0 || pipe.Init(path1.c_str(), path2.c_str(), true, &loop) != 0 ||
        dispatcher.Init(&pipe) != 0 || dispatcher.SetMessageHandler(kPeerServerId, &handler) != 0 ||
        pipe.RestartConnection() != 0) {
        state.SkipWithError("set-up");
        return;
    }
    std::string program = IPC_PIPE_PEER_PATH;
    char* argv[] = {program.data(), const_cast<char*>(path1.c_str()),
                    const_cast<char*>(path2.c_str()), nullptr};
    pid_t peer = -1;
    if (posix_spawn(&peer, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        state.SkipWithError("spawn");
        return;
    }
    // Runs the loop until the peer's hello has reached the handler, which keeps the peer's
    // start-up out of the samples and the counts taken below.
    while (!handler.hello) {
        loop.PerformOneWaitAndProcess();
    }
    std::vector<double> micros;
    micros.reserve(1 << 20);
    int32_t sequence = 0;
    const uint64_t allocations_before = bench::AllocationCount();
    const Switches switches = Switches::Now();
    for (auto _ : state) {
        const auto start = Clock::now();
        IpcOutgoingMessage message(&pipe, kPeerServerId, kPeerEcho);
        message.WriteInt(sequence);
        message.WriteString(kEchoText);
        if (message.Send() != 0) {
            state.SkipWithError("send");
            break;
        }
        // One call is outstanding at a time: this thread drives the loop itself until the handler
        // has stored the sequence just sent, so the sample spans the request, the peer's work and
        // the reply.
        while (handler.last_reply != sequence) {
            loop.PerformOneWaitAndProcess();
        }
        ++sequence;
        if (micros.size() < micros.capacity()) {
            micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    const uint64_t allocations = bench::AllocationCount() - allocations_before;
    // sequence is the number of answered calls, as a failed send leaves the loop before the
    // increment.
    ReportSwitches(state, switches, sequence);
    kill(peer, SIGTERM);
    waitpid(peer, nullptr, 0);
    state.counters["bytes"] = static_cast<double>(EchoMessageLength());
    state.counters["allocs_per_call"] =
        sequence > 0 ? static_cast<double>(allocations) / sequence : 0.0;
    ReportLatencies(state, micros);
}

// Real time is measured because this process waits while the other one answers, and its CPU time
// would leave that wait out.
BENCHMARK(RawPipePingPong)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(NamedPipeCall)->Arg(1)->Arg(0)->UseRealTime();

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
