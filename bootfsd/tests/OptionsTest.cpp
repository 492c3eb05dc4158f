/*
 * Checks how command-line arguments and system properties become a StartupConfig, and which
 * combinations are refused. Each table row gives arguments, properties, the expected return value
 * and an optional check on the configuration. One parameterized test runs every row in the same
 * order: temporary platform root, properties, parse, result, check. The properties have to be in
 * place before the parse, because the parse is what reads them. A separate test looks at the usage
 * text.
 */
#include "bootfsd/Options.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Properties.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

// One row of the table. The arguments leave out the program name, which the test body adds, and
// the properties are set before parsing.
struct OptionsCase {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> properties;
    // Compared with the return value of ParseCommandLine: kStartOk for an accepted start,
    // kStartUsage for help requests as well as for refused input.
    int result;
    // Checks on the configuration; `root` is the platform root.
    std::function<void(const StartupConfig&, const std::string& root)> check;

    // GoogleTest finds this through argument-dependent lookup and prints the row's name in failure
    // messages. Without it the struct would be shown as raw bytes.
    friend void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }
};

// Needs no state of its own, since the body builds everything a row needs from GetParam().
class ParseCommandLineTest : public ::testing::TestWithParam<OptionsCase> {};

// Runs once per row. A new kind of input normally needs only a new row, not a change here.
TEST_P(ParseCommandLineTest, options_and_properties) {
    const OptionsCase& c = GetParam();
    // Has to exist before the parse: the expected paths all begin with root.path(), so the
    // parser's results depend on this directory being the platform root.
    testsupport::PlatformRootDir root;
    for (const auto& [name, value] : c.properties) {
        ASSERT_EQ(0, platform::PropertySet(name, value));
    }
    // The first element stands for the program name, as argv[0] does, so a row's own arguments
    // start at index 1.
    std::vector<std::string> arguments{"bootfsd"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    StartupConfig config;
    // ASSERT rather than EXPECT: after an unexpected result the configuration may be half filled,
    // and running the row's check on it would only add misleading failures.
    ASSERT_EQ(c.result, ParseCommandLine(arguments, &config));
    // Rows that pass nullptr test the return value alone. Calling an empty std::function would
    // throw std::bad_function_call.
    if (c.check) {
        c.check(config, root.path());
    }
}

// The two channels that the default scheme demands. Rows that leave one out do so to test that
// demand, or because another option such as --boot-only or --scheme 2 lifts it.
const std::vector<std::string> kChannels = {"-p", "/dev/boot0", "-f", "/dev/fs0"};

// Appends a row's options to a copy of kChannels, so a refused row fails for its own option and
// not for a missing channel. With({"-b", "64k"}) gives six arguments, the last two being the bad
// size.
std::vector<std::string> With(std::vector<std::string> extra) {
    std::vector<std::string> all = kChannels;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

// Accepted rows come first, refused ones after them. Numbers must be numeric to the end, so "64k"
// is refused, and "-5" is refused as a block size even when it comes from a property. An empty -c
// is refused because core dumps are on by default and then need a directory. The long root
// directory has 6 + 100 = 106 characters. Row names become test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLineTest,
    ::testing::Values(
        OptionsCase{"defaults",
                    kChannels,
                    {},
                    kStartOk,
                    [](const StartupConfig& c, const std::string& root) {
                        // The channel was given as /dev/boot0: the parser puts the platform root
                        // in front of paths from the command line, not only in front of its
                        // defaults.
                        EXPECT_EQ(root + "/dev/boot0", c.primary_channel);
                        EXPECT_EQ(root + "/dev/fs0", c.fs_channel);
                        EXPECT_EQ("", c.secondary_channel);
                        EXPECT_EQ(root + "/data/rfs", c.root_dir);
                        // The default dump directory lies inside the default root directory:
                        // /data/rfs followed by /data/debug.
                        EXPECT_EQ(root + "/data/rfs/data/debug", c.coredump_dir);
                        EXPECT_TRUE(c.coredump_enabled);
                        EXPECT_EQ(kHifHsi, c.hif);
                        EXPECT_EQ(65528, c.block_size);
                        EXPECT_EQ(32768, c.dbg_block_size);
                        // Stays at -1 when neither -m nor the property gives a frame size, which
                        // keeps "not set" apart from every real size.
                        EXPECT_EQ(-1, c.max_frame_size);
                        EXPECT_EQ(3, c.max_coredump);
                        EXPECT_EQ(10, c.max_crashdump);
                        EXPECT_EQ("enabled", c.power_control_at_start);
                        EXPECT_FALSE(c.boot_only || c.fs_only || c.with_bt3);
                    }},
        OptionsCase{"command_line_values",
                    With({"-d", "/data/mine", "-c", "/data/dumps", "-b", "4096", "-m", "512",
                          "--dbg-blksize", "1024", "--scheme", "0", "--baudrate", "115200",
                          "--no-fc", "-v", "2", "--coredump"}),
                    {},
                    kStartOk,
                    [](const StartupConfig& c, const std::string& root) {
                        // Every value here differs from the one in the defaults row, so an option
                        // that was parsed but not stored would show up.
                        EXPECT_EQ(root + "/data/mine", c.root_dir);
                        EXPECT_EQ(root + "/data/dumps", c.coredump_dir);
                        EXPECT_EQ(4096, c.block_size);
                        EXPECT_EQ(512, c.max_frame_size);
                        EXPECT_EQ(1024, c.dbg_block_size);
                        // Scheme 0 selects the UART. The baud rate and --no-fc checked below take
                        // effect only with this scheme.
                        EXPECT_EQ(kHifUart, c.hif);
                        EXPECT_EQ(115200, c.baud_rate);
                        EXPECT_FALSE(c.flow_control);
                        EXPECT_EQ(2, c.verbosity);
                    }},
        OptionsCase{"properties_override_the_command_line",
                    With({"-d", "/data/mine", "-b", "4096", "--scheme", "0", "--baudrate", "9600"}),
                    {{"modem.bootfsd.rootdir", "/data/prop"},
                     {"modem.bootfsd.blocksize", "8192"},
                     {"modem.bootfsd.baudrate", "921600"},
                     {"modem.bootfsd.maxcoredump", "5"},
                     {"modem.bootfsd.maxcrashdump", "7"},
                     {"modem.bootfsd.maxframesize", "2048"},
                     {"modem.bootfsd.dbgblocksize", "16384"},
                     {"persist.bootfsd.coredumpdir", "/data/pdumps"},
                     {"modem.powercontrol", "disabled"}},
                    kStartOk,
                    [](const StartupConfig& c, const std::string& root) {
                        // The row gives -d /data/mine as well, so this shows that the property
                        // wins. The platform root is put in front of property paths too.
                        EXPECT_EQ(root + "/data/prop", c.root_dir);
                        EXPECT_EQ(root + "/data/pdumps", c.coredump_dir);
                        EXPECT_EQ(8192, c.block_size);
                        EXPECT_EQ(921600, c.baud_rate);
                        EXPECT_EQ(5, c.max_coredump);
                        EXPECT_EQ(7, c.max_crashdump);
                        EXPECT_EQ(2048, c.max_frame_size);
                        EXPECT_EQ(16384, c.dbg_block_size);
                        EXPECT_EQ("disabled", c.power_control_at_start);
                    }},
        OptionsCase{"scheme_from_property",
                    kChannels,
                    {{"modem.bootfsd.hif", "0"}},
                    kStartOk,
                    [](const StartupConfig& c, const std::string&) {
                        // The property alone moves the scheme away from the HSI default. The UART
                        // settings then keep their own defaults, 3500000 baud with flow control
                        // on.
                        EXPECT_EQ(kHifUart, c.hif);
                        EXPECT_EQ(3500000, c.baud_rate);
                        EXPECT_TRUE(c.flow_control);
                    }},
        // Flow control is on unless --no-fc was given and the property is not "enabled".
        OptionsCase{
            "no_fc_overridden_by_property",
            With({"--scheme", "0", "--no-fc"}),
            {{"modem.bootfsd.flowcontrol", "enabled"}},
            kStartOk,
            [](const StartupConfig& c, const std::string&) { EXPECT_TRUE(c.flow_control); }},
        OptionsCase{
            "property_alone_cannot_disable_flow_control",
            With({"--scheme", "0"}),
            {{"modem.bootfsd.flowcontrol", "disabled"}},
            kStartOk,
            [](const StartupConfig& c, const std::string&) { EXPECT_TRUE(c.flow_control); }},
        OptionsCase{
            "uart_properties_ignored_on_hsi",
            kChannels,
            {{"modem.bootfsd.baudrate", "12345"}},
            kStartOk,
            [](const StartupConfig& c, const std::string&) { EXPECT_EQ(3500000, c.baud_rate); }},
        OptionsCase{"shared_memory_paths_and_sizes",
                    {"-f", "/dev/fs0", "--scheme", "2", "--shm-reserved", "100", "--shm-priv",
                     "/dev/mypriv"},
                    {{"modem.bootfsd.shm.secured", "0x2000"}},
                    kStartOk,
                    [](const StartupConfig& c, const std::string& root) {
                        // No -p is passed in this row and the parse still succeeds, so shared
                        // memory does not need a primary channel.
                        EXPECT_EQ(kHifSharedMemory, c.hif);
                        // Sizes for shared memory are read as hexadecimal even without a prefix:
                        // "100" means 256 bytes, not one hundred. The property below shows that a
                        // 0x prefix is accepted as well.
                        EXPECT_EQ(0x100u, c.shm_reserved);
                        EXPECT_EQ(0x2000u, c.shm_secured);
                        EXPECT_EQ(root + "/dev/mypriv", c.shm_priv);
                        // Only the private device was named on the command line. The other two
                        // paths keep their defaults, again below the platform root.
                        EXPECT_EQ(root + "/dev/sorin_bb_ipc0", c.shm_ipc);
                        EXPECT_EQ(root + "/sys/devices/platform/sorin_bb.0", c.shm_sysfs);
                    }},
        OptionsCase{"secondary_equal_to_primary_is_no_secondary",
                    With({"-s", "/dev/boot0"}),
                    {},
                    kStartOk,
                    [](const StartupConfig& c, const std::string&) {
                        // Naming the primary device twice is not an error. The parse succeeds and
                        // the duplicate counts as having no secondary channel.
                        EXPECT_FALSE(c.has_secondary_channel());
                    }},
        OptionsCase{"secondary_and_bt3",
                    With({"-s", "/dev/boot1", "--with-bt3"}),
                    {},
                    kStartOk,
                    [](const StartupConfig& c, const std::string& root) {
                        EXPECT_EQ(root + "/dev/boot1", c.secondary_channel);
                        // Accepted only because -s names a second device; the row
                        // bt3_without_secondary_channel has the same option without it and is
                        // refused.
                        EXPECT_TRUE(c.with_bt3);
                    }},
        OptionsCase{
            "coredump_disabled_by_property",
            kChannels,
            {{"persist.bootfsd.coredump", "disabled"}},
            kStartOk,
            [](const StartupConfig& c, const std::string&) { EXPECT_FALSE(c.coredump_enabled); }},
        OptionsCase{"boot_only_needs_no_fs_channel",
                    {"-p", "/dev/boot0", "--boot-only"},
                    {},
                    kStartOk,
                    nullptr},
        OptionsCase{"fs_only_needs_no_primary_channel",
                    {"-f", "/dev/fs0", "--fs-only", "--version", "0x10300"},
                    {},
                    kStartOk,
                    [](const StartupConfig& c, const std::string&) {
                        // The version is given in hexadecimal with its prefix; 0x10300 is 66304 in
                        // decimal.
                        EXPECT_EQ(0x10300u, c.cmdline_version);
                    }},
        OptionsCase{"help", {"-h"}, {}, kStartUsage, nullptr},
        OptionsCase{"long_help", {"--help"}, {}, kStartUsage, nullptr},
        OptionsCase{"unknown_option", With({"--bogus"}), {}, kStartUsage, nullptr},
        OptionsCase{"missing_option_argument", {"-f", "/dev/fs0", "-p"}, {}, kStartUsage, nullptr},
        OptionsCase{"no_primary_channel", {"-f", "/dev/fs0"}, {}, kStartUsage, nullptr},
        OptionsCase{"no_fs_channel", {"-p", "/dev/boot0"}, {}, kStartUsage, nullptr},
        OptionsCase{
            "fs_only_and_boot_only", With({"--fs-only", "--boot-only"}), {}, kStartUsage, nullptr},
        OptionsCase{"unsupported_baud_rate",
                    With({"--scheme", "0", "--baudrate", "12345"}),
                    {},
                    kStartUsage,
                    nullptr},
        OptionsCase{
            "bt3_without_secondary_channel", With({"--with-bt3"}), {}, kStartUsage, nullptr},
        OptionsCase{"coredumps_without_directory", With({"-c", ""}), {}, kStartUsage, nullptr},
        OptionsCase{"block_size_not_a_number", With({"-b", "64k"}), {}, kStartUsage, nullptr},
        OptionsCase{"block_size_from_property_not_a_number",
                    kChannels,
                    {{"modem.bootfsd.blocksize", "-5"}},
                    kStartUsage,
                    nullptr},
        OptionsCase{"hex_size_not_a_number",
                    {"-f", "/dev/fs0", "--scheme", "2", "--shm-reserved", "zz"},
                    {},
                    kStartUsage,
                    nullptr},
        OptionsCase{"root_directory_too_long",
                    With({"-d", "/data/" + std::string(100, 'r')}),
                    {},
                    kStartUsage,
                    nullptr}),
    [](const ::testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

// Keeps the help text in step with the options: an option dropped from the text fails here, while
// a new one has to be added to the list by hand.
TEST(UsageText, starts_with_the_usage_lines_and_lists_the_options) {
    std::string text = UsageText();
    // Position 0 means that the text begins with these lines; finding them further down would
    // fail. The space before the line feed is part of the expected text.
    EXPECT_EQ(0u, text.find("Usage:\nbootfsd <options> \n"));
    for (const char* option : {"-p",
                               "-s",
                               "-f",
                               "-d",
                               "-c",
                               "-b",
                               "-m",
                               "-v",
                               "--boot-only",
                               "--fs-only",
                               "--coredump",
                               "--scheme",
                               "--baudrate",
                               "--no-fc",
                               "--with-bt3",
                               "--dbg-blksize",
                               "--version",
                               "--shm-priv",
                               "--shm-ipc",
                               "--shm-sysfs",
                               "--shm-reserved",
                               "--shm-secured"}) {
        // The trailing space makes the match end at a whole option, so "-s" is not satisfied by
        // "--shm-priv". The streamed name tells which option is missing.
        EXPECT_NE(std::string::npos, text.find(std::string(option) + " ")) << option;
    }
}

}  // namespace
}  // namespace velmora
