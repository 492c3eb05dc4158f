/*
 * Tests the device calls and the scripted driver against each other through real files and sockets
 * under a temporary platform root. Most cases start a FakeDevice, act as the daemon through
 * DeviceOpen and its companions, then compare results, errno and the driver's log. Two groups
 * replace one side with raw sockets: a hand-written driver sends bad replies, and hand-written
 * callers send bad requests. The root is created first in each test because device paths are
 * resolved against it. Requests are logged before their replies, so the log can be read at once;
 * only a close has to be waited for.
 */
#include "platform/devshim/DeviceIo.h"
#include "platform/devshim/FakeDevice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/devshim/DeviceWire.h"
#include "testsupport/TempDir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::PlatformRootDir;

// An upper bound for a stuck test only; WaitFor returns as soon as its condition holds.
constexpr auto kWait = 10s;

TEST(DeviceIo, plain_files_go_to_the_kernel) {
    PlatformRootDir root;
    root.WriteFile("dev/plain", "abc");
    int fd = DeviceOpen("/dev/plain", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    char buffer[8] = {};
    EXPECT_EQ(DeviceRead(fd, buffer, sizeof(buffer)), 3);
    EXPECT_STREQ(buffer, "abc");
    // The read left the file offset at 3, so these two bytes land after abc and the file ends as
    // abcde.
    EXPECT_EQ(DeviceWrite(fd, "de", 2), 2);
    int value = 0;
    errno = 0;
    // The code has the read direction and size 4, matching the int. A regular file knows no such
    // request, so the kernel itself answers ENOTTY.
    EXPECT_EQ(DeviceIoctl(fd, 0x80046D7F, &value), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(DeviceClose(fd), 0);
    EXPECT_EQ(root.ReadFile("dev/plain"), "abcde");
}

TEST(DeviceIo, missing_device_and_socket_without_driver_fail) {
    PlatformRootDir root;
    errno = 0;
    EXPECT_EQ(DeviceOpen("/dev/none", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);

    FakeDevice device("/dev/gone");
    // Starting the device also creates the dev directory, which the bind below needs.
    ASSERT_EQ(device.Start(), 0);
    // Keep the socket file but stop listening on it.
    int listener = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_GE(listener, 0);
    // Stop has to come before the bind, because it removes the socket file and the name must be
    // free.
    device.Stop();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, root.Sub("dev/gone").c_str());
    // Bound but never listening: closing the socket leaves its file behind, so connecting is
    // refused. The open must report that as ENXIO, unlike the ENOENT of a missing path.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(listener);
    errno = 0;
    EXPECT_EQ(DeviceOpen("/dev/gone", O_RDWR), -1);
    EXPECT_EQ(errno, ENXIO);
}

TEST(FakeDevice, open_sees_flags_and_can_refuse) {
    PlatformRootDir root;
    FakeDevice device("/dev/ctl");
    int refuse = 0;
    // Captured by reference, so the test switches from accepting to refusing by assigning the
    // variable between two opens.
    device.OnOpen([&](int) { return refuse; });
    ASSERT_EQ(device.Start(), 0);
    EXPECT_EQ(device.socket_path(), root.Sub("dev/ctl"));

    int fd = DeviceOpen("/dev/ctl", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(DeviceClose(fd), 0);
    // DeviceClose gets no reply; the driver notices the hang-up on its own thread, so the second
    // entry may come later.
    ASSERT_TRUE(device.WaitFor([](const auto& calls) { return calls.size() == 2; }, kWait));
    auto calls = device.Calls();
    EXPECT_EQ(calls[0].kind, FakeDevice::CallKind::kOpen);
    EXPECT_EQ(static_cast<int>(calls[0].value), O_RDWR | O_NONBLOCK);
    EXPECT_EQ(calls[1].kind, FakeDevice::CallKind::kClose);
    EXPECT_EQ(calls[1].connection, calls[0].connection);

    // No open is in flight here, so the driver's thread reads the new value only with the next
    // request.
    refuse = -EACCES;
    errno = 0;
    EXPECT_EQ(DeviceOpen("/dev/ctl", O_RDWR), -1);
    EXPECT_EQ(errno, EACCES);
}

// One row of the ioctl table: what the caller passes, what the driver answers and what the caller
// must see afterwards. An empty argument selects the plain-value form.
struct IoctlCase {
    const char* name;
    unsigned long request;
    size_t explicit_size;  // 0: from the request code
    std::vector<uint8_t> argument;
    int handler_result;
    std::vector<uint8_t> handler_writes;  // what the driver puts into the argument
    int expected_rc;
    int expected_errno;
    std::vector<uint8_t> expected_argument;  // as the caller sees it afterwards
};

// Found by GoogleTest through argument-dependent lookup, so a failing row is shown by its name.
void PrintTo(const IoctlCase& c, std::ostream* os) { *os << c.name; }

class DeviceIoctlTable : public ::testing::TestWithParam<IoctlCase> {};

TEST_P(DeviceIoctlTable, forwards_argument_and_result) {
    const IoctlCase& c = GetParam();
    PlatformRootDir root;
    FakeDevice device("/dev/ioc");
    device.OnIoctl([&](uint32_t, uint64_t, std::vector<uint8_t>& arg) {
        // Bounded by both sizes, so a row may list fewer or more bytes than the argument holds.
        for (size_t i = 0; i < c.handler_writes.size() && i < arg.size(); ++i) {
            arg[i] = c.handler_writes[i];
        }
        return c.handler_result;
    });
    ASSERT_EQ(device.Start(), 0);
    int fd = DeviceOpen("/dev/ioc", O_RDWR);
    ASSERT_GE(fd, 0);
    // A working copy, since the call may change it while the row's original is still needed for
    // the comparison with the log.
    std::vector<uint8_t> argument = c.argument;
    errno = 0;
    int rc = c.explicit_size != 0
                 ? DeviceIoctl(fd, c.request, argument.data(), c.explicit_size)
                 : DeviceIoctl(fd, c.request, argument.empty() ? reinterpret_cast<void*>(7) : argument.data());
    EXPECT_EQ(rc, c.expected_rc);
    if (c.expected_rc < 0) {
        EXPECT_EQ(errno, c.expected_errno);
    }
    EXPECT_EQ(argument, c.expected_argument);
    auto calls = device.Calls();
    // The open and the ioctl; the descriptor is still open, so no close entry can be there yet.
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[1].code, static_cast<uint32_t>(c.request));
    // The log must show the bytes before the handler overwrote them.
    EXPECT_EQ(calls[1].data, c.argument);
    if (c.argument.empty()) {
        EXPECT_EQ(calls[1].value, 7U);  // the plain argument travels as a value
    }
    DeviceClose(fd);
}

// Size and direction follow from the code: 0x80026511 has 2 in its top two bits (read) and size 2,
// 0x40046D01 has 1 (write only) and size 4, 0xC0084D17 has 3 (both) and size 8. The plain row also
// shows that a positive result, 5, reaches the caller unchanged.
INSTANTIATE_TEST_SUITE_P(
    Requests, DeviceIoctlTable,
    ::testing::Values(
        // read direction, 2 bytes: the driver's answer reaches the caller
        IoctlCase {"read_s16", 0x80026511, 0, {0, 0}, 0, {0x34, 0x12}, 0, 0, {0x34, 0x12}},
        // write direction: the driver sees the bytes, the caller's stay
        IoctlCase {"write_only", 0x40046D01, 0, {1, 2, 3, 4}, 0, {9, 9, 9, 9}, 0, 0, {1, 2, 3, 4}},
        // read-write words: request in, answer out
        IoctlCase {"read_write", 0xC0084D17, 0, {3, 0, 0, 0, 0, 0, 0, 0}, 0, {3, 0, 0, 0, 1, 0, 0, 0}, 0, 0,
                   {3, 0, 0, 0, 1, 0, 0, 0}},
        // no size in the code: a plain request number
        IoctlCase {"plain", 7, 0, {}, 5, {}, 5, 0, {}},
        // explicit size for a code that encodes none
        IoctlCase {"explicit", 0x6D02, 3, {0, 0, 0}, 0, {7, 8, 9}, 0, 0, {7, 8, 9}},
        // driver failure: errno set, nothing copied back
        IoctlCase {"failure", 0x80026513, 0, {5, 5}, -EIO, {1, 1}, -1, EIO, {5, 5}},
        IoctlCase {"unknown_request", 0x80026599, 0, {5, 5}, -ENOTTY, {}, -1, ENOTTY, {5, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FakeDevice, default_ioctl_is_not_a_tty_request) {
    PlatformRootDir root;
    FakeDevice device("/dev/d");
    ASSERT_EQ(device.Start(), 0);
    int fd = DeviceOpen("/dev/d", O_RDWR);
    ASSERT_GE(fd, 0);
    int16_t flag = 0;
    errno = 0;
    EXPECT_EQ(DeviceIoctl(fd, 0x80026511, &flag), -1);
    EXPECT_EQ(errno, ENOTTY);
    // The request is counted although it failed.
    EXPECT_EQ(device.IoctlCount(0x80026511), 1U);
    DeviceClose(fd);
}

TEST(FakeDevice, reads_and_writes_are_framed) {
    PlatformRootDir root;
    FakeDevice device("/dev/ser");
    std::vector<uint8_t> written;
    device.OnWrite([&](const std::vector<uint8_t>& bytes) {
        written = bytes;
        // The handler sees all 3 bytes but takes 2, and the caller must get that 2 as its result.
        return 2;  // a short write
    });
    device.OnRead([](size_t max, std::vector<uint8_t>& out) {
        out.assign({'O', 'K', '\r', '\n', 'x'});
        (void)max;
        // Zero means success only; the byte count comes from out, here 5 cut to the 4 requested.
        return 0;
    });
    ASSERT_EQ(device.Start(), 0);
    int fd = DeviceOpen("/dev/ser", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(DeviceWrite(fd, "AT\r", 3), 2);
    EXPECT_EQ(written, (std::vector<uint8_t> {'A', 'T', '\r'}));
    // The driver offers more than asked for: the caller gets what fits.
    char buffer[4] = {};
    EXPECT_EQ(DeviceRead(fd, buffer, sizeof(buffer)), 4);
    // The four bytes fill the buffer and leave no terminator, so the length is given explicitly.
    EXPECT_EQ(std::string(buffer, 4), "OK\r\n");

    // Replaced while the driver is running and the connection open; the next read must already use
    // it.
    device.OnRead([](size_t, std::vector<uint8_t>&) { return -EAGAIN; });
    errno = 0;
    EXPECT_EQ(DeviceRead(fd, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(errno, EAGAIN);
    DeviceClose(fd);
}

TEST(FakeDevice, stopped_driver_fails_requests_instead_of_hanging) {
    PlatformRootDir root;
    FakeDevice device("/dev/s");
    device.OnIoctl([](uint32_t, uint64_t, std::vector<uint8_t>&) { return 0; });
    ASSERT_EQ(device.Start(), 0);
    int fd = DeviceOpen("/dev/s", O_RDWR);
    ASSERT_GE(fd, 0);
    // Stopping closes the driver's end of the open connection, which is what makes the later ioctl
    // fail rather than wait for a reply.
    device.Stop();
    EXPECT_FALSE(root.Exists("dev/s"));
    int16_t flag = 0;
    errno = 0;
    EXPECT_EQ(DeviceIoctl(fd, 0x80026511, &flag), -1);
    EXPECT_EQ(errno, EIO);
    errno = 0;
    EXPECT_EQ(DeviceOpen("/dev/s", O_RDWR), -1);
    // ENOENT and not ENXIO, because Stop removed the socket file as well.
    EXPECT_EQ(errno, ENOENT);
    DeviceClose(fd);
}

TEST(FakeDevice, serves_another_process) {
    PlatformRootDir root;
    FakeDevice device("/dev/ecompass_ctrl");
    device.OnIoctl([](uint32_t code, uint64_t, std::vector<uint8_t>& arg) {
        if (code != 0x80026511) {
            return -EINVAL;
        }
        WriteArgument<int16_t>(arg, 1);
        return 0;
    });
    ASSERT_EQ(device.Start(), 0);
    // Only the calling thread survives in the child, so the driver keeps running in the parent
    // alone and the request really crosses processes.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = DeviceOpen("/dev/ecompass_ctrl", O_RDWR);
        int16_t flag = 0;
        // The child reports through its exit code and leaves by _exit, which skips destructors:
        // its copy of the device would otherwise remove the parent's socket and join a thread it
        // does not have.
        int rc = fd < 0 ? -1 : DeviceIoctl(fd, 0x80026511, &flag);
        ::_exit(rc == 0 && flag == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    auto calls = device.Calls();
    ASSERT_FALSE(calls.empty());
    // The socket reports the peer that connected, so the child's id proves who made the open.
    EXPECT_EQ(calls[0].pid, child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A driver that breaks the framing must not make the caller read or write
// out of bounds: each bad reply gives EIO.
struct BadReply {
    const char* name;
    // Counts the header too, so a value below 24 cuts the header itself short.
    size_t record_size;  // bytes sent back
    uint32_t kind_bits;
    // Put into the header as is, independent of the bytes that really follow.
    uint32_t declared_length;
    bool same_code;
};

void PrintTo(const BadReply& c, std::ostream* os) { *os << c.name; }

class DeviceIoBadReplies : public ::testing::TestWithParam<BadReply> {};

TEST_P(DeviceIoBadReplies, give_eio) {
    const BadReply& c = GetParam();
    PlatformRootDir root;
    std::string path = root.Sub("dev/bad");
    root.MakeDirs("dev");
    int listener = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Listening before the client starts lets its connect succeed even if the thread has not
    // reached accept yet.
    ASSERT_EQ(::listen(listener, 1), 0);

    std::thread driver([&] {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        std::array<uint8_t, devwire::kMaxRecord> in {};
        // The open is answered properly, the ioctl badly.
        for (int round = 0; round < 2; ++round) {
            ssize_t got = ::recv(fd, in.data(), in.size(), 0);
            if (got < static_cast<ssize_t>(sizeof(devwire::Header))) {
                break;
            }
            devwire::Header header;
            std::memcpy(&header, in.data(), sizeof(header));
            devwire::Header reply;
            reply.kind = header.kind | devwire::kReplyBit;
            reply.code = header.code;
            // For the first round this is a bare header with result 0 and length 0, which accepts
            // the open.
            std::vector<uint8_t> out(sizeof(reply));
            if (round == 1) {
                reply.kind = header.kind | c.kind_bits;
                reply.code = c.same_code ? header.code : header.code + 1;
                reply.length = c.declared_length;
                // The filler is non-zero so that a payload byte copied by mistake would show in
                // the zeroed argument.
                out.assign(c.record_size, 0xEE);
            }
            // The short_header row has only 10 bytes of room, so no more than that of the 24-byte
            // header is copied.
            std::memcpy(out.data(), &reply, std::min(out.size(), sizeof(reply)));
            ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
    });
    int fd = DeviceOpen("/dev/bad", O_RDWR);
    ASSERT_GE(fd, 0);
    // Six bytes match the size field of 0x80066531, so a good reply would carry exactly 6.
    std::array<uint8_t, 6> argument {};
    errno = 0;
    EXPECT_EQ(DeviceIoctl(fd, 0x80066531, argument.data()), -1);
    EXPECT_EQ(errno, EIO);
    // A rejected reply must leave the argument untouched, not partly filled.
    EXPECT_EQ(argument, (std::array<uint8_t, 6> {}));
    DeviceClose(fd);
    driver.join();
    ::close(listener);
}

// Rows differ from a good reply in size, length field, reply bit or code. In length_mismatch, 6
// bytes follow a header that declares 600; not_a_reply and other_request have the right size, so
// only the kind or the code gives them away.
INSTANTIATE_TEST_SUITE_P(
    Replies, DeviceIoBadReplies,
    ::testing::Values(BadReply {"short_header", 10, devwire::kReplyBit, 0, true},
                      BadReply {"longer_than_argument", sizeof(devwire::Header) + 64, devwire::kReplyBit, 64, true},
                      BadReply {"partial_argument", sizeof(devwire::Header) + 3, devwire::kReplyBit, 3, true},
                      BadReply {"length_mismatch", sizeof(devwire::Header) + 6, devwire::kReplyBit, 600, true},
                      BadReply {"not_a_reply", sizeof(devwire::Header) + 6, 0, 6, true},
                      BadReply {"other_request", sizeof(devwire::Header) + 6, devwire::kReplyBit, 6, false},
                      BadReply {"oversize_record", devwire::kMaxRecord + 100, devwire::kReplyBit, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The driver side drops callers that break the framing and keeps serving
// the others.
TEST(FakeDevice, drops_malformed_callers_and_keeps_serving) {
    PlatformRootDir root;
    FakeDevice device("/dev/f");
    device.OnIoctl([](uint32_t, uint64_t, std::vector<uint8_t>& arg) {
        WriteArgument<int16_t>(arg, 3);
        return 0;
    });
    ASSERT_EQ(device.Start(), 0);
    const std::vector<std::vector<uint8_t>> bad_records = {
        {1, 2, 3},                           // shorter than a header
        std::vector<uint8_t>(24 + 4, 0),     // kind 0, declared length 0 but 4 bytes follow
    };
    // Each record uses a fresh connection, because the driver closes the one on which it received
    // bad framing.
    for (const auto& record : bad_records) {
        int raw = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        ASSERT_GE(raw, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, device.socket_path().c_str());
        ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::send(raw, record.data(), record.size(), 0), static_cast<ssize_t>(record.size()));
        char byte;
        // Zero is end of stream: the driver closed its end without sending a reply.
        EXPECT_EQ(::recv(raw, &byte, 1, 0), 0);  // dropped
        ::close(raw);
    }
    // An ioctl before the open is refused the same way.
    {
        int raw = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, device.socket_path().c_str());
        ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        devwire::Header header;
        header.kind = static_cast<uint32_t>(devwire::Kind::kIoctl);
        header.code = 0x80026511;
        // A bare header with length 0 is well framed, so this one is refused for its order and not
        // its shape.
        ASSERT_EQ(::send(raw, &header, sizeof(header), 0), static_cast<ssize_t>(sizeof(header)));
        char byte;
        EXPECT_EQ(::recv(raw, &byte, 1, 0), 0);
        ::close(raw);
    }
    // A proper caller comes after the three dropped ones and must still be served by the same
    // thread.
    int fd = DeviceOpen("/dev/f", O_RDWR);
    ASSERT_GE(fd, 0);
    int16_t value = 0;
    EXPECT_EQ(DeviceIoctl(fd, 0x80026511, &value), 0);
    EXPECT_EQ(value, 3);
    DeviceClose(fd);
}

}  // namespace
}  // namespace platform
