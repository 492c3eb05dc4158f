/*
 * Covers both ends of the socket handover: how the number is read from the environment, and
 * whether the descriptor really survives into a child program. The child check forks a shell that
 * looks for the descriptor in its own /proc entry.
 */
#include "platform/service_socket/ServiceSocket.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/service_socket/ServiceSocketTesting.h"
#include "testsupport/TempDir.h"

namespace platform {
namespace {

TEST(ServiceSocket, variable_name_is_prefix_and_name) {
    EXPECT_EQ(ServiceSocketVariable("logrelay"), "ANDROID_SOCKET_logrelay");
}

struct ValueCase {
    std::optional<std::string> value;
    int expected_fd;
    // Compared only when expected_fd is negative, as errno means nothing after a success.
    int expected_errno;
};

TEST(ServiceSocket, reads_only_plain_non_negative_decimal_numbers) {
    const ValueCase cases[] = {
        {std::nullopt, -1, ENOENT},
        {"", -1, EINVAL},
        {"7", 7, 0},
        {"0", 0, 0},
        {"12abc", -1, EINVAL},
        {"abc", -1, EINVAL},
        {"-3", -1, EBADF},
        {"99999999999999999999", -1, ERANGE},
        {"4294967296", -1, ERANGE},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        // Lives for one round of the loop, so each case starts without the previous one's variable
        // object.
        std::optional<testsupport::ScopedEnv> env;
        if (c.value) {
            env.emplace("ANDROID_SOCKET_svc_test", *c.value);
        } else {
            unsetenv("ANDROID_SOCKET_svc_test");
        }
        errno = 0;
        const int fd = GetServiceSocket("svc_test");
        EXPECT_EQ(fd, c.expected_fd);
        if (c.expected_fd < 0) {
            EXPECT_EQ(errno, c.expected_errno);
        }
    }
}

// Starts "/bin/sh -c 'test -e /proc/$$/fd/<fd>'" and returns its exit code.
int ChildSeesDescriptor(const ListeningServiceSocket& socket, bool do_export) {
    // The shell expands $$ to its own process id, so the lookup happens after the exec, when
    // close-on-exec has already taken effect.
    const std::string script = "test -e /proc/$$/fd/" + std::to_string(socket.fd());
    const pid_t pid = fork();
    if (pid == 0) {
        if (do_export && !socket.ExportInChild()) {
            // Codes 3 and 4 tell a failed export or exec from the 0 or 1 of the shell's test.
            // _exit also keeps the child from flushing output buffers copied from the parent.
            _exit(3);
        }
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ListeningServiceSocket, descriptor_reaches_only_an_exported_child) {
    testsupport::TempDir dir;
    ListeningServiceSocket socket("svc_test", dir.Sub("ctl"));
    ASSERT_TRUE(socket.ok());
    EXPECT_EQ(socket.EnvironmentEntry(), "ANDROID_SOCKET_svc_test=" + std::to_string(socket.fd()));
    EXPECT_NE(ChildSeesDescriptor(socket, false), 0);
    // The same script succeeds here, which shows that the failure above comes from the closed
    // descriptor.
    EXPECT_EQ(ChildSeesDescriptor(socket, true), 0);
}

TEST(ListeningServiceSocket, accepts_a_connected_client) {
    testsupport::TempDir dir;
    ListeningServiceSocket socket("svc_test", dir.Sub("ctl"));
    ASSERT_TRUE(socket.ok());
    // One thread can play both sides, since the connection waits in the listen backlog until
    // accept takes it.
    const int client = socket.Connect();
    ASSERT_GE(client, 0);
    const int server = accept(socket.fd(), nullptr, nullptr);
    ASSERT_GE(server, 0);
    ASSERT_EQ(write(client, "hi", 2), 2);
    char buffer[2];
    ASSERT_EQ(read(server, buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "hi");
    close(client);
    close(server);
}

}  // namespace
}  // namespace platform
