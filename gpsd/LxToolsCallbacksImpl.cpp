/*
 * Lets the tools object use the daemon's log, assertions, NMEA streams and main loop. Most calls
 * are passed straight on. A pending routine takes a longer way: OnPutPendingEvent sends the
 * function pointer's bytes as a message, and PendingEventHandler turns them back into a pointer
 * and calls it.
 */
#include "gpsd/LxToolsCallbacksImpl.h"

#include <cstring>

#include "engine/requests/LxPeFixReport.h"
#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsHalNmea.h"
#include "gpsd/LxGpsdInterface.h"

namespace velmora {
namespace {

constexpr const char* kPendingEventName =
    "virtual int velmora::LxToolsCallbacksImpl::OnPutPendingEvent(lxtools::"
    "LxToolsCbOnPendingEvent)";

// Runs the tools' pending routines on the main thread.
class PendingEventHandler : public ILxGpsdMessageTarget {
  public:
    // The payload is the pointer value itself, not what it points at. It is copied out with
    // memcpy, so the data needs no particular alignment.
    void HandleMessage(int32_t /*id*/, void* data, uint32_t size) override {
        GPS_HAL_ASSERT(data);
        GPS_HAL_ASSERT(size == sizeof(lxtools::LxToolsCbOnPendingEvent));
        lxtools::LxToolsCbOnPendingEvent routine = nullptr;
        memcpy(&routine, data, sizeof(routine));
        if (routine != nullptr) {
            routine();
        }
    }
};

PendingEventHandler& PendingHandler() {
    // Static, because the handler must still exist when a message is delivered after
    // OnPutPendingEvent has returned.
    static PendingEventHandler handler;
    return handler;
}

}  // namespace

void LxToolsCallbacksImpl::Log(const char* format, va_list args) {
    GpsHalPlatfLogV(kGpsHalLogLevelDebug, format, args);
}

void LxToolsCallbacksImpl::Assert(const char* text) {
    // The tools give no place here, so this file and line are reported. The "%s" keeps percent
    // signs in the text from being read as formats.
    GpsHalAssert(__FILE__, __LINE__, "%s", text);
}

void LxToolsCallbacksImpl::AssertAt(const char* file, int line, const char* text) {
    GpsHalAssert(file, line, "%s", text);
}

int LxToolsCallbacksImpl::NmeaOpen(const char* /*name*/) {
    return GpsHalNmeaOpen();
}

void LxToolsCallbacksImpl::NmeaClose(int stream) {
    GpsHalNmeaClose(stream);
}

void LxToolsCallbacksImpl::NmeaWrite(int stream, const char* sentence, int length) {
    GpsHalNmeaWrite(stream, sentence, length);
}

void LxToolsCallbacksImpl::OnResponse(int /*stream*/, const LxPeFixReport* response) {
    if (response == nullptr) {
        return;
    }
    // The report carries the chip link's error counters in its nine
    // reserved words, in the order of the error record.
    static_assert(sizeof(response->reservedWords) == sizeof(GpsHalSerialErrorRecord));
    GpsHalSerialErrorRecord record;
    // The sizes are checked at compile time, but the order of the fields is not: a reordered
    // record would still build and mix up the counters.
    memcpy(&record, response->reservedWords, sizeof(record));
    GpsHalSerialErrors(record);
}

void LxToolsCallbacksImpl::OnPutPendingEvent(lxtools::LxToolsCbOnPendingEvent callback) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s\n", kPendingEventName);
    daemon_->SendMessage(&PendingHandler(), 0, &callback, sizeof(callback));
}

int LxToolsCallbacksImpl::GetNtpTime(uint64_t* /*time*/, uint32_t* /*second*/) {
    // Neither output is written, so a caller must look at the return first.
    return -1;
}

int LxToolsCallbacksImpl::GetRandomSleep(int /*bound*/) {
    return -1;
}

void LxToolsCallbacksImpl::OnFactTestResult(int /*stream*/, const LxPeFactTestResult* /*result*/) {}

}  // namespace velmora
