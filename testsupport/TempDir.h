#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
// the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string Sub(std::string_view relative) const;

    // Creates the parent directories of `relative` and writes `content` there.
    void WriteFile(std::string_view relative, std::string_view content) const;
    // Reads a whole file below the directory; empty if it does not exist.
    std::string ReadFile(std::string_view relative) const;
    bool Exists(std::string_view relative) const;
    void MakeDirs(std::string_view relative) const;

private:
    std::string path_;
};

// Sets an environment variable for the lifetime of the object and restores
// the earlier value afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_value_ = false;
    std::string old_value_;
};

// A temporary directory that is also the platform root (PLATFORM_ROOT) while
// the object lives.
class PlatformRootDir : public TempDir {
public:
    PlatformRootDir();

private:
    ScopedEnv env_;
};

}  // namespace testsupport
