/*
 * Pins down the platform basics other code builds on: mapping absolute paths below PLATFORM_ROOT,
 * properties stored as files under that root, and formatted log lines reaching a sink. The
 * environment and the log sink are shared by the whole process, so each test has to undo what it
 * sets.
 */
#include "platform/PlatformLog.h"
#include "platform/PlatformPath.h"
#include "platform/Properties.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/TempDir.h"

namespace platform {
namespace {

TEST(PlatformPath, resolves_against_the_root_only_when_set) {
    {
        testsupport::ScopedEnv env("PLATFORM_ROOT", "");
        EXPECT_EQ(ResolvePath("/data/gps/nv"), "/data/gps/nv");
    }
    // The trailing slash must not end up doubled in the results. A path already below the root
    // stays as it is, but /tmp/rootless merely shares its first letters and is still moved.
    testsupport::ScopedEnv env("PLATFORM_ROOT", "/tmp/root/");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/data/gps/nv", "/tmp/root/data/gps/nv"},
        {"/dev/ttyS1", "/tmp/root/dev/ttyS1"},
        {"/sys/class/gpio", "/tmp/root/sys/class/gpio"},
        {"relative/file", "relative/file"},
        {"/tmp/root/dev/x", "/tmp/root/dev/x"},
        {"/tmp/rootless", "/tmp/root/tmp/rootless"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResolvePath(c.in), c.out) << c.in;
    }
}

TEST(Properties, missing_gives_default_and_set_replaces) {
    testsupport::PlatformRootDir root;
    EXPECT_EQ(PropertyGet("persist.gps.mode", "none"), "none");
    ASSERT_EQ(PropertySet("persist.gps.mode", "uart"), 0);
    EXPECT_EQ(PropertyGet("persist.gps.mode", "none"), "uart");
    EXPECT_EQ(root.ReadFile("data/property/persist.gps.mode"), "uart");
    // An empty value counts as set, so the default is not used.
    ASSERT_EQ(PropertySet("persist.gps.mode", ""), 0);
    EXPECT_EQ(PropertyGet("persist.gps.mode", "none"), "");
}

TEST(Properties, bad_names_and_long_values_are_refused) {
    testsupport::PlatformRootDir root;
    EXPECT_EQ(PropertySet("", "x"), -EINVAL);
    EXPECT_EQ(PropertySet("..", "x"), -EINVAL);
    EXPECT_EQ(PropertySet("a/../../etc", "x"), -EINVAL);
    EXPECT_EQ(PropertySet("ok.name", std::string(kPropertyValueMax + 1, 'v')), -EINVAL);
    EXPECT_EQ(PropertySet("ok.name", std::string(kPropertyValueMax, 'v')), 0);
    EXPECT_EQ(PropertyGet("../x", "d"), "d");
}

TEST(PlatformLog, sink_receives_formatted_lines) {
    std::vector<std::string> lines;
    SetLogSink([&](LogPriority priority, std::string_view tag, std::string_view text) {
        lines.push_back(std::to_string(static_cast<int>(priority)) + std::string(tag) + ":" +
                        std::string(text));
    });
    LogPrint(LogPriority::kError, "lxgps", "value %d of %s", 7, "x");
    // Removed before the first ASSERT, which may leave the test early, because the sink refers to
    // the local vector.
    SetLogSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "6lxgps:value 7 of x");
}

}  // namespace
}  // namespace platform
