/*
 * Forwards the platform layer's virtual steps to the daemon's log, NMEA, control pipe, GPIO and
 * serial link code.
 */
#include "gpsd/GpsdPlatfLayer.h"

#include "gpsd/GpsHalCtrlPipe.h"
#include "gpsd/GpsHalLogBackends.h"
#include "gpsd/GpsHalNmea.h"
#include "gpsd/GpsInterfaceImpl.h"
#include "gpsd/GpsSerialCom.h"
#include "gpsd/LxGpsdInterface.h"
#include "gpsd/VlmrGpsHalGpio.h"
#include "ipc/SelectManager.h"

namespace velmora {

IVlmrGpsHalLog* GpsdPlatfLayer::CreateLogBackend(int log) {
    return GpsHalCreateLogBackend(log);
}

// The leading :: selects the free function; the bare name would make this method call itself.
void GpsdPlatfLayer::GpsHalNmeaInit() {
    ::velmora::GpsHalNmeaInit();
}

void GpsdPlatfLayer::GpsHalCtrlPipeOpen() {
    ::velmora::GpsHalCtrlPipeOpen();
}

// The GPIO comes up before the serial link. `steps` is static because its address is handed on and
// outlives this call.
void GpsdPlatfLayer::InitChipLink() {
    GpsHalGetGpio().Init();
    static GpsdShutdownSteps steps;
    GpsdSetShutdownSteps(&steps);
    GpsSerialCom& com = GpsSerialCom::Instance();
    com.Init(sink_);
    main_loop_->AddSelectHandler(&com);
}

void GpsdShutdownSteps::StandbyChip() {
    GpsHalGetGpio().Standby();
}

void GpsdShutdownSteps::ReleaseWakeLock() {
    GpsInterfaceImpl::Instance().ReleaseWakeLock();
}

}  // namespace velmora
