// The engine's string functions and message formatter.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "engine/foundation/context.h"

size_t gf_strlcpy(char* dst, const char* src, size_t size);
size_t gf_strlcat(char* dst, const char* src, size_t size);

// Bounded output of the formatter: the byte goes to buffer[count] while count
// is below size, and count grows in any case, ending as the full length.
struct gf_format_bounded {
  char* buffer;
  size_t size;
  size_t count;
};
void gf_format_emit_bounded(gf_context* ctx, void* user, int byte);

void gf_format_string(gf_context* ctx, void* user, void (*emit)(gf_context* ctx, void* user, int byte),
                      const char* fmt, va_list args);
size_t gf_snprintf(char* buffer, size_t size, const char* fmt, ...);
size_t gf_vsnprintf(char* buffer, size_t size, const char* fmt, va_list args);
