/*
 * Routes log lines and assertion texts to a callbacks object, either the one held in a global
 * pointer or one the caller names. The variadic functions only wrap their arguments in a va_list
 * and forward it.
 */
#include "gpsd/tools/LxToolsCallbacks.h"

#include <cstdio>

namespace lxtools {
namespace {

// Not owned: the object must outlive its registration or be replaced by null first.
LxToolsCallbacks* g_log_target = nullptr;

}  // namespace

void LxToolsCallbacks::AssertAt(const char* file, int line, const char* text) {
    // snprintf cuts longer texts to 499 characters plus the terminator.
    char message[kAssertTextSize];
    snprintf(message, sizeof(message), "%s:%d %s", file, line, text);
    Assert(message);
}

void LxToolsSetLogTarget(LxToolsCallbacks* callbacks) {
    g_log_target = callbacks;
}

LxToolsCallbacks* LxToolsGetLogTarget() {
    return g_log_target;
}

void LxToolsLogV(const char* format, va_list args) {
    if (g_log_target != nullptr) {
        g_log_target->Log(format, args);
    }
}

void LxToolsLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LxToolsLogV(format, args);
    va_end(args);
}

void LxToolsAssert(const char* file, int line, const char* text) {
    if (g_log_target == nullptr) {
        // Without a target the failure is dropped and the caller simply continues.
        return;
    }
    char message[LxToolsCallbacks::kAssertTextSize];
    snprintf(message, sizeof(message), "LxTools %s:%d %s\n", file, line, text);
    g_log_target->Assert(message);
}

void LxToolsLogTo(LxToolsCallbacks& callbacks, const char* format, ...) {
    va_list args;
    va_start(args, format);
    callbacks.Log(format, args);
    va_end(args);
}

}  // namespace lxtools
