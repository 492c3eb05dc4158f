/*
 * Connects the RRLP conversation to the engine adapter of the session that owns it. The base class
 * calls the overrides while it handles a PDU: assistance records go straight to the adapter, a
 * position instruction becomes a measurement request, and the method asked for is checked against
 * the SET capabilities. They reach the session through mgr_, which is null until SetOutput has
 * run, so SetOutput must come before the first PDU if records are to arrive at the adapter. GANSS
 * data takes a longer path: part of it is converted and passed on, the rest is just logged.
 */
#include "supl/engine/LxSupl10Rrlp.h"

#include "supl/engine/LxEngineSuplAdapter.h"
#include "supl/engine/LxSupl10Mgr.h"
#include "supl/engine/LxSuplConv.h"
#include "supl/engine/LxSuplHal.h"
#include "supl/engine/LxSuplLog.h"

namespace velmora {

using namespace rrlp;

// The manager is kept as a plain pointer and is not owned here, so it has to outlive the callbacks
// that use it.
void LxSupl10Rrlp::SetOutput(uint8_t* buffer, size_t size, LxSupl10Mgr& mgr) {
    SetOutputBuffer(buffer, size);
    mgr_ = &mgr;
}

// Generates one override per record type. A record that arrives while mgr_ is null is dropped
// without a log line.
#define LX_FORWARD(Callback, Record, Inject)       \
    void LxSupl10Rrlp::Callback(const Record& r) { \
        if (mgr_ != nullptr) {                     \
            mgr_->Adapter().Inject(r);             \
        }                                          \
    }
LX_FORWARD(OnReferenceTime, LxSuplReferenceTime, InjectReferenceTime)
LX_FORWARD(OnReferenceLocation, LxSuplPosition, InjectReferenceLocation)
LX_FORWARD(OnAcquisitionAssistance, LxSuplAcquisitionAssist, InjectAcquisitionAssistance)
LX_FORWARD(OnAlmanac, LxSuplAlmanac, InjectAlmanac)
LX_FORWARD(OnNavigationModel, LxSuplNavigationModel, InjectNavigationModel)
LX_FORWARD(OnIonosphericModel, LxSuplIonosphericModel, InjectIonosphericModel)
LX_FORWARD(OnUtcModel, LxSuplUtcModel, InjectUtcModel)
LX_FORWARD(OnDgpsCorrections, LxSuplDgpsCorrections, InjectDgpsCorrections)
#undef LX_FORWARD

bool LxSupl10Rrlp::StartMeasurement(const PositionInstruct& p) {
    LxSuplMethod m;
    using K = MethodType::Kind;
    K kind = p.methodType.kind;
    // msBased and msBasedPref give method 2, msAssisted and msAssistedPref give 1, the same
    // numbering that CheckMethod uses.
    m.method = (kind == K::msBased || kind == K::msBasedPref) ? 2 : 1;
    // The accuracy is optional for msAssisted alone. The other kinds carry it in the type itself,
    // so it is copied without a test.
    if (kind != K::msAssisted) {
        m.accuracyPresent = 1;
        m.accuracy = static_cast<uint8_t>(p.methodType.accuracy);
    } else if (p.methodType.msAssistedAccuracy) {
        m.accuracyPresent = 1;
        m.accuracy = static_cast<uint8_t>(*p.methodType.msAssistedAccuracy);
    }
    m.positionMethod = static_cast<uint8_t>(p.positionMethod);
    m.measureResponseTime = static_cast<uint8_t>(p.measureResponseTime);
    m.useMultipleSets = static_cast<uint8_t>(p.useMultipleSets);
    // The value is filled in together with its present flag: badArea gives 0, notBadArea gives 1
    // and another value gives 2.
    if (p.environmentCharacter) {
        m.environmentPresent = 1;
        m.environment = *p.environmentCharacter == EnvironmentCharacter::badArea      ? 0
                        : *p.environmentCharacter == EnvironmentCharacter::notBadArea ? 1
                                                                                      : 2;
    }
    if (mgr_ != nullptr) {
        mgr_->Adapter().RequestMeasurement(m);
    }
    return true;
}

// Picks a method from the requested kind and what the SET supports: 1 for assisted, 2 for based, 0
// for neither. A Pref kind falls back to the other method, a plain kind does not. With
// agpsSETassisted alone set, msBasedPref gives 1, while msBased gives 0 and is refused. SetMethod
// runs on success alone, so a refused request does not change the method here.
bool LxSupl10Rrlp::CheckMethod(const MethodType& type) {
    if (mgr_ == nullptr) {
        return false;
    }
    const ulp::SETCapabilities& caps = mgr_->GetCapabilities();
    bool assisted = caps.posTechnology.agpsSETassisted;
    bool based = caps.posTechnology.agpsSETBased;
    using K = MethodType::Kind;
    int method = 0;
    switch (type.kind) {
        case K::msAssisted:
            method = assisted ? 1 : 0;
            break;
        case K::msBased:
            method = based ? 2 : 0;
            break;
        case K::msBasedPref:
            method = based ? 2 : assisted ? 1 : 0;
            break;
        case K::msAssistedPref:
            method = assisted ? 1 : based ? 2 : 0;
            break;
    }
    if (method == 0) {
        return false;
    }
    SetMethod(method);
    return true;
}

// Logs the elements it finds, but passes on just the reference location and, for GLONASS, the
// navigation model, the almanac and the additional UTC model. The parts are optional, so each is
// tested before it is read.
void LxSupl10Rrlp::OnGanssAssistance(const Rel7AssistanceDataExtension& ext) {
    if (!ext.ganssAssistData) {
        return;
    }
    const GANSSAssistData& data = *ext.ganssAssistData;
    auto log = [](const char* format, const char* name) {
        LxSuplLog::Log(7, kSuplZoneSession, format, name);
    };
    if (data.ganssCommonAssistData) {
        const GANSSCommonAssistData& c = *data.ganssCommonAssistData;
        if (c.ganssReferenceTime) {
            LxSuplLog::Log(7, kSuplZoneSession, "Received GANSS RT\n");
        }
        if (c.ganssRefLocation) {
            LxSuplLog::Log(7, kSuplZoneSession, "Received GANSS RL\n");
            LxSuplPosition location;
            DecodeGad(*c.ganssRefLocation, location);
            // Goes through the ordinary callback, so this position takes the same path as one from
            // other assistance, including the null test on mgr_.
            OnReferenceLocation(location);
        }
        if (c.ganssIonosphericModel) {
            LxSuplLog::Log(7, kSuplZoneSession, "Received GANSS Ionospheric Model\n");
        }
        if (c.ganssAddIonosphericModel) {
            LxSuplLog::Log(7, kSuplZoneSession, "Received GANSS Add Ionospheric Model\n");
        }
        if (c.ganssEarthOrientParam) {
            LxSuplLog::Log(7, kSuplZoneSession, "Received GANSS Earth Orientation Param\n");
        }
    }
    if (!data.ganssGenericAssistDataList) {
        return;
    }
    for (const GANSSGenericAssistDataElement& e : *data.ganssGenericAssistDataList) {
        // ganssID is optional. An element without it is logged as "?" and does not count as
        // GLONASS, so nothing from it is injected.
        const char* name = !e.ganssID        ? "?"
                           : *e.ganssID == 0 ? "SBAS"
                           : *e.ganssID == 1 ? "Modernized GPS"
                           : *e.ganssID == 2 ? "QZSS"
                           : *e.ganssID == 3 ? "GLONASS"
                                             : "unexpected";
        bool glonass = e.ganssID && *e.ganssID == 3;
        if (e.ganssTimeModel) {
            log("Received %s Time Model\n", name);
        }
        if (e.ganssDiffCorrections) {
            log("Received %s Diff Corrections\n", name);
        }
        if (e.ganssNavigationModel) {
            log("Received %s Navigation Model\n", name);
            if (glonass && mgr_ != nullptr) {
                for (const GANSSSatelliteElement& sat :
                     e.ganssNavigationModel->ganssSatelliteList) {
                    // A new record for each satellite keeps fields of the previous one from
                    // carrying over. A satellite that does not convert is skipped and the loop
                    // goes on: if the second of three fails, the first and third are still
                    // injected.
                    LxSuplGlonassNavModel record;
                    if (LxSuplConv::ToGlonassNavModel(sat, record)) {
                        mgr_->Adapter().InjectGlonassNavigationModel(record);
                    }
                }
            }
        }
        if (e.ganssRealTimeIntegrity) {
            log("Received %s Real Time Integrity\n", name);
        }
        if (e.ganssDataBitAssist) {
            log("Received %s DataBitAssist\n", name);
        }
        if (e.ganssRefMeasurementAssist) {
            log("Received %s RefMeasurementAssist\n", name);
        }
        if (e.ganssAlmanacModel) {
            log("Received %s Almanac Model\n", name);
            if (glonass && mgr_ != nullptr) {
                for (const GANSSAlmanacElement& alm : e.ganssAlmanacModel->ganssAlmanacList) {
                    // Handled one by one like the satellites above, so one almanac that does not
                    // convert does not hold back the others.
                    LxSuplGlonassAlmanac record;
                    if (LxSuplConv::ToGlonassAlmanac(alm, record)) {
                        mgr_->Adapter().InjectGlonassAlmanac(record);
                    }
                }
            }
        }
        if (e.ganssUTCModel) {
            log("Received %s UTC Model\n", name);
        }
        if (e.ganssEphemerisExtension) {
            log("Received %s EphemerisExtension\n", name);
        }
        if (e.ganssEphemerisExtCheck) {
            log("Received %s EphemerisExtCheck\n", name);
        }
        if (e.sbasID) {
            log("Received %s sbasID\n", name);
        }
        if (e.ganssAddUTCModel) {
            log("Received %s Add UTC Model\n", name);
            if (glonass && mgr_ != nullptr) {
                // There is one such model per element rather than a list, so a single record is
                // filled and injected.
                LxSuplGlonassUtcModel record;
                LxSuplConv::ToGlonassUtcModel(*e.ganssAddUTCModel, record);
                mgr_->Adapter().InjectGlonassUtcModel(record);
            }
        }
        if (e.ganssAuxiliaryInfo) {
            log("Received %s Auxiliary Info\n", name);
        }
    }
}

// Assistance still to come, as told by MoreAssistance, settles the answer. Otherwise more is
// expected if VerPresent() holds or the method is agpsSETassisted. Without a manager the answer
// rests on MoreAssistance alone.
bool LxSupl10Rrlp::MoreExpected() {
    if (MoreAssistance()) {
        return true;
    }
    return mgr_ != nullptr &&
           (mgr_->VerPresent() || mgr_->posMethod == ulp::PosMethod::agpsSETassisted);
}

void LxSupl10Rrlp::LogLine(int level, const char* text) {
    // The text is an argument and not the format, so a percent sign in it is printed as it stands.
    LxSuplLog::Log(level, kSuplZoneSession, "%s", text);
}

}  // namespace velmora
