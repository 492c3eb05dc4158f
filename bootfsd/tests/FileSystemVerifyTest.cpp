/*
 * Builds a small boot file tree under a test root and checks what FileSystemVerify makes of it:
 * whether the tree can boot, which images it picks, and which version, platform text and flags it
 * reports. FileSet lays down a tree that boots as it stands. A test then changes files, sets a
 * property, or both, before the call, because the verdict depends on both. The first table covers
 * changes to files, the single tests cover the force and mode properties, and the last table
 * covers the tertiary image.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "bootfsd/BootDaemon.h"
#include "bootfsd/tests/BootTestSupport.h"
#include "platform/Properties.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

using bootfsd_test::Bt2Image;
using bootfsd_test::BuildWrapped;
using bootfsd_test::WrappedSpec;

// The id is the part the cases vary. FileSystemVerify checks it against the id that belongs to the
// path, so a file with another id plays the wrong image. No call here passes its own payload,
// since no case depends on it.
std::string Wrapped(uint32_t id, const std::string& payload = "payload-bytes") {
    WrappedSpec spec;
    spec.id = id;
    spec.payload = payload;
    return BuildWrapped(spec);
}

// A root directory with a complete, bootable set of files.
class FileSet {
  public:
    // Each wrapped file gets the id that goes with its path, for example 0 for the modem
    // application and 2 for the factory-test one. Only calibration_0.bin is written, so removing
    // that one file leaves the tree without calibration.
    explicit FileSet(const testsupport::TempDir& root) : root_(root) {
        Write("/app/secondary_boot.wrapped", Bt2Image("65536"));
        Write("/app/modem.wrapped", Wrapped(0));
        Write("/app/factory_tests.wrapped", Wrapped(2));
        Write("/data/factory/platformConfig.xml", "<cfg><hwPlat>HW-X</hwPlat></cfg>");
        Write("/data/factory/calibration_0.bin", "cal");
        Write("/data/factory/deviceConfig.bin", Wrapped(16));
        Write("/data/config/productConfig.bin", Wrapped(17));
        Write("/data/config/audioConfig.bin", Wrapped(8));
        Write("/data/factory/imei.bin", Wrapped(4));
    }
    // The name starts with a slash and is appended to data/rfs, so "/app/modem.wrapped" ends up in
    // the directory that the tests pass as root_dir. Cases that write a name from the constructor
    // rely on the new content replacing the old.
    void Write(const std::string& name, const std::string& content) const {
        root_.WriteFile("data/rfs" + name, content);
    }
    // The result of the removal is ignored, so a name that does not exist leaves the tree as it
    // was.
    void Remove(const std::string& name) const {
        std::remove(root_.Sub("data/rfs" + name).c_str());
    }

  private:
    // Only a reference is kept, so the root has to outlive the FileSet. The tests ensure this by
    // declaring the root first.
    const testsupport::TempDir& root_;
};

// One row of the table: a change to the complete tree, the host interface, and the expected
// outcome. In rows that are not bootable, app and platform_config are not compared, so their
// values there have no effect.
struct VerifyCase {
    const char* name;
    // Runs after the complete tree is written and before the check. It is empty when the tree
    // stays complete.
    std::function<void(const FileSet&)> change;
    int hif;
    bool bootable;
    const char* app;  // file name under app/, "" for none
    bool ift_boot;
    bool ril_allowed;
    bool boot_only;
    // Stays 0 in the rows where the secondary boot image is missing or has the wrong id. Later
    // failures, such as a missing modem application, still report the version taken from that
    // image.
    uint32_t version;
    const char* platform_config;

    // GoogleTest finds this friend through the argument's type and prints the row's name in
    // failure messages instead of a dump of its bytes.
    friend void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }
};

class FileSystemVerifyTest : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(FileSystemVerifyTest, chooses_the_images) {
    const VerifyCase& c = GetParam();
    testsupport::PlatformRootDir root;
    FileSet files(root);
    // A row with nullptr gives an empty std::function, and calling that would throw
    // std::bad_function_call.
    if (c.change) {
        c.change(files);
    }
    StartupConfig config;
    config.root_dir = root.Sub("data/rfs");
    config.hif = c.hif;
    // Starts at 0 so that the rows expecting 0 show that a rejected secondary boot image leaves no
    // version behind.
    uint32_t version = 0;
    EXPECT_EQ(c.bootable, FileSystemVerify(&config, &version));
    EXPECT_EQ(c.version, version);
    // Paths and platform text are compared only for a tree that can boot. The version and the
    // three flags are compared for every row, including the failing ones.
    if (c.bootable) {
        EXPECT_EQ(root.Sub("data/rfs/app/secondary_boot.wrapped"), config.bt2_path);
        EXPECT_EQ(std::string(c.app).empty() ? "" : root.Sub(std::string("data/rfs/app/") + c.app),
                  config.app_path);
        EXPECT_EQ(c.platform_config, config.platform_config);
    }
    EXPECT_EQ(c.ift_boot, config.ift_boot);
    EXPECT_EQ(c.ril_allowed, config.ril_allowed);
    EXPECT_EQ(c.boot_only, config.boot_only);
}

// Makes a change that runs later, inside the test body. The lambda keeps only the pointer, which
// is fine for the string literals passed here because they live as long as the program.
auto Remove(const char* name) {
    return [name](const FileSet& f) { f.Remove(name); };
}
// The content is captured by value because callers pass temporaries, such as the result of
// Wrapped, that are gone before the test runs.
auto Write(const char* name, std::string content) {
    return [name, content](const FileSet& f) { f.Write(name, content); };
}
// Takes the version as decimal text, the form Bt2Image expects: "66048" is reported as 0x10200 and
// "66560" as 0x10400. Removing the calibration and setting the version go together because the
// choice of application depends on both.
auto NoCalibration(std::string bt2_version) {
    return [bt2_version](const FileSet& f) {
        f.Remove("/data/factory/calibration_0.bin");
        f.Write("/app/secondary_boot.wrapped", Bt2Image(bt2_version));
    };
}

constexpr const char* kModem = "modem.wrapped";
constexpr const char* kIft = "factory_tests.wrapped";

// Values are name, change, host interface, bootable, application, ift_boot, ril_allowed,
// boot_only, version and platform text. The rows separate three outcomes: a missing boot image,
// application or platform file stops the boot, a missing device configuration or imei file only
// clears ril_allowed, and a wrong id in productConfig.bin changes nothing. The two long platform
// texts sit on either side of the limit: 128 characters are kept, while 129 give an empty string
// but still boot.
INSTANTIATE_TEST_SUITE_P(Cases, FileSystemVerifyTest,
                         ::testing::
                             Values(
                                 VerifyCase{"complete_set", nullptr, kHifHsi, true, kModem, false,
                                            true, false, 0x10000, "HW-X"},
                                 VerifyCase{"second_calibration_file_is_enough",
                                            [](const FileSet& f) {
                                                // Swaps file 0 for file 1, so exactly one
                                                // calibration file exists and it is not the one the
                                                // constructor wrote.
                                                f.Remove("/data/factory/calibration_0.bin");
                                                f.Write("/data/factory/calibration_1.bin", "c");
                                            },
                                            kHifHsi, true, kModem, false, true, false, 0x10000,
                                            "HW-X"},
                                 VerifyCase{"missing_bt2", Remove("/app/secondary_boot.wrapped"),
                                            kHifHsi, false, "", false, true, false, 0, ""},
                                 VerifyCase{"bt2_with_wrong_id",
                                            Write("/app/secondary_boot.wrapped", Wrapped(0)),
                                            kHifHsi, false, "", false, true, false, 0, ""},
                                 VerifyCase{"configuration_file_with_wrong_id_is_only_logged",
                                            Write("/data/config/productConfig.bin", Wrapped(3)),
                                            kHifHsi, true, kModem, false, true, false, 0x10000,
                                            "HW-X"},
                                 VerifyCase{"missing_device_configuration_disables_ril",
                                            Remove("/data/factory/deviceConfig.bin"), kHifHsi, true,
                                            kModem, false, false, false, 0x10000, "HW-X"},
                                 VerifyCase{"missing_imei_disables_ril",
                                            Remove("/data/factory/imei.bin"), kHifHsi, true, kModem,
                                            false, false, false, 0x10000, "HW-X"},
                                 VerifyCase{"missing_platform_configuration",
                                            Remove("/data/factory/platformConfig.xml"), kHifHsi,
                                            false, kModem, false, true, false, 0x10000, ""},
                                 VerifyCase{"empty_platform_configuration",
                                            Write("/data/factory/platformConfig.xml", ""), kHifHsi,
                                            false, kModem, false, true, false, 0x10000, ""},
                                 VerifyCase{"platform_text_too_long_is_dropped",
                                            Write("/data/factory/platformConfig.xml",
                                                  "<hwPlat>" + std::string(129, 'h') + "</hwPlat>"),
                                            kHifHsi, true, kModem, false, true, false, 0x10000, ""},
                                 VerifyCase{"platform_text_of_128_characters",
                                            Write("/data/factory/platformConfig.xml",
                                                  "<hwPlat>" + std::string(128, 'h') + "</hwPlat>"),
                                            kHifHsi, true, kModem, false, true, false, 0x10000,
                                            "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"
                                            "hhhhhhhhhhhhhhhhhhhhhhhhhh"
                                            "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"},
                                 VerifyCase{"missing_modem_application",
                                            Remove("/app/modem.wrapped"),
                                            kHifHsi, false, "", false, true, false, 0x10000, ""},
                                 VerifyCase{"modem_application_with_wrong_id",
                                            Write("/app/modem.wrapped", Wrapped(2)),
                                            kHifHsi, false, "", false, true, false, 0x10000, ""},
                                 // Without calibration the factory-test application is chosen; from
                                 // 0x10400 only the force property confirms it.
                                 VerifyCase{"no_calibration_old_version_boots_ift",
                                            NoCalibration("66048"), kHifHsi, true,
                                            kIft, true, true, false, 0x10200, "HW-X"},
                                 VerifyCase{"no_calibration_new_version_stays_with_modem",
                                            NoCalibration("66560"), kHifHsi, true, kModem,
                                            false, true, false, 0x10400, "HW-X"},
                                 VerifyCase{"no_calibration_uart_below_0x10000_is_boot_only",
                                            NoCalibration("65535"), kHifUart, true, kIft,
                                            true, true, true, 0xFFFF, "HW-X"},
                                 VerifyCase{"no_calibration_and_no_ift_image",
                                            [](const FileSet& f) {
                                                // NoCalibration returns a change, so it is called at
                                                // once with the same files. At version 0x10000 the
                                                // factory-test application is chosen, and with its
                                                // image gone the check fails rather than falling
                                                // back to the modem application.
                                                NoCalibration("65536")(f);
                                                f.Remove("/app/factory_tests.wrapped");
                                            },
                                            kHifHsi, false, "", false, true, false, 0x10000, ""}),
                         [](const ::testing::TestParamInfo<VerifyCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them to be unique, so each row name has to follow
                             // that rule.
                             return std::string(info.param.name);
                         });

// Counterpart of the table row that stays with the modem application at 0x10400. With the property
// set, the same lack of calibration leads to the factory-test application.
TEST(FileSystemVerify, force_property_confirms_ift_from_0x10400) {
    testsupport::PlatformRootDir root;
    FileSet files(root);
    // 70000 is 0x11170, yet the version expected below is 0x10400, so the reported value is not
    // always the exact number in the image.
    NoCalibration("70000")(files);
    ASSERT_EQ(0, platform::PropertySet("modem.bootfsd.forceiftapp", "enabled"));
    StartupConfig config;
    config.root_dir = root.Sub("data/rfs");
    uint32_t version = 0;
    ASSERT_TRUE(FileSystemVerify(&config, &version));
    EXPECT_EQ(0x10400u, version);
    EXPECT_TRUE(config.ift_boot);
    EXPECT_EQ(root.Sub("data/rfs/app/factory_tests.wrapped"), config.app_path);
}

// Calibration is present here, so only the mode property can lead to the factory-test application.
// The first check consumes the mode by setting it to "none".
TEST(FileSystemVerify, one_shot_mode_is_used_once_and_then_reads_none) {
    testsupport::PlatformRootDir root;
    FileSet files(root);
    ASSERT_EQ(0, platform::PropertySet("modem.bootfsd.mode", "ift"));
    StartupConfig config;
    config.root_dir = root.Sub("data/rfs");
    uint32_t version = 0;
    ASSERT_TRUE(FileSystemVerify(&config, &version));
    EXPECT_TRUE(config.ift_boot);
    EXPECT_EQ(root.Sub("data/rfs/app/factory_tests.wrapped"), config.app_path);
    EXPECT_EQ("none", platform::PropertyGet("modem.bootfsd.mode"));

    // A fresh config keeps results of the first call from leaking into the second. The tree is
    // unchanged, so the different application comes from the used-up mode alone.
    StartupConfig next;
    next.root_dir = root.Sub("data/rfs");
    ASSERT_TRUE(FileSystemVerify(&next, &version));
    EXPECT_FALSE(next.ift_boot);
    EXPECT_EQ(root.Sub("data/rfs/app/modem.wrapped"), next.app_path);
}

// At version 0x10000 a missing calibration would select the factory-test application. The "mdm"
// mode wins over that, and it is used up in the same way as "ift".
TEST(FileSystemVerify, mdm_mode_overrides_missing_calibration) {
    testsupport::PlatformRootDir root;
    FileSet files(root);
    NoCalibration("65536")(files);
    ASSERT_EQ(0, platform::PropertySet("modem.bootfsd.mode", "mdm"));
    StartupConfig config;
    config.root_dir = root.Sub("data/rfs");
    uint32_t version = 0;
    ASSERT_TRUE(FileSystemVerify(&config, &version));
    EXPECT_FALSE(config.ift_boot);
    EXPECT_EQ(root.Sub("data/rfs/app/modem.wrapped"), config.app_path);
    EXPECT_EQ("none", platform::PropertyGet("modem.bootfsd.mode"));
}

// An explicit request for a missing image does not stop the boot, unlike the table row where
// missing calibration makes the choice. The mode is used up even though it could not be followed.
TEST(FileSystemVerify, ift_mode_without_an_ift_image_keeps_the_modem_application) {
    testsupport::PlatformRootDir root;
    FileSet files(root);
    files.Remove("/app/factory_tests.wrapped");
    ASSERT_EQ(0, platform::PropertySet("modem.bootfsd.mode", "ift"));
    StartupConfig config;
    config.root_dir = root.Sub("data/rfs");
    uint32_t version = 0;
    ASSERT_TRUE(FileSystemVerify(&config, &version));
    EXPECT_FALSE(config.ift_boot);
    EXPECT_EQ("none", platform::PropertyGet("modem.bootfsd.mode"));
}

// One row for the tertiary boot image. It is looked at with with_bt3 set, and the rest of the tree
// stays complete, so the result depends on this image alone.
struct Bt3Case {
    const char* name;
    std::string content;  // "" for no file
    bool bootable;
    friend void PrintTo(const Bt3Case& c, std::ostream* os) { *os << c.name; }
};

class TertiaryImageTest : public ::testing::TestWithParam<Bt3Case> {};

TEST_P(TertiaryImageTest, checked_with_either_id) {
    testsupport::PlatformRootDir root;
    FileSet files(root);
    // FileSet writes no tertiary image, so skipping the write is what makes the file missing.
    if (!GetParam().content.empty()) {
        files.Write("/app/tertiary_boot.wrapped", GetParam().content);
    }
    StartupConfig config;
    config.root_dir = root.Sub("data/rfs");
    config.with_bt3 = true;
    uint32_t version = 0;
    EXPECT_EQ(GetParam().bootable, FileSystemVerify(&config, &version));
    if (GetParam().bootable) {
        EXPECT_EQ(root.Sub("data/rfs/app/tertiary_boot.wrapped"), config.bt3_path);
    }
}

// Both id 21 and id 3 are accepted for the same path. Id 4 is refused, and so is a missing file,
// because with_bt3 makes the image mandatory.
INSTANTIATE_TEST_SUITE_P(
    Cases, TertiaryImageTest,
    ::testing::Values(Bt3Case{"id_21", Wrapped(21), true}, Bt3Case{"id_3", Wrapped(3), true},
                      Bt3Case{"wrong_id", Wrapped(4), false}, Bt3Case{"missing", "", false}),
    [](const ::testing::TestParamInfo<Bt3Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
