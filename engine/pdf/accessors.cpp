// Key paths, typed accessors, rectangles, matrices and PDF text strings.
#include "engine/pdf/accessors.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/foundation/string_util.h"

namespace {

// Counts the terminating zero, so the longest path has 255 characters.
constexpr size_t kPathBuffer = 256;

// Splits a path copy at '/'; gives each segment in turn.
class path_walker {
 public:
  // The walker writes into text and returns pointers into it, so it needs a private, writable copy
  // that outlives the segments.
  explicit path_walker(char* text) : p_(text) {}
  // The next segment, or null after the one that ended the text. *last
  // tells whether nothing follows the segment's '/'.
  const char* next(bool* last) {
    if (done_) return nullptr;
    char* seg = p_;
    char* slash = std::strchr(p_, '/');
    // The slash is overwritten with a zero, which makes the segment a string of its own without
    // copying. For "a/b" the calls give "a" with *last false, then "b" with *last true.
    if (slash) {
      *slash = 0;
      p_ = slash + 1;
      *last = *p_ == 0;
    } else {
      done_ = true;
      *last = true;
    }
    return seg;
  }

 private:
  char* p_;
  bool done_ = false;
};

// buf must hold kPathBuffer bytes. The caller passes the message, so that each entry point reports
// its own error code; a path of 256 characters already throws, as its zero would not fit.
void copy_path(gf_context* ctx, char* buf, const char* path, const char* too_long) {
  size_t n = std::strlen(path);
  if (n >= kPathBuffer) gf_throw(ctx, GF_ERROR_GENERIC, "%s", too_long);
  std::memcpy(buf, path, n + 1);
}

pdf_document* container_document(gf_context* ctx, pdf_object dict) {
  return pdf_object_document(ctx, dict);
}

}  // namespace

pdf_object pdf_dict_get_by_string(gf_context* ctx, pdf_object dict, const char* key) {
  dict = pdf_resolve_indirect(ctx, dict);
  // A null key, an object that is no dictionary and an absent key all give PDF_NULL, so a walk
  // along a path needs only one test per step.
  if (!key || !pdf_is_dict(ctx, dict)) return PDF_NULL;
  int i = pdf_dict_index_of_text(ctx, dict, key);
  return i >= 0 ? pdf_dict_value_at(ctx, dict, i) : PDF_NULL;
}

namespace {

// The shared body of the two setters below; code is the number that tells them apart in the error
// message.
void put_by_string(gf_context* ctx, pdf_object dict, const char* key, pdf_object value, int code) {
  dict = pdf_resolve_indirect(ctx, dict);
  if (!pdf_is_dict(ctx, dict)) gf_throw(ctx, GF_ERROR_GENERIC, "OBJ%d:not a dict (%s)", code, pdf_kind_name(ctx, dict));
  // The holder drops the name when the put throws as well as when it succeeds.
  pdf_holder name(ctx, pdf_new_name(ctx, key));
  pdf_dict_put(ctx, dict, name.get(), value);
}

}  // namespace

void pdf_dict_put_by_string(gf_context* ctx, pdf_object dict, const char* key, pdf_object value) {
  put_by_string(ctx, dict, key, value, 1279);
}

void pdf_dict_put_by_string_drop(gf_context* ctx, pdf_object dict, const char* key, pdf_object value) {
  // The caller's reference is taken over before anything can throw, so the value is dropped on
  // failure too and the caller must not drop it again.
  pdf_holder held(ctx, value);
  put_by_string(ctx, dict, key, value, 1299);
}

pdf_object pdf_dict_get_path(gf_context* ctx, pdf_object dict, const char* path) {
  char buf[kPathBuffer];
  // The walk cuts its text at the slashes, so it works on a copy and leaves the caller's path
  // alone.
  copy_path(ctx, buf, path, "OBJ1108:path too long");
  pdf_object obj = pdf_resolve_indirect(ctx, dict);
  if (!pdf_is_dict(ctx, obj)) return PDF_NULL;
  // An empty path names the dictionary itself, returned in its resolved form.
  if (!buf[0]) return obj;
  path_walker walk(buf);
  bool last;
  while (const char* seg = walk.next(&last)) {
    // Each step resolves the object it looks in, so references along the way are followed. The
    // final value is returned as it was found and may itself still be a reference.
    obj = pdf_dict_get_by_string(ctx, obj, seg);
    if (!obj) return PDF_NULL;
  }
  return obj;
}

void pdf_dict_put_path(gf_context* ctx, pdf_object dict, const char* path, pdf_object value) {
  dict = pdf_resolve_indirect(ctx, dict);
  if (!pdf_is_dict(ctx, dict)) gf_throw(ctx, GF_ERROR_GENERIC, "OBJ1329:not a dict (%s)", pdf_kind_name(ctx, dict));
  char buf[kPathBuffer];
  copy_path(ctx, buf, path, "OBJ1332:buffer overflow");
  // Dictionaries created on the way belong to the same document as the one the path starts from.
  pdf_document* doc = container_document(ctx, dict);
  pdf_object cur = dict;
  path_walker walk(buf);
  bool last = false;
  while (const char* seg = walk.next(&last)) {
    // The walk ends here for any path. Since *last is also set when only a slash follows, "A/B/"
    // stores under B just as "A/B" does.
    if (last) {
      if (value)
        pdf_dict_put_by_string(ctx, cur, seg, value);
      else
        pdf_dict_delete(ctx, cur, seg);
      return;
    }
    pdf_object next = pdf_dict_get_by_string(ctx, cur, seg);
    // Missing dictionaries are created before the last key is reached, also when the value is
    // null: deleting "A/B" where A is absent leaves an empty A behind. An existing value that is
    // no dictionary is not replaced; putting into it on the next step throws OBJ1279.
    if (!next) {
      pdf_holder created(ctx, pdf_new_dict(ctx, doc, 1));
      pdf_dict_put_by_string(ctx, cur, seg, created.get());
      // next stays valid after created drops its reference at the end of this block, because the
      // dictionary it was stored in holds another one.
      next = created.get();
    }
    cur = next;
  }
}

void pdf_dict_put_path_drop(gf_context* ctx, pdf_object dict, const char* path, pdf_object value) {
  // Holds the caller's reference through the whole walk, so it is dropped also when the path is
  // too long or a put throws.
  pdf_holder held(ctx, value);
  pdf_dict_put_path(ctx, dict, path, value);
}

// Stops at the first key without a value; an empty list gives back obj itself.
pdf_object pdf_dict_get_key_path(gf_context* ctx, pdf_object obj, std::initializer_list<pdf_object> keys) {
  for (pdf_object key : keys) {
    obj = pdf_dict_get(ctx, obj, key);
    if (!obj) return PDF_NULL;
  }
  return obj;
}

void pdf_dict_put_key_path(gf_context* ctx, pdf_object dict, pdf_object value, std::initializer_list<pdf_object> keys) {
  dict = pdf_resolve_indirect(ctx, dict);
  if (!pdf_is_dict(ctx, dict)) gf_throw(ctx, GF_ERROR_GENERIC, "OBJ1401:not a dict (%s)", pdf_kind_name(ctx, dict));
  // Must come before last is computed, since an empty list has no element before its end.
  if (keys.size() == 0) return;
  pdf_document* doc = container_document(ctx, dict);
  const pdf_object* k = keys.begin();
  const pdf_object* last = keys.end() - 1;
  pdf_object d = dict;
  // Follows the dictionaries that exist and leaves k at the first missing key. For keys A, B, C, D
  // with B missing, it stops at B with d being the value of A.
  for (; k != last; k++) {
    pdf_object v = pdf_dict_get(ctx, d, *k);
    if (!v) break;
    d = v;
  }
  // Goes on from that k and creates the rest: B and C in the example, with D then stored in C.
  // When nothing was missing, k already equals last and the loop does not run.
  for (; k != last; k++) {
    pdf_object nd = pdf_new_dict(ctx, doc, 1);
    pdf_dict_put_drop(ctx, d, *k, nd);
    // The dictionary d owns nd by now, so nd can be used here without a reference of its own.
    d = nd;
  }
  pdf_dict_put(ctx, d, *last, value);
}

void pdf_dict_put_key_path_drop(gf_context* ctx, pdf_object dict, pdf_object value,
                                std::initializer_list<pdf_object> keys) {
  pdf_holder held(ctx, value);
  pdf_dict_put_key_path(ctx, dict, value, keys);
}

int pdf_dict_get_int(gf_context* ctx, pdf_object dict, pdf_object key) {
  return pdf_to_int(ctx, pdf_dict_get(ctx, dict, key));
}

const char* pdf_dict_get_string_bytes(gf_context* ctx, pdf_object dict, pdf_object key, size_t* length) {
  pdf_object s = pdf_dict_get(ctx, dict, key);
  // The length is given apart from the bytes because a PDF string may contain zero bytes.
  if (length) *length = pdf_string_length(ctx, s);
  return pdf_string_bytes(ctx, s);
}

int pdf_array_get_int(gf_context* ctx, pdf_object array, int index) {
  return pdf_to_int(ctx, pdf_array_get(ctx, array, index));
}

float pdf_array_get_real(gf_context* ctx, pdf_object array, int index) {
  return pdf_to_real(ctx, pdf_array_get(ctx, array, index));
}

void pdf_dict_put_int(gf_context* ctx, pdf_object dict, pdf_object key, int64_t value) {
  // The new number's only reference passes to the dictionary, so nothing is left to drop here.
  pdf_dict_put_drop(ctx, dict, key, pdf_new_int(ctx, value));
}

pdf_object pdf_dict_put_new_array(gf_context* ctx, pdf_object dict, pdf_object key, int capacity) {
  pdf_object array = pdf_new_array(ctx, container_document(ctx, dict), capacity);
  pdf_dict_put_drop(ctx, dict, key, array);
  return array;
}

void pdf_array_push_int(gf_context* ctx, pdf_object array, int64_t value) {
  pdf_array_push_drop(ctx, array, pdf_new_int(ctx, value));
}

void pdf_array_push_real(gf_context* ctx, pdf_object array, double value) {
  // The value is narrowed to float, so digits beyond about the seventh are lost.
  pdf_array_push_drop(ctx, array, pdf_new_real(ctx, static_cast<float>(value)));
}

gf_rect pdf_to_rect(gf_context* ctx, pdf_object array) {
  if (!pdf_is_array(ctx, array)) return gf_rect{0, 0, 0, 0};
  float a[4];
  for (int i = 0; i < 4; i++) a[i] = pdf_array_get_real(ctx, array, i);
  // PDF allows any two opposite corners, so they are sorted: [100 200 0 50] becomes x 0 to 100 and
  // y 50 to 200. Callers can rely on x0 <= x1 and y0 <= y1 for ordinary numbers.
  return gf_rect{std::min(a[0], a[2]), std::min(a[1], a[3]), std::max(a[0], a[2]), std::max(a[1], a[3])};
}

gf_matrix pdf_to_matrix(gf_context* ctx, pdf_object array) {
  // An absent matrix means no transformation, so identity is returned and not zeros, which would
  // collapse everything to a point.
  if (!pdf_is_array(ctx, array)) return gf_identity;
  float m[6];
  for (int i = 0; i < 6; i++) m[i] = pdf_array_get_real(ctx, array, i);
  return gf_matrix{m[0], m[1], m[2], m[3], m[4], m[5]};
}

namespace {

pdf_object new_real_array(gf_context* ctx, pdf_document* doc, const float* v, int n) {
  // Until release the holder owns the array, so a push that throws does not leak it; afterwards
  // the reference is the caller's.
  pdf_holder array(ctx, pdf_new_array(ctx, doc, n));
  for (int i = 0; i < n; i++) pdf_array_push_real(ctx, array.get(), v[i]);
  return array.release();
}

}  // namespace

pdf_object pdf_new_rect_array(gf_context* ctx, pdf_document* doc, gf_rect r) {
  const float v[4] = {r.x0, r.y0, r.x1, r.y1};
  return new_real_array(ctx, doc, v, 4);
}

pdf_object pdf_new_matrix_array(gf_context* ctx, pdf_document* doc, gf_matrix m) {
  const float v[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
  return new_real_array(ctx, doc, v, 6);
}

// PDFDocEncoding (ISO 32000-1, Annex D). Codes the standard leaves undefined
// below 0x18 map to themselves; 0x7F, 0x9F and 0xAD map to 0.
const uint16_t pdf_doc_encoding[256] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007,  // 0x00
    0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F,
    0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017,  // 0x10
    0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 0x20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 0x30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 0x40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 0x50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 0x60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 0x70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x0000,
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,  // 0x80
    0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
    0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,  // 0x90
    0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0x0000,
    0x20AC, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // 0xA0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x0000, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  // 0xC0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  // 0xD0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  // 0xE0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  // 0xF0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

namespace {

// Writes the code points of one text form through out(code); run twice,
// once to size the result and once to fill it.
template <class Out>
void utf16be_code_points(const unsigned char* s, size_t n, Out out) {
  // Starts after the two-byte mark, so n must be at least 2. Each step is checked against the
  // bytes left, which keeps n - i from wrapping; an odd last byte is ignored.
  size_t i = 2;
  while (n - i >= 2) {
    if (s[i] == 0 && s[i + 1] == 0x1B) {
      // Language escapes: 00 1B, a two- or four-byte code, 00 1B.
      if (n - i >= 6 && s[i + 4] == 0 && s[i + 5] == 0x1B) {
        // Two bytes for each 1B unit and two for the language code. A 1B unit that matches neither
        // length is passed on as an ordinary character.
        i += 6;
        continue;
      }
      if (n - i >= 8 && s[i + 6] == 0 && s[i + 7] == 0x1B) {
        i += 8;
        continue;
      }
    }
    int u = s[i] << 8 | s[i + 1];
    if (u >= 0xD800 && u <= 0xDFFF && n - i >= 4) {
      int l = s[i + 2] << 8 | s[i + 3];
      // Joins a surrogate pair in one step: 0xD7F7 folds in both surrogate bases and the 0x10000
      // offset. For D83D DE00 it is 0x46 * 1024 + 0xDE00 = 0x1F600.
      out((u - 0xD7F7) * 1024 + l);
      i += 4;
    } else {
      out(u);
      i += 2;
    }
  }
}

// Passes on the bytes after the three-byte mark without decoding them, leaving out language
// escapes. Here 1B is a single byte, so an escape is four or six bytes long; a 1B without its
// partner is copied.
template <class Out>
void utf8_bytes(const unsigned char* s, size_t n, Out out) {
  size_t i = 3;
  while (i < n) {
    if (s[i] == 0x1B) {
      if (n - i >= 4 && s[i + 3] == 0x1B) {
        i += 4;
        continue;
      }
      if (n - i >= 6 && s[i + 5] == 0x1B) {
        i += 6;
        continue;
      }
    }
    out(s[i++]);
  }
}

}  // namespace

// The leading mark selects the form. s may be null when n is 0, because every test checks n before
// reading; the result is then a new empty string.
char* pdf_text_bytes_to_utf8(gf_context* ctx, const unsigned char* s, size_t n) {
  char* text;
  if (n >= 2 && s[0] == 0xFE && s[1] == 0xFF) {
    // Only receives the encoded bytes while they are counted. Both passes must walk the same input
    // in the same way, or the buffer would not fit the second one.
    char scratch[4];
    size_t size = 0;
    utf16be_code_points(s, n, [&](int c) { size += static_cast<size_t>(gf_utf8_encode(scratch, c)); });
    text = static_cast<char*>(gf_malloc(ctx, size + 1));
    char* p = text;
    utf16be_code_points(s, n, [&](int c) { p += gf_utf8_encode(p, c); });
    *p = 0;
  } else if (n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) {
    // Removing escapes can only shorten the text, so the source length without its mark is enough
    // and no counting pass is needed.
    text = static_cast<char*>(gf_malloc(ctx, n - 3 + 1));
    char* p = text;
    utf8_bytes(s, n, [&](unsigned char c) { *p++ = static_cast<char>(c); });
    *p = 0;
  } else {
    size_t size = 0;
    for (size_t i = 0; i < n; i++) {
      unsigned c = pdf_doc_encoding[s[i]];
      // The table has no code above 0xFFFF, so three bytes are the most: byte 0xA0 is 0x20AC and
      // takes three, byte 0xE9 takes two. The sizes must agree with what gf_utf8_encode writes
      // below.
      size += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
    text = static_cast<char*>(gf_malloc(ctx, size + 1));
    char* p = text;
    for (size_t i = 0; i < n; i++) p += gf_utf8_encode(p, pdf_doc_encoding[s[i]]);
    *p = 0;
  }
  return text;
}

char* pdf_text_string_to_utf8(gf_context* ctx, pdf_object obj) {
  // Returns an allocated empty string and not null, so callers free the result in the same way in
  // both cases.
  if (!pdf_is_string(ctx, obj)) return pdf_text_bytes_to_utf8(ctx, nullptr, 0);
  return pdf_text_bytes_to_utf8(ctx, reinterpret_cast<const unsigned char*>(pdf_string_bytes(ctx, obj)),
                                pdf_string_length(ctx, obj));
}
