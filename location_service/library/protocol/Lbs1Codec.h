#pragma once

#include <cstdint>

#include "location_service/library/protocol/Lbs1Context.h"
#include "location_service/library/protocol/Lbs1Records.h"

// The LBS1 frame: the unaligned PER encoding of one LbsPdu whose bytes from
// the sixth on are enciphered under the message key. The codec keeps no
// state; the context holds the key, the heap and the errors.
class Lbs1Codec {
  public:
    static constexpr uint32_t kHeaderBytes = 5;
    static constexpr uint8_t kMajorVersion = 2;
    static constexpr uint8_t kMinorVersion = 1;
    static constexpr uint8_t kMicroVersion = 0;

    virtual ~Lbs1Codec() = default;

    // Encodes pdu into buffer (zero-filled by the caller); the frame length,
    // or -1. The length field is always the true one, and streamed lists are
    // left empty afterwards.
    virtual int32_t Encode(Lbs1Context& context, lbs1::LbsPdu& pdu, uint8_t* buffer,
                           uint32_t capacity);
    // Deciphers buffer in place and decodes its first length bytes into pdu:
    // 1 when decoded, 0 when not. The frame's own length field is not
    // trusted: nothing beyond length is read.
    virtual int32_t Decode(Lbs1Context& context, uint8_t* buffer, int32_t length,
                           lbs1::LbsPdu& pdu);
    // Gives back what a decode took from the context's heap.
    virtual void Release(Lbs1Context& context, lbs1::LbsPdu& pdu);
};

// The text of an ErrorCode value; "_UNKNOWN_" for values beyond the root.
const char* Lbs1ErrorCodeText(uint32_t value);

// Deciphers or enciphers the body of a frame of length bytes in place.
void Lbs1CipherBody(uint8_t* frame, uint32_t length, const LbsDbKey& key, bool encipher);
