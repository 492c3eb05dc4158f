/*
 * Checks the summed correlation shape of a direct path and one echo against values worked out by
 * hand, then checks which option strings yield such an echo. The shape tests build an Echo
 * directly; the option tests go through the full command-line parse and look the echo up by
 * satellite.
 */
#include "testsupport/chipsim/Multipath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testsupport/chipsim/ChipSimOptions.h"

namespace {

using testsupport::Echo;
using testsupport::EchoShape;

// Two triangles one chip wide a side, two taps a chip: an echo two chips
// late at +6 dB (twice the amplitude) stands four taps after the direct
// path, the two peaks apart, the search's peak on the echo.
TEST(Multipath, an_echo_adds_its_own_triangle_where_its_delay_puts_it) {
    const Echo echo{7, 2.0, 20.0 * std::log10(2.0)};
    const EchoShape s = EchoShape::Of(&echo, 2.0, 2.0);
    struct Case {
        double fromDirect;
        double expected;
    };
    // At 3.0 the direct triangle has ended (it reaches zero at 2 taps) and the echo, one tap
    // before its peak at 4, gives 2 * (1 - 1/2) = 1.
    for (const Case c : {Case{0.0, 1.0}, Case{1.0, 0.5}, Case{2.0, 0.0}, Case{3.0, 1.0},
                         Case{4.0, 2.0}, Case{5.0, 1.0}, Case{-1.0, 0.5}, Case{6.5, 0.0}}) {
        EXPECT_NEAR(s.At(c.fromDirect), c.expected, 1e-9) << c.fromDirect;
    }
    EXPECT_TRUE(s.EchoStronger());
    EXPECT_DOUBLE_EQ(s.StrongestFromDirect(), 4.0);
    EXPECT_NEAR(s.StrongestAmplitude(), 2.0, 1e-9);

    // At -6 dB the echo has about half the direct amplitude, so the strongest point stays at tap
    // 0.
    const Echo weak{7, 2.0, -6.0};
    const EchoShape w = EchoShape::Of(&weak, 2.0, 2.0);
    EXPECT_FALSE(w.EchoStronger());
    EXPECT_DOUBLE_EQ(w.StrongestFromDirect(), 0.0);
    EXPECT_DOUBLE_EQ(w.StrongestAmplitude(), 1.0);
    EXPECT_DOUBLE_EQ(EchoShape::Of(nullptr, 2.0, 2.0).At(4.0), 0.0);
}

TEST(Multipath, the_echo_option_takes_one_sound_echo_a_satellite) {
    struct Case {
        const char* value;
        bool ok;
    };
    for (const Case c : {Case{"5,2.0,3", true}, Case{"5,0,3", false}, Case{"5,11,3", false},
                         Case{"5,2,11", false}, Case{"0,2,3", false}, Case{"33,2,3", false},
                         Case{"5,2", false}, Case{"5,x,3", false}}) {
        // Fresh options for each case, since a second echo for satellite 5 is refused.
        testsupport::ChipSimOptions o;
        std::string error;
        const bool ok = testsupport::ParseChipSimOptions(
            {"--pty-link", "/tmp/unused", "--echo", c.value}, &o, &error);
        EXPECT_EQ(ok, c.ok) << c.value << ": " << error;
        if (ok) {
            // ASSERT leaves the test here on a wrong count, before the lookup below is
            // dereferenced.
            ASSERT_EQ(o.multipath.echoes.size(), 1u);
            EXPECT_EQ(o.multipath.Of(5)->delayChips, 2.0);
        }
    }
    testsupport::ChipSimOptions o;
    std::string error;
    EXPECT_FALSE(testsupport::ParseChipSimOptions(
        {"--pty-link", "/tmp/unused", "--echo", "5,2,3", "--echo", "5,1,0"}, &o, &error));
}

}  // namespace
