#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gpshal/GpsHal.h"

// The GPS hardware module exactly as the phone's framework reads it: the
// hardware-module record, the device, the GPS interface with its extension
// tables, the callback tables and the records the callbacks hand over. Every
// field is the platform header's own C type, so the compiler lays each
// structure out as the platform does on the ABI being built: size fields
// and the reserved words of the module record and the device are
// pointer-sized (32-bit on ILP32, 64-bit on LP64), doubles and 64-bit times
// follow the ABI's own alignment. The assertions below pin the layouts of
// the ABIs the module is built for.
//
// The daemon's records of the same names in GpsHal.h are the module pipe's
// byte blocks, fixed at the 32-bit layout; the module converts between the
// two (gps_module/FrameworkRecords.h).

namespace velmora::framework {

inline constexpr uint32_t kHardwareModuleTag = 0x48574D54;  // "HWMT"
inline constexpr uint32_t kHardwareDeviceTag = 0x48574454;  // "HWDT"

struct hw_module_t;
struct hw_device_t;

struct hw_module_methods_t {
    int (*open)(const hw_module_t* module, const char* id, hw_device_t** device);
};

struct hw_module_t {
    uint32_t tag;
    uint16_t version_major;
    uint16_t version_minor;
    const char* id;
    const char* name;
    const char* author;
    hw_module_methods_t* methods;
    void* dso;
    // Room for the platform's later fields: 32 words in all, counting the
    // seven above as the platform does.
    uintptr_t reserved[32 - 7];
};

struct hw_device_t {
    uint32_t tag;
    uint32_t version;
    hw_module_t* module;
    uintptr_t reserved[12];
    int (*close)(hw_device_t* device);
};

// ---- records handed to the framework's callbacks

struct GpsLocation {
    size_t size;
    uint16_t flags;
    double latitude;
    double longitude;
    double altitude;
    float speed;
    float bearing;
    float accuracy;
    GpsUtcTime timestamp;
};

struct GpsStatus {
    size_t size;
    uint16_t status;
};

struct GpsSvInfo {
    size_t size;
    int prn;
    float snr;
    float elevation;
    float azimuth;
};

struct GpsSvStatus {
    size_t size;
    int num_svs;
    GpsSvInfo sv_list[GPS_MAX_SVS];
    uint32_t ephemeris_mask;
    uint32_t almanac_mask;
    uint32_t used_in_fix_mask;
};

struct AGpsStatus {
    size_t size;
    uint16_t type;
    uint16_t status;
    uint32_t ipaddr;
};

struct GpsNiNotification {
    size_t size;
    int notification_id;
    uint32_t ni_type;
    uint32_t notify_flags;
    int timeout;
    int default_response;
    char requestor_id[GPS_NI_SHORT_STRING_MAXLEN];
    char text[GPS_NI_LONG_STRING_MAXLEN];
    int requestor_id_encoding;
    int text_encoding;
    char extras[GPS_NI_LONG_STRING_MAXLEN];
};

struct AGpsRefLocation {
    uint16_t type;
    union {
        AGpsRefLocationCellID cellID;
        AGpsRefLocationMac mac;
    } u;
};

// ---- callback tables the framework fills

using gps_location_callback = void (*)(GpsLocation* location);
using gps_status_callback = void (*)(GpsStatus* status);
using gps_sv_status_callback = void (*)(GpsSvStatus* sv_info);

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

struct GpsXtraCallbacks {
    void (*download_request_cb)();
    gps_create_thread create_thread_cb;
};

struct AGpsCallbacks {
    void (*status_cb)(AGpsStatus* status);
    gps_create_thread create_thread_cb;
};

struct GpsNiCallbacks {
    void (*notify_cb)(GpsNiNotification* notification);
    gps_create_thread create_thread_cb;
};

struct AGpsRilCallbacks {
    void (*request_setid)(uint32_t flags);
    void (*request_refloc)(uint32_t flags);
    gps_create_thread create_thread_cb;
};

// ---- tables the module gives the framework

struct GpsInterface {
    size_t size;
    int (*init)(GpsCallbacks* callbacks);
    int (*start)();
    int (*stop)();
    void (*cleanup)();
    int (*inject_time)(GpsUtcTime time, int64_t timeReference, int uncertainty);
    int (*inject_location)(double latitude, double longitude, float accuracy);
    void (*delete_aiding_data)(GpsAidingData flags);
    int (*set_position_mode)(GpsPositionMode mode, GpsPositionRecurrence recurrence,
                             uint32_t min_interval, uint32_t preferred_accuracy,
                             uint32_t preferred_time);
    const void* (*get_extension)(const char* name);
};

struct gps_device_t {
    hw_device_t common;
    const GpsInterface* (*get_gps_interface)(gps_device_t* device);
};

struct GpsXtraInterface {
    size_t size;
    int (*init)(GpsXtraCallbacks* callbacks);
    int (*inject_xtra_data)(char* data, int length);
};

struct GpsDebugInterface {
    size_t size;
    size_t (*get_internal_state)(char* buffer, size_t size);
};

struct AGpsInterface {
    size_t size;
    void (*init)(AGpsCallbacks* callbacks);
    int (*data_conn_open)(const char* apn);
    int (*data_conn_closed)();
    int (*data_conn_failed)();
    int (*set_server)(uint16_t type, const char* hostname, int port);
};

struct GpsNiInterface {
    size_t size;
    void (*init)(GpsNiCallbacks* callbacks);
    void (*respond)(int notif_id, int user_response);
};

struct AGpsRilInterface {
    size_t size;
    void (*init)(AGpsRilCallbacks* callbacks);
    void (*set_ref_location)(const AGpsRefLocation* agps_reflocation, size_t sz_struct);
    void (*set_set_id)(uint16_t type, const char* setid);
    void (*ni_message)(uint8_t* msg, size_t len);
    void (*update_network_state)(int connected, int type, int roaming, const char* extra_info);
    void (*update_network_availability)(int available, const char* apn);
};

// ---- the layouts of the ABIs the module is built for

// The reference location crosses the module pipe as the framework hands it.
static_assert(sizeof(AGpsRefLocation) == sizeof(velmora::AGpsRefLocation));
static_assert(offsetof(AGpsRefLocation, u) == offsetof(velmora::AGpsRefLocation, u));

#if defined(__LP64__)
static_assert(sizeof(void*) == 8 && sizeof(size_t) == 8);
static_assert(offsetof(hw_module_t, id) == 8);
static_assert(offsetof(hw_module_t, methods) == 32);
static_assert(offsetof(hw_module_t, dso) == 40);
static_assert(offsetof(hw_module_t, reserved) == 48);
static_assert(sizeof(hw_module_t) == 248);
static_assert(offsetof(hw_device_t, module) == 8);
static_assert(offsetof(hw_device_t, reserved) == 16);
static_assert(offsetof(hw_device_t, close) == 112);
static_assert(sizeof(hw_device_t) == 120);
static_assert(offsetof(gps_device_t, get_gps_interface) == 120);
static_assert(sizeof(GpsInterface) == 80);
static_assert(sizeof(GpsXtraInterface) == 24);
static_assert(sizeof(GpsDebugInterface) == 16);
static_assert(sizeof(AGpsInterface) == 48);
static_assert(sizeof(GpsNiInterface) == 24);
static_assert(sizeof(AGpsRilInterface) == 56);
static_assert(sizeof(GpsCallbacks) == 80);
static_assert(offsetof(GpsLocation, flags) == 8);
static_assert(offsetof(GpsLocation, latitude) == 16);
static_assert(offsetof(GpsLocation, speed) == 40);
static_assert(offsetof(GpsLocation, accuracy) == 48);
static_assert(offsetof(GpsLocation, timestamp) == 56);
static_assert(sizeof(GpsLocation) == 64);
static_assert(offsetof(GpsStatus, status) == 8 && sizeof(GpsStatus) == 16);
static_assert(offsetof(GpsSvInfo, prn) == 8 && sizeof(GpsSvInfo) == 24);
static_assert(offsetof(GpsSvStatus, sv_list) == 16);
static_assert(offsetof(GpsSvStatus, ephemeris_mask) == 784);
static_assert(offsetof(GpsSvStatus, used_in_fix_mask) == 792);
static_assert(sizeof(GpsSvStatus) == 800);
static_assert(offsetof(AGpsStatus, type) == 8 && offsetof(AGpsStatus, ipaddr) == 12);
static_assert(sizeof(AGpsStatus) == 16);
static_assert(offsetof(GpsNiNotification, notification_id) == 8);
static_assert(offsetof(GpsNiNotification, requestor_id) == 28);
static_assert(offsetof(GpsNiNotification, text) == 284);
static_assert(offsetof(GpsNiNotification, requestor_id_encoding) == 2332);
static_assert(offsetof(GpsNiNotification, extras) == 2340);
static_assert(sizeof(GpsNiNotification) == 4392);
#else
static_assert(sizeof(void*) == 4 && sizeof(size_t) == 4);
static_assert(offsetof(hw_module_t, dso) == 24);
static_assert(sizeof(hw_module_t) == 128);
static_assert(offsetof(hw_device_t, close) == 60);
static_assert(sizeof(hw_device_t) == 64);
static_assert(offsetof(gps_device_t, get_gps_interface) == 64);
// On 32 bits the tables' native sizes are the sizes the module has always
// stored: 40, 12, 8, 24, 12 and 28.
static_assert(sizeof(GpsInterface) == 40);
static_assert(sizeof(GpsXtraInterface) == 12);
static_assert(sizeof(GpsDebugInterface) == 8);
static_assert(sizeof(AGpsInterface) == 24);
static_assert(sizeof(GpsNiInterface) == 12);
static_assert(sizeof(AGpsRilInterface) == 28);
static_assert(sizeof(GpsStatus) == 8 && sizeof(GpsSvStatus) == 660);
static_assert(sizeof(AGpsStatus) == 12 && sizeof(GpsNiNotification) == 4384);
static_assert(offsetof(GpsLocation, latitude) == 8 && offsetof(GpsLocation, speed) == 32);
static_assert(offsetof(GpsSvStatus, sv_list) == 8 && sizeof(GpsSvInfo) == 20);
#if defined(__arm__)
static_assert(offsetof(GpsLocation, timestamp) == 48 && sizeof(GpsLocation) == 56);
#elif defined(__i386__)
// The 32-bit x86 ABI aligns 64-bit fields on 4 bytes inside structures.
static_assert(offsetof(GpsLocation, timestamp) == 44 && sizeof(GpsLocation) == 52);
#endif
#endif

}  // namespace velmora::framework
