#pragma once

// Conversions between RRLP structures and the SUPL client's plain records,
// with the GAD coding of positions.

#include <cstdint>
#include <vector>

#include "supl/asn/RrlpMessages.h"
#include "supl/engine/LxSuplRecords.h"

namespace velmora {

class LxRrlpConv {
  public:
    // GAD shape to a position; unknown shapes give zeros and no flags.
    static void DecodeGad(const std::vector<uint8_t>& gad, LxSuplPosition& out);
    // Position to a GAD shape: 0x90 with uncertainty and altitude, 0x30 with
    // uncertainty only, else a bare point.
    static std::vector<uint8_t> EncodeGad(const LxSuplPosition& position);

    static void ToLocationInfo(const LxSuplLocationInfo& record, rrlp::LocationInfo& out);
    // One measurement set per plain set; the reference-frame MSB of the first
    // set goes into the response's time-assistance measurements.
    static void ToMeasureInfo(const LxSuplGpsMeasurements& record, rrlp::MsrPositionRsp& out);
    // The requested-GPS-data octets that ask the SLP for more assistance.
    static std::vector<uint8_t> ToAdditionalAssistance(const LxSuplRequestedAssist& record);

    static void FromReferenceTime(const rrlp::ReferenceTime& in, LxSuplReferenceTime& out);
    static void FromIonosphericModel(const rrlp::IonosphericModel& in, LxSuplIonosphericModel& out);
    static void FromUtcModel(const rrlp::UTCModel& in, LxSuplUtcModel& out);
    static void FromDgpsCorrections(const rrlp::DGPSCorrections& in, LxSuplDgpsCorrections& out);
    static void FromNavigationModel(const rrlp::NavigationModel& in, LxSuplNavigationModel& out);
    static void FromAlmanac(const rrlp::Almanac& in, LxSuplAlmanac& out);
    static void FromAcquisAssist(const rrlp::AcquisAssist& in, LxSuplAcquisitionAssist& out);
};

}  // namespace velmora
