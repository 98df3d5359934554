/*
 * Reads CMap text token by token and adds its mappings to a new pdf_cmap. The main loop remembers
 * names, acts on a few keywords and hands each mapping or code space block to a method that reads
 * on towards the block's end keyword. They share one token buffer, which the next lex()
 * overwrites, so a code or length must be taken before reading on. Sorting comes last, once the
 * text is read.
 */
#include "engine/content/cmap_parse.h"

#include <cstring>

#include "engine/foundation/string_util.h"
#include "engine/pdf/lexer.h"

namespace {

// A bfrange whose destination is not a plain two-byte value maps its codes
// one by one. So that a few bytes of input cannot make millions of mappings,
// a CMap's codes mapped that way are bounded (four times every 16-bit code).
constexpr long kMaxCodesOneByOne = 4L * 0x10000;

class cmap_parser {
 public:
  cmap_parser(gf_context* ctx, gf_stream* file, pdf_cmap* cmap) : ctx_(ctx), file_(file), cmap_(cmap), lexbuf_(ctx) {}

  void run() {
    char key[64] = ".notdef";
    for (;;) {
      pdf_token tok = lex();
      if (tok == PDF_TOK_EOF) break;
      if (tok == PDF_TOK_NAME) {
        if (is("CMapName")) {
          if (lex() == PDF_TOK_NAME) gf_strlcpy(cmap_->name, text(), sizeof cmap_->name);
          else gf_warn(ctx_, "expected name after CMapName in cmap");
        } else if (is("WMode")) {
          if (lex() == PDF_TOK_INT) cmap_->writing_mode = int(lb().i);
          else gf_warn(ctx_, "expected integer after WMode in cmap");
        } else {
          // Operands come before their operator, so the last other name seen is kept until a
          // usecmap keyword wants it: /Base usecmap records Base.
          gf_strlcpy(key, text(), sizeof key);
        }
      } else if (tok == PDF_TOK_KEYWORD) {
        if (is("endcmap")) break;
        if (is("usecmap")) gf_strlcpy(cmap_->base_cmap_name, key, sizeof cmap_->base_cmap_name);
        else if (is("begincodespacerange")) codespace_range();
        else if (is("beginbfchar")) bf_char();
        else if (is("begincidchar")) cid_char();
        else if (is("beginbfrange")) bf_range();
        else if (is("begincidrange")) cid_range();
      }
    }
    pdf_sort_cmap(ctx_, cmap_);
  }

 private:
  pdf_lexbuf& lb() { return lexbuf_.lb; }
  pdf_token lex() { return pdf_lex_token(ctx_, file_, &lexbuf_.lb); }
  const char* text() { return lexbuf_.lb.scratch; }
  bool is(const char* word) { return std::strcmp(text(), word) == 0; }
  [[noreturn]] void fail(const char* message) { gf_throw(ctx_, GF_ERROR_GENERIC, "%s", message); }

  // A string's bytes as a big-endian code; longer strings keep their last
  // four bytes.
  uint32_t code() {
    uint32_t c = 0;
    // Without the unsigned cast, a byte of 0x80 or more could sign-extend and set all the higher
    // bits. Bytes 01 02 03 04 05 give 0x02030405, as the first is shifted out.
    for (int i = 0; i < lb().len; ++i) c = c << 8 | static_cast<unsigned char>(lb().scratch[i]);
    return c;
  }

  // A destination string as UTF-16BE units.
  int units(int* out) {
    int n = lb().len / 2;
    // Callers pass arrays of 256 units. The cap is still above PDF_CMAP_MAX_MANY, so map_units
    // sees a cut string as too long.
    if (n > 256) n = 256;
    const auto* s = reinterpret_cast<const unsigned char*>(lb().scratch);
    for (int i = 0; i < n; ++i) out[i] = s[2 * i] << 8 | s[2 * i + 1];
    return n;
  }

  // One unit or a surrogate pair is a plain mapping; up to eight units are
  // one-to-many.
  void map_units(uint32_t c, const int* u, int n) {
    if (n == 1) {
      pdf_add_cmap_range(ctx_, cmap_, c, c, uint32_t(u[0]), 1, 0);
    } else if (n == 2 && u[0] >= 0xD800 && u[0] <= 0xDBFF && u[1] >= 0xDC00 && u[1] <= 0xDFFF) {
      // D835 DC00 gives 0x35 * 0x400 + 0 + 0x10000 = 0x1D400.
      pdf_add_cmap_range(ctx_, cmap_, c, c, uint32_t((u[0] - 0xD800) * 0x400 + (u[1] - 0xDC00) + 0x10000), 1, 0);
    } else if (n >= 2 && n <= PDF_CMAP_MAX_MANY) {
      pdf_add_cmap_one_to_many(ctx_, cmap_, c, u, n);
    } else if (n > PDF_CMAP_MAX_MANY) {
      gf_warn(ctx_, "ignoring one to many mapping in cmap %s", cmap_->name);
    }
  }

  // Reads a block's entries, each starting with a string, up to its end
  // keyword; any other token where an entry starts fails with the message.
  template <class F>
  void entries(const char* end, const char* message, F entry) {
    for (;;) {
      pdf_token tok = lex();
      if (tok == PDF_TOK_KEYWORD && is(end)) return;
      // The end of the input lands here too, so an unfinished block fails.
      if (tok != PDF_TOK_STRING) fail(message);
      entry(code());
    }
  }

  void codespace_range() {
    const char* message = "CMapP74:expected string or endcodespacerange";
    entries("endcodespacerange", message, [&](uint32_t low) {
      if (lex() != PDF_TOK_STRING) fail(message);
      if (cmap_->space_count >= PDF_CMAP_MAX_SPACES) {
        gf_warn(ctx_, "assert: too many code space ranges");
        // Leaves only this entry; both of its strings are already read, so the next one starts in
        // step.
        return;
      }
      // Length and high code both come from the second string: strings 00 and 80 give {1, 0,
      // 0x80}.
      cmap_->spaces[cmap_->space_count++] = {lb().len, low, code()};
    });
  }

  void cid_range() {
    entries("endcidrange", "CMapP92:expected string or endcidrange", [&](uint32_t low) {
      if (lex() != PDF_TOK_STRING) fail("CMapP99:文字でない");
      uint32_t high = code();
      if (lex() != PDF_TOK_INT) fail("CMapP106:整数でない");
      // Low 0x20, high 0x7E and CID 1 map code 0x41 to 1 + 0x41 - 0x20 = 0x22.
      pdf_add_cmap_range(ctx_, cmap_, low, high, uint32_t(lb().i), 1, 0);
    });
  }

  void cid_char() {
    entries("endcidchar", "CMapP129:expected string or endcidchar", [&](uint32_t c) {
      if (lex() != PDF_TOK_INT) fail("CMapP136:整数でない");
      pdf_add_cmap_range(ctx_, cmap_, c, c, uint32_t(lb().i), 1, 0);
    });
  }

  void bf_char() {
    int u[256];
    entries("endbfchar", "CMapP167:expected string or endbfchar", [&](uint32_t c) {
      if (lex() != PDF_TOK_STRING) fail("CMapP275:文字でない");
      map_units(c, u, units(u));
    });
  }

  void bf_range() {
    int u[256];
    for (;;) {
      pdf_token tok = lex();
      if (tok == PDF_TOK_KEYWORD && is("endbfrange")) return;
      if (tok != PDF_TOK_STRING) fail("CMapP191:expected string or endbfrange");
      uint32_t low = code();
      if (lex() != PDF_TOK_STRING) fail("CMapP198:文字でない");
      uint32_t high = code();
      if (low > 0xFFFF || high > 0xFFFF || high < low) {
        gf_warn(ctx_, "bf_range limits out of range in cmap %s", cmap_->name);
        // Gives up the rest of this block but not the CMap: run() passes over the remaining
        // strings and endbfrange, and ranges already added stay.
        return;
      }
      tok = lex();
      if (tok == PDF_TOK_STRING && lb().len == 2) {
        pdf_add_cmap_range(ctx_, cmap_, low, high, code(), 1, 0);
      } else if (tok == PDF_TOK_STRING) {
        int n = units(u);
        if (n == 0) continue;
        if (!spend(long(high - low) + 1)) continue;
        // Both limits are at most 0xFFFF here, so c cannot wrap round.
        for (uint32_t c = low; c <= high; ++c) {
          map_units(c, u, n);
          // Only the last unit counts up: after 0066 0069, the next code gets 0066 006A.
          ++u[n - 1];
        }
      } else if (tok == PDF_TOK_OPEN_ARRAY) {
        // Each mapping here uses up a string of the input, so spend() is not asked.
        for (uint32_t c = low;; ++c) {
          tok = lex();
          if (tok == PDF_TOK_CLOSE_ARRAY) break;
          if (tok != PDF_TOK_STRING) fail("CMapP161:文字列でも\"]\"でもない");
          map_units(c, u, units(u));
        }
      } else {
        fail("CMapP245:expected string or array or endbfrange");
      }
    }
  }

  // Refuses a range whole and charges nothing for it, so a later, smaller one may still fit. Four
  // ranges of 0 to 0xFFFF use up the limit of 262144.
  bool spend(long codes) {
    if (codes_one_by_one_ + codes > kMaxCodesOneByOne) {
      gf_warn(ctx_, "too many bf_range codes in cmap %s", cmap_->name);
      return false;
    }
    codes_one_by_one_ += codes;
    return true;
  }

  gf_context* ctx_;
  gf_stream* file_;
  pdf_cmap* cmap_;
  pdf_lexbuf_scope lexbuf_;
  long codes_one_by_one_ = 0;
};

}  // namespace

pdf_cmap* pdf_parse_cmap(gf_context* ctx, gf_stream* file) {
  // The holder frees the half-built CMap if run() throws.
  pdf_cmap_holder cmap(ctx, pdf_create_cmap(ctx));
  cmap_parser(ctx, file, cmap.get()).run();
  return cmap.release();
}
