#pragma once

#include <cstring>

#include "platform/gpshal/FrameworkGps.h"
#include "platform/gpshal/GpsHal.h"

// The daemon's records arrive in the pipe's fixed 32-bit layout; the
// framework reads its own layout, whose size fields and alignment follow
// the ABI. Each record is copied field by field into the framework's form
// before a callback sees it. A size field of 0 (the factory test's
// satellite report) stays 0; any other becomes the framework record's size.

namespace velmora {

template <typename Framework>
size_t FrameworkSize(uint32_t wire_size) {
    return wire_size == 0 ? 0 : sizeof(Framework);
}

inline framework::GpsLocation ToFramework(const GpsLocation& in) {
    framework::GpsLocation out{};
    out.size = FrameworkSize<framework::GpsLocation>(in.size);
    out.flags = in.flags;
    out.latitude = in.latitude;
    out.longitude = in.longitude;
    out.altitude = in.altitude;
    out.speed = in.speed;
    out.bearing = in.bearing;
    out.accuracy = in.accuracy;
    out.timestamp = in.timestamp;
    return out;
}

inline framework::GpsStatus ToFramework(const GpsStatus& in) {
    framework::GpsStatus out{};
    out.size = FrameworkSize<framework::GpsStatus>(in.size);
    out.status = in.status;
    return out;
}

inline framework::GpsSvStatus ToFramework(const GpsSvStatus& in) {
    framework::GpsSvStatus out{};
    out.size = FrameworkSize<framework::GpsSvStatus>(in.size);
    out.num_svs = in.num_svs;
    for (int i = 0; i < GPS_MAX_SVS; ++i) {
        const GpsSvInfo& sv = in.sv_list[i];
        framework::GpsSvInfo& to = out.sv_list[i];
        to.size = FrameworkSize<framework::GpsSvInfo>(sv.size);
        to.prn = sv.prn;
        to.snr = sv.snr;
        to.elevation = sv.elevation;
        to.azimuth = sv.azimuth;
    }
    out.ephemeris_mask = in.ephemeris_mask;
    out.almanac_mask = in.almanac_mask;
    out.used_in_fix_mask = in.used_in_fix_mask;
    return out;
}

inline framework::AGpsStatus ToFramework(const AGpsStatus& in) {
    framework::AGpsStatus out{};
    out.size = FrameworkSize<framework::AGpsStatus>(in.size);
    out.type = in.type;
    out.status = in.status;
    out.ipaddr = in.ipaddr;
    return out;
}

inline void ToFramework(const GpsNiNotification& in, framework::GpsNiNotification& out) {
    out.size = FrameworkSize<framework::GpsNiNotification>(in.size);
    out.notification_id = in.notification_id;
    out.ni_type = in.ni_type;
    out.notify_flags = in.notify_flags;
    out.timeout = in.timeout;
    out.default_response = in.default_response;
    memcpy(out.requestor_id, in.requestor_id, sizeof(out.requestor_id));
    memcpy(out.text, in.text, sizeof(out.text));
    out.requestor_id_encoding = in.requestor_id_encoding;
    out.text_encoding = in.text_encoding;
    memcpy(out.extras, in.extras, sizeof(out.extras));
}

}  // namespace velmora
