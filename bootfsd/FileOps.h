#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velmora {

// The file operations handed to the file-system server, in table order.
struct FileOperations {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* data, size_t count);
    off_t (*seek)(int fd, off_t offset, int origin);
    int (*truncate)(const char* path, off_t length);
    off_t (*file_size)(int fd);
    int (*remove)(const char* path);
    int (*copy)(const char* source, const char* destination);
    int (*rename)(const char* old_path, const char* new_path);
    int (*stat)(const char* path, struct stat* status);
};

struct DirOperations {
    DIR* (*open_dir)(const char* path);
    int (*close_dir)(DIR* handle);
    struct dirent* (*read_dir)(DIR* handle);
};

const FileOperations& BootfsdFileOperations();
const DirOperations& BootfsdDirOperations();

// Copies `source` to `destination`: 0 or -1. The destination ends up an exact
// copy (a shorter source does not leave the old tail behind) and is replaced
// only once the copy is complete, so a failed copy leaves it untouched.
int bootfsd_Copy(const char* source, const char* destination);
// Sets the length of the file at `path`: 0 or -1.
int bootfsd_Truncate(const char* path, off_t length);
// Size of an open file; its position is left where it was. -1 on failure.
off_t bootfsd_FileSize(int fd);
// Descriptor of a successful read-only open (already closed again), or -1.
int bootfsd_FileExists(const char* path);
// Size by seeking to the end of the file at `path`, or -1.
off_t bootfsd_FileSizeByPath(const char* path);
// Text of the current errno.
std::string bootfsd_ErrorText();

void bootfsd_Sleep(unsigned seconds);
void bootfsd_USleep(unsigned microseconds);

// Counting semaphore shared by the daemon's threads (not between processes).
class BootfsdSemaphore {
  public:
    explicit BootfsdSemaphore(unsigned initial = 0) : count_(initial) {}
    void Post();
    void Wait();
    // False when the time-out passed without a post.
    bool WaitFor(std::chrono::milliseconds timeout);
    bool TryWait();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    unsigned count_;
};

// One-shot timer whose callback runs on a thread of its own when it expires.
class OneShotTimer {
  public:
    OneShotTimer() = default;
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // False when the timer thread cannot be started.
    bool Create(std::function<void()> callback);
    bool Start(std::chrono::milliseconds delay);
    bool Stop();
    void Delete();

  private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::function<void()> callback_;
    std::thread thread_;
    bool created_ = false;
    bool armed_ = false;
    bool quit_ = false;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace velmora
