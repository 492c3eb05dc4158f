// Times to first fix of the receiver's starts, end to end: the chip
// simulator, lxgps and its log daemon under a temporary platform root, as
// the scenario tests run them. Each run is one simulated sky (its seed sets
// the chip's switch-on time of day, so each run sees other satellites at
// other places) and goes through every kind of start in turn:
//   cold               nothing known (position, navigation data and time ignored)
//   hot                a new request after the cold start's fix, same daemon
//   hot_after_restart  the daemon restarted with its NV store, the chip kept
//   warm               time, position and almanac kept, the ephemerides
//                      ignored; the almanac is what the receiver kept of a
//                      cold periodic session that ran on after its fix
// and prints, per kind, the median and the worst time to first fix in
// simulated seconds (the engine's own figure of its fix report) beside the
// target, and the largest distance of a fix from the simulated position.
// A benchmark program, not a test: nothing is asserted.
//
// Usage: receiver_start_bench [--runs N] [--rate X] [--first-seed S]
//                             [--keep-logs DIR [--log-facilities LIST]]
// --keep-logs writes each seed's engine log, daemon and simulator output
// under DIR (seed-N.engine.log, seed-N.lxgps.stderr, seed-N.chipsim.stderr)
// for reading where a start's time went; --log-facilities adds the engine's
// debug lines of those facilities (as the configuration names them, e.g.
// LOG_DEV_NAV,LOG_DEV_KALMAN) to its log. Debug lines slow the daemon.

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/ReceiverRig.h"
#include "testsupport/TempDir.h"

namespace {

using testsupport::FixResult;
using testsupport::ReceiverRig;
using testsupport::StartKind;

constexpr int kRequestTimeoutS = 120;
// Seconds of the simulated day between the switch-on times of two seeds:
// half an hour and 7 s. A whole number of 30 s frames would switch every
// seed on at the same point of the navigation message, where a user's start
// falls anywhere in it; 7 s steps put the seeds at frame phases 0, 7, 14,
// 21, 28, 5, ... s, in other subframes and at other places in a word.
constexpr int kSeedSpacingS = 1807;
// Simulated seconds a periodic session keeps fixing before the warm start:
// long enough for the satellites it tracks to send their ephemerides twice,
// which the receiver then keeps as their almanac. Each seed keeps on 7 s
// longer than the last (modulo a frame), so that its warm request, too,
// begins at another point of the navigation message: the cold fix before it
// comes at the end of a subframe 3 on every sky.
constexpr int kKeepFixingS = 70;
constexpr int kKeepFixingStepS = 7;
constexpr int kFrameS = 30;

struct Kind {
    const char* name;
    double targetS;
    std::vector<double> ttffS;
    double worstErrorM = 0.0;
    int missed = 0;
};

void Record(Kind* kind, const FixResult& fix) {
    if (!fix.fixed) {
        ++kind->missed;
        return;
    }
    kind->ttffS.push_back(fix.ttffS);
    kind->worstErrorM = std::max(kind->worstErrorM, fix.errorM);
}

// The rig's root is removed with it, so what a reader of the timeline
// needs is written out before.
void KeepLogs(const std::string& dir, int seed, const std::string& root, const ReceiverRig& rig) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const std::string prefix = dir + "/seed-" + std::to_string(seed);
    std::ofstream(prefix + ".engine.log") << rig.EngineLog();
    for (const char* name : {"lxgps.stderr", "chipsim.stderr"}) {
        std::filesystem::copy_file(root + "/" + name, prefix + "." + name,
                                   std::filesystem::copy_options::overwrite_existing, error);
    }
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    double rate = 10.0;
    int firstSeed = 1;
    std::string keepLogs;
    std::string logFacilities;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--runs") == 0 && hasValue) {
            runs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--rate") == 0 && hasValue) {
            rate = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--first-seed") == 0 && hasValue) {
            firstSeed = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--keep-logs") == 0 && hasValue) {
            keepLogs = argv[++i];
        } else if (std::strcmp(argv[i], "--log-facilities") == 0 && hasValue) {
            logFacilities = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: receiver_start_bench [--runs N] [--rate X] [--first-seed S] "
                         "[--keep-logs DIR [--log-facilities LIST]]\n");
            return 2;
        }
    }
    if (runs < 1 || rate <= 0.0) {
        std::fprintf(stderr, "receiver_start_bench: --runs and --rate must be positive\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const testsupport::ReceiverPrograms programs{LXGPS_PATH, SATLOGD_PATH, CHIPSIM_PATH,
                                                 GPSD_SAMPLE_CONFIG};
    Kind kinds[] = {
        {"cold", 36.0, {}}, {"hot", 2.0, {}}, {"hot_after_restart", 3.0, {}}, {"warm", 30.0, {}}};
    Kind& cold = kinds[0];
    Kind& hot = kinds[1];
    Kind& restarted = kinds[2];
    Kind& warm = kinds[3];
    for (int run = 0; run < runs; ++run) {
        const int seed = firstSeed + run;
        testsupport::PlatformRootDir root;
        ReceiverRig rig(programs, root.path());
        struct Keeper {
            const std::string& dir;
            int seed;
            const std::string& root;
            const ReceiverRig& rig;
            ~Keeper() {
                if (!dir.empty()) {
                    KeepLogs(dir, seed, root, rig);
                }
            }
        } keeper{keepLogs, seed, root.path(), rig};
        const std::string seedText = std::to_string(seed);
        if (!logFacilities.empty() &&
            (!rig.EditConfig("LogPriMask=\"LOG_INFO\"", "LogPriMask=\"LOG_DEBUG\"") ||
             !rig.EditConfig("HalLogLevel=\"LOG_INFO\"", "HalLogLevel=\"LOG_DEBUG\"") ||
             !rig.EditConfig("LogFacMask=\"LOG_LXLAPI,LOG_NMEA,LOG_SENS\"",
                             "LogFacMask=\"LOG_LXLAPI,LOG_NMEA,LOG_SENS," + logFacilities +
                                 "\""))) {
            std::fprintf(stderr, "seed %d: %s\n", seed, rig.error().c_str());
            return 1;
        }
        if (!rig.StartChipsim(rate, {"--seed", seedText}, (seed - 1) * kSeedSpacingS) ||
            !rig.StartDaemon()) {
            std::fprintf(stderr, "seed %d: %s\n", seed, rig.error().c_str());
            return 1;
        }
        const double guardS = 2.0 * kRequestTimeoutS / rate + 30.0;
        const FixResult c = rig.SingleFix(StartKind::kCold, kRequestTimeoutS, guardS);
        Record(&cold, c);
        if (!c.fixed) {
            std::fprintf(stderr, "seed %d: cold start: %s\n", seed, rig.error().c_str());
            continue;
        }
        const FixResult h = rig.SingleFix(StartKind::kHot, kRequestTimeoutS, guardS);
        Record(&hot, h);
        FixResult r;
        if (rig.StopDaemon() && rig.StartDaemon()) {
            r = rig.SingleFix(StartKind::kHot, kRequestTimeoutS, guardS);
        }
        Record(&restarted, r);
        FixResult w;
        // A receiver that holds valid ephemerides demodulates no navigation
        // data, so only a session that had to decode them (a cold one) hears
        // them twice and keeps them as the almanac.
        const int keepS = kKeepFixingS + (seed - 1) * kKeepFixingStepS % kFrameS;
        if (rig.PeriodicSession(StartKind::kCold, keepS, guardS).fixed) {
            w = rig.SingleFix(StartKind::kWarm, kRequestTimeoutS, guardS);
        }
        Record(&warm, w);
        std::printf("seed %d: cold %.1f s, hot %.1f s, hot after restart %.1f s, warm %.1f s\n",
                    seed, c.ttffS, h.fixed ? h.ttffS : -1.0, r.fixed ? r.ttffS : -1.0,
                    w.fixed ? w.ttffS : -1.0);
        std::fflush(stdout);
    }
    std::printf("\n%-18s %5s %7s %10s %9s %9s %12s\n", "start", "fixes", "missed", "median_s",
                "worst_s", "target_s", "worst_err_m");
    for (const Kind& k : kinds) {
        if (k.ttffS.empty()) {
            std::printf("%-18s %5d %7d %10s %9s %9.0f %12s\n", k.name, 0, k.missed, "-", "-",
                        k.targetS, "-");
            continue;
        }
        std::printf("%-18s %5zu %7d %10.1f %9.1f %9.0f %12.1f\n", k.name, k.ttffS.size(), k.missed,
                    Median(k.ttffS), *std::max_element(k.ttffS.begin(), k.ttffS.end()), k.targetS,
                    k.worstErrorM);
    }
    std::printf("(simulated seconds from each request's start; chipsim --rate %g)\n", rate);
    return 0;
}
