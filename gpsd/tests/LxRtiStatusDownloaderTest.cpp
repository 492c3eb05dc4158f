/*
 * Checks the way from an enciphered satellite status text to the integrity masks given to the
 * engine. The first tests encipher a text here and hand it straight to the parser; the next ones
 * check how settings become a key, host, port and path, and which log lines tell that no download
 * can be made. The last ones fetch real files over loopback HTTP from a child process, with the
 * event loop turned by hand until the downloader is idle. Settings and log backend are
 * process-wide, so the tests reset them around their own use.
 */
#include "gpsd/LxRtiStatusDownloader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cstring>
#include <string>
#include <vector>

#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LxRtiStatusParser.h"
#include "gpsd/SuplConfig.h"
#include "gpsd/tests/EngineDouble.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "ipc/SelectManager.h"
#include "ipc/TimerManager.h"
#include "platform/PlatformLog.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

// The same key twice, as setting text and as words: each group of eight digits is one word with
// its highest digit first, so "01234567" is 0x01234567. The two must change together, as files are
// enciphered with the words and deciphered with the text's key.
constexpr const char* kKeyText = "0123456789abcdeffedcba9876543210";
const LxRtiKey kKey{{0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210}};

struct SysLine {
    platform::LogPriority priority;
    std::string text;
};

// What the status server does to the file: XXTEA encryption of the whole
// words, little-endian, the tail bytes left as they are.
std::string Encipher(const std::string& text, const LxRtiKey& key) {
    std::string out = text;
    // Only whole words count: a text of 51 bytes gives n = 12 and leaves 3 tail bytes plain. The
    // cipher mixes each word with its neighbours, so below two words there is nothing to do and
    // the text comes back unchanged.
    const uint32_t n = static_cast<uint32_t>(out.size() / 4);
    if (n < 2) {
        return out;
    }
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i) {
        v[i] = 0;
        for (int b = 0; b < 4; ++b) {
            v[i] |= static_cast<uint32_t>(static_cast<uint8_t>(out[4 * i + b])) << (8 * b);
        }
    }
    const uint32_t delta = 0x9E3779B9;
    // Short texts get more rounds: n = 12 gives 6 + 4 = 10, n = 2 gives 32.
    uint32_t rounds = 6 + 52 / n;
    uint32_t sum = 0;
    // z is the word before the one being changed, in its newest state. The words form a ring, so
    // the last word starts it off.
    uint32_t z = v[n - 1];
    while (rounds-- > 0) {
        sum += delta;
        // e shifts the choice of key word from round to round. In the first round sum is
        // 0x9E3779B9, so e is 2 and word 0 takes key.words[2].
        const uint32_t e = (sum >> 2) & 3;
        uint32_t p = 0;
        for (; p < n - 1; ++p) {
            const uint32_t y = v[p + 1];
            z = v[p] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^
                        ((sum ^ y) + (key.words[(p & 3) ^ e] ^ z));
        }
        // The last word's right neighbour is word 0, already changed in this round. p has stopped
        // at n - 1, which picks the key word here.
        const uint32_t y = v[0];
        z = v[n - 1] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^
                        ((sum ^ y) + (key.words[(p & 3) ^ e] ^ z));
    }
    for (uint32_t i = 0; i < n; ++i) {
        for (int b = 0; b < 4; ++b) {
            out[4 * i + b] = static_cast<char>(v[i] >> (8 * b));
        }
    }
    return out;
}

int Parse(const std::string& text, LxRtiStatus* status, const LxRtiKey& key = kKey) {
    std::vector<uint8_t> body(text.begin(), text.end());
    // Two zero bytes lie behind the text, but the length passed on leaves them out, so a list that
    // ends with the text must be ended by that length.
    body.resize(text.size() + 2);
    return LxRtiStatusParse(body.data(), static_cast<uint32_t>(text.size()), key, status);
}

TEST(LxRtiStatusParse, lists_set_masks_and_valid_words) {
    LxRtiStatus s;
    ASSERT_EQ(Parse(Encipher("Version= 1\nTimestamp=20261226\nBadGpsPRNs=3, 7 ,31\n", kKey), &s),
              0);
    EXPECT_EQ(s.gpsValid, 0xFFFFFFFFu);
    // Number 1 is bit 0, so 3, 7 and 31 set bits 2, 6 and 30: 0x4 + 0x40 + 0x40000000. Blanks
    // around the numbers and after "Version=" do not matter.
    EXPECT_EQ(s.gpsMask, 0x40000044u);
    // A list that the text does not name keeps a valid word of 0, which sets it apart from a list
    // that is there but empty.
    EXPECT_EQ(s.sbasValid | s.sbasMask | s.glonassValid | s.glonassMask | s.qzssValid | s.qzssMask,
              0u);

    // The same status is parsed into again, so the GPS mask below also shows that the old bits are
    // gone. CRLF ends, blank lines, a line without an equals sign and one without a name are
    // passed over.
    ASSERT_EQ(Parse(Encipher("Version=1\r\nTimestamp=x\r\n\r\nno equals sign\n=skipped\n"
                             "BadSbasPRNs=120,151\nBadQzssPRNs=193\nBadGlonassOSNs=\r\n"
                             "BadGpsPRNs=32",
                             kKey),
                    &s),
              0);
    EXPECT_EQ(s.sbasValid, 0xFFFFFFFFu);
    // SBAS numbers start at 120 and QZSS numbers at 193: 120 is bit 0, 151 is bit 31, and 193 is
    // bit 0 of its own mask.
    EXPECT_EQ(s.sbasMask, 0x80000001u);
    EXPECT_EQ(s.qzssMask, 0x1u);
    EXPECT_EQ(s.glonassValid, 0xFFFFFFFFu) << "an empty list is valid";
    EXPECT_EQ(s.glonassMask, 0u);
    EXPECT_EQ(s.gpsMask, 0x80000000u) << "the list ends with the text";
}

// A well-formed number out of range gives -2, even one too large for 64 bits, and so does another
// version. Bad list syntax, an unknown list name, or a missing or misplaced Version or Timestamp
// gives -1.
TEST(LxRtiStatusParse, errors) {
    const struct {
        const char* text;
        int rc;
    } cases[] = {
        {"Version=1\nTimestamp=1\nBadSbasPRNs=119\n", -2},
        {"Version=1\nTimestamp=1\nBadSbasPRNs=152\n", -2},
        {"Version=1\nTimestamp=1\nBadGpsPRNs=0\n", -2},
        {"Version=1\nTimestamp=1\nBadGpsPRNs=99999999999999999999\n", -2},
        {"Version=1\nTimestamp=1\nBadGpsPRNs=x3\n", -1},
        {"Version=1\nTimestamp=1\nBadGpsPRNs=3,,4\n", -1},
        {"Version=1\nTimestamp=1\nBadGalileoPRNs=3\n", -1},
        {"Version=2\nTimestamp=1\n", -2},
        {"Timestamp=1\nVersion=1\n", -1},
        {"Version=1\nBadGpsPRNs=3\n", -1},
        {"Version=1\n", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        LxRtiStatus s;
        EXPECT_EQ(Parse(Encipher(c.text, kKey), &s), c.rc) << c.text;
    }
}

TEST(LxRtiStatusParse, nothing_behind_the_timestamp_is_nothing_bad) {
    LxRtiStatus s;
    // A leftover mask that the parse has to clear, although the text names no list.
    s.gpsMask = 5;
    EXPECT_EQ(Parse(Encipher("Version=1\nTimestamp=1", kKey), &s), 0);
    EXPECT_EQ(s.gpsMask, 0u);
    EXPECT_EQ(s.gpsValid, 0u);
}

TEST(LxRtiStatusParse, wrong_key_or_short_body_fails_cleanly) {
    LxRtiStatus s;
    const LxRtiKey other{{1, 2, 3, 4}};
    EXPECT_EQ(Parse(Encipher("Version=1\nTimestamp=1\nBadGpsPRNs=3\n", kKey), &s, other), -1);
    // Fewer than two whole words are taken as they are.
    EXPECT_EQ(Parse("Ver", &s), -1);
    // The tail behind the last whole word stays plain.
    const std::string text = "Version=1\nTimestamp=1\nBadGpsPRNs=3";  // 34 bytes
    // The first 32 bytes are eight whole words; the "=3" behind them is the plain tail. The list
    // name thus comes from deciphered bytes and its value from plain ones, and number 3 gives bit
    // 2, 0x4.
    std::string mixed = Encipher(text.substr(0, 32), kKey) + text.substr(32);
    ASSERT_EQ(Parse(mixed, &s), 0);
    EXPECT_EQ(s.gpsMask, 0x4u);
}

TEST(LxRtiConfig, key_setting_takes_32_hexadecimal_digits) {
    SuplConfig& supl = SuplConfig::Instance();
    supl.Reset();
    EXPECT_TRUE(supl.values.rtiKeySet) << "the daemon's own key";
    EXPECT_EQ(memcmp(supl.values.rtiKey, kRtiKey, sizeof(kRtiKey)), 0);
    EXPECT_STREQ(supl.values.rtiConfig, "rti.velmora-gnss.example/rtistatus.dat");
    ASSERT_EQ(supl.SetCfgValue("rti-key", kKeyText), 0);
    EXPECT_TRUE(supl.values.rtiKeySet);
    EXPECT_EQ(memcmp(supl.values.rtiKey, kKey.words, sizeof(kKey.words)), 0);
    // Too short, a digit that is not hexadecimal, one digit too many, and empty. A bad value
    // leaves no key set, rather than keeping the good one from before.
    for (const char* bad : {"0123456789abcdef", "0123456789abcdeffedcba987654321g",
                            "0123456789abcdeffedcba98765432100", ""}) {
        supl.SetCfgValue("rti-key", bad);
        EXPECT_FALSE(supl.values.rtiKeySet) << bad;
    }
    supl.Reset();
}

// Collects the log in memory and gives each test a loop and timers that are not yet initialised;
// tests that really download initialise them in their own SetUp.
class RtiConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HalPlatf::ResetConfig();
        HalPlatf::Instance().cLogEnabled = true;
        HalPlatfConfig::Instance().HalLogLevel = 5;
        GpsHalSetLogBackend(&log_);
    }
    void TearDown() override {
        // The log backend is a plain pointer to log_, so it is taken back before the fixture and
        // log_ go away.
        GpsHalSetLogBackend(nullptr);
        SuplConfig::Instance().Reset();
    }
    testing::RecordingBackend log_;
    SelectManager loop_{"RtiLoop"};
    TimerManager timers_{&loop_};
};

// The first slash ends the host and port and belongs to the path, so a later colon is path text:
// "/a/b:c" stays whole. Without a port it is 80; an empty host, a missing path, or a port that is
// empty, not a number or above 65535 is refused.
TEST_F(RtiConfigTest, config_text_into_host_port_and_path) {
    const struct {
        const char* config;
        bool ok;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"rti.example/rtistatus.dat", true, "rti.example", 80, "/rtistatus.dat"},
        {"rti.example:8080/a/b:c", true, "rti.example", 8080, "/a/b:c"},
        {"10.0.0.1:1/", true, "10.0.0.1", 1, "/"},
        {"rti.example", false, "", 0, ""},
        {"rti.example:80", false, "", 0, ""},
        {"/rtistatus.dat", false, "", 0, ""},
        {":80/x", false, "", 0, ""},
        {"h:/x", false, "", 0, ""},
        {"h:8o/x", false, "", 0, ""},
        {"h:70000/x", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        LxRtiStatusDownloader downloader(&loop_, &timers_);
        ASSERT_EQ(downloader.ParseRtiConfig(c.config), c.ok) << c.config;
        if (c.ok) {
            EXPECT_STREQ(downloader.Host(), c.host);
            EXPECT_EQ(downloader.Port(), c.port);
            EXPECT_STREQ(downloader.Path(), c.path);
        } else {
            EXPECT_EQ(log_.Count(std::string("rti-config has unrecognized format: ") + c.config),
                      1);
        }
    }
    LxRtiStatusDownloader downloader(&loop_, &timers_);
    // 257 characters in an otherwise valid form, so only the length can be the reason for refusing
    // it.
    const std::string long_text = "h/" + std::string(255, 'p');
    EXPECT_FALSE(downloader.ParseRtiConfig(long_text.c_str()));
    EXPECT_EQ(log_.Count("rti-config string is too long"), 1);
}

// An empty server, the switch set to false and a malformed key each stop the download with the
// same message. Every step puts back what the one before it took away, so one cause is tested at a
// time.
TEST_F(RtiConfigTest, disabled_download_touches_nothing) {
    SuplConfig& supl = SuplConfig::Instance();
    testing::RecordingEngine engine;
    LxRtiStatusDownloader downloader(&loop_, &timers_);
    supl.Reset();
    supl.SetCfgValue("rti-key", kKeyText);
    supl.SetCfgValue("rti-config", "");
    downloader.DownloadRtiStatus(&engine);  // no server
    supl.SetCfgValue("rti-config", "127.0.0.1/x");
    supl.SetCfgValue("RtiEnable", "false");
    downloader.DownloadRtiStatus(&engine);
    supl.SetCfgValue("RtiEnable", "true");
    supl.SetCfgValue("rti-key", "none");
    downloader.DownloadRtiStatus(&engine);
    EXPECT_EQ(log_.Count("RTI download disabled"), 3);
    supl.SetCfgValue("rti-key", kKeyText);
    // All three conditions hold now, but the text has no path, so this is logged as a failure and
    // not as a disabled download.
    supl.SetCfgValue("rti-config", "127.0.0.1");
    downloader.DownloadRtiStatus(&engine);
    EXPECT_EQ(log_.Count("RTI download FAILED: invalid rti-config"), 1);
    EXPECT_FALSE(downloader.InProgress());
    EXPECT_TRUE(engine.calls.empty());
}

// ReportSetting returns true when there is nothing to report, and that includes a download
// switched off on purpose, even with no server named. Otherwise the reason has to reach both the
// HAL log and the system log.
TEST_F(RtiConfigTest, start_up_says_why_a_download_asked_for_cannot_be_made) {
    SuplConfig& supl = SuplConfig::Instance();
    std::vector<SysLine> system_log;
    platform::SetLogSink([&](platform::LogPriority priority, std::string_view, std::string_view text) {
        system_log.push_back({priority, std::string(text)});
    });
    const struct {
        const char* what;
        std::vector<std::pair<const char*, const char*>> keys;
        const char* reason;  // null: nothing to say
    } cases[] = {
        {"the shipped settings", {}, nullptr},
        {"switched off", {{"RtiEnable", "false"}, {"rti-config", ""}}, nullptr},
        {"no server", {{"rti-config", ""}}, "RTI download is off: rti-config names no server\n"},
        {"a malformed key", {{"rti-key", "0123"}},
         "RTI download is off: rti-key is not 32 hexadecimal digits\n"},
        {"no path", {{"rti-config", "rti.example:80"}}, "RTI download is off: invalid rti-config\n"},
    };
    for (const auto& c : cases) {
        supl.Reset();
        for (const auto& [key, value] : c.keys) {
            supl.SetCfgValue(key, value);
        }
        system_log.clear();
        // log_ keeps growing over the cases while system_log is cleared, so the count is compared
        // with the one before.
        const int before = log_.Count("RTI download is off");
        LxRtiStatusDownloader downloader(&loop_, &timers_);
        EXPECT_EQ(downloader.ReportSetting(), c.reason == nullptr) << c.what;
        EXPECT_EQ(log_.Count("RTI download is off"), before + (c.reason != nullptr ? 1 : 0))
            << c.what;
        const bool in_system_log =
            std::any_of(system_log.begin(), system_log.end(), [&](const SysLine& line) {
                return c.reason != nullptr && line.text == c.reason &&
                       line.priority == platform::LogPriority::kError;
            });
        EXPECT_EQ(in_system_log, c.reason != nullptr) << c.what;
    }
    // The sink holds a reference to the local system_log and must not outlive it.
    platform::SetLogSink(nullptr);
}

// The engine keeps the integrity result it is given.
class IntegrityEngine : public testing::RecordingEngine {
  public:
    uint32_t SetRealTimeIntegrity(const LxRtiRecord* integrity) override {
        // The record is read byte for byte as an LxRtiStatus, so the two types must keep the same
        // layout. Copying it lets the tests check the values after the call.
        memcpy(static_cast<void*>(&last), integrity, sizeof(last));
        ++calls_made;
        return 1;
    }
    LxRtiStatus last;
    int calls_made = 0;
};

// A plain HTTP file server for the test's directory on a loopback port of
// its own.
class FileServer {
  public:
    explicit FileServer(const std::string& directory) {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        // The child becomes the server, with port 0 so that the system picks a free one. Its first
        // output line names that port, and -u keeps the line from waiting in a buffer.
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            const int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, STDERR_FILENO);
            close(out[0]);
            execlp("python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                   "--directory", directory.c_str(), static_cast<char*>(nullptr));
            // Reached only if python3 could not be started. _exit leaves without running the exit
            // handlers copied from the test process.
            _exit(127);
        }
        // Without this close the parent would itself hold the pipe open, and the read below would
        // never end if the child died without a line. As it is, the read ends and port_ stays 0.
        close(out[1]);
        // "Serving HTTP on 127.0.0.1 port N (...)"
        std::string line;
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        close(out[0]);
        const size_t at = line.find(" port ");
        if (at != std::string::npos) {
            // " port " is six characters long, and atoi stops at the blank behind the number.
            port_ = atoi(line.c_str() + at + 6);
        }
    }
    ~FileServer() {
        // The guard matters: pid_ is -1 when no child was made, and kill with -1 would signal
        // every process it may. Waiting reaps the child and makes sure its port is closed on
        // return.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

class RtiDownloadTest : public RtiConfigTest {
  protected:
    void SetUp() override {
        RtiConfigTest::SetUp();
        ASSERT_EQ(loop_.Init(), 0);
        ASSERT_EQ(timers_.Init(), 0);
        ASSERT_GT(server_.port(), 0) << "python3 http.server did not start";
        SuplConfig& supl = SuplConfig::Instance();
        supl.Reset();
        supl.SetCfgValue("rti-key", kKeyText);
    }
    // Runs one download to its end. A second request made before the loop has turned must be
    // dropped with a log line. The ASSERTs here leave only this helper, not the test that called
    // it, so tests check the engine's call count themselves.
    void Download(const std::string& file) {
        const std::string config = "127.0.0.1:" + std::to_string(server_.port()) + "/" + file;
        SuplConfig::Instance().SetCfgValue("rti-config", config.c_str());
        downloader_.DownloadRtiStatus(&engine_);
        ASSERT_TRUE(downloader_.InProgress());
        const int dropped = log_.Count("RTI download in progress");
        downloader_.DownloadRtiStatus(&engine_);
        EXPECT_EQ(log_.Count("RTI download in progress"), dropped + 1);
        // The connection time-out ends a download that hangs.
        for (int i = 0; i < 10000 && downloader_.InProgress(); ++i) {
            loop_.PerformOneWaitAndProcess();
        }
        ASSERT_FALSE(downloader_.InProgress());
    }

    // The order counts: the server needs the directory's path when it starts, and it is stopped
    // before the directory is removed.
    testsupport::TempDir dir_;
    FileServer server_{dir_.path()};
    IntegrityEngine engine_;
    LxRtiStatusDownloader downloader_{&loop_, &timers_};
};

TEST_F(RtiDownloadTest, status_file_reaches_the_engine) {
    dir_.WriteFile("rtistatus.dat",
                   Encipher("Version=1\nTimestamp=1766779200\nBadGpsPRNs=3, 7 ,31\n", kKey));
    Download("rtistatus.dat");
    ASSERT_EQ(engine_.calls_made, 1) << log_.Count("FAILED");
    EXPECT_EQ(engine_.last.gpsValid, 0xFFFFFFFFu);
    EXPECT_EQ(engine_.last.gpsMask, 0x40000044u);
    EXPECT_EQ(engine_.last.sbasValid, 0u);
    EXPECT_EQ(log_.Count("RTI download OK (51 bytes)"), 1);
    EXPECT_EQ(log_.Count("Content-Length: 51"), 1);
    EXPECT_EQ(log_.Count("GPS RTI ffffffff:40000044"), 1);
    EXPECT_EQ(log_.Count("SBAS RTI 0:0"), 1);

    // A second request starts a new download.
    dir_.WriteFile("rtistatus.dat",
                   Encipher("Version=1\nTimestamp=1766779260\nBadGlonassOSNs=24\n", kKey));
    Download("rtistatus.dat");
    ASSERT_EQ(engine_.calls_made, 2);
    // The second file names only GLONASS, so the GPS list of the first must not linger. Number 24
    // is bit 23, 0x800000.
    EXPECT_EQ(engine_.last.gpsValid, 0u);
    EXPECT_EQ(engine_.last.glonassMask, 0x800000u);
}

TEST_F(RtiDownloadTest, the_shipped_settings_decipher_with_the_daemons_own_key) {
    // Drops the key that SetUp put in, so the built-in one has to decipher the file; Download then
    // sets only the server.
    SuplConfig::Instance().Reset();
    const LxRtiKey key{{kRtiKey[0], kRtiKey[1], kRtiKey[2], kRtiKey[3]}};
    dir_.WriteFile("rtistatus.dat",
                   Encipher("Version=1\nTimestamp=1766779200\nBadQzssPRNs=194\n", key));
    Download("rtistatus.dat");
    ASSERT_EQ(engine_.calls_made, 1) << log_.Count("FAILED");
    EXPECT_EQ(engine_.last.qzssValid, 0xFFFFFFFFu);
    EXPECT_EQ(engine_.last.qzssMask, 0x2u);
}

TEST_F(RtiDownloadTest, missing_file_logs_the_server_response) {
    Download("absent.dat");
    EXPECT_EQ(engine_.calls_made, 0);
    const std::vector<testing::RecordingBackend::Line> lines = log_.Lines();
    bool found = false;
    for (const auto& line : lines) {
        if (line.text.find("RTI download FAILED: Server response:\nHTTP/1.0 404") == 0) {
            found = true;
            EXPECT_EQ(line.level, kGpsHalLogLevelError);
            // The whole response, the error page behind the headers included.
            EXPECT_NE(line.text.find("</html>"), std::string::npos) << line.text;
        }
    }
    EXPECT_TRUE(found);
}

// The transfer itself succeeds; it is the parser that refuses 119, one below the lowest SBAS
// number, and the engine must not be called with a half-read status.
TEST_F(RtiDownloadTest, bad_status_file_leaves_the_engine_alone) {
    dir_.WriteFile("bad.dat", Encipher("Version=1\nTimestamp=1\nBadSbasPRNs=119\n", kKey));
    Download("bad.dat");
    EXPECT_EQ(engine_.calls_made, 0);
    EXPECT_EQ(log_.Count("RTI parse FAILED (-2)"), 1);
    EXPECT_EQ(log_.Count("rtiparser: unexpected value in BadSbasPRNs, pos 0"), 1);
}

TEST_F(RtiDownloadTest, refused_connection_ends_the_download) {
    // A port that was just free: nothing listens there.
    int port = 0;
    {
        testsupport::TempDir other;
        FileServer gone(other.path());
        port = gone.port();
    }
    const std::string config = "127.0.0.1:" + std::to_string(port) + "/x";
    SuplConfig::Instance().SetCfgValue("rti-config", config.c_str());
    // The Download helper does not fit here, as it insists on a download in progress, while a
    // refused connection may end at once. The loop below copes with both.
    downloader_.DownloadRtiStatus(&engine_);
    for (int i = 0; i < 10000 && downloader_.InProgress(); ++i) {
        loop_.PerformOneWaitAndProcess();
    }
    EXPECT_FALSE(downloader_.InProgress());
    EXPECT_EQ(engine_.calls_made, 0);
}

}  // namespace
}  // namespace velmora
