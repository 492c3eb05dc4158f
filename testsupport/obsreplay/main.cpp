// obsreplay: feeds a RINEX 2 GPS observation file and its navigation file
// into the position engine and prints the engine's NMEA, or with --fixes one
// line per fix: GPS week, time of week, ECEF X Y Z (m) and the reported
// horizontal accuracy (m).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "testsupport/obsreplay/ObsReplay.h"
#include "testsupport/obsreplay/RinexFiles.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: obsreplay [--fixes] [--ref-pos LAT,LON,HEIGHT,UNC] OBSFILE NAVFILE\n");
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

}  // namespace

int main(int argc, char** argv) {
    bool fixes = false;
    testsupport::ObsReplayOptions options;
    const char* files[2] = {};
    int fileCount = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fixes") == 0) {
            fixes = true;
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
    if (fileCount != 2) {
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
    std::ifstream navIn(files[1]);
    if (!navIn) {
        std::fprintf(stderr, "obsreplay: cannot open %s\n", files[1]);
        return 1;
    }
    if (!testsupport::ReadRinexNav(navIn, &nav, &error)) {
        std::fprintf(stderr, "obsreplay: %s: %s\n", files[1], error.c_str());
        return 1;
    }
    testsupport::ObsReplayResult result;
    if (!testsupport::RunObsReplay(obs, nav, options, &result, &error)) {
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
