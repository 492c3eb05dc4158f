/*
 * Fits a sphere to spread-out field points and subtracts its centre from later samples to give
 * field and heading. FeedSample queues points and Calibrate moves them, newest first, into blocks
 * of 16: up to three blocks form the fit window, and the block after them is the one being filled.
 * Filling a block triggers a fit of the blocks before it, and a good fit updates the centre and is
 * written to the NVM block. Init has to run first, because calibration steps do nothing until it
 * has set the state.
 */
#include "harlind/CompassAlgorithm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "harlind/SphereFit.h"

namespace harlind {
namespace {

constexpr int kLibraryVersion = 0x0100;
constexpr int kAutoCalibration = 1;
constexpr int kExtentMinStart = 8192;
constexpr int kExtentMaxStart = 0;
constexpr double kExtremeSpacings = 20;

double Distance(const FieldPoint& p, const std::array<int, 3>& c) {
    double dx = p.x - c[0];
    double dy = p.y - c[1];
    double dz = p.z - c[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

CompassAlgorithm::CompassAlgorithm(EcsLog& log, std::FILE* out) : out_(out), nvm_(log) {
    ResetExtents();
}

// Every call clears the acceleration extremes, reopens the NVM and prints the banner. Only the
// first call sets thresholds and resets the calibration; later calls ignore `thresholds` and keep
// what has been learned.
int CompassAlgorithm::Init(const std::optional<CalibrationThresholds>& thresholds) {
    extremes_ = {};
    OpenNvm();

    time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    std::fprintf(out_, "Algorithm Library Info:\n");
    std::fprintf(out_, "Build date: %02x-%02x-%02x, %02x:%02x:%02x\n", local.tm_year - 100,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::fprintf(out_, "NVM block size: %d\n", static_cast<int>(CompassNvm::kLibraryBytes));
    std::fprintf(out_, "Version: %04x\n", kLibraryVersion);
    std::fprintf(out_, "Auto-Calibration: %d\n", kAutoCalibration);

    if (!library_ready_) {
        thresholds_ = CalibrationThresholds {};
        if (thresholds && thresholds->min_spacing != 0 && thresholds->max_variance != 0 &&
            thresholds->max_residual != 0) {
            thresholds_ = *thresholds;
        }
        centre_ = {kFieldZeroCounts, kFieldZeroCounts, kFieldZeroCounts};
        window_blocks_ = fill_points_ = total_points_ = pending_count_ = 0;
        radius_ = variance_ = last_residual_ = 0;
        rejections_ = level_ = 0;
        ResetExtents();
        smoother_.Reset();
        // What an earlier run learned is the starting point; the window
        // itself starts empty.
        StoredCalibration stored;
        // Needs the OpenNvm call above. If the stored block is refused, the centre stays at
        // kFieldZeroCounts on each axis and the radius at 0.
        if (nvm_.ReadCalibration(stored)) {
            centre_ = stored.centre;
            radius_ = stored.radius;
            variance_ = stored.variance;
            level_ = stored.level;
        }
        state_ = kAutoCalibration != 0 ? kAutoCalibrating : kInitialised;
        library_ready_ = true;
    }
    const int result = 0;
    std::fprintf(out_, "CompassLib init result: %d\n", result);
    std::fflush(out_);
    return result;
}

void CompassAlgorithm::LoadNvm() {
    if (!nvm_.mapped()) {
        OpenNvm();
    }
}

// Sync has to come before Release, since it does nothing once the mapping is gone.
void CompassAlgorithm::Shutdown() {
    nvm_.Sync();
    nvm_.Release();
}

void CompassAlgorithm::OpenNvm() { nvm_.Open(); }

// Holds at most four points. A further sample is dropped, not swapped for an older one, until a
// calibration step takes a point out.
void CompassAlgorithm::FeedSample(const Sample& sample) {
    if (pending_count_ >= kMaxPending) {
        return;
    }
    pending_[pending_count_++] = FieldPointOf(sample);
}

// Runs steps while they report 3, that is, while points are still pending. Five steps are enough
// to empty the queue of four: a full queue gives 3, 3, 3, 2. In the other states a single step
// just returns its status code.
int CompassAlgorithm::Calibrate() {
    if (state_ != kAutoCalibrating) {
        return CalibrationStep();
    }
    int result = 2;
    for (int step = 0; step < kStepsPerCall; ++step) {
        result = CalibrationStep();
        if (result != 3) {
            break;
        }
    }
    return result;
}

// The start values are reversed, minimum 8192 and maximum 0, so that the first point within that
// range replaces both and the span starts at 0.
void CompassAlgorithm::ResetExtents() {
    min_.fill(kExtentMinStart);
    max_.fill(kExtentMaxStart);
}

// Afterwards the carried block sits in slot 0 as a full block that is not yet part of the window;
// the next pass through CalibrationStep's full-block branch promotes it. With no full block at
// hand, everything starts empty.
void CompassAlgorithm::RestartFromNewest() {
    // Only a block of 16 real points may be carried over: promoting a partly
    // filled one would feed stale slots into the next fit.
    int source = -1;
    if (fill_points_ == kBlockPoints) {
        source = window_blocks_;
    } else if (window_blocks_ > 0) {
        source = window_blocks_ - 1;
    }
    if (source < 0) {
        window_blocks_ = fill_points_ = total_points_ = 0;
        return;
    }
    blocks_[0] = blocks_[static_cast<size_t>(source)];
    window_blocks_ = 0;
    fill_points_ = kBlockPoints;
    total_points_ = kBlockPoints;
}

// A point counts as close only if it is within the spacing on all three axes at once. With a
// spacing of 15, an offset of (14, 14, 14) is refused while (15, 0, 0) is accepted. This also
// refuses duplicates, so a device at rest does not fill blocks with one spot.
bool CompassAlgorithm::CloseToStored(const FieldPoint& p) const {
    const int spacing = thresholds_.min_spacing;
    auto close = [&](const FieldPoint& q) {
        return std::abs(p.x - q.x) < spacing && std::abs(p.y - q.y) < spacing &&
               std::abs(p.z - q.z) < spacing;
    };
    for (int b = 0; b <= window_blocks_; ++b) {
        // Window blocks are full; the block being filled is valid only up to fill_points_, and
        // slots beyond that may hold old points.
        const int count = b < window_blocks_ ? kBlockPoints : fill_points_;
        for (int i = 0; i < count; ++i) {
            if (close(blocks_[static_cast<size_t>(b)][static_cast<size_t>(i)])) {
                return true;
            }
        }
    }
    return false;
}

// Called when a block has just been filled. That block is left out of the fit, so the first block
// gives level 0 and no fit, the second a fit over 16 points, and the fourth one over 48.
void CompassAlgorithm::FitWindow() {
    level_ = window_blocks_;
    if (window_blocks_ == 0) {
        return;
    }
    std::vector<FieldPoint> points;
    points.reserve(static_cast<size_t>(window_blocks_) * kBlockPoints);
    for (int b = 0; b < window_blocks_; ++b) {
        points.insert(points.end(), blocks_[static_cast<size_t>(b)].begin(),
                      blocks_[static_cast<size_t>(b)].end());
    }
    SphereFitResult fit = FitSphere(points);
    if (!fit.ok || fit.variance >= thresholds_.max_variance) {
        // An implausible fit keeps the centre the last good one gave.
        RestartFromNewest();
        level_ = std::max(0, level_ - 1);
        rejections_ = 0;
        return;
    }
    centre_ = fit.centre;
    radius_ = fit.radius;
    variance_ = fit.variance;
    StoredCalibration stored;
    stored.centre = centre_;
    // The stored words are integers: the radius is rounded and the variance truncated, so 412.6 is
    // kept as 413 and 37.9 as 37.
    stored.radius = static_cast<int32_t>(radius_ + 0.5);
    stored.level = level_;
    stored.variance = static_cast<int32_t>(variance_);
    nvm_.WriteCalibration(stored);
}

int CompassAlgorithm::CalibrationStep() {
    if (state_ == kNotInitialised) {
        return 0;
    }
    if (state_ == kInitialised) {
        return 1;
    }
    if (pending_count_ == 0) {
        return 2;
    }
    // Takes the newest point first. The point is used up whatever happens to it below.
    const FieldPoint p = pending_[static_cast<size_t>(--pending_count_)];
    auto report = [this] { return pending_count_ > 0 ? 3 : 2; };

    const int coordinates[3] = {p.x, p.y, p.z};
    bool too_wide = false;
    for (size_t axis = 0; axis < 3; ++axis) {
        min_[axis] = std::min(min_[axis], coordinates[axis]);
        max_[axis] = std::max(max_[axis], coordinates[axis]);
        // The extents cover the points seen since the last reset, including those later refused as
        // too close. A span above 1600 counts on one axis is enough to restart the window.
        too_wide = too_wide || max_[axis] - min_[axis] > kMaxSpan;
    }
    if (too_wide) {
        RestartFromNewest();
        level_ = 0;
        ResetExtents();
    }

    // A block filled by an earlier step is dealt with here, before p is stored. This must come
    // first: with fill_points_ still at 16, the store below would write past the end of the block.
    if (fill_points_ == kBlockPoints) {
        if (window_blocks_ == kWindowBlocks) {
            const Block& block = blocks_[kWindowBlocks];
            double sum = 0;
            for (const FieldPoint& q : block) {
                // The residual is the mean squared distance of the block's points from the
                // sphere's surface. With the default limit of 300, points all 17 counts off (289)
                // pass and points 18 off (324) are rejected.
                double d = Distance(q, centre_) - radius_;
                sum += d * d;
            }
            last_residual_ = sum / kBlockPoints;
            if (last_residual_ > thresholds_.max_residual) {
                // Clearing the fill count first makes RestartFromNewest carry over the last window
                // block instead of the rejected one. The restart comes at the 11th rejection in a
                // row, as an accepted block sets the count back to 0.
                fill_points_ = 0;
                total_points_ -= kBlockPoints;
                if (++rejections_ > kMaxRejections) {
                    RestartFromNewest();
                    level_ = std::max(0, level_ - 1);
                    rejections_ = 0;
                }
                return report();
            }
            rejections_ = 0;
            // Slides the window: the oldest block drops out, the accepted one becomes the third,
            // and the last slot is free to fill again.
            for (int b = 1; b <= kWindowBlocks; ++b) {
                blocks_[static_cast<size_t>(b - 1)] = blocks_[static_cast<size_t>(b)];
            }
            total_points_ -= kBlockPoints;
        } else {
            ++window_blocks_;
            level_ = window_blocks_ == kWindowBlocks ? 3 : 2;
        }
        fill_points_ = 0;
    }

    if (CloseToStored(p)) {
        return report();
    }
    blocks_[static_cast<size_t>(window_blocks_)][static_cast<size_t>(fill_points_++)] = p;
    ++total_points_;
    if (fill_points_ == kBlockPoints) {
        FitWindow();
    }
    return report();
}

Vec3 CompassAlgorithm::GetCalibratedField(const Sample& sample) const {
    FieldPoint p = FieldPointOf(sample);
    return {static_cast<double>(p.x - centre_[0]) / kFieldCountsPerGauss,
            static_cast<double>(p.y - centre_[1]) / kFieldCountsPerGauss,
            static_cast<double>(p.z - centre_[2]) / kFieldCountsPerGauss};
}

// Each call adds a heading to the smoother, so the yaw depends on earlier calls as well as on this
// sample.
OrientationResult CompassAlgorithm::GetOrientation(const Sample& sample) {
    FieldPoint p = FieldPointOf(sample);
    Vec3 field {static_cast<double>(p.x - centre_[0]), static_cast<double>(p.y - centre_[1]),
                static_cast<double>(p.z - centre_[2])};
    // Acceleration x and y are exchanged and negated, z keeps its sign, and raw counts are divided
    // by 32768.
    Vec3 gravity {-sample.a[1] / 32768.0, -sample.a[0] / 32768.0, sample.a[2] / 32768.0};
    TiltAngles tilt = ComputeTilt(gravity);
    double heading = smoother_.Add(TiltCompensatedHeading(field, tilt));

    OrientationResult result;
    result.angles = DriverAngles(heading, tilt, sample.a[0], sample.a[2]);
    result.quality = std::clamp(level_, 0, 3);
    // The division is truncated to whole multiples of the limit: with a limit of 300, a residual
    // of 299 gives 0 and 900 gives 3.
    result.noise = std::min(100, static_cast<int>(last_residual_ / thresholds_.max_residual));

    std::fprintf(out_,
                 "Acc:\t%2.3f\t%2.3f\t%2.3f\nMag:\t%2.3f\t%2.3f\t%2.3f\nOrientation: R:%2.1f\t\tP:%2.1f\t\tY:%3.2f\n"
                 "Quality:%1d\tNoise:%02d\n",
                 gravity.x, gravity.y, gravity.z, field.x / kFieldCountsPerGauss,
                 field.y / kFieldCountsPerGauss, field.z / kFieldCountsPerGauss,
                 result.angles.roll * 360.0 / 65536.0, result.angles.pitch * 360.0 / 65536.0,
                 result.angles.yaw * 360.0 / 65536.0, result.quality, result.noise);
    return result;
}

// Keeps the 16 largest and 16 smallest readings per axis since Init and returns the midpoint
// between the averages of the two lists.
std::array<double, 3> CompassAlgorithm::AccelExtremes(const Sample& sample) {
    std::array<double, 3> middle {};
    for (size_t axis = 0; axis < 3; ++axis) {
        AxisExtremes& e = extremes_[axis];
        const int v = sample.a[axis];
        // largest: descending; smallest: ascending.
        auto take = [&](std::array<int, kExtremes>& list, int& count, bool larger) {
            auto beyond = [&](int a, int b) { return larger ? a > b : a < b; };
            if (count == kExtremes) {
                if (!beyond(v, list[kExtremes - 1])) {
                    return;
                }
                // The mean gap between neighbours in the full list sets the scale for outliers. A
                // list running from 1150 down to 1000 has a gap of 10, so 1350 is ignored and 1349
                // is taken. The floor of 1 keeps a list of equal values from refusing every new
                // extreme.
                double spacing = std::fabs(static_cast<double>(list[0] - list[kExtremes - 1])) / (kExtremes - 1);
                spacing = std::max(spacing, 1.0);
                if (beyond(v, list[0]) && std::fabs(static_cast<double>(v - list[0])) >= kExtremeSpacings * spacing) {
                    return;  // a knock, not an extreme of the motion
                }
                // Gives up the weakest entry; the insertion below then shifts entries along until
                // v is in order.
                count = kExtremes - 1;
            }
            int i = count++;
            while (i > 0 && beyond(v, list[static_cast<size_t>(i - 1)])) {
                list[static_cast<size_t>(i)] = list[static_cast<size_t>(i - 1)];
                --i;
            }
            list[static_cast<size_t>(i)] = v;
        };
        take(e.largest, e.count_largest, true);
        take(e.smallest, e.count_smallest, false);
        double high = 0;
        double low = 0;
        for (int i = 0; i < e.count_largest; ++i) {
            high += e.largest[static_cast<size_t>(i)];
        }
        for (int i = 0; i < e.count_smallest; ++i) {
            low += e.smallest[static_cast<size_t>(i)];
        }
        high /= std::max(1, e.count_largest);
        low /= std::max(1, e.count_smallest);
        middle[axis] = (high + low) / 2.0;
    }
    return middle;
}

}  // namespace harlind
