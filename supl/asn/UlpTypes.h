/*
 * Holds the contents of SUPL messages as plain values: nested structs with default initialisers
 * and no methods. Where the protocol offers a choice, a struct has a kind tag beside separate
 * storage for its alternatives, so whoever fills it sets the tag and the matching member together,
 * and a reader tests the tag first. Optional elements are std::optional, which keeps "not sent"
 * apart from a real zero. Cell descriptions nest upwards through CellInfo and LocationId into
 * MultipleLocationIds, while positions, capabilities and target areas stand beside them. Nothing
 * here checks ranges or agreement between fields.
 */
#pragma once

// Typed values of the SUPL 2.0 user-plane location protocol messages, named as
// the published ASN.1 modules name them. Every root component of a type that a
// message reaches is here; extension additions only where the client uses them
// (the others are skipped on decoding and never sent).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/uper/UperTypes.h"

namespace velmora::ulp {

using uper::BitString;
using uper::UnknownAlternative;

// ---- common elements, version 1 ----

struct Version {
    int maj = 0;
    int min = 0;
    int servind = 0;
};

struct IPAddress {
    // Both address arrays exist whatever the tag says. Changing kind neither converts nor clears
    // the other array, so stale bytes can remain there and must not be read.
    enum class Kind { ipv4Address, ipv6Address };
    Kind kind = Kind::ipv4Address;
    std::array<uint8_t, 4> ipv4Address{};
    std::array<uint8_t, 16> ipv6Address{};
};

struct SLPAddress {
    // Unlike IPAddress::Kind, this tag can be unknown, so a switch over it needs a branch for an
    // alternative that is neither an address nor a name.
    enum class Kind { iPAddress, fqdn, unknown };
    Kind kind = Kind::iPAddress;
    IPAddress iPAddress;
    std::string fqdn;
    UnknownAlternative unknown;
};

struct SETId {
    enum class Kind { msisdn, mdn, min, imsi, nai, iPAddress, ver2Imei, unknown };
    Kind kind = Kind::msisdn;
    std::array<uint8_t, 8> msisdn{};
    std::array<uint8_t, 8> mdn{};
    // The second argument is the width in bits. Giving the default its full 34 bits means an
    // untouched value already has the right length; an assigned replacement must keep it.
    BitString min = BitString::fromValue(0, 34);
    std::array<uint8_t, 8> imsi{};
    std::string nai;
    IPAddress iPAddress;
    std::array<uint8_t, 8> ver2Imei{};
    UnknownAlternative unknown;
};

struct SetSessionID {
    int sessionId = 0;
    SETId setId;
};

struct SlpSessionID {
    std::array<uint8_t, 4> sessionID{};
    SLPAddress slpId;
};

struct SessionID {
    // The two halves are independently optional, so a session can carry one identifier before the
    // other is known. Test for presence rather than for a zero sessionId, since zero is also the
    // default inside a present value.
    std::optional<SetSessionID> setSessionID;
    std::optional<SlpSessionID> slpSessionID;
};

enum class Status { stale, current, unknown };

struct NMRelement {
    int arfcn = 0;
    int bsic = 0;
    int rxLev = 0;
};

struct GsmCellInformation {
    int refMCC = 0;
    int refMNC = 0;
    int refLAC = 0;
    int refCI = 0;
    // Three states are possible: no list, a present but empty list, and a list with entries. Check
    // the optional before iterating.
    std::optional<std::vector<NMRelement>> nmr;
    std::optional<int> ta;
};

struct FrequencyInfoFDD {
    // An absent uplink number differs from 0. The downlink number has no such state, so an
    // unfilled uarfcnDL looks like a real 0.
    std::optional<int> uarfcnUL;
    int uarfcnDL = 0;
};

struct FrequencyInfoTDD {
    int uarfcnNt = 0;
};

struct FrequencyInfo {
    enum class Kind { fdd, tdd, unknown };
    Kind kind = Kind::fdd;
    FrequencyInfoFDD fdd;
    FrequencyInfoTDD tdd;
    UnknownAlternative unknown;
};

struct CellMeasuredResults {
    struct Fdd {
        int primaryScramblingCode = 0;  // PrimaryCPICH-Info
        std::optional<int> cpichEcN0;
        std::optional<int> cpichRSCP;
        std::optional<int> pathloss;
    };
    struct Tdd {
        int cellParametersID = 0;
        std::optional<int> proposedTGSN;
        std::optional<int> primaryCCPCHRSCP;
        std::optional<int> pathloss;
        std::optional<std::vector<int>> timeslotISCPList;
    };
    enum class Kind { fdd, tdd };

    // Sits outside the fdd/tdd choice, so it may be present whichever kind is set.
    std::optional<uint32_t> cellIdentity;
    Kind kind = Kind::fdd;
    Fdd fdd;
    Tdd tdd;
};

struct MeasuredResults {
    std::optional<FrequencyInfo> frequencyInfo;
    std::optional<int> utraCarrierRSSI;
    std::optional<std::vector<CellMeasuredResults>> cellMeasuredResultsList;
};

enum class TAResolution { res10chip, res05chip, res0125chip };
enum class ChipRate { tdd128, tdd384, tdd768 };

// The number in ta cannot be turned into a time without its resolution and chip rate. Both are
// optional, so a reader must handle their absence before scaling.
struct TimingAdvance {
    int ta = 0;
    std::optional<TAResolution> tAResolution;
    std::optional<ChipRate> chipRate;
};

struct WcdmaCellInformation {
    int refMCC = 0;
    int refMNC = 0;
    uint32_t refUC = 0;
    std::optional<FrequencyInfo> frequencyInfo;
    std::optional<int> primaryScramblingCode;
    // Results nest in two levels: an entry here can name a frequency and holds its own optional
    // list of cells. Either list may be missing, so both need testing.
    std::optional<std::vector<MeasuredResults>> measuredResultsList;
    std::optional<int> cellParametersId;         // extension addition
    std::optional<TimingAdvance> timingAdvance;  // extension addition
};

struct CdmaCellInformation {
    int refNID = 0;
    int refSID = 0;
    int refBASEID = 0;
    uint32_t refBASELAT = 0;
    uint32_t reBASELONG = 0;
    int refREFPN = 0;
    int refWeekNumber = 0;
    uint32_t refSeconds = 0;
};

// ---- common elements, version 2: cells ----

struct HrpdCellInformation {
    std::optional<BitString> refSECTORID;
    uint32_t refBASELAT = 0;
    uint32_t reBASELONG = 0;
    int refWeekNumber = 0;
    uint32_t refSeconds = 0;
};

struct UmbCellInformation {
    BitString refSECTORID = BitString::fromValue(0, 128);
    int refMCC = 0;
    int refMNC = 0;
    uint32_t refBASELAT = 0;
    uint32_t reBASELONG = 0;
    int refWeekNumber = 0;
    uint32_t refSeconds = 0;
};

struct PLMNIdentity {
    std::optional<std::vector<int>> mcc;  // three digits
    // Digits are kept separately so that leading zeros survive: {0,5} and {0,0,5} are different
    // networks, whereas an integer such as refMNC would show 5 for both. The default is empty,
    // which is not a valid code, so it has to be filled before sending.
    std::vector<int> mnc;                 // two or three digits
};

struct CellGlobalIdEUTRA {
    PLMNIdentity plmnIdentity;
    BitString cellIdentity = BitString::fromValue(0, 28);
};

// The unnamed inner sequences of MeasResultEUTRA.
struct MeasResultEUTRACgiInfo {
    CellGlobalIdEUTRA cellGlobalId;
    BitString trackingAreaCode = BitString::fromValue(0, 16);
};

struct MeasResultEUTRAMeasResult {
    std::optional<int> rsrpResult;
    std::optional<int> rsrqResult;
};

// The aliases name the same types as the structs above, so either spelling works. measResult is
// always present, but both of its readings are optional; an empty measurement is therefore a
// present struct with no values.
struct MeasResultEUTRA {
    using CgiInfo = MeasResultEUTRACgiInfo;
    using MeasResult = MeasResultEUTRAMeasResult;
    int physCellId = 0;
    std::optional<CgiInfo> cgiInfo;
    MeasResult measResult;
};

struct LteCellInformation {
    CellGlobalIdEUTRA cellGlobalIdEUTRA;
    int physCellId = 0;
    BitString trackingAreaCode = BitString::fromValue(0, 16);
    std::optional<int> rsrpResult;
    std::optional<int> rsrqResult;
    std::optional<int> ta;
    std::optional<std::vector<MeasResultEUTRA>> measResultListEUTRA;
};

// The units fall by a factor of ten from one enumerator to the next, from 1000 ns down to 0.1 ns.
// Inserting or reordering entries breaks that pattern.
enum class RTDUnits {
    microseconds,
    hundredsofnanoseconds,
    tensofnanoseconds,
    nanoseconds,
    tenthsofnanoseconds
};

// Value and unit have to be read together: 25 in hundredsofnanoseconds is 2.5 microseconds, while
// 25 with the default unit is ten times longer. Convert to a common unit before comparing two
// delays.
struct RTD {
    uint32_t rTDValue = 0;
    RTDUnits rTDUnits = RTDUnits::microseconds;
    std::optional<int> rTDAccuracy;
};

enum class LocationEncodingDescriptor { lci, asn1 };

struct LocationData {
    std::optional<uint32_t> locationAccuracy;
    // Raw bytes whose format is given by locationEncodingDescriptor in the enclosing
    // ReportedLocation. Passing LocationData on alone loses that information.
    std::vector<uint8_t> locationValue;
};

struct ReportedLocation {
    LocationEncodingDescriptor locationEncodingDescriptor = LocationEncodingDescriptor::lci;
    LocationData locationData;
};

enum class WlanDeviceType {
    wlan80211a,
    wlan80211b,
    wlan80211g,
    wlan80211n,
    wlan80211ac,
    wlan80211ad
};

struct WlanAPInformation {
    BitString apMACAddress = BitString::fromValue(0, 48);
    std::optional<int> apTransmitPower;
    std::optional<int> apAntennaGain;
    std::optional<int> apSignaltoNoise;
    std::optional<WlanDeviceType> apDeviceType;
    std::optional<int> apSignalStrength;
    std::optional<int> apChannelFrequency;
    std::optional<RTD> apRoundTripDelay;
    std::optional<int> setTransmitPower;
    std::optional<int> setAntennaGain;
    std::optional<int> setSignaltoNoise;
    std::optional<int> setSignalStrength;
    std::optional<ReportedLocation> apReportedLocation;
};

struct WimaxBsID {
    // A missing upper part is not the same as an upper part of zero, so compare the optional as a
    // whole when matching base stations.
    std::optional<BitString> bsIDMSB;
    BitString bsIDLSB = BitString::fromValue(0, 24);
};

struct WimaxRTD {
    int rtd = 0;
    std::optional<int> rTDstd;
};

struct WimaxNMR {
    WimaxBsID wimaxBsID;
    std::optional<int> relDelay;
    std::optional<int> relDelaystd;
    std::optional<int> rssi;
    std::optional<int> rSSIstd;
    std::optional<int> bSTxPower;
    std::optional<int> cinr;
    std::optional<int> cINRstd;
    std::optional<ReportedLocation> bSLocation;
};

struct WimaxBSInformation {
    WimaxBsID wimaxBsID;
    std::optional<WimaxRTD> wimaxRTD;
    std::optional<std::vector<WimaxNMR>> wimaxNMRList;
};

struct Ver2CellInfoExtension {
    enum class Kind { hrpdCell, umbCell, lteCell, wlanAP, wimaxBS, unknown };
    // The default is lteCell, not the first enumerator as in the other choices here, so a
    // default-constructed value already claims to be an LTE cell.
    Kind kind = Kind::lteCell;
    HrpdCellInformation hrpdCell;
    UmbCellInformation umbCell;
    LteCellInformation lteCell;
    WlanAPInformation wlanAP;
    WimaxBSInformation wimaxBS;
    UnknownAlternative unknown;
};

// Newer cell types need two tags. For an LTE cell, kind must be ver2CellInfoExtension and
// ver2CellInfoExtension.kind must be lteCell; filling just the inner struct leaves the outer tag
// at gsmCell, and readers see a GSM cell of zeros.
struct CellInfo {
    enum class Kind { gsmCell, wcdmaCell, cdmaCell, ver2CellInfoExtension, unknown };
    Kind kind = Kind::gsmCell;
    GsmCellInformation gsmCell;
    WcdmaCellInformation wcdmaCell;
    CdmaCellInformation cdmaCell;
    Ver2CellInfoExtension ver2CellInfoExtension;
    UnknownAlternative unknown;
};

struct LocationId {
    CellInfo cellInfo;
    // A fresh value already says current, so code that stores old or doubtful cell data must
    // overwrite this explicitly.
    Status status = Status::current;
};

struct LocationIdData {
    LocationId locationId;
    std::optional<int> relativetimestamp;
    bool servingFlag = false;
};

using MultipleLocationIds = std::vector<LocationIdData>;

// ---- positions ----

struct Horvel {
    // Nine bits reach 511, enough for whole degrees up to 359; eight bits would stop at 255.
    BitString bearing = BitString::fromValue(0, 9);
    BitString horspeed = BitString::fromValue(0, 16);
};
struct Horandvervel {
    // The vertical direction is a separate bit because verspeed is a bare 8-bit magnitude with no
    // sign.
    BitString verdirect = BitString::fromValue(0, 1);
    BitString bearing = BitString::fromValue(0, 9);
    BitString horspeed = BitString::fromValue(0, 16);
    BitString verspeed = BitString::fromValue(0, 8);
};
struct Horveluncert {
    BitString bearing = BitString::fromValue(0, 9);
    BitString horspeed = BitString::fromValue(0, 16);
    BitString uncertspeed = BitString::fromValue(0, 8);
};
struct Horandveruncert {
    BitString verdirect = BitString::fromValue(0, 1);
    BitString bearing = BitString::fromValue(0, 9);
    BitString horspeed = BitString::fromValue(0, 16);
    BitString verspeed = BitString::fromValue(0, 8);
    BitString horuncertspeed = BitString::fromValue(0, 8);
    BitString veruncertspeed = BitString::fromValue(0, 8);
};

// Bearing and horizontal speed are stored separately in the four known alternatives. With kind set
// to horandvervel, reading horvel.bearing yields its own untouched zero rather than the reported
// bearing, so even shared quantities must be fetched through the tag.
struct Velocity {
    enum class Kind { horvel, horandvervel, horveluncert, horandveruncert, unknown };
    Kind kind = Kind::horvel;
    Horvel horvel;
    Horandvervel horandvervel;
    Horveluncert horveluncert;
    Horandveruncert horandveruncert;
    UnknownAlternative unknown;
};

enum class LatitudeSign { north, south };
enum class AltitudeDirection { height, depth };

struct AltitudeInfo {
    // The sign lives here, not in altitude: 20 below the reference is depth with 20, not height
    // with -20.
    AltitudeDirection altitudeDirection = AltitudeDirection::height;
    int altitude = 0;
    int altUncertainty = 0;
};

// The unnamed uncertainty sequence of PositionEstimate.
struct PositionEstimateUncertainty {
    int uncertaintySemiMajor = 0;
    int uncertaintySemiMinor = 0;
    int orientationMajorAxis = 0;
};

struct PositionEstimate {
    using Uncertainty = PositionEstimateUncertainty;
    LatitudeSign latitudeSign = LatitudeSign::north;
    // A magnitude, with the hemisphere in latitudeSign. The protocol scales 90 degrees to 2^23, so
    // 45 degrees south is south with 4194304.
    int latitude = 0;
    // Signed, unlike latitude, and scaled so that 360 degrees is 2^24. The number 4194304
    // therefore means 90 degrees east here but 45 degrees as a latitude; the two need different
    // conversions.
    int longitude = 0;
    // The three ellipse numbers come as a group or not at all, whereas confidence can be present
    // or absent independently.
    std::optional<Uncertainty> uncertainty;
    std::optional<int> confidence;
    std::optional<AltitudeInfo> altitudeInfo;
};

struct Position {
    // Thirteen characters when filled. The two-digit year carries no century, so a reader has to
    // supply one. The default empty string is not a valid time.
    std::string timestamp;  // UTCTime text, "YYMMDDhhmmssZ"
    PositionEstimate positionEstimate;
    std::optional<Velocity> velocity;
};

// Values are written out because list order and number differ: consentDeniedByUser is at position
// 18 counting from zero but has value 100, while ver2IncompatibleProtectionLevel has value 18 at
// position 20. Never use one as the other.
enum class StatusCode {
    unspecified = 0,
    systemFailure = 1,
    unexpectedMessage = 2,
    protocolError = 3,
    dataMissing = 4,
    unexpectedDataValue = 5,
    posMethodFailure = 6,
    posMethodMismatch = 7,
    posProtocolMismatch = 8,
    targetSETnotReachable = 9,
    versionNotSupported = 10,
    resourceShortage = 11,
    invalidSessionId = 12,
    nonProxyModeNotSupported = 13,
    proxyModeNotSupported = 14,
    positioningNotPermitted = 15,
    authNetFailure = 16,
    authSuplinitFailure = 17,
    consentDeniedByUser = 100,
    consentGrantedByUser = 101,
    ver2IncompatibleProtectionLevel = 18,
    ver2ServiceNotSupported = 19,
    ver2InsufficientInterval = 20,
    ver2NoSUPLCoverage = 21,
    ver2SessionStopped = 102,
    ver2AppIdDenied = 103,
};

struct QoP {
    int horacc = 0;
    std::optional<int> veracc;
    std::optional<int> maxLocAge;
    std::optional<int> delay;
    std::optional<int> ver2ResponseTime;  // extension addition
};

// Values come from position alone, from 0 for agpsSETassisted to 17 for ver2Mbs. Inserting an
// entry in the middle renumbers those after it.
enum class PosMethod {
    agpsSETassisted,
    agpsSETbased,
    agpsSETassistedpref,
    agpsSETbasedpref,
    autonomousGPS,
    aflt,
    ecid,
    eotd,
    otdoa,
    noPosition,
    ver2HistoricalDataRetrieval,
    ver2AgnssSETassisted,
    ver2AgnssSETbased,
    ver2AgnssSETassistedpref,
    ver2AgnssSETbasedpref,
    ver2AutonomousGNSS,
    ver2Sessioninfoquery,
    ver2Mbs,
};

// ---- common elements, version 2: network and services ----

struct SupportedWLANInfo {
    bool apTP = false, apAG = false, apSN = false, apDevType = false, apRSSI = false,
         apChanFreq = false, apRTD = false, setTP = false, setAG = false, setSN = false,
         setRSSI = false, apRepLoc = false;
};

// A separate, shorter type than WlanDeviceType. The first three entries line up, but wlan80211n
// and later ones have no counterpart, so a plain cast between them is not valid in general.
enum class SupportedWlanDeviceType { wlan80211a, wlan80211b, wlan80211g };

struct SupportedWLANApData {
    BitString apMACAddress = BitString::fromValue(0, 48);
    SupportedWlanDeviceType apDevType = SupportedWlanDeviceType::wlan80211a;
};

struct SupportedWLANApsList {
    std::vector<SupportedWLANApData> supportedWLANApDataList;
    // Channels ch34, ch36, ... ch64, ch149 ... ch161 and ch1 ... ch14, in that order.
    std::optional<std::array<bool, 16>> supportedWLANapsChannel11a;
    // The index is the channel number minus one, so channel 6 is element 5. The 11a array cannot
    // use such arithmetic, because its channel numbers have gaps.
    std::optional<std::array<bool, 14>> supportedWLANapsChannel11bg;
};

struct SupportedWCDMAInfo {
    bool mrl = false;
};

// The flags and their detail structs are not tied together: supportedWLANInfo can be present while
// wlan is false. Code that fills this must keep them in agreement.
struct SupportedNetworkInformation {
    bool wlan = false;
    std::optional<SupportedWLANInfo> supportedWLANInfo;
    std::optional<SupportedWLANApsList> supportedWLANApsList;
    bool gsm = false;
    bool wcdma = false;
    std::optional<SupportedWCDMAInfo> supportedWCDMAInfo;
    bool cdma = false, hrdp = false, umb = false, lte = false, wimax = false, historic = false,
         nonServing = false, uTRANGPSReferenceTime = false, uTRANGANSSReferenceTime = false;
};

struct GNSSPosTechnology {
    bool gps = false, galileo = false, sbas = false, modernizedGps = false, qzss = false,
         glonass = false;
};

struct SPCTID {
    // Starts as 128 zero bits, not as a random number, so two default values are identical.
    BitString rand = BitString::fromValue(0, 128);
    std::string slpFQDN;
};

enum class CauseCode { servingNetWorkNotInAreaIdList, sETCapabilitiesChanged, noSUPLCoverage };

// Unlike SETId, several kinds share one member: five use text, and msisdn and mdn use octets.
// Changing only the tag from msisdn to mdn gives the same bytes another meaning, so replace both
// together.
struct ThirdPartyID {
    enum class Kind {
        logicalName,
        msisdn,
        emailaddr,
        sipUri,
        imsPublicIdentity,
        min,
        mdn,
        uri,
        unknown
    };
    Kind kind = Kind::logicalName;
    std::string text;                 // logicalName, emailaddr, sip-uri, ims-public-identity, uri
    std::array<uint8_t, 8> octets{};  // msisdn, mdn
    BitString min = BitString::fromValue(0, 34);
    UnknownAlternative unknown;
};

using ThirdParty = std::vector<ThirdPartyID>;

struct ApplicationID {
    std::string appProvider;
    std::string appName;
    std::optional<std::string> appVersion;
};

// The modes are independent flags, so several may be set at once; the default offers none.
struct RepMode {
    bool realtime = false;
    bool quasirealtime = false;
    bool batch = false;
};

struct BatchRepCap {
    bool reportPosition = false;
    bool reportMeasurements = false;
    std::optional<int> maxNumPositions;
    std::optional<int> maxNumMeasurements;
};

struct ReportingCap {
    // Starts at 1 because the protocol's range excludes zero; the same holds for the radius and
    // semi-axes below.
    int minInt = 1;
    std::optional<int> maxInt;
    RepMode repMode;
    // Details for repMode.batch, but not linked to it here: the flag may be set without them.
    std::optional<BatchRepCap> batchRepCap;
};

// Uses the same split as PositionEstimate, a latitude magnitude with a hemisphere and a signed
// longitude, so copying latitude alone loses north or south.
struct Coordinate {
    LatitudeSign latitudeSign = LatitudeSign::north;
    int latitude = 0;
    int longitude = 0;
};

struct CircularArea {
    Coordinate coordinate;
    int radius = 1;
    std::optional<int> radiusMin;
    std::optional<int> radiusMax;
};

// The default axes are equal, which describes a circle, and angle has no effect until they differ.
struct EllipticalArea {
    Coordinate coordinate;
    int semiMajor = 1;
    std::optional<int> semiMajorMin;
    std::optional<int> semiMajorMax;
    int semiMinor = 1;
    std::optional<int> semiMinorMin;
    std::optional<int> semiMinorMax;
    int angle = 0;
};

struct PolygonArea {
    // Empty by default; at least three corners are needed to enclose an area.
    std::vector<Coordinate> polygonDescription;
    std::optional<int> polygonHysteresis;
};

}  // namespace velmora::ulp
