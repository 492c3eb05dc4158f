/*
 * Test doubles and helpers for logging and shutdown. RecordingBackend keeps lines in memory for
 * tests within one process, while the stderr back end and shutdown steps print theirs with
 * write(2), so that RunInChild can collect them in order from a forked child that may die.
 * Occurrences then counts marks in such output, and SampleConfigOnPort prepares a configuration
 * for a simulated chip.
 */
#include "gpsd/tests/GpsdTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace velmora::testing {

void RecordingBackend::WriteLineFmtV(int level, const char* format, va_list args,
                                     bool in_signal_handler) {
    char buffer[2048];
    vsnprintf(buffer, sizeof(buffer), format, args);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(Line{level, buffer, in_signal_handler});
    }
    // Runs after the lock is released, because a callback that logs back into this object would
    // otherwise deadlock on the non-recursive mutex.
    if (during_write) {
        during_write();
    }
}

std::vector<RecordingBackend::Line> RecordingBackend::Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

// Counts lines, not matches: a line holding the needle twice adds one.
int RecordingBackend::Count(const std::string& needle) {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const Line& line : lines_) {
        count += line.text.find(needle) != std::string::npos;
    }
    return count;
}

void WriteStderr(const char* text) {
    size_t length = strlen(text);
    while (length > 0) {
        // A write may take only part of the text, so the loop goes on from where it stopped; an
        // error ends it silently.
        const ssize_t written = write(STDERR_FILENO, text, length);
        if (written <= 0) {
            return;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
}

void StderrBackend::WriteLineFmtV(int level, const char* format, va_list args,
                                  bool in_signal_handler) {
    char buffer[1024];
    int used = snprintf(buffer, sizeof(buffer), "%s%d ", in_signal_handler ? "[sig] " : "", level);
    // The prefix shares the buffer: after "[sig] 4 " (8 characters) 1016 bytes remain, terminator
    // included. Longer text is cut.
    vsnprintf(buffer + used, sizeof(buffer) - static_cast<size_t>(used), format, args);
    WriteStderr(buffer);
    WriteStderr("\n");
}

void StderrBackend::Close() {
    WriteStderr("backend closed\n");
}

void StderrShutdownSteps::StandbyChip() {
    WriteStderr("chip standby\n");
}

void StderrShutdownSteps::ReleaseWakeLock() {
    WriteStderr("wake lock released\n");
}

ChildResult RunInChild(const std::function<void()>& body) {
    ChildResult result;
    int ends[2];
    if (pipe(ends) != 0) {
        result.status = -1;
        return result;
    }
    // Flushed before the fork, or the child would inherit pending stdio output and could print it
    // a second time.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        dup2(ends[1], STDERR_FILENO);
        close(ends[1]);
        body();
        // Skips exit handlers and static destructors, which belong to the parent's test run.
        _exit(0);
    }
    // While the parent holds a write end, the read loop never sees end of file.
    close(ends[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(ends[0], buffer, sizeof(buffer))) > 0) {
        result.output.append(buffer, static_cast<size_t>(got));
    }
    close(ends[0]);
    // Reaped only after draining the pipe, since a child blocked on a full pipe would never end.
    // The status is waitpid's raw value.
    waitpid(pid, &result.status, 0);
    return result;
}

// Matches do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty, or the search
// would never advance.
int Occurrences(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

std::string SampleConfigOnPort(const char* path, int port) {
    std::string config;
    FILE* file = fopen(path, "re");
    if (file == nullptr) {
        return config;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        config.append(buffer, got);
    }
    fclose(file);
    const std::string device = "acPortName=\"/dev/ttyHS1\"";
    const size_t at = config.find(device);
    // A sample without this exact attribute also yields an empty string, never a configuration
    // still naming the serial device.
    if (at == std::string::npos) {
        return std::string();
    }
    config.replace(at, device.size(), "acPortName=\"tcp:127.0.0.1:" + std::to_string(port) + "\"");
    return config;
}

}  // namespace velmora::testing
