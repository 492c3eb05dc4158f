/*
 * Checks how configuration keys and their texts end up in the platform, SUPL, location service and
 * engine settings, and what becomes of keys that nobody takes. Most tests pass a key to
 * HalPlatf::SetCfgValue and read the result from the settings object or through a typed property
 * attached by name. The settings are shared by the whole process, so the fixture resets them
 * before and after a test, and it puts recorders in place of the log back end and the system log.
 * The last test provokes a process exit and therefore runs its cases in child processes.
 */
#include "gpsd/HalPlatf.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "gpsd/ConfigProperty.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LbsConfig.h"
#include "gpsd/SuplConfig.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "gpsd/tools/LxToolsConfig.h"
#include "platform/PlatformLog.h"

namespace velmora {
namespace {

// Records what the configuration tells the log back end.
class SwitchRecordingBackend : public testing::RecordingBackend {
  public:
    void SetEnabled(bool on) override {
        calls.push_back(std::string("SetEnabled ") + (on ? "1" : "0"));
    }
    void SetPrintToConsole(bool on) override {
        calls.push_back(std::string("SetPrintToConsole ") + (on ? "1" : "0"));
    }
    void SetLogLineThreshold(int lines) override {
        calls.push_back("SetLogLineThreshold " + std::to_string(lines));
    }
    // Switch calls only, in order. The log lines are kept apart from them by the base class and
    // counted with Count.
    std::vector<std::string> calls;
};

// Filled by a sink without captures, which can reach a global but not a fixture member. The
// refusals counted here are reported even while cLogEnabled is off.
std::vector<std::string> g_system_log;

class HalPlatfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HalPlatf::ResetConfig();
        // False stands for the start-up phase; once it is true, some location service keys can no
        // longer be changed. The flag and the three hooks are set by hand in addition to the
        // reset.
        HalPlatf::Instance().initialised = false;
        HalPlatf::Instance().custom_config = nullptr;
        HalPlatf::Instance().sensors_keys = nullptr;
        HalPlatf::Instance().log_switch_hook = nullptr;
        GpsHalSetLogBackend(&backend_);
        g_system_log.clear();
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view text) {
            g_system_log.emplace_back(text);
        });
    }
    // The hooks may point to locals of the test that has just ended, and backend_ goes away with
    // the fixture. They are all withdrawn before the last reset.
    void TearDown() override {
        platform::SetLogSink(nullptr);
        GpsHalSetLogBackend(nullptr);
        HalPlatf::Instance().custom_config = nullptr;
        HalPlatf::Instance().sensors_keys = nullptr;
        HalPlatf::Instance().log_switch_hook = nullptr;
        HalPlatf::ResetConfig();
    }
    // Counts lines, not hits: a line that contains the text twice adds 1.
    static int SystemLogCount(const std::string& needle) {
        int count = 0;
        for (const std::string& line : g_system_log) {
            count += line.find(needle) != std::string::npos;
        }
        return count;
    }
    // Reads a field by its key, whichever settings object it lives in. The key must exist and have
    // this type, since Attach otherwise ends the process.
    static int32_t Long(const char* key) {
        ConfigPropertyLong property;
        property.Attach(key);
        return property.Get();
    }
    static bool Bool(const char* key) {
        ConfigPropertyBool property;
        property.Attach(key);
        return property.Get();
    }

    SwitchRecordingBackend backend_;
};

TEST_F(HalPlatfTest, platform_keys_are_converted_into_their_fields) {
    struct Case {
        const char* key;
        const char* value;
        const char* read_as;  // the key whose field is read back
        int32_t expected;
    };
    // Seconds are stored as milliseconds, and 99999999 s would exceed 32 bits, so it is held at
    // INT32_MAX. In the ioctlNStdby rows an empty text gives -1, a text without digits 0, and "17
    // and more" its leading number. None of these texts makes the call fail.
    const Case cases[] = {
        {"ReAidingIntervalSec", "60", "ReAidingIntervalSec", 60000},
        {"ReAidingRetryIntervalSec", "7", "ReAidingRetryIntervalSec", 7000},
        {"ReAidingIntervalSec", "99999999", "ReAidingIntervalSec", INT32_MAX},
        {"HalLogLevel", "LOG_ERR", "HalLogLevel", 4},
        {"HalLogLevel", "LOG_CRIT", "HalLogLevel", 1},
        {"HalLogLevel", "LOG_VERBOSE", "HalLogLevel", 5},
        {"ioctlNStdby", "", "ioctlNStdby", -1},
        {"ioctlNStdby", "abc", "ioctlNStdby", 0},
        {"ioctlNStdby", "17 and more", "ioctlNStdby", 17},
        {"LogCatBufferName", "radio", "LogCatBufferName", 1},
        {"LogCatBufferName", "system", "LogCatBufferName", 3},
        {"LogCatBufferName", "events", "LogCatBufferName", 0},
        {"SyncXeoThresholdDays", "5", "LbsSyncXeoThresholdDays", 5},
        {"timeout", "45", "timeout", 45},
        {"acc", "12", "acc", 12},
        {"gpioDelayMs", "250", "gpioDelayMs", 250},
        {"ulLogLineThreshold", "3000", "ulLogLineThreshold", 3000},
    };
    for (const Case& c : cases) {
        // Several rows set the same key, so a value left by the row before could hide one that was
        // not stored.
        HalPlatf::ResetConfig();
        EXPECT_EQ(HalPlatf::SetCfgValue(c.key, c.value), 0) << c.key << "=" << c.value;
        EXPECT_EQ(Long(c.read_as), c.expected) << c.key << "=" << c.value;
    }
}

TEST_F(HalPlatfTest, boolean_keys_take_only_their_true_texts) {
    struct Case {
        const char* key;
        const char* value;
        bool expected;
    };
    // Which text means true depends on the key: "1" switches on enable_xeo but not SyncXeo, and
    // "TRUE" does not do for AssertEnabled. Another text is no error; the call returns 0 and the
    // field is false.
    const Case cases[] = {
        {"enable_xeo", "1", true},
        {"enable_xeo", "yes", false},
        {"SyncXeo", "1", false},
        {"WakeLock", "false", false},
        {"IgnoreJniTime", "true", true},
        {"AssertEnabled", "TRUE", false},
        {"arp-supl-use-apn", "true", true},
    };
    for (const Case& c : cases) {
        HalPlatf::ResetConfig();
        EXPECT_EQ(HalPlatf::SetCfgValue(c.key, c.value), 0) << c.key;
        EXPECT_EQ(Bool(c.key), c.expected) << c.key << "=" << c.value;
    }
}

TEST_F(HalPlatfTest, keys_that_live_in_the_engine_blocks_and_text_keys) {
    // These keys are set through HalPlatf, but their fields belong to the engine's own
    // configuration blocks, so they are read there.
    EXPECT_EQ(HalPlatf::SetCfgValue("ignore_asst_mask", "8192"), 0);
    EXPECT_EQ(lxtools::LxToolsGetConfig().asstFlags, 8192u);
    EXPECT_EQ(HalPlatf::SetCfgValue("ignore_aiding_mask", "7"), 0);
    EXPECT_EQ(lxtools::LxToolsGetStartupAiding().startupFlags, 7u);
    EXPECT_EQ(HalPlatf::SetCfgValue("WarmStandbyTimeout2Seconds", "30"), 0);
    // Timeout 2 is the second array element, index 1, and 30 s become 30000 ms.
    EXPECT_EQ(lxtools::LxToolsGetConfig().warmStandbyMs[1], 30000u);
    EXPECT_EQ(HalPlatf::SetCfgValue("TcpConnectionTimeout", "8"), 0);
    EXPECT_EQ(HalPlatfConfig::Instance().TcpConnectionTimeoutMs.load(), 8000);

    // A text longer than its field keeps what fits, terminated.
    const std::string long_path(300, 'p');
    EXPECT_EQ(HalPlatf::SetCfgValue("ctrlPipe", long_path.c_str()), 0);
    // 255 characters and the terminator fill 256 bytes. Cutting the text short still counts as
    // success.
    EXPECT_EQ(std::string(HalPlatfConfig::Instance().ctrlPipe), std::string(255, 'p'));
    EXPECT_EQ(HalPlatf::SetCfgValue("rfkillNStdby", long_path.c_str()), 0);
    // The same 300 characters in a smaller field: 31 and the terminator make 32 bytes.
    EXPECT_EQ(std::string(HalPlatfConfig::Instance().rfkillNStdby), std::string(31, 'p'));

    // Rows without a parser entry are set by nobody.
    for (const char* key : {"GpsConfigPath", "LX_FACT_TEST_MODE", "LX_FACT_TEST_ITEMS"}) {
        EXPECT_EQ(HalPlatf::SetCfgValue(key, "1"), -1) << key;
    }
}

TEST_F(HalPlatfTest, an_unknown_log_kind_is_refused_and_leaves_the_daemon_back_end) {
    // Starts from another kind than the daemon's, so that the check below can tell a fallback from
    // a value left alone.
    HalPlatfConfig::Instance().Log = kGpsHalLogFile;
    EXPECT_EQ(HalPlatf::SetCfgValue("Log", "SYSLOG"), -1);
    EXPECT_EQ(HalPlatfConfig::Instance().Log.load(), kGpsHalLogDaemon);
    // A refused value leaves two lines: one about the value itself, and the general one that is
    // also used for unknown keys.
    EXPECT_EQ(SystemLogCount("Unsupported parameter value \"Log\" = \"SYSLOG\""), 1);
    EXPECT_EQ(SystemLogCount("SetCfgValue: Critical Error. Unknown configuration parameter "
                             "\"Log\"=\"SYSLOG\""),
              1);
    EXPECT_EQ(HalPlatf::SetCfgValue("Log", "LOGCAT"), 0);
    EXPECT_EQ(HalPlatfConfig::Instance().Log.load(), kGpsHalLogLogcat);
}

TEST_F(HalPlatfTest, printing_to_the_console_once_on_stays_on) {
    EXPECT_EQ(HalPlatf::SetCfgValue("bPrintToConsole", "true"), 0);
    EXPECT_EQ(HalPlatf::SetCfgValue("bPrintToConsole", "false"), 0);
    EXPECT_TRUE(Bool("bPrintToConsole"));
    // The second call returned 0 like the first, but it neither changed the field nor reached the
    // back end.
    EXPECT_EQ(backend_.calls, std::vector<std::string>{"SetPrintToConsole 1"});
}

// The hook has no captures, so it leaves its argument and the number of its calls in these
// globals.
bool g_hook_state = false;
int g_hook_calls = 0;

TEST_F(HalPlatfTest, switching_logging_tells_the_back_end_and_the_engine_host_once) {
    g_hook_calls = 0;
    HalPlatf::Instance().log_switch_hook = [](bool on) {
        g_hook_state = on;
        ++g_hook_calls;
    };
    // Logging is off after the reset, so this sets the value it already has.
    EXPECT_EQ(HalPlatf::SetCfgValue("cLogEnabled", "false"), 0) << "no change, no call";
    EXPECT_EQ(g_hook_calls, 0);
    EXPECT_EQ(HalPlatf::SetCfgValue("cLogEnabled", "true"), 0);
    EXPECT_TRUE(HalPlatf::Instance().cLogEnabled.load());
    EXPECT_EQ(backend_.calls, std::vector<std::string>{"SetEnabled 1"});
    EXPECT_EQ(backend_.Count("cLogEnabled 0 => 1\n"), 1);
    EXPECT_EQ(g_hook_calls, 1);
    EXPECT_TRUE(g_hook_state);
    // Switching off is itself logged although logging is then off.
    EXPECT_EQ(HalPlatf::SetCfgValue("cLogEnabled", "1"), 0);
    // "1" is not a true text for this key, so it switches logging off and does not leave it on.
    EXPECT_FALSE(HalPlatf::Instance().cLogEnabled.load());
    EXPECT_EQ(backend_.Count("cLogEnabled 1 => 0\n"), 1);
    EXPECT_FALSE(g_hook_state);
}

// Stands for an owner of additional keys: 0 means taken, -1 not mine. It notes each name it is
// offered, whether it takes it or not.
class CustomKeys : public IOnCustomConfig {
  public:
    int OnCustomConfig(bool, const char* name, const char*) override {
        seen.emplace_back(name);
        return std::string(name) == "CustKey" ? 0 : -1;
    }
    std::vector<std::string> seen;
};

std::vector<std::string> g_sensor_keys;

TEST_F(HalPlatfTest, keys_reach_their_owners_in_order_and_an_unknown_one_is_refused) {
    CustomKeys custom;
    HalPlatf::Instance().custom_config = &custom;
    g_sensor_keys.clear();
    // Follows the same convention as CustomKeys: 0 takes the key, -1 lets it go on to the next
    // owner.
    HalPlatf::Instance().sensors_keys = [](bool, const char* name, const char*) {
        g_sensor_keys.emplace_back(name);
        return std::string(name) == "SensorsEnable" ? 0 : -1;
    };
    EXPECT_EQ(HalPlatf::SetCfgValue("SuplPort", "7276"), 0);
    EXPECT_EQ(SuplConfig::Instance().values.SuplPort, 7276);
    EXPECT_EQ(HalPlatf::SetCfgValue("arp-supl-cap-msa", "false"), 0);
    // A capability is not a plain boolean: "false" is stored as forced off, which differs from
    // leaving the choice open.
    EXPECT_EQ(Long("arp-supl-cap-msa"), SuplConfig::kCapForceOff);
    EXPECT_EQ(HalPlatf::SetCfgValue("LbsLocal", "true"), 0);
    EXPECT_EQ(LbsConfig::Instance().values.LbsLocal, 1);
    EXPECT_EQ(HalPlatf::SetCfgValue("SensorsEnable", "true"), 0);
    EXPECT_EQ(HalPlatf::SetCfgValue("CustKey", "x"), 0);
    // All keys so far had an owner, so none may have been reported as unknown.
    EXPECT_TRUE(g_system_log.empty());

    EXPECT_EQ(HalPlatf::SetCfgValue("NoSuchKey", "42"), -1);
    EXPECT_EQ(SystemLogCount("SetCfgValue: Critical Error. Unknown configuration parameter "
                             "\"NoSuchKey\"=\"42\"\n"),
              1);
    // Only keys no earlier owner took go further.
    EXPECT_EQ(g_sensor_keys, (std::vector<std::string>{"SensorsEnable", "CustKey", "NoSuchKey"}));
    // SensorsEnable is absent because the sensor hook is asked first and took it. CustKey is in
    // both lists, as the sensor hook passed it on.
    EXPECT_EQ(custom.seen, (std::vector<std::string>{"CustKey", "NoSuchKey"}));
    // Placed after the two list checks, because this name is offered to both hooks as well and
    // would lengthen the lists.
    EXPECT_EQ(HalPlatf::SetCfgValue("suplport", "1"), -1) << "names are case-sensitive";
}

TEST_F(HalPlatfTest, restore_undoes_run_time_changes_but_keeps_logging_as_it_is) {
    // A value set before the snapshot, so that the test can tell a return to the saved state from
    // a return to the defaults.
    HalPlatf::SetCfgValue("acc", "50");
    HalPlatf::SaveConfigState();
    EXPECT_EQ(backend_.Count("HalPlatf::SaveConfigState()\n"), 0) << "logging is off";
    EXPECT_TRUE(HalPlatf::HasSavedState());
    // Saving through HalPlatf takes the SUPL settings along.
    EXPECT_TRUE(SuplConfig::Instance().HasSavedState());
    // The changes touch each group of settings in turn: platform, engine blocks, SUPL, location
    // service, and a text written straight to its field without a key.
    HalPlatf::SetCfgValue("acc", "10");
    HalPlatf::SetCfgValue("ignore_asst_mask", "4");
    HalPlatf::SetCfgValue("ignore_aiding_mask", "1");
    HalPlatf::SetCfgValue("acSuplServer", "other.slp.example");
    HalPlatf::SetCfgValue("LbsPort", "9000");
    HalCopyText(HalPlatf::Instance().acPortName, HalPlatfValues::kShortText, "/dev/ttyS9");
    HalPlatf::SetCfgValue("cLogEnabled", "true");
    // A second save keeps the first snapshot.
    HalPlatf::SaveConfigState();

    HalPlatf::RestoreConfigState();
    // Restoring uses the snapshot up.
    EXPECT_FALSE(HalPlatf::HasSavedState());
    // If the second save had replaced the snapshot, this would read 10.
    EXPECT_EQ(Long("acc"), 50);
    EXPECT_EQ(lxtools::LxToolsGetConfig().asstFlags, 0u);
    EXPECT_EQ(lxtools::LxToolsGetStartupAiding().startupFlags, 0u);
    EXPECT_STREQ(SuplConfig::Instance().values.acSuplServer, "");
    EXPECT_EQ(LbsConfig::Instance().values.LbsPort, 7275);
    EXPECT_STREQ(HalPlatf::Instance().acPortName, "UART");
    EXPECT_TRUE(HalPlatf::Instance().cLogEnabled.load()) << "logging keeps its current value";
    // This line can be logged because logging, switched on after the snapshot, was left on.
    EXPECT_EQ(backend_.Count("HalPlatf::RestoreConfigState()\n"), 1);

    // Nothing saved: nothing restored.
    HalPlatf::SetCfgValue("acc", "11");
    // The snapshot is gone by now, so the call must leave the 11 alone.
    HalPlatf::RestoreConfigState();
    EXPECT_EQ(Long("acc"), 11);
}

TEST_F(HalPlatfTest, location_service_switches_are_fixed_after_start_up) {
    LbsConfig& lbs = LbsConfig::Instance();
    // Goes straight to LbsConfig with the name without its prefix. The calls through HalPlatf
    // below use the prefixed LbsWlanEnable for the same field.
    EXPECT_EQ(lbs.SetCfgValue(false, "WlanEnable", "false"), 0);
    EXPECT_EQ(lbs.values.LbsWlanEnable, 0);
    HalPlatf::Instance().initialised = true;
    // The return value is still 0, since the key is known. That it was ignored shows only in the
    // field and in the system log.
    EXPECT_EQ(HalPlatf::SetCfgValue("LbsWlanEnable", "true"), 0);
    EXPECT_EQ(lbs.values.LbsWlanEnable, 0) << "ignored at run time";
    EXPECT_EQ(SystemLogCount("LbsConfig: The configuration parameter LbsWlanEnable cannot be "
                             "changed at runtime.\n"),
              1);
    // The lock covers certain switches, not the whole group: the port can still be changed after
    // start-up.
    EXPECT_EQ(HalPlatf::SetCfgValue("LbsPort", "7000"), 0);
    EXPECT_EQ(lbs.values.LbsPort, 7000);
    EXPECT_EQ(HalPlatf::SetCfgValue("LbsTAC", "35123456789"), 0);
    EXPECT_STREQ(lbs.values.LbsTAC, "35123456") << "8 characters kept";
    EXPECT_STREQ(lbs.values.LbsServer, LbsConfig::kDefaultServer);
}

TEST_F(HalPlatfTest, supl_keys_convert_their_values) {
    SuplConfig& supl = SuplConfig::Instance();
    struct Case {
        const char* key;
        const char* value;
        // A pointer to member lets a row name the field it is about; the loop applies it to the
        // live values.
        int32_t SuplConfig::Values::*field;
        int32_t expected;
    };
    // "off" does not switch the verification off: it gives 1, and only "none" gives 0. "12x" is
    // read up to its first character that is not a digit.
    const Case cases[] = {
        {"SuplHmacHash", "SHA256", &SuplConfig::Values::SuplHmacHash, 2},
        {"SuplHmacHash", "md5", &SuplConfig::Values::SuplHmacHash, 0},
        {"arp-supl-ssl-method", "SSLv23", &SuplConfig::Values::sslMethod, 4},
        {"arp-supl-ssl-method", "TLSv1.2", &SuplConfig::Values::sslMethod, 0},
        {"arp-supl-ssl-verify", "none", &SuplConfig::Values::sslVerify, 0},
        {"arp-supl-ssl-verify", "off", &SuplConfig::Values::sslVerify, 1},
        {"SuplFixedLAC", "12x", &SuplConfig::Values::SuplFixedLAC, 12},
        {"SuplVersion", "2", &SuplConfig::Values::SuplVersion, 2},
    };
    for (const Case& c : cases) {
        supl.Reset();
        EXPECT_EQ(supl.SetCfgValue(c.key, c.value), 0) << c.key;
        EXPECT_EQ(supl.values.*(c.field), c.expected) << c.key << "=" << c.value;
    }
    supl.Reset();
    supl.SetCfgValue("SuplUT2Seconds", "30");
    EXPECT_EQ(supl.values.SuplUT2Ms, 30000u);
    supl.SetCfgValue("SuplUT2Seconds", "abc");
    // A text that is no number overwrites the earlier 30000 with 0.
    EXPECT_EQ(supl.values.SuplUT2Ms, 0u);
    for (const char* on : {"on", "true"}) {
        // Cleared before each text, so that a true result can only come from the text under test.
        supl.SetCfgValue("arp-supl-disable-device", "0");
        EXPECT_FALSE(supl.values.arpSuplDisableDevice);
        supl.SetCfgValue("arp-supl-disable-device", on);
        EXPECT_TRUE(supl.values.arpSuplDisableDevice) << on;
    }
    supl.SetCfgValue("arp-supl-disable-device", "1");
    // For this key "1" means false, and it clears the true left by the loop above.
    EXPECT_FALSE(supl.values.arpSuplDisableDevice);
    EXPECT_STREQ(supl.values.rtiConfig, SuplConfig::kDefaultRtiConfig);
    // The server's key is acSuplServer; this similar name belongs to nobody here.
    EXPECT_EQ(supl.SetCfgValue("SuplServer", "x"), -1);
}

TEST_F(HalPlatfTest, an_unsupported_capability_leaves_it_to_the_engine) {
    // The message counted below goes to the log back end, which gets it only while logging is on.
    HalPlatf::Instance().cLogEnabled = true;
    SuplConfig& supl = SuplConfig::Instance();
    // Sets a definite value first, so that the fall back to the default is visible as a change.
    supl.SetCfgValue("arp-supl-cap-msa", "true");
    EXPECT_EQ(supl.SetCfgValue("arp-supl-cap-msa", "maybe"), 0);
    EXPECT_EQ(supl.values.arpSuplCapMsa.load(), SuplConfig::kCapDefault);
    EXPECT_EQ(backend_.Count("Unsupported supl cap value: 'maybe'\n"), 1);
}

TEST_F(HalPlatfTest, key_tables_end_with_an_empty_row_and_give_each_field_its_size) {
    size_t rows = 0;
    // KeyRow returns null behind the last row. The totals are fixed numbers, so a key added to
    // either table means changing them here.
    while (HalPlatf::KeyRow(rows) != nullptr) {
        ++rows;
    }
    EXPECT_EQ(rows, 18u);
    rows = 0;
    while (HalPlatfConfig::KeyRow(rows) != nullptr) {
        const HalPlatfKeyRow* row = HalPlatfConfig::KeyRow(rows);
        const std::string type = row->type;
        // Long and boolean rows must state the size of their field, 4 bytes and 1 byte. Rows of
        // other types are counted but their size is not checked.
        if (type == "l") {
            EXPECT_EQ(row->size, 4u) << row->name;
        } else if (type == "b") {
            EXPECT_EQ(row->size, 1u) << row->name;
        }
        ++rows;
    }
    EXPECT_EQ(rows, 32u);
    // The row points at the engine's field itself and not at a copy, so a change made through
    // either is seen by both.
    EXPECT_EQ(ConfigKeyLookup("eFlowControl")->value, &lxtools::LxToolsGetConfig().flowControlMode);
    EXPECT_EQ(ConfigKeyLookup("nothing"), nullptr);
}

TEST_F(HalPlatfTest, properties_read_the_live_value) {
    ConfigPropertyString port;
    port.Attach("acPortName");
    EXPECT_STREQ(port.Get(), "UART");
    EXPECT_EQ(port.Size(), 64u);
    ConfigPropertyUChar xon;
    xon.Attach("ucSwFlowControlXon");
    EXPECT_EQ(xon.Get(), 17);
    ConfigPropertyLong threshold;
    threshold.Attach("LbsSyncXeoThresholdDays");
    // The fields change after Attach and in three ways: by a direct copy, by a write to the engine
    // block and by a key. The properties must follow without being attached again.
    HalCopyText(HalPlatf::Instance().acPortName, HalPlatfValues::kShortText, "/dev/ttyHS1");
    lxtools::LxToolsGetConfig().flowControlXon = 0x21;
    // The key that sets the value is named differently from the one the property is attached to.
    HalPlatf::SetCfgValue("SyncXeoThresholdDays", "9");
    EXPECT_STREQ(port.Get(), "/dev/ttyHS1");
    EXPECT_EQ(xon.Get(), 0x21);
    EXPECT_EQ(threshold.Get(), 9);
}

TEST_F(HalPlatfTest, attaching_a_property_of_the_wrong_type_stops_the_daemon) {
    struct Case {
        void (*attach)();
        const char* line;
    };
    // Three rows ask for a type the key does not have; noSuchKey has no row at all. Both must end
    // the process in the same way.
    const Case cases[] = {
        {[] { ConfigPropertyLong().Attach("acPortName"); },
         "ConfigPropertyLong::Attach(acPortName)"},
        {[] { ConfigPropertyBool().Attach("lBaudRate"); }, "ConfigPropertyBool::Attach(lBaudRate)"},
        {[] { ConfigPropertyString().Attach("noSuchKey"); },
         "ConfigPropertyString::Attach(noSuchKey)"},
        {[] { ConfigPropertyUChar().Attach("eFlowControl"); },
         "ConfigPropertyUChar::Attach(eFlowControl)"},
    };
    for (const Case& c : cases) {
        // Attach does not come back in these cases, so each one needs a process of its own.
        const testing::ChildResult child = testing::RunInChild([&] {
            // What the child records in memory would be lost to the parent. Its log goes to stderr
            // instead, whose text comes back in child.output.
            platform::SetLogSink(nullptr);
            // Static, so that it is still there while the process exits from within Attach.
            static testing::StderrBackend stderr_backend;
            GpsHalSetLogBackend(&stderr_backend);
            HalPlatf::Instance().cLogEnabled = true;
            // The exit status 1 expected below is the one for asserts switched off.
            HalPlatfConfig::Instance().AssertEnabled = false;
            c.attach();
            // Reached only if Attach returns; the check for this word below then fails.
            testing::WriteStderr("attached\n");
        });
        EXPECT_TRUE(WIFEXITED(child.status)) << c.line;
        EXPECT_EQ(WEXITSTATUS(child.status), 1) << c.line;
        EXPECT_NE(child.output.find(c.line), std::string::npos) << child.output;
        EXPECT_EQ(child.output.find("attached"), std::string::npos) << child.output;
    }
}

}  // namespace
}  // namespace velmora
