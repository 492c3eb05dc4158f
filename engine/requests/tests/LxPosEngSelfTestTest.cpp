/*
 * Feeds navigation data and epochs to a position engine and checks the text lines its self-test
 * hands to the host. KeepLine collects the lines in g_lines, which every new SelfTestRig empties,
 * so a test sees only the output of its latest rig. Lines are told apart by their first letter and
 * judged mainly by their number of fields.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/frame/LxEngineCallbacks.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxPeCallbacks.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

std::vector<std::string> g_lines;

int32_t KeepLine(LxEngine*, uint32_t, const char* text) {
    g_lines.emplace_back(text);
    return 0;
}

// A position engine whose host keeps the self-test's lines, its time known
// from LMS 5000 on.
struct SelfTestRig {
    // The order matters: old lines are cleared and the callback installed before the engine
    // exists, so that lines from its construction are kept. The parts factory is switched off
    // during construction and then restored, so no other test's parts get in. The epoch at LMS
    // 5000 comes before the GPS time.
    explicit SelfTestRig(uint8_t reload = 0) : callbacks(nullptr, LxEngineCreateCallbacks{}) {
        g_lines.clear();
        callbacks.SetOnPutString(&KeepLine);
        const LxPosEngPartsFactory saved = LxPosEng::GetPartsFactory();
        LxPosEng::SetPartsFactory(nullptr);
        posEng = std::make_unique<LxPosEng>(nullptr, &settings, &pump, &callbacks, reload);
        LxPosEng::SetPartsFactory(saved);
        posEng->InjectEmptyEpoch(5000);
        posEng->ApplyGpsTime(2200, 100000, 10);
    }
    // The lines of a kind with their number of comma-separated fields.
    std::vector<size_t> Fields(char kind) const {
        std::vector<size_t> out;
        for (const std::string& line : g_lines) {
            if (!line.empty() && line[0] == kind) {
                // Counting starts at one because a line has one field more than it has commas:
                // "F,5" has two.
                size_t n = 1;
                for (char c : line) {
                    n += c == ',' ? 1 : 0;
                }
                out.push_back(n);
            }
        }
        return out;
    }

    EngineTestHost host;
    LxSettings settings;
    LxHsmEventPump pump;
    LxPeCallbacks callbacks;
    // Last member, so it is destroyed first, while the settings, pump and callbacks it points to
    // still exist.
    std::unique_ptr<LxPosEng> posEng;
};

TEST(LxPosEng, self_test_sees_the_navigation_data) {
    // Ten, eight and three data words after the letter, four time fields and
    // SV, flag, time and word count.
    struct Case {
        const char* what;
        void (*feed)(LxPosEng&);
        // Field counts expected for the B lines, one entry per line: 1 + 10 + 4 + 4 = 19 for GPS,
        // 17 with eight data words and 12 with three. An empty list means that the message must
        // produce no line.
        std::vector<size_t> fields;
    };
    const Case cases[] = {
        {"GPS subframe",
         [](LxPosEng& e) {
             LxMeSubFrame sf;
             sf.svId = 5;
             sf.subframeId = 1;
             sf.towS = 100;
             e.SetSubFrame(sf);
         },
         {19}},
        {"SBAS message",
         [](LxPosEng& e) {
             LxMeSbasMsg m;
             m.svId = 40;
             m.value2 = 5000;
             m.bytes[0] = 0x53;
             e.SetSbasMsg(m);
         },
         {17}},
        {"flagged SBAS message",
         [](LxPosEng& e) {
             LxMeSbasMsg m;
             m.svId = 40;
             m.value1 = 1;
             m.value2 = 5000;
             e.SetSbasMsg(m);
         },
         {}},
        {"GLONASS string",
         [](LxPosEng& e) {
             LxMeTmDecodeInfo s;
             s.value0 = 55;
             s.value3 = 5000;  // the string's LMS, no system time
             s.values[0] = 1u << 27;
             e.SetGlnsString(s);
         },
         {12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SelfTestRig rig;
        ASSERT_FALSE(g_lines.empty());
        EXPECT_EQ(g_lines.front(), "F,5\n");
        c.feed(*rig.posEng);
        EXPECT_EQ(rig.Fields('B'), c.fields);
    }
}

TEST(LxPosEng, self_test_sbas_words_keep_the_byte_order) {
    SelfTestRig rig;
    LxMeSbasMsg m;
    m.svId = 40;
    m.value2 = 5000;
    const uint8_t first[4] = {0x53, 0x12, 0xAB, 0x01};
    std::memcpy(m.bytes, first, sizeof(first));
    // The last of the 32 bytes ends the eighth word, so it must appear as the low digits of the
    // line's last field.
    m.bytes[31] = 0x7F;
    rig.posEng->SetSbasMsg(m);
    ASSERT_EQ(rig.Fields('B').size(), 1u);
    const std::string& line = g_lines.back();
    EXPECT_NE(line.find(",5312ab01,"), std::string::npos) << line;
    EXPECT_NE(line.find(",0000007f\n"), std::string::npos) << line;
}

// Every measurement epoch of a first load reaches the self-test: its
// measurement count and aiding summary; a reload shows it none.
TEST(LxPosEng, self_test_sees_the_measurement_epochs_of_a_first_load) {
    for (uint8_t reload : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(reload));
        SelfTestRig rig(reload);
        rig.posEng->InjectEmptyEpoch(6000);
        // The rig's own epoch at 5000, fed before the time was set, adds no line; the one counted
        // here is the epoch at 6000.
        EXPECT_EQ(rig.Fields('N').size(), reload == 0 ? 1u : 0u);
        EXPECT_EQ(rig.Fields('V').size(), reload == 0 ? 1u : 0u);
    }
}

}  // namespace
