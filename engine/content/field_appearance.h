// Appearance streams of the widgets that show text: text fields, list boxes
// and combo boxes. The field's default appearance ("DA") is parsed and its
// font loaded, the value is laid out (one line, comb cells, or word-wrapped
// lines that shrink to fit) and the operators are merged into the widget's
// normal-appearance form between the "BMC" and "EMC" of its marked content.
// The pieces that push buttons and free-text annotations share live here
// too: the widget form, the DA parser and font loader, the colour-array
// writer and the text-line writer.
//
// Values arrive as UTF-16BE (uint16_t units holding big-endian bytes, ending
// in a zero unit). Text is measured and written through the DA font's own
// encoding (font_encoder.h); fonts with a "-RKSJ-" CMap write Shift-JIS
// (code page 932). Every literal string is written escaped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/pdf/document.h"
#include "engine/pdf/object.h"

struct gf_buffer;
struct pdf_font_desc;

struct pdf_default_appearance_info {
  char* font_name;  // owned; the operand name of "Tf", or null
  int size;         // "Tf" size, truncated with saturation; a layout's size
  float real_size;  // 0 after parsing; the size a layout uses
  float color[4];
  int color_count;  // 0 none, 1 gray, 3 RGB
  pdf_font_desc* font;  // one reference, or null
  float line_factor;    // (ascent - descent) / 1000, or 1
};

// Frees the name and drops the font; the record is zeroed.
void pdf_drop_default_appearance_info(gf_context* ctx, pdf_default_appearance_info* info);

// A record that is released on scope exit.
struct pdf_default_appearance_scope {
  gf_context* ctx;
  pdf_default_appearance_info info{};
  explicit pdf_default_appearance_scope(gf_context* c) : ctx(c) {}
  ~pdf_default_appearance_scope() { pdf_drop_default_appearance_info(ctx, &info); }
  pdf_default_appearance_scope(const pdf_default_appearance_scope&) = delete;
  pdf_default_appearance_scope& operator=(const pdf_default_appearance_scope&) = delete;
};

struct pdf_text_field_info {
  pdf_object resources;   // the inherited "DR" (not held)
  pdf_object background;  // the annotation's "MK" "BG" (not held)
  pdf_default_appearance_info da;
  int quadding;  // 0 left, 1 centred, 2 right
  int multiline;
  int comb;
  int max_len;
};

// The text-field writer, the list-box writer and the combo-box writer; each
// warns "update_text_appearance failed" for any error of its work.
void update_text_appearance(gf_context* ctx, pdf_document* doc, pdf_object annot);
void pdf_update_list_box_appearance(gf_context* ctx, pdf_document* doc, pdf_object annot);
void pdf_update_combo_box_appearance(gf_context* ctx, pdf_document* doc, pdf_object annot);

// The normal-appearance form (a new reference), made when "AP" has no "N",
// and its box (0, 0, w, h) with the rotation of "MK" "R".
pdf_object pdf_get_widget_form(gf_context* ctx, pdf_document* doc, pdf_object annot, gf_rect* box);

// The inherited DA, Ff, MaxLen, DR and Q and the own "MK" "BG", with the DA
// font loaded from DR. Drop info->da afterwards.
void pdf_load_text_field_info(gf_context* ctx, pdf_document* doc, pdf_object annot, pdf_text_field_info* info);

void pdf_parse_default_appearance(gf_context* ctx, const char* da, size_t len, pdf_default_appearance_info* info);
// Parses the DA and loads its font from the resources' "Font", adding the
// built-in Helvetica under the DA's font name when it is missing there.
void pdf_load_default_appearance_font(gf_context* ctx, pdf_document* doc, pdf_object resources, const char* da,
                                      size_t len, pdf_default_appearance_info* info);

// Writers.
void pdf_write_default_appearance(gf_context* ctx, gf_buffer* buf, const pdf_default_appearance_info* info);
void pdf_write_color_array(gf_context* ctx, gf_buffer* buf, pdf_object array, int stroke, float offset);
void pdf_write_text_clip(gf_context* ctx, gf_buffer* buf, const gf_rect* rect, pdf_object background);
// bytes are already in the font's encoding.
void pdf_write_text_line(gf_context* ctx, gf_buffer* buf, const gf_rect* rect, pdf_object background,
                         const pdf_default_appearance_info* info, const gf_matrix* matrix, const char* bytes,
                         size_t len);
gf_buffer* pdf_write_single_line(gf_context* ctx, const gf_rect* rect, const pdf_text_field_info* info,
                                 const gf_matrix* matrix, const uint16_t* text);
void pdf_write_list_option(gf_context* ctx, gf_buffer* buf, float dx, float dy, const char* bytes, size_t len);

// Appends UTF-16BE text in the DA font's encoding; characters the font
// cannot show are left out.
void pdf_append_encoded_text(gf_context* ctx, gf_buffer* out, const pdf_default_appearance_info* info,
                             const uint16_t* text, size_t units);
// Whether the DA font can take text at all.
int pdf_default_appearance_can_write(gf_context* ctx, const pdf_default_appearance_info* info);

// The layout of a value in the box, as a new buffer of operators.
gf_buffer* pdf_layout_field_text(gf_context* ctx, pdf_document* doc, const gf_rect* box, const gf_matrix* matrix,
                                 pdf_text_field_info* info, const uint16_t* text);

// The last "Tm" of the form's stream with its e moved for the quadding.
int pdf_find_text_matrix(gf_context* ctx, pdf_object form, int quadding, gf_matrix* matrix);
// Replaces the form's stream by the old one with its "BMC" ... "EMC" taken
// by the new content (all of the new content follows an old stream without
// "BMC"; one with "BMC" but no "EMC" keeps all of its tokens).
void pdf_update_marked_content(gf_context* ctx, pdf_document* doc, pdf_object form, gf_buffer* content);

// Measurements at size 1 of UTF-16BE text (units of it) in the DA font.
void pdf_measure_text_scaled(gf_context* ctx, const pdf_default_appearance_info* info, const gf_matrix* matrix,
                             const uint16_t* text, size_t units, gf_rect* bounds);
void pdf_measure_font_extent(gf_context* ctx, const pdf_default_appearance_info* info, const uint16_t* text,
                             size_t units, float* top, float* depth);

// Word wrapping.
struct pdf_word_wrap_state {
  const pdf_default_appearance_info* da;
  float W, H;
  float k;  // scale, starts at 1
  float F;  // fit width, starts at W
  float s;  // font size
  float L;  // line height: s times the line factor
  const uint16_t* units;  // native units
  const int* keys;        // the font's key of each unit, -1 none
  size_t len;
  int done;
  float prev_x, prev_y;  // of the previous word written
  float word_x;          // where the current piece starts
  float x;               // reached on the current line
  size_t word_start;     // unit offset of the current piece
  size_t offset;
  int N;  // line limit
  int may_widen;
};
// 1 for a piece of a line (units word_start .. offset), 0 for the end of a line.
int pdf_wrap_next_piece(gf_context* ctx, pdf_word_wrap_state* st);
