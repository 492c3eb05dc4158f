// obrin_log_serial taking a modem's log stream from a pty into its file, in
// plain mode, against `cat` reading the same pty into a file in the same run.
// The stream is every byte value in a fixed pseudo-random order; bytes lost
// and bytes changed on the way are counted.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "obrin_log_serial/tests/ProgramRunner.h"
#include "testsupport/PtyPair.h"
#include "testsupport/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kBytesPerRun = 8 * 1024 * 1024;
// The initialisation the program sends the modem before it reads: two
// empty records for each of three messages and the host time record.
constexpr size_t kInitialisationBytes = 100;

std::string MakeStream() {
    std::string s(kBytesPerRun, '\0');
    uint32_t x = 20261227;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

off_t FileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

// Waits until the file holds `size` bytes, or stops growing for a second;
// returns when it last grew.
Clock::time_point WaitForFile(const std::string& path, size_t size) {
    off_t last = FileSize(path);
    Clock::time_point change = Clock::now();
    while (static_cast<size_t>(last) < size && Clock::now() - change < 1s) {
        std::this_thread::sleep_for(1ms);
        const off_t now = FileSize(path);
        if (now != last) {
            last = now;
            change = Clock::now();
        }
    }
    return change;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Tally {
    double seconds = 0;
    double lost = 0;
    double changed = 0;
};

// Writes the stream to the modem side, waits for the file and compares it.
bool Run(const testsupport::PtyPair& pty, const std::string& stream, const std::string& out,
         Tally* tally, benchmark::State& state) {
    const auto start = Clock::now();
    std::thread writer([&] { pty.Write(stream); });
    const auto end = WaitForFile(out, stream.size());
    writer.join();
    const double run = std::chrono::duration<double>(end - start).count();
    const std::string got = ReadAll(out);
    tally->seconds += run;
    tally->lost += got.size() < stream.size() ? static_cast<double>(stream.size() - got.size()) : 0;
    for (size_t i = 0; i < got.size() && i < stream.size(); ++i) {
        tally->changed += got[i] != stream[i] ? 1 : 0;
    }
    state.SetIterationTime(run);
    return true;
}

void Report(benchmark::State& state, const Tally& tally) {
    const double bytes = static_cast<double>(kBytesPerRun) * state.iterations();
    state.counters["MB_per_s"] = tally.seconds > 0 ? bytes / tally.seconds / 1e6 : 0;
    state.counters["lost"] = tally.lost;
    state.counters["changed"] = tally.changed;
}

void CatFromPty(benchmark::State& state) {
    const std::string stream = MakeStream();
    Tally tally;
    for (auto _ : state) {
        testsupport::TempDir dir;
        testsupport::PtyPair pty;
        const std::string out = dir.Sub("out.bin");
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t cat = fork();
        if (cat == 0) {
            dup2(out_fd, STDOUT_FILENO);
            execlp("cat", "cat", pty.slave_path().c_str(), static_cast<char*>(nullptr));
            _exit(126);
        }
        close(out_fd);
        // cat reads what arrives after it opened the slave: wait until it has.
        std::this_thread::sleep_for(100ms);
        Run(pty, stream, out, &tally, state);
        kill(cat, SIGTERM);
        waitpid(cat, nullptr, 0);
    }
    Report(state, tally);
}

void ObrinLogSerial(benchmark::State& state) {
    const std::string stream = MakeStream();
    Tally tally;
    for (auto _ : state) {
        testsupport::TempDir dir;
        testsupport::PtyPair pty;
        obrintest::ProgramRunner program({"-t", "-d" + pty.slave_path(), "capture.zom"}, dir.path(),
                                         {"FAKE_UDEV_DEVICES=" + dir.Sub("none.txt")});
        if (pty.Read(kInitialisationBytes, 20s).size() < kInitialisationBytes ||
            !program.WaitForOutput("Merged Stream: 0/")) {
            state.SkipWithError("obrin_log_serial did not start reading");
            return;
        }
        Run(pty, stream, dir.Sub("capture.zom"), &tally, state);
        program.Signal(SIGTERM);
        program.Wait();
    }
    Report(state, tally);
}

BENCHMARK(CatFromPty)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ObrinLogSerial)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
