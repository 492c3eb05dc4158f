#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "testsupport/suplserver/tests/SuplSessionRig.h"

namespace velmora {
namespace {

using namespace supl_scenario;

// RRLP exchanges beyond a single measure-position request, in a
// SET-initiated SET-based session: the server first asks for the SET's
// positioning capabilities, or sends its assistance in an assistance-data
// component of its own (saying whether more is on its way) before a bare
// measure-position request. The SET answers each in RRLP, and the
// assistance it acknowledged serves the position it reports.
struct RrlpCase {
    const char* name;
    bool capabilityFirst;
    bool assistanceFirst;
    bool moreOnTheWay;
    const char* firstAnswer;  // in the SET's answer to the first RRLP PDU
    const char* inLog;
};

class SuplRrlpExchange : public SuplSession, public ::testing::WithParamInterface<RrlpCase> {};

TEST_P(SuplRrlpExchange, the_set_answers_each_rrlp_pdu_and_reports_its_position) {
    const RrlpCase& c = GetParam();
    ScriptedSuplServer server(cert_.ServerPem(), cert_.ServerKey(), SkyAssistance(100.0));
    ScriptedSuplOptions options;
    options.rrlpCapabilityFirst = c.capabilityFirst;
    options.rrlpAssistanceFirst = c.assistanceFirst;
    options.rrlpMoreOnTheWay = c.moreOnTheWay;
    server.SetOptions(options);
    // The simulated times of the server's first RRLP PDU and of the SET's
    // last answer.
    uint32_t firstRrlpMs = 0;
    uint32_t answerMs = 0;
    step_ = [&] {
        Run(50);
        const size_t pdus = server.Pdus().size();
        if (firstRrlpMs == 0 && pdus >= 4) {
            firstRrlpMs = host_.nowMs;
        }
        if (answerMs == 0 && pdus >= 7) {
            answerMs = host_.nowMs;
        }
    };
    RunSession(server);
    step_ = nullptr;
    EXPECT_EQ(server.Error(), "");
    ASSERT_EQ(Messages(server),
              (std::vector<std::string>{"< SUPL START", "> SUPL RESPONSE", "< SUPL POS INIT",
                                        "> SUPL POS", "< SUPL POS", "> SUPL POS", "< SUPL POS",
                                        "> SUPL END"}));
    const std::vector<std::string> answers = server.RrlpAnswers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].find(c.firstAnswer), std::string::npos) << answers[0];
    EXPECT_NE(server.RrlpResponse().find("<locationInfo>"), std::string::npos)
        << server.RrlpResponse();
    EXPECT_NE(log_.Text().find(c.inLog), std::string::npos) << c.inLog;
    // A receiver without the assistance would need the broadcast's
    // ephemerides, half a minute and more.
    const double answerS = (answerMs - firstRrlpMs) / 1000.0;
    std::cout << c.name << ": the position came " << answerS
              << " s (simulated) after the server's first RRLP PDU\n";
    EXPECT_LT(answerS, 10.0);
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, SuplRrlpExchange,
    ::testing::Values(
        // The capability request's extended reference comes back.
        RrlpCase{"capability_request_first", true, false, false,
                 "<smlc-code>17</smlc-code><transaction-ID>4242</transaction-ID>",
                 "OnPositioningCapabilityRequest()"},
        // More on its way: the SET waits for it.
        RrlpCase{"assistance_with_more_on_its_way", false, true, true, "<assistanceDataAck></assistanceDataAck>",
                 "LxRrlpStateWait4More"},
        // The last assistance: the exchange is complete, and the request
        // that follows starts a new one within the session.
        RrlpCase{"assistance_alone", false, true, false, "<assistanceDataAck></assistanceDataAck>",
                 "Arming UT3("}),
    [](const ::testing::TestParamInfo<RrlpCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora
