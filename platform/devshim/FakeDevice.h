#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace platform {

// A scripted character-device driver for tests. It binds a Unix-domain
// socket at a fixed device path (resolved through ResolvePath, so under the
// platform root) and answers what DeviceOpen/DeviceIoctl/DeviceRead/
// DeviceWrite/DeviceClose send, on a thread of its own. Any process that
// sees the same platform root reaches it.
//
// Handlers run on the driver's thread, one request at a time; they must not
// call back into the FakeDevice.
class FakeDevice {
public:
    enum class CallKind { kOpen, kIoctl, kRead, kWrite, kClose };

    // One request as the driver saw it, in arrival order.
    struct Call {
        CallKind kind = CallKind::kOpen;
        int connection = 0;  // numbered from 1 in order of connection
        pid_t pid = 0;       // the calling process, as the socket reports it
        uint32_t code = 0;   // ioctl request
        uint64_t value = 0;  // open flags, plain ioctl argument, read size
        std::vector<uint8_t> data;  // ioctl argument or written bytes as received
        std::chrono::steady_clock::time_point when;
    };

    // Returns 0 to accept or -errno to refuse.
    using OpenHandler = std::function<int(int flags)>;
    // `arg` holds the caller's argument bytes and may be changed; they are
    // copied back for requests whose code has the read direction (or when
    // the request carried an explicit size). Returns the ioctl result or
    // -errno.
    using IoctlHandler = std::function<int(uint32_t code, uint64_t value, std::vector<uint8_t>& arg)>;
    // Fills `out` with at most `max` bytes; returns 0 or -errno.
    using ReadHandler = std::function<int(size_t max, std::vector<uint8_t>& out)>;
    // Returns the number of bytes taken or -errno.
    using WriteHandler = std::function<int(const std::vector<uint8_t>& bytes)>;

    explicit FakeDevice(std::string device_path);
    ~FakeDevice();
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    // Handlers may be replaced at any time. Defaults: open accepted, ioctl
    // answers -ENOTTY, read gives end of file, write takes everything.
    void OnOpen(OpenHandler handler);
    void OnIoctl(IoctlHandler handler);
    void OnRead(ReadHandler handler);
    void OnWrite(WriteHandler handler);

    // Binds the socket (creating its directory) and starts serving.
    // Returns 0 or -errno.
    int Start();
    // Stops serving, drops every connection and removes the socket; the
    // callers' next request fails with EIO.
    void Stop();

    const std::string& socket_path() const { return socket_path_; }

    std::vector<Call> Calls() const;
    void ClearCalls();
    // Waits until `predicate` holds for the calls so far, or `timeout` passes.
    // The predicate runs under the device's lock: it must not call back into
    // the device.
    bool WaitFor(const std::function<bool(const std::vector<Call>&)>& predicate,
                 std::chrono::milliseconds timeout) const;
    // Number of ioctl calls with this code so far.
    size_t IoctlCount(uint32_t code) const;

private:
    struct Connection {
        int fd = -1;
        int number = 0;
        pid_t pid = 0;
        bool opened = false;
    };

    void Serve();
    // false: the connection is to be dropped.
    bool Handle(Connection& connection);
    void Record(Call call);

    std::string socket_path_;
    int listen_fd_ = -1;
    int wake_read_fd_ = -1;
    int wake_write_fd_ = -1;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    OpenHandler on_open_;
    IoctlHandler on_ioctl_;
    ReadHandler on_read_;
    WriteHandler on_write_;
};

// Helpers for handlers: typed views of an ioctl argument.
template <typename T>
bool ReadArgument(const std::vector<uint8_t>& arg, T& value);
template <typename T>
void WriteArgument(std::vector<uint8_t>& arg, const T& value);

}  // namespace platform

#include <cstring>
#include <type_traits>

namespace platform {

template <typename T>
bool ReadArgument(const std::vector<uint8_t>& arg, T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (arg.size() != sizeof(T)) {
        return false;
    }
    std::memcpy(&value, arg.data(), sizeof(T));
    return true;
}

template <typename T>
void WriteArgument(std::vector<uint8_t>& arg, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    arg.resize(sizeof(T));
    std::memcpy(arg.data(), &value, sizeof(T));
}

}  // namespace platform
