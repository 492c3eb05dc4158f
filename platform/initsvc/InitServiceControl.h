#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::initsvc {

// Properties through which programs ask init to start or stop a service,
// and the prefix of the properties in which init reports a service's state.
inline constexpr const char* kControlStart = "ctl.start";
inline constexpr const char* kControlStop = "ctl.stop";
inline constexpr const char* kServiceStatePrefix = "init.svc.";
inline constexpr const char* kRunning = "running";
inline constexpr const char* kStopped = "stopped";

// Marker (under the platform root) present while an init stand-in serves the
// control properties.
inline constexpr const char* kControlMarker = "/dev/socket/init_control";

// Asks init to start or stop `service` by writing ctl.start / ctl.stop, as
// setting the property does on the phone. Control requests are queued by
// init there; here a request waits (bounded) until init has taken the one
// before, so that none is overwritten. Returns the property write's result.
int RequestStart(std::string_view service);
int RequestStop(std::string_view service);

// A small stand-in of init's service control for tests: it takes each
// ctl.start / ctl.stop request and reports the service as "running" or
// "stopped" in init.svc.<name>. Every request taken is kept in order.
class InitServiceStandIn {
  public:
    struct Options {
        // Initial init.svc.<name> values written at Start (names without value
        // are not written, as for a service init does not know).
        std::map<std::string, std::string> initial_states;
        // A stopped service first reads "stopping" for this long.
        std::chrono::milliseconds stop_delay{0};
    };

    explicit InitServiceStandIn(Options options);
    ~InitServiceStandIn();
    InitServiceStandIn(const InitServiceStandIn&) = delete;
    InitServiceStandIn& operator=(const InitServiceStandIn&) = delete;

    void Start();
    void Stop();

    // Requests taken so far, as "start <name>" / "stop <name>".
    std::vector<std::string> Requests() const;
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;

  private:
    void Run();
    bool TakeRequest(const char* property, const char* verb);

    Options m_options;
    std::thread m_thread;
    bool m_running = false;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::map<std::string, std::chrono::steady_clock::time_point> m_stopping;
    bool m_stop = false;
};

}  // namespace platform::initsvc
