/*
 * Holds RRLP message parts as plain structs with in-class defaults and no methods, so each object
 * starts in a defined state and copies as an ordinary value. Small records such as GSMTime or
 * BSICAndCarrier are nested into larger ones, up to containers like GPSAssistData and
 * OTDMeasureInfo. Choices are a kind tag beside one member per alternative that has content, and
 * the tag alone tells which member counts. An std::optional keeps "absent" apart from a value of
 * zero. Measured and orbital quantities are bare integers; no scale factor or range check is
 * applied here.
 */
#pragma once

// Typed values of the RRLP (release 8) messages that travel in SUPL POS, named
// as the published ASN.1 modules name them. Every root component of a reached
// type is here; of the extension additions those the client uses (the others
// are skipped on decoding and never sent). Extension alternatives of choices
// the client does not use stay as their open-type bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/uper/UperTypes.h"

namespace velmora::rrlp {

using uper::BitString;
using uper::UnknownAlternative;

using ExtGeographicalInformation = std::vector<uint8_t>;  // 1 to 20 octets of GAD shape

// The MAP extension container: private extensions keep their object identifier
// contents octets and their open-type value.
struct PrivateExtension {
    std::vector<uint8_t> extId;
    std::optional<std::vector<uint8_t>> extType;
};

// An absent list and an empty list are different states here, so test the optional before looking
// at the size.
struct ExtensionContainer {
    std::optional<std::vector<PrivateExtension>> privateExtensionList;
    bool pcsExtensions = false;  // the empty PCS-Extensions sequence is present
};

struct ExtendedReference {
    int smlcCode = 0;
    int transactionID = 0;
};

// ---- E-OTD assistance and measurements ----

enum class TimeSlotScheme { equalLength, variousLength };

// btsPosition holds raw shape octets like refLocation in the GPS part; nothing here interprets
// them.
struct ReferenceAssistData {
    int bcchCarrier = 0;
    int bsic = 0;
    TimeSlotScheme timeSlotScheme = TimeSlotScheme::equalLength;
    std::optional<ExtGeographicalInformation> btsPosition;
};

struct ReferenceWGS84 {
    int relativeNorth = 0;
    int relativeEast = 0;
    std::optional<int> relativeAlt;
};

// Only used inside an optional: both the fine time difference and the position are there, or
// neither is.
struct CalcAssistanceBTS {
    int fineRTD = 0;
    ReferenceWGS84 referenceWGS84;
};

struct MsrAssistBTS {
    int bcchCarrier = 0;
    int bsic = 0;
    int multiFrameOffset = 0;
    TimeSlotScheme timeSlotScheme = TimeSlotScheme::equalLength;
    int roughRTD = 0;
    std::optional<CalcAssistanceBTS> calcAssistanceBTS;
};

struct MsrAssistData {
    std::vector<MsrAssistBTS> msrAssistList;
};

struct AssistBTSData {
    int bsic = 0;
    int multiFrameOffset = 0;
    TimeSlotScheme timeSlotScheme = TimeSlotScheme::equalLength;
    int roughRTD = 0;
    std::optional<CalcAssistanceBTS> calcAssistanceBTS;
};

// An entry with present false still occupies its place in systemInfoAssistList, so later entries
// keep their positions. Dropping such entries would renumber the rest. Read data only when present
// is true.
struct SystemInfoAssistBTS {
    bool present = false;  // notPresent or present
    AssistBTSData data;
};

struct SystemInfoAssistData {
    std::vector<SystemInfoAssistBTS> systemInfoAssistList;
};

struct BSICAndCarrier {
    int carrier = 0;
    int bsic = 0;
};

struct CellIDAndLAC {
    int referenceLAC = 0;
    int referenceCI = 0;
};

// Kind selects the one alternative that is meaningful; the other members just keep their defaults,
// because this is not a union. Set kind together with its member, or a reader will pick up a
// default instead of the value.
struct NeighborIdentity {
    enum class Kind {
        bsicAndCarrier,
        ci,
        multiFrameCarrier,
        requestIndex,
        systemInfoIndex,
        ciAndLAC
    };
    Kind kind = Kind::ci;
    BSICAndCarrier bsicAndCarrier;
    int ci = 0;
    int multiFrameCarrierBcchCarrier = 0;
    int multiFrameCarrierMultiFrameOffset = 0;
    // The two indices default to 1 and not 0 because RRLP counts them from 1, so an untouched
    // object still holds a value in range.
    int requestIndex = 1;
    int systemInfoIndex = 1;
    CellIDAndLAC ciAndLAC;
};

struct EOTDQuality {
    int nbrOfMeasurements = 0;
    int stdOfEOTD = 0;
};

struct OTDMeasurementWithID {
    NeighborIdentity neighborIdentity;
    int nborTimeSlot = 0;
    EOTDQuality eotdQuality;
    int otdValue = 0;
};

// The identity may be left out here, unlike in OTDMeasurementWithID. It is a flag beside a plain
// member, so neighborIdentity looks valid (kind ci, value 0) even when identityPresent is false.
struct OTDMsrsOfOtherSets {
    bool identityPresent = false;
    NeighborIdentity neighborIdentity;  // only with identityPresent
    int nborTimeSlot = 0;
    EOTDQuality eotdQuality;
    int otdValue = 0;
};

struct TOAMeasurementsOfRef {
    int refQuality = 0;
    int numOfMeasurements = 0;
};

struct OTDMsrElementFirst {
    int refFrameNumber = 0;
    int referenceTimeSlot = 0;
    std::optional<TOAMeasurementsOfRef> toaMeasurementsOfRef;
    int stdResolution = 0;
    std::optional<int> taCorrection;
    std::optional<std::vector<OTDMeasurementWithID>> otdFirstSetMsrs;
};

// Differs from OTDMsrElementFirst only in its list, whose entries may omit the neighbour identity.
struct OTDMsrElementRest {
    int refFrameNumber = 0;
    int referenceTimeSlot = 0;
    std::optional<TOAMeasurementsOfRef> toaMeasurementsOfRef;
    int stdResolution = 0;
    std::optional<int> taCorrection;
    std::optional<std::vector<OTDMsrsOfOtherSets>> otdMsrsOfOtherSets;
};

struct OTDMeasureInfo {
    OTDMsrElementFirst otdMsrFirstSets;
    std::optional<std::vector<OTDMsrElementRest>> otdMsrRestSets;
};

enum class ReferenceRelation { secondBTSThirdSet, secondBTSSecondSet, firstBTSFirstSet };

// The smallest values RRLP allows are 2 sets and 1 reference BTS, hence the nonzero defaults.
struct MultipleSets {
    int nbrOfSets = 2;
    int nbrOfReferenceBTSs = 1;
    std::optional<ReferenceRelation> referenceRelation;
};

// Like NeighborIdentity but without multiFrameCarrier, so the enumerators after ci have other
// numbers: requestIndex is 2 here and 3 there. Convert between the two kinds by name, not by a
// cast.
struct ReferenceIdentityType {
    enum class Kind { bsicAndCarrier, ci, requestIndex, systemInfoIndex, ciAndLAC };
    Kind kind = Kind::ci;
    BSICAndCarrier bsicAndCarrier;
    int ci = 0;
    int requestIndex = 1;
    int systemInfoIndex = 1;
    CellIDAndLAC ciAndLAC;
};

struct ReferenceIdentity {
    std::vector<ReferenceIdentityType> refBTSList;
};

// ---- GPS assistance ----

struct GSMTime {
    int bcchCarrier = 0;
    int bsic = 0;
    int frameNumber = 0;
    int timeSlot = 0;
    int bitNumber = 0;
};

struct GPSTOWAssistElement {
    int satelliteID = 0;
    int tlmWord = 0;
    int antiSpoof = 0;
    int alert = 0;
    int tlmRsvdBits = 0;
};

struct ReferenceTime {
    int gpsTOW23b = 0;
    int gpsWeek = 0;
    std::optional<GSMTime> gsmTime;
    std::optional<std::vector<GPSTOWAssistElement>> gpsTowAssist;
};

struct RefLocation {
    ExtGeographicalInformation threeDLocation;
};

struct SatElement {
    int satelliteID = 0;
    int iode = 0;
    int udre = 0;
    int pseudoRangeCor = 0;
    int rangeRateCor = 0;
    int deltaPseudoRangeCor2 = 0;
    int deltaRangeRateCor2 = 0;
    int deltaPseudoRangeCor3 = 0;
    int deltaRangeRateCor3 = 0;
};

struct DGPSCorrections {
    int gpsTOW = 0;
    int status = 0;
    std::vector<SatElement> satList;
};

struct EphemerisSubframe1Reserved {
    int reserved1 = 0;
    int reserved2 = 0;
    int reserved3 = 0;
    int reserved4 = 0;
};

struct UncompressedEphemeris {
    int ephemCodeOnL2 = 0;
    int ephemURA = 0;
    int ephemSVhealth = 0;
    int ephemIODC = 0;
    int ephemL2Pflag = 0;
    EphemerisSubframe1Reserved ephemSF1Rsvd;
    int ephemTgd = 0;
    int ephemToc = 0;
    int ephemAF2 = 0;
    int ephemAF1 = 0;
    int ephemAF0 = 0;
    int ephemCrs = 0;
    int ephemDeltaN = 0;
    int ephemM0 = 0;
    int ephemCuc = 0;
    // Unsigned because the eccentricity uses all 32 bits without a sign; signed 32-bit fields such
    // as ephemM0 fit an int.
    uint32_t ephemE = 0;
    int ephemCus = 0;
    // Also a full unsigned 32-bit value. A typical GPS orbit has a square root of about 5153.7,
    // which at a scale of 2^-19 gives roughly 2.70 billion, above the 2147483647 that a 32-bit int
    // can hold.
    uint32_t ephemAPowerHalf = 0;
    int ephemToe = 0;
    int ephemFitFlag = 0;
    int ephemAODA = 0;
    int ephemCic = 0;
    int ephemOmegaA0 = 0;
    int ephemCis = 0;
    int ephemI0 = 0;
    int ephemCrc = 0;
    int ephemW = 0;
    int ephemOmegaADot = 0;
    int ephemIDot = 0;
};

// oldSatelliteAndModel carries no data, so ephemeris must be ignored for it; for unknown the
// content is in the unknown member instead.
struct SatStatus {
    enum class Kind { newSatelliteAndModelUC, oldSatelliteAndModel, newNaviModelUC, unknown };
    Kind kind = Kind::newSatelliteAndModelUC;
    UncompressedEphemeris ephemeris;  // for newSatelliteAndModelUC and newNaviModelUC
    UnknownAlternative unknown;
};

struct NavModelElement {
    int satelliteID = 0;
    SatStatus satStatus;
};

struct NavigationModel {
    std::vector<NavModelElement> navModelList;
};

struct IonosphericModel {
    int alfa0 = 0, alfa1 = 0, alfa2 = 0, alfa3 = 0;
    int beta0 = 0, beta1 = 0, beta2 = 0, beta3 = 0;
};

struct UTCModel {
    int utcA1 = 0;
    int utcA0 = 0;
    int utcTot = 0;
    int utcWNt = 0;
    int utcDeltaTls = 0;
    int utcWNlsf = 0;
    int utcDN = 0;
    int utcDeltaTlsf = 0;
};

struct AlmanacElement {
    int satelliteID = 0;
    int almanacE = 0;
    int alamanacToa = 0;
    int almanacKsii = 0;
    int almanacOmegaDot = 0;
    int almanacSVhealth = 0;
    int almanacAPowerHalf = 0;
    int almanacOmega0 = 0;
    int almanacW = 0;
    int almanacM0 = 0;
    int almanacAF0 = 0;
    int almanacAF1 = 0;
};

struct Almanac {
    int alamanacWNa = 0;
    std::vector<AlmanacElement> almanacList;
};

struct AddionalDopplerFields {
    int doppler1 = 0;
    int dopplerUncertainty = 0;
};

struct AddionalAngleFields {
    int azimuth = 0;
    int elevation = 0;
};

// Without addionalDoppler or addionalAngle the receiver has no such information, which is not the
// same as a Doppler or an angle of zero.
struct AcquisElement {
    int svid = 0;
    int doppler0 = 0;
    std::optional<AddionalDopplerFields> addionalDoppler;
    int codePhase = 0;
    int intCodePhase = 0;
    int gpsBitNumber = 0;
    int codePhaseSearchWindow = 0;
    std::optional<AddionalAngleFields> addionalAngle;
};

struct TimeRelation {
    int gpsTOW = 0;
    std::optional<GSMTime> gsmTime;
};

struct AcquisAssist {
    TimeRelation timeRelation;
    std::vector<AcquisElement> acquisList;
};

// Each kind of assistance is independently optional. For realTimeIntegrity, a present list names
// satellites, while an absent one says nothing about them.
struct ControlHeader {
    std::optional<ReferenceTime> referenceTime;
    std::optional<RefLocation> refLocation;
    std::optional<DGPSCorrections> dgpsCorrections;
    std::optional<NavigationModel> navigationModel;
    std::optional<IonosphericModel> ionosphericModel;
    std::optional<UTCModel> utcModel;
    std::optional<Almanac> almanac;
    std::optional<AcquisAssist> acquisAssist;
    std::optional<std::vector<int>> realTimeIntegrity;  // SeqOf-BadSatelliteSet
};

struct GPSAssistData {
    ControlHeader controlHeader;
};

// ---- release 98 and 5 extensions ----

struct MsrAssistBTSR98ExpOTD {
    int expectedOTD = 0;
    int expOTDUncertainty = 0;
};

// Same shape as SystemInfoAssistBTS: a false present keeps the place in the list and leaves data
// without meaning.
struct SystemInfoAssistBTSR98ExpOTD {
    bool present = false;
    MsrAssistBTSR98ExpOTD data;
};

struct Rel98ExtExpOTD {
    std::optional<std::vector<MsrAssistBTSR98ExpOTD>> msrAssistDataR98ExpOTD;
    std::optional<std::vector<SystemInfoAssistBTSR98ExpOTD>> systemInfoAssistDataR98ExpOTD;
};

struct Rel98MsrPositionReqExtension {  // also the assistance data's release 98 extension
    std::optional<Rel98ExtExpOTD> rel98ExtExpOTD;
    bool gpsTimeAssistanceMeasurementRequest = false;  // extension addition, a NULL
    std::optional<int> gpsReferenceTimeUncertainty;    // extension addition
};

struct Rel5Extension {  // Rel5-MsrPosition-Req-Extension and Rel5-AssistanceData-Extension
    ExtendedReference extendedReference;
};

}  // namespace velmora::rrlp
