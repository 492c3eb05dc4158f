/*
 * Checks how a settings text becomes the configuration values. A text holds name=value items
 * divided by plus signs or line ends; Load applies them one after another to an object that starts
 * with defaults. The tests compare a full snapshot of the numeric settings, so a change to a wrong
 * field is noticed as well. Further tests cover the log messages and the two keys, whose digits
 * must stay out of the log.
 */
#include "location_service/library/LbsConfig.h"

#include <gtest/gtest.h>

#include <string>

#include "location_service/tests/FakeLbsHost.h"

namespace {

// The initial values repeat the defaults of LbsConfig on purpose: a case names only what its text
// changes, and the rest must still be at its default. A changed default has to be changed here
// too.
struct Values {
    int32_t minCheckpointDistance = 200;
    int32_t minDbSyncDelay = 120;
    int32_t maxPositionTtl = 10000;
    int32_t disableDbUpload = 0;
    int32_t lbsMode = 0;
    int32_t rilLearned = 32;
    int32_t rilDownloaded = 32;
    int32_t wlanLearned = 64;
    int32_t wlanDownloaded = 32;
};

// The members are filled by position. All are int32_t, so a swapped pair would compile and only
// show as a failing comparison; keep the order equal to that in Values.
Values Read(const LbsConfig& c) {
    return {c.m_MinCheckpointDistance,
            c.m_MinDbSyncDelay,
            c.m_MaxPositionTTL,
            c.m_DisableDbUpload,
            c.m_LbsMode,
            c.m_RilLearnedDbSizeKb,
            c.m_RilDownloadedDbSizeKb,
            c.m_WlanLearnedDbSizeKb,
            c.m_WlanDownloadedDbSizeKb};
}

void ExpectValues(const Values& actual, const Values& expected) {
    EXPECT_EQ(actual.minCheckpointDistance, expected.minCheckpointDistance);
    EXPECT_EQ(actual.minDbSyncDelay, expected.minDbSyncDelay);
    EXPECT_EQ(actual.maxPositionTtl, expected.maxPositionTtl);
    EXPECT_EQ(actual.disableDbUpload, expected.disableDbUpload);
    EXPECT_EQ(actual.lbsMode, expected.lbsMode);
    EXPECT_EQ(actual.rilLearned, expected.rilLearned);
    EXPECT_EQ(actual.rilDownloaded, expected.rilDownloaded);
    EXPECT_EQ(actual.wlanLearned, expected.wlanLearned);
    EXPECT_EQ(actual.wlanDownloaded, expected.wlanDownloaded);
}

TEST(LbsConfig, defaults_and_fixed_values) {
    LbsConfig config;
    ExpectValues(Read(config), Values{});
    // These values are read through getters and have no counterpart in Values.
    EXPECT_EQ(config.ConnectionTimeoutSeconds(), -1);
    EXPECT_EQ(config.ResponseTimeoutSeconds(), 60);
    EXPECT_EQ(config.ConnectionRetries(), 1);
    EXPECT_EQ(config.ConnectionDelaySeconds(), 10);
    EXPECT_EQ(config.PeriodicWlanWaitSeconds(), 5);
    EXPECT_EQ(config.MaxUploadedLearnedAps(), 0);
    EXPECT_EQ(config.UploadsAllowed(), 1);
    for (uint8_t flag : config.m_setFlags) EXPECT_EQ(flag, 1);
    for (uint8_t flag : config.m_clearFlags) EXPECT_EQ(flag, 0);
    EXPECT_EQ(config.GetDbKey(), LbsConfig::kDefaultDbKey);
}

// A new object is loaded for each row. Values outside a range move to the nearest bound: a sync
// delay of 10 becomes 30, mode 7 becomes 2 and mode -3 becomes 0. The database sizes are capped at
// 256 or 128, and a downloaded size below 8 becomes 0 instead of 8. An item lacking its name, its
// value or the equals sign is skipped, while a value without digits counts as 0.
TEST(LbsConfig, texts_set_clamp_and_skip_as_the_rules_say) {
    struct Case {
        const char* text;
        Values expected;
    };
    // Starts from the defaults and applies one change, so a row shows only its difference.
    auto with = [](auto change) {
        Values v;
        change(v);
        return v;
    };
    // A name may be shortened. Min selects MinDbSyncDelay, where 5 is raised to 30, and MinC is
    // long enough to reach MinCheckpointDistance, which takes the 5 as it is.
    const Case cases[] = {
        {"MinDbSyncDelay=10", with([](Values& v) { v.minDbSyncDelay = 30; })},
        {"LbsMode=7", with([](Values& v) { v.lbsMode = 2; })},
        {"LbsMode=-3", with([](Values& v) { v.lbsMode = 0; })},
        {"Min=5", with([](Values& v) { v.minDbSyncDelay = 30; })},
        {"MinC=5", with([](Values& v) { v.minCheckpointDistance = 5; })},
        {"WlanLearnedDbSizeKb=16+LbsMode=1", with([](Values& v) {
             v.wlanLearned = 16;
             v.lbsMode = 1;
         })},
        {"MaxPositionTTL=5000\r\nDisableDbUpload=9\n", with([](Values& v) {
             v.maxPositionTtl = 5000;
             v.disableDbUpload = 1;
         })},
        {"LbsMode=", Values{}},
        {"=2", Values{}},
        {"LbsMode", Values{}},
        {"\n\n+\r", Values{}},
        {"", Values{}},
        {"WlanDownloadedDbSizeKb=999", with([](Values& v) { v.wlanDownloaded = 256; })},
        {"RilLearnedDbSizeKb=999", with([](Values& v) { v.rilLearned = 128; })},
        {"MaxPositionTTL=99999999999999999999",
         with([](Values& v) { v.maxPositionTtl = INT32_MAX; })},
        {"MinCheckpointDistance=abc", with([](Values& v) { v.minCheckpointDistance = 0; })},
        {"RilDownloadedDbSizeKb=5", with([](Values& v) { v.rilDownloaded = 0; })},
        {"RilDownloadedDbSizeKb=8", with([](Values& v) { v.rilDownloaded = 8; })},
        {"WlanDownloadedDbSizeKb=7", with([](Values& v) { v.wlanDownloaded = 0; })},
        {"WlanDownloadedDbSizeKb=0", with([](Values& v) { v.wlanDownloaded = 0; })},
    };
    for (const auto& c : cases) {
        // Names the text of the row when a comparison inside ExpectValues fails.
        SCOPED_TRACE(c.text);
        FakeLbsHost host;
        LbsConfig config;
        config.Load(c.text);
        ExpectValues(Read(config), c.expected);
    }
}

TEST(LbsConfig, only_49_characters_of_a_value_count) {
    FakeLbsHost host;
    LbsConfig config;
    // 48 zeros and the 7 make 49 characters, so the last digit still counts.
    config.Load(("MaxPositionTTL=" + std::string(48, '0') + "7").c_str());
    EXPECT_EQ(config.m_MaxPositionTTL, 7);
    // With one more zero the 7 is character 50 and is cut off. The rest reads as 0, which replaces
    // the 7 set before.
    config.Load(("MaxPositionTTL=" + std::string(49, '0') + "7").c_str());
    EXPECT_EQ(config.m_MaxPositionTTL, 0);
}

TEST(LbsConfig, messages_of_parsing) {
    FakeLbsHost host;
    // The time is part of each log line, so it is fixed at 0 to give the prefix L000000. The
    // letter after it is the level: I, D or W.
    host.nowMs = 0;
    LbsConfig config;
    config.Load("Foo=1\nLbsMode=\nLbsMode=1\nRilDownloadedDbSizeKb=5");
    const std::string all = host.AllText();
    EXPECT_NE(all.find("L000000I LbsConfig: Unsupported parameter ignored: \"Foo\"\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("L000000D LbsConfig: Parsing parameter \"LbsMode\" ...\n"),
              std::string::npos);
    EXPECT_EQ(host.CountLogged("Parsing parameter \"LbsMode\""),
              1u);  // the empty value says nothing
    EXPECT_NE(all.find("L000000W RilDownloadedDbSizeKb < 8 => RilDownloadedDbSizeKb = 0\n"),
              std::string::npos);
    EXPECT_EQ(config.GetLbsMode(), 1);
}

// A missing text and a missing table are both caught before parsing, with the same message. The
// second call has a valid text, and its LbsMode=1 must not take effect.
TEST(LbsConfig, null_text_is_logged_and_changes_nothing) {
    FakeLbsHost host;
    LbsConfig config;
    config.Parse(nullptr, LbsConfig::kTable, LbsConfig::kTableSize);
    config.Parse("LbsMode=1", nullptr, 0);
    EXPECT_EQ(host.CountLogged("LbsConfig: null string passed\n"), 2u);
    ExpectValues(Read(config), Values{});
}

TEST(LbsConfig, uploads_follow_disable_flag) {
    FakeLbsHost host;
    LbsConfig config;
    config.Load("DisableDbUpload=1");
    EXPECT_EQ(config.UploadsAllowed(), 0);
}

// The key is 32 hexadecimal digits in either case. Each group of four bytes is taken low byte
// first, so the digits 00010203 give the word 0x03020100.
TEST(LbsConfig, database_key_is_a_setting_and_never_logged) {
    FakeLbsHost host;
    LbsConfig config;
    config.Load("DbKey=000102030405060708090a0b0c0d0e0F");
    const LbsDbKey expected{{0x03020100u, 0x07060504u, 0x0b0a0908u, 0x0f0e0d0cu}};
    EXPECT_EQ(config.GetDbKey(), expected);
    EXPECT_FALSE(host.Logged("000102")) << host.AllText();

    // A malformed key keeps the one before.
    for (const char* bad : {"DbKey=0001", "DbKey=000102030405060708090a0b0c0d0e0g",
                            "DbKey=000102030405060708090a0b0c0d0e0f00"}) {
        config.Load(bad);
        EXPECT_EQ(config.GetDbKey(), expected) << bad;
    }
    EXPECT_EQ(host.CountLogged("DbKey needs 32 hexadecimal digits"), 3u);
}

// Setting one key must leave the other alone, and the value ends at the plus sign, so the mode
// behind it is still applied.
TEST(LbsConfig, message_key_is_a_setting_of_its_own_and_never_logged) {
    FakeLbsHost host;
    LbsConfig config;
    EXPECT_EQ(config.GetMsgKey(), LbsConfig::kDefaultMsgKey);
    EXPECT_NE(LbsConfig::kDefaultMsgKey, LbsConfig::kDefaultDbKey);
    config.Load("MsgKey=f0e1d2c3b4a5968778695a4b3c2d1e0f+LbsMode=1");
    const LbsDbKey expected{{0xc3d2e1f0u, 0x8796a5b4u, 0x4b5a6978u, 0x0f1e2d3cu}};
    EXPECT_EQ(config.GetMsgKey(), expected);
    EXPECT_EQ(config.GetDbKey(), LbsConfig::kDefaultDbKey);
    EXPECT_EQ(config.GetLbsMode(), 1);
    EXPECT_FALSE(host.Logged("f0e1d2")) << host.AllText();

    config.Load("MsgKey=f0e1");
    EXPECT_EQ(config.GetMsgKey(), expected);
    EXPECT_TRUE(host.Logged("LbsConfig: MsgKey needs 32 hexadecimal digits"));
    // Covers the message about the bad value as well: it names the setting but does not quote the
    // digits.
    EXPECT_FALSE(host.Logged("f0e1")) << host.AllText();
}

}  // namespace
