// The watermark's record on the SDK's context tree: an image stamp and a
// text stamp that the page images draw behind a page's content or over it
// (sdk/images/watermark.h).
//
// Its text is a template in the user's character set with macros for the
// document's dates, title, page count and the page number; the document
// values are refreshed when a document is opened and dropped when it is
// closed. The search program sets no stamp; `qm_api_set_text_stamp` and
// `qm_api_set_image_stamp` are the means of setting them for other callers
// of the SDK.
//
// Dates are shown in Japan Standard Time (UTC+9), as the system was made
// for Japanese users, whatever the machine's own time zone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"

struct gf_buffer;

// UTF-16 text in a buffer of the engine's allocator, kept zero-terminated;
// capacity and length count UTF-16 units (the capacity without the
// terminator).
struct qm_wbuffer {
  char16_t* data;
  size_t capacity;
  size_t length;
};

qm_wbuffer* qm_new_wbuffer(gf_context* ctx, size_t capacity);  // null on failure
void qm_drop_wbuffer(gf_context* ctx, qm_wbuffer* buffer);
// Appends text of the user's character set (zero-terminated, or of a byte
// length); a byte that starts no character of the set is taken as "?".
// 0, or -1 when there is no room (the text is then as it was).
int qm_wbuffer_append_ansi(gf_context* ctx, qm_wbuffer* buffer, const char* text);
int qm_wbuffer_append_ansi_len(gf_context* ctx, qm_wbuffer* buffer, const char* text, size_t n);
int qm_wbuffer_append_wide(gf_context* ctx, qm_wbuffer* buffer, const char16_t* units, size_t n);

// A date's calendar values; all 0 for a text that is no PDF date.
struct qm_date {
  int year;
  int month;  // 1 to 12
  int day;
  int hour;
  int minute;
  int second;
};

enum {
  QM_STAMP_PATH_SIZE = 4096,  // the image file's path, with its terminator
  QM_STAMP_FACE_SIZE = 256,   // the font face name, with its terminator
  QM_DATE_TEXT_SIZE = 25,     // 24 characters of a date text and the terminator
};

enum { QM_STAMP_OUTLINED = 1 };  // text stamp flag: glyphs stroked, not filled

struct qm_watermark_context {
  int refs;
  // Image stamp.
  char image_path[QM_STAMP_PATH_SIZE];  // user's character set
  float image_scale_x;
  float image_scale_y;
  float image_x;  // device pixels
  float image_y;
  int image_opacity;    // 0 to 255
  int image_placement;  // below 0 behind the page, above 0 over it, 0 not drawn
  // Text stamp.
  char face[QM_STAMP_FACE_SIZE];  // user's character set
  float font_size;
  uint8_t red, green, blue;
  int text_flags;
  float text_x;  // device pixels: the top left of the text
  float text_y;
  int text_opacity;  // 0 to 255
  int text_placement;
  int over_count;  // stamps placed over the page, and behind it
  int behind_count;
  // Template and the values of the open document.
  gf_buffer* text_template;  // user's character set
  qm_wbuffer* expanded;      // the template with the document macros replaced
  char creation_text[QM_DATE_TEXT_SIZE];
  char modification_text[QM_DATE_TEXT_SIZE];
  qm_date creation;
  qm_date modification;
  int creation_parsed;
  int modification_parsed;
  int page_count;
  gf_buffer* title;  // user's character set
  // Operations.
  void (*set_template)(gf_context* ctx, const char* text);
  void (*document_opened)(gf_context* ctx);
  void (*expand_template)(gf_context* ctx);
  void (*document_closed)(gf_context* ctx);
  void (*reset)(gf_context* ctx);
  void (*reset_all)(gf_context* ctx);
  void (*reset_image_stamp)(gf_context* ctx);
  void (*reset_text_stamp)(gf_context* ctx);
};

// The tree's record, made once (scales 1.0, opacities 255, operations set);
// null after the warning "qm_new_watermark_context: メモリーエラー".
qm_watermark_context* qm_new_watermark_context(gf_context* ctx);
// Drops a reference; the last one resets the record and frees it.
void qm_drop_watermark_context(gf_context* ctx);

// The record's operations.
void qm_watermark_set_template(gf_context* ctx, const char* text);
void qm_watermark_document_opened(gf_context* ctx);
void qm_watermark_expand_template(gf_context* ctx);
void qm_watermark_document_closed(gf_context* ctx);
void qm_watermark_reset(gf_context* ctx);
void qm_watermark_reset_all(gf_context* ctx);
void qm_watermark_reset_image_stamp(gf_context* ctx);
void qm_watermark_reset_text_stamp(gf_context* ctx);

// A PDF date of the form D:YYYYMMDDHHmmSS+HH'mm' (or -HH'mm') moved to
// UTC+9; every value 0 for any other text. 1 when the text had that form.
int qm_parse_pdf_date(const char* text, qm_date* date);

// Byte-order marks: 1 UTF-16 big-endian (FE FF), 2 UTF-16 little-endian
// (FF FE), 3 UTF-8 (EF BB BF), 0 none.
int qm_detect_bom(const unsigned char* bytes, size_t n);
// The text after its byte-order mark in the user's character set, in the
// context's text buffer (zero-terminated; *length its bytes). A character
// the set cannot hold becomes "?", as do broken UTF-16 or UTF-8 sequences;
// an odd last byte of UTF-16 is dropped. Null when the buffer cannot be
// had.
const char* qm_text_to_ansi(gf_context* ctx, const unsigned char* bytes, size_t n, int bom, size_t* length);

// Settings of the stamps. Texts are in the user's character set; the
// template's macros:
//   %CDT %CDt %Cdy %Cdm %Cdd %CTm %Cth %Ctm %Cts  creation date and time
//     (YYYY/MM/DD hh:mm:ss, YYYY/MM/DD, year, month, day, hh:mm:ss, hour,
//     minute, second; nothing when the document has no such date)
//   %MDT ... %Mts  the same of the modification date
//   %Pgc page count, %Pgn page number, %Ttl title, %% a "%".
struct qm_text_stamp {
  const char* text_template;
  const char* face;  // installed font family; empty: the system's default face
  float size;        // font size in device pixels
  uint8_t red, green, blue;
  int flags;   // QM_STAMP_OUTLINED
  float x, y;  // device pixels
  int opacity;    // 0 to 255
  int placement;  // below 0 behind the page, above 0 over it, 0 not drawn
};
struct qm_image_stamp {
  const char* path;  // an image file (PNG, JPEG, GIF, BMP, PNM, TIFF)
  float scale_x, scale_y;
  float x, y;  // device pixels
  int opacity;
  int placement;
};
// Replaces the stamp, or removes it with null (the text stamp with its
// template). 0; -2 not started; -22 a bad value (a text too long for its
// field, an empty path, a number that is not finite, an opacity outside 0
// to 255).
int qm_api_set_text_stamp(const qm_text_stamp* stamp);
int qm_api_set_image_stamp(const qm_image_stamp* stamp);
