/*
 * Checks the state machine behind the GPS interface against a table with one row per state and one
 * cell per event. RunCell puts the interface into a row's state in a child process, sends one
 * event through Dispatch, and turns the new state, the engine calls, the log lines and the
 * statuses into a short text. Expected expands the table cell to the same form, so the two compare
 * as strings. A child per cell is needed because the interface is process-wide and an event that a
 * state does not allow ends the process. A second, smaller table covers starts made while
 * assistance data waits to be reset.
 */
#include "gpsd/GpsInterfaceState.h"

#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsInterfaceImpl.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/tests/EngineDouble.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "gpsd/tools/LxToolsConfig.h"
#include "ipc/TimerManager.h"

namespace velmora {
namespace {

using testing::RecordingBackend;

// The values index kEventNames and the cells of a StateRow, so the order has to agree in all three
// places. kEvents is the count and has to stay last. A new event needs a name, a case in Dispatch
// and a cell in each row; a cell left out would be a null pointer, which Expected cannot turn into
// a string.
enum Event {
    kOnStart,
    kOnStop,
    kTime,
    kLocation,
    kXeo,
    kMode,
    kEngStart,
    kEngStop,
    kReqStop,
    kStartBrm,
    kBrmStopped,
    kTimer,
    kEvents
};

const char* const kEventNames[kEvents] = {"OnStart", "OnStop",   "Time",       "Location",
                                          "XEO",     "Mode",     "EngStart",   "EngStop",
                                          "ReqStop", "StartBrm", "BrmStopped", "Timer"};

struct StateRow {
    const char* name;
    GpsInterfaceState& (*instance)();
    bool has_request;  // the framework's request is current in this state
    bool timer_armed;  // the "GpsInterface" timer may run in this state
    // Per event: "A" for the assertion, else "<next state>:<actions>" with
    // "=" for an unchanged state. Actions, in this order: engine calls (Start,
    // Stop, StopAll, T, L, X), then Arm, Disarm, End, Warn, Dup, Brm, Post.
    const char* cells[kEvents];
};

// Gives the states' Instance() functions one common type. A pointer to a function returning a
// derived reference does not convert to a pointer to one returning the base reference, so the
// table cannot hold State::Instance directly.
template <typename State>
GpsInterfaceState& InstanceOf() {
    return State::Instance();
}

// The cells hold for startup flags of 0. For example, "Idle:Stop" in the OnStop column of
// StartingRequest means that the engine's request is stopped and the state becomes Idle, and "=:T"
// means that the time goes to the engine and the state stays. An empty list after the colon is
// checked too: none of the listed actions may happen.
const StateRow kRows[] = {
    {"Idle",
     &InstanceOf<GpsInterfaceStateIdle>,
     false,
     false,
     {"StartingRequest:Start", "=:Warn", "=:", "=:", "=:", "=:", "Running:", "A", "A", "BrmBG:Brm",
      "A", "A"}},
    {"StartingRequest",
     &InstanceOf<GpsInterfaceStateStartingRequest>,
     true,
     false,
     {"A", "Idle:Stop", "=:T", "=:L", "=:", "=:Stop,Start", "RunningRequest:", "A", "A",
      "BrmFG:Stop,Brm", "A", "A"}},
    {"Running",
     &InstanceOf<GpsInterfaceStateRunning>,
     false,
     false,
     {"RunningRequest:Start", "A", "=:T", "=:L", "=:X", "=:", "A", "Idle:", "A",
      "ResetingAdB4BrmBG:StopAll", "A", "A"}},
    {"RunningRequest",
     &InstanceOf<GpsInterfaceStateRunningRequest>,
     true,
     false,
     {"A", "Running:Stop", "=:T", "=:L", "=:X", "=:Stop,Start", "A", "A", "RunningWait4Stop:End",
      "ResetingAdB4BrmFG:Stop,StopAll", "A", "A"}},
    {"RunningWait4Stop",
     &InstanceOf<GpsInterfaceStateRunningWait4Stop>,
     false,
     true,
     {"A", "Running:Disarm", "=:T", "=:L", "=:X", "=:", "A", "IdleWait4Stop:", "A", "A", "A", "A"}},
    {"IdleWait4Stop",
     &InstanceOf<GpsInterfaceStateIdleWait4Stop>,
     false,
     true,
     {"A", "Idle:Disarm", "=:", "=:", "=:", "=:", "RunningWait4Stop:", "A", "A", "A", "A", "A"}},
    {"ResetingAdB4Request",
     &InstanceOf<GpsInterfaceStateResetingAdB4Request>,
     false,
     false,
     {"A", "Running:", "=:", "=:", "=:", "=:", "A", "StartingRequest:Post", "A", "=:", "A", "A"}},
    {"ResetingAdB4BrmBG",
     &InstanceOf<GpsInterfaceStateResetingAdB4BrmBG>,
     false,
     false,
     {"ResetingAdB4BrmFG:", "A", "=:", "=:", "=:", "=:", "A", "BrmBG:Brm", "A", "=:", "A", "A"}},
    {"ResetingAdB4BrmFG",
     &InstanceOf<GpsInterfaceStateResetingAdB4BrmFG>,
     false,
     false,
     {"A", "ResetingAdB4BrmBG:", "=:", "=:", "=:", "=:", "A", "BrmFG:Brm", "A", "=:", "A", "A"}},
    {"BrmBG",
     &InstanceOf<GpsInterfaceStateBrmBG>,
     false,
     false,
     {"BrmFG:", "A", "=:T", "=:L", "=:X", "=:", "=:", "=:", "A", "=:Dup", "Idle:", "A"}},
    {"BrmFG",
     &InstanceOf<GpsInterfaceStateBrmFG>,
     false,
     false,
     {"A", "BrmBG:", "=:T", "=:L", "=:X", "=:", "=:", "=:", "A", "=:Dup", "IdleWait4StopBrm:Arm",
      "A"}},
    {"IdleWait4StopBrm",
     &InstanceOf<GpsInterfaceStateIdleWait4StopBrm>,
     false,
     true,
     {"A", "Idle:Disarm", "=:", "=:", "=:", "=:", "RunningWait4StopBrm:", "A", "A", "A", "A",
      "StartingRequest:Start"}},
    {"RunningWait4StopBrm",
     &InstanceOf<GpsInterfaceStateRunningWait4StopBrm>,
     false,
     true,
     {"A", "Running:Disarm", "=:T", "=:L", "=:X", "=:", "A", "IdleWait4StopBrm:", "A", "A", "A",
      "RunningRequest:Start"}},
};

std::vector<uint16_t> g_statuses;
void RecordStatus(GpsStatus* status) {
    g_statuses.push_back(status->status);
}

void Dispatch(GpsInterfaceImpl& gps, Event event) {
    // The reference is the state at the time of the event. The handler may move the interface to
    // another one, so the result is read from gps.State() afresh later.
    GpsInterfaceState& state = gps.State();
    switch (event) {
        case kOnStart:
            state.OnStart(gps);
            break;
        case kOnStop:
            state.OnStop(gps);
            break;
        case kTime:
            state.OnInjectTime(gps);
            break;
        case kLocation:
            state.OnInjectLocation(gps);
            break;
        case kXeo:
            state.OnInjectXEO(gps);
            break;
        case kMode:
            state.OnSetPositionMode(gps);
            break;
        case kEngStart:
            state.OnLxEngineStart(gps);
            break;
        case kEngStop:
            state.OnLxEngineStop(gps);
            break;
        case kReqStop:
            state.OnLxRequestStop(gps);
            break;
        case kStartBrm:
            state.OnStartBrm(gps);
            break;
        case kBrmStopped:
            state.OnBrmStopped(gps);
            break;
        case kTimer:
            state.OnTimer(gps);
            break;
        // Not an event; listed so that the switch names all the enumerators.
        case kEvents:
            break;
    }
}

// Runs one event in one state in a child process (an unexpected event stops
// the process) and returns "<state>:<actions>", or "A" for the assertion.
std::string RunCell(const StateRow& row, Event event, uint32_t startup_flags) {
    testing::ChildResult child = testing::RunInChild([&] {
        g_main_thread_id = pthread_self();
        RecordingBackend log;
        GpsHalSetLogBackend(&log);
        HalPlatf::Instance().cLogEnabled.store(true);
        HalPlatfConfig::Instance().HalLogLevel.store(kGpsHalLogLevelVerbose);
        // Makes a failed assertion exit with status 1 and not abort, which is the form RunCell
        // recognises below.
        HalPlatfConfig::Instance().AssertEnabled.store(false);
        SelectManager loop("TestMain");
        TimerManager timers(&loop);
        if (loop.Init() != 0 || timers.Init() != 0 ||
            LxGpsdInterface::Instance().GetMainSelectManager().Init() != 0) {
            // A failed setup ends without a RESULT line and with a status other than 1, so it
            // cannot pass for a cell's result or for the assertion.
            _exit(7);
        }
        testing::RecordingEngine engine;
        GpsInterfaceImpl& gps = GpsInterfaceImpl::Instance();
        gps.InitWithoutServer(&timers, &engine);
        static GpsCallbacks callbacks{};
        callbacks.size = sizeof(callbacks);
        callbacks.status_cb = &RecordStatus;
        gps.init(&callbacks);

        // A BRM job is pending when the states start one.
        gps.SetStateForTest(GpsInterfaceStateResetingAdB4BrmBG::Instance());
        gps.OnStartBrm("/data/gps/brm.xml", "<brm/>", "job");
        gps.SetStateForTest(GpsInterfaceStateIdle::Instance());
        // States that own a request expect one to exist, for instance to stop it. Setting the
        // state alone would not create it.
        if (row.has_request) {
            gps.StartLxRequest();
        }
        // Injected only for the event that needs it. A time held from before is passed to the
        // engine at the next request start and would put an extra "T" into other cells; the same
        // holds for the location.
        if (event == kTime) {
            gps.inject_time(1773491415250LL, 0, 100);
        }
        if (event == kLocation) {
            gps.inject_location(48.1, 11.5, 25.0f);
        }
        // Without a running timer, a state that disarms it would have nothing to disarm.
        if (row.timer_armed) {
            gps.ArmTimer();
        }
        // Set after the setup's own request start, so that only the event under test meets the
        // flags.
        lxtools::LxToolsGetStartupAiding().startupFlags = startup_flags;
        gps.SetStateForTest(row.instance());
        // From here on only the event counts: the setup's calls and statuses are dropped, and a
        // second back end takes the log lines.
        engine.calls.clear();
        g_statuses.clear();
        RecordingBackend during;
        GpsHalSetLogBackend(&during);

        Dispatch(gps, event);

        std::vector<std::string> actions;
        // Engine calls keep the order in which they were made, so "Stop,Start" and "Start,Stop"
        // are different results. A call that is not in the list leaves no token.
        for (const std::string& call : engine.calls) {
            static const std::pair<const char*, const char*> kNames[] = {
                {"StartRequest(1)", "Start"},      {"StopRequest(1)", "Stop"},
                {"StopAllRequests(0)", "StopAll"}, {"SetAsstTime(1)", "T"},
                {"SetAsstPos(14400)", "L"},        {"ForceReadXeoFile", "X"}};
            for (const auto& [recorded, token] : kNames) {
                if (call == recorded) {
                    actions.push_back(token);
                }
            }
        }
        // Tokens from the log appear in the order of this list, not in the order the lines were
        // written, and at most once each. The list has to keep the order that StateRow describes.
        const std::pair<const char*, const char*> kLines[] = {
            {"TIMER GpsInterface ARM 1000 ms", "Arm"},
            {"TIMER GpsInterface DISARM", "Disarm"},
            {"Unexpected gps_stop() command (ignored). GPS is already stopped.", "Warn"},
            {"BRM already running", "Dup"},
            {"Starting BRM job \"job\"", "Brm"},
            {"GPSI: StartLxRequest posted", "Post"}};
        for (const auto& [line, token] : kLines) {
            // "End" comes from the statuses and not from the log. Adding it when the loop reaches
            // "Warn" puts it after "Arm" and "Disarm", where the cells expect it. Each session end
            // adds one token, so a status sent twice would show.
            if (std::string(token) == "Warn") {
                for (uint16_t status : g_statuses) {
                    if (status == GPS_STATUS_SESSION_END) {
                        actions.push_back("End");
                    }
                }
            }
            if (during.Count(line) > 0) {
                actions.push_back(token);
            }
        }
        std::string result = "RESULT ";
        result += gps.State().GetName();
        result += ":";
        for (size_t i = 0; i < actions.size(); ++i) {
            result += (i == 0 ? "" : ",") + actions[i];
        }
        result += "\n";
        testing::WriteStderr(result.c_str());
        _exit(0);
    });
    // Status 1 alone is not enough: the text has to name ASSERT(0), so that another failed
    // condition is not taken for a refused event.
    if (WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1 &&
        child.output.find("ASSERT(0)") != std::string::npos) {
        return "A";
    }
    const size_t at = child.output.find("RESULT ");
    if (at == std::string::npos) {
        // Hands back everything the child wrote, so the failed comparison shows what went wrong.
        return "no result: " + child.output;
    }
    // Skips the 7 characters of "RESULT " and stops before the newline. For "RESULT
    // GpsInterfaceStateIdle:Warn" at position 0 the newline is at 33, which leaves 26 characters,
    // "GpsInterfaceStateIdle:Warn".
    return child.output.substr(at + 7, child.output.find('\n', at) - at - 7);
}

// Writes a cell the way RunCell reports it. In the row Running, "=:T" becomes
// "GpsInterfaceStateRunning:T"; the colon comes along with the rest of the text. "A" has no state
// part and stays as it is.
std::string Expected(const StateRow& row, const char* cell) {
    std::string text = cell;
    if (text == "A") {
        return text;
    }
    const size_t colon = text.find(':');
    std::string state = text.substr(0, colon);
    if (state == "=") {
        state = row.name;
    }
    return "GpsInterfaceState" + state + text.substr(colon);
}

TEST(GpsInterfaceState, every_event_in_every_state_does_what_the_table_says) {
    for (const StateRow& row : kRows) {
        // 13 states with 12 events make 156 children, each starting from a newly set up interface.
        for (int event = 0; event < kEvents; ++event) {
            EXPECT_EQ(RunCell(row, static_cast<Event>(event), 0), Expected(row, row.cells[event]))
                << row.name << " / " << kEventNames[event];
        }
    }
}

TEST(GpsInterfaceState, with_assistance_to_reset_a_request_start_restarts_the_engine_first) {
    struct Case {
        const char* state;
        Event event;
        const char* expected;
    };
    // The same cells read differently in the main table: Running answers OnStart with
    // "RunningRequest:Start" there. With flags pending, StopAll takes the place of Start, and the
    // request itself waits until the engine has stopped.
    const Case cases[] = {
        {"Running", kOnStart, "ResetingAdB4Request:StopAll"},
        {"RunningRequest", kMode, "ResetingAdB4Request:Stop,StopAll"},
        {"RunningWait4StopBrm", kTimer, "ResetingAdB4Request:StopAll"},
    };
    for (const Case& c : cases) {
        for (const StateRow& row : kRows) {
            // The name has to match a row exactly, since the row supplies the state's instance and
            // its setup; a case that matches no row is not run.
            if (std::string(row.name) == c.state) {
                // 0x18F sets all the reset flags that the framework's delete call can produce.
                EXPECT_EQ(RunCell(row, c.event, 0x18F), Expected(row, c.expected))
                    << c.state << " / " << kEventNames[c.event];
            }
        }
    }
}

}  // namespace
}  // namespace velmora
