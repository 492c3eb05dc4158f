#pragma once

#include <cstdint>

namespace lxtools {

// Item codes of the engine's GPS-data report (the data mask bits of its
// GPS-data request).
enum LxToolsGpsDataItem : uint32_t {
    kGpsDataStart = 0,
    kGpsDataEphGps = 1,
    kGpsDataAlmGps = 2,
    kGpsDataTime = 4,
    kGpsDataPosQual = 8,
    kGpsDataIono = 16,
    kGpsDataUtc = 32,
    kGpsDataAlmSbas = 64,
    kGpsDataAlmGlonass = 128,
    kGpsDataAlmQzss = 256,
    kGpsDataEnd = 32768,
};

// The fields of each item's record that the dump writes. The engine's
// GPS-data query fills one of these per record.
struct LxToolsGpsEphRecord {
    uint16_t svId;
    uint16_t uraIndex;
    uint16_t health;
};
struct LxToolsGpsAlmRecord {
    uint16_t svId;
    uint32_t toa;
    uint16_t health;
};
struct LxToolsGpsTimeRecord {
    uint16_t weekNum;
    unsigned long towMs;
    unsigned long uncertaintyUs;
};
struct LxToolsGpsPosQualRecord {
    double latitudeDeg;
    double longitudeDeg;
    double altitudeM;
    double horizontalErrorM;
    double verticalErrorM;
};
struct LxToolsGpsIonoRecord {
    int8_t alfa0;
};
struct LxToolsGpsUtcRecord {
    uint8_t tot;
    uint8_t wnt;
};
struct LxToolsSbasAlmRecord {
    uint16_t prn;
    float longitudeDeg;
    uint16_t health;
};

// Turns the items of a GPS-data report into XML-like lines of the tools log.
class LxToolsGpsDataDump {
  public:
    static constexpr uint32_t kInitialItem = 0x8001;
    static constexpr int kLineChars = 120;

    // One call per record, and one with no record after an item's last one.
    void Dump(uint32_t item, const void* record);
    void Reset() { lastItem_ = kInitialItem; }

  private:
    uint32_t lastItem_ = kInitialItem;
};

}  // namespace lxtools
