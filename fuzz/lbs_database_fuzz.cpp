// The location service's stored databases as the managers load them from the
// host's files: the input's first byte picks the database and whether the
// rest is the stored (enciphered) file or the plain image, which is then
// enciphered with the default key as the library stores it; the second byte
// gives the capacity in records of the host's buffer. The loaded records are
// walked and searched, and the database saved again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "location_service/library/LbsConfig.h"
#include "location_service/library/LbsOsCallbacks.h"
#include "location_service/library/databases/LbsDatabase.h"
#include "location_service/library/databases/LbsDownloadedCellDb.h"
#include "location_service/library/databases/LbsDownloadedWlanDb.h"
#include "location_service/library/databases/LbsLearnedCellDb.h"
#include "location_service/library/databases/LbsLearnedWlanDb.h"
#include "location_service/library/databases/LbsXxtea.h"
#include "location_service/tests/FakeLbsHost.h"

namespace {

std::unique_ptr<LbsDatabase> Make(uint8_t which) {
    const LbsDbKey& key = LbsConfig::kDefaultDbKey;
    switch (which % 4) {
        case 0:
            return std::make_unique<LbsLearnedCellDb>(key);
        case 1:
            return std::make_unique<LbsDownloadedCellDb>(key);
        case 2:
            return std::make_unique<LbsLearnedWlanDb>(key);
        default:
            return std::make_unique<LbsDownloadedWlanDb>(key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    FakeLbsHost host;
    host.Install();
    std::unique_ptr<LbsDatabase> db = Make(data[0]);
    std::vector<uint8_t> file(data + 2, data + size);
    if ((data[0] & 0x80) != 0) {
        LbsXxteaEncipherImage(file.data(), static_cast<uint32_t>(file.size()),
                              LbsConfig::kDefaultDbKey);
    }
    host.files[{db->FileId(), 0}] = file;
    // Exactly the host's buffer, so that any access past it is a report.
    const uint32_t capacity = db->HeaderLength() + db->RecordSize() * (1u + data[1] % 64u);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
    std::memset(buffer.get(), 0xEE, capacity);
    db->SetBuffer(buffer.get(), capacity);
    db->Load();

    LbsRecordRef ref;
    uint32_t walked = 0;
    for (LbsRecordRef* at = db->First(ref); at != nullptr && walked <= db->Count();
         at = db->Next(ref)) {
        ++walked;
        LbsRecordRef found;
        db->Find(ref, found);
    }
    for (LbsRecordRef* at = db->Last(ref); at != nullptr && walked > 0; at = db->Prev(ref)) {
        --walked;
    }
    db->Save();
    return 0;
}
