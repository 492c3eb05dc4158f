#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "harlind/CompassAlgorithm.h"
#include "harlind/DaemonClock.h"
#include "harlind/EcsLog.h"
#include "harlind/MagSensor.h"

namespace harlind {

inline constexpr const char* kControlDevicePath = "/dev/ecompass_ctrl";

// Control-device ioctls (type 'e').
inline constexpr unsigned long kEcompassIocGetDelay = 0x80186502;
inline constexpr unsigned long ECOMPASS_IOC_GET_AFLAG = 0x80026511;
inline constexpr unsigned long ECOMPASS_IOC_GET_MFLAG = 0x80026513;
inline constexpr unsigned long ECOMPASS_IOC_GET_OFLAG = 0x80026515;
inline constexpr unsigned long ECOMPASS_IOC_GET_ACCEL = 0x80066531;
inline constexpr unsigned long ECOMPASS_IOC_SET_YPR = 0x40206530;

// Active state bits.
inline constexpr int kAccelActive = 1;
inline constexpr int kFieldActive = 2;
inline constexpr int kOrientationActive = 4;

inline constexpr int kAccelCountsPerG = 1024;
inline constexpr int64_t kDefaultPeriodMs = 100;
inline constexpr int kLoopsPerSync = 1500;
inline constexpr double kVersion = 4.21;

struct DelayRecord {
    int64_t delay_ms[3] = {0, 0, 0};
};
static_assert(sizeof(DelayRecord) == 24);

// What the daemon hands the driver each loop.
struct YprRecord {
    int32_t field[3] = {0, 0, 0};
    int32_t field_status = 0;
    int32_t yaw = 0;
    int32_t pitch = 0;
    int32_t roll = 0;
    int32_t orientation_status = 0;
};
static_assert(sizeof(YprRecord) == 32);

// The loop's period from the driver's delay record, in milliseconds.
int64_t LoopPeriodMs(const DelayRecord& delay);
// What is left of the period after `elapsed_micros` of work, or the minimum
// sleep when the work took the whole period; a period too long to count in
// microseconds sleeps as long as a count can say.
int64_t RemainingSleepMicros(int64_t period_ms, int64_t elapsed_micros);

// The e-compass daemon: polls the accelerometer (through the control device)
// and the magnetometer, runs the compass algorithm and hands the driver the
// calibrated field and the orientation.
class EcompassDaemon {
  public:
    // `out` receives the per-loop values (standard output in the program).
    EcompassDaemon(DaemonClock& clock, EcsLog& log, std::FILE* out);
    ~EcompassDaemon();
    EcompassDaemon(const EcompassDaemon&) = delete;
    EcompassDaemon& operator=(const EcompassDaemon&) = delete;

    // Opens both devices; -1 (logged) when either cannot be opened.
    int Start();
    // One pass of the loop, including its closing sleep.
    void RunOnce();
    // Loops until `*stop` becomes non-zero.
    void Run(const volatile std::sig_atomic_t* stop);
    // Writes the calibration back, as on a stop signal.
    void SyncCalibration() { algorithm_.SyncNvm(); }

    int active() const { return active_; }
    int64_t period_ms() const { return period_ms_; }
    const YprRecord& ypr() const { return ypr_; }
    const CompassAlgorithm& algorithm() const { return algorithm_; }

  private:
    // Reads the three flags into an active state.
    int ReadActiveState();
    // Steps 5 and 6 of a pass once the accelerometer read worked.
    void ProcessSample(const Vec3& accel_g);

    DaemonClock& clock_;
    EcsLog& log_;
    std::FILE* out_;
    CompassAlgorithm algorithm_;
    MagSensor mag_;
    int ctrl_fd_ = -1;
    int active_ = 0;
    int64_t period_ms_ = kDefaultPeriodMs;
    int loops_ = 0;
    YprRecord ypr_;
};

}  // namespace harlind
