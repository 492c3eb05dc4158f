#pragma once

// Plain records that cross between the SUPL client's host, the positioning
// engine side and the session: fixed-size, ASN.1 field order, presence flags
// for the optional parts.

#include <cstdint>

namespace velmora {

enum LxSuplHash : int32_t { LXSUPL_HASH_AUTO = 0, LXSUPL_HASH_SHA1 = 1, LXSUPL_HASH_SHA256 = 2 };

// The SET capabilities in plain form (32-bit fields).
struct LxSuplCapabilities {
    int32_t agpsSETassisted = 1;
    int32_t agpsSETBased = 1;
    int32_t autonomousGPS = 1;
    int32_t aFLT = 0;
    int32_t eCID = 0;
    int32_t eOTD = 0;
    int32_t oTDOA = 0;
    int32_t prefMethod = 2;  // 0 MS-assisted preferred, 1 MS-based preferred, 2 none
    int32_t tia801 = 0;
    int32_t rrlp = 1;
    int32_t rrc = 0;
};

// The SET identity as the host gives it: kind 0 eight MSISDN octets (all zero
// while no identity is known), 1 MSISDN digit text, 4 an 8-byte IMSI, 5 an IP
// address, 7 a NAI text.
struct LxSuplSetId {
    static constexpr uint32_t kTextSize = 64;
    uint32_t kind = 0;
    uint8_t bytes[kTextSize] = {};  // octets or a NUL-terminated text
};

enum LxSuplCellKind : uint32_t {
    LXSUPL_CELL_INFO_NONE = 0,
    LXSUPL_CELL_INFO_GSM = 1,
    LXSUPL_CELL_INFO_WCDMA = 2,
    LXSUPL_CELL_INFO_CDMA = 3,
    LXSUPL_CELL_INFO_HRPD = 4,
    LXSUPL_CELL_INFO_UMB = 5,
    LXSUPL_CELL_INFO_LTE = 6,
    LXSUPL_CELL_INFO_WLAN = 7,
    LXSUPL_CELL_INFO_WIMAX = 8,
};

struct LxSuplGsmCell {
    uint16_t mcc = 0, mnc = 0, lac = 0, ci = 0;
    uint8_t nmrPresent = 0;
    uint8_t nmrCount = 0;  // at most 15
    struct Nmr {
        uint16_t aRFCN = 0;
        uint8_t bSIC = 0;
        uint8_t rxLev = 0;
    } nmr[15];
    uint8_t taPresent = 0;
    uint8_t ta = 0;
};

struct LxSuplFrequencyInfo {
    uint8_t mode = 0;  // 1 FDD, 2 TDD
    uint8_t uarfcnULPresent = 0;
    uint16_t uarfcnUL = 0, uarfcnDL = 0, uarfcnNt = 0;
};

struct LxSuplWcdmaCell {
    uint16_t mcc = 0, mnc = 0;
    uint32_t uc = 0;
    uint8_t frequencyInfoPresent = 0;
    LxSuplFrequencyInfo frequencyInfo;
    uint8_t primaryScramblingCodePresent = 0;
    uint16_t primaryScramblingCode = 0;
    uint8_t measuredResultsPresent = 0;
    uint8_t measuredResultsCount = 0;  // at most 8
    struct Measured {
        uint8_t frequencyInfoPresent = 0;
        LxSuplFrequencyInfo frequencyInfo;
        uint8_t utraCarrierRSSIPresent = 0;
        uint8_t utraCarrierRSSI = 0;
        uint8_t cellCount = 0;  // at most 32
        struct Cell {
            uint8_t cellIdentityPresent = 0;
            uint32_t cellIdentity = 0;
            uint8_t tdd = 0;
            uint16_t primaryScramblingCode = 0;  // FDD, or cellParametersID for TDD
            uint8_t ecN0Present = 0, rscpPresent = 0, pathlossPresent = 0;
            uint8_t cpichEcN0 = 0, cpichRSCP = 0, pathloss = 0;  // rscp: primaryCCPCH for TDD
            // TDD only.
            uint8_t proposedTGSNPresent = 0;
            uint8_t proposedTGSN = 0;        // 0-14
            uint8_t timeslotISCPCount = 0;   // at most 14; 0 without the list
            uint8_t timeslotISCP[14] = {};   // 0-127 each
        } cells[32];
    } measured[8];
};

struct LxSuplCdmaCell {
    uint16_t refNID = 0, refSID = 0, refBASEID = 0;
    uint32_t refBASELAT = 0, reBASELONG = 0;
    uint16_t refREFPN = 0, refWeekNumber = 0;
    uint32_t refSeconds = 0;
};

struct LxSuplLteCell {
    uint8_t mccPresent = 0;
    uint16_t mcc = 0, mnc = 0;
    uint32_t cellIdentity = 0;  // low 28 bits used
    uint16_t physCellId = 0, trackingAreaCode = 0;
    uint8_t rsrpPresent = 0, rsrqPresent = 0, taPresent = 0;
    uint8_t rsrpResult = 0, rsrqResult = 0;
    uint16_t ta = 0;
    uint8_t neighboursPresent = 0;
    struct Neighbour {
        uint8_t cgiPresent = 0, rsrpPresent = 0, rsrqPresent = 0;
        uint16_t physCellId = 0;
        uint8_t mccPresent = 0;
        uint16_t mcc = 0, mnc = 0;
        uint32_t cellIdentity = 0;
        uint16_t trackingAreaCode = 0;
        uint8_t rsrpResult = 0, rsrqResult = 0;
    } neighbours[8];
};

struct LxSuplWlanAp {
    uint8_t apMACAddress[6] = {};
    // Powers and ratios in dBm or dB, -127 to 128.
    uint8_t apTransmitPowerPresent = 0;
    int16_t apTransmitPower = 0;
    uint8_t apAntennaGainPresent = 0;
    int16_t apAntennaGain = 0;
    uint8_t apSignaltoNoisePresent = 0;
    int16_t apSignaltoNoise = 0;
    uint8_t apDeviceTypePresent = 0;
    uint8_t apDeviceType = 0;  // 0 802.11a, 1 802.11b, 2 802.11g
    uint8_t apSignalStrengthPresent = 0;
    int16_t apSignalStrength = 0;
    uint8_t apChannelFrequencyPresent = 0;
    uint16_t apChannelFrequency = 0;  // 0-256
    uint8_t apRoundTripDelayPresent = 0;
    uint32_t rTDValue = 0;  // 0-16777216
    uint8_t rTDUnits = 0;   // 0 us, 1 100 ns, 2 10 ns, 3 ns, 4 0.1 ns
    uint8_t rTDAccuracyPresent = 0;
    uint8_t rTDAccuracy = 0;
    uint8_t setTransmitPowerPresent = 0;
    int16_t setTransmitPower = 0;
    uint8_t setAntennaGainPresent = 0;
    int16_t setAntennaGain = 0;
    uint8_t setSignaltoNoisePresent = 0;
    int16_t setSignaltoNoise = 0;
    uint8_t setSignalStrengthPresent = 0;
    int16_t setSignalStrength = 0;
    uint8_t apReportedLocationPresent = 0;
    uint8_t locationEncodingDescriptor = 0;  // 0 LCI, 1 ASN.1
    uint8_t locationAccuracyPresent = 0;
    uint32_t locationAccuracy = 0;
    uint8_t locationValueLength = 0;  // 1-128
    uint8_t locationValue[128] = {};
};

// Cells that are never sent as a LocationId; only area ids are matched
// against them. Identities in the byte order of the ULP bit strings.
struct LxSuplHrpdCell {
    static constexpr uint8_t kSectorId = 1;
    uint8_t flags = 0;
    uint8_t sectorId[16] = {};
};

struct LxSuplUmbCell {
    uint8_t sectorId[16] = {};
    uint16_t mcc = 0, mnc = 0;
};

struct LxSuplWimaxCell {
    static constexpr uint8_t kBsIdMsb = 1;
    uint8_t flags = 0;
    uint8_t bsIdMsb[3] = {};
    uint8_t bsIdLsb[3] = {};
};

// The current cell: kind, description, ULP status (stale 0, current 1, unknown 2).
struct LxSuplLocationId {
    uint32_t kind = LXSUPL_CELL_INFO_NONE;
    union {
        LxSuplGsmCell gsm;
        LxSuplWcdmaCell wcdma;
        LxSuplCdmaCell cdma;
        LxSuplLteCell lte;
        LxSuplWlanAp wlan;
        LxSuplHrpdCell hrpd;
        LxSuplUmbCell umb;
        LxSuplWimaxCell wimax;
    };
    uint32_t status = 1;
    LxSuplLocationId() : gsm() {}
};

// What a SET-initiated start asks for. The first word is the requested
// assistance bits; the horizontal accuracy is in metres.
struct LxSuplAssistRequest {
    uint32_t assistanceBits = 0;
    int32_t horizontalAccuracy = 0;
};

struct LxSuplApplicationId {
    char appProvider[25] = "";
    char appName[33] = "";
    char appVersion[9] = "";  // empty when absent
};

// A position: degrees, south and west negative; GAD codes.
struct LxSuplPosition {
    static constexpr uint8_t kUncertainty = 1, kConfidence = 2, kAltitude = 4;
    uint8_t flags = 0;
    double latitude = 0, longitude = 0;
    uint8_t uncertaintySemiMajor = 0, uncertaintySemiMinor = 0, orientationMajorAxis = 0;
    uint8_t confidence = 0;
    uint8_t altitudeFlags = 0;  // bit 0: altitude uncertainty present
    int16_t altitude = 0;
    uint8_t uncertaintyAltitude = 0;
};

// The engine's fix as the session sends it to the SLP.
struct LxSuplEnginePosition {
    char utcTime[16] = "";  // "YYMMDDhhmmssZ"
    LxSuplPosition position;
};

struct LxSuplLocationInfo {
    uint8_t flags = 0;  // bit 0: gpsTOW present
    uint16_t refFrame = 0;
    uint32_t gpsTOW = 0;
    uint32_t fixType = 0;
    LxSuplPosition position;
};

struct LxSuplGpsMeasurements {
    uint8_t setCount = 0;  // 1 to 3
    struct Set {
        uint8_t flags = 0;  // bit 0 refFrame, bit 1 reference-frame MSB
        uint16_t refFrame = 0;
        uint32_t gpsTOW = 0;
        uint8_t referenceFrameMSB = 0;
        uint8_t satCount = 0;  // at most 16
        struct Sat {
            uint8_t satelliteID = 0, cNo = 0;
            int16_t doppler = 0;
            uint16_t wholeChips = 0, fracChips = 0;
            uint32_t mpathIndic = 0, pseuRangeRMSErr = 0;
        } sats[16];
    } sets[3];
};

struct LxSuplRequestedAssist {
    static constexpr uint8_t kNavigationModelData = 1, kGanssCommon = 2, kGanssGeneric = 4;
    uint8_t flags = 0;
    uint32_t almanacRequested = 0, utcModelRequested = 0, ionosphericModelRequested = 0,
             dgpsCorrectionsRequested = 0, referenceLocationRequested = 0,
             referenceTimeRequested = 0, acquisitionAssistanceRequested = 0,
             realTimeIntegrityRequested = 0, navigationModelRequested = 0;
    struct NavData {
        uint8_t satInfoPresent = 0;
        uint16_t gpsWeek = 0;
        uint8_t gpsToe = 0, nSAT = 0, toeLimit = 0;
        uint8_t satCount = 0;
        struct Sat {
            uint8_t satId = 0, iODE = 0;
        } sats[31];
    } navigationModelData;
    // The ULP version 2 GANSS request.
    struct GanssCommon {
        uint32_t ganssReferenceTime = 0, ganssIonosphericModel = 0,
                 ganssAdditionalIonosphericModelForDataID00 = 0,
                 ganssAdditionalIonosphericModelForDataID11 = 0,
                 ganssEarthOrientationParameters = 0;
    } ganssCommon;
    struct GanssGeneric {
        static constexpr uint32_t kSbasId = 1, kDifferentialCorrection = 2,
                                  kNavigationModelData = 4, kTimeModels = 8, kDataBits = 16,
                                  kAdditionalDataChoices = 32, kExtendedEphemeris = 64,
                                  kExtendedEphemerisCheck = 128;
        uint32_t flags = 0;
        uint8_t ganssId = 0;      // 0 Galileo, 1 SBAS, 2 modernized GPS, 3 QZSS, 4 GLONASS
        uint8_t ganssSBASid = 0;  // 3 bits
        uint32_t ganssRealTimeIntegrity = 0;
        uint8_t ganssDifferentialCorrection = 0;  // signal mask, 8 bits
        uint32_t ganssAlmanac = 0;
        struct NavData {
            uint16_t ganssWeek = 0;  // 0-4095
            uint8_t ganssToe = 0;    // 0-167
            uint8_t tToeLimit = 0;   // 0-15
            uint8_t satCount = 0;    // at most 32; 0 without the list
            struct Sat {
                uint8_t satId = 0;   // 0-63
                uint16_t iod = 0;    // 0-1023
            } sats[32];
        } ganssNavigationModelData;
        uint16_t ganssTimeModels = 0;  // 16 bits
        uint32_t ganssReferenceMeasurementInfo = 0;
        struct DataBits {
            uint8_t ganssTODmin = 0;            // 0-59
            uint8_t gnssSignals = 0;            // 8 bits
            uint8_t ganssDataBitInterval = 0;   // 0-15
            uint8_t satCount = 0;               // at most 32; 0 without the list
            uint8_t sats[32] = {};
        } ganssDataBits;
        uint32_t ganssUTCModel = 0;
        struct AdditionalDataChoices {
            // Bits 0-3: orbit, clock, UTC and almanac model ids present.
            uint8_t present = 0;
            uint8_t orbitModelID = 0, clockModelID = 0, utcModelID = 0, almanacModelID = 0;
        } ganssAdditionalDataChoices;
        uint32_t ganssAuxiliaryInformation = 0;
        uint16_t ganssExtendedEphemeris = 0;  // validity in hours, 1-256
        struct ExtendedEphemerisCheck {
            uint16_t beginDay = 0, beginHour = 0, endDay = 0, endHour = 0;
        } ganssExtendedEphemerisCheck;
    };
    static constexpr uint8_t kMaxGanss = 16;
    uint8_t ganssGenericCount = 0;
    GanssGeneric ganssGeneric[kMaxGanss];
};

struct LxSuplReferenceTime {
    uint32_t gpsTOW = 0;  // 0.08 s units
    uint16_t gpsWeek = 0;
    uint8_t gsmTimePresent = 0;
    uint16_t bcchCarrier = 0;
    uint8_t bsic = 0;
    uint32_t frameNumber = 0;
    uint8_t timeSlot = 0, bitNumber = 0;
    uint8_t towAssistPresent = 0;
    uint8_t towAssistCount = 0;
    struct Tow {
        uint8_t satelliteID = 0;
        uint16_t tlmWord = 0;
        uint8_t antiSpoof = 0, alert = 0, tlmRsvdBits = 0;
    } towAssist[12];
};

struct LxSuplIonosphericModel {
    int8_t alfa0 = 0, alfa1 = 0, alfa2 = 0, alfa3 = 0, beta0 = 0, beta1 = 0, beta2 = 0, beta3 = 0;
};

struct LxSuplUtcModel {
    int32_t utcA1 = 0, utcA0 = 0;
    uint8_t utcTot = 0, utcWNt = 0;
    int8_t utcDeltaTls = 0;
    uint8_t utcWNlsf = 0;
    int8_t utcDN = 0, utcDeltaTlsf = 0;
};

struct LxSuplDgpsCorrections {
    uint32_t gpsTOW = 0;
    uint8_t status = 0;
    uint8_t count = 0;  // at most 16
    struct Sat {
        uint8_t satelliteID = 0, iode = 0, udre = 0;
        int16_t pseudoRangeCor = 0;
        int8_t rangeRateCor = 0, deltaPseudoRangeCor2 = 0, deltaRangeRateCor2 = 0,
               deltaPseudoRangeCor3 = 0, deltaRangeRateCor3 = 0;
    } sats[16];
};

struct LxSuplEphemeris {
    uint8_t ephemCodeOnL2 = 0, ephemURA = 0, ephemSVhealth = 0;
    uint16_t ephemIODC = 0;
    uint8_t ephemL2Pflag = 0;
    uint32_t reserved1 = 0, reserved2 = 0, reserved3 = 0;
    uint16_t reserved4 = 0;
    int8_t ephemTgd = 0;
    uint16_t ephemToc = 0;
    int8_t ephemAF2 = 0;
    int16_t ephemAF1 = 0;
    int32_t ephemAF0 = 0;
    int16_t ephemCrs = 0, ephemDeltaN = 0;
    int32_t ephemM0 = 0;
    int16_t ephemCuc = 0;
    uint32_t ephemE = 0;
    int16_t ephemCus = 0;
    uint32_t ephemAPowerHalf = 0;
    uint16_t ephemToe = 0;
    uint8_t ephemFitFlag = 0, ephemAODA = 0;
    int16_t ephemCic = 0;
    int32_t ephemOmegaA0 = 0;
    int16_t ephemCis = 0;
    int32_t ephemI0 = 0;
    int16_t ephemCrc = 0;
    int32_t ephemW = 0, ephemOmegaADot = 0;
    int16_t ephemIDot = 0;
};

struct LxSuplNavigationModel {
    uint8_t count = 0;  // at most 16
    struct Sat {
        uint32_t satelliteID = 0;
        uint32_t satStatus = 0;  // 1 new satellite and model, 2 old, 3 new model
        LxSuplEphemeris ephemeris;
    } sats[16];
};

struct LxSuplAlmanac {
    uint32_t alamanacWNa = 0;
    uint8_t count = 0;  // at most 64
    struct Sat {
        uint8_t satelliteID = 0;
        uint16_t almanacE = 0;
        uint8_t alamanacToa = 0;
        int16_t almanacKsii = 0, almanacOmegaDot = 0;
        uint8_t almanacSVhealth = 0;
        uint32_t almanacAPowerHalf = 0;
        int32_t almanacOmega0 = 0, almanacW = 0, almanacM0 = 0;
        int16_t almanacAF0 = 0, almanacAF1 = 0;
    } sats[64];
};

struct LxSuplAcquisitionAssist {
    uint32_t gpsTOW = 0;
    uint8_t gsmTimePresent = 0;
    uint16_t bcchCarrier = 0;
    uint8_t bsic = 0;
    uint32_t frameNumber = 0;
    uint8_t timeSlot = 0, bitNumber = 0;
    uint8_t count = 0;  // at most 16
    struct Sat {
        uint8_t flags = 0;  // bit 0 additional Doppler, bit 1 additional angle
        uint8_t svid = 0;
        int16_t doppler0 = 0;
        uint8_t doppler1 = 0, dopplerUncertainty = 0;
        uint16_t codePhase = 0;
        uint8_t intCodePhase = 0, gpsBitNumber = 0;
        uint32_t codePhaseSearchWindow = 0;
        uint8_t azimuth = 0, elevation = 0;
    } sats[16];
};

struct LxSuplGlonassAlmanac {
    uint16_t gloAlmNA = 0;
    uint8_t gloAlmnA = 0, gloAlmHA = 0;
    int32_t gloAlmLambdaA = 0;
    uint32_t gloAlmtlambdaA = 0;
    int32_t gloAlmDeltaIa = 0, gloAlmDeltaTA = 0;
    int8_t gloAlmDeltaTdotA = 0;
    uint16_t gloAlmEpsilonA = 0;
    int16_t gloAlmOmegaA = 0, gloAlmTauA = 0;
    uint8_t gloAlmCA = 0;
    uint8_t gloAlmMAPresent = 0;
    uint8_t gloAlmMA = 0;
};

// A GANSS additional UTC model: the choice as its number (1 utcModel2, 2
// utcModel3 of GLONASS, 3 utcModel4) and the fields of the GLONASS one.
struct LxSuplGlonassUtcModel {
    uint32_t type = 0;
    uint16_t nA = 0;
    int32_t tauC = 0;  // 2^-31 s
    uint8_t b1b2Present = 0;
    int16_t b1 = 0, b2 = 0;
    uint8_t kpPresent = 0;
    uint8_t kp = 0;  // the two bits as a number 0-3
};

// Field order of the engine's GLONASS orbit record, not of the ASN.1 element.
struct LxSuplGlonassNavModel {
    uint32_t iod = 0, gloM = 0;
    int32_t gloGamma = 0, gloTau = 0;
    int32_t gloX = 0, gloY = 0, gloZ = 0;
    int32_t gloXdot = 0, gloYdot = 0, gloZdot = 0;
    int32_t gloXdotdot = 0, gloYdotdot = 0, gloZdotdot = 0;
    uint32_t Bn = 0, FT = 0;
    uint8_t svID = 0;
    int32_t gloDeltaTau = 0;
    uint32_t gloEn = 0, gloP1 = 0, gloP2 = 0;
};

// Quality of position as the session keeps it.
struct LxSuplQoP {
    int32_t horacc = 0;
    uint8_t veraccPresent = 0, maxLocAgePresent = 0, delayPresent = 0;
    int32_t veracc = 0, maxLocAge = 0, delay = 0;
};

// The notification of a SUPL INIT as the host shows it to the user.
struct LxSuplNotification {
    int32_t notificationType = 0;
    uint8_t encodingTypePresent = 0;
    int32_t encodingType = 0;
    uint8_t requestorIdPresent = 0;
    uint8_t requestorIdLength = 0;
    uint8_t requestorId[50] = {};
    uint8_t requestorIdTypePresent = 0;
    int32_t requestorIdType = 0;
    uint8_t clientNamePresent = 0;
    uint8_t clientNameLength = 0;
    uint8_t clientName[50] = {};
    uint8_t clientNameTypePresent = 0;
    int32_t clientNameType = 0;
};

// How the SLP asked the engine to measure: method 1 SET-assisted, 2 SET-based.
struct LxSuplMethod {
    uint8_t method = 0;
    uint8_t accuracyPresent = 0;
    uint8_t accuracy = 0;
    uint8_t positionMethod = 0;  // 0 E-OTD, 1 GPS, 2 GPS or E-OTD
    uint8_t measureResponseTime = 0;
    uint8_t useMultipleSets = 0;  // 0 multiple sets, 1 one set
    uint8_t environmentPresent = 0;
    uint8_t environment = 0;  // 0 bad area, 1 not bad area, 2 other
};

}  // namespace velmora
