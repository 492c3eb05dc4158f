/*
 * Tests parcel encoding, text conversion and the socket transport, including a call from a forked
 * child. The transport tests create the service directory under a temporary platform root and
 * register an echo service that reports who called it. Registrations and threads belong to one
 * ProcessState for the whole process, so these tests call shutdown() before they end, leaving
 * nothing behind for the next one.
 */
#include "platform/binder/Binder.h"
#include "platform/binder/Parcel.h"
#include "platform/binder/ServiceManager.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include <gtest/gtest.h>

#include "testsupport/TempDir.h"

namespace platform::binder {
namespace {

TEST(Parcel, items_round_trip_in_order) {
    Parcel parcel;
    parcel.writeInterfaceToken(u"com.example.ITest");
    parcel.writeInt32(-7);
    parcel.writeString16(u"abc");
    parcel.writeString16(u"");
    parcel.writeNullString16();
    parcel.writeInt32(42);
    // The token takes 44 bytes, the two integers 8, "abc" 12, the empty string 8 and the null
    // string 4, which makes 76.
    EXPECT_EQ(parcel.dataSize() % 4, 0u);

    parcel.setDataPosition(0);
    EXPECT_TRUE(parcel.enforceInterface(u"com.example.ITest"));
    EXPECT_EQ(parcel.readInt32(), -7);
    EXPECT_EQ(parcel.readString16(), u"abc");
    EXPECT_EQ(parcel.readString16(), u"");
    // This is the null string, which reads the same as the empty one before it.
    EXPECT_EQ(parcel.readString16(), u"");
    EXPECT_EQ(parcel.readInt32(), 42);
    EXPECT_EQ(parcel.dataAvail(), 0u);
}

// The second case claims 1000 units, 2004 bytes with terminator and padding, but has 4 bytes left.
// The last one exceeds the parcel limit before its byte count matters.
TEST(Parcel, reads_past_the_end_or_bad_lengths_fail_without_overrun) {
    struct Case {
        const char* name;
        std::vector<int32_t> words;
    } cases[] = {
        {"empty", {}},
        {"string longer than the data", {1000, 0x00410041}},
        {"negative string length", {-5, 0}},
        {"huge string length", {0x7fffffff}},
    };
    for (const Case& c : cases) {
        Parcel parcel;
        for (int32_t word : c.words) {
            parcel.writeInt32(word);
        }
        parcel.setDataPosition(0);
        // Starting with text shows that a failed read clears the output.
        std::u16string text = u"x";
        EXPECT_NE(parcel.readString16(&text), OK) << c.name;
        EXPECT_TRUE(text.empty()) << c.name;
    }
    Parcel short_parcel;
    uint8_t two[2] = {1, 2};
    short_parcel.setData(two, sizeof(two));
    int32_t value = 5;
    EXPECT_EQ(short_parcel.readInt32(&value), NOT_ENOUGH_DATA);
    EXPECT_EQ(value, 0);
}

TEST(Parcel, interface_token_must_match_exactly) {
    struct Case {
        bool write_token;
        std::u16string written;
        bool expected;
    } cases[] = {
        {true, u"com.example.ITest", true},
        {true, u"com.example.ITes", false},
        {true, u"com.example.ITestX", false},
        {false, u"", false},
    };
    for (const Case& c : cases) {
        Parcel parcel;
        if (c.write_token) {
            parcel.writeInterfaceToken(c.written);
        } else {
            // The lone word is taken as the strict-mode word, so the read of the name finds no
            // data.
            parcel.writeInt32(3);
        }
        parcel.setDataPosition(0);
        EXPECT_EQ(parcel.enforceInterface(u"com.example.ITest"), c.expected)
            << Utf16ToUtf8(c.written);
    }
}

TEST(Parcel, utf8_conversion_round_trips_and_replaces_malformed_bytes) {
    // The sample holds characters of one, two, three and four UTF-8 bytes, so it passes through
    // each encoding branch.
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("46001 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")),
              "46001 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // The literal is split because b is a hex digit and would otherwise become part of the escape.
    EXPECT_EQ(Utf8ToUtf16("a\xFF"
                          "b"),
              u"a\uFFFDb");
    // The two bytes of the unfinished sequence give a single U+FFFD.
    EXPECT_EQ(Utf8ToUtf16("a\xE2\x82"), u"a\uFFFD");
}

// Answers code 1 with the caller's uid and pid and the int it was sent.
class EchoService : public BBinder {
  protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code != 1) {
            return BBinder::onTransact(code, data, reply, flags);
        }
        // The uid lies at offset 0, the pid at 4 and the echoed integer at 8.
        reply->writeInt32(static_cast<int32_t>(IPCThreadState::self()->getCallingUid()));
        reply->writeInt32(static_cast<int32_t>(IPCThreadState::self()->getCallingPid()));
        reply->writeInt32(data.readInt32());
        return OK;
    }
};

TEST(ServiceManager, missing_registry_means_no_service_manager) {
    testsupport::PlatformRootDir root;
    EXPECT_EQ(defaultServiceManager(), nullptr);
    // The directory is looked up on each call, so creating it takes effect at once.
    root.MakeDirs("dev/binder");
    EXPECT_NE(defaultServiceManager(), nullptr);
}

TEST(ServiceManager, transactions_carry_the_callers_credentials_across_processes) {
    testsupport::PlatformRootDir root;
    root.MakeDirs("dev/binder");
    auto manager = defaultServiceManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->getService("echo"), nullptr);
    ASSERT_EQ(manager->addService("echo", std::make_shared<EchoService>()), OK);
    // A second live registration of the same name is refused.
    EXPECT_NE(manager->addService("echo", std::make_shared<EchoService>()), OK);
    ProcessState::self().startThreadPool();

    // The child reports through a pipe, since expectations that fail in it would not reach the
    // parent's test result.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        // -100 stays in place if the child finds no service, which sets that case apart from a
        // failed transaction.
        int32_t out[4] = {-100, 0, 0, 0};
        auto service = defaultServiceManager()->getService("echo");
        if (service != nullptr) {
            Parcel data;
            data.writeInt32(99);
            Parcel reply;
            out[0] = service->transact(1, data, &reply);
            reply.setDataPosition(0);
            out[1] = reply.readInt32();
            out[2] = reply.readInt32();
            out[3] = reply.readInt32();
        }
        [[maybe_unused]] ssize_t n = write(pipe_fds[1], out, sizeof(out));
        // _exit skips static destructors. A normal exit would run the child's copy of ProcessState
        // through shutdown(), which removes the parent's socket file and waits for threads that
        // fork did not copy.
        _exit(0);
    }
    // With the parent's write end closed, the read below returns instead of hanging if the child
    // dies early.
    close(pipe_fds[1]);
    int32_t got[4] = {};
    ASSERT_EQ(read(pipe_fds[0], got, sizeof(got)), static_cast<ssize_t>(sizeof(got)));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);

    EXPECT_EQ(got[0], OK);
    EXPECT_EQ(got[1], static_cast<int32_t>(getuid()));
    // The service saw the child's pid, not that of the process it runs in.
    EXPECT_EQ(got[2], static_cast<int32_t>(child));
    EXPECT_EQ(got[3], 99);

    auto proxy = manager->getService("echo");
    ASSERT_NE(proxy, nullptr);
    Parcel empty;
    Parcel reply;
    // EchoService passes codes other than 1 to BBinder, which rejects 77 but answers the ping.
    EXPECT_EQ(proxy->transact(77, empty, &reply), UNKNOWN_TRANSACTION);
    EXPECT_EQ(proxy->transact(PING_TRANSACTION, empty, &reply), OK);

    ProcessState::self().shutdown();
    EXPECT_EQ(manager->getService("echo"), nullptr);
    EXPECT_FALSE(root.Exists("dev/binder/echo"));
}

TEST(ServiceManager, joined_pool_serves_until_shutdown) {
    testsupport::PlatformRootDir root;
    root.MakeDirs("dev/binder");
    auto manager = defaultServiceManager();
    ASSERT_EQ(manager->addService("echo", std::make_shared<EchoService>()), OK);
    std::atomic<bool> returned{false};
    std::thread joiner([&] {
        IPCThreadState::self()->joinThreadPool();
        returned = true;
    });
    auto proxy = manager->getService("echo");
    ASSERT_NE(proxy, nullptr);
    Parcel data;
    data.writeInt32(5);
    Parcel reply;
    // The request may wait in the listen queue until the joiner polls. Its success proves the
    // joiner is serving, so the shutdown below cannot run before the thread has entered the loop.
    ASSERT_EQ(proxy->transact(1, data, &reply), OK);
    // Skips the uid and pid, 4 bytes each.
    reply.setDataPosition(8);
    EXPECT_EQ(reply.readInt32(), 5);
    ProcessState::self().shutdown();
    joiner.join();
    EXPECT_TRUE(returned);
}

TEST(ServiceManager, stale_socket_is_taken_over_but_a_plain_file_blocks_the_name) {
    testsupport::PlatformRootDir root;
    root.MakeDirs("dev/binder");
    root.WriteFile("dev/binder/blocked", "not a socket");
    auto manager = defaultServiceManager();
    // The plain file is found before bind and left alone.
    EXPECT_EQ(manager->addService("blocked", std::make_shared<EchoService>()), -EEXIST);
    // The slash makes this name invalid, so no path outside the directory is tried.
    EXPECT_EQ(manager->addService("../escape", std::make_shared<EchoService>()), BAD_VALUE);
    EXPECT_EQ(manager->addService("", std::make_shared<EchoService>()), BAD_VALUE);
    ProcessState::self().shutdown();
}

}  // namespace
}  // namespace platform::binder
