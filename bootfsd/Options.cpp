/*
 * Turns the command line and the platform properties into one checked StartupConfig. Option values
 * are first gathered as text, then handed to Property as defaults, so a property that is set
 * overrides the matching option. The surviving text goes through a Parser, which logs bad values
 * and remembers failure in its ok flag instead of stopping. Checks between settings run last, and
 * only if each single value was accepted. A help request or a failure prints the usage and gives
 * kStartUsage.
 */
#include "bootfsd/Options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "bootfsd/BootfsdLog.h"
#include "bootfsd/Channel.h"
#include "platform/PlatformPath.h"
#include "platform/Properties.h"

namespace velmora {
namespace {

// A colon marks an option that takes a value, so only -h stands alone.
constexpr const char* kShortOptions = "hb:c:d:f:m:p:s:v:";

// Numbering starts at 256, above the character codes that getopt_long returns for short options,
// so both kinds can share one switch.
enum LongOption : int {
    kOptBootOnly = 256,
    kOptFsOnly,
    kOptCoredump,
    kOptScheme,
    kOptBaudrate,
    kOptNoFc,
    kOptWithBt3,
    kOptDbgBlksize,
    kOptVersion,
    kOptShmPriv,
    kOptShmIpc,
    kOptShmSysfs,
    kOptShmReserved,
    kOptShmSecured,
    kOptHelp,
};

// getopt_long finds the end of the table by the all-zero entry, which must stay last.
constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, kOptHelp},
    {"boot-only", no_argument, nullptr, kOptBootOnly},
    {"fs-only", no_argument, nullptr, kOptFsOnly},
    {"coredump", no_argument, nullptr, kOptCoredump},
    {"scheme", required_argument, nullptr, kOptScheme},
    {"baudrate", required_argument, nullptr, kOptBaudrate},
    {"no-fc", no_argument, nullptr, kOptNoFc},
    {"with-bt3", no_argument, nullptr, kOptWithBt3},
    {"dbg-blksize", required_argument, nullptr, kOptDbgBlksize},
    {"version", required_argument, nullptr, kOptVersion},
    {"shm-priv", required_argument, nullptr, kOptShmPriv},
    {"shm-ipc", required_argument, nullptr, kOptShmIpc},
    {"shm-sysfs", required_argument, nullptr, kOptShmSysfs},
    {"shm-reserved", required_argument, nullptr, kOptShmReserved},
    {"shm-secured", required_argument, nullptr, kOptShmSecured},
    {nullptr, 0, nullptr, 0},
};

// Property defaults.
constexpr const char* kDefaultRootDir = "/data/rfs";
constexpr const char* kDefaultCoredumpDir = "/data/rfs/data/debug";
constexpr const char* kDefaultShmPriv = "/dev/sorin_bb_priv0";
constexpr const char* kDefaultShmIpc = "/dev/sorin_bb_ipc0";
constexpr const char* kDefaultShmSysfs = "/sys/devices/platform/sorin_bb.0";

// A property read the way the platform reads it: an empty value is unset.
std::string Property(const char* name, const std::string& default_value) {
    std::string value = platform::PropertyGet(name, default_value);
    return value.empty() ? default_value : value;
}

// Accepts the text only if all of it is a number: "12k" fails because end stops at the k, and a
// value too large for long long fails through errno, which is why errno is cleared first. Base 16
// takes "1020" and "0x1020" alike.
std::optional<long long> ParseInteger(const std::string& text, int base) {
    if (text.empty()) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, base);
    if (errno != 0 || end == text.c_str() || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

// Collects failures over many conversions. Once ok is false nothing sets it back, so one run can
// log several bad values before the caller looks.
struct Parser {
    StartupConfig* config;
    bool ok = true;

    // The format needs two %s, the first for the setting and the second for the rejected text.
    void Fail(const char* format, const char* what, const std::string& value) {
        BootLog(kLogError, format, what, value.c_str());
        ok = false;
    }

    // Both limits are inclusive and must lie within int, or the cast below would change the value.
    // The 0 returned on failure is a filler, so ok has to be checked before the result is used.
    int Int(const char* what, const std::string& text, long long low, long long high) {
        auto value = ParseInteger(text, 10);
        if (!value || *value < low || *value > high) {
            Fail("Invalid value for %s: [%s]\n", what, text);
            return 0;
        }
        return static_cast<int>(*value);
    }

    uint32_t Hex(const char* what, const std::string& text) {
        auto value = ParseInteger(text, 16);
        // The upper limit is the largest uint32_t, so the cast keeps the value; a text such as
        // "-1" is refused and does not wrap.
        if (!value || *value < 0 || *value > 0xFFFFFFFFll) {
            Fail("Invalid value for %s: [%s]\n", what, text);
            return 0;
        }
        return static_cast<uint32_t>(*value);
    }

    std::string Path(const char* what, const std::string& text, size_t limit) {
        // The limit applies to the text as given, not to the resolved path. Exactly limit
        // characters still pass.
        if (text.size() > limit) {
            Fail("Path given for %s is too long: [%s]\n", what, text);
            return {};
        }
        // An empty text stays empty, because ParseCommandLine recognises a missing channel or
        // directory by that; resolving it first could hide the gap.
        return text.empty() ? text : platform::ResolvePath(text);
    }
};

// The daemon sleeps after a usage error, so the text must not stay buffered.
void PrintUsage() {
    fputs(UsageText().c_str(), stdout);
    fflush(stdout);
}

}  // namespace

// The parentheses name the property that overrides the option and the default used when neither is
// given. They are plain text, so a changed default in ParseCommandLine has to be changed here as
// well.
std::string UsageText() {
    std::string text = "Usage:\n";
    text += "bootfsd <options> \n";
    text +=
        "  -h, --help             print this text and do not start\n"
        "  -p <device>            primary boot channel\n"
        "  -s <device>            secondary boot channel (none)\n"
        "  -f <device>            file system channel\n"
        "  -d <directory>         file system root directory (modem.bootfsd.rootdir, /data/rfs)\n"
        "  -c <directory>         coredump directory (persist.bootfsd.coredumpdir, "
        "/data/rfs/data/debug)\n"
        "  -b <bytes>             boot block size (modem.bootfsd.blocksize, 65528)\n"
        "  -m <bytes>             file system max frame size (modem.bootfsd.maxframesize, -1)\n"
        "  -v <level>             verbosity (0)\n"
        "  --boot-only            boot only, no file system service\n"
        "  --fs-only              file system service only, no boot\n"
        "  --coredump             coredumps (persist.bootfsd.coredump, enabled)\n"
        "  --scheme <n>           host interface: 0 UART, 1 HSI, 2 shared memory "
        "(modem.bootfsd.hif, 1)\n"
        "  --baudrate <rate>      UART baud rate (modem.bootfsd.baudrate, 3500000)\n"
        "  --no-fc                no UART hardware flow control (modem.bootfsd.flowcontrol, "
        "enabled)\n"
        "  --with-bt3             send a tertiary boot image before the application\n"
        "  --dbg-blksize <bytes>  coredump block size (modem.bootfsd.dbgblocksize, 32768)\n"
        "  --version <hex>        compatibility version in file system only mode (none)\n"
        "  --shm-priv <path>      shm private device (modem.bootfsd.shm.privif, "
        "/dev/sorin_bb_priv0)\n"
        "  --shm-ipc <path>       shm ipc device (modem.bootfsd.shm.ipcif, /dev/sorin_bb_ipc0)\n"
        "  --shm-sysfs <path>     shm sysfs directory (modem.bootfsd.shm.sysfsif, "
        "/sys/devices/platform/sorin_bb.0)\n"
        "  --shm-reserved <hex>   reserved size at the top of the shm window "
        "(modem.bootfsd.shm.reserved, 0)\n"
        "  --shm-secured <hex>    secured size at the bottom of the shm window "
        "(modem.bootfsd.shm.secured, 0x1020)\n";
    return text;
}

// The config is reset first and filled step by step, so after kStartUsage it may hold a mixture of
// accepted values and fillers and should not be used.
int ParseCommandLine(const std::vector<std::string>& arguments, StartupConfig* config) {
    *config = StartupConfig{};
    BootLog(kLogInfo, "\nStarting BOOTFSD...\n");

    // getopt_long wants writable char pointers and may reorder them, so it works on copies and
    // leaves the caller's vector alone.
    std::vector<std::string> storage = arguments;
    // getopt_long starts at index 1, so there must be a program name at index 0.
    if (storage.empty()) {
        storage.push_back("bootfsd");
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of storage, which must not grow or change from here until
    // parsing ends.
    for (std::string& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // Values of the command line; each is the default of its property.
    std::string root_dir = kDefaultRootDir;
    std::string coredump_dir = kDefaultCoredumpDir;
    // Numbers stay text here, since a property may still replace them; only the winning text is
    // parsed and range-checked.
    std::string block_size = "65528";
    std::string dbg_block_size = "32768";
    std::string max_frame_size = "-1";
    std::string scheme = "1";
    std::string baud_rate = "3500000";
    std::string shm_priv = kDefaultShmPriv;
    std::string shm_ipc = kDefaultShmIpc;
    std::string shm_sysfs = kDefaultShmSysfs;
    std::string shm_reserved = "0";
    std::string shm_secured = "0x1020";
    std::string version;
    bool no_fc = false;
    bool help = false;

    Parser parser{config};
    optind = 0;  // full reset, so that the parser can run more than once
    // Silences getopt's own messages. An unknown option or a missing value comes back as '?',
    // which lands in the default case and asks for the usage.
    opterr = 0;
    int option;
    while ((option = getopt_long(static_cast<int>(storage.size()), argv.data(), kShortOptions,
                                 kLongOptions, nullptr)) != -1) {
        // optarg is null for options without a value, and a string must not be built from a null
        // pointer.
        std::string value = optarg != nullptr ? optarg : "";
        switch (option) {
            case 'h':
            case kOptHelp:
                help = true;
                break;
            case 'p':
                config->primary_channel = value;
                break;
            case 's':
                config->secondary_channel = value;
                break;
            case 'f':
                config->fs_channel = value;
                break;
            case 'd':
                root_dir = value;
                break;
            case 'c':
                coredump_dir = value;
                break;
            case 'b':
                block_size = value;
                break;
            case 'm':
                max_frame_size = value;
                break;
            case 'v':
                // Converted at once because no property can override it.
                config->verbosity = parser.Int("-v", value, 0, 1000);
                break;
            case kOptBootOnly:
                config->boot_only = true;
                break;
            case kOptFsOnly:
                config->fs_only = true;
                break;
            case kOptCoredump:
                break;
            case kOptScheme:
                scheme = value;
                break;
            case kOptBaudrate:
                baud_rate = value;
                break;
            case kOptNoFc:
                no_fc = true;
                break;
            case kOptWithBt3:
                config->with_bt3 = true;
                break;
            case kOptDbgBlksize:
                dbg_block_size = value;
                break;
            case kOptVersion:
                version = value;
                break;
            case kOptShmPriv:
                shm_priv = value;
                break;
            case kOptShmIpc:
                shm_ipc = value;
                break;
            case kOptShmSysfs:
                shm_sysfs = value;
                break;
            case kOptShmReserved:
                shm_reserved = value;
                break;
            case kOptShmSecured:
                shm_secured = value;
                break;
            default:
                help = true;
                break;
        }
    }
    // Leaves before the properties are read. A bad -v ends here too, as it is the one value parsed
    // inside the loop.
    if (help || !parser.ok) {
        PrintUsage();
        return kStartUsage;
    }
    // A secondary channel equal to the primary counts as not given. With --with-bt3 such a pair is
    // therefore refused further down for want of a secondary channel.
    if (config->secondary_channel == config->primary_channel) {
        config->secondary_channel.clear();
    }

    // From here on the option value is only the fallback. With -b 4096 and modem.bootfsd.blocksize
    // set to 8192, the block size becomes 8192.
    config->root_dir = parser.Path(
        "the root directory", Property("modem.bootfsd.rootdir", root_dir), kMaxDirectoryLength);
    config->coredump_dir =
        parser.Path("the coredump directory", Property("persist.bootfsd.coredumpdir", coredump_dir),
                    kMaxDirectoryLength);
    // Only the exact word "enabled" turns coredumps on; other non-empty words turn them off.
    config->coredump_enabled = Property("persist.bootfsd.coredump", "enabled") == "enabled";
    // The lower limit is -1 so that the default passes.
    config->max_frame_size =
        parser.Int("the max frame size", Property("modem.bootfsd.maxframesize", max_frame_size), -1,
                   0x7FFFFFFF);
    config->block_size = parser.Int("the block size",
                                    Property("modem.bootfsd.blocksize", block_size), 1, 0x7FFFFFFF);
    config->dbg_block_size =
        parser.Int("the debug block size", Property("modem.bootfsd.dbgblocksize", dbg_block_size),
                   1, 0x7FFFFFFF);
    config->hif = parser.Int("the scheme", Property("modem.bootfsd.hif", scheme), 0, 0x7FFFFFFF);
    // The two limits on kept dumps have no command line option, only a property and a fixed
    // default.
    config->max_coredump =
        parser.Int("the kept coredumps", Property("modem.bootfsd.maxcoredump", "3"), 1, 100000);
    config->max_crashdump =
        parser.Int("the kept crash dumps", Property("modem.bootfsd.maxcrashdump", "10"), 1, 100000);
    // UART settings are read for this scheme only, so a malformed baud rate property does not stop
    // a start over another interface.
    if (config->hif == kHifUart) {
        config->baud_rate = parser.Int(
            "the baud rate", Property("modem.bootfsd.baudrate", baud_rate), 0, 0x7FFFFFFF);
        std::string flow = Property("modem.bootfsd.flowcontrol", no_fc ? "disabled" : "enabled");
        config->flow_control = flow == "enabled" || !no_fc;
    }
    // The shared-memory paths and sizes are likewise checked only when that scheme is chosen.
    if (config->hif == kHifSharedMemory) {
        config->shm_priv =
            parser.Path("the shm private device", Property("modem.bootfsd.shm.privif", shm_priv),
                        kMaxShmPathLength);
        config->shm_ipc = parser.Path(
            "the shm ipc device", Property("modem.bootfsd.shm.ipcif", shm_ipc), kMaxShmPathLength);
        config->shm_sysfs =
            parser.Path("the shm sysfs directory", Property("modem.bootfsd.shm.sysfsif", shm_sysfs),
                        kMaxShmPathLength);
        // Both sizes are read as hexadecimal even without a prefix: "1000" means 4096 bytes.
        config->shm_reserved = parser.Hex("the shm reserved size",
                                          Property("modem.bootfsd.shm.reserved", shm_reserved));
        config->shm_secured =
            parser.Hex("the shm secured size", Property("modem.bootfsd.shm.secured", shm_secured));
    }
    // Without a version the field keeps the value it got from the reset.
    if (!version.empty()) {
        config->cmdline_version = parser.Hex("--version", version);
    }
    // Kept as text because ShmBootServer later compares it and writes it back once a boot has
    // succeeded.
    config->power_control_at_start = Property("modem.powercontrol", "enabled");

    // Channels are resolved only now, after the comparison of primary and secondary, which
    // therefore works on the texts as typed.
    for (std::string* channel :
         {&config->primary_channel, &config->secondary_channel, &config->fs_channel}) {
        *channel = parser.Path("a channel", *channel, kMaxChannelPathLength);
    }

    // Skipped after an earlier failure, since the fillers 0 and empty would set off misleading
    // messages. The chain reports just the first conflict it finds.
    if (parser.ok) {
        bool shm = config->hif == kHifSharedMemory;
        // Shared memory needs no primary channel, and neither does --fs-only used without
        // --boot-only.
        if (!shm && (!config->fs_only || config->boot_only) && config->primary_channel.empty()) {
            BootLog(kLogError, "No primary boot channel indicated.\n");
            parser.ok = false;
        } else if ((config->fs_only || !config->boot_only) && config->fs_channel.empty()) {
            BootLog(kLogError, "No file system channel indicated.\n");
            parser.ok = false;
        } else if (config->fs_only && config->boot_only) {
            BootLog(kLogError, "Cannot be fs only AND boot only, make a choice...\n");
            parser.ok = false;
        } else if (config->hif == kHifUart && !IsSupportedBaudRate(config->baud_rate)) {
            BootLog(kLogError, "Invalid UART baudrate: %d\n", config->baud_rate);
            std::string list;
            for (const BaudRateEntry& entry : SupportedBaudRates()) {
                list += std::to_string(entry.rate) + " ";
            }
            BootLog(kLogError, "Supported baudrates:\n");
            BootLog(kLogError, "%s\n\n", list.c_str());
            parser.ok = false;
        } else if (config->with_bt3 && config->secondary_channel.empty()) {
            BootLog(kLogError, "No secondary boot channel indicated.\n");
            parser.ok = false;
        } else if (config->coredump_enabled && config->coredump_dir.empty()) {
            BootLog(kLogError, "No coredump dir indicated.\n");
            parser.ok = false;
        }
    }
    if (!parser.ok) {
        PrintUsage();
        return kStartUsage;
    }
    return kStartOk;
}

}  // namespace velmora
