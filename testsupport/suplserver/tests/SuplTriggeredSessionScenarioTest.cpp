#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/suplserver/tests/SuplSessionRig.h"

namespace velmora {
namespace {

using namespace supl_scenario;
using testsupport::ScriptedSuplArea;
using testsupport::ScriptedSuplTrigger;

// The integer between the first `<tag>` after `from` and its end tag; -1
// when there is none.
long XerValue(const std::string& xer, const std::string& tag, size_t from = 0) {
    const std::string open = "<" + tag + ">";
    const size_t at = xer.find(open, from);
    if (at == std::string::npos) {
        return -1;
    }
    return std::strtol(xer.c_str() + at + open.size(), nullptr, 10);
}

// The simulated receiver's latitude and longitude.
void ReceiverDeg(double* latDeg, double* lonDeg) {
    double heightM = 0.0;
    testsupport::EcefToLla(testsupport::kChipSimStationEcef, latDeg, lonDeg, &heightM);
}

// Metres between two points a few kilometres apart at most.
double DistanceM(double latA, double lonA, double latB, double lonB) {
    const double northM = (latA - latB) * kMetresPerDegree;
    const double eastM = (lonA - lonB) * kMetresPerDegree * std::cos(latB * M_PI / 180.0);
    return std::hypot(northM, eastM);
}

// The SET's PDU of that name, as the server's codec prints it; empty when
// it sent none.
std::string SetPdu(ScriptedSuplServer& server, const std::string& message) {
    for (const testsupport::ScriptedSuplPdu& p : server.Pdus()) {
        if (!p.fromServer && p.message == message) {
            return p.xer;
        }
    }
    return "";
}

// A SUPL 1.0 session: after its RRLP answer the SET waits for the server's
// SUPL END under UT3 instead of staying in the positioning exchange, and
// every PDU it sends says version 1.
TEST_F(SuplSession, a_version_1_session_waits_for_the_servers_end_after_its_answer) {
    SetCfg("SuplVersion", "1");
    ScriptedSuplServer server(cert_.ServerPem(), cert_.ServerKey(), SkyAssistance(100.0));
    RunSession(server);
    EXPECT_EQ(server.Error(), "");
    ASSERT_EQ(Messages(server),
              (std::vector<std::string>{"< SUPL START", "> SUPL RESPONSE", "< SUPL POS INIT",
                                        "> SUPL POS", "< SUPL POS", "> SUPL END"}));
    for (const testsupport::ScriptedSuplPdu& p : server.Pdus()) {
        if (!p.fromServer) {
            EXPECT_EQ(XerValue(p.xer, "maj"), 1) << p.message << "\n" << p.xer;
        }
    }
    EXPECT_NE(server.RrlpResponse().find("<locationInfo>"), std::string::npos)
        << server.RrlpResponse();
    EXPECT_NE(log_.Text().find("LxSupl10StateWait4_SUPL_END"), std::string::npos);
    EXPECT_NE(log_.Text().find("Arming UT3("), std::string::npos);
}

// Sessions the SET refuses: a SUPL RESPONSE asking for a method the SET
// cannot serve, or a SUPL INIT that carries a SET session id (which only
// the SET assigns). The SET answers with its SUPL END and the status; the
// SUPL INIT's fault is found before any connection, so the SET connects only
// to send it.
struct RefusedCase {
    const char* name;
    bool networkInitiated;
    int responsePosMethod;
    std::vector<std::string> messages;
    int endStatus;
    const char* inLog;
};

class SuplSessionRefused : public SuplSession, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SuplSessionRefused, the_set_ends_the_session_with_the_reason) {
    const RefusedCase& c = GetParam();
    ScriptedSuplOptions options;
    options.responsePosMethod = c.responsePosMethod;
    options.initWithSetSessionId = c.networkInitiated;
    std::unique_ptr<ScriptedSuplServer> server;
    if (c.networkInitiated) {
        server.reset(ScriptedSuplServer::NetworkInitiated(cert_.ServerPem(), cert_.ServerKey(),
                                                          Dated(), kServerName, options));
    } else {
        server = std::make_unique<ScriptedSuplServer>(cert_.ServerPem(), cert_.ServerKey(),
                                                      Dated());
        server->SetOptions(options);
    }
    RunSession(*server, c.networkInitiated);
    EXPECT_EQ(server->Error(), "");
    EXPECT_EQ(Messages(*server), c.messages);
    EXPECT_EQ(server->SetEndStatus(), c.endStatus);
    EXPECT_NE(log_.Text().find(c.inLog), std::string::npos) << c.inLog;
    // Nothing was asked of the receiver for a refused session.
    EXPECT_EQ(server->RrlpResponse(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SuplSessionRefused,
    ::testing::Values(
        // aFLT: a method this SET has no part in: posMethodMismatch.
        RefusedCase{"aflt_response",
                    false,
                    5,
                    {"< SUPL START", "> SUPL RESPONSE", "< SUPL END"},
                    7,
                    "LxSupl10StateWait4_SUPL_RESPONSE"},
        // noPosition: posMethodFailure.
        RefusedCase{"no_position_response",
                    false,
                    9,
                    {"< SUPL START", "> SUPL RESPONSE", "< SUPL END"},
                    6,
                    "LxSupl10StateWait4_SUPL_RESPONSE"},
        // invalidSessionId, sent from the state that only connects.
        RefusedCase{"init_with_a_set_session_id",
                    true,
                    -1,
                    {"< SUPL END"},
                    12,
                    "LxSupl10StateWait4Connection"}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

// SUPL 2.0 triggered sessions, network-initiated: the SET asks for its
// triggers with SUPL TRIGGERED START and runs them as the SUPL TRIGGERED
// RESPONSE says. A periodic or geographic-area session positions, then
// waits for the server's SUPL REPORT; an area-event session reports with its
// own SUPL REPORT when the area's condition holds, and every triggered
// session ends with the SET's SUPL END without a status.
struct TriggeredCase {
    const char* name;
    ScriptedSuplTrigger trigger;
    bool setAssisted;
    int eventType;
    // The circle's centre (or the SLP's reported position) this far north
    // of the receiver.
    double centreNorthM;
    int radiusM;
    double reportedNorthM;
    // The GSM area id's cell: the serving cell's own or another.
    bool servingCell;
    bool setReports;  // the SET sends its SUPL REPORT
};

class SuplTriggeredSession : public SuplSession,
                             public ::testing::WithParamInterface<TriggeredCase> {};

TEST_P(SuplTriggeredSession, the_set_runs_its_triggers_and_reports_as_the_area_says) {
    const TriggeredCase& c = GetParam();
    double latDeg = 0.0;
    double lonDeg = 0.0;
    ReceiverDeg(&latDeg, &lonDeg);
    ScriptedSuplOptions options;
    options.setAssisted = c.setAssisted;
    options.trigger = c.trigger;
    ScriptedSuplArea& area = options.area;
    area.eventType = c.eventType;
    area.latitudeDeg = latDeg + c.centreNorthM / kMetresPerDegree;
    area.longitudeDeg = lonDeg;
    area.radiusM = c.radiusM;
    area.mcc = cell_.u.cellID.mcc;
    area.mnc = cell_.u.cellID.mnc;
    area.lac = cell_.u.cellID.lac;
    area.ci = c.servingCell ? static_cast<int>(cell_.u.cellID.cid) : 0x4321;
    if (c.setAssisted) {
        options.reportPosition = true;
        options.reportLatitudeDeg = latDeg + c.reportedNorthM / kMetresPerDegree;
        options.reportLongitudeDeg = lonDeg;
    }
    // A SET-based area session tests its own position, which it asks for
    // once the exchange is done: the server's SUPL REPORT waits for it.
    std::mutex mutex;
    std::condition_variable positioned;
    bool havePosition = false;
    log_.SetOnLine([&](const char* line) {
        if (strstr(line, "LxSupl10StateWait4_SUPL_REPORT") != nullptr &&
            strstr(line, "OnPosition()") != nullptr) {
            std::lock_guard<std::mutex> lock(mutex);
            havePosition = true;
            positioned.notify_all();
        }
    });
    if (!c.setAssisted && c.trigger == ScriptedSuplTrigger::kAreaCircle) {
        // A position of 57 m or better (code 20): the SET asks the receiver
        // for a fix instead of answering with the last one it holds.
        options.initHoracc = 20;
        options.beforeReport = [&] {
            std::unique_lock<std::mutex> lock(mutex);
            positioned.wait_for(lock, 30s, [&] { return havePosition; });
        };
    }
    std::unique_ptr<ScriptedSuplServer> server(ScriptedSuplServer::NetworkInitiated(
        cert_.ServerPem(), cert_.ServerKey(), SkyAssistance(100.0)(), kServerName, options));
    RunSession(*server, true);
    log_.SetOnLine(nullptr);
    EXPECT_EQ(server->Error(), "");
    std::vector<std::string> expected{"< SUPL TRIGGERED START", "> SUPL TRIGGERED RESPONSE"};
    if (c.trigger != ScriptedSuplTrigger::kAreaGsmCell) {
        expected.insert(expected.end(),
                        {"< SUPL POS INIT", "> SUPL POS", "< SUPL POS", "> SUPL REPORT"});
    }
    if (c.setReports) {
        expected.push_back("< SUPL REPORT");
    }
    expected.push_back("< SUPL END");
    ASSERT_EQ(Messages(*server), expected);
    EXPECT_EQ(server->SetEndStatus(), -1);
    if (!c.setAssisted && c.trigger == ScriptedSuplTrigger::kAreaCircle) {
        // The area was tested with a fix the receiver made for it.
        const std::string text = log_.Text();
        const size_t reporting = text.find("LxSupl10StateWait4_SUPL_REPORT: ENTRY");
        ASSERT_NE(reporting, std::string::npos);
        EXPECT_NE(text.find(", valid)", reporting), std::string::npos);
    }
    // The SET told the server what it can report and where it is.
    const std::string start = SetPdu(*server, "SUPL TRIGGERED START");
    EXPECT_NE(start.find("<gsmCell>"), std::string::npos) << start;
    EXPECT_EQ(start.find("<reportingCap>") != std::string::npos,
              c.trigger == ScriptedSuplTrigger::kPeriodic)
        << start;
    if (!c.setReports) {
        return;
    }
    const std::string report = SetPdu(*server, "SUPL REPORT");
    if (c.trigger == ScriptedSuplTrigger::kAreaGsmCell) {
        EXPECT_EQ(report.find("<reportDataList>"), std::string::npos) << report;
        return;
    }
    // The position the area was tested with: the SLP's own for a
    // SET-assisted session, else the receiver's fix.
    const long latitude = XerValue(report, "latitude");
    const long longitude = XerValue(report, "longitude");
    ASSERT_GE(latitude, 0) << report << "\n" << SetPdu(*server, "SUPL END");
    const double reportedLat = latitude * 90.0 / (1 << 23);
    const double reportedLon = longitude * 360.0 / (1 << 24);
    const double expectedLat = latDeg + c.reportedNorthM / kMetresPerDegree;
    const double offM = DistanceM(reportedLat, reportedLon, expectedLat, lonDeg);
    std::cout << c.name << ": the SET reported a position " << offM << " m from "
              << (c.setAssisted ? "the SLP's" : "the receiver") << "\n";
    EXPECT_LT(offM, c.setAssisted ? 1.0 : kFirstFixToleranceM) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, SuplTriggeredSession,
    ::testing::Values(
        TriggeredCase{"periodic", ScriptedSuplTrigger::kPeriodic, false, 1, 0, 0, 0, true, false},
        // insideArea, the SLP's fix 300 m from the centre of a 1 km circle.
        TriggeredCase{"set_assisted_inside_the_circle", ScriptedSuplTrigger::kAreaCircle, true, 1,
                      0, 1000, 300, true, true},
        // ... 3 km from it: nothing to report.
        TriggeredCase{"set_assisted_outside_the_circle", ScriptedSuplTrigger::kAreaCircle, true,
                      1, 0, 1000, 3000, true, false},
        // outsideArea, the SLP's fix 3 km from the centre.
        TriggeredCase{"set_assisted_outside_area_event", ScriptedSuplTrigger::kAreaCircle, true,
                      2, 0, 1000, 3000, true, true},
        // The SET's own fix, the circle's centre 500 m north of it.
        TriggeredCase{"set_based_inside_the_circle", ScriptedSuplTrigger::kAreaCircle, false, 1,
                      500, 1000, 0, true, true},
        // outsideArea, the receiver 500 m inside the circle: nothing to report.
        TriggeredCase{"set_based_not_outside_the_circle", ScriptedSuplTrigger::kAreaCircle, false,
                      2, 500, 1000, 0, true, false},
        // insideArea of the serving cell: reported without a position.
        TriggeredCase{"serving_cell_area", ScriptedSuplTrigger::kAreaGsmCell, false, 1, 0, 0, 0,
                      true, true},
        TriggeredCase{"another_cells_area", ScriptedSuplTrigger::kAreaGsmCell, false, 1, 0, 0, 0,
                      false, false}),
    [](const ::testing::TestParamInfo<TriggeredCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora
