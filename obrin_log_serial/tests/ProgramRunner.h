#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace obrintest {

// Runs the log daemon as a real child process with its standard output and
// error going to a file, in a working directory of the test's choosing.
class ProgramRunner {
public:
    ProgramRunner(std::vector<std::string> args, const std::string& working_dir,
                  std::vector<std::string> extra_env = {});
    ~ProgramRunner();
    ProgramRunner(const ProgramRunner&) = delete;
    ProgramRunner& operator=(const ProgramRunner&) = delete;

    // Waits for the exit; the exit status, 128 + signal number when killed by
    // one, -1 when it did not end in time.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void Signal(int signal_number);
    bool Running();
    // Everything the program wrote so far.
    std::string Output() const;
    // Waits until the output contains the text.
    bool WaitForOutput(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string output_path_;
};

// Path of the program under test and the directory of the fake device manager library.
std::string ProgramPath();
std::string FakeUdevDir();

// A TCP port on loopback that nothing listened on a moment ago.
int FreeTcpPort();

}  // namespace obrintest
