/*
 * Opens a pseudo-terminal and lets a test exchange bytes with a program through the master side,
 * within time limits. The constructor does the whole set-up and throws when the master cannot be
 * had. After that Write pushes its bytes through in full, and Read and ReadUntil collect what the
 * program sends, each against one deadline taken at entry.
 */
#include "testsupport/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

PtyPair::PtyPair() {
    master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave can be opened only after grantpt and unlockpt, so both come before its name is
    // used.
    if (master_fd_ < 0 || grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0) {
        throw std::runtime_error("cannot open a pseudo-terminal");
    }
    char name[128];
    if (ptsname_r(master_fd_, name, sizeof(name)) != 0) {
        throw std::runtime_error("ptsname_r failed");
    }
    slave_path_ = name;
    // Holding the slave open keeps the master readable and writable while the
    // program under test closes and reopens its side.
    slave_keepalive_fd_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_keepalive_fd_ >= 0) {
        termios tio;
        if (tcgetattr(slave_keepalive_fd_, &tio) == 0) {
            // Raw mode turns off echo and line editing; without it, bytes written to the master
            // could come back, and line ends could be changed on the way.
            cfmakeraw(&tio);
            tcsetattr(slave_keepalive_fd_, TCSANOW, &tio);
        }
    }
}

PtyPair::~PtyPair() {
    if (slave_keepalive_fd_ >= 0) {
        close(slave_keepalive_fd_);
    }
    if (master_fd_ >= 0) {
        close(master_fd_);
    }
}

bool PtyPair::Write(std::string_view bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(master_fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        // write may take less than it was offered: if it takes 6 of 10 bytes, the next round
        // offers the last 4.
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string PtyPair::Read(size_t at_least, std::chrono::milliseconds timeout) const {
    std::string result;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (result.size() < at_least) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Stopping at 0 also keeps a negative time from poll, which would then wait without limit.
        if (left.count() <= 0) {
            break;
        }
        pollfd pfd{master_fd_, POLLIN, 0};
        int rc = poll(&pfd, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc <= 0) {
            break;
        }
        char buffer[4096];
        ssize_t n = read(master_fd_, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        result.append(buffer, static_cast<size_t>(n));
    }
    return result;
}

std::string PtyPair::ReadUntil(std::string_view needle, std::chrono::milliseconds timeout) const {
    std::string result;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (result.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        // Asking for one byte returns as soon as anything arrives. Searching the whole text again
        // finds a needle that was split between two reads.
        result += Read(1, left);
    }
    return result;
}

}  // namespace testsupport
