// A modem's answer as the card-slot daemon reads it: a window of at most
// kAtAnswerSize - 1 bytes, ended by a NUL, and parsed with the patterns and
// the value reads of its card queries, into fields of the card record's size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "slotsvcd/CommPort.h"
#include "slotsvcd/SlotRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char answer[slotsvcd::kAtAnswerSize];
    const size_t length = size < sizeof(answer) - 1 ? size : sizeof(answer) - 1;
    std::memcpy(answer, data, length);
    answer[length] = '\0';
    // The daemon hands the buffer on as text: it ends at the first NUL.
    const std::string_view text(answer);

    slotsvcd::RawCardInfo card;
    int value = 0;
    for (const char* pattern : {"+CFUN:", "^DTOC:"}) {
        slotsvcd::AtAnswerParser parser;
        if (parser.Start(text, pattern)) {
            parser.NextInt(&value);
        }
    }
    {
        slotsvcd::AtAnswerParser parser;
        if (parser.Start(text, "+CPIN:")) {
            parser.NextString(card.pin_puk_state, sizeof(card.pin_puk_state));
        }
    }
    {
        slotsvcd::AtAnswerParser parser;
        if (parser.Start(text, "^DRAP:")) {
            for (uint8_t& number : card.card_answer) {
                if (!parser.NextInt(&value)) {
                    break;
                }
                number = static_cast<uint8_t>(value);
            }
        }
    }
    {
        slotsvcd::AtAnswerParser parser;
        if (parser.Start(text, "^DCID:")) {
            parser.NextString(card.iccid, sizeof(card.iccid));
        }
    }
    char current[25];
    slotsvcd::atParseGetCurstr(answer, current, sizeof(current));
    return 0;
}
