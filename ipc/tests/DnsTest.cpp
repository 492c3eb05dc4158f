/*
 * Drives a Dns resolver through a real SelectManager loop that runs only while a test pumps it, so
 * requests stay queued until then. A test binds the resolver to the loop, sets a name, asks for
 * the address and pumps until the listener has recorded an answer. Cache age is steered by a fake
 * clock, and the captured log shows whether a lookup was made, reused or dropped. The later tests
 * destroy the resolver at awkward moments and check that nothing still in flight reaches a
 * listener.
 */
#include "ipc/Dns.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "ipc/IpcHost.h"
#include "ipc/SelectManager.h"
#include "ipc/tests/IpcTestLog.h"
#include "ipc/tests/IpcTestLoop.h"

namespace velmora {
namespace {

// Atomic because lookups run on a thread of their own while the test advances the value. It moves
// only when a test changes it.
std::atomic<uint32_t> g_clock_ms{100000};
uint32_t FakeClock() {
    return g_clock_ms.load();
}

class Answers : public IDnsEvents {
  public:
    struct Answer {
        bool resolved;
        std::string dotted;
        int port;
        bool inside_handling;
    };
    // A null address is how a failed lookup is reported; the record then keeps an empty text and
    // port 0. The address is turned into text here, so the record does not depend on the pointer
    // after the callback. The port is converted to host order to compare with the number given to
    // SetFqdn.
    void OnResolved(IDns*, const DnsAddress* address) override {
        Answer answer{address != nullptr, "", 0, handling};
        if (address != nullptr) {
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &address->address.sin_addr, text, sizeof(text));
            answer.dotted = text;
            answer.port = ntohs(address->address.sin_port);
        }
        answers.push_back(answer);
    }
    std::vector<Answer> answers;
    bool handling = false;
};

class DnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock is a global that tests advance, so each test has to start it again from the
        // same value.
        g_clock_ms = 100000;
        IpcSetClockForTest(&FakeClock);
        ASSERT_EQ(loop_.Init(), 0);
        ASSERT_EQ(loop_.AddSelectHandler(&ticker_), 0);
        ASSERT_EQ(dns_.Init(&loop_), 0);
    }
    void TearDown() override { IpcSetClockForTest(nullptr); }
    // The count is cumulative, as answers are not cleared between requests: the second request of
    // a test waits for 2.
    bool WaitForAnswers(size_t count) {
        return testing::PumpUntil(loop_, [&] { return answers_.answers.size() >= count; });
    }

    // Members are destroyed in reverse order, so the resolver goes before the loop it is bound to,
    // and the loop before the ticker registered with it by address.
    testing::CapturedIpcLog log_;
    testing::LoopTicker ticker_;
    SelectManager loop_{"DnsLoop"};
    Dns dns_;
    Answers answers_;
};

TEST_F(DnsTest, a_name_under_invalid_resolves_to_nothing) {
    for (const char* name : {"gps-server.invalid", "INVALID", "deep.name.Invalid."}) {
        // A new resolver for each spelling, so no name can be answered from what an earlier one
        // left behind.
        Dns dns;
        ASSERT_EQ(dns.Init(&loop_), 0);
        Answers answers;
        ASSERT_EQ(dns.SetFqdn(name, 7275), 0);
        ASSERT_EQ(dns.Resolve(&answers), 0);
        ASSERT_TRUE(testing::PumpUntil(loop_, [&] { return !answers.answers.empty(); })) << name;
        EXPECT_FALSE(answers.answers[0].resolved) << name;
        EXPECT_FALSE(dns.cached());
    }
}

TEST_F(DnsTest, a_second_lookup_within_600_s_is_answered_from_the_cache) {
    ASSERT_EQ(dns_.SetFqdn("localhost", 7275), 0);
    ASSERT_EQ(dns_.Resolve(&answers_), 0);
    ASSERT_TRUE(WaitForAnswers(1));
    EXPECT_TRUE(answers_.answers[0].resolved);
    EXPECT_EQ(answers_.answers[0].dotted, "127.0.0.1");
    EXPECT_EQ(answers_.answers[0].port, 7275);
    EXPECT_EQ(log_.Count("Using getaddrinfo() to lookup DNS name localhost:7275."), 1);

    // Exactly the age limit still counts as fresh; the next test adds one millisecond more and
    // gets a refresh.
    g_clock_ms += kDnsCacheAgeLimitMs;
    ASSERT_EQ(dns_.Resolve(&answers_), 0);
    ASSERT_TRUE(WaitForAnswers(2));
    EXPECT_FALSE(dns_.lookup_running()) << "answered while handling the request, without a lookup";
    EXPECT_EQ(answers_.answers[1].dotted, "127.0.0.1");
    EXPECT_EQ(log_.Count("Using getaddrinfo()"), 1) << "no new lookup";
}

TEST_F(DnsTest, an_old_answer_is_given_and_refreshed_in_the_background) {
    ASSERT_EQ(dns_.SetFqdn("localhost", 80), 0);
    ASSERT_EQ(dns_.Resolve(&answers_), 0);
    ASSERT_TRUE(WaitForAnswers(1));
    g_clock_ms += kDnsCacheAgeLimitMs + 1;
    ASSERT_EQ(dns_.Resolve(&answers_), 0);
    ASSERT_TRUE(WaitForAnswers(2));
    EXPECT_TRUE(answers_.answers[1].resolved);
    // The old address was delivered although the refresh had not finished, so the caller did not
    // wait for it.
    EXPECT_TRUE(dns_.lookup_running());
    ASSERT_TRUE(testing::PumpUntil(loop_, [&] { return !dns_.lookup_running(); }));
    EXPECT_EQ(log_.Count("Using getaddrinfo()"), 2);
    EXPECT_EQ(answers_.answers.size(), 2u)
        << "the refresh answers nobody: the listener was answered and forgotten";
    EXPECT_TRUE(dns_.cached());
    // Fresh again: the next request needs no lookup.
    ASSERT_EQ(dns_.Resolve(&answers_), 0);
    ASSERT_TRUE(WaitForAnswers(3));
    EXPECT_FALSE(dns_.lookup_running());
    EXPECT_EQ(log_.Count("Using getaddrinfo()"), 2);
}

TEST_F(DnsTest, a_result_for_a_replaced_name_is_not_used) {
    // Setting a name starts a lookup without any Resolve call, so this name produces a result too,
    // after it has been replaced.
    ASSERT_EQ(dns_.SetFqdn("old-name.invalid", 1), 0);
    ASSERT_EQ(dns_.SetFqdn("localhost", 2), 0);
    ASSERT_EQ(dns_.Resolve(&answers_), 0);
    ASSERT_TRUE(WaitForAnswers(1));
    EXPECT_TRUE(answers_.answers[0].resolved);
    EXPECT_EQ(answers_.answers[0].port, 2);
    ASSERT_TRUE(testing::PumpUntil(loop_, [&] {
        return log_.Count("DNS Name was resolved but not used: old-name.invalid:1") == 1;
    }));
}

TEST_F(DnsTest, set_up_errors) {
    EXPECT_EQ(dns_.Init(&loop_), -1);
    EXPECT_EQ(log_.Count("Dns instance is already initialized"), 1);
    Dns unbound;
    EXPECT_EQ(unbound.SetFqdn("localhost", 1), -1);
    EXPECT_EQ(unbound.Resolve(&answers_), -1);
    // One entry for each of the two refused calls above.
    EXPECT_EQ(log_.Count("Dns instance is not initialized"), 2);
}

// On Linux this directory has one entry per thread of the process, so equal counts before and
// after show that no thread was left over.
size_t ThreadCount() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

TEST_F(DnsTest, destroying_it_during_a_lookup_waits_for_the_thread) {
    const size_t threads_before = ThreadCount();
    auto dns = std::make_unique<Dns>();
    ASSERT_EQ(dns->Init(&loop_), 0);
    ASSERT_EQ(dns->SetFqdn("localhost", 3), 0);
    // Pumping stops as soon as the lookup has started, so the reset below meets a thread in use.
    ASSERT_TRUE(testing::PumpUntil(loop_, [&] { return dns->lookup_running(); }));
    dns.reset();
    EXPECT_EQ(ThreadCount(), threads_before) << "the lookup thread has ended";
    // Its answer was posted to the loop before the thread ended; it must
    // reach nobody now that the resolver is gone.
    ASSERT_TRUE(testing::PumpUntil(
        loop_, [&] { return log_.Count("DNS message 2 for a destroyed resolver dropped") == 1; }));
    EXPECT_EQ(log_.Count("Dns: answering"), 0);
}

TEST_F(DnsTest, a_request_still_queued_when_it_is_destroyed_reaches_nobody) {
    auto dns = std::make_unique<Dns>();
    ASSERT_EQ(dns->Init(&loop_), 0);
    ASSERT_EQ(dns->SetFqdn("localhost", 4), 0);
    ASSERT_EQ(dns->Resolve(&answers_), 0);
    // The loop has not been pumped since Init, so the name request and the resolve request are
    // both still queued; these are the 2 dropped messages awaited below.
    dns.reset();
    // A resolver made now may take the old one's place in memory; the old
    // requests are still not its own.
    Dns successor;
    ASSERT_EQ(successor.Init(&loop_), 0);
    ASSERT_TRUE(testing::PumpUntil(
        loop_, [&] { return log_.Count("for a destroyed resolver dropped") == 2; }));
    EXPECT_EQ(log_.Count("Using getaddrinfo()"), 0);
    EXPECT_TRUE(answers_.answers.empty());
    EXPECT_FALSE(successor.lookup_running());
}

// Runs in the child process of the death test, so it builds its own loop and resolver in place of
// the fixture. The first listener is still waiting when the second request is handled, which must
// end the process within these rounds; returning normally fails the test.
void ResolveTwiceWithTwoListeners() {
    SelectManager loop("DnsLoop");
    loop.Init();
    Dns dns;
    dns.Init(&loop);
    Answers first;
    Answers second;
    dns.SetFqdn("slow.invalid", 1);
    dns.Resolve(&first);
    dns.Resolve(&second);
    for (int i = 0; i < 3; ++i) {
        loop.PerformOneWaitAndProcess();
    }
}

TEST(DnsDeathTest, a_second_waiting_listener_stops_the_process) {
    EXPECT_DEATH(ResolveTwiceWithTwoListeners(), "m_pDnsEvents");
}

}  // namespace
}  // namespace velmora
