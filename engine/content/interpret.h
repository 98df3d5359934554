// The content-stream interpreter: reads a PDF content stream token by token,
// keeps the operands in fixed buffers, resolves the named resources the
// operators refer to, and hands each operator to a processor, a record of
// callback slots (an empty slot accepts and ignores its operator).
//
// Errors inside a stream are absorbed per stream: syntax errors are counted
// and reading goes on with the next token until the hundredth, which ends
// the stream; any other error ends it at once. Try-later and abort errors
// leave the entry point after its clean-up. What reached the processor
// before an error stays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/content/recent_extgstate.h"
#include "engine/content/recent_fonts.h"
#include "engine/foundation/context.h"
#include "engine/pdf/lexer.h"
#include "engine/pdf/object.h"

struct gf_stream;
struct gf_buffer;
struct gf_colorspace;
struct gf_image;
struct gf_shade;
struct pdf_font_desc;
struct pdf_pattern;
struct pdf_document;
struct pdf_page;
struct pdf_annot;

// One element of a text array that a text object's "[" ... "]" built as it
// was read: a string to show, or a number that moves the pen back by
// thousandths of the font size.
struct pdf_text_item {
  int kind;           // PDF_TOK_STRING, PDF_TOK_INT or PDF_TOK_REAL
  const char* bytes;  // a string's bytes, never null for a string
  size_t len;
  float number;       // a number's value
  int64_t integer;    // an integer's exact value
  size_t start;       // where the string's bytes start in the interpreter's block
};

struct pdf_processor;
using pdf_op0 = void (*)(gf_context*, pdf_processor*);
using pdf_op1f = void (*)(gf_context*, pdf_processor*, float);
using pdf_op2f = void (*)(gf_context*, pdf_processor*, float, float);
using pdf_op4f = void (*)(gf_context*, pdf_processor*, float, float, float, float);
using pdf_op6f = void (*)(gf_context*, pdf_processor*, float, float, float, float, float, float);
using pdf_op_int = void (*)(gf_context*, pdf_processor*, int);
using pdf_op_name = void (*)(gf_context*, pdf_processor*, const char*);
using pdf_op_string = void (*)(gf_context*, pdf_processor*, const char* bytes, size_t len);
using pdf_op_marked = void (*)(gf_context*, pdf_processor*, const char* tag, pdf_object raw,
                               pdf_object properties);

// One slot per operator or graphics-state entry, in a fixed order.
struct pdf_processor {
  pdf_op0 close;  // end of processing (optional)
  pdf_op0 drop;   // releases what the processor holds (not the record)

  // General graphics state.
  pdf_op1f op_w;
  pdf_op_int op_j;  // clamped to 0..2
  pdf_op_int op_J;  // clamped to 0..2
  pdf_op1f op_M;
  void (*op_d)(gf_context*, pdf_processor*, pdf_object array, float phase);
  pdf_op_name op_ri;
  pdf_op1f op_i;

  // Extended graphics state.
  void (*op_gs_begin)(gf_context*, pdf_processor*, const char* name, pdf_object extgstate);
  pdf_op_name op_gs_BM;
  pdf_op1f op_gs_ca;
  pdf_op1f op_gs_CA;
  void (*op_gs_SMask)(gf_context*, pdf_processor*, pdf_object group, pdf_object resources,
                      float* backdrop, int luminosity);
  pdf_op0 op_gs_end;

  // Special graphics state.
  pdf_op0 op_q;
  pdf_op0 op_Q;
  pdf_op6f op_cm;

  // Path construction.
  pdf_op2f op_m;
  pdf_op2f op_l;
  pdf_op6f op_c;
  pdf_op4f op_v;
  pdf_op4f op_y;
  pdf_op0 op_h;
  pdf_op4f op_re;

  // Path painting and clipping.
  pdf_op0 op_S;
  pdf_op0 op_s;
  pdf_op0 op_F;
  pdf_op0 op_f;
  pdf_op0 op_fstar;
  pdf_op0 op_B;
  pdf_op0 op_Bstar;
  pdf_op0 op_b;
  pdf_op0 op_bstar;
  pdf_op0 op_n;
  pdf_op0 op_W;
  pdf_op0 op_Wstar;

  // Text objects and text state.
  pdf_op0 op_BT;
  pdf_op0 op_ET;
  pdf_op1f op_Tc;
  pdf_op1f op_Tw;
  pdf_op1f op_Tz;
  pdf_op1f op_TL;
  void (*op_Tf)(gf_context*, pdf_processor*, const char* name, pdf_font_desc* font, float size);
  pdf_op_int op_Tr;
  pdf_op1f op_Ts;

  // Text positioning and showing.
  pdf_op2f op_Td;
  pdf_op2f op_TD;
  pdf_op6f op_Tm;
  pdf_op0 op_Tstar;
  // A text array built in place comes as items (array null); any other
  // operand as the object it is (items null).
  void (*op_TJ)(gf_context*, pdf_processor*, pdf_object array, const pdf_text_item* items, int n);
  pdf_op_string op_Tj;
  pdf_op_string op_squote;
  void (*op_dquote)(gf_context*, pdf_processor*, float aw, float ac, const char* bytes,
                    size_t len);

  // Type3 glyphs.
  pdf_op2f op_d0;
  pdf_op6f op_d1;

  // Colour.
  void (*op_CS)(gf_context*, pdf_processor*, const char* name, gf_colorspace* cs);
  void (*op_cs)(gf_context*, pdf_processor*, const char* name, gf_colorspace* cs);
  void (*op_SC_pattern)(gf_context*, pdf_processor*, const char* name, pdf_pattern* pat, int n,
                        float* color);
  void (*op_sc_pattern)(gf_context*, pdf_processor*, const char* name, pdf_pattern* pat, int n,
                        float* color);
  void (*op_SC_shade)(gf_context*, pdf_processor*, const char* name, gf_shade* shade);
  void (*op_sc_shade)(gf_context*, pdf_processor*, const char* name, gf_shade* shade);
  void (*op_SC_color)(gf_context*, pdf_processor*, int n, float* color);
  void (*op_sc_color)(gf_context*, pdf_processor*, int n, float* color);
  pdf_op1f op_G;
  pdf_op1f op_g;
  void (*op_RG)(gf_context*, pdf_processor*, float r, float g, float b);
  void (*op_rg)(gf_context*, pdf_processor*, float r, float g, float b);
  pdf_op4f op_K;
  pdf_op4f op_k;

  // Images, shadings and XObjects.
  void (*op_BI)(gf_context*, pdf_processor*, gf_image* image);
  void (*op_sh)(gf_context*, pdf_processor*, const char* name, gf_shade* shade);
  void (*op_Do_image)(gf_context*, pdf_processor*, const char* name, gf_image* image);
  void (*op_Do_form)(gf_context*, pdf_processor*, const char* name, pdf_object xobject,
                     pdf_object page_resources);

  // Marked content and compatibility.
  pdf_op_name op_MP;
  pdf_op_marked op_DP;
  pdf_op_name op_BMC;
  pdf_op_marked op_BDC;
  pdf_op0 op_EMC;
  pdf_op0 op_BX;
  pdf_op0 op_EX;

  // Overprint and black-point entries of an extended graphics state.
  pdf_op_int op_gs_OP;
  pdf_op_int op_gs_op;
  pdf_op_int op_gs_OPM;
  void (*op_gs_UseBlackPtComp)(gf_context*, pdf_processor*, pdf_object name);

  pdf_op0 op_end_of_contents;  // after the last operator of a stream

  const char* usage;  // "View", "Print" or "Export"; set by the processor's creator
  int hidden;         // above 0 while optional content hides what is drawn
};

enum {
  PDF_MAX_OPERANDS = 32,
  PDF_OPERAND_NAME_SIZE = 256,    // 255 characters and the terminator
  PDF_OPERAND_STRING_SIZE = 256,  // longer strings become objects
  PDF_MAX_SYNTAX_ERRORS = 100,
};

// The interpreter state of one stream: lives on the entry point's stack.
struct pdf_content_state {
  pdf_document* doc;
  pdf_object resources;  // borrowed; may be null
  pdf_lexbuf* lexbuf;
  int gstate;       // "q" executed and not yet matched by "Q"
  int compat_depth; // BX raises, EX lowers (may go below 0)
  int in_text;
  int in_array;     // a TJ array is being built token by token
  pdf_object obj;   // object operand, owned
  // The first empty array an operand took ("[] 0 d" on every glyph of some
  // writers), shared by the later ones, which take no parse; owned.
  pdf_object empty_array;
  // The text array built in place of obj, with the bytes of its strings in
  // a block of their own; both areas grow for the stream's life and are
  // reused. text_array is set from its "]" until an operand replaces it.
  int text_array;
  pdf_text_item* items;
  int items_len;
  int items_cap;
  char* item_bytes;
  size_t item_bytes_len;
  size_t item_bytes_cap;
  pdf_recent_fonts fonts;  // what "Tf" set, by name, for the stream's life
  pdf_recent_extgstate extgstate;  // what "gs" set last
  char name[PDF_OPERAND_NAME_SIZE];
  char string[PDF_OPERAND_STRING_SIZE];
  int string_len;
  int top;
  float stack[PDF_MAX_OPERANDS];
};

// A page's, Form XObject's or tiling pattern's contents (a stream or an
// array of streams). Nothing happens for a null contents object.
void pdf_process_contents(gf_context* ctx, pdf_processor* proc, pdf_document* doc,
                          pdf_object resources, pdf_object contents);
// A Type3 glyph procedure held in a buffer; nothing for a null buffer.
void pdf_process_glyph(gf_context* ctx, pdf_processor* proc, pdf_document* doc,
                       pdf_object resources, gf_buffer* contents);
// An annotation's appearance, run as a Form XObject when its flags, the
// processor's usage and optional content let it be seen.
void pdf_process_annot(gf_context* ctx, pdf_processor* proc, pdf_document* doc, pdf_page* page,
                       pdf_annot* annot);

// The body the entry points share: the whole of one opened stream, then a
// "Q" for every unmatched "q" and end_of_contents, with the clean-up done on
// every path.
void pdf_process_content_stream(gf_context* ctx, pdf_processor* proc, pdf_document* doc,
                                pdf_object resources, gf_stream* stm);
// The lexer loop over a stream with a prepared state.
void pdf_process_stream(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi,
                        gf_stream* stm);
// One operator with the operands in the state.
void pdf_process_operator(gf_context* ctx, pdf_processor* proc, pdf_content_state* csi,
                          gf_stream* stm, const char* word);

// The annotation flags and usage test of pdf_process_annot: 1 when an
// annotation with these "F" flags is drawn for the usage.
int pdf_annot_flags_visible(int flags, const char* usage);
