#include <unistd.h>

#include <string>
#include <vector>

#include "bootfsd/BootDaemon.h"
#include "bootfsd/BootfsdLog.h"

namespace {

// Stands in for the modem's file-system server until it is built; the boot
// side only needs to be able to disconnect it.
class UnavailableFileSystemServer : public velmora::IFileSystemServer {
public:
    int FileSystemServerInit(const Config& config) override {
        velmora::BootLog(velmora::kLogWarn, "File system server not available for %s\n",
                         config.channel.c_str());
        return 1;
    }
    void FileSystemServerRun() override {}
    void DisconnectFsServer() override {}
    bool IsConnected() const override { return false; }
    void DisableService() override {}
    void Stop() override {}
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    UnavailableFileSystemServer fs_server;
    velmora::BootDaemon daemon(&fs_server, nullptr);
    int result = daemon.ParseOptions(arguments);
    if (result == velmora::kStartBootServerStopped) {
        velmora::BootLog(velmora::kLogError, "BOOTFSD Fatal Error");
        daemon.Shutdown();
        return result;
    }
    // Whatever failed, the modem stays powered so that it can be reached.
    daemon.util().ObrinModemPowerControlConfig();
    daemon.util().ObrinModemPowerControl(velmora::ObrinUtil::kPowerOn, true);
    velmora::BootLog(velmora::kLogError, "BOOTFSD initialized with error %d - sleeping...\n", result);
    for (;;) {
        pause();
    }
}
