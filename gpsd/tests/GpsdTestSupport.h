#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/IVlmrGpsHalLog.h"

namespace velmora::testing {

// Keeps every line it is asked to write.
class RecordingBackend : public IVlmrGpsHalLog {
  public:
    struct Line {
        int level;
        std::string text;
        bool in_signal_handler;
    };
    void WriteLineFmtV(int level, const char* format, va_list args,
                       bool in_signal_handler) override;
    void Close() override { ++closes; }

    std::vector<Line> Lines();
    int Count(const std::string& needle);
    // Called inside each write, to play a back end that logs itself.
    std::function<void()> during_write;
    int closes = 0;

  private:
    std::mutex mutex_;
    std::vector<Line> lines_;
};

// Writes each line to standard error with write(2), marking lines that come
// from the signal handler with "[sig] " and a close with "backend closed".
class StderrBackend : public IVlmrGpsHalLog {
  public:
    void WriteLineFmtV(int level, const char* format, va_list args,
                       bool in_signal_handler) override;
    void Close() override;
};

// Shutdown steps that announce themselves on standard error.
class StderrShutdownSteps : public IGpsdShutdownSteps {
  public:
    void StandbyChip() override;
    void ReleaseWakeLock() override;
};

// Writes text to standard error with write(2) (usable in signal handlers).
void WriteStderr(const char* text);

struct ChildResult {
    int status = 0;
    std::string output;  // everything the child wrote to standard error
};

// Runs `body` in a forked child whose standard error is captured; a body
// that returns ends the child with status 0.
ChildResult RunInChild(const std::function<void()>& body);

// Hands a process-wide interface an empty callback table that outlives every
// test, in place of a fixture's own: the next test in the same process must
// not call into a table that ended with the test before it.
template <typename Callbacks, typename Interface>
void ForgetCallbacks(Interface& interface) {
    static Callbacks none{};
    none = Callbacks{};
    interface.init(&none);
}

// Number of times `needle` occurs in `text`.
int Occurrences(const std::string& text, const std::string& needle);

// The sample configuration at path with its chip on the given loopback port
// ("tcp:" chip address); empty when the file cannot be read.
std::string SampleConfigOnPort(const char* path, int port);

}  // namespace velmora::testing
