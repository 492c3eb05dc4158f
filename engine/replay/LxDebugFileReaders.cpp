/*
 * Wraps three data readers (NV store, long-term orbits, extended ephemeris) so that their calls
 * are logged and can be replayed. Recording writes the call, forwards it to real_ if there is one,
 * and writes the reply. Replay does the reverse for a given id: it reads the fields in the order
 * they were written, makes the same call on real_ and then waits for the recorded reply. The proxy
 * is shared by both directions, so each path sets the codec mode before moving its data.
 */
#include "engine/replay/LxDebugFileReaders.h"

#include "engine/replay/LxDebugProxy.h"

namespace {

// Writes the call, forwards it, writes the (empty) reply.
template <typename Fields, typename Forward>
void Recorded(LxDebugProxy& p, uint16_t id, Fields fields, Forward forward) {
    p.BeginRecord(id);
    p.SetMode(LxDebugCodec::kWrite);
    // The lambdas reach the proxy through their capture, so they take no argument. Their line is
    // flushed before forward() runs, which keeps records written meanwhile behind the call.
    fields();
    p.EndWriteRecord(true);
    forward();
    p.BeginReply(id);
    p.EndWriteRecord(true);
}

}  // namespace

// ---- NV store

void LxDebugNvStorageReader::SetDataToIgnore(uint32_t bits, bool clear) {
    Recorded(
        *proxy_, 0x0A07,
        [&] {
            proxy_->Put(bits);
            proxy_->Put(clear);
        },
        [&] {
            // A missing real reader drops only the forwarding; the call and its reply are logged
            // all the same.
            if (real_ != nullptr) {
                real_->SetDataToIgnore(bits, clear);
            }
        });
}

void LxDebugNvStorageReader::SetRtcError(uint32_t ms) {
    Recorded(
        *proxy_, 0x0A02, [&] { proxy_->Put(ms); },
        [&] {
            if (real_ != nullptr) {
                real_->SetRtcError(ms);
            }
        });
}

void LxDebugNvStorageReader::AlterOscValues(int32_t value, uint32_t ageSec) {
    Recorded(
        *proxy_, 0x0A03,
        [&] {
            proxy_->Put(value);
            proxy_->Put(ageSec);
        },
        [&] {
            if (real_ != nullptr) {
                real_->AlterOscValues(value, ageSec);
            }
        });
}

void LxDebugNvStorageReader::SetForcedOscUnc(uint32_t uncertainty) {
    Recorded(
        *proxy_, 0x0A05, [&] { proxy_->Put(uncertainty); },
        [&] {
            if (real_ != nullptr) {
                real_->SetForcedOscUnc(uncertainty);
            }
        });
}

void LxDebugNvStorageReader::SetPosError(uint8_t flag) {
    Recorded(
        *proxy_, 0x0A01, [&] { proxy_->Put(flag); },
        [&] {
            if (real_ != nullptr) {
                real_->SetPosError(flag);
            }
        });
}

void LxDebugNvStorageReader::SetPosAgeSec(uint32_t seconds) {
    Recorded(
        *proxy_, 0x0A04, [&] { proxy_->Put(seconds); },
        [&] {
            if (real_ != nullptr) {
                real_->SetPosAgeSec(seconds);
            }
        });
}

void LxDebugNvStorageReader::FeedBytes(const uint8_t* bytes, int32_t count) {
    if (bytes == nullptr) {
        proxy_->ReportFault(1, kModule, kLineNull);
        return;
    }
    // A negative count is logged as an empty block, so -1 gives length 0, while the real reader
    // still receives the count as the caller gave it.
    const uint32_t length = count < 0 ? 0u : static_cast<uint32_t>(count);
    Recorded(
        *proxy_, 0x0A06,
        [&] {
            uint32_t n = length;
            proxy_->Bytes32(const_cast<uint8_t*>(bytes), &n, length, LxDebugCodec::kLineLongLength);
        },
        [&] {
            if (real_ != nullptr) {
                real_->FeedBytes(bytes, count);
            }
        });
}

// Expects the header to be taken already and starts straight with the fields. Returns false for an
// id that is not one of the NV store's.
bool LxDebugNvStorageReader::Replay(uint16_t id) {
    LxDebugProxy& p = *proxy_;
    p.SetMode(LxDebugCodec::kRead);
    switch (id) {
        case 0x0A07: {
            // Each field is read in its own statement. As arguments of one call they could be read
            // in either order, because C++ does not fix the order of evaluation.
            const auto bits = p.Get<uint32_t>();
            const auto clear = p.Get<bool>();
            if (real_ != nullptr) {
                real_->SetDataToIgnore(bits, clear);
            }
            break;
        }
        case 0x0A02: {
            const auto ms = p.Get<uint32_t>();
            if (real_ != nullptr) {
                real_->SetRtcError(ms);
            }
            break;
        }
        case 0x0A03: {
            const auto value = p.Get<int32_t>();
            const auto age = p.Get<uint32_t>();
            if (real_ != nullptr) {
                real_->AlterOscValues(value, age);
            }
            break;
        }
        case 0x0A05: {
            const auto uncertainty = p.Get<uint32_t>();
            if (real_ != nullptr) {
                real_->SetForcedOscUnc(uncertainty);
            }
            break;
        }
        case 0x0A01: {
            const auto flag = p.Get<uint8_t>();
            if (real_ != nullptr) {
                real_->SetPosError(flag);
            }
            break;
        }
        case 0x0A04: {
            const auto seconds = p.Get<uint32_t>();
            if (real_ != nullptr) {
                real_->SetPosAgeSec(seconds);
            }
            break;
        }
        case 0x0A06: {
            uint8_t line[kReplayLineBytes];
            uint32_t length = 0;
            // The buffer's size is passed as the limit for the recorded block, and length receives
            // the number of bytes.
            p.Bytes32(line, &length, sizeof(line), LxDebugCodec::kLineShortLength);
            if (real_ != nullptr) {
                real_->FeedBytes(line, static_cast<int32_t>(length));
            }
            break;
        }
        default:
            // Returns before AwaitReply, so no reply is waited for on behalf of an unknown id.
            return false;
    }
    // Shared by the handled cases. Their replies carry no fields, so there is nothing to compare.
    p.AwaitReply(id);
    return true;
}

// ---- long-term orbits

void LxDebugXeoFileReader::FeedBytes(const uint8_t* bytes, uint32_t length) {
    if (bytes == nullptr) {
        proxy_->ReportFault(1, kModule, kLineNull);
        return;
    }
    Recorded(
        *proxy_, 0x0801,
        [&] {
            uint32_t n = length;
            proxy_->Bytes32(const_cast<uint8_t*>(bytes), &n, length, LxDebugCodec::kLineLongLength);
        },
        [&] {
            if (real_ != nullptr) {
                real_->FeedBytes(bytes, length);
            }
        });
}

bool LxDebugXeoFileReader::Replay(uint16_t id) {
    // Checked before the mode is touched, so a foreign id leaves the codec as it was.
    if (id != 0x0801) {
        return false;
    }
    LxDebugProxy& p = *proxy_;
    uint32_t length = 0;
    p.SetMode(LxDebugCodec::kRead);
    // Reads into a member instead of a local; its contents are overwritten by the next replayed
    // block.
    p.Bytes32(buffer_, &length, sizeof(buffer_), LxDebugCodec::kLineBlockLength);
    if (real_ != nullptr) {
        real_->FeedBytes(buffer_, length);
    }
    p.AwaitReply(id);
    return true;
}

// ---- extended ephemeris

int32_t LxDebugEeFileReader::FeedBytes(const uint8_t* bytes, uint32_t length, uint32_t* value) {
    // Both pointers are required because *value is read before the call and again after it. A
    // refusal returns -1, the same result as having no real reader.
    if (bytes == nullptr || value == nullptr) {
        proxy_->ReportFault(1, kModule, kLineNull);
        return -1;
    }
    LxDebugProxy& p = *proxy_;
    p.BeginRecord(0x0403);
    p.SetMode(LxDebugCodec::kWrite);
    uint32_t n = length;
    p.Bytes32(const_cast<uint8_t*>(bytes), &n, length, LxDebugCodec::kLineLongLength);
    // *value is input and output: this is the value going in, and the reply logs it again as the
    // real reader left it.
    p.Put(*value);
    p.EndWriteRecord(true);
    const int32_t result = real_ != nullptr ? real_->FeedBytes(bytes, length, value) : -1;
    p.BeginReply(0x0403);
    p.Put(result);
    p.Put(*value);
    p.EndWriteRecord(true);
    return result;
}

void LxDebugEeFileReader::SetFlag(bool on) {
    Recorded(
        *proxy_, 0x0402, [&] { proxy_->Put(on); },
        [&] {
            if (real_ != nullptr) {
                real_->SetFlag(on);
            }
        });
}

bool LxDebugEeFileReader::GetFlag() {
    LxDebugProxy& p = *proxy_;
    p.BeginRecord(0x0401);
    p.EndWriteRecord(true);
    // Without a real reader the flag reads as false, and that is what the reply logs.
    const bool result = real_ != nullptr && real_->GetFlag();
    p.BeginReply(0x0401);
    p.Put(result);
    p.EndWriteRecord(true);
    return result;
}

bool LxDebugEeFileReader::Replay(uint16_t id) {
    LxDebugProxy& p = *proxy_;
    p.SetMode(LxDebugCodec::kRead);
    switch (id) {
        case 0x0403: {
            uint8_t data[kReplayBytes];
            uint32_t length = 0;
            p.Bytes32(data, &length, sizeof(data), LxDebugCodec::kLineBlockLength);
            uint32_t value = p.Get<uint32_t>();
            // value is a local that the reader may change in place, just as the caller's variable
            // was when recording.
            const int32_t result = real_ != nullptr ? real_->FeedBytes(data, length, &value) : -1;
            // The checks run only if the reply was found, and in the order FeedBytes put the
            // fields: result first, then value.
            if (p.AwaitReply(id)) {
                p.Check(result);
                p.Check(value);
            }
            return true;
        }
        case 0x0402: {
            const bool on = p.Get<bool>();
            if (real_ != nullptr) {
                real_->SetFlag(on);
            }
            p.AwaitReply(id);
            return true;
        }
        case 0x0401: {
            // The call record has no fields, so nothing is read before asking the real reader.
            const bool result = real_ != nullptr && real_->GetFlag();
            if (p.AwaitReply(id)) {
                p.Check(result);
            }
            return true;
        }
        default:
            return false;
    }
}
