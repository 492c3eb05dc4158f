/*
 * Holds the contents of one RRLP PDU as plain value types, which encodeRrlpPdu reads and
 * decodeRrlpPdu fills. A PDU carries a reference number and one component, whose kind says which
 * message body is meant; the bodies nest down through assistance data, measurements and
 * capabilities. An optional records whether an element is present, so an absent element and a zero
 * one stay distinct. Choices are a kind plus ordinary members for the alternatives that carry
 * data, and writing an alternative does not move the kind. The types have no methods and check no
 * ranges, so whoever fills them must keep kinds, sizes and values consistent.
 */
#pragma once

// GANSS assistance, the RRLP components and the RRLP PDU.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "supl/asn/RrlpTypes.h"

namespace velmora::rrlp {

// ---- GANSS assistance (release 7) ----

struct GANSSTODGSMTimeAssociation {
    int bcchCarrier = 0;
    int bsic = 0;
    int frameNumber = 0;
    int timeSlot = 0;
    int bitNumber = 0;
    std::optional<int> frameDrift;
};

struct GANSSRefTimeInfo {
    std::optional<int> ganssDay;
    int ganssTOD = 0;
    std::optional<int> ganssTODUncertainty;
    std::optional<int> ganssTimeID;
};

// The GSM time association is optional as a whole: its five plain fields arrive together or not at
// all, and only frameDrift can be missing from an association that is present.
struct GANSSReferenceTime {
    GANSSRefTimeInfo ganssRefTimeInfo;
    std::optional<GANSSTODGSMTimeAssociation> ganssTODGSMTimeAssociation;
};

struct GANSSIonosphereModel {
    int ai0 = 0;
    int ai1 = 0;
    int ai2 = 0;
};

struct GANSSIonosphericModel {
    GANSSIonosphereModel ganssIonoModel;
    // The count is fixed at five, so the array is either wholly present or wholly absent; a
    // partial set of flags cannot be expressed.
    std::optional<std::array<int, 5>> ganssIonoStormFlags;
};

struct GANSSAddIonosphericModel {
    // Starts two bits wide with value 0. The width is part of the value, so a replacement should
    // keep it at two bits.
    BitString dataID = BitString::fromValue(0, 2);
    IonosphericModel ionoModel;
};

struct GANSSEarthOrientParam {
    int teop = 0;
    int pmX = 0;
    int pmXdot = 0;
    int pmY = 0;
    int pmYdot = 0;
    int deltaUT1 = 0;
    int deltaUT1dot = 0;
};

struct GANSSCommonAssistData {
    std::optional<GANSSReferenceTime> ganssReferenceTime;
    // Holds the location directly, with no wrapper struct for the enclosing element. An engaged
    // optional therefore stands for both the element and the threeDLocation inside it.
    std::optional<ExtGeographicalInformation> ganssRefLocation;  // its threeDLocation
    std::optional<GANSSIonosphericModel> ganssIonosphericModel;
    // Release 8 additions.
    std::optional<GANSSAddIonosphericModel> ganssAddIonosphericModel;
    std::optional<GANSSEarthOrientParam> ganssEarthOrientParam;
};

// An absent tA1, tA2 or weekNumber is not the same as 0: std::nullopt compares unequal to 0, so
// code that flattens them with value_or(0) loses whether the sender gave them.
struct GANSSTimeModelElement {
    int ganssTimeModelRefTime = 0;
    int tA0 = 0;
    std::optional<int> tA1;
    std::optional<int> tA2;
    int gnssTOID = 0;
    std::optional<int> weekNumber;
};

struct DGANSSSgnElement {
    int svID = 0;
    int iod = 0;
    int udre = 0;
    int pseudoRangeCor = 0;
    int rangeRateCor = 0;
};

// Corrections are grouped by signal first and satellite second, so one svID may turn up under
// several signals. GANSSDataBitAssist nests the other way round, satellite first and then signal.
struct SgnTypeElement {
    int ganssSignalID = 0;
    int ganssStatusHealth = 0;
    std::vector<DGANSSSgnElement> dganssSgnList;
};

struct GANSSDiffCorrections {
    int dganssRefTime = 0;
    std::vector<SgnTypeElement> sgnTypeList;
};

// One entry of the only clock alternative that is a list. A satellite can thus carry more than one
// standard model, with the optional stanModelID available to tell them apart.
struct StandardClockModelElement {
    int stanClockToc = 0;
    int stanClockAF2 = 0;
    int stanClockAF1 = 0;
    int stanClockAF0 = 0;
    std::optional<int> stanClockTgd;
    std::optional<int> stanModelID;
};

struct NAVclockModel {
    int navToc = 0, navaf2 = 0, navaf1 = 0, navaf0 = 0, navTgd = 0;
};

struct CNAVclockModel {
    int cnavToc = 0, cnavTop = 0, cnavURA0 = 0, cnavURA1 = 0, cnavURA2 = 0, cnavAf2 = 0,
        cnavAf1 = 0, cnavAf0 = 0, cnavTgd = 0;
    // The optional type applies to all six names in this declaration, so each of these can be
    // missing on its own, while the nine fields above are plain ints that start at 0.
    std::optional<int> cnavISCl1cp, cnavISCl1cd, cnavISCl1ca, cnavISCl2c, cnavISCl5i5, cnavISCl5q5;
};

struct GLONASSclockModel {
    int gloTau = 0;
    int gloGamma = 0;
    std::optional<int> gloDeltaTau;
};

// Read only the member that kind names. The others exist at the same time and keep their defaults
// or whatever an earlier use left in them, so a filled navClockModel means nothing while kind is
// still glonassClockModel.
struct GANSSClockModel {
    enum class Kind {
        standardClockModelList,
        navClockModel,
        cnavClockModel,
        glonassClockModel,
        unknown
    };
    // A fresh object already claims to be a GLONASS clock with zero values; there is no "not set"
    // state. Code that builds another model must set kind as well as the member.
    Kind kind = Kind::glonassClockModel;
    std::vector<StandardClockModelElement> standardClockModelList;
    NAVclockModel navClockModel;
    CNAVclockModel cnavClockModel;
    GLONASSclockModel glonassClockModel;
    UnknownAlternative unknown;
};

struct NavModelKeplerianSet {
    int keplerToe = 0;
    int keplerW = 0;
    int keplerDeltaN = 0;
    int keplerM0 = 0;
    int keplerOmegaDot = 0;
    // Unsigned because the raw value can use all 32 bits: 4294967295 fits here but not in an int,
    // whose largest value is 2147483647. Copying it through an int would turn large values
    // negative.
    uint32_t keplerE = 0;
    int keplerIDot = 0;
    uint32_t keplerAPowerHalf = 0;
    int keplerI0 = 0;
    int keplerOmega0 = 0;
    int keplerCrs = 0, keplerCis = 0, keplerCus = 0, keplerCrc = 0, keplerCic = 0, keplerCuc = 0;
};

struct NavModelNAVKeplerianSet {
    int navURA = 0, navFitFlag = 0, navToe = 0, navOmega = 0, navDeltaN = 0, navM0 = 0,
        navOmegaADot = 0;
    uint32_t navE = 0;
    int navIDot = 0;
    uint32_t navAPowerHalf = 0;
    int navI0 = 0, navOmegaA0 = 0, navCrs = 0, navCis = 0, navCus = 0, navCrc = 0, navCic = 0,
        navCuc = 0;
};

struct NavModelCNAVKeplerianSet {
    int cnavTop = 0, cnavURAindex = 0, cnavDeltaA = 0, cnavAdot = 0, cnavDeltaNo = 0,
        cnavDeltaNoDot = 0;
    // These GPS CNAV quantities are 33 bits wide, as is cnavIo below, so a raw value such as
    // -4294967296 needs 64 bits. Narrowing one to int drops its top bit.
    int64_t cnavMo = 0, cnavE = 0, cnavOmega = 0, cnavOMEGA0 = 0;
    int cnavDeltaOmegaDot = 0;
    int64_t cnavIo = 0;
    int cnavIoDot = 0, cnavCis = 0, cnavCic = 0, cnavCrs = 0, cnavCrc = 0, cnavCus = 0, cnavCuc = 0;
};

struct NavModelGLONASSecef {
    int gloEn = 0;
    BitString gloP1 = BitString::fromValue(0, 2);
    bool gloP2 = false;
    int gloM = 0;
    int gloX = 0, gloXdot = 0, gloXdotdot = 0;
    int gloY = 0, gloYdot = 0, gloYdotdot = 0;
    int gloZ = 0, gloZdot = 0, gloZdotdot = 0;
};

// Chosen separately from the clock model: both kinds start at GLONASS, but nothing ties them
// together afterwards. Changing a satellite from GLONASS to a Keplerian orbit means setting both
// kinds.
struct GANSSOrbitModel {
    enum class Kind { keplerianSet, navKeplerianSet, cnavKeplerianSet, glonassECEF, unknown };
    Kind kind = Kind::glonassECEF;
    NavModelKeplerianSet keplerianSet;
    NavModelNAVKeplerianSet navKeplerianSet;
    NavModelCNAVKeplerianSet cnavKeplerianSet;
    NavModelGLONASSecef glonassECEF;
    UnknownAlternative unknown;
};

struct GANSSSatelliteElement {
    int svID = 0;
    BitString svHealth = BitString::fromValue(0, 5);
    int iod = 0;
    GANSSClockModel ganssClockModel;
    GANSSOrbitModel ganssOrbitModel;
};

struct GANSSNavModel {
    int nonBroadcastIndFlag = 0;
    std::vector<GANSSSatelliteElement> ganssSatelliteList;
};

struct BadSignalElement {
    int badSVID = 0;
    // Absent and present with all bits zero are two different states, so test has_value() before
    // looking at the bits.
    std::optional<BitString> badSignalID;
};

struct GANSSDataBitsSgnElement {
    int ganssSignalType = 0;
    // One int per data bit, not packed octets: 8 bits take eight entries here. The codec, not this
    // type, does the packing.
    std::vector<int> ganssDataBits;
};

struct GanssDataBitsElement {
    int svID = 0;
    std::vector<GANSSDataBitsSgnElement> ganssDataBitsSgnList;
};

struct GANSSDataBitAssist {
    int ganssTOD = 0;
    std::vector<GanssDataBitsElement> ganssDataBitsSatList;
};

struct AdditionalDopplerFields {
    int doppler1 = 0;
    int dopplerUncertainty = 0;
};

struct GANSSRefMeasurementElement {
    int svID = 0;
    int doppler0 = 0;
    // Groups the first-order Doppler with its uncertainty, so neither can be given without the
    // other.
    std::optional<AdditionalDopplerFields> additionalDoppler;
    int codePhase = 0;
    int intCodePhase = 0;
    int codePhaseSearchWindow = 0;
    std::optional<AddionalAngleFields> additionalAngle;
};

struct GANSSRefMeasurementAssist {
    int ganssSignalID = 0;
    std::vector<GANSSRefMeasurementElement> ganssRefMeasAssistList;
};

struct AlmanacKeplerianSet {
    int svID = 0, kepAlmanacE = 0, kepAlmanacDeltaI = 0, kepAlmanacOmegaDot = 0;
    BitString kepSVStatusINAV = BitString::fromValue(0, 4);
    std::optional<BitString> kepSVStatusFNAV;
    int kepAlmanacAPowerHalf = 0, kepAlmanacOmega0 = 0, kepAlmanacW = 0, kepAlmanacM0 = 0,
        kepAlmanacAF0 = 0, kepAlmanacAF1 = 0;
};

struct AlmanacNAVKeplerianSet {
    int svID = 0, navAlmE = 0, navAlmDeltaI = 0, navAlmOMEGADOT = 0, navAlmSVHealth = 0,
        navAlmSqrtA = 0, navAlmOMEGAo = 0, navAlmOmega = 0, navAlmMo = 0, navAlmaf0 = 0,
        navAlmaf1 = 0;
};

struct AlmanacReducedKeplerianSet {
    int svID = 0, redAlmDeltaA = 0, redAlmOmega0 = 0, redAlmPhi0 = 0;
    bool redAlmL1Health = false, redAlmL2Health = false, redAlmL5Health = false;
};

struct AlmanacMidiAlmanacSet {
    int svID = 0, midiAlmE = 0, midiAlmDeltaI = 0, midiAlmOmegaDot = 0, midiAlmSqrtA = 0,
        midiAlmOmega0 = 0, midiAlmOmega = 0, midiAlmMo = 0, midiAlmaf0 = 0, midiAlmaf1 = 0;
    bool midiAlmL1Health = false, midiAlmL2Health = false, midiAlmL5Health = false;
};

struct AlmanacGlonassAlmanacSet {
    // Starts at 1 because the GLONASS day count begins at 1, not 0; the same holds for nA in
    // UTCmodelSet3. The next member differs from this one only in the case of one letter, so
    // mixing them up still compiles.
    int gloAlmNA = 1;
    int gloAlmnA = 1;
    int gloAlmHA = 0;
    int gloAlmLambdaA = 0;
    int gloAlmtlambdaA = 0;
    int gloAlmDeltaIa = 0;
    int gloAlmDeltaTA = 0;
    int gloAlmDeltaTdotA = 0;
    int gloAlmEpsilonA = 0;
    int gloAlmOmegaA = 0;
    int gloAlmTauA = 0;
    int gloAlmCA = 0;
    std::optional<BitString> gloAlmMA;  // 2 bits
};

// Each list entry carries its own kind, so the type does not force one almanac to use a single
// format. The GLONASS set has no svID, unlike the other four, so code that looks up a satellite
// must check kind first.
struct GANSSAlmanacElement {
    enum class Kind {
        keplerianAlmanacSet,
        keplerianNAVAlmanac,
        keplerianReducedAlmanac,
        keplerianMidiAlmanac,
        keplerianGLONASS,
        unknown,
    };
    Kind kind = Kind::keplerianGLONASS;
    AlmanacKeplerianSet keplerianAlmanacSet;
    AlmanacNAVKeplerianSet keplerianNAVAlmanac;
    AlmanacReducedKeplerianSet keplerianReducedAlmanac;
    AlmanacMidiAlmanacSet keplerianMidiAlmanac;
    AlmanacGlonassAlmanacSet keplerianGLONASS;
    UnknownAlternative unknown;
};

struct GANSSAlmanacModel {
    int weekNumber = 0;
    std::optional<int> toa;
    std::optional<int> ioda;
    std::vector<GANSSAlmanacElement> ganssAlmanacList;
};

struct GANSSUTCModel {
    int ganssUtcA1 = 0, ganssUtcA0 = 0, ganssUtcTot = 0, ganssUtcWNt = 0, ganssUtcDeltaTls = 0,
        ganssUtcWNlsf = 0, ganssUtcDN = 0, ganssUtcDeltaTlsf = 0;
};

// Has the same fields and types as NavModelKeplerianSet but is a separate type, used by the
// reference orbits of both GANSS and GPS. A field added to one does not reach the other, and there
// is no conversion between them.
struct ReferenceNavModel {
    int keplerToe = 0;
    int keplerW = 0;
    int keplerDeltaN = 0;
    int keplerM0 = 0;
    int keplerOmegaDot = 0;
    uint32_t keplerE = 0;
    int keplerIDot = 0;
    uint32_t keplerAPowerHalf = 0;
    int keplerI0 = 0;
    int keplerOmega0 = 0;
    int keplerCrs = 0, keplerCis = 0, keplerCus = 0, keplerCrc = 0, keplerCic = 0, keplerCuc = 0;
};

// Time of an ephemeris extension: GANSS day and time of day, or GPS week and time of week.
struct EphemerisExtensionTime {
    int dayOrWeek = 0;
    int timeOfDayOrWeek = 0;
};

struct EphemerisExtensionHeader {
    EphemerisExtensionTime timeAtEstimation;
    // Starts at 1, as does the duration below, so an untouched header does not describe an
    // extension of zero length.
    int validityPeriod = 1;
    int ephemerisExtensionDuration = 1;
};

struct GANSSReferenceOrbit {
    int svID = 0;
    ReferenceNavModel ganssOrbitModel;
    GANSSClockModel ganssClockModel;
};

// GPS reference orbits have this one fixed clock form, whereas GANSSReferenceOrbit uses
// GANSSClockModel and needs its kind checked.
struct GPSClockModel {
    int af2 = 0, af1 = 0, af0 = 0, tgd = 0;
};

struct GPSReferenceOrbit {
    int svID = 0;
    ReferenceNavModel gpsOrbitModel;
    GPSClockModel gpsClockModel;
};

// Bit sizes and scales of the ephemeris deltas: 17 fields for GANSS (two group
// delays), 16 for GPS, in their order of definition.
struct DeltaEpochHeader {
    std::optional<int> validityPeriod;
    // A vector because the length depends on the system: 17 entries under a GANSS extension, 16
    // under a GPS one. The type cannot tell which it belongs to, so the owner must supply the
    // right count, in the same order as the scales.
    std::optional<std::vector<int>> ephemerisDeltaSizes;
    std::optional<std::vector<int>> ephemerisDeltaScales;
};

struct EphemerisDeltaEpoch {
    std::optional<DeltaEpochHeader> deltaEpochHeader;
    // Each inner vector is the octets of one delta element. They cannot be split into fields
    // without the bit sizes, and since both the header and its sizes are optional, a reader must
    // handle an epoch that brings none of its own.
    std::vector<std::vector<uint8_t>> deltaElementList;
};

struct GANSSEphemerisExtension {
    std::optional<EphemerisExtensionHeader> ganssEphemerisHeader;
    std::optional<std::vector<GANSSReferenceOrbit>> ganssReferenceSet;
    std::optional<std::vector<EphemerisDeltaEpoch>> ganssephemerisDeltasMatrix;
};

struct GPSEphemerisExtension {
    std::optional<EphemerisExtensionHeader> gpsEphemerisHeader;
    std::optional<std::vector<GPSReferenceOrbit>> gpsReferenceSet;
    std::optional<std::vector<EphemerisDeltaEpoch>> gpsephemerisDeltaMatrix;
};

struct EphemerisExtensionCheck {  // GANSS: 64-bit event masks, GPS: 32-bit
    EphemerisExtensionTime beginTime;
    EphemerisExtensionTime endTime;
    // Neither mask has a starting width here, because it depends on the owner: 64 bits in a GANSS
    // check and 32 in a GPS one. Set the width for the right system before encoding.
    BitString eventOccured;
    BitString futureEventNoted;
};

struct UTCmodelSet2 {
    int utcA0 = 0;
    int utcA1 = 0;
    int utcA2 = 0;
    int utcDeltaTls = 0;
    int utcTot = 0;
    int utcWNot = 0;
    int utcWNlsf = 0;
    BitString utcDN = BitString::fromValue(0, 4);
    int utcDeltaTlsf = 0;
};

// The GLONASS model.
struct UTCmodelSet3 {
    int nA = 1;
    int tauC = 0;
    std::optional<int> b1;
    std::optional<int> b2;
    std::optional<BitString> kp;  // 2 bits
};

struct UTCmodelSet4 {
    int utcA1wnt = 0;
    int utcA0wnt = 0;
    int utcTot = 0;
    int utcWNt = 0;
    int utcDeltaTls = 0;
    int utcWNlsf = 0;
    int utcDN = 0;
    int utcDeltaTlsf = 0;
    int utcStandardID = 0;
};

struct GANSSAddUTCModel {
    enum class Kind { utcModel2, utcModel3, utcModel4, unknown };
    Kind kind = Kind::utcModel3;
    UTCmodelSet2 utcModel2;
    UTCmodelSet3 utcModel3;
    UTCmodelSet4 utcModel4;
    UnknownAlternative unknown;
};

struct GANSSAuxiliaryElement {
    int svID = 0;
    // Starts at one bit, the shortest width in the permitted range, so even an untouched element
    // has a mask of legal length.
    BitString signalsAvailable = BitString::fromValue(0, 1);  // 1 to 8 bits
    int channelNumber = 0;  // GLONASS only, -7 to 13
};

struct GANSSAuxiliaryInformation {
    enum class Kind { ganssID1, ganssID3, unknown };
    Kind kind = Kind::ganssID3;
    // One vector serves both ganssID1 and ganssID3, so changing kind leaves the elements in place.
    // It starts empty, which is below the minimum of 1, so at least one element must be added
    // before this is encoded.
    std::vector<GANSSAuxiliaryElement> elements;  // 1 to 64
    UnknownAlternative unknown;
};

// Assistance for one GANSS. For the two members that are optional vectors, an engaged but empty
// vector still counts as present; use reset() to leave such an element out, not clear().
struct GANSSGenericAssistDataElement {
    std::optional<int> ganssID;
    std::optional<std::vector<GANSSTimeModelElement>> ganssTimeModel;
    std::optional<GANSSDiffCorrections> ganssDiffCorrections;
    std::optional<GANSSNavModel> ganssNavigationModel;
    std::optional<std::vector<BadSignalElement>> ganssRealTimeIntegrity;
    std::optional<GANSSDataBitAssist> ganssDataBitAssist;
    std::optional<GANSSRefMeasurementAssist> ganssRefMeasurementAssist;
    std::optional<GANSSAlmanacModel> ganssAlmanacModel;
    std::optional<GANSSUTCModel> ganssUTCModel;
    std::optional<GANSSEphemerisExtension> ganssEphemerisExtension;
    std::optional<EphemerisExtensionCheck> ganssEphemerisExtCheck;
    // Release 8 additions.
    std::optional<int> sbasID;
    std::optional<GANSSAddUTCModel> ganssAddUTCModel;
    std::optional<GANSSAuxiliaryInformation> ganssAuxiliaryInfo;
};

struct GANSSAssistData {
    std::optional<GANSSCommonAssistData> ganssCommonAssistData;
    std::optional<std::vector<GANSSGenericAssistDataElement>> ganssGenericAssistDataList;
};

struct AddGPSAssistData {
    std::optional<GPSEphemerisExtension> gpsEphemerisExtension;
    std::optional<EphemerisExtensionCheck> gpsEphemerisExtensionCheck;
};

struct Rel7MsrPositionReqExtension {
    // This and the three request flags below stand for elements that carry no value in RRLP: true
    // means the element is present and false means it is left out.
    bool velocityRequested = false;
    std::optional<BitString> ganssPositionMethod;  // 2 to 16 bits
    std::optional<GANSSAssistData> ganssAssistData;
    bool ganssCarrierPhaseMeasurementRequest = false;
    bool ganssTODGSMTimeAssociationMeasurementRequest = false;
    std::optional<int> requiredResponseTime;
    std::optional<AddGPSAssistData> addGPSAssistData;
    bool ganssMultiFreqMeasurementRequest = false;
};

// Repeats only part of the measure position extension: the assistance members and two of the
// request flags. A change to GANSSAssistData or AddGPSAssistData affects both messages.
struct Rel7AssistanceDataExtension {
    std::optional<GANSSAssistData> ganssAssistData;
    bool ganssCarrierPhaseMeasurementRequest = false;
    bool ganssTODGSMTimeAssociationMeasurementRequest = false;
    std::optional<AddGPSAssistData> addGPSAssistData;
};

// ---- measure position request and response ----

enum class PositionMethod { eotd, gps, gpsOrEOTD };
// Enumerators count from 0 in the order of the RRLP definition, so multipleSets is 0 and oneSet is
// 1. Keep that order when editing. PositionInstruct names its defaults because zero would mean
// multipleSets and eotd.
enum class UseMultipleSets { multipleSets, oneSet };
enum class EnvironmentCharacter { badArea, notBadArea, mixedArea };

// Accuracy lives in one of two members, chosen by kind. Only msAssisted may omit it, so that kind
// uses the optional; the other three use the plain int. For msBased with 60, set accuracy to 60
// and leave msAssistedAccuracy empty.
struct MethodType {
    enum class Kind { msAssisted, msBased, msBasedPref, msAssistedPref };
    Kind kind = Kind::msAssisted;
    std::optional<int> msAssistedAccuracy;  // AccuracyOpt
    int accuracy = 0;                       // msBased, msBasedPref, msAssistedPref
};

struct PositionInstruct {
    MethodType methodType;
    PositionMethod positionMethod = PositionMethod::gps;
    int measureResponseTime = 0;
    UseMultipleSets useMultipleSets = UseMultipleSets::oneSet;
    std::optional<EnvironmentCharacter> environmentCharacter;
};

// Only the position instructions are always there; the rest starts absent, so a default request is
// a valid starting point that asks for an MS-assisted GPS fix with one measurement set.
struct MsrPositionReq {
    PositionInstruct positionInstruct;
    std::optional<ReferenceAssistData> referenceAssistData;
    std::optional<MsrAssistData> msrAssistData;
    std::optional<SystemInfoAssistData> systemInfoAssistData;
    std::optional<GPSAssistData> gpsAssistData;
    std::optional<ExtensionContainer> extensionContainer;
    std::optional<Rel98MsrPositionReqExtension> rel98MsrPositionReqExtension;
    std::optional<Rel5Extension> rel5MsrPositionReqExtension;
    std::optional<Rel7MsrPositionReqExtension> rel7MsrPositionReqExtension;
};

struct LocationInfo {
    int refFrame = 0;
    std::optional<int> gpsTOW;
    // Kept as an int, not an enum, and nothing here links it to the shape in posEstimate; code
    // that sets one must keep the other in step.
    int fixType = 0;  // 0 twoDFix, 1 threeDFix
    ExtGeographicalInformation posEstimate;
};

enum class MpathIndic { notMeasured, low, medium, high };

// The code phase is split in two: whole chips plus a fraction in steps of 1/1024 chip. With
// wholeChips 500 and fracChips 512 the phase is 500.5 chips.
struct GPSMsrElement {
    int satelliteID = 0;
    int cNo = 0;
    int doppler = 0;
    int wholeChips = 0;
    int fracChips = 0;
    MpathIndic mpathIndic = MpathIndic::notMeasured;
    int pseuRangeRMSErr = 0;
};

struct GPSMsrSetElement {
    std::optional<int> refFrame;
    int gpsTOW = 0;
    std::vector<GPSMsrElement> gpsMsrList;
};

struct GPSMeasureInfo {
    std::vector<GPSMsrSetElement> gpsMsrSetList;
};

// The last three reasons come after the extension marker in RRLP, so PER numbers them apart from
// the first eleven: ganssAssDataMissing is 12 here but 1 among the additions. Inserting or
// reordering reasons would shift these numbers.
enum class LocErrorReason {
    unDefined,
    notEnoughBTSs,
    notEnoughSats,
    eotdLocCalAssDataMissing,
    eotdAssDataMissing,
    gpsLocCalAssDataMissing,
    gpsAssDataMissing,
    methodNotSupported,
    notProcessed,
    refBTSForGPSNotServingBTS,
    refBTSForEOTDNotServingBTS,
    notEnoughGANSSSats,
    ganssAssDataMissing,
    refBTSForGANSSNotServingBTS,
};

struct AdditionalAssistanceData {
    // With a minimum of 1 octet, an empty vector is out of range; say "no data" with an empty
    // optional instead.
    std::optional<std::vector<uint8_t>> gpsAssistanceData;  // 1 to 40 octets
    std::optional<ExtensionContainer> extensionContainer;
    std::optional<std::vector<uint8_t>> ganssAssistanceData;  // extension addition
};

struct LocationError {
    LocErrorReason locErrorReason = LocErrorReason::unDefined;
    std::optional<AdditionalAssistanceData> additionalAssistanceData;
};

struct GPSTimeAssistanceMeasurements {
    std::optional<int> referenceFrameMSB;
    std::optional<int> gpsTowSubms;
    std::optional<int> deltaTow;
    std::optional<int> gpsReferenceTimeUncertainty;
};

struct Rel98MsrPositionRspExtension {
    std::optional<std::vector<OTDMeasurementWithID>>
        otdFirstSetMsrsR98Ext;             // in rel-98-Ext-MeasureInfo
    // Keeps apart two cases the other members cannot: the element absent (false), and the element
    // present without its list (true). Without it, a message of the second kind would lose that
    // element when decoded and encoded again.
    bool hasOtdMeasureInfoR98Ext = false;  // otd-MeasureInfo-R98-Ext present (its list optional)
    std::optional<GPSTimeAssistanceMeasurements> timeAssistanceMeasurements;  // extension addition
};

enum class UlPseudoSegInd { firstOfMany, secondOfMany };

// Here the extended reference is optional, while both capability messages hold it as a plain
// member. Code that matches responses to requests must therefore cope with its absence in this
// one.
struct Rel5MsrPositionRspExtension {
    std::optional<ExtendedReference> extendedReference;
    std::optional<std::vector<OTDMsrElementRest>> otdMeasureInfo5Ext;
    std::optional<UlPseudoSegInd> ulPseudoSegInd;
};

struct MsrPositionRsp {
    std::optional<MultipleSets> multipleSets;
    std::optional<ReferenceIdentity> referenceIdentity;
    std::optional<OTDMeasureInfo> otdMeasureInfo;
    std::optional<LocationInfo> locationInfo;
    std::optional<GPSMeasureInfo> gpsMeasureInfo;
    std::optional<LocationError> locationError;
    std::optional<ExtensionContainer> extensionContainer;
    std::optional<Rel98MsrPositionRspExtension> rel98MsrPositionRspExtension;
    std::optional<Rel5MsrPositionRspExtension> rel5MsrPositionRspExtension;
};

// ---- assistance data, errors, capabilities ----

enum class MoreAssDataToBeSent { noMoreMessages, moreMessagesOnTheWay };

// Carries the same assistance groups as MsrPositionReq but no position instructions. It reuses
// Rel98MsrPositionReqExtension and Rel5Extension under other member names, so a change to either
// type alters both messages.
struct AssistanceData {
    std::optional<ReferenceAssistData> referenceAssistData;
    std::optional<MsrAssistData> msrAssistData;
    std::optional<SystemInfoAssistData> systemInfoAssistData;
    std::optional<GPSAssistData> gpsAssistData;
    // Absence is a third state beside the two enumerators; do not treat it as if noMoreMessages
    // had been received.
    std::optional<MoreAssDataToBeSent> moreAssDataToBeSent;
    std::optional<ExtensionContainer> extensionContainer;
    std::optional<Rel98MsrPositionReqExtension> rel98AssistanceDataExtension;
    std::optional<Rel5Extension> rel5AssistanceDataExtension;
    std::optional<Rel7AssistanceDataExtension> rel7AssistanceDataExtension;
};

// Numbered from 0 in the order of the RRLP definition, so incorrectData is 2. The spellings are
// part of the names other code uses.
enum class ErrorCodes {
    unDefined,
    missingComponet,
    incorrectData,
    missingIEorComponentElement,
    messageTooShort,
    unknowReferenceNumber,
};

struct Rel5ProtocolErrorExtension {
    std::optional<ExtendedReference> extendedReference;
};

struct ProtocolError {
    ErrorCodes errorCause = ErrorCodes::unDefined;
    std::optional<ExtensionContainer> extensionContainer;
    std::optional<Rel5ProtocolErrorExtension> rel5ProtocolErrorExtension;
};

// Used by both the capability request and the capability response, so a change here affects both
// directions.
struct GANSSPositionMethod {
    std::optional<int> ganssID;
    std::optional<BitString> gANSSPositioningMethodTypes;
    BitString gANSSSignals = BitString::fromValue(0, 1);
};

struct PosCapabilityReq {
    ExtendedReference extendedReference;
    std::optional<std::vector<GANSSPositionMethod>> gANSSPositionMethods;
    std::optional<ExtensionContainer> extensionContainer;
};

struct PosCapabilities {
    // Meaning goes by position in the order listed: msAssistedGPS is the third name, so it is the
    // third bit.
    std::optional<BitString> nonGANSSpositionMethods;  // msAssistedEOTD, msBasedEOTD,
                                                       // msAssistedGPS, msBasedGPS, standaloneGPS
    std::optional<std::vector<GANSSPositionMethod>> gANSSPositionMethods;
    std::optional<BitString> multipleMeasurementSets;
};

struct GANSSAssistanceForOneGANSS {
    std::optional<int> ganssID;
    BitString gANSSAssistance = BitString::fromValue(0, 1);
};

// The common mask is always there, starting as one zero bit, while the list for single systems may
// be empty. A set can thus be present and still name no system.
struct GANSSAssistanceSet {
    BitString commonGANSSAssistance = BitString::fromValue(0, 1);
    std::vector<GANSSAssistanceForOneGANSS> specificGANSSAssistance;
};

struct AssistanceSupported {
    std::optional<BitString>
        gpsAssistance;  // almanac, uTCmodel, ionosphericModel, navigationmodel, ...
    std::optional<GANSSAssistanceSet> gANSSAssistanceSet;
};

// States needs as raw octets, unlike AssistanceSupported, which uses bit masks; the two cannot be
// compared directly.
struct AssistanceNeeded {
    std::optional<std::vector<uint8_t>> gpsAssistanceData;
    std::optional<std::vector<uint8_t>> ganssAssistanceData;
};

struct PosCapabilityRsp {
    ExtendedReference extendedReference;
    PosCapabilities posCapabilities;
    std::optional<AssistanceSupported> assistanceSupported;
    std::optional<AssistanceNeeded> assistanceNeeded;
    std::optional<ExtensionContainer> extensionContainer;
};

// All message bodies exist side by side, which makes the object large, so pass it by reference
// where possible. When one is reused, bodies from an earlier message stay filled; only kind tells
// which is current.
struct RRLPComponent {
    enum class Kind {
        msrPositionReq,
        msrPositionRsp,
        assistanceData,
        assistanceDataAck,
        protocolError,
        posCapabilityReq,
        posCapabilityRsp,
        unknown,  // multilaterationOTDReq and later
    };
    // The acknowledgement has no body member, so a default component is already complete. For any
    // other message, set kind along with its body.
    Kind kind = Kind::assistanceDataAck;
    MsrPositionReq msrPositionReq;
    MsrPositionRsp msrPositionRsp;
    AssistanceData assistanceData;
    ProtocolError protocolError;
    PosCapabilityReq posCapabilityReq;
    PosCapabilityRsp posCapabilityRsp;
    UnknownAlternative unknown;
};

struct PDU {
    // RRLP gives this three bits, so only 0 to 7 can be coded; 8 already does not fit. Longer
    // references travel in the ExtendedReference members of the components that have one.
    int referenceNumber = 0;
    RRLPComponent component;
};

}  // namespace velmora::rrlp
