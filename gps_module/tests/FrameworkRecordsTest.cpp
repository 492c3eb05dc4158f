// The daemon's records (pipe layout) as the framework's callbacks get them.

#include "gps_module/FrameworkRecords.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The conversion copies each field except the size, which must become the sizeof of the
// framework's own struct. The values differ from one another, so two fields swapped by mistake
// would fail here.
TEST(FrameworkRecords, a_location_keeps_every_field_and_takes_the_frameworks_size) {
    GpsLocation wire{};
    wire.size = sizeof(GpsLocation);
    wire.flags = 0x1F;
    wire.latitude = 48.1372;
    wire.longitude = 11.5756;
    wire.altitude = 519.5;
    wire.speed = 1.25f;
    wire.bearing = 270.0f;
    wire.accuracy = 7.5f;
    // The value needs more than 32 bits (4294967295 is the largest that fits), so a conversion
    // that narrowed the timestamp would be caught.
    wire.timestamp = 1766779200123;
    const framework::GpsLocation out = ToFramework(wire);
    EXPECT_EQ(out.size, sizeof(framework::GpsLocation));
    EXPECT_EQ(out.flags, 0x1F);
    // Exact comparison of floating values holds because the fields are carried over without
    // arithmetic; the same literal rounds to the same double on both sides.
    EXPECT_EQ(out.latitude, 48.1372);
    EXPECT_EQ(out.longitude, 11.5756);
    EXPECT_EQ(out.altitude, 519.5);
    EXPECT_EQ(out.speed, 1.25f);
    EXPECT_EQ(out.bearing, 270.0f);
    EXPECT_EQ(out.accuracy, 7.5f);
    EXPECT_EQ(out.timestamp, 1766779200123);
}

TEST(FrameworkRecords, satellites_keep_their_entries_and_a_zero_size_stays_zero) {
    GpsSvStatus wire{};
    wire.size = sizeof(GpsSvStatus);
    wire.num_svs = 2;
    wire.sv_list[0] = {sizeof(GpsSvInfo), 5, 41.5f, 60.0f, 120.0f};
    // A size of 0 must come out as 0 and not as the framework's sizeof, while the other fields of
    // such an entry are still copied.
    wire.sv_list[1] = {0, 69, 33.0f, 0.0f, 0.0f};  // the factory test's report
    // Entry 31 lies beyond num_svs, which is 2, yet it is expected in the result: the conversion
    // must walk the whole array and not stop at the stated count.
    wire.sv_list[31] = {sizeof(GpsSvInfo), 32, 1.0f, 2.0f, 3.0f};
    wire.ephemeris_mask = 0x10;
    wire.almanac_mask = 0x30;
    wire.used_in_fix_mask = 0x11;
    const framework::GpsSvStatus out = ToFramework(wire);
    EXPECT_EQ(out.size, sizeof(framework::GpsSvStatus));
    EXPECT_EQ(out.num_svs, 2);
    EXPECT_EQ(out.sv_list[0].size, sizeof(framework::GpsSvInfo));
    EXPECT_EQ(out.sv_list[0].prn, 5);
    EXPECT_EQ(out.sv_list[0].snr, 41.5f);
    EXPECT_EQ(out.sv_list[0].elevation, 60.0f);
    EXPECT_EQ(out.sv_list[0].azimuth, 120.0f);
    EXPECT_EQ(out.sv_list[1].size, 0u);
    EXPECT_EQ(out.sv_list[1].prn, 69);
    EXPECT_EQ(out.sv_list[31].prn, 32);
    EXPECT_EQ(out.sv_list[31].azimuth, 3.0f);
    EXPECT_EQ(out.ephemeris_mask, 0x10u);
    EXPECT_EQ(out.almanac_mask, 0x30u);
    EXPECT_EQ(out.used_in_fix_mask, 0x11u);
}

TEST(FrameworkRecords, status_agps_status_and_notification_keep_their_fields) {
    const framework::GpsStatus status = ToFramework(GpsStatus{sizeof(GpsStatus), 3, 0});
    EXPECT_EQ(status.size, sizeof(framework::GpsStatus));
    EXPECT_EQ(status.status, 3);

    // The address must come out as the same integer, so the conversion may not swap its bytes.
    const framework::AGpsStatus agps = ToFramework(AGpsStatus{sizeof(AGpsStatus), 1, 2, 0x0A000001});
    EXPECT_EQ(agps.size, sizeof(framework::AGpsStatus));
    EXPECT_EQ(agps.type, 1);
    EXPECT_EQ(agps.status, 2);
    EXPECT_EQ(agps.ipaddr, 0x0A000001u);

    auto wire = std::make_unique<GpsNiNotification>();
    memset(wire.get(), 0, sizeof(*wire));
    wire->size = sizeof(GpsNiNotification);
    wire->notification_id = 7;
    wire->ni_type = 2;
    wire->notify_flags = 3;
    wire->timeout = 30;
    wire->default_response = 2;
    strcpy(wire->requestor_id, "operator");
    strcpy(wire->text, "locate?");
    wire->requestor_id_encoding = 1;
    wire->text_encoding = 3;
    // The bytes of extras before this one are zero, so a string copy would stop at once and lose
    // the 'z'. Only a copy of the full array length brings the last byte across.
    wire->extras[GPS_NI_LONG_STRING_MAXLEN - 1] = 'z';
    auto out = std::make_unique<framework::GpsNiNotification>();
    // Unlike the other overloads, this one fills a record the caller provides instead of returning
    // one.
    ToFramework(*wire, *out);
    EXPECT_EQ(out->size, sizeof(framework::GpsNiNotification));
    EXPECT_EQ(out->notification_id, 7);
    EXPECT_EQ(out->ni_type, 2u);
    EXPECT_EQ(out->notify_flags, 3u);
    EXPECT_EQ(out->timeout, 30);
    EXPECT_EQ(out->default_response, 2);
    EXPECT_STREQ(out->requestor_id, "operator");
    EXPECT_STREQ(out->text, "locate?");
    EXPECT_EQ(out->requestor_id_encoding, 1);
    EXPECT_EQ(out->text_encoding, 3);
    EXPECT_EQ(out->extras[GPS_NI_LONG_STRING_MAXLEN - 1], 'z');
}

}  // namespace
}  // namespace velmora
