/*
 * Starts the program as a child process that finds the fake udev library, collects its output in a
 * file and reports how it ended. The constructor forks and execs; afterwards Wait, Running and
 * Signal share pid_ and status_, where a negative status_ means that the child has not been reaped
 * yet. WaitForOutput rereads the output file until a text appears in it.
 */
#include "obrin_log_serial/tests/ProgramRunner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace obrintest {

namespace {

int counter = 0;

}  // namespace

std::string ProgramPath() {
    return OBRIN_LOG_SERIAL_PROGRAM;
}

std::string FakeUdevDir() {
    return OBRIN_FAKE_UDEV_DIR;
}

ProgramRunner::ProgramRunner(std::vector<std::string> args, const std::string& working_dir,
                             std::vector<std::string> extra_env) {
    output_path_ = working_dir + "/program-output-" + std::to_string(getpid()) + "-" +
                   std::to_string(counter++) + ".txt";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        // An inherited value is dropped so that the entry added below is the only one and the fake
        // library's directory is searched.
        if (entry.rfind("LD_LIBRARY_PATH=", 0) == 0) {
            continue;
        }
        env.push_back(entry);
    }
    env.push_back("LD_LIBRARY_PATH=" + FakeUdevDir());
    for (const std::string& extra : extra_env) {
        env.push_back(extra);
    }
    args.insert(args.begin(), ProgramPath());
    // The pointers refer into args and env, so neither may change before execve. Everything is
    // prepared before fork, because a child forked from a process with several threads should not
    // allocate memory.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        int out = open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || chdir(working_dir.c_str()) != 0) {
            _exit(127);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // The signal mask survives fork and exec; clearing it lets signals sent by a test through.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
}

ProgramRunner::~ProgramRunner() {
    if (pid_ > 0 && Running()) {
        kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(10));
    }
    unlink(output_path_.c_str());
}

// Polls for the exit and keeps the result in status_, as a child can be reaped only once. Gives
// the exit code, or 128 plus the signal number, such as 137 for SIGKILL; -1 means a timeout or no
// child.
int ProgramRunner::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return -1;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (status_ < 0) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

bool ProgramRunner::Running() {
    if (status_ >= 0) {
        return false;
    }
    // A zero timeout still polls once, and if the child has ended, its status is stored for a
    // later Wait.
    return Wait(std::chrono::milliseconds(0)) < 0;
}

void ProgramRunner::Signal(int signal_number) {
    // Once the child is reaped, its pid may be given to another process, so no signal is sent
    // then.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, signal_number);
    }
}

std::string ProgramRunner::Output() const {
    std::ifstream in(output_path_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool ProgramRunner::WaitForOutput(const std::string& text,
                                  std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Binding to port 0 makes the kernel choose a free port, which getsockname reads back. Gives -1 on
// failure.
int FreeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = 0;
    socklen_t length = sizeof(local);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    close(fd);
    return ntohs(local.sin_port);
}

}  // namespace obrintest
