/*
 * Carves small blocks out of larger host chunks for a coding run and keeps the run's first errors.
 * Alloc raises the front chunk's fill mark, while Free only lowers a live count; memory returns to
 * the host in Reset, which the last Free and the destructor both call. So no piece is handed out
 * twice while its chunk lives, and pointers from before a Reset are dead after it.
 */
#include "location_service/library/protocol/Lbs1Context.h"

#include <cstdio>
#include <cstring>

#include "location_service/library/LbsOs.h"

namespace {

constexpr uint32_t kAlignment = 16;

// Adding 15 and clearing the low four bits rounds up: 20 becomes 32, and 32 stays 32. The mask
// needs kAlignment to be a power of two.
uint32_t Aligned(uint32_t size) {
    return (size + kAlignment - 1) & ~(kAlignment - 1);
}

}  // namespace

// A block of host memory the heap hands out piece by piece; its header takes
// one alignment unit so that the pieces stay aligned.
struct Lbs1Context::Chunk {
    Chunk* next;
    uint32_t size;
    uint32_t used;
    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this) + kHeader; }
    static constexpr uint32_t kHeader = 32;
};
static_assert(sizeof(void*) + 8 <= 32, "chunk header fits its unit");

Lbs1Context::Lbs1Context(const LbsDbKey& messageKey, uint32_t heapLimit)
    : m_key(messageKey), m_heapLimit(heapLimit) {}

Lbs1Context::~Lbs1Context() {
    Reset();
}

void* Lbs1Context::Alloc(uint32_t size) {
    if (size == 0 || size > m_heapLimit)
        return nullptr;
    const uint32_t need = Aligned(size);
    if (m_chunks && m_chunks->size - m_chunks->used >= need) {
        uint8_t* block = m_chunks->Data() + m_chunks->used;
        m_chunks->used += need;
        ++m_liveBlocks;
        return block;
    }
    // Chunks are of one size except where a block needs more, or where the
    // limit leaves less.
    const uint32_t room = m_heapLimit - m_heapBytes;
    // The header is compared first because room is unsigned and the subtraction would wrap.
    if (room < Chunk::kHeader || need > room - Chunk::kHeader)
        return nullptr;
    uint32_t chunkSize = need > kChunkSize ? need : kChunkSize;
    // At the default limit, 31 chunks of 32800 bytes leave 31776, so the last chunk gets 31744.
    if (chunkSize > room - Chunk::kHeader)
        chunkSize = room - Chunk::kHeader;
    const uint32_t total = chunkSize + Chunk::kHeader;
    void* memory = LbsOsMemAlloc(static_cast<int32_t>(total));
    if (!memory)
        return nullptr;
    auto* chunk = static_cast<Chunk*>(memory);
    chunk->size = chunkSize;
    chunk->used = need;
    // A chunk for one large block goes behind the current one, so that the
    // current one keeps its room for small blocks.
    if (need > kChunkSize && m_chunks) {
        chunk->next = m_chunks->next;
        m_chunks->next = chunk;
    } else {
        chunk->next = m_chunks;
        m_chunks = chunk;
    }
    m_heapBytes += total;
    ++m_liveBlocks;
    return chunk->Data();
}

// Finds the chunk whose used part holds the block and lowers the count, leaving the space unused
// until Reset. The count does not know single blocks, so each may be given back only once.
void Lbs1Context::Free(void* block) {
    if (!block || m_liveBlocks == 0)
        return;
    const auto* p = static_cast<const uint8_t*>(block);
    for (Chunk* c = m_chunks; c; c = c->next) {
        if (p >= c->Data() && p < c->Data() + c->used) {
            if (--m_liveBlocks == 0)
                Reset();
            return;
        }
    }
}

void Lbs1Context::Reset() {
    while (m_chunks) {
        Chunk* next = m_chunks->next;
        LbsOsMemDeAlloc(m_chunks);
        m_chunks = next;
    }
    m_heapBytes = 0;
    m_liveBlocks = 0;
}

// The status goes too, because SetStatus takes a new value only while it is zero.
void Lbs1Context::ClearErrors() {
    m_errorCount = 0;
    m_status = 0;
}

void Lbs1Context::AddError(int32_t status, const char* where, int32_t line) {
    // Later errors are dropped, so the first eight of a run stay.
    if (m_errorCount >= kMaxErrors)
        return;
    Error& e = m_errors[m_errorCount++];
    e.status = status;
    e.line = line;
    std::snprintf(e.where, sizeof(e.where), "%s", where ? where : "");
}

void Lbs1Context::RecordError(int32_t status, const char* sourceName, int32_t line) {
    AddError(status, sourceName, line);
}

void Lbs1Context::PrintErrors() const {
    for (uint32_t i = 0; i < m_errorCount; ++i) {
        const Error& e = m_errors[i];
        if (e.line > 0) {
            LbsDebugPrint(kLbsLevelError, "ASN.1 error %d in %s:%d\n", e.status, e.where, e.line);
        } else {
            LbsDebugPrint(kLbsLevelError, "ASN.1 error %d at '%s'\n", e.status, e.where);
        }
    }
}

void Lbs1Context::Attach(velmora::uper::UperEncoder* encoder, velmora::uper::UperDecoder* decoder) {
    m_encoder = encoder;
    m_decoder = decoder;
}
