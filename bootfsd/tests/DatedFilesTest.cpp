/*
 * Checks the date text used in file names and the pruning of dated files. Pruning runs on one
 * temporary directory with falling limits, so the second call works on what the first one left.
 */
#include "bootfsd/DatedFiles.h"

#include <gtest/gtest.h>

#include <ctime>

#include "testsupport/TempDir.h"

namespace velmora {
namespace {

TEST(DatedFiles, date_text_is_local_time) {
    testsupport::ScopedEnv tz("TZ", "UTC");
    tzset();
    EXPECT_EQ("20231114_221320", DateText(1700000000));
    // POSIX zone offsets count westwards, so "UTC-2" is two hours ahead of UTC and 22:13:20
    // becomes 00:13:20 of the next day.
    testsupport::ScopedEnv tz_east("TZ", "UTC-2");
    tzset();
    EXPECT_EQ("20231115_001320", DateText(1700000000));
}

TEST(DatedFiles, removes_only_the_oldest_matching_file) {
    testsupport::TempDir dir;
    dir.WriteFile("coredump_20200101_000002.bin", "");
    dir.WriteFile("coredump_20200101_000001.bin", "");
    dir.WriteFile("coredump_20191231_235959.zip", "");  // other suffix: not counted
    dir.WriteFile("coredump_latest.bin", "");           // not a dated name
    dir.WriteFile("crash_dump_20100101_000000.zip", "");
    bootfsd_CheckDatedFilesDir(dir.path(), kCoredumpPrefix, kCoredumpSuffix, kCoredumpPattern, 2);
    EXPECT_TRUE(dir.Exists("coredump_20200101_000001.bin"));  // two files, keep two
    // Two names match and one may stay. The file ending in 000001 was written last, so the date in
    // the name decides, not the writing order.
    bootfsd_CheckDatedFilesDir(dir.path(), kCoredumpPrefix, kCoredumpSuffix, kCoredumpPattern, 1);
    EXPECT_FALSE(dir.Exists("coredump_20200101_000001.bin"));
    EXPECT_TRUE(dir.Exists("coredump_20200101_000002.bin"));
    EXPECT_TRUE(dir.Exists("coredump_20191231_235959.zip"));
    EXPECT_TRUE(dir.Exists("coredump_latest.bin"));
    EXPECT_TRUE(dir.Exists("crash_dump_20100101_000000.zip"));
    // A missing directory is left alone.
    bootfsd_CheckDatedFilesDir(dir.Sub("none"), kCoredumpPrefix, kCoredumpSuffix, kCoredumpPattern,
                               0);
}

}  // namespace
}  // namespace velmora
