#pragma once

#include <minizip/zip.h>

#include "obrin_log_serial/common/KcAString.h"
#include "obrin_log_serial/common/KcAtCrash.h"

// The archive file opener of the zip writer.
voidpf ZCALLBACK KcZipOpenFileFunc(voidpf opaque, const void* file_name, int mode);

// The 64-bit file functions of the zip library with our own opener.
class KcZipBase : public zlib_filefunc64_def {
public:
    KcZipBase();
};

// A zip archive being written. Every entry carries the same all-zero file
// information: no date and no attributes.
class KcZip : public KcZipBase {
public:
    static constexpr size_t kCopyBlockSize = 4096;

    KcZip();
    ~KcZip() { Close(); }
    KcZip(const KcZip&) = delete;
    KcZip& operator=(const KcZip&) = delete;

    // With `add` the entries go into an existing archive, otherwise a new one is made.
    bool Open(const char* path, bool add);
    // Adds one file, deflated, under `name` (null: the path).
    bool Add(const char* path, const char* name = nullptr);
    bool Close();
    bool IsOpen() const { return m_zip != nullptr; }
    const KcAString& GetPath() const { return m_path; }

private:
    zipFile m_zip = nullptr;
    zip_fileinfo m_fileInfo;
    KcAString m_path;
};

// Joins processor n's two log chunks into one file.
bool KcCrashTidyZolChunks(unsigned processor, KcAStringList& files, bool move,
                          KcAString* error = nullptr);
// Joins the log chunks and keeps only the modem's own crash archive.
bool KcCrashTidy(const KcAStringList& files, const KcAStringList* extra, KcAStringList& output,
                 bool move, KcAString* error = nullptr);
// Tidies the files and adds all of them to the modem's crash archive, whose
// path it returns.
bool KcCrashZip(const KcAStringList& files, const KcAStringList* extra, KcAString& archive_path,
                bool move, KcAString* error = nullptr);
// Names, decodes and packs a retrieval's files in one call.
bool KcCrashDecodeZip(const KcAtCrash::Response& response, const char* output_directory,
                      KcAStringList& output, KcAString* error = nullptr, bool keep = false);
