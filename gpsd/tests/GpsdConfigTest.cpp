/*
 * Feeds configuration files to GpsdReadConfig and checks what reaches the process-wide records
 * HalPlatf, HalPlatfConfig, SuplConfig, LbsConfig and the lxtools engine configuration. The
 * fixture writes each text below a temporary platform root, and two recorders catch what the
 * daemon's log and the parser's callbacks are told. Because the records and log hooks outlive a
 * test, SetUp and TearDown reset the configuration and put the hooks in place and take them out
 * again. The last test drives TextFileReader alone, on plain temporary files.
 */
#include "gpsd/GpsdConfig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LbsConfig.h"
#include "gpsd/SuplConfig.h"
#include "gpsd/TextFileReader.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "gpsd/tools/XmlParser.h"
#include "platform/PlatformLog.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

// Keeps the engine's log lines and assertion texts apart, so that a test can demand no assertions
// at all while searching the log for particular words. Pending events are dropped.
class RecordingToolsCallbacks : public lxtools::LxToolsCallbacks {
  public:
    void Log(const char* format, va_list args) override {
        char line[4096];
        vsnprintf(line, sizeof(line), format, args);
        lines.emplace_back(line);
    }
    void Assert(const char* text) override { asserts.emplace_back(text); }
    void OnPutPendingEvent(lxtools::LxToolsCbOnPendingEvent) override {}
    std::vector<std::string> lines;
    std::vector<std::string> asserts;
};

// An unreadable sample gives an empty string, which the caller must check before using it;
// otherwise the failure would look like a parse error.
std::string ReadSample() {
    FILE* file = fopen(GPSD_SAMPLE_CONFIG, "re");
    std::string text;
    if (file == nullptr) {
        return text;
    }
    char buffer[4096];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        text.append(buffer, count);
    }
    fclose(file);
    return text;
}

class GpsdConfigTest : public ::testing::Test {
  protected:
    // Logging is switched on after the reset, so that the reset cannot undo it. The platform sink
    // swallows its lines and the parser loses its console, which leaves the recorders as the place
    // to look.
    void SetUp() override {
        HalPlatf::ResetConfig();
        HalPlatf::Instance().cLogEnabled = true;
        HalPlatfConfig::Instance().HalLogLevel = kGpsHalLogLevelVerbose;
        GpsHalSetLogBackend(&backend_);
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
        lxtools::LxXmlSetConsole(nullptr);
    }
    void TearDown() override {
        lxtools::LxXmlSetConsole(stdout);
        platform::SetLogSink(nullptr);
        // The back end is a member of this fixture and dies with it, so the process-wide pointer
        // must be cleared before the next test logs.
        GpsHalSetLogBackend(nullptr);
        HalPlatf::ResetConfig();
    }
    // Writes `text` as /vendor/etc/gps.xml below the platform root.
    void WriteConfig(const std::string& text) { root_.WriteFile("vendor/etc/gps.xml", text); }
    // Returns 0 when the configuration was accepted and -1 when it was refused.
    int Read() { return GpsdReadConfig("/vendor/etc/gps.xml", callbacks_); }

    // GoogleTest builds a new fixture for each test, so the recorders start empty and a test may
    // expect exact counts.
    testsupport::PlatformRootDir root_;
    testing::RecordingBackend backend_;
    RecordingToolsCallbacks callbacks_;
};

TEST_F(GpsdConfigTest, the_sample_configuration_fills_every_record) {
    const std::string sample = ReadSample();
    ASSERT_FALSE(sample.empty()) << GPSD_SAMPLE_CONFIG;
    WriteConfig(sample);
    ASSERT_EQ(Read(), 0);
    EXPECT_TRUE(callbacks_.asserts.empty());
    // The parser marks its own complaints with this word, so a line holding it means the sample
    // did not parse cleanly even though the read returned 0.
    for (const std::string& line : callbacks_.lines) {
        EXPECT_EQ(line.find("SYNPARSER"), std::string::npos) << line;
    }
    const HalPlatf& platf = HalPlatf::Instance();
    const HalPlatfConfig& config = HalPlatfConfig::Instance();
    EXPECT_STREQ(config.GpsConfigPath, "/vendor/etc/gps.xml");
    EXPECT_STREQ(platf.acPortName, "/dev/ttyHS1");
    EXPECT_EQ(platf.lBaudRate.load(), 921600);
    EXPECT_STREQ(platf.acXeoDir, "/data/gps/xeo/");
    EXPECT_FALSE(platf.cSuppressNvmemWrite.load());
    EXPECT_EQ(config.Log.load(), kGpsHalLogDaemon);
    // SetUp left this at verbose, so finding info here shows that the read replaced the value.
    EXPECT_EQ(config.HalLogLevel.load(), kGpsHalLogLevelInfo);
    EXPECT_EQ(config.ReAidingIntervalMs.load(), 1200000);
    EXPECT_EQ(config.TcpConnectionTimeoutMs.load(), 5000);
    EXPECT_STREQ(config.gpioNStdbyPath, "/sys/class/gpio/gpio121/value");
    EXPECT_TRUE(SuplConfig::Instance().values.arpSuplEnable);
    EXPECT_EQ(SuplConfig::Instance().values.arpSuplCapMsb.load(), SuplConfig::kCapForceOn);
    EXPECT_EQ(SuplConfig::Instance().values.SuplVersion, 2);
    EXPECT_STREQ(LbsConfig::Instance().values.LbsServer, "lbs.velmora-gnss.example");

    const lxtools::LxToolsConfig& engine = lxtools::LxToolsGetConfig();
    EXPECT_EQ(engine.rfType, 13u);
    EXPECT_EQ(engine.freqPlan, 14u);
    EXPECT_EQ(engine.logPriMask, 0x7Fu);
    // One bit per facility: bits 1, 2 and 28 make 0x10000006.
    EXPECT_EQ(engine.logFacMask, (1u << 1) | (1u << 2) | (1u << 28));
    EXPECT_EQ(engine.pmmPercentX10, 700);
    EXPECT_EQ(engine.flowControlMode.load(), 1);
    EXPECT_EQ(engine.psf, 0x1800u);
    EXPECT_EQ(engine.warmStandbyMs[0], 30000u);
    EXPECT_EQ(engine.wait4UserTimeoutMs, 16000u);
    EXPECT_STREQ(engine.configName, "reference handset, TCXO 26 MHz");
    EXPECT_EQ(engine.features[lxtools::kFeatureLowPowerPmm], lxtools::kLxToolsFeatureOff);
    EXPECT_EQ(engine.features[lxtools::kFeatureStitching], lxtools::kLxToolsFeatureOn);
    // Unset is a state of its own, distinct from off, so the two must not be merged.
    EXPECT_EQ(engine.features[lxtools::kFeatureFlightMode], lxtools::kLxToolsFeatureUnset);
    ASSERT_EQ(engine.remapCount, 2);
    EXPECT_EQ(lxtools::LxToolsRemapAccuracy(engine, 50), 100);
    EXPECT_EQ(engine.notchCount, 1);
    EXPECT_EQ(engine.notch[0].frequency, 1575420000u);
    EXPECT_EQ(engine.agcFreezeEnable, 1);
    // Asserted rather than expected, since the checks below index entry 1 and mean nothing with
    // fewer than two entries.
    ASSERT_EQ(engine.dbgCount, 2u);
    EXPECT_STREQ(engine.dbg[1].name, "acq_dbg");
    EXPECT_STREQ(engine.dbg[1].value, "1");
}

// Unknown attributes are counted in the message, while a missing lxl element, a missing FrqPlan or
// an unknown element gives the plain one.
TEST_F(GpsdConfigTest, start_up_refuses_a_configuration_it_cannot_use) {
    const std::string head = "<?xml version=\"1.0\"?>\n<lxgps>\n";
    const std::string lxl = "<lxl RfType=\"LX_RF_VR4770_SIP\" FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\"/>\n";
    struct Case {
        std::string text;
        const char* line;
    };
    // The newline ending each expected line matters: Count looks for substrings, and without it
    // the plain message would also match the one that goes on to count parameters.
    const Case cases[] = {
        {head + "<hal acPortName=\"/dev/ttyS1\" NoSuchKey=\"1\"/>\n" + lxl + "</lxgps>\n",
         "Failed to parse config file. There are 1 unrecognized parameters\n"},
        {head + "<hal A=\"1\" B=\"2\"/>\n" + lxl + "</lxgps>\n",
         "Failed to parse config file. There are 2 unrecognized parameters\n"},
        {head + "<hal acPortName=\"/dev/ttyS1\"/>\n</lxgps>\n", "Failed to parse config file.\n"},
        {head + "<lxl RfType=\"LX_RF_VR4770_SIP\"/>\n</lxgps>\n", "Failed to parse config file.\n"},
        {head + "<nonsense/>\n" + lxl + "</lxgps>\n", "Failed to parse config file.\n"},
    };
    for (const Case& c : cases) {
        // Each case starts from reset records, so nothing read by the case before can fill a gap
        // in this one.
        HalPlatf::ResetConfig();
        HalPlatf::Instance().cLogEnabled = true;
        WriteConfig(c.text);
        // The recorder keeps lines across cases and three cases expect the same text, so only the
        // increase by one tells about this read.
        const int before = backend_.Count(c.line);
        EXPECT_EQ(Read(), -1) << c.text;
        EXPECT_EQ(backend_.Count(c.line), before + 1) << c.text;
    }
    // The shared head and lxl element are accepted on their own, even without a hal element, so
    // the refusals above come from what each case changed.
    HalPlatf::ResetConfig();
    HalPlatf::Instance().cLogEnabled = true;
    WriteConfig(head + lxl + "</lxgps>\n");
    EXPECT_EQ(Read(), 0);
}

TEST_F(GpsdConfigTest, a_missing_file_is_a_read_failure) {
    EXPECT_EQ(GpsdReadConfig("/vendor/etc/none.xml", callbacks_), -1);
    EXPECT_EQ(backend_.Count("Failed to read config file.\n"), 1);
    // The needle stops at the opening quote, which keeps the check independent of the path printed
    // after it.
    EXPECT_EQ(backend_.Count("TextFileReader::ReadFile(): Couldn't open configuration file '"), 1);
}

TEST(TextFileReader, reads_whole_files_growing_its_buffer) {
    testsupport::TempDir dir;
    struct Case {
        size_t size;
        size_t capacity;
    };
    // Capacity grows fourfold from 1024: 1022 bytes still fit, 1023 already need 4096, and 5000
    // pass through 4096 to 16384.
    const Case cases[] = {{0, 1024}, {1022, 1024}, {1023, 4096}, {5000, 16384}};
    for (const Case& c : cases) {
        std::string content(c.size, 'x');
        for (size_t i = 0; i < c.size; i += 61) {
            content[i] = '\n';
        }
        dir.WriteFile("file.txt", content);
        TextFileReader reader;
        ASSERT_EQ(reader.ReadFile(dir.Sub("file.txt").c_str()), 0) << c.size;
        EXPECT_EQ(reader.Length(), c.size);
        EXPECT_EQ(reader.Capacity(), c.capacity) << c.size;
        // Building the string from a bare pointer stops at the first NUL, so equality also shows
        // that the text is terminated right after its last byte.
        EXPECT_EQ(std::string(reader.Text()), content);
        reader.Close();
        EXPECT_EQ(reader.Text(), nullptr);
    }
    TextFileReader reader;
    EXPECT_EQ(reader.ReadFile(dir.Sub("missing").c_str()), -1);
    EXPECT_EQ(reader.Text(), nullptr);
    EXPECT_EQ(reader.Length(), 0u);
}

}  // namespace
}  // namespace velmora
