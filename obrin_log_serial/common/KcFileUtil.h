/*
 * Offers stateless path and directory helpers next to a directory search that keeps its position
 * in an object. Helpers that build text write it into a KcAString given by the caller, while
 * GetFullName and GetExt return pointers into their argument. A search begins with FindFirst, goes
 * on with FindNext until that gives false, and frees the directory in FindClose or the destructor.
 */
#pragma once

#include <dirent.h>

#include <cstdint>

#include "obrin_log_serial/common/KcAString.h"

// Path and directory utilities over POSIX paths with "/" as separator.
class KcFileUtil {
public:
    // Kinds reported by GetFileType.
    enum FileType : int {
        // Zero lets a failed query test as false; a missing path has its own non-zero value, so a
        // plain truth test does not prove existence.
        kTypeFailure = 0,
        kTypeFile = 1,
        kTypeDirectory = 2,
        kTypeOther = 3,
        kTypeMissing = 4,
    };

    // Name parts.
    static const char* GetFullName(const char* path);
    static const char* GetExt(const char* path);
    static void StripExt(KcAString& path);
    static void ChangeFileExt(KcAString& path, const char* extension);
    static void ChangeFileExt(KcAString& output, const char* path, const char* extension);
    static void StripPath(KcAString& path);
    static void StripFullName(KcAString& path, bool remove_slash);
    static void ChangeFullFileName(KcAString& output, const char* path, const char* name);
    static void AppendToPath(KcAString& path, const char* name);
    static void PathMerge(KcAString& output, const char* drive, const char* directory,
                          const char* name, const char* extension);
    // Any of the four outputs may be null when that part isn't wanted.
    static void PathSplit(const char* path, KcAString* drive, KcAString* directory,
                          KcAString* name, KcAString* extension);
    // Keeps the drive and the trailing slash: "C:/a/b.txt" gives "C:/a/".
    static void GetFullDir(const char* path, KcAString& output);

    // Tests.
    static bool IsDir(const char* path);
    static bool DirExists(const char* path);
    static int GetFileType(const char* path);
    static int64_t GetFileSize(const char* path);

    // Current and special directories.
    static bool ChDir(const char* path);
    static bool SetCurrentDir(const char* path);
    static bool GetCurrentDir(KcAString& output);
    static bool GetCwd(KcAString& output);
    static bool GetUserDir(KcAString& output);
    static bool GetExePath(KcAString& output);

    // Directories.
    static bool MakeDir(const char* path);
    // Pass is_directory as false when the last piece names a file, so that only its parents are
    // made.
    static bool MakePath(const char* path, bool is_directory);
    static bool DeleteDir(const char* path, bool recursive);
    static bool GetDirFiles(const char* directory, KcAStringList& list, const char* pattern,
                            bool full_paths);
    static bool DelFile(const char* path);

    // Temporary files.
    static bool GetTempDir(KcAString& output);
    static bool GetTempFileName(const char* prefix, KcAString& output);
    static bool GetTempFileName(const char* directory, const char* prefix, const char* unused,
                                KcAString& output);
    // The open descriptor belongs to the caller, who must close it; -1 comes with an empty output.
    static int GetTempFileOs(const char* prefix, KcAString& output);

    // Conversion.
    static bool RelativeToAbsolutePath(const char* path, KcAString& output, bool is_directory);
};

// One directory entry: its name and kind (0 unknown, 1 regular file,
// 2 directory, 3 other).
struct KcFindFileData {
    KcAString m_name;
    int m_type = 0;
};

// A directory listing filtered by a shell wildcard.
class KcFileFind {
public:
    KcFileFind() = default;
    ~KcFileFind() { FindClose(); }
    // A copy would hold the same DIR pointer and close it a second time.
    KcFileFind(const KcFileFind&) = delete;
    KcFileFind& operator=(const KcFileFind&) = delete;

    bool FindFirst(const char* directory, const char* pattern, KcFindFileData& entry);
    bool FindNext(KcFindFileData& entry);
    void FindClose();

private:
    // Null whenever no search is open, which makes FindNext return false.
    DIR* m_dir = nullptr;
    // Kept because FindNext needs it to build the full path of each match for stat.
    KcAString m_directory;
    KcAString m_pattern;
};
