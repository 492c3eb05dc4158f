/*
 * Reads log records from finished files and from files still being written, and finds its way back
 * to the next record after damaged bytes. For finished files ReadRecord calls GetHeader, which
 * uses GetSync to find a sync word and Fill to gather the header, then reads body and padding
 * directly. PvZolReadLive does the same as a state machine whose progress is kept in a
 * PvZolLiveRecord, so it can pause wherever the data runs out. Both keep m_offset and m_skipped,
 * from which RecordCompleted notes gaps that the resync functions turn into messages.
 */
#include "obrin_log_serial/PvZolRead.h"

#include <cinttypes>
#include <cstring>
#include <utility>

#include "obrin_log_serial/common/KcAString.h"

namespace {

// Records whose time lies this far below the previous one count as a jump back.
constexpr uint32_t kTimeJumpBack = 0x100000;
constexpr uint32_t kInfoProgressInterval = 8192;

}  // namespace

bool PvZolSyncCheck::Match(uint32_t word) {
    for (size_t i = 0; i < m_words.size(); ++i) {
        if ((word & m_words[i].mask) == m_words[i].value) {
            if (i != 0) {
                // A matching pattern moves to the front, so a stream that keeps using one sync
                // word matches at the first try. The order of m_words is therefore not stable.
                std::swap(m_words[0], m_words[i]);
            }
            return true;
        }
    }
    return false;
}

// Shifts the held bytes so that the search can go on one byte later without reading the file
// again. The check for empty keeps m_held - 1 from wrapping round.
void PvZolReadHeader::DropFirst() {
    if (m_held == 0) {
        return;
    }
    memmove(m_data, m_data + 1, m_held - 1);
    --m_held;
}

// Little-endian whatever the host: bytes 78 56 34 12 give 0x12345678. At least 4 bytes must be
// held, which the callers ensure by filling first.
uint32_t PvZolReadHeader::Word0() const {
    return static_cast<uint32_t>(m_data[0]) | (static_cast<uint32_t>(m_data[1]) << 8) |
           (static_cast<uint32_t>(m_data[2]) << 16) | (static_cast<uint32_t>(m_data[3]) << 24);
}

void PvZolReadBase::ResetStats() {
    m_offset = 0;
    m_skipped = 0;
    m_records = 0;
    m_resyncs = 0;
    // Nothing can be read until an open or a rewind clears this again, so it must be cleared after
    // the reset.
    m_endOfData = true;
    m_resyncPending = false;
    m_resyncOffset = 0;
    m_resyncSkipped = 0;
    m_lastRecordEnd = 0;
    m_skippedAtLastRecord = 0;
    m_accumulator.Reset();
}

// Without a sync check no word matches, and the reader skips everything.
bool PvZolReadBase::MatchesSync(uint32_t word) {
    return m_syncCheck != nullptr && m_syncCheck->Match(word);
}

// Must run after m_offset and m_skipped include the whole record. If the last record ended at 100
// and 7 stray bytes came before this one, the noted gap is offset 100, length 7. A gap nobody has
// fetched is replaced by the next one.
void PvZolReadBase::RecordCompleted() {
    ++m_records;
    if (m_skipped != m_skippedAtLastRecord) {
        m_resyncPending = true;
        m_resyncOffset = m_lastRecordEnd;
        m_resyncSkipped = m_skipped - m_skippedAtLastRecord;
        m_skippedAtLastRecord = m_skipped;
    }
    m_lastRecordEnd = m_offset;
}

// Hands out each noted gap once. When there is none, the output arguments stay as they were.
bool PvZolReadBase::CheckForResync(uint64_t& offset, uint64_t& skipped) {
    if (!m_resyncPending) {
        return false;
    }
    offset = m_resyncOffset;
    skipped = m_resyncSkipped;
    m_resyncPending = false;
    return true;
}

// Builds a text record that fits beside the given one, with its sync, time and processor. A gap of
// 7 bytes at 100 reads offset '0x00000064', skipping '7' bytes. The caller owns the result and
// frees it with PvZolRecordTag::Destroy; null means there was nothing to report or no memory.
PvZolRecordTag* PvZolReadBase::GenerateSyncErrorMessage(const char* name, uint64_t offset,
                                                        uint64_t skipped, uint32_t id,
                                                        const PvZolRecordTag* record) {
    if (record == nullptr || skipped == 0) {
        return nullptr;
    }
    KcAString text;
    text.Printf("%s stream sync error detected at offset '0x%08llX', skipping '%llu' bytes",
                name != nullptr ? name : "", static_cast<unsigned long long>(offset),
                static_cast<unsigned long long>(skipped));
    // The terminating zero is part of the body.
    const uint32_t body = static_cast<uint32_t>(text.size()) + 1;
    PvZolRecordTag* message = PvZolRecordTag::Create(body, record->m_sync);
    if (message == nullptr) {
        return nullptr;
    }
    memcpy(message->m_body, text.c_str(), body);
    message->SetBodySize(body);
    message->SetId(id);
    message->SetTime(record->m_time);
    message->SetQrx(record->m_processor);
    return message;
}

PvZolRecordTag* PvZolReadBase::CheckAndHandleResyncErrors(const char* name, PvZolReadBase& reader,
                                                          uint32_t id,
                                                          const PvZolRecordTag* record) {
    // Id 0xffffffff switches the messages off. Because the test comes before CheckForResync, the
    // gap then stays pending.
    if (id == 0xffffffffu || record == nullptr) {
        return nullptr;
    }
    uint64_t offset = 0;
    uint64_t skipped = 0;
    if (!reader.CheckForResync(offset, skipped)) {
        return nullptr;
    }
    return GenerateSyncErrorMessage(name, offset, skipped, id, record);
}

PvZolRecordTag* PvZolReadBase::CheckAndHandleResyncErrors(PvZolReadBase& reader, uint32_t id,
                                                          const PvZolRecordTag* record) {
    if (record == nullptr) {
        return nullptr;
    }
    KcAString name;
    name.Printf("QRX%u", record->m_processor);
    return CheckAndHandleResyncErrors(name.c_str(), reader, id, record);
}

// False can mean that there was no gap to report or that the write failed.
bool PvZolReadBase::CheckAndHandleResyncErrors(PvZolReadBase& reader, PvZolWrite& writer,
                                               uint32_t id, const PvZolRecordTag* record) {
    PvZolRecordTag* message = CheckAndHandleResyncErrors(reader, id, record);
    if (message == nullptr) {
        return false;
    }
    bool written = writer.WriteRecord(message);
    PvZolRecordTag::Destroy(message);
    return written;
}

void PvZolReadFileBase::ResetStats() {
    PvZolReadBase::ResetStats();
    m_fileSize = 0;
}

bool PvZolReadFileBase::OpenRead(const char* path) {
    Close();
    ResetStats();
    // The size is fetched after ResetStats, which would set it back to 0.
    KcFile::GetSize(path, m_fileSize);
    KcFile file;
    if (!file.Open(path, "rb") || !DoOpen(file)) {
        return false;
    }
    m_open = true;
    m_endOfData = false;
    return true;
}

void PvZolReadFileBase::Close() {
    if (m_open) {
        DoClose();
        m_open = false;
    }
    m_endOfData = true;
}

// Tops the accumulator up to count bytes and never reads beyond that, so the stream stands right
// behind the header when the body is read. Short reads are repeated; only a read of 0 bytes ends
// the data.
bool PvZolReadFileBase::Fill(uint32_t count) {
    while (m_accumulator.m_held < count) {
        size_t n = DoRead(m_accumulator.m_data + m_accumulator.m_held,
                          count - m_accumulator.m_held);
        if (n == 0) {
            m_endOfData = true;
            return false;
        }
        m_accumulator.m_held += static_cast<uint32_t>(n);
        m_accumulator.m_consumed += static_cast<uint32_t>(n);
    }
    return true;
}

// Moves a 4-byte window along the data until it matches. m_offset grows by 4 for the first window
// and by 1 for each further one, so it stays at the window's end.
bool PvZolReadFileBase::GetSync(uint64_t& skipped) {
    if (!Fill(4)) {
        return false;
    }
    m_offset += 4;
    if (MatchesSync(m_accumulator.Word0())) {
        return true;
    }
    ++m_resyncs;
    for (;;) {
        ++skipped;
        m_accumulator.DropFirst();
        if (!Fill(4)) {
            // The 3 bytes left in the window can no longer form a sync word and count as skipped
            // too: 10 stray bytes give 7 + 3.
            skipped += 3;
            return false;
        }
        m_offset += 1;
        if (MatchesSync(m_accumulator.Word0())) {
            return true;
        }
    }
}

bool PvZolReadFileBase::GetHeader(PvZolRecordTag* record) {
    uint64_t skipped = 0;
    bool found = false;
    while (!m_endOfData) {
        if (!GetSync(skipped)) {
            break;
        }
        if (!Fill(kZolHeaderSize)) {
            break;
        }
        // Together with the 4 bytes counted by GetSync this covers the 12-byte header.
        m_offset += 8;
        if (record->SetHeader(m_accumulator.m_data)) {
            // The record now has the header's values, and the next header must start with an empty
            // accumulator.
            m_accumulator.Reset();
            found = true;
            break;
        }
        // A false sync: try again one byte further on.
        m_accumulator.DropFirst();
        // The 12 counted bytes shrink to the 1 dropped; GetSync counts the held ones again. A
        // false header at 0 leaves the offset at 1, and the next window ends at 5.
        m_offset -= 11;
        ++skipped;
        ++m_resyncs;
    }
    // Added even when no header was found, so stray bytes at the end of the file are counted.
    m_skipped += skipped;
    return found;
}

// On false the record may already contain a new header without its full body, so its contents must
// not be used. A record cut short ends the data and is not counted.
bool PvZolReadFileBase::ReadRecord(PvZolRecordTag* record) {
    if (record == nullptr || !m_open || m_endOfData) {
        return false;
    }
    if (!GetHeader(record)) {
        return false;
    }
    if (record->m_bodySize > 0 && DoRead(record->m_body, record->m_bodySize) != record->m_bodySize) {
        m_endOfData = true;
        return false;
    }
    uint8_t padding[4];
    if (record->m_padding > 0 && DoRead(padding, record->m_padding) != record->m_padding) {
        m_endOfData = true;
        return false;
    }
    m_offset += record->m_bodySize + record->m_padding;
    RecordCompleted();
    return true;
}

// Without a stream the result is 0, which the callers treat as the end of the data.
size_t PvZolReadFile::DoRead(void* buffer, size_t length) {
    return m_stream != nullptr ? fread(buffer, 1, length, m_stream) : 0;
}

int64_t PvZolReadFile::DoFtell() {
    return m_stream != nullptr ? static_cast<int64_t>(ftello(m_stream)) : -1;
}

void PvZolReadFile::DoClose() {
    if (m_stream != nullptr) {
        fclose(m_stream);
        m_stream = nullptr;
    }
}

bool PvZolReadFile::DoOpen(KcFile& file) {
    DoClose();
    // The stream now belongs to this reader, and DoClose has to close it.
    m_stream = file.Release();
    return m_stream != nullptr;
}

bool PvZolReadFile::Rewind() {
    if (!m_open || m_stream == nullptr || fseeko(m_stream, 0, SEEK_SET) != 0) {
        return false;
    }
    // The seek clears the end-of-file mark but not a stored read error.
    clearerr(m_stream);
    // The reset also clears the file size, which has not changed, so it is saved and put back.
    uint64_t size = m_fileSize;
    PvZolReadFileBase::ResetStats();
    m_fileSize = size;
    m_endOfData = false;
    return true;
}

void PvZolInfo::OnProgress(const Info&) {}

// Gathers statistics from the headers alone and seeks over bodies and padding, so large files need
// little reading. A file without any record still gives true, with the counts at 0.
bool PvZolInfo::GetInfo(const char* path, Info& info) {
    info = Info();
    if (!OpenRead(path)) {
        return false;
    }
    PvZolRecordTag* record = PvZolRecordTag::Create(kZolMaxBodySize, kZolSyncCurrent);
    if (record == nullptr) {
        Close();
        return false;
    }
    info.fileSize = m_fileSize;
    uint32_t previous_time = 0;
    while (GetHeader(record)) {
        const uint32_t skip = record->m_bodySize + record->m_padding;
        if (fseeko(m_stream, skip, SEEK_CUR) != 0) {
            break;
        }
        m_offset += skip;
        RecordCompleted();
        const uint32_t time = static_cast<uint32_t>(record->m_time);
        if (m_records == 1) {
            info.firstTime = time;
        } else if (time + kTimeJumpBack < previous_time) {
            ++info.timeJumpsBack;
        }
        previous_time = time;
        info.lastTime = time;
        info.records = m_records;
        info.skipped = m_skipped;
        info.resyncs = m_resyncs;
        // Reports after records 1, 8192, 16384 and so on, with one more report at the end.
        if (m_records == 1 || m_records % kInfoProgressInterval == 0) {
            OnProgress(info);
        }
    }
    // The last, failing GetHeader may have added skipped bytes and resyncs after the final record,
    // so the totals are copied again.
    info.records = m_records;
    info.skipped = m_skipped;
    info.resyncs = m_resyncs;
    OnProgress(info);
    PvZolRecordTag::Destroy(record);
    Close();
    return true;
}

size_t PvZolReadLive::DoRead(void* buffer, size_t length) {
    size_t n = m_file.Read(buffer, length);
    // The writer goes on extending the file: forget the end-of-file state so
    // that the next call sees what was appended.
    m_file.ClearError();
    return n;
}

bool PvZolReadLive::OpenRead(const char* path) {
    Close();
    ResetStats();
    if (!m_file.Open(path, "rb")) {
        return false;
    }
    m_endOfData = false;
    return true;
}

void PvZolReadLive::Close() {
    m_file.Close();
    m_endOfData = true;
}

// On false the bytes gathered so far stay in the header, and the next call continues behind them.
bool PvZolReadLive::FillLive(PvZolReadHeader& header, uint32_t count) {
    while (header.m_held < count) {
        size_t n = DoRead(header.m_data + header.m_held, count - header.m_held);
        if (n == 0) {
            return false;
        }
        header.m_held += static_cast<uint32_t>(n);
        header.m_consumed += static_cast<uint32_t>(n);
    }
    return true;
}

// False usually means that the file has no more data yet. Call again with the same live object,
// which remembers the state and the bytes already read. On true its record is complete, but the
// next call overwrites it.
bool PvZolReadLive::ReadLiveRecord(PvZolLiveRecord& live) {
    PvZolRecordTag* record = live.m_record;
    if (record == nullptr || !m_file.IsOpen()) {
        return false;
    }
    for (;;) {
        switch (live.m_state) {
            case PvZolLiveRecord::kSeekSync: {
                if (!FillLive(live.m_header, 4)) {
                    return false;
                }
                if (MatchesSync(live.m_header.Word0())) {
                    live.m_state = PvZolLiveRecord::kHeader;
                    break;
                }
                live.m_header.DropFirst();
                ++m_skipped;
                // The flag makes one damaged stretch count as one resync, however many bytes or
                // false syncs it contains. It is cleared when a record is complete.
                if (!live.m_inResync) {
                    live.m_inResync = true;
                    ++m_resyncs;
                }
                break;
            }
            case PvZolLiveRecord::kHeader: {
                if (!FillLive(live.m_header, kZolHeaderSize)) {
                    return false;
                }
                if (!record->SetHeader(live.m_header.m_data)) {
                    // A false sync costs only one byte; the search goes on within the bytes still
                    // held.
                    live.m_header.DropFirst();
                    ++m_skipped;
                    if (!live.m_inResync) {
                        live.m_inResync = true;
                        ++m_resyncs;
                    }
                    live.m_state = PvZolLiveRecord::kSeekSync;
                    break;
                }
                // m_consumed also includes the bytes dropped in the search, so 5 stray bytes
                // before a 12-byte header add 17 here. That is why the search itself leaves
                // m_offset alone.
                m_offset += live.m_header.m_consumed;
                live.m_header.Reset();
                live.m_bodyRead = 0;
                live.m_bodyLeft = record->m_bodySize;
                live.m_paddingLeft = record->m_padding;
                live.m_state = PvZolLiveRecord::kBody;
                break;
            }
            case PvZolLiveRecord::kBody: {
                if (live.m_bodyLeft > 0) {
                    // A body may arrive in pieces: if 60 of 100 bytes are there, the call returns
                    // false and the next one reads the other 40 to position 60.
                    size_t n = DoRead(record->m_body + live.m_bodyRead, live.m_bodyLeft);
                    live.m_bodyRead += static_cast<uint32_t>(n);
                    live.m_bodyLeft -= static_cast<uint32_t>(n);
                    m_offset += n;
                    if (live.m_bodyLeft > 0) {
                        return false;
                    }
                }
                live.m_state = PvZolLiveRecord::kPadding;
                break;
            }
            case PvZolLiveRecord::kPadding: {
                while (live.m_paddingLeft > 0) {
                    uint8_t padding[4];
                    size_t n = DoRead(padding, live.m_paddingLeft);
                    if (n == 0) {
                        return false;
                    }
                    live.m_paddingLeft -= static_cast<uint32_t>(n);
                    m_offset += n;
                }
                live.m_inResync = false;
                // Set before returning, so the same object can start on the next record straight
                // away.
                live.m_state = PvZolLiveRecord::kSeekSync;
                RecordCompleted();
                return true;
            }
            default:
                // A state that was never set by this reader: start over at a sync search.
                live.m_state = PvZolLiveRecord::kSeekSync;
                live.m_header.Reset();
                break;
        }
    }
}
