/*
 * Tests a named-pipe link end to end by spawning a separate peer process and talking to it over
 * two FIFOs, and tests dispatcher routing on in-memory streams. In the fixture a loop thread runs
 * the server side, and the pipe and handler callbacks record what they see in one mutex-guarded
 * Events object. The test thread starts the link and the peer, sends messages, and blocks on
 * Events until the expected state is reached. Connection restarts are posted to the loop thread,
 * while messages are sent from the test thread, from extra writer threads or from the loop thread
 * itself.
 */
#include "ipc/IpcNamedPipe.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ipc/IpcDispatcher.h"
#include "ipc/SelectManager.h"
#include "ipc/tests/IpcPipePeerProtocol.h"
#include "ipc/tests/IpcTestLog.h"
#include "testsupport/TempDir.h"

extern char** environ;

namespace velmora {
namespace {

// Upper bound for one wait in Events::WaitFor. A condition that becomes true early ends the wait
// at once, so the full time is spent only by a failing test.
constexpr auto kWait = std::chrono::seconds(30);

// What the server side saw, shared between the loop thread and the test.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    int established = 0;
    int closed_by_peer = 0;
    std::vector<int> hello_pids;
    std::vector<std::pair<int, std::string>> echoes;
    std::vector<std::tuple<int, int, bool>> blocks;
    int malformed = 0;

    // Returns the last value of `done`, so false means that the time ran out. `done` runs with the
    // mutex held: it may read the fields directly, but calling Update from it would lock the same
    // mutex twice.
    bool WaitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait, done);
    }
    // Applies `change` under the mutex and notifies after releasing it, so a woken waiter does not
    // run straight into a lock that is still held. Changes made without this call could leave
    // WaitFor asleep until its time-out.
    template <typename F>
    void Update(F change) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            change();
        }
        changed.notify_all();
    }
};

class ServerPipe : public IpcNamedPipe {
  public:
    explicit ServerPipe(Events* events) : IpcNamedPipe("TEST", "PEER"), events_(events) {}
    void OnIpcConnectionEstablished() override {
        events_->Update([&] { ++events_->established; });
    }
    void OnConnectionClosedByPeer() override {
        events_->Update([&] { ++events_->closed_by_peer; });
        // The override only adds counting; the base class must still run so that the link's own
        // reaction to the close takes place.
        IpcNamedPipe::OnConnectionClosedByPeer();
    }

  private:
    Events* events_;
};

// Decodes the peer's replies. Fields are read in the order in which PeerHandler writes them, and a
// message is recorded only once Complete() has accepted it; a rejected or unknown one raises
// `malformed`, which several tests expect to stay 0.
class ServerHandler : public IpcMessageHandler {
  public:
    explicit ServerHandler(Events* events) : events_(events) {}
    void HandleIncomingMessage(IpcIncomingMessage& message) override {
        switch (message.message_id()) {
            case kPeerHello: {
                int32_t pid = 0;
                // The result of a single read is not looked at; Complete() judges the message as a
                // whole, and the initial 0 is never recorded for a rejected one.
                message.ReadInt(&pid);
                if (Complete(message)) {
                    events_->Update([&] { events_->hello_pids.push_back(pid); });
                }
                return;
            }
            case kPeerEchoReply: {
                int32_t sequence = 0;
                message.ReadInt(&sequence);
                const char* text = message.ReadString();
                if (Complete(message)) {
                    events_->Update([&] {
                        // The text is copied into a std::string before the handler returns, so the
                        // record does not depend on the message's storage. A null pointer becomes
                        // "(null)" because a std::string must not be built from null, and because
                        // it then stays distinct from the empty string that one test sends.
                        events_->echoes.emplace_back(sequence, text != nullptr ? text : "(null)");
                    });
                }
                return;
            }
            case kPeerBlockReply: {
                int32_t writer = 0;
                int32_t sequence = 0;
                bool whole = false;
                message.ReadInt(&writer);
                message.ReadInt(&sequence);
                message.ReadBool(&whole);
                if (Complete(message)) {
                    events_->Update([&] { events_->blocks.emplace_back(writer, sequence, whole); });
                }
                return;
            }
            default:
                events_->Update([&] { ++events_->malformed; });
        }
    }

  private:
    bool Complete(IpcIncomingMessage& message) {
        if (message.ReadCompleted()) {
            return true;
        }
        events_->Update([&] { ++events_->malformed; });
        return false;
    }
    Events* events_;
};

// Lets any callable travel through SelectManager::SendMessage, which takes message objects, so
// that it runs on the loop's thread.
class FunctionMessage : public IMessage {
  public:
    explicit FunctionMessage(std::function<void()> function) : function_(std::move(function)) {}
    void Execute() override { function_(); }

  private:
    std::function<void()> function_;
};

// Starts the peer program with the two FIFO paths in the same order as the server's Init gets
// them; which side is which is told by the bool passed to Init, not by swapping paths. The local
// copy of the program name supplies the writable char* that argv needs, and the array ends with
// the null that posix_spawn requires.
pid_t SpawnPeer(const std::string& path1, const std::string& path2) {
    std::string program = IPC_PIPE_PEER_PATH;
    char* argv[] = {program.data(), const_cast<char*>(path1.c_str()),
                    const_cast<char*>(path2.c_str()), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    return pid;
}

// Blocks until the process has ended and reaps it. The raw status is returned for the WIFEXITED
// and WIFSIGNALED macros. Callers then use ForgetPeer, since the pid may be given to another
// process once it is reaped.
int WaitExit(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status;
}

// A server-side link whose loop runs on its own thread.
class NamedPipeFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // A write to a FIFO whose reader is gone raises SIGPIPE, which would end the test process
        // by default; ignored, the write fails with an error instead.
        signal(SIGPIPE, SIG_IGN);
        path1_ = dir_.Sub("to_server");
        path2_ = dir_.Sub("to_client");
        ASSERT_EQ(loop_.Init(), 0);
        pipe_ = std::make_unique<ServerPipe>(&events_);
        ASSERT_EQ(pipe_->Init(path1_.c_str(), path2_.c_str(), true, &loop_), 0);
        ASSERT_EQ(dispatcher_.Init(pipe_.get()), 0);
        ASSERT_EQ(dispatcher_.SetMessageHandler(kPeerServerId, &handler_), 0);
        // Started last, so the loop thread finds the pipe, the dispatcher and the handler fully
        // set up. It looks at stop_ only between passes, and a pass may block for as long as
        // nothing happens.
        runner_ = std::thread([this] {
            while (!stop_.load()) {
                loop_.PerformOneWaitAndProcess();
            }
        });
    }

    void TearDown() override {
        for (pid_t pid : peers_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // The flag must be set before the wake-up. In the other order the loop could use up the
        // wake-up, still read false and block again, and join() would never return.
        stop_ = true;
        loop_.Wakeup();
        runner_.join();
        // Destroyed only after the join, when no pass can use the pipe any more, and while loop_
        // still exists. Left to the destructor, it would go after dispatcher_ and handler_,
        // because members are destroyed in reverse order of declaration.
        pipe_.reset();
    }

    // Only posts the function and returns, possibly before it has run, so whatever it captures by
    // reference must outlive the call.
    void OnLoop(std::function<void()> function) {
        loop_.SendMessage(std::make_unique<FunctionMessage>(std::move(function)));
    }
    void Restart() {
        OnLoop([this] { pipe_->RestartConnection(); });
    }
    pid_t StartPeer() {
        const pid_t pid = SpawnPeer(path1_, path2_);
        // Recorded at once so that TearDown kills and reaps the peer even when a failed assertion
        // leaves the test early.
        peers_.push_back(pid);
        return pid;
    }
    void ForgetPeer(pid_t pid) { std::erase(peers_, pid); }
    void Echo(int sequence, const char* text) {
        IpcOutgoingMessage message(pipe_.get(), kPeerServerId, kPeerEcho);
        message.WriteInt(sequence);
        message.WriteString(text);
        EXPECT_EQ(message.Send(), 0);
    }

    testsupport::TempDir dir_;
    std::string path1_;
    std::string path2_;
    Events events_;
    SelectManager loop_{"TestServerLoop"};
    std::unique_ptr<ServerPipe> pipe_;
    IpcDispatcher dispatcher_;
    ServerHandler handler_{&events_};
    std::atomic<bool> stop_{false};
    std::thread runner_;
    std::vector<pid_t> peers_;
};

TEST_F(NamedPipeFixture, server_first_then_peer_meet_and_exchange_messages) {
    // Existing FIFOs with another mode are reused with their mode reset.
    ASSERT_EQ(mknod(path1_.c_str(), S_IFIFO | 0600, 0), 0);
    ASSERT_EQ(mknod(path2_.c_str(), S_IFIFO | 0644, 0), 0);
    Restart();
    // Gives the server time to be waiting before the peer starts. It makes that order likely; the
    // checks below do not depend on it.
    usleep(20 * 1000);
    const pid_t peer = StartPeer();
    ASSERT_TRUE(events_.WaitFor(
        [&] { return events_.established == 1 && events_.hello_pids.size() == 1; }));
    EXPECT_EQ(events_.hello_pids[0], peer);
    Echo(1, "first");
    Echo(2, "");
    Echo(3, "third");
    ASSERT_TRUE(events_.WaitFor([&] { return events_.echoes.size() == 3; }));
    EXPECT_EQ(events_.echoes,
              (std::vector<std::pair<int, std::string>>{{1, "first"}, {2, ""}, {3, "third"}}));
    for (const std::string& path : {path1_, path2_}) {
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        // Can come only from a mode reset, since the FIFOs were made with 0600 and 0644 above and
        // a umask only takes bits away.
        EXPECT_EQ(info.st_mode & 0777, 0660u) << path;
    }
    EXPECT_EQ(events_.malformed, 0);
}

TEST_F(NamedPipeFixture, peer_first_then_server_meet) {
    const pid_t peer = StartPeer();
    // The peer makes the first FIFO and waits in open() for the server.
    struct stat info {};
    // Polls for up to 3000 steps of 1 ms, at least three seconds. If the FIFO never appears,
    // `info` is still all zero and the S_ISFIFO assertion below fails.
    for (int i = 0; i < 3000 && stat(path1_.c_str(), &info) != 0; ++i) {
        usleep(1000);
    }
    ASSERT_TRUE(S_ISFIFO(info.st_mode));
    // The FIFO exists slightly before the peer gets to opening it; the pause lets it reach that
    // wait.
    usleep(20 * 1000);
    Restart();
    ASSERT_TRUE(events_.WaitFor([&] { return events_.hello_pids.size() == 1; }));
    EXPECT_EQ(events_.hello_pids[0], peer);
    Echo(7, "late server");
    ASSERT_TRUE(events_.WaitFor([&] { return events_.echoes.size() == 1; }));
    EXPECT_EQ(events_.echoes[0].second, "late server");
}

TEST_F(NamedPipeFixture, killed_peer_is_noticed_once_and_the_next_peer_is_met) {
    Restart();
    const pid_t first = StartPeer();
    ASSERT_TRUE(events_.WaitFor([&] { return events_.hello_pids.size() == 1; }));
    ASSERT_EQ(kill(first, SIGKILL), 0);
    // Once the process is reaped its descriptors are closed, so from here on the server can notice
    // the end of the stream.
    const int status = WaitExit(first);
    ForgetPeer(first);
    EXPECT_TRUE(WIFSIGNALED(status));
    // The close must be seen before the next peer starts, so that the two connections do not
    // overlap in the counts.
    ASSERT_TRUE(events_.WaitFor([&] { return events_.closed_by_peer >= 1; }));
    const pid_t second = StartPeer();
    ASSERT_TRUE(events_.WaitFor(
        [&] { return events_.established == 2 && events_.hello_pids.size() == 2; }));
    EXPECT_EQ(events_.hello_pids[1], second);
    Echo(11, "second peer");
    ASSERT_TRUE(events_.WaitFor([&] { return events_.echoes.size() == 1; }));
    // The loop thread is still running, so the final values are compared under the lock. A total
    // of exactly 1 shows that the one death was not reported a second time while the new peer
    // connected.
    std::lock_guard<std::mutex> lock(events_.mutex);
    EXPECT_EQ(events_.closed_by_peer, 1);
    EXPECT_EQ(events_.echoes[0], (std::pair<int, std::string>{11, "second peer"}));
}

TEST_F(NamedPipeFixture, two_writer_threads_deliver_whole_messages_in_their_order) {
    Restart();
    StartPeer();
    ASSERT_TRUE(events_.WaitFor([&] { return events_.hello_pids.size() == 1; }));
    constexpr int kPerWriter = 15;
    auto write_blocks = [&](int writer) {
        std::vector<uint8_t> block(kPeerBlockSize);
        for (int sequence = 0; sequence < kPerWriter; ++sequence) {
            for (size_t i = 0; i < block.size(); ++i) {
                // The pattern tells the writers apart: at sequence 0 and index 0 it is 131 for
                // writer 1 and 262, cut to a byte as 6, for writer 2. Bytes mixed in from the
                // other thread's message therefore fail the peer's comparison.
                block[i] = PeerBlockByte(writer, sequence, i);
            }
            IpcOutgoingMessage message(pipe_.get(), kPeerServerId, kPeerBlock);
            message.WriteInt(writer);
            message.WriteInt(sequence);
            message.WriteBytes(block.data(), block.size());
            EXPECT_EQ(message.Send(), 0);
        }
    };
    std::thread first(write_blocks, 1);
    std::thread second(write_blocks, 2);
    first.join();
    second.join();
    ASSERT_TRUE(events_.WaitFor([&] { return events_.blocks.size() == 2 * kPerWriter; }));
    std::map<int, int> next_sequence;
    for (const auto& [writer, sequence, whole] : events_.blocks) {
        EXPECT_TRUE(whole) << writer << "/" << sequence;
        // Each writer's counter starts at 0 through the map's default. Replies of the two writers
        // may mix freely: 1/0, 2/0, 1/1 passes, while 1/1 before 1/0 fails.
        EXPECT_EQ(sequence, next_sequence[writer]++) << writer;
    }
    EXPECT_EQ(events_.malformed, 0);
}

// Written on the loop's thread the echoes reach the pipe back to back, so
// the peer reads several in one go; each must still be handled, in order,
// without waiting for more bytes.
TEST_F(NamedPipeFixture, a_burst_written_on_the_loop_thread_is_answered_whole_and_in_order) {
    Restart();
    StartPeer();
    ASSERT_TRUE(events_.WaitFor([&] { return events_.hello_pids.size() == 1; }));
    constexpr int kBurst = 60;
    OnLoop([this] {
        for (int sequence = 0; sequence < kBurst; ++sequence) {
            Echo(sequence, sequence % 2 == 0 ? "even" : "odd");
        }
    });
    ASSERT_TRUE(events_.WaitFor([&] { return events_.echoes.size() == kBurst; }));
    for (int sequence = 0; sequence < kBurst; ++sequence) {
        EXPECT_EQ(events_.echoes[sequence],
                  (std::pair<int, std::string>{sequence, sequence % 2 == 0 ? "even" : "odd"}));
    }
    EXPECT_EQ(events_.malformed, 0);
}

TEST_F(NamedPipeFixture, a_peer_that_quits_lets_the_server_wait_for_the_next) {
    Restart();
    const pid_t peer = StartPeer();
    ASSERT_TRUE(events_.WaitFor([&] { return events_.hello_pids.size() == 1; }));
    IpcOutgoingMessage quit(pipe_.get(), kPeerServerId, kPeerQuit);
    ASSERT_EQ(quit.Send(), 0);
    const int status = WaitExit(peer);
    ForgetPeer(peer);
    // Exit status 0 shows that the peer took the quit message as such; it leaves with 3 for a
    // broken echo and 4 for an unknown id.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(events_.WaitFor([&] { return events_.closed_by_peer == 1; }));
    // Torn down while the new opener waits for a peer that never comes.
}

TEST(IpcNamedPipe, write_before_the_link_is_open_fails_without_posting) {
    // Declared first and so destroyed last, which keeps the capture in place while the loop and
    // the pipe are torn down.
    testing::CapturedIpcLog log;
    testsupport::TempDir dir;
    SelectManager loop("TestLoop");
    ASSERT_EQ(loop.Init(), 0);
    IpcNamedPipe pipe("TEST", "PEER");
    // RestartConnection is not called after this, so the link is set up but never opened.
    ASSERT_EQ(pipe.Init(dir.Sub("a").c_str(), dir.Sub("b").c_str(), true, &loop), 0);
    const char data[] = "data";
    EXPECT_EQ(pipe.WriteData(data, sizeof(data)), -1);
    EXPECT_EQ(log.Count("TEST: Cannot communicate (write) with a PEER"), 1);
    // Nothing was posted: a pass with a wake-up sees only the wake-up.
    loop.Wakeup();
    loop.PerformOneWaitAndProcess();
    EXPECT_EQ(log.Count("IPC Communication Error"), 0);
}

class CountingHandler : public IpcMessageHandler {
  public:
    void HandleIncomingMessage(IpcIncomingMessage& message) override {
        server_ids.push_back(message.server_id());
    }
    std::vector<int> server_ids;
};

// An in-memory byte queue that serves as both ends of a stream. Writes append at the back, and
// reads take from the front and remove what they took, so a message sent into it can be received
// from it. A read returns 0 for success even when it got fewer bytes than asked for, or none.
class BytesStream : public IStreamIn, public IStreamOut {
  public:
    int WriteData(const void* data, size_t length) override {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(data),
                     static_cast<const uint8_t*>(data) + length);
        return 0;
    }
    int ReadData(void* buffer, size_t size, size_t* got) override {
        *got = std::min(size, bytes.size());
        memcpy(buffer, bytes.data(), *got);
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(*got));
        return 0;
    }
    std::vector<uint8_t> bytes;
};

TEST(IpcDispatcher, routes_by_server_id_and_drops_the_rest) {
    testing::CapturedIpcLog log;
    IpcDispatcher dispatcher;
    CountingHandler zero, ten;
    EXPECT_EQ(dispatcher.SetMessageHandler(0, &zero), 0);
    EXPECT_EQ(dispatcher.SetMessageHandler(10, &ten), 0);
    EXPECT_EQ(dispatcher.SetMessageHandler(11, &ten), -1);
    EXPECT_EQ(log.Count("Out of range error in IpcDispatcher::SetMessageHandler(serverId=11, ...)"),
              1);
    EXPECT_EQ(dispatcher.GetMessageHandler(11), nullptr);
    EXPECT_EQ(log.Count("Out of range error in IpcDispatcher::GetMessageHandler(serverId=11)"), 1);
    // Ids 0 and 10 have handlers; 11 was refused one, and 3 and -1 never had one, which gives the
    // three logged errors below. A new stream for each id keeps one message's bytes out of the
    // next.
    for (int server_id : {0, 10, 11, 3, -1}) {
        BytesStream stream;
        IpcOutgoingMessage out(&stream, server_id, 1);
        ASSERT_EQ(out.Send(), 0);
        IpcIncomingMessage in;
        in.Receive(&stream);
        ASSERT_TRUE(in.IsComplete());
        dispatcher.HandleIncomingMessage(in);
    }
    EXPECT_EQ(zero.server_ids, std::vector<int>{0});
    EXPECT_EQ(ten.server_ids, std::vector<int>{10});
    EXPECT_EQ(log.Count("IPC Communication Error"), 3);
}

}  // namespace
}  // namespace velmora
