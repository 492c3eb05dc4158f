// Stored engine records as the NV store and recordings read them back: text
// lines through the serial-log reader, each complete entry handed to the
// owner of its record type.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/assistance/LxNvMem.h"
#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/assistance/LxPeBitAidMgr.h"
#include "engine/assistance/LxPeEphMgr.h"
#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/assistance/LxPeIonoMgr.h"
#include "engine/assistance/LxPeSvHealthMgr.h"
#include "engine/assistance/LxPeTimeRecord.h"
#include "engine/assistance/LxPeUtcMgr.h"
#include "engine/assistance/LxPeWaasMgr.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxSlogReader.h"
#include "engine/frame/SysLogEntry.h"
#include "engine/navigation/LxExtSensSlog.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeKfFixRecord.h"
#include "engine/navigation/LxPeSensRawSlog.h"
#include "engine/requests/LxMsaMeasRecord.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/tracking/lxdsp_corrvec.h"
#include "fuzz/FuzzEngineHost.h"

namespace {

// Builds one candidate owner for every record type handled here, lets the switch point owner at
// the one matching the entry's type, and makes a single FromSlog call through the common base. All
// candidates are locals, so whatever a record stored is gone on return and cannot affect the next
// entry.
void HandToOwner(SysLogEntry& entry) {
    // Fresh owners for every entry: each record is read as at start-up.
    LxSlogRecord* owner = nullptr;
    LxPeIonoMgr iono;
    LxPeUtcMgr utc(nullptr);
    LxSettings settings;
    LxPeAlmRecord35 almanac;
    GlnsIcBiasEntry bias;
    LxPeSvHealthRecord health;
    LxPeTimeRecord time;
    LxPeKfFixRecord fix;
    // The data object comes before the LxExtSensSlog that is given its address, so it is also
    // destroyed after it. The braces value-initialize it, so a record that fills only part of it
    // leaves no indeterminate fields. The raw sensor pair below follows the same order.
    LxExtSensData sensData{};
    LxExtSensSlog sens(&sensData);
    LxPeSensRawSet rawSet{};
    LxPeSensRawSlog raw(&rawSet);
    LxPeEphRecord30 eph;
    LxPeEphDropRecord drop;
    LxPeGlnEphRecord32 glnEph;
    LxPeGeoEphRecord geoEph;
    LxPeBitAidMgr bitAid(nullptr, nullptr, nullptr, nullptr, nullptr);
    LxPeAsstPosRecord position;
    LxPeRtiRecord integrity;
    LxNvMemHeaderRecord header;
    LxPeCommonReqParms requestParams;
    LxMsaMeasRecord measReport;
    LxPeDopplerList dopplers;
    LxPeSignalEnv signalEnv;
    LxDspCorrVecAccum accum(1, 0);
    LxMeCorVec corVec(0, 0, 0, 0.0);
    // Case labels must be distinct constants, so two record types with the same number would not
    // compile here. A further record type needs both an object above and a case below.
    switch (entry.GetType()) {
        case LxPeIonoMgr::kType:
            owner = &iono;
            break;
        case LxPeUtcMgr::kType:
            owner = &utc;
            break;
        case LxSettings::kRecordType:
            owner = &settings;
            break;
        case LxPeAlmRecord35::kType:
            owner = &almanac;
            break;
        case GlnsIcBiasEntry::kType:
            owner = &bias;
            break;
        case LxPeSvHealthRecord::kType:
            owner = &health;
            break;
        case LxPeTimeRecord::kType:
            owner = &time;
            break;
        case LxPeKfFixRecord::kType:
            owner = &fix;
            break;
        case LxExtSensSlog::kType:
            owner = &sens;
            break;
        case LxPeSensRawSlog::kType:
            owner = &raw;
            break;
        case LxPeEphRecord30::kType:
            owner = &eph;
            break;
        case LxPeEphDropRecord::kType:
            owner = &drop;
            break;
        case LxPeGlnEphRecord32::kType:
            owner = &glnEph;
            break;
        case LxPeGeoEphRecord::kType:
            owner = &geoEph;
            break;
        case LxPeBitAidMgr::kType:
            owner = &bitAid;
            break;
        // Both position types are read by the same object, so only the entry itself still tells
        // them apart.
        case LxPeAsstPosRecord::kTypePos:
        case LxPeAsstPosRecord::kTypeRecent:
            owner = &position;
            break;
        case LxPeRtiRecord::kType:
            owner = &integrity;
            break;
        case LxNvMemHeaderRecord::kType:
            owner = &header;
            break;
        case LxPeCommonReqParms::kType:
            owner = &requestParams;
            break;
        case LxMsaMeasRecord::kType:
            owner = &measReport;
            break;
        case LxPeDopplerList::kType:
            owner = &dopplers;
            break;
        case LxPeSignalEnv::kType:
            owner = &signalEnv;
            break;
        case LxDspCorrVecAccum::kType:
            owner = &accum;
            break;
        case LxMeCorVec::kType:
            owner = &corVec;
            break;
        // An entry of any other type is dropped here, which also keeps owner from being null at
        // the call below.
        default:
            return;
    }
    owner->FromSlog(entry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and kept for all later ones, unlike the reader, which starts anew
    // with each input so that no half-read entry carries over.
    static FuzzEngine engine;
    LxSlogReader reader;
    std::string line;
    uint32_t number = 0;
    for (size_t i = 0; i <= size; ++i) {
        // The bounds test must come first, because data[size] is outside the input.
        if (i < size && data[i] != '\n') {
            line.push_back(static_cast<char>(data[i]));
            continue;
        }
        ++number;
        // Only a C string is passed, so a NUL byte within a line hides the rest of it from the
        // reader.
        SysLogEntry* entry = reader.ParseLine(line.c_str(), number);
        if (entry != nullptr) {
            HandToOwner(*entry);
        }
        // Done after each line, with or without an entry, so that an error raised by one line is
        // not still set when the next is parsed.
        reader.ClearError();
        line.clear();
    }
    return 0;
}
