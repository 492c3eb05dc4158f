/*
 * Answers control requests on a local socket, one client at a time and in one thread. Run accepts
 * a connection, PeerAllowed checks the caller's uid, and ServeConnection reads requests made of a
 * 16-bit size and that many bytes. Dispatch splits each request into words and calls the handler
 * found in kCommands, and ExecuteCommand sends the result back in the same framing. Handlers drive
 * the shared capture_ object, and those that take a directory pass it through InsideLogDirectory
 * first. The termination wake descriptor interrupts waits for clients and for request bytes, not a
 * running handler.
 */
#include "logrelay/ControlServer.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logrelay/LogCapture.h"
#include "logrelay/RelayLog.h"
#include "logrelay/TerminationSignal.h"
#include "platform/PlatformPath.h"
#include "platform/Properties.h"

namespace logrelay {
namespace {

// Compares against fixed characters, so neither the locale nor bytes above 127 change how a
// request is split.
bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Waits until `fd` is readable; false when `wake_fd` became readable first.
bool WaitReadable(int fd, int wake_fd) {
    // Without a wake descriptor the caller goes straight on to its own blocking call.
    if (wake_fd < 0) {
        return true;
    }
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const int rc = poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) {
            // A signal may have been the termination request itself; any other one just restarts
            // the poll.
            if (TerminationSignal::Requested()) {
                return false;
            }
            continue;
        }
        if (rc < 0) {
            return true;  // the read itself reports the error
        }
        // Checked before `fd`, so termination wins when both are ready. Any event counts here,
        // errors and hang-ups included.
        if (fds[1].revents != 0) {
            return false;
        }
        return true;
    }
}

// "/a//b/./c/" -> "/a/b/c"; empty for a relative path or one with "..".
std::string NormalisedPath(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return {};
    }
    std::string result;
    size_t start = 0;
    // `<=` allows one last round with start at the end of the text, where the component is empty
    // and skipped. "/a/" gives "", "a" and "", hence "/a".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") {
            continue;
        }
        // Refused instead of folded away: after a symbolic link, ".." leads to the parent of the
        // link's target, which the text alone can't tell.
        if (component == "..") {
            return {};
        }
        result += "/" + component;
    }
    return result.empty() ? "/" : result;
}

// `directory` must come without a trailing slash. The test for '/' keeps siblings with a common
// prefix out: against "/a/b", the path "/a/bc" has 'c' at index 4 and fails, while "/a/b/c" has
// '/' there and passes. The directory itself counts as within.
bool LiesWithin(const std::string& path, const std::string& directory) {
    return path == directory ||
           (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
            path[directory.size()] == '/');
}

// realpath needs every component to exist, so a missing file gives an empty result, as does any
// other failure.
std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr) {
        return {};
    }
    return buffer;
}

}  // namespace

// True only when all `count` bytes have arrived; a count of 0 succeeds without reading. Short
// reads are continued, with a new wait before each, so termination can also cut in halfway through
// a message.
bool ReadFully(int fd, void* buffer, ssize_t count, int wake_fd) {
    if (count < 0) {
        return false;
    }
    auto* bytes = static_cast<char*>(buffer);
    while (count > 0) {
        if (!WaitReadable(fd, wake_fd)) {
            return false;
        }
        const ssize_t n = read(fd, bytes, static_cast<size_t>(count));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            RELAY_LOGE("read error: %s\n", strerror(errno));
            return false;
        }
        // Also the ordinary way a connection ends, when the client hangs up after its last reply.
        if (n == 0) {
            RELAY_LOGE("eof\n");
            return false;
        }
        bytes += n;
        count -= n;
    }
    return true;
}

bool WriteFully(int fd, const void* buffer, ssize_t count) {
    if (count < 0) {
        return false;
    }
    const auto* bytes = static_cast<const char*>(buffer);
    while (count > 0) {
        // With MSG_NOSIGNAL a client that has gone away yields an EPIPE error here instead of a
        // SIGPIPE for the whole process.
        const ssize_t n = send(fd, bytes, static_cast<size_t>(count), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // send works on sockets only; for other descriptors the same bytes go through write,
            // under the same rules for short and interrupted calls.
            if (errno == ENOTSOCK) {
                const ssize_t w = write(fd, bytes, static_cast<size_t>(count));
                if (w >= 0) {
                    bytes += w;
                    count -= w;
                    continue;
                }
                if (errno == EINTR) {
                    continue;
                }
            }
            RELAY_LOGE("write error: %s\n", strerror(errno));
            return false;
        }
        bytes += n;
        count -= n;
    }
    return true;
}

// Each separator ends one word, and runs of them are not merged: "a  b" with two spaces gives "a"
// and " b", and "stop " gives "stop" and an empty word. The list is never empty, since even an
// empty request yields one empty word, and Dispatch relies on that.
SplitRequest SplitArguments(std::string_view request) {
    SplitRequest result;
    std::string current;
    int separators = 0;
    size_t i = 0;
    while (i < request.size()) {
        if (!IsSeparator(request[i])) {
            current.push_back(request[i]);
            ++i;
            continue;
        }
        result.words.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is emptied before the next word is
        // collected.
        current.clear();
        ++separators;
        // Reached when the separator would open a word beyond the limit, so an accepted request
        // has at most kArgumentLimit words, the command name included.
        if (separators == kArgumentLimit) {
            result.too_many = true;
            return result;
        }
        ++i;
        if (i >= request.size()) {
            break;
        }
        // The first character of the next word is taken as it is.
        current.push_back(request[i]);
        ++i;
    }
    result.words.push_back(std::move(current));
    return result;
}

// Reads a comma-separated list of decimal uids and drops entries that don't fit, keeping the rest.
// " 1000, x,4294967296" yields only 1000: "x" is no number and the last value is one above the
// 32-bit maximum. Empty text yields an empty list.
std::vector<uid_t> ParseAllowedClients(std::string_view text) {
    std::vector<uid_t> uids;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string entry(text.substr(start, end - start));
        start = end + 1;
        while (!entry.empty() && IsSeparator(entry.front())) {
            entry.erase(entry.begin());
        }
        while (!entry.empty() && IsSeparator(entry.back())) {
            entry.pop_back();
        }
        // Ten digits are enough for any 32-bit value, and the length limit keeps strtoull from
        // overflowing before the range check below.
        if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos ||
            entry.size() > 10) {
            continue;
        }
        const unsigned long long value = std::strtoull(entry.c_str(), nullptr, 10);
        if (value <= UINT32_MAX) {
            uids.push_back(static_cast<uid_t>(value));
        }
    }
    return uids;
}

// Name, exact number of arguments after it, and handler. Dispatch enforces the number, which is
// why handlers read args[1] without checking; a handler that uses more arguments needs its number
// raised here.
const ControlServer::Command ControlServer::kCommands[] = {
    {"test", 1, &ControlServer::DoTest},
    {"clr_buffer", 0, &ControlServer::DoClearBuffer},
    {"rm_all_log_file", 1, &ControlServer::DoRemoveAll},
    {"get_log_info", 1, &ControlServer::DoGetLogInfo},
    {"get_avail_space", 1, &ControlServer::DoGetAvailSpace},
    {"is_logging_to_file", 0, &ControlServer::DoIsLogging},
    {"stop", 0, &ControlServer::DoStop},
    {"restart", 0, &ControlServer::DoRestart},
    {"mv", 0, &ControlServer::DoMove},
    {"tar", 0, &ControlServer::DoTar},
    {"cp", 0, &ControlServer::DoCopy},
    {"start", 0, &ControlServer::DoStart},
};

// Serves each connection to its end before accepting the next, so further clients wait in the
// listen queue meanwhile. `listen_fd` is not closed here and stays with the caller.
void ControlServer::Run(int listen_fd) {
    const int wake_fd = TerminationSignal::WakeFd();
    while (!TerminationSignal::Requested()) {
        if (!WaitReadable(listen_fd, wake_fd)) {
            break;
        }
        // Close-on-exec keeps the connection out of the tools started by handlers; one that
        // inherited it would hold the socket open after the close below.
        const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EINTR) {
                RELAY_LOGE("accept failed: %s\n", strerror(errno));
            }
            continue;
        }
        RELAY_LOGI("new connection is coming\n");
        if (PeerAllowed(fd)) {
            ServeConnection(fd);
        }
        RELAY_LOGI("closing connection\n");
        close(fd);
    }
}

// The kernel supplies the peer's uid, so the client can't choose what is compared. The list is
// parsed again for each connection, and an empty one refuses everybody. Failure to get the
// credentials counts as a refusal.
bool ControlServer::PeerAllowed(int fd) const {
    ucred credentials = {};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        RELAY_LOGE("can't get peer credentials: %s\n", strerror(errno));
        return false;
    }
    const std::vector<uid_t> allowed =
        ParseAllowedClients(platform::PropertyGet(kPropAllowedClients, kDefaultAllowedClients));
    for (const uid_t uid : allowed) {
        if (uid == credentials.uid) {
            return true;
        }
    }
    RELAY_LOGE("refused client uid %u pid %d\n", static_cast<unsigned>(credentials.uid),
               static_cast<int>(credentials.pid));
    return false;
}

void ControlServer::ServeConnection(int fd) {
    const int wake_fd = TerminationSignal::WakeFd();
    // One byte more than the largest request, for the terminator that logging needs.
    char buffer[kRequestMax + 1];
    for (;;) {
        uint16_t size = 0;
        // The size travels in the host's byte order, which suits a peer on the same machine.
        if (!ReadFully(fd, &size, sizeof(size), wake_fd)) {
            RELAY_LOGE("failed to read size\n");
            return;
        }
        RELAY_LOGI("COUNTS = %d", size);
        // After a bad size there is no telling where the next message starts, so the connection
        // ends instead of skipping ahead.
        if (size == 0 || size > kRequestMax) {
            RELAY_LOGE("invalid size %d\n", size);
            return;
        }
        if (!ReadFully(fd, buffer, size, wake_fd)) {
            RELAY_LOGE("failed to read commands\n");
            return;
        }
        buffer[size] = '\0';
        RELAY_LOGI("socket receiver buf is %s", buffer);
        // The view carries the received size, so a zero byte in the request stays part of its
        // word, although the log line above stops at it.
        if (!ExecuteCommand(fd, std::string_view(buffer, size))) {
            return;
        }
    }
}

// Finds the command by exact, case-sensitive name and runs it. Returns the handler's result, or -1
// for too many words, a wrong argument count or an unknown name; in those cases `reply_text` stays
// empty.
int ControlServer::Dispatch(std::string_view request, std::string* reply_text) {
    reply_text->clear();
    const SplitRequest split = SplitArguments(request);
    if (split.too_many) {
        RELAY_LOGE("too many arguments\n");
        return -1;
    }
    const std::string& name = split.words.front();
    // The command name is not counted: "mv" gives 0, and "get_log_info /a" gives 1.
    const int given = static_cast<int>(split.words.size()) - 1;
    for (const Command& command : kCommands) {
        if (name != command.name) {
            continue;
        }
        if (given != command.arguments) {
            RELAY_LOGE("%s requires %d arguments (%d given)\n", command.name, command.arguments,
                       given);
            return -1;
        }
        const std::vector<std::string> args(split.words.begin(), split.words.end());
        const int result = (this->*command.handler)(args, reply_text);
        if (reply_text->size() >= kReplyTextMax) {
            reply_text->resize(kReplyTextMax - 1);
        }
        return result;
    }
    RELAY_LOGE("unsupported command '%s'\n", name.c_str());
    return -1;
}

// Sends "<result>" or "<result> <text>", without a terminator, after its 16-bit length. Result 0
// with text "2 300" goes out as length 7 and "0 2 300". A failed command is still answered with
// its -1 and keeps the connection open; false means only that the reply could not be written.
bool ControlServer::ExecuteCommand(int fd, std::string_view request) {
    std::string reply_text;
    const int result = Dispatch(request, &reply_text);
    char reply[kReplyMax];
    int length = reply_text.empty()
                     ? snprintf(reply, sizeof(reply), "%d", result)
                     : snprintf(reply, sizeof(reply), "%d %s", result, reply_text.c_str());
    if (length < 0) {
        length = 0;
    }
    // snprintf returns the length the full text would have had, so it is cut back to what the
    // buffer holds before the terminator.
    if (static_cast<size_t>(length) >= kReplyMax) {
        length = kReplyMax - 1;
    }
    RELAY_LOGI("COUNT = %d", length);
    RELAY_LOGI("reply: '%s'\n", reply);
    const uint16_t size = static_cast<uint16_t>(length);
    return WriteFully(fd, &size, sizeof(size)) && WriteFully(fd, reply, length);
}

// Gate for each path a client names. It compares the normalised texts first, then the real
// locations on disk, and returns the platform path to use, or an empty string after logging a
// refusal. Callers must work with the returned path, not with the client's text.
std::string ControlServer::InsideLogDirectory(const std::string& path) const {
    const std::string log_dir = NormalisedPath(capture_.config().log_dir);
    const std::string wanted = NormalisedPath(path);
    // A log directory of "/" would open the whole file system to the socket.
    if (log_dir.empty() || log_dir == "/" || wanted.empty() || !LiesWithin(wanted, log_dir)) {
        RELAY_LOGE("path '%s' is not inside the log directory '%s'\n", path.c_str(),
                   capture_.config().log_dir.c_str());
        return {};
    }
    // The comparison above uses paths as the client knows them; from here on both are mapped to
    // the platform root, as the file system calls need.
    const std::string resolved = platform::ResolvePath(wanted);
    const std::string real_log_dir = RealPath(platform::ResolvePath(log_dir));
    // A symbolic link inside the log directory must not lead out of it. For
    // a path that is not there yet (one to be made) its nearest existing
    // ancestor decides; while the log directory itself is missing, nothing
    // below it exists to lead anywhere.
    std::string real = RealPath(resolved);
    // Cuts one component per round until realpath succeeds. For a missing "/r/log/new/x" it tries
    // "/r/log/new", then "/r/log". It stops before reaching the root.
    for (std::string probe = resolved; real.empty() && !real_log_dir.empty();) {
        const size_t slash = probe.find_last_of('/');
        if (slash == std::string::npos || slash == 0) {
            break;
        }
        probe.resize(slash);
        real = RealPath(probe);
    }
    if (!real.empty()) {
        if (real_log_dir.empty() || !LiesWithin(real, real_log_dir)) {
            RELAY_LOGE("path '%s' leads out of the log directory '%s'\n", path.c_str(),
                       capture_.config().log_dir.c_str());
            return {};
        }
    }
    return resolved;
}

int ControlServer::DoTest(const std::vector<std::string>&, std::string*) {
    return 0;
}

int ControlServer::DoClearBuffer(const std::vector<std::string>&, std::string*) {
    capture_.ClearLogcatBuffers();
    return 0;
}

// The argument may be the log directory itself, since LiesWithin accepts equality.
int ControlServer::DoRemoveAll(const std::vector<std::string>& args, std::string*) {
    const std::string dir = InsideLogDirectory(args[1]);
    if (dir.empty()) {
        return -1;
    }
    DeleteTree(dir);
    return 0;
}

// Replies with "<count> <bytes>" for the files directly in the directory, without descending into
// subdirectories. A directory with no match gives "0 0" as text, while one that can't be opened
// gives -1.
int ControlServer::DoGetLogInfo(const std::vector<std::string>& args, std::string* reply) {
    const std::string dir = InsideLogDirectory(args[1]);
    if (dir.empty()) {
        return -1;
    }
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr) {
        RELAY_LOGE("can't open dir '%s': %s\n", args[1].c_str(), strerror(errno));
        return -1;
    }
    RELAY_LOGI("get_log_info dir '%s'\n", args[1].c_str());
    int count = 0;
    // 64 bits: a long capture exceeds what 32 bits can count.
    long long total = 0;
    while (const dirent* entry = readdir(handle)) {
        const std::string name = entry->d_name;
        // Matches anywhere in the name, not just at its end, so "a.txt.1" counts too.
        if (name.find(".txt") == std::string::npos && name.find(".pcap") == std::string::npos) {
            continue;
        }
        struct stat st;
        // lstat does not follow links, so a symbolic link is left out whatever it points to. A
        // file that vanished since readdir is passed over in the same way.
        if (lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        ++count;
        total += st.st_size;
    }
    closedir(handle);
    RELAY_LOGI("get_log_info %d  %lld \n", count, total);
    char text[64];
    snprintf(text, sizeof(text), "%d %lld", count, total);
    *reply = text;
    return 0;
}

// Replies with the free bytes of the file system that holds the directory. A missing directory is
// made first, because statfs needs an existing path; mkdir makes one level only, so its parent
// must be there.
int ControlServer::DoGetAvailSpace(const std::vector<std::string>& args, std::string* reply) {
    RELAY_LOGI("do_get_avail_space logrelay");
    const std::string dir = InsideLogDirectory(args[1]);
    if (dir.empty()) {
        return -1;
    }
    // Opened only to learn whether it exists; the entries are not read.
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr) {
        RELAY_LOGE("dir '%s' doesn't exist. create it.\n", args[1].c_str());
        if (mkdir(dir.c_str(), 0755) != 0) {
            RELAY_LOGE("can't create dir '%s': %s\n", args[1].c_str(), strerror(errno));
            return -1;
        }
    } else {
        closedir(handle);
    }
    RELAY_LOGI("get_avail_space dir '%s'\n", args[1].c_str());
    struct statfs info;
    if (statfs(dir.c_str(), &info) != 0) {
        RELAY_LOGE("failed to statfs '%s': %s", args[1].c_str(), strerror(errno));
        return -1;
    }
    // Both factors are widened before multiplying, so the product can't wrap at 32 bits. f_bavail
    // counts the blocks open to unprivileged users: 4096 times 1000 gives 4096000.
    const unsigned long long available = static_cast<unsigned long long>(info.f_bsize) *
                                         static_cast<unsigned long long>(info.f_bavail);
    RELAY_LOGI("dir '%s' ; f_type '%u' ; f_bsize '%u' ; f_bavail '%llu'\n", args[1].c_str(),
               static_cast<unsigned>(info.f_type), static_cast<unsigned>(info.f_bsize),
               static_cast<unsigned long long>(info.f_bavail));
    RELAY_LOGI("dir '%s' ; avail_size '%llu' ; '%.2f MB'\n", args[1].c_str(), available,
               static_cast<double>(available) / 1048576.0);
    char text[32];
    snprintf(text, sizeof(text), "%llu", available);
    *reply = text;
    return 0;
}

// The count travels as the result itself, with no text after it.
int ControlServer::DoIsLogging(const std::vector<std::string>&, std::string*) {
    return capture_.LoggingCount();
}

// The client gets its reply only after both calls have returned, so the answer may take as long as
// the children need to end.
int ControlServer::DoStop(const std::vector<std::string>&, std::string*) {
    capture_.stop_redirect_log();
    capture_.WaitAllChildren();
    RELAY_LOGI("stopped logrelay");
    return 0;
}

// Stops and waits as DoStop does before starting again; the result sent is that of the new start.
int ControlServer::DoRestart(const std::vector<std::string>&, std::string*) {
    RELAY_LOGI("restarted logrelay");
    capture_.stop_redirect_log();
    capture_.WaitAllChildren();
    return capture_.StartRedirect();
}

// The capture is stopped and its children are waited for before the move, so that they are not
// still writing to files being moved. The text "0" makes the whole reply "0 0".
int ControlServer::DoMove(const std::vector<std::string>&, std::string* reply) {
    RELAY_LOGI("mv logrelay log");
    capture_.stop_redirect_log();
    capture_.WaitAllChildren();
    capture_.MoveLastCapture();
    *reply = "0";
    return 0;
}

// Unlike mv, this does not stop the capture first. The reply is "0 0" once the call returns,
// whatever came of the archiving.
int ControlServer::DoTar(const std::vector<std::string>&, std::string* reply) {
    RELAY_LOGI("tar logrelay log");
    capture_.ArchiveLastCapture();
    *reply = "0";
    return 0;
}

// Leaves the capture running as well, and also replies "0 0".
int ControlServer::DoCopy(const std::vector<std::string>&, std::string* reply) {
    RELAY_LOGI("cp logrelay log");
    capture_.CopyDataLogs();
    *reply = "0";
    return 0;
}

// Does not stop a running capture first, as restart does; the result of StartRedirect goes to the
// client as it is.
int ControlServer::DoStart(const std::vector<std::string>&, std::string*) {
    RELAY_LOGI("do_start logrelay");
    return capture_.StartRedirect();
}

}  // namespace logrelay
