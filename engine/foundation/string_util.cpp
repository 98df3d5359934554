// Provisional: the runtime's formatter stands in until the engine's own lands.
#include "engine/foundation/string_util.h"

#include <cstdio>
#include <cstring>

size_t gf_strlcpy(char* dst, const char* src, size_t size) {
  size_t n = std::strlen(src);
  if (size) {
    size_t c = n < size - 1 ? n : size - 1;
    std::memcpy(dst, src, c);
    dst[c] = 0;
  }
  return n;
}

size_t gf_strlcat(char* dst, const char* src, size_t size) {
  size_t d = strnlen(dst, size);
  if (d == size) return size + std::strlen(src);
  return d + gf_strlcpy(dst + d, src, size - d);
}

void gf_format_emit_bounded(gf_context*, void* user, int byte) {
  gf_format_bounded* b = static_cast<gf_format_bounded*>(user);
  if (b->count < b->size) b->buffer[b->count] = static_cast<char>(byte);
  b->count++;
}

void gf_format_string(gf_context* ctx, void* user, void (*emit)(gf_context*, void*, int), const char* fmt,
                      va_list args) {
  char tmp[4096];
  int n = std::vsnprintf(tmp, sizeof tmp, fmt, args);
  if (n < 0) n = 0;
  if (n >= static_cast<int>(sizeof tmp)) n = sizeof tmp - 1;
  for (int i = 0; i < n; i++) emit(ctx, user, static_cast<unsigned char>(tmp[i]));
}

size_t gf_vsnprintf(char* buffer, size_t size, const char* fmt, va_list args) {
  gf_format_bounded b{buffer, size, 0};
  gf_format_string(nullptr, &b, gf_format_emit_bounded, fmt, args);
  if (size) buffer[b.count < size ? b.count : size - 1] = 0;
  return b.count;
}

size_t gf_snprintf(char* buffer, size_t size, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  size_t n = gf_vsnprintf(buffer, size, fmt, args);
  va_end(args);
  return n;
}
