#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "supl/asn/tests/TsharkDissection.h"
#include "testsupport/suplserver/tests/SuplSessionRig.h"

namespace velmora {
namespace {

using namespace supl_scenario;

// The whole SET-initiated session over TLS: every PDU of both sides decodes
// with the server's own codec, the SET answers the measure-position request
// with an RRLP measure-position response, and the server's SUPL END closes.
TEST_F(SuplSession, a_set_initiated_session_runs_to_its_end_over_tls) {
    ScriptedSuplServer server(cert_.ServerPem(), cert_.ServerKey(), Dated());
    RunSession(server);
    EXPECT_EQ(server.Error(), "");
    EXPECT_EQ(Messages(server),
              (std::vector<std::string>{"< SUPL START", "> SUPL RESPONSE", "< SUPL POS INIT",
                                        "> SUPL POS", "< SUPL POS", "> SUPL END"}));
    EXPECT_NE(server.RrlpResponse().find("<msrPositionRsp>"), std::string::npos)
        << server.RrlpResponse();
    // The SET took in the assistance: the aiding reports of the session.
    EXPECT_NE(log_.Text().find("OnAidingReceived(1)"), std::string::npos);
    std::cout << "RRLP answer: " << server.RrlpResponse() << "\n";
}

// An assisted start with ephemerides, time and a reference point 100 m from
// the receiver fixes within 3 simulated seconds of the assistance.
// The reference's uncertainty is about 3 km, so the fix is the satellites'
// own and not drawn toward the reference.
TEST_F(SuplSession, an_assisted_start_fixes_within_three_seconds_of_the_assistance) {
    double errorM = -1.0;
    const double ttffS = AssistedStartS(100.0, &errorM);
    EXPECT_GE(ttffS, 0.0);
    EXPECT_LE(ttffS, 3.0);
    EXPECT_GE(errorM, 0.0);
    EXPECT_LT(errorM, kFirstFixToleranceM);
}

// The same with the reference point 1.5 km off (its uncertainty about 3 km):
// with seven satellites above the mask the first fix is the satellites' own
// solution, neither held back for its distance from the reference nor
// pulled toward it.
TEST_F(SuplSession, an_assisted_start_fixes_from_a_reference_1500_m_off) {
    double errorM = -1.0;
    const double ttffS = AssistedStartS(1500.0, &errorM);
    EXPECT_GE(ttffS, 0.0);
    EXPECT_LE(ttffS, 3.0);
    EXPECT_GE(errorM, 0.0);
    EXPECT_LT(errorM, kFirstFixToleranceM);
}

// The assisted start's reference time carries the TOW assist of the
// satellites of its navigation model: the engine predicts the words each
// satellite is about to broadcast and hands those of every satellite it
// tracks to that satellite's frame synchronisation. Every word it predicts
// is the word the satellite then sends, the telemetry and hand-over words
// of each subframe among them.
TEST_F(SuplSession, an_assisted_start_predicts_the_words_its_satellites_broadcast) {
    constexpr uint8_t kBitAidZone = 119;     // the bit-aiding manager's lines
    constexpr uint8_t kAcqZone = 127;        // the acquisition manager's
    engineLogZones_ = {kBitAidZone, kAcqZone};
    double errorM = -1.0;
    const double ttffS = AssistedStartS(100.0, &errorM);
    EXPECT_GE(ttffS, 0.0);
    EXPECT_LE(ttffS, 3.0);
    // Two subframes more, so that the predictions reach subframes 3 and 4.
    for (int step = 0; step < 12 * 20; ++step) {
        Run(50);
        ApplyEngineLog();
    }

    // "BITAID: PRN startMs page subframe word", then two lines of ten words.
    struct Prediction {
        int prn = 0;
        uint32_t startMs = 0;
        std::vector<uint32_t> words;
    };
    std::vector<Prediction> made;
    std::map<int, size_t> latest;      // by PRN, its last prediction in `made`
    std::map<int, Prediction> handed;  // what went to each tracked satellite
    for (const EngineLine& engineLine : EngineLines()) {
        const std::string& line = engineLine.text;
        int prn = 0;
        unsigned long startMs = 0;
        unsigned long w[10];
        const char* at = strstr(line.c_str(), "BITAID: ");
        if (at != nullptr &&
            sscanf(at, "BITAID: %d %lu %lx %lx %lx %lx %lx %lx %lx %lx %lx %lx", &prn, &startMs,
                   &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6], &w[7], &w[8],
                   &w[9]) == 12) {
            auto it = latest.find(prn);
            if (it == latest.end() || made[it->second].startMs != startMs ||
                made[it->second].words.size() >= 20) {
                latest[prn] = made.size();
                made.push_back(Prediction{prn, static_cast<uint32_t>(startMs), {}});
            }
            made[latest[prn]].words.insert(made[latest[prn]].words.end(), w, w + 10);
            continue;
        }
        at = strstr(line.c_str(), "SetBitAiding: SvId");
        if (at != nullptr && sscanf(at, "SetBitAiding: SvId%d", &prn) == 1) {
            ASSERT_EQ(latest.count(prn), 1u) << line;
            handed[prn] = made[latest[prn]];
            // The words reach the satellite before the subframes they
            // predict: the record's first subframe is the one nearest to
            // now, and the frame synchronisation keeps it and the next one.
            const double boundaryS = (handed[prn].startMs + 600) / 1000.0;
            EXPECT_LE(std::fabs(boundaryS - engineLine.time.towS), 3.1) << line;
        }
    }
    EXPECT_FALSE(made.empty()) << "no words predicted";
    // The satellites of the navigation model that the receiver tracks get
    // their words: at least the four of a first fix.
    EXPECT_GE(handed.size(), 4u);

    const uint32_t week = chip_->GpsTime().week;
    size_t compared = 0;
    for (const Prediction& p : made) {
        const int prn = p.prn;
        EXPECT_EQ(p.words.size(), 20u) << "PRN " << prn;
        for (size_t i = 0; i < p.words.size(); ++i) {
            const uint32_t wordMs = p.startMs + 600 * static_cast<uint32_t>(i);
            const uint32_t subframeStartS = wordMs / 6000 * 6;
            const uint32_t index = wordMs % 6000 / 600;
            const bool unknown = (p.words[i] & (1u << 30)) != 0;
            // The telemetry and hand-over words of every subframe are known,
            // and so is the rest of subframes 1-3 (the ephemeris came with
            // the assistance) but for a first word, which has no word before
            // it for its parity.
            const uint32_t subframeId = testsupport::NavMessage::SubframeId(subframeStartS);
            if (index <= 1 || (subframeId <= 3 && i > 0)) {
                EXPECT_FALSE(unknown) << "PRN " << prn << " word " << index + 1
                                      << " of the subframe at " << subframeStartS << " s";
            }
            if (unknown) {
                continue;
            }
            const testsupport::RinexEph* eph = sky_->EphemerisFor(
                static_cast<uint8_t>(prn), testsupport::SimGpsTime{week, subframeStartS * 1.0});
            ASSERT_NE(eph, nullptr) << "PRN " << prn;
            uint32_t sent[testsupport::NavMessage::kWordsPerSubframe];
            testsupport::NavMessage::Subframe(sky_->Nav(), *eph, week, subframeStartS, sent);
            EXPECT_EQ(p.words[i], sent[index])
                << "PRN " << prn << " word " << index + 1 << " of the subframe at "
                << subframeStartS << " s: " << std::hex << p.words[i] << " predicted, "
                << sent[index] << " sent" << std::dec;
            ++compared;
        }
    }
    std::cout << "bit aiding: " << made.size() << " records, " << compared
              << " known words compared, " << handed.size() << " tracked satellites aided\n";
}

// The session's quick position request ends at once, and the receiver goes
// to sleep; the server's measure-position request reaches the SET while it
// does, held there until the receiver is in standby. The engine refuses the
// measurement as busy, the SET asks again once the receiver is asleep, and
// the session ends with the SET's position.
TEST_F(SuplSession, a_measurement_asked_while_the_receiver_goes_to_sleep_is_asked_again) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::function<ScriptedSuplAssistance()> sky = SkyAssistance(100.0);
    ScriptedSuplServer server(cert_.ServerPem(), cert_.ServerKey(), [&] {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait_for(lock, 30s, [&] { return release; });
        return sky();
    });
    // 0: run the chip a millisecond at a time until the receiver is in
    // standby; 1: hold it there until the SET was refused; 2: run on.
    int phase = 0;
    bool refused = false;
    log_.SetOnLine([&](const char* line) {
        if (strstr(line, "LxRequest failed to start") != nullptr) {
            refused = true;
        }
    });
    step_ = [&] {
        if (phase == 1) {
            phase = refused ? 2 : 1;
            return;
        }
        if (phase == 2) {
            Run(50);
            return;
        }
        for (int ms = 0; ms < 50 && phase == 0; ++ms) {
            Run(1);
            if (InStandby()) {
                phase = 1;
                std::lock_guard<std::mutex> lock(mutex);
                release = true;
                released.notify_all();
            }
        }
    };
    RunSession(server);
    step_ = nullptr;
    log_.SetOnLine(nullptr);
    EXPECT_EQ(server.Error(), "");
    EXPECT_TRUE(refused) << "the measurement reached a sleeping receiver";
    EXPECT_EQ(Messages(server),
              (std::vector<std::string>{"< SUPL START", "> SUPL RESPONSE", "< SUPL POS INIT",
                                        "> SUPL POS", "< SUPL POS", "> SUPL END"}));
    EXPECT_NE(server.RrlpResponse().find("<locationInfo>"), std::string::npos)
        << server.RrlpResponse();
}

// Sessions as the phone runs them in other settings: the serving cell of
// each kind the radio side reports, or the cell fixed in the configuration
// (the radio side is then not asked), and the SET-assisted method. The
// server reads what the SET sent: the cell in its SUPL START, what it asks
// for in its SUPL POS INIT, what its RRLP answer carries.
struct VariantCase {
    const char* name;
    AGpsRefLocation cell;
    // SuplFixedCellID, SuplFixedMCC, SuplFixedMNC, SuplFixedLAC; null: none.
    const char* fixedCell[4];
    bool setAssisted;
    std::vector<const char*> inStart;  // in the SET's SUPL START
    std::vector<const char*> inPosInit;
    const char* inRrlp;  // in the SET's RRLP answer
};

class SuplSessionVariant : public SuplSession, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(SuplSessionVariant, the_set_reports_its_cell_and_answers_as_asked) {
    const VariantCase& c = GetParam();
    cell_ = c.cell;
    if (c.fixedCell[0] != nullptr) {
        SetCfg("SuplFixedCellID", c.fixedCell[0]);
        SetCfg("SuplFixedMCC", c.fixedCell[1]);
        SetCfg("SuplFixedMNC", c.fixedCell[2]);
        SetCfg("SuplFixedLAC", c.fixedCell[3]);
    }
    ScriptedSuplServer server(cert_.ServerPem(), cert_.ServerKey(), SkyAssistance(100.0));
    ScriptedSuplOptions options;
    options.setAssisted = c.setAssisted;
    server.SetOptions(options);
    const int asksBefore = g_cellAsks;
    RunSession(server);
    EXPECT_EQ(server.Error(), "");
    const std::vector<testsupport::ScriptedSuplPdu> pdus = server.Pdus();
    ASSERT_EQ(Messages(server),
              (std::vector<std::string>{"< SUPL START", "> SUPL RESPONSE", "< SUPL POS INIT",
                                        "> SUPL POS", "< SUPL POS", "> SUPL END"}));
    if (c.fixedCell[0] != nullptr) {
        EXPECT_EQ(g_cellAsks, asksBefore) << "a fixed cell needs no radio side";
    }
    for (const char* text : c.inStart) {
        EXPECT_NE(pdus[0].xer.find(text), std::string::npos) << text << "\n" << pdus[0].xer;
    }
    for (const char* text : c.inPosInit) {
        EXPECT_NE(pdus[2].xer.find(text), std::string::npos) << text << "\n" << pdus[2].xer;
    }
    EXPECT_NE(server.RrlpResponse().find(c.inRrlp), std::string::npos) << server.RrlpResponse();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SuplSessionVariant,
    ::testing::Values(
        VariantCase{
            "gsm_cell",
            Cell(AGPS_REF_LOCATION_TYPE_GSM_CELLID, 262, 1, 0x1234, 0x5678),
            {nullptr, nullptr, nullptr, nullptr},
            false,
            {"<gsmCell>", "<refMCC>262</refMCC>", "<refLAC>4660</refLAC>", "<refCI>22136</refCI>"},
            {"<navigationModelRequested><true/></navigationModelRequested>"},
            "<locationInfo>"},
        VariantCase{"wcdma_cell",
                    Cell(AGPS_REF_LOCATION_TYPE_UMTS_CELLID, 244, 5, 0, 0x0ABCDEF),
                    {nullptr, nullptr, nullptr, nullptr},
                    false,
                    {"<wcdmaCell>", "<refMCC>244</refMCC>", "<refUC>11259375</refUC>"},
                    {},
                    "<locationInfo>"},
        VariantCase{"fixed_gsm_cell",
                    Cell(AGPS_REF_LOCATION_TYPE_GSM_CELLID, 262, 1, 0x1234, 0x5678),
                    {"1234", "310", "26", "77"},
                    false,
                    {"<gsmCell>", "<refMCC>310</refMCC>", "<refMNC>26</refMNC>",
                     "<refLAC>77</refLAC>", "<refCI>1234</refCI>"},
                    {},
                    "<locationInfo>"},
        VariantCase{"fixed_wcdma_cell",
                    Cell(AGPS_REF_LOCATION_TYPE_GSM_CELLID, 262, 1, 0x1234, 0x5678),
                    {"200000", "244", "5", "0"},
                    false,
                    {"<wcdmaCell>", "<refMCC>244</refMCC>", "<refUC>200000</refUC>"},
                    {},
                    "<locationInfo>"},
        // SET-assisted: the SET asks for acquisition assistance, not for
        // ephemerides, and answers with its measurements.
        VariantCase{"set_assisted",
                    Cell(AGPS_REF_LOCATION_TYPE_GSM_CELLID, 262, 1, 0x1234, 0x5678),
                    {nullptr, nullptr, nullptr, nullptr},
                    true,
                    {},
                    {"<navigationModelRequested><false/></navigationModelRequested>",
                     "<acquisitionAssistanceRequested><true/></acquisitionAssistanceRequested>"},
                    "<gps-MeasureInfo>"}),
    [](const ::testing::TestParamInfo<VariantCase>& i) { return std::string(i.param.name); });

// A network-initiated session: the SUPL INIT comes through the radio side,
// the SET connects, and its SUPL POS INIT carries the HMAC of the SUPL INIT
// keyed with the SLP's name; the positioning then runs as in a SET-initiated
// session: the engine, woken by the SET's question for the assistance it
// needs, answers at its next epoch and stays awake for the position request.
TEST_F(SuplSession, a_network_initiated_session_answers_with_the_init_hmac) {
    std::unique_ptr<ScriptedSuplServer> server(ScriptedSuplServer::NetworkInitiated(
        cert_.ServerPem(), cert_.ServerKey(), Dated(), kServerName));
    RunSession(*server, true);
    EXPECT_EQ(server->Error(), "");
    EXPECT_EQ(Messages(*server), (std::vector<std::string>{"< SUPL POS INIT", "> SUPL POS",
                                                           "< SUPL POS", "> SUPL END"}));
    EXPECT_TRUE(server->VerMatched());
}

// A network-initiated session asking for the SET-assisted method: the SET
// asks for acquisition assistance and answers with its measurements.
TEST_F(SuplSession, a_network_initiated_set_assisted_session_answers_with_measurements) {
    ScriptedSuplOptions options;
    options.setAssisted = true;
    std::unique_ptr<ScriptedSuplServer> server(ScriptedSuplServer::NetworkInitiated(
        cert_.ServerPem(), cert_.ServerKey(), SkyAssistance(100.0)(), kServerName, options));
    RunSession(*server, true);
    EXPECT_EQ(server->Error(), "");
    ASSERT_EQ(Messages(*server), (std::vector<std::string>{"< SUPL POS INIT", "> SUPL POS",
                                                           "< SUPL POS", "> SUPL END"}));
    EXPECT_TRUE(server->VerMatched());
    const std::string posInit = server->Pdus()[0].xer;
    EXPECT_NE(posInit.find("<navigationModelRequested><false/></navigationModelRequested>"),
              std::string::npos)
        << posInit;
    EXPECT_NE(server->RrlpResponse().find("<gps-MeasureInfo>"), std::string::npos)
        << server->RrlpResponse();
}

// The framework's side of the network-initiated notifications: what it was
// asked to show.
std::vector<GpsNiNotification> g_notifications;
void OnNotify(GpsNiNotification* notification) {
    g_notifications.push_back(*notification);
}

// A network-initiated session with the SUPL INIT's notification: the user
// is told and, when asked, answers; a denial ends the session with the
// SET's SUPL END and no position.
struct NotificationCase {
    const char* name;
    int notificationType;
    int answer;  // the user's response; 0: none asked
    uint32_t notifyFlags;
    std::vector<std::string> messages;
    int endStatus;  // the SET's SUPL END status; -1: the server ends
};

class SuplSessionNotification : public SuplSession,
                                public ::testing::WithParamInterface<NotificationCase> {};

TEST_P(SuplSessionNotification, the_user_is_told_and_the_answer_decides) {
    const NotificationCase& c = GetParam();
    static GpsNiCallbacks callbacks{&OnNotify, nullptr};
    g_notifications.clear();
    GpsNiInterfaceImpl::Instance().init(&callbacks);
    GpsNiInterfaceImpl::Instance().SetSuplEngine(&hal_);
    ScriptedSuplOptions options;
    options.notificationType = c.notificationType;
    std::unique_ptr<ScriptedSuplServer> server(ScriptedSuplServer::NetworkInitiated(
        cert_.ServerPem(), cert_.ServerKey(), SkyAssistance(100.0)(), kServerName, options));
    // The user answers on the loop's next pass after the question.
    bool answered = false;
    step_ = [&] {
        if (!answered && c.answer != 0 && !g_notifications.empty()) {
            answered = true;
            GpsNiInterfaceImpl::Instance().respond(g_notifications[0].notification_id, c.answer);
        }
        Run(50);
    };
    RunSession(*server, true);
    step_ = nullptr;
    GpsNiInterfaceImpl::Instance().SetSuplEngine(nullptr);
    ASSERT_EQ(g_notifications.size(), 1u);
    EXPECT_EQ(g_notifications[0].notify_flags, c.notifyFlags);
    EXPECT_EQ(Messages(*server), c.messages);
    EXPECT_EQ(server->SetEndStatus(), c.endStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Notifications, SuplSessionNotification,
    ::testing::Values(
        NotificationCase{"notify_only",
                         1,
                         0,
                         1,
                         {"< SUPL POS INIT", "> SUPL POS", "< SUPL POS", "> SUPL END"},
                         -1},
        NotificationCase{"verify_accepted",
                         2,
                         GPS_NI_RESPONSE_ACCEPT,
                         3,
                         {"< SUPL POS INIT", "> SUPL POS", "< SUPL POS", "> SUPL END"},
                         -1},
        // consentDeniedByUser
        NotificationCase{"verify_denied", 3, GPS_NI_RESPONSE_DENY, 3, {"< SUPL END"}, 100}),
    [](const ::testing::TestParamInfo<NotificationCase>& i) { return std::string(i.param.name); });

// tshark's own dissectors read every PDU of the session, both sides, the
// RRLP inside the SUPL POS included, without a malformed field.
TEST_F(SuplSession, tshark_dissects_every_pdu_of_the_session) {
    if (!ulp::testing::tsharkAvailable()) {
        GTEST_SKIP() << "tshark or text2pcap is not installed";
    }
    ScriptedSuplServer server(cert_.ServerPem(), cert_.ServerKey(), Dated());
    RunSession(server);
    ASSERT_EQ(server.Error(), "");
    const std::vector<testsupport::ScriptedSuplPdu> pdus = server.Pdus();
    ASSERT_EQ(pdus.size(), 6u);
    for (const testsupport::ScriptedSuplPdu& pdu : pdus) {
        const ulp::testing::Dissection d =
            ulp::testing::dissectSuplPayload(pdu.bytes, {"ulp.message"});
        ASSERT_TRUE(d.ran) << pdu.message;
        EXPECT_EQ(d.verbose.find("Malformed"), std::string::npos) << pdu.message << "\n"
                                                                  << d.verbose;
        EXPECT_NE(d.verbose.find("UserPlane Location Protocol"), std::string::npos) << pdu.message;
        if (pdu.message == "SUPL POS") {
            EXPECT_NE(d.verbose.find("Radio Resource LCS Protocol"), std::string::npos)
                << d.verbose;
        }
    }
}

// Broken server PDUs end the session from the SET's side, and the daemon's
// SUPL adapter runs the next session to its end.
struct FaultCase {
    ScriptedSuplFault fault;
    const char* name;
    int status;              // the SET's SUPL END status; -1: none (the server ends it)
    const char* rrlp;        // what the SET's RRLP answer holds; null: no answer
    const char* knownFault;  // a fault of the SET being mended elsewhere
};

class SuplSessionFault : public SuplSession, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SuplSessionFault, a_broken_pdu_ends_the_session_and_the_next_one_runs) {
    const FaultCase& c = GetParam();
    int status = -2;
    {
        ScriptedSuplServer broken(cert_.ServerPem(), cert_.ServerKey(), Dated(), c.fault);
        RunSession(broken);
        EXPECT_EQ(broken.Error(), "");
        status = broken.SetEndStatus();
        std::cout << c.name << ": SET's SUPL END status " << status << "\n";
        if (c.rrlp != nullptr) {
            EXPECT_NE(broken.RrlpResponse().find(c.rrlp), std::string::npos)
                << broken.RrlpResponse();
        }
    }
    ScriptedSuplServer server(cert_.ServerPem(), cert_.ServerKey(), Dated());
    RunSession(server);
    EXPECT_EQ(server.Error(), "");
    EXPECT_EQ(server.Pdus().size(), 6u);
    if (c.knownFault != nullptr && status != c.status) {
        GTEST_SKIP() << c.knownFault << " (status " << status << ", not " << c.status << ")";
    }
    EXPECT_EQ(status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SuplSessionFault,
    ::testing::Values(
        // A body cut short with a true length field fails to decode: 5.
        FaultCase{ScriptedSuplFault::kTruncatedResponse, "truncated", 5, nullptr, nullptr},
        FaultCase{ScriptedSuplFault::kGarbageResponse, "garbage", 5, nullptr, nullptr},
        // The rest never comes: the SET's timer ends the session.
        FaultCase{ScriptedSuplFault::kLengthMismatch, "length_too_long", 1, nullptr, nullptr},
        // A read that runs past the PDU's length field: a size mismatch.
        FaultCase{ScriptedSuplFault::kLengthShort, "length_too_short", 3, nullptr, nullptr},
        // An RRLP payload that does not decode is answered in RRLP with a
        // protocol error of incorrect data; the session goes on to the
        // server's SUPL END.
        FaultCase{ScriptedSuplFault::kBadRrlp, "rrlp", -1, "<incorrectData/>", nullptr}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora
