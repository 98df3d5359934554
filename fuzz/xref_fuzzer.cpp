// The cross-reference tables under references to numbers that no section
// lists. The input chooses how a document of one page is stored (a classic
// table, a cross-reference stream, objects inside an object stream, a chain
// of sections along Prev, a hybrid table with its stream, or a file that
// needs repair), how its object numbers are spread (one run, runs with a gap,
// a far run), the Size its trailer claims, and which of its references name
// a number that no section lists (far beyond the table, between its runs,
// just past them, the largest an object can have and beyond) in place of a
// real object: a stream's Length, Filter and DecodeParms, the page's Rotate,
// its kids and annotations, fonts and their widths, descriptors and
// encodings, a CMap, an image, a form, a function, a Type3 procedure, an
// annotation's appearance, a field, an object stream's N and First, the
// Encrypt dictionary. The rest of the input is the page's contents.
//
// The file is searched as the program searches it. Looking those numbers up
// must change no table (a number no section lists is free and costs
// nothing), and an entry held across the search must stay readable.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/document.h"
#include "engine/pdf/document.h"
#include "engine/pdf/xref.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/search_run.h"
#include "sdk/core/sdk.h"

namespace {

// The input, read a byte at a time; zeros once it runs out.
struct reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    n--;
    return *p++;
  }
  unsigned word() { return byte() | unsigned{byte()} << 8; }
  std::string_view rest() const { return {reinterpret_cast<const char*>(p), n}; }
};

enum layout { classic, stream, object_stream, prev_chain, hybrid, repair, layouts };

// The references that may name a number no section lists.
enum slot {
  length, filter, decode_parms, rotate, widths, to_unicode, cid_font, image, function, type3, annotation,
  field, encrypt, stream_header, kids, form, slots
};

// The objects of the document, by their logical number.
enum { catalog = 1, pages, page, contents, f1, cmap, f2, im1, fm1, sh1, f3, glyph, annot, ap, widget, objstm,
       xref_stm, logical_objects };

// Logical objects that an object stream can hold (dictionaries, no streams).
bool packable(int k) { return k == f1 || k == f2 || k == sh1 || k == f3 || k == annot || k == widget; }

std::string deflate(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 6);
  out.resize(size);
  return out;
}

struct document {
  reader in;
  int kind;
  bool flate, stream_section, bad_offsets;
  unsigned ghosted;
  int offset;  // added to the numbers of the objects from f2 on
  int choice[slots];
  int size_choice;

  // Where each logical object goes: its number, and for those packed in the
  // object stream their index there.
  int num(int k) const { return k < f2 ? k : k + offset; }
  int highest() const { return num(logical_objects - 1); }

  std::string ghost_number(slot s) const {
    const int c = choice[s];
    const int more = c >> 3;
    long n;
    switch (c & 7) {
      case 0: n = 8388000 + more; break;                                   // far beyond the table
      case 1: n = offset > 1 ? f2 - 1 + offset / 2 : highest() + 1; break;  // between the runs
      case 2: n = highest() + 1 + (more & 7); break;                        // just past them
      case 3: n = 0x7FFFFF; break;                                          // the largest number
      case 4: n = 0x800000 + more; break;                                   // beyond it
      case 5: n = 2147483647; break;
      case 6: n = 0; break;
      default: n = highest() + 100 + more; break;
    }
    return std::to_string(n) + " 0 R";
  }
  bool ghost(slot s) const { return (ghosted >> s) & 1; }
  // The reference in the slot: a number no section lists, or what it names.
  std::string ref(slot s, const std::string& real) const { return ghost(s) ? ghost_number(s) : real; }
  std::string r(int k) const { return std::to_string(num(k)) + " 0 R"; }
};

struct written_object {
  std::string body;     // between "obj" and "endobj", or a stream's dictionary entries
  std::string data;     // a stream's data
  bool is_stream = false;
};

std::map<int, written_object> objects_of(const document& d) {
  std::map<int, written_object> o;
  auto dict = [&](int k, std::string body) { o[k] = {std::move(body), "", false}; };
  auto stm = [&](int k, std::string entries, std::string data) { o[k] = {std::move(entries), std::move(data), true}; };

  dict(catalog, "<< /Type /Catalog /Pages " + d.r(pages) + " /AcroForm << /Fields [" +
                    d.ref(field, d.r(widget)) + "] /DA (/Helv 10 Tf 0 g) >> >>");
  dict(pages, d.ghost(kids) ? "<< /Type /Pages /Kids [" + d.r(page) + " " + d.ghost_number(kids) + "] /Count 2 >>"
                            : "<< /Type /Pages /Kids [" + d.r(page) + "] /Count 1 >>");
  dict(page, "<< /Type /Page /Parent " + d.r(pages) + " /MediaBox [0 0 300 300] /Contents " + d.r(contents) +
                 (d.ghost(rotate) ? " /Rotate " + d.ghost_number(rotate) : "") +
                 " /Resources << /Font << /F1 " + d.r(f1) + " /F2 " + d.r(f2) + " /F3 " + d.r(f3) +
                 " >> /XObject << /Im1 " + d.r(im1) + " /Fm1 " + d.r(fm1) + " >> /Shading << /Sh1 " + d.r(sh1) +
                 " >> >> /Annots [" + d.r(annot) + " " + d.r(widget) +
                 (d.ghost(annotation) ? " " + d.ghost_number(annotation) : "") + "] >>");

  std::string text = "BT /F1 12 Tf 20 250 Td (Hello there) Tj /F2 12 Tf <30423044> Tj /F3 10 Tf (a) Tj ET\n"
                     "/Im1 Do /Fm1 Do /Sh1 sh\n";
  text += d.in.rest();
  std::string entries;
  if (d.flate) {
    text = deflate(text);
    entries = " /Filter " + d.ref(filter, "/FlateDecode");
  } else if (d.ghost(filter)) {
    entries = " /Filter " + d.ghost_number(filter);
  }
  if (d.ghost(decode_parms)) entries += " /DecodeParms " + d.ghost_number(decode_parms);
  if (d.ghost(length)) entries += " /Length " + d.ghost_number(length);
  stm(contents, entries, text);

  dict(f1, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding" +
               (d.ghost(widths) ? " /FirstChar 32 /LastChar 126 /Widths " + d.ghost_number(widths) +
                                      " /FontDescriptor " + d.ghost_number(widths)
                                : std::string()) +
               " /ToUnicode " + d.ref(to_unicode, d.r(cmap)) + " >>");
  stm(cmap, d.ghost(to_unicode) ? " /UseCMap " + d.ghost_number(to_unicode) : "",
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF>"
      " endcodespacerange 1 beginbfrange <20> <7E> <0020> endbfrange endcmap CMapName currentdict /CMap"
      " defineresource pop end end");
  dict(f2, "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding " + d.ref(cid_font, "/UniJIS-UCS2-H") +
           " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 /CIDSystemInfo"
           " << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /DW 1000 /W " + d.ref(cid_font, "[1 [500]]") +
           " >>] >>");
  stm(im1, " /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace " +
               d.ref(image, "/DeviceRGB") + (d.ghost(image) ? " /SMask " + d.ghost_number(image) : ""),
      std::string("\xff\0\0\0\xff\0\0\0\xff\xff\xff\xff", 12));
  stm(fm1, " /Type /XObject /Subtype /Form /BBox " + d.ref(form, "[0 0 100 100]") + " /Resources " +
               d.ref(form, "<< /Font << /F1 " + d.r(f1) + " >> >>"),
      "BT /F1 10 Tf 5 5 Td (form) Tj ET");
  dict(sh1, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function " +
                d.ref(function, "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>") + " >>");
  dict(f3, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0] /CharProcs << /a " +
               d.ref(type3, d.r(glyph)) + " >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97"
               " /Widths [10]" + (d.ghost(type3) ? " /Resources " + d.ghost_number(type3) : "") + " >>");
  stm(glyph, "", "10 0 0 0 10 10 d1 0 0 10 10 re f");
  dict(annot, "<< /Type /Annot /Subtype /Text /Rect [10 10 50 50] /Contents (note) /AP << /N " +
                  d.ref(annotation, d.r(ap)) + " >> >>");
  stm(ap, " /Type /XObject /Subtype /Form /BBox [0 0 40 40] /Resources << /Font << /F1 " + d.r(f1) + " >> >>",
      "BT /F1 8 Tf 2 2 Td (ap) Tj ET");
  // No appearance: the program makes one, which adds objects.
  dict(widget, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (value) /Rect [100 100 200 120]"
               " /DA (/Helv 10 Tf 0 g) /P " + d.r(page) + " >>");
  return o;
}

// The file: header, objects (some packed in the object stream), the
// cross-reference as the layout asks, trailer and startxref.
std::string file_of(const document& d) {
  std::map<int, written_object> objects = objects_of(d);
  const bool packs = d.kind == object_stream || d.kind == hybrid;
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  struct place {
    char type;
    int64_t field2;
    int field3;
  };
  std::map<int, place> where;  // by object number
  auto put = [&](int number, const written_object& o) {
    where[number] = {'n', static_cast<int64_t>(out.size()), 0};
    out += std::to_string(number) + " 0 obj\n";
    if (o.is_stream) {
      std::string entries = o.body;
      if (entries.find("/Length ") == std::string::npos) entries += " /Length " + std::to_string(o.data.size());
      out += "<<" + entries + " >>\nstream\n" + o.data + "\nendstream";
    } else {
      out += o.body;
    }
    out += "\nendobj\n";
  };

  std::string packed_header, packed_body;
  int index = 0;
  for (auto& [k, o] : objects) {
    if (packs && packable(k)) {
      packed_header += std::to_string(d.num(k)) + " " + std::to_string(packed_body.size()) + " ";
      packed_body += o.body + "\n";
      where[d.num(k)] = {'o', d.num(objstm), index++};
      continue;
    }
    put(d.num(k), o);
  }
  if (packs) {
    const std::string n = d.ghost(stream_header) ? d.ghost_number(stream_header) : std::to_string(index);
    const std::string first = d.ghost(stream_header) && (d.choice[stream_header] & 8)
                                  ? d.ghost_number(stream_header)
                                  : std::to_string(packed_header.size());
    put(d.num(objstm), {" /Type /ObjStm /N " + n + " /First " + first, packed_header + packed_body, true});
  }

  // The Size the trailer claims.
  const int highest = where.rbegin()->first;
  const int size = d.size_choice == 1 ? 8388601 : d.size_choice == 2 ? highest + 50 : d.size_choice == 3 ? 1
                                                                                                         : highest + 2;
  const std::string trailer_extra = " /Root " + d.r(catalog) +
                                    (d.ghost(encrypt) ? " /Encrypt " + d.ghost_number(encrypt) +
                                                            " /Info " + d.ghost_number(encrypt)
                                                      : "");

  // Calls f(start, count) for each run of consecutive numbers (sorted).
  auto each_run = [](const std::vector<int>& numbers, auto f) {
    for (size_t i = 0, j; i < numbers.size(); i = j) {
      for (j = i + 1; j < numbers.size() && numbers[j] == numbers[j - 1] + 1;) j++;
      f(numbers[i], static_cast<int>(j - i));
    }
  };
  auto classic_table = [&](const std::vector<int>& numbers, const std::string& trailer) {
    const size_t at = out.size();
    out += "xref\n";
    each_run(numbers, [&](int start, int count) {
      out += std::to_string(start) + " " + std::to_string(count) + "\n";
      for (int n = start; n < start + count; n++) {
        const place p = n == 0 ? place{'f', 0, 65535} : where.at(n);
        char line[24];
        // Offsets that miss their objects send the reader to repair.
        const int64_t ofs = p.type == 'n' && d.bad_offsets ? p.field2 + 3 : p.field2;
        std::snprintf(line, sizeof line, "%010lld %05d %c\r\n", static_cast<long long>(ofs), p.field3,
                      p.type == 'o' ? 'n' : p.type);
        out += line;
      }
    });
    out += "trailer\n<< /Size " + std::to_string(size) + trailer + " >>\n";
    return at;
  };
  auto xref_stream = [&](int own, const std::vector<int>& numbers, const std::string& trailer) {
    const size_t at = out.size();
    where[own] = {'n', static_cast<int64_t>(at), 0};
    std::vector<int> listed = numbers;
    listed.push_back(own);
    std::sort(listed.begin(), listed.end());
    std::string data, index_pairs;
    each_run(listed, [&](int start, int count) {
      index_pairs += std::to_string(start) + " " + std::to_string(count) + " ";
      for (int n = start; n < start + count; n++) {
        const place p = n == 0 ? place{'f', 0, 65535} : where.at(n);
        const int64_t f2 = p.type == 'n' && d.bad_offsets ? p.field2 + 3 : p.field2;
        data += static_cast<char>(p.type == 'f' ? 0 : p.type == 'n' ? 1 : 2);
        for (int s = 24; s >= 0; s -= 8) data += static_cast<char>((f2 >> s) & 0xFF);
        data += static_cast<char>((p.field3 >> 8) & 0xFF);
        data += static_cast<char>(p.field3 & 0xFF);
      }
    });
    out += std::to_string(own) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(std::max(size, own + 1)) +
           " /W [1 4 2] /Index [" + index_pairs + "] /Length " + std::to_string(data.size()) + trailer +
           " >>\nstream\n" + data + "\nendstream\nendobj\n";
    return at;
  };

  std::vector<int> all = {0}, plain = {0}, in_stream;
  for (auto& [n, p] : where) {
    all.push_back(n);
    (p.type == 'o' ? in_stream : plain).push_back(n);
  }
  size_t startxref = 0;
  const int xref_num = d.num(xref_stm);
  switch (d.kind) {
    case classic:
    case repair:
      startxref = classic_table(all, trailer_extra);
      break;
    case stream:
    case object_stream:
      startxref = xref_stream(xref_num, all, trailer_extra);
      break;
    case prev_chain: {
      const size_t older = classic_table(all, trailer_extra);
      // The newer section gives the contents again, and a far number.
      out += "startxref\n" + std::to_string(older) + "\n%%EOF\n";
      put(d.num(contents), {"", "BT /F1 12 Tf 20 200 Td (Hello again) Tj ET", true});
      const std::vector<int> update = {0, d.num(contents)};
      const std::string prev = trailer_extra + " /Prev " + std::to_string(older);
      startxref = d.stream_section ? xref_stream(xref_num, update, prev) : classic_table(update, prev);
      break;
    }
    case hybrid: {
      in_stream.push_back(d.num(objstm));
      const size_t stm = xref_stream(xref_num, in_stream, "");
      startxref = classic_table(plain, trailer_extra + " /XRefStm " + std::to_string(stm));
      break;
    }
  }
  // A broken startxref: the file is repaired from its objects.
  if (d.kind == repair && !d.bad_offsets) startxref = out.size() / 2;
  out += "startxref\n" + std::to_string(startxref) + "\n%%EOF\n";
  return out;
}

document document_of(const uint8_t* data, size_t size) {
  document d{};
  d.in = {data, size};
  const uint8_t shape = d.in.byte();
  d.kind = shape % layouts;
  d.flate = shape & 0x08;
  d.bad_offsets = shape & 0x10;
  d.stream_section = shape & 0x20;
  const uint8_t spread = d.in.byte();
  switch (spread & 3) {
    case 0: d.offset = 0; break;
    case 1: d.offset = 1 + (spread >> 2); break;  // a small gap
    case 2: d.offset = 1000 + int(d.in.word()); break;
    default: d.offset = 8388600 - logical_objects; break;  // a far run
  }
  d.ghosted = d.in.word();
  for (int& c : d.choice) c = d.in.byte();
  d.size_choice = d.in.byte() & 3;
  return d;
}

// The listed entries of every section, to tell that lookups change nothing.
size_t listed_entries(pdf_document* doc) {
  size_t n = 0;
  pdf_for_each_xref_entry(doc, [&](pdf_xref_entry*) { n++; });
  return n;
}

void look_up_numbers_no_section_lists(gf_context* ctx, pdf_document* doc) {
  const size_t listed = listed_entries(doc);
  const int length = doc->xref_length;
  const int sections = doc->num_xref_sections;
  for (int n : {4096, 8388000, 8388606, 0x7FFFFF, 0x800000, length, length + 1}) {
    if (n >= 0 && pdf_next_listed_number(doc, n) == n) continue;
    const pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, n);
    if (e->type != 'f' || e->obj || e->stm_buf || e->stm_ofs) {
      std::fprintf(stderr, "fuzz: %d, which no section lists, is not free\n", n);
      std::abort();
    }
    if (n >= 1 && n < length) {
      try {
        gf_try_scope guard(ctx);
        pdf_cache_object(ctx, doc, n);
      } catch (const gf_error&) {
      }
    }
  }
  if (listed_entries(doc) != listed || doc->xref_length != length || doc->num_xref_sections != sections) {
    std::fprintf(stderr, "fuzz: looking up numbers no section lists changed the tables\n");
    std::abort();
  }
}

// Where a held entry is read, so that the read is not left out.
volatile int read_back;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string pdf = file_of(document_of(data, size));
  gf_context* ctx = fuzz::context();
  const std::string& path = fuzz::write_scratch(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size(), ".pdf");
  // An entry held across the search, which reads, repairs and adds to the
  // tables, stays readable (the sanitizer tells when it does not).
  const pdf_xref_entry* held = nullptr;
  fuzz::search_file(
      path, 2,
      [&] {
        gf_document* g = qm_state.document;
        if (!g || g->kind != GF_DOCUMENT_PDF) return;
        auto* doc = reinterpret_cast<pdf_document*>(g);
        look_up_numbers_no_section_lists(ctx, doc);
        try {
          gf_try_scope guard(ctx);
          held = pdf_cache_object(ctx, doc, 3);
        } catch (const gf_error&) {
        }
      },
      [&] {
        if (held) read_back = held->type + (held->obj != PDF_NULL);
      });
  return 0;
}
