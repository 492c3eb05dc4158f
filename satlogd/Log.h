#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace satlogd {

// The log file writer: files are built under a temporary name in the ".tmp"
// subdirectory of the log directory and take their final ".txt" name in the
// log directory when they are closed.
class Log {
  public:
    using Clock = uint32_t (*)();

    // `clock` is the monotonic millisecond clock used to time file work
    // (null: the system's).
    explicit Log(Clock clock = nullptr);
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Writes the text as it is and counts `count` lines; the caller keeps
    // `count` within LinesBeforeRotation(), so that a rotation falls between
    // calls.
    void WriteLine(const char* text, size_t length, uint32_t count);
    // The same for texts in pieces, written in one go without a copy; at
    // most IOV_MAX pieces.
    void WriteLines(const struct iovec* pieces, int piece_count, uint32_t count);
    // How many lines the next WriteLine may carry: the file it goes to
    // (the open one, or the one it opens) takes that many before the next
    // rotation.
    uint64_t LinesBeforeRotation() const;
    void RotateFiles();
    void OpenNewFile();
    void PrintPid(int pid);
    void Flush();
    // Closes the file under its final name; when it returns, every file
    // closed so far is complete on disk and named.
    void CloseFile();
    // Waits for a running copy of a deleted file to finish.
    void WaitForRecovery();

    void SetLogDir(const std::string& directory);
    void SetPrintToConsole(bool on) { print_to_console_ = on; }
    void SetLineThreshold(uint32_t lines) { line_threshold_ = lines; }

    // The temporary directory of the current log directory (before
    // resolution against the platform root).
    std::string TemporaryDirectory() const;
    bool file_open() const { return file_ != nullptr; }
    // Test hook: where print-to-console lines go (standard output by default).
    void SetConsoleForTest(FILE* console) { console_ = console; }

  private:
    // A file closed at a rotation: its stream is flushed and closed at once,
    // then a closer thread syncs it and gives it its final name, so that
    // lines go on into the next files meanwhile. The sync waits for the
    // disk; the writing thread must not. A few closers take the files in
    // turn: syncs that run together share the journal's commit and the
    // disk's cache flush, which a closer alone paid for each file, and
    // which was most of a sync's time with the disk busy.
    //
    // The open file is left to the writing thread alone: a closer that
    // started its writing out early (a megabyte at a time, once) made the
    // file system allocate its blocks under the lock that each of the
    // writer's appends takes too, and that allocation waits for the disk
    // whenever it reads a block bitmap: appends stood for up to 18 ms,
    // which at full speed is most of what the ring holds.
    struct Closing {
        std::string target_path;
        std::string final_path;
        std::string name;
    };

    void WriteTiming(const char* operation, uint32_t start_ms);
    void WriteTiming(FILE* file, const char* operation, uint32_t start_ms) const;
    // The timing line's text, or 0 when the operation was not slow.
    size_t FormatTiming(char* line, size_t size, const char* operation, uint32_t start_ms) const;
    struct NewFile;
    void PrintLogFileHeader(const NewFile& file);
    // Appends the header's lines about the processor; false when they
    // cannot be read.
    static bool ReadCpuLines(std::string* lines);
    void MoveLeftovers(const std::string& log_directory);
    void Close(bool in_background);
    void QueueClose(Closing closing);
    // A closer's descriptor of the file its last item was about.
    struct CloserFile {
        std::string path;
        int fd = -1;
    };
    void FinishClose(const Closing& closing, CloserFile* file);
    // A new file of a log directory, under a name not taken yet; `file`
    // null when it cannot be created (errno kept).
    struct NewFile {
        FILE* file = nullptr;
        std::string base;
        std::string temporary_path;
        std::string final_path;
        std::string log_directory;
        // The header's processor lines, when read ahead.
        std::string cpu_lines;
        bool cpu_lines_read = false;
        // When a file made ahead was made, on the monotonic clock.
        uint64_t made_ms = 0;
    };
    NewFile CreateNewFile(const std::string& log_directory);
    static std::string TemporaryDirectoryOf(const std::string& log_directory);
    // On the maker thread: makes the next file ahead.
    void PrepareSpare(const std::string& log_directory);
    void RunMaker();
    // After a new file opened: asks the maker for the files after it.
    void RequestSpare();
    // The oldest file made ahead, when it was made for this directory less
    // than a second ago; older ones and those of another directory go.
    // `any`: stops the making, waits for one being made and lets them all go.
    NewFile TakeSpare(bool any);
    // Closes and removes files made ahead and not used.
    void LetGo(std::vector<NewFile>* files);
    // The descriptor of `path`, opened on first use; -1 when the file
    // cannot be opened.
    static int CloserDescriptor(CloserFile* file, const std::string& path);
    void RunCloser();
    // Returns once every file closed so far is synced and named.
    void WaitForBackgroundClose();
    bool IsClosing(const std::string& name);

    Clock clock_;
    uint32_t lines_ = 0;
    FILE* file_ = nullptr;
    std::string log_directory_;
    std::string final_path_;
    bool print_to_console_ = false;
    uint32_t line_threshold_ = 0;
    int gpsd_pid_ = -1;
    bool open_failed_ = false;
    std::string file_path_;
    std::string open_name_;
    // The name stamp of the last file opened and its numbered suffix: files
    // of the same second take the numbers after it without trying the ones
    // this writer took itself.
    std::string last_stamp_;
    int last_suffix_ = 0;
    // Guards the two above: the maker thread makes files too.
    std::mutex name_mutex_;
    FILE* console_ = stdout;
    std::thread recovery_;
    // The closer's queue and the temporary names it still has to finish:
    // those are no leftovers.
    std::mutex closer_mutex_;
    std::condition_variable closer_wake_;
    std::condition_variable closer_done_;
    std::deque<Closing> closer_queue_;
    std::multiset<std::string> closing_names_;
    // The files made ahead, oldest first, whether one is being made, the
    // directory the maker is to make them in (empty: none wanted), and the
    // names of files made and not closed yet (the open one, those made
    // ahead), which are no leftovers.
    //
    // The maker keeps as many ahead as files were opened in the last
    // kSpareWindowMs, at least one and at most kSpareFiles, so that at a
    // steady rate each is used within its age: at full speed a file of long
    // lines lasts some 14 ms, and a create in the temporary directory,
    // whose block the closers' syncs keep writing, waited up to 41 ms,
    // several times in a row, and up to 390 ms on a loaded machine (the
    // writing thread stood for 73 ms with four made ahead, more than the
    // ring holds); a slow stream, whose files would age past their use,
    // gets one. Files let go are unlinked by the maker, for the same wait.
    static constexpr size_t kSpareFiles = 64;
    static constexpr uint64_t kSpareMaxAgeMs = 1000;
    static constexpr uint64_t kSpareWindowMs = 750;
    std::deque<NewFile> spares_;
    std::vector<NewFile> spares_gone_;
    size_t spares_wanted_ = 1;
    // When the writing thread opened its recent files (its own).
    std::deque<uint64_t> opened_ms_;
    bool spare_pending_ = false;
    std::string spare_directory_;
    std::set<std::string> busy_names_;
    std::condition_variable maker_wake_;
    std::thread maker_;
    bool closer_stop_ = false;
    static constexpr int kClosers = 4;
    std::vector<std::thread> closers_;
};

}  // namespace satlogd
