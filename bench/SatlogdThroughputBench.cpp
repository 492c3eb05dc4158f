// Lines per second from a writer at full speed into satlogd's files, with a
// rotation every 8192 lines, against `cat` from one FIFO into a file in the
// same run. The writer sends one line per write() for a fixed time, as the
// positioning daemon does; a run is far longer than the reader's ring holds
// at its ceiling, so a writing thread that falls behind shows as lost lines
// and as gap reports.
//
// Both rates run from the first line sent to the moment the last line is
// in its file: for `cat`, when it exits after its last write; for satlogd,
// when it runs the close numbered after the last line, which comes only once
// every line before it was handed to its file. satlogd then still syncs each
// closed file before giving it its final name, which `cat` never does; that
// wait for the disk is reported on its own (`tail_s`, and `synced_lines_per_s`
// until every file is synced and named), and a reference sync rate of the
// same disk is measured in the same run (DiskSync), so that a run shows
// whether the disk kept up with the lines.
//
// The run's length is SATLOGD_BENCH_SECONDS (5 by default).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "satlogd/tests/SatlogdTestSupport.h"
#include "testsupport/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace satlogd::testing;

constexpr unsigned kRotationLines = 8192;
constexpr int64_t kPacedLinesPerSecond = 200000;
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
// returns how many. `lines_per_s` 0: as fast as the pipe takes them; else
// no faster than that.
unsigned WriteFor(int fd, size_t line_size, double seconds, double lines_per_s = 0) {
    std::string line = LineTemplate(line_size);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    unsigned count = 0;
    for (;;) {
        if ((count & 255) == 0) {
            const auto now = Clock::now();
            if (now >= end) {
                return count;
            }
            if (lines_per_s > 0) {
                const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(count / lines_per_s));
                if (due > now) {
                    std::this_thread::sleep_for(due - now);
                }
            }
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

// Waits until satlogd's own log holds `needle`; returns when it first did.
// The log is small (a line per command and per new file); only its new part
// is read each time.
Clock::time_point WaitForLogLine(const std::string& path, const std::string& needle) {
    constexpr useconds_t kPollUs = 500;
    std::string seen;
    const auto give_up = Clock::now() + std::chrono::seconds(300);
    while (Clock::now() < give_up) {
        FILE* file = fopen(path.c_str(), "re");
        if (file != nullptr) {
            fseek(file, static_cast<long>(seen.size()), SEEK_SET);
            char chunk[4096];
            for (size_t got; (got = fread(chunk, 1, sizeof(chunk), file)) > 0;) {
                seen.append(chunk, got);
            }
            fclose(file);
            if (seen.find(needle) != std::string::npos) {
                return Clock::now();
            }
        }
        usleep(kPollUs);
    }
    return Clock::now();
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
    const double pace = state.range(1) > 0 ? static_cast<double>(state.range(1)) : 0.0;
    double seconds = 0;
    uint64_t sent = 0;
    uint64_t written = 0;
    uint64_t reported = 0;
    double tail = 0;
    double synced_seconds = 0;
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
        const unsigned count = WriteFor(daemon.line_fd(), line_size, RunSeconds(), pace);
        // The close after the last line flushes the file.
        daemon.Command(count + 1, "Close");
        char close_run[64];
        snprintf(close_run, sizeof(close_run), "exec %010u Close", count + 1);
        const auto all_in = WaitForLogLine(satlogd.StderrPath(), close_run);
        const auto quiet = WaitUntilQuiet(root.Sub("logs"));
        const double run = std::chrono::duration<double>(all_in - start).count();
        // How long the files went on growing after the last line was in:
        // the syncs of the closed files, whose timing lines come late when
        // the disk falls behind.
        tail += std::chrono::duration<double>(std::max(quiet, all_in) - all_in).count();
        synced_seconds += std::chrono::duration<double>(std::max(quiet, all_in) - start).count();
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
    state.counters["synced_lines_per_s"] = static_cast<double>(written) / synced_seconds;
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

// The disk's own rate for what satlogd asks of it: files of the size a
// rotation of 1024-byte lines leaves, written in large writes and each
// synced before the next one starts, for as long as the other runs.
void DiskSync(benchmark::State& state) {
    constexpr size_t kChunk = 256 * 1024;
    constexpr size_t kFileBytes = size_t{kRotationLines} * 1024;
    const std::string chunk(kChunk, kFiller);
    uint64_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        testsupport::TempDir dir;
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration<double>(RunSeconds());
        for (int n = 0; Clock::now() < end; ++n) {
            char name[32];
            snprintf(name, sizeof(name), "f%d", n);
            const std::string path = dir.Sub(name);
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                state.SkipWithError("cannot create a file");
                return;
            }
            for (size_t done = 0; done < kFileBytes; done += kChunk) {
                if (write(fd, chunk.data(), kChunk) != static_cast<ssize_t>(kChunk)) {
                    state.SkipWithError("cannot write");
                    close(fd);
                    return;
                }
            }
            fsync(fd);
            close(fd);
            unlink(path.c_str());
            bytes += kFileBytes;
        }
        const double run = std::chrono::duration<double>(Clock::now() - start).count();
        seconds += run;
        state.SetIterationTime(run);
    }
    state.counters["MB_per_s"] = static_cast<double>(bytes) / seconds / 1e6;
}

BENCHMARK(DiskSync)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(CatFromFifo)->Arg(80)->Arg(1024)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// Arguments: line size, and the writer's pace in lines per second (0: full
// speed). The paced case keeps 1024-byte lines at about 200 MB/s, below what
// this disk syncs (DiskSync): the disk keeps up there, and no gap may come.
BENCHMARK(Satlogd)
    ->Args({80, 0})
    ->Args({1024, 0})
    ->Args({1024, kPacedLinesPerSecond})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
