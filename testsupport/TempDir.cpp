/*
 * Gives a test its own fresh directory and temporary environment settings, both undone by
 * destructors; the file helpers resolve their names through Sub, which puts them under that
 * directory.
 */
#include "testsupport/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/velmora-test-XXXXXX";
    // mkdtemp replaces the X's in pattern's own buffer, so the real name is there only after it
    // succeeds.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // Taking the error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Sub(std::string_view relative) const {
    std::string result = path_;
    // Both "a/b" and "/a/b" become path_ + "/a/b"; an empty name gives path_ itself.
    if (!relative.empty() && relative.front() != '/') {
        result.push_back('/');
    }
    result.append(relative);
    return result;
}

void TempDir::MakeDirs(std::string_view relative) const {
    std::filesystem::create_directories(Sub(relative));
}

void TempDir::WriteFile(std::string_view relative, std::string_view content) const {
    std::filesystem::path file(Sub(relative));
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that cannot be opened reads as an empty string.
std::string TempDir::ReadFile(std::string_view relative) const {
    std::ifstream in(Sub(relative), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool TempDir::Exists(std::string_view relative) const {
    struct stat st;
    return stat(Sub(relative).c_str(), &st) == 0;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    // The old value is copied before setenv can invalidate getenv's pointer; had_value_ tells a
    // variable set to empty from an unset one.
    if (const char* old = std::getenv(name_.c_str())) {
        had_value_ = true;
        old_value_ = old;
    }
    setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_value_) {
        setenv(name_.c_str(), old_value_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

PlatformRootDir::PlatformRootDir() : env_("PLATFORM_ROOT", path()) {}

}  // namespace testsupport
