#pragma once

namespace velmora {

// Makes the FIFO `path` (mode 0660) if needed and opens it with `flags`;
// a read end is made non-blocking. Stops the process when the FIFO cannot be
// made or opened.
int CreateAndOpenNamedPipe(const char* path, int flags);

// 0 or -1; fd -1 gives -1.
int SetNonBlock(int fd, bool on);
int SetCloexecFlag(int fd);
// fd -1 gives 0; a failing close is logged and gives -1.
int CloseFd(int fd);

}  // namespace velmora
