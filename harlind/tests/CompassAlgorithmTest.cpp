/*
 * Drives the calibration from raw samples to a learned field centre and its stored form, with a
 * temporary directory in place of the platform root. Field points on a sphere of known centre are
 * turned into sensor samples and calibrated; the tests then read back the centre, the fill state
 * of the point blocks and the bytes of the calibration file. Init comes before the other calls,
 * except in the test that shows they do nothing without it. Learned state reaches a second
 * algorithm object only through the calibration file, so objects under the same root directory
 * also share what is stored there.
 */
#include "harlind/CompassAlgorithm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "harlind/CompassNvm.h"
#include "harlind/tests/SpherePoints.h"
#include "testsupport/TempDir.h"

namespace harlind {
namespace {

using testsupport::PlatformRootDir;

// The sample that carries a given field point (the inverse of FieldPointOf),
// lying flat with the screen up.
Sample SampleAt(int x, int y, int z) {
    Sample s;
    // Counts are stored times 8: the highest count, 8191, becomes 65528 and still fits 16 bits,
    // while a coordinate outside 0 to 8191 would wrap in the cast.
    s.m = {static_cast<uint16_t>(y * 8), static_cast<uint16_t>(x * 8), static_cast<uint16_t>((8191 - z) * 8)};
    // -32768 is a full 1 g on the third axis; the negative sign is what the driver angles take as
    // screen up.
    s.a = {0, 0, -32768};
    return s;
}

// The algorithm objects are locals of the test bodies, so they are gone before the fixture closes
// the stream that was handed to them.
class CompassAlgorithmTest : public ::testing::Test {
protected:
    // The calibration file can only be created in a directory that exists; without it Init falls
    // back to a block in memory.
    void SetUp() override { root_.MakeDirs("data/misc/sensors"); }

    // Calibrates after each sample, so no more than one point is ever waiting. Samples fed in a
    // row without Calibrate stop adding up at kMaxPending, and points would be missing from the
    // block.
    void Feed(CompassAlgorithm& algorithm, const std::array<int, 3>& p) {
        algorithm.FeedSample(SampleAt(p[0], p[1], p[2]));
        algorithm.Calibrate();
    }
    void FeedAll(CompassAlgorithm& algorithm, const std::vector<std::array<int, 3>>& points) {
        for (const auto& p : points) {
            Feed(algorithm, p);
        }
    }
    // Gives the bytes in the file itself rather than what the algorithm reports, so a test can
    // tell whether a change really reached the file.
    std::string Nvm() const { return root_.ReadFile("data/misc/sensors/ecs_nvm"); }

    // Declared first, so it exists before the log and outlives it; fallback_is_logged reads the
    // log from this directory.
    PlatformRootDir root_;
    EcsLog log_;
    std::FILE* out_ = std::tmpfile();
    ~CompassAlgorithmTest() override { std::fclose(out_); }
};

// Off the starting centre of 4096 by +304, -296 and +54. The three offsets differ, so a swapped
// axis, a wrong sign or a centre that was never learned fails the comparisons.
const std::array<int, 3> kCentre = {4400, 3800, 4150};

// A sample fed before Init leaves Calibrate with nothing to do: it returns 0, where the queued
// points in pending_points_and_steps_per_call make it return 2.
TEST_F(CompassAlgorithmTest, entries_before_init_do_nothing) {
    CompassAlgorithm algorithm(log_, out_);
    EXPECT_EQ(algorithm.state(), CompassAlgorithm::kNotInitialised);
    algorithm.FeedSample(SampleAt(4200, 4000, 4100));
    EXPECT_EQ(algorithm.Calibrate(), 0);
    EXPECT_EQ(algorithm.NvmFlagSet(), 0);
}

TEST_F(CompassAlgorithmTest, init_prints_library_facts_once_state_stays) {
    CompassAlgorithm algorithm(log_, out_);
    EXPECT_EQ(algorithm.Init(), 0);
    EXPECT_EQ(algorithm.state(), CompassAlgorithm::kAutoCalibrating);
    FeedAll(algorithm, testing::SpherePoints(kCentre, 300, 40));
    auto centre = algorithm.centre();
    int fill = algorithm.fill_points();
    // Shutdown and a second Init on the same object keep the centre and the partly filled block.
    // The fill count is compared too because the file holds no points, so they can only have
    // survived in the object.
    algorithm.Shutdown();
    EXPECT_EQ(algorithm.Init(), 0);
    EXPECT_EQ(algorithm.centre(), centre);
    EXPECT_EQ(algorithm.fill_points(), fill);

    // The stream was last written to, and C asks for a flush or a reposition before it may be
    // read.
    std::fflush(out_);
    std::rewind(out_);
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), out_));
    for (const char* line : {"Algorithm Library Info:", "NVM block size: 26\n", "Version: 0100\n",
                             "Auto-Calibration: 1\n", "CompassLib init result: 0\n", "Build date: "}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

// Blocks hold 16 points and the first fit waits until a second block is full, so 31 points are the
// most that can be fed with the starting centre still in use.
TEST_F(CompassAlgorithmTest, calibrated_field_uses_4096_until_a_block_completes) {
    CompassAlgorithm algorithm(log_, out_);
    algorithm.Init();
    auto points = testing::SpherePoints(kCentre, 300, 64);
    // 31 points: one block complete, but nothing fitted yet.
    FeedAll(algorithm, {points.begin(), points.begin() + 31});
    // The calibrated field is (count - centre) / 512 on each axis, with 4096 as the centre for
    // now: 256 / 512 = 0.5, -128 / 512 = -0.25 and 512 / 512 = 1.
    Vec3 field = algorithm.GetCalibratedField(SampleAt(4096 + 256, 4096 - 128, 4096 + 512));
    EXPECT_DOUBLE_EQ(field.x, 0.5);
    EXPECT_DOUBLE_EQ(field.y, -0.25);
    EXPECT_DOUBLE_EQ(field.z, 1.0);
    EXPECT_EQ(algorithm.centre(), (std::array<int, 3> {4096, 4096, 4096}));
}

TEST_F(CompassAlgorithmTest, learns_the_centre_from_spread_points_and_stores_it) {
    CompassAlgorithm algorithm(log_, out_);
    algorithm.Init();
    FeedAll(algorithm, testing::SpherePoints(kCentre, 300, 64));
    auto centre = algorithm.centre();
    for (int axis = 0; axis < 3; ++axis) {
        // The points are whole counts and the fit cuts its centre to whole counts, hence a
        // tolerance of 2 instead of equality.
        EXPECT_NEAR(centre[axis], kCentre[axis], 2) << axis;
    }
    EXPECT_NEAR(algorithm.radius(), 300, 2);
    EXPECT_EQ(algorithm.level(), 3);
    EXPECT_EQ(algorithm.window_blocks(), 3);
    // A centred sample now reads as zero field.
    Vec3 field = algorithm.GetCalibratedField(SampleAt(centre[0], centre[1], centre[2]));
    // Exact comparison works here: the centre is a whole number of counts and the sample carries
    // it unchanged, so the difference is 0 before any scaling.
    EXPECT_EQ(field.x, 0);
    EXPECT_EQ(field.y, 0);
    EXPECT_EQ(field.z, 0);

    algorithm.SyncNvm();
    std::string nvm = Nvm();
    ASSERT_EQ(nvm.size(), CompassNvm::kBlockSize);
    // Reads the i-th 32-bit word, lowest byte first. The cast through uint8_t keeps a byte of 0x80
    // or more from spreading its sign bits over the higher bytes where char is signed.
    auto word = [&](int i) {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b) {
            v |= static_cast<uint32_t>(static_cast<uint8_t>(nvm[i * 4 + b])) << (8 * b);
        }
        return static_cast<int32_t>(v);
    };
    EXPECT_EQ(word(0), centre[0]);
    EXPECT_EQ(word(1), centre[1]);
    EXPECT_EQ(word(2), centre[2]);
    EXPECT_NEAR(word(3), 300, 2);
    EXPECT_EQ(word(4), 3);
}

TEST_F(CompassAlgorithmTest, a_new_process_starts_from_the_stored_centre) {
    std::array<int, 3> learned {};
    {
        CompassAlgorithm first(log_, out_);
        first.Init();
        FeedAll(first, testing::SpherePoints(kCentre, 300, 64));
        learned = first.centre();
        first.Shutdown();
    }
    // Guards the comparison below: had nothing been learned, both objects would sit at 4096 and
    // agree without the file playing any part.
    ASSERT_NE(learned, (std::array<int, 3> {4096, 4096, 4096}));
    CompassAlgorithm second(log_, out_);
    second.Init();
    second.LoadNvm();
    EXPECT_EQ(second.centre(), learned);
    // The file keeps the result but not the points behind it, so the collection starts empty.
    EXPECT_EQ(second.window_blocks(), 0);
    Vec3 field = second.GetCalibratedField(SampleAt(learned[0] + 512, learned[1], learned[2]));
    EXPECT_DOUBLE_EQ(field.x, 1.0);
}

TEST_F(CompassAlgorithmTest, still_phone_fills_no_block) {
    CompassAlgorithm algorithm(log_, out_);
    algorithm.Init();
    // x stays within 4300 to 4306, y within 3896 to 3900 and z within 4200 to 4213, so no two
    // readings are 15 counts apart on an axis and only the first is stored. The point fed after
    // the loop has x = 4321, which is 15 above even the highest jitter value.
    for (int i = 0; i < 200; ++i) {
        // jitter of a few counts around one reading
        Feed(algorithm, {4300 + i % 7, 3900 - i % 5, 4200 + i % 14});
    }
    EXPECT_EQ(algorithm.fill_points(), 1);
    EXPECT_EQ(algorithm.window_blocks(), 0);
    // 15 counts apart on one axis is far enough.
    Feed(algorithm, {4300 + 15 + 6, 3900, 4200});
    EXPECT_EQ(algorithm.fill_points(), 2);
}

TEST_F(CompassAlgorithmTest, field_span_above_1600_restarts_the_collection) {
    struct Case {
        int points_before;
        int window_after;
        int fill_after;
    };
    const Case cases[] = {
        // no completed block: everything emptied, only the new point remains
        {5, 0, 1},
        // one completed block and a partial one: the full block is kept, the
        // partial one is dropped
        {21, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points_before);
        // The object is new for each case, but the file under root_ is shared. With at most 22
        // points no fit takes place, so no learned centre carries over to the next case.
        CompassAlgorithm algorithm(log_, out_);
        algorithm.Init();
        // The sphere covers x from 4100 to 4700. The later point at x = 2700 stretches the span
        // past 1600 once a collected point lies above x = 4300.
        auto points = testing::SpherePoints(kCentre, 300, 64);
        FeedAll(algorithm, {points.begin(), points.begin() + c.points_before});
        // A magnet near the phone: 1700 counts away on x.
        Feed(algorithm, {kCentre[0] - 1700, kCentre[1], kCentre[2]});
        EXPECT_EQ(algorithm.window_blocks(), c.window_after);
        EXPECT_EQ(algorithm.fill_points(), c.fill_after);
    }
}

TEST_F(CompassAlgorithmTest, a_block_off_the_fitted_sphere_is_rejected) {
    CompassAlgorithm algorithm(log_, out_);
    algorithm.Init();
    FeedAll(algorithm, testing::SpherePoints(kCentre, 300, 64));
    ASSERT_EQ(algorithm.window_blocks(), 3);
    auto centre = algorithm.centre();
    // 16 points on a sphere 200 counts off, and one more to close the block.
    auto shifted = testing::SpherePoints({kCentre[0] + 200, kCentre[1], kCentre[2]}, 300, 17);
    // Seen from the fitted centre, points of the shifted sphere lie between about 100 and 500
    // counts away instead of 300, so the block cannot belong to the same sphere.
    FeedAll(algorithm, shifted);
    EXPECT_EQ(algorithm.window_blocks(), 3);
    EXPECT_EQ(algorithm.fill_points(), 0);  // dropped; the 17th was not stored
    EXPECT_EQ(algorithm.centre(), centre);
    // The rejection shows in the noise value, while the quality stays at 3 because the calibration
    // in use has not changed.
    OrientationResult o = algorithm.GetOrientation(SampleAt(centre[0], centre[1] + 300, centre[2]));
    EXPECT_GT(o.noise, 0);
    EXPECT_EQ(o.quality, 3);
}

TEST_F(CompassAlgorithmTest, repeated_rejections_restart_from_the_newest_block) {
    CompassAlgorithm algorithm(log_, out_);
    algorithm.Init();
    FeedAll(algorithm, testing::SpherePoints(kCentre, 300, 64));
    ASSERT_EQ(algorithm.level(), 3);
    auto centre = algorithm.centre();
    // Each pass of these 17 points ends with an empty block, as the test above shows, so the next
    // pass fills exactly one more and the loop count equals the number of rejected blocks.
    auto shifted = testing::SpherePoints({kCentre[0] + 200, kCentre[1], kCentre[2]}, 300, 17);
    // Ten rejected blocks in a row keep the window...
    for (int i = 0; i < 10; ++i) {
        FeedAll(algorithm, shifted);
    }
    EXPECT_EQ(algorithm.window_blocks(), 3);
    EXPECT_EQ(algorithm.level(), 3);
    // ...the eleventh starts it over from the newest good block.
    FeedAll(algorithm, shifted);
    EXPECT_EQ(algorithm.window_blocks(), 0);
    EXPECT_EQ(algorithm.fill_points(), CompassAlgorithm::kBlockPoints);
    // Starting over costs one level but leaves the centre alone, so the calibrated field does not
    // jump while new blocks are collected.
    EXPECT_EQ(algorithm.level(), 2);
    EXPECT_EQ(algorithm.centre(), centre);
}

TEST_F(CompassAlgorithmTest, an_implausible_fit_keeps_the_previous_centre) {
    CompassAlgorithm algorithm(log_, out_);
    algorithm.Init();
    // A first block with half its points at half the radius: no sphere fits.
    auto outer = testing::SpherePoints(kCentre, 300, 64);
    auto inner = testing::SpherePoints(kCentre, 150, 64);
    // Alternates 8 points at radius 300 with 8 at radius 150. Even from the true centre, a common
    // radius of 225 misses each point by 75 counts, a variance of 5625.
    std::vector<std::array<int, 3>> first;
    for (int i = 0; i < 16; ++i) {
        first.push_back(i % 2 == 0 ? outer[static_cast<size_t>(i)] : inner[static_cast<size_t>(i + 16)]);
    }
    FeedAll(algorithm, first);
    // These 16 points fill a second block, and that sets off the fit over the first.
    FeedAll(algorithm, {outer.begin() + 32, outer.begin() + 48});
    // The fit over the first block was rejected: the centre is still the
    // starting one and the window starts over from the newest block.
    EXPECT_EQ(algorithm.centre(), (std::array<int, 3> {4096, 4096, 4096}));
    EXPECT_EQ(algorithm.level(), 0);
    EXPECT_EQ(algorithm.window_blocks(), 0);
    EXPECT_EQ(algorithm.fill_points(), CompassAlgorithm::kBlockPoints);
    // Nothing learned, nothing stored.
    StoredCalibration stored;
    EXPECT_FALSE(algorithm.nvm().ReadCalibration(stored));
}

TEST_F(CompassAlgorithmTest, init_record_thresholds_apply_only_when_all_are_given) {
    struct Case {
        CalibrationThresholds thresholds;
        int expected_fill;
    };
    // A zero in one field discards the whole record, so the 100 in the second row has no effect.
    const Case cases[] = {
        {{100, 250, 300}, 1},  // 60 counts apart is now too close
        {{100, 0, 300}, 2},    // incomplete record: the built-in 15 counts hold
        {{15, 250, 300}, 2},
    };
    for (const Case& c : cases) {
        CompassAlgorithm algorithm(log_, out_);
        algorithm.Init(c.thresholds);
        // The two points are 60 counts apart on each axis, about 104 in a straight line. That a
        // threshold of 100 still refuses the second one shows that the distance is judged axis by
        // axis.
        Feed(algorithm, {4300, 4000, 4100});
        Feed(algorithm, {4360, 4060, 4160});
        EXPECT_EQ(algorithm.fill_points(), c.expected_fill);
    }
}

TEST_F(CompassAlgorithmTest, pending_points_and_steps_per_call) {
    CompassAlgorithm algorithm(log_, out_);
    algorithm.Init();
    auto points = testing::SpherePoints(kCentre, 300, 8);
    // Eight samples with no Calibrate between them: the queue stops at kMaxPending, and a single
    // Calibrate then empties it into the block.
    for (const auto& p : points) {
        algorithm.FeedSample(SampleAt(p[0], p[1], p[2]));
    }
    EXPECT_EQ(algorithm.pending(), CompassAlgorithm::kMaxPending);
    EXPECT_EQ(algorithm.Calibrate(), 2);
    EXPECT_EQ(algorithm.pending(), 0);
    EXPECT_EQ(algorithm.fill_points(), 4);
    EXPECT_EQ(algorithm.CalibrationStep(), 2);
}

TEST_F(CompassAlgorithmTest, calibration_file_is_created_owner_and_group_only) {
    // With a mask of 0 the mode seen below is exactly the one given at creation. The daemon's main
    // also clears its mask, so nothing else narrows access there. The old mask is restored before
    // the first ASSERT can leave the test.
    mode_t old_mask = ::umask(0);
    {
        CompassAlgorithm algorithm(log_, out_);
        algorithm.Init();
    }
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat(root_.Sub("data/misc/sensors/ecs_nvm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660U);
    auto defaults = CompassNvm::DefaultBlock();
    EXPECT_EQ(Nvm(), std::string(defaults.begin(), defaults.end()));
    // The comparison above only ties the file to DefaultBlock(); the literal bytes also catch a
    // change made to DefaultBlock() itself.
    const uint8_t expected_default[28] = {0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x7F,
                                          0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0x4D, 0, 0};
    EXPECT_EQ(Nvm(), std::string(reinterpret_cast<const char*>(expected_default), 28));
}

TEST_F(CompassAlgorithmTest, short_file_gets_the_default_block_full_file_is_kept) {
    // Ten bytes are too few for a block, so Init replaces them, whereas a file of full size is
    // left untouched even when its content is no calibration.
    root_.WriteFile("data/misc/sensors/ecs_nvm", std::string(10, 'x'));
    {
        CompassAlgorithm algorithm(log_, out_);
        algorithm.Init();
        EXPECT_EQ(algorithm.centre(), (std::array<int, 3> {4096, 4096, 4096}));
    }
    auto defaults = CompassNvm::DefaultBlock();
    EXPECT_EQ(Nvm(), std::string(defaults.begin(), defaults.end()));

    std::string odd(28, '\x01');
    root_.WriteFile("data/misc/sensors/ecs_nvm", odd);
    {
        CompassAlgorithm algorithm(log_, out_);
        algorithm.Init();
        // Not a calibration of ours: ignored, but left as it is.
        EXPECT_EQ(algorithm.centre(), (std::array<int, 3> {4096, 4096, 4096}));
        // The flag is byte 26, which is 1 in this filling, and it is read even though the
        // calibration in the block is not accepted.
        EXPECT_EQ(algorithm.NvmFlagSet(), 1);
    }
    EXPECT_EQ(Nvm(), odd);
}

// The calibration file is read back as it is found: a block with the right
// layout tag but a value outside the field scale is not a calibration, and
// taking its centre would put every calibrated field far off the scale.
TEST_F(CompassAlgorithmTest, stored_calibration_is_taken_only_within_the_field_scale) {
    struct Case {
        const char* name;
        int32_t words[6];  // centre x, y, z, radius, level, variance
        uint16_t tag;
        bool taken;
    };
    // Each refused row differs from the sound one in a single value, so a failure points at one
    // check. The limits themselves are accepted: 0 and 8191 for the centre, 8191 for the radius
    // and 3 for the level.
    const Case cases[] = {
        {"sound", {1000, 2000, 3000, 300, 2, 10}, 0x4D00, true},
        {"edges of the scale", {0, 8191, 4096, 8191, 3, 0}, 0x4D00, true},
        {"other layout", {1000, 2000, 3000, 300, 2, 10}, 0x4D01, false},
        {"centre below the scale", {-1, 2000, 3000, 300, 2, 10}, 0x4D00, false},
        {"centre above the scale", {1000, 8192, 3000, 300, 2, 10}, 0x4D00, false},
        {"far centre", {1000, 2000, INT32_MIN, 300, 2, 10}, 0x4D00, false},
        {"no radius", {1000, 2000, 3000, 0, 2, 10}, 0x4D00, false},
        {"radius off the scale", {1000, 2000, 3000, 8192, 2, 10}, 0x4D00, false},
        {"negative level", {1000, 2000, 3000, 300, -1, 10}, 0x4D00, false},
        {"level above 3", {1000, 2000, 3000, 300, 4, 10}, 0x4D00, false},
        {"negative variance", {1000, 2000, 3000, 300, 2, -1}, 0x4D00, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string block(CompassNvm::kBlockSize, '\0');
        // Writes the words lowest byte first, so -1 becomes four 0xFF bytes. The tag follows at
        // bytes 24 and 25, and bytes 26 and 27 stay zero, which leaves the flag clear.
        for (size_t w = 0; w < 6; ++w) {
            const auto word = static_cast<uint32_t>(c.words[w]);
            for (size_t b = 0; b < 4; ++b) {
                block[4 * w + b] = static_cast<char>(word >> (8 * b));
            }
        }
        block[24] = static_cast<char>(c.tag & 0xFF);
        block[25] = static_cast<char>(c.tag >> 8);
        root_.WriteFile("data/misc/sensors/ecs_nvm", block);
        CompassAlgorithm algorithm(log_, out_);
        algorithm.Init();
        if (c.taken) {
            EXPECT_EQ(algorithm.centre(), (std::array<int, 3> {c.words[0], c.words[1], c.words[2]}));
            EXPECT_EQ(algorithm.radius(), c.words[3]);
            EXPECT_EQ(algorithm.level(), c.words[4]);
        } else {
            EXPECT_EQ(algorithm.centre(), (std::array<int, 3> {4096, 4096, 4096}));
            EXPECT_EQ(algorithm.level(), 0);
        }
        // Shut down before the file is compared, so a write on closing would be noticed as well as
        // one during Init.
        algorithm.Shutdown();
        // Read, never repaired behind the user's back.
        EXPECT_EQ(Nvm(), block);
    }
}

TEST_F(CompassAlgorithmTest, unusable_file_falls_back_to_a_memory_block) {
    // Created after the fixture's root_, it takes over as the platform root for the rest of the
    // test.
    PlatformRootDir other;  // no data/misc/sensors here
    other.MakeDirs("data/misc");  // the log's directory is missing too
    CompassAlgorithm algorithm(log_, out_);
    algorithm.Init();
    EXPECT_FALSE(algorithm.nvm().mapped());
    EXPECT_EQ(algorithm.NvmFlagSet(), 0);
    // Defaults and flag work on the memory block just as they do on the file, so callers need not
    // know which of the two is in use.
    algorithm.SaveNvmDefaults();
    EXPECT_EQ(algorithm.NvmFlagSet(), 1);
    algorithm.NvmFlagClear();
    EXPECT_EQ(algorithm.NvmFlagSet(), 0);
    // Learning goes on without the file.
    FeedAll(algorithm, testing::SpherePoints(kCentre, 300, 40));
    EXPECT_NEAR(algorithm.centre()[0], kCentre[0], 2);
}

TEST_F(CompassAlgorithmTest, fallback_is_logged) {
    root_.MakeDirs("data/misc/sensors/ecs_nvm");  // a directory cannot be opened read-write
    CompassAlgorithm algorithm(log_, out_);
    algorithm.Init();
    EXPECT_FALSE(algorithm.nvm().mapped());
    // The logged path starts at /data, without the temporary directory in front of it.
    EXPECT_NE(root_.ReadFile("data/misc/sensors/harlind.log").find("OpenNvm: fail to open /data/misc/sensors/ecs_nvm\n"),
              std::string::npos);
}

TEST_F(CompassAlgorithmTest, save_defaults_sets_the_flag_in_the_file) {
    CompassAlgorithm algorithm(log_, out_);
    algorithm.Init();
    FeedAll(algorithm, testing::SpherePoints(kCentre, 300, 64));
    // No SyncNvm follows: the block is mapped from the file, so the bytes read back below already
    // show the change.
    algorithm.SaveNvmDefaults();
    EXPECT_EQ(algorithm.NvmFlagSet(), 1);
    std::string nvm = Nvm();
    ASSERT_EQ(nvm.size(), 28U);
    EXPECT_EQ(nvm[26], 1);
    EXPECT_EQ(static_cast<uint8_t>(nvm[0]), 0xFF);  // centre gone again
    algorithm.NvmFlagClear();
    EXPECT_EQ(Nvm()[26], 0);
}

TEST_F(CompassAlgorithmTest, accel_extremes_give_the_middle_and_ignore_knocks) {
    CompassAlgorithm algorithm(log_, out_);
    algorithm.Init();
    std::array<double, 3> middle {};
    for (int i = 0; i < 64; ++i) {
        Sample s;
        // The signs alternate while the size grows by 10 a step. On the second axis the furthest
        // readings are 10620 and -10630, with their middle at -5, well inside the tolerance of 20;
        // the offsets 500 and -300 shift the other two axes.
        int v = (i % 2 == 0 ? 1 : -1) * (10000 + i * 10);
        s.a = {static_cast<int16_t>(v + 500), static_cast<int16_t>(v), static_cast<int16_t>(v - 300)};
        middle = algorithm.AccelExtremes(s);
    }
    EXPECT_NEAR(middle[0], 500, 20);
    EXPECT_NEAR(middle[1], 0, 20);
    EXPECT_NEAR(middle[2], -300, 20);
    // If this reading counted as a new maximum, the middle of the first axis would jump from about
    // 500 to (32767 - 10130) / 2, about 11300.
    Sample knock;
    knock.a = {32767, 32767, 32767};
    auto after = algorithm.AccelExtremes(knock);
    EXPECT_NEAR(after[0], middle[0], 1e-9);
}

}  // namespace
}  // namespace harlind
