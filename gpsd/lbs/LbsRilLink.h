#pragma once

#include "gpsd/AGpsRilInterfaceImpl.h"
#include "gpsd/LxGpsdLinks.h"

namespace velmora {

class LbsContext;
class LxLbsInterface;

// The location service as the framework's radio side reaches it: the
// serving cell goes to the host's cell source, the SET identity to the
// host's device ids. Both count only while "LbsEnable" is on.
class LbsRilLink : public IRilLbsLink {
  public:
    // The cell source is looked up at each call: the host makes a new one
    // whenever it starts.
    LbsRilLink(LbsContext* context, LxLbsInterface* host) : context_(context), host_(host) {}

    bool Enabled() override;
    void SetDeviceId(const SuplSetIdRecord& record) override;
    // A cell of a kind the service does not know, and no cell, reach it as
    // an unavailable cell.
    void SetLocationId(const SuplCellDescription* cell) override;

  private:
    LbsContext* context_;
    LxLbsInterface* host_;
};

// Installs the location-service host and its radio-side link in the
// daemon's links; the daemon starts the host when "LbsEnable" is on.
void InstallLbs(LxGpsdLinks* links);

}  // namespace velmora
