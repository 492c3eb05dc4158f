#include "satlogd/Log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <system_error>

#include "platform/PlatformPath.h"
#include "satlogd/SatlogdPlatform.h"

namespace satlogd {
namespace {

constexpr uint32_t kSlowOperationMs = 50;
constexpr size_t kPathLimit = 256;
constexpr size_t kDirectoryLimit = 255;
constexpr size_t kTemporaryDirectoryMaxBase = 250;
constexpr size_t kTimingLineSize = 128;
constexpr size_t kCopyChunk = 1048576;
constexpr const char* kDeletedMarker = " (deleted)";
// Further files created within the same second get a numbered name, so a
// quick rotation never overwrites the file before it.
constexpr int kMaxSameSecondFiles = 1000;

struct TimeOfDay {
    int hour, minute, second, millisecond;
};

TimeOfDay LocalTimeOfDay(int64_t minus_ms = 0) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 - minus_ms;
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm broken {};
    localtime_r(&seconds, &broken);
    return TimeOfDay{broken.tm_hour, broken.tm_min, broken.tm_sec, static_cast<int>(ms % 1000)};
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// `gone_is_fine`: the file may have left meanwhile (a leftover seen in a
// listing that its closer has since renamed): no failure then.
void RenameLogged(const std::string& from, const std::string& to, bool gone_is_fine = false) {
    if (rename(from.c_str(), to.c_str()) != 0) {
        if (gone_is_fine && errno == ENOENT) {
            return;
        }
        SatlogdLog(0, "Cannot rename file [%s] to [%s], errno=%d\n", from.c_str(), to.c_str(),
                   errno);
        return;
    }
    SatlogdLog(4, "[%s] => [%s]", from.c_str(), to.c_str());
}

// Creates a log file readable by its owner only.
// `exclusive`: fails with EEXIST rather than append to a file of that name.
FILE* CreateLogFile(const std::string& path, bool exclusive = false) {
    const int fd = open(path.c_str(),
                        O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | (exclusive ? O_EXCL : 0), 0600);
    if (fd < 0) {
        return nullptr;
    }
    FILE* file = fdopen(fd, "a+");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

void CloseSynced(FILE* file) {
    fflush(file);
    fsync(fileno(file));
    fclose(file);
}

// Copies what is left of a log file that someone deleted while it was open
// to its final name, then lets the deleted file go.
void RecoverDeletedFile(FILE* deleted, std::string target, std::string final_path,
                        std::string temporary) {
    SatlogdLog(4, "Operation started: Copy deleted file [%s] to [%s]...", target.c_str(),
               final_path.c_str());
    const std::string copy_path = temporary + "/deleted.tmp";
    FILE* copy = CreateLogFile(copy_path);
    if (copy == nullptr) {
        SatlogdLog(0, "Cannot open file [%s], errno=%d\n", copy_path.c_str(), errno);
        fclose(deleted);
        return;
    }
    std::unique_ptr<char[]> chunk(new (std::nothrow) char[kCopyChunk]);
    if (!chunk) {
        SatlogdLog(0, "CopyFileContents: Cannot allocate %d bytes", static_cast<int>(kCopyChunk));
    } else {
        fflush(deleted);
        fseek(deleted, 0, SEEK_SET);
        for (size_t got; (got = fread(chunk.get(), 1, kCopyChunk, deleted)) > 0;) {
            fwrite(chunk.get(), 1, got, copy);
        }
    }
    CloseSynced(copy);
    if (rename(copy_path.c_str(), final_path.c_str()) != 0) {
        SatlogdLog(0, "Cannot rename file [%s] to [%s], errno=%d\n", copy_path.c_str(),
                   final_path.c_str(), errno);
    } else {
        SatlogdLog(4, "[%s] => [%s]", copy_path.c_str(), final_path.c_str());
        SatlogdLog(4, "Operation completed: Copy deleted file [%s] to [%s]", target.c_str(),
                   final_path.c_str());
    }
    fclose(deleted);
}

}  // namespace

namespace {

// The file work is timed for each line written; a note is due only past
// kSlowOperationMs, which the kernel's tick resolves well, and the coarse
// clock is read without the cost of a full clock read per call.
uint32_t CoarseMs() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

}  // namespace

Log::Log(Clock clock) : clock_(clock != nullptr ? clock : &CoarseMs) {}

Log::~Log() {
    WaitForBackgroundClose();
    TakeSpare(true);
    {
        std::lock_guard<std::mutex> lock(closer_mutex_);
        closer_stop_ = true;
    }
    closer_wake_.notify_all();
    maker_wake_.notify_all();
    for (std::thread& closer : closers_) {
        closer.join();
    }
    if (maker_.joinable()) {
        maker_.join();
    }
    WaitForRecovery();
    if (file_ != nullptr) {
        fclose(file_);
    }
}

void Log::WaitForRecovery() {
    if (recovery_.joinable()) {
        recovery_.join();
    }
}

void Log::WaitForBackgroundClose() {
    std::unique_lock<std::mutex> lock(closer_mutex_);
    closer_done_.wait(lock, [this] { return closing_names_.empty(); });
}

bool Log::IsClosing(const std::string& name) {
    std::lock_guard<std::mutex> lock(closer_mutex_);
    return closing_names_.count(name) != 0 || busy_names_.count(name) != 0;
}

void Log::QueueClose(Closing closing) {
    std::unique_lock<std::mutex> lock(closer_mutex_);
    if (closers_.empty()) {
        try {
            while (closers_.size() < kClosers) {
                closers_.emplace_back(&Log::RunCloser, this);
            }
        } catch (const std::system_error& error) {
            SatlogdLog(0, "Cannot create thread errno=%d(%s)\n", error.code().value(),
                       error.what());
            if (closers_.empty()) {
                lock.unlock();
                CloserFile file;
                FinishClose(closing, &file);
                if (file.fd >= 0) {
                    close(file.fd);
                }
                return;
            }
        }
    }
    closing_names_.insert(closing.name);
    closer_queue_.push_back(std::move(closing));
    lock.unlock();
    closer_wake_.notify_one();
}

void Log::RunCloser() {
    CloserFile file;
    std::unique_lock<std::mutex> lock(closer_mutex_);
    for (;;) {
        closer_wake_.wait(lock, [this] { return closer_stop_ || !closer_queue_.empty(); });
        if (closer_queue_.empty()) {
            if (file.fd >= 0) {
                close(file.fd);
            }
            return;
        }
        Closing closing = std::move(closer_queue_.front());
        closer_queue_.pop_front();
        lock.unlock();
        FinishClose(closing, &file);
        lock.lock();
        closing_names_.erase(closing_names_.find(closing.name));
        closer_done_.notify_all();
    }
}

void Log::SetLogDir(const std::string& directory) {
    log_directory_ = directory.substr(0, kDirectoryLimit);
}

std::string Log::TemporaryDirectory() const {
    return TemporaryDirectoryOf(log_directory_);
}

std::string Log::TemporaryDirectoryOf(const std::string& log_directory) {
    if (log_directory.size() > kTemporaryDirectoryMaxBase) {
        return log_directory;
    }
    std::string base = log_directory;
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base + "/.tmp";
}

void Log::WriteTiming(const char* operation, uint32_t start_ms) {
    WriteTiming(file_, operation, start_ms);
}

void Log::WriteTiming(FILE* file, const char* operation, uint32_t start_ms) const {
    if (file == nullptr) {
        return;
    }
    char line[kTimingLineSize];
    if (FormatTiming(line, sizeof(line), operation, start_ms) > 0) {
        fputs(line, file);
    }
}

size_t Log::FormatTiming(char* line, size_t size, const char* operation,
                         uint32_t start_ms) const {
    const uint32_t took = clock_() - start_ms;
    if (took < kSlowOperationMs) {
        return 0;
    }
    const TimeOfDay now = LocalTimeOfDay();
    const TimeOfDay start = LocalTimeOfDay(took);
    const int length =
        snprintf(line, size,
                 "%02d:%02d:%02d.%03d D/satlogd CALL_SENTRY: Log::%s took %d ms, start: "
                 "%02d:%02d:%02d.%03d\n",
                 now.hour, now.minute, now.second, now.millisecond, operation,
                 static_cast<int>(took), start.hour, start.minute, start.second,
                 start.millisecond);
    return length > 0 ? std::min(static_cast<size_t>(length), size - 1) : 0;
}

void Log::WriteLine(const char* text, size_t length, uint32_t count) {
    if (print_to_console_) {
        // Console lines are for someone watching: no buffering behind them.
        fwrite(text, 1, length, console_);
        fflush(console_);
        lines_ += count;
        return;
    }
    RotateFiles();
    if (file_ == nullptr) {
        return;
    }
    const uint32_t start = clock_();
    fwrite(text, 1, length, file_);
    lines_ += count;
    WriteTiming("fwrite", start);
}

void Log::WriteLines(const struct iovec* pieces, int piece_count, uint32_t count) {
    if (print_to_console_) {
        for (int i = 0; i < piece_count; ++i) {
            fwrite(pieces[i].iov_base, 1, pieces[i].iov_len, console_);
        }
        fflush(console_);
        lines_ += count;
        return;
    }
    RotateFiles();
    if (file_ == nullptr) {
        return;
    }
    const uint32_t start = clock_();
    // What the stream holds (a header, a note) goes first; the lines then
    // go past it straight to the file, in as few calls as the kernel takes.
    fflush(file_);
    const int fd = fileno(file_);
    struct iovec rest[IOV_MAX];
    for (int first = 0; first < piece_count;) {
        int left = std::min(piece_count - first, static_cast<int>(IOV_MAX));
        std::copy(pieces + first, pieces + first + left, rest);
        first += left;
        struct iovec* next = rest;
        while (left > 0) {
            const ssize_t written = writev(fd, next, left);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // As with a stream that fails: the lines are gone, and the
                // next write tries again.
                first = piece_count;
                break;
            }
            size_t done = static_cast<size_t>(written);
            while (left > 0 && done >= next->iov_len) {
                done -= next->iov_len;
                ++next;
                --left;
            }
            if (left > 0) {
                next->iov_base = static_cast<char*>(next->iov_base) + done;
                next->iov_len -= done;
            }
        }
    }
    lines_ += count;
    WriteTiming("fwrite", start);
}

uint64_t Log::LinesBeforeRotation() const {
    if (line_threshold_ == 0) {
        return UINT64_MAX;
    }
    // A file rotates before the line that finds more than the threshold in it.
    const uint64_t per_file = static_cast<uint64_t>(line_threshold_) + 1;
    if (file_ == nullptr || lines_ > line_threshold_) {
        return per_file;
    }
    return per_file - lines_;
}

void Log::RotateFiles() {
    const bool rotate = line_threshold_ != 0 && lines_ > line_threshold_ && file_ != nullptr;
    if (!rotate && file_ != nullptr) {
        return;  // the line goes on into the open file: nothing to time
    }
    const uint32_t start = clock_();
    if (rotate) {
        fprintf(file_, "Rotate, threshold = %d, lines = %u\n", static_cast<int>(line_threshold_),
                lines_);
        Close(true);
    }
    if (file_ == nullptr) {
        OpenNewFile();
    }
    WriteTiming("RotateFiles", start);
}

void Log::MoveLeftovers(const std::string& log_directory) {
    const std::string temporary_directory = TemporaryDirectoryOf(log_directory);
    const std::string resolved_temporary = platform::ResolvePath(temporary_directory);
    const std::string resolved_log = platform::ResolvePath(log_directory);
    DIR* directory = opendir(resolved_temporary.c_str());
    if (directory == nullptr) {
        return;
    }
    while (struct dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (!EndsWith(name, ".tmp") || IsClosing(name)) {
            continue;
        }
        const std::string from = temporary_directory + "/" + name;
        const std::string to = log_directory + "/" + name.substr(0, name.size() - 4) + ".txt";
        if (from.size() >= kPathLimit || to.size() >= kPathLimit) {
            continue;
        }
        RenameLogged(resolved_temporary + "/" + name,
                     resolved_log + "/" + name.substr(0, name.size() - 4) + ".txt", true);
    }
    closedir(directory);
}

namespace {

std::string NameStamp() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm t {};
    localtime_r(&now.tv_sec, &t);
    char stamp[64];
    snprintf(stamp, sizeof(stamp), "lx-%04d-%02d-%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return stamp;
}

}  // namespace

Log::NewFile Log::CreateNewFile(const std::string& log_directory) {
    std::lock_guard<std::mutex> names(name_mutex_);
    NewFile created;
    created.log_directory = log_directory;
    const std::string stamp = NameStamp();
    const std::string resolved_temporary =
        platform::ResolvePath(TemporaryDirectoryOf(log_directory));
    const std::string resolved_log = platform::ResolvePath(log_directory);
    // The name is kept from the leftovers before the file is there: the
    // file made ahead lists them meanwhile.
    const auto create = [&](const std::string& base, bool exclusive) {
        {
            std::lock_guard<std::mutex> lock(closer_mutex_);
            busy_names_.insert(base + ".tmp");
        }
        FILE* file = CreateLogFile(resolved_temporary + "/" + base + ".tmp", exclusive);
        if (file == nullptr) {
            const int error = errno;
            std::lock_guard<std::mutex> lock(closer_mutex_);
            busy_names_.erase(base + ".tmp");
            errno = error;
        }
        return file;
    };
    // Within one second the numbers this writer took are skipped unseen: at
    // a rotation every few milliseconds, trying them all again for each new
    // file cost look-ups by the square of the second's files. Nor is the
    // number after them looked for: a writer takes the first free number,
    // so the files of an earlier run in the same second were all passed by
    // this second's first search. The exclusive create still catches a
    // name taken after all.
    const bool same_second = last_stamp_ == stamp && last_suffix_ + 2 < kMaxSameSecondFiles;
    int n = same_second ? last_suffix_ + 2 : 1;
    std::string base = n == 1 ? stamp : stamp + "_" + std::to_string(n - 1);
    FILE* file = nullptr;
    if (same_second) {
        file = create(base, true);
        if (file == nullptr && errno == EEXIST) {
            ++n;
            base = stamp + "_" + std::to_string(n - 1);
        }
    }
    for (; file == nullptr && n < kMaxSameSecondFiles; ++n) {
        // A closed file moves from its temporary name to its final one
        // meanwhile: looked for where it was first, then where it goes, it is
        // seen in one place or the other and its name is never taken twice.
        if (!PathExists(resolved_temporary + "/" + base + ".tmp") &&
            !PathExists(resolved_log + "/" + base + ".txt")) {
            break;
        }
        base = stamp + "_" + std::to_string(n);
    }
    if (file == nullptr) {
        file = create(base, false);
    }
    created.temporary_path = resolved_temporary + "/" + base + ".tmp";
    created.base = base;
    if (file != nullptr) {
        created.file = file;
        created.final_path = resolved_log + "/" + base + ".txt";
        last_stamp_ = stamp;
        last_suffix_ = n - 1;
    }
    return created;
}

namespace {

uint64_t SteadyMs() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace

void Log::PrepareSpare(const std::string& log_directory) {
    // Everything a new file needs before its first line, leftovers moved
    // included: the directory work that waits for the disk.
    const std::string temporary_directory = TemporaryDirectoryOf(log_directory);
    GpsHalMakeDirectory(temporary_directory.c_str(), true);
    MoveLeftovers(log_directory);
    NewFile spare = CreateNewFile(log_directory);
    spare.made_ms = SteadyMs();
    if (spare.file != nullptr) {
        spare.cpu_lines_read = ReadCpuLines(&spare.cpu_lines);
    }
    std::lock_guard<std::mutex> lock(closer_mutex_);
    spare_pending_ = false;
    if (spare.file != nullptr) {
        spares_.push_back(std::move(spare));
    } else {
        // No retry until the next file opens: a directory that refuses
        // files is the writing thread's to report.
        spare_directory_.clear();
    }
    closer_done_.notify_all();
}

void Log::RequestSpare() {
    if (line_threshold_ == 0) {
        return;  // no rotation to come
    }
    const uint64_t now = SteadyMs();
    opened_ms_.push_back(now);
    while (opened_ms_.size() > kSpareFiles || now - opened_ms_.front() >= kSpareWindowMs) {
        opened_ms_.pop_front();
    }
    std::lock_guard<std::mutex> lock(closer_mutex_);
    spares_wanted_ = std::max<size_t>(1, opened_ms_.size());
    if (!maker_.joinable()) {
        try {
            maker_ = std::thread(&Log::RunMaker, this);
        } catch (const std::system_error&) {
            return;  // the writing thread makes its files itself
        }
    }
    spare_directory_ = log_directory_;
    maker_wake_.notify_one();
}

void Log::RunMaker() {
    std::unique_lock<std::mutex> lock(closer_mutex_);
    for (;;) {
        maker_wake_.wait(lock, [this] {
            return closer_stop_ || !spares_gone_.empty() ||
                   (!spare_directory_.empty() && spares_.size() < spares_wanted_);
        });
        if (closer_stop_) {
            return;
        }
        if (!spares_gone_.empty()) {
            std::vector<NewFile> gone;
            gone.swap(spares_gone_);
            spare_pending_ = true;
            lock.unlock();
            LetGo(&gone);
            lock.lock();
            spare_pending_ = false;
            closer_done_.notify_all();
            continue;
        }
        const std::string directory = spare_directory_;
        spare_pending_ = true;
        lock.unlock();
        PrepareSpare(directory);
        lock.lock();
    }
}

Log::NewFile Log::TakeSpare(bool any) {
    NewFile taken;
    std::vector<NewFile> unused;
    {
        std::unique_lock<std::mutex> lock(closer_mutex_);
        if (any) {
            spare_directory_.clear();
            closer_done_.wait(lock, [this] { return !spare_pending_; });
        }
        for (;;) {
            // A file made for another directory goes; so does one made more
            // than a second before its first line, whose name, the time it
            // was made, would not tell when its lines began.
            const uint64_t now = SteadyMs();
            while (!spares_.empty()) {
                NewFile next = std::move(spares_.front());
                spares_.pop_front();
                if (!any && next.log_directory == log_directory_ &&
                    now - next.made_ms < kSpareMaxAgeMs) {
                    taken = std::move(next);
                    break;
                }
                unused.push_back(std::move(next));
            }
            // While the maker makes files for this directory, the next one
            // is the maker's: a file the writing thread made meanwhile would
            // take a name after the maker's next one and be used before it.
            if (any || taken.file != nullptr || spare_directory_ != log_directory_) {
                break;
            }
            maker_wake_.notify_one();
            closer_done_.wait(lock);
        }
        if (any) {
            unused.insert(unused.end(), std::make_move_iterator(spares_gone_.begin()),
                          std::make_move_iterator(spares_gone_.end()));
            spares_gone_.clear();
        } else if (maker_.joinable()) {
            // An unlink in the temporary directory waits for its block like
            // a create: the maker lets them go.
            spares_gone_.insert(spares_gone_.end(), std::make_move_iterator(unused.begin()),
                                std::make_move_iterator(unused.end()));
            unused.clear();
        }
        maker_wake_.notify_one();
    }
    LetGo(&unused);
    return taken;
}

void Log::LetGo(std::vector<NewFile>* files) {
    // Their names stay taken until they are gone: a maker listing the
    // leftovers meanwhile would move them to the log directory.
    for (NewFile& gone : *files) {
        fclose(gone.file);
        unlink(gone.temporary_path.c_str());
    }
    if (!files->empty()) {
        std::lock_guard<std::mutex> lock(closer_mutex_);
        for (const NewFile& gone : *files) {
            busy_names_.erase(gone.base + ".tmp");
        }
    }
    files->clear();
}

void Log::OpenNewFile() {
    if (log_directory_.empty()) {
        return;
    }
    // The next file is usually made ahead by a thread of its own: a create
    // or a listing waits whenever the directory's block is being written
    // out, which with the disk busy takes tens of milliseconds, and the
    // writing thread must not.
    NewFile next = TakeSpare(false);
    if (next.file == nullptr) {
        const std::string temporary_directory = TemporaryDirectory();
        GpsHalMakeDirectory(temporary_directory.c_str(), true);
        MoveLeftovers(log_directory_);
        next = CreateNewFile(log_directory_);
    }
    if (next.file == nullptr) {
        if (!open_failed_) {
            SatlogdLog(0, "Cannot open file [%s], errno=%d\n", next.temporary_path.c_str(), errno);
        }
        open_failed_ = true;
        return;
    }
    file_ = next.file;
    SatlogdLog(4, "New file [%s] created\n", next.temporary_path.c_str());
    file_path_ = next.temporary_path;
    open_name_ = next.base + ".tmp";
    open_failed_ = false;
    final_path_ = next.final_path;
    PrintLogFileHeader(next);
    RequestSpare();
}

bool Log::ReadCpuLines(std::string* lines) {
    // The kernel's own view of this machine: the same file whatever the
    // platform root, which moves the phone's files only.
    FILE* cpuinfo = fopen("/proc/cpuinfo", "re");
    if (cpuinfo == nullptr) {
        return false;
    }
    char line[512];
    while (fgets(line, sizeof(line), cpuinfo) != nullptr) {
        if (strncmp(line, "Serial", 6) == 0) {
            *lines += "CPU ";
            *lines += line;
        }
    }
    fclose(cpuinfo);
    return true;
}

void Log::PrintLogFileHeader(const NewFile& file) {
    fprintf(file_, "pid = %d (gpsd), %d (satlogd)\n", gpsd_pid_, static_cast<int>(getpid()));
    // A file made ahead had them read by its maker: a read of the kernel's
    // text costs the writing thread a few per cent of its time.
    std::string lines = file.cpu_lines;
    if (!file.cpu_lines_read && !ReadCpuLines(&lines)) {
        SatlogdLog(0, "%s: Cannot open /proc/cpuinfo for read, errno = %d\n", "PrintLogFileHeader",
                   errno);
        return;
    }
    fputs(lines.c_str(), file_);
}

void Log::PrintPid(int pid) {
    if (pid == gpsd_pid_) {
        return;
    }
    gpsd_pid_ = pid;
    if (file_ == nullptr) {
        return;
    }
    const uint32_t start = clock_();
    fprintf(file_, "pid = %d (gpsd), %d (satlogd)\n", gpsd_pid_, static_cast<int>(getpid()));
    WriteTiming("PrintPid", start);
}

void Log::Flush() {
    if (file_ == nullptr) {
        return;
    }
    const uint32_t start = clock_();
    fflush(file_);
    WriteTiming("fflush", start);
}

int Log::CloserDescriptor(CloserFile* file, const std::string& path) {
    if (file->fd >= 0 && file->path == path) {
        return file->fd;
    }
    if (file->fd >= 0) {
        close(file->fd);
    }
    file->path = path;
    file->fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    return file->fd;
}

void Log::FinishClose(const Closing& closing, CloserFile* file) {
    // The sync's timing line still goes into the file being closed. The
    // file is renamed only once it is on disk: a file under its final name
    // is complete.
    const int fd = CloserDescriptor(file, closing.target_path);
    file->fd = -1;
    file->path.clear();
    if (fd < 0) {
        SatlogdLog(0, "Cannot open file [%s], errno=%d\n", closing.target_path.c_str(), errno);
    } else {
        const uint32_t start = clock_();
        fsync(fd);
        char line[kTimingLineSize];
        const size_t length = FormatTiming(line, sizeof(line), "fsync", start);
        if (length > 0 && write(fd, line, length) < 0) {
            // The line is a note about the sync; the file itself is complete.
        }
        close(fd);
    }
    RenameLogged(closing.target_path, closing.final_path);
}

void Log::CloseFile() {
    Close(false);
}

void Log::Close(bool in_background) {
    open_failed_ = false;
    if (file_ != nullptr) {
        uint32_t start = clock_();
        fputs("GpsHalPlatfCloseLogFile\n", file_);
        WriteTiming("fputs", start);
        const std::string temporary_directory = TemporaryDirectory();
        const bool have_temporary = GpsHalMakeDirectory(temporary_directory.c_str(), true) == 0;
        FILE* file = file_;
        char link_path[64];
        snprintf(link_path, sizeof(link_path), "/proc/%d/fd/%d", static_cast<int>(getpid()),
                 fileno(file));
        char target[kPathLimit + 1];
        const ssize_t length = readlink(link_path, target, kPathLimit);
        if (length < 0) {
            SatlogdLog(0, "Cannot read link [%s], errno = %d", link_path, errno);
            file_ = nullptr;
            fclose(file);
        } else if (static_cast<size_t>(length) >= kPathLimit) {
            SatlogdLog(0, "Cannot read link [%s], it's too long", link_path);
            file_ = nullptr;
            fclose(file);
        } else {
            std::string target_path(target, static_cast<size_t>(length));
            if (!EndsWith(target_path, kDeletedMarker)) {
                file_ = nullptr;
                // What the stream still holds goes to the file here; only
                // the wait for the disk is left to the closer.
                start = clock_();
                fflush(file);
                WriteTiming(file, "fflush", start);
                fclose(file);
                const size_t slash = target_path.rfind('/');
                std::string name = target_path.substr(slash == std::string::npos ? 0 : slash + 1);
                QueueClose(Closing{target_path, final_path_, std::move(name)});
            } else if (have_temporary) {
                file_ = nullptr;
                target_path.resize(target_path.size() - strlen(kDeletedMarker));
                WaitForRecovery();
                try {
                    recovery_ = std::thread(RecoverDeletedFile, file, target_path, final_path_,
                                            platform::ResolvePath(temporary_directory));
                } catch (const std::system_error& error) {
                    SatlogdLog(0, "Cannot create thread errno=%d(%s)\n", error.code().value(),
                               error.what());
                    fclose(file);
                }
            } else {
                file_ = nullptr;
                fclose(file);
            }
        }
    }
    if (!open_name_.empty()) {
        std::lock_guard<std::mutex> lock(closer_mutex_);
        busy_names_.erase(open_name_);
        open_name_.clear();
    }
    final_path_.clear();
    lines_ = 0;
    if (!in_background) {
        // An explicit close returns with every file closed so far on disk
        // and named, and with no file made ahead left behind.
        WaitForBackgroundClose();
        TakeSpare(true);
    }
}

}  // namespace satlogd
