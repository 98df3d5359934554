/*
 * Copies and joins bounded C strings, converts between UTF-8 and code points, and formats text
 * with a printf-like language of its own. The formatter walks the format once and sends its output
 * through a small writer, which either calls the caller's emit callback or stores straight into a
 * bounded record. That record keeps counting after its buffer is full, so the printf-style
 * wrappers at the end learn the full length from it. The allocating wrapper uses this to run the
 * formatter twice, first to measure and then to write.
 */
#include "engine/foundation/string_util.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/foundation/memory.h"

// Returns the full length of src, whatever was copied, so a result of size or more means the text
// was cut. With size 0 nothing is written, not even the terminator.
size_t gf_strlcpy(char* dst, const char* src, size_t size) {
  const size_t n = std::strlen(src);
  if (size) {
    const size_t c = n < size - 1 ? n : size - 1;
    std::memcpy(dst, src, c);
    dst[c] = 0;
  }
  return n;
}

// The result is the length the joined text would need. With "abc" in 8 bytes and "defghij"
// appended, d is 3, four characters fit before the terminator, and 10 is returned.
size_t gf_strlcat(char* dst, const char* src, size_t size) {
  const size_t d = strnlen(dst, size);
  // No terminator lies within size bytes, so there is no end to append at, and dst stays as it is.
  if (d == size) return size + std::strlen(src);
  return d + gf_strlcpy(dst + d, src, size - d);
}

// Returns the bytes consumed, 1 even for the terminator, so the caller must test for the end
// itself. E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC and 3. A malformed sequence gives 0xFFFD
// and consumes one byte, so decoding resumes at the very next one.
int gf_utf8_decode(int* code, const char* text) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  const unsigned a = s[0];
  auto cont = [&](int i) { return (s[i] & 0xC0) == 0x80; };
  if (a < 0x80) {
    *code = static_cast<int>(a);
    return 1;
  }
  // Each continuation is checked before the next byte is read, so a short
  // sequence at the terminator never reads past it.
  if (a >= 0xF0 && a <= 0xF7 && cont(1) && cont(2) && cont(3)) {
    const int c = ((a & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    // A value that a shorter sequence could hold is refused here and in the two branches below; C0
    // 80, for example, decodes to 0 and ends as 0xFFFD.
    if (c > 0xFFFF) {
      *code = c;
      return 4;
    }
  } else if (a >= 0xE0 && a <= 0xEF && cont(1) && cont(2)) {
    const int c = ((a & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    if (c >= 0x800) {
      *code = c;
      return 3;
    }
  } else if (a >= 0xC0 && a <= 0xDF && cont(1)) {
    const int c = ((a & 0x1F) << 6) | (s[1] & 0x3F);
    if (c >= 0x80) {
      *code = c;
      return 2;
    }
  }
  *code = 0xFFFD;
  return 1;
}

// Writes up to 4 bytes and no terminator; the caller has to use the returned count.
int gf_utf8_encode(char* buf, int code) {
  unsigned c = static_cast<unsigned>(code);
  unsigned char* b = reinterpret_cast<unsigned char*>(buf);
  if (c < 0x80) {
    b[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    b[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    b[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  // A negative code became a huge value in the unsigned cast, so it is replaced here too. The
  // replacement then takes the three-byte path.
  if (c > 0x10FFFF) c = 0xFFFD;
  if (c > 0xFFFF) {
    b[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    b[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    b[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
  }
  b[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
  b[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
  b[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 3;
}

// The count rises even when the byte is dropped, so it ends as the length of the whole text. The
// size leaves out the terminator, which the caller places.
void gf_format_emit_bounded(gf_context*, void* user, int byte) {
  gf_format_bounded* b = static_cast<gf_format_bounded*>(user);
  if (b->count < b->size) b->buffer[b->count] = static_cast<char>(byte);
  b->count++;
}

namespace {

using emit_fn = void (*)(gf_context*, void*, int);

// The initializer of bounded reads user and emit, so those two must stay declared before it. Both
// routes have to give the same bytes and the same count.
struct out {
  gf_context* ctx;
  void* user;
  emit_fn emit;
  // The bounded record written in place, as gf_format_emit_bounded would:
  // messages are formatted a byte at a time, and most go to one.
  gf_format_bounded* bounded = emit == gf_format_emit_bounded ? static_cast<gf_format_bounded*>(user) : nullptr;
  void put(int c) const {
    if (bounded) {
      if (bounded->count < bounded->size) bounded->buffer[bounded->count] = static_cast<char>(c & 0xFF);
      bounded->count++;
    } else {
      emit(ctx, user, c & 0xFF);
    }
  }
  void put(const char* s, size_t n) const {
    if (bounded) {
      // The outer test keeps size - count from wrapping around once the count has passed the size.
      // Only the part that fits is copied, while the count grows by all of n.
      if (bounded->count < bounded->size) std::memcpy(bounded->buffer + bounded->count, s, std::min(n, bounded->size - bounded->count));
      bounded->count += n;
      return;
    }
    for (size_t i = 0; i < n; i++) put(static_cast<unsigned char>(s[i]));
  }
  void put(const char* s) const { put(s, std::strlen(s)); }
  void repeat(int c, int n) const {
    for (int i = 0; i < n; i++) put(c);
  }
};

// Digits of v in the base, the sign, and the padding, padding first.
void put_integer(const out& o, uint64_t v, bool negative, bool plus, int base, int width, char fill) {
  // The digits from the last, written from the end of the area; the
  // decimal case divides by a constant.
  char digits[24];
  // 24 characters are enough for a 64-bit value: at most 20 digits in decimal and 16 in
  // hexadecimal.
  char* const end = digits + sizeof digits;
  char* first = end;
  if (base == 10) {
    // The test comes after the body so that zero still yields one digit.
    do {
      *--first = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
  } else {
    do {
      *--first = "0123456789abcdef"[v % base];
      v /= base;
    } while (v);
  }
  const int n = static_cast<int>(end - first);
  const char sign = negative ? '-' : plus ? '+' : 0;
  const int sign_len = sign ? 1 : 0;
  int zeros = 0;
  // Zero padding goes between the sign and the digits, other padding before the sign. For -42 in
  // width 6, n is 2 and the sign takes 1, so three zeros give "-00042"; with a space fill it is "
  // -42".
  if (fill == '0' && n + sign_len < width) zeros = width - n - sign_len;
  const int used = n + zeros + sign_len;
  if (used < width) o.repeat(fill, width - used);
  if (sign) o.put(sign);
  o.repeat('0', zeros);
  o.put(first, static_cast<size_t>(n));
}

// Writes the shortest digits in plain notation, never with an exponent. NaN becomes 0 and an
// infinity is clamped to the largest finite float, so the output is always a number.
void put_float(const out& o, float f) {
  const uint32_t bits = [&] {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
  }();
  if (f != f) {
    o.put('0');
    return;
  }
  if (bits & 0x80000000u) o.put('-');
  f = (bits & 0x80000000u) ? -f : f;
  if (f > std::numeric_limits<float>::max()) f = std::numeric_limits<float>::max();
  if (f == 0) {
    o.put('0');
    return;
  }
  char digits[16];
  int k;
  const int n = gf_float_shortest_digits(f, digits, &k);
  // p is the number of digits before the decimal point. Digits "125" with k = -2 give p = 1 and
  // "1.25"; k = -5 gives p = -2 and ".00125"; k = 2 gives p = 5 and "12500".
  const int p = n + k;
  if (p > 0) {
    if (p >= n) {
      o.put(digits, n);
      o.repeat('0', p - n);
    } else {
      o.put(digits, p);
      o.put('.');
      o.put(digits + p, n - p);
    }
  } else {
    o.put('.');
    o.repeat('0', -p);
    o.put(digits, n);
  }
}

void put_floats(const out& o, const float* v, int n) {
  for (int i = 0; i < n; i++) {
    if (i) o.put(' ');
    put_float(o, v[i]);
  }
}

void put_quoted(const out& o, const char* s, char open, char close) {
  o.put(open);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; p++) {
    const unsigned char c = *p;
    switch (c) {
      case '\b': o.put("\\b"); break;
      case '\t': o.put("\\t"); break;
      case '\n': o.put("\\n"); break;
      case '\f': o.put("\\f"); break;
      case '\r': o.put("\\r"); break;
      case '\\': o.put("\\\\"); break;
      default:
        // Other control bytes become three octal digits, so a digit that follows cannot be taken
        // as part of the escape: 27 is written as \033. Bytes from 128 up pass through unchanged
        // because c is unsigned.
        if (c < 32) {
          o.put('\\');
          o.put('0' + (c >> 6));
          o.put('0' + ((c >> 3) & 7));
          o.put('0' + (c & 7));
        } else {
          if (c == open || c == close) o.put('\\');
          o.put(c);
        }
    }
  }
  o.put(close);
}

// "%e" and "%f" through the runtime. The text of a huge value or width does
// not fit a small fixed buffer ("%f" of 1e300 has over 300 digits), so a
// longer text is formatted again into a scratch block of its own size. The
// block comes from the runtime heap: the formatter may run with lock 0 held
// or with no context at all, where the engine allocator cannot be used.
void put_runtime_float(const out& o, char conv, int width, int precision, double v) {
  // The stars let the runtime take width and precision as arguments, so only the conversion letter
  // varies.
  const char fmt[] = {'%', '*', '.', '*', conv, 0};
  char small[100];
  const int n = std::snprintf(small, sizeof small, fmt, width, precision, v);
  if (n < 0) return;
  // n leaves out the terminator, so a text of exactly 100 characters already needs the larger
  // block.
  if (static_cast<size_t>(n) < sizeof small) {
    o.put(small, n);
    return;
  }
  char* big = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  // Without the block, the first 99 characters are still written rather than nothing.
  if (!big) {
    o.put(small, sizeof small - 1);
    return;
  }
  std::snprintf(big, static_cast<size_t>(n) + 1, fmt, width, precision, v);
  o.put(big, n);
  std::free(big);
}

}  // namespace

void gf_format_string(gf_context* ctx, void* user, emit_fn emit, const char* fmt, va_list args) {
  const out o{ctx, user, emit};
  va_list ap;
  // Arguments are read from a copy, which is ended here; ending args remains the caller's task.
  va_copy(ap, args);
  while (*fmt) {
    if (*fmt != '%') {
      // Literal text up to the next percent sign goes out in one call, which the bounded writer
      // turns into a single copy.
      const size_t run = std::strcspn(fmt, "%");
      o.put(fmt, run);
      fmt += run;
      continue;
    }
    fmt++;
    bool plus = false, space = false;
    char fill = ' ';
    // A space flag beats a zero flag in either order: after a space the zero is ignored, and a
    // later space resets the fill.
    for (;; fmt++) {
      if (*fmt == '+') {
        plus = true;
      } else if (*fmt == ' ') {
        space = true;
        fill = ' ';
      } else if (*fmt == '0') {
        if (!space) fill = '0';
      } else {
        break;
      }
    }
    int width = 0;
    if (*fmt == '*') {
      width = va_arg(ap, int);
      fmt++;
    } else {
      while (*fmt >= '0' && *fmt <= '9') width = width * 10 + (*fmt++ - '0');
    }
    int precision = 6;
    if (*fmt == '.') {
      fmt++;
      if (*fmt == '*') {
        precision = va_arg(ap, int);
        fmt++;
      } else {
        precision = 0;
        while (*fmt >= '0' && *fmt <= '9') precision = precision * 10 + (*fmt++ - '0');
      }
    }
    bool wide = false;
    // Any of these letters, even repeated, makes d, u and x read a 64-bit argument, so the value
    // passed must have that width.
    while (*fmt == 'l' || *fmt == 't' || *fmt == 'z') {
      wide = true;
      fmt++;
    }
    // A format that ends inside a conversion stops here, and the unfinished part prints nothing.
    if (!*fmt) break;
    switch (const char conv = *fmt++) {
      case '%':
        o.put('%');
        break;
      case 'c':
        o.put(va_arg(ap, int));
        break;
      case 'C': {
        char utf[4];
        o.put(utf, gf_utf8_encode(utf, va_arg(ap, int)));
        break;
      }
      case 'd': {
        const int64_t v = wide ? va_arg(ap, int64_t) : va_arg(ap, int);
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude of
        // 2^63 has no signed counterpart.
        const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        put_integer(o, mag, v < 0, plus, 10, width, fill);
        break;
      }
      case 'u':
      case 'x': {
        const uint64_t v = wide ? va_arg(ap, uint64_t) : va_arg(ap, unsigned);
        put_integer(o, v, false, false, conv == 'u' ? 10 : 16, width, fill);
        break;
      }
      case 'p':
        o.put("0x");
        put_integer(o, reinterpret_cast<uintptr_t>(va_arg(ap, void*)), false, false, 16, 16, fill);
        break;
      case 'e':
      case 'f':
        put_runtime_float(o, conv, width, precision, va_arg(ap, double));
        break;
      case 'g':
        put_float(o, static_cast<float>(va_arg(ap, double)));
        break;
      case 's': {
        const char* s = va_arg(ap, const char*);
        o.put(s ? s : "(null)");
        break;
      }
      case 'q':
        put_quoted(o, va_arg(ap, const char*), '"', '"');
        break;
      case '(':
        put_quoted(o, va_arg(ap, const char*), '(', ')');
        break;
      case 'M':
        put_floats(o, va_arg(ap, const float*), 6);
        break;
      case 'P':
        put_floats(o, va_arg(ap, const float*), 2);
        break;
      case 'R':
        put_floats(o, va_arg(ap, const float*), 4);
        break;
      default:
        // An unknown letter is echoed after its percent sign and takes no argument of its own.
        o.put('%');
        o.put(static_cast<unsigned char>(conv));
    }
  }
  va_end(ap);
}

size_t gf_vsnprintf(char* buffer, size_t size, const char* fmt, va_list args) {
  // One byte is held back for the terminator. With size 0 the buffer is never touched and may be
  // null, which makes the call a pure measurement.
  gf_format_bounded b{buffer, size ? size - 1 : 0, 0};
  gf_format_string(nullptr, &b, gf_format_emit_bounded, fmt, args);
  if (size) buffer[b.count < size - 1 ? b.count : size - 1] = 0;
  return b.count;
}

size_t gf_snprintf(char* buffer, size_t size, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const size_t n = gf_vsnprintf(buffer, size, fmt, args);
  va_end(args);
  return n;
}

char* gf_vasprintf(gf_context* ctx, const char* fmt, va_list args) {
  va_list again;
  // The second pass needs its own list, copied before the first pass is given args. Both passes
  // must produce the same length, as the block is sized from the first.
  va_copy(again, args);
  gf_format_bounded count{nullptr, 0, 0};
  gf_format_string(ctx, &count, gf_format_emit_bounded, fmt, args);
  const size_t n = count.count;
  char* mem = static_cast<char*>(gf_malloc_no_throw(ctx, n + 1));
  if (!mem) {
    // The copy is ended before the throw, since control does not come back to the va_end below.
    va_end(again);
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M66:領域確保失敗 %zu", n + 1);
  }
  gf_format_bounded out{mem, n, 0};
  gf_format_string(ctx, &out, gf_format_emit_bounded, fmt, again);
  va_end(again);
  mem[n] = 0;
  return mem;
}

char* gf_asprintf(gf_context* ctx, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // gf_vasprintf may throw: end the list on every path.
  struct ender {
    va_list* ap;
    ~ender() { va_end(*ap); }
  } end{&args};
  return gf_vasprintf(ctx, fmt, args);
}
