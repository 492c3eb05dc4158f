/*
 * Checks LxRrlpConv's static conversions between the LxSupl records and the RRLP structures or
 * octets, with no conversation state involved. Positions go out through EncodeGad and come back
 * through DecodeGad, first against fixed octets and then as a round trip. The remaining tests fill
 * one side's structure, convert it once and look at the other side. They concentrate on what a
 * plain copy would get wrong: sign formats, optional fields that depend on flag bits, and lists
 * longer than the fixed-size records can hold.
 */
#include "supl/engine/LxRrlpConv.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

// Each expected row starts with a type octet, then three octets of latitude as sign and magnitude
// and three of longitude in two's complement. This is why 90 south is FF FF FF, the sign bit plus
// 7FFFFF, while the longitude at -180 becomes 80 00 01. The flags of the position choose the
// shape: none gives 7 octets, uncertainty gives 11, and uncertainty with altitude gives 14.
TEST(LxRrlpConv, gad_encoding_shapes) {
    struct Case {
        const char* name;
        LxSuplPosition p;
        Bytes gad;
    };
    LxSuplPosition north;
    north.latitude = 90.0;
    LxSuplPosition south;
    south.latitude = -90.0;
    south.longitude = -180.0;
    LxSuplPosition ellipse;
    // No kConfidence flag here, so the encoder fills in 67 as the last octet; the ellipsoid row
    // sets the flag and gets its own 90.
    ellipse.flags = LxSuplPosition::kUncertainty;
    ellipse.uncertaintySemiMajor = 10;
    ellipse.uncertaintySemiMinor = 5;
    ellipse.orientationMajorAxis = 30;
    LxSuplPosition full = ellipse;
    full.flags |= LxSuplPosition::kAltitude | LxSuplPosition::kConfidence;
    // Altitude is stored as a direction bit and a 15-bit size, so -100 becomes 0x80, 100 and not a
    // two's complement value.
    full.altitude = -100;
    full.confidence = 90;
    // With altitudeFlags at 1 the given uncertaintyAltitude of 12 is encoded as it stands; the
    // next test leaves it at 0 and gets a derived value.
    full.altitudeFlags = 1;
    full.uncertaintyAltitude = 12;
    const Case cases[] = {
        {"90 north", north, {0x00, 0x7F, 0xFF, 0xFF, 0x00, 0x00, 0x00}},
        // -180 degrees: -8388608 + 0.5, truncated toward zero, is -8388607.
        {"90 south", south, {0x00, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x01}},
        {"ellipse", ellipse, {0x30, 0, 0, 0, 0, 0, 0, 10, 5, 30, 67}},
        {"ellipsoid", full, {0x90, 0, 0, 0, 0, 0, 0, 0x80, 100, 10, 5, 30, 12, 90}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LxRrlpConv::EncodeGad(c.p), c.gad) << c.name;
    }
}

TEST(LxRrlpConv, gad_altitude_uncertainty_derived_from_the_radius) {
    LxSuplPosition p;
    p.flags = LxSuplPosition::kUncertainty | LxSuplPosition::kAltitude;
    p.uncertaintySemiMajor = 20;
    Bytes gad = LxRrlpConv::EncodeGad(p);
    // Must stop the test on failure, since octets 12 and 13 are read next.
    ASSERT_EQ(gad.size(), 14u);
    // 1.5 * (1.025^20 - 1) = 0.958; ln(1.958) / ln(1.025) = 27.2
    EXPECT_EQ(gad[12], 27);
    EXPECT_EQ(gad[13], 67);
}

TEST(LxRrlpConv, gad_decoding_shapes) {
    LxSuplPosition p;
    // 0x400000 is half of 2^23, so latitude is 90 / 2 = 45. 0xC00000 is -4194304 in two's
    // complement, and times 360 / 2^24 that gives -90. This shape has a single radius, 0x11, which
    // the decoder copies to both axes.
    LxRrlpConv::DecodeGad({0x10, 0x40, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x11}, p);
    EXPECT_EQ(p.flags, LxSuplPosition::kUncertainty);
    EXPECT_EQ(p.uncertaintySemiMajor, 0x11);
    EXPECT_EQ(p.uncertaintySemiMinor, 0x11);
    EXPECT_EQ(p.orientationMajorAxis, 0);
    EXPECT_DOUBLE_EQ(p.latitude, 45.0);
    EXPECT_DOUBLE_EQ(p.longitude, -90.0);

    // Reuses p on purpose: the flags must come out as kAltitude alone, so nothing of the
    // uncertainty decoded before may remain.
    LxRrlpConv::DecodeGad({0x80, 0x80, 0, 0, 0, 0, 0, 0x80, 100}, p);
    EXPECT_EQ(p.flags, LxSuplPosition::kAltitude);
    EXPECT_EQ(p.altitude, -100);
    EXPECT_EQ(p.uncertaintyAltitude, 0);

    LxSuplPosition full;
    full.flags =
        LxSuplPosition::kUncertainty | LxSuplPosition::kAltitude | LxSuplPosition::kConfidence;
    full.latitude = -33.5;
    full.longitude = 151.25;
    full.altitude = -100;
    full.uncertaintySemiMajor = 8;
    full.uncertaintySemiMinor = 4;
    full.orientationMajorAxis = 60;
    full.confidence = 68;
    full.altitudeFlags = 1;
    full.uncertaintyAltitude = 3;
    LxRrlpConv::DecodeGad(LxRrlpConv::EncodeGad(full), p);
    // The tolerances cover rounding to the coded grid: one latitude step is 90 / 2^23, about
    // 1.07e-5 degrees, and one longitude step is 360 / 2^24, about 2.15e-5.
    EXPECT_NEAR(p.latitude, -33.5, 1e-5);
    EXPECT_NEAR(p.longitude, 151.25, 1e-4);
    EXPECT_EQ(p.altitude, -100);
    EXPECT_EQ(p.confidence, 68);
    EXPECT_EQ(p.uncertaintyAltitude, 3);
    EXPECT_EQ(p.flags, full.flags);
}

TEST(LxRrlpConv, gad_decoding_refuses_short_and_unknown_shapes) {
    // An empty input, an ellipse cut to 7 of its 11 octets, and type 0x50 with 11 octets, where
    // length cannot be the reason for the refusal.
    const Bytes cases[] = {{}, {0x30, 1, 2, 3, 4, 5, 6}, {0x50, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    for (const Bytes& g : cases) {
        LxSuplPosition p;
        // A non-zero start value shows that a refused shape clears the record and does not just
        // leave it untouched.
        p.latitude = 1;
        LxRrlpConv::DecodeGad(g, p);
        EXPECT_EQ(p.flags, 0);
        EXPECT_EQ(p.latitude, 0.0);
    }
}

// The first octet is a bit map: 0x40 for reference time, 0x08 for the navigation model and 0x01
// for the almanac, together 0x49. Navigation model data follows after the second octet. Week 0x2F1
// is split into its top two bits, 0x80, and the low octet 0xF1; then come toe 100 and 0x23, which
// packs nSAT 2 and toeLimit 3. Satellite 0x45 goes out as 0x05 because bit 6 is dropped.
TEST(LxRrlpConv, additional_assistance_octets) {
    LxSuplRequestedAssist r;
    r.referenceTimeRequested = 1;
    EXPECT_EQ(LxRrlpConv::ToAdditionalAssistance(r), (Bytes{0x40, 0x00}));
    r.almanacRequested = 1;
    r.navigationModelRequested = 1;
    r.flags = LxSuplRequestedAssist::kNavigationModelData;
    r.navigationModelData.gpsWeek = 0x2F1;
    r.navigationModelData.gpsToe = 100;
    r.navigationModelData.nSAT = 2;
    r.navigationModelData.toeLimit = 3;
    r.navigationModelData.satInfoPresent = 1;
    r.navigationModelData.satCount = 2;
    r.navigationModelData.sats[0] = {5, 17};
    r.navigationModelData.sats[1] = {0x45, 18};
    EXPECT_EQ(LxRrlpConv::ToAdditionalAssistance(r),
              (Bytes{0x49, 0x00, 0x80, 0xF1, 100, 0x23, 5, 17, 0x05, 18}));
}

TEST(LxRrlpConv, location_info_and_measurements) {
    LxSuplLocationInfo info;
    info.refFrame = 7;
    info.fixType = 1;
    info.position.latitude = 10;
    rrlp::LocationInfo li;
    LxRrlpConv::ToLocationInfo(info, li);
    // gpsTOW is optional in the RRLP structure and is filled only when bit 0 of info.flags is set,
    // whatever the field holds.
    EXPECT_FALSE(li.gpsTOW.has_value());
    EXPECT_EQ(li.posEstimate.size(), 7u);
    info.flags = 1;
    info.gpsTOW = 1234567;
    LxRrlpConv::ToLocationInfo(info, li);
    EXPECT_EQ(li.gpsTOW, 1234567);

    LxSuplGpsMeasurements m;
    m.setCount = 1;
    // With only this bit set the set carries no refFrame, yet referenceFrameMSB still reaches the
    // rel98 extension of the response.
    m.sets[0].flags = 2;
    m.sets[0].referenceFrameMSB = 9;
    m.sets[0].gpsTOW = 5000;
    m.sets[0].satCount = 2;
    // Uses the second satellite so that a conversion stuck on index 0 would be noticed.
    m.sets[0].sats[1].satelliteID = 31;
    m.sets[0].sats[1].doppler = -1200;
    m.sets[0].sats[1].mpathIndic = 2;
    rrlp::MsrPositionRsp rsp;
    LxRrlpConv::ToMeasureInfo(m, rsp);
    ASSERT_EQ(rsp.gpsMeasureInfo->gpsMsrSetList.size(), 1u);
    const auto& set = rsp.gpsMeasureInfo->gpsMsrSetList[0];
    EXPECT_FALSE(set.refFrame.has_value());
    ASSERT_EQ(set.gpsMsrList.size(), 2u);
    EXPECT_EQ(set.gpsMsrList[1].doppler, -1200);
    EXPECT_EQ(set.gpsMsrList[1].mpathIndic, rrlp::MpathIndic::medium);
    EXPECT_EQ(rsp.rel98MsrPositionRspExtension->timeAssistanceMeasurements->referenceFrameMSB, 9);
}

TEST(LxRrlpConv, reference_time_with_its_optional_parts) {
    rrlp::ReferenceTime t;
    t.gpsTOW23b = 7000000;
    t.gpsWeek = 900;
    // Two entries more than the record can hold, so the conversion has to cut the list and not
    // write past towAssist.
    t.gpsTowAssist = std::vector<rrlp::GPSTOWAssistElement>(14);
    (*t.gpsTowAssist)[0].tlmWord = 0x1234;
    LxSuplReferenceTime out;
    LxRrlpConv::FromReferenceTime(t, out);
    EXPECT_EQ(out.gpsTOW, 7000000u);
    EXPECT_EQ(out.gsmTimePresent, 0);
    EXPECT_EQ(out.towAssistCount, 12);  // the record holds at most 12
    EXPECT_EQ(out.towAssist[0].tlmWord, 0x1234);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The status kinds map to 1, 2 and 3 in the order used here. An ephemeris is copied for the two
// kinds that bring a new model; for oldSatelliteAndModel the 5 put in ephemM0 must be ignored and
// read back as 0. The extreme values check that signed fields keep their sign and that a 32-bit
// unsigned field keeps its top bit.
TEST(LxRrlpConv, navigation_model_keeps_the_ephemeris_only_for_new_models) {
    rrlp::NavigationModel model;
    model.navModelList.resize(3);
    model.navModelList[0].satelliteID = 3;
    model.navModelList[0].satStatus.kind = rrlp::SatStatus::Kind::newSatelliteAndModelUC;
    model.navModelList[0].satStatus.ephemeris.ephemM0 = -123456789;
    model.navModelList[0].satStatus.ephemeris.ephemE = 0xFFFFFFF0u;
    model.navModelList[1].satStatus.kind = rrlp::SatStatus::Kind::oldSatelliteAndModel;
    model.navModelList[1].satStatus.ephemeris.ephemM0 = 5;
    model.navModelList[2].satStatus.kind = rrlp::SatStatus::Kind::newNaviModelUC;
    model.navModelList[2].satStatus.ephemeris.ephemIDot = -8000;
    LxSuplNavigationModel out;
    LxRrlpConv::FromNavigationModel(model, out);
    ASSERT_EQ(out.count, 3);
    EXPECT_EQ(out.sats[0].satStatus, 1u);
    EXPECT_EQ(out.sats[0].ephemeris.ephemM0, -123456789);
    EXPECT_EQ(out.sats[0].ephemeris.ephemE, 0xFFFFFFF0u);
    EXPECT_EQ(out.sats[1].satStatus, 2u);
    EXPECT_EQ(out.sats[1].ephemeris.ephemM0, 0);
    EXPECT_EQ(out.sats[2].satStatus, 3u);
    EXPECT_EQ(out.sats[2].ephemeris.ephemIDot, -8000);
}

TEST(LxRrlpConv, lists_stop_at_the_record_sizes) {
    rrlp::Almanac almanac;
    almanac.almanacList.resize(70);
    // Index 63 is the last one that fits, so it must still be copied while entries 64 to 69 are
    // dropped.
    almanac.almanacList[63].almanacOmega0 = -7;
    LxSuplAlmanac alm;
    LxRrlpConv::FromAlmanac(almanac, alm);
    EXPECT_EQ(alm.count, 64);
    EXPECT_EQ(alm.sats[63].almanacOmega0, -7);

    rrlp::AcquisAssist acq;
    acq.acquisList.resize(20);
    acq.acquisList[0].doppler0 = -2048;
    // The optional angle pair raises flag value 2 in the record, and its second member, 7, arrives
    // as the elevation.
    acq.acquisList[0].addionalAngle = rrlp::AddionalAngleFields{12, 7};
    LxSuplAcquisitionAssist aa;
    LxRrlpConv::FromAcquisAssist(acq, aa);
    EXPECT_EQ(aa.count, 16);
    EXPECT_EQ(aa.sats[0].doppler0, -2048);
    EXPECT_EQ(aa.sats[0].flags, 2);
    EXPECT_EQ(aa.sats[0].elevation, 7);

    rrlp::DGPSCorrections dgps;
    dgps.satList.resize(17);
    dgps.satList[0].pseudoRangeCor = -2047;
    LxSuplDgpsCorrections dc;
    LxRrlpConv::FromDgpsCorrections(dgps, dc);
    EXPECT_EQ(dc.count, 16);
    EXPECT_EQ(dc.sats[0].pseudoRangeCor, -2047);
}

}  // namespace
}  // namespace velmora
