/*
 * Writes a short and an overlong line through the log and reads the file back to check appending,
 * the length limit and that errno survives a call.
 */
#include "harlind/EcsLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "testsupport/TempDir.h"

namespace harlind {
namespace {

TEST(EcsLog, appends_cut_lines_and_keeps_errno) {
    testsupport::PlatformRootDir root;
    root.MakeDirs("data/misc/sensors");
    EcsLog log;
    errno = EAGAIN;
    log.Print("first %d\n", 1);
    EXPECT_EQ(errno, EAGAIN);
    log.Print("%s\n", std::string(400, 'x').c_str());
    std::string text = root.ReadFile("data/misc/sensors/harlind.log");
    size_t end = text.find('\n');
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(text.substr(15, end + 1 - 15), "first 1\n");
    std::string second = text.substr(end + 1);
    // The limit includes the 15-character time prefix, which leaves 241 of the 400 x's; the
    // newline is cut off too.
    EXPECT_EQ(second.size(), 256U);
    EXPECT_EQ(second.substr(15), std::string(256 - 15, 'x'));
}

}  // namespace
}  // namespace harlind
