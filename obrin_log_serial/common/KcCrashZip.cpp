/*
 * Packs the files of one crash retrieval into the zip archive that came with the crash dump
 * itself. KcCrashDecodeZip moves the retrieved files to fixed names, decodes the crash text into
 * section files and hands them to KcCrashZip, which tidies the list with KcCrashTidy, picks the
 * archive out of it and appends the rest through KcZip. The steps pass file paths, not contents,
 * so a list must be kept in step with what was renamed, joined or deleted on disk. With move set,
 * sources are removed along the way, so a run cannot simply be repeated on the same input.
 */
#include "obrin_log_serial/common/KcCrashZip.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "obrin_log_serial/common/KcCrashDecode.h"
#include "obrin_log_serial/common/KcFile.h"
#include "obrin_log_serial/common/KcFileUtil.h"

namespace {

// An archive name is this stem, any further text and the extension, so crash_dump.zip and
// crash_dump12.zip both count.
constexpr const char* kArchiveStem = "crash_dump";
constexpr const char* kArchiveExt = ".zip";
constexpr int kDeflate = 8;
constexpr int kDefaultLevel = -1;

// The error text is optional for callers, and a later message replaces an earlier one.
void SetError(KcAString* error, const KcAString& text) {
    if (error != nullptr) {
        *error = text;
    }
}

// The file name without directory and extension, and the extension.
void NameParts(const KcAString& path, KcAString& stem, KcAString& extension) {
    KcAString name(KcFileUtil::GetFullName(path.c_str()));
    // Only the last dot splits, and it stays with the extension: "a.b.zip" gives "a.b" and ".zip".
    // That is why kArchiveExt starts with a dot.
    const size_t dot = name.rfind('.');
    if (dot == KcAString::npos) {
        stem = name;
        extension.clear();
        return;
    }
    stem = name.substr(0, dot);
    extension = name.substr(dot);
}

// On success number receives what follows the stem, "12" for crash_dump12.zip; on a mismatch it is
// left untouched.
bool IsArchiveName(const KcAString& path, KcAString* number = nullptr) {
    KcAString stem;
    KcAString extension;
    NameParts(path, stem, extension);
    const char* rest = nullptr;
    if (extension != kArchiveExt || !stem.StartsWith(kArchiveStem, &rest)) {
        return false;
    }
    if (number != nullptr) {
        *number = rest;
    }
    return true;
}

// The remaining name part reads as a non-zero number in C notation.
bool IsNonZeroNumber(const KcAString& text) {
    if (text.empty()) {
        return false;
    }
    // strtoull reports overflow only through errno and does not reset it on success, so an old
    // value has to be cleared first.
    errno = 0;
    char* end = nullptr;
    // Base 0 accepts decimal, 0x and octal forms: "0x10" reads as 16 and passes, "00" reads as 0
    // and fails, and "12a" fails because end stops at the "a". A minus sign needs its own test,
    // since strtoull would turn "-1" into a huge positive value.
    const unsigned long long value = strtoull(text.c_str(), &end, 0);
    return errno == 0 && end != nullptr && *end == '\0' && value != 0 && text[0] != '-' &&
           text[0] != '+' && text[0] != ' ';
}

// Matches by ending because the entries are whole paths. The first match wins, and index is set
// only when the result is true.
bool FindEnding(const KcAStringList& files, const KcAString& ending, size_t& index) {
    for (size_t i = 0; i < files.Count(); ++i) {
        if (files[i].EndsWith(ending.c_str())) {
            index = i;
            return true;
        }
    }
    return false;
}

// Moves a file to a new name, replacing one that is there; the old name on failure.
KcAString MoveReplacing(const KcAString& from, const KcAString& to) {
    if (KcFile::Exists(to.c_str())) {
        KcFileUtil::DelFile(to.c_str());
    }
    // The result is the path the file has now, so callers can carry on with it whether or not the
    // rename worked.
    return KcFile::Rename(from.c_str(), to.c_str()) ? to : from;
}

}  // namespace

voidpf ZCALLBACK KcZipOpenFileFunc(voidpf, const void* file_name, int mode) {
    if (file_name == nullptr) {
        return nullptr;
    }
    const char* open_mode = nullptr;
    // A mode with both the read and write bits differs from plain read under this filter and falls
    // through to the next tests. "r+b" keeps the contents and fails on a missing file, as adding
    // to an archive needs, while "wb" starts an empty one. The "e" closes the descriptor when
    // another program is executed.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
        open_mode = "rbe";
    } else if ((mode & ZLIB_FILEFUNC_MODE_EXISTING) != 0) {
        open_mode = "r+be";
    } else if ((mode & ZLIB_FILEFUNC_MODE_CREATE) != 0) {
        open_mode = "wbe";
    }
    if (open_mode == nullptr) {
        return nullptr;
    }
    return fopen(static_cast<const char*>(file_name), open_mode);
}

KcZipBase::KcZipBase() : zlib_filefunc64_def{} {
    // This fills the whole table with stdio functions, the opener included, so our own opener must
    // be set after it. Ours returns a FILE pointer too, which the other functions in the table
    // expect.
    fill_fopen64_filefunc(this);
    zopen64_file = KcZipOpenFileFunc;
}

KcZip::KcZip() : m_fileInfo{} {}

bool KcZip::Open(const char* path, bool add) {
    // An archive still open is finished first; otherwise its handle would be lost when m_zip is
    // overwritten.
    Close();
    if (path == nullptr || !KcFileUtil::RelativeToAbsolutePath(path, m_path, false)) {
        m_path = path != nullptr ? path : "";
    }
    m_zip = zipOpen2_64(m_path.c_str(), add ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE,
                        nullptr, this);
    return m_zip != nullptr;
}

bool KcZip::Add(const char* path, const char* name) {
    if (m_zip == nullptr || path == nullptr) {
        return false;
    }
    KcFile file;
    // The source is opened before the entry is begun, so an unreadable file leaves no empty entry
    // in the archive.
    if (!file.Open(path, "rb")) {
        return false;
    }
    if (zipOpenNewFileInZip(m_zip, name != nullptr ? name : path, &m_fileInfo, nullptr, 0, nullptr,
                            0, nullptr, kDeflate, kDefaultLevel) != ZIP_OK) {
        return false;
    }
    // From here on an entry is open in the archive. Failures therefore only clear ok, and control
    // still reaches zipCloseFileInZip.
    bool ok = true;
    auto block = std::make_unique<char[]>(kCopyBlockSize);
    for (;;) {
        const size_t n = file.Read(block.get(), kCopyBlockSize);
        if (n == 0) {
            break;
        }
        if (zipWriteInFileInZip(m_zip, block.get(), static_cast<unsigned>(n)) != ZIP_OK) {
            ok = false;
            break;
        }
    }
    // A read of 0 bytes ends the loop both at the end of the file and on an error; only this test
    // tells them apart.
    if (file.IsError()) {
        ok = false;
    }
    if (zipCloseFileInZip(m_zip) != ZIP_OK) {
        ok = false;
    }
    return ok;
}

// zipClose writes the central directory, without which the archive cannot be read. The handle is
// dropped even on failure, so a second call, such as the destructor's, does nothing and returns
// true.
bool KcZip::Close() {
    if (m_zip == nullptr) {
        return true;
    }
    const bool ok = zipClose(m_zip, nullptr) == ZIP_OK;
    m_zip = nullptr;
    return ok;
}

// For processor 0, logging_qrx0_chunk1.zol and logging_qrx0_chunk2.zol become
// logging_qrx_thread0.zol in the first chunk's directory. Unless both chunks are listed there is
// nothing to join, which counts as success and leaves the list alone.
bool KcCrashTidyZolChunks(unsigned processor, KcAStringList& files, bool move, KcAString* error) {
    KcAString first_ending;
    KcAString second_ending;
    first_ending.Printf("logging_qrx%u_chunk1.zol", processor);
    second_ending.Printf("logging_qrx%u_chunk2.zol", processor);
    size_t first = 0;
    size_t second = 0;
    if (!FindEnding(files, first_ending, first) || !FindEnding(files, second_ending, second)) {
        return true;
    }
    const KcAString first_path = files[first];
    const KcAString second_path = files[second];
    KcAString joined = first_path;
    KcFileUtil::StripFullName(joined, false);
    joined.AddPrintf("logging_qrx_thread%u.zol", processor);
    KcAString text;
    // When moving, the first chunk itself becomes the joined file and only the second is copied
    // onto its end; otherwise both chunks stay as they are.
    if (move) {
        if (KcFile::Exists(joined.c_str())) {
            KcFileUtil::DelFile(joined.c_str());
        }
        if (!KcFile::Rename(first_path.c_str(), joined.c_str())) {
            text.Printf("Failed to rename file from '%s' to '%s'.", first_path.c_str(),
                        joined.c_str());
            SetError(error, text);
            return false;
        }
    } else if (!KcFile::Copy(first_path.c_str(), joined.c_str(), false)) {
        text.Printf("Failed to copy file from '%s' to '%s'.", first_path.c_str(), joined.c_str());
        SetError(error, text);
        return false;
    }
    if (!KcFile::Append(joined.c_str(), second_path.c_str())) {
        text.Printf("Failed to append file from '%s' to '%s'.", second_path.c_str(),
                    joined.c_str());
        SetError(error, text);
        return false;
    }
    if (move) {
        KcFileUtil::DelFile(second_path.c_str());
    }
    // The higher index goes first, because a deletion shifts the entries behind it. With indexes 2
    // and 5, deleting 2 first would leave the wanted entry at 4.
    files.Delete(first > second ? first : second);
    files.Delete(first > second ? second : first);
    files.Add(joined);
    return true;
}

bool KcCrashTidy(const KcAStringList& files, const KcAStringList* extra, KcAStringList& output,
                 bool move, KcAString* error) {
    KcAStringList work;
    for (size_t i = 0; i < files.Count(); ++i) {
        work.Add(files[i]);
    }
    if (extra != nullptr) {
        for (size_t i = 0; i < extra->Count(); ++i) {
            // Extra files that do not exist are left out silently; the main files are taken
            // without this check.
            if (KcFile::Exists((*extra)[i].c_str())) {
                work.Add((*extra)[i]);
            }
        }
    }
    bool ok = KcCrashTidyZolChunks(0, work, move, error);
    if (ok) {
        ok = KcCrashTidyZolChunks(1, work, move, error);
    }

    // The last archive with a non-zero number is kept. Of crash_dump.zip, crash_dump0.zip and
    // crash_dump3.zip only the third stays; if none has such a number, every archive is dropped
    // from the list.
    size_t keep = KcAStringList::npos;
    for (size_t i = 0; i < work.Count(); ++i) {
        KcAString number;
        if (IsArchiveName(work[i], &number) && IsNonZeroNumber(number)) {
            keep = i;
        }
    }
    output.Clear();
    for (size_t i = 0; i < work.Count(); ++i) {
        if (i != keep && IsArchiveName(work[i])) {
            if (move) {
                KcFileUtil::DelFile(work[i].c_str());
            }
            continue;
        }
        output.Add(work[i]);
    }
    return ok;
}

bool KcCrashZip(const KcAStringList& files, const KcAStringList* extra, KcAString& archive_path,
                bool move, KcAString* error) {
    KcAStringList work;
    if (!KcCrashTidy(files, extra, work, move, error)) {
        return false;
    }
    // KcCrashTidy lets at most one archive through, so the first hit is the only one.
    size_t archive = KcAStringList::npos;
    for (size_t i = 0; i < work.Count(); ++i) {
        if (IsArchiveName(work[i])) {
            archive = i;
            break;
        }
    }
    if (archive == KcAStringList::npos) {
        SetError(error, "Failed to find the crash dump zip file in the crash information.");
        return false;
    }
    archive_path = work[archive];
    // The archive leaves the list so that it is not added to itself.
    work.Delete(archive);

    KcZip zip;
    if (!zip.Open(archive_path.c_str(), true)) {
        KcAString text;
        text.Printf("Failed to open the crash dump zip file '%s'.", archive_path.c_str());
        SetError(error, text);
        return false;
    }
    bool ok = true;
    for (size_t i = 0; i < work.Count(); ++i) {
        const KcAString& path = work[i];
        if (!zip.Add(path.c_str(), KcFileUtil::GetFullName(path.c_str()))) {
            // One failed file does not stop the others. It is not deleted, and the error text ends
            // up naming the last failure.
            ok = false;
            KcAString text;
            text.Printf("Failed to add the '%s' file to the crash dump zip file.", path.c_str());
            SetError(error, text);
            continue;
        }
        if (move) {
            KcFileUtil::DelFile(path.c_str());
        }
    }
    // Closing here rather than in the destructor lets a failure to finish the archive reach the
    // result.
    if (!zip.Close()) {
        ok = false;
        KcAString text;
        text.Printf("Failed to open the crash dump zip file '%s'.", archive_path.c_str());
        SetError(error, text);
    }
    return ok;
}

bool KcCrashDecodeZip(const KcAtCrash::Response& response, const char* output_directory,
                      KcAStringList& output, KcAString* error, bool keep) {
    output.Clear();
    KcAString directory = output_directory != nullptr ? output_directory : "";
    // The fixed names are appended directly, so the directory needs its slash. With no directory
    // they are relative to the current one.
    if (!directory.empty() && directory.back() != '/') {
        directory.push_back('/');
    }
    KcAString crash_log;
    KcAString ext_ram;
    KcAString crash_text;
    if (!response.m_crashLogFile.empty()) {
        crash_log = MoveReplacing(response.m_crashLogFile, directory + "crashlog.txt");
    }
    if (!response.m_extRamFile.empty()) {
        ext_ram = MoveReplacing(response.m_extRamFile,
                                directory + (response.m_extRamRaw ? "extram.dmp" : "extram.bin"));
    }
    if (!response.m_crashDumpFile.empty()) {
        crash_text = MoveReplacing(response.m_crashDumpFile, directory + "crash.txt");
    }
    // The failure returns below use this to report the moved files, whose paths in response may no
    // longer hold.
    auto list_named = [&] {
        for (const KcAString* path : {&crash_log, &ext_ram, &crash_text}) {
            if (!path->empty()) {
                output.Add(*path);
            }
        }
    };
    if (crash_text.empty()) {
        SetError(error, "No crash dump information was retrieved.");
        list_named();
        return false;
    }
    KcCrashDecode decode;
    if (!decode.Decode(crash_text.c_str(), nullptr)) {
        SetError(error, decode.m_error);
        list_named();
        return false;
    }
    KcAStringList extra;
    for (const KcAString* path : {&crash_log, &ext_ram}) {
        if (!path->empty()) {
            extra.Add(*path);
        }
    }
    KcAString archive;
    if (!KcCrashZip(decode.m_outputFiles, &extra, archive, true, error)) {
        list_named();
        return false;
    }
    const char* archive_name = KcFileUtil::GetFullName(archive.c_str());
    // The name changes only when a directory was given. For "crash_dump12.zip", skipping 5
    // characters leaves "_dump12.zip", which gives "core_dump12.zip".
    if (output_directory != nullptr && archive_name != nullptr &&
        strncmp(archive_name, "crash_", 6) == 0) {
        KcAString renamed = archive;
        KcFileUtil::StripFullName(renamed, false);
        renamed += KcAString("core") + (archive_name + 5);
        archive = MoveReplacing(archive, renamed);
    }
    // What the packing did not move away goes too: only the text and the archive stay.
    for (const KcAString* path : {&crash_log, &ext_ram}) {
        if (!path->empty() && KcFile::Exists(path->c_str())) {
            KcFileUtil::DelFile(path->c_str());
        }
    }
    for (size_t i = 0; i < decode.m_outputFiles.Count(); ++i) {
        const KcAString& path = decode.m_outputFiles[i];
        // If the archive was not renamed, its path is still among the decoded files, and without
        // this comparison the result itself would be deleted.
        if (path != archive && KcFile::Exists(path.c_str())) {
            KcFileUtil::DelFile(path.c_str());
        }
    }
    if (keep) {
        output.Add(crash_text);
    } else {
        KcFileUtil::DelFile(crash_text.c_str());
    }
    output.Add(archive);
    return true;
}
