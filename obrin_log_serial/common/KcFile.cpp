/*
 * Wraps one standard I/O stream per object and builds whole-file operations on top of it. Open
 * drops whatever stream the object held, and the read, write and seek calls then go straight to
 * the new one, or report failure while none is open. Copy and Append open two such objects and
 * pump blocks between them, and Rename falls back on Copy when its two paths lie on different file
 * systems.
 */
#include "obrin_log_serial/common/KcFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Adds "e" so that every stream is opened close-on-exec.
std::string CloexecMode(const char* mode) {
    std::string result = mode != nullptr ? mode : "rb";
    // The "e" flag keeps the descriptor from leaking into programs started by exec; "ab" becomes
    // "abe".
    if (result.find('e') == std::string::npos) {
        result.push_back('e');
    }
    return result;
}

bool CopyStream(FILE* from, FILE* to) {
    char block[KcFile::kCopyBlockSize];
    for (;;) {
        size_t n = fread(block, 1, sizeof(block), from);
        if (n > 0 && fwrite(block, 1, n, to) != n) {
            return false;
        }
        // A short read means the end or an error, and ferror tells which. A file of 10000 bytes
        // moves as 4096, 4096 and 1808; one of exactly 8192 needs a third read of 0 bytes, which
        // writes nothing.
        if (n < sizeof(block)) {
            return ferror(from) == 0;
        }
    }
}

}  // namespace

bool KcFile::Open(const char* path, const char* mode) {
    // Closing comes before the checks, so a failed Open leaves the object closed with an empty
    // path.
    Close();
    if (path == nullptr || *path == '\0') {
        return false;
    }
    m_file = fopen(path, CloexecMode(mode).c_str());
    if (m_file == nullptr) {
        return false;
    }
    m_path = path;
    return true;
}

void KcFile::Close() {
    if (m_file != nullptr) {
        fclose(m_file);
        m_file = nullptr;
    }
    m_lineBuffer.reset();
    m_path.clear();
}

FILE* KcFile::Release() {
    FILE* stream = m_file;
    // With the pointer cleared first, Close resets only the path and line buffer and leaves the
    // stream open.
    m_file = nullptr;
    Close();
    return stream;
}

size_t KcFile::Read(void* buffer, size_t count) {
    if (m_file == nullptr || buffer == nullptr) {
        return 0;
    }
    return fread(buffer, 1, count, m_file);
}

size_t KcFile::Write(const void* data, size_t count) {
    if (m_file == nullptr || (data == nullptr && count > 0)) {
        return 0;
    }
    return fwrite(data, 1, count, m_file);
}

bool KcFile::Flush() {
    return m_file != nullptr && fflush(m_file) == 0;
}

int64_t KcFile::Ftell() {
    return m_file != nullptr ? static_cast<int64_t>(ftello(m_file)) : -1;
}

bool KcFile::Fseek(int64_t offset, int origin) {
    return m_file != nullptr && fseeko(m_file, static_cast<off_t>(offset), origin) == 0;
}

bool KcFile::GetSize(uint64_t& size) {
    if (m_file == nullptr) {
        return false;
    }
    off_t here = ftello(m_file);
    if (here < 0 || fseeko(m_file, 0, SEEK_END) != 0) {
        return false;
    }
    off_t end = ftello(m_file);
    // The old position is restored before the end offset is judged, so later reads carry on where
    // they were.
    if (fseeko(m_file, here, SEEK_SET) != 0 || end < 0) {
        return false;
    }
    size = static_cast<uint64_t>(end);
    return true;
}

bool KcFile::GetSize(const char* path, uint64_t& size) {
    KcFile file;
    return file.Open(path, "rb") && file.GetSize(size);
}

const char* KcFile::ReadLine(KcAString& line) {
    line.clear();
    if (m_file == nullptr) {
        return nullptr;
    }
    if (!m_lineBuffer) {
        m_lineBuffer = std::make_unique<char[]>(kLineBufferSize);
    }
    // A pass yields at most 299 characters, so a line of 700 is joined from 299, 299 and 102. A
    // last line without a line feed ends the loop through the null from fgets and is still
    // returned.
    while (fgets(m_lineBuffer.get(), static_cast<int>(kLineBufferSize), m_file) != nullptr) {
        line.append(m_lineBuffer.get());
        if (!line.empty() && line.back() == '\n') {
            break;
        }
    }
    return line.empty() ? nullptr : line.c_str();
}

char* KcFile::ReadLine() {
    KcAString line;
    if (ReadLine(line) == nullptr) {
        return nullptr;
    }
    char* copy = static_cast<char*>(malloc(line.size() + 1));
    if (copy != nullptr) {
        memcpy(copy, line.c_str(), line.size() + 1);
    }
    return copy;
}

bool KcFile::Exists(const char* path) {
    struct stat st;
    return path != nullptr && *path != '\0' && stat(path, &st) == 0;
}

bool KcFile::IsReadable(const char* path) {
    return path != nullptr && access(path, R_OK) == 0;
}

bool KcFile::IsWriteable(const char* path) {
    return path != nullptr && access(path, W_OK) == 0;
}

bool KcFile::MakeWriteable(const char* path) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) {
        return false;
    }
    if ((st.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR)) {
        return true;
    }
    // The mask drops the file type bits and keeps the other permissions: 0444 becomes 0644.
    return chmod(path, (st.st_mode & 07777) | S_IRUSR | S_IWUSR) == 0;
}

int KcFile::OpenFd(const char* path, int flags, mode_t mode) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool KcFile::Append(const char* destination, const char* source) {
    // Appending a file to itself could keep reading what it had just written.
    if (destination == nullptr || source == nullptr || strcmp(destination, source) == 0) {
        return false;
    }
    KcFile from;
    KcFile to;
    if (!from.Open(source, "rb") || !to.Open(destination, "ab")) {
        return false;
    }
    // Close ignores the result of fclose, so a late write error, such as a full disk, has to
    // surface in this flush.
    return CopyStream(from.m_file, to.m_file) && to.Flush();
}

bool KcFile::Copy(const char* source, const char* destination, bool fail_if_exists) {
    if (source == nullptr || destination == nullptr) {
        return false;
    }
    // Opening the same path for writing would truncate the source before it was read.
    if (strcmp(source, destination) == 0) {
        return true;
    }
    if (fail_if_exists && Exists(destination)) {
        return false;
    }
    KcFile from;
    KcFile to;
    if (!from.Open(source, "rb") || !to.Open(destination, "wb")) {
        return false;
    }
    return CopyStream(from.m_file, to.m_file) && to.Flush();
}

bool KcFile::Rename(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) {
        return false;
    }
    if (rename(from, to) == 0) {
        return true;
    }
    if (errno != EXDEV) {
        return false;
    }
    if (!Copy(from, to, false)) {
        // A half-written destination would be mistaken for the real file.
        unlink(to);
        return false;
    }
    // The source goes only after a complete copy. If this unlink fails, the result is false
    // although the destination is whole.
    return unlink(from) == 0;
}
