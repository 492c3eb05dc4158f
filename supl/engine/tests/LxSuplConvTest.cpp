/*
 * Checks the conversions between the engine's plain structs, which mark optional parts with flags
 * and counts, and the ULP and RRLP message types, which use optionals, enums, lists and bit
 * strings. The tests fill one side, convert it and compare fields on the other. Where the wire
 * form matters, the value also goes through the PDU codec: version, session id and message kind
 * are set before encoding, and the length is written into the bytes before decoding. Tests that
 * look at log lines install a fake host as the static log sink and take it out again before that
 * host goes out of scope.
 */
#include "supl/engine/LxSuplConv.h"

#include <gtest/gtest.h>

#include <cstring>

#include "supl/asn/UlpCodec.h"
#include "supl/engine/LxSuplLog.h"
#include "supl/engine/tests/SuplTestHost.h"

namespace velmora {
namespace {

// The codes fit a radius of 10 * (1.1^K - 1) metres with K rounded to the nearest whole number: 10
// m gives 7.27 and so 7, while 1000000 m gives 120.79 and so 121, which truncation would miss. A
// negative radius gives 0, and very large ones stay at 127 instead of overflowing, even for
// INT32_MAX.
TEST(LxSuplConv, horizontal_accuracy_codes) {
    const struct {
        int32_t metres;
        int code;
    } cases[] = {{0, 0},         {10, 7}, {100, 25},      {1000, 48},
                 {1000000, 121}, {-5, 0}, {1800000, 127}, {INT32_MAX, 127}};
    for (const auto& c : cases) {
        EXPECT_EQ(LxSuplConv::HorizontalAccuracyCode(c.metres), c.code) << c.metres;
    }
}

// A present flag with a count of 0 must not turn into an empty list; the optional stays unset.
// With a count of 2 both entries go across, including entry 0, which the test leaves as it was.
TEST(LxSuplConv, gsm_nmr_only_with_elements) {
    LxSuplLocationId cell;
    cell.kind = LXSUPL_CELL_INFO_GSM;
    cell.gsm.nmrPresent = 1;
    cell.gsm.nmrCount = 0;
    ulp::LocationId id;
    ASSERT_TRUE(LxSuplConv::ToUlpLocationId(cell, id));
    EXPECT_FALSE(id.cellInfo.gsmCell.nmr.has_value());
    cell.gsm.nmrCount = 2;
    cell.gsm.nmr[1].aRFCN = 77;
    // The same id is filled a second time, so the converter has to set nmr on an object that an
    // earlier call has already written.
    ASSERT_TRUE(LxSuplConv::ToUlpLocationId(cell, id));
    ASSERT_EQ(id.cellInfo.gsmCell.nmr->size(), 2u);
    EXPECT_EQ((*id.cellInfo.gsmCell.nmr)[1].arfcn, 77);
}

TEST(LxSuplConv, lte_plmn_digits_and_cell_identity) {
    // The MNC number alone does not settle how many digits are sent: 26 becomes three digits with
    // a leading zero under MCC 310, while 1 becomes two digits under MCC 262. The converter
    // therefore has to look at the MCC as well.
    const struct {
        uint16_t mcc, mnc;
        std::vector<int> mncDigits;
    } cases[] = {{310, 26, {0, 2, 6}}, {262, 1, {0, 1}}, {405, 854, {8, 5, 4}}};
    for (const auto& c : cases) {
        LxSuplLocationId cell;
        cell.kind = LXSUPL_CELL_INFO_LTE;
        cell.lte.mccPresent = 1;
        cell.lte.mcc = c.mcc;
        cell.lte.mnc = c.mnc;
        // 19088743 is 0x1234567, sent as 28 bits. Packed from the top bit down it fills three and
        // a half bytes, 0x12 0x34 0x56 0x70, which are the 18, 52, 86, 112 expected below; the
        // last four bits are zero padding.
        cell.lte.cellIdentity = 19088743;
        cell.lte.trackingAreaCode = 0x1234;
        ulp::LocationId id;
        ASSERT_TRUE(LxSuplConv::ToUlpLocationId(cell, id));
        const ulp::LteCellInformation& lte = id.cellInfo.ver2CellInfoExtension.lteCell;
        EXPECT_EQ(lte.cellGlobalIdEUTRA.plmnIdentity.mnc, c.mncDigits) << c.mcc;
        EXPECT_EQ(lte.cellGlobalIdEUTRA.plmnIdentity.mcc->at(0), c.mcc / 100);
        EXPECT_EQ(lte.cellGlobalIdEUTRA.cellIdentity.bytes,
                  (std::vector<uint8_t>{18, 52, 86, 112}));
        EXPECT_EQ(lte.trackingAreaCode.bytes, (std::vector<uint8_t>{0x12, 0x34}));
        EXPECT_FALSE(lte.measResultListEUTRA.has_value());
    }
}

// No neighbour count is set here, so the end of the list follows from the entries: one with
// neither rsrpPresent nor rsrqPresent closes it. Entry 0 is sent, entry 1 has no flag, and entry 2
// is dropped although it holds a value, so code that fills the array must leave no holes.
TEST(LxSuplConv, lte_neighbours_stop_at_the_first_empty_entry) {
    LxSuplLocationId cell;
    cell.kind = LXSUPL_CELL_INFO_LTE;
    cell.lte.neighboursPresent = 1;
    cell.lte.neighbours[0].rsrpPresent = 1;
    cell.lte.neighbours[0].rsrpResult = 40;
    cell.lte.neighbours[2].rsrqPresent = 1;  // after the gap: not sent
    ulp::LocationId id;
    ASSERT_TRUE(LxSuplConv::ToUlpLocationId(cell, id));
    const auto& list = id.cellInfo.ver2CellInfoExtension.lteCell.measResultListEUTRA;
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].measResult.rsrpResult, 40);
}

// A kind that cannot be converted gives false, and the log line tells which kind it was. Three
// kinds have a text with their own name, while a number such as 42 falls through to the general
// text.
TEST(LxSuplConv, unsupported_cell_kinds_are_logged) {
    testing::FakeHost host;
    LxSuplLog::SetSink(&host);
    const struct {
        uint32_t kind;
        const char* line;
    } cases[] = {{LXSUPL_CELL_INFO_HRPD, "Unsupported hrpdCell Cell Info type"},
                 {LXSUPL_CELL_INFO_UMB, "Unsupported umbCell Cell Info type"},
                 {LXSUPL_CELL_INFO_WIMAX, "Unsupported wimaxBS Cell Info type"},
                 {42, "Unknown Cell Info type"}};
    for (const auto& c : cases) {
        LxSuplLocationId cell;
        cell.kind = c.kind;
        ulp::LocationId id;
        EXPECT_FALSE(LxSuplConv::ToUlpLocationId(cell, id));
        EXPECT_TRUE(host.Logged(c.line)) << c.line;
    }
    // The sink is static and host is local. Without this reset the log would keep a pointer to a
    // destroyed object, and the next line logged by another test would go through it.
    LxSuplLog::SetSink(nullptr);
}

// A SUPL START carrying the location id, through the codec and back.
ulp::LocationId SentLocationId(const LxSuplLocationId& cell) {
    ulp::UlpPdu pdu;
    pdu.version = {2, 0, 0};
    pdu.sessionID.setSessionID = ulp::SetSessionID{};
    pdu.message.kind = ulp::UlpMessage::Kind::msSUPLSTART;
    // EXPECT and not ASSERT, because ASSERT contains a plain return and does not compile in a
    // function that returns a value. A failed step is recorded and the function carries on.
    EXPECT_TRUE(LxSuplConv::ToUlpLocationId(cell, pdu.message.msSUPLSTART.locationId));
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ulp::encodeUlpPdu(pdu, bytes), uper::UperError::none);
    // The length can be filled in only when the encoded size is known, so this step sits between
    // encoding and decoding.
    ulp::setUlpLength(bytes);
    ulp::UlpPdu back;
    EXPECT_EQ(ulp::decodeUlpPdu(bytes.data(), bytes.size(), back), uper::UperError::none);
    return back.message.msSUPLSTART.locationId;
}

// A flag beside each optional field, not the field's value, decides whether it is sent. Negative
// numbers and extremes such as 4294967295, the largest uint32_t, show that the trip through the
// codec neither narrows a value nor loses its sign.
TEST(LxSuplConv, a_wlan_access_point_carries_every_field_it_has) {
    LxSuplLocationId cell;
    cell.kind = LXSUPL_CELL_INFO_WLAN;
    cell.wlan = LxSuplWlanAp{};
    LxSuplWlanAp& w = cell.wlan;
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(w.apMACAddress, mac, 6);
    w.apTransmitPowerPresent = 1;
    w.apTransmitPower = 20;
    w.apAntennaGainPresent = 1;
    w.apAntennaGain = -127;
    w.apSignaltoNoisePresent = 1;
    w.apSignaltoNoise = 128;
    // The struct holds plain numbers where the message has enums: 2 has to arrive as wlan80211g,
    // and the rTDUnits value 3 further down as nanoseconds.
    w.apDeviceTypePresent = 1;
    w.apDeviceType = 2;
    w.apSignalStrengthPresent = 1;
    w.apSignalStrength = -70;
    w.apChannelFrequencyPresent = 1;
    w.apChannelFrequency = 256;
    w.apRoundTripDelayPresent = 1;
    w.rTDValue = 16777216;
    w.rTDUnits = 3;
    // This flag is nested: the accuracy travels inside the round trip delay, which has its own
    // flag set above.
    w.rTDAccuracyPresent = 1;
    w.rTDAccuracy = 255;
    w.setTransmitPowerPresent = 1;
    w.setTransmitPower = 15;
    w.setAntennaGainPresent = 1;
    w.setAntennaGain = 2;
    w.setSignaltoNoisePresent = 1;
    w.setSignaltoNoise = 30;
    w.setSignalStrengthPresent = 1;
    w.setSignalStrength = -60;
    w.apReportedLocationPresent = 1;
    w.locationEncodingDescriptor = 1;
    w.locationAccuracyPresent = 1;
    w.locationAccuracy = 4294967295u;
    w.locationValueLength = 128;
    for (int i = 0; i < 128; ++i) {
        // Byte i holds the value i, so a shifted or shortened copy shows up when the last byte is
        // compared with 127.
        w.locationValue[i] = static_cast<uint8_t>(i);
    }
    const ulp::LocationId id = SentLocationId(cell);
    ASSERT_EQ(id.cellInfo.kind, ulp::CellInfo::Kind::ver2CellInfoExtension);
    const ulp::WlanAPInformation& a = id.cellInfo.ver2CellInfoExtension.wlanAP;
    // Comparing an optional with a plain number fails when the optional is empty, so these lines
    // check presence and value together.
    EXPECT_EQ(a.apTransmitPower, 20);
    EXPECT_EQ(a.apAntennaGain, -127);
    EXPECT_EQ(a.apSignaltoNoise, 128);
    EXPECT_EQ(a.apDeviceType, ulp::WlanDeviceType::wlan80211g);
    EXPECT_EQ(a.apSignalStrength, -70);
    EXPECT_EQ(a.apChannelFrequency, 256);
    ASSERT_TRUE(a.apRoundTripDelay.has_value());
    EXPECT_EQ(a.apRoundTripDelay->rTDValue, 16777216u);
    EXPECT_EQ(a.apRoundTripDelay->rTDUnits, ulp::RTDUnits::nanoseconds);
    EXPECT_EQ(a.apRoundTripDelay->rTDAccuracy, 255);
    EXPECT_EQ(a.setTransmitPower, 15);
    EXPECT_EQ(a.setAntennaGain, 2);
    EXPECT_EQ(a.setSignaltoNoise, 30);
    EXPECT_EQ(a.setSignalStrength, -60);
    ASSERT_TRUE(a.apReportedLocation.has_value());
    EXPECT_EQ(a.apReportedLocation->locationEncodingDescriptor,
              ulp::LocationEncodingDescriptor::asn1);
    EXPECT_EQ(a.apReportedLocation->locationData.locationAccuracy, 4294967295u);
    ASSERT_EQ(a.apReportedLocation->locationData.locationValue.size(), 128u);
    EXPECT_EQ(a.apReportedLocation->locationData.locationValue[127], 127);

    // Without its optional fields only the address travels.
    LxSuplLocationId bare;
    bare.kind = LXSUPL_CELL_INFO_WLAN;
    bare.wlan = LxSuplWlanAp{};
    // Binding a reference to a member of the returned temporary keeps the whole temporary alive as
    // long as b, so b stays valid for the check below. This would no longer hold if one of the
    // steps in the chain became a function call that returns a reference.
    const ulp::WlanAPInformation& b = SentLocationId(bare).cellInfo.ver2CellInfoExtension.wlanAP;
    // In this expression an optional counts as true when it holds something, even a 0, so the
    // check is about presence and not about values.
    EXPECT_FALSE(b.apTransmitPower || b.apAntennaGain || b.apSignaltoNoise || b.apDeviceType ||
                 b.apSignalStrength || b.apChannelFrequency || b.apRoundTripDelay ||
                 b.setTransmitPower || b.setAntennaGain || b.setSignaltoNoise ||
                 b.setSignalStrength || b.apReportedLocation);
}

TEST(LxSuplConv, a_wcdma_tdd_neighbour_carries_its_timeslot_and_iscp_list) {
    LxSuplLocationId cell;
    cell.kind = LXSUPL_CELL_INFO_WCDMA;
    cell.wcdma = LxSuplWcdmaCell{};
    cell.wcdma.uc = 4711;
    cell.wcdma.measuredResultsPresent = 1;
    cell.wcdma.measuredResultsCount = 1;
    auto& measured = cell.wcdma.measured[0];
    measured.cellCount = 2;
    // With tdd set, the shared struct fields are read in their TDD meaning: primaryScramblingCode
    // 90 comes out as cellParametersID and cpichRSCP 60 as primaryCCPCHRSCP.
    auto& tdd = measured.cells[0];
    tdd.tdd = 1;
    tdd.primaryScramblingCode = 90;  // cellParametersID
    tdd.proposedTGSNPresent = 1;
    tdd.proposedTGSN = 14;
    tdd.rscpPresent = 1;
    tdd.cpichRSCP = 60;
    tdd.timeslotISCPCount = 14;
    // Multiples of 9 give each timeslot its own value, up to 13 * 9 = 117, which is what the last
    // list entry must hold.
    for (int i = 0; i < 14; ++i) {
        tdd.timeslotISCP[i] = static_cast<uint8_t>(i * 9);
    }
    // The remaining fields of this entry are still zero from the value-initialisation above. A
    // timeslot count of 0 must leave the list out, not send an empty one.
    measured.cells[1].tdd = 1;  // no TDD extras
    const ulp::LocationId id = SentLocationId(cell);
    ASSERT_TRUE(id.cellInfo.wcdmaCell.measuredResultsList.has_value());
    const auto& cells = id.cellInfo.wcdmaCell.measuredResultsList->at(0).cellMeasuredResultsList;
    ASSERT_TRUE(cells.has_value());
    ASSERT_EQ(cells->size(), 2u);
    const ulp::CellMeasuredResults::Tdd& t = cells->at(0).tdd;
    EXPECT_EQ(t.cellParametersID, 90);
    EXPECT_EQ(t.proposedTGSN, 14);
    EXPECT_EQ(t.primaryCCPCHRSCP, 60);
    ASSERT_TRUE(t.timeslotISCPList.has_value());
    ASSERT_EQ(t.timeslotISCPList->size(), 14u);
    EXPECT_EQ(t.timeslotISCPList->at(13), 117);
    EXPECT_FALSE(cells->at(1).tdd.proposedTGSN.has_value());
    EXPECT_FALSE(cells->at(1).tdd.timeslotISCPList.has_value());
}

// Converts a position to the message form and back. The message keeps the sign of latitude and
// altitude apart from the magnitude, and holds angles as whole steps, so a small rounding error on
// the way back is expected.
TEST(LxSuplConv, positions_both_ways) {
    LxSuplEnginePosition p;
    std::strcpy(p.utcTime, "261226201500Z");
    p.position.latitude = -45.0;
    p.position.longitude = -90.0;
    // Confidence is left out of the flags on purpose for the checks below: it must stay unset in
    // the message, and the flags that come back must equal these two again.
    p.position.flags = LxSuplPosition::kUncertainty | LxSuplPosition::kAltitude;
    p.position.uncertaintySemiMajor = 20;
    p.position.altitude = -30;
    p.position.uncertaintyAltitude = 9;
    ulp::Position u;
    LxSuplConv::ToUlpPosition(p, u);
    EXPECT_EQ(u.timestamp, "261226201500Z");
    EXPECT_EQ(u.positionEstimate.latitudeSign, ulp::LatitudeSign::south);
    // 45 / 90 * 2^23 = 4194304; the minus sign travels in latitudeSign.
    EXPECT_EQ(u.positionEstimate.latitude, 4194304);
    // -90 / 360 * 2^24 = -4194304, and adding 0.5 gives -4194303.5, which the cast cuts to
    // -4194303.
    EXPECT_EQ(u.positionEstimate.longitude, -4194304 + 1);  // +0.5 then truncated toward zero
    EXPECT_FALSE(u.positionEstimate.confidence.has_value());
    ASSERT_TRUE(u.positionEstimate.altitudeInfo.has_value());
    EXPECT_EQ(u.positionEstimate.altitudeInfo->altitudeDirection, ulp::AltitudeDirection::depth);
    EXPECT_EQ(u.positionEstimate.altitudeInfo->altitude, 30);

    LxSuplEnginePosition back;
    LxSuplConv::FromUlpPosition(u, back);
    EXPECT_DOUBLE_EQ(back.position.latitude, -45.0);
    // The longitude came out one step off, and a step is 360 / 2^24, about 0.00002 degrees, so it
    // needs a tolerance. The latitude lost nothing and is compared exactly.
    EXPECT_NEAR(back.position.longitude, -90.0, 1e-4);
    EXPECT_EQ(back.position.altitude, -30);
    EXPECT_EQ(back.position.uncertaintySemiMajor, 20);
    EXPECT_EQ(back.position.flags, LxSuplPosition::kUncertainty | LxSuplPosition::kAltitude);
}

// At the ends of the scale the formula gives one step too many: 90 / 90 * 2^23 and 180 / 360 *
// 2^24 are both 8388608, while 23 bits end at 8388607, so the result has to be capped. At -180 the
// rounding already does it: -8388608 + 0.5 is cut to -8388607.
TEST(LxSuplConv, positions_at_a_pole_or_the_date_line_stay_in_range_and_encode) {
    struct Case {
        double latitude, longitude;
        int ulpLatitude, ulpLongitude;
    } cases[] = {
        {90.0, 180.0, 8388607, 8388607},
        {-90.0, -180.0, 8388607, -8388607},
        {89.9999999, 179.9999999, 8388607, 8388607},
        {-89.9999999, -179.9999999, 8388607, -8388607},
        {0.0, 0.0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latitude);
        SCOPED_TRACE(c.longitude);
        LxSuplEnginePosition p;
        std::strcpy(p.utcTime, "261227233000Z");
        p.position.latitude = c.latitude;
        p.position.longitude = c.longitude;
        ulp::UlpPdu pdu;
        pdu.version = {2, 0, 0};
        pdu.sessionID.setSessionID = ulp::SetSessionID{};
        pdu.message.kind = ulp::UlpMessage::Kind::msSUPLEND;
        // The optional position has to exist before it can be filled, and u refers to the object
        // inside the PDU, so the converter writes straight into the message that is encoded below.
        ulp::Position& u = pdu.message.msSUPLEND.position.emplace();
        LxSuplConv::ToUlpPosition(p, u);
        EXPECT_EQ(u.positionEstimate.latitude, c.ulpLatitude);
        EXPECT_EQ(u.positionEstimate.longitude, c.ulpLongitude);
        std::vector<uint8_t> out;
        // Encoding shows that the codec accepts the capped values too, not just that they match
        // the table.
        EXPECT_EQ(ulp::encodeUlpPdu(pdu, out), uper::UperError::none);
    }
}

// The request is converted in two steps into the same object: ToUlpRequestedAssist fills the
// version 1 part and leaves the extension unset, then ToUlpGanssRequest adds the extension. A
// caller that makes just the first call sends no GANSS request.
TEST(LxSuplConv, the_glonass_request_goes_into_the_version_2_extension_and_encodes) {
    using G = LxSuplRequestedAssist::GanssGeneric;
    LxSuplRequestedAssist r;
    r.referenceTimeRequested = 1;
    // These flags say which of the two GANSS blocks are used; the generic block also needs its
    // count, set below.
    r.flags = LxSuplRequestedAssist::kGanssCommon | LxSuplRequestedAssist::kGanssGeneric;
    r.ganssCommon.ganssReferenceTime = 1;
    r.ganssCommon.ganssEarthOrientationParameters = 1;
    r.ganssGenericCount = 1;
    G& g = r.ganssGeneric[0];
    g.ganssId = 4;
    g.ganssAlmanac = 1;
    g.ganssUTCModel = 1;
    // Parts that carry data are chosen by a bit here, while plain yes or no requests such as
    // ganssAlmanac have a field of their own.
    g.flags = G::kDifferentialCorrection | G::kNavigationModelData | G::kTimeModels |
              G::kExtendedEphemeris | G::kDataBits | G::kAdditionalDataChoices;
    g.ganssDifferentialCorrection = 7;
    g.ganssNavigationModelData.satCount = 2;
    g.ganssNavigationModelData.sats[0] = {3, 700};
    g.ganssNavigationModelData.sats[1] = {9, 1023};
    g.ganssTimeModels = 9;
    g.ganssExtendedEphemeris = 255;
    g.ganssDataBits.ganssTODmin = 70;  // beyond its range: clamped
    g.ganssDataBits.gnssSignals = 1;
    g.ganssDataBits.satCount = 1;
    g.ganssDataBits.sats[0] = 5;
    // With bits 1 and 4 set, the orbit and UTC model ids must arrive and the clock model id must
    // stay unset.
    g.ganssAdditionalDataChoices.present = 1 | 4;
    g.ganssAdditionalDataChoices.orbitModelID = 2;
    g.ganssAdditionalDataChoices.utcModelID = 3;

    ulp::UlpPdu pdu;
    pdu.version = {2, 0, 0};
    pdu.sessionID.setSessionID = ulp::SetSessionID{};
    pdu.message.kind = ulp::UlpMessage::Kind::msSUPLPOSINIT;
    ulp::RequestedAssistData& data = pdu.message.msSUPLPOSINIT.requestedAssistData.emplace();
    LxSuplConv::ToUlpRequestedAssist(r, data);
    EXPECT_FALSE(data.ver2RequestedAssistDataExtension.has_value()) << "version 1 form";
    LxSuplConv::ToUlpGanssRequest(r, data);
    ASSERT_TRUE(data.ver2RequestedAssistDataExtension.has_value());
    std::vector<uint8_t> bytes;
    ASSERT_EQ(ulp::encodeUlpPdu(pdu, bytes), uper::UperError::none);
    ulp::setUlpLength(bytes);
    ulp::UlpPdu back;
    ASSERT_EQ(ulp::decodeUlpPdu(bytes.data(), bytes.size(), back), uper::UperError::none);
    const auto& ext = back.message.msSUPLPOSINIT.requestedAssistData->ver2RequestedAssistDataExtension;
    ASSERT_TRUE(ext.has_value());
    ASSERT_TRUE(ext->ganssRequestedCommonAssistanceDataList.has_value());
    EXPECT_TRUE(ext->ganssRequestedCommonAssistanceDataList->ganssReferenceTime);
    EXPECT_FALSE(ext->ganssRequestedCommonAssistanceDataList->ganssIonosphericModel);
    EXPECT_TRUE(ext->ganssRequestedCommonAssistanceDataList->ganssEarthOrientationParameters);
    ASSERT_TRUE(ext->ganssRequestedGenericAssistanceDataList.has_value());
    ASSERT_EQ(ext->ganssRequestedGenericAssistanceDataList->size(), 1u);
    const ulp::GanssReqGenericData& d = ext->ganssRequestedGenericAssistanceDataList->front();
    EXPECT_EQ(d.ganssId, 4);
    EXPECT_TRUE(d.ganssAlmanac);
    EXPECT_TRUE(d.ganssUTCModel);
    EXPECT_FALSE(d.ganssRealTimeIntegrity);
    EXPECT_FALSE(d.ganssSBASid.has_value());
    ASSERT_TRUE(d.ganssDifferentialCorrection.has_value());
    // The message holds this part as a bit string, so toValue turns it back into the number 7 that
    // was put in.
    EXPECT_EQ(d.ganssDifferentialCorrection->toValue(), 7u);
    ASSERT_TRUE(d.ganssTimeModels.has_value());
    EXPECT_EQ(d.ganssTimeModels->toValue(), 9u);
    ASSERT_TRUE(d.ganssExtendedEphemeris.has_value());
    EXPECT_EQ(d.ganssExtendedEphemeris->validity, 255);
    ASSERT_TRUE(d.ganssNavigationModelData.has_value());
    ASSERT_TRUE(d.ganssNavigationModelData->satellitesListRelatedDataList.has_value());
    EXPECT_EQ(d.ganssNavigationModelData->satellitesListRelatedDataList->at(1).iod, 1023);
    ASSERT_TRUE(d.ganssDataBits.has_value());
    EXPECT_EQ(d.ganssDataBits->ganssTODmin, 59);
    ASSERT_TRUE(d.ganssAdditionalDataChoices.has_value());
    EXPECT_EQ(d.ganssAdditionalDataChoices->orbitModelID, 2);
    EXPECT_FALSE(d.ganssAdditionalDataChoices->clockModelID.has_value());
    EXPECT_EQ(d.ganssAdditionalDataChoices->utcModelID, 3);
}

// The same capabilities give different messages for the two versions. Version 1 carries neither of
// the version 2 extensions, which a version 1 message has no use for.
TEST(LxSuplConv, capabilities_by_version) {
    LxSuplCapabilities caps;
    caps.tia801 = 1;
    // Set against what version 1 must report: RRLP comes out as true and TIA-801 as false whatever
    // these two say, while eCID is taken over as given.
    caps.rrlp = 0;
    caps.eCID = 1;
    ulp::SETCapabilities v1, v2;
    LxSuplConv::ToUlpCapabilities(caps, 1, v1);
    LxSuplConv::ToUlpCapabilities(caps, 2, v2);
    EXPECT_TRUE(v1.posProtocol.rrlp);
    EXPECT_FALSE(v1.posProtocol.tia801);
    EXPECT_TRUE(v1.posTechnology.ecid);
    EXPECT_FALSE(v1.ver2SETCapabilitiesExtension.has_value());
    EXPECT_FALSE(v1.posProtocol.ver2PosProtocolExtension.has_value());
    ASSERT_TRUE(v2.posProtocol.ver2PosProtocolExtension.has_value());
    // The test sets none of the numbers checked from here on; they are fixed or default values
    // that the version 2 conversion supplies.
    EXPECT_EQ(v2.posProtocol.ver2PosProtocolExtension->posProtocolVersionRRLP->majorVersionField,
              8);
    const auto& service = *v2.ver2SETCapabilitiesExtension->serviceCapabilities;
    EXPECT_TRUE(service.servicesSupported.areaEventTrigger);
    EXPECT_EQ(service.eventTriggerCapabilities->maxAreaIdSupportedPerList, 256);
    EXPECT_EQ(service.sessionCapabilities.maxNumberTotalSessions, 32);
}

// Asking for the navigation model and having data for it are separate settings. With the request
// alone the part is still sent, with week 0 and no satellite list.
TEST(LxSuplConv, navigation_model_request_without_data_sends_zeros) {
    LxSuplRequestedAssist r;
    r.navigationModelRequested = 1;
    ulp::RequestedAssistData d;
    LxSuplConv::ToUlpRequestedAssist(r, d);
    ASSERT_TRUE(d.navigationModelData.has_value());
    EXPECT_EQ(d.navigationModelData->gpsWeek, 0);
    EXPECT_FALSE(d.navigationModelData->satInfo.has_value());

    r.flags = LxSuplRequestedAssist::kNavigationModelData;
    // 2345 - 2 * 1024 = 297 is what remains, so the week wraps, whereas the gpsToe value below is
    // capped at its limit.
    r.navigationModelData.gpsWeek = 2345;  // 10 bits kept
    r.navigationModelData.gpsToe = 200;    // beyond 167
    r.navigationModelData.satInfoPresent = 1;
    r.navigationModelData.satCount = 1;
    r.navigationModelData.sats[0] = {12, 99};
    // d still holds the zeros of the first call, so this also shows that a second conversion
    // replaces them.
    LxSuplConv::ToUlpRequestedAssist(r, d);
    EXPECT_EQ(d.navigationModelData->gpsWeek, 2345 & 0x3FF);
    EXPECT_EQ(d.navigationModelData->gpsToe, 167);
    ASSERT_EQ(d.navigationModelData->satInfo->size(), 1u);

    LxSuplRequestedAssist back;
    LxSuplConv::FromUlpRequestedAssist(d, back);
    EXPECT_EQ(back.navigationModelRequested, 1u);
    EXPECT_EQ(back.navigationModelData.sats[0].iODE, 99);
}

// The kind number picks how the bytes are read: 1 is packed as digits, 7 is copied as text, and 6
// is refused with a log line that names the number.
TEST(LxSuplConv, set_ids) {
    testing::FakeHost host;
    LxSuplLog::SetSink(&host);
    LxSuplSetId msisdn;
    msisdn.kind = 1;
    std::strcpy(reinterpret_cast<char*>(msisdn.bytes), "4917012345");
    ulp::SETId out;
    ASSERT_TRUE(LxSuplConv::ToUlpSetId(msisdn, out));
    EXPECT_EQ(out.kind, ulp::SETId::Kind::msisdn);
    // Two digits share a byte, the first in the low half, so "49" becomes 0x94. The ten digits
    // fill five bytes, and the other three are padded with 0xFF.
    EXPECT_EQ(out.msisdn, (std::array<uint8_t, 8>{0x94, 0x71, 0x10, 0x32, 0x54, 0xFF, 0xFF, 0xFF}));
    LxSuplSetId nai;
    nai.kind = 7;
    std::strcpy(reinterpret_cast<char*>(nai.bytes), "set@example.org");
    ASSERT_TRUE(LxSuplConv::ToUlpSetId(nai, out));
    EXPECT_EQ(out.nai, "set@example.org");
    LxSuplSetId other;
    other.kind = 6;
    EXPECT_FALSE(LxSuplConv::ToUlpSetId(other, out));
    EXPECT_TRUE(host.Logged("ERROR: Unknown or unsupported SET ID type (6)"));
    // A freshly made id does not count as known, which is how an id that was not yet given can be
    // told apart.
    EXPECT_FALSE(LxSuplConv::IsSetIdKnown(LxSuplSetId{}));
    LxSuplLog::SetSink(nullptr);
}

TEST(LxSuplConv, application_id_texts_are_cut) {
    LxSuplApplicationId app;
    // memset writes no terminator, so the zero after the 24 characters has to be set by hand. All
    // 24 must come through.
    std::memset(app.appProvider, 'p', 24);
    app.appProvider[24] = '\0';
    std::strcpy(app.appName, "maps");
    ulp::ApplicationID out;
    LxSuplConv::ToUlpApplicationId(app, out);
    EXPECT_EQ(out.appProvider.size(), 24u);
    // An empty version text means no version: the optional stays unset until the text is filled in
    // below.
    EXPECT_FALSE(out.appVersion.has_value());
    std::strcpy(app.appVersion, "1.2");
    LxSuplConv::ToUlpApplicationId(app, out);
    EXPECT_EQ(out.appVersion, "1.2");
}

// The SET here can do SET-based A-GPS and nothing else. Both "preferred" methods therefore resolve
// to agpsSETbased, even the one that prefers SET-assisted, while methods with no fallback, such as
// agpsSETassisted and aflt, are refused. noPosition passes because it needs no capability.
TEST(LxSuplConv, pos_method_resolution) {
    ulp::SETCapabilities msbOnly;
    msbOnly.posTechnology.agpsSETBased = true;
    const struct {
        ulp::PosMethod in;
        bool ok;
        ulp::PosMethod out;
    } cases[] = {
        {ulp::PosMethod::agpsSETassisted, false, ulp::PosMethod::agpsSETassisted},
        {ulp::PosMethod::agpsSETbased, true, ulp::PosMethod::agpsSETbased},
        {ulp::PosMethod::agpsSETassistedpref, true, ulp::PosMethod::agpsSETbased},
        {ulp::PosMethod::agpsSETbasedpref, true, ulp::PosMethod::agpsSETbased},
        {ulp::PosMethod::aflt, false, ulp::PosMethod::aflt},
        {ulp::PosMethod::noPosition, true, ulp::PosMethod::noPosition},
    };
    for (const auto& c : cases) {
        // Left uninitialised, yet compared after refusals as well, so ResolvePosMethod has to
        // write its output even when it returns false; it then holds the requested method.
        ulp::PosMethod resolved;
        EXPECT_EQ(LxSuplConv::ResolvePosMethod(c.in, msbOnly, resolved), c.ok);
        EXPECT_EQ(resolved, c.out);
    }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Converts GLONASS almanac and orbit data from RRLP. The kind decides whether an element can be
// used; others give false and a log line with the kind's number.
TEST(LxSuplConv, glonass_almanac_and_orbit) {
    testing::FakeHost host;
    LxSuplLog::SetSink(&host);
    rrlp::GANSSAlmanacElement alm;
    alm.kind = rrlp::GANSSAlmanacElement::Kind::keplerianGLONASS;
    alm.keplerianGLONASS.gloAlmLambdaA = -1000;
    alm.keplerianGLONASS.gloAlmMA = uper::BitString::fromValue(2, 2);
    LxSuplGlonassAlmanac a;
    ASSERT_TRUE(LxSuplConv::ToGlonassAlmanac(alm, a));
    EXPECT_EQ(a.gloAlmLambdaA, -1000);
    // The almanac bit string is optional in the message, so the struct gets a flag along with the
    // number.
    EXPECT_EQ(a.gloAlmMAPresent, 1);
    EXPECT_EQ(a.gloAlmMA, 2);
    alm.kind = rrlp::GANSSAlmanacElement::Kind::keplerianNAVAlmanac;
    EXPECT_FALSE(LxSuplConv::ToGlonassAlmanac(alm, a));
    EXPECT_TRUE(host.Logged("Almanac type 2 is not supported"));

    // Both model kinds keep their default here, which the converter accepts as GLONASS; the later
    // steps change them one at a time.
    rrlp::GANSSSatelliteElement sat;
    sat.svID = 9;
    sat.iod = 77;
    // 0x15 in five bits is 1 0101: the top bit goes to Bn and the lower four to FT, which gives 1
    // and 5.
    sat.svHealth = uper::BitString::fromValue(0x15, 5);  // Bn 1, FT 0101
    sat.ganssClockModel.glonassClockModel.gloTau = -33;
    sat.ganssOrbitModel.glonassECEF.gloP1 = uper::BitString::fromValue(3, 2);
    sat.ganssOrbitModel.glonassECEF.gloZdotdot = -4;
    LxSuplGlonassNavModel nav;
    ASSERT_TRUE(LxSuplConv::ToGlonassNavModel(sat, nav));
    EXPECT_EQ(nav.Bn, 1u);
    EXPECT_EQ(nav.FT, 5u);
    EXPECT_EQ(nav.gloP1, 3u);
    EXPECT_EQ(nav.gloTau, -33);
    EXPECT_EQ(nav.gloZdotdot, -4);
    EXPECT_EQ(nav.iod, 77u);
    sat.ganssOrbitModel.kind = rrlp::GANSSOrbitModel::Kind::keplerianSet;
    EXPECT_FALSE(LxSuplConv::ToGlonassNavModel(sat, nav));
    EXPECT_TRUE(host.Logged("Orbit Model type 1 is not supported"));
    // The orbit kind is still the refused one, so the clock message can appear only if the orbit
    // check does not return before the clock kind is looked at.
    sat.ganssClockModel.kind = rrlp::GANSSClockModel::Kind::navClockModel;
    EXPECT_FALSE(LxSuplConv::ToGlonassNavModel(sat, nav));
    EXPECT_TRUE(host.Logged("Clock Model type 2 is not supported"));
    LxSuplLog::SetSink(nullptr);
}

}  // namespace
}  // namespace velmora
