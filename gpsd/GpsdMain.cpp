/*
 * Wires the engine factory, the sensors, SUPL and the location service's synchronisation into the
 * daemon, then runs GpsdMain, whose result becomes the exit code.
 */
#include "engine/product/LxEngineProduct.h"
#include "gpsd/GpsXtraInterfaceImpl.h"
#include "gpsd/LxGpsdInterface.h"
#include "gpsd/sensors/SensorsContext.h"
#include "gpsd/supl/LxSuplHalAndroid.h"
#include "location_service/library/LxLbsApi.h"

int main(int argc, char** argv) {
    velmora::LxGpsdLinks links = velmora::LxGpsdInterface::Links();
    links.createEngine = &LxEngineProduct::Create;
    velmora::InstallSensors();
    velmora::InstallSupl();
    velmora::GpsXtraInterfaceImpl::Instance().SetLbsSync(&LxLbsSync);
    velmora::LxGpsdInterface::SetLinks(links);
    return velmora::GpsdMain(argc, argv);
}
