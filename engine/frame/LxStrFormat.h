#pragma once

#include <cstdarg>
#include <cstdint>

// The engine's own printf-style formatter. It is deliberately not the C
// library's: every platform must produce byte-identical log lines, records and
// sentences. Integers are 32-bit (length modifiers change nothing), exponents
// always have three digits, and an unsupported conversion is written out as an
// error text that ends the output.

// Writes at most room - 1 characters and always terminates inside the room.
// Returns the number of characters written, terminator excluded. A room of 0
// or a null buffer writes nothing and gives 0.
int lxutl_vformat(char* out, uint32_t room, const char* format, va_list args);

// As lxutl_vformat; *cut tells whether the text had to be shortened to fit.
int lxutl_vformatCut(char* out, uint32_t room, const char* format, va_list args, bool* cut);

int lxutl_vsnprintf(char* buffer, uint32_t size, const char* format, va_list args);
int lxutl_snprintf(char* buffer, uint32_t size, const char* format, ...);
// Room of 65535: only for buffers known to hold the worst-case text.
int lxutl_sprintf(char* buffer, const char* format, ...);
