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

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
// The value gf_strtof gives the text of m (at most nine digits) times
// 10^exp10 (at most 0) with the sign, without a text to read.
float gf_decimal_to_float(uint32_t m, int exp10, bool negative);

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

// A fixed table of names, found by a hash of their text instead of a search
// that compares a dozen strings. name_of(i) gives name i, or null for none;
// where names repeat, the lowest index is found. Built once over static
// names, it is only read afterwards. With count below Slots (a power of 2)
// every name is indexed; a longer list is searched name by name.
using gf_name_of_fn = const char* (*)(int index);

// The FNV-1a hash of a text, for the tables of names.
inline uint32_t gf_text_hash(const char* s) {
  uint32_t h = 2166136261u;
  for (; *s; ++s) h = (h ^ uint8_t(*s)) * 16777619u;
  return h;
}

template <int Slots>
class gf_name_index {
  static_assert(Slots > 0 && (Slots & (Slots - 1)) == 0 && Slots <= 65536);

 public:
  gf_name_index(int count, gf_name_of_fn name_of) : name_of_(name_of), count_(count) {
    slots_.fill(0);
    tags_.fill(0);
    if (count >= Slots) return;
    for (int i = 0; i < count; i++) {
      const char* text = name_of(i);
      if (!text) continue;
      const uint32_t full = gf_text_hash(text);
      for (uint32_t h = full & (Slots - 1);; h = (h + 1) & (Slots - 1)) {
        if (slots_[h] == 0) {
          slots_[h] = uint16_t(i + 1);
          tags_[h] = tag(full);
          break;
        }
        if (tags_[h] == tag(full) && std::strcmp(name_of(slots_[h] - 1), text) == 0) break;
      }
    }
  }

  // The index of the name, or -1.
  int find(const char* text) const {
    if (count_ >= Slots) {
      for (int i = 0; i < count_; i++)
        if (const char* name = name_of_(i); name && std::strcmp(name, text) == 0) return i;
      return -1;
    }
    const uint32_t full = gf_text_hash(text);
    for (uint32_t h = full & (Slots - 1);; h = (h + 1) & (Slots - 1)) {
      if (slots_[h] == 0) return -1;
      if (tags_[h] == tag(full) && std::strcmp(name_of_(slots_[h] - 1), text) == 0) return slots_[h] - 1;
    }
  }

 private:
  // The hash's high bits, kept beside each slot: a name met on the way to
  // another's slot is passed over without comparing the texts.
  static uint16_t tag(uint32_t full) { return uint16_t(full >> 16); }

  gf_name_of_fn name_of_;
  int count_;
  std::array<uint16_t, Slots> slots_;
  std::array<uint16_t, Slots> tags_;
};
