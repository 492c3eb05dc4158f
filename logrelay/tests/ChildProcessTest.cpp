/*
 * Checks how RunChildAndWait starts a tool by running real children and looking at their wait
 * status and the files they leave. The cases cover the argument vector, the lookup of the program
 * under the platform root, and an exec that fails.
 */
#include "logrelay/ChildProcess.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>

#include "testsupport/TempDir.h"

namespace logrelay {
namespace {

TEST(ChildProcess, passes_the_argument_vector_untouched_and_fills_the_output_file) {
    testsupport::TempDir dir;
    ChildCommand command;
    command.program = "/bin/cat";
    // A shell would expand, split and redirect these; the tool must see them as they are.
    command.argv = {"my-zero", "/proc/self/cmdline"};
    command.stdout_file = dir.Sub("out; rm -rf $HOME `id` >x");
    command.exec_failure_label = "cat";
    const int status = RunChildAndWait(command);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The length is given because a plain C string would end at the first zero byte: 8 bytes for
    // "my-zero" and 19 for the path, each with its terminator, make 27.
    EXPECT_EQ(dir.ReadFile("out; rm -rf $HOME `id` >x"),
              std::string("my-zero\0/proc/self/cmdline\0", 27));
    struct stat st;
    ASSERT_EQ(stat(command.stdout_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IRWXO, 0u);
}

TEST(ChildProcess, resolves_the_tool_under_the_platform_root) {
    testsupport::PlatformRootDir root;
    // The script exists only under the temporary root, so "ran ok" in the result proves that the
    // path was resolved there.
    root.WriteFile("system/bin/tool", "#!/bin/sh\necho \"ran $1\" > \"$2\"\n");
    chmod(root.Sub("system/bin/tool").c_str(), 0755);
    ChildCommand command;
    command.program = "/system/bin/tool";
    command.argv = {"tool", "ok", root.Sub("result")};
    const int status = RunChildAndWait(command);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(root.ReadFile("result"), "ran ok\n");
}

TEST(ChildProcess, a_failed_exec_is_logged_and_ends_the_child) {
    testsupport::PlatformRootDir root;
    ChildCommand command;
    command.program = "/system/bin/missing";
    command.argv = {"missing"};
    command.stdout_file = root.Sub("out");
    command.exec_failure_label = "/system/bin/missing";
    const int status = RunChildAndWait(command);
    ASSERT_TRUE(WIFEXITED(status));
    // The child itself exits with 127, so the caller sees a normal exit and not a signal.
    EXPECT_EQ(WEXITSTATUS(status), 127);
    EXPECT_EQ(CommandText(command), "/system/bin/missing > " + root.Sub("out"));
}

}  // namespace
}  // namespace logrelay
