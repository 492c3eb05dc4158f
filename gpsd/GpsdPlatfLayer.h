#pragma once

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalPlatf.h"

namespace velmora {

class SelectManager;
class IGpsChipDataSink;

// The daemon's pieces of the platform initialisation: the configured log
// back end, the NMEA FIFOs, the control FIFO, the chip's power line and its
// link, which is bound to the sink and watched by the main loop.
class GpsdPlatfLayer : public IGpsHalPlatfLayer {
  public:
    GpsdPlatfLayer(SelectManager* mainLoop, IGpsChipDataSink* sink)
        : main_loop_(mainLoop), sink_(sink) {}

    IVlmrGpsHalLog* CreateLogBackend(int log) override;
    void GpsHalNmeaInit() override;
    void GpsHalCtrlPipeOpen() override;
    void InitChipLink() override;

  private:
    SelectManager* main_loop_;
    IGpsChipDataSink* sink_;
};

// The shutdown steps of the power line and the GPS interface.
class GpsdShutdownSteps : public IGpsdShutdownSteps {
  public:
    void StandbyChip() override;
    void ReleaseWakeLock() override;
};

}  // namespace velmora
