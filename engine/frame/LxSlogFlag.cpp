/*
 * Caches one flag, false until lxslog_UpdateEnabled first runs, so writers test a bool instead of
 * querying three log zones.
 */
#include "engine/frame/LxSlogFlag.h"

#include "engine/frame/LxUtils.h"

namespace {
bool g_slogEnabled = false;
}

bool lxslog_IsEnabled() {
    return g_slogEnabled;
}

bool lxslog_SkipWrite(const LxSlogSink* destination) {
    return destination == nullptr && !g_slogEnabled;
}

void lxslog_UpdateEnabled() {
    g_slogEnabled =
        LxUtils::IsLogEnabled(31) || LxUtils::IsLogEnabled(30) || LxUtils::IsLogEnabled(29);
}
