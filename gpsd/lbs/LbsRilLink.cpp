/*
 * Passes the SET identity and the serving cell from the radio side into the location-service host,
 * changing their records on the way. InstallLbs ties the link to the one shared context and
 * publishes it in the daemon's links.
 */
#include "gpsd/lbs/LbsRilLink.h"

#include <algorithm>
#include <cstring>

#include "gpsd/LbsConfig.h"
#include "gpsd/lbs/LbsContext.h"
#include "gpsd/lbs/LxLbsInterface.h"

namespace velmora {

bool LbsRilLink::Enabled() {
    return LbsConfig::Instance().values.LbsEnable != 0;
}

void LbsRilLink::SetDeviceId(const SuplSetIdRecord& record) {
    if (context_ == nullptr) {
        return;
    }
    LbsSetId id;
    id.kind = static_cast<int32_t>(record.kind);
    // For other kinds only the kind is passed on, with all eight bytes 0.
    if (record.kind == SuplSetIdRecord::kImsi) {
        // The shortest of three lengths wins, so a stated length of 10 still copies at most 8
        // bytes.
        const size_t length =
            std::min<size_t>({record.length, sizeof(record.value), sizeof(id.bytes)});
        std::memcpy(id.bytes, record.value, length);
    }
    context_->SetDeviceId(&id);
}

void LbsRilLink::SetLocationId(const SuplCellDescription* cell) {
    if (host_ == nullptr) {
        return;
    }
    LbsLocationIdRequest& cells = host_->DefaultRil();
    if (cell == nullptr) {
        cells.OnReferenceCell(0, 0, 0, 0, 0);
        return;
    }
    const int32_t kind = cell->kind == SuplCellDescription::kGsm ? LbsLocationIdRequest::kCellGsm
                         : cell->kind == SuplCellDescription::kWcdma
                             ? LbsLocationIdRequest::kCellUmts
                             : 0;
    cells.OnReferenceCell(kind, cell->mcc, cell->mnc, cell->lac, cell->cid);
}

void InstallLbs(LxGpsdLinks* links) {
    LbsContext& context = LbsContext::Instance();
    // Static because the links keep its address after this function returns.
    static LbsRilLink ril(&context, &context.Interface());
    links->rilLbs = &ril;
}

}  // namespace velmora
