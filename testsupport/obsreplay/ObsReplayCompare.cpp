/*
 * Measures the engine's fixes and a single-epoch least-squares solution against the same truth.
 * For each epoch fed, the fixes added to the result become errors first, then the least squares
 * solves over the measurements the engine has just taken in. Errors are distances along the local
 * horizontal and vertical at the truth, tagged with the epoch index. The figures condense such a
 * list into 95th percentiles and a coverage count.
 */
#include "testsupport/obsreplay/ObsReplayCompare.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/frame/LxPeGeodesy.h"
#include "testsupport/obsreplay/ObsReplayLsq.h"

namespace testsupport {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Turns the ECEF difference into east, north and up at the truth's latitude and longitude. At
// latitude 0, longitude 0 a difference of (3, 4, 0) gives east 4, north 0, up 3: 4 m horizontal, 3
// m vertical.
ObsReplayError ErrorAbout(const double truth[3], const double ecef[3], uint32_t epochIndex) {
    LxPeLla at;
    lxpe_EcefToLla(LxPeEcef{truth[0], truth[1], truth[2]}, &at);
    const double lat = at.latDeg * kPi / 180.0;
    const double lon = at.lonDeg * kPi / 180.0;
    const double d[3] = {ecef[0] - truth[0], ecef[1] - truth[1], ecef[2] - truth[2]};
    const double east = -std::sin(lon) * d[0] + std::cos(lon) * d[1];
    const double north = -std::sin(lat) * std::cos(lon) * d[0] -
                         std::sin(lat) * std::sin(lon) * d[1] + std::cos(lat) * d[2];
    const double up = std::cos(lat) * std::cos(lon) * d[0] + std::cos(lat) * std::sin(lon) * d[1] +
                      std::sin(lat) * d[2];
    ObsReplayError e;
    e.epochIndex = epochIndex;
    e.horizontalM = std::hypot(east, north);
    e.verticalM = std::fabs(up);
    return e;
}

}  // namespace

double ObsReplayPercentile95(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    // The rank counts from 1: 30 values give ceil(28.5) = 29, the element at index 28.
    const size_t rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(values.size())));
    return values[rank == 0 ? 0 : rank - 1];
}

ObsReplayFigures ObsReplayFiguresOf(const std::vector<ObsReplayError>& errors, uint32_t fromEpoch) {
    std::vector<double> horizontal;
    std::vector<double> vertical;
    ObsReplayFigures f;
    for (const ObsReplayError& e : errors) {
        if (e.epochIndex < fromEpoch) {
            continue;
        }
        horizontal.push_back(e.horizontalM);
        vertical.push_back(e.verticalM);
        f.covered += e.reportedM >= e.horizontalM ? 1 : 0;
    }
    f.count = horizontal.size();
    f.horizontal95M = ObsReplayPercentile95(horizontal);
    f.vertical95M = ObsReplayPercentile95(vertical);
    return f;
}

bool RunObsReplayCompared(const RinexObsFile& obs, const RinexNavFile& nav,
                          const ObsReplayOptions& options, const ReceiverPath& path,
                          ObsReplayComparison* out, std::string* error) {
    *out = ObsReplayComparison();
    ObsReplaySession session;
    if (!session.Begin(obs, nav, options, &out->result, error)) {
        return false;
    }
    if (session.PosEng() == nullptr) {
        *error = "no position engine";
        session.End();
        return false;
    }
    auto truthAt = [&](size_t index, double ecef[3]) {
        if (!path) {
            for (int k = 0; k < 3; ++k) {
                ecef[k] = obs.approxXyz[k];
            }
            return;
        }
        const RinexEpoch& first = obs.epochs.front();
        const RinexEpoch& epoch = obs.epochs[index];
        // Seconds since the first epoch, across a week change too: from 604790 s to 5 s of the
        // next week is 604800 - 604785 = 15 s.
        path((static_cast<double>(epoch.gpsWeek) - first.gpsWeek) * 604800.0 +
                 (epoch.towS - first.towS),
             ecef);
    };
    const double start[3] = {options.refLla[0], options.refLla[1], options.refLla[2]};
    auto lsq = std::make_unique<ObsReplayLsq>(session.PosEng(), start);
    const size_t count = options.maxEpochs != 0 && options.maxEpochs < obs.epochs.size()
                             ? options.maxEpochs
                             : obs.epochs.size();
    for (size_t i = 0; i < count && out->result.stops.empty(); ++i) {
        // Fixes past this mark arrived during this Feed and belong to epoch i. With keepOutput
        // false none are kept, and the engine list stays empty.
        const size_t fixesBefore = out->result.fixes.size();
        if (!session.Feed(i)) {
            continue;
        }
        double truth[3];
        truthAt(i, truth);
        for (size_t f = fixesBefore; f < out->result.fixes.size(); ++f) {
            const ObsReplayFix& fix = out->result.fixes[f];
            ObsReplayError e = ErrorAbout(truth, fix.ecef, static_cast<uint32_t>(i));
            e.reportedM = fix.accuracyM;
            out->engine.push_back(e);
        }
        // An epoch without a solution adds nothing, so the two lists can differ in length; match
        // them by epochIndex, not by position.
        if (lsq->Solve()) {
            LxPeEcef at;
            lxpe_LlaToEcef(&at, lsq->Position());
            const double ecef[3] = {at.x, at.y, at.z};
            out->lsq.push_back(ErrorAbout(truth, ecef, static_cast<uint32_t>(i)));
        }
    }
    // The solver holds references into the position engine, so it goes before the session ends.
    lsq.reset();
    session.End();
    return true;
}

}  // namespace testsupport
