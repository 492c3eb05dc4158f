#include "gpsd/GpsXtraInterfaceImpl.h"
#include "gpsd/LxEngineAdapter.h"
#include "gpsd/LxGpsdInterface.h"
#include "gpsd/XeoCache.h"
#include "gpsd/lbs/LbsRilLink.h"
#include "gpsd/sensors/SensorsContext.h"
#include "gpsd/supl/LxSuplHalAndroid.h"
#include "location_service/library/LxLbsApi.h"

int main(int argc, char** argv) {
    velmora::LxGpsdLinks links = velmora::LxGpsdInterface::Links();
    links.createEngine = &velmora::LxEngineAdapter::Create;
    links.summarizeFix = &velmora::LxEngineAdapter::SummarizeFix;
    velmora::InstallSensors(&links);
    velmora::InstallSupl(&links);
    velmora::InstallLbs(&links);
    static velmora::XeoCacheLink xeo_cache;
    links.xeoCache = &xeo_cache;
    links.xtra = &velmora::GpsXtraInterfaceImpl::Instance();
    velmora::GpsXtraInterfaceImpl::Instance().SetLbsSync(&LxLbsSync);
    velmora::LxGpsdInterface::SetLinks(links);
    return velmora::GpsdMain(argc, argv);
}
