/*
 * Carries binder transactions between processes over Unix stream sockets, with a new connection
 * for each transaction. Registering a service creates a listening socket at its path, and looking
 * it up yields a proxy that holds just that path. The proxy sends a header and the parcel bytes,
 * then waits for a status and the reply bytes. On the other side, threads in serveLoop() poll the
 * listeners and run the service under the caller's identity. A registered service accepts
 * connections at once, but answers only while some thread is serving. Registrations, threads, the
 * stop flag and the active count are guarded by one mutex.
 */
#include "platform/binder/ServiceManager.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/PlatformPath.h"

namespace platform::binder {
namespace {

// Header words travel in host byte order, which works because both ends run on the same machine.
constexpr uint32_t kRequestMagic = 0x31524442;  // "BDR1"
constexpr uint32_t kReplyMagic = 0x31505242;    // "BRP1"
// Bounds how long a polling thread takes to notice a newly registered service, or the stop flag if
// the wake pipe could not be created.
constexpr int kPollStepMs = 50;
// How long either side waits for the other's bytes of one transaction.
constexpr int kIoTimeoutMs = 30000;

// Owns one descriptor and closes it on every way out of a scope. Copying is disabled so that two
// objects cannot close the same number.
class Fd {
  public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

// The deadline is fixed once, so an interrupted poll waits just for the time left. A hang-up or
// socket error also counts as ready; the send or recv that follows then reports it.
bool WaitFor(int fd, short events, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            return false;
        }
        pollfd pfd{fd, events, 0};
        int rc = poll(&pfd, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        return rc > 0;
    }
}

bool WriteAll(int fd, const void* bytes, size_t size) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which by
        // default ends the process.
        ssize_t n = send(fd, p + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, kIoTimeoutMs)) {
                return false;
            }
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The timeout starts again for each chunk, so it limits silence and not the total time. A peer
// that closes early gives false, while a size of 0 succeeds at once.
bool ReadAll(int fd, void* bytes, size_t size) {
    auto* p = static_cast<uint8_t*>(bytes);
    size_t done = 0;
    while (done < size) {
        if (!WaitFor(fd, POLLIN, kIoTimeoutMs)) {
            return false;
        }
        ssize_t n = recv(fd, p + done, size - done, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool MakeAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    // The path and its terminating zero must both fit in sun_path, so a long platform root can
    // make a short service name fail.
    if (path.size() >= sizeof(address->sun_path)) {
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Returns a descriptor the caller must close, or a negative errno value.
int Connect(const std::string& path) {
    sockaddr_un address;
    if (!MakeAddress(path, &address)) {
        return -ENAMETOOLONG;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    while (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno == EINTR) {
            continue;
        }
        int error = errno;
        close(fd);
        return -error;
    }
    return fd;
}

// The name becomes one file name in the service directory. A slash or ".." would lead out of it,
// and a zero byte would cut the path short.
bool IsValidServiceName(std::string_view name) {
    if (name.empty() || name.size() > 127 || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        if (c == '/' || c == '\0') {
            return false;
        }
    }
    return true;
}

std::string ServiceDirectory() {
    return ResolvePath(kServiceDirectory);
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class ServiceManager : public IServiceManager {
  public:
    status_t addService(std::string_view name, std::shared_ptr<IBinder> service) override {
        if (!IsValidServiceName(name) || service == nullptr) {
            return BAD_VALUE;
        }
        std::string directory = ServiceDirectory();
        // The directory may have gone since the manager was obtained, so it is checked again.
        if (!DirectoryExists(directory)) {
            return -ENOENT;
        }
        return ProcessState::self().registerLocal(directory + "/" + std::string(name),
                                                  std::move(service));
    }

    std::shared_ptr<IBinder> getService(std::string_view name) override {
        if (!IsValidServiceName(name)) {
            return nullptr;
        }
        std::string path = ServiceDirectory() + "/" + std::string(name);
        // Connecting tells a served name from a socket file left behind, which refuses the
        // connection. The serving side sees this probe close without a header and drops it.
        int fd = Connect(path);
        if (fd < 0) {
            return nullptr;
        }
        close(fd);
        return std::make_shared<BpBinder>(path);
    }
};

}  // namespace

// The returned object has no state of its own; registrations live in ProcessState, so separate
// managers see the same services.
std::shared_ptr<IServiceManager> defaultServiceManager() {
    if (!DirectoryExists(ServiceDirectory())) {
        return nullptr;
    }
    return std::make_shared<ServiceManager>();
}

// Transport failures all become DEAD_OBJECT and leave the reply untouched. Calls to a service in
// the same process also go through the socket, so they need a serving thread other than the
// caller.
status_t BpBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    if (data.dataSize() > kMaxParcelBytes) {
        return BAD_VALUE;
    }
    int raw = Connect(m_socket_path);
    if (raw < 0) {
        return DEAD_OBJECT;
    }
    Fd fd(raw);
    uint32_t header[4] = {kRequestMagic, code, flags, static_cast<uint32_t>(data.dataSize())};
    if (!WriteAll(fd.get(), header, sizeof(header)) ||
        !WriteAll(fd.get(), data.data().data(), data.dataSize())) {
        return DEAD_OBJECT;
    }
    uint32_t answer[3] = {};
    // The size is checked before it is used to allocate the buffer.
    if (!ReadAll(fd.get(), answer, sizeof(answer)) || answer[0] != kReplyMagic ||
        answer[2] > kMaxParcelBytes) {
        return DEAD_OBJECT;
    }
    std::vector<uint8_t> bytes(answer[2]);
    if (!ReadAll(fd.get(), bytes.data(), bytes.size())) {
        return DEAD_OBJECT;
    }
    if (reply != nullptr) {
        reply->setData(bytes.data(), bytes.size());
    }
    // The cast restores the sign: -74 travels as 0xFFFFFFB6 and comes back as -74.
    return static_cast<status_t>(answer[1]);
}

ProcessState& ProcessState::self() {
    static ProcessState state;
    return state;
}

ProcessState::ProcessState() {
    // The pipe is non-blocking so that the drain in shutdown() ends when it is empty. With -1 in
    // place, poll ignores the entry.
    if (pipe2(m_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_wake_pipe[0] = m_wake_pipe[1] = -1;
    }
}

ProcessState::~ProcessState() {
    shutdown();
    for (int fd : m_wake_pipe) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

status_t ProcessState::registerLocal(const std::string& socket_path,
                                     std::shared_ptr<IBinder> service) {
    sockaddr_un address;
    if (!MakeAddress(socket_path, &address)) {
        return BAD_VALUE;
    }
    struct stat st;
    // lstat does not follow links, so a symbolic link at this path counts as something other than
    // a socket.
    if (lstat(socket_path.c_str(), &st) == 0) {
        // A live socket belongs to a serving process; a dead one is left over
        // from a process that ended and may be taken over.
        if (!S_ISSOCK(st.st_mode)) {
            return -EEXIST;
        }
        int probe = Connect(socket_path);
        if (probe >= 0) {
            close(probe);
            return -EEXIST;
        }
        // bind fails on a path that already exists, so the old socket file has to go first.
        unlink(socket_path.c_str());
    }
    // Several threads may poll the same listener. Being non-blocking, it lets a thread that loses
    // the race for a connection carry on instead of hanging in accept.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -errno;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, 16) != 0) {
        int error = errno;
        close(fd);
        return -error;
    }
    // Like the binder device, a service is reachable by every user; who may
    // do what is the service's own decision, based on the caller's identity.
    chmod(socket_path.c_str(), 0666);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_locals.push_back(Local{fd, socket_path, std::move(service)});
    return OK;
}

void ProcessState::startThreadPool() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threads.emplace_back([this] { serveLoop(); });
}

void ProcessState::joinThreadPool() {
    serveLoop();
}

int ProcessState::servingThreads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_active;
}

// Must not run on a serving thread, which would wait for itself. The threads are joined without
// the mutex, because they need it to see the stop flag and to leave.
void ProcessState::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        threads.swap(m_threads);
    }
    // Serving threads do not read this byte, so it stays in the pipe and wakes all of them.
    if (m_wake_pipe[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t ignored = write(m_wake_pipe[1], &byte, 1);
    }
    for (std::thread& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // A thread that joined the pool on its own returns by itself; the
    // sockets it polls must stay open until it has.
    m_idle.wait(lock, [this] { return m_active == 0; });
    for (Local& local : m_locals) {
        close(local.listen_fd);
        unlink(local.path.c_str());
    }
    m_locals.clear();
    char drain[16];
    // A leftover byte would make threads started later wake on every poll and never reach their
    // listeners.
    while (m_wake_pipe[0] >= 0 && read(m_wake_pipe[0], drain, sizeof(drain)) > 0) {
    }
    // Clearing the flag lets the process register and serve again. It must wait until no thread is
    // active, or one could miss the stop.
    m_stopping = false;
}

namespace {

// Takes over the descriptor. A malformed request gets no answer, so the sender sees the connection
// close and reports DEAD_OBJECT.
void ServeConnection(int raw, const std::shared_ptr<IBinder>& service) {
    Fd fd(raw);
    uint32_t header[4] = {};
    if (!ReadAll(fd.get(), header, sizeof(header)) || header[0] != kRequestMagic ||
        header[3] > kMaxParcelBytes) {
        return;
    }
    std::vector<uint8_t> bytes(header[3]);
    if (!ReadAll(fd.get(), bytes.data(), bytes.size())) {
        return;
    }
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    // The kernel recorded these credentials when the peer connected; they do not come from the
    // request bytes.
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return;
    }
    Parcel data;
    data.setData(bytes.data(), bytes.size());
    Parcel reply;
    IPCThreadState::self()->setCallingIdentity(credentials.uid, credentials.pid);
    status_t status = service->transact(header[1], data, &reply, header[2]);
    IPCThreadState::self()->clearCallingIdentity();
    // A failed call sends its status with an empty reply, dropping whatever the service had
    // already written.
    if (status != OK) {
        reply = Parcel();
    }
    uint32_t answer[3] = {kReplyMagic, static_cast<uint32_t>(status),
                          static_cast<uint32_t>(reply.dataSize())};
    if (WriteAll(fd.get(), answer, sizeof(answer))) {
        WriteAll(fd.get(), reply.data().data(), reply.dataSize());
    }
}

}  // namespace

void ProcessState::serveLoop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_active;
    }
    // Lowers the count on every return. Notifying under the mutex keeps the waiting shutdown()
    // from going on before this thread is done with the shared state.
    struct Leave {
        ProcessState* state;
        ~Leave() {
            std::lock_guard<std::mutex> lock(state->m_mutex);
            --state->m_active;
            state->m_idle.notify_all();
        }
    } leave{this};
    for (;;) {
        // Both lists are rebuilt each round and share their indexes, with the wake pipe at 0. The
        // copied pointers keep the services alive while the mutex is released, so a service may
        // itself register others.
        std::vector<pollfd> fds;
        std::vector<std::shared_ptr<IBinder>> services;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) {
                return;
            }
            fds.push_back(pollfd{m_wake_pipe[0], POLLIN, 0});
            services.push_back(nullptr);
            for (const Local& local : m_locals) {
                fds.push_back(pollfd{local.listen_fd, POLLIN, 0});
                services.push_back(local.service);
            }
        }
        int rc = poll(fds.data(), fds.size(), kPollStepMs);
        if (rc <= 0) {
            continue;
        }
        // The next round checks the stop flag under the mutex.
        if (fds[0].revents != 0) {
            continue;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0) {
                continue;
            }
            int client = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            // The call runs on this thread, so a slow service delays the other listeners unless
            // more threads are serving.
            ServeConnection(client, services[i]);
        }
    }
}

}  // namespace platform::binder

namespace platform::binder {

// The calling thread counts as active but is not in the pool's thread list, so its owner must
// still join it after shutdown().
void IPCThreadState::joinThreadPool() {
    ProcessState::self().joinThreadPool();
}

}  // namespace platform::binder
