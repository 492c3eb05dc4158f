#include "engine/chip/asic/LxMeChipDefs.h"

#include "engine/frame/LxUtils.h"

void lxme_VLog(uint8_t zone, const char* format, va_list args) {
    if (!LxUtils::IsLogEnabled(zone)) {
        return;
    }
    LxUtils::VLog(LxUtils::Instance(), zone, format, args);
}

void lxme_Log(uint8_t zone, const char* format, ...) {
    va_list args;
    va_start(args, format);
    lxme_VLog(zone, format, args);
    va_end(args);
}

void lxme_Assert(const char* module, int line) {
    LxUtils::Assert(LxUtils::Instance(), module, line);
}
