// The modem's side of the boot daemon's file-system channel: the input is
// the stream of OBEX packets it sends, served session after session (the
// daemon serves again after a disconnect) over a served root that holds a
// file and a directory. Every name must stay inside the root.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "bootfsd/DaemonState.h"
#include "bootfsd/FileOps.h"
#include "bootfsd/FileSystemServer.h"
#include "bootfsd/ObrinUtil.h"
#include "platform/PlatformLog.h"

namespace {

namespace fs = std::filesystem;

// Files of the served root may grow to this size: a resize or a write beyond
// it fails as a full disk would, so that an input cannot fill the disk.
constexpr off_t kMaxFileBytes = 1 << 20;

ssize_t LimitedWrite(int fd, const void* data, size_t count) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || at + static_cast<off_t>(count) > kMaxFileBytes) {
        errno = EFBIG;
        return -1;
    }
    return velmora::BootfsdFileOperations().write(fd, data, count);
}

int LimitedTruncate(const char* path, off_t length) {
    if (length > kMaxFileBytes) {
        errno = EFBIG;
        return -1;
    }
    return velmora::BootfsdFileOperations().truncate(path, length);
}

const velmora::FileOperations& LimitedOperations() {
    static const velmora::FileOperations operations = [] {
        velmora::FileOperations limited = velmora::BootfsdFileOperations();
        limited.write = LimitedWrite;
        limited.truncate = LimitedTruncate;
        return limited;
    }();
    return operations;
}

const fs::path& Base() {
    static const fs::path base = [] {
        char templ[] = "/tmp/obex_packet_fuzz.XXXXXX";
        if (mkdtemp(templ) == nullptr) {
            std::abort();
        }
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
        return fs::path(templ);
    }();
    return base;
}

// The same root before every input, so that an input found does the same
// when it is run again.
void ResetRoot(const fs::path& root) {
    fs::remove_all(Base());
    fs::create_directories(root / "dir");
    std::ofstream(root / "a.txt") << "hello";
    std::ofstream(root / "dir" / "b.bin") << std::string(300, 'b');
    // Outside the root: it must survive every input unchanged.
    std::ofstream(Base() / "outside") << "keep";
}

bool OnlyRootChanged() {
    std::ifstream in(Base() / "outside");
    std::string text;
    std::getline(in, text);
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(Base())) {
        (void)entry;
        ++entries;
    }
    return text == "keep" && entries == 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path root = Base() / "rfs";
    ResetRoot(root);

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        std::abort();
    }
    // The answers are read as they come, as the modem would.
    std::thread drain([fd = fds[1]] {
        char buffer[8192];
        while (read(fd, buffer, sizeof(buffer)) > 0) {
        }
    });
    const int buffer_bytes = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer_bytes, sizeof(buffer_bytes));
    size_t written = 0;
    while (written < size) {
        const ssize_t n = send(fds[1], data + written, size - written, MSG_NOSIGNAL);
        if (n <= 0) {
            std::abort();
        }
        written += static_cast<size_t>(n);
    }
    shutdown(fds[1], SHUT_WR);

    velmora::DaemonState state;
    velmora::ObrinUtil util;
    velmora::FileSystemServer server{state, util, &LimitedOperations(),
                                     &velmora::BootfsdDirOperations(),
                                     std::chrono::milliseconds(0)};
    velmora::IFileSystemServer::Config config;
    config.channel = (Base() / "channel").string();
    config.root_dir = root.string();
    if (server.FileSystemServerInit(config) != 1) {
        std::abort();
    }
    // Every session reads at least one packet prefix.
    int unread = 1;
    for (size_t session = 0; unread > 0 && session <= size / 3; ++session) {
        server.ServeChannelFd(fds[0]);
        if (ioctl(fds[0], FIONREAD, &unread) != 0) {
            std::abort();
        }
    }
    shutdown(fds[0], SHUT_WR);
    drain.join();
    close(fds[0]);
    close(fds[1]);
    if (!OnlyRootChanged()) {
        std::fprintf(stderr, "a file outside the served root was written\n");
        std::abort();
    }
    return 0;
}
