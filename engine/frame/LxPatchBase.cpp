/*
 * Do-nothing definitions of the root class's destructor and patch hook.
 */
#include "engine/frame/LxPatchBase.h"

LxPatchBase::~LxPatchBase() = default;

void LxPatchBase::CheckPatch(uintptr_t /*function*/) {}
