/*
 * Writes a GPS-data report to the tools log as nested XML-like lines, fed one record per call.
 * Dump frames the report on the start and end codes, opens an element when the item code changes,
 * and passes each record to RecordLine. A call with the same item and no record closes the
 * element. The last item code is the only state kept between calls, so the records of one item
 * must arrive together and end with an empty call before the next item starts.
 */
#include "gpsd/tools/LxToolsGpsDataDump.h"

#include <cstdio>

#include "gpsd/tools/LxToolsCallbacks.h"

namespace lxtools {
namespace {

// The start and end codes fall to the default, so Dump writes no element for them and leaves
// lastItem_ alone.
const char* ElementName(uint32_t item) {
    switch (item) {
        case kGpsDataEphGps:
            return "Eph_GPS_Data";
        case kGpsDataAlmGps:
            return "Alm_GPS_Data";
        case kGpsDataAlmGlonass:
            return "Alm_GLONASS_Data";
        case kGpsDataAlmQzss:
            return "Alm_QZSS_Data";
        case kGpsDataTime:
            return "TimeData";
        case kGpsDataPosQual:
            return "PosQual";
        case kGpsDataIono:
            return "IonoData";
        case kGpsDataUtc:
            return "UtcData";
        case kGpsDataAlmSbas:
            return "Alm_SBAS_Data";
        default:
            return nullptr;
    }
}

const char* ConstellationName(uint32_t item) {
    switch (item) {
        case kGpsDataAlmGlonass:
            return "GLONASS";
        case kGpsDataAlmQzss:
            return "QZSS";
        default:
            return "GPS";
    }
}

// Formats into a fixed buffer, where vsnprintf cuts a longer line to 119 characters plus the
// terminator. The result goes on through "%s", so a percent sign in it is not read as a format
// again.
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogLine(const char* format, ...) {
    char line[LxToolsGpsDataDump::kLineChars];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    LxToolsLog("%s", line);
}

// The item code alone decides which record type the untyped pointer is read as, so a record passed
// with another item's code would be misread. The record must not be null; Dump checks that first.
void RecordLine(uint32_t item, const void* record) {
    switch (item) {
        case kGpsDataEphGps: {
            const auto* eph = static_cast<const LxToolsGpsEphRecord*>(record);
            LogLine("    <eph id=\"%d\" URA=\"%d\" health=\"%d\" />\n", eph->svId, eph->uraIndex,
                    eph->health);
            break;
        }
        case kGpsDataAlmGps:
        case kGpsDataAlmGlonass:
        case kGpsDataAlmQzss: {
            const auto* alm = static_cast<const LxToolsGpsAlmRecord*>(record);
            LogLine("    <%s id=\"%d\"  toa=\"%d\" health=\"%hu\"/>\n", ConstellationName(item),
                    alm->svId, static_cast<int>(alm->toa), alm->health);
            break;
        }
        case kGpsDataTime: {
            const auto* time = static_cast<const LxToolsGpsTimeRecord*>(record);
            LogLine("    <gps_time WeekNum=\"%hu\" TowMs=\"%lu\" UncUsec=\"%lu\" />\n",
                    time->weekNum, time->towMs, time->uncertaintyUs);
            break;
        }
        case kGpsDataPosQual: {
            const auto* pos = static_cast<const LxToolsGpsPosQualRecord*>(record);
            LogLine(
                "    <pos_qual lat=\"%.6f\" lon=\"%.6f\" alt=\"%.1f\" he=\"%.1f\" ve=\"%.1f\"/>\n",
                pos->latitudeDeg, pos->longitudeDeg, pos->altitudeM, pos->horizontalErrorM,
                pos->verticalErrorM);
            break;
        }
        case kGpsDataIono: {
            const auto* iono = static_cast<const LxToolsGpsIonoRecord*>(record);
            LogLine("    <iono alfa0=\"%d\"/>\n", iono->alfa0);
            break;
        }
        case kGpsDataUtc: {
            const auto* utc = static_cast<const LxToolsGpsUtcRecord*>(record);
            LogLine("    <utc utcTot=\"%d\" utcWNt=\"%d\" />\n", utc->tot, utc->wnt);
            break;
        }
        case kGpsDataAlmSbas: {
            const auto* sbas = static_cast<const LxToolsSbasAlmRecord*>(record);
            LogLine("    <SBAS prn=\"%d\" lon=\"%.1f\" health=\"%hu\"/>\n", sbas->prn,
                    static_cast<double>(sbas->longitudeDeg), sbas->health);
            break;
        }
        default:
            break;
    }
}

}  // namespace

void LxToolsGpsDataDump::Dump(uint32_t item, const void* record) {
    if (item == kGpsDataStart) {
        LxToolsLog("<lxlData>\n");
    }
    const char* element = ElementName(item);
    if (element != nullptr) {
        // Two ephemeris records and then a null one give <Eph_GPS_Data>, two eph lines and
        // </Eph_GPS_Data>. The code is remembered past the closing tag, so Reset must come before
        // a report that may begin with the same item.
        if (item == lastItem_) {
            if (record == nullptr) {
                LogLine("  </%s>\n", element);
            }
        } else {
            // An item whose first call has no record becomes a self-closed element.
            LogLine(record != nullptr ? "  <%s>\n" : "  <%s/>\n", element);
            lastItem_ = item;
        }
        if (record != nullptr) {
            RecordLine(item, record);
        }
    }
    if (item == kGpsDataEnd) {
        LxToolsLog("</lxlData>\n");
    }
}

}  // namespace lxtools
