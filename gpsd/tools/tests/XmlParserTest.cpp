/*
 * Feeds whole configuration texts to the parser and checks what reaches the platform fields, the
 * configuration block, the key callback and a job, and which errors are reported. Most tests go
 * through ParseRun, which does one daemon parse; the job test calls the job loader with a
 * recording job instead. The tests separate three outcomes: a refused item that is skipped, a
 * failed value that ends its element, and a syntax error that ends the parse. The closing test
 * damages a valid file at random and checks that limits and terminators hold.
 */
#include "gpsd/tools/XmlParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gpsd/tools/tests/ToolsTestSupport.h"

namespace lxtools {
namespace {

using testing::InRoot;
using testing::ParseRun;

// Sets rfType to 13, which is also the value the block starts with, and freqPlan to 14, where the
// block starts with 9. Of the two, freqPlan is the field that shows whether this element was read.
constexpr const char* kLxl = "<lxl RfType=\"LX_RF_VR4770_SIP\" FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\"/>";

TEST(TSynLevel, hal_attributes_are_read_from_the_empty_element_form_only) {
    // The same attribute in a start tag with a separate end tag leaves the field empty.
    ParseRun separate(InRoot("<hal acPortName=\"/dev/ttyS3\"></hal>"));
    EXPECT_STREQ(separate.hal.text[0], "");
    ParseRun empty(
        InRoot("<hal acPortName=\"/dev/ttyS3\" AcBaudRate=\"0x10\"\n"
               "     cLogEnabled=\"true\" XeoFileName=\"lxo.xeo\"/>"));
    EXPECT_EQ(empty.result, 0);
    EXPECT_STREQ(empty.hal.text[0], "/dev/ttyS3");
    // The baud rate may be hexadecimal: 0x10 is 16.
    EXPECT_EQ(empty.hal.baud.load(), 16);
    EXPECT_TRUE(empty.hal.logEnabled.load());
    EXPECT_STREQ(empty.hal.text[7], "lxo.xeo");
    EXPECT_TRUE(empty.callbacks.Errors().empty());
}

TEST(TSynLevel, a_failed_hal_value_stops_the_element_but_not_the_parse) {
    // "2" is not a boolean, so cLogEnabled fails and lBaudRate after it is not reached.
    ParseRun run(InRoot("<hal acPortName=\"/dev/ttyS3\" cLogEnabled=\"2\" lBaudRate=\"9600\"/>\n" +
                        std::string(kLxl)));
    EXPECT_STREQ(run.hal.text[0], "/dev/ttyS3");
    EXPECT_EQ(run.hal.baud.load(), 115200) << "attributes after the failed one are not read";
    EXPECT_EQ(run.callbacks.Count("E=-3 in file test.xml line(3) col(42) token parameter "
                                  "cLogEnabled failed\n"),
              1);
    EXPECT_EQ(run.config.rfType, 13u) << "the lxl element after it is still read";
    EXPECT_EQ(run.config.freqPlan, 14u);
}

TEST(TSynLevel, hal_values_are_checked_and_texts_cut_to_their_field) {
    const std::string long_port(100, 'p');
    ParseRun run(InRoot("<hal acPortName=\"" + long_port +
                        "\" lBaudRate=\"fast\" acLogDirectory=\"\" acNmeaOutName=\"/n\"/>"));
    // Field 0 has size 64, so 63 of the 100 characters fit beside the terminator. An overlong text
    // is shortened and reading goes on; the number "fast" is what stops it.
    EXPECT_EQ(std::string(run.hal.text[0]), std::string(63, 'p')) << "cut and terminated";
    EXPECT_EQ(run.hal.baud.load(), 115200);
    EXPECT_EQ(run.callbacks.Count("token parameter lBaudRate failed"), 1);
    EXPECT_STREQ(run.hal.text[2], "") << "reading stopped at the failed value";
}

TEST(TSynLevel, other_hal_attributes_go_to_the_key_callback) {
    ParseRun run(
        InRoot("<hal acPortName=\"/dev/ttyS1\" HalLogLevel=\"LOG_INFO\"\n"
               "     arp-supl-enable=\"true\" UnknownKey=\"1\"/>"));
    // Attributes that match no platform field are handed over with their spelling unchanged, in
    // file order.
    ASSERT_EQ(run.keys.size(), 3u);
    EXPECT_EQ(run.keys[0], (std::pair<std::string, std::string>{"HalLogLevel", "LOG_INFO"}));
    EXPECT_EQ(run.keys[1].first, "arp-supl-enable");
    EXPECT_EQ(run.unknownKeys, 1);
    // A negative return from the callback makes the parser log the attribute. RecordKey has stored
    // it by then, hence three keys.
    EXPECT_EQ(run.callbacks.Count("unexpected attribute (2) \"UnknownKey\""), 1);
}

TEST(TSynLevel, names_match_without_regard_to_case) {
    // Only the element and attribute names change case here. The values keep their exact spelling,
    // as their lookup is case-sensitive.
    ParseRun run(InRoot("<LXL RFTYPE=\"LX_RF_VR4810_SIP\" frqplan=\"FRQ_PLAN_19_2MHZ_2PPM\"/>"));
    EXPECT_EQ(run.config.rfType, 20u);
    EXPECT_EQ(run.config.freqPlan, 10u);
}

TEST(TSynLevel, comments_and_blank_text_produce_nothing) {
    // A CDATA section holding only blanks counts as blank text. With words in it, it is an
    // unexpected token, as the table of malformed files shows.
    ParseRun run(InRoot("<!-- a comment\n spanning <several> lines\n -->\n\n   \t\n" +
                        std::string(kLxl) + "<![CDATA[   ]]>"));
    EXPECT_TRUE(run.callbacks.Errors().empty());
    EXPECT_EQ(run.config.rfType, 13u);
    EXPECT_EQ(LxXmlLastStatus(), 0);
}

// Malformed files end the parse with a report that names the line.
TEST(TSynLevel, malformed_files_give_an_error_with_the_line) {
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {InRoot("\n<hal acPortName=\"x\"/>\n  stray words\n" + std::string(kLxl)),
         "E=-4 in file test.xml line(5) col(3) unexpected token"},
        {InRoot("<unknown_element/>\n" + std::string(kLxl)),
         "E=-4 in file test.xml line(3) col(2) unexpected token"},
        {"<?xml version=\"1.0\"?>\n<hal acPortName=\"x\"/>\n",
         "E=-3 in file test.xml line(2) col(2) missed lxgps token"},
        {InRoot("<hal acPortName=\"x\"\n<lxl RfType=\"LX_RF_VR4770_SIP\"/>"),
         "E=-4 in file test.xml line(4) col(32) error in XML token"},
        {InRoot("<hal acPortName=\"x\"/>>\n" + std::string(kLxl)),
         "E=-4 in file test.xml line(3) col(22) unexpected token"},
        {InRoot("fish &amp; chips &bogus;"),
         "E=-4 in file test.xml line(3) col(1) unexpected token"},
        {"<?xml version=\"1.0\"?>\n<lxgps>\n<hal acPortName=\"unclosed",
         "E=-4 in file test.xml line(3) col(2) error in XML token"},
        {"<?xml version=\"1.0\"?>\n<lxgps>\n<!-- never closed\n\n",
         "E=-4 in file test.xml line(3) col(2) error in XML token"},
        {InRoot("<hal acPortName=\"" + std::string(3000, 'a') + "\"/>"),
         "E=-15 in file test.xml line(3) col(2) parse string is too long.Increase internal buf"},
        {InRoot("<![CDATA[ text ]]>"), "unexpected token"},
    };
    for (const Case& c : cases) {
        ParseRun run(c.text);
        // A syntax error does not show in the result, which stays 0. It shows in the reports and
        // in the negative LxXmlLastStatus.
        EXPECT_EQ(run.result, 0) << c.text;
        const std::vector<std::string> errors = run.callbacks.Errors();
        ASSERT_FALSE(errors.empty()) << c.text;
        EXPECT_NE(errors.back().find(c.error), std::string::npos) << errors.back();
        EXPECT_LT(LxXmlLastStatus(), 0);
        EXPECT_EQ(run.config.rfType, 13u) << "nothing after the error is read: " << c.text;
    }
}

TEST(TSynLevel, errors_are_echoed_on_the_console_without_a_double_newline) {
    // The console is a stdio stream, so a temporary file can stand in for it and be read back.
    FILE* console = tmpfile();
    ASSERT_NE(console, nullptr);
    testing::RecordingCallbacks callbacks;
    const std::string text = InRoot("<bogus/>");
    LxXmlSetConsole(console);
    // Target, key callback, its context and the block may all be null when only the error reports
    // matter.
    LxXmlParseConfig("cfg.xml", text.data(), text.size(), nullptr, nullptr, nullptr, nullptr,
                     callbacks);
    // Done before fclose, so that the parser doesn't keep a closed stream.
    LxXmlSetConsole(stdout);
    // Returns to the start of the file; stdio also needs a repositioning between writing and
    // reading.
    rewind(console);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof(line), console), nullptr);
    fclose(console);
    EXPECT_STREQ(line, "*** SYNPARSER: E=-4 in file cfg.xml line(3) col(2) unexpected token\n");
}

TEST(TSynLevel, control_characters_and_nul_bytes_are_blanks) {
    // The NUL is added as a single char, since inside a literal it would end the string. The
    // parser gets the length with the text, so it can read past the NUL and find FrqPlan.
    std::string text = InRoot(std::string("<lxl\tRfType=\"LX_RF_VR4770_SIP\"\r\n") + '\0' +
                              " FrqPlan=\"FRQ_PLAN_10MHZ_2PPM\"/>");
    ParseRun run(text);
    EXPECT_TRUE(run.callbacks.Errors().empty());
    EXPECT_EQ(run.config.freqPlan, 1u);
}

TEST(TSynLevel, an_unknown_element_ends_the_parse_before_lxl) {
    ParseRun run(InRoot("<hal acPortName=\"/dev/a\"/>\n<mystery/>\n" + std::string(kLxl)));
    // What was read before the unknown element is kept; the parse is not undone.
    EXPECT_STREQ(run.hal.text[0], "/dev/a");
    EXPECT_EQ(run.config.rfType, 13u) << "the default: lxl was never read";
}

TEST(TSynLevel, remap_pairs_need_both_values_and_stop_at_sixteen) {
    // Two half pairs come first. They are neither stored nor joined with each other, so they take
    // none of the sixteen places.
    std::string body = "<periodic_hor_acc_remap>\n<remap In=\"30\"/>\n<remap Out=\"7\"/>\n";
    for (int i = 0; i < 17; ++i) {
        body +=
            "<remap In=\"" + std::to_string(i) + "\" Out=\"" + std::to_string(100 + i) + "\"/>\n";
    }
    // This remap stands after the closing tag. It is passed over without an error, unlike an
    // unknown element.
    body += "</periodic_hor_acc_remap>\n<remap In=\"99\" Out=\"1\"/>";
    ParseRun run(InRoot(body));
    EXPECT_EQ(run.config.remapCount, kLxToolsRemapMax);
    EXPECT_EQ(LxToolsRemapAccuracy(run.config, 30), 30) << "a remap with only In adds nothing";
    // The pairs run from 0 to 16, so In 15 is the sixteenth and last one stored, with Out 100 + 15
    // = 115.
    EXPECT_EQ(LxToolsRemapAccuracy(run.config, 15), 115);
    EXPECT_EQ(LxToolsRemapAccuracy(run.config, 16), 16) << "the seventeenth pair is refused";
    EXPECT_EQ(LxToolsRemapAccuracy(run.config, 99), 99) << "outside the remap element";
    // Refused pairs are dropped silently and the parse goes on, whereas a notch filter too many
    // ends it.
    EXPECT_TRUE(run.callbacks.Errors().empty());
}

TEST(TSynLevel, a_fifth_notch_filter_ends_the_parse) {
    std::string body;
    // Freq and LoopCoefficient count up with the index, so notch[3] must hold 1003. The fifth
    // entry has a valid mode, which leaves the full table as the only reason to refuse it.
    const char* modes[] = {"gps", "glonass", "disabled", "gps", "gps"};
    for (int i = 0; i < 5; ++i) {
        body += "<notch_filter Freq=\"" + std::to_string(1000 + i) + "\" Mode=\"" + modes[i] +
                "\" LoopCoefficient=\"" + std::to_string(i) + "\"/>\n";
    }
    ParseRun run(InRoot(body + kLxl));
    EXPECT_EQ(run.config.notchCount, kLxToolsNotchMax);
    EXPECT_EQ(run.config.notch[1].kind, 1);
    EXPECT_EQ(run.config.notch[1].glonass, 1);
    EXPECT_EQ(run.config.notch[2].kind, kNotchOff);
    EXPECT_EQ(run.config.notch[3].frequency, 1003u);
    EXPECT_EQ(run.config.rfType, 13u) << "the parse ended at the fifth";
    // A mode other than the three lower-case names fails and is not counted.
    ParseRun upper(InRoot("<notch_filter Freq=\"1\" Mode=\"GPS\"/>"));
    EXPECT_EQ(upper.config.notchCount, 0);
}

TEST(TSynLevel, debug_pairs_beyond_their_limits_are_refused) {
    std::string body = "<dbg";
    // One pair more than fits: p0 to p31 are stored and p32 is refused.
    for (int i = 0; i < 33; ++i) {
        body += " p" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    }
    ParseRun run(InRoot(body + "/>\n<dbg averyveryverylongname=\"1\" ok=\"0123456789abcdef\"/>"));
    EXPECT_EQ(run.config.dbgCount, LX_MAX_DBG_NAME_VALUE_PAIRS);
    EXPECT_STREQ(run.config.dbg[31].name, "p31");
    // One assertion comes from p32 and two from the second element. Its name and value are also
    // too long, but the full table is checked first and gives the reason.
    EXPECT_EQ(run.callbacks.AssertCount(
                  "ASSERT(pLxlConfig->iDbgParam < LX_MAX_DBG_NAME_VALUE_PAIRS) failed\n"),
              3);
    // With an empty table the length checks decide. A refused pair does not end the element, so b
    // is still read and becomes entry 0.
    ParseRun names(InRoot("<dbg averyveryverylongname=\"1\" ok=\"0123456789abcdef\" b=\"2\"/>"));
    EXPECT_EQ(names.callbacks.AssertCount("ASSERT(strlen(szName) < LX_MAX_DBG_NAME_LEN) failed\n"),
              1);
    EXPECT_EQ(
        names.callbacks.AssertCount("ASSERT(strlen(szValue) < LX_MAX_DBG_VALUE_LEN) failed\n"), 1);
    ASSERT_EQ(names.config.dbgCount, 1u);
    EXPECT_STREQ(names.config.dbg[0].name, "b");
}

TEST(TSynLevel, jobs_are_skipped_by_the_daemon_parse) {
    ParseRun run(
        InRoot("<job Id=\"nav\" Repeat=\"2\">\n<task Id=\"t\">\n<req_pos period=\"1000\"/>\n"
               "<far_start Enabled=\"true\"/>\n</task>\n</job>\n" +
               std::string(kLxl)));
    // The daemon parse accepts the job's inner elements without errors, but doesn't act on them.
    EXPECT_TRUE(run.callbacks.Errors().empty());
    EXPECT_EQ(run.config.rfType, 13u);
    // The enabled far_start inside the task does not reach the block, which stays at 2.
    EXPECT_EQ(run.config.farStart[0], 2u);
}

// A job record double: what the job-load entry hands it.
class RecordingJob : public ILxXmlJob, public ILxXmlAttributes {
  public:
    // Called each time a job of the wanted name is opened, so inits counts the loads.
    void Init() override { ++inits; }
    // One object plays both parts, so job attributes arrive in Attribute below.
    ILxXmlAttributes& JobAttributes() override { return *this; }
    int Attribute(TSynLevel&, int id, const char*, const char* value) override {
        attributes.emplace_back(std::to_string(id) + "=" + value);
        return 0;
    }
    int Element(TSynLevel&, int element, int kind) override {
        // Packs both numbers into one: element 17 gives 171 for kind 1, its start, and 170 for
        // kind 0, its end.
        elements.push_back(element * 10 + kind);
        return 0;
    }
    int32_t* TaskFeatures() override { return features; }
    int inits = 0;
    std::vector<std::string> attributes;
    std::vector<int> elements;
    // Every entry is written out because an omitted one would start at 0 instead of 2.
    int32_t features[kLxToolsFeatureCount] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
};

TEST(TSynLevel, the_job_load_opens_only_the_named_job) {
    const std::string text =
        InRoot("<hal acPortName=\"/dev/x\"/>\n" + std::string(kLxl) +
               "\n<job Id=\"other\"><task Id=\"a\"/></job>\n"
               "<job Id=\"nav1\" Repeat=\"3\">\n<task Id=\"b\"/>\n"
               "<lxl_features EnableStitching=\"false\"/>\n</job>\n<job id=\"nav\"><task/></job>\n"
               "<job Id=\"nav1\"/>");
    RecordingJob job;
    testing::RecordingCallbacks callbacks;
    LxXmlSetConsole(nullptr);
    EXPECT_EQ(LxXmlLoadJob("cfg.xml", text.data(), text.size(), "nav1", &job, callbacks), 0);
    LxXmlSetConsole(stdout);
    // A second job of the same name is loaded again over the first.
    EXPECT_EQ(job.inits, 2);
    // Id arrives as 0 and Repeat as 1. The third entry comes from the second nav1, which has no
    // Repeat.
    EXPECT_EQ(job.attributes, (std::vector<std::string>{"0=nav1", "1=3", "0=nav1"}));
    // task (17): start and end of the selected job only.
    EXPECT_EQ(job.elements, (std::vector<int>{171, 170}));
    // Inside a job, lxl_features writes to the array from TaskFeatures, not to a configuration
    // block.
    EXPECT_EQ(job.features[kFeatureStitching], kLxToolsFeatureOff);
    EXPECT_TRUE(callbacks.Errors().empty());
}

// The callback is a plain function pointer, so its lambda can capture nothing, and these globals
// carry its result and callbacks.
int g_nested_result = 0;
LxToolsCallbacks* g_nested_callbacks = nullptr;

TEST(TSynLevel, a_parse_while_one_runs_is_refused) {
    testing::RecordingCallbacks callbacks;
    g_nested_callbacks = &callbacks;
    testing::FakeHal hal;
    // Nested matches no platform field, so it goes to the key callback, which thus runs in the
    // middle of the outer parse.
    const std::string text = InRoot("<hal Nested=\"1\"/>");
    auto nested = [](void*, const char*, const char*) {
        const char inner[] = "<lxgps/>";
        // The length leaves out the literal's terminator. The call must fail with -1, because the
        // parser has one static state and the outer parse still holds it.
        g_nested_result = LxXmlParseConfig("inner.xml", inner, sizeof(inner) - 1, nullptr, nullptr,
                                           nullptr, nullptr, *g_nested_callbacks);
        return 0;
    };
    // The refused inner call does not disturb the outer parse, which ends with 0.
    EXPECT_EQ(LxXmlParseConfig("outer.xml", text.data(), text.size(), &hal.target, nested, nullptr,
                               nullptr, callbacks),
              0);
    EXPECT_EQ(g_nested_result, -1);
    EXPECT_EQ(callbacks.AssertCount(
                  "Couldn't allocate memory for TSynLevel. The static memory is already in use."),
              1);
}

// Random damage to a realistic file never crashes the parser and never
// leaves the fields it fills unterminated.
TEST(TSynLevel, damaged_files_never_break_the_parser) {
    // Valid before the damage, with one of most element kinds, so that edits reach many different
    // paths.
    const std::string base = InRoot(
        "<!-- sample -->\n<hal acPortName=\"/dev/ttyHS1\" lBaudRate=\"921600\" Log=\"DAEMON\"/>\n" +
        std::string(kLxl) +
        "\n<lxl LogFacMask=\"LOG_NMEA,LOG_SENS\" FlowControl=\"SW,0x11,0x13\" "
        "PlatformSpecificFlag=\"PSF_ENABLE_LSQ PSF_HEX 0x3\" ExtGlnsBias=\"1,2,3,4,5,6,7,8,9,10,"
        "11,12,13,14\"/>\n<periodic_hor_acc_remap><remap In=\"1\" Out=\"2\"/>"
        "</periodic_hor_acc_remap>\n<notch_filter Freq=\"1\" Mode=\"gps\"/>\n<dbg a=\"b\"/>\n"
        "<job Id=\"j\"><task Id=\"t\"/></job>");
    // The fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 random(54);
    // The literal is split after \xff because the 0 that follows would otherwise be read as part
    // of the hexadecimal escape.
    const char alphabet[] =
        "<>/=\"!-[]?& \n\t\0\x01\xff"
        "0x9aZ";
    for (int round = 0; round < 3000; ++round) {
        std::string text = base;
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % text.size();
            switch (random() % 4) {
                case 0:
                    // Subtracting one leaves out only the final terminator; the NUL inside the
                    // alphabet can still be picked.
                    text[at] = alphabet[random() % (sizeof(alphabet) - 1)];
                    break;
                case 1:
                    text.erase(at, 1 + random() % 20);
                    break;
                case 2:
                    // Inserts up to 3000 copies of one of the first six characters, all of them
                    // markup, which can overrun the parser's text buffer.
                    text.insert(at, std::string(1 + random() % 3000, alphabet[random() % 6]));
                    break;
                default:
                    // Copies up to 199 characters from another place, giving repeated, misplaced
                    // or half elements.
                    text.insert(at, text.substr(random() % text.size(), random() % 200));
                    break;
            }
            if (text.empty()) {
                // The next edit takes a remainder by the text's size, which must not be 0.
                text = "<";
            }
        }
        ParseRun run(text);
        ASSERT_EQ(run.result, 0);
        for (size_t i = 0; i < kXmlHalFields; ++i) {
            // strnlen returns the full size when it finds no terminator, so a smaller result
            // proves that one lies inside the field.
            ASSERT_LT(strnlen(run.hal.text[i], sizeof(run.hal.text[i])), sizeof(run.hal.text[i]));
        }
        ASSERT_LE(run.config.remapCount, kLxToolsRemapMax);
        ASSERT_LE(run.config.notchCount, kLxToolsNotchMax);
        ASSERT_LE(run.config.dbgCount, LX_MAX_DBG_NAME_VALUE_PAIRS);
        // The configuration name follows the same rule: its terminator must lie within the array.
        ASSERT_LT(strnlen(run.config.configName, sizeof(run.config.configName)),
                  sizeof(run.config.configName));
    }
    // Pure garbage.
    for (int round = 0; round < 200; ++round) {
        // The size can be 0, so an empty file may come up too.
        std::string text(random() % 5000, '\0');
        for (char& c : text) {
            // The cast keeps the low eight bits, so any byte value can occur.
            c = static_cast<char>(random());
        }
        ParseRun run(text);
        // Garbage gives the same result as other malformed files, 0. The check is mainly that the
        // parse returns at all.
        ASSERT_EQ(run.result, 0);
    }
}

}  // namespace
}  // namespace lxtools
