#include "gpsd/LxGpsdInterface.h"
#include "gpsd/sensors/SensorsContext.h"

int main(int argc, char** argv) {
    velmora::LxGpsdLinks links = velmora::LxGpsdInterface::Links();
    velmora::InstallSensors(&links);
    velmora::LxGpsdInterface::SetLinks(links);
    return velmora::GpsdMain(argc, argv);
}
