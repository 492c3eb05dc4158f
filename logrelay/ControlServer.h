#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace logrelay {

class LogCapture;

inline constexpr size_t kRequestMax = 1024;
inline constexpr size_t kReplyMax = 1024;
inline constexpr size_t kReplyTextMax = 256;
// Separators in one request at which the request is refused.
inline constexpr int kArgumentLimit = 8;

// Property listing the user ids (decimal, separated by commas) that may
// drive the control socket.
inline constexpr const char* kPropAllowedClients = "persist.service.logr.clients";
inline constexpr const char* kDefaultAllowedClients = "0,1000";

// Reads exactly `count` bytes. Interrupted reads are repeated; when
// `wake_fd` is not -1 the read also fails once that descriptor is readable
// (the daemon is being terminated).
bool ReadFully(int fd, void* buffer, ssize_t count, int wake_fd = -1);
// Writes exactly `count` bytes.
bool WriteFully(int fd, const void* buffer, ssize_t count);

// The words of one request. Each whitespace character ends a word; the
// character right behind it always belongs to the next word, unexamined.
struct SplitRequest {
    std::vector<std::string> words;
    bool too_many = false;
};
SplitRequest SplitArguments(std::string_view request);

// The user ids allowed by `text` ("0,1000"); entries that are not plain
// decimal numbers are skipped.
std::vector<uid_t> ParseAllowedClients(std::string_view text);

// Serves the control socket: framed text requests in, framed replies out.
class ControlServer {
  public:
    explicit ControlServer(LogCapture& capture) : capture_(capture) {}

    // Accepts and serves connections one at a time until SIGTERM arrives.
    void Run(int listen_fd);
    // Serves one accepted connection until it ends.
    void ServeConnection(int fd);
    // Runs one request and sends its reply; false when sending failed.
    bool ExecuteCommand(int fd, std::string_view request);
    // Runs one request; returns the result and fills `reply_text`.
    int Dispatch(std::string_view request, std::string* reply_text);

  private:
    using Handler = int (ControlServer::*)(const std::vector<std::string>& args,
                                           std::string* reply);
    struct Command {
        const char* name;
        int arguments;
        Handler handler;
    };
    static const Command kCommands[];

    bool PeerAllowed(int fd) const;
    // Phone path `path` resolved against the platform root when it lies in
    // the configured log directory; empty (and logged) otherwise.
    std::string InsideLogDirectory(const std::string& path) const;

    int DoTest(const std::vector<std::string>& args, std::string* reply);
    int DoClearBuffer(const std::vector<std::string>& args, std::string* reply);
    int DoRemoveAll(const std::vector<std::string>& args, std::string* reply);
    int DoGetLogInfo(const std::vector<std::string>& args, std::string* reply);
    int DoGetAvailSpace(const std::vector<std::string>& args, std::string* reply);
    int DoIsLogging(const std::vector<std::string>& args, std::string* reply);
    int DoStop(const std::vector<std::string>& args, std::string* reply);
    int DoRestart(const std::vector<std::string>& args, std::string* reply);
    int DoMove(const std::vector<std::string>& args, std::string* reply);
    int DoTar(const std::vector<std::string>& args, std::string* reply);
    int DoCopy(const std::vector<std::string>& args, std::string* reply);
    int DoStart(const std::vector<std::string>& args, std::string* reply);

    LogCapture& capture_;
};

}  // namespace logrelay
