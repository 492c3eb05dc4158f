/*
 * Decides which images the modem boots from, then runs the boot and file-system servers on two
 * threads. Prepare parses the arguments and has FileSystemVerify check the files under the root
 * directory, which fills in the configuration and the compatibility version that Start relies on,
 * so it has to come first. Start sets up the servers, starts the threads, releases one of them
 * through a semaphore and then blocks until the fatal semaphore is posted. The servers and both
 * threads share state_, whose mode and stopping flag have to be set before the semaphore that
 * wakes their reader.
 */
#include "bootfsd/BootDaemon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "bootfsd/BootfsdLog.h"
#include "bootfsd/WrappedFile.h"
#include "platform/Properties.h"

namespace velmora {
namespace {

// From this version on, a chosen factory test boot also needs the force property; below it the
// choice alone is enough.
constexpr uint32_t kVersionIftConfirmedByProperty = 0x10400;
// Below this version, a factory test boot over UART runs without the file-system service.
constexpr uint32_t kVersionIftWithFs = 0x10000;

// Any stat failure counts as absent, not only a missing file, and a directory of that name counts
// as present.
bool Exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// Checks the platform configuration file and takes its hwPlat text.
bool ReadPlatformConfig(const std::string& path, std::string* text) {
    static constexpr const char* kWho = "FileSystemVerify";
    text->clear();
    if (!Exists(path)) {
        BootLog(kLogError, "%s: [%s] - Not found.\n", kWho, path.c_str());
        return false;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        BootLog(kLogError, "%s: Fail to open %s. %s\n", kWho, path.c_str(), strerror(errno));
        return false;
    }
    std::string content;
    char buffer[4096];
    // Reading stops at the size cap, so a closing tag that lies beyond it is treated like one that
    // is absent.
    while (content.size() < kMaxPlatformConfigFileSize) {
        ssize_t n =
            read(fd, buffer, std::min(sizeof(buffer), kMaxPlatformConfigFileSize - content.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file and a read error both end the loop; the bytes gathered so far are still
        // parsed.
        if (n <= 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (content.empty()) {
        BootLog(kLogError, "%s: [%s] with invalid content.", kWho, path.c_str());
        return false;
    }
    static constexpr std::string_view kOpen = "<hwPlat>";
    static constexpr std::string_view kClose = "</hwPlat>";
    size_t open_at = content.find(kOpen);
    if (open_at == std::string::npos) {
        return true;
    }
    // For "<hwPlat>abc</hwPlat>" the opening tag is found at 0, start is 8, the closing tag is at
    // 11 and the length is 3. Searching from start skips a closing tag that precedes the opening
    // one.
    size_t start = open_at + kOpen.size();
    size_t close_at = content.find(kClose, start);
    if (close_at == std::string::npos) {
        return true;
    }
    size_t length = close_at - start;
    if (length > kMaxPlatformConfigLength) {
        BootLog(kLogError, "%s: Platform config indication is too long (%d). Not supported (%d).",
                kWho, static_cast<int>(length), static_cast<int>(kMaxPlatformConfigLength));
        return true;
    }
    *text = content.substr(start, length);
    BootLog(kLogInfo, "Platform configuration: %s", text->c_str());
    return true;
}

}  // namespace

// Returns whether the needed files are there and pass their checks. It carries on after a failure,
// so that one run logs the problems of several files and still fills in the configuration for a
// caller that goes on regardless.
bool FileSystemVerify(StartupConfig* config, uint32_t* compatibility_version) {
    static constexpr const char* kWho = "FileSystemVerify";
    const std::string& root = config->root_dir;
    bool bootable = true;

    std::string bt2 = root + kBt2File;
    if (!Exists(bt2)) {
        BootLog(kLogError, "%s: %s - Not found.\n", kWho, bt2.c_str());
        bootable = false;
    } else if (!CheckWrappedFileContent(bt2, kFileIdSecondaryBoot, compatibility_version)) {
        bootable = false;
    }
    // Taken before the BT3 and platform file checks, so a failure there still lets the application
    // be chosen and logged below, while the result stays false.
    bool bt2_ok = bootable;

    std::string bt3 = root + kBt3File;
    if (config->with_bt3) {
        if (!Exists(bt3)) {
            BootLog(kLogError, "%s: %s - Not found.\n", kWho, bt3.c_str());
            // BT3 is accepted under either of two file ids; the older one is tried only when the
            // new one fails.
            bootable = false;
        } else if (!CheckWrappedFileContent(bt3, kFileIdTertiaryBootNew, nullptr) &&
                   !CheckWrappedFileContent(bt3, kFileIdTertiaryBoot, nullptr)) {
            bootable = false;
        }
    }

    std::string modem_app = root + kModemAppFile;
    std::string ift_app = root + kFactoryTestAppFile;
    bool modem_present = Exists(modem_app);
    bool ift_present = Exists(ift_app);
    // A missing application is only a warning here, because which of the two is needed is not
    // settled until later.
    if (!modem_present) {
        BootLog(kLogWarn, "%s - Not found.\n", modem_app.c_str());
    }
    if (!ift_present) {
        BootLog(kLogWarn, "%s - Not found.\n", ift_app.c_str());
    }

    if (!ReadPlatformConfig(root + kPlatformConfigFile, &config->platform_config)) {
        bootable = false;
    }

    bool ift_chosen = false;
    std::string calibration0 = root + kCalibration0File;
    std::string calibration1 = root + kCalibration1File;
    // One calibration file is enough to keep the modem application; the factory test is
    // preselected only when both are missing.
    if (!Exists(calibration0) && !Exists(calibration1)) {
        BootLog(kLogWarn, "%s not found.\n", calibration0.c_str());
        BootLog(kLogWarn, "%s not found.\n", calibration1.c_str());
        ift_chosen = true;
    }

    struct ConfigFile {
        const char* name;
        uint32_t id;
        bool needed_for_ril;
    };
    static constexpr ConfigFile kConfigFiles[] = {
        {kDeviceConfigFile, kFileIdDeviceConfig, true},
        {kProductConfigFile, kFileIdProductConfig, false},
        {kAudioConfigFile, kFileIdAudioConfig, false},
        {kImeiFile, kFileIdImei, true},
    };
    // Only the absence of a file marked as needed clears this; one that is present but fails its
    // check leaves it set.
    config->ril_allowed = true;
    for (const ConfigFile& file : kConfigFiles) {
        std::string path = root + file.name;
        if (!Exists(path)) {
            BootLog(kLogWarn, "%s - Not found.\n", path.c_str());
            if (file.needed_for_ril) {
                config->ril_allowed = false;
            }
            continue;
        }
        // A bad configuration file does not stop the boot; the modem reports it.
        if (!CheckWrappedFileContent(path, file.id, nullptr)) {
            BootLog(kLogWarn, "%s: [%s] failed its check.", kWho, path.c_str());
        }
    }

    std::string mode = platform::PropertyGet(kModeProperty);
    // The property overrides the calibration result, but only if the application it asks for
    // exists. With "ift" and no factory test file, the earlier choice stands.
    if (!mode.empty() && mode != "none") {
        if (mode == "mdm" && modem_present) {
            BootLog(kLogInfo, "MDM mode from modem.bootfsd.mode property\n");
            ift_chosen = false;
        } else if (mode == "ift" && ift_present) {
            BootLog(kLogInfo, "IFT mode from modem.bootfsd.mode property\n");
            ift_chosen = true;
        }
        // Resetting the property makes the request count for one start only, even when it could
        // not be honoured.
        platform::PropertySet(kModeProperty, "none");
    }

    config->ift_boot = false;
    config->bt2_path = bt2;
    config->bt3_path = config->with_bt3 ? bt3 : std::string();
    // Stays empty unless BT2 passed and the chosen application passed its own check.
    config->app_path.clear();
    if (bt2_ok) {
        uint32_t version = compatibility_version != nullptr ? *compatibility_version : 0;
        bool confirmed = false;
        // With both calibration files missing, version 0x10300 boots the factory test application
        // directly. Version 0x10400 does so only if the force property is "enabled"; otherwise
        // confirmed stays false and the modem application is booted.
        if (ift_chosen) {
            if (version < kVersionIftConfirmedByProperty) {
                confirmed = true;
            } else if (platform::PropertyGet(kForceIftProperty, "disabled") == "enabled") {
                BootLog(kLogInfo, "Force IFT usage from modem.bootfsd.forceiftapp property\n");
                confirmed = true;
            } else {
                BootLog(kLogInfo, "IFT mode will be handled by MDM application.");
            }
        }
        if (confirmed) {
            if (!ift_present) {
                BootLog(kLogError, "%s: No FT appli found in file system.\n", kWho);
                bootable = false;
            } else if (!CheckWrappedFileContent(ift_app, kFileIdFactoryTestApp, nullptr)) {
                bootable = false;
            } else {
                config->app_path = ift_app;
                config->ift_boot = true;
                // Setting boot_only here makes Start skip the file-system server's setup and
                // disable its service.
                if (config->hif == kHifUart && version < kVersionIftWithFs) {
                    BootLog(kLogInfo, "BOOTFSD boot only.\n");
                    config->boot_only = true;
                } else if (config->hif == kHifUart) {
                    BootLog(kLogInfo, "BOOTFSD with IFT FS access.\n");
                }
            }
        } else if (!modem_present) {
            BootLog(kLogError, "%s: No MDM appli found in file system.\n", kWho);
            bootable = false;
        } else if (!CheckWrappedFileContent(modem_app, kFileIdModemApp, nullptr)) {
            bootable = false;
        } else {
            config->app_path = modem_app;
        }
        BootLog(kLogInfo, "BT2: %s\n", config->bt2_path.c_str());
        if (config->with_bt3) {
            BootLog(kLogInfo, "BT3: %s\n", config->bt3_path.c_str());
        }
        BootLog(kLogInfo, "APP: %s\n", config->app_path.c_str());
    }
    return bootable;
}

BootDaemon::BootDaemon(WallClock clock, BootTimings timings,
                       ShmBootServer::StatusWait status_wait) {
    // The order matters: the shared-memory boot server is given the file-system server's pointer,
    // and the boot server is given both.
    fs_server_ = std::make_unique<FileSystemServer>(state_, util_);
    shm_boot_ = std::make_unique<ShmBootServer>(state_, fs_server_.get(), std::move(status_wait));
    boot_server_ = std::make_unique<BootServer>(state_, util_, fs_server_.get(), shm_boot_.get(),
                                                std::move(clock), timings);
}

// Destroying a std::thread that is still joinable ends the process, so the threads have to be
// joined first.
BootDaemon::~BootDaemon() {
    Shutdown();
}

int BootDaemon::Prepare(const std::vector<std::string>& arguments) {
    if (int rc = ParseCommandLine(arguments, &config_); rc != kStartOk) {
        return rc;
    }
    uint32_t version = 0;
    bool bootable = FileSystemVerify(&config_, &version);
    state_.compatibility_version = version;
    if (!bootable) {
        // Only a boot needs valid images; in file-system-only mode the daemon carries on with a
        // warning.
        if (!config_.fs_only) {
            BootLog(kLogError, "Invalid file system content: no boot possible.\n");
            return kStartNoBootableFiles;
        }
        BootLog(kLogWarn, "Invalid file system content may cause problems");
    }
    return kStartOk;
}

// Does not return while the daemon works: it comes back early with an error code if setup fails,
// else after the fatal semaphore is posted.
int BootDaemon::Start() {
    util_.ObrinWakeLockRegister(kWakeLockName, false);
    if (config_.hif == kHifUart) {
        util_.ObrinUsbStackConfig();
    }
    if (!config_.boot_only && fs_server_ != nullptr) {
        IFileSystemServer::Config fs;
        fs.channel = config_.fs_channel;
        fs.root_dir = config_.root_dir;
        fs.max_frame_size = config_.max_frame_size;
        fs.serial = config_.hif == kHifUart;
        fs.baud_rate = config_.baud_rate;
        fs.flow_control = config_.flow_control;
        fs_server_->FileSystemServerInit(fs);
    }
    if (!config_.fs_only) {
        if (boot_server_->bootfsd_BootServerInit(config_) != 0) {
            BootLog(kLogError, "Boot server init failure");
            return kStartBootServerInitFailure;
        }
        try {
            // The thread waits on boot_go at once, so no boot begins before the modem has been
            // power cycled below.
            boot_thread_ = std::thread([this] { BootThread(); });
        } catch (const std::system_error&) {
            BootLog(kLogError, "Fail to start boot thread.\n");
            return kStartThreadFailure;
        }
    }
    // The secondary thread also runs the file-system server after a boot, so
    // it is needed whenever that service is on, not only for a secondary channel.
    if (config_.has_secondary_channel() || config_.fs_only || !config_.boot_only) {
        try {
            secondary_thread_ = std::thread([this] { SecondaryThread(); });
        } catch (const std::system_error&) {
            BootLog(kLogError, "Fail to start secondary thread.\n");
            return kStartThreadFailure;
        }
    }
    if (config_.fs_only) {
        // A version from the command line replaces the one Prepare read from BT2, in this mode
        // only.
        if (config_.cmdline_version != 0) {
            state_.compatibility_version = config_.cmdline_version;
            BootLog(kLogInfo, "BOOTFSD compatibility version used from cmd line: 0x%x\n",
                    config_.cmdline_version);
        }
        // The mode is set before the post because the secondary thread reads it as soon as it
        // wakes.
        state_.server_mode = kModeFileSystem;
        state_.secondary_go.Post();
    } else {
        if (config_.boot_only && fs_server_ != nullptr) {
            fs_server_->DisableService();
        }
        util_.ObrinModemPowerControlConfig();
        util_.ObrinModemPowerControl(ObrinUtil::kPowerCycle, true);
        // A boot-only start of the modem application with RIL allowed matches neither branch and
        // leaves the property as it was.
        if (config_.ift_boot || !config_.ril_allowed) {
            BootLog(kLogInfo, "Disable RIL");
            platform::PropertySet(kRilEnabledProperty, "0");
        } else if (!config_.boot_only) {
            BootLog(kLogInfo, "Enable RIL");
            platform::PropertySet(kRilEnabledProperty, "1");
        }
        state_.boot_go.Post();
    }
    state_.fatal.Wait();
    return kStartBootServerStopped;
}

int BootDaemon::ParseOptions(const std::vector<std::string>& arguments) {
    if (int rc = Prepare(arguments); rc != kStartOk) {
        return rc;
    }
    return Start();
}

void BootDaemon::BootThread() {
    state_.boot_go.Wait();
    while (!state_.stopping) {
        boot_server_->RunPrimary();
        // The boot loop returns after a closed channel or a fatal stop; the
        // main thread then ends the daemon, so do not spin meanwhile.
        if (!state_.stopping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

// Waits again after each run, so the thread does one job per wake-up, chosen by the mode found at
// that moment.
void BootDaemon::SecondaryThread() {
    while (true) {
        state_.secondary_go.Wait();
        if (state_.stopping) {
            return;
        }
        if (state_.server_mode == kModeFileSystem) {
            if (fs_server_ != nullptr) {
                fs_server_->FileSystemServerRun();
            }
        } else if (state_.server_mode == kModeSecondaryBoot) {
            boot_server_->SerialBoot(1);
        }
    }
}

// The flag is set before the posts, so a thread woken from its wait sees it and leaves its loop.
// The servers are stopped before the joins, as a thread may be inside one of their run calls. The
// joinable checks let the destructor call this again after an earlier shutdown.
void BootDaemon::Shutdown() {
    state_.stopping = true;
    boot_server_->Stop();
    if (fs_server_ != nullptr) {
        fs_server_->Stop();
    }
    state_.boot_go.Post();
    state_.secondary_go.Post();
    if (boot_thread_.joinable()) {
        boot_thread_.join();
    }
    if (secondary_thread_.joinable()) {
        secondary_thread_.join();
    }
}

}  // namespace velmora
