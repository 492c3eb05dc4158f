/*
 * Checks the file helpers, both as direct calls and through the tables of function pointers, and
 * then the one-shot timer and the semaphore. The file tests build their input in a fresh temporary
 * directory and compare results, contents and file positions. The timer test uses the semaphore to
 * wait for a callback from another thread.
 */
#include "bootfsd/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include "testsupport/TempDir.h"

namespace velmora {
namespace {

// Ten bytes replace thirty; without cutting the old file, twenty 'x' would remain behind the
// digits.
TEST(FileOps, copy_over_a_longer_file_gives_an_exact_copy) {
    testsupport::TempDir dir;
    dir.WriteFile("src", "0123456789");
    dir.WriteFile("dst", std::string(30, 'x'));
    EXPECT_EQ(0, BootfsdFileOperations().copy(dir.Sub("src").c_str(), dir.Sub("dst").c_str()));
    EXPECT_EQ("0123456789", dir.ReadFile("dst"));
}

TEST(FileOps, copy_of_a_file_larger_than_one_piece) {
    testsupport::TempDir dir;
    std::string content;
    for (int i = 0; i < 20000; ++i) {
        // Since 7 is odd, the low byte of i * 7 runs through all 256 values, so zero bytes are
        // copied too.
        content.push_back(static_cast<char>(i * 7));
    }
    dir.WriteFile("src", content);
    EXPECT_EQ(0, bootfsd_Copy(dir.Sub("src").c_str(), dir.Sub("new").c_str()));
    EXPECT_EQ(content, dir.ReadFile("new"));
    struct stat status;
    ASSERT_EQ(0, stat(dir.Sub("new").c_str(), &status));
    // The mode is compared exactly: creating the file with 0660 under a umask of 022 would alone
    // give 0640.
    EXPECT_EQ(0660u, status.st_mode & 0777);
}

TEST(FileOps, failed_copy_leaves_the_destination_untouched) {
    testsupport::TempDir dir;
    dir.WriteFile("dst", "keep me");
    EXPECT_EQ(-1, bootfsd_Copy(dir.Sub("missing").c_str(), dir.Sub("dst").c_str()));
    EXPECT_EQ(-1, bootfsd_Copy(dir.Sub("dst").c_str(), dir.Sub("no/such/dir/file").c_str()));
    EXPECT_EQ("keep me", dir.ReadFile("dst"));
    // A directory as destination cannot be replaced by a file.
    dir.MakeDirs("adir");
    EXPECT_EQ(-1, bootfsd_Copy(dir.Sub("dst").c_str(), dir.Sub("adir").c_str()));
    EXPECT_TRUE(dir.Exists("adir"));
}

TEST(FileOps, truncate_shortens_and_extends) {
    testsupport::TempDir dir;
    dir.WriteFile("f", "abcdef");
    EXPECT_EQ(0, bootfsd_Truncate(dir.Sub("f").c_str(), 2));
    EXPECT_EQ("ab", dir.ReadFile("f"));
    EXPECT_EQ(0, bootfsd_Truncate(dir.Sub("f").c_str(), 4));
    // The length 4 is needed, because a plain literal would end at the first zero byte.
    EXPECT_EQ(std::string("ab\0\0", 4), dir.ReadFile("f"));
    EXPECT_EQ(-1, bootfsd_Truncate(dir.Sub("missing").c_str(), 0));
}

TEST(FileOps, file_size_leaves_the_position_where_it_was) {
    testsupport::TempDir dir;
    dir.WriteFile("f", "0123456789");
    int fd = open(dir.Sub("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Starting at offset 3 makes a moved position visible: the read after the size query must
    // return '3'.
    ASSERT_EQ(3, lseek(fd, 3, SEEK_SET));
    EXPECT_EQ(10, BootfsdFileOperations().file_size(fd));
    char c = 0;
    ASSERT_EQ(1, read(fd, &c, 1));
    EXPECT_EQ('3', c);
    close(fd);
    EXPECT_EQ(-1, bootfsd_FileSize(-1));
}

TEST(FileOps, exists_and_size_by_path) {
    testsupport::TempDir dir;
    dir.WriteFile("f", "12345");
    EXPECT_GE(bootfsd_FileExists(dir.Sub("f").c_str()), 0);
    EXPECT_EQ(5, bootfsd_FileSizeByPath(dir.Sub("f").c_str()));
    EXPECT_EQ(-1, bootfsd_FileExists(dir.Sub("missing").c_str()));
    EXPECT_EQ(-1, bootfsd_FileSizeByPath(dir.Sub("missing").c_str()));
    // The link itself exists but its target does not, so the check has to follow links.
    ASSERT_EQ(0, symlink(dir.Sub("gone").c_str(), dir.Sub("dangling").c_str()));
    EXPECT_EQ(-1, bootfsd_FileExists(dir.Sub("dangling").c_str()));
    if (geteuid() != 0) {  // the superuser reads any file
        dir.WriteFile("secret", "s");
        ASSERT_EQ(0, chmod(dir.Sub("secret").c_str(), 0));
        EXPECT_EQ(-1, bootfsd_FileExists(dir.Sub("secret").c_str()));
    }
}

TEST(FileOps, forwarding_entries_report_the_platform_result) {
    testsupport::TempDir dir;
    const FileOperations& ops = BootfsdFileOperations();
    int fd = ops.open(dir.Sub("f").c_str(), O_WRONLY | O_CREAT, 0660);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(3, ops.write(fd, "abc", 3));
    EXPECT_EQ(1, ops.seek(fd, 1, SEEK_SET));
    EXPECT_EQ(0, ops.close(fd));
    EXPECT_EQ(0, ops.rename(dir.Sub("f").c_str(), dir.Sub("g").c_str()));
    struct stat status;
    EXPECT_EQ(0, ops.stat(dir.Sub("g").c_str(), &status));
    EXPECT_EQ(3, status.st_size);
    EXPECT_EQ(0, ops.remove(dir.Sub("g").c_str()));
    // The first removal took the file away, so this one and the open after it must pass on the
    // failure.
    EXPECT_EQ(-1, ops.remove(dir.Sub("g").c_str()));
    EXPECT_EQ(-1, ops.open(dir.Sub("g").c_str(), O_RDONLY, 0));

    const DirOperations& dirs = BootfsdDirOperations();
    EXPECT_EQ(nullptr, dirs.open_dir(dir.Sub("nodir").c_str()));
    DIR* handle = dirs.open_dir(dir.path().c_str());
    ASSERT_NE(nullptr, handle);
    int entries = 0;
    while (dirs.read_dir(handle) != nullptr) {
        ++entries;
    }
    EXPECT_EQ(2, entries);  // "." and ".."
    EXPECT_EQ(0, dirs.close_dir(handle));
}

TEST(OneShotTimer, fires_once_on_its_own_thread_and_can_be_disarmed) {
    // Atomic, because the callback increments it on the timer's thread while the test reads it.
    std::atomic<int> fired{0};
    BootfsdSemaphore done;
    OneShotTimer timer;
    ASSERT_TRUE(timer.Create([&] {
        ++fired;
        // Posted after the increment, so a test woken by it already sees the new count.
        done.Post();
    }));
    ASSERT_TRUE(timer.Start(std::chrono::milliseconds(10)));
    ASSERT_TRUE(done.WaitFor(std::chrono::seconds(20)));
    EXPECT_EQ(1, fired.load());

    // An hour cannot pass during the test, so the stop comes before expiry and the count stays 1.
    ASSERT_TRUE(timer.Start(std::chrono::seconds(3600)));
    ASSERT_TRUE(timer.Stop());
    timer.Delete();
    EXPECT_EQ(1, fired.load());
    // After Delete a start is refused until a new Create.
    EXPECT_FALSE(timer.Start(std::chrono::milliseconds(1)));
}

TEST(BootfsdSemaphore, counts_posts) {
    BootfsdSemaphore semaphore(1);
    EXPECT_TRUE(semaphore.TryWait());
    EXPECT_FALSE(semaphore.TryWait());
    // The count is 0 here; two posts make it 2, Wait takes one, the first WaitFor the other, and
    // the second WaitFor runs out of time.
    semaphore.Post();
    semaphore.Post();
    semaphore.Wait();
    EXPECT_TRUE(semaphore.WaitFor(std::chrono::milliseconds(1)));
    EXPECT_FALSE(semaphore.WaitFor(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace velmora
