/*
 * Checks the exact text of the trace lines that describe GPS interface messages. Small builders
 * supply the records, each Trace function turns its arguments into one line, and the result is
 * compared with a literal, including the closing newline. The first argument selects the prefix,
 * for example GPSIS.INP or GPSIS.OUT. The remaining tests cover input that does not fit: texts
 * that are too long, satellite counts beyond the array, floats outside the int range and fields
 * without a terminating NUL.
 */
#include "ipc/GpsiProtocol.h"

#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace velmora::gpsi {
namespace {

constexpr const char* kIn = kTraceServerIn;

// The line is held as an owned string, so all Trace calls of a table have run before its first
// comparison.
struct TraceCase {
    std::string line;
    const char* expected;
};

GpsLocation Location() {
    // Zero initialisation matters: altitude, speed and bearing are not set, yet the line prints
    // them as 0.000000. The values chosen are exact in binary, so six decimals show them without
    // rounding noise.
    GpsLocation location{};
    location.size = sizeof(location);
    location.flags = GPS_LOCATION_HAS_LAT_LONG | GPS_LOCATION_HAS_ACCURACY;
    location.latitude = 48.5;
    location.longitude = 11.25;
    location.accuracy = 12.5f;
    location.timestamp = 1773491415250LL;
    return location;
}

GpsSvStatus TwoSatellites() {
    GpsSvStatus status{};
    status.num_svs = 2;
    // The fractions show that values are cut, not rounded: 41.7, 30.2 and 120.9 appear as 41, 30
    // and 120.
    status.sv_list[0] = {sizeof(GpsSvInfo), 3, 41.7f, 30.2f, 120.9f};
    status.sv_list[1] = {sizeof(GpsSvInfo), 69, 35.0f, 10.0f, 200.0f};
    status.used_in_fix_mask = 0x4;
    return status;
}

AGpsRefLocation Cell() {
    AGpsRefLocation location{};
    location.type = AGPS_REF_LOCATION_TYPE_UMTS_CELLID;
    // The type is stored twice, once outside the union and once in the cell record. The line shows
    // a type both as a name with its number and as the type field inside the braces, so both are
    // set alike.
    location.u.cellID = {AGPS_REF_LOCATION_TYPE_UMTS_CELLID, 262, 1, 4711, 123456789u};
    return location;
}

AGpsRefLocation Mac() {
    AGpsRefLocation location{};
    location.type = AGPS_REG_LOCATION_TYPE_MAC;
    // The leading 0x00 checks that each byte is printed as two hex digits.
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    memcpy(location.u.mac.mac, mac, sizeof(mac));
    return location;
}

TEST(GpsiProtocol, every_message_has_its_trace_line) {
    const GpsLocation location = Location();
    const GpsSvStatus sv = TwoSatellites();
    const AGpsRefLocation cell = Cell();
    const AGpsRefLocation mac = Mac();
    const GpsStatus status{sizeof(GpsStatus), GPS_STATUS_SESSION_END, 0};
    const AGpsStatus agps{sizeof(AGpsStatus), AGPS_TYPE_SUPL, 3, 0};
    // Flag words are spelled out bit by bit after a leading 0: 0x8009 is 0x8000, 0x8 and 0x1,
    // hence three names, while 0xFFFF gets the single name GPS_DELETE_ALL. A number without a name
    // prints as UNKNOWN(7). TraceNoArgs gives an empty line for gps_inject_time, a message that
    // has arguments. Null is shown differently by field: bare NULL for an access point name,
    // quoted for a server name, (nil) for extension pointers. A subscriber identity shows only its
    // last two characters, the rest as stars.
    const TraceCase cases[] = {
        {TraceNoArgs(kIn, kGpsInit), "GPSIS.INP.gps_init();\n"},
        {TraceNoArgs(kIn, kAgpsDataConnFailed), "GPSIS.INP.agps_data_conn_failed();\n"},
        {TraceNoArgs(kTraceServerOut, kXtraDownloadRequestCb),
         "GPSIS.OUT.gps_xtra_download_request_cb();\n"},
        {TraceNoArgs(kIn, kGpsInjectTime), ""},
        {TraceInjectTime(kIn, 1773491415250LL, -5, 100),
         "GPSIS.INP.gps_inject_time(1773491415250, -5, 100);\n"},
        {TraceDeleteAidingData(kIn, 0xFFFF),
         "GPSIS.INP.gps_delete_aiding_data(0xFFFF = GPS_DELETE_ALL);\n"},
        {TraceDeleteAidingData(kIn, 0x8009),
         "GPSIS.INP.gps_delete_aiding_data(0x8009 = 0 | GPS_DELETE_EPHEMERIS | GPS_DELETE_TIME | "
         "GPS_DELETE_CELLDB_INFO);\n"},
        {TraceSetPositionMode(kIn, 2, 1, 1000, 50, 20000),
         "GPSIS.INP.gps_set_position_mode(GPS_POSITION_MODE_MS_ASSISTED(2), "
         "GPS_POSITION_RECURRENCE_SINGLE(1), 1000, 50, 20000);\n"},
        {TraceSetPositionMode(kIn, 7, 0, 0, 0, 0),
         "GPSIS.INP.gps_set_position_mode(UNKNOWN(7), GPS_POSITION_RECURRENCE_PERIODIC(0), 0, 0, "
         "0);\n"},
        {TraceXtraData(kIn, "x", 1), "GPSIS.INP.gps_xtra_inject_xtra_data(1);\n"},
        {TraceDataConnOpen(kIn, nullptr), "GPSIS.INP.agps_data_conn_open(NULL);\n"},
        {TraceSetServer(kIn, AGPS_TYPE_SUPL, nullptr, 7275),
         "GPSIS.INP.agps_set_server(AGPS_TYPE_SUPL(1), \"NULL\", 7275);\n"},
        {TraceNiRespond(kIn, 4, 2), "GPSIS.INP.gps_ni_respond(4, GPS_NI_RESPONSE_DENY(2));\n"},
        {TraceSetRefLocation(kIn, &cell, 16),
         "GPSIS.INP.agps_ril_set_ref_location(AGPS_REF_LOCATION_TYPE_UMTS_CELLID(2) = {type:2, "
         "mcc:262, mnc:1, lac:4711, cid:123456789}, 16);\n"},
        {TraceSetRefLocation(kIn, &mac, 16),
         "GPSIS.INP.agps_ril_set_ref_location(AGPS_REG_LOCATION_TYPE_MAC(3) = "
         "{00:1A:2B:3C:4D:5E}, 16);\n"},
        {TraceSetRefLocation(kIn, nullptr, 16), "GPSIS.INP.agps_ril_set_ref_location(NULL, 16);\n"},
        {TraceSetSetId(kIn, AGPS_SETID_TYPE_IMSI, "262011234567890"),
         "GPSIS.INP.agps_ril_set_set_id(AGPS_SETID_TYPE_IMSI(1), \"*************90\");\n"},
        {TraceNetworkState(kIn, 1, 3, 0, nullptr),
         "GPSIS.INP.agps_ril_update_network_state(1, AGPS_RIL_NETWORK_TYPE_MOBILE_SUPL(3), 0, "
         "NULL);\n"},
        {TraceNetworkAvailability(kIn, 1, "internet"),
         "GPSIS.INP.agps_ril_update_network_availability(1, \"internet\");\n"},
        {TraceLocation(kTraceServerOut, &location),
         "GPSIS.OUT.gps_location_cb(0x0011 = 0 | GPS_LOCATION_HAS_LAT_LONG | "
         "GPS_LOCATION_HAS_ACCURACY, 48.500000, 11.250000, 0.000000, 0.000000, 0.000000, "
         "12.500000, 1773491415250);\n"},
        {TraceLocation(kTraceServerOut, nullptr), "GPSIS.OUT.gps_location_cb(NULL);\n"},
        {TraceStatus(kTraceServerOut, &status),
         "GPSIS.OUT.gps_status_cb(GPS_STATUS_SESSION_END[2]);\n"},
        {TraceSvStatus(kTraceServerOut, &sv),
         "GPSIS.OUT.gps_sv_status_cb(n=2, used_mask=0x00000004, "
         "prn/snr/elevation/azimuth={3,41,30,120|69,35,10,200});\n"},
        {TraceNmea(kTraceClientIn, 5, "$GPGLL,1*00\r\n", 13),
         "GPSIC.INP.gps_nmea_cb(5, \"$GPGLL,1*00\\r\\n\", 13);\n"},
        {TraceCapabilities(kTraceServerOut, 6),
         "GPSIS.OUT.gps_set_capabilities_cb(0x00000006 = 0 | GPS_CAPABILITY_MSB | "
         "GPS_CAPABILITY_MSA);\n"},
        {TraceAgpsStatus(kTraceServerOut, &agps),
         "GPSIS.OUT.agps_status_cb(AGPS_TYPE_SUPL(1), GPS_AGPS_DATA_CONNECTED(3));\n"},
        {TraceRequestSetId(kTraceServerOut, 3),
         "GPSIS.OUT.agps_ril_request_setid(0x3 = 0 | AGPS_RIL_REQUEST_SETID_IMSI | "
         "AGPS_RIL_REQUEST_SETID_MSISDN);\n"},
        {TraceRequestRefLoc(kTraceServerOut, 0), "GPSIS.OUT.agps_ril_request_refloc(0);\n"},
        {TraceExtension(kIn, 7, nullptr, 0, -1, -1, nullptr),
         "GPSIS.INP.GPSE_MSG(7, (nil), 0, -1, -1, (nil));\n"},
    };
    for (const TraceCase& c : cases) {
        EXPECT_EQ(c.line, c.expected);
    }
}

TEST(GpsiProtocol, shown_texts_are_cut_to_their_limits) {
    // A message text may take 249 characters. One of 300 is shown as 246 plus three dots, which is
    // again 249, and one of exactly 249 stays whole. The number after the text remains the
    // original length, so a reader can tell how much was cut.
    const std::string long_message(300, 'm');
    const std::string ni =
        TraceRilNiMessage(kIn, reinterpret_cast<const uint8_t*>(long_message.data()),
                          static_cast<uint32_t>(long_message.size()));
    EXPECT_EQ(ni, "GPSIS.INP.agps_ril_ni_message(\"" + std::string(246, 'm') + "...\", 300);\n");
    const std::string short_message(249, 's');
    EXPECT_EQ(TraceRilNiMessage(kIn, reinterpret_cast<const uint8_t*>(short_message.data()), 249),
              "GPSIS.INP.agps_ril_ni_message(\"" + short_message + "\", 249);\n");

    // An NMEA sentence follows another rule: it stops after 247 characters with no dots, so only
    // the printed length of 400 reveals the cut.
    const std::string sentence(400, 'n');
    const std::string nmea = TraceNmea(kTraceClientIn, 1, sentence.data(), 400);
    EXPECT_EQ(nmea, "GPSIC.INP.gps_nmea_cb(1, \"" + std::string(247, 'n') + "\", 400);\n");

    // Thirty-two entries of "prn,snr,el,az|" would pass 512 characters only
    // with wide values; the list never does.
    GpsSvStatus many{};
    many.num_svs = 40;  // more than the record holds
    // Each entry becomes four numbers of six digits, three commas and a separator, 28 characters.
    // Thirty-two of them would need 896, so the limit of 512 really takes effect here. The count
    // of 40 must not lead the formatter past the end of the array.
    for (GpsSvInfo& sv : many.sv_list) {
        sv = {sizeof(GpsSvInfo), 100000, 100000.0f, 100000.0f, 100000.0f};
    }
    const std::string line = TraceSvStatus(kTraceServerOut, &many);
    const size_t open = line.find('{');
    const size_t close = line.find('}');
    // Counts only the characters between the braces.
    EXPECT_LE(close - open - 1, 512u);
}

// Found by fuzzing the module's decoder: the daemon's satellite values are
// shown without a conversion that has no result.
TEST(GpsiProtocol, satellite_values_beyond_an_int_are_shown_at_its_limits) {
    // Converting a float outside the int range, or a NaN, is undefined in C++, so such values need
    // a result of their own: too large gives 2147483647, too small gives -2147483648 and NaN gives
    // 0. The third satellite holds values that do fit: 2147483520 is the largest float below 2^31,
    // -2147483648 is exactly the lower limit, and -0.5 is cut to 0.
    GpsSvStatus sv{};
    sv.size = sizeof(sv);
    sv.num_svs = 3;
    sv.sv_list[0] = {sizeof(GpsSvInfo), 1, 2.2518e15f, -3.0e12f, 7.9f};
    sv.sv_list[1] = {sizeof(GpsSvInfo), 2, std::numeric_limits<float>::quiet_NaN(),
                     std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity()};
    sv.sv_list[2] = {sizeof(GpsSvInfo), 3, 2147483520.0f, -2147483648.0f, -0.5f};
    EXPECT_EQ(TraceSvStatus(kTraceServerOut, &sv),
              "GPSIS.OUT.gps_sv_status_cb(n=3, used_mask=0x00000000, "
              "prn/snr/elevation/azimuth={1,2147483647,-2147483648,7|2,0,2147483647,-2147483648|"
              "3,2147483520,-2147483648,0});\n");
}

TEST(GpsiProtocol, a_notification_with_unterminated_texts_stays_inside_its_fields) {
    GpsNiNotification notification;
    // Fills all text fields to their last byte, leaving no NUL where a plain string read could
    // stop. The id is set afterwards to give it a sensible value.
    memset(&notification, 'x', sizeof(notification));
    notification.notification_id = 9;
    const std::string line = TraceNiNotify(kTraceServerOut, &notification);
    // The closing quote directly after the 256th x proves that reading stopped at the field's
    // size; one byte more would break the match. The same holds for the 2048 bytes of extras.
    EXPECT_NE(line.find("requestor_id=\"" + std::string(256, 'x') + "\""), std::string::npos);
    EXPECT_NE(line.find("extras=\"" + std::string(2048, 'x') + "\");"), std::string::npos);
}

}  // namespace
}  // namespace velmora::gpsi
