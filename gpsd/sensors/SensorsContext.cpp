/*
 * Connects the phone's sensors to the positioning engine. Engine start creates a SensorsImpl,
 * whose messages reach OnMessage; raw records are converted and gathered in a batch that Flush
 * gives to the engine, while descriptor lists are passed straight on. With PowerSave on,
 * OnFixStatus starts and stops the sensors as the engine's fix report demands. Init has to come
 * first, because Engine() depends on the daemon pointer it stores. A timer logs record rates while
 * the sensors run.
 */
#include "gpsd/sensors/SensorsContext.h"

#include <cstring>

#include "engine/navigation/LxExtSensSlog.h"
#include "engine/requests/LxPeFixReport.h"
#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"

namespace velmora {

namespace {

// Degrees per radian (180 / pi) with the sign turned round, so one multiplication changes both
// unit and direction.
constexpr double kRadToDegInverted = -57.29577951308238;
constexpr int kStatsPeriodMs = 1000;

// The descriptors are the engine's external-sensor records.
LxExtSensData s_ext[kSensorsMaxExt];

// Points at the live configuration and not at a copy, so each call that passes it on offers the
// values set by then.
const LxSensConfig* EngineConfig() {
    // The engine reads the head of the daemon's configuration record.
    static_assert(sizeof(SensorsConfig) >= sizeof(LxSensConfig));
    return reinterpret_cast<const LxSensConfig*>(&SensorsConfig::Instance());
}

int PostToDaemon(ILxGpsdMessageTarget* target, int32_t id, const void* data, uint32_t size) {
    return LxGpsdInterface::Instance().SendMessage(target, id, data, size);
}

// Unlike GPS_HAL_ASSERT at other places here, this just logs the position and returns; the caller
// decides how to go on.
void Assert(int line) {
    SENS_LOG("SENS_CTX: ASSERT: %s: %d\n", __FILE__, line);
}

}  // namespace

void InstallSensors() {
    HalPlatf::Instance().sensors_keys = &SensorsConfigKeyParser;
}

SensorsContext& SensorsContext::Instance() {
    static SensorsContext context;
    return context;
}

LxEngineInterfaceImpl* SensorsContext::Engine() {
    GPS_HAL_ASSERT(m_pGpsdInterface != NULL);
    return m_pGpsdInterface->GetEngineInterfaceImpl();
}

int SensorsContext::Init(LxGpsdInterface* daemon, TimerManager* timerManager) {
    m_pGpsdInterface = daemon;
    timer_manager_ = timerManager;
    // The daemon pointer has to be stored before this line, since Engine() reads it.
    return static_cast<int>(Engine()->SetSensConfig(EngineConfig()));
}

void SensorsContext::OnLxEngineStart() {
    const SensorsConfig& config = SensorsConfig::Instance();
    SENS_LOG("SENS_CTX: %s: %d %d %d %d\n", "OnLxEngineStart", config.Enable, -1, -1, -1);
    // These two are set before the Enable check, so even with sensors disabled messages are
    // accepted again and the first one resends the configuration.
    stopped_ = 0;
    config_pending_ = 1;
    if (config.Enable == 0) {
        return;
    }
    // A start while sensors already run is logged and keeps the existing object; replacing the
    // pointer would lose the running one.
    if (impl_ != nullptr) {
        Assert(__LINE__);
        return;
    }
    impl_ = SensorsImpl::Create(this, post_ != nullptr ? post_ : &PostToDaemon);
    if (impl_ != nullptr && timer_manager_ != nullptr) {
        timer_id_ = timer_manager_->Arm(this, kStatsPeriodMs);
    }
}

void SensorsContext::OnLxEngineStop() {
    SENS_LOG("SENS_CTX: %s\n", "OnLxEngineStop");
    if (impl_ != nullptr) {
        SensorsImpl::RequestStop(impl_);
        impl_ = nullptr;
        // -1 means that no timer is armed.
        if (timer_id_ != -1) {
            if (timer_manager_ != nullptr) {
                timer_manager_->Disarm(timer_id_);
            }
            timer_id_ = -1;
        }
    }
    config_pending_ = 0;
    // Messages still queued from the stopped sensors are dropped by OnMessage from here on, and
    // clearing the count throws away a partly filled batch.
    stopped_ = 1;
    batch_.count = 0;
}

void SensorsContext::OnFixStatus(const LxFixStatus* status) {
    SENS_TRACE("SENS_CTX: %s\n", "OnFixStatus");
    if (SensorsConfig::Instance().PowerSave != 1 || status == nullptr) {
        return;
    }
    // The fix status the engine hands its host is its fix report.
    const auto* report = reinterpret_cast<const LxPeFixReport*>(status);
    // The sensors change state when demand and impl_ disagree: demand without an object starts
    // them, an object without demand stops them, and otherwise nothing happens.
    const bool demand = (report->fixFlags & kSensorsDemandBit) != 0;
    if (impl_ == nullptr && demand) {
        SENS_LOG("SENS_CTX: Request from LXL to start sensors\n");
        OnLxEngineStart();
    } else if (impl_ != nullptr && !demand) {
        SENS_LOG("SENS_CTX: Request from LXL to stop sensors\n");
        ResetSensorsStates();
        OnLxEngineStop();
    }
}

// Builds one descriptor per state to reset in the shared s_ext array and sends them as one list.
// With the default configuration that is a single record of type 17 with -1; if StepEnable is set
// too, it is followed by 17 with 1, 13 with 100 and 15 with 180, four in all. Records beyond
// kSensorsMaxExt are left out.
void SensorsContext::ResetSensorsStates() {
    SENS_LOG("SENS_CTX: %s\n", "ResetSensorsStates");
    const SensorsConfig& c = SensorsConfig::Instance();
    int count = 0;
    auto add = [&count](uint32_t type, float parameter) {
        if (count < kSensorsMaxExt) {
            LxExtSensData& record = s_ext[count];
            record = LxExtSensData{};
            lxsens::SetType(record, type);
            lxsens::SetHeaderKind(record, kSensorsExtMode);
            lxsens::SetCount(record, 1);
            lxsens::SetSpare16(record, 0);
            lxsens::SetSpare32(record, 0);
            lxsens::SetF32(record, 0, lxsens::kValueOffset, parameter);
            ++count;
        }
    };
    if (c.MoEnable != 0) {
        add(17, -1.0f);
    }
    if (c.HeadingEnable != 0 || c.OrientationEnable != 0) {
        add(15, 180.0f);
    }
    if (c.TurnEnable != 0) {
        add(18, -1.0f);
    }
    if (c.StepEnable != 0) {
        add(17, 1.0f);
        add(13, 100.0f);
        add(15, 180.0f);
    }
    SENS_TRACE("SENS_CTX: sens# = %d\n", count);
    if (count >= 1) {
        const LxExtSensList list{static_cast<uint32_t>(count), s_ext};
        Engine()->SetExtSensInfo(&list);
    }
}

void SensorsContext::OnMessage(int32_t command, const void* data, uint32_t size) {
    if (stopped_ != 0) {
        return;
    }
    // The configuration goes out once after a start, ahead of the first message's own data, so the
    // engine has it before any new record.
    if (config_pending_ != 0) {
        Engine()->SetSensConfig(EngineConfig());
        config_pending_ = 0;
        stopped_ = 0;
    }
    switch (command) {
        case kSensorsMsgRawRecord: {
            GPS_HAL_ASSERT(data != NULL);
            // The record arrives in the queue's own copy; check its length.
            GPS_HAL_ASSERT(size == sizeof(SensorsRawRecord));
            SensorsRawRecord record;
            // Copying the bytes into a local object avoids relying on the alignment of the queue's
            // buffer.
            memcpy(&record, data, sizeof(record));
            AddRecord(record);
            break;
        }
        case kSensorsMsgAltitude: {
            GPS_HAL_ASSERT(data != NULL);
            GPS_HAL_ASSERT(size == sizeof(AltData));
            AltData alt;
            memcpy(&alt, data, sizeof(alt));
            SensorsRawRecord record;
            record.type = kSensorsRecordAltitude;
            // The whole part travels in x and the fraction, given in thousandths, in y. Altitude
            // 123 with fraction 250 becomes 123 and 0.25, which AddRecord adds up to 123.25. A
            // fraction outside 0 to 1000, or one that is not a number, becomes 0.999.
            record.x = static_cast<float>(static_cast<int32_t>(alt.altitude));
            record.y =
                alt.fraction >= 0.0f && alt.fraction < 1000.0f ? alt.fraction / 1000.0f : 0.999f;
            AddRecord(record);
            break;
        }
        case kSensorsMsgExtList: {
            GPS_HAL_ASSERT(data != NULL);
            GPS_HAL_ASSERT(size == sizeof(LxExtSensList));
            // The size check covers the list's head alone; the records it points to must still
            // exist when the message is handled.
            const auto* list = static_cast<const LxExtSensList*>(data);
            SENS_TRACE("SENS_CTX: sens# = %d\n", static_cast<int>(list->count));
            Engine()->SetExtSensInfo(list);
            break;
        }
        default:
            Assert(__LINE__);
            break;
    }
}

void SensorsContext::AddRecord(const SensorsRawRecord& record) {
    // The end marker takes no slot itself. It sends whatever has been gathered, even if the batch
    // is not full.
    if (record.type == kSensorsRecordEndOfBatch) {
        ++p_;
        Flush();
        return;
    }
    SensorsBatchEntry entry;
    entry.timeMs = record.timeMs;
    // Entries use a numbering of their own: record types 1, 2, 4, 3 and 6 become 0, 1, 2, 3 and 4,
    // and altitude becomes 5. The types counted for the rate log are 1, 4 and 6.
    switch (record.type) {
        case 1:
            entry = {0, record.timeMs, {record.x, record.y, record.z}};
            ++a_;
            break;
        case 2:
            entry = {1, record.timeMs, {record.x, record.y, record.z}};
            break;
        case 4:
            // Radians become degrees with the opposite sign on all three axes: 0.1 gives about
            // -5.73.
            entry = {2,
                     record.timeMs,
                     {static_cast<float>(record.x * kRadToDegInverted),
                      static_cast<float>(record.y * kRadToDegInverted),
                      static_cast<float>(record.z * kRadToDegInverted)}};
            ++g_;
            break;
        case 3:
            entry = {3, record.timeMs, {record.x, 0.0f, 0.0f}};
            break;
        case 6:
            entry = {4, record.timeMs, {record.x, 0.0f, 0.0f}};
            ++b_;
            break;
        case kSensorsRecordAltitude:
            entry = {5, record.timeMs, {record.x + record.y, 0.0f, 0.0f}};
            break;
        default:
            // An unknown type is dropped before it can use up a slot.
            return;
    }
    // The index stays in range because the batch is flushed and its count set back to 0 as soon as
    // it reaches kSensorsBatchSize.
    entries_[batch_.count++] = entry;
    if (batch_.count >= kSensorsBatchSize) {
        Flush();
    }
}

void SensorsContext::Flush() {
    SENS_TRACE("SENS_CTX: rsens# = %d\n", batch_.count);
    // The cast hands over batch_ as it lies in memory, so its layout must match LxSensRawInfo. The
    // next record after this overwrites the first slot.
    Engine()->SetSensRawInfo(reinterpret_cast<const LxSensRawInfo*>(&batch_));
    batch_.count = 0;
}

void SensorsContext::OnTimeout() {
    SENS_TRACE("SENS_CTX: %s\n", "OnTimeout");
    if (timer_manager_ != nullptr) {
        // The timer is armed anew for each period, and the new id is kept so that OnLxEngineStop
        // disarms the current one.
        timer_id_ = timer_manager_->Arm(this, kStatsPeriodMs);
    }
    // The counters cover a period of 1000 ms, so a plain count reads as a rate: 50 records of type
    // 1 are logged as a=50 Hz. Clearing them below starts the next period from zero.
    SENS_LOG("SENS_CTX: a=%d Hz, g=%d Hz, b=%d Hz p=%d\n", a_, g_, b_, p_);
    p_ = a_ = g_ = b_ = 0;
}

}  // namespace velmora
