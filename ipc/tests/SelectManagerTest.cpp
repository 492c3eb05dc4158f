/*
 * Drives the select loop one pass at a time and checks which handlers and posted messages each
 * pass serves. Small fake handlers ask for a time-out or a descriptor and record how they are
 * called, and most cases run the loop on the test's own thread so that results can be read between
 * passes. A pass with nothing due blocks, so each case arranges a time-out, a wake-up, a message
 * or a ready descriptor first. The last cases go below the loop, to its message queue and the pipe
 * under it.
 */
#include "ipc/SelectManager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ipc/tests/IpcTestLog.h"

namespace velmora {
namespace {

// Notes its value and the running thread when executed. `alive` counts existing instances, so a
// test can tell that the loop deleted a message, whether it ran or not. The vectors need no lock
// because only the thread that runs the loop touches them.
class Recorder : public IMessage {
  public:
    Recorder(std::vector<int>* order, std::vector<pthread_t>* threads, std::atomic<int>* alive,
             int value)
        : order_(order), threads_(threads), alive_(alive), value_(value) {
        ++*alive_;
    }
    ~Recorder() override { --*alive_; }
    void Execute() override {
        order_->push_back(value_);
        threads_->push_back(pthread_self());
    }

  private:
    std::vector<int>* order_;
    std::vector<pthread_t>* threads_;
    std::atomic<int>* alive_;
    int value_;
};

// Asks for a time-out only and counts its calls.
class TimeoutHandler : public ISelectHandler {
  public:
    explicit TimeoutHandler(int timeout_ms) : timeout_ms_(timeout_ms) {}
    void ProvideFdListForSelect(IFdList& list) override {
        // A negative value adds nothing to the list: the handler is registered but gives the pass
        // no reason to call it.
        if (timeout_ms_ >= 0) {
            list.Add(-1, false, false, false, timeout_ms_, this);
        }
    }
    void OnSelect(int fd, bool readable, bool writable, bool error, void* user_data) override {
        ++calls;
        last_fd = fd;
        any_flag = readable || writable || error;
        last_user_data = user_data;
    }
    int calls = 0;
    // This and `any_flag` start with the opposite of what a time-out call delivers (-1 and false),
    // so a handler that was never called cannot pass the checks.
    int last_fd = 0;
    bool any_flag = true;
    void* last_user_data = nullptr;

  private:
    int timeout_ms_;
};

TEST(SelectManager, messages_posted_from_another_thread_run_on_the_loop_thread_in_order) {
    SelectManager loop("TestLoop");
    ASSERT_EQ(loop.Init(), 0);
    std::vector<int> order;
    std::vector<pthread_t> threads;
    std::atomic<int> alive{0};
    constexpr int kCount = 200;
    std::thread poster([&] {
        for (int i = 0; i < kCount; ++i) {
            loop.SendMessage(std::make_unique<Recorder>(&order, &threads, &alive, i));
        }
    });
    poster.join();
    // Stops as soon as the last message has run. One more pass would find the queue empty, and
    // with no time-out asked for it would block.
    for (int pass = 0; pass < 10 * kCount && static_cast<int>(order.size()) < kCount; ++pass) {
        loop.PerformOneWaitAndProcess();
    }
    ASSERT_EQ(order.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_TRUE(pthread_equal(threads[i], pthread_self()));
    }
    EXPECT_EQ(alive.load(), 0) << "every message is deleted after it ran";
}

TEST(SelectManager, blocked_loop_wakes_for_a_wakeup_and_calls_no_other_handler) {
    SelectManager loop("TestLoop");
    ASSERT_EQ(loop.Init(), 0);
    TimeoutHandler silent(-1);
    ASSERT_EQ(loop.AddSelectHandler(&silent), 0);
    // Atomic because the test reads it while the runner thread may still be inside its pass.
    std::atomic<bool> returned{false};
    std::thread runner([&] {
        loop.PerformOneWaitAndProcess();
        returned = true;
    });
    // The loop has nothing to wait for but its queue; it stays blocked until
    // the wake-up arrives (no time-out of its own would end the wait).
    usleep(50 * 1000);
    EXPECT_FALSE(returned.load());
    loop.Wakeup();
    runner.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(silent.calls, 0);
}

TEST(SelectManager, a_time_out_pass_calls_every_handler_that_asked_for_one) {
    SelectManager loop("TestLoop");
    ASSERT_EQ(loop.Init(), 0);
    TimeoutHandler slow(50);
    TimeoutHandler fast(10);
    TimeoutHandler none(-1);
    ASSERT_EQ(loop.AddSelectHandler(&slow), 0);
    ASSERT_EQ(loop.AddSelectHandler(&fast), 0);
    ASSERT_EQ(loop.AddSelectHandler(&none), 0);
    // One pass serves both requests, 50 ms and 10 ms, while the handler that asked for nothing is
    // left out although it is registered.
    loop.PerformOneWaitAndProcess();
    EXPECT_EQ(slow.calls, 1);
    EXPECT_EQ(fast.calls, 1);
    EXPECT_EQ(none.calls, 0);
    // A time-out call is recognised by descriptor -1 with no flag set; the user data given to Add
    // still comes back.
    EXPECT_EQ(fast.last_fd, -1);
    EXPECT_FALSE(fast.any_flag);
    EXPECT_EQ(fast.last_user_data, &fast);
}

TEST(SelectManager, time_out_only_handlers_are_skipped_when_a_descriptor_fired) {
    SelectManager loop("TestLoop");
    ASSERT_EQ(loop.Init(), 0);
    TimeoutHandler waiting(0);
    ASSERT_EQ(loop.AddSelectHandler(&waiting), 0);
    // The wake-up makes the queue's descriptor ready before the pass, so that pass counts as a
    // descriptor pass even though the handler's time-out is 0. The pass after it finds the queue
    // empty, times out at once and calls the handler.
    loop.Wakeup();
    loop.PerformOneWaitAndProcess();
    EXPECT_EQ(waiting.calls, 0);
    loop.PerformOneWaitAndProcess();
    EXPECT_EQ(waiting.calls, 1);
}

TEST(SelectManager, a_handler_is_registered_once) {
    testing::CapturedIpcLog log;
    SelectManager loop("TestLoop");
    ASSERT_EQ(loop.Init(), 0);
    TimeoutHandler handler(0);
    EXPECT_EQ(loop.AddSelectHandler(&handler), 0);
    EXPECT_EQ(loop.AddSelectHandler(&handler), -1);
    // The loop holds one entry of its own, so 2 means that entry plus this handler, and the
    // refused second call added nothing.
    EXPECT_EQ(loop.handler_count(), 2u);
    EXPECT_EQ(
        log.Count("Error in SelectManager::AddSelectHandler: the handler is already registered"),
        1);
    loop.PerformOneWaitAndProcess();
    EXPECT_EQ(handler.calls, 1);
}

// Removes another handler from inside its own call.
class RemovingHandler : public TimeoutHandler {
  public:
    RemovingHandler(SelectManager* loop, ISelectHandler* victim)
        : TimeoutHandler(0), loop_(loop), victim_(victim) {}
    void OnSelect(int fd, bool readable, bool writable, bool error, void* user_data) override {
        TimeoutHandler::OnSelect(fd, readable, writable, error, user_data);
        // Runs on every call, so a second pass asks again for the removal of a handler that is
        // already gone.
        loop_->RemoveSelectHandler(victim_);
    }

  private:
    SelectManager* loop_;
    ISelectHandler* victim_;
};

TEST(SelectManager, a_removed_handler_is_not_called_again_even_later_in_the_same_pass) {
    SelectManager loop("TestLoop");
    ASSERT_EQ(loop.Init(), 0);
    TimeoutHandler victim(0);
    RemovingHandler remover(&loop, &victim);
    // The remover is added first so that it is called before the victim in the same pass; in the
    // other order the victim would already have had its call.
    ASSERT_EQ(loop.AddSelectHandler(&remover), 0);
    ASSERT_EQ(loop.AddSelectHandler(&victim), 0);
    loop.PerformOneWaitAndProcess();
    EXPECT_EQ(remover.calls, 1);
    EXPECT_EQ(victim.calls, 0);
    // The loop's own entry and the remover are left.
    EXPECT_EQ(loop.handler_count(), 2u);
    loop.PerformOneWaitAndProcess();
    EXPECT_EQ(victim.calls, 0);
    EXPECT_EQ(loop.AddSelectHandler(&victim), 0) << "it may come back";
}

TEST(SelectManager, a_posted_null_command_is_ignored) {
    testing::CapturedIpcLog log;
    SelectManager loop("TestLoop");
    ASSERT_EQ(loop.Init(), 0);
    IpcLocalMessage message(loop.GetMessageQueue(), 0, 1);
    // The first pointer names the target handler and the second takes the command's place. The
    // cast matters because the address travels untyped: a base class part can lie at another
    // address than the whole object, so what is written must already be the base pointer.
    message.WritePtr(static_cast<IpcMessageHandler*>(&loop));
    message.WritePtr(nullptr);
    ASSERT_EQ(message.Send(), 0);
    std::vector<int> order;
    std::vector<pthread_t> threads;
    std::atomic<int> alive{0};
    loop.SendMessage(std::make_unique<Recorder>(&order, &threads, &alive, 7));
    for (int pass = 0; pass < 100 && order.empty(); ++pass) {
        loop.PerformOneWaitAndProcess();
    }
    // The command behind it still runs, and nothing counts as an error.
    EXPECT_EQ(order, std::vector<int>{7});
    EXPECT_EQ(alive.load(), 0);
    // The text after << is evaluated only if the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front().text;
}

// Watches one descriptor and records what the pass reported for it.
class FdHandler : public ISelectHandler {
  public:
    FdHandler(int fd, bool read, bool write) : fd_(fd), read_(read), write_(write) {}
    void ProvideFdListForSelect(IFdList& list) override {
        // The -1 asks for no time-out, so this handler is called for its descriptor or not at all.
        list.Add(fd_, read_, write_, false, -1, nullptr);
    }
    void OnSelect(int fd, bool is_readable, bool is_writable, bool is_error, void*) override {
        ++calls;
        last_fd = fd;
        readable = is_readable;
        writable = is_writable;
        error = is_error;
    }
    int calls = 0;
    int last_fd = -1;
    bool readable = false;
    bool writable = false;
    bool error = false;

  private:
    int fd_;
    bool read_;
    bool write_;
};

// The end of a pipe a case watches, with the other end's state set up.
struct PipeEnds {
    PipeEnds() { EXPECT_EQ(pipe(ends), 0); }
    ~PipeEnds() {
        for (int fd : ends) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    void Close(int index) {
        close(ends[index]);
        // Marks the end as closed so that the destructor skips it; by then the number may belong
        // to another descriptor, which a second close would shut.
        ends[index] = -1;
    }
    int ends[2] = {-1, -1};
};

TEST(SelectManager, a_pass_reports_each_descriptor_as_the_handlers_read_and_write_expect) {
    // Hang-ups and errors are reported the way a read or write then sees
    // them: the read returns the end of the stream, the write fails.
    const struct Case {
        // A row lists how the pipe is prepared, which end is watched and for what, and last the
        // two flags expected. In "the reader gone", the write end is watched for writing after the
        // read end was closed, and the pass must report it as writable, without the error flag, so
        // that the handler tries the write and gets the failure there.
        const char* name;
        bool byte_waiting;
        bool writer_closed;
        bool reader_closed;
        bool watch_write_end;
        bool read, write;
        bool readable, writable;
    } cases[] = {
        {"a byte waiting", true, false, false, false, true, false, true, false},
        {"the writer gone", false, true, false, false, true, false, true, false},
        {"room to write", false, false, false, true, true, true, false, true},
        {"the reader gone", false, false, true, true, false, true, false, true},
    };
    for (const Case& c : cases) {
        PipeEnds pipe_ends;
        if (c.byte_waiting) {
            ASSERT_EQ(write(pipe_ends.ends[1], "x", 1), 1);
        }
        if (c.writer_closed) {
            pipe_ends.Close(1);
        }
        if (c.reader_closed) {
            pipe_ends.Close(0);
        }
        signal(SIGPIPE, SIG_IGN);
        SelectManager loop("TestLoop");
        ASSERT_EQ(loop.Init(), 0);
        FdHandler handler(pipe_ends.ends[c.watch_write_end ? 1 : 0], c.read, c.write);
        ASSERT_EQ(loop.AddSelectHandler(&handler), 0);
        // The watched descriptor is ready in each case, so this returns although no time-out is
        // set.
        loop.PerformOneWaitAndProcess();
        EXPECT_EQ(handler.calls, 1) << c.name;
        EXPECT_EQ(handler.readable, c.readable) << c.name;
        EXPECT_EQ(handler.writable, c.writable) << c.name;
        EXPECT_FALSE(handler.error) << c.name;
    }
}

TEST(SelectManager, a_descriptor_numbered_past_the_select_set_size_is_waited_for) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Past what an fd_set can hold: with an FD_SETSIZE of 1024 this is 1124. Descriptor numbers
    // stay below the soft limit, so a limit of 1124 allows 1123 at most and the test is skipped;
    // it needs 1125 or more.
    const int high = FD_SETSIZE + 100;
    if (limit.rlim_cur <= static_cast<rlim_t>(high)) {
        GTEST_SKIP() << "descriptor limit " << limit.rlim_cur;
    }
    PipeEnds pipe_ends;
    // Gives the pipe's read end a second, high number. PipeEnds closes the original, and the copy
    // is closed at the end of the test.
    ASSERT_EQ(dup2(pipe_ends.ends[0], high), high);
    SelectManager loop("TestLoop");
    ASSERT_EQ(loop.Init(), 0);
    FdHandler handler(high, true, false);
    ASSERT_EQ(loop.AddSelectHandler(&handler), 0);
    std::thread writer([&] { EXPECT_EQ(write(pipe_ends.ends[1], "x", 1), 1); });
    // Blocks until the byte is there: the loop has no time-out to end the wait.
    while (handler.calls == 0) {
        loop.PerformOneWaitAndProcess();
    }
    writer.join();
    EXPECT_EQ(handler.last_fd, high);
    EXPECT_TRUE(handler.readable);
    close(high);
}

TEST(SelectManagerDeathTest, a_handler_that_hands_in_a_closed_descriptor_stops_the_process) {
    EXPECT_DEATH(
        {
            // Numbered high, so that the loop's own pipe does not take the
            // number again.
            constexpr int kClosed = 900;
            if (dup2(STDERR_FILENO, kClosed) != kClosed || close(kClosed) != 0) {
                // A death here does not satisfy the test by accident, because EXPECT_DEATH also
                // needs its text to appear in the error output.
                abort();
            }
            SelectManager loop("TestLoop");
            loop.Init();
            FdHandler handler(kClosed, true, false);
            loop.AddSelectHandler(&handler);
            loop.PerformOneWaitAndProcess();
        },
        "not open");
}

TEST(SelectManagerDeathTest, a_31st_handler_stops_the_process) {
    EXPECT_DEATH(
        {
            SelectManager loop("TestLoop");
            loop.Init();
            std::vector<TimeoutHandler> handlers(30, TimeoutHandler(0));
            for (TimeoutHandler& handler : handlers) {
                // The loop's own entry takes one place, so 29 of these fit and the 30th is the
                // 31st handler in all. The vector has its full size before the first call, so the
                // registered addresses stay valid.
                loop.AddSelectHandler(&handler);
            }
        },
        "Can not add new Select Handler");
}

// The target is the loop itself and is valid, so the message id 7 is the one thing left to object
// to.
TEST(SelectManagerDeathTest, an_unknown_local_message_stops_the_process) {
    EXPECT_DEATH(
        {
            SelectManager loop("TestLoop");
            loop.Init();
            IpcLocalMessage message(loop.GetMessageQueue(), 0, 7);
            message.WritePtr(static_cast<IpcMessageHandler*>(&loop));
            message.Send();
            loop.PerformOneWaitAndProcess();
        },
        "ASSERT in");
}

TEST(IpcMessageQueue, messages_for_a_null_target_or_the_queue_itself_are_refused) {
    testing::CapturedIpcLog log;
    SelectManager loop("TestLoop");
    ASSERT_EQ(loop.Init(), 0);
    for (IpcMessageHandler* target : {static_cast<IpcMessageHandler*>(nullptr),
                                      static_cast<IpcMessageHandler*>(loop.GetMessageQueue())}) {
        IpcLocalMessage message(loop.GetMessageQueue(), 0, 0);
        message.WritePtr(target);
        // Sending succeeds; the target is judged only when the pass takes the message from the
        // queue, which is where the error is logged.
        ASSERT_EQ(message.Send(), 0);
        loop.PerformOneWaitAndProcess();
    }
    EXPECT_EQ(log.Count("IPC Communication Error"), 2);
}

TEST(IpcAnonymousPipe, writes_above_the_atomic_size_are_refused) {
    testing::CapturedIpcLog log;
    SelectManager loop("TestLoop");
    ASSERT_EQ(loop.Init(), 0);
    std::vector<uint8_t> big(kIpcAtomicPipeWrite + 1, 0);
    EXPECT_EQ(loop.GetMessageQueue()->pipe().WriteData(big.data(), big.size()), -1);
    EXPECT_EQ(log.Count("Non-atomic operations are prohibited for this pipe."), 1);
    // Exactly the limit is accepted. The zeros stay in the pipe unread, as no pass follows that
    // would take them for a message.
    EXPECT_EQ(loop.GetMessageQueue()->pipe().WriteData(big.data(), kIpcAtomicPipeWrite), 0);
}

TEST(IpcAnonymousPipe, a_full_queue_drops_the_message_and_keeps_working) {
    testing::CapturedIpcLog log;
    SelectManager loop("TestLoop");
    ASSERT_EQ(loop.Init(), 0);
    const int read_fd = loop.GetMessageQueue()->pipe().read_fd();
    int sent = 0;
    int failures = 0;
    // No pass runs here, so the pipe fills up. Send then reports a failure instead of blocking,
    // which ends the loop at once; the cap only keeps it finite if no failure ever came.
    while (failures == 0 && sent < 100000) {
        IpcLocalMessage message(loop.GetMessageQueue(), 0, 0);
        message.WritePtr(static_cast<IpcMessageHandler*>(&loop));
        if (message.Send() == 0) {
            ++sent;
        } else {
            ++failures;
        }
    }
    ASSERT_EQ(failures, 1);
    EXPECT_EQ(loop.GetMessageQueue()->pipe().read_fd(), read_fd) << "the pipe is kept";
    std::vector<int> order;
    std::vector<pthread_t> threads;
    std::atomic<int> alive{0};
    // The queue is still full, so this command cannot be posted. The loop owns it all the same and
    // must delete it, which brings `alive` back to 0.
    loop.SendMessage(std::make_unique<Recorder>(&order, &threads, &alive, 1));
    EXPECT_EQ(alive.load(), 0) << "a command that cannot be posted is deleted";
    // Each pass handles one queued message.
    for (int pass = 0; pass < sent; ++pass) {
        // Exactly `sent` passes drain the queue; a further one would have nothing to read and
        // would block.
        loop.PerformOneWaitAndProcess();
    }
    loop.SendMessage(std::make_unique<Recorder>(&order, &threads, &alive, 2));
    loop.PerformOneWaitAndProcess();
    // Only 2 is recorded: the command dropped while the queue was full never ran, and the one
    // posted after draining did.
    EXPECT_EQ(order, std::vector<int>{2});
    EXPECT_EQ(alive.load(), 0);
}

}  // namespace
}  // namespace velmora
