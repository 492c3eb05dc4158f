/*
 * Runs one outside program per ChildCommand for the relay and collects its wait status. The parent
 * resolves the path and builds the argument array, then the forked child resets signals, redirects
 * its output if asked and execs. RunChildAndWait chains both halves, while a caller of StartChild
 * alone must keep the pid for WaitChild.
 */
#include "logrelay/ChildProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "logrelay/RelayLog.h"
#include "platform/PlatformPath.h"

namespace logrelay {

pid_t StartChild(const ChildCommand& command) {
    // Everything the child needs is prepared before the fork.
    const std::string path = platform::ResolvePath(command.program);
    std::vector<char*> argv;
    // The pointers borrow the strings inside `command`. The child gets its own copy of that memory
    // with the fork, so they stay valid up to the exec.
    argv.reserve(command.argv.size() + 1);
    for (const std::string& argument : command.argv) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        RELAY_LOGE("can't fork child: %s.\n", strerror(errno));
        return 0;
    }
    if (pid > 0) {
        return pid;
    }

    // Child: the daemon's ignored signals must not stay ignored in the tools.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    if (!command.stdout_file.empty()) {
        const int fd =
            open(command.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
        if (fd < 0) {
            RELAY_LOGE("can't open '%s': %s\n", command.stdout_file.c_str(), strerror(errno));
            // _exit, not exit: the child must not run the parent's exit handlers or flush its
            // copied stdio buffers.
            _exit(127);
        }
        if (dup2(fd, STDOUT_FILENO) < 0) {
            _exit(127);
        }
        close(fd);
    }
    if (!command.child_start_message.empty()) {
        RELAY_LOGI("%s", command.child_start_message.c_str());
    }
    const int rc = execv(path.c_str(), argv.data());
    // execv returns only on failure, and errno is kept before logging can change it.
    const int saved = errno;
    RELAY_LOGE("execl %s returned %d: %s\n", command.exec_failure_label.c_str(), rc,
               strerror(saved));
    _exit(127);
}

int WaitChild(pid_t pid) {
    // waitpid would take 0 or -1 as "any child" of a group or of the process, so StartChild's
    // failure value stops here.
    if (pid <= 0) {
        return -1;
    }
    int status = 0;
    for (;;) {
        const pid_t rc = waitpid(pid, &status, 0);
        if (rc == pid) {
            return status;
        }
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        return -1;
    }
}

int RunChildAndWait(const ChildCommand& command) {
    const pid_t pid = StartChild(command);
    if (pid == 0) {
        return -1;
    }
    return WaitChild(pid);
}

std::string CommandText(const ChildCommand& command) {
    std::string text = command.program;
    // Starts at 1 because `program` already stands for argv[0].
    for (size_t i = 1; i < command.argv.size(); ++i) {
        text.push_back(' ');
        text.append(command.argv[i]);
    }
    if (!command.stdout_file.empty()) {
        text.append(" > ");
        text.append(command.stdout_file);
    }
    return text;
}

}  // namespace logrelay
