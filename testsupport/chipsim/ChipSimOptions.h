#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/chipsim/ChipSim.h"
#include "testsupport/chipsim/Multipath.h"
#include "testsupport/chipsim/SatModel.h"
#include "testsupport/chipsim/SignalLevels.h"

namespace testsupport {

// The command line of the chipsim program.
struct ChipSimOptions {
    // "tcp:HOST:PORT" side: the daemon connects as client.
    std::string listenHost;
    uint16_t listenPort = 0;
    bool listen = false;
    std::string portFile;
    // Pseudo-terminal side: its slave is linked here.
    std::string ptyLink;
    std::string navFile;
    // A broadcast GLONASS file: the chip is then the GLONASS-capable one
    // and the file's satellites, moved by whole days onto the simulated
    // day, join the sky.
    std::string glonassFile;
    // GPS time less UTC on the simulated day, for the GLONASS satellites'
    // UTC-based times, when the GPS file does not give it.
    int32_t leapSeconds = 0;
    // Receiver position, geodetic; unset means the station's surveyed one.
    bool havePos = false;
    double latDeg = 0.0, lonDeg = 0.0, heightM = 0.0;
    // Simulated time at power-on; unset means the observation file's first
    // epoch.
    bool haveStart = false;
    SimGpsTime start;
    double rate = 1.0;
    ChipFaults faults;
    // The satellites' signal levels and fades (counted from the start) and
    // the receiver clock's bias and drift (from the start on).
    SignalLevels levels;
    ReceiverClock clock;
    // A receiver driving off its position, and satellites whose clocks run
    // off what they broadcast (both counted from the start).
    ReceiverMotion motion;
    SatClockFaults satClock;
    // A signal generator's continuous tone at the antenna: its power (dBm)
    // and its offset from the L1 carrier (Hz).
    // Reflected copies of satellites' signals.
    Multipath multipath;
    bool haveTone = false;
    double toneDbm = 0.0;
    double toneOffsetHz = 0.0;
    bool verbose = false;
};

// The station's surveyed position (the observation file's approximate
// position, ECEF metres) and its first epoch: the defaults.
extern const double kChipSimStationEcef[3];
SimGpsTime ChipSimStationFirstEpoch();

constexpr const char* kChipSimUsage =
    "usage: chipsim [--listen HOST:PORT] [--port-file FILE] [--pty-link PATH] [--nav FILE]\n"
    "               [--glonass FILE [--leap-seconds N]]\n"
    "               [--pos LAT_DEG,LON_DEG,H_M] [--start GPSWEEK,TOW_S] [--rate X]\n"
    "               [--corrupt-crc PER_1000] [--drop PER_1000] [--split] [--silent]\n"
    "               [--seed N] [--cn0-offset DB] [--cn0 PRN,DBHZ]... [--fade PRN,FROM_S,TO_S]...\n"
    "               [--clock BIAS_US,DRIFT_PPB] [--cw-tone DBM,OFFSET_HZ]\n"
    "               [--echo PRN,DELAY_CHIPS,LEVEL_DB]...\n"
    "               [--move FROM_S,SPEED_MPS,HEADING_DEG[,TURN_DEG_PER_S]]\n"
    "               [--sat-clock PRN,FROM_S,BIAS_M[,RAMP_MPS]]... [-v]\n";

// False with a one-line reason in error on anything it cannot take; at
// least one of --listen and --pty-link is required.
bool ParseChipSimOptions(const std::vector<std::string>& args, ChipSimOptions* out,
                         std::string* error);

}  // namespace testsupport
