#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/frame/LxMePeIfTypes.h"
#include "testsupport/obsreplay/RinexFiles.h"

struct LxAsstEphRecord;
struct LxMeMsmtSet;
class LxPosEng;

namespace testsupport {

// The chip's millisecond count when the session's receiver starts: the
// first measurement set carries it.
constexpr uint32_t kObsReplayFirstLms = 100000;

struct ObsReplayOptions {
    // A coarse reference position handed in as position assistance (as a
    // location server brings one): latitude, longitude (deg), height (m) and
    // its horizontal uncertainty (m).
    bool haveRefPos = false;
    double refLla[3] = {};
    double refUncM = 0.0;
    // False: nothing is handed in before the first epoch (no ephemeris,
    // ionosphere, UTC, time or position), as in a receiver's first start.
    bool assist = true;
    // Epochs after this many are not fed; 0 feeds all.
    size_t maxEpochs = 0;
    // False: the fixes and sentences are not kept (the host allocates
    // nothing per epoch).
    bool keepOutput = true;
    // When set, the subframes the measurement engine completed by each epoch
    // (by its index), handed over after the epoch's measurements.
    std::function<std::vector<LxMeSubFrame>(size_t epochIndex)> subframesAt;
};

// One fix the engine reported.
struct ObsReplayFix {
    uint32_t gpsWeek = 0;
    double towS = 0.0;
    double ecef[3] = {};
    double lla[3] = {};
    double accuracyM = 0.0;  // the reported horizontal accuracy
    uint32_t epochIndex = 0;
};

struct ObsReplayResult {
    std::vector<ObsReplayFix> fixes;
    std::vector<std::string> nmea;  // every sentence, CR LF included
    uint32_t epochsFed = 0;
    std::vector<uint32_t> stops;  // the engine's stop codes
    // The fix reports the host's fix-status callback received, and how many
    // of them held a valid fix.
    uint32_t hostFixStatuses = 0;
    uint32_t hostValidFixStatuses = 0;
    // The sentences the request's own sentence callback was handed, as the
    // daemon's request receives them (counted, not kept).
    uint32_t callbackSentences = 0;
    uint64_t callbackBytes = 0;
};

// The broadcast ephemeris in the integer units of the navigation message, as
// assistance hands it to the engine.
void ObsReplayEphRecord(const RinexEph& eph, LxAsstEphRecord* out);
// The measurement engine's record of one epoch: C1 as the received time of
// transmission, D1 (when present) as the Doppler. lms is the epoch's
// millisecond count.
void ObsReplayMsmtSet(const RinexEpoch& epoch, uint32_t lms, LxMeMsmtSet* out);

// The replay in steps: Begin creates the engine, starts a periodic request
// and gives the assistance; Feed hands over one epoch; End stops the
// request and the engine. Only one may run at a time.
class ObsReplaySession {
  public:
    struct Session;

    ObsReplaySession();
    ~ObsReplaySession();
    ObsReplaySession(const ObsReplaySession&) = delete;
    ObsReplaySession& operator=(const ObsReplaySession&) = delete;

    // The files must outlive the session; false with error when the engine
    // could not be created or started.
    bool Begin(const RinexObsFile& obs, const RinexNavFile& nav, const ObsReplayOptions& options,
               ObsReplayResult* result, std::string* error);
    // False for an epoch outside the file's week or after the engine stopped.
    bool Feed(size_t index);
    // The measurement set Feed(index) hands over; false for an epoch outside
    // the file's week or outside a session.
    bool EpochSet(size_t index, LxMeMsmtSet* out) const;
    // Hands over one epoch as the measurement engine made it: the set, then
    // the subframes its frame managers completed by then. The host's clock
    // follows the set's millisecond count; false after the engine stopped.
    bool FeedRecords(LxMeMsmtSet* set, const LxMeSubFrame* subframes, size_t count,
                     uint32_t epochIndex);
    void End();
    // The position engine of the running session, null outside one.
    LxPosEng* PosEng() const;

  private:
    std::unique_ptr<Session> session_;
};

// Feeds the files into a fresh engine through its own interfaces: the
// navigation file's ephemerides, ionosphere and UTC as assistance, the first
// epoch's time as time assistance, and each epoch as the measurement engine's
// record to the position engine under a periodic request. Only one may run
// at a time. False with error when the engine could not be created or
// stopped on its own.
bool RunObsReplay(const RinexObsFile& obs, const RinexNavFile& nav, const ObsReplayOptions& options,
                  ObsReplayResult* result, std::string* error);

}  // namespace testsupport
