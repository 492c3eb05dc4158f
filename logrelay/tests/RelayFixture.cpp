#include "logrelay/tests/RelayFixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Properties.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace logrelay::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Each stand-in notes its arguments, does its one job, publishes the note
// (so that a test that sees the note also sees the job done) and then, like
// the real capture tools, stays until terminated.
std::string ToolScript(const std::string& root, const std::string& name, const std::string& job,
                       const std::string& after) {
    // The shell replaces $$ with its own pid, so each run gets its own file, such as
    // "logcat.4711".
    const std::string call_file = root + "/calls/" + name + ".$$";
    // Arguments are noted one per line before the job runs, since a job may shift them away. The
    // final mv is a rename within one directory, so a reader never finds a half-written note under
    // the final name.
    return "#!/bin/sh\n"
           "printf '%s\\n' \"$@\" > \"" +
           call_file + ".tmp\"\n" + job + "mv \"" + call_file + ".tmp\" \"" + call_file + "\"\n" +
           after;
}

// This relies on ROOT_DIR, which the job text must set first. The exec keeps the noted pid valid
// for the process that stays.
const char* kStayOrExit =
    "if [ -e \"$ROOT_DIR/tools_exit\" ]; then exit 0; fi\n"
    "exec sleep 120\n";

void MakeExecutable(const std::string& path) {
    chmod(path.c_str(), 0755);
}

// One deadline covers the whole count, so a peer that sends byte by byte can't stretch the wait.
// End of stream, an error and a timeout all give false, even if some bytes were already read.
bool ReadAllFromFd(int fd, char* buffer, size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    size_t done = 0;
    while (done < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd pfd = {fd, POLLIN, 0};
        const int rc = poll(&pfd, 1, static_cast<int>(left.count()));
        // After an interrupted poll, the loop works out the remaining time afresh.
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc <= 0) {
            return false;
        }
        const ssize_t n = read(fd, buffer + done, count - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

RelayRoot::RelayRoot() {
    MakeDirs("calls");
    MakeDirs("sdcard");
    MakeDirs("data/property");
    MakeDirs("proc");
    WriteFile("proc/kmsg", "<6>kernel says hello\n");
    const std::string root = path();
    const std::string header = "ROOT_DIR='" + root + "'\n";
    // Picks the word after -f or -w: for "-b main -f /x/a.txt" out becomes "/x/a.txt". The loop
    // uses up the arguments, so the logcat job has to look for -c before it.
    const std::string capture_to_file =
        "out=''\n"
        "while [ $# -gt 0 ]; do\n"
        "  case \"$1\" in -f|-w) out=\"$2\"; shift;; esac\n"
        "  shift\n"
        "done\n"
        "if [ -n \"$out\" ]; then echo \"captured by $$\" > \"$out\"; fi\n";
    const struct {
        const char* path;
        const char* name;
        std::string job;
        std::string after;
    } tools[] = {
        {"system/bin/logcat", "logcat",
         header + "clear=no; case \" $* \" in *' -c '*) clear=yes;; esac\n" + capture_to_file,
         "if [ $clear = yes ]; then exit 0; fi\n" + std::string(kStayOrExit)},
        {"system/xbin/tcpdump", "tcpdump", header + capture_to_file, kStayOrExit},
        {"system/bin/toolbox", "toolbox", header + "/bin/cat \"$2\"\n", kStayOrExit},
        {"system/bin/mdm_diaglog", "mdm_diaglog", header, kStayOrExit},
        {"system/bin/diagcmd", "diagcmd", header,
         "if [ \"$1\" = stop ]; then exit 0; fi\n" + std::string(kStayOrExit)},
        // The stand-in busybox copies and packs for real but never kills anything.
        {"system/xbin/busybox", "busybox", header,
         "applet=\"$1\"; shift\n"
         "case \"$applet\" in\n"
         "  cp) exec /bin/cp \"$@\";;\n"
         "  tar) exec /bin/tar \"$@\" 2>/dev/null;;\n"
         "  *) exit 0;;\n"
         "esac\n"},
    };
    for (const auto& tool : tools) {
        WriteFile(tool.path, ToolScript(root, tool.name, tool.job, tool.after));
        MakeExecutable(Sub(tool.path));
    }
}

void RelayRoot::SetProperty(std::string_view name, std::string_view value) const {
    platform::PropertySet(name, value);
}

void RelayRoot::Configure(bool enabled, int type_mask) const {
    SetProperty("persist.service.logr.enable", enabled ? "1" : "0");
    SetProperty("persist.service.logr.path", "/sdcard/log");
    SetProperty("persist.service.logr.type", std::to_string(type_mask));
}

void RelayRoot::BreakBusybox() const {
    // The script still leaves its note before it fails, so tests can count the attempts.
    WriteFile("system/xbin/busybox", ToolScript(path(), "busybox", "", "exit 1\n"));
    MakeExecutable(Sub("system/xbin/busybox"));
}

// The notes come sorted by file name as text, so the order is not that of the calls: pid 1000
// stands before pid 999.
std::vector<RelayRoot::Call> RelayRoot::Calls(std::string_view tool) const {
    std::vector<Call> calls;
    const std::string prefix = std::string(tool) + ".";
    for (const std::string& name : ListDir(Sub("calls"))) {
        // The dot in the prefix keeps apart tools whose names start alike. Names with ".tmp"
        // belong to runs whose job is not done yet.
        if (name.compare(0, prefix.size(), prefix) != 0 || name.find(".tmp") != std::string::npos) {
            continue;
        }
        Call call;
        call.tool = std::string(tool);
        call.pid = static_cast<pid_t>(std::atoi(name.c_str() + prefix.size()));
        std::ifstream in(Sub("calls/" + name));
        std::string line;
        while (std::getline(in, line)) {
            call.args.push_back(line);
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

bool RelayRoot::WaitForCalls(std::string_view tool, size_t count,
                             std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (Calls(tool).size() >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look catches a call that came during the final sleep, and makes a timeout of zero a
    // single check.
    return Calls(tool).size() >= count;
}

// A directory that can't be opened gives an empty list. readdir returns names in no fixed order,
// hence the sort.
std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Only ESRCH proves that the pid is free. A process of another user fails with EPERM and counts as
// present, as does a zombie that nobody has waited for.
bool ProcessGone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

bool WaitGone(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (ProcessGone(pid)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ProcessGone(pid);
}

DaemonProcess::DaemonProcess(const RelayRoot& root, std::vector<std::string> args,
                             const platform::ListeningServiceSocket* socket,
                             std::vector<std::string> extra_env)
    : root_(root) {
    // All strings and pointer arrays are built before the fork, which leaves the child little more
    // to do than open, dup2 and execve.
    std::vector<std::string> env_strings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // Inherited socket entries are dropped, so the daemon sees just those that the test passes
        // in.
        if (std::strncmp(*entry, "ANDROID_SOCKET_", 15) != 0) {
            env_strings.emplace_back(*entry);
        }
    }
    if (socket != nullptr) {
        env_strings.push_back(socket->EnvironmentEntry());
    }
    for (std::string& entry : extra_env) {
        env_strings.push_back(std::move(entry));
    }
    // The pointers lead into env_strings, which must not change any more until execve. The same
    // holds for args and argv below.
    std::vector<char*> envp;
    for (std::string& entry : env_strings) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    args.insert(args.begin(), LOGRELAY_BINARY);
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const std::string out = root.Sub("daemon.out");
    const std::string err = root.Sub("daemon.err");

    pid_ = fork();
    if (pid_ == 0) {
        // Appending keeps the output of an earlier daemon in the same root. The exit codes 120,
        // 121 and 122 tell a failed open, socket hand-over and execve apart in WaitExit.
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out_fd < 0 || err_fd < 0) {
            _exit(120);
        }
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        if (socket != nullptr && !socket->ExportInChild()) {
            _exit(121);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(122);
    }
}

// The wait after SIGKILL keeps the child from staying behind as a zombie.
DaemonProcess::~DaemonProcess() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// The exit code can be fetched once: after a successful wait, later calls give nullopt. A timeout
// leaves the process running and may be followed by another call.
std::optional<int> DaemonProcess::WaitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0 || reaped_) {
        return std::nullopt;
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t rc = waitpid(pid_, &status, WNOHANG);
        if (rc == pid_) {
            // From here on the system may reuse the pid, so this flag stops Terminate and the
            // destructor from signalling it.
            reaped_ = true;
            if (WIFEXITED(status)) {
                return WEXITSTATUS(status);
            }
            return std::nullopt;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void DaemonProcess::Terminate() const {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGTERM);
    }
}

std::string DaemonProcess::Log() const {
    return root_.ReadFile("daemon.err");
}

std::string DaemonProcess::Output() const {
    return root_.ReadFile("daemon.out");
}

// The whole log is searched on each pass, so a line written before the call also counts.
bool DaemonProcess::WaitForLog(std::string_view needle, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (Log().find(needle) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Log().find(needle) != std::string::npos;
}

ControlClient::ControlClient(const platform::ListeningServiceSocket& socket)
    : fd_(socket.Connect()) {}

ControlClient::~ControlClient() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// send may take just part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a connection closed by the daemon into a false result instead of a SIGPIPE that would end
// the test program.
bool ControlClient::SendRaw(std::string_view bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ControlClient::SendRequest(std::string_view text) const {
    // The length goes out in host byte order: on a little-endian machine "test x" starts with the
    // bytes 6 and 0. The text must fit into 16 bits, at most 65535 bytes.
    const uint16_t length = static_cast<uint16_t>(text.size());
    std::string frame(reinterpret_cast<const char*>(&length), sizeof(length));
    frame.append(text);
    return SendRaw(frame);
}

std::optional<std::string> ControlClient::ReadReply() const {
    uint16_t length = 0;
    if (!ReadAllFromFd(fd_, reinterpret_cast<char*>(&length), sizeof(length), kWait)) {
        return std::nullopt;
    }
    std::string text(length, '\0');
    // A length of zero is a valid, empty reply and differs from nullopt.
    if (length > 0 && !ReadAllFromFd(fd_, text.data(), length, kWait)) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> ControlClient::Request(std::string_view text) const {
    if (!SendRequest(text)) {
        return std::nullopt;
    }
    return ReadReply();
}

bool ControlClient::ClosedWithoutReply() const {
    char byte;
    pollfd pfd = {fd_, POLLIN, 0};
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kWait);
    // A connection that is still open and silent after the full wait gives false, as does one that
    // delivers a byte.
    if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) {
        return false;
    }
    // A close with unread request bytes reaches the client as a reset.
    const ssize_t n = read(fd_, &byte, 1);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

}  // namespace logrelay::testing

namespace logrelay::testing {

// Reading stays possible, so ClosedWithoutReply can still watch how the daemon reacts.
void ControlClient::ShutdownWrite() const {
    shutdown(fd_, SHUT_WR);
}

}  // namespace logrelay::testing
