/*
 * Wires the NV store to real assistance managers and a fake filter, with a memory buffer standing
 * in for the host's storage. The storage callbacks get no pointer to the run, so they find their
 * buffer through the static Current(), which the constructor sets and the destructor clears. Only
 * one run can therefore be live at a time, and its Store must outlive it.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/assistance/LxNvMem.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeClkCalibrateMgr.h"
#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/assistance/LxPeSvHealthMgr.h"
#include "engine/assistance/LxPeXeoMgr.h"
#include "engine/assistance/tests/AsstDoubles.h"
#include "engine/assistance/tests/BroadcastFixture.h"
#include "engine/frame/LxPeCallbacks.h"

// One engine run over the NV store as the host adapter serves it: a read
// hands the stored bytes over in pieces of a chosen size, a write collects
// the new store. The record owners are wired as the engine wires them.
struct NvStoreRun {
    // What the host's callbacks read from and write to.
    struct Store {
        const uint8_t* bytes = nullptr;
        size_t size = 0;
        // Must be above zero, since OnRead advances by it.
        size_t piece = 128;
        std::string written;
        std::string pending;
    };
    static Store*& Current() {
        static Store* store = nullptr;
        return store;
    }

    // With 300 stored bytes and a piece of 128 the reader gets 128, 128 and 44; an empty store
    // feeds nothing.
    static void OnRead(LxEngine*, LxNvStorageReader* reader) {
        Store& store = *Current();
        for (size_t at = 0; at < store.size; at += store.piece) {
            const size_t n = store.size - at < store.piece ? store.size - at : store.piece;
            reader->FeedBytes(store.bytes + at, static_cast<int32_t>(n));
        }
    }
    // Chunks gather in pending and reach written only at the last phase, so a write that stops
    // halfway leaves the earlier result in place. Bytes passed with the first or last phase are
    // ignored.
    static void OnWrite(LxEngine*, uint32_t phase, const uint8_t* bytes, uint32_t length) {
        Store& store = *Current();
        if (phase == LX_NV_STG_FIRST) {
            store.pending.clear();
        } else if (phase == LX_NV_STG_IN_PROGRESS && bytes != nullptr) {
            store.pending.append(reinterpret_cast<const char*>(bytes), length);
        } else if (phase == LX_NV_STG_LAST) {
            store.written = store.pending;
        }
    }

    NvStoreRun(Store& store, bool timeKnown) {
        Current() = &store;
        if (timeKnown) {
            broadcast::SetTimeAtToe(time);
        }
        // The hub and the NV store below are given the same health, xeo and clk objects, so both
        // work on one state.
        LxPeAsstMgrLinks hubLinks;
        hubLinks.kf = &kf;
        hubLinks.health = &health;
        hubLinks.xeo = &xeo;
        hubLinks.clkCal = &clk;
        hub = std::make_unique<LxPeAsstMgr>(&time, hubLinks);
        LxEngineCreateCallbacks host{};
        host.onNvStgRead = OnRead;
        host.onNvStgWrite = OnWrite;
        callbacks = std::make_unique<LxPeCallbacks>(nullptr, host);
        LxNvMemLinks links;
        links.time = &time;
        links.hub = hub.get();
        links.xeo = &xeo;
        links.clkCal = &clk;
        links.icBias = &icBias;
        links.health = &health;
        links.integrity = &rti;
        links.storage = callbacks.get();
        nv = std::make_unique<LxNvMem>(links);
    }
    ~NvStoreRun() { Current() = nullptr; }
    // The links hold addresses of this object's own members, which a copy would still aim at the
    // original.
    NvStoreRun(const NvStoreRun&) = delete;
    NvStoreRun& operator=(const NvStoreRun&) = delete;

    // Declaration order matters: rti and clk take addresses of members above them, and nv,
    // callbacks and hub are destroyed before the managers they point to.
    LxPeTimeManager time;
    FakeKf kf;
    LxPeSvHealthMgr health{nullptr, 0};
    LxPeRtiRequestor rti{&health, nullptr};
    LxPeXeoMgr xeo;
    LxPeClkCalibrateMgr clk{&time, LxPeClkCalibrateMgr::kFeatureBit};
    GlnsIcBiasMgr icBias;
    std::unique_ptr<LxPeAsstMgr> hub;
    std::unique_ptr<LxPeCallbacks> callbacks;
    std::unique_ptr<LxNvMem> nv;
};
