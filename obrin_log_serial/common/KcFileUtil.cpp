/*
 * Takes path strings apart and rebuilds them, and uses the pieces to create, empty, list and
 * resolve directories. The name helpers work on text alone, while the rest ask the file system and
 * report failure through their return value. PathSplit yields the parts that GetFullDir and
 * RelativeToAbsolutePath join again. RelativeToAbsolutePath changes the working directory for a
 * moment; that state belongs to the whole process, so other threads must not rely on relative
 * paths meanwhile.
 */
#include "obrin_log_serial/common/KcFileUtil.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "obrin_log_serial/common/KcFile.h"
#include "obrin_log_serial/common/KcLog.h"
#include "platform/PlatformPath.h"

namespace {

// Stands in as the file part when RelativeToAbsolutePath gets a directory, and is cut off again at
// the end.
constexpr const char* kDummyFileName = "dummy.txt";
constexpr size_t kCurrentDirBufferSize = 1024;
constexpr size_t kCwdBufferSize = 512;
constexpr size_t kExePathMax = 519;

int KindOf(const struct stat& st) {
    if (S_ISREG(st.st_mode)) {
        return KcFileUtil::kTypeFile;
    }
    if (S_ISDIR(st.st_mode)) {
        return KcFileUtil::kTypeDirectory;
    }
    return KcFileUtil::kTypeOther;
}

KcAString Trimmed(const char* text) {
    KcAString result(text);
    result.Trim();
    return result;
}

}  // namespace

// The result points into the argument and lives no longer than it. "/a/b/" gives an empty string,
// not null.
const char* KcFileUtil::GetFullName(const char* path) {
    if (path == nullptr || *path == '\0') {
        return nullptr;
    }
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

const char* KcFileUtil::GetExt(const char* path) {
    const char* name = GetFullName(path);
    if (name == nullptr) {
        return nullptr;
    }
    // Searching the name alone keeps dots in directories out: "/a.d/b" has no extension and gives
    // null. The result includes the dot.
    return strrchr(name, '.');
}

void KcFileUtil::StripExt(KcAString& path) {
    size_t dot = path.rfind('.');
    if (dot == KcAString::npos) {
        return;
    }
    // A slash after the last dot means the dot belongs to a directory, so "/a.d/b" stays as it is.
    if (path.find('/', dot) != KcAString::npos) {
        return;
    }
    path.resize(dot);
}

// The extension must bring its own dot; null only strips the old one.
void KcFileUtil::ChangeFileExt(KcAString& path, const char* extension) {
    StripExt(path);
    path.append(extension != nullptr ? extension : "");
}

void KcFileUtil::ChangeFileExt(KcAString& output, const char* path, const char* extension) {
    output = path;
    ChangeFileExt(output, extension);
}

void KcFileUtil::StripPath(KcAString& path) {
    size_t slash = path.rfind('/');
    if (slash != KcAString::npos) {
        path.erase(0, slash + 1);
    }
}

// "/a/b.txt" becomes "/a" with remove_slash and "/a/" without it. A path without a slash has no
// directory part and becomes empty.
void KcFileUtil::StripFullName(KcAString& path, bool remove_slash) {
    size_t slash = path.rfind('/');
    if (slash == KcAString::npos) {
        path.clear();
        return;
    }
    path.resize(remove_slash ? slash : slash + 1);
}

void KcFileUtil::ChangeFullFileName(KcAString& output, const char* path, const char* name) {
    KcAString directory(path);
    StripFullName(directory, false);
    output = directory;
    output.append(name != nullptr ? name : "");
}

void KcFileUtil::AppendToPath(KcAString& path, const char* name) {
    // An empty path gets no slash, since that would turn a relative name into one under the root.
    if (!path.empty() && path.back() != '/') {
        path.push_back('/');
    }
    path.append(name != nullptr ? name : "");
}

// No separators are added, so the parts must carry their own colon, slash and dot, as those from
// PathSplit do. The output is cleared first, so no part may point into it.
void KcFileUtil::PathMerge(KcAString& output, const char* drive, const char* directory,
                           const char* name, const char* extension) {
    output.clear();
    for (const char* part : {drive, directory, name, extension}) {
        if (part != nullptr) {
            output.append(part);
        }
    }
}

// Joining the four parts in order gives the input back: "C:/a/b.tar.gz" splits into "C:", "/a/",
// "b.tar" and ".gz". The outputs are cleared first, so a null or empty path leaves them empty.
void KcFileUtil::PathSplit(const char* path, KcAString* drive, KcAString* directory,
                           KcAString* name, KcAString* extension) {
    for (KcAString* part : {drive, directory, name, extension}) {
        if (part != nullptr) {
            part->clear();
        }
    }
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::string all(path);
    size_t rest = 0;
    size_t colon = all.find(':');
    if (colon != std::string::npos) {
        rest = colon + 1;
        if (drive != nullptr) {
            *drive = all.substr(0, rest);
        }
    }
    size_t slash = all.rfind('/');
    size_t file_start = rest;
    // A slash before the colon already belongs to the drive part and must not start the file name:
    // "a/b:c" gives the drive "a/b:" and the name "c".
    if (slash != std::string::npos && slash >= rest) {
        file_start = slash + 1;
        if (directory != nullptr) {
            *directory = all.substr(rest, file_start - rest);
        }
    }
    std::string file = all.substr(file_start);
    size_t dot = file.rfind('.');
    if (dot == std::string::npos) {
        if (name != nullptr) {
            *name = file;
        }
        return;
    }
    if (name != nullptr) {
        *name = file.substr(0, dot);
    }
    if (extension != nullptr) {
        *extension = file.substr(dot);
    }
}

void KcFileUtil::GetFullDir(const char* path, KcAString& output) {
    KcAString drive;
    KcAString directory;
    PathSplit(path, &drive, &directory, nullptr, nullptr);
    output = drive + directory;
}

bool KcFileUtil::IsDir(const char* path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool KcFileUtil::DirExists(const char* path) {
    return KcFile::Exists(path);
}

int KcFileUtil::GetFileType(const char* path) {
    struct stat st;
    if (path == nullptr) {
        return kTypeFailure;
    }
    if (stat(path, &st) != 0) {
        // Only ENOENT counts as missing; a denied directory, for example, is a failure. Since stat
        // follows links, a link with no target also reads as missing.
        return errno == ENOENT ? kTypeMissing : kTypeFailure;
    }
    return KindOf(st);
}

int64_t KcFileUtil::GetFileSize(const char* path) {
    uint64_t size = 0;
    // The size comes from opening the file and seeking to its end, so read permission is needed.
    if (!KcFile::GetSize(path, size)) {
        return -1;
    }
    return static_cast<int64_t>(size);
}

bool KcFileUtil::ChDir(const char* path) {
    return path != nullptr && chdir(path) == 0;
}

bool KcFileUtil::SetCurrentDir(const char* path) {
    return ChDir(path);
}

bool KcFileUtil::GetCurrentDir(KcAString& output) {
    char buffer[kCurrentDirBufferSize];
    if (getcwd(buffer, sizeof(buffer)) == nullptr) {
        output.clear();
        return false;
    }
    output = buffer;
    return true;
}

bool KcFileUtil::GetCwd(KcAString& output) {
    // With a null buffer, glibc's getcwd allocates one of the given size, which must be freed
    // here.
    char* buffer = getcwd(nullptr, kCwdBufferSize);
    if (buffer == nullptr) {
        output.clear();
        return false;
    }
    output = buffer;
    free(buffer);
    return true;
}

bool KcFileUtil::GetUserDir(KcAString& output) {
    const char* home = getenv("HOME");
    if (home == nullptr) {
        output.clear();
        return false;
    }
    output = home;
    output.push_back('/');
    return true;
}

bool KcFileUtil::GetExePath(KcAString& output) {
    static std::mutex mutex;
    static KcAString cached;
    std::lock_guard<std::mutex> lock(mutex);
    // A failed lookup leaves the cache empty, so the next call tries again; after a success the
    // link is not read any more.
    if (cached.empty()) {
        char buffer[kExePathMax + 1];
        std::string link = platform::ResolvePath("/proc/self/exe");
        ssize_t n = readlink(link.c_str(), buffer, kExePathMax);
        if (n > 0) {
            // readlink adds no terminator, so the length has to be passed along.
            cached.assign(buffer, static_cast<size_t>(n));
        }
    }
    output = cached;
    return !output.empty();
}

bool KcFileUtil::MakeDir(const char* path) {
    return path != nullptr && mkdir(path, 0755) == 0;
}

bool KcFileUtil::MakePath(const char* path, bool is_directory) {
    KcAString all = Trimmed(path);
    all.Replace("\\", "/");
    if (all.empty()) {
        return false;
    }
    KcAStringList pieces;
    size_t start = 0;
    for (;;) {
        size_t slash = all.find('/', start);
        std::string piece = all.substr(start, slash == KcAString::npos ? KcAString::npos
                                                                       : slash - start);
        // Skipping empty pieces absorbs leading, doubled and trailing slashes.
        if (!piece.empty()) {
            pieces.Add(KcAString(piece));
        }
        if (slash == KcAString::npos) {
            break;
        }
        start = slash + 1;
    }
    size_t count = pieces.Count();
    // For a file path the last piece is not created: "/a/b/c.txt" makes "/a" and "/a/b". A
    // trailing slash doesn't change this, so "a/b/" makes only "a" unless is_directory is set.
    if (!is_directory && count > 0) {
        --count;
    }
    KcAString walk = all.front() == '/' ? "/" : "";
    for (size_t i = 0; i < count; ++i) {
        AppendToPath(walk, pieces[i].c_str());
        // mkdir fails on an existing directory, so IsDir is asked first. Directories made before a
        // failure stay in place.
        if (!IsDir(walk.c_str()) && !MakeDir(walk.c_str())) {
            return false;
        }
    }
    return true;
}

bool KcFileUtil::DeleteDir(const char* path, bool recursive) {
    if (path == nullptr) {
        return false;
    }
    KcFile::MakeWriteable(path);
    DIR* dir = opendir(path);
    if (dir != nullptr) {
        while (struct dirent* entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            KcAString child(path);
            AppendToPath(child, entry->d_name);
            struct stat st;
            // lstat doesn't follow links, so a link to a directory is never entered and its target
            // keeps its contents.
            if (lstat(child.c_str(), &st) != 0) {
                continue;
            }
            if (S_ISREG(st.st_mode)) {
                KcFile::MakeWriteable(child.c_str());
                unlink(child.c_str());
            } else if (S_ISDIR(st.st_mode) && recursive) {
                DeleteDir(child.c_str(), true);
            }
        }
        closedir(dir);
    }
    // Errors on single entries are passed over, because anything left behind makes rmdir fail.
    // Without recursive, a directory with subdirectories therefore loses its regular files but
    // stays and gives false.
    return rmdir(path) == 0;
}

bool KcFileUtil::GetDirFiles(const char* directory, KcAStringList& list, const char* pattern,
                             bool full_paths) {
    KcFileFind find;
    KcFindFileData entry;
    bool found = find.FindFirst(directory, pattern, entry);
    for (bool more = found; more; more = find.FindNext(entry)) {
        if (entry.m_type != kTypeFile) {
            continue;
        }
        KcAString name = entry.m_name;
        if (full_paths) {
            name = KcAString(directory) + "/" + entry.m_name;
        }
        list.Add(name);
    }
    // True as soon as an entry of any kind matched, even if no regular file was added. Names are
    // added to what the list already holds.
    return found;
}

bool KcFileUtil::DelFile(const char* path) {
    return path != nullptr && unlink(path) == 0;
}

bool KcFileUtil::GetTempDir(KcAString& output) {
    if (!GetCwd(output)) {
        return false;
    }
    if (output.empty() || output.back() != '/') {
        output.push_back('/');
    }
    return true;
}

int KcFileUtil::GetTempFileOs(const char* prefix, KcAString& output) {
    KcAString directory;
    if (prefix == nullptr || !GetTempDir(directory)) {
        output.clear();
        return -1;
    }
    std::string pattern = directory + prefix + "XXXXXX";
    // mkostemp overwrites the six X characters in place and creates the file in the same step, so
    // no other process can take the name in between.
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    output = fd >= 0 ? KcAString(pattern) : KcAString();
    return fd;
}

bool KcFileUtil::GetTempFileName(const char* prefix, KcAString& output) {
    int fd = GetTempFileOs(prefix, output);
    if (fd < 0) {
        return false;
    }
    // The empty file stays on disk and keeps the name reserved until the caller removes it.
    close(fd);
    return true;
}

bool KcFileUtil::GetTempFileName(const char* directory, const char* prefix, const char* unused,
                                 KcAString& output) {
    output.clear();
    // The text of the third argument plays no part, but null is still refused.
    if (directory == nullptr || prefix == nullptr || unused == nullptr) {
        return false;
    }
    KcAString path(directory);
    if (path.empty() || path.back() != '/') {
        path.push_back('/');
    }
    std::string pattern = path + prefix + "XXXXXX";
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    close(fd);
    output = pattern;
    return true;
}

// An existing relative directory is resolved by entering it and asking for the current directory,
// which also settles ".." and links. From "/home/me", "../x/f.txt" enters "/home/x" and gives
// "/home/x/f.txt".
bool KcFileUtil::RelativeToAbsolutePath(const char* path, KcAString& output, bool is_directory) {
    KcAString input = Trimmed(path);
    output.clear();
    if (input.empty()) {
        return false;
    }
    const bool ended_with_slash = input.back() == '/';
    KcAString work = input;
    if (is_directory) {
        // Without a file part, "logs" would be split as a file name; "logs/dummy.txt" puts it into
        // the directory part.
        AppendToPath(work, kDummyFileName);
    }
    KcAString drive;
    KcAString directory;
    KcAString name;
    KcAString extension;
    PathSplit(work.c_str(), &drive, &directory, &name, &extension);
    const KcAString file_name = name + extension;
    // A path with a drive part is taken as absolute and returned trimmed but otherwise unchanged.
    if (!drive.empty()) {
        output = input;
        return true;
    }
    KcAString start_dir;
    if (!GetCwd(start_dir)) {
        // True doesn't promise an absolute path here: with no current directory, the trimmed input
        // is all there is.
        output = input;
        return true;
    }
    if (directory.empty()) {
        output = start_dir;
        if (!file_name.empty()) {
            AppendToPath(output, file_name.c_str());
        }
    } else if (directory.front() == '/') {
        // An absolute path is not looked up on disk, so any ".." in it remains.
        KcAString cwd_drive;
        PathSplit(start_dir.c_str(), &cwd_drive, nullptr, nullptr, nullptr);
        output = cwd_drive + directory + file_name;
    } else if (!DirExists(directory.c_str())) {
        // A directory that isn't there can't be entered, so the text is only joined and ".." stays
        // in it.
        output = start_dir;
        AppendToPath(output, work.c_str());
    } else if (!ChDir(directory.c_str())) {
        output = start_dir;
        AppendToPath(output, work.c_str());
    } else {
        KcAString there;
        GetCwd(there);
        output = there;
        AppendToPath(output, file_name.c_str());
        // The result is already complete, so a failed return is logged and the call still
        // succeeds, with the process left in the other directory.
        if (!ChDir(start_dir.c_str())) {
            KcLog::Error("KcFileUtil::RelativeToAbsolutePath() failed to change directory to '%s'.",
                         start_dir.c_str());
        }
    }
    if (is_directory) {
        KcAString head;
        if (output.EndsWith(kDummyFileName, &head)) {
            output = head;
            if (!ended_with_slash && output.size() > 1 && output.back() == '/') {
                output.pop_back();
            }
        }
    }
    return true;
}

bool KcFileFind::FindFirst(const char* directory, const char* pattern, KcFindFileData& entry) {
    // A search still running is ended first, so one object can serve several listings in turn.
    FindClose();
    if (directory == nullptr) {
        return false;
    }
    m_pattern = pattern != nullptr ? pattern : "*";
    m_directory = directory;
    m_dir = opendir(directory);
    if (m_dir == nullptr) {
        return false;
    }
    return FindNext(entry);
}

bool KcFileFind::FindNext(KcFindFileData& entry) {
    if (m_dir == nullptr) {
        return false;
    }
    while (struct dirent* found = readdir(m_dir)) {
        // Without flags, fnmatch lets "*" match a leading dot, so hidden names as well as "." and
        // ".." are reported.
        if (fnmatch(m_pattern.c_str(), found->d_name, 0) != 0) {
            continue;
        }
        entry.m_name = found->d_name;
        KcAString full = m_directory;
        KcFileUtil::AppendToPath(full, found->d_name);
        struct stat st;
        // Entry names are relative to the listed directory, hence the joined path. An entry that
        // stat can't reach, such as a dangling link, is still returned, with type 0.
        entry.m_type = stat(full.c_str(), &st) == 0 ? KindOf(st) : 0;
        return true;
    }
    return false;
}

void KcFileFind::FindClose() {
    if (m_dir != nullptr) {
        closedir(m_dir);
        // Clearing the pointer makes a second call harmless, as when the destructor follows an
        // explicit close.
        m_dir = nullptr;
    }
}
