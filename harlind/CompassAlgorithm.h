#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "harlind/CompassNvm.h"
#include "harlind/CompassTypes.h"
#include "harlind/EcsLog.h"
#include "harlind/Orientation.h"

namespace harlind {

// Limits that decide which field points and fits the calibration accepts.
struct CalibrationThresholds {
    int min_spacing = 15;        // counts, on every axis
    double max_variance = 250;   // of the point distances after a fit
    double max_residual = 300;   // of a new block against the current fit
};

struct OrientationResult {
    Angles16 angles;
    int quality = 0;  // 0..3
    int noise = 0;    // 0..100
};

// The compass algorithm: learns the magnetometer's hard-iron offset from
// well-spread field points and gives calibrated field and orientation.
// Its entries are the daemon's algorithm table, in that order.
class CompassAlgorithm {
public:
    enum State : int { kNotInitialised = 0, kInitialised = 1, kAutoCalibrating = 2 };
    static constexpr int kBlocks = 4;
    static constexpr int kBlockPoints = 16;
    static constexpr int kWindowBlocks = 3;
    static constexpr int kMaxPending = 4;
    static constexpr int kMaxSpan = 1600;
    static constexpr int kMaxRejections = 10;
    static constexpr int kStepsPerCall = 5;

    // `out` receives the library's printed lines (standard output in the
    // daemon).
    CompassAlgorithm(EcsLog& log, std::FILE* out);

    // `thresholds` replaces the built-in limits when all three are non-zero.
    int Init(const std::optional<CalibrationThresholds>& thresholds = std::nullopt);
    void LoadNvm();
    void Shutdown();
    void Nop() {}
    uint8_t NvmFlagSet() const { return nvm_.Flag(); }
    void NvmFlagClear() { nvm_.SetFlag(0); }
    void OpenNvm();
    void SyncNvm() { nvm_.Sync(); }
    void SaveNvmDefaults() { nvm_.SaveDefaults(); }
    void FeedSample(const Sample& sample);
    int Calibrate();
    Vec3 GetCalibratedField(const Sample& sample) const;
    OrientationResult GetOrientation(const Sample& sample);
    std::array<double, 3> AccelExtremes(const Sample& sample);

    // One calibration step on the newest pending point: 0 before Init,
    // 1 without auto-calibration, 3 when points are still pending, else 2.
    int CalibrationStep();

    int state() const { return state_; }
    std::array<int, 3> centre() const { return centre_; }
    int level() const { return level_; }
    double radius() const { return radius_; }
    double variance() const { return variance_; }
    int window_blocks() const { return window_blocks_; }
    int fill_points() const { return fill_points_; }
    int pending() const { return pending_count_; }
    const CompassNvm& nvm() const { return nvm_; }

private:
    using Block = std::array<FieldPoint, kBlockPoints>;

    void ResetExtents();
    // Starts the window over from the newest block of 16 points.
    void RestartFromNewest();
    bool CloseToStored(const FieldPoint& p) const;
    void FitWindow();

    std::FILE* out_;
    CompassNvm nvm_;
    bool library_ready_ = false;
    int state_ = kNotInitialised;
    CalibrationThresholds thresholds_;

    std::array<int, 3> centre_ {kFieldZeroCounts, kFieldZeroCounts, kFieldZeroCounts};
    std::array<Block, kBlocks> blocks_ {};
    int window_blocks_ = 0;
    int fill_points_ = 0;
    int total_points_ = 0;
    std::array<FieldPoint, kMaxPending> pending_ {};
    int pending_count_ = 0;
    std::array<int, 3> min_ {};
    std::array<int, 3> max_ {};
    double radius_ = 0;
    double variance_ = 0;
    double last_residual_ = 0;
    int rejections_ = 0;
    int level_ = 0;

    HeadingSmoother smoother_;

    static constexpr int kExtremes = 16;
    struct AxisExtremes {
        std::array<int, kExtremes> largest {};
        std::array<int, kExtremes> smallest {};
        int count_largest = 0;
        int count_smallest = 0;
    };
    std::array<AxisExtremes, 3> extremes_ {};
};

}  // namespace harlind
