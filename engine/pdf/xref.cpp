// Cross-reference reading: header, startxref, classic tables, cross-reference
// streams and hybrids along the Prev chain, and the sections, runs and index
// that hold what they say.
#include "engine/pdf/xref.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/saturate.h"
#include "engine/foundation/stream.h"
#include "engine/foundation/string_util.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/parser.h"
#include "engine/pdf/pdf_stream.h"

namespace {

// NUL counts as white here, which is why callers test for the end of the file apart from this.
inline bool is_white(int c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Needs at least one section. The pointer goes stale once pdf_append_empty_section moves the
// array, so it is fetched afresh rather than kept across an append.
pdf_xref_section* populating_section(pdf_document* doc) {
  return &doc->xref_sections[doc->num_xref_sections - 1];
}

// The entry of num in a run just listed, after the entry of num - 1 (or
// none): a block's entries lie side by side.
pdf_xref_entry* next_entry(const pdf_xref_section* sec, pdf_xref_entry* before, int num) {
  // When the low bits of num are zero it is the first of a new block, so before + 1 would run off
  // the old one and the entry has to be looked up.
  return before && (num & ((1 << PDF_XREF_BLOCK_BITS) - 1)) ? before + 1 : pdf_section_entry(sec, num);
}

// Offsets and sizes read from dictionaries: integers as they are, reals
// rounded, anything else 0. 64 bits, so files over 2 GiB keep their offsets.
int64_t to_offset(gf_context* ctx, pdf_object obj) {
  obj = pdf_resolve_indirect(ctx, obj);
  if (pdf_is_heap_object(obj) && obj->kind == PDF_KIND_INT) return reinterpret_cast<pdf_int_record*>(obj)->value;
  // Adding a half before the cast cuts the fraction does the rounding: 12.6 becomes 13.1 and ends
  // as 13.
  if (pdf_is_real(ctx, obj)) return gf_saturate_cast<int64_t>(pdf_to_real(ctx, obj) + 0.5f);
  return 0;
}

// Peeks before each read, so the first byte that is not white is still unread when this returns.
void skip_white(gf_context* ctx, gf_stream* file) {
  int c;
  while ((c = gf_peek_byte(ctx, file)) != GF_EOF && is_white(c)) gf_read_byte(ctx, file);
}

// Bytes 0 to 0x20, stopping at the end of the file.
void skip_control_and_space(gf_context* ctx, gf_stream* file) {
  int c;
  while ((c = gf_peek_byte(ctx, file)) != GF_EOF && c <= 0x20) gf_read_byte(ctx, file);
}

// Past "xref" and the blanks around it; throws the message when the keyword
// is not there.
void enter_table(gf_context* ctx, gf_stream* file, const char* missing) {
  skip_control_and_space(ctx, file);
  for (const char* k = "xref"; *k; k++)
    if (gf_read_byte(ctx, file) != *k) gf_throw(ctx, GF_ERROR_GENERIC, "%s", missing);
  skip_control_and_space(ctx, file);
}

// The next subsection header line, or null when no digit starts one; *eof
// tells whether a digit was there.
char* next_subsection_line(gf_context* ctx, gf_stream* file, pdf_lexbuf* lb, bool* more) {
  *more = is_digit(gf_peek_byte(ctx, file));
  // The line is read into lb->scratch, so what is split from it must be used before lb takes in
  // anything else. Null with *more true means that a digit was there but no line came back.
  return *more ? gf_read_line(ctx, file, lb->scratch, static_cast<size_t>(lb->size)) : nullptr;
}

// The fields of a subsection header line, split at single spaces; rest is the
// text after the count, or null when nothing follows it.
struct subsection_line {
  int64_t start = 0;
  int64_t count = 0;
  // Tells a line holding only a start number from one whose count is really 0.
  bool has_count = false;
  const char* rest = nullptr;
};

// Skips leading blanks, takes one sign and stops at the first byte that is no digit: "12abc" gives
// 12 and an empty string 0.
int64_t leading_number(const char* s) {
  while (*s == ' ' || (*s >= 9 && *s <= 13)) s++;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') s++;
  // Unsigned, so that a very long run of digits wraps here instead of overflowing a signed type.
  uint64_t v = 0;
  for (; is_digit(*s); s++) v = v * 10 + static_cast<uint64_t>(*s - '0');
  int64_t r = static_cast<int64_t>(v);
  return negative ? -r : r;
}

// Cuts the line in place by writing zeros over the first two spaces. "0 5" gives start 0, count 5
// and no rest; "0 5 0000000000 65535 f" also gives a rest that points at the first entry, inside
// the caller's buffer.
subsection_line split_subsection_line(char* line) {
  subsection_line r;
  char* s = line;
  char* field = s;
  s = std::strchr(s, ' ');
  if (s) *s++ = 0;
  r.start = leading_number(field);
  if (!s) return r;
  field = s;
  s = std::strchr(s, ' ');
  if (s) *s++ = 0;
  r.count = leading_number(field);
  r.has_count = true;
  // A single space after the count leaves an empty string, which does not count as a rest.
  if (s && *s) r.rest = s;
  return r;
}

// The file must stand where the subsections end. Each caller passes its own messages, so the text
// of an error tells which pass over the table failed. The caller owns the dictionary returned.
pdf_object parse_trailer(gf_context* ctx, pdf_document* doc, pdf_lexbuf* lb, const char* no_trailer,
                         const char* no_dict) {
  if (pdf_lex_token(ctx, doc->file, lb) != PDF_TOK_TRAILER) gf_throw(ctx, GF_ERROR_GENERIC, "%s", no_trailer);
  if (pdf_lex_token(ctx, doc->file, lb) != PDF_TOK_OPEN_DICT) gf_throw(ctx, GF_ERROR_GENERIC, "%s", no_dict);
  return pdf_parse_dict(ctx, doc, doc->file, lb);
}

// A first pass over the table that makes no entries: it jumps from one subsection header to the
// next, reads Size from the trailer and goes back to where it began. The position is put back only
// on success; a throw leaves the file wherever the pass had got to.
int64_t peek_table_trailer_size(gf_context* ctx, pdf_document* doc, pdf_lexbuf* lb) {
  gf_stream* file = doc->file;
  int64_t saved = gf_tell(ctx, file);
  enter_table(ctx, file, "XRF716:xref無し");
  for (bool more = true;;) {
    char* line = next_subsection_line(ctx, file, lb, &more);
    if (!more) break;
    if (!line) gf_throw(ctx, GF_ERROR_GENERIC, "XRF730:xref subsection長さ無し");
    subsection_line f = split_subsection_line(line);
    if (!f.has_count) gf_throw(ctx, GF_ERROR_GENERIC, "XRF730:xref subsection長さ無し");
    if (f.count < 0) gf_throw(ctx, GF_ERROR_GENERIC, "XRF734:xref subsection長さが負数");
    // The first entry shares the header's line, so the file goes back to it. The 2 stands for a
    // two-byte line end: a rest of "0000000000 65535 f" has 18 characters, and going back 20 lands
    // on its first digit.
    if (f.rest) gf_seek(ctx, file, -static_cast<int64_t>(std::strlen(f.rest) + 2), 1);
    int64_t pos = gf_tell(ctx, file);
    if (pos < 0) gf_throw(ctx, GF_ERROR_GENERIC, "XRF743:ファイル位置不正");
    if (f.count > 0) {
      // The subsection's first entry decides the entry length for the jump. If its 20th byte is
      // above a space, that byte already starts the next entry and the entries are 19 bytes long.
      unsigned char probe[20];
      size_t n = gf_read(ctx, file, probe, 20);
      if (n < 19) gf_throw(ctx, GF_ERROR_GENERIC, "XRF752:xref table不正");
      int64_t entry_len = (n == 20 && probe[19] > 0x20) ? 19 : static_cast<int64_t>(n);
      // Dividing instead of multiplying keeps the test itself from overflowing. The length is 19
      // or 20 here, so the divisor is not zero.
      if (f.count > (INT64_MAX - pos) / entry_len) gf_throw(ctx, GF_ERROR_GENERIC, "XRF761:xref要素過多");
      // With pos 100 and three entries of 20 bytes, the next header is sought at 160.
      gf_seek(ctx, file, pos + f.count * entry_len, 0);
    }
  }
  // Only Size is wanted, so the holder drops this dictionary on return; read_xref_table parses the
  // trailer again for keeping.
  pdf_holder trailer(ctx, parse_trailer(ctx, doc, lb, "XRF771:trailer無し", "XRF776:trailer辞書無し"));
  int64_t size = to_offset(ctx, pdf_dict_get(ctx, trailer.get(), PDF_NAME(Size)));
  // A missing Size also ends up here, since to_offset gives 0 for anything that is not a number.
  if (size < 1) gf_throw(ctx, GF_ERROR_GENERIC, "XRF790:trailerのSize要素無し");
  gf_seek(ctx, file, saved, 0);
  return size;
}

// Subsection bounds shared by tables and streams: no number beyond the
// largest an object can have, so a tiny file cannot claim a huge table.
void check_subsection_range(gf_context* ctx, int64_t start, int64_t count) {
  // Both numbers are bounded before they are added, so the sum cannot overflow. Start 8388600 with
  // count 8 ends at 8388607, the largest number allowed; count 9 is refused.
  if (start > PDF_MAX_OBJECT_NUMBER || count > PDF_MAX_OBJECT_NUMBER || start + count - 1 > PDF_MAX_OBJECT_NUMBER)
    gf_throw(ctx, GF_ERROR_GENERIC, "XRF1004:xref subsectionオブジェクト番号不正");
}

// One 20-byte table entry (the first c bytes already in buf): offset,
// generation and type.
void parse_table_entry(gf_context* ctx, const unsigned char* buf, pdf_xref_entry* e, int num) {
  const unsigned char* p = buf;
  const unsigned char* end = buf + 20;
  while (p < end && is_white(*p)) p++;
  if (p == end || !is_digit(*p)) gf_throw(ctx, GF_ERROR_GENERIC, "XRF954:xrefオフセット無し");
  // An offset that gets through the checks below has at most 17 digits, because a blank, a
  // generation digit and the type must still fit in the 20 bytes. It therefore fits in 64 bits.
  uint64_t ofs = 0;
  while (p < end && is_digit(*p)) ofs = ofs * 10 + static_cast<uint64_t>(*p++ - '0');
  while (p < end && is_white(*p)) p++;
  if (p == end || !is_digit(*p)) gf_throw(ctx, GF_ERROR_GENERIC, "XRF962:xref世代番号無し");
  uint16_t gen = 0;
  while (p < end && is_digit(*p)) gen = static_cast<uint16_t>(gen * 10 + (*p++ - '0'));
  while (p < end && is_white(*p)) p++;
  // The end is tested first, so that *p is not read beyond the 20 bytes.
  if (p == end || (*p != 'f' && *p != 'n' && *p != 'o'))
    gf_throw(ctx, GF_ERROR_GENERIC, "XRF970:xref不正(%d %d R)", num, static_cast<int>(gen));
  // The letter itself becomes the type value. Nothing is written before every check has passed, so
  // a throw leaves the entry as it was.
  e->type = static_cast<pdf_xref_type>(*p);
  e->num = num;
  e->ofs = static_cast<int64_t>(ofs);
  e->gen = gen;
}

// Fills the last section from a classic table in two passes: the peek finds Size, then this loop
// lists each subsection as a run and parses its entries. The trailer returned belongs to the
// caller.
pdf_object read_xref_table(gf_context* ctx, pdf_document* doc, pdf_lexbuf* lb) {
  gf_stream* file = doc->file;
  int64_t size = peek_table_trailer_size(ctx, doc, lb);
  enter_table(ctx, file, "XRF881:xref無し");
  for (bool more = true;;) {
    char* line = next_subsection_line(ctx, file, lb, &more);
    if (!more) break;
    // A line that could not be read counts as an empty subsection, with start and count 0.
    subsection_line f = line ? split_subsection_line(line) : subsection_line{};
    if (f.rest) {
      gf_warn(ctx, "broken xref subsection. proceeding anyway.");
      gf_seek(ctx, file, -static_cast<int64_t>(std::strlen(f.rest) + 2), 1);
    }
    if (f.start < 0) gf_throw(ctx, GF_ERROR_GENERIC, "XRF914:xref開始番号不正(%d)", static_cast<int>(f.start));
    if (f.count < 0) gf_throw(ctx, GF_ERROR_GENERIC, "XRF917:xref長さ不正(%d)", static_cast<int>(f.count));
    // Has to come before the casts to int below, which rely on both values being small.
    check_subsection_range(ctx, f.start, f.count);
    int start = static_cast<int>(f.start);
    int count = static_cast<int>(f.count);
    // Size is only a hint here. Start 0 with count 6 under a Size of 5 gives a warning, and all
    // six entries are still read.
    if (f.start + f.count > size) gf_warn(ctx, "broken xref subsection, proceeding anyway.");

    // The run must be listed before the loop, because next_entry finds listed entries only.
    pdf_section_run(ctx, doc, start, count);
    const pdf_xref_section* sec = populating_section(doc);
    pdf_xref_entry* e = nullptr;
    unsigned char buf[20];
    // How many bytes of the next entry are already in buf: 0 or 1. For 19-byte entries the first
    // read takes 20 bytes and each later one 19.
    size_t carried = 0;
    for (int i = 0; i < count; i++) {
      if (gf_read(ctx, file, buf + carried, 20 - carried) != 20 - carried)
        gf_throw(ctx, GF_ERROR_GENERIC, "XRF938:xref table不正終了");
      e = next_entry(sec, e, start + i);
      // An entry that is already set stays as it is, so the first mention of a number in a section
      // wins. Its 20 bytes have been read all the same, which keeps the file in step.
      if (e->type == PDF_XREF_UNSET) parse_table_entry(ctx, buf, e, start + i);
      // A 19-byte entry: the 20th byte already belongs to the next one.
      if (buf[19] > 0x20) {
        buf[0] = buf[19];
        carried = 1;
      } else {
        carried = 0;
      }
    }
    // The byte read ahead belongs to the next header or to the trailer keyword, so it is given
    // back.
    if (carried) gf_seek(ctx, file, -1, 1);
  }
  return parse_trailer(ctx, doc, lb, "XRF986:trailer無し", "XRF991:trailer辞書無し");
}

// Big-endian: the bytes 01 2C with width 2 give 300. Past the end it supplies zero bytes without
// moving p, and a width of 0 gives 0 and takes nothing.
uint64_t read_be(const unsigned char*& p, const unsigned char* end, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; i++) v = (v << 8) | (p < end ? *p++ : 0);
  return v;
}

// Reads one start and count pair into the last section. p is a reference, so the next pair carries
// on where this one stopped.
void read_xref_stream_entries(gf_context* ctx, pdf_document* doc, const unsigned char*& p, const unsigned char* end,
                              int64_t start, int64_t count, const int w[3]) {
  // The casts turn negative values into huge ones, so a single comparison refuses both those and
  // numbers that are too large.
  if (static_cast<uint64_t>(start) > PDF_MAX_OBJECT_NUMBER || static_cast<uint64_t>(count) > PDF_MAX_OBJECT_NUMBER ||
      start + count - 1 > PDF_MAX_OBJECT_NUMBER)
    gf_throw(ctx, GF_ERROR_GENERIC, "XRF1004:xref subsectionオブジェクト番号不正");
  // Entries past the end of the data would fail one by one anyway; refusing
  // them before the run is made keeps a short stream from claiming memory.
  int64_t width = static_cast<int64_t>(w[0]) + w[1] + w[2];
  int64_t remaining = end - p;
  // The last entry may be cut short but must have at least one byte. With widths adding up to 4
  // and count 3, 8 bytes left are refused and 9 are accepted, read_be filling in the rest with
  // zeros.
  if (count > 0 && (remaining == 0 || (width > 0 && remaining <= (count - 1) * width)))
    gf_throw(ctx, GF_ERROR_GENERIC, "XRF1016:stream無し");
  pdf_section_run(ctx, doc, static_cast<int>(start), static_cast<int>(count));
  const pdf_xref_section* sec = populating_section(doc);
  pdf_xref_entry* e = nullptr;
  for (int64_t i = 0; i < count; i++) {
    // With no type field, every entry counts as type 1, lying in the file.
    int type = w[0] ? static_cast<int>(read_be(p, end, w[0])) : 1;
    uint64_t ofs = read_be(p, end, w[1]);
    uint16_t gen = static_cast<uint16_t>(read_be(p, end, w[2]));
    e = next_entry(sec, e, static_cast<int>(start + i));
    // Tested only after all three fields are read, so that p also moves past entries that are
    // skipped. In a hybrid this is what lets the table's entries win over those of its stream.
    if (e->type) continue;
    // An unknown type leaves the entry unset, so lookups go on to older sections for that number.
    e->type = type == 0   ? PDF_XREF_FREE
              : type == 1 ? PDF_XREF_IN_FILE
              : type == 2 ? PDF_XREF_IN_STREAM
                          : PDF_XREF_UNSET;
    e->num = static_cast<int32_t>(start + i);
    e->ofs = w[1] ? static_cast<int64_t>(ofs) : 0;
    e->gen = w[2] ? gen : 0;
  }
  doc->has_xref_streams = 1;
}

// Parses the stream's dictionary, which also serves as the trailer, decodes the data and fills the
// last section from it. The caller gets a reference of its own to the dictionary.
pdf_object read_xref_stream(gf_context* ctx, pdf_document* doc, pdf_lexbuf* lb) {
  // Taken before parsing moves the file on; it becomes the offset in the stream object's own entry
  // below.
  int64_t ofs = gf_tell(ctx, doc->file);
  int num = 0, gen = 0;
  int64_t stm_ofs = 0;
  pdf_holder dict(ctx, pdf_parse_indirect_object(ctx, doc, doc->file, lb, &num, &gen, &stm_ofs, nullptr));
  if (!pdf_is_dict(ctx, dict.get()) || !pdf_dict_get(ctx, dict.get(), PDF_NAME(Size)))
    gf_throw(ctx, GF_ERROR_GENERIC, "XRF1072:streamサイズ無し(%d 0 R)", num);
  int64_t size = to_offset(ctx, pdf_dict_get(ctx, dict.get(), PDF_NAME(Size)));
  pdf_object wobj = pdf_dict_get(ctx, dict.get(), PDF_NAME(W));
  if (!wobj) gf_throw(ctx, GF_ERROR_GENERIC, "XRF1079:streamにW要素無し(%d  R)", num);
  static const char* const corrupt[3] = {"xref stream objects have corrupt type",
                                         "xref stream objects have corrupt offset",
                                         "xref stream objects have corrupt generation"};
  int w[3];
  for (int i = 0; i < 3; i++) {
    // A negative width is turned into 0 with a warning, and that field then takes its default:
    // type 1, offset 0 or generation 0.
    w[i] = pdf_array_get_int(ctx, wobj, i);
    if (w[i] < 0) {
      gf_warn(ctx, "%s", corrupt[i]);
      w[i] = 0;
    }
  }
  // No stream data followed the dictionary, so there are no entries to read.
  if (stm_ofs == 0) gf_throw(ctx, GF_ERROR_GENERIC, "STRM458:streamではないオブジェクト参照");

  // Read whole, so that entries come from memory and a short stream is seen
  // before any run is made for it.
  gf_buffer* data;
  {
    gf_stream_holder stm(ctx, pdf_open_image_stream(ctx, doc, doc->file, dict.get(), num, stm_ofs));
    data = pdf_read_all_guessed(ctx, stm.get(), pdf_stream_length_guess(ctx, dict.get()), nullptr);
  }
  // From here on the buffer is freed even when an entry range throws.
  gf_holder<gf_buffer, gf_drop_buffer> held(ctx, data);
  const unsigned char* p = data->data;
  const unsigned char* end = data->data + data->len;

  // Index holds pairs of start and count: [0 3 10 2] covers 0 to 2 and then 10 to 11, with their
  // entries back to back in the data. Without it there is one run from 0 to Size - 1.
  pdf_object index = pdf_dict_get(ctx, dict.get(), PDF_NAME(Index));
  if (pdf_is_array(ctx, index)) {
    int n = pdf_array_length(ctx, index);
    for (int i = 0; i < n; i += 2)
      read_xref_stream_entries(ctx, doc, p, end, to_offset(ctx, pdf_array_get(ctx, index, i)),
                               to_offset(ctx, pdf_array_get(ctx, index, i + 1)), w);
  } else {
    read_xref_stream_entries(ctx, doc, p, end, 0, size, w);
  }

  // The stream's own entry is written last and unconditionally, from where the object was really
  // found, whatever the data said about its number.
  pdf_xref_entry* own = pdf_populating_entry(ctx, doc, num);
  own->type = PDF_XREF_IN_FILE;
  own->ofs = ofs;
  own->gen = static_cast<uint16_t>(gen);
  own->num = num;
  own->stm_ofs = stm_ofs;
  pdf_drop_object(ctx, own->obj);
  // The entry takes a reference of its own, while release hands the holder's to the caller.
  own->obj = pdf_keep_object(ctx, dict.get());
  return dict.release();
}

// The first byte that is not white picks the form: x starts a table, and a digit starts the object
// number of a cross-reference stream. It is only peeked at, so the reader chosen sees it too.
pdf_object read_xref_at(gf_context* ctx, pdf_document* doc, int64_t ofs, pdf_lexbuf* lb) {
  gf_seek(ctx, doc->file, ofs, 0);
  skip_white(ctx, doc->file);
  int c = gf_peek_byte(ctx, doc->file);
  if (c == 'x') return read_xref_table(ctx, doc, lb);
  if (is_digit(c)) return read_xref_stream(ctx, doc, lb);
  gf_throw(ctx, GF_ERROR_GENERIC, "XRF1153:xref形式不正");
}

int64_t read_one_section(gf_context* ctx, pdf_document* doc, int64_t ofs, pdf_lexbuf* lb) {
  pdf_object trailer = read_xref_at(ctx, doc, ofs, lb);
  // Stored at once, so that the section owns the trailer before anything below can throw.
  populating_section(doc)->trailer = trailer;

  int64_t xrefstm = to_offset(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(XRefStm)));
  if (xrefstm < 0) gf_throw(ctx, GF_ERROR_GENERIC, "XRF1180:負数streamオフセット");
  // A hybrid's stream goes into the same section after the table, so it fills only what the table
  // left unset. Its dictionary is dropped, as the table's trailer stands for the section.
  if (xrefstm > 0) {
    gf_seek(ctx, doc->file, xrefstm, 0);
    pdf_drop_object(ctx, read_xref_stream(ctx, doc, lb));
  }
  int64_t prev = to_offset(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(Prev)));
  if (prev < 0) gf_throw(ctx, GF_ERROR_GENERIC, "XRF1193:以前のxref streamオフセットが負数");
  return prev;
}

// Appends one section per offset, so section 0 is the newest and higher indices are older. A Prev
// of 0, which is also what a missing one gives, ends the chain.
void read_section_chain(gf_context* ctx, pdf_document* doc, int64_t ofs, bool follow_prev, pdf_lexbuf* lb) {
  std::set<int64_t, std::less<int64_t>, gf_allocator<int64_t>> visited{gf_allocator<int64_t>(ctx)};
  do {
    // Stops a chain that loops, such as 900 to 400 and back to 900. The test comes before the
    // append, so no empty section is left behind and those already read are kept.
    if (!visited.insert(ofs).second) {
      gf_warn(ctx, "ignoring xref section recursion at offset %lu", static_cast<uint64_t>(ofs));
      return;
    }
    pdf_append_empty_section(ctx, doc);
    ofs = read_one_section(ctx, doc, ofs, lb);
  } while (follow_prev && ofs != 0);
}

// The current entry of a number when some section sets it, else null.
pdf_xref_entry* set_entry(pdf_document* doc, int num) {
  // The slot says where to begin, which spares a walk through newer sections. Unlike
  // pdf_get_xref_entry this does not update it.
  int j = std::max(pdf_xref_index_of(doc, num), doc->xref_base);
  for (; j < doc->num_xref_sections; j++) {
    pdf_xref_entry* e = pdf_section_entry(&doc->xref_sections[j], num);
    if (e && e->type) return e;
  }
  return nullptr;
}

// One record in the document serves every such number, so two results held at once are the same
// pointer, and the later call decides what it says.
pdf_xref_entry* absent_entry(pdf_document* doc, int num) {
  pdf_xref_entry* e = &doc->xref_absent;
  *e = pdf_xref_entry{};
  e->type = PDF_XREF_FREE;
  e->num = num;
  return e;
}

}  // namespace

// Sections and runs.

void pdf_append_empty_section(gf_context* ctx, pdf_document* doc) {
  // Growth happens only when n is 0 or a power of two: at 0 to 1 record, at 1 to 2, at 2 to 4, at
  // 4 to 8.
  int n = doc->num_xref_sections;
  // Capacity is the count rounded up to a power of two: long Prev chains
  // cost amortised constant time per section. The records move; the
  // entries they own do not.
  if ((n & (n - 1)) == 0)
    doc->xref_sections = gf_realloc_array_of(ctx, doc->xref_sections, n ? 2 * static_cast<size_t>(n) : 1);
  // Grown memory is not cleared, and the new section must begin with null trailers and an empty
  // block directory.
  std::memset(&doc->xref_sections[n], 0, sizeof(pdf_xref_section));
  doc->num_xref_sections = n + 1;
}

void pdf_grow_xref_index(gf_context*, pdf_document* doc, int n) {
  // The index's pages are made with the entries they serve.
  if (n > doc->xref_length) doc->xref_length = n;
}

void pdf_list_run(gf_context* ctx, pdf_document* doc, pdf_xref_section* sec, int start, int count) {
  if (count < 0)
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M126:領域オーバーフロー(%zu x %zu)", static_cast<size_t>(count),
             sizeof(pdf_xref_entry));
  // The index first: every listed entry has its slot.
  pdf_xref_index_cover(ctx, &doc->xref_index, start, count);
  pdf_xref_blocks_list(ctx, &sec->entries, start, count);
  // Start 10 with count 2 makes len at least 12; a shorter run does not lower it.
  sec->len = std::max(sec->len, start + count);
  pdf_grow_xref_index(ctx, doc, sec->len);
}

void pdf_section_run(gf_context* ctx, pdf_document* doc, int start, int count) {
  pdf_list_run(ctx, doc, populating_section(doc), start, count);
}

void pdf_extend_current_section(gf_context* ctx, pdf_document* doc, int n) {
  pdf_xref_section* sec = &doc->xref_sections[0];
  if (n <= sec->len) return;
  sec->len = n;
  pdf_grow_xref_index(ctx, doc, n);
}

// Creates the first section if there is none, and lists num as a run of one when the section lacks
// it. The entry is then cleared, with its type unset.
pdf_xref_entry* pdf_populating_entry(gf_context* ctx, pdf_document* doc, int num) {
  if (doc->num_xref_sections == 0) pdf_append_empty_section(ctx, doc);
  // The cast makes a negative number large, so it is refused here as well.
  if (static_cast<unsigned>(num) > PDF_MAX_OBJECT_NUMBER)
    gf_throw(ctx, GF_ERROR_GENERIC, "XRF249:オブジェクト番号不正(%d)", num);
  pdf_xref_section* sec = populating_section(doc);
  if (pdf_xref_entry* e = pdf_section_entry(sec, num)) return e;
  pdf_list_run(ctx, doc, sec, num, 1);
  return pdf_section_entry(sec, num);
}

int pdf_xref_index_of(pdf_document* doc, int num) {
  const int32_t* slot = pdf_xref_index_slot(&doc->xref_index, num);
  return slot ? *slot : 0;
}

// Takes the lowest answer over the sections: if one lists 9 next and another 7, the result is 7.
// Passing that result plus 1 back in walks through all listed numbers.
int pdf_next_listed_number(pdf_document* doc, int from) {
  int next = -1;
  for (int i = 0; i < doc->num_xref_sections; i++) {
    const pdf_xref_section* sec = &doc->xref_sections[i];
    if (from >= sec->len) continue;
    int n = pdf_xref_blocks_next(&sec->entries, from);
    if (n >= 0 && n < sec->len && (next < 0 || n < next)) next = n;
  }
  return next;
}

pdf_xref_entry* pdf_get_xref_entry(gf_context* ctx, pdf_document* doc, int num) {
  if (num < 0) gf_throw(ctx, GF_ERROR_GENERIC, "XRF280:負数オブジェクト番号(%d)", num);
  // One section, as most files have: its entry, set or not, is the answer
  // and the index has nothing to say.
  if (doc->num_xref_sections == 1 && doc->xref_base == 0) {
    pdf_xref_entry* e = pdf_section_entry(&doc->xref_sections[0], num);
    return e ? e : absent_entry(doc, num);
  }
  // A number without a slot is listed nowhere.
  int32_t* slot = num < doc->xref_length ? pdf_xref_index_slot(&doc->xref_index, num) : nullptr;
  if (!slot) return absent_entry(doc, num);
  // Sections before the base are left out of the lookup, even when the slot names one of them.
  int j = std::max(*slot, doc->xref_base);
  for (; j < doc->num_xref_sections; j++) {
    pdf_xref_entry* e = pdf_section_entry(&doc->xref_sections[j], num);
    if (e && e->type) {
      *slot = j;
      return e;
    }
  }
  *slot = 0;
  if (doc->xref_base < doc->num_xref_sections)
    if (pdf_xref_entry* e = pdf_section_entry(&doc->xref_sections[doc->xref_base], num)) return e;
  return absent_entry(doc, num);
}

pdf_object pdf_document_trailer(gf_context*, pdf_document* doc) {
  return doc->num_xref_sections ? doc->xref_sections[0].trailer : PDF_NULL;
}

void pdf_rebuild_xref_index(gf_context*, pdf_document* doc) {
  // Cleared first: after a repair, slots may name sections that are gone.
  pdf_xref_index* index = &doc->xref_index;
  pdf_xref_index_each(index, [](int32_t* slot) { *slot = 0; });
  // Goes from the oldest section to the newest, so the newest one that has the number in use
  // writes its slot last.
  for (int i = doc->num_xref_sections - 1; i >= 0; i--) {
    pdf_xref_blocks_each(&doc->xref_sections[i].entries, [&](int num, pdf_xref_entry* e) {
      if (e->type == PDF_XREF_UNSET || e->type == PDF_XREF_FREE || num >= doc->xref_length) return;
      if (int32_t* slot = pdf_xref_index_slot(index, num)) *slot = i;
    });
  }
}

// Objects and buffers are dropped while their entries still exist, then the blocks, and the array
// last.
void pdf_free_xref_sections(gf_context* ctx, pdf_xref_section* sections, int count) {
  if (!sections) return;
  for (int i = 0; i < count; i++) {
    pdf_xref_section* sec = &sections[i];
    pdf_xref_blocks_each(&sec->entries, [&](int, pdf_xref_entry* e) {
      pdf_drop_object(ctx, e->obj);
      gf_drop_buffer(ctx, e->stm_buf);
    });
    pdf_xref_blocks_free(ctx, &sec->entries);
    pdf_drop_object(ctx, sec->trailer);
    pdf_drop_object(ctx, sec->pre_repair_trailer);
  }
  gf_free(ctx, sections);
}

// Reading.

void pdf_check_header(gf_context* ctx, pdf_document* doc) {
  gf_seek(ctx, doc->file, 0, 0);
  char line[20];
  // An unreadable line becomes an empty string, so the check below refuses it instead of looking
  // at bytes that were not set.
  if (!gf_read_line(ctx, doc->file, line, sizeof line)) line[0] = 0;
  if (std::strlen(line) < 5 || std::memcmp(line, "%PDF-", 5) != 0)
    gf_throw(ctx, GF_ERROR_GENERIC, "XRF613:version形式不正");
  // The 0.05 makes up for inexact floats before the fraction is cut: 1.7 becomes 17.5 and ends as
  // 17, even if it was stored slightly low.
  int version = gf_saturate_cast<int>((gf_atof(line + 5) + 0.05f) * 10);
  doc->version = version;
  if (!((version >= 10 && version <= 17) || version == 20))
    gf_warn(ctx, "unknown PDF version: %d.%d", version / 10, version % 10);
}

int64_t pdf_find_startxref(gf_context* ctx, pdf_document* doc) {
  gf_stream* file = doc->file;
  gf_seek(ctx, file, 0, 2);
  // Kept because pdf_load_xref checks object offsets against it.
  doc->file_size = gf_tell(ctx, file);
  int64_t t = std::max<int64_t>(0, doc->file_size - 1024);
  gf_seek(ctx, file, t, 0);
  // Borrows the lexer's scratch space, which has to hold 1024 bytes; whatever was there is
  // overwritten.
  unsigned char* buf = reinterpret_cast<unsigned char*>(doc->lexbuf.base.scratch);
  int64_t n = static_cast<int64_t>(gf_read(ctx, file, buf, 1024));
  if (n < 9) gf_throw(ctx, GF_ERROR_GENERIC, "XRF638:startxref無し");
  // Searches backwards, so the last startxref in the file wins. Starting at n - 9 keeps the
  // comparison inside the bytes read.
  int64_t i = n - 9;
  while (i >= 0 && std::memcmp(buf + i, "startxref", 9) != 0) i--;
  if (i < 0) gf_throw(ctx, GF_ERROR_GENERIC, "XRF663:startxref無し");
  i += 9;
  while (i < n && is_white(buf[i])) i++;
  int64_t v = 0;
  for (; i < n && is_digit(buf[i]); i++) {
    // The limit is INT64_MAX / 10, so the next digit cannot overflow v.
    if (v >= 0x0CCCCCCCCCCCCCCCLL) gf_throw(ctx, GF_ERROR_GENERIC, "XRF653:startxref値過多");
    v = v * 10 + (buf[i] - '0');
  }
  // Covers both a keyword with no digits after it and an explicit 0.
  if (v == 0) gf_throw(ctx, GF_ERROR_GENERIC, "XRF663:startxref無し");
  doc->startxref = v;
  return v;
}

void pdf_load_xref(gf_context* ctx, pdf_document* doc, pdf_lexbuf* lb) {
  pdf_find_startxref(ctx, doc);
  read_section_chain(ctx, doc, doc->startxref, true, lb);
  if (doc->xref_length == 0) gf_throw(ctx, GF_ERROR_GENERIC, "XRF1299:空xref");
  // Must come before the first set_entry, which starts its search from the slots.
  pdf_rebuild_xref_index(ctx, doc);

  // An entry for 0 where no section has one: a run of its own, since making
  // a sparse section solid for it could take hundreds of megabytes.
  pdf_xref_entry* first = set_entry(doc, 0);
  if (!first) {
    // The new entry is cleared, so the branch below turns it into the free entry for 0.
    pdf_list_run(ctx, doc, &doc->xref_sections[0], 0, 1);
    first = pdf_section_entry(&doc->xref_sections[0], 0);
  }
  if (first->type == PDF_XREF_UNSET) {
    first->type = PDF_XREF_FREE;
    first->gen = 65535;
    first->num = 0;
  } else if (first->type != PDF_XREF_FREE) {
    gf_warn(ctx, "first object in xref is not free");
  }

  // Only the numbers some section lists are looked at: the gaps of a sparse
  // table cost nothing.
  int len = doc->xref_length;
  // Objects mostly lie in few streams, most often the one of the number
  // before: that stream's entry is looked up again only for another stream.
  int64_t last_stream = -1;
  pdf_xref_entry* last_stream_entry = nullptr;
  pdf_for_each_listed_number(doc, [&](int i) {
    pdf_xref_entry* e = set_entry(doc, i);
    // Listed, but set by no section: there is nothing to check.
    if (!e) return;
    if (e->type == PDF_XREF_IN_FILE) {
      // An offset of 0 is taken to mean that there is no object, and the number becomes free;
      // other offsets must lie inside the file.
      if (e->ofs == 0)
        e->type = PDF_XREF_FREE;
      else if (e->ofs <= 0 || e->ofs >= doc->file_size)
        gf_throw(ctx, GF_ERROR_GENERIC, "XRF1328:オブジェクト(%d 0 R)のオフセット不正", i);
    } else if (e->type == PDF_XREF_IN_STREAM) {
      // For an object in a stream, ofs holds the number of that stream and not a position.
      int64_t s = e->ofs;
      if (s != last_stream) {
        last_stream = s;
        last_stream_entry = s >= 1 && s < len ? set_entry(doc, static_cast<int>(s)) : nullptr;
      }
      pdf_xref_entry* stm = last_stream_entry;
      // The containing stream must lie in the file itself; one that is free, unknown or inside
      // another stream is refused.
      if (!stm || stm->type != PDF_XREF_IN_FILE)
        gf_throw(ctx, GF_ERROR_GENERIC, "XRF1338:ObjectStream(%d 0 R)参照不正", static_cast<int>(s));
    }
  });
}
