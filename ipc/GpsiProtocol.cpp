/*
 * Renders calls and callbacks of the positioning interface as C-like text, so that a trace reads
 * like the calls themselves. An entry function first deals with a null pointer or a special value,
 * then turns numbers into names through NameOf or BitTexts, bounds the text or lists it copies,
 * and hands the pieces to Format, which builds the returned string. Numbers are printed next to
 * their names, so a value missing from a table can still be read. The functions keep no state
 * between calls and the tables are constant, so the order of calls does not matter.
 */
#include "ipc/GpsiProtocol.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace velmora::gpsi {
namespace {

// Declared apart from its definition to carry the attribute: the compiler then checks the
// arguments from the second on against the format string, which catches a wrong %d or %lld at
// build time.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A satellite's values come from the peer: one that is not a number, or
// beyond an int, is shown as 0 or at the int's limit instead of converted.
int WholePart(float value) {
    // NaN is the only value that differs from itself, and it would pass both range checks below.
    if (!(value == value)) {
        return 0;
    }
    // The bound is 2^31 because INT32_MAX has no exact float. The largest float below it,
    // 2147483520, still fits an int, so >= lets nothing through that the cast cannot hold.
    if (value >= 2147483648.0f) {
        return INT32_MAX;
    }
    // Strictly less, since -2^31 is exact as a float and is itself a valid int.
    if (value < -2147483648.0f) {
        return INT32_MIN;
    }
    // The cast drops the fraction toward zero: 37.9 gives 37 and -0.5 gives 0.
    return static_cast<int>(value);
}

// Formats in two passes, the first to measure and the second to write, so no line is cut by a
// fixed buffer. An empty result or a formatting error gives an empty string.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up an argument list, so it works on a copy and leaves args fresh for the
    // second pass.
    va_copy(copy, args);
    int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (needed > 0) {
        // One character more than needed, for the NUL that vsnprintf writes; the second resize
        // takes it off again. A 22-character line is written into 23 and returned as 22.
        text.resize(static_cast<size_t>(needed) + 1);
        vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(needed));
    }
    va_end(args);
    return text;
}

// One table row: a value or a single bit, and the text shown for it.
struct Name {
    uint32_t value;
    const char* text;
};

// Linear search for an exact value; the table's length comes from its type. The pointer returned
// is the row's own text, so rows must hold string literals or other text that outlives the call.
template <size_t N>
const char* NameOf(const Name (&names)[N], uint32_t value) {
    for (const Name& name : names) {
        if (name.value == value) {
            return name.text;
        }
    }
    return "UNKNOWN";
}

// The " | NAME" texts of the set bits, in table order.
template <size_t N>
std::string BitTexts(const Name (&names)[N], uint32_t flags) {
    // Each text brings its own leading separator, and callers print a 0 in front. No bits thus
    // reads "0", and two bits read "0 | A | B". A set bit without a row adds nothing here and
    // shows only in the hex value beside the list.
    std::string text;
    for (const Name& name : names) {
        if ((flags & name.value) != 0) {
            text += name.text;
        }
    }
    return text;
}

// Shared by TraceSetServer and TraceAgpsStatus, so both show the same name for a type.
constexpr Name kAgpsTypes[] = {{1, "AGPS_TYPE_SUPL"}, {2, "AGPS_TYPE_C2K"}};

// Bits 0x0800 to 0x4000 have no row, so they appear only in the hex value.
constexpr Name kDeleteBits[] = {
    {0x0001, " | GPS_DELETE_EPHEMERIS"}, {0x0002, " | GPS_DELETE_ALMANAC"},
    {0x0004, " | GPS_DELETE_POSITION"},  {0x0008, " | GPS_DELETE_TIME"},
    {0x0010, " | GPS_DELETE_IONO"},      {0x0020, " | GPS_DELETE_UTC"},
    {0x0040, " | GPS_DELETE_HEALTH"},    {0x0080, " | GPS_DELETE_SVDIR"},
    {0x0100, " | GPS_DELETE_SVSTEER"},   {0x0200, " | GPS_DELETE_SADATA"},
    {0x0400, " | GPS_DELETE_RTI"},       {0x8000, " | GPS_DELETE_CELLDB_INFO"},
};

constexpr Name kLocationBits[] = {
    {0x0001, " | GPS_LOCATION_HAS_LAT_LONG"}, {0x0002, " | GPS_LOCATION_HAS_ALTITUDE"},
    {0x0004, " | GPS_LOCATION_HAS_SPEED"},    {0x0008, " | GPS_LOCATION_HAS_BEARING"},
    {0x0010, " | GPS_LOCATION_HAS_ACCURACY"},
};

constexpr Name kCapabilityBits[] = {
    {0x1, " | GPS_CAPABILITY_SCHEDULING"},
    {0x2, " | GPS_CAPABILITY_MSB"},
    {0x4, " | GPS_CAPABILITY_MSA"},
    {0x8, " | GPS_CAPABILITY_SINGLE_SHOT"},
};

// A shown text is cut once it reaches this many characters.
constexpr size_t kShownNmeaLimit = 247;
// A message of up to this length is shown whole. A longer one keeps kShownNiMessageCut characters
// plus "...", and 246 + 3 is again 249, so change the two constants together.
constexpr size_t kShownNiMessageLimit = 249;
constexpr size_t kShownNiMessageCut = 246;
// Bounds the satellite list alone, not the whole trace line.
constexpr size_t kSvListLimit = 512;

}  // namespace

std::string TraceNoArgs(const char* prefix, int32_t message_id) {
    const char* call = nullptr;
    switch (message_id) {
        case kGpsInit:
            call = "gps_init";
            break;
        case kGpsStart:
            call = "gps_start";
            break;
        case kGpsStop:
            call = "gps_stop";
            break;
        case kGpsCleanup:
            call = "gps_cleanup";
            break;
        case kAgpsDataConnClosed:
            call = "agps_data_conn_closed";
            break;
        case kAgpsDataConnFailed:
            call = "agps_data_conn_failed";
            break;
        case kAcquireWakelockCb:
            call = "gps_acquire_wakelock_cb";
            break;
        case kReleaseWakelockCb:
            call = "gps_release_wakelock_cb";
            break;
        case kRequestUtcTimeCb:
            call = "gps_request_utc_time_cb";
            break;
        case kXtraDownloadRequestCb:
            call = "gps_xtra_download_request_cb";
            break;
        default:
            return std::string();
    }
    // Reached only with call set, because the default case has already returned.
    return Format("%s%s();\n", prefix, call);
}

std::string TraceInjectTime(const char* prefix, int64_t time, int64_t reference, int uncertainty) {
    // int64_t is long on some platforms and long long on others; the casts make the arguments
    // match %lld on both.
    return Format("%sgps_inject_time(%lld, %lld, %d);\n", prefix, static_cast<long long>(time),
                  static_cast<long long>(reference), uncertainty);
}

std::string TraceInjectLocation(const char* prefix, double latitude, double longitude,
                                float accuracy) {
    return Format("%sgps_inject_location(%f, %f, %f);\n", prefix, latitude, longitude,
                  static_cast<double>(accuracy));
}

std::string TraceDeleteAidingData(const char* prefix, uint16_t flags) {
    // Only an exact match gets the short form; any other combination is spelled out bit by bit.
    if (flags == GPS_DELETE_ALL) {
        return Format("%sgps_delete_aiding_data(0x%04X = GPS_DELETE_ALL);\n", prefix, flags);
    }
    // Flags 0x0003 give "0x0003 = 0 | GPS_DELETE_EPHEMERIS | GPS_DELETE_ALMANAC". The temporary
    // string from BitTexts lives until the whole statement ends, so its c_str() stays valid
    // throughout Format.
    return Format("%sgps_delete_aiding_data(0x%04X = 0%s);\n", prefix, flags,
                  BitTexts(kDeleteBits, flags).c_str());
}

std::string TraceSetPositionMode(const char* prefix, uint32_t mode, uint32_t recurrence,
                                 uint32_t min_interval, uint32_t accuracy, uint32_t time) {
    static constexpr Name kModes[] = {{0, "GPS_POSITION_MODE_STANDALONE"},
                                      {1, "GPS_POSITION_MODE_MS_BASED"},
                                      {2, "GPS_POSITION_MODE_MS_ASSISTED"}};
    static constexpr Name kRecurrences[] = {{0, "GPS_POSITION_RECURRENCE_PERIODIC"},
                                            {1, "GPS_POSITION_RECURRENCE_SINGLE"}};
    // Mode 1 with recurrence 0 reads "GPS_POSITION_MODE_MS_BASED(1),
    // GPS_POSITION_RECURRENCE_PERIODIC(0)". The last three values are plain numbers.
    return Format("%sgps_set_position_mode(%s(%u), %s(%u), %u, %u, %u);\n", prefix,
                  NameOf(kModes, mode), mode, NameOf(kRecurrences, recurrence), recurrence,
                  min_interval, accuracy, time);
}

std::string TraceXtraData(const char* prefix, const void* data, int length) {
    // The data itself is never read: a valid pointer leaves just the length, and the pointer is
    // printed only when it is null.
    if (data != nullptr) {
        return Format("%sgps_xtra_inject_xtra_data(%d);\n", prefix, length);
    }
    return Format("%sgps_xtra_inject_xtra_data(%p, %d);\n", prefix, data, length);
}

std::string TraceDataConnOpen(const char* prefix, const char* apn) {
    // Null is written without quotes, which keeps it apart from an empty name, shown as "".
    if (apn == nullptr) {
        return Format("%sagps_data_conn_open(NULL);\n", prefix);
    }
    return Format("%sagps_data_conn_open(\"%s\");\n", prefix, apn);
}

std::string TraceSetServer(const char* prefix, uint16_t type, const char* hostname, int port) {
    // A null host name is replaced by a text because %s must not be given a null pointer.
    return Format("%sagps_set_server(%s(%d), \"%s\", %d);\n", prefix, NameOf(kAgpsTypes, type),
                  type, hostname != nullptr ? hostname : "NULL", port);
}

std::string TraceNiRespond(const char* prefix, int id, int response) {
    static constexpr Name kResponses[] = {
        {1, "GPS_NI_RESPONSE_ACCEPT"}, {2, "GPS_NI_RESPONSE_DENY"}, {3, "GPS_NI_RESPONSE_NORESP"}};
    // The cast is only for the table search: -1 becomes 4294967295, matches no row and reads
    // UNKNOWN, while the number printed stays -1.
    return Format("%sgps_ni_respond(%d, %s(%d));\n", prefix, id,
                  NameOf(kResponses, static_cast<uint32_t>(response)), response);
}

// The type decides which member of the union is read. The size is printed but not used as a bound,
// so a non-null location must point to a whole AGpsRefLocation.
std::string TraceSetRefLocation(const char* prefix, const AGpsRefLocation* location,
                                uint32_t size) {
    if (location == nullptr) {
        return Format("%sagps_ril_set_ref_location(NULL, %u);\n", prefix, size);
    }
    // The MAC row says REG because the constant compared below is spelled that way.
    static constexpr Name kTypes[] = {{1, "AGPS_REF_LOCATION_TYPE_GSM_CELLID"},
                                      {2, "AGPS_REF_LOCATION_TYPE_UMTS_CELLID"},
                                      {3, "AGPS_REG_LOCATION_TYPE_MAC"}};
    const char* name = NameOf(kTypes, location->type);
    // Both cell types keep their values in the same union member.
    if (location->type == AGPS_REF_LOCATION_TYPE_GSM_CELLID ||
        location->type == AGPS_REF_LOCATION_TYPE_UMTS_CELLID) {
        const AGpsRefLocationCellID& cell = location->u.cellID;
        return Format(
            "%sagps_ril_set_ref_location(%s(%d) = {type:%d, mcc:%d, mnc:%d, lac:%d, cid:%u}, "
            "%u);\n",
            prefix, name, location->type, cell.type, cell.mcc, cell.mnc, cell.lac, cell.cid, size);
    }
    if (location->type == AGPS_REG_LOCATION_TYPE_MAC) {
        const uint8_t* mac = location->u.mac.mac;
        return Format(
            "%sagps_ril_set_ref_location(%s(%d) = {%02X:%02X:%02X:%02X:%02X:%02X}, %u);\n", prefix,
            name, location->type, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], size);
    }
    // For an unlisted type no union member is known to be valid, so only the address, type and
    // size are shown.
    return Format("%sagps_ril_set_ref_location(%p = %s(%d), %u);\n", prefix,
                  static_cast<const void*>(location), name, location->type, size);
}

std::string TraceSetSetId(const char* prefix, uint16_t type, const char* set_id) {
    static constexpr Name kTypes[] = {
        {0, "AGPS_SETID_TYPE_NONE"}, {1, "AGPS_SETID_TYPE_IMSI"}, {2, "AGPS_SETID_TYPE_MSISDN"}};
    if (set_id == nullptr) {
        return Format("%sagps_ril_set_set_id(%s(%d), NULL);\n", prefix, NameOf(kTypes, type), type);
    }
    // A subscriber identity is never written whole: the last two characters
    // tell entries apart.
    std::string masked = set_id;
    // Written as i + 2 < size because size - 2 is unsigned and would wrap for a text shorter than
    // two characters. "12345" becomes "***45", with its length kept.
    for (size_t i = 0; i + 2 < masked.size(); ++i) {
        masked[i] = '*';
    }
    return Format("%sagps_ril_set_set_id(%s(%d), \"%s\");\n", prefix, NameOf(kTypes, type), type,
                  masked.c_str());
}

// The message is a byte block with a length and need not end in a NUL, so it is copied by length
// before it is handed to %s.
std::string TraceRilNiMessage(const char* prefix, const uint8_t* message, uint32_t length) {
    if (message == nullptr) {
        return Format("%sagps_ril_ni_message(%p, %d);\n", prefix, static_cast<const void*>(message),
                      static_cast<int>(length));
    }
    std::string shown;
    // A block of 249 bytes is copied whole; one of 300 bytes becomes its first 246 plus "...". The
    // length printed at the end is the full one in both cases.
    if (length > kShownNiMessageLimit) {
        shown.assign(reinterpret_cast<const char*>(message), kShownNiMessageCut);
        shown += "...";
    } else {
        shown.assign(reinterpret_cast<const char*>(message), length);
    }
    // The bytes are shown as text up to their first NUL.
    return Format("%sagps_ril_ni_message(\"%s\", %d);\n", prefix, shown.c_str(),
                  static_cast<int>(length));
}

std::string TraceNetworkState(const char* prefix, int connected, int type, int roaming,
                              const char* extra_info) {
    static constexpr Name kTypes[] = {
        {0, "AGPS_RIL_NETWORK_TYPE_MOBILE"},      {1, "AGPS_RIL_NETWORK_TYPE_WIFI"},
        {2, "AGPS_RIL_NETWORK_TYPE_MOBILE_MMS"},  {3, "AGPS_RIL_NETWORK_TYPE_MOBILE_SUPL"},
        {4, "AGPS_RIL_NETWORK_TTYPE_MOBILE_DUN"}, {5, "AGPS_RIL_NETWORK_TTYPE_MOBILE_HIPRI"},
        {6, "AGPS_RIL_NETWORK_TTYPE_WIMAX"},
    };
    // As in TraceNiRespond, a negative type wraps to a large value and is named UNKNOWN, while the
    // line shows it signed.
    const char* name = NameOf(kTypes, static_cast<uint32_t>(type));
    if (extra_info == nullptr) {
        return Format("%sagps_ril_update_network_state(%d, %s(%d), %d, NULL);\n", prefix, connected,
                      name, type, roaming);
    }
    return Format("%sagps_ril_update_network_state(%d, %s(%d), %d, \"%s\");\n", prefix, connected,
                  name, type, roaming, extra_info);
}

std::string TraceNetworkAvailability(const char* prefix, int available, const char* apn) {
    if (apn == nullptr) {
        return Format("%sagps_ril_update_network_availability(%d, NULL);\n", prefix, available);
    }
    return Format("%sagps_ril_update_network_availability(%d, \"%s\");\n", prefix, available, apn);
}

// The flags say which fields the sender filled in, but all of them are printed regardless. Read a
// value only if its flag is listed: without GPS_LOCATION_HAS_SPEED, the speed shown means nothing.
std::string TraceLocation(const char* prefix, const GpsLocation* location) {
    if (location == nullptr) {
        return Format("%sgps_location_cb(NULL);\n", prefix);
    }
    return Format("%sgps_location_cb(0x%04X = 0%s, %f, %f, %f, %f, %f, %f, %lld);\n", prefix,
                  location->flags, BitTexts(kLocationBits, location->flags).c_str(),
                  location->latitude, location->longitude, location->altitude,
                  static_cast<double>(location->speed), static_cast<double>(location->bearing),
                  static_cast<double>(location->accuracy),
                  static_cast<long long>(location->timestamp));
}

std::string TraceStatus(const char* prefix, const GpsStatus* status) {
    if (status == nullptr) {
        return Format("%sgps_status_cb(NULL);\n", prefix);
    }
    static constexpr Name kStatuses[] = {{0, "GPS_STATUS_NONE"},
                                         {1, "GPS_STATUS_SESSION_BEGIN"},
                                         {2, "GPS_STATUS_SESSION_END"},
                                         {3, "GPS_STATUS_ENGINE_ON"},
                                         {4, "GPS_STATUS_ENGINE_OFF"}};
    // Status 3 reads "GPS_STATUS_ENGINE_ON[3]".
    return Format("%sgps_status_cb(%s[%d]);\n", prefix, NameOf(kStatuses, status->status),
                  status->status);
}

std::string TraceSvStatus(const char* prefix, const GpsSvStatus* status) {
    if (status == nullptr) {
        return Format("%sgps_sv_status_cb(NULL);\n", prefix);
    }
    std::string list;
    // The count comes from the peer, so it is capped at the array's size before it is used as an
    // index bound. A negative count skips the loop and leaves the list empty.
    int count = status->num_svs < GPS_MAX_SVS ? status->num_svs : GPS_MAX_SVS;
    for (int i = 0; i < count; ++i) {
        const GpsSvInfo& sv = status->sv_list[i];
        // The separator is part of the entry, so the length check below counts it. Satellite 12
        // with 33.7, 45.2 and 180.0 gives "12,33,45,180", and later entries start with "|".
        std::string entry = Format("%s%d,%d,%d,%d", i == 0 ? "" : "|", sv.prn, WholePart(sv.snr),
                                   WholePart(sv.elevation), WholePart(sv.azimuth));
        // Entries are added whole or not at all: with 500 characters present, an entry of 13 would
        // make 513, so the list ends there. The n printed below is still the reported count and
        // can exceed the entries shown.
        if (list.size() + entry.size() > kSvListLimit) {
            break;
        }
        list += entry;
    }
    return Format("%sgps_sv_status_cb(n=%d, used_mask=0x%08X, prn/snr/elevation/azimuth={%s});\n",
                  prefix, status->num_svs, status->used_in_fix_mask, list.c_str());
}

std::string TraceNmea(const char* prefix, int64_t timestamp, const char* sentence, int length) {
    if (sentence == nullptr) {
        return Format("%sgps_nmea_cb(%lld, %p, %d);\n", prefix, static_cast<long long>(timestamp),
                      static_cast<const void*>(sentence), length);
    }
    std::string shown;
    // Stops at the given length, at a NUL or at the limit, whichever comes first, so the sentence
    // needs no terminator within its length. The limit is tested before adding, and an escape adds
    // two characters, so the text can end at 248.
    for (int i = 0; i < length && shown.size() < kShownNmeaLimit; ++i) {
        char c = sentence[i];
        // Line ends are spelled out as backslash sequences; copied raw, they would break the trace
        // entry into several lines.
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\0') {
            break;
        } else {
            shown += c;
        }
    }
    return Format("%sgps_nmea_cb(%lld, \"%s\", %d);\n", prefix, static_cast<long long>(timestamp),
                  shown.c_str(), length);
}

std::string TraceCapabilities(const char* prefix, uint32_t capabilities) {
    // Capabilities 0x5 give "0x00000005 = 0 | GPS_CAPABILITY_SCHEDULING | GPS_CAPABILITY_MSA".
    return Format("%sgps_set_capabilities_cb(0x%08X = 0%s);\n", prefix, capabilities,
                  BitTexts(kCapabilityBits, capabilities).c_str());
}

std::string TraceAgpsStatus(const char* prefix, const AGpsStatus* status) {
    if (status == nullptr) {
        return Format("%sagps_status_cb(NULL);\n", prefix);
    }
    // The values start at 1, so a zeroed status reads UNKNOWN(0).
    static constexpr Name kStatuses[] = {{1, "GPS_REQUEST_AGPS_DATA_CONN"},
                                         {2, "GPS_RELEASE_AGPS_DATA_CONN"},
                                         {3, "GPS_AGPS_DATA_CONNECTED"},
                                         {4, "GPS_AGPS_DATA_CONN_DONE"},
                                         {5, "GPS_AGPS_DATA_CONN_FAILED"}};
    return Format("%sagps_status_cb(%s(%u), %s(%u));\n", prefix, NameOf(kAgpsTypes, status->type),
                  status->type, NameOf(kStatuses, status->status), status->status);
}

std::string TraceNiNotify(const char* prefix, const GpsNiNotification* notification) {
    if (notification == nullptr) {
        return Format("%sgps_ni_notify_cb(NULL);\n", prefix);
    }
    // The texts come from the peer: never read past their fields.
    std::string requestor(notification->requestor_id,
                          strnlen(notification->requestor_id, sizeof(notification->requestor_id)));
    // strnlen returns the field's full size when it holds no NUL, and the copy then adds the
    // terminator that %s needs. The sizeof works only while these fields are arrays; for a pointer
    // it would give the pointer's size.
    std::string text(notification->text, strnlen(notification->text, sizeof(notification->text)));
    std::string extras(notification->extras,
                       strnlen(notification->extras, sizeof(notification->extras)));
    return Format(
        "%sgps_ni_notify_cb(notification_id=%d, ni_type=%u, notify_flags=%u, timeout=%d, "
        "default_response=%d, requestor_id=\"%s\", text=\"%s\", requestor_id_encoding=%d, "
        "text_encoding=%d, extras=\"%s\");\n",
        prefix, notification->notification_id, notification->ni_type, notification->notify_flags,
        notification->timeout, notification->default_response, requestor.c_str(), text.c_str(),
        notification->requestor_id_encoding, notification->text_encoding, extras.c_str());
}

std::string TraceRequestSetId(const char* prefix, uint32_t flags) {
    // With no bits set, a bare 0 replaces the "0x0 = 0" that the general form would give.
    if (flags == 0) {
        return Format("%sagps_ril_request_setid(0);\n", prefix);
    }
    static constexpr Name kBits[] = {{0x1, " | AGPS_RIL_REQUEST_SETID_IMSI"},
                                     {0x2, " | AGPS_RIL_REQUEST_SETID_MSISDN"}};
    return Format("%sagps_ril_request_setid(0x%X = 0%s);\n", prefix, flags,
                  BitTexts(kBits, flags).c_str());
}

std::string TraceRequestRefLoc(const char* prefix, uint32_t flags) {
    if (flags == 0) {
        return Format("%sagps_ril_request_refloc(0);\n", prefix);
    }
    // These bits have their own table because the same values mean other things in
    // TraceRequestSetId.
    static constexpr Name kBits[] = {{0x1, " | AGPS_RIL_REQUEST_REFLOC_CELLID"},
                                     {0x2, " | AGPS_RIL_REQUEST_REFLOC_MAC"}};
    return Format("%sagps_ril_request_refloc(0x%X = 0%s);\n", prefix, flags,
                  BitTexts(kBits, flags).c_str());
}

// The data and the cookie are printed as addresses and never followed, so they may be null or
// already released. An asynchronous message, with kNoSlot and kNoSession, shows -1 for both slot
// and session.
std::string TraceExtension(const char* prefix, int32_t id, const void* data, uint32_t length,
                           int32_t slot, int32_t session, const void* cookie) {
    return Format("%sGPSE_MSG(%d, %p, %u, %d, %d, %p);\n", prefix, id, data, length, slot, session,
                  cookie);
}

}  // namespace velmora::gpsi
