// The engine's string functions, decimal-to-float conversion and message
// formatter.
//
// The formatter is the engine's own: besides the usual conversions it prints
// PDF strings ("%q", "%("), matrices, points and rectangles ("%M", "%P",
// "%R", pointers to the float records) and code points ("%C"), and "%g"
// prints a float in plain decimal with the shortest digits that read back to
// the same value, never with an exponent. Flags are "+", " " and "0"; width
// and precision may be "*"; "l", "t" and "z" make d, u and x take 64-bit
// arguments. Any other conversion character prints "%" and that character.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "engine/foundation/context.h"

// Copies at most size - 1 bytes and a terminator; gives strlen(src).
size_t gf_strlcpy(char* dst, const char* src, size_t size);
// Appends within size bytes; gives the length it tried to create.
size_t gf_strlcat(char* dst, const char* src, size_t size);

// Decodes one UTF-8 sequence; malformed input gives U+FFFD for one byte.
// Gives the bytes used (1 to 4).
int gf_utf8_decode(int* code, const char* text);
// Encodes a code point into buf (room for 4 bytes); gives the bytes written.
int gf_utf8_encode(char* buf, int code);

// Decimal text to the nearest float. Sets errno to ERANGE on overflow,
// underflow to zero and for "inf"/"infinity".
float gf_strtof(const char* text);
// gf_strtof that never gives an infinity or NaN: an underflow to zero or a NaN
// gives 1.0, and out-of-range values clamp to the largest float.
float gf_atof(const char* text);

// Digits d1..dn (no terminator, at most 9) and exponent k such that the
// value equals d1..dn x 10^k and reads back to x. x must be finite and > 0.
int gf_float_shortest_digits(float x, char* digits, int* exponent);

// Bounded output of the formatter: the byte goes to buffer[count] while count
// is below size, and count grows in any case, ending as the full length.
struct gf_format_bounded {
  char* buffer;
  size_t size;
  size_t count;
};
void gf_format_emit_bounded(gf_context* ctx, void* user, int byte);

// Formats to the output callback one byte at a time. ctx may be null.
void gf_format_string(gf_context* ctx, void* user, void (*emit)(gf_context* ctx, void* user, int byte),
                      const char* fmt, va_list args);
// Always terminated when size > 0; gives the full length of the text.
size_t gf_snprintf(char* buffer, size_t size, const char* fmt, ...);
size_t gf_vsnprintf(char* buffer, size_t size, const char* fmt, va_list args);
// A new gf_malloc'ed string holding the formatted text.
char* gf_asprintf(gf_context* ctx, const char* fmt, ...);
char* gf_vasprintf(gf_context* ctx, const char* fmt, va_list args);
