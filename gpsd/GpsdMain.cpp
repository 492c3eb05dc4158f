#include "gpsd/GpsInterfaceImpl.h"
#include "gpsd/LxGpsdInterface.h"

int main(int argc, char** argv) {
    // The GPS interface with its module server is the daemon's own; the
    // other links stay empty until their components are linked in.
    velmora::LxGpsdLinks links = velmora::LxGpsdInterface::Links();
    links.gpsInterface = &velmora::GpsInterfaceImpl::Instance();
    velmora::LxGpsdInterface::SetLinks(links);
    return velmora::GpsdMain(argc, argv);
}
