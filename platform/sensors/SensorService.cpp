/*
 * Carries sensor events from a delivering thread to a polling one through a pipe per queue.
 * SensorManager creates the queue and remembers it weakly, Deliver writes whole events into the
 * pipe, and a Looper that was given the read end calls back a handler, which can drain the pipe
 * with GetEvents. A queue's mutex guards its list of enabled types and periods, while the events
 * themselves are ordered by the pipe. A sensor must be enabled before its rate can be set or its
 * events get through.
 */
#include "platform/sensors/SensorService.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velmora {

SensorEventQueue::SensorEventQueue() {
    // Both ends are non-blocking: an empty pipe makes GetEvents return 0 and a full one makes
    // Deliver fail, so neither side ever waits for the other.
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        fds_[0] = fds_[1] = -1;
    }
}

SensorEventQueue::~SensorEventQueue() {
    for (int fd : fds_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

int SensorEventQueue::EnableSensor(const Sensor* sensor) {
    if (sensor == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : enabled_) {
        if (entry.first == sensor->type) {
            // Enabling twice keeps the single entry and the period already set for it.
            return 0;
        }
    }
    // The period is 0 until SetEventRate changes it; PeriodNs keeps -1 for a type that is not
    // enabled.
    enabled_.emplace_back(sensor->type, 0);
    return 0;
}

int SensorEventQueue::DisableSensor(const Sensor* sensor) {
    if (sensor == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_.erase(std::remove_if(enabled_.begin(), enabled_.end(),
                                  [&](const auto& e) { return e.first == sensor->type; }),
                   enabled_.end());
    return 0;
}

int SensorEventQueue::SetEventRate(const Sensor* sensor, int64_t periodNs) {
    if (sensor == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : enabled_) {
        if (entry.first == sensor->type) {
            entry.second = periodNs;
            return 0;
        }
    }
    return -1;
}

bool SensorEventQueue::IsEnabled(int type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(enabled_.begin(), enabled_.end(),
                       [&](const auto& e) { return e.first == type; });
}

int64_t SensorEventQueue::PeriodNs(int type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : enabled_) {
        if (entry.first == type) {
            return entry.second;
        }
    }
    return -1;
}

int SensorEventQueue::Deliver(const SensorEvent& event) {
    // The lock is released again before the write, so an event may still enter the pipe just after
    // another thread disables its sensor.
    if (!IsEnabled(event.type) || fds_[1] < 0) {
        return -1;
    }
    // One event is far below the pipe's atomic write size.
    return write(fds_[1], &event, sizeof(event)) == static_cast<ssize_t>(sizeof(event)) ? 0 : -1;
}

int SensorEventQueue::GetEvents(SensorEvent* events, int count) {
    if (events == nullptr || count <= 0 || fds_[0] < 0) {
        return -1;
    }
    // Asks for a whole number of events, so with three waiting and a count of 2, two are returned
    // and the third stays for the next call.
    const ssize_t n = read(fds_[0], events, sizeof(SensorEvent) * static_cast<size_t>(count));
    if (n < 0) {
        return errno == EAGAIN ? 0 : -1;
    }
    return static_cast<int>(static_cast<size_t>(n) / sizeof(SensorEvent));
}

SensorManager& SensorManager::Instance() {
    static SensorManager manager;
    return manager;
}

void SensorManager::SetSensorList(const std::vector<Sensor>& sensors) {
    std::lock_guard<std::mutex> lock(mutex_);
    sensors_ = sensors;
}

int SensorManager::GetSensorCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(sensors_.size());
}

const Sensor* SensorManager::GetDefaultSensor(int type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& sensor : sensors_) {
        if (sensor.type == type) {
            // Points into sensors_, so the result must not be used after SetSensorList has
            // replaced the list.
            return &sensor;
        }
    }
    return nullptr;
}

std::shared_ptr<SensorEventQueue> SensorManager::CreateEventQueue() {
    auto queue = std::make_shared<SensorEventQueue>();
    if (queue->GetFd() < 0) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Held weakly: the caller owns the queue, and LastQueue returns null once the last owner has
    // let go.
    last_ = queue;
    return queue;
}

std::shared_ptr<SensorEventQueue> SensorManager::LastQueue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_.lock();
}

int Looper::AddFd(int fd, int ident, int /*events*/, LooperCallback callback, void* data) {
    if (fd < 0 || callback == nullptr) {
        return -1;
    }
    entries_.push_back({fd, ident, callback, data});
    return 1;
}

int Looper::PollAll(int timeoutMs) {
    std::vector<pollfd> fds;
    for (const auto& entry : entries_) {
        fds.push_back({entry.fd, POLLIN, 0});
    }
    const int n = poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0) {
        return errno == EINTR ? kLooperPollWake : kLooperPollError;
    }
    if (n == 0) {
        return kLooperPollTimeout;
    }
    for (size_t i = 0; i < fds.size() && i < entries_.size(); ++i) {
        if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            // A copy, because the handler may call AddFd, which can reallocate entries_.
            Entry entry = entries_[i];
            if (entry.callback(entry.fd, kLooperEventInput, entry.data) != 1) {
                entries_.erase(entries_.begin() + static_cast<long>(i));
            }
        }
    }
    return kLooperPollCallback;
}

}  // namespace velmora
