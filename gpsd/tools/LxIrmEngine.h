#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/frame/LxEngine.h"
#include "engine/frame/LxRequest.h"
#include "gpsd/tools/LxTools.h"

namespace lxtools {

inline constexpr int kIrmSlots = 3;
inline constexpr size_t kIrmSlotNameChars = 15;

// One request's route to an output stream of the daemon.
struct LxNmeaStreamSlot {
    int32_t stream = -1;
    char name[kIrmSlotNameChars + 1] = "";
    LxRequest* request = nullptr;
};

// Take, find, open, write and close of the request stream slots that BRM
// and IRM requests share.
class LxNmeaStreams {
  public:
    explicit LxNmeaStreams(LxToolsCallbacks* callbacks = nullptr) : callbacks_(callbacks) {}
    void Reset(LxToolsCallbacks* callbacks);
    LxNmeaStreamSlot* Take(const char* name);
    LxNmeaStreamSlot* Find(const char* name);
    LxNmeaStreamSlot* ForRequest(const LxRequest* request);
    void OnStart(LxRequest* request, int status);
    void OnSentence(LxRequest* request, const char* sentence, int length);
    void OnStop(LxRequest* request);

  private:
    LxToolsCallbacks* callbacks_;
    LxNmeaStreamSlot slots_[kIrmSlots];
};

// The kinds of request a command or a job asks the request factory for (the
// numbers of the job's request types, and two that only commands make).
enum LxIrmRequestType : int32_t {
    kIrmPosPeriodic = 0,
    kIrmPosSingle = 1,
    kIrmMeasSingle = 2,
    kIrmMeasPeriodic = 3,
    kIrmCntIn = 4,
    kIrmFactTest = 5,
    kIrmAsstStatus = 6,
    kIrmGpsData = 7,
    kIrmFreqScan = 9,
    kIrmPlatformTest = 10,
    kIrmGeofence = 11,
    kIrmBreadcrumb = 12,
    kIrmCollectEph = 13,
    kIrmSyncIn = 14,
};

// What a command asks the engine's request factory for, with the callbacks
// that the factory itself takes.
struct LxIrmRequestSpec {
    int32_t type = kIrmPosPeriodic;
    int32_t periodMs = 1000;
    int32_t timeoutSec = -1;
    int32_t accuracy = -1;
    int32_t fixCount = -1;
    int32_t validFixes = -1;
    int32_t durationSec = -1;
    uint16_t maxAgeSec = 0;
    uint8_t coarseTime = 0;
    // Factory test.
    int32_t prn = -1;
    int32_t glonassChannel = LxRequest::kNoGlonassChannel;
    int32_t items = 3;
    int32_t mode = 1;
    int32_t avgIntSec = 10;
    // GPS data.
    uint32_t dataMask = 63;
    // Geofence.
    double latitudeDeg = 0.0;
    double longitudeDeg = 0.0;
    double radiusM = 50.0;
    // Frequency scan: start offset, end offset, step, coherent/non-coherent word.
    uint32_t scan[4] = {};
    bool gpsBand = false;
    LxPlatformTestParams platformTest = {};

    LxReqStartFn onStart = nullptr;
    LxReqMeasurementFn onMeasurement = nullptr;
    LxReqAsstStatusFn onAsstStatus = nullptr;
    LxReqGpsDataFn onGpsData = nullptr;
    LxReqGeofenceFn onGeofence = nullptr;
    LxReqSyncInTimeFn onSyncInLatched = nullptr;
};

// Makes the engine request of a command; null when the factory fails.
class ILxIrmRequestMaker {
  public:
    virtual ~ILxIrmRequestMaker() = default;
    virtual LxRequest* Make(const LxIrmRequestSpec& spec) = 0;
};

// The optional receiver of the quit and abort commands.
class ILxIrmListener {
  public:
    virtual ~ILxIrmListener() = default;
    virtual void Quit() = 0;
    virtual void Abort(uint32_t clearFlags) = 0;
};

// Kinds of the frequency aiding the commands give the engine: offset and
// uncertainty known, or a change of the uncertainty only.
inline constexpr uint32_t kLxToolsFreqOffsetAndUnc = 4;
inline constexpr uint32_t kLxToolsFreqUncOnly = 5;

// Values of the flag names of the clear and startup commands; 0 for a name
// that is none of them.
uint32_t LxIrmFlagValue(const char* name);

// Logs the four aid lists of an assistance status, satellites grouped by
// constellation, lines of about 80 characters.
void LxToolsLogAidLists(const LxAsstStatus* status);

// Executes one "$plxirm,..." line of the control pipe.
class LxIrmEngine : public ILxToolsIrmEngine {
  public:
    static LxIrmEngine& Instance();

    void Attach(LxEngine* engine, ILxIrmRequestMaker* maker);
    void Init(LxToolsCallbacks& callbacks, LxEngine* engine) override;
    int Execute(const char* line, void* listener) override;

    LxNmeaStreams& streams() { return streams_; }

    // The callbacks of the requests made by commands.
    static void OnReqStart(LxRequest* request, int32_t status);
    static void OnReqStop(LxRequest* request, int32_t reason);
    static void OnReqNmea(LxRequest* request, const char* sentence, int16_t length);
    static void OnReqResponse(LxRequest* request, const LxPeFixReport* response);
    static void OnReqFactTest(LxRequest* request, const LxPeFactTestResult* result);
    static void OnReqGpsData(LxRequest* request, uint32_t item, const void* data);
    static void OnReqAlmanac(LxRequest* request, uint32_t item, const void* data);
    static void OnReqMeas(LxRequest* request, const LxMsaMeasReport* report);
    static void OnReqAsstStatus(LxRequest* request, const LxAsstStatus* status);
    static void OnReqCntIn(LxRequest* request, int32_t status, double offset, double uncertainty);
    static void OnReqSyncInLatched(LxRequest* request, int32_t status, const LxSyncInGpsTime* time);
    static void OnReqGeofence(LxRequest* request, int32_t event, const LxPeFixReport* report);

    // The clear flags gathered by clear commands since the last abort.
    uint32_t clearFlags() const { return clearFlags_; }

  private:
    struct Tokens;
    // Flags of the request callbacks that a command installs.
    enum Install : uint32_t {
        kSlot = 1,  // a named stream slot, the NMEA and stopped callbacks
        kResponse = 2,
        kFactTest = 4,
        kStopped = 8,  // only the stopped callback
    };
    LxRequest* MakeRequest(const LxIrmRequestSpec& spec);
    int StartRequest(const char* name, const LxIrmRequestSpec& spec, uint32_t install);
    int StartUnnamed(const LxIrmRequestSpec& spec, uint32_t install);
    int Stop(const Tokens& tokens);
    int Factory(const Tokens& tokens);
    int Clear(const Tokens& tokens);
    int Startup(const Tokens& tokens);
    int Pps(const Tokens& tokens);
    int Cpu(const Tokens& tokens);
    int SetAid(const Tokens& tokens);
    int SetAidPos(const Tokens& tokens);
    int SetAidFreq(const Tokens& tokens);
    int RefTime(const Tokens& tokens);
    int FixStatus();
    int Geofence(const Tokens& tokens);

    LxEngine* engine_ = nullptr;
    ILxIrmRequestMaker* maker_ = nullptr;
    LxToolsCallbacks* callbacks_ = nullptr;
    LxNmeaStreams streams_;
    uint32_t clearFlags_ = 0;
    char line_[256] = "";
};

}  // namespace lxtools
