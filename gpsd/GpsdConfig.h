#pragma once

#include <string>

#include "gpsd/tools/LxToolsCallbacks.h"
#include "gpsd/tools/XmlParser.h"

namespace velmora {

// The platform record's fields that the configuration file's `hal`
// attributes fill.
lxtools::LxXmlHalTarget HalPlatfXmlTarget();

// Reads and parses the daemon's configuration file at start-up: the file's
// path becomes "GpsConfigPath", `hal` keys reach HalPlatf::SetCfgValue and
// the `lxl` element fills the engine block. -1 (with the reason in the log)
// when the file cannot be read, when it does not name both the RF type and
// the frequency plan, or when some key is unknown; `failure` then gets the
// line.
int GpsdReadConfig(const char* path, lxtools::LxToolsCallbacks& callbacks,
                   std::string* failure = nullptr);

}  // namespace velmora
