/*
 * Builds the RRLP messages that the codec and dissector tests encode. Small helpers make the parts
 * that several messages share, and the larger messages start from a smaller one and add to it, so
 * a change in a helper or a base message reaches the others. Many numbers sit at the end of a bit
 * range, because that is where a wrong width or sign shows. The tests repeat many of these values
 * and some list positions, so both sides must change together.
 */
#include "supl/asn/tests/RrlpSamples.h"

namespace velmora::rrlp::testing {

namespace {

// The kind decides which member of the component is encoded, so the caller must fill the member of
// the same name.
PDU withComponent(int referenceNumber, RRLPComponent::Kind kind) {
    PDU pdu;
    pdu.referenceNumber = referenceNumber;
    pdu.component.kind = kind;
    return pdu;
}

// Mixes range ends with plausible orbit values. With the usual GPS scaling, 2702822839 / 2^19 is
// about 5155.2, the square root of the semi-major axis in metres, and 659000000 / 2^31 half
// circles is an inclination of about 55 degrees.
UncompressedEphemeris ephemeris(int toe) {
    UncompressedEphemeris e;
    e.ephemCodeOnL2 = 1;
    e.ephemURA = 2;
    e.ephemIODC = 1021;
    // The first two words and the last one have all their bits set (23, 24 and 16 bits) and the
    // third is zero, so a shift between neighbours would be seen.
    e.ephemSF1Rsvd = EphemerisSubframe1Reserved{8388607, 16777215, 0, 65535};
    e.ephemTgd = -11;
    // The clock and the orbit get the same reference time, which GPS counts in steps of 16
    // seconds: 7200 stands for 115200 s.
    e.ephemToc = toe;
    e.ephemAF2 = 0;
    e.ephemAF1 = -29;
    e.ephemAF0 = -2097152;
    e.ephemCrs = 1234;
    e.ephemDeltaN = 13000;
    e.ephemM0 = INT32_MIN;
    e.ephemCuc = -500;
    // All 32 bits set. This and ephemAPowerHalf are above INT32_MAX, so both fields have to stay
    // unsigned.
    e.ephemE = 4294967295u;
    e.ephemCus = 8000;
    e.ephemAPowerHalf = 2702822839u;
    e.ephemToe = toe;
    e.ephemFitFlag = 0;
    e.ephemAODA = 31;
    e.ephemCic = -7;
    e.ephemOmegaA0 = INT32_MAX;
    e.ephemCis = 7;
    e.ephemI0 = 659000000;
    e.ephemCrc = 6000;
    e.ephemW = -1000000000;
    e.ephemOmegaADot = -8388608;
    e.ephemIDot = 8191;
    return e;
}

// Three satellites, with the middle one marked as having an old model. Its ephemeris is filled in
// here but not sent, because that choice carries no value.
NavigationModel navigationModel() {
    NavigationModel model;
    for (int satellite : {3, 5, 9}) {
        NavModelElement element;
        element.satelliteID = satellite;
        element.satStatus.kind = satellite == 5 ? SatStatus::Kind::oldSatelliteAndModel
                                                : SatStatus::Kind::newSatelliteAndModelUC;
        // Evaluated from left to right: satellite 3 gets 450 * 16 = 7200 and the others 450 * 1 =
        // 450. The dissector test expects "7200,450", from satellites 3 and 9.
        element.satStatus.ephemeris = ephemeris(7200 / 16 * (satellite == 3 ? 16 : 1));
        model.navModelList.push_back(element);
    }
    model.navModelList[0].satStatus.ephemeris.ephemToe = 7200;
    return model;
}

// Returns 14 octets. C0 00 00 is the south bit plus 2^22, and 2^22 * 90 / 2^23 = 45 degrees. EA AA
// AB is -1398101 as a signed 24-bit number, and times 360 / 2^24 that is -30 degrees. 80 64 is the
// depth bit plus 100. The 30 before the confidence of 68 is the code for the altitude uncertainty.
ExtGeographicalInformation southernAltitudeEllipsoid() {
    // Shape 9: latitude 45 S, longitude -30, altitude 100 m depth, ellipse 20/18/45, 68 %.
    return {0x90, 0xC0, 0x00, 0x00, 0xEA, 0xAA, 0xAB, 0x80, 0x64, 20, 18, 45, 30, 68};
}

// Goes into both msrPositionReq and assistanceData, and from there into the messages derived from
// them. Many of the structures are filled by position, so a member added in the middle of one of
// those types would shift the values after it.
GANSSAssistData glonassAssistance() {
    GANSSAssistData data;
    GANSSCommonAssistData common;
    GANSSReferenceTime time;
    time.ganssRefTimeInfo.ganssDay = 5000;
    // The last second of a day, 86400 - 1.
    time.ganssRefTimeInfo.ganssTOD = 86399;
    time.ganssRefTimeInfo.ganssTimeID = 4;
    time.ganssTODGSMTimeAssociation = GANSSTODGSMTimeAssociation{12, 34, 2097151, 7, 156, -64};
    common.ganssReferenceTime = time;
    common.ganssRefLocation = southernAltitudeEllipsoid();
    common.ganssIonosphericModel =
        GANSSIonosphericModel{{2047, -1024, 8191}, std::array<int, 5>{1, 0, 1, 0, 1}};
    data.ganssCommonAssistData = common;

    GANSSGenericAssistDataElement glonass;
    glonass.ganssID = 4;
    glonass.ganssTimeModel =
        std::vector<GANSSTimeModelElement>{{4096, -5, 7, std::nullopt, 0, 1200}};
    GANSSNavModel navigation;
    navigation.nonBroadcastIndFlag = 0;
    GANSSSatelliteElement satellite;
    satellite.svID = 6;
    // The second argument is the width in bits, so this is 10000 and not a full octet.
    satellite.svHealth = BitString::fromValue(0x10, 5);
    satellite.iod = 77;
    satellite.ganssClockModel.kind = GANSSClockModel::Kind::glonassClockModel;
    // The last value is the optional gloDeltaTau, which the codec test reads back as -16.
    satellite.ganssClockModel.glonassClockModel = GLONASSclockModel{-2097152, 1023, -16};
    satellite.ganssOrbitModel.kind = GANSSOrbitModel::Kind::glonassECEF;
    // The reference writes straight into satellite, which must be complete before it is copied
    // into the list below.
    NavModelGLONASSecef& ecef = satellite.ganssOrbitModel.glonassECEF;
    ecef.gloEn = 3;
    ecef.gloP1 = BitString::fromValue(2, 2);
    ecef.gloP2 = true;
    ecef.gloM = 1;
    ecef.gloX = -67108864;
    ecef.gloXdot = 8388607;
    // With gloYdotdot = 15 below, this covers both ends of a signed 5-bit range.
    ecef.gloXdotdot = -16;
    ecef.gloY = 12345678;
    ecef.gloYdot = -1234;
    ecef.gloYdotdot = 15;
    ecef.gloZ = 67108863;
    ecef.gloZdot = 0;
    ecef.gloZdotdot = 0;
    navigation.ganssSatelliteList.push_back(satellite);
    // Copying keeps the health and iod of the first satellite. The copy also still holds the
    // GLONASS clock and orbit values, but its kinds now select other models, so those are not
    // encoded; the dissector test sees gloX once.
    GANSSSatelliteElement kepler = satellite;
    kepler.svID = 7;
    kepler.ganssClockModel.kind = GANSSClockModel::Kind::standardClockModelList;
    kepler.ganssClockModel.standardClockModelList = {
        StandardClockModelElement{16383, -32, 1048575, -1073741824, 511, 1}};
    kepler.ganssOrbitModel.kind = GANSSOrbitModel::Kind::keplerianSet;
    kepler.ganssOrbitModel.keplerianSet.keplerToe = 16383;
    kepler.ganssOrbitModel.keplerianSet.keplerE = 4294967295u;
    navigation.ganssSatelliteList.push_back(kepler);
    glonass.ganssNavigationModel = navigation;
    // The first number of the entry, 1461, is the count of days in four years, 4 * 365 + 1, the
    // span over which GLONASS numbers its days.
    GANSSAlmanacModel almanac;
    almanac.weekNumber = 255;
    almanac.toa = 12;
    GANSSAlmanacElement element;
    element.kind = GANSSAlmanacElement::Kind::keplerianGLONASS;
    element.keplerianGLONASS = AlmanacGlonassAlmanacSet{1461,
                                                        24,
                                                        31,
                                                        -1048576,
                                                        2097151,
                                                        131071,
                                                        -2097152,
                                                        63,
                                                        32767,
                                                        -32768,
                                                        511,
                                                        1,
                                                        BitString::fromValue(3, 2)};
    almanac.ganssAlmanacList = {element};
    glonass.ganssAlmanacModel = almanac;
    glonass.ganssUTCModel = GANSSUTCModel{-8388608, INT32_MAX, 255, 0, -128, 255, 127, 0};
    GANSSRefMeasurementAssist measurement;
    measurement.ganssSignalID = 0;
    GANSSRefMeasurementElement reference;
    reference.svID = 6;
    reference.doppler0 = -2048;
    reference.additionalDoppler = AdditionalDopplerFields{63, 4};
    reference.codePhase = 1022;
    reference.intCodePhase = 127;
    reference.codePhaseSearchWindow = 31;
    reference.additionalAngle = AddionalAngleFields{31, 7};
    measurement.ganssRefMeasAssistList = {reference};
    glonass.ganssRefMeasurementAssist = measurement;
    glonass.ganssRealTimeIntegrity = std::vector<BadSignalElement>{{9, BitString::fromValue(1, 1)}};
    // GLONASS is the sole entry and so has index 0. The release 8 sample and the codec test reach
    // it by that index, so further systems must be added after it.
    data.ganssGenericAssistDataList = std::vector<GANSSGenericAssistDataElement>{glonass};
    return data;
}

// Fills the GPS assistance parts for msrPositionReq. assistanceData builds a shorter header of its
// own, so changes here do not reach it.
ControlHeader gpsControlHeader() {
    ControlHeader header;
    ReferenceTime time;
    // Counts steps of 0.08 s. A week has 604800 / 0.08 = 7560000 of them, so this is the last.
    time.gpsTOW23b = 7559999;
    time.gpsWeek = 800;
    time.gsmTime = GSMTime{1023, 63, 2097151, 7, 156};
    time.gpsTowAssist = std::vector<GPSTOWAssistElement>{{3, 16383, 1, 0, 3}};
    header.referenceTime = time;
    header.refLocation = RefLocation{southernAltitudeEllipsoid()};
    // 604799 is the last second of a week.
    header.dgpsCorrections =
        DGPSCorrections{604799, 7, {SatElement{3, 239, 3, -2047, 127, -127, 7, 127, -7}}};
    header.navigationModel = navigationModel();
    header.ionosphericModel = IonosphericModel{-128, 127, 0, 1, 2, 3, 4, -5};
    header.utcModel = UTCModel{-8388608, INT32_MIN, 255, 255, -128, 255, -128, 127};
    AlmanacElement almanac{9,        65535,    255,     -32768, 32767, 255,
                           16777215, -8388608, 8388607, 0,      -1024, 1023};
    // 147 counts steps of 4096 s and is the last one inside a week: 147 * 4096 = 602112, while 148
    // * 4096 = 606208 is past 604800.
    header.almanac = Almanac{147, {almanac}};
    AcquisElement acquisition;
    acquisition.svid = 3;
    acquisition.doppler0 = -2048;
    acquisition.addionalDoppler = AddionalDopplerFields{63, 7};
    // Code chips run from 0 to 1022, and intCodePhase below from 0 to 19, as there are 20 code
    // periods in one data bit. Both are at their highest value.
    acquisition.codePhase = 1022;
    acquisition.intCodePhase = 19;
    acquisition.gpsBitNumber = 3;
    acquisition.codePhaseSearchWindow = 15;
    acquisition.addionalAngle = AddionalAngleFields{31, 7};
    header.acquisAssist = AcquisAssist{TimeRelation{100, std::nullopt}, {acquisition}};
    header.realTimeIntegrity = std::vector<int>{13, 63};
    return header;
}

}  // namespace

// A request with GPS and GLONASS assistance and the release 98, 5 and 7 extensions.
// msrPositionReqWithEveryPart dereferences the optionals set here, so taking one of them out
// breaks that builder.
PDU msrPositionReq() {
    PDU pdu = withComponent(5, RRLPComponent::Kind::msrPositionReq);
    MsrPositionReq& request = pdu.component.msrPositionReq;
    request.positionInstruct.methodType.kind = MethodType::Kind::msAssisted;
    // The assisted method has its own optional accuracy; the plain accuracy member belongs to
    // other methods, as in the hand-built msBased request.
    request.positionInstruct.methodType.msAssistedAccuracy = 20;
    request.positionInstruct.positionMethod = PositionMethod::gps;
    request.positionInstruct.measureResponseTime = 4;
    request.positionInstruct.useMultipleSets = UseMultipleSets::oneSet;
    request.positionInstruct.environmentCharacter = EnvironmentCharacter::mixedArea;
    request.referenceAssistData =
        ReferenceAssistData{17, 41, TimeSlotScheme::variousLength, std::nullopt};
    request.gpsAssistData = GPSAssistData{gpsControlHeader()};
    Rel98MsrPositionReqExtension rel98;
    rel98.gpsTimeAssistanceMeasurementRequest = true;
    rel98.gpsReferenceTimeUncertainty = 127;
    request.rel98MsrPositionReqExtension = rel98;
    // Both numbers have all their bits set, 2^6 - 1 and 2^18 - 1.
    request.rel5MsrPositionReqExtension = Rel5Extension{ExtendedReference{63, 262143}};
    Rel7MsrPositionReqExtension rel7;
    rel7.velocityRequested = true;
    // Written out this is 100100. The first bit stands for the first system, so the set bits are
    // the first and the fourth.
    rel7.ganssPositionMethod = BitString::fromValue(0x24, 6);  // gps and glonass
    rel7.ganssAssistData = glonassAssistance();
    rel7.requiredResponseTime = 128;
    request.rel7MsrPositionReqExtension = rel7;
    return pdu;
}

// Carries a short GPS header and the shared GLONASS part. The reference time and the navigation
// model are what the codec test reads from that header.
PDU assistanceData() {
    PDU pdu = withComponent(2, RRLPComponent::Kind::assistanceData);
    AssistanceData& data = pdu.component.assistanceData;
    ControlHeader header;
    header.referenceTime = ReferenceTime{1000, 800, std::nullopt, std::nullopt};
    header.navigationModel = navigationModel();
    data.gpsAssistData = GPSAssistData{header};
    data.moreAssDataToBeSent = MoreAssDataToBeSent::moreMessagesOnTheWay;
    data.rel5AssistanceDataExtension = Rel5Extension{ExtendedReference{1, 2}};
    Rel7AssistanceDataExtension rel7;
    rel7.ganssAssistData = glonassAssistance();
    data.rel7AssistanceDataExtension = rel7;
    return pdu;
}

// Adds fields to the message from assistanceData, whose optionals must be set for the dereferences
// below. The references point into pdu, so writing through them changes the message that is
// returned.
PDU assistanceDataWithRelease8Ganss() {
    PDU pdu = assistanceData();
    GANSSAssistData& ganss = *pdu.component.assistanceData.rel7AssistanceDataExtension->ganssAssistData;
    GANSSCommonAssistData& common = *ganss.ganssCommonAssistData;
    GANSSAddIonosphericModel& iono = common.ganssAddIonosphericModel.emplace();
    // Two set bits in a two-bit string. tshark shows them left-aligned in an octet, which is c0.
    iono.dataID = BitString::fromValue(3, 2);
    iono.ionoModel = IonosphericModel{1, 2, 3, 4, -5, -6, -7, -8};
    // The first value is teop; the last two are deltaUT1, at -2^30, and deltaUT1dot, at 2^18 - 1.
    common.ganssEarthOrientParam =
        GANSSEarthOrientParam{40000, -1048576, 16383, 1048575, -16384, -1073741824, 262143};
    GANSSGenericAssistDataElement& glonass = (*ganss.ganssGenericAssistDataList)[0];
    glonass.sbasID = 5;
    GANSSAddUTCModel& utc = glonass.ganssAddUTCModel.emplace();
    utc.kind = GANSSAddUTCModel::Kind::utcModel3;
    // The order is day number, tauC, two further terms and the kp bits. The tests read back 1461,
    // -2147483647, -512 for b2 and 3 for kp.
    utc.utcModel3 = UTCmodelSet3{1461, -2147483647, 1023, -512, BitString::fromValue(3, 2)};
    GANSSAuxiliaryInformation& aux = glonass.ganssAuxiliaryInfo.emplace();
    aux.kind = GANSSAuxiliaryInformation::Kind::ganssID3;
    // Each element holds a satellite number, its signal bits and a channel number. The channels -7
    // and 13 are the two ends of the GLONASS range, so a negative value is covered.
    aux.elements = {{1, BitString::fromValue(1, 1), -7}, {23, BitString::fromValue(0xA5, 8), 13}};
    // A second system with the other UTC model forms and its auxiliary list.
    GANSSGenericAssistDataElement gps;
    gps.ganssID = 1;
    GANSSAddUTCModel& cnav = gps.ganssAddUTCModel.emplace();
    cnav.kind = GANSSAddUTCModel::Kind::utcModel2;
    // utcDN is the four-bit string 1001, which the codec test reads back as 9.
    cnav.utcModel2 = UTCmodelSet2{-32768, 4095, -64, 18, 65535, 8191, 255,
                                  BitString::fromValue(9, 4), -128};
    GANSSAuxiliaryInformation& signals = gps.ganssAuxiliaryInfo.emplace();
    signals.kind = GANSSAuxiliaryInformation::Kind::ganssID1;
    // This list form does not send a channel number, so the 0 stays behind: the dissector test
    // sees just -7 and 13, from the other list.
    signals.elements = {{63, BitString::fromValue(3, 2), 0}};
    GANSSGenericAssistDataElement qzss;
    qzss.ganssID = 2;
    GANSSAddUTCModel& other = qzss.ganssAddUTCModel.emplace();
    other.kind = GANSSAddUTCModel::Kind::utcModel4;
    // The last value is utcStandardID, which the dissector test expects as 7.
    other.utcModel4 = UTCmodelSet4{-8388608, 2147483647, 255, 0, -1, 7, 127, 0, 7};
    // Appending may move the elements and leave glonass, utc and aux dangling, so all writes
    // through them come first. The order also matters to the codec test, which expects these two
    // at index 1 and 2.
    ganss.ganssGenericAssistDataList->push_back(gps);
    ganss.ganssGenericAssistDataList->push_back(qzss);
    return pdu;
}

// Sets the release 5 extension, while protocolErrorSent leaves it out, so the two cover the
// message with and without it.
PDU protocolErrorReceived() {
    PDU pdu = withComponent(3, RRLPComponent::Kind::protocolError);
    pdu.component.protocolError.errorCause = ErrorCodes::messageTooShort;
    pdu.component.protocolError.rel5ProtocolErrorExtension =
        Rel5ProtocolErrorExtension{ExtendedReference{10, 20}};
    return pdu;
}

// Uses the same reference number and extended reference as posCapabilityRsp, so the two form a
// matching request and answer.
PDU posCapabilityReq() {
    PDU pdu = withComponent(6, RRLPComponent::Kind::posCapabilityReq);
    pdu.component.posCapabilityReq.extendedReference = ExtendedReference{5, 4242};
    GANSSPositionMethod method;
    method.ganssID = 4;
    // Three bits wide, so this is 110.
    method.gANSSPositioningMethodTypes = BitString::fromValue(0x6, 3);
    method.gANSSSignals = BitString::fromValue(1, 1);
    pdu.component.posCapabilityReq.gANSSPositionMethods = std::vector<GANSSPositionMethod>{method};
    return pdu;
}

// Has no body, so the reference number and the choice are all that is encoded. The reference 2 is
// the one used by assistanceData.
PDU assistanceDataAck() {
    return withComponent(2, RRLPComponent::Kind::assistanceDataAck);
}

PDU posCapabilityRsp() {
    PDU pdu = withComponent(6, RRLPComponent::Kind::posCapabilityRsp);
    PosCapabilityRsp& response = pdu.component.posCapabilityRsp;
    response.extendedReference = ExtendedReference{5, 4242};
    // msAssistedGPS, msBasedGPS, standaloneGPS of the five non-GANSS methods
    response.posCapabilities.nonGANSSpositionMethods = BitString::fromValue(0x07, 5);
    AssistanceSupported supported;
    // navigationmodel, referenceLocation, referenceTime of the first seven
    supported.gpsAssistance = BitString::fromValue(0x13, 7);
    response.assistanceSupported = supported;
    return pdu;
}

PDU protocolErrorSent() {
    PDU pdu = withComponent(0, RRLPComponent::Kind::protocolError);
    pdu.component.protocolError.errorCause = ErrorCodes::incorrectData;
    return pdu;
}

// Also the base of msrPositionRspWithEveryPart, which writes into the release 98 and release 5
// extensions set here.
PDU msrPositionRspMeasurements() {
    PDU pdu = withComponent(5, RRLPComponent::Kind::msrPositionRsp);
    MsrPositionRsp& response = pdu.component.msrPositionRsp;
    GPSMsrSetElement set;
    set.refFrame = 65535;
    // Milliseconds within four hours: 4 * 3600 * 1000 - 1, the last value before the count starts
    // again.
    set.gpsTOW = 14399999;
    // The two satellites take opposite ends for most values, such as -32768 and 32767. A mix-up
    // between the entries would show in the order of "3,9" and "45,30" in the dissector test.
    set.gpsMsrList = {GPSMsrElement{3, 45, -32768, 1022, 1024, MpathIndic::low, 63},
                      GPSMsrElement{9, 30, 32767, 0, 0, MpathIndic::high, 0}};
    response.gpsMeasureInfo = GPSMeasureInfo{{set}};
    Rel98MsrPositionRspExtension rel98;
    rel98.timeAssistanceMeasurements =
        GPSTimeAssistanceMeasurements{63, std::nullopt, std::nullopt, std::nullopt};
    response.rel98MsrPositionRspExtension = rel98;
    Rel5MsrPositionRspExtension rel5;
    rel5.extendedReference = ExtendedReference{63, 262143};
    response.rel5MsrPositionRspExtension = rel5;
    return pdu;
}

// Carries a position and no measurements. msrPositionRspWithEveryPart copies its locationInfo, so
// a change here shows in that message as well.
PDU msrPositionRspLocation() {
    PDU pdu = withComponent(5, RRLPComponent::Kind::msrPositionRsp);
    LocationInfo location;
    location.refFrame = 0;
    location.gpsTOW = 3600000;
    location.fixType = 1;
    location.posEstimate = southernAltitudeEllipsoid();
    pdu.component.msrPositionRsp.locationInfo = location;
    return pdu;
}

PDU msrPositionRspLocationError() {
    PDU pdu = withComponent(5, RRLPComponent::Kind::msrPositionRsp);
    LocationError error;
    error.locErrorReason = LocErrorReason::gpsAssDataMissing;
    AdditionalAssistanceData additional;
    // Carried as plain octets. The codec test grows this vector to 41 to check the length limit,
    // so both optionals on the way to it must be set.
    additional.gpsAssistanceData =
        std::vector<uint8_t>{0x48, 0x00, 0x80, 0x20, 0x13, 0x85, 0x03, 0x40};
    error.additionalAssistanceData = additional;
    pdu.component.msrPositionRsp.locationError = error;
    return pdu;
}

// Starts from msrPositionReq and fills the parts which that request leaves out. The dereferences
// here rely on optionals set there: the reference data, the release 98 and 7 extensions and the
// GANSS list.
PDU msrPositionReqWithEveryPart() {
    PDU pdu = msrPositionReq();
    MsrPositionReq& request = pdu.component.msrPositionReq;
    // Switches the method, so the accuracy now comes from the plain accuracy member and not from
    // msAssistedAccuracy, which the base request had set.
    request.positionInstruct.methodType.kind = MethodType::Kind::msBasedPref;
    request.positionInstruct.methodType.accuracy = 127;
    request.referenceAssistData->btsPosition = ExtGeographicalInformation{0x00, 1, 2, 3, 4, 5, 6};
    MsrAssistBTS bts;
    bts.bcchCarrier = 1023;
    bts.bsic = 63;
    bts.multiFrameOffset = 51;
    bts.roughRTD = 1250;
    bts.calcAssistanceBTS = CalcAssistanceBTS{255, ReferenceWGS84{-200000, 200000, -4000}};
    request.msrAssistData = MsrAssistData{{bts}};
    SystemInfoAssistBTS absent;
    SystemInfoAssistBTS present;
    present.present = true;
    present.data = AssistBTSData{63, 0, TimeSlotScheme::variousLength, 0, std::nullopt};
    // The absent entry still takes its place in the list, so both forms of an entry are encoded.
    // The roughRTD of 0 in the present one follows the 1250 above, which tshark shows as "1250,0".
    request.systemInfoAssistData = SystemInfoAssistData{{absent, present}};
    ExtensionContainer container;
    // The first extension has a value and the second none, so the optional part is covered both
    // ways.
    container.privateExtensionList = std::vector<PrivateExtension>{
        {{0x2A, 0x03, 0x04}, std::vector<uint8_t>{0x05, 0x00}}, {{0x2B}, std::nullopt}};
    container.pcsExtensions = true;
    request.extensionContainer = container;
    Rel98ExtExpOTD expected;
    expected.msrAssistDataR98ExpOTD = std::vector<MsrAssistBTSR98ExpOTD>{{1250, 7}};
    // Follows the same pattern as the neighbour list above, an absent entry and then a present
    // one.
    expected.systemInfoAssistDataR98ExpOTD =
        std::vector<SystemInfoAssistBTSR98ExpOTD>{{false, {}}, {true, {12, 3}}};
    request.rel98MsrPositionReqExtension->rel98ExtExpOTD = expected;

    Rel7MsrPositionReqExtension& rel7 = *request.rel7MsrPositionReqExtension;
    rel7.ganssCarrierPhaseMeasurementRequest = true;
    rel7.ganssMultiFreqMeasurementRequest = true;
    GANSSGenericAssistDataElement galileo;
    galileo.ganssID = 1;
    DGANSSSgnElement correction{5, 1023, 3, -2047, 127};
    galileo.ganssDiffCorrections = GANSSDiffCorrections{119, {SgnTypeElement{7, 7, {correction}}}};
    GANSSNavModel navigation;
    GANSSSatelliteElement nav;
    nav.svID = 11;
    nav.ganssClockModel.kind = GANSSClockModel::Kind::navClockModel;
    // 37799 counts steps of 16 s and is the last one in a week: 37800 * 16 = 604800.
    nav.ganssClockModel.navClockModel = NAVclockModel{37799, -128, 32767, -2097152, 127};
    nav.ganssOrbitModel.kind = GANSSOrbitModel::Kind::navKeplerianSet;
    nav.ganssOrbitModel.navKeplerianSet.navToe = 37799;
    nav.ganssOrbitModel.navKeplerianSet.navE = 4294967295u;
    GANSSSatelliteElement cnav;
    cnav.svID = 12;
    cnav.ganssClockModel.kind = GANSSClockModel::Kind::cnavClockModel;
    cnav.ganssClockModel.cnavClockModel.cnavAf0 = -33554432;
    cnav.ganssClockModel.cnavClockModel.cnavISCl5q5 = 4095;
    cnav.ganssOrbitModel.kind = GANSSOrbitModel::Kind::cnavKeplerianSet;
    // This is -2^32 and cnavE below is 2^33 - 1, so these 33-bit fields need 64-bit integers.
    cnav.ganssOrbitModel.cnavKeplerianSet.cnavMo = -4294967296;
    cnav.ganssOrbitModel.cnavKeplerianSet.cnavE = 8589934591;
    navigation.ganssSatelliteList = {nav, cnav};
    galileo.ganssNavigationModel = navigation;
    GANSSDataBitAssist bits;
    bits.ganssTOD = 59;
    bits.ganssDataBitsSatList = {
        GanssDataBitsElement{3, {GANSSDataBitsSgnElement{2, {1, 0, 1, 1}}}}};
    galileo.ganssDataBitAssist = bits;
    GANSSAlmanacModel almanac;
    almanac.weekNumber = 1;
    almanac.ioda = 3;
    GANSSAlmanacElement navAlmanac;
    navAlmanac.kind = GANSSAlmanacElement::Kind::keplerianNAVAlmanac;
    navAlmanac.keplerianNAVAlmanac.navAlmSqrtA = 16777215;
    GANSSAlmanacElement reduced;
    reduced.kind = GANSSAlmanacElement::Kind::keplerianReducedAlmanac;
    reduced.keplerianReducedAlmanac.redAlmDeltaA = -128;
    reduced.keplerianReducedAlmanac.redAlmL5Health = true;
    GANSSAlmanacElement midi;
    midi.kind = GANSSAlmanacElement::Kind::keplerianMidiAlmanac;
    midi.keplerianMidiAlmanac.midiAlmSqrtA = 131071;
    midi.keplerianMidiAlmanac.midiAlmaf1 = -512;
    // The Keplerian almanac set of the module we follow differs from older
    // releases (status bits instead of a health value), so it is left out here.
    almanac.ganssAlmanacList = {navAlmanac, reduced, midi};
    galileo.ganssAlmanacModel = almanac;
    GANSSEphemerisExtension extension;
    extension.ganssEphemerisHeader = EphemerisExtensionHeader{{8191, 86399}, 8, 512};
    GANSSReferenceOrbit orbit;
    orbit.svID = 11;
    // A Kepler orbit with a GLONASS clock: the two choices are independent, so the codec must not
    // derive one from the other.
    orbit.ganssOrbitModel.keplerToe = 37799;
    orbit.ganssClockModel.kind = GANSSClockModel::Kind::glonassClockModel;
    extension.ganssReferenceSet = std::vector<GANSSReferenceOrbit>{orbit};
    EphemerisDeltaEpoch epoch;
    DeltaEpochHeader header;
    header.validityPeriod = 8;
    header.ephemerisDeltaSizes =
        std::vector<int>{32, 16, 32, 24, 32, 14, 32, 32, 32, 16, 16, 16, 16, 16, 16, 10, 1};
    // Parentheses are needed here: they give 17 entries of -16, one for each size above, while
    // braces would give the two entries 17 and -16.
    header.ephemerisDeltaScales = std::vector<int>(17, -16);
    epoch.deltaEpochHeader = header;
    // The first element is 49 octets of 0xAB and the second is the single octet 1, so a long and a
    // short element sit side by side.
    epoch.deltaElementList = {std::vector<uint8_t>(49, 0xAB), {1}};
    extension.ganssephemerisDeltasMatrix = std::vector<EphemerisDeltaEpoch>{epoch};
    galileo.ganssEphemerisExtension = extension;
    // The bit strings are 64 wide here and 32 wide in the GPS check further down. The width is
    // part of the value, so the two are not interchangeable.
    galileo.ganssEphemerisExtCheck = EphemerisExtensionCheck{
        {1, 2}, {3, 4}, BitString::fromValue(5, 64), BitString::fromValue(6, 64)};
    // Must stay the last element, because the codec test finds it with back() to add the Keplerian
    // almanac set.
    rel7.ganssAssistData->ganssGenericAssistDataList->push_back(galileo);

    AddGPSAssistData addGps;
    GPSEphemerisExtension gpsExtension;
    // GPS gives its time as week and second of the week, so the end value is 604799; the GANSS
    // header above uses day and second of the day, with 86399.
    gpsExtension.gpsEphemerisHeader = EphemerisExtensionHeader{{1023, 604799}, 1, 1};
    GPSReferenceOrbit gpsOrbit;
    gpsOrbit.svID = 3;
    gpsOrbit.gpsClockModel = GPSClockModel{-128, 32767, 2097151, 127};
    gpsExtension.gpsReferenceSet = std::vector<GPSReferenceOrbit>{gpsOrbit};
    EphemerisDeltaEpoch gpsEpoch;
    DeltaEpochHeader gpsHeader;
    // Sixteen sizes of 1 against the seventeen sizes in the GANSS header, and no scales are set
    // here, so the header is also encoded without them.
    gpsHeader.ephemerisDeltaSizes = std::vector<int>(16, 1);
    gpsEpoch.deltaEpochHeader = gpsHeader;
    gpsEpoch.deltaElementList = {std::vector<uint8_t>(47, 0x01)};
    gpsExtension.gpsephemerisDeltaMatrix = std::vector<EphemerisDeltaEpoch>{gpsEpoch};
    addGps.gpsEphemerisExtension = gpsExtension;
    addGps.gpsEphemerisExtensionCheck = EphemerisExtensionCheck{
        {0, 0}, {1023, 604799}, BitString::fromValue(1, 32), BitString::fromValue(2, 32)};
    rel7.addGPSAssistData = addGps;
    return pdu;
}

// Adds the timing measurements, reference identities and a position to the message from
// msrPositionRspMeasurements, whose two extensions must be set for the writes below.
PDU msrPositionRspWithEveryPart() {
    PDU pdu = msrPositionRspMeasurements();
    MsrPositionRsp& response = pdu.component.msrPositionRsp;
    response.multipleSets = MultipleSets{3, 3, ReferenceRelation::firstBTSFirstSet};
    // One identity by carrier and one by location area, so two alternatives of this choice are
    // encoded in the same list.
    ReferenceIdentityType byCarrier;
    byCarrier.kind = ReferenceIdentityType::Kind::bsicAndCarrier;
    byCarrier.bsicAndCarrier = BSICAndCarrier{1023, 63};
    ReferenceIdentityType byLac;
    byLac.kind = ReferenceIdentityType::Kind::ciAndLAC;
    byLac.ciAndLAC = CellIDAndLAC{65535, 1};
    response.referenceIdentity = ReferenceIdentity{{byCarrier, byLac}};
    OTDMeasureInfo otd;
    // The highest value of a frame count that starts again at 26 * 51 * 32 = 42432.
    otd.otdMsrFirstSets.refFrameNumber = 42431;
    otd.otdMsrFirstSets.referenceTimeSlot = 3;
    otd.otdMsrFirstSets.toaMeasurementsOfRef = TOAMeasurementsOfRef{31, 7};
    otd.otdMsrFirstSets.stdResolution = 3;
    otd.otdMsrFirstSets.taCorrection = 960;
    OTDMeasurementWithID first;
    first.neighborIdentity.kind = NeighborIdentity::Kind::multiFrameCarrier;
    first.neighborIdentity.multiFrameCarrierBcchCarrier = 1023;
    first.neighborIdentity.multiFrameCarrierMultiFrameOffset = 51;
    first.nborTimeSlot = 3;
    first.eotdQuality = EOTDQuality{7, 31};
    first.otdValue = 39999;
    otd.otdMsrFirstSets.otdFirstSetMsrs = std::vector<OTDMeasurementWithID>{first};
    OTDMsrElementRest rest;
    rest.refFrameNumber = 1;
    OTDMsrsOfOtherSets withId;
    withId.identityPresent = true;
    withId.neighborIdentity.kind = NeighborIdentity::Kind::systemInfoIndex;
    withId.neighborIdentity.systemInfoIndex = 32;
    // Left at its defaults next to withId, so the list holds an entry with a neighbour identity
    // and one without.
    OTDMsrsOfOtherSets withoutId;
    rest.otdMsrsOfOtherSets = std::vector<OTDMsrsOfOtherSets>{withId, withoutId};
    otd.otdMsrRestSets = std::vector<OTDMsrElementRest>{rest};
    response.otdMeasureInfo = otd;
    response.locationInfo = msrPositionRspLocation().component.msrPositionRsp.locationInfo;
    // A flag apart from the list, so the extension can be present while the list inside it is not;
    // here both are set.
    response.rel98MsrPositionRspExtension->hasOtdMeasureInfoR98Ext = true;
    response.rel98MsrPositionRspExtension->otdFirstSetMsrsR98Ext =
        std::vector<OTDMeasurementWithID>{first};
    response.rel98MsrPositionRspExtension->timeAssistanceMeasurements =
        GPSTimeAssistanceMeasurements{1, 9999, 127, 0};
    // Sends the same rest set a second time, so its frame number 1 comes up twice after 42431 and
    // tshark shows "42431,1,1".
    response.rel5MsrPositionRspExtension->otdMeasureInfo5Ext = std::vector<OTDMsrElementRest>{rest};
    response.rel5MsrPositionRspExtension->ulPseudoSegInd = UlPseudoSegInd::secondOfMany;
    return pdu;
}

}  // namespace velmora::rrlp::testing
