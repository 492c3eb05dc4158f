/*
 * Drives the RIL and notification extensions as the framework would and checks what reaches the
 * SUPL engine, the location service and the positioning engine. Much of the evidence is log text:
 * RecordingBackend collects the daemon's lines and the tests count those with a given wording, so
 * rewording such a line in the daemon breaks tests here. The interfaces are process-wide, so the
 * fixture wires the RIL interface before each test and unhooks its own objects afterwards.
 * Callbacks are handed over by the tests that need them, since a missing callback is itself a
 * case.
 */
#include "gpsd/AGpsRilInterfaceImpl.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/frame/LxRequest.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsNiInterfaceImpl.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LbsConfig.h"
#include "gpsd/LxGpsdInterface.h"
#include "gpsd/SuplConfig.h"
#include "gpsd/lbs/LbsContext.h"
#include "gpsd/supl/LxSuplHalAndroid.h"
#include "gpsd/tests/EngineDouble.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "ipc/SelectManager.h"
#include "ipc/TimerManager.h"

namespace velmora {
namespace {

using testing::RecordingBackend;

// The daemon's SUPL adapter with its SUPL engine over an engine that takes
// everything. What the RIL extension handed over shows in the SUPL engine's
// own log lines; the data connection is the framework's, which is not there.
class RealSupl {
  public:
    explicit RealSupl(RecordingBackend& log) : log_(log) {
        SuplConfig::Instance().Reset();
        // This switch is shared by the process, so the destructor turns it off again.
        HalPlatfConfig::Instance().arpSuplUseApn.store(true);
        adapter_.InitEngine(&engine_);
    }
    ~RealSupl() { HalPlatfConfig::Instance().arpSuplUseApn.store(false); }
    LxSuplHalAndroid& adapter() { return adapter_; }
    // These counts cover the whole log since the test began, so a later check in the same test
    // expects the sum.
    int cells() { return log_.Count("LxSuplEngine::SetLocationId(valid)"); }
    int no_cells() { return log_.Count("LxSuplEngine::SetLocationId(invalid)"); }
    int ids(int kind) { return log_.Count("LxSuplEngine::SetID(" + std::to_string(kind) + ")"); }
    // The lengths of the network-initiated messages the SUPL engine got.
    std::vector<int> requests() {
        std::vector<int> lengths;
        for (const auto& line : log_.Lines()) {
            const size_t at = line.text.find("LxSuplEngine::OnNetworkRequest(");
            if (at != std::string::npos) {
                // The length is the number after the first comma behind the marker; stoi ignores
                // whatever follows the digits.
                const size_t comma = line.text.find(", ", at);
                lengths.push_back(std::stoi(line.text.substr(comma + 2)));
            }
        }
        return lengths;
    }

  private:
    RecordingBackend& log_;
    // Declared before the adapter, which gets a pointer to it, so that it is built first and
    // destroyed last.
    testing::NullEngine engine_;
    LxSuplHalAndroid adapter_{nullptr, nullptr};
};

// The engine takes ownership of started requests; this one gives them back.
class OwningEngine : public testing::RecordingEngine {
  public:
    uint32_t StartRequest(LxRequest* request) override {
        // Recorded first, because the base class is given the request and it is gone after the
        // next line.
        RecordingEngine::StartRequest(request);
        LxRequest::Destroy(request);
        return 1;
    }
};

// The callbacks are plain function pointers without a context argument, so their results land in
// globals, which a test clears before it counts.
int g_refloc_requests = 0;
std::vector<uint32_t> g_setid_requests;
void OnRequestRefLoc(uint32_t) {
    ++g_refloc_requests;
}
void OnRequestSetId(uint32_t flags) {
    g_setid_requests.push_back(flags);
}

// Each test runs in a process of its own: the interface is process-wide.
class AGpsRilInterfaceImplTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_main_thread_id = pthread_self();
        GpsHalSetLogBackend(&log_);
        HalPlatf::Instance().cLogEnabled.store(true);
        // At a lower level the lines that the tests count might not be written at all.
        HalPlatfConfig::Instance().HalLogLevel.store(kGpsHalLogLevelVerbose);
        ASSERT_EQ(loop_.Init(), 0);
        ASSERT_EQ(timers_.Init(), 0);
        // The static makes the shared main loop start once per process, while its result is still
        // checked for each test.
        static const int main_loop = LxGpsdInterface::Instance().GetMainSelectManager().Init();
        ASSERT_EQ(main_loop, 0);
        ril_.SetTimerManager(&timers_);
        // With the location service on, it should get the IMSI and cells as well; one test turns
        // it off to see the difference.
        LbsConfig::Instance().values.LbsEnable = 1;
        ril_.SetEngine(&engine_);
        // The table is filled here but not handed over, so a test that does not call init sees the
        // interface without a framework.
        callbacks_.request_refloc = &OnRequestRefLoc;
        callbacks_.request_setid = &OnRequestSetId;
    }
    void TearDown() override {
        // The interface outlives the fixture and would otherwise keep pointing at its callbacks_;
        // the log backend is unhooked below for the same reason.
        testing::ForgetCallbacks<AGpsRilCallbacks>(ril_);
        LbsConfig::Instance().Reset();
        GpsHalSetLogBackend(nullptr);
    }
    // What reached the location service's context, from its log lines.
    int LbsDeviceIds() { return log_.Count("LBS: LxLbsSetDeviceId: imsi=********,"); }

    // The order of these members matters: supl_ keeps a reference to log_, and timers_ is given a
    // pointer to loop_, so both must exist first and go last.
    RecordingBackend log_;
    SelectManager loop_{"TestMain"};
    TimerManager timers_{&loop_};
    RealSupl supl_{log_};
    OwningEngine engine_;
    AGpsRilCallbacks callbacks_{};
    AGpsRilInterfaceImpl& ril_ = AGpsRilInterfaceImpl::Instance();
};

TEST_F(AGpsRilInterfaceImplTest, imsi_becomes_bcd_and_identities_are_masked_in_logs) {
    // Two digits go into a byte, low half first, and F fills the rest: "46001123" becomes 64 00 11
    // 32 and four bytes FF. With 15 digits the last byte holds the final 0 and one filler, F0.
    const struct {
        const char* text;
        uint8_t bcd[8];
    } cases[] = {
        {"46001123", {0x64, 0x00, 0x11, 0x32, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"262011234567890", {0x62, 0x02, 0x11, 0x32, 0x54, 0x76, 0x98, 0xF0}},
        {"", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        uint8_t bcd[8] = {};
        AGpsRilInterfaceImpl::ImsiToBcd(c.text, bcd);
        EXPECT_EQ(memcmp(bcd, c.bcd, 8), 0) << c.text;
    }
    ril_.Table()->set_set_id(AGPS_SETID_TYPE_IMSI, "46001123");
    EXPECT_EQ(supl_.ids(SuplSetIdRecord::kImsi), 1);
    EXPECT_EQ(LbsDeviceIds(), 1) << "the location service gets the IMSI too";
    EXPECT_EQ(SuplConfig::Instance().values.setIdKind, SuplSetIdRecord::kImsi);
    // With an SLP of its own the adapter keeps the stored identity (it
    // derives no home SLP from an IMSI).
    snprintf(SuplConfig::Instance().values.acSuplServer,
             sizeof(SuplConfig::Instance().values.acSuplServer), "%s", "slp.example");
    ril_.Table()->set_set_id(AGPS_SETID_TYPE_MSISDN, "+491701234567");
    EXPECT_EQ(supl_.ids(SuplSetIdRecord::kMsisdn), 1);
    // An MSISDN is stored as text, unlike the packed digits of an IMSI.
    EXPECT_STREQ(reinterpret_cast<const char*>(SuplConfig::Instance().values.setId),
                 "+491701234567");
    // Still 1, as the location service is not given an MSISDN.
    EXPECT_EQ(LbsDeviceIds(), 1);
    for (const auto& line : log_.Lines()) {
        EXPECT_EQ(line.text.find("46001123"), std::string::npos) << line.text;
        // The search leaves out the +49, so a line that shows the number without its country code
        // is caught too.
        EXPECT_EQ(line.text.find("1701234567"), std::string::npos) << line.text;
    }
    // The mask keeps the last two characters: eight digits become six asterisks and 23.
    EXPECT_EQ(log_.Count("set_set_id(1, ******23)"), 1);
    LbsConfig::Instance().values.LbsEnable = 0;
    // With the service off, SUPL still gets the identity and its count rises to 2.
    ril_.Table()->set_set_id(AGPS_SETID_TYPE_IMSI, "46001123");
    EXPECT_EQ(supl_.ids(SuplSetIdRecord::kImsi), 2);
    EXPECT_EQ(LbsDeviceIds(), 1) << "the location service is off";
    // Clears the server name and identity set above, which live in the shared configuration.
    SuplConfig::Instance().Reset();
}

TEST_F(AGpsRilInterfaceImplTest, two_requests_make_one_framework_call_and_the_reply_serves_both) {
    ril_.init(&callbacks_);
    g_refloc_requests = 0;
    // The location service's cell source wants the cell.
    LbsContext::Instance().Interface().DefaultRil().Enable(true);
    supl_.adapter().RequestLocationId();
    // The location service asks while the adapter's request is still open, so it joins that wait
    // and the framework is not called again.
    ril_.RequestLocationId(AGpsRilInterfaceImpl::kAskLbs);
    EXPECT_EQ(g_refloc_requests, 1);
    AGpsRefLocation location{};
    location.type = AGPS_REF_LOCATION_TYPE_GSM_CELLID;
    location.u.cellID.mcc = 262;
    location.u.cellID.mnc = 1;
    location.u.cellID.lac = 4711;
    // The low 16 bits of 0x12345678 are 0x5678, which is 22136, the cell id expected in both log
    // lines below.
    location.u.cellID.cid = 0x12345678;
    ril_.Table()->set_ref_location(&location, sizeof(location));
    EXPECT_EQ(log_.Count("LXSUPL_CELL_INFO_GSM: mcc = 262, mnc = 1, lac = 4711, cid = 22136"), 1)
        << "GSM keeps 16 bits of the cell id";
    EXPECT_EQ(supl_.cells(), 1);
    EXPECT_EQ(supl_.no_cells(), 1) << "the cell, then the end of the wait";
    EXPECT_EQ(log_.Count("LBS: SetLocationId(262, 1, 4711, 22136)"), 1);
    EXPECT_EQ(log_.Count("LxLbsInterface::NotifyRil()"), 1);
    // Served: a late reply reaches nobody.
    ril_.Table()->set_ref_location(&location, sizeof(location));
    EXPECT_EQ(supl_.cells(), 1);
    EXPECT_EQ(supl_.no_cells(), 1);
}

TEST_F(AGpsRilInterfaceImplTest, no_reply_delivers_no_cell_and_a_bad_reply_is_refused) {
    ril_.init(&callbacks_);
    supl_.adapter().RequestLocationId();
    // A reply the peer sent without its structure changes nothing.
    ril_.Table()->set_ref_location(nullptr, 16);
    // Still 0: the bad reply did not end the wait, so the request is left to the timer.
    EXPECT_EQ(supl_.no_cells(), 0);
    // Each pass handles one wait of the loop that the timer manager runs on, so the test lasts as
    // long as the real time-out.
    while (supl_.no_cells() == 0) {
        loop_.PerformOneWaitAndProcess();
    }
    EXPECT_EQ(supl_.cells(), 0) << "no cell after the time-out";
    EXPECT_EQ(log_.Count("TIMER CID FIRED"), 1);
}

TEST_F(AGpsRilInterfaceImplTest, without_callbacks_a_request_gets_no_cell_at_once) {
    // No init came before, so there is nobody to ask. The answer arrives inside this call, without
    // a turn of the loop.
    supl_.adapter().RequestLocationId();
    EXPECT_EQ(supl_.no_cells(), 1);
    EXPECT_EQ(supl_.cells(), 0);
    EXPECT_EQ(log_.Count("callbacks are not initialized"), 1);
}

TEST_F(AGpsRilInterfaceImplTest, network_initiated_messages_are_unwrapped_or_passed_on) {
    // A SUPL message of 8 bytes (length 00 08, version 1.0.0) at the end of a
    // 26-byte block.
    std::vector<uint8_t> wrapped = {0, 0, 0, 26};
    // Four length bytes and 14 filler bytes make 18; the 8 bytes of the message bring the block to
    // 26, the length in its header, which counts the header too.
    wrapped.resize(18, 0xAA);
    const std::vector<uint8_t> supl = {0x00, 0x08, 1, 0, 0, 0x11, 0x22, 0x33};
    wrapped.insert(wrapped.end(), supl.begin(), supl.end());
    // A chain whose first block holds no message, then the one above.
    std::vector<uint8_t> chained = {0, 0, 0, 6, 9, 9};
    // The first block's length of 6 covers its header and two more bytes, so the second block
    // starts at offset 6.
    chained.insert(chained.end(), wrapped.begin(), wrapped.end());
    // The last four cases hold no usable block and come back whole: a length of 200 reaches past
    // the 7 bytes given, and a length of 0 could not move the walk to a next block.
    const struct {
        const char* label;
        std::vector<uint8_t> message;
        std::vector<uint8_t> handed;
    } cases[] = {
        {"one block", wrapped, supl},
        {"second block", chained, supl},
        {"plain", {1, 2, 9}, {1, 2, 9}},
        {"block length past the end", {0, 0, 0, 200, 1, 0, 0}, {0, 0, 0, 200, 1, 0, 0}},
        {"block length zero", {0, 0, 0, 0, 5}, {0, 0, 0, 0, 5}},
        {"short header", {0, 0, 0}, {0, 0, 0}},
    };
    std::vector<int> lengths;
    for (const auto& c : cases) {
        // Goes in as the size of the whole message and comes back as the size of the part found.
        uint32_t length = static_cast<uint32_t>(c.message.size());
        const uint8_t* found = AGpsRilInterfaceImpl::UnwrapNiMessage(c.message.data(), &length);
        EXPECT_EQ(std::vector<uint8_t>(found, found + length), c.handed) << c.label;
        // The table's function takes a writable pointer, which the const case cannot give.
        std::vector<uint8_t> copy = c.message;
        ril_.Table()->ni_message(copy.data(), copy.size());
        lengths.push_back(static_cast<int>(c.handed.size()));
    }
    // The engine's log shows lengths alone, so the bytes themselves are compared above through
    // UnwrapNiMessage.
    EXPECT_EQ(supl_.requests(), lengths) << "each message reaches the SUPL engine as found";
}

TEST_F(AGpsRilInterfaceImplTest, the_test_trigger_restarts_positioning_from_scratch) {
    // The key is read as the daemon's configuration file sets it.
    ASSERT_EQ(HalPlatfConfig::ParseKey(true, "NiTestTrigger", "true"), 0);
    uint8_t trigger[] = {1, 2, 3, 4, 5};
    ril_.Table()->ni_message(trigger, sizeof(trigger));
    // Turned off before the checks, as the key belongs to the whole process.
    HalPlatfConfig::Instance().NiTestTrigger.store(false);
    EXPECT_EQ(log_.Count("LxSuplEngine::Abort()"), 1);
    // The braces make a list with one element, 0: one request of length zero, not an absence of
    // requests.
    EXPECT_EQ(supl_.requests(), std::vector<int>{0}) << "an empty message follows";
    EXPECT_EQ(log_.Count("AGPSRIL: LxEngine::StopAllRequests()"), 1);
    EXPECT_EQ(log_.Count("AGPSRIL: LxEngine::StartRequest()"), 1);
    EXPECT_NE(std::find(engine_.calls.begin(), engine_.calls.end(), "StopAllRequests(0)"),
              engine_.calls.end());
}

// Without the key (the default) the trigger's bytes are a message like any
// other: anyone who can send an SMS or a WAP push would otherwise wipe the
// receiver's aiding.
TEST_F(AGpsRilInterfaceImplTest, without_its_key_the_test_trigger_is_an_ordinary_message) {
    // Checks the default itself, before the next line sets the key to false explicitly.
    ASSERT_FALSE(HalPlatfConfig::Instance().NiTestTrigger.load());
    ASSERT_EQ(HalPlatfConfig::ParseKey(true, "NiTestTrigger", "false"), 0);
    // Begins with the trigger's five bytes. Read as a block length, the first four give 16909060,
    // far past the 7 bytes here, so the message is passed on whole.
    uint8_t trigger[] = {1, 2, 3, 4, 5, 0x11, 0x22};
    ril_.Table()->ni_message(trigger, sizeof(trigger));
    EXPECT_EQ(supl_.requests(), std::vector<int>{7}) << "handed to SUPL whole";
    // None of the trigger's effects may show: no abort in SUPL and no stop or start in the
    // positioning engine.
    EXPECT_EQ(log_.Count("LxSuplEngine::Abort()"), 0);
    EXPECT_EQ(log_.Count("AGPSRIL: LxEngine::StopAllRequests()"), 0);
    EXPECT_EQ(log_.Count("AGPSRIL: LxEngine::StartRequest()"), 0);
    EXPECT_EQ(std::find(engine_.calls.begin(), engine_.calls.end(), "StopAllRequests(0)"),
              engine_.calls.end());
}

TEST_F(AGpsRilInterfaceImplTest, network_state_asks_for_the_set_identity) {
    ril_.init(&callbacks_);
    g_setid_requests.clear();
    ril_.Table()->update_network_state(1, 3, 0, nullptr);
    // By default one call asks for the IMSI alone.
    EXPECT_EQ(g_setid_requests, std::vector<uint32_t>{AGPS_RIL_REQUEST_SETID_IMSI});
    SuplConfig::Instance().values.SuplForOperatorProfile = true;
    g_setid_requests.clear();
    ril_.Table()->update_network_state(1, 3, 0, nullptr);
    // Put back before the check, since the configuration is shared.
    SuplConfig::Instance().values.SuplForOperatorProfile = false;
    // Two separate calls are expected, the MSISDN first, and not one call with both flags joined.
    const std::vector<uint32_t> both = {AGPS_RIL_REQUEST_SETID_MSISDN, AGPS_RIL_REQUEST_SETID_IMSI};
    EXPECT_EQ(g_setid_requests, both);
}

TEST(AGpsRilInterfaceImpl, a_reference_location_before_the_timer_is_bound_is_harmless) {
    // The module server hands the framework's values over whether or not the
    // rest of start-up wired the interface.
    RecordingBackend log;
    GpsHalSetLogBackend(&log);
    HalPlatf::Instance().cLogEnabled.store(true);
    HalPlatfConfig::Instance().HalLogLevel.store(kGpsHalLogLevelVerbose);
    RealSupl supl(log);
    AGpsRilInterfaceImpl& ril = AGpsRilInterfaceImpl::Instance();
    // Static, so that the table outlives the test in case the process-wide interface keeps the
    // pointer.
    static AGpsRilCallbacks callbacks{};
    callbacks.request_refloc = &OnRequestRefLoc;
    ril.init(&callbacks);
    AGpsRefLocation location{};
    location.type = AGPS_REF_LOCATION_TYPE_UMTS_CELLID;
    location.u.cellID.cid = 123456789;
    // Nobody has asked for a cell and no timer manager is set, so this reply must pass without
    // effect.
    ril.Table()->set_ref_location(&location, sizeof(location));
    g_refloc_requests = 0;
    supl.adapter().RequestLocationId();
    // The callback is there, but without a timer nothing could end the wait, so the framework is
    // not asked and the request gets no cell at once.
    EXPECT_EQ(g_refloc_requests, 0);
    EXPECT_EQ(supl.no_cells(), 1);
    EXPECT_EQ(supl.cells(), 0);
    GpsHalSetLogBackend(nullptr);
}

// ---- notifications

class RecordingVerification : public ISuplVerification {
  public:
    void VerificationRsp(int accepted) override { answers.push_back(accepted); }
    std::vector<int> answers;
};

// A copy of the latest notification; its id is what a test needs to respond.
GpsNiNotification g_last{};
int g_notifications = 0;
void OnNotify(GpsNiNotification* notification) {
    g_last = *notification;
    ++g_notifications;
}

TEST(GpsNiInterfaceImpl, notifications_carry_flags_defaults_and_hex_texts) {
    RecordingBackend log;
    GpsHalSetLogBackend(&log);
    RecordingVerification engine;
    GpsNiInterfaceImpl& ni = GpsNiInterfaceImpl::Instance();
    ni.SetSuplEngine(&engine);

    // Without the framework's table the notification's own default answers.
    LxSuplNotification request{};
    request.notificationType = 3;
    ni.Notify(request);
    request.notificationType = 2;
    ni.Notify(request);
    // Type 3 denies by default and gives 0, type 2 accepts and gives 1, both without anyone being
    // asked.
    EXPECT_EQ(engine.answers, (std::vector<int>{0, 1}));

    static GpsNiCallbacks callbacks{};
    callbacks.notify_cb = &OnNotify;
    GpsNiInterfaceImpl::Table()->init(&callbacks);
    // The flags add up: 1 shows the notification, 2 asks for a decision and 4 is the privacy
    // override, so types 2 and 3 carry 3. They differ in the default response, 1 for accept and 2
    // for deny.
    const struct {
        int type;
        uint32_t flags;
        int32_t response;
    } cases[] = {{1, 1, 1}, {2, 3, 1}, {3, 3, 2}, {4, 4, 1}};
    for (const auto& c : cases) {
        request.notificationType = c.type;
        ni.Notify(request);
        EXPECT_EQ(g_last.notify_flags, c.flags) << c.type;
        EXPECT_EQ(g_last.default_response, c.response) << c.type;
        EXPECT_EQ(g_last.timeout, 6);
        EXPECT_EQ(g_last.size, sizeof(GpsNiNotification));
    }
    request.notificationType = 0;
    const int before = g_notifications;
    ni.Notify(request);
    EXPECT_EQ(g_notifications, before) << "type 0 is neither shown nor answered";

    request.notificationType = 1;
    request.clientNamePresent = 1;
    request.clientNameLength = 2;
    request.clientName[0] = 0x41;
    // A byte below 0x10 shows that each one becomes two digits with its leading zero: 41 and 0A.
    request.clientName[1] = 0x0A;
    request.requestorIdPresent = 1;
    request.requestorIdLength = 255;  // longer than its buffer
    // The buffer is filled completely, so the text must stop at its end, at two digits per byte,
    // and not at the claimed 255 bytes.
    memset(request.requestorId, 0xAB, sizeof(request.requestorId));
    request.encodingTypePresent = 1;
    request.encodingType = 0;
    ni.Notify(request);
    EXPECT_STREQ(g_last.text, "410A");
    EXPECT_EQ(strlen(g_last.requestor_id), 2 * sizeof(request.requestorId));
    EXPECT_EQ(g_last.text_encoding, 3) << "UCS-2";
    // One encoding field in the request sets the encoding of both texts.
    EXPECT_EQ(g_last.requestor_id_encoding, 3);
    GpsHalSetLogBackend(nullptr);
}

TEST(GpsNiInterfaceImpl, no_response_from_the_user_takes_the_notifications_default) {
    RecordingVerification engine;
    GpsNiInterfaceImpl& ni = GpsNiInterfaceImpl::Instance();
    ni.SetSuplEngine(&engine);
    static GpsNiCallbacks callbacks{};
    callbacks.notify_cb = &OnNotify;
    ni.init(&callbacks);
    LxSuplNotification request{};
    request.notificationType = 3;  // verify, deny by default
    ni.Notify(request);
    // No response takes the default of type 3, which reaches the engine as 0; the same response to
    // the type 2 request below gives 1.
    GpsNiInterfaceImpl::Table()->respond(g_last.notification_id, GPS_NI_RESPONSE_NORESP);
    request.notificationType = 2;  // verify, accept by default
    ni.Notify(request);
    GpsNiInterfaceImpl::Table()->respond(g_last.notification_id, GPS_NI_RESPONSE_NORESP);
    // An explicit answer wins over the default: type 2 would accept, but a denial gives 0. The
    // same id is answered three times, and each answer reaches the engine.
    GpsNiInterfaceImpl::Table()->respond(g_last.notification_id, GPS_NI_RESPONSE_DENY);
    GpsNiInterfaceImpl::Table()->respond(g_last.notification_id, GPS_NI_RESPONSE_ACCEPT);
    EXPECT_EQ(engine.answers, (std::vector<int>{0, 1, 0, 1}));
}

}  // namespace
}  // namespace velmora
