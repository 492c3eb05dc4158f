/*
 * Checks how orbit data is held in memory, written to lto.bin with a time stamp beside it, and how
 * a newer copy is asked for. Data enters through the xtra interface table or SetXeoData and
 * becomes the current record at once, while a writer puts it on disk. Writers are handed back
 * through the main select manager, so a test must run that loop once per writer before it looks at
 * the files. The download tests write the stamp themselves and count whether the framework's
 * callback or the location service is called.
 */
#include "gpsd/XeoCache.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsXtraInterfaceImpl.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LxGpsdInterface.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

using testing::RecordingBackend;

// Counts the requests that reach the framework; tests set it to zero before the step they measure.
int g_download_requests = 0;
void OnDownloadRequest() {
    ++g_download_requests;
}

// The location service's synchronisation as the orbit-file side calls it.
int g_syncs = 0;
// Keeps the completion function, so a test can end the synchronisation when it chooses and with
// the result it chooses.
GpsXtraInterfaceImpl::LbsSyncDoneFn g_sync_done = nullptr;
int32_t LbsSync(int32_t orbit, int32_t databases, GpsXtraInterfaceImpl::LbsSyncDoneFn done) {
    // The synchronisation must ask for the orbit file and not for the databases.
    EXPECT_EQ(orbit, 1);
    EXPECT_EQ(databases, 0);
    ++g_syncs;
    g_sync_done = done;
    return 0;
}

// Each test runs in a process of its own: the cache and the daemon's loop
// are process-wide.
class XeoCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test thread runs the main loop itself, so it is registered as the daemon's main
        // thread.
        g_main_thread_id = pthread_self();
        GpsHalSetLogBackend(&log_);
        HalPlatf::Instance().cLogEnabled.store(true);
        HalPlatfConfig::Instance().HalLogLevel.store(kGpsHalLogLevelVerbose);
        // A static initialiser runs once per process, so the loop is not set up again if several
        // tests share one.
        static const int main_loop = LxGpsdInterface::Instance().GetMainSelectManager().Init();
        ASSERT_EQ(main_loop, 0);
        const std::string dir = root_.Sub("data/gps/xeo/");
        // The directory ends in a slash and the file name is stored apart from it.
        snprintf(HalPlatf::Instance().acXeoDir, sizeof(HalPlatf::Instance().acXeoDir), "%s",
                 dir.c_str());
        snprintf(HalPlatf::Instance().xeoFileName, sizeof(HalPlatf::Instance().xeoFileName), "%s",
                 "lto.bin");
    }
    // The back end is a member of this fixture, so it is detached before it is destroyed.
    void TearDown() override { GpsHalSetLogBackend(nullptr); }

    // Runs the main loop until `writers` writers have handed themselves back.
    void FinishWriters(int writers) {
        for (int done = 0; done < writers; ++done) {
            LxGpsdInterface::Instance().GetMainSelectManager().PerformOneWaitAndProcess();
        }
    }

    // Lists the directory in sorted order, since readdir promises none. Names that begin with a
    // dot are left out, and a directory that does not exist gives an empty list.
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        DIR* dir = opendir(root_.Sub("data/gps/xeo").c_str());
        if (dir == nullptr) {
            return names;
        }
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.push_back(entry->d_name);
            }
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::PlatformRootDir root_;
    RecordingBackend log_;
};

TEST_F(XeoCacheTest, injected_orbit_data_is_cached_and_written_with_its_stamp) {
    std::string bytes(3000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The multiplier is odd, so the pattern runs through all 256 byte values, zeros included,
        // from the very first byte. Handling the data as text would cut it short and show up.
        bytes[i] = static_cast<char>(i * 7);
    }
    // Taken before the injection as the lower bound for the stamp, which is in seconds.
    const time_t before = time(nullptr);
    const GpsXtraInterface* xtra = GpsXtraInterfaceImpl::Table();
    ASSERT_EQ(xtra->size, 12u);
    EXPECT_EQ(xtra->inject_xtra_data(bytes.data(), static_cast<int>(bytes.size())), 0);

    // Cached at once, before the writer is done.
    XeoCache handle;
    XeoCache::GetXeoData(handle, XeoCache::Current());
    ASSERT_EQ(handle.size(), bytes.size());
    EXPECT_EQ(memcmp(handle.data(), bytes.data(), bytes.size()), 0);

    FinishWriters(1);
    EXPECT_EQ(root_.ReadFile("data/gps/xeo/lto.bin"), bytes);
    const std::string stamp = root_.ReadFile("data/gps/xeo/xeoStatus.txt");
    ASSERT_EQ(stamp.size(), kXeoStatusFileSize);
    // The stamp is decimal text followed by zeros up to a fixed size; strlen finds where the
    // digits end, and the rest must be zeros.
    const size_t digits = strlen(stamp.c_str());
    EXPECT_EQ(stamp.find_first_not_of('\0', digits), std::string::npos) << "zero-filled";
    EXPECT_GE(strtoll(stamp.c_str(), nullptr, 10), static_cast<long long>(before));
    const std::vector<std::string> expected = {"lto.bin", "xeoStatus.txt"};
    EXPECT_EQ(Files(), expected) << "no temporary file is left";
}

TEST_F(XeoCacheTest, writers_run_one_after_the_other_and_the_last_copy_is_whole) {
    // Very different lengths and letters make an overlap visible: 100 bytes of b written over
    // 200000 of a would match neither copy.
    const std::string first(200000, 'a');
    const std::string second(100, 'b');
    XeoCache one;
    XeoCache two;
    XeoCache::SetXeoData(one, XeoCache::Current(), first.data(), first.size());
    XeoCache::SetXeoData(two, XeoCache::Current(), second.data(), second.size());
    EXPECT_EQ(XeoCache::Current()->size, second.size()) << "the latest copy is current";
    FinishWriters(2);
    const std::string written = root_.ReadFile("data/gps/xeo/lto.bin");
    // Either copy is accepted; what matters is that the file is one of them from beginning to end.
    EXPECT_TRUE(written == first || written == second) << "a mixed file of " << written.size();
    EXPECT_EQ(root_.ReadFile("data/gps/xeo/xeoStatus.txt").size(), kXeoStatusFileSize);
    // Releasing the older handle must leave the current record alone, because that record belongs
    // to the second one.
    XeoCache::ReleaseCache(one);
    EXPECT_NE(XeoCache::Current(), nullptr) << "the newer record is still held";
    XeoCache::ReleaseCache(two);
    EXPECT_EQ(XeoCache::Current(), nullptr) << "the last reference clears the current record";
}

TEST_F(XeoCacheTest, the_file_is_read_once_and_then_served_from_the_cache) {
    XeoCache missing;
    XeoCache::GetXeoData(missing, XeoCache::Current());
    // A failed read is not remembered, so a file that turns up later is found by the next call.
    XeoCache::GetXeoData(missing, XeoCache::Current());
    EXPECT_EQ(missing.data(), nullptr);
    EXPECT_EQ(log_.Count("was not found"), 2) << "each call looks for the file";

    root_.WriteFile("data/gps/xeo/lto.bin", "orbits");
    XeoCache first;
    XeoCache::GetXeoData(first, XeoCache::Current());
    ASSERT_EQ(first.size(), 6u);
    // With the file gone, the second handle can get its data from memory alone; the equal pointers
    // then show that the record is shared and not copied.
    unlink(root_.Sub("data/gps/xeo/lto.bin").c_str());
    XeoCache second;
    XeoCache::GetXeoData(second, XeoCache::Current());
    EXPECT_EQ(second.data(), first.data()) << "the cached record, without opening the file";
    EXPECT_EQ(log_.Count("opened for reading"), 1);
}

TEST_F(XeoCacheTest, an_empty_file_or_reading_switched_off_gives_no_record) {
    root_.WriteFile("data/gps/xeo/lto.bin", "");
    XeoCache handle;
    XeoCache::GetXeoData(handle, XeoCache::Current());
    EXPECT_EQ(handle.data(), nullptr);
    EXPECT_EQ(log_.Count("Size of XEO  file is 0"), 1);

    // The file now has content, so the switch is the one thing left that can explain the missing
    // record.
    root_.WriteFile("data/gps/xeo/lto.bin", "orbits");
    HalPlatfConfig::Instance().enable_xeo.store(false);
    XeoCache::GetXeoData(handle, XeoCache::Current());
    HalPlatfConfig::Instance().enable_xeo.store(true);
    EXPECT_EQ(handle.data(), nullptr);
    EXPECT_EQ(log_.Count("XEO open suppressed"), 1);
}

TEST_F(XeoCacheTest, a_download_is_asked_for_when_the_last_one_is_old_enough) {
    // Static, so the pointer given to init stays valid after the test body has ended.
    static GpsXtraCallbacks callbacks{};
    callbacks.download_request_cb = &OnDownloadRequest;
    GpsXtraInterfaceImpl::Table()->init(&callbacks);
    HalPlatfConfig::Instance().SyncXeoThresholdDays.store(2);
    root_.MakeDirs("data/gps/xeo");
    // With a threshold of 2 days (172800 s), a stamp 259200 s old is due and one of 86400 s is
    // not. A missing stamp counts as due, and with synchronising off even the old stamp leads to
    // no request.
    const struct {
        const char* label;
        long long age_days;  // -1: no status file
        bool sync;
        int requests;
    } cases[] = {
        {"three days old", 3, true, 1},
        {"one day old", 1, true, 0},
        {"no status file", -1, true, 1},
        {"sync off", 3, false, 0},
    };
    for (const auto& c : cases) {
        // Removes the stamp of the case before, without which the case with no status file would
        // find one.
        unlink(root_.Sub("data/gps/xeo/xeoStatus.txt").c_str());
        if (c.age_days >= 0) {
            std::string stamp =
                std::to_string(static_cast<long long>(time(nullptr)) - c.age_days * 86400);
            // Padded with zeros to the size the writer produces.
            stamp.resize(kXeoStatusFileSize, '\0');
            root_.WriteFile("data/gps/xeo/xeoStatus.txt", stamp);
        }
        HalPlatfConfig::Instance().SyncXeo.store(c.sync);
        g_download_requests = 0;
        GpsXtraInterfaceImpl::Instance().RequestXeoDownload();
        EXPECT_EQ(g_download_requests, c.requests) << c.label;
    }
    HalPlatfConfig::Instance().SyncXeo.store(true);
}

TEST_F(XeoCacheTest, the_location_service_synchronises_when_it_owns_the_download) {
    static GpsXtraCallbacks callbacks{};
    callbacks.download_request_cb = &OnDownloadRequest;
    GpsXtraInterfaceImpl::Table()->init(&callbacks);
    GpsXtraInterfaceImpl::Instance().SetLbsSync(&LbsSync);
    HalPlatfConfig::Instance().SyncXeo.store(true);
    HalPlatfConfig::Instance().LbsSyncXeo.store(true);
    HalPlatfConfig::Instance().SyncXeoThresholdDays.store(2);
    root_.MakeDirs("data/gps/xeo");
    // A stamp of the present moment has an age of about zero, well under the threshold of 2 days.
    std::string fresh = std::to_string(static_cast<long long>(time(nullptr)));
    fresh.resize(kXeoStatusFileSize, '\0');
    root_.WriteFile("data/gps/xeo/xeoStatus.txt", fresh);
    GpsXtraInterfaceImpl::Instance().RequestXeoDownload();
    EXPECT_EQ(g_syncs, 0) << "not due yet";

    // Without a stamp the download is due, which is the one thing that differs from the call
    // before.
    unlink(root_.Sub("data/gps/xeo/xeoStatus.txt").c_str());
    g_download_requests = 0;
    GpsXtraInterfaceImpl::Instance().RequestXeoDownload();
    EXPECT_EQ(g_syncs, 1);
    EXPECT_EQ(g_download_requests, 0) << "the framework is not asked as well";
    ASSERT_NE(g_sync_done, nullptr);
    EXPECT_EQ(log_.Count("XEO download request (LBS)"), 1);

    // A successful synchronisation keeps the files; a failed one removes them.
    root_.WriteFile("data/gps/xeo/xeoStatus.txt", fresh);
    root_.WriteFile("data/gps/xeo/lto.bin", "orbit");
    g_sync_done(0);
    EXPECT_EQ(Files(), (std::vector<std::string>{"lto.bin", "xeoStatus.txt"}));
    // A negative result stands for failure and takes away both the orbit file and its stamp.
    g_sync_done(-3);
    EXPECT_TRUE(Files().empty());
    EXPECT_EQ(log_.Count("LBS: Sync done <-3>"), 1);
    // The interface is one object for the whole process, so the hook and the setting are put back.
    GpsXtraInterfaceImpl::Instance().SetLbsSync(nullptr);
    HalPlatfConfig::Instance().LbsSyncXeo.store(false);
}

}  // namespace
}  // namespace velmora
