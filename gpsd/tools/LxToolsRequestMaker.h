#pragma once

#include "gpsd/tools/LxIrmEngine.h"

namespace lxtools {

// The engine's request factory as commands and jobs reach it: each kind of
// request is built by its LxRequest factory from the request pool.
class LxToolsRequestMaker : public ILxIrmRequestMaker {
  public:
    LxRequest* Make(const LxIrmRequestSpec& spec) override;
};

}  // namespace lxtools
