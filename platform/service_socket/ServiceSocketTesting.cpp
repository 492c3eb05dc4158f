/*
 * Plays the service starter's part for tests: binds and listens on a Unix socket, describes it for
 * a child's environment and connects clients to it.
 */
#include "platform/service_socket/ServiceSocketTesting.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/service_socket/ServiceSocket.h"

namespace platform {
namespace {

bool FillAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    // Strictly smaller, so that one zero byte from the memset remains as terminator; with the 108
    // bytes Linux has, a path of 107 still fits.
    if (path.empty() || path.size() >= sizeof(address->sun_path)) {
        return false;
    }
    std::memcpy(address->sun_path, path.data(), path.size());
    return true;
}

}  // namespace

ListeningServiceSocket::ListeningServiceSocket(std::string_view name, std::string path)
    : name_(name), path_(std::move(path)) {
    sockaddr_un address;
    if (!FillAddress(path_, &address)) {
        return;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, 8) != 0) {
        close(fd);
        return;
    }
    // Set only once bind and listen have succeeded, so the destructor of a failed object does not
    // unlink a file that already stood at the path.
    fd_ = fd;
}

ListeningServiceSocket::~ListeningServiceSocket() {
    if (fd_ >= 0) {
        close(fd_);
        unlink(path_.c_str());
    }
}

std::string ListeningServiceSocket::EnvironmentEntry() const {
    return ServiceSocketVariable(name_) + "=" + std::to_string(fd_);
}

bool ListeningServiceSocket::ExportInChild() const {
    // Descriptor flags belong to one process's table, so clearing them in a forked child leaves
    // the parent's copy close-on-exec.
    return fd_ >= 0 && fcntl(fd_, F_SETFD, 0) == 0;
}

int ListeningServiceSocket::Connect() const {
    sockaddr_un address;
    if (!FillAddress(path_, &address)) {
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace platform
