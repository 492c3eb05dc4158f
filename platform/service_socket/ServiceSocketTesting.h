#pragma once

#include <string>
#include <string_view>

namespace platform {

// A listening Unix stream socket bound to a path, as the service starter
// creates it for a program. The descriptor is close-on-exec; a test that
// starts the program calls ExportInChild() between fork and exec so that
// exactly this descriptor survives the exec, and puts EnvironmentEntry()
// into the child's environment.
class ListeningServiceSocket {
  public:
    // `path` is where the socket is bound (it must not exist yet).
    ListeningServiceSocket(std::string_view name, std::string path);
    ~ListeningServiceSocket();
    ListeningServiceSocket(const ListeningServiceSocket&) = delete;
    ListeningServiceSocket& operator=(const ListeningServiceSocket&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // "ANDROID_SOCKET_<name>=<fd>"
    std::string EnvironmentEntry() const;

    // Async-signal-safe: clears close-on-exec on the descriptor. Returns false on failure.
    bool ExportInChild() const;

    // Connects a new client; returns the connected descriptor or -1.
    int Connect() const;

  private:
    std::string name_;
    std::string path_;
    int fd_ = -1;
};

}  // namespace platform
