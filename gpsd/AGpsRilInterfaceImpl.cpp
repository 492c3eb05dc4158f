/*
 * Carries cells, subscriber identities and network-initiated messages from the framework's radio
 * side to the SUPL adapter, the SUPL settings and the location service. Cell requests run both
 * ways: RequestLocationId marks who asked, asks the framework and arms a timer, and then
 * set_ref_location or the timer ends in DeliverLocationId, which answers the marked askers.
 * Identities are turned into records and stored, while messages are unwrapped and passed on. Both
 * init and SetTimerManager must have run before a cell can be asked for; until then a request is
 * answered at once with no cell.
 */
#include "gpsd/AGpsRilInterfaceImpl.h"

#include <cstring>

#include "engine/frame/LxRequest.h"
#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsInterfaceImpl.h"
#include "gpsd/GpsXtraInterfaceImpl.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LbsConfig.h"
#include "gpsd/SuplConfig.h"
#include "gpsd/lbs/LbsContext.h"
#include "gpsd/supl/LxSuplHalAndroid.h"

namespace velmora {
namespace {

constexpr int kWifiNetwork = 1;  // AGPS_RIL_NETWORK_TYPE_WIFI
constexpr uint8_t kTestTrigger[5] = {1, 2, 3, 4, 5};
constexpr uint32_t kBlockHeader = 16;

void RilInit(AGpsRilCallbacks* callbacks) {
    AGpsRilInterfaceImpl::Instance().init(callbacks);
}
void RilSetRefLocation(const AGpsRefLocation* location, size_t size) {
    AGpsRilInterfaceImpl::Instance().set_ref_location(location, size);
}
void RilSetSetId(uint16_t type, const char* set_id) {
    AGpsRilInterfaceImpl::Instance().set_set_id(type, set_id);
}
void RilNiMessage(uint8_t* message, size_t length) {
    AGpsRilInterfaceImpl::Instance().ni_message(message, length);
}
void RilNetworkState(int connected, int type, int roaming, const char* extra) {
    AGpsRilInterfaceImpl::Instance().update_network_state(connected, type, roaming, extra);
}
void RilNetworkAvailability(int available, const char* apn) {
    AGpsRilInterfaceImpl::Instance().update_network_availability(available, apn);
}

const AGpsRilInterface kTable = {28,
                                 &RilInit,
                                 &RilSetRefLocation,
                                 &RilSetSetId,
                                 &RilNiMessage,
                                 &RilNetworkState,
                                 &RilNetworkAvailability};

// Fills the function argument of MakeCntInReq in ni_message, which has nothing to do at that
// point.
void NoStart(LxRequest*, int) {}

bool LbsOn() {
    return LbsConfig::Instance().values.LbsEnable != 0;
}

}  // namespace

AGpsRilInterfaceImpl& AGpsRilInterfaceImpl::Instance() {
    static AGpsRilInterfaceImpl instance;
    return instance;
}

const AGpsRilInterface* AGpsRilInterfaceImpl::Table() {
    return &kTable;
}

void AGpsRilInterfaceImpl::SetTimerManager(ITimerManager* timers) {
    // Only the first manager is bound, and later calls change nothing. The flag also tells
    // RequestLocationId that the timer can be armed.
    if (!timerBound_) {
        cidTimer_.SetTimerManager(timers);
        timerBound_ = true;
    }
}

void AGpsRilInterfaceImpl::init(AGpsRilCallbacks* callbacks) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "AGpsRilInterfaceImpl::%s()\n", "init");
    GPS_HAL_ASSERT(callbacks);
    callbacks_ = callbacks;
}

std::string AGpsRilInterfaceImpl::Masked(const char* identity) {
    if (identity == nullptr) {
        return "NULL";
    }
    // Only the last two characters are shown: enough to tell two
    // subscribers apart in a log, not enough to name one.
    std::string text = identity;
    // Written as i + 2 < size because the size is unsigned and size - 2 would wrap for a text
    // shorter than two characters. "12345" becomes "***45".
    for (size_t i = 0; i + 2 < text.size(); ++i) {
        text[i] = '*';
    }
    return text;
}

void AGpsRilInterfaceImpl::RequestLocationId(int who) {
    // The mark is set before the callback check because DeliverLocationId answers marked askers
    // only, even when the answer is that there is no cell. A value other than kAskSupl counts as
    // the location service.
    if (who == kAskSupl) {
        suplAsked_ = 1;
    } else {
        lbsAsked_ = 1;
    }
    if (callbacks_ == nullptr || callbacks_->request_refloc == nullptr || !timerBound_) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug,
                       "AGpsRilInterfaceImpl::%s(): callbacks are not initialized\n",
                       "RequestLocationId");
        DeliverLocationId(nullptr);
        return;
    }
    // One framework request serves both askers. While the timer runs, a second asker only sets its
    // mark; it shares the coming answer or timeout, and the wait is not extended.
    if (!cidTimer_.IsArmed()) {
        callbacks_->request_refloc(AGPS_RIL_REQUEST_REFLOC_CELLID);
        cidTimer_.Arm(kCidTimeoutMs);
    }
}

void AGpsRilInterfaceImpl::set_ref_location(const AGpsRefLocation* location, size_t size) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "AGpsRilInterfaceImpl::%s()\n", "set_ref_location");
    if (location == nullptr || size != sizeof(AGpsRefLocation)) {
        // The values come from another process: refused, not fatal.
        GpsHalLogError("%s: refused (%p, %u)\n", "set_ref_location",
                       static_cast<const void*>(location), static_cast<unsigned>(size));
        return;
    }
    // An answer has come, so the timeout must not follow it with an empty delivery. A location
    // refused above leaves the timer running, and the timeout then ends the wait.
    if (cidTimer_.IsArmed()) {
        cidTimer_.Disarm();
    }
    SuplCellDescription cell;
    const AGpsRefLocationCellID& id = location->u.cellID;
    if (location->type == AGPS_REF_LOCATION_TYPE_GSM_CELLID) {
        cell.kind = SuplCellDescription::kGsm;
        cell.optionalFlags &= static_cast<uint8_t>(~0x03u);
        cell.mcc = id.mcc;
        cell.mnc = id.mnc;
        cell.lac = id.lac;
        // Keeps the low 16 bits, so 0x12345 is passed on as 0x2345. The UMTS branch keeps the full
        // value.
        cell.cid = id.cid & 0xFFFFu;
        GpsHalPlatfLog(kGpsHalLogLevelDebug,
                       "LXSUPL_CELL_INFO_GSM: mcc = %d, mnc = %d, lac = %d, cid = %d\n", cell.mcc,
                       cell.mnc, cell.lac, static_cast<int>(cell.cid));
    } else if (location->type == AGPS_REF_LOCATION_TYPE_UMTS_CELLID) {
        cell.kind = SuplCellDescription::kWcdma;
        cell.optionalFlags &= static_cast<uint8_t>(~0x07u);
        cell.mcc = id.mcc;
        cell.mnc = id.mnc;
        cell.cid = id.cid;
        GpsHalPlatfLog(kGpsHalLogLevelDebug,
                       "LXSUPL_CELL_INFO_WCDMA: mcc = %d, mnc = %d, cid = %d\n", cell.mcc, cell.mnc,
                       static_cast<int>(cell.cid));
    } else {
        // Another kind of location still ends the wait: the timer is already disarmed, so the
        // askers have to be told here that there is no cell.
        DeliverLocationId(nullptr);
        return;
    }
    DeliverLocationId(&cell);
}

// Answers whoever is marked and clears the mark, with null standing for no cell. A location that
// nobody asked for finds no marks and goes nowhere.
void AGpsRilInterfaceImpl::DeliverLocationId(const SuplCellDescription* cell) {
    if (suplAsked_ != 0) {
        if (LxSuplHalAndroid* supl = SuplHalAndroid()) {
            supl->OnLocationId(cell);
            if (cell != nullptr) {
                // No cell after the cell ends the adapter's wait.
                supl->OnLocationId(static_cast<const SuplCellDescription*>(nullptr));
            }
        }
        suplAsked_ = 0;
    }
    if (lbsAsked_ != 0) {
        // The cell source is looked up at each delivery: the context makes a
        // new one whenever it starts.
        if (LbsOn()) {
            LbsContext::Instance().Interface().DefaultRil().SetLocationId(cell);
        }
        // Cleared even when the service is switched off, so that an old request does not claim a
        // later cell.
        lbsAsked_ = 0;
    }
}

// Expects decimal digits. "123" gives 0x21, 0xF3 and then six bytes of 0xFF; a null text gives
// eight bytes of 0xFF, and characters after the sixteenth are ignored.
void AGpsRilInterfaceImpl::ImsiToBcd(const char* text, uint8_t bcd[8]) {
    const size_t length = text != nullptr ? strlen(text) : 0;
    for (size_t i = 0; i < 16; ++i) {
        uint8_t digit = 15;
        if (i < length) {
            digit = static_cast<uint8_t>((text[i] - '0') & 0x0F);
        }
        // The even position assigns the whole byte and so wipes what the caller's array held; the
        // odd position then adds the high half. The digits must therefore be taken in ascending
        // order.
        if (i % 2 == 0) {
            bcd[i / 2] = digit;
        } else {
            bcd[i / 2] = static_cast<uint8_t>(bcd[i / 2] | (digit << 4));
        }
    }
}

SuplSetIdRecord AGpsRilInterfaceImpl::ImsiRecord(const char* text) {
    SuplSetIdRecord record;
    record.kind = SuplSetIdRecord::kImsi;
    ImsiToBcd(text, record.value);
    // The length does not depend on the text, because ImsiToBcd fills all 8 bytes and pads short
    // input.
    record.length = 8;
    return record;
}

LbsSetId AGpsRilInterfaceImpl::LbsImsi(const char* text) {
    LbsSetId id;
    id.kind = LbsSetId::kImsi;
    ImsiToBcd(text, id.bytes);
    return id;
}

// The value array starts out zeroed, so the text's end and the zero word need no writing. Eleven
// digits give a length of 11 + 1 + 4 = 16. The limit of 17 digits gives 22, exactly the size of
// the array, and longer text is cut there.
SuplSetIdRecord AGpsRilInterfaceImpl::MsisdnRecord(const char* text) {
    SuplSetIdRecord record;
    record.kind = SuplSetIdRecord::kMsisdn;
    const size_t length = text != nullptr ? strnlen(text, SuplSetIdRecord::kMsisdnDigits) : 0;
    memcpy(record.value, text != nullptr ? text : "", length);
    record.length = static_cast<uint32_t>(length + 1 + 4);  // text, its end, a zero word
    return record;
}

// Writes the identity to the settings and then hands it to the adapter if there is one, so the
// settings hold it either way. The old value is zeroed first, or a shorter identity would keep the
// tail of a longer one.
void AGpsRilInterfaceImpl::Store(const SuplSetIdRecord& record) {
    SuplConfig::Values& values = SuplConfig::Instance().values;
    values.setIdKind = record.kind;
    memset(values.setId, 0, sizeof(values.setId));
    memcpy(values.setId, record.value, record.length);
    if (LxSuplHalAndroid* supl = SuplHalAndroid()) {
        supl->SetId(record);
    }
}

void AGpsRilInterfaceImpl::set_set_id(uint16_t type, const char* set_id) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "AGpsRilInterfaceImpl::%s(%d, %s)\n", "set_set_id", type,
                   Masked(set_id).c_str());
    const bool lbs = LbsOn();
    // Under the operator profile SUPL takes only an MSISDN. An IMSI then goes to the location
    // service alone, and the stored SUPL identity stays as it was, also for the type that means no
    // identity.
    if (SuplConfig::Instance().values.SuplForOperatorProfile) {
        if (type == AGPS_SETID_TYPE_MSISDN) {
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "SUPL (%s): MSISDN:%s\n", "set_set_id",
                           Masked(set_id).c_str());
            Store(MsisdnRecord(set_id));
            return;
        }
        GpsHalPlatfLog(kGpsHalLogLevelDebug,
                       "SUPL (%s): ignore set_set_id call type is not MSISDN\n", "set_set_id");
        if (type == AGPS_SETID_TYPE_IMSI && lbs) {
            const LbsSetId id = LbsImsi(set_id);
            LbsContext::Instance().SetDeviceId(&id);
        }
        return;
    }
    switch (type) {
        case AGPS_SETID_TYPE_IMSI: {
            const SuplSetIdRecord record = ImsiRecord(set_id);
            Store(record);
            if (lbs) {
                const LbsSetId id = LbsImsi(set_id);
                LbsContext::Instance().SetDeviceId(&id);
            }
            return;
        }
        case AGPS_SETID_TYPE_MSISDN:
            Store(MsisdnRecord(set_id));
            return;
        case AGPS_SETID_TYPE_NONE: {
            SuplSetIdRecord record;
            record.kind = SuplSetIdRecord::kNone;
            // Ten bytes are the nine letters and the terminating zero.
            memcpy(record.value, "undefined", 10);
            record.length = 10;
            Store(record);
            return;
        }
        default:
            GpsHalAssert(__FILE__, __LINE__, "%s", "type == AGPS_SETID_TYPE_NONE");
    }
}

// Looks in each block for the bytes 1, 0, 0 preceded by a length byte that runs exactly to the
// block's end. In a block of 40 bytes with the match at p = 18, byte 17 must be 24, since 24 + 16
// = 40; the result then starts at offset 16 with length 24. The pointer returned lies inside the
// caller's buffer, and without a match both message and length come back unchanged.
const uint8_t* AGpsRilInterfaceImpl::UnwrapNiMessage(const uint8_t* message, uint32_t* length) {
    const uint32_t total = *length;
    uint32_t at = 0;
    // A chain of blocks, each 0, 0, 0, its length, ... A block length of 0
    // or one past the end ends the search; the message then goes on whole.
    while (total - at >= 4 && message[at] == 0 && message[at + 1] == 0 && message[at + 2] == 0) {
        const uint32_t block = message[at + 3];
        // Keeps the offset from passing the total, so the unsigned total - at cannot wrap. A block
        // of 0 would also leave the offset where it is and loop forever.
        if (block == 0 || block > total - at) {
            break;
        }
        const uint8_t* bytes = message + at;
        if (block > kBlockHeader) {
            // Starting after the block header keeps p - 2 inside the block, and the bound p + 2 <
            // block does the same for the last byte compared.
            for (uint32_t p = kBlockHeader; p + 2 < block; ++p) {
                if (bytes[p] == 1 && bytes[p + 1] == 0 && bytes[p + 2] == 0 &&
                    static_cast<uint32_t>(bytes[p - 1]) + (p - 2) == block) {
                    *length = bytes[p - 1];
                    return bytes + p - 2;
                }
            }
        }
        at += block;
    }
    return message;
}

void AGpsRilInterfaceImpl::ni_message(const uint8_t* message, size_t length) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "AGpsRilInterfaceImpl::%s(%d)\n", "ni_message",
                   static_cast<int>(length));
    uint32_t size = static_cast<uint32_t>(length);
    const uint8_t* bytes = message;
    // A null message counts as empty whatever length came with it. The branches below test the
    // size before they read a byte.
    if (bytes == nullptr) {
        size = 0;
    }
    // With NiTestTrigger on, a message that begins with the trigger bytes first resets the daemon:
    // SUPL is aborted, running requests are stopped, aiding data is deleted and a new request is
    // started. The prefix is then cut off and the rest goes to the adapter without unwrapping. A
    // message of just the five bytes arrives there with size 0.
    if (HalPlatfConfig::Instance().NiTestTrigger.load() && size >= sizeof(kTestTrigger) &&
        memcmp(bytes, kTestTrigger, sizeof(kTestTrigger)) == 0) {
        if (LxSuplEngine* supl = SuplEngine()) {
            if (SuplConfig::Instance().values.SuplForOperatorProfile) {
                supl->AbortWithStatusCode(0);
            } else {
                supl->Abort();
            }
        }
        bytes += sizeof(kTestTrigger);
        size -= static_cast<uint32_t>(sizeof(kTestTrigger));
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "AGPSRIL: LxEngine::StopAllRequests()\n");
        // Running requests are stopped before the aiding data is deleted and the new request is
        // made, so the new one is not stopped along with them.
        if (engine_ != nullptr) {
            engine_->StopAllRequests(0);
        }
        GpsInterfaceImpl::Instance().delete_aiding_data(GPS_DELETE_EPHEMERIS | GPS_DELETE_ALMANAC |
                                                        GPS_DELETE_POSITION | GPS_DELETE_TIME);
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "AGPSRIL: LxRequest::MakeCntInReq()\n");
        LxRequest* request = LxRequest::MakeCntInReq(&NoStart, nullptr, 0);
        // The request goes to the engine if there is one. Without an engine nothing else holds it,
        // so it has to be destroyed here.
        if (request != nullptr && engine_ != nullptr) {
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "AGPSRIL: LxEngine::StartRequest()\n");
            engine_->StartRequest(request);
        } else if (request != nullptr) {
            LxRequest::Destroy(request);
        }
    } else if (size != 0 && size >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0) {
        bytes = UnwrapNiMessage(bytes, &size);
    }
    if (LxSuplHalAndroid* supl = SuplHalAndroid()) {
        // The pointer still refers to the framework's buffer, at an offset if a prefix or
        // container was removed, and is valid only as long as that buffer.
        supl->OnNetworkRequest(bytes, size);
    }
}

void AGpsRilInterfaceImpl::update_network_state(int connected, int type, int roaming,
                                                const char* extra) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "AGpsRilInterfaceImpl::%s(%d, %d, %d, %s)\n",
                   "update_network_state", connected, type, roaming,
                   extra != nullptr ? extra : "NULL");
    if (type == kWifiNetwork && connected != 0) {
        GpsXtraInterfaceImpl::Instance().RequestXeoDownload();
    }
    // Identities are asked for at every state change, connected or not, and come back through
    // set_set_id. The MSISDN is requested only under the operator profile, where SUPL accepts
    // nothing else; the IMSI is requested in both cases because the location service uses it too.
    if (callbacks_ != nullptr && callbacks_->request_setid != nullptr) {
        if (SuplConfig::Instance().values.SuplForOperatorProfile) {
            callbacks_->request_setid(AGPS_RIL_REQUEST_SETID_MSISDN);
        }
        callbacks_->request_setid(AGPS_RIL_REQUEST_SETID_IMSI);
    }
}

// Only logs the change; no state is kept and nobody is told.
void AGpsRilInterfaceImpl::update_network_availability(int available, const char* apn) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "AGpsRilInterfaceImpl::%s(%d, %s)\n",
                   "update_network_availability", available, apn != nullptr ? apn : "NULL");
}

}  // namespace velmora
