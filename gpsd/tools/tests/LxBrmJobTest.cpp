/*
 * Loads small XML jobs through LxXmlLoadJob and checks what each element leaves in the job record.
 * Loaded does the whole parse in its constructor and then holds the record, the recorded messages,
 * the call's result and the parser's last report level for the test to read. Much of the checking
 * separates two outcomes of a bad value: the element alone is dropped and reading goes on, or the
 * parse ends. That is why many jobs carry a later request or task, whose presence or absence in
 * the record shows which of the two happened.
 */
#include "gpsd/tools/LxBrmJob.h"

#include <gtest/gtest.h>

#include <string>

#include "gpsd/tools/tests/ToolsTestSupport.h"

namespace lxtools {
namespace {

using testing::InRoot;

struct Loaded {
    explicit Loaded(const std::string& body, const char* name = "j1") : job(record) {
        // The text lives only until the constructor returns, so what the tests read later has to
        // be in the record.
        const std::string text = InRoot(body);
        LxXmlSetConsole(nullptr);
        result = LxXmlLoadJob("cfg.xml", text.data(), text.size(), name, &job, callbacks);
        LxXmlSetConsole(stdout);
        // The level belongs to the parser's last run, so it is saved at once; another Loaded in
        // the same test would replace it.
        status = LxXmlLastStatus();
    }
    // Must stay ahead of `job`, which is constructed with it: members are initialised in the order
    // of their declaration.
    LxBrmJobRecord record;
    LxBrmJob job;
    testing::RecordingCallbacks callbacks;
    int result = 0;
    int status = 0;
};

// The job named "other" comes first and must leave no trace, neither its Repeat of 9 nor its task.
// Both spellings, `Id` and `id`, are accepted, and the bare third task counts with its defaults.
TEST(LxBrmJob, job_and_tasks_take_ids_and_repeat_counts) {
    Loaded run(
        "<job id=\"other\" Repeat=\"9\"><task Id=\"x\"/></job>"
        "<job Id=\"j1\" Repeat=\"2\">\n<task Id=\"a\">\n</task>\n"
        "<task id=\"b\" Repeat=\"3\">\n</task>\n<task/>\n</job>");
    ASSERT_EQ(run.result, 0);
    EXPECT_STREQ(run.record.id, "j1");
    EXPECT_EQ(run.record.loops, 2);
    ASSERT_EQ(run.record.taskCount, 3);
    EXPECT_STREQ(run.record.tasks[0].id, "a");
    EXPECT_EQ(run.record.tasks[0].repeat, 1);
    EXPECT_STREQ(run.record.tasks[1].id, "b");
    EXPECT_EQ(run.record.tasks[1].repeat, 3);
    EXPECT_EQ(run.record.tasks[2].repeat, 1);
    // The built-in default, 10800 seconds or three hours, is there without a `far_start` element.
    EXPECT_EQ(run.record.tasks[2].farStart[1], 10800u);
}

TEST(LxBrmJob, a_job_without_repeat_runs_once) {
    Loaded run("<job Id=\"j1\"><task Id=\"a\"></task></job>");
    EXPECT_EQ(run.record.loops, 1);
    EXPECT_EQ(run.record.taskCount, 1);
}

// Eleven entries are offered where ten fit: t0 to t9 stay and t10 is dropped without disturbing
// the earlier ones. The first document also holds j2, which must not add to j1's tasks.
TEST(LxBrmJob, an_eleventh_task_and_an_eleventh_request_are_refused) {
    std::string tasks;
    for (int i = 0; i < 11; ++i) {
        tasks += "<task Id=\"t" + std::to_string(i) + "\"></task>\n";
    }
    std::string requests;
    for (int i = 0; i < 11; ++i) {
        requests += "<req_cntin/>\n";
    }
    Loaded run("<job Id=\"j1\">" + tasks + "</job><job Id=\"j2\"><task>" + requests +
               "</task></job>");
    EXPECT_EQ(run.record.taskCount, kBrmTasks);
    EXPECT_STREQ(run.record.tasks[9].id, "t9");
    Loaded second("<job Id=\"j2\"><task>" + requests + "</task></job>", "j2");
    ASSERT_EQ(second.record.taskCount, 1);
    EXPECT_EQ(second.record.tasks[0].reqCount, kBrmRequests);
}

TEST(LxBrmJob, aid_masks_fill_their_lists) {
    struct Case {
        const char* text;
        uint16_t count;
        uint8_t lastCode;  // of the last entry kept
        uint8_t lastNumber;
    };
    // A star stands for the system's full range, and numbers outside that range or without digits
    // are skipped. The first case keeps GPS 1 and 2, drops 40 and adds 24 GLONASS numbers: 26. The
    // third gives one SBAS entry, QZSS 1, then QZSS 1 to 5 from the star: 7, so a repeated number
    // is kept twice. In the last the list is full at 78, which cuts QZSS off after its third
    // number.
    const Case cases[] = {
        {"GPS=1,2,40;GLONASS=*", 26, 2, 24},
        {"GPS=*", 32, 0, 32},
        {"QZSS=1,*;SBAS=3", 7, 3, 5},  // SBAS is read before QZSS
        {"GPS=0,33,x", 0, 0, 0},
        {"GPS=*;GLONASS=*;SBAS=*;QZSS=*", 78, 3, 3},  // 32 + 24 + 19 = 75, then 3 QZSS
    };
    for (const Case& c : cases) {
        LxToolsAidList list;
        LxBrmFillAidList(c.text, list);
        EXPECT_EQ(list.count, c.count) << c.text;
        // An empty list has no last entry; the index would be -1.
        if (c.count > 0) {
            EXPECT_EQ(list.entries[c.count - 1][0], c.lastCode) << c.text;
            EXPECT_EQ(list.entries[c.count - 1][1], c.lastNumber) << c.text;
        }
    }
    Loaded run("<job Id=\"j1\"><task><aid_mask ALM=\"GPS=1,2,40;GLONASS=*\"/></task></job>");
    // The same text read through the element lands in the second list: two GPS entries at 0 and 1,
    // then GLONASS 1 to 24 at 2 to 25.
    const LxToolsAidList& alm = run.record.tasks[0].aidMask.lists[1];
    EXPECT_EQ(alm.kind, 1u);
    ASSERT_EQ(alm.count, 26);
    EXPECT_EQ(alm.entries[0][0], 0);
    EXPECT_EQ(alm.entries[1][1], 2);
    EXPECT_EQ(alm.entries[2][0], 2);
    EXPECT_EQ(alm.entries[2][1], 1);
    EXPECT_EQ(alm.entries[25][1], 24);
}

TEST(LxBrmJob, request_defaults_and_attributes) {
    Loaded run(
        "<job Id=\"j1\"><task>"
        "<req_pos period=\"2000\" acc=\"30\" FixCount=\"5\" GsvRate=\"2\"/>"
        "<req_pos_single Timeout=\"60\"/>"
        "<req_ftest/>"
        "<req_lxl_data Data=\"LX_GPS_DATA_NAV|LX_GPS_DATA_UTC\"/>"
        "<req_pos Prn=\"3\"/>"
        "<req_meas_single PRN=\"4\"/>"
        "</task></job>");
    // The two requests dropped for their Prn do not make the load itself fail.
    ASSERT_EQ(run.result, 0);
    const LxBrmTask& task = run.record.tasks[0];
    // Prn on a position or measurement request drops only that request.
    ASSERT_EQ(task.reqCount, 4);
    EXPECT_EQ(task.req[0].type, 0);
    EXPECT_EQ(task.req[0].periodMs, 2000u);
    EXPECT_EQ(task.req[0].accuracy, 30);
    EXPECT_EQ(task.req[0].fixCount, 5);
    // No attribute sets this one, so it shows the default, while FixCount fills its neighbour.
    EXPECT_EQ(task.req[0].validFixes, -1);
    EXPECT_EQ(task.req[0].gsvRate, 2);
    // A periodic request without a timeout takes it from the tools configuration, so the test
    // compares with that instead of a fixed number.
    EXPECT_EQ(task.req[0].timeOutSec, LxToolsGetConfig().periodicTimeOutSec);
    EXPECT_EQ(task.req[1].type, 1);
    // On a single request the Timeout attribute is stored as the duration.
    EXPECT_EQ(task.req[1].duration, 60);
    EXPECT_EQ(task.req[1].accuracy, 50);
    // The bare element gets these values as defaults; an ftest request may name a Prn, unlike the
    // two dropped below.
    EXPECT_EQ(task.req[2].prn, 27);
    EXPECT_EQ(task.req[2].fcn, -8);
    EXPECT_EQ(task.req[2].avgIntervalSec, 10);
    // Names joined by '|' are combined bit by bit: 1 for NAV and 32 for UTC give 33.
    EXPECT_EQ(task.req[3].dataMask, 1 | 32);
}

TEST(LxBrmJob, scan_timing_is_checked) {
    struct Case {
        const char* attributes;
        bool ends;
        uint32_t cohNcoh;
        uint32_t step;
    };
    // The expected times fit milliseconds * 1000 + count: CoherentMs 3 with a count of 10 gives
    // 3010, and bandwidths 100 and 5 give 10 ms and 100 / 5 = 20, so 10020. Without StepFreqHz the
    // step is 1000 / milliseconds in whole numbers, 333 for 3 ms. 20 ms and a count of 128 pass,
    // 21 ms or 129 end the parse. Attribute order matters too: a video bandwidth ahead of the
    // resolution bandwidth is refused.
    const Case cases[] = {
        {"AcquisitionTimeUs=\"20128\"", false, 20128, 50},
        {"AcquisitionTimeUs=\"21000\"", true, 0, 0},
        {"AcquisitionTimeUs=\"3005\" StepFreqHz=\"700\"", false, 3005, 700},
        {"CoherentMs=\"3\"", false, 3010, 333},
        {"ResolutionBandwidthHz=\"100\" VideoBandwidthHz=\"5\"", false, 10020, 100},
        {"VideoBandwidthHz=\"10\" ResolutionBandwidthHz=\"100\"", true, 0, 0},
        {"ResolutionBandwidthHz=\"0\"", true, 0, 0},
        {"NoncoherentCount=\"129\"", true, 0, 0},
    };
    for (const Case& c : cases) {
        Loaded run(std::string("<job Id=\"j1\"><task><req_freq_scan ") + c.attributes +
                   "/><req_cntin/></task></job>");
        const LxBrmTask& task = run.record.tasks[0];
        // When the parse ends, the `req_cntin` behind the scan is not read either, hence a count
        // of 0; in the accepted cases it makes the second request.
        if (c.ends) {
            EXPECT_EQ(task.reqCount, 0) << c.attributes;
            EXPECT_EQ(run.status, -5) << c.attributes;
            continue;
        }
        ASSERT_EQ(task.reqCount, 2) << c.attributes;
        EXPECT_EQ(task.req[0].cohNcoh, c.cohNcoh) << c.attributes;
        EXPECT_EQ(task.req[0].stepHz, c.step) << c.attributes;
    }
}

TEST(LxBrmJob, assistance_entries) {
    Loaded run(
        "<job Id=\"j1\"><task>"
        "<asst><pos Lat=\"48.5\" Lon=\"11.25\" AgeSec=\"7\"/></asst>"
        "<asst><gps_time WeekNum=\"2100\" TowMs=\"345000\"/></asst>"
        "<asst><freq offst_ppb=\"-150\" unc_ppb=\"30\" offst_age_sec=\"4\"/></asst>"
        "<asst><time week=\"5\" tow=\"6\"/></asst>"
        "</task></job>");
    const LxBrmTask& task = run.record.tasks[0];
    ASSERT_EQ(task.asstCount, 3);
    EXPECT_EQ(task.asst[0].kind, 2);
    EXPECT_DOUBLE_EQ(task.asst[0].lat, 48.5);
    // The element gives no accuracy, so this is the default.
    EXPECT_DOUBLE_EQ(task.asst[0].horAcc, 10000.0);
    EXPECT_EQ(task.asst[0].ageSec, 7);
    EXPECT_EQ(task.asst[1].kind, 1);
    EXPECT_EQ(task.asst[1].week, 2100);
    EXPECT_EQ(task.asst[1].towMs, 345000u);
    EXPECT_EQ(task.asst[2].kind, 4);
    EXPECT_EQ(task.asst[2].freqOffsetPpb, -150);
    EXPECT_EQ(task.asst[2].freqSource, 4);
    // `time` fills the next entry without counting it.
    EXPECT_EQ(task.asst[3].kind, 1);

    Loaded negative(
        "<job Id=\"j1\"><task><asst><freq offst_age_sec=\"-1\"/></asst>"
        "<req_cntin/></task></job>");
    // A negative age ends the parse: the entry is not counted and the request behind it is not
    // reached.
    EXPECT_EQ(negative.status, -2);
    EXPECT_EQ(negative.record.tasks[0].asstCount, 0);
    EXPECT_EQ(negative.record.tasks[0].reqCount, 0);
}

TEST(LxBrmJob, too_long_a_random_sleep_ends_the_parse) {
    Loaded run(
        "<job Id=\"j1\"><task Id=\"a\" RandomSleepSecondsBetweenIterations=\"3601\">"
        "</task><task Id=\"b\"></task></job>");
    // One of the two tasks is counted, and the refused 3601 is not stored.
    EXPECT_EQ(run.record.taskCount, 1);
    EXPECT_EQ(run.record.tasks[0].randomSleep, 0u);
    Loaded on("<job Id=\"j1\"><task EnableRandomSleepBetweenIterations=\"true\"></task></job>");
    // Switching the sleep on without naming seconds gives 32.
    EXPECT_EQ(on.record.tasks[0].randomSleep, 32u);
}

}  // namespace
}  // namespace lxtools

namespace lxtools {
namespace {

TEST(LxBrmJob, startup_far_start_and_features_fill_the_task) {
    Loaded run(
        "<job Id=\"j1\"><task Id=\"a\">\n"
        "<startup IgnorePosition=\"TRUE\" ignore_utc=\"true\" ignore_nav=\"false\" "
        "RtcErrorMs=\"1500\" pos_error=\"true\" PositionAgeSec=\"90\" OscOffsetPpb=\"-40\" "
        "osc_age_sec=\"30\" OscUncPpb=\"250\" DeleteNav=\"true\" IgnoreIono=\"true\"/>\n"
        "<far_start Enabled=\"true\" TrustPositionForSec=\"60\" clear_pos_after_sec=\"70\" "
        "TestPeriodSec=\"5\" duration_in_sec=\"6\"/>\n"
        "<features EnableStitching=\"true\" enable_flight_mode=\"false\"/>\n"
        "</task><task Id=\"b\"><far_start Enabled=\"no\"/></task></job>");
    ASSERT_EQ(run.result, 0) << (run.callbacks.Errors().empty() ? "" : run.callbacks.Errors()[0]);
    ASSERT_EQ(run.record.taskCount, 2);
    const LxBrmTask& a = run.record.tasks[0];
    // Attributes set to false add no bit, and "TRUE" counts like "true". pos_error is true as well
    // but goes to its own field, so the flags come to 0x20181.
    EXPECT_EQ(a.startup.startupFlags, 0x1u | 0x100u | 0x20000u | 0x80u);
    EXPECT_EQ(a.startup.rtcErrorMs, 1500u);
    EXPECT_EQ(a.startup.posError, 1);
    EXPECT_EQ(a.startup.posAgeSec, 90u);
    EXPECT_EQ(a.startup.oscOffsetPpb, -40);
    EXPECT_EQ(a.startup.oscAgeSec, 30u);
    EXPECT_EQ(a.startup.oscUncertaintyPpb, 250u);
    // The first word is a disable word, 0 when Enabled is true; the other four hold the seconds in
    // the order the element lists them.
    const uint32_t farStart[5] = {0, 60, 70, 5, 6};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(a.farStart[i], farStart[i]) << i;
    }
    EXPECT_EQ(a.features[kFeatureStitching], kLxToolsFeatureOn);
    EXPECT_EQ(a.features[kFeatureFlightMode], kLxToolsFeatureOff);
    const LxBrmTask& b = run.record.tasks[1];
    EXPECT_EQ(b.farStart[0], 1u) << "anything but true or 1 disables";
    EXPECT_EQ(b.farStart[1], 10800u) << "the built-in defaults stay";
    EXPECT_EQ(b.startup.startupFlags, 0u);
}

// Text that is no number costs only the `startup` element; the request after it is still counted,
// unlike the values elsewhere that end the parse.
TEST(LxBrmJob, startup_value_that_is_no_number_drops_only_the_element) {
    Loaded run(
        "<job Id=\"j1\"><task Id=\"a\"><startup RtcErrorMs=\"soon\"/><req_cntin/></task></job>");
    ASSERT_EQ(run.record.taskCount, 1);
    EXPECT_EQ(run.record.tasks[0].startup.rtcErrorMs, 0u);
    EXPECT_EQ(run.record.tasks[0].reqCount, 1);
}

TEST(LxBrmJob, platform_test_attributes) {
    struct Case {
        const char* attributes;
        bool kept;         // the request is counted
        bool parseGoesOn;  // a later task is still read
        LxPlatformTestParams params;
        int32_t duration;
    };
    // Named parameters go to fixed places: TxPacketsPerSecond to p[0], RxLength to p[3], Pattern
    // to p[5], and unnamed ones stay 0. AllParameters fills the six in order. An unknown Type ends
    // the parse, while a Prn drops just the request.
    const Case cases[] = {
        {"Type=\"SerialStressTest\" TxPacketsPerSecond=\"10\" RxLength=\"64\" Pattern=\"0x55\"",
         true,
         true,
         {1, {10, 0, 0, 64, 0, 0x55}},
         -1},
        {"TestIdHex=\"0x1f\" AllParameters=\"1,2,3,4,5,6\" DurationSec=\"30\"",
         true,
         true,
         {0x1f, {1, 2, 3, 4, 5, 6}},
         30},
        {"Type=\"Loopback\"", false, false, {}, -1},
        {"Prn=\"3\"", false, true, {}, -1},
    };
    for (const Case& c : cases) {
        Loaded run(std::string("<job Id=\"j1\"><task Id=\"a\"><req_platform_test ") + c.attributes +
                   "/></task><task Id=\"b\"></task></job>");
        // Taken before taskCount is checked: in the case that ends the parse the task is not
        // counted, but its slot in the record can still be read.
        const LxBrmTask& task = run.record.tasks[0];
        EXPECT_EQ(task.reqCount, c.kept ? 1 : 0) << c.attributes;
        if (c.parseGoesOn) {
            EXPECT_EQ(run.record.taskCount, 2) << c.attributes;
        } else {
            EXPECT_LT(run.status, 0) << c.attributes;
            EXPECT_EQ(run.record.taskCount, 0) << "the parse ended inside the task";
        }
        // A dropped request leaves nothing to compare, so its params in the table are
        // placeholders.
        if (!c.kept) {
            continue;
        }
        const LxBrmRequest& req = task.req[0];
        EXPECT_EQ(req.type, 10);
        EXPECT_EQ(req.platform.testNumber, c.params.testNumber) << c.attributes;
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(req.platform.p[i], c.params.p[i]) << c.attributes << " field " << i;
        }
        // -1 is what a request without DurationSec holds.
        EXPECT_EQ(req.duration, c.duration) << c.attributes;
    }
}

}  // namespace
}  // namespace lxtools
