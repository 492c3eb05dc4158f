/*
 * Runs the compass loop between the control device, the magnetometer and the algorithm. Start has
 * to succeed before the loop runs, since it opens the descriptors the passes use. A pass reads the
 * delay and the active flags, starts or stops the algorithm when the state changes between idle
 * and active, and turns one accelerometer reading, with a field reading if wanted, into the record
 * sent to the driver. That record, the active state and the loop count carry over from pass to
 * pass.
 */
#include "harlind/EcompassDaemon.h"

#include <fcntl.h>

#include <limits>

#include "harlind/AxisLayout.h"
#include "harlind/Orientation.h"
#include "platform/devshim/DeviceIo.h"

namespace harlind {
namespace {

constexpr int64_t kTransitionWaitMicros = 1000;
constexpr int64_t kMinimumSleepMicros = 1000;

struct FlagRequest {
    unsigned long code;
    int bit;
    const char* error;
};

constexpr FlagRequest kFlagRequests[] = {
    {ECOMPASS_IOC_GET_AFLAG, kAccelActive, "ioctl(fd, ECOMPASS_IOC_GET_AFLAG, &flags) error\n"},
    {ECOMPASS_IOC_GET_MFLAG, kFieldActive, "ioctl(fd, ECOMPASS_IOC_GET_MFLAG, &flags) error\n"},
    {ECOMPASS_IOC_GET_OFLAG, kOrientationActive,
     "ioctl(fd, ECOMPASS_IOC_GET_OFLAG, &flags) error\n"},
};

}  // namespace

// Entry 0 wins over entry 2, and entry 1 is not consulted: {0, 50, 20} gives 20, {0, 50, 0} the
// default 100.
int64_t LoopPeriodMs(const DelayRecord& delay) {
    int64_t period = kDefaultPeriodMs;
    if (delay.delay_ms[0] > 0) {
        period = delay.delay_ms[0];
    } else if (delay.delay_ms[2] > 0) {
        period = delay.delay_ms[2];
    }
    return period;
}

// The period is capped before it is multiplied, so a huge one cannot overflow. A 100 ms period
// with 30000 us of work leaves 70000; with 100000 us or more of work the result is the 1000 us
// minimum.
int64_t RemainingSleepMicros(int64_t period_ms, int64_t elapsed_micros) {
    constexpr int64_t kLongest = std::numeric_limits<int64_t>::max();
    const int64_t period_micros = period_ms > kLongest / 1000 ? kLongest : period_ms * 1000;
    // Negative elapsed time counts as none; subtracting it from a capped period would overflow.
    if (elapsed_micros < 0) {
        elapsed_micros = 0;
    }
    const int64_t remaining = period_micros - elapsed_micros;
    return remaining > 0 ? remaining : kMinimumSleepMicros;
}

EcompassDaemon::EcompassDaemon(DaemonClock& clock, EcsLog& log, std::FILE* out)
    : clock_(clock), log_(log), out_(out), algorithm_(log, out), mag_(clock, log) {}

EcompassDaemon::~EcompassDaemon() {
    mag_.Close();
    if (ctrl_fd_ >= 0) {
        platform::DeviceClose(ctrl_fd_);
    }
}

// If the magnetometer fails to open, the control descriptor stays open until the destructor closes
// it.
int EcompassDaemon::Start() {
    ctrl_fd_ = platform::DeviceOpen(kControlDevicePath, O_RDWR);
    log_.Print("ecs_ctrl fd: %d\n", ctrl_fd_);
    if (ctrl_fd_ < 0) {
        log_.Print("ecs_ctrl open failed\n");
        return -1;
    }
    mag_.Init();
    if (mag_.Open() < 0) {
        log_.Print("open mag dev failed\n");
        return -1;
    }
    return 0;
}

// The stop flag is tested between passes, so a pass under way still finishes its work and reaches
// its closing sleep.
void EcompassDaemon::Run(const volatile std::sig_atomic_t* stop) {
    while (*stop == 0) {
        RunOnce();
    }
}

// A flag that cannot be read counts as off, and the others are still asked for. Accelerometer and
// orientation together give 1 | 4 = 5.
int EcompassDaemon::ReadActiveState() {
    int active = 0;
    for (const FlagRequest& request : kFlagRequests) {
        int16_t flag = 0;
        if (platform::DeviceIoctl(ctrl_fd_, request.code, &flag) < 0) {
            log_.Print("%s", request.error);
            continue;
        }
        if (flag != 0) {
            active |= request.bit;
        }
    }
    return active;
}

void EcompassDaemon::RunOnce() {
    const int64_t start = clock_.NowMicros();
    DelayRecord delay;
    if (platform::DeviceIoctl(ctrl_fd_, kEcompassIocGetDelay, &delay) < 0) {
        log_.Print("XXXXXXX:ecompass_delay error\n");
        // Whatever the failed call left in the record is dropped; zeros make LoopPeriodMs choose
        // the default.
        delay = DelayRecord{};
    }
    period_ms_ = LoopPeriodMs(delay);

    const int previous = active_;
    active_ = ReadActiveState();
    bool work = active_ != 0;
    // Only the step between zero and non-zero counts: going from 1 to 6 keeps the algorithm
    // running without a new Init.
    if (previous == 0 && active_ != 0) {
        algorithm_.Init();
        algorithm_.LoadNvm();
        clock_.SleepMicros(kTransitionWaitMicros);
    } else if (previous != 0 && active_ == 0) {
        algorithm_.Shutdown();
        clock_.SleepMicros(kTransitionWaitMicros);
    }

    if (work) {
        int16_t raw[3] = {0, 0, 0};
        if (platform::DeviceIoctl(ctrl_fd_, ECOMPASS_IOC_GET_ACCEL, raw) < 0) {
            log_.Print("ioctl(fd_ctrl,ECOMPASS_IOC_GET_ACCEL,raw.acc) get raw acc data erorr\n");
        } else {
            Vec3 accel{static_cast<double>(raw[0]) / kAccelCountsPerG,
                       static_cast<double>(raw[1]) / kAccelCountsPerG,
                       static_cast<double>(raw[2]) / kAccelCountsPerG};
            ProcessSample(ApplyAxisLayout(AxisFamily::kFirst, kAccelLayout, accel));
        }
        // Counts active passes, including those whose accelerometer read failed. At the default
        // period 1500 passes take about 150 s when the work fits the period.
        if (++loops_ >= kLoopsPerSync) {
            algorithm_.SyncNvm();
            loops_ = 0;
        }
    }

    if (algorithm_.NvmFlagSet() != 0) {
        algorithm_.NvmFlagClear();
    }

    // The transition wait and the magnetometer's waits count as work, so a pass with a pulse pair
    // outlasts the default period and ends in the minimum sleep.
    clock_.SleepMicros(RemainingSleepMicros(period_ms_, clock_.NowMicros() - start));
}

// With only the accelerometer active, the magnetometer is left alone and the record goes out with
// the values of the last field pass. A failed magnetometer read sends and prints nothing.
void EcompassDaemon::ProcessSample(const Vec3& accel_g) {
    if ((active_ & (kFieldActive | kOrientationActive)) != 0) {
        std::array<int32_t, 3> counts{};
        if (mag_.Read(counts) < 0) {
            return;
        }
        // Counts become gauss: 4608 gives (4608 - 4096) / 512 = 1.
        const auto offsets = mag_.Offsets();
        const auto sensitivities = mag_.Sensitivities();
        // The driver's counts may lie anywhere in 32 bits; the difference is
        // taken where it cannot overflow.
        Vec3 field{(static_cast<double>(counts[0]) - offsets[0]) / sensitivities[0],
                   (static_cast<double>(counts[1]) - offsets[1]) / sensitivities[1],
                   (static_cast<double>(counts[2]) - offsets[2]) / sensitivities[2]};
        field = ApplyAxisLayout(AxisFamily::kFirst, kMagLayout, field);
        const Sample sample = MakeSample(accel_g, field);

        const Vec3 calibrated = algorithm_.GetCalibratedField(sample);
        ypr_.field[0] = DriverFieldUnits(calibrated.x);
        ypr_.field[1] = DriverFieldUnits(calibrated.y);
        ypr_.field[2] = DriverFieldUnits(calibrated.z);
        ypr_.field_status = 3;

        // The calibrated field above was taken before this sample is fed in; the orientation is
        // asked for after Calibrate has run.
        algorithm_.FeedSample(sample);
        algorithm_.Calibrate();
        const OrientationResult orientation = algorithm_.GetOrientation(sample);
        ypr_.yaw = DriverAngleUnits(orientation.angles.yaw);
        ypr_.pitch = DriverAngleUnits(orientation.angles.pitch);
        ypr_.roll = DriverAngleUnits(orientation.angles.roll);
        ypr_.orientation_status = orientation.quality;
    }
    if (platform::DeviceIoctl(ctrl_fd_, ECOMPASS_IOC_SET_YPR, &ypr_) < 0) {
        log_.Print("Set YPR error\n");
    }
    std::fprintf(out_, "YPR: %d %d %d %d %d %d %d %d\n", ypr_.field[0], ypr_.field[1],
                 ypr_.field[2], ypr_.field_status, ypr_.yaw, ypr_.pitch, ypr_.roll,
                 ypr_.orientation_status);
    // Flushed on each pass so that a reader on a pipe sees the line without waiting for the buffer
    // to fill.
    std::fflush(out_);
}

}  // namespace harlind
