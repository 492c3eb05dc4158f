#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace logrelay {

// One outside program to run. `program` is the phone's absolute path of the
// tool; it is resolved against the platform root just before the fork. The
// arguments travel as a vector, so nothing in them is ever seen by a shell.
struct ChildCommand {
    std::string program;
    std::vector<std::string> argv;
    // When not empty the child's standard output goes to this file (created
    // readable by owner and group only, truncated).
    std::string stdout_file;
    // Named in "execl %s returned %d: %s" when the exec fails.
    std::string exec_failure_label;
    // Logged by the child right before its exec, when not empty.
    std::string child_start_message;
};

// Forks and execs the command. Returns the child's process id, or 0 when the
// fork failed (logged as "can't fork child: %s.").
pid_t StartChild(const ChildCommand& command);

// Waits for one child to end, repeating interrupted waits. Returns its wait
// status, or -1 when the status is not known (for instance when child exit
// statuses are discarded because SIGCHLD is ignored).
int WaitChild(pid_t pid);

// StartChild followed by WaitChild. Returns -1 when the fork failed.
int RunChildAndWait(const ChildCommand& command);

// The command line as one text for the log.
std::string CommandText(const ChildCommand& command);

}  // namespace logrelay
