#pragma once

#include "supl/engine/LxSuplRecords.h"

namespace velmora {

// The session's way to the positioning engine: positions, measurements and
// assistance. Only what the engine object and the session manager call of it.
class LxEngineSuplAdapter {
  public:
    virtual ~LxEngineSuplAdapter() = default;
    virtual void SetEnhancedAssisted(int flag) = 0;
    virtual void SetPreferCoarseTime(int flag) = 0;
    // Kept for the session's later aiding request.
    virtual void KeepRequest(const LxSuplAssistRequest& request) = 0;
    // The session reached its end.
    virtual void OnSessionEnd() = 0;
};

}  // namespace velmora
