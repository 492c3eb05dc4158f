// The daemon's own start-up and module server, with the engine replaced by
// a recorder. Extension messages from the module are answered by id:
//   1: 12 bytes 0x00..0x0B    2: an empty answer
//   3: 12 bytes after 300 ms  4: no answer
//   5: the daemon takes the framework's wake lock, then answers empty

#include <unistd.h>

#include <cstdint>

#include "gpsd/GpsInterfaceImpl.h"
#include "gpsd/GpsiServer.h"
#include "gpsd/LxGpsdInterface.h"
#include "gpsd/tests/EngineDouble.h"

namespace {

using namespace velmora;

class Answerer : public IGpsiExtensionHandler {
  public:
    void OnGpsExtensionMessage(int32_t id, const void*, uint32_t) override {
        static const uint8_t kBytes[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        switch (id) {
            case 1:
                GpsiSendGpsExtensionMessage(id, kBytes, sizeof(kBytes));
                break;
            case 2:
                GpsiSendGpsExtensionMessage(id, nullptr, 0);
                break;
            case 3:
                usleep(300 * 1000);
                GpsiSendGpsExtensionMessage(id, kBytes, sizeof(kBytes));
                break;
            case 5:
                GpsInterfaceImpl::Instance().AcquireWakeLock();
                GpsiSendGpsExtensionMessage(id, nullptr, 0);
                break;
            default:
                break;
        }
    }
};

Answerer g_answerer;

LxEngine* CreateEngine(const LxEngineCreateCallbacks&) {
    return new testing::RecordingEngine;
}

}  // namespace

int main(int argc, char** argv) {
    LxGpsdLinks links;
    links.createEngine = &CreateEngine;
    LxGpsdInterface::SetLinks(links);
    GpsiSetOnGpsExtensionMessage(&g_answerer);
    return GpsdMain(argc, argv);
}
