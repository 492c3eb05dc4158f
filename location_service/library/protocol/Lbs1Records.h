/*
 * Models a whole LBS1 frame as a tree of plain structs rooted in LbsPdu, whose LbsMessage selects
 * the cell upload, the request, the response or the end. Nothing here is a union: alternatives
 * that were not chosen and components that are absent keep their members, so a reader has to look
 * at t or the mask before the value. Fresh objects are empty, with masks and counts of zero and
 * null pointers. No struct has a destructor, so a copy shares its chains with the original, and
 * whoever took them from the heap must give them back.
 */
#pragma once

#include <cstdint>

// The LBS1 records that the cell and WLAN databases and their managers read
// and write, in the codec's record form: a presence mask per SEQUENCE with
// optional components (bit 0 the first optional component), the alternative
// number (1-based) beside a CHOICE, integers in the smallest type that holds
// their range. Lists are a count and a chain of elements; the decoder takes
// elements, character strings and variable octet strings from its context's
// heap. Lists that stream to or from a database hold only their count.
namespace lbs1 {

// Values of extensible enumerations that arrive as an extension value.
inline constexpr uint32_t kUnknownEnumerated = 0x7FFFFFFFu;

// OCTET STRING of fixed size, held inline with its length.
template <uint32_t N>
struct FixedOctets {
    // The same size as a compile-time constant; numocts starts out equal to it, so a fresh value
    // already states its full length.
    static constexpr uint32_t kSize = N;
    uint32_t numocts = N;
    uint8_t data[N] = {};
};

// OCTET STRING of variable size; a decoded one points into the heap.
struct Octets {
    // Both members change together: a null data goes with a count of zero. A copy points to the
    // same octets.
    uint32_t numocts = 0;
    uint8_t* data = nullptr;
};

// Latitude and longitude have no bit and are part of each Location. An altitude of 0 counts as a
// height only when bit 0 is set; a mask of 3 says that both altitude and uncertainty are given.
struct Location {
    static constexpr uint8_t kAltitudePresent = 1u << 0;
    static constexpr uint8_t kUncertaintyPresent = 1u << 1;
    uint8_t present = 0;
    int32_t latitude = 0;
    int32_t longitude = 0;
    int16_t altitude = 0;
    uint8_t uncertainty = 0;
};

struct ReferenceTime {
    uint16_t gpsWeekNumber = 0;
    // A week has 604,800,000 milliseconds, far beyond 16 bits, hence the wider type than the week
    // number's.
    uint32_t gpsTimeOfWeekMs = 0;
};

// The mask here covers avrgFactor and uploadState only. The nested location brings its own mask,
// so an absent altitude shows in location.present and not in this one.
struct PositionRecord {
    static constexpr uint8_t kAvrgFactorPresent = 1u << 0;
    static constexpr uint8_t kUploadStatePresent = 1u << 1;
    uint8_t present = 0;
    ReferenceTime time;
    uint32_t method = 0;
    Location location;
    uint8_t avrgFactor = 0;
    uint32_t uploadState = 0;
};

// Serving-cell description.

struct NMRelement {
    NMRelement* next = nullptr;
    uint16_t aRFCN = 0;
    uint8_t bSIC = 0;
    uint8_t rxLev = 0;
};

// Nothing ties count to the chain: code that links an element must also raise count, and the last
// element's next must stay null.
struct NMRList {
    uint32_t count = 0;
    NMRelement* first = nullptr;
};

// The four ref fields are mandatory. A tA of 0 is a value of its own, so only bit 1 tells it from
// a missing one.
struct GsmCellInformation {
    static constexpr uint8_t kNmrPresent = 1u << 0;
    static constexpr uint8_t kTaPresent = 1u << 1;
    uint8_t present = 0;
    uint16_t refMCC = 0;
    uint16_t refMNC = 0;
    uint16_t refLAC = 0;
    uint16_t refCI = 0;
    NMRList nMR;
    uint8_t tA = 0;
};

// With t at kFdd, uarfcn_DL is mandatory and fddPresent tells whether uarfcn_UL is there; with
// kTdd only uarfcn_Nt counts and fddPresent has no meaning.
struct FrequencyInfo {
    static constexpr uint32_t kFdd = 1;
    static constexpr uint32_t kTdd = 2;
    static constexpr uint8_t kUarfcnUlPresent = 1u << 0;
    uint32_t t = 0;
    uint8_t fddPresent = 0;
    uint16_t uarfcn_UL = 0;
    uint16_t uarfcn_DL = 0;
    uint16_t uarfcn_Nt = 0;
};

// Two masks work here: present covers cellIdentity, modePresent the fields of the chosen mode. The
// modes reuse the same bits, so mode must be read first. A modePresent of 5 means cpich_Ec_N0 and
// pathloss under FDD, but proposedTGSN and pathloss under TDD.
struct CellMeasuredResults {
    static constexpr uint8_t kCellIdentityPresent = 1u << 0;
    static constexpr uint32_t kFdd = 1;
    static constexpr uint32_t kTdd = 2;
    // FDD presence.
    static constexpr uint8_t kEcN0Present = 1u << 0;
    static constexpr uint8_t kRscpPresent = 1u << 1;
    static constexpr uint8_t kPathlossPresent = 1u << 2;
    // TDD presence.
    static constexpr uint8_t kTgsnPresent = 1u << 0;
    static constexpr uint8_t kTddRscpPresent = 1u << 1;
    static constexpr uint8_t kTddPathlossPresent = 1u << 2;
    static constexpr uint8_t kIscpPresent = 1u << 3;
    static constexpr uint32_t kMaxIscp = 14;

    CellMeasuredResults* next = nullptr;
    uint8_t present = 0;
    uint32_t cellIdentity = 0;
    uint32_t mode = 0;
    uint8_t modePresent = 0;
    // FDD
    uint16_t primaryScramblingCode = 0;
    uint8_t cpich_Ec_N0 = 0;
    uint8_t cpich_RSCP = 0;
    uint8_t pathloss = 0;
    // TDD
    uint8_t cellParametersID = 0;
    uint8_t proposedTGSN = 0;
    uint8_t primaryCCPCH_RSCP = 0;
    // Number of filled entries in timeslotIscp, which lies inline; it must not pass kMaxIscp, and
    // it counts only under TDD with kIscpPresent set.
    uint8_t timeslotIscpCount = 0;
    uint8_t timeslotIscp[kMaxIscp] = {};
};

struct CellMeasuredResultsList {
    uint32_t count = 0;
    CellMeasuredResults* first = nullptr;
};

// A list within a list: each element owns a chain of cells. Code that frees elements one by one
// must walk the inner chain as well, or the heap's live count does not come down to zero.
struct MeasuredResults {
    static constexpr uint8_t kFrequencyInfoPresent = 1u << 0;
    static constexpr uint8_t kCarrierRssiPresent = 1u << 1;
    static constexpr uint8_t kCellListPresent = 1u << 2;
    MeasuredResults* next = nullptr;
    uint8_t present = 0;
    FrequencyInfo frequencyInfo;
    uint8_t utra_CarrierRSSI = 0;
    CellMeasuredResultsList cellMeasuredResultsList;
};

struct MeasuredResultsList {
    uint32_t count = 0;
    MeasuredResults* first = nullptr;
};

// refUC has 32 bits where the GSM refCI has 16, so the two identities cannot share a field without
// loss.
struct WcdmaCellInformation {
    static constexpr uint8_t kFrequencyInfoPresent = 1u << 0;
    static constexpr uint8_t kPscPresent = 1u << 1;
    static constexpr uint8_t kMeasuredResultsPresent = 1u << 2;
    uint8_t present = 0;
    uint16_t refMCC = 0;
    uint16_t refMNC = 0;
    uint32_t refUC = 0;
    FrequencyInfo frequencyInfo;
    uint16_t primaryScramblingCode = 0;
    MeasuredResultsList measuredResultsList;
};

// A fresh t of 0 names no alternative, so the writer must set it along with the matching member;
// filling gsmCell alone selects nothing.
struct CellInfo {
    static constexpr uint32_t kGsmCell = 1;
    static constexpr uint32_t kWcdmaCell = 2;
    uint32_t t = 0;
    GsmCellInformation gsmCell;
    WcdmaCellInformation wcdmaCell;
};

// Besides next, the only parts outside the struct are the chains below cell: nMR for GSM, and
// measuredResultsList with its inner cell lists for WCDMA.
struct LearnedCell {
    LearnedCell* next = nullptr;
    CellInfo cell;
    PositionRecord position;
};

// Downloaded cells.

struct AntennaInfo {
    static constexpr uint8_t kAzimuthPresent = 1u << 0;
    static constexpr uint8_t kBeamWidthPresent = 1u << 1;
    static constexpr uint8_t kAntAglPresent = 1u << 2;
    static constexpr uint8_t kExtraPresent = 1u << 3;
    uint8_t present = 0;
    uint8_t azimuth = 0;
    uint8_t beam_width = 0;
    uint8_t ant_agl = 0;
    uint8_t antennaExtra = 0;
};

struct GsmGlobalCellId {
    uint16_t mcc = 0;
    uint16_t mnc = 0;
    uint16_t lac = 0;
    uint16_t ci = 0;
};

struct GsmRadio {
    uint16_t aRFCN = 0;
    uint8_t bSIC = 0;
};

// The two identities have separate bits, so a record can hold either, both or neither; code that
// looks a cell up by its global identity must test bit 0 first.
struct GsmCellId {
    static constexpr uint8_t kGlobalIdPresent = 1u << 0;
    static constexpr uint8_t kRadioPresent = 1u << 1;
    uint8_t present = 0;
    GsmGlobalCellId gsmGlobalId;
    GsmRadio gsmRadio;
};

// kAntennaPresent says that the antenna block exists, and antenna.present then says which of its
// fields do; both have to be tested. txPower is signed and may be negative.
struct GsmCellParams {
    static constexpr uint8_t kAntennaPresent = 1u << 0;
    static constexpr uint8_t kRxLevPresent = 1u << 1;
    static constexpr uint8_t kTxPowerPresent = 1u << 2;
    uint8_t present = 0;
    AntennaInfo antenna;
    uint8_t rxLev = 0;
    int8_t txPower = 0;
};

struct GsmCellRecord {
    static constexpr uint8_t kParamsPresent = 1u << 0;
    uint8_t present = 0;
    GsmCellId cellId;
    GsmCellParams gsmCellParams;
    Location location;
};

struct WcdmaGlobalCellId {
    uint16_t mcc = 0;
    uint16_t mnc = 0;
    uint32_t refUC = 0;
};

struct WcdmaCellId {
    static constexpr uint8_t kGlobalIdPresent = 1u << 0;
    static constexpr uint8_t kPscPresent = 1u << 1;
    uint8_t present = 0;
    WcdmaGlobalCellId wcdmaGlobalId;
    uint16_t primaryScramblingCode = 0;
};

// The bits are not those of GsmCellParams: a mask of 4 means txPower there but rscp here, where
// txPower is bit 3. A mask must not be carried from one type to the other.
struct WcdmaCellParams {
    static constexpr uint8_t kAntennaPresent = 1u << 0;
    static constexpr uint8_t kUarfcnDlPresent = 1u << 1;
    static constexpr uint8_t kRscpPresent = 1u << 2;
    static constexpr uint8_t kTxPowerPresent = 1u << 3;
    uint8_t present = 0;
    AntennaInfo antenna;
    uint16_t uarfcn_DL = 0;
    uint8_t rscp = 0;
    int8_t txPower = 0;
};

struct WcdmaCellRecord {
    static constexpr uint8_t kParamsPresent = 1u << 0;
    uint8_t present = 0;
    WcdmaCellId cellId;
    WcdmaCellParams wcdmaCellParams;
    Location location;
};

// Apart from next, the record holds no pointers, so a plain copy takes all of a cell's data with
// it.
struct CellRecord {
    static constexpr uint32_t kGsmCellRecord = 1;
    CellRecord* next = nullptr;
    static constexpr uint32_t kWcdmaCellRecord = 2;
    uint32_t t = 0;
    GsmCellRecord gsmCellRecord;
    WcdmaCellRecord wcdmaCellRecord;
};

// WLAN access points.

struct WlanAp {
    static constexpr uint8_t kApRssiPresent = 1u << 0;
    static constexpr uint32_t kMacBits = 48;
    WlanAp* next = nullptr;
    uint8_t present = 0;
    // The BIT STRING (SIZE (48)): its bit count and the six octets.
    uint32_t macBits = kMacBits;
    uint8_t mac[6] = {};
    // Signed, and 0 by default; without kApRssiPresent that zero is no measurement.
    int8_t apRssi = 0;
};

struct WlanRecord {
    WlanAp ap;
    Location location;
};

// Lists. CellArray elements live in memory only when decoded (an upload
// streams them from the RIL manager); CellRecordList elements only when
// encoded (a download streams them into the cell database); a WlanArray
// always streams.

struct CellArray {
    static constexpr uint32_t kMax = 2048;
    uint32_t count = 0;
    LearnedCell* first = nullptr;
};

struct CellRecordList {
    static constexpr uint32_t kMax = 2048;
    uint32_t count = 0;
    CellRecord* first = nullptr;
};

// There is no first because elements pass one at a time through EncodeWlanRecord or
// DecodeWlanRecord. The count has to match what the manager codes; kLbs1StatusCountMismatch stands
// for a difference.
struct WlanArray {
    static constexpr uint32_t kMax = 4096;
    uint32_t count = 0;
};

struct WlanMeasurements {
    static constexpr uint32_t kMax = 64;
    uint32_t count = 0;
    WlanAp* first = nullptr;
};

// Envelope.

struct LbsVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t micro = 0;
};

struct DeviceId {
    FixedOctets<8> imsi;
    FixedOctets<8> imei;
};

struct SetSessionId {
    static constexpr uint8_t kSetIdPresent = 1u << 0;
    uint8_t present = 0;
    uint8_t sessionNumber = 0;
    FixedOctets<8> setId;
};

struct IpAddress {
    static constexpr uint32_t kIpv4 = 1;
    static constexpr uint32_t kIpv6 = 2;
    uint32_t t = 0;
    FixedOctets<4> ipv4Address;
    FixedOctets<16> ipv6Address;
};

// A choice within a choice: kIpAddress leads to ipAddress, which has its own t to set. With t at 1
// and ipAddress.t at 2, the address is the 16 octets of ipv6Address; with t at 2, only fqdn
// counts.
struct ServerAddress {
    static constexpr uint32_t kIpAddress = 1;
    static constexpr uint32_t kFqdn = 2;
    uint32_t t = 0;
    IpAddress ipAddress;
    // A NUL-terminated host name; a decoded one lives in the heap.
    const char* fqdn = nullptr;
};

struct ServerSessionId {
    FixedOctets<4> sessionId;
    ServerAddress serverAddress;
};

// The client's part and the server's part come and go separately: a mask of 1 holds setSessionId
// alone, 3 holds both.
struct SessionId {
    static constexpr uint8_t kSetSessionIdPresent = 1u << 0;
    static constexpr uint8_t kServerSessionIdPresent = 1u << 1;
    uint8_t present = 0;
    SetSessionId setSessionId;
    ServerSessionId serverSessionId;
};

struct LbsHeader {
    static constexpr uint8_t kDeviceIdPresent = 1u << 0;
    static constexpr uint8_t kSessionIdPresent = 1u << 1;
    uint8_t present = 0;
    DeviceId deviceId;
    SessionId sessionId;
};

enum ErrorCode : uint32_t {
    kErrorUnspecified = 0,
    kErrorSystemFailure = 1,
    kErrorUnexpectedMessage = 2,
    kErrorProtocolError = 3,
    kErrorDataMissing = 4,
    kErrorUnexpectedDataValue = 5,
};

// Code 0 is kErrorUnspecified, a real error, so only the mask tells an end without a code. The
// field is a plain uint32_t so that it can also hold kUnknownEnumerated.
struct LbsEnd {
    static constexpr uint8_t kErrorCodePresent = 1u << 0;
    uint8_t present = 0;
    uint32_t errorCode = 0;
};

// Assistance-data request.

struct XeoRequest {
    // The values the client sends: the ephemeris format for seven days.
    static constexpr uint32_t kFormatEph = 0;
    static constexpr uint32_t kFormatRaw = 1;
    static constexpr uint32_t kDuration2Days = 0;
    static constexpr uint32_t kDuration7Days = 1;
    static constexpr uint32_t kDuration10Days = 2;
    uint32_t xeoFormat = 0;
    // Holds the enumeration value and not a number of days: seven days is 1. The default of 0
    // means two days, so a longer span must be set explicitly.
    uint32_t xeoDuration = 0;
};

struct SatInfoElement {
    SatInfoElement* next = nullptr;
    uint8_t satId = 0;
    uint8_t iODE = 0;
};

struct SatInfoList {
    uint32_t count = 0;
    SatInfoElement* first = nullptr;
};

// Only satInfo is optional. The length of its chain is satInfo.count, a field apart from nSAT.
struct NavModelParams {
    static constexpr uint8_t kSatInfoPresent = 1u << 0;
    uint8_t present = 0;
    uint16_t gpsWeek = 0;
    uint8_t gpsToe = 0;
    uint8_t nSAT = 0;
    uint8_t toeLimit = 0;
    SatInfoList satInfo;
};

struct NavigationModelRequest {
    static constexpr uint32_t kSelectionAll = 0;
    static constexpr uint32_t kSelectionInView = 1;
    uint32_t satelliteSelection = 0;
    NavModelParams navModelParams;
};

// Three lists with different homes: cellArray and wlanArray hold counts for elements streamed on
// upload, while wlanMeasurements has its own chain of at most 64 in memory. A mask of 0x28 asks
// for cellArray and wlanMeasurements.
struct NeighborsCellsRequest {
    static constexpr uint8_t kLocationPresent = 1u << 0;
    static constexpr uint8_t kMemoryCellsPresent = 1u << 1;
    static constexpr uint8_t kMemoryWlansPresent = 1u << 2;
    static constexpr uint8_t kCellArrayPresent = 1u << 3;
    static constexpr uint8_t kWlanArrayPresent = 1u << 4;
    static constexpr uint8_t kWlanMeasurementsPresent = 1u << 5;
    uint8_t present = 0;
    Location location;
    uint32_t memoryCells = 0;
    uint32_t memoryWlans = 0;
    CellArray cellArray;
    WlanArray wlanArray;
    WlanMeasurements wlanMeasurements;
};

// The two requested flags are mandatory and lie outside the mask. A request for XEO data alone has
// a mask of 4 and leaves both flags at 0.
struct LbsAdReq {
    static constexpr uint8_t kCellInfoPresent = 1u << 0;
    static constexpr uint8_t kNeighborsPresent = 1u << 1;
    static constexpr uint8_t kXeoRequestPresent = 1u << 2;
    static constexpr uint8_t kNavigationModelPresent = 1u << 3;
    static constexpr uint8_t kAgnssRequestPresent = 1u << 4;
    uint8_t present = 0;
    uint8_t referenceLocationRequested = 0;
    uint8_t referenceTimeRequested = 0;
    CellInfo cellInfo;
    NeighborsCellsRequest neighborsCellsRequest;
    XeoRequest xeoRequest;
    NavigationModelRequest navigationModelRequest;
    Octets agnssRequest;
};

// Assistance-data response.

struct EphemerisSubframe1Reserved {
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
    uint32_t reserved3 = 0;
    uint16_t reserved4 = 0;
};

// There is no mask, since each field is mandatory. All are integers, so scaling to physical units
// is left to the reader, and the signed types must be kept when values are copied on.
struct UncompressedEphemeris {
    uint8_t ephemCodeOnL2 = 0;
    uint8_t ephemURA = 0;
    uint8_t ephemSVhealth = 0;
    uint16_t ephemIODC = 0;
    uint8_t ephemL2Pflag = 0;
    EphemerisSubframe1Reserved ephemSF1Rsvd;
    int8_t ephemTgd = 0;
    uint16_t ephemToc = 0;
    int8_t ephemAF2 = 0;
    int16_t ephemAF1 = 0;
    int32_t ephemAF0 = 0;
    int16_t ephemCrs = 0;
    int16_t ephemDeltaN = 0;
    int32_t ephemM0 = 0;
    int16_t ephemCuc = 0;
    uint32_t ephemE = 0;
    int16_t ephemCus = 0;
    uint32_t ephemAPowerHalf = 0;
    uint16_t ephemToe = 0;
    uint8_t ephemFitFlag = 0;
    uint8_t ephemAODA = 0;
    int16_t ephemCic = 0;
    int32_t ephemOmegaA0 = 0;
    int16_t ephemCis = 0;
    int32_t ephemI0 = 0;
    int16_t ephemCrc = 0;
    int32_t ephemW = 0;
    int32_t ephemOmegaADot = 0;
    int16_t ephemIDot = 0;
};

// Alternatives 1 and 3 have the same type but separate members, so t decides which one to read.
// Alternative 2 has no member: it carries no ephemeris.
struct SatStatus {
    static constexpr uint32_t kNewSatelliteAndModelUC = 1;
    static constexpr uint32_t kOldSatelliteAndModel = 2;
    static constexpr uint32_t kNewNaviModelUC = 3;
    // Alternatives from 4 on arrive as extensions and carry nothing.
    uint32_t t = 0;
    UncompressedEphemeris newSatelliteAndModelUC;
    UncompressedEphemeris newNaviModelUC;
};

struct NavModelElement {
    NavModelElement* next = nullptr;
    uint8_t satelliteID = 0;
    SatStatus satStatus;
};

struct NavModelList {
    static constexpr uint32_t kMax = 64;
    uint32_t count = 0;
    NavModelElement* first = nullptr;
};

struct NavigationModelData {
    static constexpr uint32_t kSystemGps = 0;
    static constexpr uint32_t kSystemGpsXeo = 1;
    uint32_t navSystem = 0;
    NavModelList navModelList;
};

// The data lies inline, so each element takes its full size however few octets arrive. With 64-bit
// pointers that is 8208 bytes: three fit in a 32768-byte heap chunk, and a list of eight needs
// three chunks.
struct XeoFrame {
    static constexpr uint32_t kMaxData = 8192;
    XeoFrame* next = nullptr;
    uint8_t xeoFrame = 0;
    // Only this many octets of data are part of the frame; it must not pass kMaxData.
    uint32_t numocts = 0;
    uint8_t data[kMaxData] = {};
};

struct XeoFrameList {
    static constexpr uint32_t kMax = 8;
    uint32_t count = 0;
    XeoFrame* first = nullptr;
};

// The total may be far larger than the list: at eight frames a message, a set of 128 takes at
// least 16 messages.
struct XeoData {
    static constexpr uint32_t kMaxTotalFrames = 128;
    uint8_t xeoTotalFrames = 0;
    XeoFrameList xeoFrames;
};

struct Neighbors {
    static constexpr uint8_t kCellsPresent = 1u << 0;
    static constexpr uint8_t kWlansPresent = 1u << 1;
    uint8_t present = 0;
    // After a download a count of 200 can stand beside a null first, so a loop has to follow the
    // chain and not the count.
    CellRecordList cells;
    WlanArray wlans;
};

// The bits are laid out differently from LbsAdReq: neighbors is bit 0 here and bit 1 there, so a
// response mask cannot be derived from the request's.
struct LbsAdRsp {
    static constexpr uint8_t kNeighborsPresent = 1u << 0;
    static constexpr uint8_t kReferenceLocationPresent = 1u << 1;
    static constexpr uint8_t kReferenceTimePresent = 1u << 2;
    static constexpr uint8_t kNavigationModelPresent = 1u << 3;
    static constexpr uint8_t kXeoDataPresent = 1u << 4;
    static constexpr uint8_t kAgnssResponsePresent = 1u << 5;
    uint8_t present = 0;
    uint8_t more = 0;
    Neighbors neighbors;
    Location referenceLocation;
    ReferenceTime referenceTime;
    NavigationModelData navigationModel;
    XeoData xeoData;
    Octets agnssResponse;
};

// The message and the frame.

struct LbsMessage {
    static constexpr uint32_t kLbsCells = 1;
    static constexpr uint32_t kLbsAdReq = 2;
    static constexpr uint32_t kLbsAdRsp = 3;
    static constexpr uint32_t kLbsEnd = 4;
    // Has no member below, so t alone makes up the message.
    static constexpr uint32_t kLbsAck = 5;
    // Alternatives from 6 on arrive as extensions this client does not know.
    uint32_t t = 0;
    CellArray lbsCells;
    LbsAdReq lbsAdReq;
    LbsAdRsp lbsAdRsp;
    LbsEnd lbsEnd;
};

struct LbsPdu {
    // Sixteen bits, so a frame can state at most 65535 bytes.
    uint16_t length = 0;
    LbsVersion version;
    LbsHeader header;
    LbsMessage message;
};

}  // namespace lbs1
