/*
 * These plain value types hold a ULP message in memory between the program and the codec functions
 * encodeUlpPdu and decodeUlpPdu. A UlpPdu is the root: it carries the length, version and session
 * id, and a UlpMessage whose kind selects the message that counts. An empty std::optional stands
 * for an element that is absent, which is not the same as one present with a zero or false value.
 * Choices are a kind next to side-by-side members, so whoever fills one must set both the kind and
 * the matching member. The types have no methods and check no ranges or cross-field rules. To
 * send, fill the PDU, encode it, then let setUlpLength patch the size into the encoded octets.
 */
#pragma once

// The ULP messages and the ULP-PDU that carries them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "supl/asn/UlpTypes.h"

namespace velmora::ulp {

// ---- SUPL INIT ----

enum class NotificationType {
    // The values run from 0 to 4 by position, so inserting or moving a name renumbers those after
    // it.
    noNotificationNoVerification,
    notificationOnly,
    notificationAndVerficationAllowedNA,
    notificationAndVerficationDeniedNA,
    privacyOverride,
};
enum class EncodingType { ucs2, gsmDefault, utf8 };
enum class FormatIndicator {
    logicalName,
    eMailAddress,
    msisdn,
    url,
    sipUrl,
    min,
    mdn,
    iMSPublicidentity
};

// Two levels of absence meet here: the optional around this struct may be empty, or it may be
// present with the flag false. Test the optional first, then the flag.
struct Ver2NotificationExtension {
    bool emergencyCallLocation = false;
};

struct Notification {
    NotificationType notificationType = NotificationType::noNotificationNoVerification;
    std::optional<EncodingType> encodingType;
    // Kept as raw octets, not as text: encodingType can name ucs2, gsmDefault or utf8, or be
    // absent, so the bytes must not be taken for a zero-terminated or UTF-8 string. The same holds
    // for clientName.
    std::optional<std::vector<uint8_t>> requestorId;
    // Independent of requestorId: either can be present without the other, so a reader has to cope
    // with an id that has no type.
    std::optional<FormatIndicator> requestorIdType;
    std::optional<std::vector<uint8_t>> clientName;
    std::optional<FormatIndicator> clientNameType;
    std::optional<Ver2NotificationExtension> ver2NotificationExtension;
};

enum class SLPMode { proxy, nonProxy };
enum class NotificationMode { normal, basedOnLocation };
enum class TriggerType { periodic, areaEvent };
enum class AllowedReportingType { positionsOnly, measurementsOnly, positionsAndMeasurements };

// The defaults, -1 and 0, form a window whose start lies before its stop. Keep that order when
// setting both, since nothing in the struct enforces it.
struct TimeWindow {
    int startTime = -1;
    int stopTime = 0;
};

struct ReportingCriteria {
    std::optional<TimeWindow> timeWindow;
    std::optional<int> maxNumberofReports;
    std::optional<int> minTimeInterval;
};

struct HistoricReporting {
    AllowedReportingType allowedReportingType = AllowedReportingType::positionsOnly;
    std::optional<ReportingCriteria> reportingCriteria;
};

enum class ProtLevel { nullProtection, basicProtection };

struct BasicProtectionParams {
    std::array<uint8_t, 8> keyIdentifier{};
    int basicReplayCounter = 0;
    // The second argument gives the width, so the field has its 32 bits from the start. A
    // replacement has to be built with the same width, whatever its value.
    BitString basicMAC = BitString::fromValue(0, 32);
};

// The level and its parameters are stored separately, so basicProtection does not prove that
// basicProtectionParams is present. Test the optional before reading it.
struct ProtectionLevel {
    ProtLevel protlevel = ProtLevel::nullProtection;
    std::optional<BasicProtectionParams> basicProtectionParams;
};

// Being optional both as a whole and in its parts, the extension has three states: absent, present
// with nothing in it, and present with some elements. Code that looks for one element needs two
// presence tests, for example ver2SuplInitExtension and then notificationMode.
struct Ver2SuplInitExtension {
    std::optional<NotificationMode> notificationMode;
    std::optional<SupportedNetworkInformation> supportedNetworkInformation;
    std::optional<TriggerType> triggerType;
    std::optional<SLPAddress> eSLPAddress;
    std::optional<HistoricReporting> historicReporting;
    std::optional<ProtectionLevel> protectionLevel;
    std::optional<GNSSPosTechnology> gnssPosTechnology;
    std::optional<int> minimumMajorVersion;
};

struct SuplInit {
    PosMethod posMethod = PosMethod::agpsSETassisted;
    std::optional<Notification> notification;
    std::optional<SLPAddress> sLPAddress;
    std::optional<QoP> qoP;
    SLPMode sLPMode = SLPMode::proxy;
    // No default supplies the width here, as the field starts absent. Whoever sets it must pass
    // the width, as in BitString::fromValue(value, 64).
    std::optional<BitString> mac;          // 64 bits
    std::optional<BitString> keyIdentity;  // 128 bits
    std::optional<Ver2SuplInitExtension> ver2SuplInitExtension;
};

// ---- SET capabilities ----

struct GANSSPositioningMethodTypes {
    bool setAssisted = false;
    bool setBased = false;
    bool autonomous = false;
};

struct GANSSPositionMethod {
    int ganssId = 0;
    std::optional<BitString> ganssSBASid;  // 3 bits
    GANSSPositioningMethodTypes gANSSPositioningMethodTypes;
    // With a variable size, the number of bits is part of the value: one zero bit and eight zero
    // bits are different contents. Keep the received width when copying or comparing.
    BitString gANSSSignals = BitString::fromValue(0, 1);  // GANSSSignals, 1 to 8 bits
};

struct Ver2PosTechnologyExtension {
    // An absent list and a present but empty vector are distinct states. Reset the optional to
    // leave the element out; clearing the vector does not do that.
    std::optional<std::vector<GANSSPositionMethod>> gANSSPositionMethods;
};

// The flags are independent, so several can be true at once, and a default object claims no
// technology at all.
struct PosTechnology {
    bool agpsSETassisted = false;
    bool agpsSETBased = false;
    bool autonomousGPS = false;
    bool aflt = false;
    bool ecid = false;
    bool eotd = false;
    bool otdoa = false;
    std::optional<Ver2PosTechnologyExtension> ver2PosTechnologyExtension;
};

enum class PrefMethod { agpsSETassistedPreferred, agpsSETBasedPreferred, noPreference };

// To compare two versions, go by major first, then technical, then editorial: 8, 3, 0 is newer
// than 7, 9, 5 although two of its numbers are smaller.
struct PosProtocolVersion3GPP {
    int majorVersionField = 0;
    int technicalVersionField = 0;
    int editorialVersionField = 0;
};

struct Supported3GPP2PosProtocolVersion {
    BitString revisionNumber = BitString::fromValue(0, 6);
    int pointReleaseNumber = 0;
    int internalEditLevel = 0;
};

// The flags rrlp, rrc and tia801 live in PosProtocol while their versions live here, so a full
// answer needs both structs. For lpp the flag and the version are both here, yet the flag can be
// true with no version given.
struct Ver2PosProtocolExtension {
    bool lpp = false;
    std::optional<PosProtocolVersion3GPP> posProtocolVersionRRLP;
    std::optional<PosProtocolVersion3GPP> posProtocolVersionRRC;
    std::optional<std::vector<Supported3GPP2PosProtocolVersion>> posProtocolVersionTIA801;
    std::optional<PosProtocolVersion3GPP> posProtocolVersionLPP;
};

struct PosProtocol {
    bool tia801 = false;
    bool rrlp = false;
    bool rrc = false;
    std::optional<Ver2PosProtocolExtension> ver2PosProtocolExtension;
};

struct ServicesSupported {
    bool periodicTrigger = false;
    bool areaEventTrigger = false;
};

struct GeoAreaShapesSupported {
    bool ellipticalArea = false;
    bool polygonArea = false;
};

struct EventTriggerCapabilities {
    GeoAreaShapesSupported geoAreaShapesSupported;
    // When one of these limits is absent, the number is unstated. Do not replace it with 0, which
    // would read as no support.
    std::optional<int> maxNumGeoAreaSupported;
    std::optional<int> maxAreaIdListSupported;
    std::optional<int> maxAreaIdSupportedPerList;
};

// The counts start at 1, not 0, so a default object already states one session of each sort.
struct SessionCapabilities {
    int maxNumberTotalSessions = 1;
    int maxNumberPeriodicSessions = 1;
    int maxNumberTriggeredSessions = 1;
};

struct ServiceCapabilities {
    ServicesSupported servicesSupported;
    std::optional<ReportingCap> reportingCapabilities;
    std::optional<EventTriggerCapabilities> eventTriggerCapabilities;
    SessionCapabilities sessionCapabilities;
};

struct Ver2SETCapabilitiesExtension {
    std::optional<ServiceCapabilities> serviceCapabilities;
};

// Shared by several messages: SuplStart, SuplPosInit and SuplTriggeredStart hold it directly,
// while SuplAuthReq, SuplReport and the SUPL END extension hold it as optional. A change here
// therefore reaches all of them.
struct SETCapabilities {
    PosTechnology posTechnology;
    PrefMethod prefMethod = PrefMethod::noPreference;
    PosProtocol posProtocol;
    std::optional<Ver2SETCapabilitiesExtension> ver2SETCapabilitiesExtension;
};

// ---- SUPL START, RESPONSE ----

struct Ver2SuplStartExtension {
    std::optional<MultipleLocationIds> multipleLocationIds;
    std::optional<ThirdParty> thirdParty;
    std::optional<ApplicationID> applicationID;
    std::optional<Position> position;
};

struct SuplStart {
    SETCapabilities sETCapabilities;
    LocationId locationId;
    std::optional<QoP> qoP;
    std::optional<Ver2SuplStartExtension> ver2SuplStartExtension;
};

// Both keys exist at their full widths, 128 and 256 bits, whatever the kind. Only the one that
// kind names has meaning, and changing kind neither clears nor converts the other.
struct SETAuthKey {
    enum class Kind { shortKey, longKey, unknown };
    Kind kind = Kind::shortKey;
    BitString shortKey = BitString::fromValue(0, 128);
    BitString longKey = BitString::fromValue(0, 256);
    UnknownAlternative unknown;
};

struct Ver2SuplResponseExtension {
    std::optional<SupportedNetworkInformation> supportedNetworkInformation;
    // The key, spctid and the lifetime are three separate optionals here, whereas SuplAuthResp
    // holds the first two directly. Code serving both messages must test for presence in this one.
    std::optional<BitString> sPCSETKey;  // 128 bits
    std::optional<SPCTID> spctid;
    std::optional<int> sPCSETKeylifetime;
    std::optional<Position> initialApproximateposition;
    std::optional<GNSSPosTechnology> gnssPosTechnology;
};

struct SuplResponse {
    PosMethod posMethod = PosMethod::agpsSETassisted;
    std::optional<SLPAddress> sLPAddress;
    std::optional<SETAuthKey> sETAuthKey;
    std::optional<BitString> keyIdentity4;  // 128 bits
    std::optional<Ver2SuplResponseExtension> ver2SuplResponseExtension;
};

// ---- SUPL POS INIT, POS ----

struct SatelliteInfoElement {
    int satId = 0;
    int iode = 0;
};

struct NavigationModel {
    int gpsWeek = 0;
    int gpsToe = 0;
    // A field of its own, not derived from satInfo: adding or removing entries there leaves this
    // number as it was.
    int nsat = 0;
    int toeLimit = 0;
    std::optional<std::vector<SatelliteInfoElement>> satInfo;
};

struct GanssRequestedCommonAssistanceDataList {
    bool ganssReferenceTime = false;
    bool ganssIonosphericModel = false;
    bool ganssAdditionalIonosphericModelForDataID00 = false;
    bool ganssAdditionalIonosphericModelForDataID11 = false;
    bool ganssEarthOrientationParameters = false;
};

struct SatellitesListRelatedData {
    int satId = 0;
    int iod = 0;
};

struct GanssNavigationModelData {
    int ganssWeek = 0;
    int ganssToe = 0;
    int tToeLimit = 0;
    std::optional<std::vector<SatellitesListRelatedData>> satellitesListRelatedDataList;
};

struct ReqDataBitAssistanceList {
    // Starts with a single bit, not zero bits, because a signals string has at least one. Its
    // width is again part of the value.
    BitString gnssSignals = BitString::fromValue(0, 1);
    int ganssDataBitInterval = 0;
    std::optional<std::vector<int>> ganssDataBitSatList;
};

struct GanssDataBits {
    int ganssTODmin = 0;
    ReqDataBitAssistanceList reqDataBitAssistanceList;
};

struct GanssAdditionalDataChoices {
    std::optional<int> orbitModelID;
    std::optional<int> clockModelID;
    std::optional<int> utcModelID;
    std::optional<int> almanacModelID;
};

struct ExtendedEphemeris {
    // Starts at 1, so a request built from defaults does not ask for a validity of zero.
    int validity = 1;
};

struct GPSTime {
    int gPSWeek = 0;
    int gPSTOWhour = 0;
};

// Order the two times by week first and hour second. Week 100, hour 167 comes just one hour before
// week 101, hour 0, since a week has 168 hours; comparing hours alone would reverse them.
struct ExtendedEphCheck {
    GPSTime beginTime;
    GPSTime endTime;
};

struct GANSSextEphTime {
    int gANSSday = 0;
    int gANSSTODhour = 0;
};

struct GanssExtendedEphCheck {
    GANSSextEphTime beginTime;
    GANSSextEphTime endTime;
};

// Requests take two forms here. A bool asks for data and needs no detail, while an optional both
// asks, by being present, and carries the details. Testing only the flags would miss the second
// form.
struct GanssReqGenericData {
    int ganssId = 0;
    std::optional<BitString> ganssSBASid;  // 3 bits
    bool ganssRealTimeIntegrity = false;
    std::optional<BitString> ganssDifferentialCorrection;  // 8 bits
    bool ganssAlmanac = false;
    std::optional<GanssNavigationModelData> ganssNavigationModelData;
    std::optional<BitString> ganssTimeModels;  // 16 bits
    bool ganssReferenceMeasurementInfo = false;
    std::optional<GanssDataBits> ganssDataBits;
    bool ganssUTCModel = false;
    std::optional<GanssAdditionalDataChoices> ganssAdditionalDataChoices;
    bool ganssAuxiliaryInformation = false;
    std::optional<ExtendedEphemeris> ganssExtendedEphemeris;
    std::optional<GanssExtendedEphCheck> ganssExtendedEphemerisCheck;
};

struct Ver2RequestedAssistDataExtension {
    std::optional<GanssRequestedCommonAssistanceDataList> ganssRequestedCommonAssistanceDataList;
    std::optional<std::vector<GanssReqGenericData>> ganssRequestedGenericAssistanceDataList;
    std::optional<ExtendedEphemeris> extendedEphemeris;
    std::optional<ExtendedEphCheck> extendedEphemerisCheck;
};

struct RequestedAssistData {
    bool almanacRequested = false;
    bool utcModelRequested = false;
    bool ionosphericModelRequested = false;
    bool dgpsCorrectionsRequested = false;
    bool referenceLocationRequested = false;
    bool referenceTimeRequested = false;
    bool acquisitionAssistanceRequested = false;
    bool realTimeIntegrityRequested = false;
    // Separate from navigationModelData: setting the flag does not create the data, and filling
    // the data does not raise the flag.
    bool navigationModelRequested = false;
    std::optional<NavigationModel> navigationModelData;
    std::optional<Ver2RequestedAssistDataExtension> ver2RequestedAssistDataExtension;
};

// The outer vector lists the payloads and each inner vector holds the octets of one. Joining them
// would lose the boundaries between payloads, which are recorded nowhere else in this struct.
struct Ver2PosPayLoadExtension {
    std::optional<std::vector<std::vector<uint8_t>>> lPPPayload;
    std::optional<std::vector<std::vector<uint8_t>>> tia801Payload;
};

struct PosPayLoad {
    enum class Kind { tia801payload, rrcPayload, rrlpPayload, ver2PosPayLoadExtension, unknown };
    Kind kind = Kind::rrlpPayload;
    // Three kinds share this one buffer, so the octets mean nothing without kind. Changing kind
    // alone would pass the same octets off as another protocol's message. For
    // ver2PosPayLoadExtension the data sits in the next member instead.
    std::vector<uint8_t> payload;  // the octets of tia801payload, rrcPayload or rrlpPayload
    Ver2PosPayLoadExtension ver2PosPayLoadExtension;
    UnknownAlternative unknown;
};

struct SuplPos {
    PosPayLoad posPayLoad;
    std::optional<Velocity> velocity;
};

struct SuplPosInit {
    SETCapabilities sETCapabilities;
    std::optional<RequestedAssistData> requestedAssistData;
    LocationId locationId;
    std::optional<Position> position;
    // Lets a first positioning payload travel inside the init message. A receiver that handles
    // SuplPos only as a message of its own would miss it.
    std::optional<SuplPos> suplpos;
    std::optional<BitString> ver;  // 64 bits
};

// ---- SUPL END, AUTH, NOTIFY, SET INIT ----

struct Ver2SuplEndExtension {
    std::optional<SETCapabilities> sETCapabilities;
};

struct SuplEnd {
    std::optional<Position> position;
    std::optional<StatusCode> statusCode;
    std::optional<BitString> ver;  // 64 bits
    std::optional<Ver2SuplEndExtension> ver2SuplEndExtension;
};

struct SuplAuthReq {
    std::optional<BitString> ver;
    std::optional<SETCapabilities> sETCapabilities;
};

struct SuplAuthResp {
    BitString sPCSETKey = BitString::fromValue(0, 128);
    SPCTID spctid;
    std::optional<int> sPCSETKeylifetime;
};

struct SuplNotify {
    Notification notification;
};

enum class NotificationResponse { allowed, notAllowed };

struct SuplNotifyResponse {
    std::optional<NotificationResponse> notificationResponse;
};

struct SuplSetInit {
    SETId targetSETID;
    std::optional<QoP> qoP;
    std::optional<ApplicationID> applicationID;
};

// ---- triggered sessions ----

struct PeriodicParams {
    int numberOfFixes = 1;
    int intervalBetweenFixes = 1;
    std::optional<int> startTime;
};

enum class AreaEventType { enteringArea, insideArea, outsideArea, leavingArea };

struct RepeatedReportingParams {
    int minimumIntervalTime = 1;
    int maximumNumberOfReports = 1;
};

// All the shapes are present as members, so reading the wrong one compiles and yields plausible
// defaults. Branch on kind first, and give unknown a branch of its own.
struct GeographicTargetArea {
    enum class Kind { circularArea, ellipticalArea, polygonArea, unknown };
    Kind kind = Kind::circularArea;
    CircularArea circularArea;
    EllipticalArea ellipticalArea;
    PolygonArea polygonArea;
    UnknownAlternative unknown;
};

// Each reference can be missing on its own. Keep a missing one apart from 0, which is a number in
// its own right.
struct GSMAreaId {
    std::optional<int> refMCC, refMNC, refLAC, refCI;
};
struct WCDMAAreaId {
    std::optional<int> refMCC, refMNC, refLAC;
    // Unsigned, unlike the int references beside it, so comparing it with a signed value brings in
    // a sign conversion.
    std::optional<uint32_t> refUC;
};
struct CDMAAreaId {
    std::optional<int> refSID, refNID, refBASEID;
};
struct HRPDAreaId {
    BitString refSECTORID = BitString::fromValue(0, 128);
};
struct UMBAreaId {
    std::optional<int> refMCC, refMNC;
    std::optional<BitString> refSECTORID;
};
struct LTEAreaId {
    std::optional<int> refMCC, refMNC;
    std::optional<BitString> refCI;  // 29 bits
};
struct WLANAreaId {
    BitString apMACAddress = BitString::fromValue(0, 48);
};
struct WimaxAreaId {
    // May be missing while bsIDLSB is held in any case. Treat the upper part as unstated then, not
    // as zero bits.
    std::optional<BitString> bsIDMSB;
    BitString bsIDLSB = BitString::fromValue(0, 24);
};

struct AreaId {
    enum class Kind {
        gSMAreaId,
        wCDMAAreaId,
        cDMAAreaId,
        hRPDAreaId,
        uMBAreaId,
        lTEAreaId,
        wLANAreaId,
        wiMAXAreaId,
        unknown
    };
    Kind kind = Kind::gSMAreaId;
    GSMAreaId gSMAreaId;
    WCDMAAreaId wCDMAAreaId;
    CDMAAreaId cDMAAreaId;
    HRPDAreaId hRPDAreaId;
    UMBAreaId uMBAreaId;
    LTEAreaId lTEAreaId;
    WLANAreaId wLANAreaId;
    WimaxAreaId wiMAXAreaId;
    UnknownAlternative unknown;
};

enum class AreaIdSetType { border, within };

struct AreaIdList {
    std::vector<AreaId> areaIdSet;
    std::optional<AreaIdSetType> areaIdSetType;
    // Plain numbers with no link to the areas in AreaEventParams, so check them against the size
    // of geographicTargetAreaList before using them to look up an entry.
    std::optional<std::vector<int>> geoAreaMappingList;
};

struct AreaEventParams {
    AreaEventType areaEventType = AreaEventType::enteringArea;
    bool locationEstimate = false;
    std::optional<RepeatedReportingParams> repeatedReportingParams;
    std::optional<int> startTime;
    std::optional<int> stopTime;
    std::optional<std::vector<GeographicTargetArea>> geographicTargetAreaList;
    std::optional<std::vector<AreaIdList>> areaIdLists;
};

struct TriggerParams {
    enum class Kind { periodicParams, areaEventParams, unknown };
    Kind kind = Kind::periodicParams;
    PeriodicParams periodicParams;
    AreaEventParams areaEventParams;
    UnknownAlternative unknown;
};

struct SuplTriggeredStart {
    SETCapabilities sETCapabilities;
    LocationId locationId;
    std::optional<BitString> ver;
    std::optional<QoP> qoP;
    std::optional<MultipleLocationIds> multipleLocationIds;
    std::optional<ThirdParty> thirdParty;
    std::optional<ApplicationID> applicationID;
    // Says the same thing as the kind inside triggerParams, but is stored apart. A sender must
    // keep them in step: areaEvent goes with areaEventParams, periodic with periodicParams.
    std::optional<TriggerType> triggerType;
    std::optional<TriggerParams> triggerParams;
    std::optional<Position> position;
    std::optional<ReportingCap> reportingCap;
    std::optional<CauseCode> causeCode;
};

// Numbering starts at 1, so a cast does not give the position in the list: batch casts to 3 but
// stands at position 2 counted from 0. PER codes an enumerated value by such a position, so the
// two must not be mixed.
enum class RepModee { realtime = 1, quasirealtime = 2, batch = 3 };

// The kind endofsession has no value member, as choosing it says everything. The two numbers hold
// 1 by default and matter only under their own kinds.
struct BatchRepConditions {
    enum class Kind { numInterval, numMinutes, endofsession, unknown };
    Kind kind = Kind::endofsession;
    int numInterval = 1;
    int numMinutes = 1;
    UnknownAlternative unknown;
};

struct BatchRepType {
    bool reportPosition = false;
    bool reportMeasurements = false;
    bool intermediateReports = false;
    // Three states: absent, false and true. Writing if (discardOldest) tests presence, so a
    // present false would pass; read the value with *discardOldest or value_or.
    std::optional<bool> discardOldest;
};

struct ReportingMode {
    RepModee repMode = RepModee::realtime;
    std::optional<BatchRepConditions> batchRepConditions;
    std::optional<BatchRepType> batchRepType;
};

struct SuplTriggeredResponse {
    PosMethod posMethod = PosMethod::agpsSETassisted;
    std::optional<TriggerParams> triggerParams;
    std::optional<SLPAddress> sLPAddress;
    std::optional<SupportedNetworkInformation> supportedNetworkInformation;
    std::optional<ReportingMode> reportingMode;
    std::optional<BitString> sPCSETKey;
    std::optional<SPCTID> spctid;
    std::optional<int> sPCSETKeylifetime;
    std::optional<GNSSPosTechnology> gnssPosTechnology;
};

struct SuplTriggeredStop {
    std::optional<StatusCode> statusCode;
};

// ---- SUPL REPORT ----

struct SessionInformation {
    SessionID sessionID;
};

struct GANSSSignalsDescription {
    int ganssId = 0;
    BitString gANSSSignals = BitString::fromValue(0, 1);
};

struct PositionData {
    Position position;
    std::optional<PosMethod> posMethod;
    std::optional<GNSSPosTechnology> gnssPosTechnology;
    std::optional<std::vector<GANSSSignalsDescription>> ganssSignalsInfo;
};

// No name has the value 0, so a zero-initialised ResultCode would match none of them. As positions
// count from 0, other has the value 7 but position 6.
enum class ResultCode {
    outofradiocoverage = 1,
    noposition = 2,
    nomeasurement = 3,
    nopositionnomeasurement = 4,
    outofmemory = 5,
    outofmemoryintermediatereporting = 6,
    other = 7,
};

// Text for an absolute time and a number for a relative one, so the two cannot be compared
// directly. Unlike the other choices here, this one has no unknown kind.
struct TimeStamp {
    enum class Kind { absoluteTime, relativeTime };
    Kind kind = Kind::absoluteTime;
    std::string absoluteTime;
    int relativeTime = 0;
};

// All parts are optional, so a report entry may carry a resultCode and no position. Check
// positionData before reading it.
struct ReportData {
    std::optional<PositionData> positionData;
    std::optional<MultipleLocationIds> multipleLocationIds;
    std::optional<ResultCode> resultCode;
    std::optional<TimeStamp> timestamp;
};

struct SuplReport {
    std::optional<std::vector<SessionInformation>> sessionList;
    std::optional<SETCapabilities> sETCapabilities;
    std::optional<std::vector<ReportData>> reportDataList;
    std::optional<BitString> ver;
    // A NULL has no content, so its presence is the whole message and a bool is enough: true means
    // the element is there, false that it is left out.
    bool moreComponents = false;  // the optional NULL
};

// ---- the PDU ----

struct UlpMessage {
    // The names match the members below one for one. A new message needs an entry here and a
    // member there, and code that switches on kind needs a new case.
    enum class Kind {
        msSUPLINIT,
        msSUPLSTART,
        msSUPLRESPONSE,
        msSUPLPOSINIT,
        msSUPLPOS,
        msSUPLEND,
        msSUPLAUTHREQ,
        msSUPLAUTHRESP,
        msSUPLTRIGGEREDSTART,
        msSUPLTRIGGEREDRESPONSE,
        msSUPLTRIGGEREDSTOP,
        msSUPLNOTIFY,
        msSUPLNOTIFYRESPONSE,
        msSUPLSETINIT,
        msSUPLREPORT,
        unknown,
    };
    // Filling a member does not select it: with msSUPLSTART filled and kind left alone, the object
    // still stands for a SUPL END with no fields. Since the messages are ordinary members and not
    // a union, the object is large and copying it copies them all; pass it by reference.
    Kind kind = Kind::msSUPLEND;
    SuplInit msSUPLINIT;
    SuplStart msSUPLSTART;
    SuplResponse msSUPLRESPONSE;
    SuplPosInit msSUPLPOSINIT;
    SuplPos msSUPLPOS;
    SuplEnd msSUPLEND;
    SuplAuthReq msSUPLAUTHREQ;
    SuplAuthResp msSUPLAUTHRESP;
    SuplTriggeredStart msSUPLTRIGGEREDSTART;
    SuplTriggeredResponse msSUPLTRIGGEREDRESPONSE;
    SuplTriggeredStop msSUPLTRIGGEREDSTOP;
    SuplNotify msSUPLNOTIFY;
    SuplNotifyResponse msSUPLNOTIFYRESPONSE;
    SuplSetInit msSUPLSETINIT;
    SuplReport msSUPLREPORT;
    UnknownAlternative unknown;
};

struct UlpPdu {
    // The encoder writes this number as it stands, and setUlpLength later changes the encoded
    // octets but not this field. For 300 octets it writes 0x01, 0x2C. An int can hold more than
    // two octets can tell, so 65535 is the limit.
    int length = 0;  // the whole encoded PDU in octets
    Version version;
    SessionID sessionID;
    UlpMessage message;
};

}  // namespace velmora::ulp
