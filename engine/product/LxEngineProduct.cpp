#include "engine/product/LxEngineProduct.h"

#include <new>

#include "engine/frame/LxEngine.h"
#include "engine/frame/LxSettings.h"
#include "engine/measurement/LxPelsaCtrl.h"
#include "engine/product/LxProductAidingLinks.h"
#include "engine/product/LxProductPpsLinks.h"
#include "engine/replay/LxDebugProxy.h"
#include "engine/requests/LxPeReqSmAiding.h"
#include "engine/requests/LxPosEng.h"
#include "engine/tracking/LxDspTaskFactory.h"

namespace {

LxPosEngPartsFactory g_previous = nullptr;
bool g_installed = false;
// The tasks are built in the search objects' own memory: the factory holds
// no state and serves every search object.
LxDspTaskFactory g_taskFactory;

// The aiding step of the one position engine at a time: remade with every
// position engine the factory serves, in blocks of their own.
alignas(LxProductAidingLinks) unsigned char g_aidingLinksBlock[sizeof(LxProductAidingLinks)];
alignas(LxPeReqSmAiding) unsigned char g_aidingBlock[sizeof(LxPeReqSmAiding)];
LxProductAidingLinks* g_aidingLinks = nullptr;
LxPeReqSmAiding* g_aiding = nullptr;
// The PPS aiding likewise.
alignas(LxProductPpsLinks) unsigned char g_ppsLinksBlock[sizeof(LxProductPpsLinks)];
alignas(LxPePpsAid) unsigned char g_ppsBlock[sizeof(LxPePpsAid)];
LxProductPpsLinks* g_ppsLinks = nullptr;
LxPePpsAid* g_pps = nullptr;

void DestroyPps() {
    if (g_pps != nullptr) {
        g_pps->~LxPePpsAid();
        g_pps = nullptr;
    }
    if (g_ppsLinks != nullptr) {
        g_ppsLinks->~LxProductPpsLinks();
        g_ppsLinks = nullptr;
    }
}

void DestroyAiding() {
    DestroyPps();
    if (g_aiding != nullptr) {
        g_aiding->~LxPeReqSmAiding();
        g_aiding = nullptr;
    }
    if (g_aidingLinks != nullptr) {
        g_aidingLinks->~LxProductAidingLinks();
        g_aidingLinks = nullptr;
    }
}

void DestroyMeasEng() {
    DestroyAiding();
    LxPelsaCtrl::Destroy(nullptr);
}

void Install() {
    if (g_installed) {
        return;
    }
    g_previous = LxPosEng::GetPartsFactory();
    LxPosEng::SetPartsFactory(&LxEngineProduct::BuildParts);
    g_installed = true;
}

void Uninstall() {
    if (!g_installed) {
        return;
    }
    LxPosEng::SetPartsFactory(g_previous);
    g_previous = nullptr;
    g_installed = false;
}

}  // namespace

LxEngine* LxEngineProduct::Create(const LxEngineCreateCallbacks& callbacks) {
    // The recorder takes the factory in place when it is made, so ours must
    // be there first.
    Install();
    LxEngine* engine = LxEngine::Create(
        callbacks.onStart, callbacks.onStop, callbacks.getTimeMs, callbacks.onAsicData,
        callbacks.onNvStgRead, callbacks.onNvStgWrite, callbacks.onXeoFileRead, callbacks.allocate,
        callbacks.release, callbacks.onEEFileRead);
    if (engine == nullptr && LxDebugProxy::Live() == nullptr) {
        Uninstall();
    }
    return engine;
}

void LxEngineProduct::Destroy(LxEngine* engine) {
    if (engine == nullptr || LxDebugProxy::Live() == nullptr ||
        LxDebugProxy::Live()->Engine() != engine) {
        return;
    }
    LxEngine::Destroy(engine);
    Uninstall();
}

void LxEngineProduct::BuildParts(LxPosEng* posEng, uint8_t reload, LxPosEngParts* parts) {
    if (g_previous != nullptr) {
        g_previous(posEng, reload, parts);
    }
    if (parts->measEng != nullptr || posEng == nullptr) {
        return;
    }
    LxPeIf* chipIf = parts->peIf != nullptr ? parts->peIf : posEng;
    const LxSettings* settings = posEng->Settings();
    const uint32_t flags = settings != nullptr ? settings->GetPlatformSpecificFlag() : 0;
    const LxDebugProxy* proxy = LxDebugProxy::Live();
    const uint8_t tolerantReplay = proxy != nullptr && proxy->Tolerant() ? 1 : 0;
    LxPelsaCtrl* ctrl =
        LxPelsaCtrl::Create(posEng->Pump(), chipIf, nullptr, 0, tolerantReplay, flags);
    if (ctrl == nullptr) {
        return;
    }
    ctrl->AcqMgr().SoCont().SetTaskFactory(&g_taskFactory);
    parts->measEng = ctrl;
    // Without the aiding step no signal aiding ever reaches the acquisition
    // manager, and it starts no search.
    if (parts->aiding == nullptr) {
        DestroyAiding();
        g_aidingLinks = new (g_aidingLinksBlock) LxProductAidingLinks(posEng);
        g_aiding = new (g_aidingBlock) LxPeReqSmAiding(posEng->Settings(), g_aidingLinks, ctrl);
        parts->aiding = g_aiding;
    }
    if (parts->pps == nullptr) {
        DestroyPps();
        g_ppsLinks = new (g_ppsLinksBlock) LxProductPpsLinks(posEng);
        g_pps = new (g_ppsBlock) LxPePpsAid(g_ppsLinks, ctrl);
        parts->pps = g_pps;
    }
    parts->destroyMeasEng = &DestroyMeasEng;
}
