/*
 * Runs the client side of the exchange with the location server. Host events enter through the
 * on... methods, which record what is wanted in m_requests and then pass the event to the current
 * state object; the states in turn call back for the work, such as sending, timers and state
 * changes. Received bytes are cut into frames, and HandleFrame decodes an answer, applies it to
 * m_requests and picks the next request or state. One message buffer and one m_pdu serve both
 * directions, so a decoded answer must be released before the next request is built.
 */
#include "location_service/library/LbsServerConEngine.h"

#include <cstring>
#include <new>

#include "location_service/library/LXLBSEngine.h"
#include "location_service/library/LbsConState.h"
#include "location_service/library/LbsOs.h"
#include "location_service/library/databases/LbsGeo.h"
#include "location_service/library/managers/LbsRilMgr.h"
#include "location_service/library/managers/LbsWlanMgr.h"

namespace {

// The test subscriber sent in place of the real one when the identity
// carries a type allocation code.
constexpr const char* kTacImsi = "999990123456789";
// Returned by onDeviceIdUpdated before the header is touched, so a rejected identity leaves the
// previous one in use.
constexpr int32_t kBadIdentity = -2;

// Accepts both letter cases and gives -1 for other characters, the zero terminator included.
int32_t HexNibble(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The TAC as 6 bytes of hexadecimal digits, the first in the high nibble;
// the number of digits or -1.
int32_t TacToBytes(const char* text, uint8_t out[6]) {
    // Unused nibbles stay 0xF as filler. "351" gives 35 1F FF FF FF FF and returns 3.
    std::memset(out, 0xFF, 6);
    int32_t n = 0;
    for (uint32_t i = 0; i < LbsDeviceId::kTextSize && text[i] != '\0'; ++i) {
        const int32_t v = HexNibble(text[i]);
        // Twelve digits fill the 6 bytes, so a thirteenth is refused rather than written past the
        // end.
        if (v < 0 || n >= 12)
            return -1;
        uint8_t& b = out[n / 2];
        // The first digit of a pair also sets the low nibble to F, which remains as filler when
        // the number of digits is odd.
        b = (n % 2 == 0) ? static_cast<uint8_t>((v << 4) | 0x0F)
                         : static_cast<uint8_t>((b & 0xF0) | v);
        ++n;
    }
    return n;
}

// Identities never reach the log in clear: only their size shows.
void LogMaskedIdentity(const char* name, const uint8_t bytes[8]) {
    // Sixteen nibbles and a terminator. The low nibble of each byte comes first, as in
    // LbsTextToTbcd, so three digits show as "***" followed by thirteen F.
    char masked[17] = {};
    for (uint32_t i = 0; i < 16; ++i)
        masked[i] = ((bytes[i / 2] >> ((i % 2) * 4)) & 0x0F) == 0x0F ? 'F' : '*';
    LbsDebugPrint(kLbsLevelInfo, "(%s, %s)\n", name, masked);
}

// Uses placement new on memory from LbsOsMemAlloc, so the engine must be ended by
// DestroyServerConEngine and not by delete. A failed allocation gives null.
LbsConEngine* CreateServerConEngine(LXLBSEngineBase& engine, uint8_t* buffer, uint32_t size) {
    void* memory = LbsOsMemAlloc(static_cast<int32_t>(sizeof(LbsServerConEngine)));
    if (!memory)
        return nullptr;
    return new (memory) LbsServerConEngine(engine, buffer, size);
}

// The counterpart of CreateServerConEngine: the destructor is called by hand, then the memory
// returns to the allocator it came from. Null is accepted.
void DestroyServerConEngine(LbsConEngine* conEngine) {
    if (!conEngine)
        return;
    conEngine->~LbsConEngine();
    LbsOsMemDeAlloc(conEngine);
}

}  // namespace

// Packs digits with the first one in the low nibble, the reverse of TacToBytes: "123" gives 21 F3
// and six bytes FF, and returns 3. Empty text returns 0 with all bytes FF. On -1 the output may be
// partly filled and must not be used.
int32_t LbsTextToTbcd(const char* text, uint8_t out[8]) {
    std::memset(out, 0xFF, 8);
    int32_t n = 0;
    for (uint32_t i = 0; i < LbsDeviceId::kTextSize && text[i] != '\0'; ++i) {
        const char c = text[i];
        int32_t v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'E')
            v = c - 'A' + 10;
        // F is refused as a digit because it marks unused nibbles; a seventeenth digit would not
        // fit the 8 bytes.
        if (v < 0 || n >= 16)
            return -1;
        uint8_t& b = out[n / 2];
        b = (n % 2 == 0) ? static_cast<uint8_t>((b & 0xF0) | v)
                         : static_cast<uint8_t>((b & 0x0F) | (v << 4));
        ++n;
    }
    return n;
}

// Both functions must travel together, since the memory taken by create can only be returned by
// destroy.
LbsConEngineFactory LbsServerConEngineFactory() {
    LbsConEngineFactory factory;
    factory.create = CreateServerConEngine;
    factory.destroy = DestroyServerConEngine;
    return factory;
}

// The message buffer is borrowed: the engine reads and writes it but the destructor does not free
// it. No timer exists yet; ArmSeconds makes it on first use.
LbsServerConEngine::LbsServerConEngine(LXLBSEngineBase& engine, uint8_t* messageBuffer,
                                       uint32_t messageSize)
    : m_engine(engine),
      m_state(&LbsConStateReady::Instance()),
      m_requests(engine),
      m_codecContext(engine.GetConfig().GetMsgKey()),
      m_messageBuffer(messageBuffer),
      m_messageSize(messageSize),
      m_connectRetriesLeft(engine.GetConfig().ConnectionRetries()) {
    m_header.present = lbs1::LbsHeader::kSessionIdPresent;
    m_header.sessionId.present = lbs1::SessionId::kSetSessionIdPresent;
    m_header.sessionId.setSessionId.sessionNumber = 1;
}

LbsServerConEngine::~LbsServerConEngine() {
    if (m_timer)
        m_timer->Release();
    ResetReassembly();
}

// ---- Entry points -----------------------------------------------------------

#define LBS_CON_EVENT(text, ...) \
    LbsDebugPrint(kLbsLevelDebug, "%-30s: " text "\n", m_state->GetName(), ##__VA_ARGS__)

// The state may call ChangeState from within this call, so code after such a forward must not
// assume that m_state is the same object.
void LbsServerConEngine::onTimeout() {
    LBS_CON_EVENT("onTimeout()");
    m_state->onTimeout(*this);
}

// Handle and flag are stored before the state hears of it, because a state that sends at once goes
// through SendRequest, which writes to m_connectionHandle.
void LbsServerConEngine::onConnected(bool success, int32_t handle) {
    LBS_CON_EVENT("onConnected(%s, %d)", success ? "true" : "false", handle);
    m_connectionHandle = handle;
    m_connected = success ? 1 : 0;
    m_state->onConnected(*this, success);
}

// Drops a half-received frame, since bytes of a later connection must not be joined to it. The
// state runs before the sync callback: if it completes the session itself, m_syncDone is already
// null and the host is not called twice.
void LbsServerConEngine::onDisconnected() {
    LBS_CON_EVENT("onDisconnected()");
    ResetReassembly();
    m_connectionHandle = 0;
    m_connected = 0;
    m_state->onDisconnected(*this);
    if (m_syncDone) {
        LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagApi, "CB: LxLbsSyncDoneCb(%d)", kStatusNoAnswer);
        LxLbsSyncDoneCb done = m_syncDone;
        // Cleared before the call, so that a callback which starts a new Sync keeps the callback
        // it has just registered.
        m_syncDone = nullptr;
        done(kStatusNoAnswer);
    }
}

// Puts the parser back at a frame boundary. It may be called at any time, also with nothing held.
void LbsServerConEngine::ResetReassembly() {
    m_pendingLengthByte = 0;
    if (m_reassembly)
        LbsOsMemDeAlloc(m_reassembly);
    m_reassembly = nullptr;
    m_expected = m_held = m_total = 0;
}

void LbsServerConEngine::DeliverFrame(const uint8_t* bytes, int32_t length) {
    LBS_CON_EVENT("onDataReceived(%d)", length);
    m_state->onDataReceived(*this, bytes, length);
}

// Cuts the byte stream into frames. A frame starts with its length in two bytes, high byte first,
// and that length counts the two bytes themselves: 00 05 AA BB CC is one frame of 5. A chunk may
// hold several frames or part of one; what is incomplete waits in m_reassembly, or in m_lengthByte
// when only one byte has come. The bytes belong to the caller and are copied if they must outlive
// the call.
void LbsServerConEngine::onDataReceived(const uint8_t* bytes, int32_t length) {
    if (!bytes || length <= 0)
        return;
    uint32_t left = static_cast<uint32_t>(length);
    if (m_pendingLengthByte) {
        // The first byte of a length came alone; this chunk completes it.
        m_pendingLengthByte = 0;
        const uint16_t expected = static_cast<uint16_t>((m_lengthByte << 8) | bytes[0]);
        if (expected == 0) {
            DeliverFrame(bytes, 0);
            return;
        }
        // A length of 1 covers just the held byte, so bytes[0] is not consumed and the loop below
        // reads it as the start of the next frame.
        if (expected == 1) {
            DeliverFrame(&m_lengthByte, 1);
        } else {
            m_reassembly = static_cast<uint8_t*>(LbsOsMemAlloc(expected + 1));
            if (!m_reassembly) {
                LbsDebugPrint(kLbsLevelError, "Out of memory\n");
                ResetReassembly();
                return;
            }
            // The held byte is the first byte of the frame itself. bytes[0] is not consumed yet;
            // the block below copies it as part of the missing bytes.
            m_reassembly[0] = m_lengthByte;
            m_held = 1;
            m_expected = expected;
            m_total = expected;
        }
    }
    if (m_reassembly) {
        // With a length of 10 and 4 bytes held, 6 are missing. A chunk of 8 then completes the
        // frame and leaves 2 bytes for the loop below.
        const uint16_t missing = static_cast<uint16_t>(m_expected - m_held);
        if (left < missing) {
            std::memcpy(m_reassembly + m_held, bytes, left);
            m_held = static_cast<uint16_t>(m_held + left);
            return;
        }
        std::memcpy(m_reassembly + m_held, bytes, missing);
        // The buffer is detached from the members before delivery, so a ResetReassembly during the
        // call cannot free the frame while it is being read.
        uint8_t* frame = m_reassembly;
        const uint16_t expected = m_expected;
        m_reassembly = nullptr;
        m_expected = m_held = m_total = 0;
        DeliverFrame(frame, expected);
        LbsOsMemDeAlloc(frame);
        bytes += missing;
        left -= missing;
        if (left == 0)
            return;
    }
    while (left > 0) {
        if (left < 2) {
            // Not even the length is here yet: hold its byte until it is.
            m_lengthByte = bytes[0];
            m_pendingLengthByte = 1;
            return;
        }
        const uint16_t expected = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
        if (expected == 0) {
            // An empty frame ends the parsing of this chunk.
            DeliverFrame(bytes, 0);
            return;
        }
        // A complete frame is delivered straight from the caller's chunk, without a copy.
        if (expected <= left) {
            DeliverFrame(bytes, expected);
            bytes += expected;
            left -= expected;
            continue;
        }
        m_reassembly = static_cast<uint8_t*>(LbsOsMemAlloc(expected + 1));
        if (!m_reassembly) {
            LbsDebugPrint(kLbsLevelError, "Out of memory\n");
            ResetReassembly();
            return;
        }
        std::memcpy(m_reassembly, bytes, left);
        m_held = static_cast<uint16_t>(left);
        m_expected = expected;
        m_total = expected;
        return;
    }
    ResetReassembly();
}

// Checks and converts all parts first and writes the header only when they are good. SendRequest
// copies that header into each request, so a new identity takes effect with the next one.
int32_t LbsServerConEngine::onDeviceIdUpdated(const LbsDeviceId& id) {
    LBS_CON_EVENT("onDeviceIdUpdated()");
    uint8_t imsi[8];
    uint8_t imei[8];
    const int32_t imsiDigits = LbsTextToTbcd(id.imsi, imsi);
    const int32_t imeiDigits = LbsTextToTbcd(id.imei, imei);
    if (imsiDigits < 0 || imeiDigits < 0)
        return kBadIdentity;
    int32_t tacDigits = 0;
    // With a type allocation code, byte 0 of the IMEI becomes FF, byte 1 keeps its digits and the
    // code fills bytes 2 to 7. For example IMEI digits 12345678 and code 35123456 give FF 43 35 12
    // 34 56 FF FF.
    if (id.tac[0] != '\0') {
        uint8_t tac[6];
        tacDigits = TacToBytes(id.tac, tac);
        if (tacDigits < 0)
            return kBadIdentity;
        const uint8_t second = imei[1];
        imei[0] = 0xFF;
        imei[1] = second;
        std::memcpy(imei + 2, tac, sizeof(tac));
        LbsTextToTbcd(kTacImsi, imsi);
    }
    // The counts are those of the given texts, so the update is refused only when all three are
    // empty.
    if (imsiDigits == 0 && imeiDigits == 0 && tacDigits == 0)
        return kBadIdentity;
    LogMaskedIdentity("IMEI", imei);
    LogMaskedIdentity("IMSI", imsi);
    if (HasDeviceId())
        LbsDebugPrint(kLbsLevelWarning, "DeviceId changed\n");
    m_header.present |= lbs1::LbsHeader::kDeviceIdPresent;
    std::memcpy(m_header.deviceId.imsi.data, imsi, 8);
    std::memcpy(m_header.deviceId.imei.data, imei, 8);
    m_state->onDeviceIdUpdated(*this);
    return 0;
}

void LbsServerConEngine::onReferenceLocationUpdated() {
    LBS_CON_EVENT("onReferenceLocationUpdated()");
    m_state->onReferenceLocationUpdated(*this);
}

void LbsServerConEngine::onRilUpdated() {
    LBS_CON_EVENT("onRilUpdated()");
    m_state->onRilUpdated(*this);
}

// The request is recorded before the state is told of the update, so the state already finds the
// reference location wanted.
void LbsServerConEngine::onWlanUpdated(int32_t update) {
    LBS_CON_EVENT("onWlanUpdated()");
    if (m_engine.GetConfig().GetLbsMode() == 2 && serverWlanPositioning && update == 0)
        onRequestReferenceLocation();
    m_state->onWlanUpdated(*this);
}

// The order is shared by the request methods here: mark the item, add waiting uploads, then tell
// the state, which can then send them together.
void LbsServerConEngine::onRequestReferenceTime() {
    LBS_CON_EVENT("onRequestReferenceTime()");
    m_requests.Request(LbsRequestSet::kRT);
    CheckUploads();
    m_state->onRequestReferenceTime(*this);
}

void LbsServerConEngine::onRequestReferenceLocation() {
    LBS_CON_EVENT("onRequestReferenceLocation()");
    // With neither manager the item is not marked, yet the state still gets the event.
    if (m_engine.GetRilMgr() || m_engine.GetWlanMgr())
        m_requests.Request(LbsRequestSet::kRL);
    CheckUploads();
    m_state->onRequestReferenceLocation(*this);
}

void LbsServerConEngine::onRequestNavigationModel() {
    LBS_CON_EVENT("onRequestNavigationModel()");
    m_requests.Request(LbsRequestSet::kNM);
    CheckUploads();
    m_state->onRequestNavigationModel(*this);
}

// Format and duration are replaced even if the item is already requested or sent, because Request
// leaves such an item as it is.
void LbsServerConEngine::onRequestXEO(int32_t format, int32_t duration) {
    LBS_CON_EVENT("onRequestXEO(%d,%d)", format, duration);
    m_requests.xeoFormat = format;
    m_requests.xeoDuration = duration;
    m_requests.Request(LbsRequestSet::kXEO);
    CheckUploads();
    m_state->onRequestXEO(*this);
}

// A capacity of 0 marks nothing and keeps the earlier ncCapacity; uploads are still checked and
// the state is still told.
void LbsServerConEngine::onRequestCellNeighbors(uint32_t capacity) {
    LBS_CON_EVENT("onRequestCellNeighbors(%d)", static_cast<int32_t>(capacity));
    if (capacity != 0) {
        m_requests.ncCapacity = capacity;
        m_requests.Request(LbsRequestSet::kNC);
    }
    CheckUploads();
    m_state->onRequestCellNeighbors(*this);
}

void LbsServerConEngine::onRequestWlanNeighbors(uint32_t capacity) {
    LBS_CON_EVENT("onRequestWlanNeighbors(%d)", static_cast<int32_t>(capacity));
    if (capacity != 0) {
        m_requests.nwCapacity = capacity;
        m_requests.Request(LbsRequestSet::kNW);
    }
    CheckUploads();
    m_state->onRequestWlanNeighbors(*this);
}

void LbsServerConEngine::onAbort() {
    LBS_CON_EVENT("onAbort()");
    m_state->onAbort(*this);
}

// Adds learned cells and networks to the work when the configuration allows uploads and there are
// unsent records. The request methods call it, so uploads ride along with downloads. The state may
// act within each of these calls.
void LbsServerConEngine::CheckUploads() {
    if (!m_engine.GetConfig().UploadsAllowed())
        return;
    LbsRilMgr* ril = m_engine.GetRilMgr();
    if (ril && ril->LearnedCells().UnsentCount() > 0) {
        m_requests.Request(LbsRequestSet::kUC);
        LBS_CON_EVENT("onRequestCellDbUpload()");
        m_state->onRequestCellDbUpload(*this);
    }
    LbsWlanMgr* wlan = m_engine.GetWlanMgr();
    if (wlan && wlan->LearnedWlans().UnsentCount() > 0) {
        m_requests.Request(LbsRequestSet::kUW);
        LBS_CON_EVENT("onRequestWlanDbUpload()");
        m_state->onRequestWlanDbUpload(*this);
    }
}

// Starts the wanted downloads and reports the end through the callback, not through the return
// value, which is 0 in each case.
int32_t LbsServerConEngine::Sync(int32_t orbit, int32_t databases, LxLbsSyncDoneCb done) {
    // Stored first, because a state may complete the session while the requests below are still
    // being made.
    m_syncDone = done;
    if (orbit)
        onRequestXEO(lbs1::XeoRequest::kFormatEph, lbs1::XeoRequest::kDuration7Days);
    if (databases) {
        if (LbsRilMgr* ril = m_engine.GetRilMgr())
            onRequestCellNeighbors(ril->DownloadedCells().CapacityInRecords());
        if (LbsWlanMgr* wlan = m_engine.GetWlanMgr())
            onRequestWlanNeighbors(wlan->Tile().CapacityInRecords());
    }
    // Needed for a call with both flags 0, where no request method has looked for uploads. If
    // nothing is wanted after that, the callback is called at once from within Sync.
    CheckUploads();
    if (m_requests.IsEmpty())
        onSessionCompleted(kStatusOk);
    return 0;
}

// First chooses between client and server WLAN positioning, then asks for neighbour data when the
// stored data is empty or left behind. The delay between neighbour requests limits only the second
// part.
void LbsServerConEngine::CheckNeighbours() {
    const LbsConfig& config = m_engine.GetConfig();
    const LbsPosition& p = m_engine.GetLastGpsPosition();
    const bool fresh = m_engine.IsLastGpsPositionFresh();
    LbsWlanMgr* wlan = m_engine.GetWlanMgr();
    if (wlan && config.GetLbsMode() == 2) {
        const int32_t r = wlan->Tile().Radius();
        const double v = p.speed;
        // Leaving server positioning needs a fresh position and a tile buffer. The quotient r / v
        // is the time to cross the radius at the present speed: 1200 at speed 4 gives 300, which
        // is over 240, so the client takes over. The v > 0 test comes first to keep the division
        // valid.
        if (serverWlanPositioning) {
            if (fresh && wlan->Tile().Buffer() &&
                ((v > 0 && r / v > 240) ||
                 (v < 2.0 && (r == 0 || wlan->Tile().OutOfRange(p.latitude, p.longitude))))) {
                LbsApiTrace(kLbsTraceDebug, 64,
                            "Switching to CLIENT positioning: lastPosExists = %c, lastPos.speed = "
                            "%f, wlan->range() = %d",
                            'T', v, r);
                serverWlanPositioning = 0;
            }
            if (serverWlanPositioning)
                onRequestReferenceLocation();
        } else if (m_state != &LbsConStateWaitForResponse::Instance()) {
            bool change = false;
            char exists = fresh ? 'T' : 'F';
            // The limit of 60 lies well below the 240 used for the way back, so a quotient between
            // them changes nothing by itself: radius 1200 at speed 10 gives 120, and either mode
            // stays. A radius from 1 to 299 switches without a fresh position.
            if (r > 0 && r < 300) {
                change = true;
            } else if (fresh && v != 0 && r / v < 60) {
                change = true;
                exists = 'T';
            }
            if (change) {
                LbsApiTrace(kLbsTraceDebug, 64,
                            "Switching to SERVER positioning: lastPosExists = %c, lastPos.speed = "
                            "%f, wlan->range() = %d",
                            exists, v, r);
                serverWlanPositioning = 1;
                onRequestReferenceLocation();
            }
        }
    }
    const uint32_t now = LbsOsGetMsTime();
    const uint32_t last = m_requests.lastNeighbourSyncMs;
    // A last time of 0 means no earlier sync. The unsigned difference stays right when the
    // millisecond counter wraps: from 4294967290 to 10 it is 16.
    if (last != 0 && now - last <= static_cast<uint32_t>(config.m_MinDbSyncDelay) * 1000u)
        return;
    const LbsPosition& q = m_requests.lastNeighbourPosition;
    const bool moved = fresh && LbsGeoDistance(q.longitude, q.latitude, p.longitude, p.latitude) >
                                    config.m_MinCheckpointDistance;
    if (LbsRilMgr* ril = m_engine.GetRilMgr()) {
        LbsDownloadedCellDb& cells = ril->DownloadedCells();
        const uint32_t capacity = cells.CapacityInRecords();
        // An empty database is filled without regard to position; one with cells is renewed only
        // after a sufficient move that also leaves its range.
        if (cells.Buffer() && cells.Count() == 0)
            onRequestCellNeighbors(capacity);
        else if (moved && cells.OutOfRange(p.latitude, p.longitude) && capacity != 0)
            onRequestCellNeighbors(capacity);
    }
    // While the server does the positioning, no WLAN tile is fetched.
    if (serverWlanPositioning || !wlan)
        return;
    LbsDownloadedWlanDb& tile = wlan->Tile();
    // Beyond the tests used for cells, a non-empty tile is replaced only if the position states a
    // horizontal uncertainty below 300.
    bool wanted = tile.Buffer() && tile.Count() == 0;
    if (!wanted)
        wanted = moved && (p.flags & LbsPosition::kHorizontalUncertaintyPresent) &&
                 p.horizontalUncertainty < 300 && tile.OutOfRange(p.latitude, p.longitude);
    if (!wanted)
        return;
    int32_t loaded = 0;
    // A tile that SelectTile can supply saves the request. During a download it is not called, so
    // loaded stays 0 and the request path is taken.
    if (!m_requests.wlanDownload)
        loaded = wlan->SelectTile(fresh, p.latitude, p.longitude);
    if (loaded <= 0 && tile.CapacityInRecords() != 0)
        onRequestWlanNeighbors(tile.CapacityInRecords());
}

// ---- Work of the states -----------------------------------------------------

void LbsServerConEngine::ChangeState(LbsConState& next) {
    // Changing to the current state does nothing: neither OnExit nor OnEnter runs, and OnEnter
    // cannot be used to restart a state.
    if (&next == m_state)
        return;
    LbsDebugPrint(kLbsLevelDebug, "%-30s: EXIT\n", m_state->GetName());
    m_state->OnExit(*this);
    // Set before OnEnter, so that a further ChangeState from there leaves the new state and not
    // the old one.
    m_state = &next;
    LbsDebugPrint(kLbsLevelDebug, "%-30s: ENTRY\n", m_state->GetName());
    m_state->OnEnter(*this);
}

void LbsServerConEngine::CloseConnection() {
    if (!m_connected)
        return;
    // Cleared before the close, so that a nested call returns at once. The handle is cleared after
    // it because the close still needs it.
    m_connected = 0;
    LbsOsConnectionClose(m_connectionHandle);
    m_connectionHandle = 0;
}

// Starts or restarts the single timer. A negative time returns without touching a running timer,
// and without a timer no timeout will come.
void LbsServerConEngine::ArmSeconds(int32_t seconds) {
    if (seconds < 0)
        return;
    if (!m_timer && g_lbsTimerPool)
        m_timer = g_lbsTimerPool->Create(this);
    if (!m_timer)
        return;
    m_timer->Disarm();
    m_timer->Arm(static_cast<uint32_t>(seconds) * 1000u);
}

void LbsServerConEngine::Disarm() {
    if (m_timer)
        m_timer->Disarm();
}

// Builds, encodes and writes one request; true means that the write accepted bytes. An encoding
// failure completes the session here, while a failed write only returns false and leaves the
// reaction to the caller.
bool LbsServerConEngine::SendRequest(int32_t kind) {
    std::memset(m_messageBuffer, 0, m_messageSize);
    m_pdu = lbs1::LbsPdu{};
    m_pdu.version.major = Lbs1Codec::kMajorVersion;
    m_pdu.version.minor = Lbs1Codec::kMinorVersion;
    m_pdu.version.micro = Lbs1Codec::kMicroVersion;
    m_pdu.header = m_header;
    if (!m_requests.Fill(kind, m_pdu, LbsOsGetMsTime()))
        return false;
    m_codecContext.SetManagers(m_engine.GetRilMgr(), m_engine.GetWlanMgr());
    Lbs1Codec& codec = m_engine.GetCodec();
    const int32_t length = codec.Encode(m_codecContext, m_pdu, m_messageBuffer, m_messageSize);
    bool sent = false;
    if (length >= 1) {
        // Stamped as the request leaves: an answer may come back before the
        // write call returns, and its round trip must not come out as 0.
        m_requestSentAtMs = LbsOsGetMsTime();
        const int32_t written = LbsOsConnectionWrite(m_connectionHandle, m_messageBuffer, length);
        sent = written > 0;
    } else {
        Complete(kStatusEncodeFailed);
    }
    // Done after a failed encoding or write too, so that the next message starts with a fresh
    // context.
    codec.Release(m_codecContext, m_pdu);
    m_codecContext.Reset();
    return sent;
}

// Falls back to an upload-only request when no item is ready for a full one.
bool LbsServerConEngine::SendNext() {
    return SendRequest(m_requests.HasItemsToSend() ? LbsRequestSet::kFullRequest
                                                   : LbsRequestSet::kUploadRequest);
}

// Handles one frame in three steps: decode it, let the message set the result, then act on that
// result. Further requests may be sent from here without leaving the current state.
void LbsServerConEngine::HandleFrame(const uint8_t* bytes, int32_t length) {
    // An empty frame is treated as a lost connection: it is closed, and onDisconnected is run by
    // hand to inform the state and a waiting sync callback.
    if (length == 0) {
        LbsDebugPrint(kLbsLevelError, "Empty message received\n");
        CloseConnection();
        onDisconnected();
        return;
    }
    uint32_t& result = m_requests.Result();
    // A reference into m_requests, reset so that the result of the previous answer is not taken
    // for this one. ApplyResponse changes it through m_requests.
    result = LbsRequestSet::kWaiting;
    std::memset(m_messageBuffer, 0, m_messageSize);
    m_pdu = lbs1::LbsPdu{};
    // A frame longer than the message buffer is cut to its size, which keeps the copy within
    // bounds.
    const uint32_t size = static_cast<uint32_t>(length) < m_messageSize
                              ? static_cast<uint32_t>(length)
                              : m_messageSize;
    std::memcpy(m_messageBuffer, bytes, size);
    m_codecContext.SetManagers(m_engine.GetRilMgr(), m_engine.GetWlanMgr());
    Lbs1Codec& codec = m_engine.GetCodec();
    if (codec.Decode(m_codecContext, m_messageBuffer, static_cast<int32_t>(size), m_pdu) != 1) {
        LbsDebugPrint(kLbsLevelError, "Error decoding ASN.1 message\n");
        result = LbsRequestSet::kProtocolError;
    } else {
        switch (m_pdu.message.t) {
            case lbs1::LbsMessage::kLbsCells:
                LbsDebugPrint(kLbsLevelWarning, "LBS_CELLS()\n");
                result = LbsRequestSet::kProtocolError;
                break;
            // Cells and requests are not accepted from the server, so both end the session as
            // protocol errors.
            case lbs1::LbsMessage::kLbsAdReq:
                LbsDebugPrint(kLbsLevelWarning, "LBS_AD_REQ()\n");
                result = LbsRequestSet::kProtocolError;
                break;
            case lbs1::LbsMessage::kLbsAdRsp:
                LbsDebugPrint(kLbsLevelDebug, "LBS_AD_RSP()\n");
                m_requests.ApplyResponse(m_pdu.message.lbsAdRsp, m_requestSentAtMs);
                break;
            case lbs1::LbsMessage::kLbsEnd:
                LbsDebugPrint(kLbsLevelDebug, "LBS_END()\n");
                if (m_pdu.message.lbsEnd.present & lbs1::LbsEnd::kErrorCodePresent)
                    LbsDebugPrint(kLbsLevelWarning, "errorCode = %s\n",
                                  Lbs1ErrorCodeText(m_pdu.message.lbsEnd.errorCode));
                Complete(kStatusEnded);
                break;
            case lbs1::LbsMessage::kLbsAck:
                LbsDebugPrint(kLbsLevelDebug, "LBS_ACK()\n");
                m_requests.Acknowledge();
                break;
            default:
                LbsDebugPrint(kLbsLevelWarning, "Unexpected message type: %d\n",
                              static_cast<int32_t>(m_pdu.message.t));
                result = LbsRequestSet::kProtocolError;
                break;
        }
    }
    // Must come before the result is acted on, because a follow-up SendRequest overwrites both
    // m_pdu and the message buffer.
    codec.Release(m_codecContext, m_pdu);
    m_codecContext.Reset();

    if (result == LbsRequestSet::kProtocolError || result == LbsRequestSet::kDataError) {
        Complete(kStatusProtocolError);
        ChangeState(LbsConStateReady::Instance());
        return;
    }
    // The exchange is not finished: the state stays and the response timer keeps running from its
    // earlier start.
    if (result == LbsRequestSet::kWaiting)
        return;
    // With no item pending, server positioning goes on to its periodic state without completing
    // the session. Otherwise uploads still in requested are sent first, and the session completes
    // once neither is left.
    if (!m_requests.HasPendingItems()) {
        if (m_engine.GetConfig().GetLbsMode() == 2 && serverWlanPositioning) {
            ChangeState(LbsConStateWaitForPeriodicWlan::Instance());
            return;
        }
        if (m_requests.StatusOf(LbsRequestSet::kUC) != LbsRequestSet::kRequested &&
            m_requests.StatusOf(LbsRequestSet::kUW) != LbsRequestSet::kRequested) {
            onSessionCompleted(kStatusOk);
            ChangeState(LbsConStateReady::Instance());
            return;
        }
        if (!SendRequest(LbsRequestSet::kUploadRequest)) {
            ChangeState(LbsConStateReady::Instance());
            return;
        }
    } else {
        // Items are pending but none can be sent yet, so the engine waits for more information
        // instead of sending an empty request.
        if (!m_requests.HasItemsToSend()) {
            ChangeState(LbsConStateWaitForInfo::Instance());
            return;
        }
        if (!SendRequest(LbsRequestSet::kFullRequest)) {
            ChangeState(LbsConStateReady::Instance());
            return;
        }
    }
    // The follow-up request gets the full response time. The explicit Disarm matters for a
    // negative configured time, where ArmSeconds would leave the old timer running.
    Disarm();
    ArmSeconds(m_engine.GetConfig().ResponseTimeoutSeconds());
}

// Items are finished before the callback runs, so requests made from the callback are not wiped by
// FinishItems.
void LbsServerConEngine::Complete(int32_t status) {
    m_requests.FinishItems(status);
    onSessionCompleted(status);
}

// Reports the end of a session to the host and leaves the items alone; Complete is the variant
// that finishes them too. The callback is taken out first, so it runs once per Sync and may start
// another.
void LbsServerConEngine::onSessionCompleted(int32_t status) {
    LbsDebugPrint(kLbsLevelDebug, "LbsConEngine::onSessionCompleted(%s)\n",
                  status == 0 ? "ok" : "error");
    LxLbsSyncDoneCb done = m_syncDone;
    m_syncDone = nullptr;
    if (done) {
        LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagApi, "CB: LxLbsSyncDoneCb(%d)", status);
        done(status);
    }
}
