/*
 * Writes the drawn look of text, combo and list box form fields into the widget's normal
 * appearance stream. The default appearance (DA) string is parsed first, because the font, size
 * and colour it yields drive the measuring, encoding and writing that follow. Then the widget's
 * form is found or made, the value is laid out as a single line, comb cells or wrapped lines, or
 * as rows of options for a list, and the result replaces the section between "BMC" and "EMC" in
 * the old content. These steps share pdf_default_appearance_info, whose size fields the layout
 * overwrites once it has settled a zero size. The three widget entry points at the end turn engine
 * errors into a warning.
 */
#include "engine/content/field_appearance.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/content/cmap.h"
#include "engine/content/font_encoder.h"
#include "engine/content/font_write.h"
#include "engine/content/form.h"
#include "engine/content/pdf_font.h"
#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/saturate.h"
#include "engine/foundation/sdk_context.h"
#include "engine/foundation/stream.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/annot.h"
#include "engine/pdf/lexer.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/xref.h"
#include "engine/text/font.h"
#include "engine/text/standard_fonts.h"
#include "platform/codepage.h"

namespace {

using buffer_holder = gf_holder<gf_buffer, gf_drop_buffer>;
using font_holder = gf_holder<gf_font, gf_drop_font>;
// Elements are allocated through the context, so a vector needs an allocator built from ctx when
// it is constructed.
template <class T>
using engine_vector = std::vector<T, gf_allocator<T>>;

// More passes than a real field needs to settle its wrapping; past them the
// text is laid out once more without a line limit, so every word is written.
constexpr int kMaxWrapPasses = 64;

// Units of UTF-16BE text (big-endian bytes in each uint16_t) up to the zero
// unit, in native order.
engine_vector<uint16_t> native_units(gf_context* ctx, const uint16_t* text) {
  engine_vector<uint16_t> out{gf_allocator<uint16_t>(ctx)};
  // A null text gives an empty vector. The zero test needs no byte swap, since zero reads the same
  // in either order.
  for (const uint16_t* p = text; p && *p; p++) {
    // Joining the bytes by hand gives the same result on little-endian and big-endian hosts: bytes
    // 0x00 0x41 become 0x0041.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    out.push_back(uint16_t(b[0] << 8 | b[1]));
  }
  return out;
}

// The units' text, read through the DA font: native units and their keys.
struct font_text {
  // The two vectors run in parallel: keys[i] is the font's key for units[i], or -1 where the font
  // has no code for it.
  engine_vector<uint16_t> units;
  engine_vector<int> keys;
};

// Reads at most `units` units, stopping earlier at the zero unit. Keys are looked up unit by unit,
// so the halves of a surrogate pair take two entries, and indexes into units and keys stay the
// same.
font_text read_text(gf_context* ctx, const pdf_default_appearance_info* info, const uint16_t* text,
                    size_t units = SIZE_MAX) {
  font_text t{native_units(ctx, text), engine_vector<int>(gf_allocator<int>(ctx))};
  if (t.units.size() > units) t.units.resize(units);
  const pdf_unicode_encoder* enc = info->font ? pdf_font_unicode_encoder(ctx, info->font) : nullptr;
  t.keys.reserve(t.units.size());
  for (uint16_t u : t.units) {
    const pdf_unicode_code* e = pdf_encode_unicode(enc, u);
    t.keys.push_back(e ? int(e->cid) : -1);
  }
  return t;
}

// Big-endian units of native ones, zero-terminated, for the public calls.
engine_vector<uint16_t> big_endian(gf_context* ctx, const uint16_t* units, size_t n) {
  // The extra element stays zero and ends the text for callees that read up to the zero unit.
  engine_vector<uint16_t> out(n + 1, 0, gf_allocator<uint16_t>(ctx));
  for (size_t i = 0; i < n; i++) {
    unsigned char* b = reinterpret_cast<unsigned char*>(&out[i]);
    b[0] = uint8_t(units[i] >> 8);
    b[1] = uint8_t(units[i]);
  }
  return out;
}

// The bounds are for font size 1, so callers multiply them by the size. Without a font the
// rectangle is all zeros.
gf_rect measure(gf_context* ctx, const pdf_default_appearance_info* info, const int* keys, size_t n) {
  gf_rect r = {0, 0, 0, 0};
  if (info->font) pdf_measure_keys(ctx, info->font, keys, n, &r);
  return r;
}

// Looks for the part anywhere in the name of the encoding CMap, so "90ms-RKSJ-H" and "90ms-RKSJ-V"
// both match.
bool is_rksj(const pdf_default_appearance_info* info) {
  return info->font && info->font->encoding_cmap && std::strstr(info->font->encoding_cmap->name, "-RKSJ-");
}

// Shift-JIS fonts take code page 932 whatever the user's character set; a
// character it cannot hold is left out rather than losing the whole text.
void append_cp932(gf_context* ctx, gf_buffer* out, const uint16_t* units, size_t n) {
  // Puts the high byte first, as the "UTF-16BE" converter input needs, whatever the byte order of
  // the host.
  auto as_bytes = [](const uint16_t* u, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; i++) {
      s += char(u[i] >> 8);
      s += char(u[i] & 0xFF);
    }
    return s;
  };
  std::string converted;
  // The whole text is tried in one call; the slower walk below runs only when that conversion
  // fails.
  if (plat::convert("UTF-16BE", "CP932", as_bytes(units, n), &converted)) {
    gf_append_data(ctx, out, converted.data(), converted.size());
    return;
  }
  for (size_t i = 0; i < n;) {
    // A high surrogate is converted together with the unit after it, since half a pair is no
    // character by itself. At the end of the text it goes alone.
    size_t step = (units[i] >= 0xD800 && units[i] < 0xDC00 && i + 1 < n) ? 2 : 1;
    if (plat::convert("UTF-16BE", "CP932", as_bytes(units + i, step), &converted))
      gf_append_data(ctx, out, converted.data(), converted.size());
    i += step;
  }
}

// Appends the raw string bytes for the units: code page 932 for Shift-JIS fonts, otherwise the
// codes of the font's own encoder. Escaping is left to the caller.
void append_encoded_units(gf_context* ctx, gf_buffer* out, const pdf_default_appearance_info* info,
                          const uint16_t* units, size_t n) {
  if (is_rksj(info)) {
    append_cp932(ctx, out, units, n);
    return;
  }
  const pdf_unicode_encoder* enc = info->font ? pdf_font_unicode_encoder(ctx, info->font) : nullptr;
  for (size_t i = 0; i < n; i++) {
    const pdf_unicode_code* e = pdf_encode_unicode(enc, units[i]);
    // A unit without a code is dropped here, while read_text keeps it as key -1.
    if (!e) continue;
    // Codes go out high byte first in their own length: a code of 0x0123 with len 2 gives 0x01
    // 0x23, and with len 1 just the low byte would be written.
    for (int b = int(e->len) - 1; b >= 0; b--) gf_append_byte(ctx, out, int(e->code >> (8 * b)) & 0xFF);
  }
}

// The units as an escaped literal string in the font's encoding.
void append_text_string(gf_context* ctx, gf_buffer* out, const pdf_default_appearance_info* info,
                        const uint16_t* units, size_t n) {
  // Encoding goes to a buffer of its own so that escaping works on the final bytes: a code byte of
  // 0x28 is a "(" to a PDF reader, even in the middle of a two-byte code.
  buffer_holder bytes(ctx, gf_new_buffer(ctx, n * 2 + 2));
  append_encoded_units(ctx, bytes.get(), info, units, n);
  gf_append_pdf_string_bytes(ctx, out, reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// The "re" operator takes a corner and a size, not two corners: {10, 20, 110, 40} is written as
// "10 20 100 20 re".
void append_rect(gf_context* ctx, gf_buffer* buf, const gf_rect& r) {
  gf_buffer_printf(ctx, buf, "%g %g %g %g re\n", r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
}

// "Tm" sets the text line matrix too, so the first "Td" after it counts from this position.
void append_matrix(gf_context* ctx, gf_buffer* buf, const gf_matrix& m) {
  gf_buffer_printf(ctx, buf, "%g %g %g %g %g %g Tm\n", m.a, m.b, m.c, m.d, m.e, m.f);
}

// One, three and four components are grey, RGB and CMYK. An empty array, PDF's way to say no
// colour, gives false and so no fill.
bool is_color_array(gf_context* ctx, pdf_object obj) {
  if (!pdf_is_array(ctx, obj)) return false;
  int n = pdf_array_length(ctx, obj);
  return n == 1 || n == 3 || n == 4;
}

// Ends the path the caller has just clipped with "W". A clip takes effect at the next
// path-painting operator, so one must follow in both cases: "f" fills the box and "n" paints
// nothing.
void write_background(gf_context* ctx, gf_buffer* buf, pdf_object background) {
  if (is_color_array(ctx, background)) {
    pdf_write_color_array(ctx, buf, background, 0, 0);
    gf_append_string(ctx, buf, "f\n");
  } else {
    gf_append_string(ctx, buf, "n\n");
  }
}

// The box inset by 1 on every side when it is wider and higher than 3.
gf_rect inner_box(gf_rect r) {
  // A box of 100 by 20 becomes 98 by 18, while one of 100 by 3 is left whole. The limit keeps the
  // inset from turning a side zero or negative.
  if (r.x1 - r.x0 > 3 && r.y1 - r.y0 > 3) {
    r.x0 += 1;
    r.y0 += 1;
    r.x1 -= 1;
    r.y1 -= 1;
  }
  return r;
}

// The size a multiline field takes when its DA gives zero. Without a tree or settings it is 5.5.
float widget_font_size(gf_context* ctx) {
  qm_context* tree = qm_tree(ctx);
  return tree && tree->settings ? tree->settings->widget_font_size : 5.5f;
}

// A literal or hex string of the file as UTF-16BE units.
engine_vector<uint16_t> text_string_units(gf_context* ctx, pdf_object str) {
  uint16_t* be = pdf_load_field_text_utf16be(ctx, str);
  // native_units makes a copy, so the loaded block can be freed when the guard leaves scope.
  gf_block_guard held(ctx, be);
  return native_units(ctx, be);
}

// ---------------------------------------------------------------------------
// Layout.

struct layout {
  // The members are filled by position in pdf_layout_field_text, so their order here must match
  // the initializer there.
  gf_context* ctx;
  pdf_text_field_info* info;
  gf_rect box;    // inner
  // W and H are the inner box's sides; W0 is the width of the outer box, which comb divides into
  // cells.
  float W, H, W0;
  // The font size in use, after a zero size in the DA has been replaced.
  float s;
  float A, D;     // top and depth of "My" and the text at size 1
  // Taken before da->size is overwritten. It tells that the text may be shrunk to fit; a size
  // given by the DA is kept.
  int da_size_was_zero;
  // A reference, so the font_text must outlive the layout; it is a local of pdf_layout_field_text.
  const font_text& text;
};

// Places the text by its anchor (left edge, middle or right edge), shrinks it if the size was
// automatic, then moves the start left by the text's own width. A matrix found in the old stream
// replaces the computed one and keeps the old baseline.
gf_buffer* single_line(layout& l, const gf_matrix* found) {
  gf_context* ctx = l.ctx;
  pdf_default_appearance_info* da = &l.info->da;
  gf_matrix m;
  if (found) {
    m = *found;
  } else {
    float x = l.box.x0;
    if (l.info->quadding == 1) x = l.box.x0 + l.W / 2;
    if (l.info->quadding == 2) x = l.box.x0 + l.W;
    // Centres the text's extent vertically. With A 0.8, D 0.2, s 10 and H 20 the baseline is (6 +
    // 20) / 2 = 13 below the top, so the text spans 5 to 15 and leaves 5 on either side.
    m = {1, 0, 0, 1, x, l.box.y1 - ((l.A - l.D) * l.s + l.H) / 2};
  }
  if (l.da_size_was_zero) {
    gf_rect b = measure(ctx, da, l.text.keys.data(), l.text.keys.size());
    float width = (b.x1 - b.x0) * float(da->size) * m.a;
    // Both scales take the same ratio, so the letters keep their proportions: a text 125 wide in a
    // box of 100 is scaled by 0.8.
    if (width > l.W) {
      m.a *= l.W / width;
      m.d *= l.W / width;
    }
  }
  // This has to follow the shrinking, because the measure uses m.a. With a box from 1 to 101 and a
  // text 40 wide, a centred line starts at 51 - 20 = 31, one aligned right at 101 - 40 = 61.
  if (l.info->quadding != 0) {
    gf_rect b;
    engine_vector<uint16_t> be = big_endian(ctx, l.text.units.data(), l.text.units.size());
    pdf_measure_text_scaled(ctx, da, &m, be.data(), l.text.units.size(), &b);
    m.e -= l.info->quadding == 2 ? b.x1 : (b.x1 - b.x0) / 2;
  }
  engine_vector<uint16_t> be = big_endian(ctx, l.text.units.data(), l.text.units.size());
  return pdf_write_single_line(ctx, &l.box, l.info, &m, be.data());
}

// Writes one character to a cell. It needs a font and a max_len above 0, which
// pdf_load_text_field_info checks before it sets the comb flag.
gf_buffer* comb(layout& l) {
  gf_context* ctx = l.ctx;
  pdf_default_appearance_info* da = &l.info->da;
  const float cell = l.W0 / float(l.info->max_len);
  // The width of "M" in the font's own key of it.
  float m = 0;
  const pdf_unicode_code* em = pdf_encode_unicode(pdf_font_unicode_encoder(ctx, da->font), 'M');
  // Metrics are in thousandths of the size: 600 at size 10 is 6. If the encoder has no "M", the
  // font is asked for its width in another way.
  m = em ? pdf_lookup_horizontal_metric(da->font, int(em->cid)) * l.s / 1000 : pdf_width_of_m(ctx, da->font, l.s, FLT_MAX);
  // Characters start where a centred "M" would. A width of 200 with max_len 10 gives cells of 20,
  // and an "M" of 8 makes the first start 6.
  const float first = (cell - m) / 2;
  const gf_matrix tm = {1, 0, 0, 1, l.box.x0, l.box.y1 - ((l.A - l.D) * l.s + l.H) / 2};

  buffer_holder buf(ctx, gf_new_buffer(ctx, 256));
  pdf_write_text_clip(ctx, buf.get(), &l.box, l.info->background);
  gf_append_string(ctx, buf.get(), "BT\n");
  pdf_write_default_appearance(ctx, buf.get(), da);
  gf_append_string(ctx, buf.get(), "\n");
  append_matrix(ctx, buf.get(), tm);
  // Text beyond max_len has no cell and is left out.
  const size_t n = std::min(size_t(l.info->max_len), l.text.units.size());
  for (size_t i = 0; i < n; i++) {
    // "Td" counts from the start of the previous string, not its end, so a step of one cell is
    // right whatever the width of the character before. A unit without a code writes an empty
    // string and still uses up its cell.
    gf_buffer_printf(ctx, buf.get(), "%g %g Td\n", i ? cell : first, 0.0);
    append_text_string(ctx, buf.get(), da, &l.text.units[i], 1);
    gf_append_string(ctx, buf.get(), " Tj\n");
  }
  // Closes what was opened above: the text object here, and the "q" and "BMC" that
  // pdf_write_text_clip left open.
  gf_append_string(ctx, buf.get(), "ET\nQ\nEMC\n");
  return buf.release();
}

// One pass over the whole text into a new line buffer; gives whether the
// text was done within the line limit.
bool wrap_pass(gf_context* ctx, pdf_word_wrap_state& st, buffer_holder& lines) {
  // The lines of the pass before are thrown away. N, F, k and may_widen are left as they are,
  // since they carry what earlier passes found out.
  lines.reset(ctx, gf_new_buffer(ctx, 256));
  st.offset = 0;
  st.prev_x = st.prev_y = 0;
  // Empty text counts as done at once, so no line is started for it.
  st.done = st.len == 0;
  // N is read anew on each turn because pdf_wrap_next_piece can raise it during the pass.
  for (int line = 0; line < st.N && !st.done; line++) {
    st.x = 0;
    while (pdf_wrap_next_piece(ctx, &st)) {
      // A space has already moved st.x, so the next word's "Td" covers the gap and the space
      // itself needs no string.
      if (st.offset - st.word_start == 1 && st.units[st.word_start] == ' ') continue;
      const float y = -float(line) * st.L;
      // "Td" takes the distance from the last written piece. With L 12, a word at x 30 on the
      // first line and then one at x 0 on the second give "-30 -12 Td".
      gf_buffer_printf(ctx, lines.get(), "%g %g Td\n", st.word_x - st.prev_x, y - st.prev_y);
      st.prev_x = st.word_x;
      st.prev_y = y;
      append_text_string(ctx, lines.get(), st.da, st.units + st.word_start, st.offset - st.word_start);
      gf_append_string(ctx, lines.get(), " Tj\n");
    }
  }
  return st.done;
}

// Wraps the text at size s into lines F wide and lets the text matrix scale the result by k = W /
// F, so a wider F means smaller letters. Passes are repeated with a larger F or more lines until
// the text fits.
gf_buffer* multi_line(layout& l) {
  gf_context* ctx = l.ctx;
  pdf_default_appearance_info* da = &l.info->da;
  pdf_word_wrap_state st{};
  st.da = da;
  st.W = l.W;
  st.H = l.H;
  st.k = 1;
  st.F = l.W;
  st.s = l.s;
  st.L = l.s * da->line_factor;
  st.units = l.text.units.data();
  st.keys = l.text.keys.data();
  st.len = l.text.units.size();
  // With a size given by the DA the lines are unlimited, so the first pass finishes and nothing is
  // scaled. With an automatic size, H 50 and L 12 allow 4 lines; a zero L would divide by zero and
  // gets no limit.
  st.N = l.da_size_was_zero ? (st.L > 0 ? gf_saturate_cast<int>(l.H / st.L) : INT_MAX) : INT_MAX;

  buffer_holder lines;
  int passes = 0;
  while (!wrap_pass(ctx, st, lines)) {
    if (++passes >= kMaxWrapPasses) {
      // Cut short: every word still goes in, below the box if need be.
      st.N = INT_MAX;
      st.may_widen = 0;
      wrap_pass(ctx, st, lines);
      break;
    }
    // After a failed pass the same limits are tried again with one widening allowed. If that pass
    // fails without using it, no word was too wide and the text needs another line.
    if (!st.may_widen) {
      st.may_widen = 1;
    } else {
      if (st.N < INT_MAX) st.N++;
      // Picks F so that N lines, once scaled, fill the height. With W 100, H 48, L 12 and N raised
      // to 5, F is 125 and k is 0.8, and five lines of 9.6 make 48.
      st.F = float(st.N) * st.W * st.L / st.H;
      st.k = st.W / st.F;
      st.may_widen = 0;
    }
  }

  buffer_holder buf(ctx, gf_new_buffer(ctx, 256 + lines->len));
  pdf_write_text_clip(ctx, buf.get(), &l.box, l.info->background);
  gf_append_string(ctx, buf.get(), "BT\n");
  pdf_write_default_appearance(ctx, buf.get(), da);
  gf_append_string(ctx, buf.get(), "\n");
  // The line offsets were written unscaled, so k goes in here alone. The baseline follows the rule
  // of single_line, with one line of size s * k in place of the box height.
  const gf_matrix tm = {st.k, 0, 0, st.k, l.box.x0, l.box.y1 - (l.A + 1 - l.D) * l.s * st.k * 0.5f};
  append_matrix(ctx, buf.get(), tm);
  // The pieces follow "Tm" directly, as their first "Td" is relative to it.
  gf_append_data(ctx, buf.get(), lines->data, lines->len);
  gf_append_string(ctx, buf.get(), "ET\nQ\nEMC\n");
  return buf.release();
}

// Printed tokens of a stream: bytes in one buffer and where each starts.
struct token_list {
  buffer_holder text;
  // Holds one entry more than marks: the last is the end of the text, so token i runs from
  // starts[i] to starts[i + 1] for the last token too.
  engine_vector<size_t> starts;
  engine_vector<int> marks;  // 1 "BMC", 2 "EMC", 0 other
};

void lex_tokens(gf_context* ctx, gf_stream* stm, token_list& out) {
  pdf_lexbuf_scope lb(ctx);
  for (;;) {
    pdf_token tok = pdf_lex_token(ctx, stm, &lb.lb);
    if (tok == PDF_TOK_EOF) break;
    // A token the lexer cannot read is left out, and reading goes on to the end of the stream.
    if (tok == PDF_TOK_ERROR) continue;
    int mark = 0;
    if (tok == PDF_TOK_KEYWORD) {
      if (!std::strcmp(lb.lb.scratch, "BMC")) mark = 1;
      if (!std::strcmp(lb.lb.scratch, "EMC")) mark = 2;
    }
    // The start is noted before printing, while the buffer still ends at the token before.
    out.starts.push_back(out.text->len);
    out.marks.push_back(mark);
    pdf_print_token(ctx, out.text.get(), tok, &lb.lb);
  }
  out.starts.push_back(out.text->len);
}

token_list new_token_list(gf_context* ctx) {
  return token_list{buffer_holder(ctx, gf_new_buffer(ctx, 256)), engine_vector<size_t>(gf_allocator<size_t>(ctx)),
                    engine_vector<int>(gf_allocator<int>(ctx))};
}

}  // namespace

// ---------------------------------------------------------------------------

void pdf_drop_default_appearance_info(gf_context* ctx, pdf_default_appearance_info* info) {
  // The struct is blanked afterwards, so it holds no freed pointer and can be dropped again or
  // filled anew.
  gf_free(ctx, info->font_name);
  pdf_drop_font_desc(ctx, info->font);
  *info = pdf_default_appearance_info{};
}

// Collects operands until an operator uses them. "/Helv 12 Tf 0 g" gives the font name "Helv",
// size 12 and one colour component of 0. Operators other than "Tf", "rg" and "g" just clear the
// operands, and a later operator overrides an earlier one.
void pdf_parse_default_appearance(gf_context* ctx, const char* da, size_t len, pdf_default_appearance_info* info) {
  gf_stream_holder stm(ctx, gf_open_memory(ctx, reinterpret_cast<const unsigned char*>(da), len));
  pdf_lexbuf_scope lb(ctx);
  float stack[32];
  int count = 0;
  // The name of the last name token, until a keyword takes or frees it.
  struct owned_name {
    gf_context* ctx;
    char* p = nullptr;
    // Frees a name no operator took, also when the lexer throws.
    ~owned_name() { gf_free(ctx, p); }
    void set(char* q) { gf_free(ctx, std::exchange(p, q)); }
    char* take() { return std::exchange(p, nullptr); }
  } pending{ctx};
  // Every token takes at least one byte, so the loop ends with the text.
  for (size_t n = 0; n <= len; n++) {
    pdf_token tok = n == 0 ? pdf_lex_token_lenient(ctx, stm.get(), &lb.lb) : pdf_lex_token(ctx, stm.get(), &lb.lb);
    if (tok == PDF_TOK_EOF) break;
    if (tok == PDF_TOK_INT || tok == PDF_TOK_REAL) {
      if (count == 32) {
        // With 32 operands held, the oldest is dropped to make room, which keeps the array in
        // bounds for long runs of numbers.
        std::memmove(stack, stack + 1, sizeof stack - sizeof stack[0]);
        count--;
      }
      stack[count++] = tok == PDF_TOK_INT ? float(lb.lb.i) : lb.lb.f;
    } else if (tok == PDF_TOK_NAME) {
      // The name is copied because the next token overwrites the scratch buffer.
      pending.set(gf_strdup(ctx, lb.lb.scratch));
    } else if (tok == PDF_TOK_KEYWORD) {
      const char* op = lb.lb.scratch;
      if (!std::strcmp(op, "Tf")) {
        info->size = count > 0 ? gf_saturate_cast<int>(stack[0]) : 0;
        // The name from an earlier "Tf" is released before the new one takes its place; without a
        // name token before "Tf" the font name becomes null.
        gf_free(ctx, info->font_name);
        info->font_name = pending.take();
      } else if (!std::strcmp(op, "rg")) {
        // Missing operands count as 0, so "1 rg" is read as 1 0 0.
        for (int i = 0; i < 3; i++) info->color[i] = i < count ? stack[i] : 0;
        info->color_count = 3;
      } else if (!std::strcmp(op, "g")) {
        info->color[0] = count > 0 ? stack[0] : 0;
        info->color_count = 1;
      }
      // Frees a name meant for another operator, so that a later "Tf" cannot pick it up. After
      // take() there is nothing left to free.
      pending.set(nullptr);
      count = 0;
    }
  }
}

// Parses the DA, then loads the font it names from the resources. A DA without a font name throws.
// A name missing from the Font dictionary is added there with the built-in Helvetica, so the call
// can change the document.
void pdf_load_default_appearance_font(gf_context* ctx, pdf_document* doc, pdf_object resources, const char* da,
                                      size_t len, pdf_default_appearance_info* info) {
  pdf_parse_default_appearance(ctx, da, len, info);
  if (!info->font_name) gf_throw(ctx, GF_ERROR_GENERIC, "APP193:既定フォント指定無し");
  pdf_object fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
  if (!pdf_dict_get_by_string(ctx, fonts, info->font_name)) {
    int size = 0;
    const unsigned char* data = gf_lookup_standard_font_data("Helvetica", &size);
    if (!data) gf_throw(ctx, GF_ERROR_GENERIC, "FNT926:ビルトインフォントがない'%s'", "Helvetica");
    font_holder font(ctx, gf_new_font_from_memory(ctx, "Helvetica", data, size_t(size), 0, 1));
    gf_warn(ctx, "form resource dictionary is missing the default appearance font");
    pdf_dict_put_by_string_drop(ctx, fonts, info->font_name, pdf_add_simple_font(ctx, doc, font.get()));
  }
  pdf_object fdict = pdf_dict_get_by_string(ctx, fonts, info->font_name);
  // An entry that is no dictionary is replaced by the first font of the resources.
  if (!pdf_is_dict(ctx, fdict)) fdict = pdf_dict_value_at(ctx, fonts, 0);
  pdf_drop_font_desc(ctx, info->font);
  // Cleared before the load: if pdf_load_font throws, the font just dropped would otherwise be
  // dropped a second time with the info.
  info->font = nullptr;
  info->font = pdf_load_font(ctx, doc, resources, fdict, 0);
  const float ascent = info->font->ascent, descent = info->font->descent;
  // The line height at size 1. An ascent of 900 and a descent of -300 give 1.2; if either is 0 the
  // font tells nothing useful and 1 is taken.
  info->line_factor = ascent != 0 && descent != 0 ? (ascent - descent) / 1000 : 1;
}

void pdf_write_default_appearance(gf_context* ctx, gf_buffer* buf, const pdf_default_appearance_info* info) {
  if (info->font_name) {
    // real_size, set by the layout, comes first because it can hold a fraction such as 5.5 that
    // the whole-number size cannot. If both are 0 no "Tf" is written.
    if (info->real_size != 0) {
      pdf_append_name(ctx, buf, info->font_name);
      gf_buffer_printf(ctx, buf, " %g Tf", info->real_size);
    } else if (info->size != 0) {
      pdf_append_name(ctx, buf, info->font_name);
      gf_buffer_printf(ctx, buf, " %d Tf", info->size);
    }
  }
  const float* c = info->color;
  // The colour is written in every case, with black for a DA that set none.
  switch (info->color_count) {
    case 1: gf_buffer_printf(ctx, buf, " %g g", c[0]); break;
    case 3: gf_buffer_printf(ctx, buf, " %g %g %g rg", c[0], c[1], c[2]); break;
    case 4: gf_buffer_printf(ctx, buf, " %g %g %g %g k", c[0], c[1], c[2], c[3]); break;
    default: gf_append_string(ctx, buf, " 0 g"); break;
  }
}

// Writes a colour operator, upper case for stroke and lower case for fill. The offset shifts grey
// and RGB components, while CMYK ones go out unchanged. Lengths other than 1, 3 and 4 write
// nothing.
void pdf_write_color_array(gf_context* ctx, gf_buffer* buf, pdf_object array, int stroke, float offset) {
  if (!pdf_is_array(ctx, array)) return;
  float v[4];
  const int n = pdf_array_length(ctx, array);
  // Stops at four so that a longer array cannot overrun v.
  for (int i = 0; i < n && i < 4; i++) v[i] = pdf_array_get_real(ctx, array, i);
  if (n == 1) gf_buffer_printf(ctx, buf, stroke ? "%g G\n" : "%g g\n", v[0] + offset);
  if (n == 3)
    gf_buffer_printf(ctx, buf, stroke ? "%g %g %g RG\n" : "%g %g %g rg\n", v[0] + offset, v[1] + offset, v[2] + offset);
  if (n == 4) gf_buffer_printf(ctx, buf, stroke ? "%g %g %g %g K\n" : "%g %g %g %g k\n", v[0], v[1], v[2], v[3]);
}

// Opens the marked section, saves the graphics state and clips to the rectangle. The caller has to
// write the text object and then "Q" and "EMC".
void pdf_write_text_clip(gf_context* ctx, gf_buffer* buf, const gf_rect* rect, pdf_object background) {
  gf_append_string(ctx, buf, "/Tx BMC\nq\n");
  append_rect(ctx, buf, *rect);
  gf_append_string(ctx, buf, "W\n");
  write_background(ctx, buf, background);
}

// Takes bytes already in the font's encoding. Without a rectangle there is neither clip nor
// background, and without a matrix the text starts at the origin. Its "q" and "Q" pair up, but the
// "BMC" and "EMC" marks are left to the caller.
void pdf_write_text_line(gf_context* ctx, gf_buffer* buf, const gf_rect* rect, pdf_object background,
                         const pdf_default_appearance_info* info, const gf_matrix* matrix, const char* bytes,
                         size_t len) {
  gf_append_string(ctx, buf, "q\n");
  if (rect) {
    append_rect(ctx, buf, *rect);
    gf_append_string(ctx, buf, "W\n");
    write_background(ctx, buf, background);
  }
  gf_append_string(ctx, buf, "BT\n");
  pdf_write_default_appearance(ctx, buf, info);
  gf_append_string(ctx, buf, "\n");
  if (matrix) append_matrix(ctx, buf, *matrix);
  gf_append_pdf_string_bytes(ctx, buf, bytes, len);
  gf_append_string(ctx, buf, " Tj\nET\nQ\n");
}

// `text` is big-endian and ends at its zero unit; `units` can cut it shorter, and SIZE_MAX means
// no cut.
void pdf_append_encoded_text(gf_context* ctx, gf_buffer* out, const pdf_default_appearance_info* info,
                             const uint16_t* text, size_t units) {
  engine_vector<uint16_t> native = native_units(ctx, text);
  append_encoded_units(ctx, out, info, native.data(), std::min(units, native.size()));
}

// An encoder with no entries has no code for any character, so text written through it would come
// out blank. Callers ask first and keep the old content when the answer is 0.
int pdf_default_appearance_can_write(gf_context* ctx, const pdf_default_appearance_info* info) {
  if (!info->font) return 0;
  const pdf_unicode_encoder* enc = pdf_font_unicode_encoder(ctx, info->font);
  return enc->count > 0;
}

gf_buffer* pdf_write_single_line(gf_context* ctx, const gf_rect* rect, const pdf_text_field_info* info,
                                 const gf_matrix* matrix, const uint16_t* text) {
  buffer_holder bytes(ctx, gf_new_buffer(ctx, 64));
  pdf_append_encoded_text(ctx, bytes.get(), &info->da, text, SIZE_MAX);
  buffer_holder buf(ctx, gf_new_buffer(ctx, 256));
  // pdf_update_marked_content relies on this frame: it skips these two leading tokens and keeps
  // the closing "EMC".
  gf_append_string(ctx, buf.get(), "/Tx BMC\n");
  pdf_write_text_line(ctx, buf.get(), rect, info->background, &info->da, matrix,
                      reinterpret_cast<const char*>(bytes->data), bytes->len);
  gf_append_string(ctx, buf.get(), "EMC\n");
  return buf.release();
}

// The offset counts from the start of the option before, and the call belongs between "BT" and
// "ET".
void pdf_write_list_option(gf_context* ctx, gf_buffer* buf, float dx, float dy, const char* bytes, size_t len) {
  gf_buffer_printf(ctx, buf, "%g %g Td\n", dx, dy);
  gf_append_pdf_string_bytes(ctx, buf, bytes, len);
  gf_append_string(ctx, buf, " Tj\n");
}

void pdf_measure_text_scaled(gf_context* ctx, const pdf_default_appearance_info* info, const gf_matrix* matrix,
                             const uint16_t* text, size_t units, gf_rect* bounds) {
  font_text t = read_text(ctx, info, text, units);
  gf_rect b = measure(ctx, info, t.keys.data(), t.keys.size());
  // Uses the whole-number size and the matrix's a and d alone, so the bounds are relative to the
  // text's start and ignore where the matrix puts it.
  const float sx = float(info->size) * matrix->a, sy = float(info->size) * matrix->d;
  *bounds = {b.x0 * sx, b.y0 * sy, b.x1 * sx, b.y1 * sy};
}

// Gives the height above and the depth below the baseline at size 1, the depth as a positive
// number: a lowest point of -0.2 gives 0.2.
void pdf_measure_font_extent(gf_context* ctx, const pdf_default_appearance_info* info, const uint16_t* text,
                             size_t units, float* top, float* depth) {
  font_text t = read_text(ctx, info, text, units);
  engine_vector<int> keys{gf_allocator<int>(ctx)};
  const pdf_unicode_encoder* enc = info->font ? pdf_font_unicode_encoder(ctx, info->font) : nullptr;
  // "M" and "y" are measured along with the text, so an empty or flat text still gets a usual
  // line's extent.
  for (uint16_t u : {uint16_t('M'), uint16_t('y')}) {
    const pdf_unicode_code* e = pdf_encode_unicode(enc, u);
    keys.push_back(e ? int(e->cid) : -1);
  }
  keys.insert(keys.end(), t.keys.begin(), t.keys.end());
  gf_rect b = measure(ctx, info, keys.data(), keys.size());
  *top = b.y1;
  *depth = -b.y0;
}

// Takes the next piece, a single space or a run of other characters, and places it at word_x on
// the current line. It gives 1 for a piece in units [word_start, offset), and 0 when the line is
// over: the text ended, a line break was taken, or the word has to start the next line.
int pdf_wrap_next_piece(gf_context* ctx, pdf_word_wrap_state* st) {
  st->word_start = st->offset;
  st->word_x = st->x;
  if (st->offset >= st->len) {
    st->done = 1;
    return 0;
  }
  const uint16_t u = st->units[st->offset];
  if (u == '\n' || u == '\r') {
    // A carriage return and line feed pair ends the line once.
    st->offset += (u == '\r' && st->offset + 1 < st->len && st->units[st->offset + 1] == '\n') ? 2 : 1;
    // A line break at the very end finishes the text, so no empty line follows it.
    st->done = st->offset >= st->len;
    return 0;
  }
  size_t end = st->offset + 1;
  if (u != ' ')
    while (end < st->len && st->units[end] != '\n' && st->units[end] != '\r' && st->units[end] != ' ' &&
           st->units[end] != 0)
      end++;
  pdf_font_desc* font = st->da->font;
  // Widths are taken 6 percent above the written size. The same widths move x, so pieces stand a
  // little further apart than their letters need.
  const float size = 1.06f * st->s;
  const int* keys = st->keys + st->offset;
  const size_t whole = end - st->offset;
  size_t n = 0;
  float w = 0;
  auto fit = [&] {
    w = pdf_fit_keys_width(ctx, font, size, keys, whole, st->F - st->x, &n);
    // At the start of a line one character is taken even if it is wider than the line. Without
    // this the offset would stand still and wrap_pass would not end.
    if (n == 0 && st->x == 0) w = pdf_fit_keys_width(ctx, font, size, keys, 1, FLT_MAX, &n);
  };
  fit();
  if (n < whole && st->may_widen) {
    const float full = pdf_fit_keys_width(ctx, font, size, keys, whole, FLT_MAX, nullptr);
    // Three candidates for a wider line: wide enough for the whole word, with a little over for
    // rounding; a tenth wider than now, for a word alone on its line; and the width that goes with
    // one line more. The least is taken, so the text shrinks no more than this step needs.
    const float by_word = (full + st->x) * 1.001f;
    const float by_line = st->x == 0 ? st->W * 1.1f / st->k : FLT_MAX;
    const float by_lines = float(st->N < INT_MAX ? st->N + 1 : st->N) * st->W * st->L / st->H;
    // With W 100, k 1, a word 150 wide at x 0, N 4, L 12 and H 48 the candidates are 150.15, 110
    // and 125. F becomes 110, k about 0.91, and N stays 4.
    float wanted = std::min(by_word, by_line);
    if (by_lines < wanted) {
      wanted = by_lines;
      // N grows along with the width computed for N + 1 lines; at INT_MAX it stays, as adding one
      // would overflow.
      if (st->N < INT_MAX) st->N++;
    }
    st->F = wanted;
    st->k = st->W / st->F;
    // One widening is allowed in a pass; the next needs multi_line to set the flag again.
    st->may_widen = 0;
    fit();
  }
  // A word that fits only in part behind other text moves whole to the next line, with offset and
  // x untouched. At the start of a line it is cut instead, and the rest follows on later lines.
  if (n < whole && st->x > 0) return 0;
  st->offset += n;
  st->x += w;
  st->done = st->offset >= st->len;
  return 1;
}

// Settles the font size, measures the extent and passes on to one of the three layouts; multiline
// goes before comb. The info is changed: its size fields hold the size used, so a second call with
// it would no longer see a zero size. The matrix matters to the single line alone.
gf_buffer* pdf_layout_field_text(gf_context* ctx, pdf_document*, const gf_rect* box, const gf_matrix* matrix,
                                 pdf_text_field_info* info, const uint16_t* text) {
  pdf_default_appearance_info* da = &info->da;
  font_text t = read_text(ctx, da, text);
  const gf_rect inner = inner_box(*box);
  layout l{ctx, info, inner, inner.x1 - inner.x0, inner.y1 - inner.y0, box->x1 - box->x0, 0, 0, 0, da->size == 0, t};
  // A zero size becomes the widget default for multiline text and the whole units of the inner
  // height for the rest: 18.7 gives 18.
  l.s = da->size != 0 ? float(da->size) : info->multiline ? widget_font_size(ctx) : std::floor(l.H);
  // This must come after `l` is filled, which records whether the DA's size was zero. real_size
  // keeps the fraction for the "Tf" operator.
  da->size = gf_saturate_cast<int>(l.s);
  da->real_size = l.s;
  engine_vector<uint16_t> be = big_endian(ctx, t.units.data(), t.units.size());
  pdf_measure_font_extent(ctx, da, be.data(), t.units.size(), &l.A, &l.D);
  if (info->multiline) return multi_line(l);
  if (info->comb) return comb(l);
  return single_line(l, matrix);
}

// Reads the old content for its last "Tm" with six numbers, so new text keeps the old scale and
// baseline. Gives 0 and leaves the matrix untouched if there is none.
int pdf_find_text_matrix(gf_context* ctx, pdf_object form, int quadding, gf_matrix* matrix) {
  gf_stream_holder stm(ctx, pdf_open_stream(ctx, form));
  pdf_lexbuf_scope lb(ctx);
  float kept[6];
  int count = 0;
  bool found = false;
  for (;;) {
    pdf_token tok = pdf_lex_token(ctx, stm.get(), &lb.lb);
    if (tok == PDF_TOK_EOF) break;
    if (tok == PDF_TOK_INT || tok == PDF_TOK_REAL) {
      // Keeps the last six numbers, which are the ones "Tm" would use.
      if (count == 6) {
        std::memmove(kept, kept + 1, 5 * sizeof kept[0]);
        count--;
      }
      kept[count++] = tok == PDF_TOK_INT ? float(lb.lb.i) : lb.lb.f;
    } else if (tok == PDF_TOK_KEYWORD) {
      if (count == 6 && !std::strcmp(lb.lb.scratch, "Tm")) {
        *matrix = {kept[0], kept[1], kept[2], kept[3], kept[4], kept[5]};
        found = true;
      }
      count = 0;
    }
  }
  if (!found) return 0;
  gf_rect bbox = pdf_to_rect(ctx, pdf_dict_get(ctx, form, PDF_NAME(BBox)));
  // The old horizontal start depended on the old text, so it is replaced by the anchor for the
  // alignment; single_line takes the new text's width off it.
  if (quadding == 1)
    matrix->e = (bbox.x1 - bbox.x0) / 2;
  else if (quadding == 2)
    matrix->e = bbox.x1 - 1;
  else
    matrix->e = bbox.x0 + 1;
  return 1;
}

// Puts the new content in place of the old marked section and leaves the drawing around it alone.
// `content` has to start with a tag and "BMC" and end with "EMC". Both streams are read as tokens,
// so old spacing is not kept but replaced by single blanks.
void pdf_update_marked_content(gf_context* ctx, pdf_document* doc, pdf_object form, gf_buffer* content) {
  token_list old = new_token_list(ctx);
  {
    gf_stream_holder stm(ctx, pdf_open_stream(ctx, form));
    lex_tokens(ctx, stm.get(), old);
  }
  token_list fresh = new_token_list(ctx);
  {
    gf_stream_holder stm(ctx, gf_open_buffer(ctx, content));
    lex_tokens(ctx, stm.get(), fresh);
  }
  buffer_holder out(ctx, gf_new_buffer(ctx, old.text->len + fresh.text->len + 64));
  bool any = false;
  auto copy = [&](const token_list& list, size_t from, size_t to) {
    for (size_t i = from; i < to; i++) {
      // Printed tokens are stored back to back, so a blank is needed to keep neighbours such as
      // "0" and "g" apart.
      if (any) gf_append_byte(ctx, out.get(), ' ');
      gf_append_data(ctx, out.get(), list.text->data + list.starts[i], list.starts[i + 1] - list.starts[i]);
      any = true;
    }
  };
  const size_t old_n = old.marks.size(), fresh_n = fresh.marks.size();
  size_t bmc = 0;
  while (bmc < old_n && old.marks[bmc] != 1) bmc++;
  // An old stream without a marked section keeps its content, and the new section is added after
  // it.
  if (bmc == old_n) {
    copy(old, 0, old_n);
    copy(fresh, 0, fresh_n);
  } else {
    copy(old, 0, bmc + 1);
    // The old tag and "BMC" are kept, so the new pair is skipped. Old "q /Tx BMC 0 g EMC Q" with
    // new "/Tx BMC BT ET EMC" gives "q /Tx BMC BT ET EMC Q".
    copy(fresh, std::min<size_t>(2, fresh_n), fresh_n);
    size_t emc = bmc + 1;
    while (emc < old_n && old.marks[emc] != 2) emc++;
    // Without its "EMC" the old content after "BMC" is kept whole.
    copy(old, emc < old_n ? emc + 1 : bmc + 1, old_n);
  }
  pdf_update_stream(ctx, doc, form, out.get(), 0);
}

// Gives the widget's normal appearance form, making it if needed, with a reference the caller must
// drop. `box` receives the widget's rectangle moved to the origin, in the unrotated space of the
// text; an existing form may have a different BBox.
pdf_object pdf_get_widget_form(gf_context* ctx, pdf_document* doc, pdf_object annot, gf_rect* box) {
  const int rotation = pdf_to_int(ctx, pdf_dict_get_key_path(ctx, annot, {PDF_NAME(MK), PDF_NAME(R)}));
  gf_rect rect = pdf_to_rect(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Rect)));
  const float w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
  gf_matrix matrix = gf_identity;
  *box = {0, 0, w, h};
  if (rotation == 90) {
    // For a quarter turn the box swaps its sides and the matrix turns it back onto the widget. A
    // widget of 100 by 20 gets a box of 20 by 100, whose corner (20, 100) lands on (0, 20).
    // Rotations other than 90, 180 and 270 are treated as none.
    matrix = {0, 1, -1, 0, w, 0};
    *box = {0, 0, h, w};
  } else if (rotation == 180) {
    matrix = {-1, 0, 0, -1, w, h};
  } else if (rotation == 270) {
    matrix = {0, -1, 1, 0, 0, h};
    *box = {0, 0, h, w};
  }

  pdf_object ap = pdf_dict_get(ctx, annot, PDF_NAME(AP));
  if (!pdf_is_dict(ctx, ap)) {
    pdf_dict_put_drop(ctx, annot, PDF_NAME(AP), pdf_new_dict(ctx, doc, 1));
    ap = pdf_dict_get(ctx, annot, PDF_NAME(AP));
  }
  pdf_holder form;
  pdf_object n = pdf_dict_get(ctx, ap, PDF_NAME(N));
  if (pdf_is_stream(ctx, n)) {
    // The extra reference makes both branches alike: `form` owns one, and release() hands it to
    // the caller.
    form.reset(ctx, pdf_keep_object(ctx, n));
  } else {
    form.reset(ctx, pdf_new_form_xobject(ctx, doc, *box, matrix));
    buffer_holder empty(ctx, gf_new_buffer(ctx, 0));
    // The new form gets empty content, so callers can open and read it like an existing one.
    pdf_update_stream(ctx, doc, form.get(), empty.get(), 0);
    pdf_dict_put(ctx, ap, PDF_NAME(N), form.get());
  }

  pdf_object dr = pdf_get_inheritable_field_value(ctx, doc, annot, PDF_NAME(DR));
  if (pdf_is_dict(ctx, dr)) {
    pdf_object res = pdf_dict_get(ctx, form.get(), PDF_NAME(Resources));
    if (!pdf_is_dict(ctx, res)) {
      pdf_dict_put_drop(ctx, form.get(), PDF_NAME(Resources), pdf_new_dict(ctx, doc, 4));
      res = pdf_dict_get(ctx, form.get(), PDF_NAME(Resources));
    }
    const int count = pdf_dict_length(ctx, dr);
    for (int i = 0; i < count; i++) {
      pdf_object key = pdf_dict_key_at(ctx, dr, i);
      // Adds just the keys the form lacks. A form with its own Font entry keeps that as it is; the
      // fonts of the field are not mixed into it.
      if (!pdf_dict_get(ctx, res, key)) pdf_dict_put(ctx, res, key, pdf_dict_value_at(ctx, dr, i));
    }
  }
  return form.release();
}

// Reads what the layout needs from the widget, with DA, Ff, MaxLen, DR and Q also taken from
// parent fields. The font is loaded last, and info->da must be dropped afterwards by the caller.
void pdf_load_text_field_info(gf_context* ctx, pdf_document* doc, pdf_object annot, pdf_text_field_info* info) {
  pdf_object da = pdf_get_inheritable_field_value(ctx, doc, annot, PDF_NAME(DA));
  const int ff = pdf_to_int(ctx, pdf_get_inheritable_field_value(ctx, doc, annot, PDF_NAME(Ff)));
  pdf_object max_len = pdf_get_inheritable_field_value(ctx, doc, annot, PDF_NAME(MaxLen));
  info->resources = pdf_get_inheritable_field_value(ctx, doc, annot, PDF_NAME(DR));
  info->quadding = pdf_to_int(ctx, pdf_get_inheritable_field_value(ctx, doc, annot, PDF_NAME(Q)));
  info->background = pdf_dict_get_key_path(ctx, annot, {PDF_NAME(MK), PDF_NAME(BG)});
  info->multiline = (ff & 4096) != 0;
  info->max_len = pdf_to_int(ctx, max_len);
  // A comb needs cells to divide the box into.
  info->comb = (ff & (1 << 24)) && !(ff & (4096 | 8192 | (1 << 20))) && max_len && info->max_len > 0;
  // A missing DA is read as zero bytes, which leaves no font name, so the load below throws.
  const char* text = pdf_is_string(ctx, da) ? pdf_string_bytes(ctx, da) : "";
  const size_t len = pdf_is_string(ctx, da) ? pdf_string_length(ctx, da) : 0;
  pdf_load_default_appearance_font(ctx, doc, info->resources, text, len, &info->da);
}

namespace {

// A widget's information whose DA font is released on every exit.
struct field_info_scope {
  gf_context* ctx;
  // Zeroed at the start, so the destructor has valid members to release even if loading throws
  // halfway.
  pdf_text_field_info info{};
  explicit field_info_scope(gf_context* c) : ctx(c) {}
  ~field_info_scope() { pdf_drop_default_appearance_info(ctx, &info.da); }
  // A copy would release the same font and name twice.
  field_info_scope(const field_info_scope&) = delete;
  field_info_scope& operator=(const field_info_scope&) = delete;
};

// The text and combo-box road: the value laid out into the widget's form.
void update_field_value(gf_context* ctx, pdf_document* doc, pdf_object annot, bool combo) {
  field_info_scope scope(ctx);
  pdf_text_field_info& info = scope.info;
  pdf_load_text_field_info(ctx, doc, annot, &info);

  pdf_object v = pdf_get_inheritable_field_value(ctx, doc, annot, PDF_NAME(V));
  uint16_t* value = nullptr;
  if (combo) {
    if (pdf_is_array(ctx, v)) v = pdf_array_get(ctx, v, 0);
    // A combo box without a string value gets an empty text, which clears the old one. A text
    // field without a value keeps null and its content is left alone.
    value = pdf_is_string(ctx, v) ? pdf_load_field_text_utf16be(ctx, v)
                                  : static_cast<uint16_t*>(gf_calloc(ctx, 1, sizeof(uint16_t)));
  } else if (v) {
    value = pdf_load_field_text_utf16be(ctx, v);
  }
  gf_block_guard value_guard(ctx, value);

  gf_rect unused;
  // The info is loaded before this call, so a font it added to the field's DR can reach the form's
  // resources here.
  pdf_holder form(ctx, pdf_get_widget_form(ctx, doc, annot, &unused));
  // An existing form may have its own BBox, so the text is laid out in that and not in the
  // widget's rectangle.
  gf_rect box = pdf_to_rect(ctx, pdf_dict_get(ctx, form.get(), PDF_NAME(BBox)));
  gf_matrix old_matrix;
  // Has to run while the form still holds its old content.
  const bool found = pdf_find_text_matrix(ctx, form.get(), info.quadding, &old_matrix);
  // By now the widget has a form, even if no text can be written to it.
  if (!value || !pdf_default_appearance_can_write(ctx, &info.da)) return;
  buffer_holder content(ctx, pdf_layout_field_text(ctx, doc, &box, found ? &old_matrix : nullptr, &info, value));
  pdf_update_marked_content(ctx, doc, form.get(), content.get());
}

template <class F>
void absorbing_errors(gf_context* ctx, F work) {
  // A broken widget costs its own update and not the caller's work: engine errors become a
  // warning, other exceptions pass through. Holders in `work` release what they own while the
  // error unwinds.
  try {
    gf_try_scope guard(ctx);
    work();
  } catch (const gf_error&) {
    gf_warn(ctx, "update_text_appearance failed");
  }
}

// One entry of Opt: a two-element array gives both values, anything else becomes the display value
// with a null export value.
struct list_option {
  pdf_object export_value;  // string or null
  pdf_object display;       // string or null
};

// Matches the field's value against the options, then draws a bar for each selected row and the
// option texts over them.
void update_list_box(gf_context* ctx, pdf_document* doc, pdf_object annot) {
  field_info_scope scope(ctx);
  pdf_text_field_info& info = scope.info;
  pdf_load_text_field_info(ctx, doc, annot, &info);

  engine_vector<list_option> options{gf_allocator<list_option>(ctx)};
  pdf_object opt = pdf_dict_get(ctx, annot, PDF_NAME(Opt));
  // Values are matched against export values if all options are pairs, and against display texts
  // as soon as one is not. With [(a) (Apple)] and [(b) (Pear)] the value "b" selects the second
  // row.
  bool all_pairs = true;
  const int count = pdf_is_array(ctx, opt) ? pdf_array_length(ctx, opt) : 0;
  for (int i = 0; i < count; i++) {
    pdf_object o = pdf_array_get(ctx, opt, i);
    if (pdf_is_array(ctx, o) && pdf_array_length(ctx, o) == 2) {
      options.push_back({pdf_array_get(ctx, o, 0), pdf_array_get(ctx, o, 1)});
    } else {
      options.push_back({PDF_NULL, o});
      all_pairs = false;
    }
  }
  // Options sorted by the text values are matched against, then by index,
  // so that each value finds the first option of its text without a walk
  // over all of them (a hostile field may have many of both).
  auto text_of = [&](size_t i) {
    pdf_object t = all_pairs ? options[i].export_value : options[i].display;
    return pdf_is_string(ctx, t) ? std::string_view(pdf_string_bytes(ctx, t), pdf_string_length(ctx, t))
                                 : std::string_view();
  };
  engine_vector<int> order{gf_allocator<int>(ctx)};
  // Options without a string are left out of the search order, but keep their index and so their
  // row.
  for (size_t i = 0; i < options.size(); i++)
    if (pdf_is_string(ctx, all_pairs ? options[i].export_value : options[i].display)) order.push_back(int(i));
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const std::string_view ta = text_of(size_t(a)), tb = text_of(size_t(b));
    return ta != tb ? ta < tb : a < b;
  });
  engine_vector<int> selected{gf_allocator<int>(ctx)};
  auto select = [&](pdf_object value) {
    if (!pdf_is_string(ctx, value)) return;
    const std::string_view wanted(pdf_string_bytes(ctx, value), pdf_string_length(ctx, value));
    auto at = std::lower_bound(order.begin(), order.end(), wanted,
                               [&](int i, std::string_view w) { return text_of(size_t(i)) < w; });
    // lower_bound gives the first text not less than the wanted one, so equality must be checked:
    // "b" among "a" and "c" lands on "c" and selects nothing.
    if (at != order.end() && text_of(size_t(*at)) == wanted) selected.push_back(*at);
  };
  pdf_object v = pdf_get_inheritable_field_value(ctx, doc, annot, PDF_NAME(V));
  if (pdf_is_array(ctx, v)) {
    // Selections are kept in the order of the value array, so selected[0] is the first value
    // matched and not necessarily the topmost row.
    for (int i = 0; i < pdf_array_length(ctx, v); i++) select(pdf_array_get(ctx, v, i));
  } else if (pdf_is_string(ctx, v)) {
    select(v);
  }

  gf_rect rect;
  pdf_holder form(ctx, pdf_get_widget_form(ctx, doc, annot, &rect));
  const gf_rect box = inner_box(rect);
  const float W = box.x1 - box.x0, H = box.y1 - box.y0;
  pdf_default_appearance_info* da = &info.da;
  // An automatic size is 14 for multiline, otherwise the size whose line fills the height: H 24
  // with a line factor of 1.2 gives 20.
  const int s = da->size != 0 ? da->size
                              : info.multiline ? 14 : gf_saturate_cast<int>(H / (da->line_factor != 0 ? da->line_factor : 1));
  if (!pdf_default_appearance_can_write(ctx, da)) return;

  engine_vector<engine_vector<uint16_t>> texts{gf_allocator<engine_vector<uint16_t>>(ctx)};
  float A = 0, D = 0;
  for (const list_option& o : options) {
    // An option without display text becomes an empty row, so texts[i] still belongs to
    // options[i].
    engine_vector<uint16_t> units =
        pdf_is_string(ctx, o.display) ? text_string_units(ctx, o.display) : engine_vector<uint16_t>(gf_allocator<uint16_t>(ctx));
    engine_vector<uint16_t> be = big_endian(ctx, units.data(), units.size());
    font_text t = read_text(ctx, da, be.data());
    gf_rect b = measure(ctx, da, t.keys.data(), t.keys.size());
    A = std::max(A, b.y1);
    D = std::min(D, -b.y0);
    texts.push_back(std::move(units));
  }
  // A row's height at size 1, shared by all rows; times s it is the step from one baseline to the
  // next.
  const float lh = A - D;
  float y = box.y1 - float(s) * lh;
  // If the rows are higher than the box, the list is moved so that the first selected option
  // stands on the top row. With rows of 10 and selected[0] at 5, y is 40 above the top, and row 5
  // lands 50 lower, at 10 below the top.
  if (float(s) * float(options.size()) * lh > H && !selected.empty())
    y = float(selected[0] - 1) * lh * float(s) + box.y1;

  buffer_holder buf(ctx, gf_new_buffer(ctx, 256));
  gf_append_string(ctx, buf.get(), "/Tx BMC\nq\n");
  append_rect(ctx, buf.get(), box);
  gf_append_string(ctx, buf.get(), "W\nn\n");
  // The bars come first so that the letters lie on top, and before "BT" because paths may not be
  // drawn inside a text object.
  for (int t : selected) {
    gf_buffer_printf(ctx, buf.get(), "%g %g %g rg\n", 0.6, 0.75, 0.85);
    gf_buffer_printf(ctx, buf.get(), "%g %g %g %g re\n", 0.0, H - float(t + 1) * float(s) * lh, W, float(s) * lh);
    gf_append_string(ctx, buf.get(), "f\n");
  }
  gf_append_string(ctx, buf.get(), "BT\n");
  da->size = s;
  // With real_size at 0 the "Tf" operator takes the whole-number size that the rows are spaced by.
  da->real_size = 0;
  // This also sets the DA's colour, which ends the use of the bar colour for filling.
  pdf_write_default_appearance(ctx, buf.get(), da);
  gf_append_string(ctx, buf.get(), "\n");
  append_matrix(ctx, buf.get(), {1, 0, 0, 1, box.x0, y});
  for (size_t i = 0; i < texts.size(); i++) {
    buffer_holder bytes(ctx, gf_new_buffer(ctx, 64));
    append_encoded_units(ctx, bytes.get(), da, texts[i].data(), texts[i].size());
    // The matrix already stands on the first baseline, so the first option moves by 0 and later
    // ones go down one row each.
    pdf_write_list_option(ctx, buf.get(), 0, i ? -float(s) * lh : 0, reinterpret_cast<const char*>(bytes->data),
                          bytes->len);
  }
  gf_append_string(ctx, buf.get(), "ET\nQ\nEMC\n");
  pdf_update_marked_content(ctx, doc, form.get(), buf.get());
}

}  // namespace

// For text fields. A failure shows as a warning in the context and not to the caller, which gets
// no result to check.
void update_text_appearance(gf_context* ctx, pdf_document* doc, pdf_object annot) {
  absorbing_errors(ctx, [&] { update_field_value(ctx, doc, annot, false); });
}

// Takes the same road as a text field, except that the first element is used when the value is an
// array.
void pdf_update_combo_box_appearance(gf_context* ctx, pdf_document* doc, pdf_object annot) {
  absorbing_errors(ctx, [&] { update_field_value(ctx, doc, annot, true); });
}

void pdf_update_list_box_appearance(gf_context* ctx, pdf_document* doc, pdf_object annot) {
  absorbing_errors(ctx, [&] { update_list_box(ctx, doc, annot); });
}
