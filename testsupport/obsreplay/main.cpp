// obsreplay: feeds a RINEX 2 GPS observation file and its navigation file
// into the position engine and prints the engine's NMEA, or with --fixes one
// line per fix: GPS week, time of week, ECEF X Y Z (m) and the reported
// horizontal accuracy (m). --walk makes the station's receiver walk around a
// block after five still minutes, --fault PRN,METRES,FIRST,END adds metres to
// one satellite's code in the epochs [FIRST, END), --bad-eph PRN,OTHER,EPOCH
// hands in satellite OTHER's orbit as PRN's ephemeris and lets the receiver
// read PRN's own from its signal at epoch EPOCH, and --compare prints the
// engine's 95 % horizontal and vertical errors beside those of its own
// single-epoch least squares instead.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/obsreplay/BadEphemeris.h"
#include "testsupport/obsreplay/MovingReceiver.h"
#include "testsupport/obsreplay/ObsReplay.h"
#include "testsupport/obsreplay/ObsReplayCompare.h"
#include "testsupport/obsreplay/RinexFiles.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: obsreplay [--fixes | --compare] [--ref-pos LAT,LON,HEIGHT,UNC] [--walk]\n"
                 "                 [--fault PRN,METRES,FIRST,END] [--bad-eph PRN,OTHER,EPOCH]\n"
                 "                 OBSFILE NAVFILE\n");
    return 2;
}

bool ParseRefPos(const char* text, testsupport::ObsReplayOptions* options) {
    double v[4] = {};
    char tail = 0;
    if (std::sscanf(text, "%lf,%lf,%lf,%lf%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4 ||
        v[0] < -90.0 || v[0] > 90.0 || v[1] < -180.0 || v[1] > 180.0 || v[3] <= 0.0) {
        return false;
    }
    options->haveRefPos = true;
    options->refLla[0] = v[0];
    options->refLla[1] = v[1];
    options->refLla[2] = v[2];
    options->refUncM = v[3];
    return true;
}

bool ParseFault(const char* text, testsupport::CodeFault* fault) {
    unsigned prn = 0;
    double metres = 0.0;
    unsigned long first = 0;
    unsigned long end = 0;
    char tail = 0;
    if (std::sscanf(text, "%u,%lf,%lu,%lu%c", &prn, &metres, &first, &end, &tail) != 4 || prn < 1 ||
        prn > 32 || !std::isfinite(metres) || std::fabs(metres) > 1e6 || end <= first) {
        return false;
    }
    fault->prn = static_cast<uint8_t>(prn);
    fault->addM = metres;
    fault->firstEpoch = first;
    fault->endEpoch = end;
    return true;
}

bool ParseBadEph(const char* text, testsupport::BadEphemeris* bad) {
    unsigned prn = 0;
    unsigned other = 0;
    unsigned long epoch = 0;
    char tail = 0;
    if (std::sscanf(text, "%u,%u,%lu%c", &prn, &other, &epoch, &tail) != 3 || prn < 1 || prn > 32 ||
        other < 1 || other > 32 || other == prn) {
        return false;
    }
    bad->prn = static_cast<uint8_t>(prn);
    bad->orbitOf = static_cast<uint8_t>(other);
    bad->broadcastFrom = epoch;
    return true;
}

void PrintFigures(const char* name, const std::vector<testsupport::ObsReplayError>& errors) {
    // The first epochs settle from the coarse start.
    constexpr uint32_t kSettlingEpochs = 5;
    const testsupport::ObsReplayFigures f =
        testsupport::ObsReplayFiguresOf(errors, kSettlingEpochs);
    std::printf("%-14s %4zu epochs  95%% H %7.2f m  95%% V %7.2f m  accuracy covers %zu\n", name,
                f.count, f.horizontal95M, f.vertical95M, f.covered);
}

}  // namespace

int main(int argc, char** argv) {
    bool fixes = false;
    bool compare = false;
    bool walk = false;
    testsupport::CodeFault fault;
    testsupport::BadEphemeris badEph;
    testsupport::ObsReplayOptions options;
    const char* files[2] = {};
    int fileCount = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fixes") == 0) {
            fixes = true;
        } else if (std::strcmp(argv[i], "--compare") == 0) {
            compare = true;
        } else if (std::strcmp(argv[i], "--walk") == 0) {
            walk = true;
        } else if (std::strcmp(argv[i], "--fault") == 0 && i + 1 < argc) {
            if (!ParseFault(argv[++i], &fault)) {
                std::fprintf(stderr, "obsreplay: bad --fault '%s'\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--bad-eph") == 0 && i + 1 < argc) {
            if (!ParseBadEph(argv[++i], &badEph)) {
                std::fprintf(stderr, "obsreplay: bad --bad-eph '%s'\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--ref-pos") == 0 && i + 1 < argc) {
            if (!ParseRefPos(argv[++i], &options)) {
                std::fprintf(stderr, "obsreplay: bad --ref-pos '%s'\n", argv[i]);
                return 2;
            }
        } else if (argv[i][0] == '-' || fileCount == 2) {
            return Usage();
        } else {
            files[fileCount++] = argv[i];
        }
    }
    if (fileCount != 2 || (fixes && compare)) {
        return Usage();
    }
    testsupport::RinexObsFile obs;
    testsupport::RinexNavFile nav;
    std::string error;
    std::ifstream obsIn(files[0]);
    if (!obsIn) {
        std::fprintf(stderr, "obsreplay: cannot open %s\n", files[0]);
        return 1;
    }
    if (!testsupport::ReadRinexObs(obsIn, &obs, &error)) {
        std::fprintf(stderr, "obsreplay: %s: %s\n", files[0], error.c_str());
        return 1;
    }
    // A file without Doppler gets that of its carrier phase, as a chip
    // reports one with every measurement.
    testsupport::DopplerFromCarrier(&obs);
    std::ifstream navIn(files[1]);
    if (!navIn) {
        std::fprintf(stderr, "obsreplay: cannot open %s\n", files[1]);
        return 1;
    }
    if (!testsupport::ReadRinexNav(navIn, &nav, &error)) {
        std::fprintf(stderr, "obsreplay: %s: %s\n", files[1], error.c_str());
        return 1;
    }
    if ((walk || compare) && !obs.hasApprox) {
        std::fprintf(stderr, "obsreplay: %s: no approximate position to start from\n", files[0]);
        return 1;
    }
    testsupport::ReceiverPath path;
    if (walk) {
        path = testsupport::BlockWalk(obs.approxXyz).Path();
        testsupport::RinexObsFile moved;
        size_t dropped = 0;
        if (!testsupport::MoveObservations(obs, nav, obs.approxXyz, path, &moved, &dropped,
                                           &error)) {
            std::fprintf(stderr, "obsreplay: %s\n", error.c_str());
            return 1;
        }
        if (dropped != 0) {
            std::fprintf(stderr, "obsreplay: %zu observations without an ephemeris dropped\n",
                         dropped);
        }
        obs = std::move(moved);
    }
    if (fault.prn != 0 && testsupport::AddCodeFault(fault, &obs) == 0) {
        std::fprintf(stderr, "obsreplay: G%02u has no code in epochs %zu to %zu\n",
                     static_cast<unsigned>(fault.prn), fault.firstEpoch, fault.endEpoch);
        return 1;
    }
    // The engine is handed the wrong orbit; the signal carries the right one.
    testsupport::RinexNavFile assisted = nav;
    if (badEph.prn != 0) {
        if (!testsupport::WithWrongEphemeris(nav, badEph, &assisted)) {
            std::fprintf(stderr, "obsreplay: G%02u or G%02u has no ephemeris\n",
                         static_cast<unsigned>(badEph.prn), static_cast<unsigned>(badEph.orbitOf));
            return 1;
        }
        testsupport::AddBroadcastEphemeris(obs, nav, badEph, &options);
    }
    if (compare) {
        testsupport::ObsReplayComparison comparison;
        if (!testsupport::RunObsReplayCompared(obs, assisted, options, path, &comparison, &error)) {
            std::fprintf(stderr, "obsreplay: %s\n", error.c_str());
            return 1;
        }
        PrintFigures("engine", comparison.engine);
        PrintFigures("least squares", comparison.lsq);
        return 0;
    }
    testsupport::ObsReplayResult result;
    if (!testsupport::RunObsReplay(obs, assisted, options, &result, &error)) {
        std::fprintf(stderr, "obsreplay: %s\n", error.c_str());
        return 1;
    }
    if (fixes) {
        for (const testsupport::ObsReplayFix& f : result.fixes) {
            std::printf("%u %.3f %.3f %.3f %.3f %.1f\n", f.gpsWeek, f.towS, f.ecef[0], f.ecef[1],
                        f.ecef[2], f.accuracyM);
        }
    } else {
        for (const std::string& sentence : result.nmea) {
            std::fputs(sentence.c_str(), stdout);
        }
    }
    return 0;
}
