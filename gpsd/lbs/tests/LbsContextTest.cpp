#include "gpsd/lbs/LbsContext.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/requests/LxPeFixReport.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LbsConfig.h"
#include "gpsd/tests/EngineDouble.h"
#include "ipc/TimerManager.h"
#include "ipc/tests/IpcTestLoop.h"
#include "location_service/library/LXLBSEngine.h"
#include "location_service/library/LxLbsApi.h"
#include "location_service/library/protocol/Lbs1Codec.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

// Every daemon log line, for the checks of what was and was not logged.
class CapturedLog : public IVlmrGpsHalLog {
  public:
    void WriteLineFmtV(int, const char* format, va_list args, bool) override {
        char text[12000];
        std::vsnprintf(text, sizeof(text), format, args);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text += text;
    }
    std::string Text() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

  private:
    std::mutex m_mutex;
    std::string m_text;
};

class Links : public ILbsHostLinks {
  public:
    void OnLbsAid(int active) override { aid.push_back(active); }
    void OnInjectXEO() override { ++injected; }
    std::vector<int> aid;
    int injected = 0;
};

std::atomic<uint32_t> g_now{50000};
uint32_t FakeClock() {
    return g_now.load();
}

std::vector<LbsAssistanceRecord> g_assistance;
void OnAssistance(const LbsAssistanceRecord* record) {
    g_assistance.push_back(*record);
}
std::vector<int32_t> g_syncDone;
void OnSyncDone(int32_t status) {
    g_syncDone.push_back(status);
}

constexpr uint32_t kFrameBytes = 100;
constexpr uint32_t kTotalFrames = 20;
constexpr uint32_t kServerDelayMs = 800;
constexpr uint16_t kWeek = 1021;
constexpr uint32_t kTimeOfWeekMs = 345600000;

uint8_t FrameByte(uint32_t frame, uint32_t b) {
    return static_cast<uint8_t>(frame * 7 + b);
}

// One LBS_AD_RSP with the given orbit frame numbers, the reference time on
// the first, encoded as the server sends it.
std::vector<uint8_t> Response(const std::vector<uint32_t>& frameNumbers, bool first, bool more) {
    std::vector<std::unique_ptr<lbs1::XeoFrame>> frames;
    lbs1::LbsPdu pdu;
    pdu.version = {2, 1, 0};
    pdu.message.t = lbs1::LbsMessage::kLbsAdRsp;
    lbs1::LbsAdRsp& r = pdu.message.lbsAdRsp;
    r.present = lbs1::LbsAdRsp::kXeoDataPresent;
    r.more = more ? 1 : 0;
    if (first) {
        r.present |= lbs1::LbsAdRsp::kReferenceTimePresent;
        r.referenceTime = {kWeek, kTimeOfWeekMs};
    }
    r.xeoData.xeoTotalFrames = kTotalFrames;
    for (uint32_t n : frameNumbers) {
        frames.push_back(std::make_unique<lbs1::XeoFrame>());
        lbs1::XeoFrame& f = *frames.back();
        f.xeoFrame = static_cast<uint8_t>(n);
        f.numocts = kFrameBytes;
        for (uint32_t b = 0; b < kFrameBytes; ++b) f.data[b] = FrameByte(n, b);
        if (frames.size() > 1)
            frames[frames.size() - 2]->next = &f;
    }
    r.xeoData.xeoFrames = {static_cast<uint32_t>(frames.size()), frames[0].get()};
    Lbs1Codec codec;
    Lbs1Context context(::LbsConfig::kDefaultMsgKey);
    std::vector<uint8_t> out(65536);
    const int32_t length =
        codec.Encode(context, pdu, out.data(), static_cast<uint32_t>(out.size()));
    EXPECT_GT(length, 0);
    out.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return out;
}

// A location server on loopback: takes one connection, reads one request,
// lets the clock run on by the server's delay and sends the prepared
// answers, then waits for the client to close.
class FakeServer {
  public:
    explicit FakeServer(std::vector<uint8_t> answer) : m_answer(std::move(answer)) {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(listen(m_listen, 1), 0);
        socklen_t size = sizeof(address);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~FakeServer() {
        shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        close(m_listen);
    }
    int Port() const { return m_port; }
    // The request as received (only read after the client closed).
    std::vector<uint8_t> Request() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_request;
    }
    bool Closed() const { return m_closed.load(); }

  private:
    void Run() {
        const int fd = accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            return;
        std::vector<uint8_t> request;
        uint8_t buffer[4096];
        while (request.size() < 2 ||
               request.size() < static_cast<size_t>((request[0] << 8) | request[1])) {
            const ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            request.insert(request.end(), buffer, buffer + n);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_request = request;
        }
        g_now += kServerDelayMs;
        size_t sent = 0;
        while (sent < m_answer.size()) {
            const ssize_t n = write(fd, m_answer.data() + sent, m_answer.size() - sent);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        while (read(fd, buffer, sizeof(buffer)) > 0) {
        }
        m_closed = true;
        close(fd);
    }

    std::vector<uint8_t> m_answer;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<uint8_t> m_request;
    std::atomic<bool> m_closed{false};
};

std::vector<uint32_t> Frames(uint32_t first, uint32_t count);

class LbsContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        g_assistance.clear();
        g_syncDone.clear();
        GpsHalSetLogBackend(&m_log);
        HalPlatf& platf = HalPlatf::Instance();
        platf.cLogEnabled = true;
        HalPlatfConfig::Instance().HalLogLevel = 5;
        std::snprintf(platf.acXeoDir, sizeof(platf.acXeoDir), "%s/xeo/", m_dir.path().c_str());
        std::snprintf(platf.xeoFileName, sizeof(platf.xeoFileName), "orbit.bin");
        std::snprintf(platf.acNvStoDir, sizeof(platf.acNvStoDir), "%s/", m_dir.path().c_str());
        LbsConfig::Instance().Reset();
        LbsConfig::Values& v = LbsConfig::Instance().values;
        std::snprintf(v.LbsServer, sizeof(v.LbsServer), "127.0.0.1");
        v.LbsCellEnable = 0;
        v.LbsWlanEnable = 0;
        std::snprintf(v.LbsTAC, sizeof(v.LbsTAC), "35209900");
        LbsContext::SetClock(FakeClock);
        ASSERT_EQ(m_loop.Init(), 0);
        ASSERT_EQ(m_loop.AddSelectHandler(&m_ticker), 0);
        ASSERT_EQ(m_timers.Init(), 0);
    }
    void TearDown() override {
        m_context.reset();
        LbsContext::SetClock(nullptr);
        GpsHalSetLogBackend(nullptr);
    }
    // With an engine the context starts as the daemon starts it.
    void StartContext(LxEngine* engine = nullptr) {
        m_context = std::make_unique<LbsContext>();
        m_context->SetLinks(&m_links);
        if (engine != nullptr)
            m_context->Init(engine, &m_loop, &m_timers);
        else
            m_context->Start(&m_loop, &m_timers);
        ASSERT_NE(LxLbsInstance(), nullptr);
        LbsGpsCallbacks gps;
        gps.cbLbsGpsSetAssistantData = OnAssistance;
        LxLbsInstance()->GetGpsLink().SetCallbacks(gps);
    }
    std::vector<std::string> Entries() {
        std::vector<std::string> states;
        const std::string text = m_log.Text();
        size_t at = 0;
        while ((at = text.find(": ENTRY", at)) != std::string::npos) {
            const size_t start = text.rfind("LbsConState", at);
            std::string name = text.substr(start, at - start);
            name.erase(name.find_last_not_of(' ') + 1);
            states.push_back(name);
            ++at;
        }
        return states;
    }

    testsupport::TempDir m_dir;
    CapturedLog m_log;
    Links m_links;
    testing::LoopTicker m_ticker;
    SelectManager m_loop{"LbsLoop"};
    TimerManager m_timers{&m_loop};
    std::unique_ptr<LbsContext> m_context;
};

struct OrbitCase {
    const char* name;
    std::vector<std::vector<uint32_t>> responses;
    int32_t status;
    uint32_t framesWritten;
};

class LbsContextOrbitTest : public LbsContextTest,
                            public ::testing::WithParamInterface<OrbitCase> {};

TEST_P(LbsContextOrbitTest, an_exchange_with_the_server_writes_the_orbit_file) {
    const OrbitCase& c = GetParam();
    std::vector<uint8_t> answer;
    for (size_t i = 0; i < c.responses.size(); ++i) {
        const std::vector<uint8_t> one =
            Response(c.responses[i], i == 0, i + 1 < c.responses.size());
        answer.insert(answer.end(), one.begin(), one.end());
    }
    FakeServer server(answer);
    LbsConfig::Instance().values.LbsPort = server.Port();
    StartContext();

    LxLbsGpsRequestAssistantData(0, 1);
    ASSERT_EQ(LxLbsSync(1, 0, OnSyncDone), 0);
    ASSERT_TRUE(testing::PumpUntil(m_loop, [&] { return !g_syncDone.empty() && server.Closed(); }))
        << m_log.Text();

    EXPECT_EQ(g_syncDone, std::vector<int32_t>{c.status});
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{"LbsConStateWaitForConnection", "LbsConStateWaitForInfo",
                                        "LbsConStateWaitForResponse", "LbsConStateReady"}));

    // The request asked for the time and the orbit file, with the identity.
    const std::vector<uint8_t> request = server.Request();
    std::vector<uint8_t> copy = request;
    Lbs1Codec codec;
    Lbs1Context context(::LbsConfig::kDefaultMsgKey);
    lbs1::LbsPdu pdu;
    ASSERT_EQ(codec.Decode(context, copy.data(), static_cast<int32_t>(copy.size()), pdu), 1);
    EXPECT_EQ(pdu.message.t, lbs1::LbsMessage::kLbsAdReq);
    EXPECT_EQ(pdu.message.lbsAdReq.referenceTimeRequested, 1);
    EXPECT_TRUE(pdu.message.lbsAdReq.present & lbs1::LbsAdReq::kXeoRequestPresent);
    EXPECT_TRUE(pdu.header.present & lbs1::LbsHeader::kDeviceIdPresent);
    codec.Release(context, pdu);

    // Half the 800 ms round trip goes onto the reference time.
    ASSERT_EQ(g_assistance.size(), 1u);
    EXPECT_EQ(g_assistance[0].kind, LbsAssistanceRecord::kReferenceTime);
    EXPECT_EQ(g_assistance[0].referenceTime.week, kWeek);
    EXPECT_EQ(g_assistance[0].referenceTime.msOfWeek, kTimeOfWeekMs + kServerDelayMs / 2);

    const std::string orbit = m_dir.ReadFile("xeo/orbit.bin");
    ASSERT_EQ(orbit.size(), c.framesWritten * kFrameBytes);
    for (uint32_t n = 0; n < c.framesWritten; ++n)
        for (uint32_t b = 0; b < kFrameBytes; ++b)
            ASSERT_EQ(static_cast<uint8_t>(orbit[n * kFrameBytes + b]), FrameByte(n, b));

    // The file is closed either way and recorded as downloaded.
    struct stat st {};
    ASSERT_EQ(stat((m_dir.path() + "/xeo/xeoStatus.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_size, 21);
    EXPECT_EQ(m_links.injected, 1);
    EXPECT_EQ(m_links.aid.back(), 0);
}

std::vector<uint32_t> Frames(uint32_t first, uint32_t count) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(first + i);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, LbsContextOrbitTest,
    ::testing::Values(
        OrbitCase{"eight_eight_four", {Frames(0, 8), Frames(8, 8), Frames(16, 4)}, 0, 20},
        OrbitCase{"skipped_frame", {Frames(0, 8), Frames(9, 8)}, -7, 8}),
    [](const ::testing::TestParamInfo<OrbitCase>& info) { return std::string(info.param.name); });

// The daemon's engine as the location service reaches it.
class TimeEngine : public testing::NullEngine {
  public:
    uint32_t SetAsstTime(const LxAsstTimeRecord* time, uint32_t uncertaintyMs) override {
        times.push_back(*time);
        uncertainties.push_back(uncertaintyMs);
        return 1;
    }
    void SetOnFixStatus(LxOnFixStatusFn) override { ++fixCallbacks; }
    std::vector<LxAsstTimeRecord> times;
    std::vector<uint32_t> uncertainties;
    int fixCallbacks = 0;
};

TEST_F(LbsContextTest, server_time_reaches_the_engine_and_engine_fixes_reach_the_library) {
    FakeServer server(Response(Frames(0, 8), true, false));
    LbsConfig::Instance().values.LbsPort = server.Port();
    TimeEngine engine;
    StartContext(&engine);
    ASSERT_NE(LxLbsInstance()->GetGpsLink().Engine(), nullptr);

    LxLbsGpsRequestAssistantData(0, 1);
    ASSERT_EQ(LxLbsSync(1, 0, OnSyncDone), 0);
    ASSERT_TRUE(testing::PumpUntil(m_loop, [&] { return !g_syncDone.empty() && server.Closed(); }))
        << m_log.Text();
    ASSERT_EQ(engine.times.size(), 1u);
    EXPECT_EQ(engine.times[0].week, kWeek);
    EXPECT_EQ(engine.times[0].msOfWeek, kTimeOfWeekMs + kServerDelayMs / 2);
    EXPECT_EQ(engine.uncertainties, std::vector<uint32_t>{1000});

    // The daemon's own fix callback stays in the engine; it hands each fix
    // report over, and the library stores it as its GNSS position.
    LxPeFixReport report{};
    report.fixValid = 1;
    report.latitudeDeg = 60.170001;
    report.longitudeDeg = 24.940002;
    report.altitudeM = 31.4;
    report.estimatedAccuracyM = 8.4;
    report.gpsTime.week = kWeek;
    m_context->OnResponse(reinterpret_cast<const LxFixStatus*>(&report));
    EXPECT_EQ(engine.fixCallbacks, 0);
    const std::string log = m_log.Text();
    EXPECT_NE(log.find("GpsReqOnResponse(60.170001, 24.940002, 31, 8) valid"), std::string::npos)
        << log;
    EXPECT_NE(log.find("GPS updated 1, valid 1, (60.170001,24.940002,31,8)"), std::string::npos)
        << log;
}

TEST_F(LbsContextTest, identities_never_reach_the_log_in_clear) {
    std::snprintf(LbsConfig::Instance().values.LbsTAC, LbsConfig::kTacSize, "35209900");
    StartContext();
    LbsSetId id;
    id.kind = LbsSetId::kImsi;
    // IMSI 262019876543210 in TBCD, filler 0xF.
    const uint8_t tbcd[8] = {0x62, 0x02, 0x91, 0x78, 0x56, 0x34, 0x12, 0xF0};
    std::memcpy(id.bytes, tbcd, sizeof(tbcd));
    m_context->SetDeviceId(&id);
    LbsDeviceId direct;
    std::snprintf(direct.imsi, sizeof(direct.imsi), "262019876543210");
    std::snprintf(direct.imei, sizeof(direct.imei), "490154203237518");
    std::snprintf(direct.tac, sizeof(direct.tac), "89441000");
    EXPECT_EQ(LxLbsSetDeviceId(&direct), 0);
    const std::string text = m_log.Text();
    EXPECT_NE(text.find("LxLbsSetDeviceId: imsi=***************, imei=********"), std::string::npos)
        << text;
    for (const char* secret :
         {"262019876543210", "35209900", "490154203237518", "89441000", "62029178", "2620198765"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

struct PathCase {
    int32_t fileId;
    int32_t index;
    const char* suffix;
};

TEST_F(LbsContextTest, storage_files_are_named_by_id_and_index) {
    const PathCase cases[] = {{1, 0, "/lbsdata-000.sto"},   {3, 7, "/lbsdata1-007.sto"},
                              {4, 29, "/lbsdata2-029.sto"}, {5, 12, "/lbsdata3-012.sto"},
                              {0, 0, "/xeo/orbit.bin"},     {2, 0, ""}};
    for (const PathCase& c : cases) {
        const std::string expected = c.suffix[0] ? m_dir.path() + c.suffix : "";
        EXPECT_EQ(LbsContext::StoragePath(c.fileId, c.index), expected) << c.fileId;
    }
}

TEST_F(LbsContextTest, storage_refuses_ids_and_indexes_out_of_range) {
    StartContext();
    EXPECT_EQ(m_context->FileOpen(1, 30, kLbsNvsModeWrite), 0);
    EXPECT_NE(m_log.Text().find("Reach max 29 tiles"), std::string::npos);
    EXPECT_EQ(m_context->FileOpen(6, 0, kLbsNvsModeWrite), 0);
    EXPECT_EQ(m_context->FileOpen(2, 0, kLbsNvsModeWrite), 0);
    EXPECT_NE(m_log.Text().find("LBS_ASSERT: LbsContext:0:*name"), std::string::npos);
    uint8_t byte = 0;
    EXPECT_EQ(m_context->FileRead(1, 30, &byte, 1), 0);
    EXPECT_EQ(m_context->FileClose(1, 3), -1) << "not open";

    ASSERT_EQ(m_context->FileOpen(1, 3, kLbsNvsModeWrite), 1);
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(m_context->FileWrite(1, 3, data, 3), 3);
    m_context->FileClose(1, 3);
    ASSERT_EQ(m_context->FileOpen(1, 3, kLbsNvsModeRead), 1);
    uint8_t back[8] = {};
    EXPECT_EQ(m_context->FileRead(1, 3, back, sizeof(back)), 3);
    EXPECT_EQ(back[2], 3);
    m_context->FileClose(1, 3);
    EXPECT_EQ(m_links.injected, 0) << "only the orbit file is recorded";
}

TEST_F(LbsContextTest, the_built_in_library_text_follows_the_switches) {
    LbsConfig::Values& v = LbsConfig::Instance().values;
    v.LbsCellEnable = 0;
    v.LbsWlanEnable = 1;
    EXPECT_EQ(LbsContext::LibraryConfigText(),
              "RilLearnedDbSizeKb=0\nRilDownloadedDbSizeKb=0\nWlanLearnedDbSizeKb=32\n"
              "WlanDownloadedDbSizeKb=0");
    std::snprintf(v.LbsConfig, sizeof(v.LbsConfig), "LbsMode=2");
    EXPECT_EQ(LbsContext::LibraryConfigText(), "LbsMode=2");
}

TEST_F(LbsContextTest, the_cell_source_asks_the_ril_extension_for_the_serving_cell) {
    StartContext();
    // What the service's periodic cell request does; the framework's radio
    // side is not there, so the extension answers at once without a cell.
    m_context->Interface().DefaultRil().Enable(true);
    EXPECT_NE(m_log.Text().find("RequestLocationId(): callbacks are not initialized"),
              std::string::npos)
        << m_log.Text();
}

// Counts what the location-id and WLAN sources are asked to do.
class CountingReceiver : public ILbsRequestReceiver {
  public:
    void Enable(bool enable) override { calls.push_back(enable); }
    std::vector<bool> calls;
};

TEST(LbsContext, the_gps_interfaces_calls_before_the_start_do_nothing) {
    // The GPS interface and platform aiding call the service whenever
    // "LbsEnable" is on, also before the daemon started it.
    LbsConfig::Instance().values.LbsEnable = 1;
    LbsConfig::Instance().values.LbsCellEnable = 1;
    LbsConfig::Instance().values.LbsWlanEnable = 1;
    CapturedLog log;
    GpsHalSetLogBackend(&log);
    const auto level = HalPlatfConfig::Instance().HalLogLevel.load();
    const bool logOn = HalPlatf::Instance().cLogEnabled.load();
    HalPlatf::Instance().cLogEnabled = true;
    HalPlatfConfig::Instance().HalLogLevel = 5;  // debug lines too
    CountingReceiver ril;
    CountingReceiver wlan;
    {
        LbsContext context;
        context.Interface().SetOnRequestRil(&ril);
        context.Interface().SetOnRequestWlan(&wlan);
        context.OnGpsStart();
        context.RequestAssistantData(true, 0x1F);
        context.CloseConnection();
        context.OnGpsStop();
    }
    GpsHalSetLogBackend(nullptr);
    HalPlatfConfig::Instance().HalLogLevel = level;
    HalPlatf::Instance().cLogEnabled = logOn;
    EXPECT_TRUE(ril.calls.empty()) << "no cell requested or stopped";
    EXPECT_TRUE(wlan.calls.empty()) << "no scan requested or stopped";
    EXPECT_EQ(log.Text().find("LBS interface request RIL/WLAN"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("LBS: Request connection"), std::string::npos) << log.Text();
    LbsConfig::Instance().Reset();
}

}  // namespace
}  // namespace velmora
