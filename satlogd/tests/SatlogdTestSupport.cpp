/*
 * Runs the satlogd program as a child process, feeds it through FIFOs and reads back what it
 * prints and logs. SatlogdProcess forks and executes the program with its streams redirected, and
 * FakeDaemon holds the write ends of the two FIFOs. Waits for the child to exit or for a FIFO
 * reader to appear go through WaitUntil, which polls a condition up to a deadline. FakeDaemon
 * connects only once a reader has both FIFOs open, so that reader must be running or starting when
 * it is constructed.
 */
#include "satlogd/tests/SatlogdTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

namespace satlogd::testing {
namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Loops because a pipe may take only part of the text. It stops silently at the first error, so on
// a descriptor of -1 nothing is sent.
void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written <= 0) {
            return;
        }
        done += static_cast<size_t>(written);
    }
}

// Pads the number to ten digits: 7 and "x" give "0000000007 x\n". Ten digits hold any 32-bit
// value, so the prefix with its blank and terminator fits the buffer.
std::string Numbered(unsigned number, const std::string& text) {
    char prefix[16];
    snprintf(prefix, sizeof(prefix), "%010u ", number);
    return prefix + text + "\n";
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    // Checks once more, so a condition met during the last sleep still counts and a zero timeout
    // still tests once.
    return done();
}

SatlogdProcess::SatlogdProcess(const std::vector<std::string>& arguments,
                               const std::string& output_directory, bool stdout_to_pipe) {
    // Counts the objects made in this test process, so two of them sharing a directory write to
    // different files.
    static int serial = 0;
    ++serial;
    stdout_path_ = output_directory + "/satlogd" + std::to_string(serial) + ".out";
    stderr_path_ = output_directory + "/satlogd" + std::to_string(serial) + ".err";
    std::vector<std::string> argv_storage;
    argv_storage.push_back(SATLOGD_PROGRAM);
    argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
    // These pointers lead into argv_storage, which must not change from here until execv.
    std::vector<char*> argv;
    for (std::string& argument : argv_storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int out = -1;
    if (stdout_to_pipe) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            stdout_pipe_ = ends[0];
            out = ends[1];
            // Only the read end stops blocking; the child still stalls when the pipe is full.
            fcntl(stdout_pipe_, F_SETFL, fcntl(stdout_pipe_, F_GETFL) | O_NONBLOCK);
        }
    } else {
        out = open(stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    const int err = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and stream buffers copied
        // from the parent.
        _exit(126);
    }
    // While the parent held the pipe's write end, the read end would never report end of file.
    close(out);
    close(err);
}

SatlogdProcess::~SatlogdProcess() {
    // A reaped pid may already belong to another process, so it must not be signalled.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdout_pipe_ >= 0) {
        close(stdout_pipe_);
    }
}

std::string SatlogdProcess::TakeStdout() {
    std::string taken;
    char chunk[65536];
    // Reads until the pipe is empty (read gives -1) or the child has closed it (read gives 0).
    for (ssize_t got; stdout_pipe_ >= 0 && (got = read(stdout_pipe_, chunk, sizeof(chunk))) > 0;) {
        taken.append(chunk, static_cast<size_t>(got));
    }
    return taken;
}

std::string SatlogdProcess::TakeSomeStdout(size_t at_most) {
    std::string taken(at_most, '\0');
    const ssize_t got = stdout_pipe_ >= 0 ? read(stdout_pipe_, taken.data(), at_most) : -1;
    taken.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return taken;
}

int SatlogdProcess::WaitExit(milliseconds timeout) {
    int status = -1;
    const bool ended = WaitUntil(
        [&] {
            // WNOHANG gives 0 while the child runs, which keeps the poll going. The status can be
            // collected only once.
            const pid_t result = waitpid(pid_, &status, WNOHANG);
            return result == pid_;
        },
        timeout);
    if (!ended) {
        return -1;
    }
    reaped_ = true;
    return status;
}

std::string SatlogdProcess::Stdout() const {
    return ReadWhole(stdout_path_);
}
std::string SatlogdProcess::Stderr() const {
    return ReadWhole(stderr_path_);
}

int OpenFifoWriter(const std::string& path, milliseconds timeout) {
    int fd = -1;
    WaitUntil(
        [&] {
            struct stat st {};
            if (stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
                return false;
            }
            // Without blocking, this open fails until a reader has the FIFO open, so the timeout
            // stays in force.
            fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0;
        },
        timeout);
    if (fd >= 0) {
        // Blocking is restored so that WriteAll waits on a full pipe instead of giving up.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return fd;
}

FakeDaemon::FakeDaemon(const std::string& base) {
    cmd_fd_ = OpenFifoWriter(base + ".cmd");
    // With no reader on the command pipe, the second wait is skipped and the object stays
    // unconnected.
    if (cmd_fd_ >= 0) {
        line_fd_ = OpenFifoWriter(base);
    }
}

FakeDaemon::~FakeDaemon() {
    Disconnect();
}

void FakeDaemon::Line(unsigned number, const std::string& text) {
    WriteAll(line_fd_, Numbered(number, text));
}

void FakeDaemon::Command(unsigned number, const std::string& text) {
    WriteAll(cmd_fd_, Numbered(number, text));
}

void FakeDaemon::RawCommand(const std::string& text) {
    WriteAll(cmd_fd_, text);
}

void FakeDaemon::RawLines(const std::string& text) {
    WriteAll(line_fd_, text);
}

size_t FakeDaemon::LinesUnread() const {
    int unread = 0;
    if (line_fd_ < 0 || ioctl(line_fd_, FIONREAD, &unread) != 0) {
        return 0;
    }
    return static_cast<size_t>(unread);
}

void FakeDaemon::Disconnect() {
    if (cmd_fd_ >= 0) {
        close(cmd_fd_);
        // The -1 lets the destructor call this again after a test has disconnected.
        cmd_fd_ = -1;
    }
    if (line_fd_ >= 0) {
        close(line_fd_);
        line_fd_ = -1;
    }
}

std::map<std::string, std::string> LogFiles(const std::string& directory) {
    std::map<std::string, std::string> files;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an empty map instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.size() > 4 && name.substr(name.size() - 4) == ".txt") {
            files[name] = ReadWhole(entry.path().string());
        }
    }
    return files;
}

std::string WithoutTimingLines(const std::string& text) {
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // Keeps the newline with its line; a last line without one runs to the end of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + at, end - at);
        if (line.find(" D/satlogd CALL_SENTRY: Log::") == std::string_view::npos) {
            kept.append(line);
        }
        at = end;
    }
    return kept;
}

std::string AllLogText(const std::string& directory) {
    std::string text;
    for (const auto& [name, content] : LogFiles(directory)) {
        text += content;
    }
    return text;
}

}  // namespace satlogd::testing
