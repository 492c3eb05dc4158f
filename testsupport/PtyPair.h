#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace testsupport {

// A pseudo-terminal pair in raw mode: the program under test opens
// slave_path(); the test plays the peer on the master side.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master_fd() const { return master_fd_; }
    const std::string& slave_path() const { return slave_path_; }

    // Writes all bytes to the master side; false on error.
    bool Write(std::string_view bytes) const;
    // Reads what arrives on the master within `timeout` (stops early once
    // `at_least` bytes have arrived).
    std::string Read(size_t at_least, std::chrono::milliseconds timeout) const;
    // Reads until `needle` has been seen or `timeout` passed; returns all bytes read.
    std::string ReadUntil(std::string_view needle, std::chrono::milliseconds timeout) const;

private:
    int master_fd_ = -1;
    int slave_keepalive_fd_ = -1;
    std::string slave_path_;
};

}  // namespace testsupport
