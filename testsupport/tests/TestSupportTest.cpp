/*
 * Checks that a temporary directory vanishes, nested files included, once its object leaves scope,
 * and that a pseudo-terminal pair passes bytes unaltered each way.
 */
#include "testsupport/PtyPair.h"
#include "testsupport/TempDir.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace testsupport {
namespace {

TEST(TempDir, is_removed_with_its_contents) {
    // Declared outside the inner block so the path outlives the directory object.
    std::string path;
    {
        TempDir dir;
        path = dir.path();
        dir.WriteFile("a/b/c.txt", "hello");
        EXPECT_EQ(dir.ReadFile("a/b/c.txt"), "hello");
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(PtyPair, carries_bytes_both_ways_unchanged) {
    PtyPair pty;
    int fd = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // The explicit length 4 keeps the bytes after the embedded NUL; CR and LF are ones a
    // terminal's line processing could translate.
    ASSERT_TRUE(pty.Write(std::string("\x7e\x00\x0d\x0a", 4)));
    char buffer[4] = {};
    ASSERT_EQ(read(fd, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), std::string("\x7e\x00\x0d\x0a", 4));
    ASSERT_EQ(write(fd, "AT\r", 3), 3);
    EXPECT_EQ(pty.ReadUntil("\r", std::chrono::seconds(2)), "AT\r");
    close(fd);
}

}  // namespace
}  // namespace testsupport
