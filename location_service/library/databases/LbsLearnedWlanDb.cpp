/*
 * Keeps learned access points in a fixed array of slots threaded by three structures: a
 * left-leaning red-black tree ordered by MAC, a doubly linked use order from newest to oldest, and
 * a list of free slots. Slots are named by 16-bit indexes from 1, with 0 for none, and four header
 * words hold the ends of the use order, the tree's root and the first free slot. Searches and
 * stores move an entry to the front of the use order, and a store into a full database evicts the
 * entry at its back. Those four words live in members while in use, so they are read and checked
 * after loading and written back before saving.
 */
#include "location_service/library/databases/LbsLearnedWlanDb.h"

#include <cstring>

#include "location_service/library/LbsOs.h"
#include "location_service/library/databases/LbsGeo.h"
#include "location_service/library/databases/LbsRecordBytes.h"

using namespace lbs_bytes;

namespace {

constexpr size_t kLatitude = 0;
constexpr size_t kLongitude = 4;
constexpr size_t kMac = 8;
constexpr size_t kMacLength = 6;
constexpr size_t kAltitude = 14;
// The use links serve two purposes: in a stored entry they give its neighbours in the use order,
// in a free slot both hold the next free slot.
constexpr size_t kUsePrev = 16;
constexpr size_t kUseNext = 18;
constexpr size_t kLeft = 20;
constexpr size_t kRight = 22;
constexpr size_t kColour = 24;
constexpr size_t kUncertainty = 25;
constexpr size_t kState = 26;
constexpr uint8_t kStateMask = 0x03;

constexpr uint8_t kRed = 1;
constexpr uint8_t kBlack = 0;
// Indexes are 16 bits wide.
constexpr uint32_t kMaxRecords = 65535;
// Recursion bound of the edits; a sound tree stays far below it.
constexpr int32_t kEditDepthLimit = 64;

// Position, MAC, altitude, uncertainty and upload state move with an entry;
// links and colour belong to the slot.
void CopyPayload(uint8_t* to, const uint8_t* from) {
    // Latitude, longitude, MAC and altitude lie side by side in bytes 0 to 15, so one move of 8 +
    // 6 + 2 bytes takes them all and stops short of the links.
    std::memmove(to + kLatitude, from + kLatitude, 8 + kMacLength + 2);
    to[kUncertainty] = from[kUncertainty];
    to[kState] = static_cast<uint8_t>(from[kState] & kStateMask);
}

}  // namespace

LbsLearnedWlanDb::LbsLearnedWlanDb(const LbsDbKey& key)
    : LbsDatabase("VLMRLWL", 4, kLbsFileIdLearnedWlan, kLbsLearnedWlanRecordSize, key) {}

uint32_t LbsLearnedWlanDb::HeaderLength() const {
    // The extra 8 bytes are the four 16-bit index words that follow the common header.
    return LbsDatabase::HeaderLength() + 8;
}

// Maps a 1-based index to its slot. Index 0 and indexes past the count give null, which the
// getters below turn into 0 and the setters into no action, so tree code can follow a missing
// child without testing for it.
uint8_t* LbsLearnedWlanDb::Node(uint32_t index) const {
    if (index == 0 || index > m_count)
        return nullptr;
    return RecordAt(static_cast<int32_t>(index - 1));
}

uint16_t LbsLearnedWlanDb::Left(uint32_t i) const {
    const uint8_t* r = Node(i);
    return r ? U16(r + kLeft) : 0;
}
uint16_t LbsLearnedWlanDb::Right(uint32_t i) const {
    const uint8_t* r = Node(i);
    return r ? U16(r + kRight) : 0;
}
uint16_t LbsLearnedWlanDb::UsePrev(uint32_t i) const {
    const uint8_t* r = Node(i);
    return r ? U16(r + kUsePrev) : 0;
}
uint16_t LbsLearnedWlanDb::UseNext(uint32_t i) const {
    const uint8_t* r = Node(i);
    return r ? U16(r + kUseNext) : 0;
}
void LbsLearnedWlanDb::SetLeft(uint32_t i, uint16_t v) {
    if (uint8_t* r = Node(i))
        PutU16(r + kLeft, v);
}
void LbsLearnedWlanDb::SetRight(uint32_t i, uint16_t v) {
    if (uint8_t* r = Node(i))
        PutU16(r + kRight, v);
}
void LbsLearnedWlanDb::SetUsePrev(uint32_t i, uint16_t v) {
    if (uint8_t* r = Node(i))
        PutU16(r + kUsePrev, v);
}
void LbsLearnedWlanDb::SetUseNext(uint32_t i, uint16_t v) {
    if (uint8_t* r = Node(i))
        PutU16(r + kUseNext, v);
}
bool LbsLearnedWlanDb::IsRed(uint32_t i) const {
    const uint8_t* r = Node(i);
    // A missing child counts as black, which the balancing rules rely on at the leaves.
    return r && r[kColour] == kRed;
}
void LbsLearnedWlanDb::SetRed(uint32_t i, bool red) {
    if (uint8_t* r = Node(i))
        r[kColour] = red ? kRed : kBlack;
}

int LbsLearnedWlanDb::Compare(const uint8_t mac[6], uint32_t i) const {
    const uint8_t* r = Node(i);
    // A missing node compares as equal, so callers rule out index 0 before they compare.
    return r ? std::memcmp(mac, r + kMac, kMacLength) : 0;
}

const uint8_t* LbsLearnedWlanDb::Mac(const uint8_t* record) {
    return record + kMac;
}

uint8_t LbsLearnedWlanDb::UploadState(const uint8_t* record) {
    return static_cast<uint8_t>(record[kState] & kStateMask);
}

uint8_t LbsLearnedWlanDb::UncertaintyCode(const uint8_t* record) {
    return record[kUncertainty];
}

// The format must take exactly four integers, in the order first, last, root, first free.
void LbsLearnedWlanDb::LogState(const char* format) {
    LbsDebugPrint(kLbsLevelDebug, format, m_idxFirst, m_idxLast, m_idxRoot, m_idxFirstFree);
}

int32_t LbsLearnedWlanDb::Reset() {
    LbsDebugPrint(kLbsLevelInfo, "Reseting WLAN Learned DB");
    uint32_t capacity = CapacityInRecords();
    // Slots beyond 65535 could not be named by a 16-bit link and stay unused.
    if (capacity > kMaxRecords)
        capacity = kMaxRecords;
    // The count is the number of slots, not of entries, and edits leave it alone. UsedCount gives
    // the entries.
    m_count = capacity;
    m_idxRoot = m_idxFirst = m_idxLast = 0;
    m_idxFirstFree = capacity ? 1 : 0;
    for (uint32_t i = 1; i <= capacity; ++i) {
        uint8_t* r = Node(i);
        std::memset(r, 0, kLbsLearnedWlanRecordSize);
        // Chains all slots into the free list: with three slots, 1 leads to 2, 2 to 3 and 3 to 0.
        // Both links get the same value, which Check later expects of a free slot.
        const uint16_t next = i < capacity ? static_cast<uint16_t>(i + 1) : 0;
        PutU16(r + kUsePrev, next);
        PutU16(r + kUseNext, next);
    }
    // An empty database made here is not worth saving by itself; Clear raises the mark again when
    // entries were lost.
    m_modified = 0;
    m_sorted = 1;
    return kOk;
}

void LbsLearnedWlanDb::SetBuffer(uint8_t* buffer, uint32_t capacity) {
    LbsDatabase::SetBuffer(buffer, capacity);
    // A new buffer is wiped and made into an empty database, so an image already lying in it does
    // not survive this call; Attach is the way to keep one.
    Reset();
}

void LbsLearnedWlanDb::Clear() {
    // Must be read before the reset, which zeroes the root.
    const bool hadRecords = m_idxRoot != 0;
    Reset();
    m_replacePending = 0;
    if (hadRecords)
        m_modified = 1;
}

void LbsLearnedWlanDb::ReadHeaderWords() {
    const uint32_t offset = LbsDatabase::HeaderLength();
    m_idxFirst = ReadHeaderU16(offset);
    m_idxLast = ReadHeaderU16(offset + 2);
    m_idxRoot = ReadHeaderU16(offset + 4);
    m_idxFirstFree = ReadHeaderU16(offset + 6);
}

void LbsLearnedWlanDb::WriteHeaderWords() {
    const uint32_t offset = LbsDatabase::HeaderLength();
    WriteHeaderU16(offset, m_idxFirst);
    WriteHeaderU16(offset + 2, m_idxLast);
    WriteHeaderU16(offset + 4, m_idxRoot);
    WriteHeaderU16(offset + 6, m_idxFirstFree);
}

// Common end of Load and Attach. Whether reading fails or the image proves inconsistent, the
// database ends up empty and usable, and the failure is still returned to the caller.
int32_t LbsLearnedWlanDb::AfterImage(int32_t result) {
    if (result != kOk) {
        LbsDebugPrint(kLbsLevelError, "DB load failed");
        Reset();
        return result;
    }
    // The index words have to be in the members first, since Check starts its walks from them.
    ReadHeaderWords();
    LbsDebugPrint(kLbsLevelInfo,
                  "Loaded WLAN Learned DB: idxFirst=%d, idxLast=%d, idxRoot=%d, "
                  "idxFirstFreeRecord=%d",
                  m_idxFirst, m_idxLast, m_idxRoot, m_idxFirstFree);
    if (!Check()) {
        LbsDebugPrint(kLbsLevelError, "WLAN Learned DB is corrupted");
        Reset();
        return kFailed;
    }
    m_sorted = 1;
    return kOk;
}

int32_t LbsLearnedWlanDb::Load() {
    LbsDebugPrint(kLbsLevelInfo, "Loading WLAN Learned DB");
    return AfterImage(LbsDatabase::Load(0));
}

int32_t LbsLearnedWlanDb::Attach(uint8_t* buffer, uint32_t length) {
    // The image is in the buffer already: attach it without the reset of
    // SetBuffer.
    LbsDatabase::SetBuffer(buffer, length);
    // A buffer shorter than the header could not even hold the index words that are read next.
    if (!m_buffer || length < HeaderLength()) {
        LbsDebugPrint(kLbsLevelError, "Invalid %s header\n", LogName());
        return AfterImage(kFailed);
    }
    return AfterImage(TakeImage(length, kFailed));
}

int32_t LbsLearnedWlanDb::Save() {
    LogState("Saving WLAN Learned DB: idxFirst=%d, idxLast=%d, idxRoot=%d, idxFirstFreeRecord=%d");
    // Edits change only the members, so without this step the stored image would carry stale list
    // ends and root.
    WriteHeaderWords();
    return LbsDatabase::Save(0);
}

int32_t LbsLearnedWlanDb::Serialise(uint8_t* dest, uint32_t destSize, uint32_t* outLength) {
    if (!m_buffer || !m_first)
        return kNoSpace;
    WriteHeaderWords();
    return LbsDatabase::Serialise(dest, destSize, outLength);
}

// Points the reference at a slot; on a missing index it returns null and leaves the reference
// where it was.
LbsRecordRef* LbsLearnedWlanDb::Point(LbsRecordRef& ref, uint32_t index) {
    uint8_t* r = Node(index);
    if (!r)
        return nullptr;
    ref.Attach(r);
    return &ref;
}

LbsRecordRef* LbsLearnedWlanDb::First(LbsRecordRef& ref) {
    return Point(ref, m_idxFirst);
}

LbsRecordRef* LbsLearnedWlanDb::Last(LbsRecordRef& ref) {
    return Point(ref, m_idxLast);
}

LbsRecordRef* LbsLearnedWlanDb::Prev(LbsRecordRef& ref) {
    const int32_t index = IndexOf(ref.Record());
    if (index < 0)
        return nullptr;
    // The added 1 turns the 0-based array position into a slot index. Prev leads towards more
    // recently used entries, Next towards older ones.
    return Point(ref, UsePrev(static_cast<uint32_t>(index) + 1));
}

LbsRecordRef* LbsLearnedWlanDb::Next(LbsRecordRef& ref) {
    const int32_t index = IndexOf(ref.Record());
    if (index < 0)
        return nullptr;
    return Point(ref, UseNext(static_cast<uint32_t>(index) + 1));
}

// Walks down the tree without touching the use order, so Put, Update and Delete can test for an
// entry without making it recent.
uint16_t LbsLearnedWlanDb::Lookup(const uint8_t mac[6]) const {
    uint16_t node = m_idxRoot;
    // The step bound ends the walk even if damaged links form a loop.
    for (uint32_t steps = 0; node != 0 && steps <= m_count; ++steps) {
        const int c = Compare(mac, node);
        if (c == 0)
            return node;
        node = c < 0 ? Left(node) : Right(node);
    }
    return 0;
}

LbsRecordRef* LbsLearnedWlanDb::Find(const uint8_t mac[6], LbsRecordRef& ref) {
    const uint16_t node = Lookup(mac);
    if (node == 0)
        return nullptr;
    // A successful search counts as a use. It reorders the list and marks the database modified
    // unless the entry was already in front.
    MoveToFront(node);
    LbsDebugPrint(kLbsLevelDebug, "Found record in WLAN Learned DB: idx=%d", node);
    return Point(ref, node);
}

LbsRecordRef* LbsLearnedWlanDb::Find(const LbsRecordRef& key, LbsRecordRef& ref) {
    if (key.IsNull())
        return nullptr;
    return Find(Mac(key.Record()), ref);
}

int32_t LbsLearnedWlanDb::Store(const LbsRecordRef& record) {
    // The size is checked because Put copies a whole record of this length from the source.
    if (record.IsNull() || record.Size() != kLbsLearnedWlanRecordSize)
        return kNoSpace;
    return Put(LbsLearnedWlanRef(record.Record()));
}

int32_t LbsLearnedWlanDb::Remove(const LbsRecordRef& key) {
    if (key.IsNull())
        return kFailed;
    return Delete(Mac(key.Record()));
}

int32_t LbsLearnedWlanDb::Update(const LbsRecordRef& key) {
    // Put would insert an unknown MAC, so the entry must be found first.
    if (key.IsNull() || Lookup(Mac(key.Record())) == 0)
        return kNotFound;
    return Put(LbsLearnedWlanRef(key.Record()));
}

LbsRecordRef* LbsLearnedWlanDb::Add(LbsRecordRef&) {
    // Entries cannot be appended: every slot is counted from the start and an entry's place
    // follows from the tree, so new ones go in through Put.
    return nullptr;
}

// Closes the gap around a slot and moves the list ends if it stood there. The slot's own links
// keep their old values, so the caller must rewrite them, as LinkFront and FreeRecord do.
void LbsLearnedWlanDb::UnlinkUse(uint16_t i) {
    const uint16_t prev = UsePrev(i);
    const uint16_t next = UseNext(i);
    if (prev != 0) {
        SetUseNext(prev, next);
    } else if (m_idxFirst == i) {
        m_idxFirst = next;
    }
    if (next != 0) {
        SetUsePrev(next, prev);
    } else if (m_idxLast == i) {
        m_idxLast = prev;
    }
}

// The slot must not be in the use order when this is called. In an empty list it becomes both the
// first and the last entry.
void LbsLearnedWlanDb::LinkFront(uint16_t i) {
    SetUsePrev(i, 0);
    SetUseNext(i, m_idxFirst);
    if (m_idxFirst != 0)
        SetUsePrev(m_idxFirst, i);
    m_idxFirst = i;
    if (m_idxLast == 0)
        m_idxLast = i;
}

void LbsLearnedWlanDb::MoveToFront(uint16_t i) {
    if (i == m_idxFirst)
        return;
    UnlinkUse(i);
    LinkFront(i);
    m_modified = 1;
}

void LbsLearnedWlanDb::SwapUsePlaces(uint16_t a, uint16_t b) {
    if (a == b)
        return;
    // All four neighbours are read before anything is written, since the relinking overwrites
    // them.
    const uint16_t pa = UsePrev(a), na = UseNext(a);
    const uint16_t pb = UsePrev(b), nb = UseNext(b);
    // Sets both directions of a node's links at once; a missing neighbour means the node is now an
    // end of the list.
    auto relink = [this](uint16_t prev, uint16_t node, uint16_t next) {
        SetUsePrev(node, prev);
        SetUseNext(node, next);
        if (prev != 0) {
            SetUseNext(prev, node);
        } else {
            m_idxFirst = node;
        }
        if (next != 0) {
            SetUsePrev(next, node);
        } else {
            m_idxLast = node;
        }
    };
    // Neighbours need their own case. With the order pa, a, b, nb the general branch would make a
    // its own predecessor; here the result is pa, b, a, nb.
    if (na == b) {
        relink(pa, b, a);
        relink(b, a, nb);
    } else if (nb == a) {
        relink(pb, a, b);
        relink(a, b, na);
    } else {
        relink(pb, a, nb);
        relink(pa, b, na);
    }
}

void LbsLearnedWlanDb::FreeRecord(uint16_t i) {
    // Leaves the use order first, because the free list reuses the same two links.
    UnlinkUse(i);
    SetUsePrev(i, m_idxFirstFree);
    SetUseNext(i, m_idxFirstFree);
    SetLeft(i, 0);
    SetRight(i, 0);
    // Freed slots go to the head of the list, so the last one freed is the first one reused.
    m_idxFirstFree = i;
    m_modified = 1;
}

// Lifts the right child above h and returns it as the subtree's new root, which the caller must
// store in the parent's link. The lifted node takes h's colour and h turns red, so the number of
// black nodes on each path stays the same.
uint16_t LbsLearnedWlanDb::RotateLeft(uint16_t h) {
    const uint16_t x = Right(h);
    if (x == 0)
        return h;
    SetRight(h, Left(x));
    SetLeft(x, h);
    SetRed(x, IsRed(h));
    SetRed(h, true);
    return x;
}

uint16_t LbsLearnedWlanDb::RotateRight(uint16_t h) {
    const uint16_t x = Left(h);
    if (x == 0)
        return h;
    SetLeft(h, Right(x));
    SetRight(x, h);
    SetRed(x, IsRed(h));
    SetRed(h, true);
    return x;
}

// Inverts a node and both its children. On the way up from an insert it passes red to the parent;
// on the way down in a delete it pulls red into the children.
void LbsLearnedWlanDb::FlipColours(uint16_t h) {
    SetRed(h, !IsRed(h));
    if (Left(h) != 0)
        SetRed(Left(h), !IsRed(Left(h)));
    if (Right(h) != 0)
        SetRed(Right(h), !IsRed(Right(h)));
}

// Repairs a subtree on the way back up after a delete. The order matters: a red right link is
// first turned to the left, which may create two reds in a row, and rotating those leaves two red
// children for the colour flip.
uint16_t LbsLearnedWlanDb::Balance(uint16_t h) {
    if (IsRed(Right(h)) && !IsRed(Left(h)))
        h = RotateLeft(h);
    if (IsRed(Left(h)) && IsRed(Left(Left(h))))
        h = RotateRight(h);
    if (IsRed(Left(h)) && IsRed(Right(h)))
        FlipColours(h);
    return h;
}

// Called when the left child and its left child are both black. It makes the left side red so that
// the descent does not end by removing a black node, borrowing from the right child when that one
// has a red left child.
uint16_t LbsLearnedWlanDb::MoveRedLeft(uint16_t h) {
    FlipColours(h);
    if (IsRed(Left(Right(h)))) {
        SetRight(h, RotateRight(Right(h)));
        h = RotateLeft(h);
        FlipColours(h);
    }
    return h;
}

// Mirror of MoveRedLeft for a descent to the right: it borrows from the left child when that one
// has a red left child.
uint16_t LbsLearnedWlanDb::MoveRedRight(uint16_t h) {
    FlipColours(h);
    if (IsRed(Left(Left(h)))) {
        h = RotateRight(h);
        FlipColours(h);
    }
    return h;
}

// Inserts or overwrites below h and returns the subtree's new root, which each level stores back
// into its link because rotations may replace h.
uint16_t LbsLearnedWlanDb::Insert(uint16_t h, const uint8_t* source, int32_t depth) {
    if (h == 0) {
        const uint16_t i = m_idxFirstFree;
        uint8_t* r = Node(i);
        if (!r)
            return 0;
        // The next free slot must be read before LinkFront, which overwrites the link holding it.
        m_idxFirstFree = U16(r + kUseNext);
        CopyPayload(r, source);
        PutU16(r + kLeft, 0);
        PutU16(r + kRight, 0);
        // A new leaf is red, so no path gains a black node; the checks after the recursion clear
        // up any reds that then meet.
        r[kColour] = kRed;
        LinkFront(i);
        m_modified = 1;
        LbsDebugPrint(kLbsLevelDebug,
                      "Inserted new record to WLAN Learned DB: idxNew=%d, idxFirst=%d, "
                      "idxLast=%d, idxRoot=%d, idxFirstFreeRecord=%d",
                      i, m_idxFirst, m_idxLast, m_idxRoot, m_idxFirstFree);
        return i;
    }
    if (depth > kEditDepthLimit)
        return h;
    const int c = Compare(source + kMac, h);
    if (c < 0) {
        SetLeft(h, Insert(Left(h), source, depth + 1));
    } else if (c > 0) {
        SetRight(h, Insert(Right(h), source, depth + 1));
    } else {
        uint8_t* r = Node(h);
        // The MAC already matches, so only the data is replaced, and the slot keeps its colour and
        // tree links. The upload state comes from the source too, so overwriting an uploaded entry
        // can make it due for upload again.
        PutU32(r + kLatitude, U32(source + kLatitude));
        PutU32(r + kLongitude, U32(source + kLongitude));
        PutU16(r + kAltitude, U16(source + kAltitude));
        r[kUncertainty] = source[kUncertainty];
        r[kState] = static_cast<uint8_t>(source[kState] & kStateMask);
        MoveToFront(h);
        m_modified = 1;
        LbsDebugPrint(kLbsLevelDebug,
                      "Updated record in WLAN Learned DB: idx=%d, idxFirst=%d, idxLast=%d, "
                      "idxRoot=%d, idxFirstFreeRecord=%d",
                      h, m_idxFirst, m_idxLast, m_idxRoot, m_idxFirstFree);
    }
    // The same three steps as in Balance, run at each level on the way up, with the order
    // mattering for the same reason.
    if (IsRed(Right(h)) && !IsRed(Left(h)))
        h = RotateLeft(h);
    if (IsRed(Left(h)) && IsRed(Left(Left(h))))
        h = RotateRight(h);
    if (IsRed(Left(h)) && IsRed(Right(h)))
        FlipColours(h);
    return h;
}

int32_t LbsLearnedWlanDb::Put(const LbsLearnedWlanRef& record) {
    if (record.IsNull() || m_count == 0)
        return kNoSpace;
    // The source may be a slot of this database that the eviction frees.
    uint8_t source[kLbsLearnedWlanRecordSize];
    std::memcpy(source, record.Record(), sizeof(source));
    // A full database makes room by its oldest entry, unless the entry is
    // one it already holds and only overwrites.
    const bool known = Lookup(source + kMac) != 0;
    // Checking for a known MAC avoids dropping the oldest entry when an overwrite needs no free
    // slot.
    if (m_idxFirstFree == 0 && m_idxLast != 0 && !known)
        Delete(Mac(Node(m_idxLast)));
    if (m_idxFirstFree == 0 && !known)
        return kNoSpace;
    // Rotations may have put another node at the top, so the root is taken from the result; it is
    // then made black, since a colour flip can leave it red.
    m_idxRoot = Insert(m_idxRoot, source, 0);
    SetRed(m_idxRoot, false);
    return kOk;
}

// Removes the leftmost entry below h. A node without a left child has no right child either, as a
// lone right child would be a red link leaning right, so an empty subtree can take its place.
uint16_t LbsLearnedWlanDb::DeleteMin(uint16_t h, int32_t depth) {
    if (Left(h) == 0) {
        FreeRecord(h);
        return 0;
    }
    if (depth > kEditDepthLimit)
        return h;
    // Keeps a red node at hand on the way down, so that the slot finally removed is red and the
    // paths stay equal in black nodes.
    if (!IsRed(Left(h)) && !IsRed(Left(Left(h))))
        h = MoveRedLeft(h);
    SetLeft(h, DeleteMin(Left(h), depth + 1));
    return Balance(h);
}

// Expects the MAC to be in the tree, which Delete makes sure of by a lookup. Every level returns
// its new subtree root after rebalancing.
uint16_t LbsLearnedWlanDb::DeleteNode(uint16_t h, const uint8_t mac[6], int32_t depth) {
    if (h == 0 || depth > kEditDepthLimit)
        return h;
    if (Compare(mac, h) < 0) {
        if (!IsRed(Left(h)) && !IsRed(Left(Left(h))))
            h = MoveRedLeft(h);
        SetLeft(h, DeleteNode(Left(h), mac, depth + 1));
        return Balance(h);
    }
    // Leans a red left link to the right so that the descent can take the red along.
    if (IsRed(Left(h)))
        h = RotateRight(h);
    // After the rotation above, a node without a right child is a leaf and can be dropped at once.
    if (Compare(mac, h) == 0 && Right(h) == 0) {
        FreeRecord(h);
        return 0;
    }
    if (!IsRed(Right(h)) && !IsRed(Left(Right(h))))
        h = MoveRedRight(h);
    // Compared afresh because MoveRedRight may have put another node in h.
    if (Compare(mac, h) == 0) {
        // An inner entry cannot simply be cut out, so the next larger MAC, the leftmost entry on
        // the right side, replaces it. That entry changes slots, so a reference to it taken before
        // the delete no longer points at it.
        uint16_t successor = Right(h);
        for (uint32_t steps = 0; Left(successor) != 0 && steps <= m_count; ++steps)
            successor = Left(successor);
        // The successor's entry takes this slot and its place in the use
        // order; its old slot, now holding the deleted entry's use place,
        // is the one freed.
        CopyPayload(Node(h), Node(successor));
        SwapUsePlaces(h, successor);
        SetRight(h, DeleteMin(Right(h), depth + 1));
    } else {
        SetRight(h, DeleteNode(Right(h), mac, depth + 1));
    }
    return Balance(h);
}

int32_t LbsLearnedWlanDb::Delete(const uint8_t mac[6]) {
    if (Lookup(mac) == 0)
        return kFailed;
    // The MAC may lie inside a slot of this database, as when Put evicts the oldest entry, and
    // that slot can be overwritten during the descent.
    uint8_t key[kMacLength];
    std::memcpy(key, mac, kMacLength);
    // A red root gives the descent the red node it needs to pass down when both children are
    // black. It is turned back to black below, which does nothing once the tree is empty.
    if (!IsRed(Left(m_idxRoot)) && !IsRed(Right(m_idxRoot)))
        SetRed(m_idxRoot, true);
    m_idxRoot = DeleteNode(m_idxRoot, key, 0);
    SetRed(m_idxRoot, false);
    m_modified = 1;
    LogState(
        "Removed record from WLAN Learned DB: idxFirst=%d, idxLast=%d, idxRoot=%d, "
        "idxFirstFreeRecord=%d");
    return kOk;
}

// Visits the subtree in MAC order. The previous MAC is passed by reference through the whole walk,
// so each entry is compared with the one before it even across subtrees, and equal MACs fail as
// well.
bool LbsLearnedWlanDb::CheckTree(uint16_t node, int32_t depth, const uint8_t*& previousMac,
                                 uint32_t& nodes) {
    if (node == 0 || node > m_count) {
        LbsDebugPrint(kLbsLevelError, "Corrupted WLAN Learned DB: idx=%d", node);
        return false;
    }
    // Limits the recursion, so links that form a loop or a long chain cannot exhaust the stack.
    if (depth > kDepthBudget) {
        LbsDebugPrint(kLbsLevelError, "Corrupted WLAN Learned DB: BST is not balanced");
        return false;
    }
    if (Left(node) != 0 && !CheckTree(Left(node), depth + 1, previousMac, nodes))
        return false;
    const uint8_t* mac = Mac(Node(node));
    if (previousMac && std::memcmp(previousMac, mac, kMacLength) >= 0) {
        LbsDebugPrint(kLbsLevelError, "Corrupted WLAN Learned DB: nodes are not in right order");
        return false;
    }
    previousMac = mac;
    ++nodes;
    return Right(node) == 0 || CheckTree(Right(node), depth + 1, previousMac, nodes);
}

// Accepts an image only if free list, use order and tree agree with each other and with the slot
// count. The walks are bounded and the indexes they follow are range-checked, so damaged images
// end in a false result rather than an endless loop.
bool LbsLearnedWlanDb::Check() {
    if (m_count > kMaxRecords) {
        LbsDebugPrint(kLbsLevelError,
                      "Corrupted WLAN Learned DB: numNodesInTree=%d, numFreeRecords=%d, "
                      "numRecords=%d",
                      0, 0, static_cast<int32_t>(m_count));
        return false;
    }
    uint32_t freeRecords = 0;
    for (uint16_t i = m_idxFirstFree; i != 0; i = UseNext(i)) {
        if (i > m_count) {
            LbsDebugPrint(kLbsLevelError, "Corrupted WLAN Learned DB: idxFree=%d", i);
            return false;
        }
        // Equal links mark a slot as free; an entry of the use order that strayed into the free
        // list usually fails here.
        if (UsePrev(i) != UseNext(i)) {
            LbsDebugPrint(kLbsLevelError,
                          "Corrupted WLAN Learned DB: idxFree.prevIndex=%d, "
                          "idxFree.nextIndex=%d",
                          UsePrev(i), UseNext(i));
            return false;
        }
        if (++freeRecords > m_count) {
            LbsDebugPrint(kLbsLevelError,
                          "Corrupted WLAN Learned DB: cyclic reference in free records list");
            return false;
        }
    }
    uint32_t treeNodes = 0;
    if (m_idxRoot != 0) {
        if (m_idxFirst == 0 || m_idxLast == 0 || m_idxFirst > m_count || m_idxLast > m_count) {
            LbsDebugPrint(kLbsLevelError, "Corrupted WLAN Learned DB: idxFirst=%d, idxLast=%d",
                          m_idxFirst, m_idxLast);
            return false;
        }
        uint32_t listNodes = 0;
        uint16_t i = m_idxFirst;
        for (;;) {
            if (++listNodes > m_count) {
                LbsDebugPrint(kLbsLevelError,
                              "Corrupted WLAN Learned DB: numNodesInList=%d, numRecords=%d",
                              static_cast<int32_t>(listNodes), static_cast<int32_t>(m_count));
                return false;
            }
            const uint16_t next = UseNext(i);
            if (next == 0)
                break;
            // Each step must be confirmed by the neighbour's back link, which also exposes a list
            // that runs into itself.
            if (next > m_count || UsePrev(next) != i) {
                LbsDebugPrint(kLbsLevelError,
                              "Corrupted WLAN Learned DB: idx=%d, idx.nextIndex.prevIndex=%d", i,
                              UsePrev(next));
                return false;
            }
            i = next;
        }
        // The walk has to end at the slot the header names as last, because eviction starts from
        // there.
        if (i != m_idxLast) {
            LbsDebugPrint(kLbsLevelError, "Corrupted WLAN Learned DB: idx=%d, idx.nextIndex=%d", i,
                          UseNext(i));
            return false;
        }
        const uint8_t* previousMac = nullptr;
        if (!CheckTree(m_idxRoot, 0, previousMac, treeNodes))
            return false;
        // Every entry belongs to both structures, so their counts must be equal.
        if (treeNodes != listNodes) {
            LbsDebugPrint(kLbsLevelError,
                          "Corrupted WLAN Learned DB: numNodesInTree=%d, numNodesInList=%d",
                          static_cast<int32_t>(treeNodes), static_cast<int32_t>(listNodes));
            return false;
        }
    } else if (m_idxFirst != 0 || m_idxLast != 0) {
        LbsDebugPrint(kLbsLevelError,
                      "Corrupted WLAN Learned DB: idxFirst=%d, idxLast=%d, idxRoot=%d", m_idxFirst,
                      m_idxLast, m_idxRoot);
        return false;
    }
    // Each slot is either an entry or free: with 100 slots and 30 entries, the free list must hold
    // 70. A smaller sum means slots that nothing reaches.
    if (treeNodes + freeRecords != m_count) {
        LbsDebugPrint(kLbsLevelError,
                      "Corrupted WLAN Learned DB: numNodesInTree=%d, numFreeRecords=%d, "
                      "numRecords=%d",
                      static_cast<int32_t>(treeNodes), static_cast<int32_t>(freeRecords),
                      static_cast<int32_t>(m_count));
        return false;
    }
    return true;
}

// Moves entries one step between upload states, starting from the least recently used. A negative
// limit means no limit; with a limit of 50, the 50 oldest entries in the expected state change and
// the others wait for a later call.
void LbsLearnedWlanDb::SetUploadState(uint8_t state, int32_t limit) {
    const uint8_t from = state == kStatePrepared ? kStateNew : kStatePrepared;
    int32_t changed = 0;
    uint16_t i = m_idxLast;
    for (uint32_t visited = 0; i != 0 && visited < m_count; ++visited, i = UsePrev(i)) {
        if (limit >= 0 && changed >= limit)
            break;
        uint8_t* r = Node(i);
        if (!r)
            break;
        // Entries in another state are passed over and do not use up the limit.
        if ((r[kState] & kStateMask) != from)
            continue;
        // The state is merged in unmasked, so it must fit the two low bits.
        r[kState] = static_cast<uint8_t>((r[kState] & ~kStateMask) | state);
        m_modified = 1;
        ++changed;
    }
}

uint32_t LbsLearnedWlanDb::UnsentCount() {
    uint32_t unsent = 0;
    uint16_t i = m_idxFirst;
    for (uint32_t visited = 0; i != 0 && visited < m_count; ++visited, i = UseNext(i)) {
        const uint8_t* r = Node(i);
        if (!r)
            break;
        // Prepared entries still count as unsent.
        if ((r[kState] & kStateMask) != kStateUploaded)
            ++unsent;
    }
    return unsent;
}

uint32_t LbsLearnedWlanDb::UsedCount() const {
    uint32_t used = 0;
    uint16_t i = m_idxFirst;
    // Walks the use order because the count member gives slots rather than entries; the bound
    // stops a looping list.
    for (; i != 0 && used < m_count; i = UseNext(i)) ++used;
    return used;
}

// Coordinates arrive in database units and are copied as they are. Links, colour and upload state
// keep the values the record had before the call.
void LbsLearnedWlanDb::FillFromEntry(LbsLearnedWlanRef& ref, const lbs1::WlanRecord& entry) {
    uint8_t* r = ref.Record();
    if (!r)
        return;
    PutI32(r + kLatitude, entry.location.latitude);
    PutI32(r + kLongitude, entry.location.longitude);
    PutU16(r + kAltitude, static_cast<uint16_t>(entry.location.altitude));
    std::memcpy(r + kMac, entry.ap.mac, kMacLength);
    r[kUncertainty] = (entry.location.present & lbs1::Location::kUncertaintyPresent)
                          ? entry.location.uncertainty
                          : kLbsNoUncertainty;
}

void LbsLearnedWlanDb::FillFromApFix(LbsLearnedWlanRef& ref, const LbsWlanApFix& apFix) {
    uint8_t* r = ref.Record();
    if (!r)
        return;
    std::memcpy(r + kMac, apFix.mac, kMacLength);
    PutI32(r + kLatitude, LbsLatitudeToInt(apFix.latitude));
    PutI32(r + kLongitude, LbsLongitudeToInt(apFix.longitude));
    PutU16(r + kAltitude, static_cast<uint16_t>(apFix.altitude));
    r[kUncertainty] = (apFix.flags & LbsWlanApFix::kUncertaintyValid)
                          ? LbsRadiusToUncertaintyCode(apFix.uncertainty)
                          : kLbsNoUncertainty;
    // Clears the upload state bits, so storing this record through Put also resets the state of an
    // entry already known by that MAC.
    r[kState] = static_cast<uint8_t>(r[kState] & ~kStateMask);
}

void LbsLearnedWlanDb::ToApFix(const LbsLearnedWlanRef& ref, LbsWlanApFix& out) {
    out = LbsWlanApFix{};
    const uint8_t* r = ref.Record();
    if (!r)
        return;
    std::memcpy(out.mac, r + kMac, kMacLength);
    out.latitude = LbsIntToLatitude(I32(r + kLatitude));
    out.longitude = LbsIntToLongitude(I32(r + kLongitude));
    out.altitude = I16(r + kAltitude);
    out.flags = LbsWlanApFix::kAltitudeValid;
    if (const auto radius = LbsUncertaintyCodeToRadius(r[kUncertainty])) {
        // Large codes stand for radii above 65535 m and are capped rather than wrapped.
        out.uncertainty = static_cast<uint16_t>(*radius > 0xFFFF ? 0xFFFF : *radius);
        out.flags |= LbsWlanApFix::kUncertaintyValid;
    }
}

void LbsLearnedWlanDb::ToWlanRecord(const LbsLearnedWlanRef& ref, lbs1::WlanRecord& out) {
    out = lbs1::WlanRecord{};
    const uint8_t* r = ref.Record();
    if (!r)
        return;
    out.ap.macBits = lbs1::WlanAp::kMacBits;
    std::memcpy(out.ap.mac, r + kMac, kMacLength);
    // Passes the stored integers on directly, avoiding the rounding that a detour through degrees
    // would bring.
    out.location.latitude = I32(r + kLatitude);
    out.location.longitude = I32(r + kLongitude);
    out.location.altitude = I16(r + kAltitude);
    out.location.present = lbs1::Location::kAltitudePresent;
    // Codes above 127 mean no uncertainty, so the field is left out of the protocol record instead
    // of being sent with such a value.
    if (r[kUncertainty] <= kLbsMaxUncertaintyCode) {
        out.location.uncertainty = r[kUncertainty];
        out.location.present |= lbs1::Location::kUncertaintyPresent;
    }
}
