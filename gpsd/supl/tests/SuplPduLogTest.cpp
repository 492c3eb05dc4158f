/*
 * Checks the text that the session log writes for SUPL messages. A test fills in a ULP message,
 * with an RRLP message packed inside for SUPL POS, encodes it to bytes and hands these to
 * supllog_WritePdu; Lines then reads the file back without time stamps for an exact comparison.
 * The log path is state shared by the process, so it is set before writing and cleared by
 * supllog_Reset afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/frame/LxGpsWeek.h"
#include "gpsd/supl/SuplSessionLog.h"
#include "supl/asn/RrlpCodec.h"
#include "supl/asn/UlpCodec.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

// The lines of the log file without their time stamps "[YYYYMMDDhhmmss.t]".
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // The stamp takes 18 characters, with its closing bracket at index 17, so the text starts
        // at 18. A line of another shape is kept with "bad: " in front, which makes the comparison
        // fail and shows the line. A missing file gives an empty list.
        lines.push_back(line.size() > 18 && line[0] == '[' && line[17] == ']' ? line.substr(18)
                                                                              : "bad: " + line);
    }
    return lines;
}

// Takes the message by value, so the version and session set here do not reach the caller's copy,
// which tests go on changing for the next case. The version is the 2.0.0 seen in the log lines.
std::vector<uint8_t> Encode(ulp::UlpPdu pdu) {
    pdu.version = {2, 0, 0};
    pdu.sessionID.setSessionID = ulp::SetSessionID{};
    std::vector<uint8_t> out;
    EXPECT_EQ(ulp::encodeUlpPdu(pdu, out), uper::UperError::none);
    // The length can only be filled in once the encoded size is known, so this comes after the
    // encoding.
    ulp::setUlpLength(out);
    return out;
}

// Encodes from the inside out: the RRLP message becomes the payload octets first, then the ULP
// message around it is encoded.
std::vector<uint8_t> SuplPos(const rrlp::PDU& rrlp) {
    ulp::UlpPdu pdu;
    pdu.message.kind = ulp::UlpMessage::Kind::msSUPLPOS;
    EXPECT_EQ(rrlp::encodeRrlpPdu(rrlp, pdu.message.msSUPLPOS.posPayLoad.payload),
              uper::UperError::none);
    return Encode(pdu);
}

class SuplPduLogTest : public ::testing::Test {
  protected:
    void SetUp() override { supllog_SetPath(log_.c_str()); }
    void TearDown() override { supllog_Reset(); }
    void Write(const std::vector<uint8_t>& bytes, int ni_mode = 0) {
        // The 7 is the number that appears after the colon in the expected lines.
        supllog_WritePdu(7, ni_mode, bytes.data(), bytes.size());
    }
    // dir_ has to stay before log_, whose initial value calls it.
    testsupport::TempDir dir_;
    std::string log_ = dir_.Sub("supl/session.log");
};

TEST_F(SuplPduLogTest, assistance_data_navigation_summary) {
    rrlp::PDU rrlp;
    rrlp.component.kind = rrlp::RRLPComponent::Kind::assistanceData;
    rrlp::ControlHeader& header =
        rrlp.component.assistanceData.gpsAssistData.emplace().controlHeader;
    header.referenceTime.emplace().gpsWeek = 800;
    rrlp::NavigationModel& model = header.navigationModel.emplace();
    for (int id : {3, 5, 9}) {
        rrlp::NavModelElement sat;
        sat.satelliteID = id;
        sat.satStatus.kind = rrlp::SatStatus::Kind::newSatelliteAndModelUC;
        // Only the first satellite has 7200. The expected line shows that number once, so a
        // summary that used a later satellite would print 100 and fail.
        sat.satStatus.ephemeris.ephemToe = id == 3 ? 7200 : 100;
        model.navModelList.push_back(sat);
    }
    Write(SuplPos(rrlp));
    // RRLP's 10-bit week 800 is the first week 800 after the build date.
    const uint32_t week = lxtime_ResolveWeek(800, 1024, kLxNoReferenceWeek);
    EXPECT_GE(week, lxtime_PivotWeek());
    EXPECT_EQ(week % 1024, 800u);
    EXPECT_EQ(Lines(log_), (std::vector<std::string>{
                               "0x02000000:7,2.0.0,SUPL_POS",
                               "0x00000004:7,2.0.0,3," + std::to_string(week) +
                                   ",7200,3,5,9\t#Eph Aiding to GPS SUPL_POS",
                           }));
}

// Each case names the second log line; the first is the plain SUPL_POS line. The cases hold copies
// of the message, so `p` can be extended step by step without changing those already stored.
TEST_F(SuplPduLogTest, rrlp_payload_lines) {
    struct Case {
        const char* name;
        rrlp::PDU pdu;
        std::string second;
    };
    std::vector<Case> cases;
    {
        rrlp::PDU p;
        p.component.kind = rrlp::RRLPComponent::Kind::msrPositionReq;
        cases.push_back(
            {"request without assistance", p, "0x02000000:7,2.0.0,SUPL_POS\t#position req"});
        rrlp::ControlHeader& h = p.component.msrPositionReq.gpsAssistData.emplace().controlHeader;
        cases.push_back(
            {"request with assistance but no model", p, "0x00000004:7,2.0.0,SUPL_POS\t"});
        rrlp::NavModelElement sat;
        sat.satelliteID = 12;
        sat.satStatus.kind = rrlp::SatStatus::Kind::oldSatelliteAndModel;
        // With no reference time, "1,,12" has the count, one empty place where the test above has
        // week and time, and the satellite number.
        h.navigationModel.emplace().navModelList.push_back(sat);
        cases.push_back({"request with a model, no reference time", p,
                         "0x00000004:7,2.0.0,1,,12\t#position req Eph Aiding to GPS SUPL_POS"});
    }
    {
        rrlp::PDU p;
        p.component.kind = rrlp::RRLPComponent::Kind::msrPositionRsp;
        cases.push_back({"response with nothing", p, "0x02000000:7,2.0.0,SUPL_POS\t"});
        rrlp::GPSMeasureInfo& info = p.component.msrPositionRsp.gpsMeasureInfo.emplace();
        rrlp::GPSMsrSetElement set;
        set.gpsMsrList.push_back({4, 40, 0, 0, 0, rrlp::MpathIndic::low, 0});
        set.gpsMsrList.push_back({17, 33, 0, 0, 0, rrlp::MpathIndic::low, 0});
        info.gpsMsrSetList.push_back(set);
        // The line ends with the number of measurements, 2, and then the first two values of each:
        // 4,40 and 17,33.
        cases.push_back(
            {"measurements", p, "0x00000004:7,2.0.0,1,0,2,4,40,17,33\t#measurement Info SUPL_POS"});
        rrlp::LocationInfo& loc = p.component.msrPositionRsp.locationInfo.emplace();
        // Ellipsoid point with uncertainty circle: 45 N, 90 W, code 20.
        loc.posEstimate = {0x10, 0x40, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x14};
        // Latitude 0x400000 is 4194304, times 90 / 2^23 = 45 degrees. Longitude 0xC00000 is
        // negative in 24 bits, -4194304 times 360 / 2^24 = -90 degrees. The last octet 0x14 is
        // code 20, a radius of 10 x (1.1^20 - 1) = 57.275 m.
        cases.push_back({"position beside measurements keeps the aiding code", p,
                         "0x00000004:7,2.0.0,  45.00000, -90.00000,20,57.275\t#position resp "
                         "SUPL_POS"});
    }
    {
        rrlp::PDU p;
        p.component.kind = rrlp::RRLPComponent::Kind::protocolError;
        cases.push_back({"protocol error", p, "0x22000000:7,2.0.0,SUPL_POS\t#protocol error"});
        p.component.kind = rrlp::RRLPComponent::Kind::posCapabilityReq;
        cases.push_back({"capability request", p, "0x22000000:7,2.0.0,SUPL_POS\t#unknown RRLP"});
        // An acknowledgement fits in one octet, which tells nothing.
        p.component.kind = rrlp::RRLPComponent::Kind::assistanceDataAck;
        cases.push_back({"acknowledgement", p, "0x02000000:7,2.0.0,SUPL_POS\t"});
    }
    for (const Case& c : cases) {
        // Every case starts from an empty log: the state is reset, the old file removed and the
        // path set again. Otherwise lines of earlier cases would break the count of two.
        supllog_Reset();
        std::remove(log_.c_str());
        supllog_SetPath(log_.c_str());
        Write(SuplPos(c.pdu));
        const std::vector<std::string> lines = Lines(log_);
        // This has to stop the test on a wrong count, because lines[1] is read next.
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[1], c.second) << c.name;
    }
}

// Three payloads give two lines each. One that is not RRLP repeats the plain line, a single octet
// adds only a tab, and octets that are not valid RRLP are reported as a failed decode.
TEST_F(SuplPduLogTest, payload_edge_cases) {
    ulp::UlpPdu pdu;
    pdu.message.kind = ulp::UlpMessage::Kind::msSUPLPOS;
    pdu.message.msSUPLPOS.posPayLoad.kind = ulp::PosPayLoad::Kind::rrcPayload;
    pdu.message.msSUPLPOS.posPayLoad.payload = {1, 2, 3};
    Write(Encode(pdu));
    pdu.message.msSUPLPOS.posPayLoad.kind = ulp::PosPayLoad::Kind::rrlpPayload;
    pdu.message.msSUPLPOS.posPayLoad.payload = {0x40};
    Write(Encode(pdu));
    pdu.message.msSUPLPOS.posPayLoad.payload = {0xFF, 0xFF};
    Write(Encode(pdu));
    EXPECT_EQ(Lines(log_), (std::vector<std::string>{
                               "0x02000000:7,2.0.0,SUPL_POS",
                               "0x02000000:7,2.0.0,SUPL_POS",
                               "0x02000000:7,2.0.0,SUPL_POS",
                               "0x02000000:7,2.0.0,SUPL_POS\t",
                               "0x02000000:7,2.0.0,SUPL_POS",
                               "0x22000000:7,2.0.0,SUPL_POS\t#RRLP_PDU decode failed",
                           }));
}

TEST_F(SuplPduLogTest, ulp_message_lines) {
    std::vector<std::vector<uint8_t>> pdus;
    ulp::UlpPdu pdu;
    pdu.message.kind = ulp::UlpMessage::Kind::msSUPLEND;
    pdu.message.msSUPLEND.statusCode = ulp::StatusCode::protocolError;
    pdus.push_back(Encode(pdu));
    // Without a status code the line loses its explanation, and its leading code falls back from
    // 0x22000003 to 0x02000000.
    pdu.message.msSUPLEND.statusCode.reset();
    pdus.push_back(Encode(pdu));
    pdu.message.kind = ulp::UlpMessage::Kind::msSUPLINIT;
    pdu.message.msSUPLINIT.posMethod = ulp::PosMethod::agpsSETbased;
    pdus.push_back(Encode(pdu));
    pdu.message.msSUPLINIT.posMethod = ulp::PosMethod::ecid;
    // The 12 and the 5 given here reappear in the expected line; the SUPL INIT before it has no
    // QoP and prints only the tags.
    pdu.message.msSUPLINIT.qoP = ulp::QoP{12, std::nullopt, 5, std::nullopt, std::nullopt};
    pdus.push_back(Encode(pdu));
    pdu.message.kind = ulp::UlpMessage::Kind::msSUPLRESPONSE;
    pdu.message.msSUPLRESPONSE.posMethod = ulp::PosMethod::agpsSETassistedpref;
    pdus.push_back(Encode(pdu));
    pdu.message.kind = ulp::UlpMessage::Kind::msSUPLPOSINIT;
    pdu.message.msSUPLPOSINIT.locationId.cellInfo.kind = ulp::CellInfo::Kind::wcdmaCell;
    pdu.message.msSUPLPOSINIT.locationId.cellInfo.wcdmaCell.refMCC = 262;
    pdu.message.msSUPLPOSINIT.locationId.cellInfo.wcdmaCell.refMNC = 1;
    pdu.message.msSUPLPOSINIT.locationId.cellInfo.wcdmaCell.refUC = 4711;
    pdus.push_back(Encode(pdu));
    pdu.message.kind = ulp::UlpMessage::Kind::msSUPLSTART;
    pdus.push_back(Encode(pdu));
    for (const std::vector<uint8_t>& bytes : pdus) {
        Write(bytes, 1);
    }
    // Bytes that do not decode write nothing.
    const uint8_t junk[] = {0x00, 0x05, 0xFF, 0xFF, 0xFF};
    supllog_WritePdu(7, 1, junk, sizeof(junk));
    EXPECT_EQ(Lines(log_),
              (std::vector<std::string>{
                  "0x22000003:7,2.0.0,SUPL_END\t#Protocol parsing error",
                  "0x02000000:7,2.0.0,SUPL_END",
                  "0x02000000:7,2.0.0\t#QoP #NI_MSB",
                  "0x02000000:7,2.0.0,12,75,0,5,0,1\t#QoP #NI_MSA",
                  "0x02000000:7,2.0.0,SUPL_RESPONSE # SUPL_MODE: SI_MSA",
                  "0x02000000:7,2.0.0,SUPL_POSINIT # LAC_CELLID(MCC,MNC,UC):262,1,4711",
                  "0x02000000:7,2.0.0,SUPL_START",
              }));
}

// Does without the fixture, because it sets and clears the path itself. The first write proves
// that this message does get logged, so the unchanged count after supllog_Reset can only come from
// the missing path.
TEST(SuplPduLog, nothing_without_a_path) {
    testsupport::TempDir dir;
    const std::string log = dir.Sub("session.log");
    ulp::UlpPdu end;
    end.message.kind = ulp::UlpMessage::Kind::msSUPLEND;
    const std::vector<uint8_t> bytes = Encode(end);
    supllog_SetPath(log.c_str());
    supllog_WritePdu(1, 1, bytes.data(), bytes.size());
    ASSERT_EQ(Lines(log).size(), 1u) << "with a path the PDU is written";
    supllog_Reset();
    supllog_WritePdu(1, 1, bytes.data(), bytes.size());
    EXPECT_EQ(Lines(log).size(), 1u) << "without one nothing is";
}

}  // namespace
}  // namespace velmora
