#include "engine/frame/LxPeCallbacks.h"
#include "engine/requests/LxPosEng.h"

// The self-test writes to the host through the callbacks' string output; a
// position engine without callbacks gives it none.
LxHostServices* LxPosEng::HostServicesOf(LxPeCallbacks* callbacks) {
    return callbacks != nullptr ? callbacks->HostServices() : nullptr;
}
