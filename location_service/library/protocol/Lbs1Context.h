#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "location_service/library/databases/LbsXxtea.h"
#include "location_service/library/protocol/Lbs1CodecContext.h"
#include "location_service/library/protocol/Lbs1Records.h"

namespace velmora::uper {
class UperEncoder;
class UperDecoder;
}  // namespace velmora::uper

class LbsRilMgr;
class LbsWlanMgr;

// The runtime context of LBS1 coding, set up and owned by the caller: the
// message key, the managers that streamed lists go to and come from, the heap
// that decoded lists, strings and octet buffers live in until released, and
// the error list of the last run.
class Lbs1Context final : public Lbs1CodecContext {
  public:
    // Enough for the largest response (eight orbit frames, 64 ephemerides,
    // an A-GNSS answer) with room to spare; a frame that needs more is refused.
    static constexpr uint32_t kDefaultHeapLimit = 1u << 20;
    static constexpr uint32_t kChunkSize = 32768;
    static constexpr uint32_t kMaxErrors = 8;
    static constexpr uint32_t kErrorTextSize = 64;

    struct Error {
        int32_t status = 0;
        int32_t line = 0;
        char where[kErrorTextSize] = {};
    };

    explicit Lbs1Context(const LbsDbKey& messageKey, uint32_t heapLimit = kDefaultHeapLimit);
    ~Lbs1Context();
    Lbs1Context(const Lbs1Context&) = delete;
    Lbs1Context& operator=(const Lbs1Context&) = delete;

    const LbsDbKey& MessageKey() const { return m_key; }
    void SetMessageKey(const LbsDbKey& key) { m_key = key; }
    void SetManagers(LbsRilMgr* ril, LbsWlanMgr* wlan) {
        m_ril = ril;
        m_wlan = wlan;
    }
    LbsRilMgr* RilMgr() const { return m_ril; }
    LbsWlanMgr* WlanMgr() const { return m_wlan; }

    // Heap. Blocks are zero-filled and aligned for any record; null when the
    // limit would be passed or the host has no memory.
    void* Alloc(uint32_t size);
    // Gives a block back; pointers that are not blocks of this heap (records
    // on a manager's stack) are ignored.
    void Free(void* block);
    template <class T>
    T* New() {
        void* block = Alloc(static_cast<uint32_t>(sizeof(T)));
        return block ? new (block) T() : nullptr;
    }
    uint32_t LiveBlocks() const { return m_liveBlocks; }
    uint32_t HeapBytes() const { return m_heapBytes; }
    // Gives back every block and chunk at once.
    void Reset();

    // Error list of the last encode or decode.
    void ClearErrors();
    uint32_t ErrorCount() const { return m_errorCount; }
    const Error& ErrorAt(uint32_t index) const { return m_errors[index]; }
    void AddError(int32_t status, const char* where, int32_t line);
    void PrintErrors() const;

    // Lbs1CodecContext: the per-type routines on the attached run.
    int32_t EncodeLearnedCell(const lbs1::LearnedCell& value) override;
    void ReleaseLearnedCell(lbs1::LearnedCell& value) override;
    int32_t EncodeWlanRecord(const lbs1::WlanRecord& value) override;
    int32_t DecodeCellRecord(lbs1::CellRecord& value) override;
    int32_t DecodeWlanRecord(lbs1::WlanRecord& value) override;
    void RecordError(int32_t status, const char* sourceName, int32_t line) override;

    // The run the codec has attached: one encoder or one decoder.
    void Attach(velmora::uper::UperEncoder* encoder, velmora::uper::UperDecoder* decoder);
    void Detach() { Attach(nullptr, nullptr); }
    velmora::uper::UperEncoder* Encoder() const { return m_encoder; }
    velmora::uper::UperDecoder* Decoder() const { return m_decoder; }
    // A failure of the context's own (heap, manager) that outranks the
    // runtime's reason once the run has stopped.
    void SetStatus(int32_t status) {
        if (m_status == 0)
            m_status = status;
    }
    int32_t Status() const { return m_status; }
    // Elements the managers coded since the last reset of the count.
    uint32_t StreamedCount() const { return m_streamed; }
    // Bits of the last successful encoding before its padding.
    uint32_t EncodedBits() const { return m_encodedBits; }
    void SetEncodedBits(uint32_t bits) { m_encodedBits = bits; }
    void ResetStreamedCount() { m_streamed = 0; }

  private:
    struct Chunk;

    LbsDbKey m_key;
    LbsRilMgr* m_ril = nullptr;
    LbsWlanMgr* m_wlan = nullptr;
    uint32_t m_heapLimit;
    uint32_t m_heapBytes = 0;
    uint32_t m_liveBlocks = 0;
    Chunk* m_chunks = nullptr;
    Error m_errors[kMaxErrors];
    uint32_t m_errorCount = 0;
    velmora::uper::UperEncoder* m_encoder = nullptr;
    velmora::uper::UperDecoder* m_decoder = nullptr;
    int32_t m_status = 0;
    uint32_t m_streamed = 0;
    uint32_t m_encodedBits = 0;
};
