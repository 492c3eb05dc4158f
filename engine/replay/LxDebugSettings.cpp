/*
 * Stands between the host and the engine's LxSettings so that configuration calls can be recorded
 * and played back. While recording, a setter goes through Setter(), which writes the arguments,
 * applies them to the real settings and writes an empty reply. In a replay the host's setters are
 * refused with a fault, and Replay() reads the arguments from the recording and applies them
 * instead. Both halves share only the record ids and the order and width of the fields, so a
 * change to a setter needs the same change in its case in Replay(). Getters pass straight through
 * without a record.
 */
#include "engine/replay/LxDebugSettings.h"

#include <cstring>

#include "engine/replay/LxDebugProxy.h"
#include "engine/requests/LxEngineImplStd.h"

namespace {

// Includes the terminator, so a replayed text can have at most 255 characters.
constexpr uint32_t kReplayTextBytes = 256;
// The no-chip flag is this engine's own addition to the host's setters.
constexpr uint16_t kIdNoChip = 0x0E1D;
// Passed on as the line of the fault that is reported when the host calls SetNoChip() during a
// replay.
constexpr int kLineNoChip = 434;

uint8_t* Raw(const void* p) {
    return static_cast<uint8_t*>(const_cast<void*>(p));
}

// Null counts as an empty text, and the terminator is not counted, so it is not recorded either.
uint32_t Length(const char* text) {
    return text == nullptr ? 0u : static_cast<uint32_t>(std::strlen(text));
}

}  // namespace

// The stored pointer is used only while it is still the settings object the proxy's engine
// reports; otherwise callers get null and do nothing. The pointers are only compared, so a stale
// real_ is not dereferenced here.
LxSettings* LxDebugSettings::Target() const {
    return real_ != nullptr && real_ == proxy_->Impl().Settings() ? real_ : nullptr;
}

// The gate for the host's setters. In a replay the settings must come from the recording alone, so
// a host call is reported as a fault under the given line and dropped. While recording, a missing
// target drops the call without a fault or a record.
bool LxDebugSettings::Allowed(int line) {
    if (proxy_->Replaying()) {
        proxy_->ReportFault(1, kModule, line);
        return false;
    }
    return Target() != nullptr;
}

// The common path of a recorded setter: fields writes the arguments, apply calls the real
// settings. The id must be the one Replay() handles, and line is used only for the fault in
// Allowed().
template <typename Fields, typename Apply>
void LxDebugSettings::Setter(uint16_t id, int line, Fields fields, Apply apply) {
    if (!Allowed(line)) {
        return;
    }
    LxDebugProxy& p = *proxy_;
    p.BeginRecord(id);
    p.SetMode(LxDebugCodec::kWrite);
    fields(p);
    // The call record is complete before the setting is applied, so records made while applying it
    // fall between the call and its reply.
    p.EndWriteRecord(true);
    // Target() is dereferenced without a test because Allowed() has just found it not null.
    apply(*Target());
    p.BeginReply(id);
    p.EndWriteRecord(true);
}

void LxDebugSettings::SetRfType(uint32_t type) {
    Setter(
        0x0E18, 361, [&](LxDebugProxy& p) { p.E8(type); },
        [&](LxSettings& s) { s.SetRfType(type); });
}
void LxDebugSettings::SetFreqPlan(uint32_t code) {
    Setter(
        0x0E0B, 174, [&](LxDebugProxy& p) { p.E16(code); },
        [&](LxSettings& s) { s.SetFreqPlan(code); });
}
// Recorded in its full width: a gain does not fit the byte of an
// enumeration.
void LxDebugSettings::SetRfGainDb(int32_t db) {
    Setter(
        0x0E16, 333, [&](LxDebugProxy& p) { p.Put(db); },
        [&](LxSettings& s) { s.SetRfGainDb(db); });
}
void LxDebugSettings::SetSignalOffsetDb(double db) {
    Setter(
        0x0E17, 347, [&](LxDebugProxy& p) { p.Put(db); },
        [&](LxSettings& s) { s.SetSignalOffsetDb(db); });
}
void LxDebugSettings::SetOptionA(uint8_t value) {
    Setter(
        0x0E13, 291, [&](LxDebugProxy& p) { p.Put(value); },
        [&](LxSettings& s) { s.SetOptionA(value); });
}
void LxDebugSettings::SetLimitA(uint16_t value) {
    Setter(
        0x0E15, 319, [&](LxDebugProxy& p) { p.Put(value); },
        [&](LxSettings& s) { s.SetLimitA(value); });
}
// The fields go out as mode, a, b, and Replay() has to read them back in that order.
void LxDebugSettings::SetMode3(uint32_t mode, uint8_t a, uint8_t b) {
    Setter(
        0x0E19, 375,
        [&](LxDebugProxy& p) {
            p.E8(mode);
            p.Put(a);
            p.Put(b);
        },
        [&](LxSettings& s) { s.SetMode3(mode, a, b); });
}
void LxDebugSettings::SetLogFacMask(uint32_t mask) {
    // Tested here as well as in Allowed(), because the proxy's mask is changed before Setter()
    // runs: without this, a refused call in a replay would still replace the mask the replay works
    // with.
    if (proxy_->Replaying()) {
        proxy_->ReportFault(1, kModule, 203);
        return;
    }
    // The new mask decides whether this very record is written.
    proxy_->SetFacilityMask(mask);
    Setter(
        0x0E0D, 203, [&](LxDebugProxy& p) { p.Put(mask); },
        [&](LxSettings& s) { s.SetLogFacMask(mask); });
}
void LxDebugSettings::SetLogPriMask(uint32_t mask) {
    if (proxy_->Replaying()) {
        proxy_->ReportFault(1, kModule, 219);
        return;
    }
    // As with the facility mask, the new value has to be in force before the record is written,
    // and the replay test above has to come before both.
    proxy_->SetPriorityMask(mask);
    Setter(
        0x0E0E, 219, [&](LxDebugProxy& p) { p.Put(mask); },
        [&](LxSettings& s) { s.SetLogPriMask(mask); });
}
void LxDebugSettings::SetDynMode(uint32_t mode) {
    Setter(
        0x0E08, 127, [&](LxDebugProxy& p) { p.E8(mode); },
        [&](LxSettings& s) { s.SetDynMode(mode); });
}
void LxDebugSettings::SetFeature(uint32_t index, bool on) {
    Setter(
        0x0E0A, 159,
        [&](LxDebugProxy& p) {
            p.E8(index);
            p.Put(on);
        },
        [&](LxSettings& s) { s.SetFeature(index, on); });
}
void LxDebugSettings::SetName(const char* text) {
    Setter(
        0x0E10, 249,
        [&](LxDebugProxy& p) {
            // A null text is written as length 0 while the real setter still gets the null. The
            // replay cannot tell the two apart and passes an empty string.
            uint32_t n = Length(text);
            // The length serves both as the value to record and as the limit, so the limit never
            // falls below the text being written.
            p.Bytes32(Raw(text), &n, n, LxDebugCodec::kLineLongLength);
        },
        [&](LxSettings& s) { s.SetName(text); });
}
void LxDebugSettings::EnableRandomPick() {
    // No arguments: the record's id alone tells the replay what to call.
    Setter(
        0x0E02, 41, [](LxDebugProxy&) {}, [](LxSettings& s) { s.EnableRandomPick(); });
}
// All four far-start values travel, not only the first three.
void LxDebugSettings::SetFarStart(uint8_t enable, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    Setter(
        0x0E09, 141,
        [&](LxDebugProxy& p) {
            p.Put(enable);
            p.Put(a);
            p.Put(b);
            p.Put(c);
            p.Put(d);
        },
        [&](LxSettings& s) { s.SetFarStart(enable, a, b, c, d); });
}
void LxDebugSettings::SetOptionB(uint32_t value) {
    Setter(
        0x0E12, 277, [&](LxDebugProxy& p) { p.Put(value); },
        [&](LxSettings& s) { s.SetOptionB(value); });
}
void LxDebugSettings::SetAsstFlags(uint32_t flags) {
    Setter(
        0x0E05, 83, [&](LxDebugProxy& p) { p.Put(flags); },
        [&](LxSettings& s) { s.SetAsstFlags(flags); });
}
void LxDebugSettings::SetOptionC(uint8_t value) {
    Setter(
        0x0E07, 113, [&](LxDebugProxy& p) { p.Put(value); },
        [&](LxSettings& s) { s.SetOptionC(value); });
}
void LxDebugSettings::SetExtGlnsBias(const float* table, float common) {
    // A null table has no values to record and the loop below would read through it, so the call
    // goes straight to the settings and leaves no record. The gate still applies, so a replay
    // refuses it like the others.
    if (table == nullptr) {
        if (Allowed(188)) {
            Target()->SetExtGlnsBias(table, common);
        }
        return;
    }
    Setter(
        0x0E0C, 188,
        [&](LxDebugProxy& p) {
            // The number of channels goes before the values, and the replay passes the same
            // constant when it reads it. The table must hold kGlonassChannels floats.
            p.Count(kGlonassChannels);
            for (uint32_t i = 0; i < kGlonassChannels; ++i) {
                p.Put(table[i]);
            }
            p.Put(common);
        },
        [&](LxSettings& s) { s.SetExtGlnsBias(table, common); });
}
// Three bytes, the first one included: it is a value, not a flag.
void LxDebugSettings::SetOptionTriple(uint8_t a, uint8_t b, uint8_t c) {
    Setter(
        0x0E06, 97,
        [&](LxDebugProxy& p) {
            p.Put(a);
            p.Put(b);
            p.Put(c);
        },
        [&](LxSettings& s) { s.SetOptionTriple(a, b, c); });
}
void LxDebugSettings::SetPlatformSpecificFlag(uint32_t flags) {
    Setter(
        0x0E14, 305, [&](LxDebugProxy& p) { p.Put(flags); },
        [&](LxSettings& s) { s.SetPlatformSpecificFlag(flags); });
}
void LxDebugSettings::SetOptionFlag() {
    Setter(
        0x0E01, 28, [](LxDebugProxy&) {}, [](LxSettings& s) { s.SetOptionFlag(); });
}
void LxDebugSettings::SetOptionD(uint32_t value) {
    Setter(
        0x0E1A, 391, [&](LxDebugProxy& p) { p.Put(value); },
        [&](LxSettings& s) { s.SetOptionD(value); });
}
void LxDebugSettings::SetWarmStandbyTimeoutsMs(uint32_t first, uint32_t second) {
    Setter(
        0x0E1B, 405,
        [&](LxDebugProxy& p) {
            p.Put(first);
            p.Put(second);
        },
        [&](LxSettings& s) { s.SetWarmStandbyTimeoutsMs(first, second); });
}
void LxDebugSettings::SetPsfBit12(bool on) {
    Setter(
        0x0E0F, 235, [&](LxDebugProxy& p) { p.Put(on); },
        [&](LxSettings& s) { s.SetPsfBit12(on); });
}
void LxDebugSettings::SetMeParamBlock(const uint8_t* block) {
    // Null goes to the settings without a record, since there are no bytes to copy. Any other
    // block must be kMeParamBlockBytes long, as that many are read from it.
    if (block == nullptr) {
        if (Allowed(263)) {
            Target()->SetMeParamBlock(block);
        }
        return;
    }
    Setter(
        0x0E11, 263, [&](LxDebugProxy& p) { p.Block(Raw(block), kMeParamBlockBytes); },
        [&](LxSettings& s) { s.SetMeParamBlock(block); });
}
void LxDebugSettings::SetMeParamA(uint8_t value) {
    Setter(
        0x0E04, 69, [&](LxDebugProxy& p) { p.Put(value); },
        [&](LxSettings& s) { s.SetMeParamA(value); });
}
// Both 16-bit values in full: the first is a value, not a flag.
void LxDebugSettings::SetMeParamB(uint16_t b, uint16_t c) {
    Setter(
        0x0E03, 54,
        [&](LxDebugProxy& p) {
            p.Put(b);
            p.Put(c);
        },
        [&](LxSettings& s) { s.SetMeParamB(b, c); });
}
// Written out instead of using Setter() because the reply carries a value: the count returned by
// the real settings, which the replay compares with its own. A refused call returns 0.
uint32_t LxDebugSettings::AddDbgParam(const char* name, const char* value) {
    if (!Allowed(420)) {
        return 0;
    }
    LxDebugProxy& p = *proxy_;
    p.BeginRecord(0x0E1C);
    p.SetMode(LxDebugCodec::kWrite);
    uint32_t n = Length(name);
    p.Bytes32(Raw(name), &n, n, LxDebugCodec::kLineLongLength);
    uint32_t v = Length(value);
    p.Bytes32(Raw(value), &v, v, LxDebugCodec::kLineLongLength);
    p.EndWriteRecord(true);
    // Applied only after both texts are recorded, so the call record is already closed when the
    // count for the reply becomes known.
    const uint32_t count = Target()->AddDbgParam(name, value);
    p.BeginReply(0x0E1C);
    p.Put(count);
    p.EndWriteRecord(true);
    return count;
}
void LxDebugSettings::SetNoChip() {
    Setter(
        kIdNoChip, kLineNoChip, [](LxDebugProxy&) {}, [](LxSettings& s) { s.SetNoChip(); });
}

void LxDebugSettings::GetFourValues(uint16_t* out) const {
    // Without a target, out is left untouched, so the caller should fill it beforehand if it reads
    // it regardless.
    if (LxSettings* target = Target()) {
        target->GetFourValues(out);
    }
}
bool LxDebugSettings::GetPsfBit17() const {
    // The getters skip Allowed(), so they also work in a replay and raise no fault there. Without
    // a target they answer false or 0.
    return Target() != nullptr && Target()->GetPsfBit17();
}
uint8_t LxDebugSettings::GetOptionFlag() const {
    return Target() != nullptr ? Target()->GetOptionFlag() : 0;
}
int LxDebugSettings::ToSlog(LxSlogSink* destination, uint32_t version) {
    return Target() != nullptr ? Target()->ToSlog(destination, version) : 0;
}
int LxDebugSettings::FromSlog(SysLogEntry& entry) {
    return Target() != nullptr ? Target()->FromSlog(entry) : 0;
}

// ---- replay

bool LxDebugSettings::Replay(uint16_t id) {
    LxDebugProxy& p = *proxy_;
    // May be null. The cases still read all their fields then, so that the reader stays in step
    // with the recording, and only skip applying them.
    LxSettings* s = Target();
    p.SetMode(LxDebugCodec::kRead);
    // Reads an enumeration written with E8() and widens it to 32 bits; v starts at 0 so that it
    // has a defined value whatever the read does.
    auto e8 = [&] {
        uint32_t v = 0;
        p.SetMode(LxDebugCodec::kRead);
        p.E8(v);
        return v;
    };
    switch (id) {
        case 0x0E18: {
            const uint32_t v = e8();
            if (s != nullptr)
                s->SetRfType(v);
            break;
        }
        case 0x0E0B: {
            uint32_t v = 0;
            p.E16(v);
            // Plans count from 1, so 0 and kFreqPlans + 1 are refused while kFreqPlans itself is
            // accepted. A refused value is not applied, but the reply is still awaited below.
            if (v < 1 || v > LxSettings::kFreqPlans) {
                p.RefuseValue(id);
            } else if (s != nullptr)
                s->SetFreqPlan(v);
            break;
        }
        case 0x0E16: {
            const auto v = p.Get<int32_t>();
            if (s != nullptr)
                s->SetRfGainDb(v);
            break;
        }
        case 0x0E17: {
            const auto v = p.Get<double>();
            if (s != nullptr)
                s->SetSignalOffsetDb(v);
            break;
        }
        case 0x0E13: {
            const auto v = p.Get<uint8_t>();
            if (s != nullptr)
                s->SetOptionA(v);
            break;
        }
        case 0x0E15: {
            const auto v = p.Get<uint16_t>();
            if (s != nullptr)
                s->SetLimitA(v);
            break;
        }
        case 0x0E19: {
            const uint32_t mode = e8();
            const auto a = p.Get<uint8_t>();
            const auto b = p.Get<uint8_t>();
            // Modes 0 to 2 are accepted, and mode 2 also needs two different values: mode 2 with a
            // = 1 and b = 1 is refused, while mode 1 with the same pair is applied.
            if (mode > 2 || (mode == 2 && a == b)) {
                p.RefuseValue(id);
            } else if (s != nullptr)
                s->SetMode3(mode, a, b);
            break;
        }
        case 0x0E0D:
            // The replay runs under the masks its host asked for.
            p.Get<uint32_t>();
            // The recorded mask was read only to move past it; the proxy's current mask is applied
            // in its place.
            if (s != nullptr)
                s->SetLogFacMask(p.FacilityMask());
            break;
        case 0x0E0E:
            // Read and dropped like the facility mask, so that the following reads start at the
            // right place.
            p.Get<uint32_t>();
            if (s != nullptr)
                s->SetLogPriMask(p.PriorityMask());
            break;
        case 0x0E08: {
            const uint32_t v = e8();
            if (s != nullptr)
                s->SetDynMode(v);
            break;
        }
        case 0x0E0A: {
            const uint32_t index = e8();
            const auto on = p.Get<bool>();
            // The index counts from 0, so kFeatureMembers itself is already out of range.
            if (index >= LxSettings::kFeatureMembers) {
                p.RefuseValue(id);
            } else if (s != nullptr)
                s->SetFeature(index, on);
            break;
        }
        case 0x0E10: {
            char name[kReplayTextBytes] = {};
            uint32_t length = 0;
            // The limit is 255 of the 256 bytes. The terminator written at name[length] depends on
            // the length staying within that limit.
            p.Bytes32(reinterpret_cast<uint8_t*>(name), &length, sizeof(name) - 1,
                      LxDebugCodec::kLineLongLength);
            name[length] = '\0';
            if (s != nullptr)
                s->SetName(name);
            break;
        }
        case 0x0E02:
            if (s != nullptr)
                s->EnableRandomPick();
            break;
        case 0x0E09: {
            const auto enable = p.Get<uint8_t>();
            uint32_t v[4];
            // Reads the four values in the order they were recorded, one statement each; as
            // arguments of a single call their order of evaluation would not be fixed.
            for (uint32_t& x : v) {
                x = p.Get<uint32_t>();
            }
            if (s != nullptr)
                s->SetFarStart(enable, v[0], v[1], v[2], v[3]);
            break;
        }
        case 0x0E12: {
            const auto v = p.Get<uint32_t>();
            if (s != nullptr)
                s->SetOptionB(v);
            break;
        }
        case 0x0E05: {
            const auto v = p.Get<uint32_t>();
            if (s != nullptr)
                s->SetAsstFlags(v);
            break;
        }
        case 0x0E07: {
            const auto v = p.Get<uint8_t>();
            if (s != nullptr)
                s->SetOptionC(v);
            break;
        }
        case 0x0E0C: {
            float table[kGlonassChannels] = {};
            p.SetMode(LxDebugCodec::kRead);
            // Takes the channel count that the recorder wrote ahead of the table; leaving it out
            // would shift every float after it.
            p.Count(kGlonassChannels);
            for (float& x : table) {
                x = p.Get<float>();
            }
            const auto common = p.Get<float>();
            if (s != nullptr)
                s->SetExtGlnsBias(table, common);
            break;
        }
        case 0x0E06: {
            const auto a = p.Get<uint8_t>();
            const auto b = p.Get<uint8_t>();
            const auto c = p.Get<uint8_t>();
            if (s != nullptr)
                s->SetOptionTriple(a, b, c);
            break;
        }
        case 0x0E14: {
            const auto v = p.Get<uint32_t>();
            // Both fields are tested in place, without a shift. The signal class may be 0, 1 or 2,
            // and a clock class with all its bits set is refused; the remaining bits are passed on
            // unchecked.
            if ((v & LxSettings::kPsfSignalClassMask) > 2 ||
                (v & LxSettings::kPsfClockClassMask) == LxSettings::kPsfClockClassMask) {
                p.RefuseValue(id);
            } else if (s != nullptr)
                s->SetPlatformSpecificFlag(v);
            break;
        }
        case 0x0E01:
            if (s != nullptr)
                s->SetOptionFlag();
            break;
        case 0x0E1A: {
            const auto v = p.Get<uint32_t>();
            if (s != nullptr)
                s->SetOptionD(v);
            break;
        }
        case 0x0E1B: {
            const auto first = p.Get<uint32_t>();
            const auto second = p.Get<uint32_t>();
            if (s != nullptr)
                s->SetWarmStandbyTimeoutsMs(first, second);
            break;
        }
        case 0x0E0F: {
            const auto on = p.Get<bool>();
            if (s != nullptr)
                s->SetPsfBit12(on);
            break;
        }
        case 0x0E11: {
            uint8_t block[kMeParamBlockBytes] = {};
            p.SetMode(LxDebugCodec::kRead);
            // The block has a fixed size and no length in front, so both sides must use
            // kMeParamBlockBytes.
            p.Block(block, sizeof(block));
            if (s != nullptr)
                s->SetMeParamBlock(block);
            break;
        }
        case 0x0E04: {
            const auto v = p.Get<uint8_t>();
            if (s != nullptr)
                s->SetMeParamA(v);
            break;
        }
        case 0x0E03: {
            const auto b = p.Get<uint16_t>();
            const auto c = p.Get<uint16_t>();
            if (s != nullptr)
                s->SetMeParamB(b, c);
            break;
        }
        case 0x0E1C: {
            char name[kReplayTextBytes] = {};
            char value[kReplayTextBytes] = {};
            uint32_t n = 0;
            uint32_t v = 0;
            // Name and value are both read before anything is applied, each limited to 255 bytes
            // to leave room for its terminator.
            p.Bytes32(reinterpret_cast<uint8_t*>(name), &n, sizeof(name) - 1,
                      LxDebugCodec::kLineLongLength);
            p.SetMode(LxDebugCodec::kRead);
            p.Bytes32(reinterpret_cast<uint8_t*>(value), &v, sizeof(value) - 1,
                      LxDebugCodec::kLineLongLength);
            name[n] = '\0';
            value[v] = '\0';
            uint32_t count = 0;
            // A full table refuses the parameter before it is added: with kDbgParams entries
            // present the count stays as it is, and that count is what gets compared with the
            // reply.
            if (s != nullptr && s->GetDbgParamCount() >= LxSettings::kDbgParams) {
                p.RefuseValue(id);
                count = s->GetDbgParamCount();
            } else if (s != nullptr) {
                count = s->AddDbgParam(name, value);
            }
            // The recorded reply holds the count the host was given, so a replay whose table has
            // grown differently shows up here. Without a target the count compared is 0.
            if (p.AwaitReply(id)) {
                p.Check(count);
            }
            // Returns directly because this reply has been consumed; going on to the shared wait
            // below would look for a second one.
            return true;
        }
        // The case has no fields to read, like the other setters without arguments.
        case kIdNoChip:
            if (s != nullptr)
                s->SetNoChip();
            break;
        default:
            return false;
    }
    // The shared end for setters with an empty reply. The result is not used: the id was handled,
    // so the answer is true whether or not the reply was found.
    p.AwaitReply(id);
    return true;
}
