/*
 * Checks KcFile, which opens, reads, copies and renames files, and KcFileUtil, which takes paths
 * apart and handles directories, temporary files and relative paths. The tests work on real files
 * below a temporary directory of their own. Where the working directory matters, ScopedCwd
 * switches it for one scope, since it belongs to the whole process and would otherwise affect
 * later tests. Renaming across file systems needs a second file system, which a forked child
 * mounts for itself and reports on through its exit code.
 */
#include "obrin_log_serial/common/KcFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "obrin_log_serial/common/KcFileUtil.h"
#include "testsupport/TempDir.h"

namespace {

// Changes the working directory for one test and goes back afterwards.
class ScopedCwd {
  public:
    // The old directory has to be read before chdir. If it can't be determined, the destructor
    // goes to the root instead.
    explicit ScopedCwd(const std::string& path) {
        char buffer[4096];
        old_ = getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "/";
        EXPECT_EQ(chdir(path.c_str()), 0);
    }
    // When the object is declared after a TempDir it is destroyed first, so the process has left
    // the directory by the time the TempDir goes.
    ~ScopedCwd() { EXPECT_EQ(chdir(old_.c_str()), 0); }

  private:
    std::string old_;
};

// getcwd reports a path without symbolic links, so expected values have to be resolved too, or the
// comparisons would fail where the temporary directory is reached through a link. A path that
// can't be resolved comes back unchanged.
std::string Real(const std::string& path) {
    char buffer[4096];
    return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

TEST(KcFile, read_line_returns_long_lines_whole) {
    testsupport::TempDir dir;
    std::string long_line(1000, 'x');
    dir.WriteFile("lines.txt", long_line + "\nshort\nlast");
    KcFile file;
    ASSERT_TRUE(file.Open(dir.Sub("lines.txt").c_str(), "rb"));
    KcAString line;
    ASSERT_NE(file.ReadLine(line), nullptr);
    EXPECT_EQ(line, long_line + "\n");
    // The overload without an argument returns a buffer from malloc, which the caller must free.
    char* allocated = file.ReadLine();
    ASSERT_NE(allocated, nullptr);
    EXPECT_STREQ(allocated, "short\n");
    free(allocated);
    // A last line without a line break is still delivered, as it stands. Only the call after it
    // returns null, and the end-of-file state is then set.
    ASSERT_NE(file.ReadLine(line), nullptr);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(file.ReadLine(line), nullptr);
    EXPECT_TRUE(file.IsEof());
}

TEST(KcFile, size_seek_and_closed_state) {
    testsupport::TempDir dir;
    dir.WriteFile("data.bin", "0123456789");
    KcFile file;
    // A file that was never opened counts as being at its end, and reading from it yields 0 bytes.
    EXPECT_TRUE(file.IsEof());
    EXPECT_EQ(file.Read(nullptr, 0), 0u);
    ASSERT_TRUE(file.Open(dir.Sub("data.bin").c_str(), "rb"));
    uint64_t size = 0;
    // Moves away from the start so that the next lines can show that GetSize leaves the position
    // alone: it is still 4 afterwards, and three bytes from there are "456".
    ASSERT_TRUE(file.Fseek(4, SEEK_SET));
    ASSERT_TRUE(file.GetSize(size));
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(file.Ftell(), 4);
    char buffer[3];
    EXPECT_EQ(file.Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "456");
    file.Close();
    EXPECT_EQ(file.Read(buffer, 3), 0u);
    // Close also forgets the path.
    EXPECT_EQ(file.GetPath(), "");
    EXPECT_TRUE(KcFile::GetSize(dir.Sub("data.bin").c_str(), size));
    EXPECT_FALSE(KcFile::GetSize(dir.Sub("missing").c_str(), size));
    EXPECT_FALSE(KcFile::Exists(""));
    // Exists is true for directories as well, not just for files.
    EXPECT_TRUE(KcFile::Exists(dir.path().c_str()));
}

TEST(KcFile, copy_onto_itself_is_a_no_op_and_append_to_itself_fails) {
    testsupport::TempDir dir;
    dir.WriteFile("a.bin", "abc");
    const std::string a = dir.Sub("a.bin");
    // Opening the destination for writing would truncate the source, as both are one file. Copy
    // has to notice this first and reports success with the content untouched.
    EXPECT_TRUE(KcFile::Copy(a.c_str(), a.c_str(), false));
    EXPECT_EQ(dir.ReadFile("a.bin"), "abc");
    // Unlike the copy, this is refused: a file that grows while it is being read would never reach
    // its end.
    EXPECT_FALSE(KcFile::Append(a.c_str(), a.c_str()));
    EXPECT_EQ(dir.ReadFile("a.bin"), "abc");
}

TEST(KcFile, copy_append_and_rename) {
    testsupport::TempDir dir;
    // The content is longer than two blocks of 4096 bytes, and the odd byte at 4095, the last of
    // the first block, reveals bytes lost or shifted there.
    std::string big(10000, 'q');
    big[4095] = 'e';
    dir.WriteFile("a.bin", big);
    dir.WriteFile("b.bin", "old");
    // The last argument forbids overwriting: with true an existing destination makes the copy fail
    // and stay as it was, with false it is replaced.
    EXPECT_FALSE(KcFile::Copy(dir.Sub("a.bin").c_str(), dir.Sub("b.bin").c_str(), true));
    EXPECT_EQ(dir.ReadFile("b.bin"), "old");
    EXPECT_TRUE(KcFile::Copy(dir.Sub("a.bin").c_str(), dir.Sub("b.bin").c_str(), false));
    EXPECT_EQ(dir.ReadFile("b.bin"), big);
    // The order of arguments differs from Copy: Append takes the file that grows first and the
    // source second.
    EXPECT_TRUE(KcFile::Append(dir.Sub("b.bin").c_str(), dir.Sub("a.bin").c_str()));
    EXPECT_EQ(dir.ReadFile("b.bin"), big + big);
    EXPECT_FALSE(KcFile::Append(dir.Sub("b.bin").c_str(), dir.Sub("missing").c_str()));
    EXPECT_TRUE(KcFile::Rename(dir.Sub("a.bin").c_str(), dir.Sub("c.bin").c_str()));
    EXPECT_FALSE(dir.Exists("a.bin"));
    EXPECT_EQ(dir.ReadFile("c.bin"), big);
}

// Exit codes of the child that renames across file systems.
enum RenameOutcome : int {
    kRenamed = 0,
    kRenameRefused = 1,
    kSourceLeft = 2,
    kWrongContent = 3,
    // The two directories turned out to share a device, so the rename proves nothing about
    // crossing file systems.
    kSameFileSystem = 4,
    // Not a failed rename but a machine that does not permit the setup; the test then looks for
    // another file system.
    kNoNamespace = 77,
};

bool WriteProcFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The text goes out in a single write, because the kernel does not accept an id map in pieces.
    // A short write therefore counts as failure.
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// Runs `body` in a child process that sees a file system of its own, a fresh
// tmpfs on `mount_point`, in a private mount namespace; an unprivileged user
// gets one inside a user namespace of its own. Returns the child's exit code,
// kNoNamespace when this machine allows neither.
int RunWithOwnFileSystem(const std::string& mount_point, const std::function<int()>& body) {
    // The namespace changes apply to the calling process, so they are made in a child and end with
    // it.
    const pid_t child = fork();
    if (child < 0) {
        return kNoNamespace;
    }
    if (child == 0) {
        // Both ids are read before unshare: inside a new user namespace without a map, these calls
        // would return the overflow id instead.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWNS) != 0) {
            // Creating a mount namespace alone takes privileges, so the second attempt adds a user
            // namespace. An unprivileged process may write gid_map only after setgroups has been
            // set to "deny", which fixes the order of the writes. For user 1000 the map reads "0
            // 1000 1": id 1000 outside is id 0 inside, for a range of one.
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
                !WriteProcFile("/proc/self/setgroups", "deny") ||
                !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
                // _exit skips the exit handlers and stream buffers inherited from the test runner,
                // which would otherwise run or be written a second time.
                _exit(kNoNamespace);
            }
        }
        // The new mount must not reach the parent's namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0) {
            _exit(kNoNamespace);
        }
        // Test expectations that fail in the child would not reach the parent's results, so the
        // body has to express its outcome as a return value.
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        // Stands for a child that was killed or could not be waited for; it differs from every
        // RenameOutcome.
        return -1;
    }
    return WEXITSTATUS(status);
}

// Runs in the child or directly in the test, and therefore reports by return code. It expects the
// source to contain "payload".
int RenameAndCheck(const std::string& from, const std::string& to) {
    const std::string to_dir = to.substr(0, to.rfind('/'));
    const std::string from_dir = from.substr(0, from.rfind('/'));
    struct stat here {};
    struct stat there {};
    // Compares the devices of the two parent directories before renaming, since the destination
    // does not exist yet. A directory that can't be examined is reported the same way as a shared
    // device.
    if (stat(from_dir.c_str(), &here) != 0 || stat(to_dir.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev) {
        return kSameFileSystem;
    }
    // A plain rename system call fails between file systems, so success here means that the
    // content was moved in some other way.
    if (!KcFile::Rename(from.c_str(), to.c_str())) {
        return kRenameRefused;
    }
    if (access(from.c_str(), F_OK) == 0) {
        return kSourceLeft;
    }
    KcAString content;
    if (!content.LoadFromFile(to.c_str()) || content != "payload") {
        return kWrongContent;
    }
    return kRenamed;
}

TEST(KcFile, rename_across_file_systems_leaves_only_the_destination) {
    testsupport::TempDir dir;
    dir.WriteFile("moved.bin", "payload");
    // The mount point has to exist before the child mounts its file system on it.
    dir.MakeDirs("other");
    const int outcome = RunWithOwnFileSystem(dir.Sub("other"), [&] {
        return RenameAndCheck(dir.Sub("moved.bin"), dir.Sub("other/moved.bin"));
    });
    if (outcome != kNoNamespace) {
        EXPECT_EQ(outcome, kRenamed);
        // The parent can check only the source, which lies on the shared file system. The
        // destination was on the child's private mount and vanished with it.
        EXPECT_FALSE(dir.Exists("moved.bin"));
        return;
    }
    // No namespace to be had: a second file system that happens to be there.
    const std::string target = "/dev/shm/kcfile-test-" + std::to_string(getpid());
    struct stat shm {};
    if (stat("/dev/shm", &shm) != 0) {
        GTEST_SKIP() << "no second file system beside the temporary directory";
    }
    const int fallback = RenameAndCheck(dir.Sub("moved.bin"), target);
    // Removed whatever the outcome, because this file lies outside the temporary directory.
    unlink(target.c_str());
    // Happens when the temporary directory is itself on the device of /dev/shm.
    if (fallback == kSameFileSystem) {
        GTEST_SKIP() << "no second file system beside the temporary directory";
    }
    EXPECT_EQ(fallback, kRenamed);
}

TEST(KcFile, make_writeable_adds_owner_read_and_write) {
    testsupport::TempDir dir;
    dir.WriteFile("ro.txt", "x");
    const std::string path = dir.Sub("ro.txt");
    ASSERT_EQ(chmod(path.c_str(), 0044), 0);
    EXPECT_TRUE(KcFile::MakeWriteable(path.c_str()));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // 0044 combined with the owner bits 0600 gives 0644: the rights of group and others are kept.
    // The mask removes the file type from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(KcFile::MakeWriteable(dir.Sub("missing").c_str()));
}

// The parts are found by the last slash and by the last dot after it. So "/dir.d/file" has no
// extension, and "plain.tar.gz" loses only ".gz".
TEST(KcFileUtil, name_parts) {
    const struct {
        const char* path;
        const char* full_name;
        const char* ext;
        const char* stripped_ext;
        const char* stripped_path;
        const char* stripped_full_name;
    } cases[] = {
        {"/data/logs/file.zom", "file.zom", ".zom", "/data/logs/file", "file.zom", "/data/logs/"},
        {"/dir.d/file", "file", nullptr, "/dir.d/file", "file", "/dir.d/"},
        {"plain.tar.gz", "plain.tar.gz", ".gz", "plain.tar", "plain.tar.gz", ""},
        {"noext", "noext", nullptr, "noext", "noext", ""},
        {"/trailing/", "", nullptr, "/trailing/", "", "/trailing/"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(KcFileUtil::GetFullName(c.path), c.full_name) << c.path;
        if (c.ext == nullptr) {
            EXPECT_EQ(KcFileUtil::GetExt(c.path), nullptr) << c.path;
        } else {
            EXPECT_STREQ(KcFileUtil::GetExt(c.path), c.ext) << c.path;
        }
        KcAString text(c.path);
        KcFileUtil::StripExt(text);
        EXPECT_EQ(text, c.stripped_ext) << c.path;
        text = c.path;
        KcFileUtil::StripPath(text);
        EXPECT_EQ(text, c.stripped_path) << c.path;
        text = c.path;
        KcFileUtil::StripFullName(text, false);
        EXPECT_EQ(text, c.stripped_full_name) << c.path;
    }
    // An empty or null path gives null, whereas "/trailing/" gives an empty name.
    EXPECT_EQ(KcFileUtil::GetFullName(""), nullptr);
    EXPECT_EQ(KcFileUtil::GetFullName(nullptr), nullptr);

    KcAString text("/a/b/c.txt");
    // With true the slash before the name is removed too; with false, as in the table, it stays.
    KcFileUtil::StripFullName(text, true);
    EXPECT_EQ(text, "/a/b");
    KcAString output;
    KcFileUtil::ChangeFileExt(output, "/a/log.zom", ".ix");
    EXPECT_EQ(output, "/a/log.ix");
    KcFileUtil::ChangeFullFileName(output, "/a/b/old.txt", "new.bin");
    EXPECT_EQ(output, "/a/b/new.bin");
    KcAString path("/dir");
    // Adds a slash only where one is needed: none after "/dir/", and none after an empty path,
    // which would turn a relative name into an absolute one.
    KcFileUtil::AppendToPath(path, "name");
    EXPECT_EQ(path, "/dir/name");
    path = "/dir/";
    KcFileUtil::AppendToPath(path, "name");
    EXPECT_EQ(path, "/dir/name");
    path = "";
    KcFileUtil::AppendToPath(path, "name");
    EXPECT_EQ(path, "name");
    KcFileUtil::PathMerge(output, "c:", "/x/", "y", ".z");
    EXPECT_EQ(output, "c:/x/y.z");
}

// In each row the four parts put together give the path again, so the colon, the slashes and the
// dot each stay with a part. A name that starts with its only dot is all extension: ".hidden" has
// an empty name.
TEST(KcFileUtil, path_split) {
    const struct {
        const char* path;
        const char* drive;
        const char* directory;
        const char* name;
        const char* extension;
    } cases[] = {
        {"/data/logs/file.zom", "", "/data/logs/", "file", ".zom"},
        {"c:/x/y.tar.gz", "c:", "/x/", "y.tar", ".gz"},
        {"file", "", "", "file", ""},
        {"/dir/.hidden", "", "/dir/", "", ".hidden"},
        {"/dir.d/file", "", "/dir.d/", "file", ""},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // The old text makes a part that PathSplit fails to clear visible.
        KcAString drive = "x";
        KcAString directory = "x";
        KcAString name = "x";
        KcAString extension = "x";
        KcFileUtil::PathSplit(c.path, &drive, &directory, &name, &extension);
        EXPECT_EQ(drive, c.drive) << c.path;
        EXPECT_EQ(directory, c.directory) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(extension, c.extension) << c.path;
    }
    KcAString dir;
    KcFileUtil::GetFullDir("c:/x/y.z", dir);
    EXPECT_EQ(dir, "c:/x/");
}

TEST(KcFileUtil, file_types_and_sizes) {
    testsupport::TempDir dir;
    dir.WriteFile("f.bin", "12345");
    EXPECT_EQ(KcFileUtil::GetFileType(dir.Sub("f.bin").c_str()), KcFileUtil::kTypeFile);
    EXPECT_EQ(KcFileUtil::GetFileType(dir.path().c_str()), KcFileUtil::kTypeDirectory);
    EXPECT_EQ(KcFileUtil::GetFileType("/dev/null"), KcFileUtil::kTypeOther);
    EXPECT_EQ(KcFileUtil::GetFileType(dir.Sub("missing").c_str()), KcFileUtil::kTypeMissing);
    EXPECT_EQ(KcFileUtil::GetFileSize(dir.Sub("f.bin").c_str()), 5);
    EXPECT_EQ(KcFileUtil::GetFileSize(dir.Sub("missing").c_str()), -1);
    EXPECT_TRUE(KcFileUtil::IsDir(dir.path().c_str()));
    EXPECT_FALSE(KcFileUtil::IsDir(dir.Sub("f.bin").c_str()));
    // True for a regular file: this tests only whether the path exists. IsDir is the call that
    // tells directories apart.
    EXPECT_TRUE(KcFileUtil::DirExists(dir.Sub("f.bin").c_str()));
    EXPECT_FALSE(KcFileUtil::DirExists(""));
}

TEST(KcFileUtil, make_path_creates_every_missing_directory) {
    testsupport::TempDir dir;
    // Spaces around the path are dropped and a backslash separates directories like a slash. The
    // flag says whether the last part is itself a directory; with false, as below, it is taken as
    // a file name and only its parents are created.
    EXPECT_TRUE(KcFileUtil::MakePath((" " + dir.Sub("a\\b/c") + " ").c_str(), true));
    EXPECT_TRUE(KcFileUtil::IsDir(dir.Sub("a/b/c").c_str()));
    EXPECT_TRUE(KcFileUtil::MakePath(dir.Sub("x/y/file.txt").c_str(), false));
    EXPECT_TRUE(KcFileUtil::IsDir(dir.Sub("x/y").c_str()));
    EXPECT_FALSE(dir.Exists("x/y/file.txt"));
    dir.WriteFile("blocker", "");
    // An ordinary file in the place of a directory stops the creation.
    EXPECT_FALSE(KcFileUtil::MakePath(dir.Sub("blocker/sub").c_str(), true));
    {
        ScopedCwd cwd(dir.path());
        EXPECT_TRUE(KcFileUtil::MakePath("rel/one", true));
    }
    EXPECT_TRUE(KcFileUtil::IsDir(dir.Sub("rel/one").c_str()));
}

TEST(KcFileUtil, delete_dir_recursive_and_not) {
    testsupport::TempDir dir;
    dir.WriteFile("top/a.txt", "a");
    dir.WriteFile("top/sub/b.txt", "b");
    ASSERT_EQ(chmod(dir.Sub("top/a.txt").c_str(), 0444), 0);
    // Without recursion the files directly inside are deleted, even the read-only one, but the
    // subdirectory keeps the top from being removed. The call thus returns false after having
    // already deleted something.
    EXPECT_FALSE(KcFileUtil::DeleteDir(dir.Sub("top").c_str(), false));
    EXPECT_FALSE(dir.Exists("top/a.txt"));
    EXPECT_TRUE(dir.Exists("top/sub/b.txt"));
    EXPECT_TRUE(KcFileUtil::DeleteDir(dir.Sub("top").c_str(), true));
    EXPECT_FALSE(dir.Exists("top"));
}

TEST(KcFileUtil, get_dir_files_lists_matching_regular_files) {
    testsupport::TempDir dir;
    dir.WriteFile("out/one.zom", "");
    dir.WriteFile("out/two.zom", "");
    dir.WriteFile("out/daemon.log", "");
    dir.MakeDirs("out/dir.zom");
    KcAStringList list;
    // Shows that GetDirFiles appends to the list, which is why the loop below starts at 1.
    list.Add("kept");
    EXPECT_TRUE(KcFileUtil::GetDirFiles(dir.Sub("out").c_str(), list, "*.zom", true));
    std::vector<std::string> names;
    for (size_t i = 1; i < list.Count(); ++i) {
        names.push_back(list[i]);
    }
    // Directory entries arrive in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{dir.Sub("out/one.zom"), dir.Sub("out/two.zom")}));
    EXPECT_EQ(list[0], "kept");
    KcAStringList none;
    // Finding no match counts as failure, just like a directory that does not exist.
    EXPECT_FALSE(KcFileUtil::GetDirFiles(dir.Sub("out").c_str(), none, "*.none", false));
    EXPECT_FALSE(KcFileUtil::GetDirFiles(dir.Sub("missing").c_str(), none, "*", false));

    KcFileFind find;
    KcFindFileData entry;
    // KcFileFind itself does report directories, here with type 2, while GetDirFiles leaves out
    // the same dir.zom.
    ASSERT_TRUE(find.FindFirst(dir.Sub("out").c_str(), "dir.*", entry));
    EXPECT_EQ(entry.m_name, "dir.zom");
    EXPECT_EQ(entry.m_type, 2);
    EXPECT_FALSE(find.FindNext(entry));
    find.FindClose();
    EXPECT_FALSE(find.FindNext(entry));
}

TEST(KcFileUtil, temp_file_name_in_the_working_directory) {
    testsupport::TempDir dir;
    ScopedCwd cwd(dir.path());
    KcAString temp_dir;
    ASSERT_TRUE(KcFileUtil::GetTempDir(temp_dir));
    EXPECT_EQ(temp_dir, Real(dir.path()) + "/");
    KcAString name;
    ASSERT_TRUE(KcFileUtil::GetTempFileName("crh", name));
    EXPECT_TRUE(name.StartsWith((temp_dir + "crh").c_str()));
    // Three characters of prefix and six generated ones follow the directory. The file already
    // exists, empty, when the call returns, so the name is taken.
    EXPECT_EQ(name.size(), temp_dir.size() + 3 + 6);
    EXPECT_EQ(KcFileUtil::GetFileSize(name.c_str()), 0);

    KcAString other;
    ASSERT_TRUE(KcFileUtil::GetTempFileName(dir.path().c_str(), "kc-db", "", other));
    EXPECT_TRUE(other.StartsWith((dir.path() + "/kc-db").c_str()));
    EXPECT_EQ(other.size(), dir.path().size() + 1 + 5 + 6);
    EXPECT_NE(other, name);
    // A null third argument is refused, while an empty string is accepted.
    EXPECT_FALSE(KcFileUtil::GetTempFileName(dir.path().c_str(), "p", nullptr, other));
    EXPECT_FALSE(KcFileUtil::GetTempFileName((dir.path() + "/missing").c_str(), "p", "", other));

    KcAString os_name;
    // This variant returns the file open, and the caller has to close the descriptor.
    int fd = KcFileUtil::GetTempFileOs("os", os_name);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "x", 1), 1);
    close(fd);
    EXPECT_EQ(KcFileUtil::GetFileSize(os_name.c_str()), 1);
}

// Outer spaces go away, "sub/../sub/f" shrinks to "sub/f", and directories that do not exist are
// no obstacle. Absolute paths and paths with a drive such as "c:rel" come back as they are, and an
// empty input empties the output.
TEST(KcFileUtil, relative_to_absolute_path) {
    testsupport::TempDir dir;
    dir.MakeDirs("work/sub");
    const std::string work = Real(dir.Sub("work"));
    ScopedCwd cwd(work);
    const struct {
        const char* input;
        bool is_directory;
        std::string expected;
    } cases[] = {
        {"file.ix", false, work + "/file.ix"},
        {"  sub/file.ix ", false, work + "/sub/file.ix"},
        {"sub/../sub/f", false, work + "/sub/f"},
        {"missing/f.ix", false, work + "/missing/f.ix"},
        {"/abs/path/f.ix", false, "/abs/path/f.ix"},
        {"c:rel", false, "c:rel"},
        {"sub", true, work + "/sub"},
        {"sub/", true, work + "/sub/"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        KcAString output = "old";
        KcFileUtil::RelativeToAbsolutePath(c.input, output, c.is_directory);
        EXPECT_EQ(output, c.expected) << "'" << c.input << "'";
        // Checked after every case, so that a conversion that moves to another directory and does
        // not return is noticed at once.
        KcAString now;
        KcFileUtil::GetCwd(now);
        EXPECT_EQ(now, work) << "working directory changed by '" << c.input << "'";
    }
}

TEST(KcFileUtil, working_and_special_directories) {
    testsupport::TempDir dir;
    const std::string real = Real(dir.path());
    ScopedCwd cwd(dir.path());
    KcAString a;
    KcAString b;
    EXPECT_TRUE(KcFileUtil::GetCurrentDir(a));
    EXPECT_TRUE(KcFileUtil::GetCwd(b));
    // Both calls give the path without a closing slash, unlike GetUserDir below, which adds one to
    // HOME.
    EXPECT_EQ(a, real);
    EXPECT_EQ(b, real);
    EXPECT_FALSE(KcFileUtil::ChDir(dir.Sub("missing").c_str()));
    {
        testsupport::ScopedEnv home("HOME", "/home/tester");
        KcAString user;
        EXPECT_TRUE(KcFileUtil::GetUserDir(user));
        EXPECT_EQ(user, "/home/tester/");
    }
    KcAString exe;
    EXPECT_TRUE(KcFileUtil::GetExePath(exe));
    // Ties the test to the name of its own executable; renaming that program breaks this check.
    EXPECT_TRUE(exe.EndsWith("obrin_common_tests"));
}

}  // namespace
