#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/requests/LxPeRqHdlrLinks.h"

// A time manager whose GPS time runs with the LMS from a reference.
class FakeTime : public LxPeRqTimeView {
  public:
    bool HasTime() const override { return valid; }
    bool HasGpsTime() const override { return valid && gps; }
    bool HasFineTime() const override { return fine; }
    uint32_t CurrentLms() const override { return lms; }
    uint32_t LmsToGps(uint32_t at, LxPeGpsTimeMs* out) const override {
        if (!valid) {
            *out = LxPeGpsTimeMs{};
            return 0xFFFFFFFFu;
        }
        out->week = week;
        out->msOfWeek = msOfWeekAtZero + at;
        out->usOfMs = 0;
        out->nsOfUs = 0;
        out->uncUs = uncUs;
        return uncUs;
    }
    int LmsToCorrectedGps(double at, LxPeGpsTimeMs* out, double* accuracyS) const override {
        LmsToGps(static_cast<uint32_t>(at), out);
        *accuracyS = uncUs * 1e-6;
        return valid ? 0 : 2;
    }
    void GpsTimeMinusSec(uint32_t seconds, LxPeGpsTimeMs* t) const override {
        int64_t ms = static_cast<int64_t>(t->msOfWeek) - static_cast<int64_t>(seconds) * 1000;
        while (ms < 0) {
            ms += 604800000;
            --t->week;
        }
        t->msOfWeek = static_cast<uint32_t>(ms);
    }
    void GpsToUtcDate(const LxPeGpsTimeMs& t, LxPeUtcDate* out) const override {
        *out = LxPeUtcDate{};
        out->year = year;
        out->second = static_cast<uint16_t>((t.msOfWeek / 1000) % 60);
    }
    void PreciseTimeTransfer(double at, const LxPeGpsTimeMs& t, uint8_t) override {
        transfers.push_back({at, t.msOfWeek});
    }
    double GetOscOffset() const override { return 0.0; }

    struct Transfer {
        double lms;
        uint32_t msOfWeek;
    };
    bool valid = true;
    bool gps = true;
    bool fine = false;
    uint32_t lms = 100000;
    uint16_t week = 2300;
    uint32_t msOfWeekAtZero = 200000000;
    uint32_t uncUs = 50;
    uint16_t year = 2026;
    std::vector<Transfer> transfers;
};

class FakeRefPos : public LxPeRqRefPosView {
  public:
    bool GetPosAgeSec(uint32_t* ageS) const override {
        *ageS = age;
        return known;
    }
    bool GetPosRecord(LxPeAsstPosLla* out) const override {
        *out = record;
        return known;
    }
    int GetPosEcef(double out[3]) const override {
        for (int i = 0; i < 3; ++i) {
            out[i] = known ? ecef[i] : 0.0;
        }
        return known ? 1 : 0;
    }

    bool known = true;
    uint32_t age = 100;
    LxPeAsstPosLla record{48.0, 11.0, 500.0, 1500.0, 3000.0};
    // Near 48 N, 11 E on the ellipsoid.
    double ecef[3] = {4192693.0, 815000.0, 4717497.0};
};

// The range-aiding generator with the aided SVs and those above the horizon
// with a usable ephemeris set by the test.
class FakeRangeAid : public LxPeRangeAidGen {
  public:
    FakeRangeAid() : LxPeRangeAidGen(nullptr, nullptr, nullptr, nullptr) {}
    void GetAidedSvs(LxSet96* out) const override {
        out->Clear();
        for (uint16_t sv : aided) {
            out->Add(sv);
        }
    }
    bool IsSvAboveHorizon(uint16_t sv, uint32_t, uint32_t) override {
        return lasting.count(sv) != 0;
    }
    uint32_t GetAidSourceKind(uint16_t sv) const override { return aided.count(sv) != 0 ? 1 : 4; }
    bool HasUsableEph(uint16_t sv, uint32_t) const override { return lasting.count(sv) != 0; }

    std::set<uint16_t> aided;
    std::set<uint16_t> lasting;
};

class FakeKf : public LxPeRqKfView {
  public:
    uint32_t GetStartType() const override { return startType; }
    bool GetFirstMeasLms(uint32_t* lms) const override {
        *lms = firstMeasLms;
        return haveFirst;
    }
    bool HasFineTimeFix() const override { return false; }
    double GetEstimatedAccuracyM() const override { return 1000.0; }

    uint32_t startType = 0;
    bool haveFirst = false;
    uint32_t firstMeasLms = 0;
};

class FakeGpsData : public LxPeRqGpsDataView {
  public:
    bool GetGpsEph(uint32_t index, LxAsstEphRecord* out) const override {
        if (ephs.count(index) == 0) {
            return false;
        }
        *out = LxAsstEphRecord{};
        out->words[0] = index;
        return true;
    }
    bool GetGpsAlm(uint32_t, LxAsstAlmRecord*) const override { return false; }
    bool GetIonoModel(LxIonoRecord*) const override { return false; }
    bool GetUtcModel(LxUtcRecord*) const override { return false; }
    bool GetAlmanac(uint32_t, uint8_t, LxAsstAlmRecord*) const override { return false; }
    uint32_t GetRefPos(LxAsstPosRecord* out) const override {
        *out = LxAsstPosRecord{48.0, 11.0, 500.0, 50.0, 80.0};
        return posSource;
    }

    std::set<uint32_t> ephs;
    uint32_t posSource = 2;
};
