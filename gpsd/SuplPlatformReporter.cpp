#include "gpsd/SuplPlatformReporter.h"

#include <cstring>

#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsHalNet.h"
#include "gpsd/HalCfgValue.h"
#include "gpsd/LxGpsdInterface.h"

namespace velmora {
namespace {

void LogSentence(const char* sentence, int /*length*/) {
    GpsHalPlatfLog(kGpsHalLogLevelInfo, "LX_NMEA[%s\n", sentence);
}

void Cust(const char* name, uint32_t a, uint32_t b) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CUST: NetNmeaReporter::%s(%u, %u)%s\n", name, a, b, "");
    GPSD_ASSERT_MAIN_THREAD();
}

void Cust(const char* name, int value) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CUST: NetNmeaReporter::%s(%d)%s\n", name, value, "");
    GPSD_ASSERT_MAIN_THREAD();
}

void Cust(const char* name, uint32_t value) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CUST: NetNmeaReporter::%s(%u)%s\n", name, value, "");
    GPSD_ASSERT_MAIN_THREAD();
}

void Cust(const char* name) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CUST: NetNmeaReporter::%s()\n", name);
    GPSD_ASSERT_MAIN_THREAD();
}

}  // namespace

SuplPlatformReporter::SuplPlatformReporter() {
    ::velmora::GpsHalNrInit(&LogSentence);
}

void SuplPlatformReporter::GpsHalNrProtocol(uint32_t flags, uint32_t timeMs) {
    ::velmora::GpsHalNrProtocol(flags, timeMs);
}

void SuplPlatformReporter::SetPosSource(int source) {
    GpsHalNrSetPosSource(source);
}

void SuplPlatformReporter::GpsHalNrFixEnd(uint32_t flags) {
    ::velmora::GpsHalNrFixEnd(flags);
}

void SuplPlatformReporter::GpsHalNrFixStart(uint32_t flags) {
    ::velmora::GpsHalNrFixStart(flags);
}

void SuplPlatformReporter::SetSessionType(int type) {
    GpsHalNrSetSessionType(type);
}

void SuplPlatformReporter::SessionStart(int clear) {
    GpsHalNrSessionStart(clear);
}

void SuplPlatformReporter::SessionEnd(uint32_t flags, uint32_t timeMs) {
    GpsHalNrSessionEnd(flags, timeMs);
}

int SuplPlatformReporter::GetPosSource() {
    return GpsHalNrGetPosSource();
}

int SuplPlatformReporter::GetSessionType() {
    return GpsHalNrGetSessionType();
}

void SuplPlatformReporter::SetSuplLogPath(const char* path) {
    if (!test_log_enabled_) {
        return;
    }
    HalCopyText(path_, sizeof(path_), path != nullptr ? path : "");
    if (strchr(path_, '/') == nullptr) {
        test_log_enabled_ = false;
    }
}

void NetNmeaReporterImpl::NmeaNrProtocol(uint32_t flags, uint32_t timeMs) {
    Cust("NmeaNrProtocol", flags, timeMs);
    GpsHalNrProtocol(flags, timeMs);
}

void NetNmeaReporterImpl::NmeaNrSetPosSource(int source) {
    Cust("NmeaNrSetPosSource", source);
    GpsHalNrSetPosSource(source);
}

void NetNmeaReporterImpl::NmeaNrFixEnd(uint32_t flags) {
    Cust("NmeaNrFixEnd", flags);
    GpsHalNrFixEnd(flags);
}

void NetNmeaReporterImpl::NmeaNrFixStart(uint32_t flags) {
    Cust("NmeaNrFixStart", flags);
    GpsHalNrFixStart(flags);
}

void NetNmeaReporterImpl::NmeaNrSetSessionType(int type) {
    Cust("NmeaNrSetSessionType", type);
    GpsHalNrSetSessionType(type);
}

void NetNmeaReporterImpl::NmeaNrSessionStart(int clear) {
    Cust("NmeaNrSessionStart", clear);
    GpsHalNrSessionStart(clear);
}

void NetNmeaReporterImpl::NmeaNrSessionEnd(uint32_t flags, uint32_t timeMs) {
    Cust("NmeaNrSessionEnd", flags, timeMs);
    GpsHalNrSessionEnd(flags, timeMs);
}

int NetNmeaReporterImpl::GetPosSource() {
    Cust("GetPosSource");
    return GpsHalNrGetPosSource();
}

void NetNmeaReporterImpl::NmeaNrClear() {
    Cust("NmeaNrClear");
    GpsHalNrClear();
}

uint32_t NetNmeaReporterImpl::GetSessionStartTime() {
    Cust("GetSessionStartTime");
    return GpsHalNrGetSessionStartTime();
}

uint32_t NetNmeaReporterImpl::GetFixStartTime() {
    Cust("GetFixStartTime");
    return GpsHalNrGetFixStartTime();
}

}  // namespace velmora
