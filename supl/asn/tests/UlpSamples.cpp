/*
 * Builds the fixed ULP messages that the tests encode, decode and compare. A message builder
 * usually picks a UlpMessage kind, fills the member that belongs to that kind and hands the
 * message to pdu(), which adds the version and the session id. Other builders start from a
 * finished PDU and change parts of it, so an edit to a basic sample also reaches the richer ones.
 * The small samples for sessions, capabilities, cells and positions are reused across messages.
 * Everything is returned by value and no state is shared, so a test may alter its copy freely.
 */
#include "supl/asn/tests/UlpSamples.h"

namespace velmora::ulp::testing {

namespace {

// Gives the PLMN digit lists an explicit std::vector<int> type. Digits keep their order and their
// leading zeros, so {0, 2, 6} stays three digits long.
std::vector<int> digits(std::initializer_list<int> list) {
    return std::vector<int>(list);
}

// The eight octets fill the 64 bits exactly, with 0x01 first. No two octets are equal, so a
// reversed or shifted bit string shows up in a comparison.
BitString verBits() {
    return BitString::fromBytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, 64);
}

}  // namespace

// Leaves slpSessionID unset, which is the state of a session before the SLP has given its half.
SessionID setSideSessionId() {
    SessionID id;
    SetSessionID set;
    set.sessionId = kSetSessionNumber;
    set.setId.kind = SETId::Kind::imsi;
    set.setId.imsi = {0x62, 0x02, 0x10, 0x32, 0x54, 0x76, 0x98, 0xF0};
    id.setSessionID = set;
    return id;
}

// Extends setSideSessionId() instead of repeating it, so the SET half is identical in messages
// with one half and messages with both.
SessionID fullSessionId() {
    SessionID id = setSideSessionId();
    SlpSessionID slp;
    slp.sessionID = {0xDE, 0xAD, 0xBE, 0xEF};
    slp.slpId.kind = SLPAddress::Kind::fqdn;
    slp.slpId.fqdn = "supl.example-slp.net";
    id.slpSessionID = slp;
    return id;
}

// Fills the optional version 2 extensions as well as the basic fields.
// suplStartWithEveryCellKind() later dereferences both extensions and the service capabilities
// without a check, so these must stay set here.
SETCapabilities version2Capabilities() {
    SETCapabilities caps;
    caps.posTechnology.agpsSETassisted = true;
    caps.posTechnology.agpsSETBased = true;
    caps.posTechnology.autonomousGPS = true;
    caps.posTechnology.ecid = true;
    caps.prefMethod = PrefMethod::noPreference;
    caps.posProtocol.rrlp = true;
    // The extension is built as a local and copied in once complete; a change made to the local
    // after that assignment would not reach the result.
    Ver2PosProtocolExtension protocol;
    protocol.lpp = false;
    protocol.posProtocolVersionRRLP = PosProtocolVersion3GPP{8, 3, 0};
    caps.posProtocol.ver2PosProtocolExtension = protocol;
    ServiceCapabilities services;
    // The two triggers get opposite values, as do the elliptical and polygon shapes below, so a
    // codec that swaps neighbouring flags gives a different result.
    services.servicesSupported.periodicTrigger = false;
    services.servicesSupported.areaEventTrigger = true;
    EventTriggerCapabilities events;
    events.geoAreaShapesSupported.ellipticalArea = true;
    events.geoAreaShapesSupported.polygonArea = false;
    events.maxNumGeoAreaSupported = 32;
    events.maxAreaIdListSupported = 32;
    events.maxAreaIdSupportedPerList = 256;
    services.eventTriggerCapabilities = events;
    services.sessionCapabilities = SessionCapabilities{32, 32, 32};
    // The services go in last, after the event trigger and session capabilities have been added to
    // them, because the extension is built from the local as it stands at this point.
    caps.ver2SETCapabilitiesExtension = Ver2SETCapabilitiesExtension{services};
    return caps;
}

LocationId gsmLocation() {
    LocationId id;
    id.cellInfo.kind = CellInfo::Kind::gsmCell;
    id.cellInfo.gsmCell.refMCC = 262;
    id.cellInfo.gsmCell.refMNC = 1;
    id.cellInfo.gsmCell.refLAC = 0x1A2B;
    id.cellInfo.gsmCell.refCI = 0x3C4D;
    // The second neighbour goes to the edges: 1023 and 63 are the largest values of 10 and 6 bits,
    // and 0 is the smallest. The first holds ordinary values.
    id.cellInfo.gsmCell.nmr = std::vector<NMRelement>{{100, 12, 40}, {1023, 63, 0}};
    id.cellInfo.gsmCell.ta = 3;
    id.status = Status::current;
    return id;
}

// An LTE cell sits two choices deep, so both kinds must be set: the outer one selects the version
// 2 extension and the inner one selects the LTE cell within it.
LocationId lteLocation() {
    LocationId id;
    id.cellInfo.kind = CellInfo::Kind::ver2CellInfoExtension;
    id.cellInfo.ver2CellInfoExtension.kind = Ver2CellInfoExtension::Kind::lteCell;
    // A reference into id, so the assignments below fill the returned object directly.
    LteCellInformation& lte = id.cellInfo.ver2CellInfoExtension.lteCell;
    lte.cellGlobalIdEUTRA.plmnIdentity.mcc = digits({3, 1, 0});
    lte.cellGlobalIdEUTRA.plmnIdentity.mnc = digits({0, 2, 6});
    // 19088743 is 0x1234567, seven hex digits, which take up the 28 bits exactly with a leading
    // zero bit.
    lte.cellGlobalIdEUTRA.cellIdentity = BitString::fromValue(19088743, 28);
    lte.physCellId = 301;
    lte.trackingAreaCode = BitString::fromValue(0x1234, 16);
    lte.rsrpResult = 50;
    lte.rsrqResult = 20;
    lte.ta = 12;
    // The neighbour reports only rsrpResult, while the serving cell above has both results, so a
    // measurement with a part left out is covered too.
    MeasResultEUTRA neighbour;
    neighbour.physCellId = 77;
    neighbour.measResult.rsrpResult = 40;
    lte.measResultListEUTRA = std::vector<MeasResultEUTRA>{neighbour};
    id.status = Status::current;
    return id;
}

// Latitude and longitude carry their signs differently: latitude is a magnitude with a separate
// hemisphere, while longitude is a signed number. Both negative directions are thereby exercised
// in one position.
Position southernPosition() {
    Position p;
    p.timestamp = "261226190512Z";
    p.positionEstimate.latitudeSign = LatitudeSign::south;
    // The full magnitude range of 2^23 covers 90 degrees, so 45 degrees is 8388608 / 2 = 4194304.
    // The value stays positive although the position is in the south.
    p.positionEstimate.latitude = 4194304;    // 45 degrees
    // A full circle is 2^24 steps, so 30 degrees is 16777216 / 12 = 1398101.33, cut here to a
    // whole step.
    p.positionEstimate.longitude = -1398101;  // about -30 degrees
    p.positionEstimate.uncertainty = PositionEstimate::Uncertainty{20, 18, 90};
    p.positionEstimate.confidence = 68;
    // The direction is stored apart from the number: depth with 100 means 100 below the reference,
    // not a negative altitude.
    p.positionEstimate.altitudeInfo = AltitudeInfo{AltitudeDirection::depth, 100, 30};
    return p;
}

// Joins a session and a message under version 2.0.0. The message is taken by value and moved on,
// so callers can pass a local with std::move. Nothing here checks that the kind agrees with the
// member that was filled; that is up to the caller.
UlpPdu pdu(const SessionID& session, UlpMessage message) {
    UlpPdu result;
    result.version = Version{2, 0, 0};
    result.sessionID = session;
    result.message = std::move(message);
    return result;
}

// Carries the SET half of the session id alone, since no SLP half exists when a session is opened
// from this side.
UlpPdu suplStart() {
    UlpMessage message;
    message.kind = UlpMessage::Kind::msSUPLSTART;
    // A reference into message, so all edits through it must come before message is moved in the
    // return statement. The other builders that take such a reference depend on the same order.
    SuplStart& start = message.msSUPLSTART;
    start.sETCapabilities = version2Capabilities();
    start.locationId = gsmLocation();
    start.qoP = QoP{25, 40, 300, 5, std::nullopt};
    Ver2SuplStartExtension extension;
    // A second location besides the GSM one, marked as not serving and given a relative timestamp.
    // suplStartWithEveryCellKind() appends to the list created here, so the list has to exist.
    LocationIdData second;
    second.locationId = lteLocation();
    second.servingFlag = false;
    second.relativetimestamp = 150;
    extension.multipleLocationIds = MultipleLocationIds{second};
    extension.applicationID = ApplicationID{"Velmora", "Navigator", std::string("1.2")};
    start.ver2SuplStartExtension = extension;
    return pdu(setSideSessionId(), std::move(message));
}

// Combines assistance request, cell, position and ver in one message, so the optional parts are
// tested next to each other.
UlpPdu suplPosInit() {
    UlpMessage message;
    message.kind = UlpMessage::Kind::msSUPLPOSINIT;
    SuplPosInit& init = message.msSUPLPOSINIT;
    init.sETCapabilities = version2Capabilities();
    RequestedAssistData request;
    request.referenceTimeRequested = true;
    request.referenceLocationRequested = true;
    request.navigationModelRequested = true;
    // The data part is present but default-built, which tests a request for the navigation model
    // that gives no satellite details.
    request.navigationModelData = NavigationModel{};
    init.requestedAssistData = request;
    init.locationId = lteLocation();
    init.position = southernPosition();
    init.ver = verBits();
    return pdu(fullSessionId(), std::move(message));
}

// The payload is passed through as opaque octets, neither parsed nor checked, so a test can supply
// a real RRLP message or arbitrary bytes. An empty vector is accepted here as well.
UlpPdu suplPos(std::vector<uint8_t> rrlpPayload) {
    UlpMessage message;
    message.kind = UlpMessage::Kind::msSUPLPOS;
    message.msSUPLPOS.posPayLoad.kind = PosPayLoad::Kind::rrlpPayload;
    message.msSUPLPOS.posPayLoad.payload = std::move(rrlpPayload);
    return pdu(fullSessionId(), std::move(message));
}

// The sent form has a status and ver but no position; suplEndReceived() covers the position and
// the version 2 extension instead.
UlpPdu suplEnd() {
    UlpMessage message;
    message.kind = UlpMessage::Kind::msSUPLEND;
    message.msSUPLEND.statusCode = StatusCode::protocolError;
    message.msSUPLEND.ver = verBits();
    return pdu(fullSessionId(), std::move(message));
}

// Sets neither a trigger type nor trigger parameters, which stay at their defaults.
// suplTriggeredStartPeriodic() builds on this message and adds them.
UlpPdu suplTriggeredStart() {
    UlpMessage message;
    message.kind = UlpMessage::Kind::msSUPLTRIGGEREDSTART;
    SuplTriggeredStart& start = message.msSUPLTRIGGEREDSTART;
    start.sETCapabilities = version2Capabilities();
    start.locationId = gsmLocation();
    start.ver = verBits();
    start.position = southernPosition();
    // Only the first reporting mode is switched on, and neither maxInt nor batchRepCap is set, so
    // the optional members are left out here.
    ReportingCap cap;
    cap.minInt = 1;
    cap.repMode = RepMode{true, false, false};
    start.reportingCap = cap;
    return pdu(fullSessionId(), std::move(message));
}

UlpPdu suplReport() {
    UlpMessage message;
    message.kind = UlpMessage::Kind::msSUPLREPORT;
    ReportData data;
    // Only the position is given. The three empty optionals are the position method, the GNSS
    // technology and the GANSS signals, which suplReportReceived() fills.
    data.positionData = PositionData{southernPosition(), std::nullopt, std::nullopt, std::nullopt};
    message.msSUPLREPORT.reportDataList = std::vector<ReportData>{data};
    return pdu(fullSessionId(), std::move(message));
}

// The fullest of the received samples for opening a session: nearly every optional block is
// present, so one message passes through many nested optionals and choices.
UlpPdu suplInit() {
    UlpMessage message;
    message.kind = UlpMessage::Kind::msSUPLINIT;
    SuplInit& init = message.msSUPLINIT;
    init.posMethod = PosMethod::agpsSETassistedpref;
    Notification notification;
    notification.notificationType = NotificationType::notificationAndVerficationAllowedNA;
    notification.encodingType = EncodingType::utf8;
    notification.requestorId = std::vector<uint8_t>{'s', 'e', 'r', 'v', 'i', 'c', 'e'};
    notification.requestorIdType = FormatIndicator::logicalName;
    notification.clientName = std::vector<uint8_t>{'c', 'l', 'i', 'e', 'n', 't'};
    notification.clientNameType = FormatIndicator::msisdn;
    notification.ver2NotificationExtension = Ver2NotificationExtension{true};
    init.notification = notification;
    SLPAddress address;
    address.kind = SLPAddress::Kind::iPAddress;
    // Both the address kind and the IP version have to be selected; filling the 16 octets alone
    // would not choose the IPv6 alternative.
    address.iPAddress.kind = IPAddress::Kind::ipv6Address;
    address.iPAddress.ipv6Address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    init.sLPAddress = address;
    init.qoP = QoP{10, 20, 60, 3, 30};
    init.sLPMode = SLPMode::nonProxy;
    init.mac = BitString::fromValue(0x1122334455667788ull, 64);
    // The octet count must match the bit count: 16 octets of 8 bits give the 128 bits named in the
    // second argument.
    init.keyIdentity = BitString::fromBytes(std::vector<uint8_t>(16, 0xA5), 128);
    Ver2SuplInitExtension extension;
    extension.notificationMode = NotificationMode::basedOnLocation;
    SupportedNetworkInformation networks;
    networks.wlan = true;
    // The optional must hold a value before the next line reaches through it with the arrow
    // operator; dereferencing it while empty is undefined behaviour.
    networks.supportedWLANInfo = SupportedWLANInfo{};
    networks.supportedWLANInfo->apRSSI = true;
    SupportedWLANApsList aps;
    aps.supportedWLANApDataList = {SupportedWLANApData{BitString::fromValue(0x0011223344556ull, 48),
                                                       SupportedWlanDeviceType::wlan80211g}};
    // Six of the 14 elements are listed and the language sets the other eight to false, so only
    // elements 0 and 5 are true.
    aps.supportedWLANapsChannel11bg = std::array<bool, 14>{true, false, false, false, false, true};
    networks.supportedWLANApsList = aps;
    networks.gsm = true;
    networks.lte = true;
    networks.supportedWCDMAInfo = SupportedWCDMAInfo{true};
    extension.supportedNetworkInformation = networks;
    extension.triggerType = TriggerType::areaEvent;
    SLPAddress eSlp;
    eSlp.kind = SLPAddress::Kind::fqdn;
    eSlp.fqdn = "e-slp.example.org";
    extension.eSLPAddress = eSlp;
    HistoricReporting historic;
    historic.allowedReportingType = AllowedReportingType::positionsAndMeasurements;
    // Both ends of the time window are negative, with the earlier one first, so the window lies
    // wholly in the past and signed encoding is exercised.
    historic.reportingCriteria = ReportingCriteria{TimeWindow{-600, -10}, 65536, 86400};
    extension.historicReporting = historic;
    ProtectionLevel protection;
    protection.protlevel = ProtLevel::basicProtection;
    protection.basicProtectionParams =
        BasicProtectionParams{{1, 2, 3, 4, 5, 6, 7, 8}, 4242, BitString::fromValue(0xCAFEBABE, 32)};
    extension.protectionLevel = protection;
    extension.gnssPosTechnology = GNSSPosTechnology{true, false, false, false, false, true};
    extension.minimumMajorVersion = 2;
    init.ver2SuplInitExtension = extension;
    // Only the SLP half is sent, as the SET has not yet added its own. It is taken from
    // fullSessionId() so that it matches the later messages of the same session.
    SessionID id;
    id.slpSessionID = fullSessionId().slpSessionID;
    return pdu(id, std::move(message));
}

UlpPdu suplResponse() {
    UlpMessage message;
    message.kind = UlpMessage::Kind::msSUPLRESPONSE;
    SuplResponse& response = message.msSUPLRESPONSE;
    response.posMethod = PosMethod::agpsSETbased;
    SLPAddress address;
    address.kind = SLPAddress::Kind::iPAddress;
    // The inner address kind is left at its default here, while suplInit() sets it explicitly for
    // IPv6.
    address.iPAddress.ipv4Address = {192, 0, 2, 17};
    response.sLPAddress = address;
    SETAuthKey key;
    key.kind = SETAuthKey::Kind::longKey;
    // The long key needs 32 octets to fill its 256 bits, twice the length of the 128-bit keys
    // below.
    key.longKey = BitString::fromBytes(std::vector<uint8_t>(32, 0x3C), 256);
    response.sETAuthKey = key;
    response.keyIdentity4 = BitString::fromBytes(std::vector<uint8_t>(16, 0x5A), 128);
    Ver2SuplResponseExtension extension;
    extension.sPCSETKey = BitString::fromBytes(std::vector<uint8_t>(16, 0x11), 128);
    extension.spctid =
        SPCTID{BitString::fromBytes(std::vector<uint8_t>(16, 0x22), 128), "spc.example.net"};
    extension.sPCSETKeylifetime = 24;
    extension.initialApproximateposition = southernPosition();
    extension.gnssPosTechnology = GNSSPosTechnology{true, true, false, false, true, true};
    response.ver2SuplResponseExtension = extension;
    return pdu(fullSessionId(), std::move(message));
}

// Adds a velocity to the PDU that suplPos() has finished, so the two messages differ only in that
// part and in the payload the caller would choose.
UlpPdu suplPosReceived() {
    UlpPdu result = suplPos({0x40, 0x01, 0x02, 0x03});
    Velocity velocity;
    velocity.kind = Velocity::Kind::horandveruncert;
    // The second argument is the field width in bits and has to hold the value: 300 needs 9 bits,
    // since 8 end at 255. The six fields have distinct values, so swapped fields are noticed.
    velocity.horandveruncert.verdirect = BitString::fromValue(1, 1);
    velocity.horandveruncert.bearing = BitString::fromValue(300, 9);
    velocity.horandveruncert.horspeed = BitString::fromValue(1234, 16);
    velocity.horandveruncert.verspeed = BitString::fromValue(7, 8);
    velocity.horandveruncert.horuncertspeed = BitString::fromValue(9, 8);
    velocity.horandveruncert.veruncertspeed = BitString::fromValue(11, 8);
    result.message.msSUPLPOS.velocity = velocity;
    return result;
}

// The counterpart of suplEnd(): position and version 2 capabilities are present and ver is absent.
UlpPdu suplEndReceived() {
    UlpMessage message;
    message.kind = UlpMessage::Kind::msSUPLEND;
    message.msSUPLEND.position = southernPosition();
    message.msSUPLEND.statusCode = StatusCode::consentGrantedByUser;
    message.msSUPLEND.ver2SuplEndExtension = Ver2SuplEndExtension{version2Capabilities()};
    return pdu(fullSessionId(), std::move(message));
}

// Collects three target shapes, four kinds of area id and batch reporting in one area event
// response, to exercise lists of choices nested inside other choices.
UlpPdu suplTriggeredResponse() {
    UlpMessage message;
    message.kind = UlpMessage::Kind::msSUPLTRIGGEREDRESPONSE;
    SuplTriggeredResponse& response = message.msSUPLTRIGGEREDRESPONSE;
    response.posMethod = PosMethod::ver2AgnssSETbased;
    TriggerParams params;
    params.kind = TriggerParams::Kind::areaEventParams;
    // Refers to the event parameters inside params. They must be complete before params is copied
    // into the response further down, because later changes would not reach the message.
    AreaEventParams& area = params.areaEventParams;
    area.areaEventType = AreaEventType::leavingArea;
    area.locationEstimate = true;
    area.repeatedReportingParams = RepeatedReportingParams{60, 10};
    area.startTime = 0;
    area.stopTime = 11318399;
    GeographicTargetArea circle;
    circle.kind = GeographicTargetArea::Kind::circularArea;
    circle.circularArea =
        CircularArea{Coordinate{LatitudeSign::south, 4194304, -1398101}, 500, 400, 600};
    GeographicTargetArea ellipse;
    ellipse.kind = GeographicTargetArea::Kind::ellipticalArea;
    ellipse.ellipticalArea.coordinate = Coordinate{LatitudeSign::north, 100, 200};
    ellipse.ellipticalArea.semiMajor = 1000;
    ellipse.ellipticalArea.semiMinor = 300;
    ellipse.ellipticalArea.semiMinorMax = 1500000;
    ellipse.ellipticalArea.angle = 179;
    GeographicTargetArea polygon;
    polygon.kind = GeographicTargetArea::Kind::polygonArea;
    // The first corner is a default Coordinate, and the others lie on opposite sides of the
    // equator and of the zero meridian.
    polygon.polygonArea.polygonDescription = {Coordinate{}, Coordinate{LatitudeSign::north, 10, 10},
                                              Coordinate{LatitudeSign::south, 20, -20}};
    polygon.polygonArea.polygonHysteresis = 100000;
    area.geographicTargetAreaList = std::vector<GeographicTargetArea>{circle, ellipse, polygon};
    AreaIdList ids;
    AreaId gsm;
    gsm.kind = AreaId::Kind::gSMAreaId;
    gsm.gSMAreaId.refMCC = 262;
    gsm.gSMAreaId.refCI = 77;
    AreaId lte;
    lte.kind = AreaId::Kind::lTEAreaId;
    // 0x1ABCDEF has 25 significant bits, so a 29-bit field starts with four zero bits. A codec
    // that drops leading zeros would change the identity.
    lte.lTEAreaId.refCI = BitString::fromValue(0x1ABCDEF, 29);
    AreaId wimax;
    wimax.kind = AreaId::Kind::wiMAXAreaId;
    wimax.wiMAXAreaId.bsIDMSB = BitString::fromValue(0xABCDEF, 24);
    wimax.wiMAXAreaId.bsIDLSB = BitString::fromValue(0x123456, 24);
    AreaId wlan;
    wlan.kind = AreaId::Kind::wLANAreaId;
    wlan.wLANAreaId.apMACAddress = BitString::fromValue(0xA1B2C3D4E5F6ull, 48);
    ids.areaIdSet = {gsm, lte, wimax, wlan};
    ids.areaIdSetType = AreaIdSetType::within;
    ids.geoAreaMappingList = std::vector<int>{1, 32};
    area.areaIdLists = std::vector<AreaIdList>{ids};
    response.triggerParams = params;
    ReportingMode mode;
    mode.repMode = RepModee::batch;
    // The kind names which of the condition's values counts.
    mode.batchRepConditions = BatchRepConditions{BatchRepConditions::Kind::numMinutes, 1, 2048, {}};
    mode.batchRepType = BatchRepType{true, false, true, false};
    response.reportingMode = mode;
    response.sPCSETKeylifetime = 1;
    response.gnssPosTechnology = GNSSPosTechnology{true, false, false, false, false, true};
    return pdu(fullSessionId(), std::move(message));
}

// Fills what suplReport() leaves out: a session list, all four parts of the position data,
// locations, a result code and a timestamp.
UlpPdu suplReportReceived() {
    UlpMessage message;
    message.kind = UlpMessage::Kind::msSUPLREPORT;
    SuplReport& report = message.msSUPLREPORT;
    report.sessionList = std::vector<SessionInformation>{SessionInformation{fullSessionId()}};
    ReportData data;
    data.positionData = PositionData{southernPosition(), PosMethod::agpsSETbased,
                                     GNSSPosTechnology{true, false, false, false, false, false},
                                     std::vector<GANSSSignalsDescription>{
                                         GANSSSignalsDescription{4, BitString::fromValue(0x3, 2)}}};
    LocationIdData location;
    location.locationId = gsmLocation();
    location.servingFlag = true;
    data.multipleLocationIds = MultipleLocationIds{location};
    data.resultCode = ResultCode::other;
    data.timestamp = TimeStamp{TimeStamp::Kind::relativeTime, "", 31536000};
    report.reportDataList = std::vector<ReportData>{data};
    report.ver = verBits();
    report.moreComponents = true;
    return pdu(fullSessionId(), std::move(message));
}

// Extends suplStart(), which already brings a GSM cell and an LTE cell, with six more kinds. The
// location list grows from one entry to seven, while the GSM cell stays in the main location.
UlpPdu suplStartWithEveryCellKind() {
    UlpPdu result = suplStart();
    // This reference stays valid while the list grows, because it names the container and not an
    // element. Replacing the extension or the list itself further down would break it.
    MultipleLocationIds& ids =
        *result.message.msSUPLSTART.ver2SuplStartExtension->multipleLocationIds;
    // Wraps a cell in a stale location, in contrast to the current ones from the base message. The
    // cell is taken by value, so the caller's local is copied and can be left as it is.
    auto add = [&ids](CellInfo cell) {
        LocationIdData data;
        data.locationId.cellInfo = std::move(cell);
        data.locationId.status = Status::stale;
        ids.push_back(std::move(data));
    };

    CellInfo wcdma;
    wcdma.kind = CellInfo::Kind::wcdmaCell;
    wcdma.wcdmaCell.refMCC = 999;
    wcdma.wcdmaCell.refMNC = 99;
    wcdma.wcdmaCell.refUC = 268435455;
    // The FDD variant relies on the default kind, whereas the TDD one below has to select its
    // kind. The same holds for the two measured cells.
    FrequencyInfo fdd;
    fdd.fdd = FrequencyInfoFDD{16383, 10700};
    wcdma.wcdmaCell.frequencyInfo = fdd;
    wcdma.wcdmaCell.primaryScramblingCode = 511;
    MeasuredResults measured;
    FrequencyInfo tdd;
    tdd.kind = FrequencyInfo::Kind::tdd;
    tdd.tdd.uarfcnNt = 9500;
    measured.frequencyInfo = tdd;
    measured.utraCarrierRSSI = 127;
    CellMeasuredResults fddCell;
    fddCell.cellIdentity = 1234567;
    fddCell.fdd = CellMeasuredResults::Fdd{300, 63, 127, 173};
    CellMeasuredResults tddCell;
    tddCell.kind = CellMeasuredResults::Kind::tdd;
    tddCell.tdd.cellParametersID = 127;
    tddCell.tdd.proposedTGSN = 14;
    tddCell.tdd.primaryCCPCHRSCP = 0;
    tddCell.tdd.pathloss = 46;
    tddCell.tdd.timeslotISCPList = std::vector<int>{1, 2, 127};
    measured.cellMeasuredResultsList = std::vector<CellMeasuredResults>{fddCell, tddCell};
    wcdma.wcdmaCell.measuredResultsList = std::vector<MeasuredResults>{measured};
    wcdma.wcdmaCell.cellParametersId = 100;
    wcdma.wcdmaCell.timingAdvance =
        TimingAdvance{8191, TAResolution::res0125chip, ChipRate::tdd768};
    add(wcdma);

    CellInfo cdma;
    cdma.kind = CellInfo::Kind::cdmaCell;
    // Each number is all ones in its width, namely 16, 15, 16, 22, 23, 9, 16 and 22 bits, so a
    // field packed one bit too narrow would lose data.
    cdma.cdmaCell = CdmaCellInformation{65535, 32767, 65535, 4194303, 8388607, 511, 65535, 4194303};
    add(cdma);

    CellInfo hrpd;
    hrpd.kind = CellInfo::Kind::ver2CellInfoExtension;
    hrpd.ver2CellInfoExtension.kind = Ver2CellInfoExtension::Kind::hrpdCell;
    hrpd.ver2CellInfoExtension.hrpdCell =
        HrpdCellInformation{BitString::fromBytes(std::vector<uint8_t>(16, 0x42), 128), 1, 2, 3, 4};
    add(hrpd);

    CellInfo umb;
    umb.kind = CellInfo::Kind::ver2CellInfoExtension;
    umb.ver2CellInfoExtension.kind = Ver2CellInfoExtension::Kind::umbCell;
    umb.ver2CellInfoExtension.umbCell.refMCC = 505;
    umb.ver2CellInfoExtension.umbCell.refMNC = 2;
    add(umb);

    CellInfo wlan;
    wlan.kind = CellInfo::Kind::ver2CellInfoExtension;
    wlan.ver2CellInfoExtension.kind = Ver2CellInfoExtension::Kind::wlanAP;
    WlanAPInformation& ap = wlan.ver2CellInfoExtension.wlanAP;
    ap.apMACAddress = BitString::fromValue(0x0A1B2C3D4E5Full, 48);
    ap.apTransmitPower = -127;
    ap.apAntennaGain = 128;
    ap.apSignaltoNoise = 0;
    ap.apDeviceType = WlanDeviceType::wlan80211g;
    ap.apSignalStrength = -60;
    ap.apChannelFrequency = 256;
    ap.apRoundTripDelay = RTD{16777216, RTDUnits::tenthsofnanoseconds, 255};
    ap.setTransmitPower = 20;
    ap.setAntennaGain = 2;
    ap.setSignaltoNoise = 30;
    ap.setSignalStrength = -70;
    // This location has an accuracy of 2^32 - 1, which needs an unsigned 32-bit type, and 128
    // octets of data. The WiMAX one below leaves the accuracy out and has a single octet.
    ap.apReportedLocation = ReportedLocation{
        LocationEncodingDescriptor::asn1, LocationData{4294967295u, std::vector<uint8_t>(128, 7)}};
    add(wlan);

    CellInfo wimax;
    wimax.kind = CellInfo::Kind::ver2CellInfoExtension;
    wimax.ver2CellInfoExtension.kind = Ver2CellInfoExtension::Kind::wimaxBS;
    WimaxBSInformation& bs = wimax.ver2CellInfoExtension.wimaxBS;
    bs.wimaxBsID =
        WimaxBsID{BitString::fromValue(0x111111, 24), BitString::fromValue(0x222222, 24)};
    bs.wimaxRTD = WimaxRTD{65535, 1023};
    WimaxNMR nmr;
    // Only the low half of the id is set, while the serving station above has both halves, so
    // presence and absence of the high half are both covered.
    nmr.wimaxBsID.bsIDLSB = BitString::fromValue(0x333333, 24);
    nmr.relDelay = -32768;
    nmr.relDelaystd = 1023;
    nmr.rssi = 255;
    nmr.rSSIstd = 63;
    nmr.bSTxPower = 0;
    nmr.cinr = 255;
    nmr.cINRstd = 63;
    nmr.bSLocation =
        ReportedLocation{LocationEncodingDescriptor::lci, LocationData{std::nullopt, {1}}};
    bs.wimaxNMRList = std::vector<WimaxNMR>{nmr};
    add(wimax);

    // Three of the four ids share the text member and differ only in kind; min uses a bit string
    // instead. Its 34-bit value starts with a one and alternates, so a lost top bit is visible.
    ThirdPartyID logical;
    logical.kind = ThirdPartyID::Kind::logicalName;
    logical.text = "friend";
    ThirdPartyID sip;
    sip.kind = ThirdPartyID::Kind::sipUri;
    sip.text = "sip:someone@example.org";
    ThirdPartyID min;
    min.kind = ThirdPartyID::Kind::min;
    min.min = BitString::fromValue(0x2AAAAAAAAull, 34);
    ThirdPartyID uri;
    uri.kind = ThirdPartyID::Kind::uri;
    uri.text = "example.org/~user";
    result.message.msSUPLSTART.ver2SuplStartExtension->thirdParty =
        ThirdParty{logical, sip, min, uri};
    result.message.msSUPLSTART.ver2SuplStartExtension->position = southernPosition();
    // Works only because suplStart() sets a QoP. The extensions dereferenced below likewise come
    // from version2Capabilities().
    result.message.msSUPLSTART.qoP->ver2ResponseTime = 128;
    PosTechnology& technology = result.message.msSUPLSTART.sETCapabilities.posTechnology;
    GANSSPositionMethod glonass;
    glonass.ganssId = 4;
    glonass.gANSSPositioningMethodTypes = GANSSPositioningMethodTypes{true, true, false};
    glonass.gANSSSignals = BitString::fromValue(1, 1);
    glonass.ganssSBASid = BitString::fromValue(5, 3);
    technology.ver2PosTechnologyExtension =
        Ver2PosTechnologyExtension{std::vector<GANSSPositionMethod>{glonass}};
    Ver2PosProtocolExtension& protocol =
        *result.message.msSUPLSTART.sETCapabilities.posProtocol.ver2PosProtocolExtension;
    // 0x21 is 100001 in 6 bits, with both end bits set, so losing either end changes the value.
    protocol.posProtocolVersionTIA801 =
        std::vector<Supported3GPP2PosProtocolVersion>{{BitString::fromValue(0x21, 6), 1, 2}};
    protocol.posProtocolVersionLPP = PosProtocolVersion3GPP{9, 4, 1};
    ReportingCap reporting;
    reporting.minInt = 3600;
    reporting.maxInt = 1440;
    reporting.repMode = RepMode{true, true, true};
    reporting.batchRepCap = BatchRepCap{true, true, 1024, 1};
    // Reaches through two optionals in turn, the extension and then its service capabilities, and
    // adds the reporting part without touching the triggers already set.
    result.message.msSUPLSTART.sETCapabilities.ver2SETCapabilitiesExtension->serviceCapabilities
        ->reportingCapabilities = reporting;
    return result;
}

UlpPdu suplAuthReq() {
    UlpMessage message;
    message.kind = UlpMessage::Kind::msSUPLAUTHREQ;
    // The top bit of this 64-bit value is set, which a signed 64-bit integer could not hold as a
    // positive number.
    message.msSUPLAUTHREQ.ver = BitString::fromValue(0xFEDCBA9876543210ull, 64);
    message.msSUPLAUTHREQ.sETCapabilities = version2Capabilities();
    return pdu(fullSessionId(), std::move(message));
}

UlpPdu suplAuthResp() {
    UlpMessage message;
    message.kind = UlpMessage::Kind::msSUPLAUTHRESP;
    message.msSUPLAUTHRESP.sPCSETKey = BitString::fromBytes(std::vector<uint8_t>(16, 0x77), 128);
    message.msSUPLAUTHRESP.spctid =
        SPCTID{BitString::fromBytes(std::vector<uint8_t>(16, 1), 128), "h-slp.example.net"};
    message.msSUPLAUTHRESP.sPCSETKeylifetime = 12;
    return pdu(fullSessionId(), std::move(message));
}

UlpPdu suplNotify() {
    UlpMessage message;
    message.kind = UlpMessage::Kind::msSUPLNOTIFY;
    // Copies the notification from suplInit() so the two messages agree. value() throws
    // std::bad_optional_access should that sample ever lose its notification.
    message.msSUPLNOTIFY.notification = suplInit().message.msSUPLINIT.notification.value();
    return pdu(fullSessionId(), std::move(message));
}

UlpPdu suplNotifyResponse() {
    UlpMessage message;
    message.kind = UlpMessage::Kind::msSUPLNOTIFYRESPONSE;
    message.msSUPLNOTIFYRESPONSE.notificationResponse = NotificationResponse::notAllowed;
    return pdu(fullSessionId(), std::move(message));
}

UlpPdu suplSetInit() {
    UlpMessage message;
    message.kind = UlpMessage::Kind::msSUPLSETINIT;
    message.msSUPLSETINIT.targetSETID.kind = SETId::Kind::nai;
    message.msSUPLSETINIT.targetSETID.nai = "target@example.org";
    // Only the first and fourth entries have numbers, so this QoP tests the gaps between present
    // and absent members.
    message.msSUPLSETINIT.qoP = QoP{1, std::nullopt, std::nullopt, 7, std::nullopt};
    message.msSUPLSETINIT.applicationID = ApplicationID{"p", "n", std::nullopt};
    return pdu(setSideSessionId(), std::move(message));
}

UlpPdu suplTriggeredStop() {
    UlpMessage message;
    message.kind = UlpMessage::Kind::msSUPLTRIGGEREDSTOP;
    message.msSUPLTRIGGEREDSTOP.statusCode = StatusCode::ver2SessionStopped;
    return pdu(fullSessionId(), std::move(message));
}

// Inherits capabilities, cell, position, ver and reporting capability from suplTriggeredStart()
// and adds what that message leaves out.
UlpPdu suplTriggeredStartPeriodic() {
    UlpPdu result = suplTriggeredStart();
    SuplTriggeredStart& start = result.message.msSUPLTRIGGEREDSTART;
    start.qoP = QoP{5, 6, 7, 1, std::nullopt};
    start.triggerType = TriggerType::periodic;
    TriggerParams params;
    // The kind has to agree with triggerType above, which is set separately; nothing derives one
    // from the other.
    params.kind = TriggerParams::Kind::periodicParams;
    params.periodicParams = PeriodicParams{8639999, 1, 2678400};
    start.triggerParams = params;
    start.causeCode = CauseCode::noSUPLCoverage;
    start.applicationID = ApplicationID{"Velmora", "Tracker", std::nullopt};
    LocationIdData lte;
    lte.locationId = lteLocation();
    start.multipleLocationIds = MultipleLocationIds{lte};
    return result;
}

}  // namespace velmora::ulp::testing
