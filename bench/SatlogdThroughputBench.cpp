// Lines per second from a writer at full speed into satlogd's files, with
// rotation, against `cat` from one FIFO into a file in the same run. Each
// run writes more than the reader's ring holds at its ceiling, so a writing
// thread that falls behind shows as lost lines.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "satlogd/tests/SatlogdTestSupport.h"
#include "testsupport/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace satlogd::testing;

constexpr size_t kBytesPerRun = 24 * 1024 * 1024;
constexpr unsigned kRotationLines = 50000;

// Numbered lines of `line_size` bytes each, line feed included.
std::string MakeLines(size_t line_size, unsigned* count) {
    *count = static_cast<unsigned>(kBytesPerRun / line_size);
    std::string filler(line_size - 12, 'x');
    std::string all;
    all.reserve(*count * line_size);
    for (unsigned n = 1; n <= *count; ++n) {
        char prefix[16];
        snprintf(prefix, sizeof(prefix), "%010u ", n);
        all += prefix;
        all += filler;
        all += '\n';
    }
    return all;
}

size_t CountLines(const std::string& text, size_t line_size) {
    const std::string filler(line_size - 12, 'x');
    size_t lines = 0;
    for (size_t at = text.find(filler); at != std::string::npos;
         at = text.find(filler, at + filler.size())) {
        ++lines;
    }
    return lines;
}

uint64_t DirectoryBytes(const std::string& directory) {
    uint64_t total = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.is_regular_file(error)) {
            total += entry.file_size(error);
        }
    }
    return total;
}

std::string DirectoryText(const std::string& directory) {
    std::string all;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

// Waits until the files stop growing; returns when they last grew.
Clock::time_point WaitUntilQuiet(const std::string& directory) {
    // Longer than satlogd's idle flush, in case the close never comes.
    constexpr auto kQuiet = std::chrono::milliseconds(1200);
    // Fine against a run of some tens of milliseconds: the end of the run
    // is the first look that sees the last file.
    constexpr useconds_t kPollUs = 500;
    uint64_t last = DirectoryBytes(directory);
    Clock::time_point last_change = Clock::now();
    while (Clock::now() - last_change < kQuiet) {
        usleep(kPollUs);
        const uint64_t now = DirectoryBytes(directory);
        if (now != last) {
            last = now;
            last_change = Clock::now();
        }
    }
    return last_change;
}

void Satlogd(benchmark::State& state) {
    const size_t line_size = static_cast<size_t>(state.range(0));
    unsigned count = 0;
    const std::string all = MakeLines(line_size, &count);
    double seconds = 0;
    size_t written = 0;
    int skipped_reported = 0;
    for (auto _ : state) {
        testsupport::PlatformRootDir root;
        root.MakeDirs("data/gps");
        root.MakeDirs("logs");
        root.WriteFile("proc/cpuinfo", "processor\t: 0\nSerial\t\t: 00c0ffee\n");
        SatlogdProcess satlogd({"/data/gps/.satlogd.pipe"}, root.path());
        FakeDaemon daemon(root.Sub("data/gps/.satlogd.pipe"));
        if (!daemon.connected()) {
            state.SkipWithError("satlogd did not open its pipes");
            return;
        }
        daemon.Command(1, "SetLogDir\t/logs");
        daemon.Command(1, "SetPrintToConsole\t0");
        daemon.Command(1, "SetLogLineThreshold\t" + std::to_string(kRotationLines));
        // The close after the last line flushes the file.
        daemon.Command(count + 1, "Close");
        const auto start = Clock::now();
        daemon.RawLines(all);
        const double run =
            std::chrono::duration<double>(WaitUntilQuiet(root.Sub("logs")) - start).count();
        seconds += run;
        const std::string text = DirectoryText(root.Sub("logs"));
        written += CountLines(text, line_size);
        skipped_reported += text.find("Skipped SLOG lines") != std::string::npos;
        state.SetIterationTime(run);
    }
    const double sent = static_cast<double>(count) * state.iterations();
    state.counters["lines_per_s"] = sent / seconds;
    state.counters["MB_per_s"] = sent * line_size / seconds / 1e6;
    state.counters["lost"] = sent - static_cast<double>(written);
    state.counters["runs_reporting_skips"] = skipped_reported;
}

void CatFromFifo(benchmark::State& state) {
    const size_t line_size = static_cast<size_t>(state.range(0));
    unsigned count = 0;
    const std::string all = MakeLines(line_size, &count);
    double seconds = 0;
    size_t written = 0;
    for (auto _ : state) {
        testsupport::TempDir dir;
        const std::string fifo = dir.Sub("fifo");
        const std::string out = dir.Sub("out.txt");
        mkfifo(fifo.c_str(), 0600);
        const pid_t cat = fork();
        if (cat == 0) {
            const int in_fd = open(fifo.c_str(), O_RDONLY);
            const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in_fd, STDIN_FILENO);
            dup2(out_fd, STDOUT_FILENO);
            execlp("cat", "cat", static_cast<char*>(nullptr));
            _exit(126);
        }
        const int fd = OpenFifoWriter(fifo);
        const auto start = Clock::now();
        for (size_t done = 0; done < all.size();) {
            const ssize_t n = write(fd, all.data() + done, all.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        close(fd);
        waitpid(cat, nullptr, 0);
        const double run = std::chrono::duration<double>(Clock::now() - start).count();
        seconds += run;
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        written += CountLines(text.str(), line_size);
        state.SetIterationTime(run);
    }
    const double sent = static_cast<double>(count) * state.iterations();
    state.counters["lines_per_s"] = sent / seconds;
    state.counters["MB_per_s"] = sent * line_size / seconds / 1e6;
    state.counters["lost"] = sent - static_cast<double>(written);
}

BENCHMARK(CatFromFifo)->Arg(80)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Satlogd)->Arg(80)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
