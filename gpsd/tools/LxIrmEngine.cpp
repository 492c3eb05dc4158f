#include "gpsd/tools/LxIrmEngine.h"

#include <cstdlib>
#include <cstring>

#include "gpsd/tools/LxToolsConfig.h"

namespace lxtools {
namespace {

constexpr const char* kSourceName = "nmea_irm";
constexpr const char* kSeparators = " ,\n\r";
constexpr int kMaxTokens = 32;

LxIrmEngine g_irm;

bool ValidStream(int32_t id) {
    return id != -1 && id != -2;
}

struct Tokens {
    const char* items[kMaxTokens] = {};
    int count = 0;
    const char* At(int i) const { return i < count ? items[i] : nullptr; }
};

int32_t Number(const char* text) {
    return static_cast<int32_t>(strtol(text, nullptr, 0));
}

// Reads the key/value pairs from token `first` on into `spec`; stops at the
// first key without a value.
void ReadPairs(const Tokens& tokens, int first, LxIrmRequestSpec& spec) {
    for (int i = first; i + 1 < tokens.count; i += 2) {
        const char* key = tokens.items[i];
        const int32_t value = Number(tokens.items[i + 1]);
        if (strcmp(key, "period") == 0) {
            spec.periodMs = value;
        } else if (strcmp(key, "acc") == 0) {
            spec.accuracy = value;
        } else if (strcmp(key, "timeout") == 0 || strcmp(key, "PeriodicTimeOutSec") == 0) {
            spec.timeoutSec = value;
        } else if (strcmp(key, "fixcount") == 0) {
            spec.fixCount = value;
        } else if (strcmp(key, "validfix") == 0) {
            spec.validFixes = value;
        } else if (strcmp(key, "duration_sec") == 0) {
            spec.durationSec = value;
        } else if (spec.type == 1 || spec.type == 2) {
            // Neither acc nor timeout: the next token is read as a key.
            i -= 1;
        }
    }
}

}  // namespace

void LxNmeaStreams::Reset(LxToolsCallbacks* callbacks) {
    callbacks_ = callbacks;
    for (LxNmeaStreamSlot& slot : slots_) {
        slot = LxNmeaStreamSlot{};
    }
}

LxNmeaStreamSlot* LxNmeaStreams::Take(const char* name) {
    for (LxNmeaStreamSlot& slot : slots_) {
        if (slot.name[0] == '\0') {
            slot = LxNmeaStreamSlot{};
            if (name != nullptr) {
                strncpy(slot.name, name, kIrmSlotNameChars);
                slot.name[kIrmSlotNameChars] = '\0';
            }
            return &slot;
        }
    }
    LxToolsLog("ERROR: Couldn't create Nmea Stream '%s'", name != nullptr ? name : "");
    return nullptr;
}

LxNmeaStreamSlot* LxNmeaStreams::Find(const char* name) {
    for (LxNmeaStreamSlot& slot : slots_) {
        if (name != nullptr && slot.name[0] != '\0' && strcmp(slot.name, name) == 0) {
            return &slot;
        }
    }
    return nullptr;
}

LxNmeaStreamSlot* LxNmeaStreams::ForRequest(const LxRequest* request) {
    for (LxNmeaStreamSlot& slot : slots_) {
        if (request != nullptr && slot.request == request) {
            return &slot;
        }
    }
    return nullptr;
}

void LxNmeaStreams::OnStart(LxRequest* request, int status) {
    if (status != 0 || request == nullptr) {
        LxToolsLog("ERROR: NmeaReqOnStart(0x%x,%d) fail\n",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(request)), status);
        return;
    }
    LxNmeaStreamSlot* slot = ForRequest(request);
    if (slot == nullptr) {
        LxToolsLog("ERROR: No NMEA stream found\n");
        return;
    }
    slot->stream = callbacks_ != nullptr ? callbacks_->NmeaOpen(slot->name) : -1;
    if (slot->stream == -1) {
        LxToolsLog("ERROR: Request listener could not be created\n");
    }
}

void LxNmeaStreams::OnSentence(LxRequest* request, const char* sentence, int length) {
    LxNmeaStreamSlot* slot = ForRequest(request);
    if (slot != nullptr && ValidStream(slot->stream) && callbacks_ != nullptr) {
        callbacks_->NmeaWrite(slot->stream, sentence, length);
    }
}

void LxNmeaStreams::OnStop(LxRequest* request) {
    LxNmeaStreamSlot* slot = ForRequest(request);
    if (slot == nullptr) {
        return;
    }
    if (slot->stream != -1 && callbacks_ != nullptr) {
        callbacks_->NmeaClose(slot->stream);
    }
    *slot = LxNmeaStreamSlot{};
}

LxIrmEngine& LxIrmEngine::Instance() {
    return g_irm;
}

void LxIrmEngine::Attach(velmora::ILxEngine* engine, ILxIrmRequestMaker* maker) {
    engine_ = engine;
    maker_ = maker;
}

void LxIrmEngine::Init(LxToolsCallbacks& callbacks, LxEngine* /*engine*/) {
    callbacks_ = &callbacks;
    streams_.Reset(&callbacks);
}

int LxIrmEngine::StartRequest(const char* name, const LxIrmRequestSpec& spec) {
    LxNmeaStreamSlot* slot = streams_.Take(name);
    if (slot == nullptr) {
        return 0;
    }
    if (maker_ == nullptr) {
        // No factory linked in: refuse the command rather than stop the daemon.
        *slot = LxNmeaStreamSlot{};
        LxToolsLog("ERROR: IRM: no request factory\n");
        return 0;
    }
    LxRequest* request = maker_->Make(spec);
    if (request == nullptr) {
        *slot = LxNmeaStreamSlot{};
        LxToolsAssert(kSourceName, __LINE__, "ASSERT(pRequest) failed\n");
        return 0;
    }
    slot->request = request;
    if (engine_ != nullptr) {
        engine_->StartRequest(request);
    }
    return 0;
}

int LxIrmEngine::Execute(const char* line, void* /*listener*/) {
    if (line == nullptr) {
        return -1;
    }
    const bool prefixed = strncmp(line, "$plxirm,", 8) == 0;
    LxToolsLog("IRM: [%s] CMD%s\n", line, prefixed ? "" : ".  Expect \"$plxirm\"");
    const size_t length = strlen(line);
    if (length < 9 || length > 255) {
        return -1;
    }
    memcpy(line_, line, length + 1);
    Tokens tokens;
    char* save = nullptr;
    for (char* token = strtok_r(line_, kSeparators, &save);
         token != nullptr && tokens.count < kMaxTokens;
         token = strtok_r(nullptr, kSeparators, &save)) {
        tokens.items[tokens.count++] = token;
    }
    if (tokens.count < 2 || strcmp(tokens.items[0], "$plxirm") != 0) {
        return -1;
    }
    const char* word = tokens.items[1];
    LxIrmRequestSpec spec;
    if (strcmp(word, "req_pos") == 0) {
        LxToolsLog("IRM: IRM_CMD_START_POS_PERIODIC\n");
        spec.type = 0;
        spec.timeoutSec = LxToolsGetConfig().periodicTimeOutSec;
        ReadPairs(tokens, 3, spec);
        LxToolsLog("\tIRM_per\n");
        spec.accuracy = LxToolsRemapAccuracy(LxToolsGetConfig(), spec.accuracy);
        return StartRequest(tokens.At(2), spec);
    }
    if (strcmp(word, "req_pos_single") == 0) {
        LxToolsLog("IRM: IRM_CMD_START_POS_SINGLE\n");
        spec.type = 1;
        spec.accuracy = 50;
        spec.timeoutSec = 30;
        ReadPairs(tokens, 3, spec);
        LxToolsLog("\tIRM:ss(%ds)\n", static_cast<int>(spec.timeoutSec));
        return StartRequest(tokens.At(2), spec);
    }
    if (strcmp(word, "req_meas_single") == 0) {
        LxToolsLog("IRM: IRM_CMD_START_MEAS_SINGLE\n");
        spec.type = 2;
        ReadPairs(tokens, 3, spec);
        LxToolsLog("\tIRM:ssMeas(%ds)\n", static_cast<int>(spec.timeoutSec));
        return StartRequest(tokens.At(2), spec);
    }
    if (strcmp(word, "req_meas") == 0) {
        LxToolsLog("IRM: IRM_CMD_START_MEAS_PERIODIC\n");
        spec.type = 3;
        spec.accuracy = 50;
        ReadPairs(tokens, 3, spec);
        LxToolsLog("\tIRM_perMeas\n");
        return StartRequest(tokens.At(2), spec);
    }
    if (strcmp(word, "stop") == 0) {
        LxToolsLog("IRM: IRM_CMD_STOP\n");
        const char* target = tokens.At(2);
        if (target != nullptr && strcmp(target, "all") == 0) {
            if (engine_ != nullptr) {
                engine_->StopAllRequests(0);
            }
            return 0;
        }
        LxNmeaStreamSlot* slot = streams_.Find(target);
        if (slot == nullptr || slot->request == nullptr) {
            LxToolsLog("IRM: req not found\n");
            return 0;
        }
        if (engine_ != nullptr) {
            engine_->StopRequest(slot->request);
        }
        return 0;
    }
    if (strcmp(word, "pwm") == 0) {
        LxToolsLog("IRM: IRM_PWM\n");
        const char* arg = tokens.At(2);
        if (arg != nullptr && engine_ != nullptr &&
            (strcmp(arg, "on") == 0 || strcmp(arg, "off") == 0)) {
            engine_->EnablePowerSave(strcmp(arg, "on") == 0 ? 1 : 0);
        }
        return 0;
    }
    if (strcmp(word, "clk_unc_change") == 0) {
        LxToolsLog("IRM: IRM_CLOCK_UNC_CHANGE\n");
        if (tokens.At(2) != nullptr && strcmp(tokens.At(2), "unc") == 0 &&
            tokens.At(3) != nullptr) {
            const int32_t unc = Number(tokens.At(3));
            if (unc >= 1 && unc <= 2000 && engine_ != nullptr) {
                struct {
                    int32_t offsetPpb;
                    uint16_t uncertaintyPpb;
                    int32_t source;
                    int32_t ageSec;
                } status{0, static_cast<uint16_t>(unc), 5, 0};
                engine_->RefFreqStatus(&status);
            }
        }
        return 0;
    }
    if (strcmp(word, "flight_mode") == 0) {
        const bool on = tokens.At(2) != nullptr && Number(tokens.At(2)) != 0;
        LxToolsLog("IRM: IRM_FLIGHT_MODE,%d\n", on ? 1 : 0);
        if (engine_ != nullptr) {
            engine_->SetFlightMode(on ? 1 : 0);
        }
        return 0;
    }
    LxToolsLog("IRM: Unknown cmd\n");
    return -1;
}

}  // namespace lxtools
