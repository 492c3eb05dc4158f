/*
 * Hands the command line to the daemon and exits only when that returns the stopped result; any
 * other result powers the modem and parks the process.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include "bootfsd/BootDaemon.h"
#include "bootfsd/BootfsdLog.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    velmora::BootDaemon daemon;
    int result = daemon.ParseOptions(arguments);
    if (result == velmora::kStartBootServerStopped) {
        velmora::BootLog(velmora::kLogError, "BOOTFSD Fatal Error");
        daemon.Shutdown();
        return result;
    }
    // Whatever failed, the modem stays powered so that it can be reached.
    daemon.util().ObrinModemPowerControlConfig();
    daemon.util().ObrinModemPowerControl(velmora::ObrinUtil::kPowerOn, true);
    velmora::BootLog(velmora::kLogError, "BOOTFSD initialized with error %d - sleeping...\n",
                     result);
    for (;;) {
        // pause returns after a handled signal, so the loop is what keeps the process alive.
        pause();
    }
}
