/*
 * Stores orbit data handed over by the framework and decides when to ask for a fresh download.
 * inject_xtra_data puts the bytes into XeoCache and then informs GpsInterfaceImpl.
 * RequestXeoDownload goes either through the LBS sync or through the framework's callback, and on
 * both routes only when IsDownloadDue finds the stored download time too old. A failed LBS sync
 * deletes the stored files, which makes the next check report a download as due.
 */
#include "gpsd/GpsXtraInterfaceImpl.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsInterfaceImpl.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/XeoCache.h"

namespace velmora {
namespace {

int XtraInit(GpsXtraCallbacks* callbacks) {
    return GpsXtraInterfaceImpl::Instance().init(callbacks);
}

int XtraInject(char* data, int length) {
    return GpsXtraInterfaceImpl::Instance().inject_xtra_data(data, length);
}

const GpsXtraInterface kTable = {12, &XtraInit, &XtraInject};

// Digits of the stored download time that are looked at.
constexpr size_t kStampDigits = 19;

}  // namespace

GpsXtraInterfaceImpl& GpsXtraInterfaceImpl::Instance() {
    static GpsXtraInterfaceImpl instance;
    return instance;
}

const GpsXtraInterface* GpsXtraInterfaceImpl::Table() {
    return &kTable;
}

int GpsXtraInterfaceImpl::init(GpsXtraCallbacks* callbacks) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsXtraInterfaceImpl::%s()\n", "init");
    GPS_HAL_ASSERT(callbacks);
    callbacks_ = callbacks;
    return 0;
}

int GpsXtraInterfaceImpl::inject_xtra_data(char* data, int length) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsXtraInterfaceImpl::%s(%d)\n", "inject_xtra_data",
                   length);
    if (data == nullptr || length < 1) {
        // Nothing to store: an empty orbit file would replace a good one.
        return 0;
    }
    XeoCache handle;
    // The length is at least 1 here, so the cast to unsigned cannot wrap.
    XeoCache::SetXeoData(handle, XeoCache::Current(), data, static_cast<uint32_t>(length));
    GpsInterfaceImpl::Instance().OnInjectXEO();
    // Released only after OnInjectXEO has returned, so the handle is held throughout that call.
    XeoCache::ReleaseCache(handle);
    return 0;
}

bool GpsXtraInterfaceImpl::IsDownloadDue(time_t now) {
    const std::string path = XeoCache::XeoStatusPath();
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug,
                       "XEO Status file failed to open! Path: %s Errno = %d\n", path.c_str(),
                       errno);
        return true;
    }
    // 19 digits are enough for the largest 64-bit value; the extra byte holds the terminator.
    char stamp[kStampDigits + 1] = {};
    const size_t got = fread(stamp, 1, kStampDigits, file);
    fclose(file);
    stamp[got] = '\0';
    // An empty file or one without digits gives 0, the start of 1970, which makes a download due
    // under ordinary thresholds.
    const time_t last = static_cast<time_t>(strtoll(stamp, nullptr, 10));
    // The broken-down time serves the log alone; the decision below uses plain seconds.
    tm local{};
    localtime_r(&last, &local);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "XEO last downloaded at %d/%d/%d %d:%02d:%02d\n",
                   local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour,
                   local.tm_min, local.tm_sec);
    // Widened before multiplying, since a 32-bit product would overflow from 24856 days on.
    const long long threshold =
        static_cast<long long>(HalPlatfConfig::Instance().SyncXeoThresholdDays.load()) * 86400;
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "ChkDoLbsSync : %d %d %d\n", static_cast<int>(now),
                   static_cast<int>(last), static_cast<int>(threshold));
    // The age must exceed the threshold: with 7 days, 604800 seconds is not yet due and 604801 is.
    // A stored time ahead of the clock gives a negative age, which is not due unless the threshold
    // is negative too.
    const bool due = static_cast<long long>(now) - static_cast<long long>(last) > threshold;
    GpsHalPlatfLog(kGpsHalLogLevelDebug,
                   due ? "Download XEO now\n" : "No need to download XEO now\n");
    return due;
}

void GpsXtraInterfaceImpl::RequestXeoDownload() {
    const HalPlatfConfig& config = HalPlatfConfig::Instance();
    if (!config.SyncXeo.load()) {
        return;
    }
    // This setting decides the route alone. When no download is due or lbsSync_ is not set, the
    // function still returns without turning to the framework's callback.
    if (config.LbsSyncXeo.load()) {
        if (IsDownloadDue(time(nullptr))) {
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "XEO download request (LBS)\n");
            if (lbsSync_ != nullptr) {
                lbsSync_(1, 0, &OnLbsSyncDone);
            }
        }
        return;
    }
    if (callbacks_ != nullptr && callbacks_->download_request_cb != nullptr &&
        IsDownloadDue(time(nullptr))) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "XEO download request\n");
        callbacks_->download_request_cb();
    }
}

void GpsXtraInterfaceImpl::OnLbsSyncDone(int32_t result) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LBS: Sync done <%d>\n", static_cast<int>(result));
    // Without the status file IsDownloadDue returns true, so the next RequestXeoDownload tries
    // again. A file that is already absent just makes unlink fail, which is ignored.
    if (result != 0) {
        unlink(XeoCache::XeoStatusPath().c_str());
        unlink(XeoCache::XeoFilePath().c_str());
    }
}

}  // namespace velmora
