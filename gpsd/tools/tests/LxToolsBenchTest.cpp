/*
 * Runs the Dhrystone and Whetstone benchmarks against a scripted clock and a capturing sink, so
 * that times and printed texts are the same on every machine. Use installs both hooks and resets
 * the globals they share, the test then runs a benchmark, and the checks search g_out. TearDown
 * removes the hooks so that later tests don't inherit them.
 */
#include "gpsd/tools/LxToolsBench.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace lxtools {
namespace {

std::string g_out;
// vsnprintf cuts a text at 511 characters and terminates it, so the append is bounded.
void Sink(const char* format, va_list args) {
    char line[512];
    vsnprintf(line, sizeof(line), format, args);
    g_out += line;
}

// A clock that reads the scripted values, then steps by one second.
const double* g_script = nullptr;
int g_reads = 0;
int g_scriptLength = 0;
// Past the script the read's own index is the time: with length 0 the reads give 0, 1, 2, and the
// null g_script is not touched.
double ScriptedClock() {
    const int i = g_reads++;
    return i < g_scriptLength ? g_script[i] : static_cast<double>(i);
}

class BenchFixture : public ::testing::Test {
  protected:
    // Keeps the pointer, not a copy, so the script must outlive the benchmark run.
    void Use(const double* script, int length) {
        g_script = script;
        g_scriptLength = length;
        g_reads = 0;
        g_out.clear();
        LxBenchSetClock(&ScriptedClock);
        LxBenchSetSink(&Sink);
    }
    void TearDown() override {
        LxBenchSetClock(nullptr);
        LxBenchSetSink(nullptr);
    }
};

TEST_F(BenchFixture, dhrystone_reports_or_aborts_by_its_net_run_time) {
    struct Case {
        double script[4];
        int result;
        const char* text;
    };
    const Case cases[] = {
        // Overhead 0.5 s is taken off a 2.4 s run.
        {{0.0, 0.5, 1.0, 3.4},
         1,
         "Runtime < 2 sec. Abort run. Please re-run and enter\n"
         "                 larger number of loops.\n"},
        {{0.0, 0.0, 1.0, 5.0}, 0, "Dhrystone( 1.1) time for 1000 passes =     4.0\n"},
    };
    for (const Case& c : cases) {
        Use(c.script, 4);
        EXPECT_EQ(LxBenchDhrystone(1000), c.result);
        EXPECT_EQ(g_out.rfind(c.text, 0), 0u) << g_out;
    }
    // g_out holds only the last case here, since Use clears it: 1000 passes in 4.0 s give 250.0
    // per second.
    EXPECT_NE(g_out.find("This machine benchmarks at      250.0 dhrystones/second\n"),
              std::string::npos);
    EXPECT_NE(g_out.find("ARM MIPS rating:      0.142\n"), std::string::npos);
}

TEST_F(BenchFixture, whetstone_calibrates_runs_every_loop_and_reports) {
    Use(nullptr, 0);
    LxBenchWhetstone(100.0);
    EXPECT_NE(g_out.find("Double Precision C/C++ Whetstone Benchmark\n\nCalibrate\n"),
              std::string::npos);
    for (const char* label :
         {"N1 floating point", "N2 floating point", "N3 if then else  ", "N4 fixed point   ",
          "N5 sin,cos etc.  ", "N6 floating point", "N7 assignments   ", "N8 exp,sqrt etc. "}) {
        EXPECT_NE(g_out.find(std::string(label) + " "), std::string::npos) << label;
    }
    EXPECT_NE(g_out.find("MWIPS "), std::string::npos);
    EXPECT_EQ(g_out.find("Wrong answer"), std::string::npos);
    EXPECT_NE(g_out.find("Results  to  load  to  spreadsheet              "), std::string::npos);
}

TEST_F(BenchFixture, without_a_sink_nothing_is_printed) {
    const double script[4] = {0.0, 0.0, 1.0, 9.0};
    Use(script, 4);
    // Must follow Use, which installs the capturing sink.
    LxBenchSetSink(nullptr);
    EXPECT_EQ(LxBenchDhrystone(100), 0);
    LxBenchWhetstone(1.0);
    EXPECT_TRUE(g_out.empty());
}

}  // namespace
}  // namespace lxtools
