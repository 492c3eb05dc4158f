/*
 * Passes service start and stop requests through property files and provides a polling thread that
 * plays init's part. A request writes the service name to a control property; the thread reads it,
 * deletes the file, records the request and writes the service's state property. The deleted file
 * is the signal that lets the next requester go on. m_mutex guards the request list, the pending
 * stops and the stop flag.
 */
#include "platform/initsvc/InitServiceControl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/PlatformPath.h"
#include "platform/Properties.h"

namespace platform::initsvc {
namespace {

constexpr auto kPollStep = std::chrono::milliseconds(2);
// How long a request waits for init to take the one before.
constexpr auto kHandOverBound = std::chrono::seconds(2);

std::string PropertyFile(const char* name) {
    return ResolvePath(kPropertyDirectory) + "/" + name;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Waits only while the marker exists, since otherwise nobody would remove the files. Both files
// are checked, so a start cannot overtake a pending stop or the reverse. After two seconds the
// write goes ahead anyway.
int Request(const char* property, std::string_view service) {
    if (Exists(ResolvePath(kControlMarker))) {
        auto deadline = std::chrono::steady_clock::now() + kHandOverBound;
        while ((Exists(PropertyFile(kControlStart)) || Exists(PropertyFile(kControlStop))) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kPollStep);
        }
    }
    return PropertySet(property, service);
}

}  // namespace

int RequestStart(std::string_view service) {
    return Request(kControlStart, service);
}

int RequestStop(std::string_view service) {
    return Request(kControlStop, service);
}

InitServiceStandIn::InitServiceStandIn(Options options) : m_options(std::move(options)) {}

InitServiceStandIn::~InitServiceStandIn() {
    Stop();
}

// Initial states are written before the marker and the thread exist, so they cannot overwrite the
// result of a request. m_running is not under m_mutex, so Start and Stop must not run
// concurrently.
void InitServiceStandIn::Start() {
    if (m_running) {
        return;
    }
    for (const auto& [name, state] : m_options.initial_states) {
        PropertySet(std::string(kServiceStatePrefix) + name, state);
    }
    std::string marker = ResolvePath(kControlMarker);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(marker).parent_path(), ignored);
    int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        close(fd);
    }
    m_stop = false;
    m_running = true;
    m_thread = std::thread([this] { Run(); });
}

void InitServiceStandIn::Stop() {
    if (!m_running) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    // Joined after the lock is released, because Run needs m_mutex to see m_stop.
    m_thread.join();
    m_running = false;
    unlink(ResolvePath(kControlMarker).c_str());
}

std::vector<std::string> InitServiceStandIn::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// count is the total since construction, not the number of new requests. The check after the loop
// catches one that arrived during the last sleep, and makes a zero timeout a single test.
bool InitServiceStandIn::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Requests().size() >= count) {
            return true;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    return Requests().size() >= count;
}

bool InitServiceStandIn::TakeRequest(const char* property, const char* verb) {
    std::string file = PropertyFile(property);
    if (!Exists(file)) {
        return false;
    }
    // Read before the unlink, which removes the value. A request with an empty name is consumed
    // but not recorded.
    std::string name = PropertyGet(property);
    unlink(file.c_str());
    if (name.empty()) {
        return true;
    }
    std::string state_property = std::string(kServiceStatePrefix) + name;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(std::string(verb) + " " + name);
    if (std::string_view(verb) == "start") {
        // Cancels a delayed stop, so that Run does not later write "stopped" over "running".
        m_stopping.erase(name);
        PropertySet(state_property, kRunning);
    } else if (m_options.stop_delay.count() > 0) {
        // With a 50 ms delay the state reads "stopping" until Run's first pass at least 50 ms
        // later.
        m_stopping[name] = std::chrono::steady_clock::now() + m_options.stop_delay;
        PropertySet(state_property, "stopping");
    } else {
        PropertySet(state_property, kStopped);
    }
    return true;
}

void InitServiceStandIn::Run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) {
                return;
            }
            auto now = std::chrono::steady_clock::now();
            for (auto it = m_stopping.begin(); it != m_stopping.end();) {
                if (it->second <= now) {
                    PropertySet(std::string(kServiceStatePrefix) + it->first, kStopped);
                    it = m_stopping.erase(it);
                } else {
                    ++it;
                }
            }
        }
        bool took = TakeRequest(kControlStop, "stop");
        // The call stands left of || so that it runs even when a stop was just taken.
        took = TakeRequest(kControlStart, "start") || took;
        if (!took) {
            std::this_thread::sleep_for(kPollStep);
        }
    }
}

}  // namespace platform::initsvc
