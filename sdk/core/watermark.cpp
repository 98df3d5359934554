/*
 * Keeps the text and image stamp settings on the SDK's context tree and turns the text template
 * into UTF-16 text for the open document. The public setters check a stamp, reset the old one,
 * store the new values and, for text, pass the template to the record's operations. Opening a
 * document reads its dates, title and page count into the record and then expands the template;
 * closing it drops those values but keeps the template and stamps for the next document. Template,
 * title and expansion are owned by the record, so each path that replaces them drops the old one
 * first. The over and behind counts must stay in step with the two placements.
 */
#include "sdk/core/watermark.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/foundation/buffer.h"
#include "engine/foundation/document.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/sdk_context.h"
#include "engine/pdf/document.h"
#include "engine/pdf/object.h"
#include "engine/pdf/xref.h"
#include "platform/calendar.h"
#include "platform/codepage.h"
#include "sdk/core/context_tree.h"
#include "sdk/core/sdk.h"

namespace {

// Null before the tree or its watermark record exists, so the operations below do nothing in that
// case.
qm_watermark_context* record(gf_context* ctx) {
  qm_context* tree = qm_tree(ctx);
  return tree ? tree->watermark : nullptr;
}

// Replaces *slot by a buffer with a copy of the bytes (none for no bytes);
// false when it cannot be allocated (the slot is then empty).
bool set_bytes(gf_context* ctx, gf_buffer** slot, const char* bytes, size_t n) {
  // The old buffer goes first, so `bytes` must not point into it.
  gf_drop_buffer(ctx, *slot);
  *slot = nullptr;
  // An empty text is stored as a null slot, which bytes_of reads back as an empty view.
  if (n == 0) return true;
  try {
    gf_try_scope guard(ctx);
    *slot = gf_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(bytes), n);
  } catch (const gf_error&) {
    return false;
  }
  return true;
}

// The view borrows the buffer's bytes and holds only until that buffer is dropped or replaced.
std::string_view bytes_of(const gf_buffer* b) {
  return b ? std::string_view(reinterpret_cast<const char*>(b->data), b->len) : std::string_view();
}

// Pointers are set to null after each drop because this runs again on the next open, close or
// reset. The parsed flags go back to 0 so that the next document's date texts are parsed afresh.
// The template and the stamps are left alone.
void clear_document_values(gf_context* ctx, qm_watermark_context* w) {
  qm_drop_wbuffer(ctx, w->expanded);
  w->expanded = nullptr;
  gf_drop_buffer(ctx, w->title);
  w->title = nullptr;
  w->creation_text[0] = 0;
  w->modification_text[0] = 0;
  w->creation = {};
  w->modification = {};
  w->creation_parsed = 0;
  w->modification_parsed = 0;
  w->page_count = 0;
}

// Sets only the fields whose default is not zero; the others rely on the record being zeroed
// beforehand, as qm_watermark_reset_all does with memset.
void set_defaults(qm_watermark_context* w) {
  w->image_scale_x = 1.0f;
  w->image_scale_y = 1.0f;
  w->image_opacity = 255;
  w->text_opacity = 255;
  w->set_template = qm_watermark_set_template;
  w->document_opened = qm_watermark_document_opened;
  w->expand_template = qm_watermark_expand_template;
  w->document_closed = qm_watermark_document_closed;
  w->reset = qm_watermark_reset;
  w->reset_all = qm_watermark_reset_all;
  w->reset_image_stamp = qm_watermark_reset_image_stamp;
  w->reset_text_stamp = qm_watermark_reset_text_stamp;
}

// A stamp's place in the over and behind counts.
void count_placement(qm_watermark_context* w, int placement, int step) {
  // Only the sign counts, and a placement of 0 is in neither count. Call with -1 before a
  // placement changes and with 1 after: going from 1 to -1 takes one from over_count and adds one
  // to behind_count.
  if (placement > 0) w->over_count += step;
  if (placement < 0) w->behind_count += step;
}

// Template expansion.

// The two digits at text[i] as a number, or -1.
int two_digits(const char* text, int i) {
  auto digit = [&](int k) { return text[k] >= '0' && text[k] <= '9' ? text[k] - '0' : -1; };
  // The second character is read only when the first is a digit, so a text that ends at i is not
  // read past its terminator.
  const int a = digit(i), b = a < 0 ? -1 : digit(i + 1);
  return b < 0 ? -1 : a * 10 + b;
}

// A date is parsed when a macro first needs it. The flag is set even when the text is no PDF date,
// so a bad text is not parsed again; its values stay 0 and %CDt then gives 0000/00/00.
void parse_once(qm_watermark_context* w, bool modification) {
  int& parsed = modification ? w->modification_parsed : w->creation_parsed;
  if (parsed) return;
  qm_parse_pdf_date(modification ? w->modification_text : w->creation_text,
                    modification ? &w->modification : &w->creation);
  parsed = 1;
}

// The expansion of the macro at m (the three bytes after a "%"), appended
// as ASCII; false when m names no document macro.
bool expand_macro(qm_watermark_context* w, const char* m, size_t left, std::string* out) {
  // The template bytes are not zero-terminated, so the three bytes of the macro must be known to
  // be there before they are read.
  if (left < 3) return false;
  char text[64];
  if (m[0] == 'C' || m[0] == 'M') {
    // The order must match the case numbers of the switch below. Letter case matters: "DT" is date
    // and time, "Dt" the date alone, "Tm" the whole time and "tm" the minute.
    static const char* const kCodes[] = {"DT", "Dt", "dy", "dm", "dd", "Tm", "th", "tm", "ts"};
    int code = -1;
    for (int i = 0; i < 9 && code < 0; i++)
      if (m[1] == kCodes[i][0] && m[2] == kCodes[i][1]) code = i;
    if (code < 0) return false;
    const bool mod = m[0] == 'M';
    // With no date text the macro still counts as recognised and expands to nothing, so it
    // vanishes from the stamp instead of showing as typed.
    if (!(mod ? w->modification_text : w->creation_text)[0]) return true;
    parse_once(w, mod);
    const qm_date& d = mod ? w->modification : w->creation;
    switch (code) {
      case 0:
        std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                      d.minute, d.second);
        break;
      case 1: std::snprintf(text, sizeof text, "%04d/%02d/%02d", d.year, d.month, d.day); break;
      case 2: std::snprintf(text, sizeof text, "%04d", d.year); break;
      case 3: std::snprintf(text, sizeof text, "%02d", d.month); break;
      case 4: std::snprintf(text, sizeof text, "%02d", d.day); break;
      case 5: std::snprintf(text, sizeof text, "%02d:%02d:%02d", d.hour, d.minute, d.second); break;
      case 6: std::snprintf(text, sizeof text, "%02d", d.hour); break;
      case 7: std::snprintf(text, sizeof text, "%02d", d.minute); break;
      default: std::snprintf(text, sizeof text, "%02d", d.second); break;
    }
    *out = text;
    return true;
  }
  if (!std::strncmp(m, "Pgc", 3)) {
    std::snprintf(text, sizeof text, "%d", w->page_count);
    *out = text;
    return true;
  }
  if (!std::strncmp(m, "Pgn", 3)) {
    *out = "%Pgn";  // stays for the stamp, which knows the page
    return true;
  }
  return false;
}

int append_ascii(gf_context* ctx, qm_wbuffer* b, const std::string& text) {
  // Widens byte by byte, which is right for ASCII only; text of the user's character set has to go
  // through qm_wbuffer_append_ansi_len.
  std::u16string wide(text.begin(), text.end());
  return qm_wbuffer_append_wide(ctx, b, wide.data(), wide.size());
}

// Makes room for `extra` more units plus the terminator. On failure the buffer's fields are
// unchanged, so the text already in it stays usable.
bool reserve(gf_context* ctx, qm_wbuffer* b, size_t extra) {
  constexpr size_t kMax = (SIZE_MAX / sizeof(char16_t)) / 2;
  // Written as a subtraction so that the sum below cannot overflow; length never exceeds capacity,
  // which stays within kMax.
  if (extra > kMax - b->length) return false;
  const size_t need = b->length + extra;
  if (need <= b->capacity) return true;
  // Grows by half to keep repeated appends cheap, or straight to the need when that is more: a
  // full buffer of 16 units asked for 1 more goes to 24, and 25 units are allocated.
  const size_t cap = std::max(need, std::min(kMax, b->capacity + b->capacity / 2));
  auto* data = static_cast<char16_t*>(gf_realloc_no_throw(ctx, b->data, (cap + 1) * sizeof(char16_t)));
  if (!data) return false;
  b->data = data;
  b->capacity = cap;
  return true;
}

// Text of the open PDF document's Info entry as its bytes; empty when the
// entry is missing or no string.
std::string info_bytes(gf_context* ctx, pdf_object info, pdf_object key) {
  pdf_object value = pdf_dict_get(ctx, info, key);
  return std::string(pdf_string_bytes(ctx, value), pdf_string_length(ctx, value));
}

// The page count: the settings' cache, counted again when it is not above 0.
int document_page_count(gf_context* ctx, gf_document* doc) {
  qm_settinga* s = qm_settings(ctx);
  // A failed count leaves the cache as it was, so the next call tries again.
  if (s->page_count > 0) return s->page_count;
  if (!doc || !doc->count_pages) return 0;
  try {
    gf_try_scope guard(ctx);
    s->page_count = doc->count_pages(ctx, doc);
  } catch (const gf_error&) {
    return 0;
  }
  return s->page_count;
}

}  // namespace

// The byte buffer of UTF-16 text.

qm_wbuffer* qm_new_wbuffer(gf_context* ctx, size_t capacity) {
  auto* b = static_cast<qm_wbuffer*>(gf_malloc_no_throw(ctx, sizeof(qm_wbuffer)));
  if (!b) return nullptr;
  *b = {nullptr, 0, 0};
  // At least one unit is asked for, since a request for 0 would succeed without allocating and
  // leave no data for the terminator written below.
  if (!reserve(ctx, b, std::max<size_t>(capacity, 1))) {
    gf_free(ctx, b);
    return nullptr;
  }
  b->data[0] = 0;
  return b;
}

void qm_drop_wbuffer(gf_context* ctx, qm_wbuffer* b) {
  if (!b) return;
  gf_free(ctx, b->data);
  gf_free(ctx, b);
}

// `units` must not point into this buffer, as growing it can move the data before the copy.
int qm_wbuffer_append_wide(gf_context* ctx, qm_wbuffer* b, const char16_t* units, size_t n) {
  if (!b || (!units && n)) return -1;
  if (!reserve(ctx, b, n)) return -1;
  if (n) std::memcpy(b->data + b->length, units, n * sizeof(char16_t));
  b->length += n;
  b->data[b->length] = 0;
  return 0;
}

int qm_wbuffer_append_ansi_len(gf_context* ctx, qm_wbuffer* b, const char* text, size_t n) {
  if (!text && n) return -1;
  // Empty text succeeds without a conversion, even with a null pointer, but a missing buffer is
  // still an error.
  if (n == 0) return b ? 0 : -1;
  const std::u16string wide = plat::ansi_to_utf16_lossy(std::string_view(text, n));
  return qm_wbuffer_append_wide(ctx, b, wide.data(), wide.size());
}

int qm_wbuffer_append_ansi(gf_context* ctx, qm_wbuffer* b, const char* text) {
  return qm_wbuffer_append_ansi_len(ctx, b, text, text ? std::strlen(text) : 0);
}

// Text conversion.

int qm_detect_bom(const unsigned char* bytes, size_t n) {
  if (!bytes) return 0;
  if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return 1;
  if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return 2;
  if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return 3;
  return 0;
}

// All inputs pass through UTF-16 on their way to the user's character set. `bom` must be what
// qm_detect_bom gave for the same bytes, because the mark is skipped without a second look. The
// result lies in a buffer shared through the context and the next call writes over it, so callers
// copy what they keep.
const char* qm_text_to_ansi(gf_context* ctx, const unsigned char* bytes, size_t n, int bom, size_t* length) {
  std::u16string wide;
  if (bom == 1 || bom == 2) {
    // Starts after the two-byte mark and needs a whole pair each time: FE FF 30 42 gives the
    // single unit 0x3042.
    for (size_t i = 2; i + 1 < n; i += 2)
      wide += char16_t(bom == 1 ? bytes[i] << 8 | bytes[i + 1] : bytes[i + 1] << 8 | bytes[i]);
  } else if (bom == 3) {
    const size_t skip = std::min<size_t>(n, 3);
    wide = plat::utf8_to_utf16_lossy(std::string_view(reinterpret_cast<const char*>(bytes) + skip, n - skip));
  } else {
    wide = plat::ansi_to_utf16_lossy(std::string_view(reinterpret_cast<const char*>(bytes), n));
  }
  const std::string ansi = plat::utf16_to_ansi_lossy(wide);
  if (qm_resize_text_buffer(ctx, int(std::min<size_t>(ansi.size(), INT32_MAX)), ansi.size() + 1) != 0)
    return nullptr;
  char* data = qm_tree(ctx)->text_buffer->data;
  std::memcpy(data, ansi.data(), ansi.size());
  data[ansi.size()] = 0;
  if (length) *length = ansi.size();
  return data;
}

// Dates.

int qm_parse_pdf_date(const char* text, qm_date* date) {
  *date = {};
  // 23 is the full length of D:YYYYMMDDHHmmSS+HH'mm', so the fixed positions read below are all
  // inside the text. Anything after them is ignored.
  if (!text || std::strlen(text) < 23) return 0;
  if (text[0] != 'D' || text[1] != ':' || (text[2] != '1' && text[2] != '2') || (text[6] != '0' && text[6] != '1') ||
      (text[16] != '+' && text[16] != '-') || text[19] != '\'' || text[22] != '\'')
    return 0;
  const int century = two_digits(text, 2), year = two_digits(text, 4), month = two_digits(text, 6),
            day = two_digits(text, 8), hour = two_digits(text, 10), minute = two_digits(text, 12),
            second = two_digits(text, 14), zone_hour = two_digits(text, 17), zone_minute = two_digits(text, 20);
  // One missing digit makes its field -1, and the minimum catches it whichever field it is.
  if (std::min({century, year, month, day, hour, minute, second, zone_hour, zone_minute}) < 0) return 0;
  // The zone's offset takes the time to UTC, nine hours more to Japan's.
  const int offset = (text[16] == '+' ? 1 : -1) * (zone_hour * 60 + zone_minute);
  plat::calendar_time t;
  t.year = century * 100 + year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  // The minute may leave 0 to 59 here; the trip through seconds and back carries it into hour,
  // day, month and year. For 20:30 on 31 January with -05'00' the offset is -300, the minute
  // becomes 30 + 300 + 540 = 870, and the result is 10:30 on 1 February.
  t.minute = minute - offset + 9 * 60;
  t.second = second;
  int64_t seconds;
  if (!plat::utc_seconds(t, &seconds) || !plat::utc_calendar(seconds, &t)) return 0;
  *date = {t.year, t.month, t.day, t.hour, t.minute, t.second};
  return 1;
}

// The record.

qm_watermark_context* qm_new_watermark_context(gf_context* ctx) {
  qm_watermark_context* w =
      qm_new_sub_context(ctx, &qm_context::watermark, "qm_new_watermark_context: メモリーエラー");
  // A null operation marks a record that was just made; one that is already set up keeps its
  // stamps and template.
  if (w && !w->document_closed) set_defaults(w);
  return w;
}

void qm_drop_watermark_context(gf_context* ctx) {
  // A record comes back only when it is to be freed, and its buffers must go before it does.
  if (qm_watermark_context* w = qm_unhook_sub_context(ctx, &qm_context::watermark)) {
    gf_drop_buffer(ctx, w->text_template);
    clear_document_values(ctx, w);
    gf_free(ctx, w);
  }
}

void qm_watermark_set_template(gf_context* ctx, const char* text) {
  qm_watermark_context* w = record(ctx);
  if (!w) return;
  // An emptied template must not leave the old text standing.
  qm_drop_wbuffer(ctx, w->expanded);
  w->expanded = nullptr;
  if (!set_bytes(ctx, &w->text_template, text, text ? std::strlen(text) : 0))
    gf_warn(ctx, "qm_watermark_set_template: メモリーエラー");
  // With a document open, its values are read again and the new template is expanded at once;
  // otherwise the template waits for the next open.
  if (qm_state.document) w->document_opened(ctx);
}

void qm_watermark_document_opened(gf_context* ctx) {
  qm_watermark_context* w = record(ctx);
  if (!w) return;
  clear_document_values(ctx, w);
  gf_document* doc = qm_state.document;
  std::string creation, modification, title;
  // Only a PDF document may be cast below. Other kinds get no dates or title, but their pages are
  // still counted.
  if (doc && doc->kind == GF_DOCUMENT_PDF) {
    try {
      gf_try_scope guard(ctx);
      auto* pdf = reinterpret_cast<pdf_document*>(doc);
      pdf_object info = pdf_dict_get(ctx, pdf_document_trailer(ctx, pdf), PDF_NAME(Info));
      creation = info_bytes(ctx, info, PDF_NAME(CreationDate));
      modification = info_bytes(ctx, info, PDF_NAME(ModDate));
      title = info_bytes(ctx, info, PDF_NAME(Title));
    } catch (const gf_error&) {
      // A broken Info dictionary leaves the values empty.
    }
  }
  // At most 24 bytes of a date are kept; a zero inside ends the text.
  auto keep_date = [](const std::string& bytes, char* slot) {
    // A well-formed date takes 23 bytes, so the limit of 24 cuts only what the parser would
    // ignore.
    const size_t n = std::min(bytes.size(), size_t(QM_DATE_TEXT_SIZE - 1));
    std::memcpy(slot, bytes.data(), n);
    slot[n] = 0;
  };
  keep_date(creation, w->creation_text);
  keep_date(modification, w->modification_text);
  const auto* raw = reinterpret_cast<const unsigned char*>(title.data());
  const int bom = qm_detect_bom(raw, title.size());
  size_t n = title.size();
  const char* text = title.data();
  // A title without a byte-order mark is kept byte for byte, as text of the user's character set.
  if (bom) text = qm_text_to_ansi(ctx, raw, title.size(), bom, &n);
  // A title whose conversion has no room stays empty.
  if (!text || !set_bytes(ctx, &w->title, text, n)) gf_warn(ctx, "qm_watermark_document_opened: メモリーエラー");
  w->page_count = document_page_count(ctx, doc);
  // Must come last, because the expansion reads the dates, title and page count set above.
  if (w->text_template && w->text_template->len) w->expand_template(ctx);
}

// Builds the text in a new buffer and hands it to the record only when complete. Literal percent
// signs come out doubled, which keeps them apart from the %Pgn left for each page: with 3 pages,
// "50% %Pgn/%Pgc" becomes "50%% %Pgn/3".
void qm_watermark_expand_template(gf_context* ctx) {
  qm_watermark_context* w = record(ctx);
  if (!w) return;
  qm_drop_wbuffer(ctx, w->expanded);
  w->expanded = nullptr;
  const std::string_view t = bytes_of(w->text_template);
  if (t.empty()) return;
  qm_wbuffer* b = qm_new_wbuffer(ctx, t.size() + 16);
  if (!b) {
    gf_warn(ctx, "qm_watermark_expand_template: メモリーエラー");
    return;
  }
  // No byte of a multibyte character is "%" in any of the user's character
  // sets (their trail bytes start at 0x40), so bytes are searched.
  int failed = 0;
  size_t start = 0;
  for (size_t pos; (pos = t.find('%', start)) != std::string_view::npos;) {
    // Failures are gathered and checked once after the loop, since a failed append leaves the
    // buffer valid for the next one.
    failed |= qm_wbuffer_append_ansi_len(ctx, b, t.data() + start, pos - start);
    const char* m = t.data() + pos + 1;
    const size_t left = t.size() - pos - 1;
    std::string expansion;
    if (left >= 1 && m[0] == '%') {
      failed |= append_ascii(ctx, b, "%%");
      start = pos + 2;
    } else if (left >= 3 && !std::strncmp(m, "Ttl", 3)) {
      // The title is handled here and not in expand_macro because it may hold multibyte
      // characters, which append_ascii would widen wrongly.
      const std::string_view title = bytes_of(w->title);
      failed |= qm_wbuffer_append_ansi_len(ctx, b, title.data(), title.size());
      start = pos + 4;
    } else if (expand_macro(w, m, left, &expansion)) {
      failed |= append_ascii(ctx, b, expansion);
      start = pos + 4;
    } else {
      // A "%" that starts no macro is literal text. Only that byte is consumed, so what follows it
      // is searched as usual.
      failed |= append_ascii(ctx, b, "%%");
      start = pos + 1;
    }
  }
  failed |= qm_wbuffer_append_ansi_len(ctx, b, t.data() + start, t.size() - start);
  if (failed) {
    qm_drop_wbuffer(ctx, b);
    gf_warn(ctx, "qm_watermark_expand_template: メモリーエラー");
    return;
  }
  w->expanded = b;
}

void qm_watermark_document_closed(gf_context* ctx) {
  if (qm_watermark_context* w = record(ctx)) clear_document_values(ctx, w);
}

// Takes away the text but not the stamp's look or the document's dates and page count; removing a
// text stamp needs reset_text_stamp as well.
void qm_watermark_reset(gf_context* ctx) {
  qm_watermark_context* w = record(ctx);
  if (!w) return;
  gf_drop_buffer(ctx, w->text_template);
  w->text_template = nullptr;
  qm_drop_wbuffer(ctx, w->expanded);
  w->expanded = nullptr;
  gf_drop_buffer(ctx, w->title);
  w->title = nullptr;
}

void qm_watermark_reset_all(gf_context* ctx) {
  qm_watermark_context* w = record(ctx);
  if (!w) return;
  // The owned buffers must be dropped before the memset wipes the pointers to them.
  gf_drop_buffer(ctx, w->text_template);
  clear_document_values(ctx, w);
  // The reference count outlives the wipe because the holders of the record still have to drop it.
  const int refs = w->refs;
  std::memset(static_cast<void*>(w), 0, sizeof *w);
  w->refs = refs;
  // Without this the operation pointers would stay null and the next call through the record would
  // crash.
  set_defaults(w);
}

void qm_watermark_reset_image_stamp(gf_context* ctx) {
  qm_watermark_context* w = record(ctx);
  if (!w) return;
  // Must run while the old placement is still there. A second reset finds 0 and leaves the counts
  // alone.
  count_placement(w, w->image_placement, -1);
  w->image_path[0] = 0;
  w->image_scale_x = 1.0f;
  w->image_scale_y = 1.0f;
  w->image_x = 0;
  w->image_y = 0;
  w->image_opacity = 255;
  w->image_placement = 0;
}

void qm_watermark_reset_text_stamp(gf_context* ctx) {
  qm_watermark_context* w = record(ctx);
  if (!w) return;
  count_placement(w, w->text_placement, -1);
  w->face[0] = 0;
  w->font_size = 0;
  w->red = w->green = w->blue = 0;
  w->text_flags = 0;
  w->text_x = 0;
  w->text_y = 0;
  w->text_opacity = 255;
  w->text_placement = 0;
}

// Settings.

namespace {

bool finite(std::initializer_list<float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// The length must be below the size so that the terminator fits too; the setters' strcpy calls
// depend on this.
bool fits(const char* text, size_t size) { return text && std::strlen(text) < size; }

bool opacity(int v) { return v >= 0 && v <= 255; }

// The record for a public setting; null, with *status -2, when the SDK is
// not started.
qm_watermark_context* api_record(int* status) {
  // The whole chain is checked before the tree is read, so the setters can be called before the
  // SDK is started.
  const bool started = qm_state.started && qm_state.context && qm_state.context->user;
  qm_watermark_context* w = started ? record(qm_state.context) : nullptr;
  *status = w ? QM_OK : QM_NOT_STARTED;
  return w;
}

}  // namespace

int qm_api_set_text_stamp(const qm_text_stamp* stamp) {
  int status;
  qm_watermark_context* w = api_record(&status);
  if (!w) return status;
  gf_context* ctx = qm_state.context;
  if (!stamp) {
    w->reset_text_stamp(ctx);
    w->reset(ctx);
    return QM_OK;
  }
  // All checks come before the first change, so a refused stamp leaves the current one standing. A
  // null face is taken as empty.
  if (!fits(stamp->face ? stamp->face : "", QM_STAMP_FACE_SIZE) || !finite({stamp->size, stamp->x, stamp->y}) ||
      !opacity(stamp->opacity))
    return QM_BAD_ARGUMENT;
  // Takes the old stamp out of the counts before the new placement is added. It also clears the
  // record's face, so the caller's strings must not point into the record.
  w->reset_text_stamp(ctx);
  std::strcpy(w->face, stamp->face ? stamp->face : "");
  w->font_size = stamp->size;
  w->red = stamp->red;
  w->green = stamp->green;
  w->blue = stamp->blue;
  w->text_flags = stamp->flags;
  w->text_x = stamp->x;
  w->text_y = stamp->y;
  w->text_opacity = stamp->opacity;
  w->text_placement = stamp->placement;
  count_placement(w, w->text_placement, 1);
  // Comes after the other fields and may expand the template at once. Running out of memory there
  // gives only a warning, and the setter still returns QM_OK.
  w->set_template(ctx, stamp->text_template ? stamp->text_template : "");
  return QM_OK;
}

int qm_api_set_image_stamp(const qm_image_stamp* stamp) {
  int status;
  qm_watermark_context* w = api_record(&status);
  if (!w) return status;
  gf_context* ctx = qm_state.context;
  if (!stamp) {
    w->reset_image_stamp(ctx);
    return QM_OK;
  }
  // The path test also rejects null, so its first character is read only when there is one.
  // Whether the file exists or can be decoded is not checked here.
  if (!fits(stamp->path, QM_STAMP_PATH_SIZE) || !stamp->path[0] ||
      !finite({stamp->scale_x, stamp->scale_y, stamp->x, stamp->y}) || !opacity(stamp->opacity))
    return QM_BAD_ARGUMENT;
  w->reset_image_stamp(ctx);
  std::strcpy(w->image_path, stamp->path);
  w->image_scale_x = stamp->scale_x;
  w->image_scale_y = stamp->scale_y;
  w->image_x = stamp->x;
  w->image_y = stamp->y;
  w->image_opacity = stamp->opacity;
  w->image_placement = stamp->placement;
  count_placement(w, w->image_placement, 1);
  return QM_OK;
}
