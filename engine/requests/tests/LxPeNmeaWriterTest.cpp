/*
 * Checks that the direct field writers of LxPeNmeaWriter produce the same text, length and panic
 * count as the printf-style formats they stand in for. AllFields pairs a format with its direct
 * call over a grid of values, widths and precisions, and Write runs a list of such fields one way
 * or the other into a fresh buffer under a fresh host. One test compares the fields singly with
 * ample room; the other joins a sample of them into one sentence and compares the two ways at
 * every buffer size up to past its full length. The formatted result is the reference for both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/requests/LxPeNmeaGen.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

// One field written both ways: with its format through Append, and with the
// field writer that stands in for that format.
struct Field {
    std::string format;
    std::function<void(LxPeNmeaWriter&)> formatted;
    std::function<void(LxPeNmeaWriter&)> direct;
};

// What one run leaves behind. The length is the writer's own count and is compared apart from the
// text, because the text ends at the first NUL. The panic count is how the cut test recognises a
// sentence that did not fit.
struct Written {
    std::string text;
    uint32_t length;
    size_t panics;
};

// Each call makes its own host, so the panics returned belong to this run alone and the two ways
// can be compared directly.
Written Write(const std::vector<const Field*>& fields, bool direct, uint32_t size) {
    EngineTestHost host;
    // A zero-sized buffer is left untouched, without a terminator: the text
    // is read within the buffer only.
    std::vector<char> buffer(size + 8, '#');
    // The writer is told only size; the 8 bytes behind it keep their '#' so that the loop below
    // can detect an overrun.
    LxPeNmeaWriter w(buffer.data(), size);
    w.Literal("$GPXXX,");
    for (const Field* f : fields) {
        (direct ? f->direct : f->formatted)(w);
    }
    w.Finish("writer_test", 1);
    // Nothing may land past the buffer.
    for (size_t i = size; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], '#') << "past the buffer at " << i;
    }
    // With size 0, strnlen gives 0 and the text is empty, so guard bytes never show up as output.
    return {std::string(buffer.data(), strnlen(buffer.data(), size)), w.Length(),
            host.panics.size()};
}

// Builds a printf format at run time: "%%0%dd" with width 5 gives "%05d", and "%%0%d.%df" with 4
// and 1 gives "%04.1f". A negative precision means that the pattern takes the width alone. Width 0
// gives "%00d", a repeated zero flag with no minimum width.
std::string Format(const char* pattern, int width, int precision = -1) {
    char format[16];
    if (precision < 0) {
        std::snprintf(format, sizeof(format), pattern, width);
    } else {
        std::snprintf(format, sizeof(format), pattern, width, precision);
    }
    return format;
}

std::vector<Field> AllFields() {
    std::vector<Field> fields;
    // The widths fall on both sides of the digit counts below: 1000000 has seven digits, so it
    // overruns width 6, fills 7 and is padded at 8.
    const int widths[] = {0, 1, 2, 3, 5, 6, 7, 8};
    // The sign counts towards the width, so -7 at width 3 is "-07". INT32_MIN is here because its
    // magnitude does not fit an int32_t, which breaks a writer that simply negates.
    const int32_t ints[] = {0,   7,    -7,   9,     10,     42,      -42, 99,        100,      123,
                            999, 1000, -123, 99999, 999999, 1000000, -1,  INT32_MAX, INT32_MIN};
    for (int width : widths) {
        for (int32_t v : ints) {
            const std::string f = Format("%%0%dd", width);
            // The label carries format and value, so a failed comparison names its case. The
            // lambdas capture the format string by value because they run long after this loop's
            // copy is gone.
            fields.push_back({f + " " + std::to_string(v),
                              [f, v](LxPeNmeaWriter& w) { w.Append(f.c_str(), v); },
                              [v, width](LxPeNmeaWriter& w) { w.Int(v, width); }});
        }
        // Values from 2147483648 up would print as negative if taken for signed. 16777215 to
        // 16777216 is the step from six to seven hex digits.
        const uint32_t unsigneds[] = {0u,       5u,        999u,      1000u,       999999u,
                                      1000000u, 16777215u, 16777216u, 2147483648u, 4294967295u};
        for (uint32_t v : unsigneds) {
            const std::string f = Format("%%0%du", width);
            fields.push_back({f + " " + std::to_string(v),
                              [f, v](LxPeNmeaWriter& w) { w.Append(f.c_str(), v); },
                              [v, width](LxPeNmeaWriter& w) { w.UInt(v, width); }});
            const std::string x = Format("%%0%dX", width);
            fields.push_back({x + " " + std::to_string(v),
                              [x, v](LxPeNmeaWriter& w) { w.Append(x.c_str(), v); },
                              [v, width](LxPeNmeaWriter& w) { w.Hex(v, width); }});
        }
    }
    const uint32_t hexes[] = {0xAu,    0xFu,    0x10u,     0x3Fu,      0xFFFu,
                              0x1000u, 0x32F4u, 0xFFFFFFu, 0x1000000u, 0xDEADBEEFu};
    for (uint32_t v : hexes) {
        // Width 4 pads 0xFFF to 0FFF, is filled exactly by 0x32F4, and must not cut 0x1000000.
        fields.push_back({"%04X " + std::to_string(v),
                          [v](LxPeNmeaWriter& w) { w.Append("%04X", v); },
                          [v](LxPeNmeaWriter& w) { w.Hex(v, 4); }});
        fields.push_back({"%X " + std::to_string(v), [v](LxPeNmeaWriter& w) { w.Append("%X", v); },
                          [v](LxPeNmeaWriter& w) { w.Hex(v); }});
    }
    // Rounding ties and near-ties, negative zero and values that round to
    // it, carries into the whole part, the size limit and what is no number.
    const double doubles[] = {0.0,
                              -0.0,
                              0.05,
                              0.15,
                              0.25,
                              0.35,
                              -0.05,
                              -0.04,
                              0.0499999,
                              0.95,
                              -0.95,
                              9.95,
                              99.96,
                              0.0005,
                              -0.0015,
                              1234.5678,
                              76.4,
                              39.4,
                              4294967295.95,
                              1e15 + 0.25,
                              9.999e15,
                              1e16,
                              -3.5e17,
                              1e20,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    // The precision decides which values are ties. At one decimal 0.25 is stored exactly and is a
    // true tie, while 0.15 is stored slightly below itself and rounds to 0.1, so the direct writer
    // has to round the stored value and not its decimal spelling. 99.96 carries to 100.0.
    const int precisions[] = {0, 1, 3};
    // The width covers sign, point and decimals: 76.4 with one decimal at width 5 is "076.4".
    const int fixedWidths[] = {0, 2, 4, 5, 12};
    for (int precision : precisions) {
        for (int width : fixedWidths) {
            for (double v : doubles) {
                const std::string f = Format("%%0%d.%df", width, precision);
                char shown[64];
                // 17 significant digits tell any two different doubles apart.
                std::snprintf(shown, sizeof(shown), " %.17g", v);
                fields.push_back(
                    {f + shown, [f, v](LxPeNmeaWriter& w) { w.Append(f.c_str(), v); },
                     [v, precision, width](LxPeNmeaWriter& w) { w.Fixed(v, precision, width); }});
            }
        }
    }
    fields.push_back({"%c N", [](LxPeNmeaWriter& w) { w.Append("%c", 'N'); },
                      [](LxPeNmeaWriter& w) { w.Char('N'); }});
    fields.push_back({"%s text", [](LxPeNmeaWriter& w) { w.Append("%s", "123519.00,"); },
                      [](LxPeNmeaWriter& w) { w.Literal("123519.00,"); }});
    fields.push_back({"%s empty", [](LxPeNmeaWriter& w) { w.Append("%s", ""); },
                      [](LxPeNmeaWriter& w) { w.Text("", 0); }});
    return fields;
}

TEST(LxPeNmeaWriter, field_writers_write_what_their_formats_write) {
    for (const Field& f : AllFields()) {
        // The longest field, 1e20 with three decimals, takes 25 characters, so 96 bytes leave
        // ample room beside the header and the checksum.
        const Written formatted = Write({&f}, false, 96);
        const Written direct = Write({&f}, true, 96);
        EXPECT_EQ(direct.text, formatted.text) << f.format;
        EXPECT_EQ(direct.length, formatted.length) << f.format;
        EXPECT_EQ(direct.panics, formatted.panics) << f.format;
    }
}

// A sentence that runs into the room kept for the checksum is cut at the
// same character, and reported cut, whichever way its fields were written;
// a field may be cut in its middle, or not fit at all.
TEST(LxPeNmeaWriter, cut_sentence_is_the_same_both_ways) {
    const std::vector<Field> all = AllFields();
    std::vector<const Field*> sentence;
    // The step of 7 mixes field kinds and widths. The pointers refer into all, which must stay
    // alive and unchanged while sentence is used.
    for (size_t i = 0; i < all.size(); i += 7) {
        sentence.push_back(&all[i]);
    }
    const Written whole = Write(sentence, false, 4096);
    // The sizes below are derived from this length, so a reference that was itself cut would make
    // them meaningless; the test stops here in that case.
    ASSERT_EQ(whole.panics, 0u);
    bool sawCut = false;
    for (uint32_t size = 0; size < whole.length + 8; ++size) {
        const Written formatted = Write(sentence, false, size);
        const Written direct = Write(sentence, true, size);
        EXPECT_EQ(direct.text, formatted.text) << size;
        EXPECT_EQ(direct.length, formatted.length) << size;
        EXPECT_EQ(direct.panics, formatted.panics) << size;
        sawCut = sawCut || formatted.panics != 0;
    }
    // Guards against a loop that passes because no size was small enough to cut the sentence.
    EXPECT_TRUE(sawCut);
    // The body needs its tail and one spare byte: the smallest buffer that
    // holds the whole sentence uncut, and one byte less.
    EXPECT_EQ(Write(sentence, true, whole.length + 2).text, whole.text);
    EXPECT_EQ(Write(sentence, true, whole.length + 2).panics, 0u);
    EXPECT_EQ(Write(sentence, true, whole.length + 1).panics, 1u);
}

}  // namespace
