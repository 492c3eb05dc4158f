// Lines per second from a writer at full speed into satlogd's files, with a
// rotation every 8192 lines, against `cat` from one FIFO into a file in the
// same run. The writer sends one line per write() for a fixed time, as the
// positioning daemon does; a run is far longer than the reader's ring holds
// at its ceiling, so a writing thread that falls behind shows as lost lines
// and as gap reports.
//
// The run's length is SATLOGD_BENCH_SECONDS (5 by default).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "satlogd/tests/SatlogdTestSupport.h"
#include "testsupport/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace satlogd::testing;

constexpr unsigned kRotationLines = 8192;
constexpr char kFiller = 'x';

double RunSeconds() {
    const char* text = getenv("SATLOGD_BENCH_SECONDS");
    const double seconds = text != nullptr ? atof(text) : 0.0;
    return seconds > 0 ? seconds : 5.0;
}

// One numbered line of `line_size` bytes, line feed included; the number is
// written into its first ten bytes.
std::string LineTemplate(size_t line_size) {
    std::string line(line_size, kFiller);
    line[10] = ' ';
    line[line_size - 1] = '\n';
    return line;
}

void Number(std::string* line, unsigned number) {
    char digits[16];
    snprintf(digits, sizeof(digits), "%010u", number);
    memcpy(line->data(), digits, 10);
}

// Writes numbered lines, one write() each, until `seconds` have passed;
// returns how many.
unsigned WriteFor(int fd, size_t line_size, double seconds) {
    std::string line = LineTemplate(line_size);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    unsigned count = 0;
    for (;;) {
        if ((count & 255) == 0 && Clock::now() >= end) {
            return count;
        }
        Number(&line, count + 1);
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = write(fd, line.data() + done, line.size() - done);
            if (n <= 0) {
                return count;
            }
            done += static_cast<size_t>(n);
        }
        ++count;
    }
}

struct Tally {
    uint64_t lines = 0;
    uint64_t bytes = 0;
    uint64_t reported_skipped = 0;
};

// Counts the writer's lines (what is left of them after satlogd takes their
// number off, or whole after cat) and the gaps satlogd reported, reading the
// files a block at a time: a run writes gigabytes.
void CountFile(const std::string& path, Tally* tally) {
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        return;
    }
    static char line[8192];
    while (fgets(line, sizeof(line), file) != nullptr) {
        const size_t length = strlen(line);
        tally->bytes += length;
        if (line[0] == kFiller || (length > 11 && line[10] == ' ' && line[11] == kFiller)) {
            ++tally->lines;
            continue;
        }
        unsigned skipped = 0;
        if (sscanf(line, "Skipped SLOG lines: %u", &skipped) == 1) {
            tally->reported_skipped += skipped;
        }
    }
    fclose(file);
}

Tally CountDirectory(const std::string& directory) {
    Tally tally;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.is_regular_file(error)) {
            CountFile(entry.path().string(), &tally);
        }
    }
    return tally;
}

uint64_t DirectoryBytes(const std::string& directory) {
    uint64_t total = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, error)) {
        if (entry.is_regular_file(error)) {
            total += entry.file_size(error);
        }
    }
    return total;
}

// Waits until the files stop growing; returns when they last grew.
Clock::time_point WaitUntilQuiet(const std::string& directory) {
    // Longer than satlogd's idle flush, in case the close never comes.
    constexpr auto kQuiet = std::chrono::milliseconds(1200);
    constexpr useconds_t kPollUs = 1000;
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
    double seconds = 0;
    uint64_t sent = 0;
    uint64_t written = 0;
    uint64_t reported = 0;
    double tail = 0;
    for (auto _ : state) {
        testsupport::PlatformRootDir root;
        root.MakeDirs("data/gps");
        root.MakeDirs("logs");
        SatlogdProcess satlogd({"/data/gps/.satlogd.pipe"}, root.path());
        FakeDaemon daemon(root.Sub("data/gps/.satlogd.pipe"));
        if (!daemon.connected()) {
            state.SkipWithError("satlogd did not open its pipes");
            return;
        }
        daemon.Command(1, "SetLogDir\t/logs");
        daemon.Command(1, "SetPrintToConsole\t0");
        daemon.Command(1, "SetLogLineThreshold\t" + std::to_string(kRotationLines));
        const auto start = Clock::now();
        const unsigned count = WriteFor(daemon.line_fd(), line_size, RunSeconds());
        const auto sent_all = Clock::now();
        // The close after the last line flushes the file.
        daemon.Command(count + 1, "Close");
        const auto quiet = WaitUntilQuiet(root.Sub("logs"));
        const double run = std::chrono::duration<double>(quiet - start).count();
        // How long the files went on growing after the last line was sent:
        // the files' syncs falling behind leave their timing lines late.
        tail += std::chrono::duration<double>(quiet - sent_all).count();
        const Tally tally = CountDirectory(root.Sub("logs"));
        seconds += run;
        sent += count;
        written += tally.lines;
        reported += tally.reported_skipped;
        state.SetIterationTime(run);
    }
    state.counters["lines_per_s"] = static_cast<double>(written) / seconds;
    state.counters["MB_per_s"] = static_cast<double>(written) * line_size / seconds / 1e6;
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["lost"] = static_cast<double>(sent - written);
    state.counters["reported_skipped"] = static_cast<double>(reported);
    state.counters["tail_s"] = tail / static_cast<double>(state.iterations());
}

void CatFromFifo(benchmark::State& state) {
    const size_t line_size = static_cast<size_t>(state.range(0));
    double seconds = 0;
    uint64_t sent = 0;
    uint64_t written = 0;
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
        const unsigned count = WriteFor(fd, line_size, RunSeconds());
        close(fd);
        waitpid(cat, nullptr, 0);
        const double run = std::chrono::duration<double>(Clock::now() - start).count();
        Tally tally;
        CountFile(out, &tally);
        seconds += run;
        sent += count;
        written += tally.lines;
        state.SetIterationTime(run);
    }
    state.counters["lines_per_s"] = static_cast<double>(written) / seconds;
    state.counters["MB_per_s"] = static_cast<double>(written) * line_size / seconds / 1e6;
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["lost"] = static_cast<double>(sent - written);
}

BENCHMARK(CatFromFifo)->Arg(80)->Arg(1024)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Satlogd)->Arg(80)->Arg(1024)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
