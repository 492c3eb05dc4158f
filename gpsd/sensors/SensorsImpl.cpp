/*
 * Runs the phone's sensors on a thread of their own, with one heap object for each run. Create
 * starts the thread, which first joins its predecessor, then sets up or resumes the sensors and
 * loops in its select manager. Events read from the sensor queue come back through OnEvents, which
 * posts them one by one to the target and closes each block with an end-of-batch record.
 * RequestStop sends a message to the thread's own queue; its handler sets quit_, and the thread
 * then switches the sensors off and deletes its object.
 */
#include "gpsd/sensors/SensorsImpl.h"

#include <mutex>
#include <new>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/sensors/SensorsConfig.h"
#include "gpsd/sensors/SensorsNdk.h"

namespace velmora {

namespace {

// Every sensors thread joins the one started before it before it touches the
// sensor service, so runs never overlap and each thread is joined once.
std::mutex s_thread_mutex;
// False when no thread is left to join: none was started yet, or JoinLast has already claimed the
// last one.
bool s_has_last = false;
pthread_t s_last_thread{};

// Outlives the single run: the queue, the looper and the sensor choice are made once, so the mask
// and periods of the first run stay in force for later ones.
bool s_ndk_initialised = false;
// The origin of the record times; zero means that this run has seen no event yet.
int64_t s_first_event_ns = 0;
uint32_t s_round = 0;
ILxGpsdMessageTarget* s_target = nullptr;
SensorsPostFn s_post = nullptr;

void Log(const char* format, int line) {
    SENS_LOG(format, __FILE__, line);
}

}  // namespace

SensorsImpl* SensorsImpl::Create(ILxGpsdMessageTarget* target, SensorsPostFn post) {
    auto* impl = new (std::nothrow) SensorsImpl();
    GPS_HAL_ASSERT(impl);
    // The loop's queue is opened before the thread runs, so that a stop
    // request sent at once cannot be lost.
    if (impl->select_manager_.Init() != 0 || impl->select_manager_.AddSelectHandler(impl) != 0) {
        Log("SENS_MGR: ASSERT: %s: %d\n", __LINE__);
    }
    // The thread is recorded here, under the lock it takes first, so that
    // the next thread (or JoinLast) always finds it.
    std::lock_guard<std::mutex> lock(s_thread_mutex);
    s_target = target;
    s_post = post;
    if (pthread_create(&impl->thread_, nullptr, &SensorsThreadProc, impl) != 0) {
        Log("SENS_MGR: ASSERT: %s: %d\n", __LINE__);
        // No thread exists to delete the object, so it is freed here, and the join chain still
        // ends at the earlier thread.
        delete impl;
        return nullptr;
    }
    // The new thread may be running by now, but it cannot read these fields before this lock is
    // released.
    impl->has_previous_ = s_has_last;
    impl->previous_ = s_last_thread;
    s_last_thread = impl->thread_;
    s_has_last = true;
    return impl;
}

void SensorsImpl::RequestStop(SensorsImpl* impl) {
    if (impl == nullptr) {
        return;
    }
    IpcLocalMessage message(impl->select_manager_.GetMessageQueue(), 0, kSensorsCmdStopAndQuit);
    message.WritePtr(static_cast<IpcMessageHandler*>(impl));
    if (message.Send() != 0) {
        Log("SENS_MGR: ASSERT: %s: %d\n", __LINE__);
    }
}

void SensorsImpl::JoinLast() {
    pthread_t last{};
    bool has = false;
    {
        // The handle is claimed under the lock so that neither a second call nor a later thread
        // joins it again. The join itself waits outside, because the thread being joined may still
        // need this mutex to get through its own start.
        std::lock_guard<std::mutex> lock(s_thread_mutex);
        has = s_has_last;
        last = s_last_thread;
        s_has_last = false;
    }
    if (has) {
        pthread_join(last, nullptr);
    }
}

void* SensorsImpl::SensorsThreadProc(void* self) {
    SENS_LOG("SENS_MGR: %s\n", "SensorsThreadProc");
    auto* impl = static_cast<SensorsImpl*>(self);
    impl->OnSensorsThreadStart();
    // quit_ needs no lock, as the stop message is handled inside this loop on the same thread.
    while (!impl->quit_) {
        impl->select_manager_.PerformOneWaitAndProcess();
    }
    impl->OnSensorsThreadStop();
    delete impl;
    return nullptr;
}

void SensorsImpl::OnSensorsThreadStart() {
    SENS_LOG("SENS_MGR: %s\n", "OnSensorsThreadStart");
    pthread_t previous{};
    bool has_previous = false;
    {
        // The lock is dropped before the join: the previous thread takes it in its own start and
        // would otherwise deadlock with this one.
        std::lock_guard<std::mutex> lock(s_thread_mutex);
        has_previous = has_previous_;
        previous = previous_;
    }
    if (has_previous) {
        pthread_join(previous, nullptr);
    }
    SENS_LOG("SENS_MGR: sensors_start_process\n");
    SensorsConfig& c = SensorsConfig::Instance();
    SENS_LOG(
        "SENS_MGR: CONFIG:\nSensorsLog=%d\nSensorsDebugLog=%d\nSensorsMask=0x%02X\n"
        "SensorsTimePeriodGyroMs=%d\nSensorsTimePeriodAcclMs=%d\nSensorsPowerSave=%d\n"
        "SensorsMoEnable=%d\nSensorsTurnEnable=%d\nSensorsTurnRateEnable=%d\n"
        "SensorsHeadingEnable=%d\nSensorsRawAcclGyroEnable=%d\nSensorsStepEnable=%d\n",
        c.Log, c.DebugLog, c.Mask, static_cast<int>(c.TimePeriodGyroMs),
        static_cast<int>(c.TimePeriodAcclMs), c.PowerSave, c.MoEnable, c.TurnEnable,
        c.TurnRateEnable, c.HeadingEnable, c.RawAcclGyroEnable, c.StepEnable);
    if (!s_ndk_initialised) {
        NdkSensorsStart(c.Mask, static_cast<int>(c.TimePeriodGyroMs),
                        static_cast<int>(c.TimePeriodAcclMs), &OnEvents);
        s_ndk_initialised = true;
    }
    NdkSensorsScanStart();
    c.Running = 1;
    s_first_event_ns = 0;
    SENS_LOG("SENS_MGR: %s: done\n", "OnSensorsThreadStart");
}

void SensorsImpl::OnSensorsThreadStop() {
    SENS_LOG("SENS_MGR: %s\n", "OnSensorsThreadStop");
    SensorsConfig::Instance().Running = 0;
    NdkSensorsScanStop();
    SENS_LOG("SENS_MGR: %s: done\n", "OnSensorsThreadStop");
}

void SensorsImpl::HandleIncomingMessage(IpcIncomingMessage& message) {
    if (message.message_id() != kSensorsCmdStopAndQuit) {
        Log("SENS_MGR: ASSERT: %s: %d\n", __LINE__);
        return;
    }
    SENS_LOG("SENS_MGR: CMD: SENSORS_CMD_STOP_AND_QUIT\n");
    // A message with unread data is only logged; the thread still leaves.
    if (!message.ReadCompleted()) {
        Log("SENS_MGR: ASSERT: %s: %d\n", __LINE__);
    }
    quit_ = true;
}

void SensorsImpl::ProvideFdListForSelect(IFdList& list) {
    // Reading every other round lets events gather for about 100 ms.
    if ((s_round++ & 1U) == 0) {
        list.Add(-1, false, false, false, 100, nullptr);
    } else {
        // Odd rounds wait up to a second for the queue to become readable or fail; even rounds
        // watch no descriptor at all.
        list.Add(NdkSensorsQueueFd(), true, false, true, 1000, nullptr);
    }
}

void SensorsImpl::OnSelect(int fd, bool readable, bool /*writable*/, bool error,
                           void* /*user_data*/) {
    if (fd >= 0 && (readable || error)) {
        NdkSensorsPollLooper();
    }
}

void SensorsImpl::OnEvents(const SensorEvent* events, int count) {
    SENS_TRACE("SENS_MGR: %d: %.3f\n", count,
               count > 0 ? static_cast<double>(events[0].timestampNs) / 1e9 : 0.0);
    // A failed read posts nothing, while an empty one still posts its end-of-batch record.
    if (count < 0 || s_post == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        const SensorEvent& event = events[i];
        if (s_first_event_ns == 0) {
            s_first_event_ns = event.timestampNs;
        }
        SensorsRawRecord record;
        record.type = static_cast<uint32_t>(event.type);
        // Subtracting in 64-bit nanoseconds first keeps the result small: a first event at 5.000 s
        // and another at 5.040 s give 0 and 40.
        record.timeMs = static_cast<uint32_t>((event.timestampNs - s_first_event_ns) / 1000000);
        record.x = event.data[0];
        record.y = event.data[1];
        record.z = event.data[2];
        s_post(s_target, 1, &record, sizeof(record));
    }
    SensorsRawRecord end;
    end.type = kSensorsRecordEndOfBatch;
    s_post(s_target, 1, &end, sizeof(end));
}

}  // namespace velmora
