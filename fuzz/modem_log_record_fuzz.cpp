// The modem's log record files as the readers take them: a whole file read
// record by record, the same file summarised header by header, and read
// again as a live file that a writer extends, with every sync word the
// readers know.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "obrin_log_serial/PvZolRead.h"
#include "obrin_log_serial/PvZolRecord.h"

namespace {

const std::string& FilePath() {
    static const std::string path = [] {
        char templ[] = "/tmp/modem_log_record_fuzz.XXXXXX";
        const char* made = mkdtemp(templ);
        if (made == nullptr) {
            std::abort();
        }
        return std::string(made) + "/in.zom";
    }();
    return path;
}

PvZolSyncCheck AllSyncWords() {
    return PvZolSyncCheck{{kZolSyncCurrent, 0xffffffffu}, {kZolSyncOld, 0xffffffffu},
                          {kZolSync24Qrx1A, 0xffffffu},   {kZolSync24Qrx1B, 0xffffffu},
                          {kZolSync24Qrx2, 0xffffffu},    {kZolSync24Qrx0A, 0xffffffu},
                          {kZolSync24Qrx0B, 0xffffffu}};
}

class QuietInfo : public PvZolInfo {
  public:
    void OnProgress(const Info&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = FilePath();
    // A new file each time: rewriting one in place makes the file system
    // flush it at every close.
    unlink(path.c_str());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::abort();
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    PvZolRecordTag* record = PvZolRecordTag::Create(kZolMaxBodySize, kZolSyncCurrent);
    if (record == nullptr) {
        std::abort();
    }
    {
        PvZolSyncCheck sync = AllSyncWords();
        PvZolReadFile reader;
        reader.SetSyncCheck(&sync);
        if (reader.OpenRead(path.c_str())) {
            while (reader.ReadRecord(record)) {
                PvZolRecordTag* text =
                    PvZolReadBase::CheckAndHandleResyncErrors(reader, record->m_id, record);
                PvZolRecordTag::Destroy(text);
            }
        }
    }
    {
        PvZolSyncCheck sync = AllSyncWords();
        QuietInfo info_reader;
        info_reader.SetSyncCheck(&sync);
        PvZolInfo::Info info;
        info_reader.GetInfo(path.c_str(), info);
    }
    {
        PvZolSyncCheck sync = AllSyncWords();
        PvZolReadLive reader;
        reader.SetSyncCheck(&sync);
        PvZolLiveRecord live;
        live.m_record = record;
        if (reader.OpenRead(path.c_str())) {
            for (int guard = 0; guard < 100000 && reader.ReadLiveRecord(live); ++guard) {
            }
        }
    }
    PvZolRecordTag::Destroy(record);
    return 0;
}
