#pragma once

#include <cstdint>

#include "supl/engine/LxSuplRecords.h"

namespace velmora {

// The session's way to the positioning engine: positions, measurements and
// assistance. Every call but the configuration ones has a do-nothing default
// so that an engine without a use for it need not implement it.
class LxEngineSuplAdapter {
  public:
    virtual ~LxEngineSuplAdapter() = default;
    virtual void SetEnhancedAssisted(int flag) = 0;
    virtual void SetPreferCoarseTime(int flag) = 0;
    // Kept for the session's later aiding request.
    virtual void KeepRequest(const LxSuplAssistRequest& request) = 0;
    // The session reached its end.
    virtual void OnSessionEnd() = 0;

    // A position for the session, by ULP posMethod; the QoP when the session has one.
    virtual void RequestPosition(int /*posMethod*/, const LxSuplQoP* /*qop*/) {}
    // The assistance the engine lacks, answered through the engine object.
    virtual void RequestAiding(int /*posMethod*/) {}
    // What a SUPL END (or a SUPL REPORT) told of the position; null for what is absent.
    virtual void lxcb_supl_ReportFromSuplEnd(const LxSuplEnginePosition* /*position*/,
                                             const int* /*status*/) {}
    virtual void RequestMeasurement(const LxSuplMethod& /*method*/) {}

    virtual void InjectReferenceTime(const LxSuplReferenceTime&) {}
    virtual void InjectReferenceLocation(const LxSuplPosition&) {}
    virtual void InjectAcquisitionAssistance(const LxSuplAcquisitionAssist&) {}
    virtual void InjectAlmanac(const LxSuplAlmanac&) {}
    virtual void InjectNavigationModel(const LxSuplNavigationModel&) {}
    virtual void InjectIonosphericModel(const LxSuplIonosphericModel&) {}
    virtual void InjectUtcModel(const LxSuplUtcModel&) {}
    virtual void InjectDgpsCorrections(const LxSuplDgpsCorrections&) {}
    virtual void InjectGlonassNavigationModel(const LxSuplGlonassNavModel&) {}
    virtual void InjectGlonassAlmanac(const LxSuplGlonassAlmanac&) {}
    virtual void InjectGlonassUtcModel(const LxSuplGlonassUtcModel&) {}
};

}  // namespace velmora
