/*
 * Tests the serial transport against a pty whose master side plays the modem. The callbacks note
 * what they are given in a Received, and the test thread waits on that before it checks the
 * results. In each test with callbacks the Received is declared before the transport, so it
 * outlives the thread that writes to it.
 */
#include "obrin_log_serial/PvQrxLogSerialInstance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "testsupport/PtyPair.h"
#include "testsupport/TempDir.h"

namespace {

using namespace std::chrono_literals;

// What the read thread delivered, with waits for the test thread.
struct Received {
    // Guards what the callbacks write. stop_from_failure is set before Start and only read from
    // then on, so OnFailure may look at it without the lock.
    std::mutex mutex;
    std::condition_variable changed;
    std::string bytes;
    int failures = 0;
    int blocks = 0;
    // Starts at a number that no test configures, so a match proves that a callback has set it.
    uint8_t processor = 0xff;
    PvQrxLogSerialInstance* stop_from_failure = nullptr;

    // The predicate also covers bytes that came before the wait began, as well as spurious
    // wake-ups. False means that 20 s passed without enough data.
    bool WaitForBytes(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return bytes.size() >= count; });
    }
    bool WaitForFailure() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return failures > 0; });
    }
};

// Adds to what is already there, so the blocks of several runs of one transport end up in a single
// string.
void OnData(uint8_t processor, const uint8_t* data, uint32_t length, void* user) {
    auto* received = static_cast<Received*>(user);
    std::lock_guard<std::mutex> lock(received->mutex);
    received->bytes.append(reinterpret_cast<const char*>(data), length);
    received->processor = processor;
    ++received->blocks;
    received->changed.notify_all();
}

void OnFailure(uint8_t processor, void* user) {
    auto* received = static_cast<Received*>(user);
    // Stop is called here from inside the transport's own callback, so it must return without
    // waiting for that callback to end. It comes before the lock and the count, so a waiter that
    // sees a failure also knows that Stop has returned.
    if (received->stop_from_failure != nullptr) {
        received->stop_from_failure->Stop();
    }
    std::lock_guard<std::mutex> lock(received->mutex);
    ++received->failures;
    received->processor = processor;
    received->changed.notify_all();
}

// Hangs the pty up from the modem's side: the master goes away while the
// descriptor number stays taken, so the pair's own clean-up closes nothing else.
void HangUp(testsupport::PtyPair& pty) {
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    ASSERT_EQ(dup3(null_fd, pty.master_fd(), O_CLOEXEC), pty.master_fd());
    close(null_fd);
}

TEST(PvQrxLogSerialInstance, start_before_configure_fails_and_opens_nothing) {
    PvQrxLogSerialInstance transport;
    EXPECT_FALSE(transport.Start());
    // The prefix shows that processor number 0 applies until Configure sets another.
    EXPECT_EQ(transport.GetLastError(),
              "QRX0: Cannot start logging as the serial port has not been configured yet.");
    EXPECT_FALSE(transport.IsRunning());
    EXPECT_FALSE(transport.Send("x", 1));
}

TEST(PvQrxLogSerialInstance, start_failures_name_their_cause) {
    testsupport::TempDir dir;
    testsupport::PtyPair pty;
    PvQrxLogSerialInstance transport;
    transport.Configure(3, nullptr, "/nonexistent/tty", nullptr, nullptr);
    EXPECT_FALSE(transport.Start());
    // The 2 is ENOENT, the errno of the failed open.
    EXPECT_EQ(transport.GetLastError(),
              "QRX3: Failed (2) to open the serial port '/nonexistent/tty'.");
    const std::string bad_output = dir.Sub("no/such/dir/out.zom");
    // This Configure replaces the first. The port is a working pty now, so only the missing output
    // directory can make Start fail.
    transport.Configure(0, bad_output.c_str(), pty.slave_path().c_str(), nullptr, nullptr);
    EXPECT_FALSE(transport.Start());
    EXPECT_EQ(transport.GetLastError(),
              "QRX0: Failed to open output log file '" + bad_output + "'.");
    EXPECT_FALSE(transport.IsRunning());
}

TEST(PvQrxLogSerialInstance, read_thread_delivers_every_byte_and_copies_them_to_the_file) {
    testsupport::TempDir dir;
    testsupport::PtyPair pty;
    Received received;
    PvQrxLogSerialInstance transport;
    const std::string output = dir.Sub("stream.zom");
    transport.Configure(0, output.c_str(), pty.slave_path().c_str(), OnData, &received);
    ASSERT_TRUE(transport.Start()) << transport.GetLastError();
    EXPECT_TRUE(transport.IsRunning());

    std::string sent;
    for (int block = 0; block < 40; ++block) {
        // Sizes run from 1000 to 2443 bytes, 68860 in all. As 7 is odd, i * 7 + block passes
        // through all 256 byte values, among them control characters that a terminal outside raw
        // mode would swallow or change.
        std::string chunk(1000 + block * 37, '\0');
        for (size_t i = 0; i < chunk.size(); ++i) {
            chunk[i] = static_cast<char>((i * 7 + block) & 0xff);
        }
        ASSERT_TRUE(pty.Write(chunk));
        sent += chunk;
    }
    ASSERT_TRUE(received.WaitForBytes(sent.size()));
    {
        std::lock_guard<std::mutex> lock(received.mutex);
        EXPECT_EQ(received.bytes, sent);
        EXPECT_EQ(received.processor, 0);
    }
    // Counter and file are checked as soon as the callback has delivered the last byte, so both
    // have to be up to date by then.
    EXPECT_EQ(transport.GetBytesReceived(), sent.size());
    EXPECT_EQ(dir.ReadFile("stream.zom"), sent) << "flushed after every block";

    ASSERT_TRUE(transport.Send("to modem", 8));
    EXPECT_EQ(pty.Read(8, 10s), "to modem");
    EXPECT_EQ(transport.GetBytesSent(), 8u);

    EXPECT_TRUE(transport.Stop());
    EXPECT_FALSE(transport.IsRunning());
    EXPECT_FALSE(transport.Send("late", 4));
    EXPECT_EQ(received.failures, 0) << "a stop is no port failure";
}

TEST(PvQrxLogSerialInstance, hang_up_gives_exactly_one_port_failure) {
    testsupport::PtyPair pty;
    Received received;
    PvQrxLogSerialInstance transport;
    transport.Configure(2, pty.slave_path().c_str(), OnData, &received);
    transport.SetPortFailCallback(OnFailure, &received);
    // Has OnFailure stop the transport from within the callback, which must neither hang nor lead
    // to a second report.
    received.stop_from_failure = &transport;
    ASSERT_TRUE(transport.Start()) << transport.GetLastError();
    ASSERT_TRUE(pty.Write("before"));
    ASSERT_TRUE(received.WaitForBytes(6));
    HangUp(pty);
    ASSERT_TRUE(received.WaitForFailure());
    // Give a second report every chance to appear: three more read time-outs.
    std::this_thread::sleep_for(600ms);
    std::lock_guard<std::mutex> lock(received.mutex);
    EXPECT_EQ(received.failures, 1);
    EXPECT_EQ(received.processor, 2);
    EXPECT_FALSE(transport.IsRunning());
}

TEST(PvQrxLogSerialInstance, quiet_port_keeps_the_thread_running) {
    testsupport::PtyPair pty;
    Received received;
    PvQrxLogSerialInstance transport;
    transport.Configure(0, pty.slave_path().c_str(), OnData, &received);
    transport.SetPortFailCallback(OnFailure, &received);
    ASSERT_TRUE(transport.Start());
    // Going by the three time-outs in 600 ms above, this spans about six of them. A read that
    // times out without data must count neither as the end nor as a failure.
    std::this_thread::sleep_for(1200ms);
    EXPECT_TRUE(transport.IsRunning());
    ASSERT_TRUE(pty.Write("late data"));
    EXPECT_TRUE(received.WaitForBytes(9));
    std::lock_guard<std::mutex> lock(received.mutex);
    EXPECT_EQ(received.failures, 0);
}

TEST(PvQrxLogSerialInstance, second_start_restarts_with_fresh_counters) {
    testsupport::PtyPair pty;
    Received received;
    PvQrxLogSerialInstance transport;
    transport.Configure(0, pty.slave_path().c_str(), OnData, &received);
    ASSERT_TRUE(transport.Start());
    ASSERT_TRUE(pty.Write("abc"));
    ASSERT_TRUE(received.WaitForBytes(3));
    ASSERT_TRUE(transport.Send("zz", 2));
    EXPECT_EQ(transport.GetBytesReceived(), 3u);
    // A Start without a Stop before it opens the port anew. The counters go back to 0 while
    // received.bytes keeps its three bytes, so the wait below is for 3 + 4 = 7 although the
    // counter then shows 4.
    ASSERT_TRUE(transport.Start()) << transport.GetLastError();
    EXPECT_EQ(transport.GetBytesReceived(), 0u);
    EXPECT_EQ(transport.GetBytesSent(), 0u);
    ASSERT_TRUE(pty.Write("defg"));
    ASSERT_TRUE(received.WaitForBytes(7));
    EXPECT_EQ(transport.GetBytesReceived(), 4u);
    // Declared after the transport, the lock is released before the transport is destroyed, so a
    // callback still running then could not block on it.
    std::lock_guard<std::mutex> lock(received.mutex);
    EXPECT_EQ(received.bytes, "abcdefg");
}

}  // namespace
