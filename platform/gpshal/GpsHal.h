/*
 * Pins down fixed-size GPS records, the numeric values used in them, and tables of function
 * pointers that work on them. Control goes down through GpsInterface and the extension tables
 * obtained from its get_extension; events come back through the callback tables handed to each
 * init, with records passed by pointer. The static_asserts turn a shifted field into a build error
 * instead of misread bytes at the other end. FrameworkGps.h reuses the scalar aliases, array
 * bounds, cell and MAC structs and the record-free callback types, so changing those changes the
 * framework's layouts too.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// The Android GPS HAL as this system uses it. Two kinds of definitions live
// here:
// - the records that cross the module pipe as byte blocks (GpsLocation,
//   GpsStatus, GpsSvStatus, AGpsStatus, GpsNiNotification, AGpsRefLocation):
//   fixed-width fields laid out exactly as the 32-bit ARM build of the HAL
//   lays them out, so that both ends agree whatever their own word size;
// - the daemon's own interface and callback tables behind its module
//   server, function pointers in this build's native layout over the pipe
//   records above. The framework's tables and records, in its own layout,
//   are in FrameworkGps.h.

namespace velmora {

// ---- records carried as byte blocks ------------------------------------

using GpsUtcTime = int64_t;  // ms since 1970

// Bits for GpsLocation::flags, telling which fields hold data: a fix with position, altitude and
// accuracy carries 0x0001 | 0x0002 | 0x0010 = 0x0013, and its speed and bearing mean nothing.
inline constexpr uint16_t GPS_LOCATION_HAS_LAT_LONG = 0x0001;
inline constexpr uint16_t GPS_LOCATION_HAS_ALTITUDE = 0x0002;
inline constexpr uint16_t GPS_LOCATION_HAS_SPEED = 0x0004;
inline constexpr uint16_t GPS_LOCATION_HAS_BEARING = 0x0008;
inline constexpr uint16_t GPS_LOCATION_HAS_ACCURACY = 0x0010;

// The pads name the gaps ARM would leave: 4 + 2 + 2 puts latitude at 8, three doubles reach 32,
// three floats reach 44, and pad1 brings timestamp to 48. alignas(8) keeps the struct's alignment
// at 8 even on 32-bit x86, which would otherwise use 4.
struct GpsLocation {
    uint32_t size;
    uint16_t flags;
    uint16_t pad0;
    alignas(8) double latitude;
    alignas(8) double longitude;
    alignas(8) double altitude;
    float speed;
    float bearing;
    float accuracy;
    uint32_t pad1;
    alignas(8) GpsUtcTime timestamp;
};
static_assert(sizeof(GpsLocation) == 56);
// The size check alone would miss a swap of equal-sized fields, such as speed and bearing, so the
// offsets are checked as well.
static_assert(offsetof(GpsLocation, size) == 0);
static_assert(offsetof(GpsLocation, flags) == 4);
static_assert(offsetof(GpsLocation, latitude) == 8);
static_assert(offsetof(GpsLocation, longitude) == 16);
static_assert(offsetof(GpsLocation, altitude) == 24);
static_assert(offsetof(GpsLocation, speed) == 32);
static_assert(offsetof(GpsLocation, bearing) == 36);
static_assert(offsetof(GpsLocation, accuracy) == 40);
static_assert(offsetof(GpsLocation, timestamp) == 48);

// These are plain values, not bits: 3 is ENGINE_ON, not BEGIN combined with END, so compare with
// ==.
inline constexpr uint16_t GPS_STATUS_NONE = 0;
inline constexpr uint16_t GPS_STATUS_SESSION_BEGIN = 1;
inline constexpr uint16_t GPS_STATUS_SESSION_END = 2;
inline constexpr uint16_t GPS_STATUS_ENGINE_ON = 3;
inline constexpr uint16_t GPS_STATUS_ENGINE_OFF = 4;

// The framework's 64-bit record has an 8-byte size, which moves status to offset 8, so the two
// forms must be converted field by field.
struct GpsStatus {
    uint32_t size;
    uint16_t status;
    uint16_t pad;
};
static_assert(sizeof(GpsStatus) == 8);
static_assert(offsetof(GpsStatus, status) == 4);

// Part of the wire format: another value changes the size of GpsSvStatus and moves its masks.
inline constexpr int GPS_MAX_SVS = 32;

// Five 4-byte fields, so entries are 20 bytes apart here but 24 in the framework's 64-bit list;
// the list has to be converted entry by entry.
struct GpsSvInfo {
    uint32_t size;
    int32_t prn;
    float snr;
    float elevation;
    float azimuth;
};
static_assert(sizeof(GpsSvInfo) == 20);
static_assert(offsetof(GpsSvInfo, prn) == 4);
static_assert(offsetof(GpsSvInfo, snr) == 8);
static_assert(offsetof(GpsSvInfo, elevation) == 12);
static_assert(offsetof(GpsSvInfo, azimuth) == 16);

// num_svs counts the filled entries, 0 to GPS_MAX_SVS. The array keeps its full length whatever
// the count, so the masks stay at 8 + 32 * 20 = 648.
struct GpsSvStatus {
    uint32_t size;
    int32_t num_svs;
    GpsSvInfo sv_list[GPS_MAX_SVS];
    uint32_t ephemeris_mask;
    uint32_t almanac_mask;
    uint32_t used_in_fix_mask;
};
static_assert(sizeof(GpsSvStatus) == 660);
static_assert(offsetof(GpsSvStatus, num_svs) == 4);
static_assert(offsetof(GpsSvStatus, sv_list) == 8);
static_assert(offsetof(GpsSvStatus, ephemeris_mask) == 648);
static_assert(offsetof(GpsSvStatus, almanac_mask) == 652);
static_assert(offsetof(GpsSvStatus, used_in_fix_mask) == 656);

// Used for AGpsStatus::type and for the type argument of AGpsInterface::set_server.
inline constexpr uint16_t AGPS_TYPE_SUPL = 1;
inline constexpr uint16_t AGPS_TYPE_C2K = 2;

struct AGpsStatus {
    uint32_t size;
    uint16_t type;
    uint16_t status;
    uint32_t ipaddr;  // carried unchanged
};
static_assert(sizeof(AGpsStatus) == 12);
static_assert(offsetof(AGpsStatus, type) == 4);
static_assert(offsetof(AGpsStatus, status) == 6);
static_assert(offsetof(AGpsStatus, ipaddr) == 8);

inline constexpr size_t GPS_NI_SHORT_STRING_MAXLEN = 256;
inline constexpr size_t GPS_NI_LONG_STRING_MAXLEN = 2048;

// Each part is a multiple of 4 bytes, so no pads are needed: 24 + 256 = 280, + 2048 = 2328, + 8 =
// 2336, + 2048 = 4384. Changing either string length moves everything after it.
struct GpsNiNotification {
    uint32_t size;
    int32_t notification_id;
    uint32_t ni_type;
    uint32_t notify_flags;
    int32_t timeout;
    int32_t default_response;
    char requestor_id[GPS_NI_SHORT_STRING_MAXLEN];
    char text[GPS_NI_LONG_STRING_MAXLEN];
    int32_t requestor_id_encoding;
    int32_t text_encoding;
    char extras[GPS_NI_LONG_STRING_MAXLEN];
};
static_assert(sizeof(GpsNiNotification) == 4384);
static_assert(offsetof(GpsNiNotification, notification_id) == 4);
static_assert(offsetof(GpsNiNotification, ni_type) == 8);
static_assert(offsetof(GpsNiNotification, notify_flags) == 12);
static_assert(offsetof(GpsNiNotification, timeout) == 16);
static_assert(offsetof(GpsNiNotification, default_response) == 20);
static_assert(offsetof(GpsNiNotification, requestor_id) == 24);
static_assert(offsetof(GpsNiNotification, text) == 280);
static_assert(offsetof(GpsNiNotification, requestor_id_encoding) == 2328);
static_assert(offsetof(GpsNiNotification, text_encoding) == 2332);
static_assert(offsetof(GpsNiNotification, extras) == 2336);

// Selects the union member of AGpsRefLocation: 1 and 2 go with cellID, 3 with mac.
inline constexpr uint16_t AGPS_REF_LOCATION_TYPE_GSM_CELLID = 1;
inline constexpr uint16_t AGPS_REF_LOCATION_TYPE_UMTS_CELLID = 2;
inline constexpr uint16_t AGPS_REG_LOCATION_TYPE_MAC = 3;

// Four 16-bit fields fill 8 bytes, so cid is aligned without a pad. It is 32 bits wide because
// UMTS cell identities do not fit in 16.
struct AGpsRefLocationCellID {
    uint16_t type;
    uint16_t mcc;
    uint16_t mnc;
    uint16_t lac;
    uint32_t cid;
};
static_assert(sizeof(AGpsRefLocationCellID) == 12);

struct AGpsRefLocationMac {
    uint8_t mac[6];
};

// Has no size field, which is why set_ref_location takes the size as a separate argument. The
// union is as large as cellID, so a MAC reference also occupies 4 + 12 = 16 bytes, with only the
// first 6 union bytes in use.
struct AGpsRefLocation {
    uint16_t type;
    uint16_t pad;
    union {
        AGpsRefLocationCellID cellID;
        AGpsRefLocationMac mac;
    } u;
};
static_assert(sizeof(AGpsRefLocation) == 16);
static_assert(offsetof(AGpsRefLocation, u) == 4);
static_assert(offsetof(AGpsRefLocation, u.cellID.type) == 4);
static_assert(offsetof(AGpsRefLocation, u.cellID.mcc) == 6);
static_assert(offsetof(AGpsRefLocation, u.cellID.mnc) == 8);
static_assert(offsetof(AGpsRefLocation, u.cellID.lac) == 10);
static_assert(offsetof(AGpsRefLocation, u.cellID.cid) == 12);
static_assert(offsetof(AGpsRefLocation, u.mac.mac) == 4);

// ---- values of the interface calls ---------------------------------------

using GpsPositionMode = uint32_t;
inline constexpr GpsPositionMode GPS_POSITION_MODE_STANDALONE = 0;
inline constexpr GpsPositionMode GPS_POSITION_MODE_MS_BASED = 1;
inline constexpr GpsPositionMode GPS_POSITION_MODE_MS_ASSISTED = 2;

using GpsPositionRecurrence = uint32_t;
inline constexpr GpsPositionRecurrence GPS_POSITION_RECURRENCE_PERIODIC = 0;
inline constexpr GpsPositionRecurrence GPS_POSITION_RECURRENCE_SINGLE = 1;

using GpsAidingData = uint16_t;
// Bits that may be combined: ephemeris and almanac together are 0x0003. GPS_DELETE_ALL sets all 16
// bits, beyond the six named here, so it passes every single-bit test.
inline constexpr GpsAidingData GPS_DELETE_EPHEMERIS = 0x0001;
inline constexpr GpsAidingData GPS_DELETE_ALMANAC = 0x0002;
inline constexpr GpsAidingData GPS_DELETE_POSITION = 0x0004;
inline constexpr GpsAidingData GPS_DELETE_TIME = 0x0008;
inline constexpr GpsAidingData GPS_DELETE_IONO = 0x0010;
inline constexpr GpsAidingData GPS_DELETE_UTC = 0x0020;
inline constexpr GpsAidingData GPS_DELETE_ALL = 0xFFFF;

// Capability bits do not equal the position modes: MS_BASED is mode 1 but bit 0x2, and MS_ASSISTED
// is mode 2 but bit 0x4.
inline constexpr uint32_t GPS_CAPABILITY_SCHEDULING = 0x1;
inline constexpr uint32_t GPS_CAPABILITY_MSB = 0x2;
inline constexpr uint32_t GPS_CAPABILITY_MSA = 0x4;
inline constexpr uint32_t GPS_CAPABILITY_SINGLE_SHOT = 0x8;

inline constexpr uint16_t AGPS_SETID_TYPE_NONE = 0;
inline constexpr uint16_t AGPS_SETID_TYPE_IMSI = 1;
inline constexpr uint16_t AGPS_SETID_TYPE_MSISDN = 2;

// The SETID bits go to request_setid and the REFLOC bits to request_refloc. Both pairs use 0x1 and
// 0x2, so a value has meaning only together with its callback.
inline constexpr uint32_t AGPS_RIL_REQUEST_SETID_IMSI = 0x1;
inline constexpr uint32_t AGPS_RIL_REQUEST_SETID_MSISDN = 0x2;
inline constexpr uint32_t AGPS_RIL_REQUEST_REFLOC_CELLID = 0x1;
inline constexpr uint32_t AGPS_RIL_REQUEST_REFLOC_MAC = 0x2;

// ---- the daemon's tables (native layout, pipe records) -----------------

using gps_location_callback = void (*)(GpsLocation* location);
using gps_status_callback = void (*)(GpsStatus* status);
using gps_sv_status_callback = void (*)(GpsSvStatus* sv_info);
using gps_nmea_callback = void (*)(GpsUtcTime timestamp, const char* nmea, int length);
using gps_set_capabilities = void (*)(uint32_t capabilities);
using gps_acquire_wakelock = void (*)();
using gps_release_wakelock = void (*)();
using gps_create_thread = void* (*)(const char* name, void (*start)(void*), void* arg);
using gps_request_utc_time = void (*)();

// velmora::framework has a table of the same name and shape, but its first three callbacks take
// the framework's records. Casting one table to the other would make those callbacks read fields
// at wrong offsets on 64-bit builds.
struct GpsCallbacks {
    size_t size;
    gps_location_callback location_cb;
    gps_status_callback status_cb;
    gps_sv_status_callback sv_status_cb;
    gps_nmea_callback nmea_cb;
    gps_set_capabilities set_capabilities_cb;
    gps_acquire_wakelock acquire_wakelock_cb;
    gps_release_wakelock release_wakelock_cb;
    gps_create_thread create_thread_cb;
    gps_request_utc_time request_utc_time_cb;
};

// init comes first, since it supplies the callbacks through which a started session reports.
struct GpsInterface {
    size_t size;
    int (*init)(GpsCallbacks* callbacks);
    int (*start)();
    int (*stop)();
    void (*cleanup)();
    int (*inject_time)(GpsUtcTime time, int64_t timeReference, int uncertainty);
    int (*inject_location)(double latitude, double longitude, float accuracy);
    void (*delete_aiding_data)(GpsAidingData flags);
    // All five parameters are 32-bit unsigned aliases, so the compiler accepts them in any order;
    // check the order at each call.
    int (*set_position_mode)(GpsPositionMode mode, GpsPositionRecurrence recurrence,
                             uint32_t min_interval, uint32_t preferred_accuracy,
                             uint32_t preferred_time);
    // The result is untyped: the caller casts it to the table that belongs to the name it asked
    // for.
    const void* (*get_extension)(const char* name);
};

struct GpsXtraCallbacks {
    void (*download_request_cb)();
    gps_create_thread create_thread_cb;
};

// The data is binary and may contain zero bytes, so length, not a terminator, marks its end.
struct GpsXtraInterface {
    size_t size;
    int (*init)(GpsXtraCallbacks* callbacks);
    int (*inject_xtra_data)(char* data, int length);
};

struct AGpsCallbacks {
    void (*status_cb)(AGpsStatus* status);
    gps_create_thread create_thread_cb;
};

// status_cb asks for or releases the data connection, and the data_conn_* calls report back what
// became of it.
struct AGpsInterface {
    size_t size;
    void (*init)(AGpsCallbacks* callbacks);
    int (*data_conn_open)(const char* apn);
    int (*data_conn_closed)();
    int (*data_conn_failed)();
    int (*set_server)(uint16_t type, const char* hostname, int port);
};

struct GpsNiCallbacks {
    void (*notify_cb)(GpsNiNotification* notification);
    gps_create_thread create_thread_cb;
};

// notif_id is the notification_id of the record that notify_cb delivered, which ties an answer to
// its question.
struct GpsNiInterface {
    size_t size;
    void (*init)(GpsNiCallbacks* callbacks);
    void (*respond)(int notif_id, int user_response);
};

struct AGpsRilCallbacks {
    void (*request_setid)(uint32_t flags);
    void (*request_refloc)(uint32_t flags);
    gps_create_thread create_thread_cb;
};

// Answers the requests of AGpsRilCallbacks: set_set_id follows request_setid, and set_ref_location
// follows request_refloc.
struct AGpsRilInterface {
    size_t size;
    void (*init)(AGpsRilCallbacks* callbacks);
    void (*set_ref_location)(const AGpsRefLocation* agps_reflocation, size_t sz_struct);
    void (*set_set_id)(uint16_t type, const char* setid);
    void (*ni_message)(uint8_t* msg, size_t len);
    void (*update_network_state)(int connected, int type, int roaming, const char* extra_info);
    void (*update_network_availability)(int available, const char* apn);
};

}  // namespace velmora
