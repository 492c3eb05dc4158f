// The daemon program started as init starts it, with a configuration that
// asks for the logcat back end and then cannot be used: whatever stops the
// start, its reason is in the system log and on standard error before the
// process ends, and the parser's messages on standard output are not lost
// to the abort. The system log here is the platform stand-in's, which writes
// "P/tag(pid): text" lines to standard error; a plain line of standard
// error is the daemon's own.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/TempDir.h"

extern char** environ;

namespace {

struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A system-log line of error priority that holds `reason`.
bool InSystemLog(const std::string& err, const std::string& reason) {
    for (const std::string& line : Lines(err)) {
        if (line.rfind("E/", 0) == 0 && line.find("): ") != std::string::npos &&
            line.find(reason) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A plain line of standard error, not the system log's, that holds `reason`.
bool OnStandardError(const std::string& err, const std::string& reason) {
    for (const std::string& line : Lines(err)) {
        if (line.rfind("ASSERT in ", 0) == 0 && line.find(reason) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class GpsdStartupScenario : public ::testing::Test {
  protected:
    void SetUp() override { root_.MakeDirs("data/gps"); }

    Outcome Start(const std::string& config) {
        root_.WriteFile("gps.xml", config);
        const std::string out = root_.Sub("lxgps.out");
        const std::string err = root_.Sub("lxgps.err");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::string program = LXGPS_PATH;
        std::string path = root_.Sub("gps.xml");
        char* argv[] = {program.data(), path.data(), nullptr};
        Outcome run;
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (pid > 0) {
            waitpid(pid, &run.status, 0);
        }
        run.out = root_.ReadFile("lxgps.out");
        run.err = root_.ReadFile("lxgps.err");
        return run;
    }

    testsupport::PlatformRootDir root_;
};

const char* const kHead = "<?xml version=\"1.0\"?>\n<lxgps>\n";
const char* const kLxl = "<lxl RfType=\"LX_RF_VR4770_SIP\" FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\"/>\n";

std::string Hal(const std::string& extra) {
    return "<hal Log=\"LOGCAT\" acPortName=\"null\" acLogDirectory=\"/data/gps/log/\" " + extra +
           "/>\n";
}

TEST_F(GpsdStartupScenario, every_start_up_failure_after_a_logcat_back_end_is_chosen_is_told) {
    struct Case {
        const char* what;
        std::string config;
        const char* reason;
    };
    const Case cases[] = {
        {"no RfType", kHead + Hal("cLogEnabled=\"true\" AssertEnabled=\"false\"") +
                          "<lxl FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\"/>\n</lxgps>\n",
         "Failed to parse config file."},
        {"a bare frequency as the plan",
         kHead + Hal("cLogEnabled=\"true\" AssertEnabled=\"false\"") +
             "<lxl RfType=\"LX_RF_VR4770_SIP\" FrqPlan=\"26MHZ\"/>\n</lxgps>\n",
         "ASSERT(pLxlConfig->etFreqPlan != FRQ_PLAN_UNKNOWN) failed"},
        {"an unknown key", kHead + Hal("cLogEnabled=\"true\" AssertEnabled=\"false\" NoSuchKey=\"1\"") +
                               kLxl + "</lxgps>\n",
         "Failed to parse config file. There are 1 unrecognized parameters"},
        {"logging off", kHead + Hal("cLogEnabled=\"false\" AssertEnabled=\"false\"") +
                            "<lxl FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\"/>\n</lxgps>\n",
         "Failed to parse config file."},
        {"an abort", kHead + Hal("cLogEnabled=\"true\" AssertEnabled=\"true\"") +
                         "<lxl FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\"/>\n</lxgps>\n",
         "Failed to parse config file."},
    };
    for (const Case& c : cases) {
        const Outcome run = Start(c.config);
        EXPECT_TRUE(WIFSIGNALED(run.status) || (WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0))
            << c.what;
        EXPECT_TRUE(InSystemLog(run.err, c.reason)) << c.what << "\n" << run.err;
        EXPECT_TRUE(OnStandardError(run.err, c.reason)) << c.what << "\n" << run.err;
    }
}

TEST_F(GpsdStartupScenario, the_parsers_messages_survive_the_abort_that_follows_them) {
    const Outcome run = Start(kHead + Hal("cLogEnabled=\"true\"") +
                          "<lxl RfType=\"LX_RF_VR4770_SIP\" FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\" <</lxgps>\n");
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT) << run.err;
    EXPECT_NE(run.out.find("*** SYNPARSER: E="), std::string::npos) << run.out << "\n" << run.err;
    EXPECT_TRUE(InSystemLog(run.err, "Failed to parse config file.")) << run.err;
    EXPECT_TRUE(OnStandardError(run.err, "Failed to parse config file.")) << run.err;
}

}  // namespace
