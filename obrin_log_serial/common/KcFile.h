#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "obrin_log_serial/common/KcAString.h"

// A buffered standard I/O stream with the path it was opened with; closed by
// the destructor.
class KcFile {
public:
    static constexpr size_t kLineBufferSize = 300;
    static constexpr size_t kCopyBlockSize = 4096;

    KcFile() = default;
    ~KcFile() { Close(); }
    KcFile(const KcFile&) = delete;
    KcFile& operator=(const KcFile&) = delete;

    bool Open(const char* path, const char* mode);
    void Close();
    bool IsOpen() const { return m_file != nullptr; }
    FILE* GetStream() const { return m_file; }
    // Hands the open stream to the caller, who closes it from now on.
    FILE* Release();
    const KcAString& GetPath() const { return m_path; }

    size_t Read(void* buffer, size_t count);
    size_t Write(const void* data, size_t count);
    bool Flush();
    int64_t Ftell();
    bool Fseek(int64_t offset, int origin);
    bool GetSize(uint64_t& size);
    static bool GetSize(const char* path, uint64_t& size);

    // One line of any length including its line feed; null at the end of the
    // file when nothing was read.
    const char* ReadLine(KcAString& line);
    // The same as characters allocated with malloc that the caller frees.
    char* ReadLine();

    bool IsEof() const { return m_file == nullptr || feof(m_file) != 0; }
    bool IsError() const { return m_file != nullptr && ferror(m_file) != 0; }
    void ClearError() {
        if (m_file != nullptr) {
            clearerr(m_file);
        }
    }

    static bool Exists(const char* path);
    static bool IsReadable(const char* path);
    static bool IsWriteable(const char* path);
    static bool MakeWriteable(const char* path);
    static int OpenFd(const char* path, int flags, mode_t mode);
    static bool Append(const char* destination, const char* source);
    static bool Copy(const char* source, const char* destination, bool fail_if_exists);
    static bool Rename(const char* from, const char* to);

private:
    FILE* m_file = nullptr;
    KcAString m_path;
    std::unique_ptr<char[]> m_lineBuffer;
};
