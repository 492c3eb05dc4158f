/*
 * Fetches an RTI status file over HTTP, parses it with the configured key and gives the result to
 * the engine. DownloadRtiStatus checks the settings, starts the connection and arms a timer.
 * OnConnected sends the request, OnDataAvailable gathers the answer in buffer_, and JudgeResponse
 * checks it once, when the answer is complete or when the server closes. While in_progress_ is set
 * a second download is turned away, and judged_ marks that the buffer has had its use. A failure
 * is logged and ends the attempt, with no retry.
 */
#include "gpsd/LxRtiStatusDownloader.h"

#include <cstdlib>
#include <cstring>

#include "engine/frame/LxEngine.h"
#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LxGpsdLinks.h"
#include "gpsd/SuplConfig.h"

namespace velmora {
namespace {

constexpr const char* kHeaderEnd = "\r\n\r\n";
constexpr const char* kContentLength = "Content-Length: ";
// "HTTP/1.x " comes before the status.
constexpr size_t kStatusOffset = 9;

void LogError(const char* text) {
    GpsHalPlatfLog(kGpsHalLogLevelError, "%s", text);
}

}  // namespace

void LxRtiStatusDownloader::ConnectionTimer::OnTimer() {
    LogError("RTI download FAILED: Connection timeout\n");
    owner_->connection_.Close();
}

LxRtiStatusDownloader::LxRtiStatusDownloader(SelectManager* selectManager,
                                             ITimerManager* timerManager)
    : select_manager_(selectManager), timer_manager_(timerManager), timer_(this) {}

// The timer disarms itself and the connection closes itself.
LxRtiStatusDownloader::~LxRtiStatusDownloader() = default;

// Splits host[:port]/path. For "host:8080/a/b" the host is 4 characters long, the port is 8080 and
// the path is "/a/b", its slash kept for the GET line. The members are written only after every
// check has passed, so a refused string leaves the previous values in place.
bool LxRtiStatusDownloader::ParseRtiConfig(const char* config) {
    const size_t length = strlen(config);
    if (length > kConfigMax) {
        GpsHalPlatfLog(kGpsHalLogLevelError, "rti-config string is too long: %s\n", config);
        return false;
    }
    const char* slash = strchr(config, '/');
    // Stops at the first colon or slash. In "host/a:b" that is the slash, so the later colon
    // belongs to the path; "/a" gives 0 and is refused.
    const size_t host_end = strcspn(config, ":/");
    bool ok = slash != nullptr && host_end > 0 && host_end <= kNameMax;
    int port = kDefaultPort;
    if (ok && config[host_end] == ':') {
        // The port text runs from behind the colon to the slash.
        const char* digits = config + host_end + 1;
        const size_t count = static_cast<size_t>(slash - digits);
        // Five digits at most keep atoi within range: 99999 is still read correctly and then
        // refused as above 65535. An empty port, as in "host:/a", is refused too.
        ok = count > 0 && count <= 5 && strspn(digits, "0123456789") >= count;
        if (ok) {
            port = atoi(digits);
            ok = port > 0 && port <= 65535;
        }
    }
    if (ok) {
        ok = strlen(slash) <= kNameMax;
    }
    if (!ok) {
        GpsHalPlatfLog(kGpsHalLogLevelError, "rti-config has unrecognized format: %s\n", config);
        return false;
    }
    memcpy(host_, config, host_end);
    host_[host_end] = '\0';
    memcpy(path_, slash, strlen(slash) + 1);
    port_ = port;
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "RTI domain=%s, port=%d, file=%s\n", host_, port_, path_);
    return true;
}

// Returns false only when the download is switched on but cannot work, and logs the first reason
// found. A download that is switched off counts as fine.
bool LxRtiStatusDownloader::ReportSetting() {
    const SuplConfig::Values& supl = SuplConfig::Instance().values;
    if (!supl.RtiEnable) {
        return true;
    }
    const char* reason = nullptr;
    if (supl.rtiConfig[0] == '\0') {
        reason = "rti-config names no server";
    } else if (!supl.rtiKeySet) {
        reason = "rti-key is not 32 hexadecimal digits";
    } else if (!ParseRtiConfig(supl.rtiConfig)) {
        reason = "invalid rti-config";
    }
    if (reason == nullptr) {
        return true;
    }
    GpsHalLogError("RTI download is off: %s\n", reason);
    return false;
}

void LxRtiStatusDownloader::DownloadRtiStatus(LxEngine* engine) {
    if (in_progress_) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "RTI download in progress\n");
        return;
    }
    // Kept for JudgeResponse, which runs later from a connection callback, so the engine must
    // still exist by then.
    m_pEngine = engine;
    const SuplConfig::Values& supl = SuplConfig::Instance().values;
    if (!supl.RtiEnable || supl.rtiConfig[0] == '\0' || !supl.rtiKeySet) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "RTI download disabled\n");
        return;
    }
    if (!ParseRtiConfig(supl.rtiConfig)) {
        LogError("RTI download FAILED: invalid rti-config\n");
        return;
    }
    // Copied now, so the answer is parsed with the key that was set when the download began.
    memcpy(key_.words, supl.rtiKey, sizeof(key_.words));
    // Done once per object, since SetTimerManager asserts on a second call.
    if (!initialised_) {
        connection_.Init(select_manager_, this);
        dns_.Init(select_manager_);
        timer_.SetTimerManager(timer_manager_);
        initialised_ = true;
    }
    // Reset before Connect, so that the callbacks find a fresh state whenever they come.
    in_progress_ = true;
    judged_ = false;
    received_ = 0;
    if (dns_.SetFqdn(host_, port_) != 0 || connection_.Connect(&dns_, nullptr, nullptr) != 0) {
        LogError("RTI download FAILED: Error in Connect function\n");
        in_progress_ = false;
        return;
    }
    // Limits the wait for the connection only; OnConnected disarms it before it sends anything.
    timer_.Arm(HalPlatfConfig::Instance().TcpConnectionTimeoutMs.load());
}

void LxRtiStatusDownloader::OnConnected(IConnection* connection) {
    timer_.Disarm();
    char request[kBufferSize];
    // HTTP/1.0 keeps the body free of chunked coding and lets the server mark its end by closing,
    // which OnConnectionClosed relies on.
    const int length =
        snprintf(request, sizeof(request), "GET %s HTTP/1.0\r\nHost: %s\r\n\r\n", path_, host_);
    connection->Write(request, static_cast<size_t>(length));
}

// A full buffer counts as complete, since no more can be stored. Otherwise the headers must have
// ended and the announced body be there: with 350 bytes received, headers of 100 and a
// Content-Length of 250, the body is 250 and complete. A length found behind the headers is body
// text and does not count.
bool LxRtiStatusDownloader::ResponseComplete() const {
    if (received_ >= kBufferSize) {
        return true;
    }
    const char* text = reinterpret_cast<const char*>(buffer_);
    const char* end = strstr(text, kHeaderEnd);
    if (end == nullptr) {
        return false;
    }
    const char* header = strstr(text, kContentLength);
    if (header == nullptr || header > end) {
        // Without a length the body runs to the close.
        return false;
    }
    const size_t body = received_ - static_cast<size_t>(end + 4 - text);
    return body >= strtoul(header + strlen(kContentLength), nullptr, 10);
}

void LxRtiStatusDownloader::OnDataAvailable(IConnection* connection) {
    // Bytes that come after the verdict are drained and dropped, so they cannot overwrite the
    // buffer.
    if (judged_) {
        uint8_t discard[256];
        while (connection->Read(discard, sizeof(discard)) > 0) {
        }
        return;
    }
    const int count = connection->Read(buffer_ + received_, kBufferSize - received_);
    if (count <= 0) {
        if (received_ == 0 && in_progress_) {
            LogError("RTI download FAILED: No data received from server\n");
        }
        return;
    }
    received_ += static_cast<size_t>(count);
    // The zero lets the string searches stop. When the buffer is full it lands at index
    // kBufferSize, so buffer_ needs one byte more than that.
    buffer_[received_] = 0;
    if (ResponseComplete()) {
        // Judged before the close, so that OnConnectionClosed finds judged_ set and does not judge
        // again.
        JudgeResponse();
        connection_.Close();
    }
}

void LxRtiStatusDownloader::JudgeResponse() {
    // Both flags are set first, so each early return below leaves the download finished.
    judged_ = true;
    in_progress_ = false;
    buffer_[received_] = 0;
    char* text = reinterpret_cast<char*>(buffer_);
    // The status line and the headers end before any zero byte of the body.
    char* end = strstr(text, kHeaderEnd);
    // In "HTTP/1.0 200 OK" the status starts at index 9, so at least 9 + 6 = 15 bytes are needed
    // before the comparison.
    if (received_ < kStatusOffset + 6 || strncmp(text + kStatusOffset, "200 OK", 6) != 0 ||
        end == nullptr) {
        GpsHalPlatfLog(kGpsHalLogLevelError, "RTI download FAILED: Server response:\n%s\n", text);
        return;
    }
    const char* header = strstr(text, kContentLength);
    if (header != nullptr && header < end) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s%d\n", kContentLength,
                       atoi(header + strlen(kContentLength)));
    }
    uint8_t* body = reinterpret_cast<uint8_t*>(end + 4);
    // Counts the bytes that really arrived; the announced length is only logged.
    const uint32_t length = static_cast<uint32_t>(buffer_ + received_ - body);
    GpsHalPlatfLog(kGpsHalLogLevelInfo, "RTI download OK (%d bytes)\n", static_cast<int>(length));
    LxRtiStatus status;
    const int rc = LxRtiStatusParse(body, length, key_, &status);
    // After a failed parse the engine is not called and keeps what it had.
    if (rc != 0) {
        GpsHalPlatfLog(kGpsHalLogLevelError, "RTI parse FAILED (%d)\n", rc);
        return;
    }
    GpsHalPlatfLog(kGpsHalLogLevelInfo, "RTI parse OK\n");
    GpsHalPlatfLog(kGpsHalLogLevelInfo, "GPS RTI %x:%x\n", status.gpsValid, status.gpsMask);
    GpsHalPlatfLog(kGpsHalLogLevelInfo, "SBAS RTI %x:%x\n", status.sbasValid, status.sbasMask);
    GpsHalPlatfLog(kGpsHalLogLevelInfo, "QZSS RTI %x:%x\n", status.qzssValid, status.qzssMask);
    GpsHalPlatfLog(kGpsHalLogLevelInfo, "GLONASS RTI %x:%x\n", status.glonassValid,
                   status.glonassMask);
    if (m_pEngine == nullptr) {
        GpsHalAssert(__FILE__, __LINE__, "%s", "m_pEngine");
    }
    // The status is the engine's integrity record word for word.
    static_assert(sizeof(LxRtiStatus) == sizeof(LxRtiRecord));
    // The assert above compares sizes only, so the order of the words must be kept the same in
    // both types. The record is a local variable and is gone once this method returns.
    m_pEngine->SetRealTimeIntegrity(reinterpret_cast<const LxRtiRecord*>(&status));
}

void LxRtiStatusDownloader::OnConnectionClosed(IConnection* /*connection*/, int /*reason*/) {
    timer_.Disarm();
    // A server that closes without announcing the length ends the body.
    if (in_progress_ && !judged_ && received_ > 0) {
        JudgeResponse();
    }
    // Also covers a connection that closed before any data came, so that the next download can
    // start.
    in_progress_ = false;
}

}  // namespace velmora
