/*
 * Exercises the start and join protocol of the thread wrapper and the descriptor helpers, down to
 * the FIFO maker that ends the process on failure. What Run() finds crosses back to the test
 * through atomics, read after Join().
 */
#include "ipc/Thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>

#include "ipc/IpcFd.h"
#include "ipc/tests/IpcTestLog.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

class RecordingThread : public Thread {
  public:
    using Thread::Thread;
    std::atomic<int> runs{0};
    std::atomic<bool> other_thread{false};

  protected:
    void Run() override {
        other_thread = !pthread_equal(pthread_self(), creator_);
        ++runs;
    }

  private:
    // Set while the test's own thread constructs the object, so Run() can compare it with the
    // thread it runs on.
    pthread_t creator_ = pthread_self();
};

TEST(Thread, runs_on_a_new_thread_and_is_joined) {
    testing::CapturedIpcLog log;
    RecordingThread thread;
    ASSERT_EQ(thread.Start(), 0);
    EXPECT_EQ(thread.Start(), -1);
    EXPECT_EQ(log.Count("Can't start thread which is already started"), 1);
    ASSERT_EQ(thread.Join(), 0);
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_TRUE(thread.other_thread.load());
    EXPECT_EQ(thread.Join(), -1) << "nothing left to join";
}

TEST(IpcFd, descriptor_helpers_refuse_minus_one) {
    EXPECT_EQ(SetNonBlock(-1, true), -1);
    EXPECT_EQ(SetCloexecFlag(-1), -1);
    EXPECT_EQ(CloseFd(-1), 0);
    testing::CapturedIpcLog log;
    // No descriptor with this number is open, so close() fails with errno 9, EBADF.
    EXPECT_EQ(CloseFd(1000000), -1);
    EXPECT_EQ(log.Count("close(fd1000000) returned error -1, errno = 9"), 1);
}

TEST(IpcFdDeathTest, a_fifo_that_cannot_be_made_stops_the_process) {
    testsupport::TempDir dir;
    const std::string missing_directory = dir.Sub("missing/fifo");
    // 432 is octal 0660 in decimal. The first path lacks its parent directory; the second name is
    // already taken by a plain file.
    EXPECT_DEATH(CreateAndOpenNamedPipe(missing_directory.c_str(), O_RDONLY),
                 "mkfifo\\(.*missing/fifo, 432\\)");
    dir.WriteFile("plain", "not a fifo");
    const std::string plain = dir.Sub("plain");
    EXPECT_DEATH(CreateAndOpenNamedPipe(plain.c_str(), O_RDONLY), "mkfifo\\(.*plain, 432\\)");
}

}  // namespace
}  // namespace velmora
