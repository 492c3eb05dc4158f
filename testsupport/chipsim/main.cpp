// chipsim: the receiver chip at the far end of the daemon's chip link, on a
// TCP port or a pseudo-terminal, with the sky of a broadcast file.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/PtyPair.h"
#include "testsupport/chipsim/ChipSim.h"
#include "testsupport/chipsim/ChipSimOptions.h"
#include "testsupport/chipsim/GlonassModel.h"
#include "testsupport/chipsim/SatModel.h"
#include "testsupport/obsreplay/RinexFiles.h"

namespace {

using testsupport::ChipSim;
using testsupport::ChipSimOptions;

// A plain flag of the type a signal handler may write; Run tests it once per pass of its loop, so
// all cleanup happens outside the handler.
volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) {
    gStop = 1;
}

// A descriptor closed when it goes out of scope.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    // Not copyable, because two owners would close the same number twice, and by the second close
    // it could belong to another descriptor.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes what is held before taking the new descriptor. Without an argument it leaves -1,
    // which Run reads as "not open".
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// Sends all n bytes, going on after partial writes; on false, some of them may already have gone
// out. Sockets use send with MSG_NOSIGNAL, so that a host that has hung up gives an error here
// instead of a SIGPIPE that ends the process.
bool WriteAll(int fd, const uint8_t* bytes, size_t n, bool socket) {
    while (n > 0) {
        const ssize_t done = socket ? send(fd, bytes, n, MSG_NOSIGNAL) : write(fd, bytes, n);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full descriptor gets 100 ms to make room, counted afresh at each wait. A timeout
            // gives up, so a host that stops reading can't hold up the simulation for good.
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 100) <= 0) {
                return false;
            }
            continue;
        }
        if (done <= 0) {
            return false;
        }
        bytes += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

// The port file is replaced whole, so a reader never sees half a number.
bool WritePortFile(const std::string& path, uint16_t port) {
    // Kept beside the target so that the rename stays within one file system, where it replaces
    // the old file in one step.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << port << "\n";
        if (!out) {
            return false;
        }
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

// Returns a listening descriptor that the caller must close, or -1 with *error set. Port 0 leaves
// the choice of port to the kernel.
int Listen(const ChipSimOptions& o, std::string* error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(o.listenPort);
    // inet_pton reads dotted numbers and looks up no names, so this one name is translated by
    // hand.
    const std::string host = o.listenHost == "localhost" ? "127.0.0.1" : o.listenHost;
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        *error = "--listen wants a numeric IPv4 host, not '" + o.listenHost + "'";
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    const int on = 1;
    // Lets a restarted simulator bind its port again while connections of the last run are still
    // in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, 1) != 0) {
        *error = "cannot listen on " + o.listenHost + ":" + std::to_string(o.listenPort) + ": " +
                 std::strerror(errno);
        // Closed only after the message is built, since close may change errno.
        close(fd);
        return -1;
    }
    return fd;
}

// The link to the daemon: a pseudo-terminal whose slave is linked where the
// daemon's configuration names its serial port. An existing file that is no
// link is left alone.
bool LinkPty(const std::string& linkPath, const std::string& slave, std::string* error) {
    struct stat st {};
    // lstat looks at the link itself, so a link whose pseudo-terminal is gone is still found and
    // removed. stat would fail on it, and symlink would then refuse the taken name.
    if (lstat(linkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            *error = linkPath + " exists and is not a symbolic link";
            return false;
        }
        unlink(linkPath.c_str());
    }
    if (symlink(slave.c_str(), linkPath.c_str()) != 0) {
        *error = "cannot link " + linkPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Builds the sky, opens the links, then runs the chip against the clock until a signal. Returns
// the exit code: 2 when the setup fails, 1 when poll fails, 0 after a signal.
int Run(const ChipSimOptions& o) {
    const std::string navPath = o.navFile.empty() ? CHIPSIM_DEFAULT_NAV : o.navFile;
    testsupport::RinexNavFile nav;
    {
        std::ifstream in(navPath);
        std::string error;
        if (!in) {
            std::fprintf(stderr, "chipsim: cannot open nav file %s\n", navPath.c_str());
            return 2;
        }
        // A file can be read without error and still hold no ephemeris; error is then empty, and
        // the message below supplies the reason.
        if (!testsupport::ReadRinexNav(in, &nav, &error) || nav.ephs.empty()) {
            std::fprintf(stderr, "chipsim: bad nav file %s: %s\n", navPath.c_str(),
                         error.empty() ? "no ephemeris" : error.c_str());
            return 2;
        }
    }
    double receiver[3] = {testsupport::kChipSimStationEcef[0], testsupport::kChipSimStationEcef[1],
                          testsupport::kChipSimStationEcef[2]};
    if (o.havePos) {
        testsupport::LlaToEcef(o.latDeg, o.lonDeg, o.heightM, receiver);
    }
    testsupport::SatModel sky(nav, receiver);
    const testsupport::SimGpsTime start =
        o.haveStart ? o.start : testsupport::ChipSimStationFirstEpoch();
    // The levels, clock, motion and clock faults all take the chip's own start time as their
    // origin.
    sky.SetSignalLevels(o.levels, start);
    sky.SetReceiverClock(o.clock, start);
    sky.SetReceiverMotion(o.motion, start);
    sky.SetSatClockFaults(o.satClock, start);
    testsupport::GlonassNavFile glonassNav;
    std::unique_ptr<testsupport::GlonassModel> glonass;
    if (!o.glonassFile.empty()) {
        std::ifstream in(o.glonassFile);
        std::string error;
        if (!in || !testsupport::ReadGlonassNav(in, &glonassNav, &error) ||
            glonassNav.ephs.empty()) {
            std::fprintf(stderr, "chipsim: bad GLONASS file %s: %s\n", o.glonassFile.c_str(),
                         error.empty() ? "no ephemeris" : error.c_str());
            return 2;
        }
        // Whole days from the file's first state vector to the start.
        const double days = start.Minus(glonassNav.ephs.front().utc) / 86400.0;
        // Rounds to the nearest day, also for a file later than the start: 2.6 gives 3 and -2.6
        // gives -3, where a bare cast would give 2 and -2.
        testsupport::ShiftGlonassDays(&glonassNav, static_cast<int>(std::floor(days + 0.5)));
        glonass = std::make_unique<testsupport::GlonassModel>(
            glonassNav, &nav, receiver, nav.hasLeap ? nav.leapSeconds : o.leapSeconds);
    }

    std::string error;
    Fd listener;
    Fd client;
    std::unique_ptr<testsupport::PtyPair> pty;
    if (o.listen) {
        listener.Reset(Listen(o, &error));
        if (listener.get() < 0) {
            std::fprintf(stderr, "chipsim: %s\n", error.c_str());
            return 2;
        }
        // Asks for the port really bound, which differs from the option when that is 0. The port
        // file is written after listen, so the port it names already takes connections.
        sockaddr_in bound{};
        socklen_t size = sizeof(bound);
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &size);
        const uint16_t port = ntohs(bound.sin_port);
        if (!o.portFile.empty() && !WritePortFile(o.portFile, port)) {
            std::fprintf(stderr, "chipsim: cannot write %s\n", o.portFile.c_str());
            return 2;
        }
        if (o.verbose) {
            std::fprintf(stderr, "chipsim: listening on %s:%u\n", o.listenHost.c_str(), port);
        }
    }
    if (!o.ptyLink.empty()) {
        pty = std::make_unique<testsupport::PtyPair>();
        if (pty->master_fd() < 0 || !LinkPty(o.ptyLink, pty->slave_path(), &error)) {
            std::fprintf(stderr, "chipsim: %s\n",
                         error.empty() ? "cannot open a pseudo-terminal" : error.c_str());
            return 2;
        }
        if (o.verbose) {
            std::fprintf(stderr, "chipsim: %s -> %s\n", o.ptyLink.c_str(),
                         pty->slave_path().c_str());
        }
    }

    // The sink holds client and pty by reference, so it follows each reconnect. Bytes sent while
    // no client is connected are dropped for that link, and a failed send closes the client so
    // that the listener is watched again; a failed pty write is ignored. chip is declared after
    // sky and glonass and so is destroyed before them.
    ChipSim chip(
        glonass ? testsupport::ChipProfile::TarnFA1() : testsupport::ChipProfile::TarnBA1(), &sky,
        start, [&](const uint8_t* bytes, size_t n) {
            if (client.get() >= 0 && !WriteAll(client.get(), bytes, n, true)) {
                client.Reset();
            }
            if (pty) {
                WriteAll(pty->master_fd(), bytes, n, false);
            }
        });
    chip.SetFaults(o.faults);
    chip.SetGlonassSky(glonass.get());
    chip.SetMultipath(o.multipath);
    if (o.haveTone) {
        chip.SetCwTone(o.toneDbm, o.toneOffsetHz);
    }
    if (o.verbose) {
        chip.SetLog(
            [](const std::string& line) { std::fprintf(stderr, "chipsim: %s", line.c_str()); });
    }

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // A steady clock, so that setting the system time doesn't make the simulation jump.
    auto last = std::chrono::steady_clock::now();
    double pendingMs = 0.0;
    uint8_t buffer[4096];
    while (gStop == 0) {
        pollfd fds[3];
        nfds_t n = 0;
        // Positions in fds shift with what is open: the pty is at 1 beside a client or a watched
        // listener, but at 0 alone. -1 means not polled in this pass.
        int listenAt = -1, clientAt = -1, ptyAt = -1;
        // One host at a time: while a client is connected the listener isn't watched, and another
        // host waits in the backlog.
        if (listener.get() >= 0 && client.get() < 0) {
            listenAt = static_cast<int>(n);
            fds[n++] = {listener.get(), POLLIN, 0};
        }
        if (client.get() >= 0) {
            clientAt = static_cast<int>(n);
            fds[n++] = {client.get(), POLLIN, 0};
        }
        if (pty) {
            ptyAt = static_cast<int>(n);
            fds[n++] = {pty->master_fd(), POLLIN, 0};
        }
        // The 1 ms timeout keeps simulated time moving when no host sends anything. A signal
        // interrupts the wait with EINTR, which isn't an error here: the pass finishes and the
        // loop then sees gStop.
        const int ready = poll(fds, n, 1);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "chipsim: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if (ready > 0 && listenAt >= 0 && (fds[listenAt].revents & POLLIN) != 0) {
            // A failed accept stores -1, which leaves the listener watched in the next pass.
            client.Reset(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (o.verbose && client.get() >= 0) {
                std::fprintf(stderr, "chipsim: host connected\n");
            }
        }
        // Tests for any event, since poll reports POLLHUP and POLLERR unasked. recv then returns 0
        // or an error and the client is closed; left open, it would make every poll return at
        // once.
        if (ready > 0 && clientAt >= 0 && fds[clientAt].revents != 0) {
            const ssize_t got = recv(client.get(), buffer, sizeof(buffer), 0);
            if (got > 0) {
                chip.OnHostBytes(buffer, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                if (o.verbose) {
                    std::fprintf(stderr, "chipsim: host disconnected\n");
                }
                client.Reset();
            }
        }
        if (ready > 0 && ptyAt >= 0 && (fds[ptyAt].revents & POLLIN) != 0) {
            const ssize_t got = read(pty->master_fd(), buffer, sizeof(buffer));
            if (got > 0) {
                chip.OnHostBytes(buffer, static_cast<size_t>(got));
            }
        }
        const auto now = std::chrono::steady_clock::now();
        // rate is simulated time per real time: 1.5 ms at a rate of 10 adds 15 ms.
        pendingMs += std::chrono::duration<double, std::milli>(now - last).count() * o.rate;
        last = now;
        // A stalled process catches up by at most ten simulated seconds.
        if (pendingMs > 10000.0) {
            pendingMs = 10000.0;
        }
        // The chip advances in whole milliseconds and the fraction stays for later passes: 2.7
        // pending advances 2 and keeps 0.7. Dropping it would make simulated time run slow.
        const auto whole = static_cast<uint32_t>(pendingMs);
        if (whole > 0) {
            chip.AdvanceMs(whole);
            pendingMs -= whole;
        }
    }
    // The pseudo-terminal goes away with this process, and the link would be left pointing at
    // nothing.
    if (!o.ptyLink.empty()) {
        unlink(o.ptyLink.c_str());
    }
    return 0;
}

}  // namespace

// Bad options print the reason and the usage text, and exit with 2 like a failed setup in Run.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    ChipSimOptions options;
    std::string error;
    if (!testsupport::ParseChipSimOptions(args, &options, &error)) {
        std::fprintf(stderr, "chipsim: %s\n%s", error.c_str(), testsupport::kChipSimUsage);
        return 2;
    }
    return Run(options);
}
