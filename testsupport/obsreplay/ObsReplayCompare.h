#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/obsreplay/MovingReceiver.h"
#include "testsupport/obsreplay/ObsReplay.h"

namespace testsupport {

// One epoch's horizontal and vertical distances (m) of a solution from the
// truth.
struct ObsReplayError {
    uint32_t epochIndex = 0;
    double horizontalM = 0.0;
    double verticalM = 0.0;
    double reportedM = 0.0;  // the engine's reported accuracy; 0 for the least squares
};

struct ObsReplayComparison {
    std::vector<ObsReplayError> engine;  // every epoch with an engine fix
    std::vector<ObsReplayError> lsq;     // every epoch with a valid least-squares solution
    ObsReplayResult result;
};

// The 95th percentile (the smallest value at or above 95 % of them); 0 for
// none.
double ObsReplayPercentile95(std::vector<double> values);

struct ObsReplayFigures {
    double horizontal95M = 0.0;
    double vertical95M = 0.0;
    size_t count = 0;
    size_t covered = 0;  // epochs whose reported accuracy is at least the horizontal error
};
// Over the epochs at and after fromEpoch.
ObsReplayFigures ObsReplayFiguresOf(const std::vector<ObsReplayError>& errors,
                                    uint32_t fromEpoch = 0);

// Replays the files as RunObsReplay does and, after each epoch, solves the
// engine's own single-epoch least squares over what the engine took in
// (ObsReplayLsq); both are measured against the truth: path's position at
// each epoch, or the file's surveyed position when path is empty.
bool RunObsReplayCompared(const RinexObsFile& obs, const RinexNavFile& nav,
                          const ObsReplayOptions& options, const ReceiverPath& path,
                          ObsReplayComparison* out, std::string* error);

}  // namespace testsupport
