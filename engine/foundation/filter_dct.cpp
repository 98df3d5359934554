// DCTDecode through libjpeg, with our own source manager and error exit.
//
// libjpeg reports a fatal error by calling the error exit, which must not
// return: it jumps back (longjmp) to the small call wrappers below. They hold
// no C++ objects, so no destructor is skipped, and they turn the jump into a
// status that ordinary code then throws. No exception ever crosses libjpeg.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "engine/foundation/filter.h"
#include "engine/foundation/filter_image.h"

namespace {

// Progressive and multi-scan images keep whole coefficient arrays in memory;
// libjpeg refuses (it has no backing store) what would exceed this.
constexpr long kMaxJpegMemory = 1L << 30;

struct dct_state {
  gf_stream* chain;
  gf_stream* jpegtables;
  gf_stream* curr_stm;
  gf_context* ctx;
  int color_transform;
  int init;
  int stride;
  int l2factor;
  int fault;        // a libjpeg error held back until the bytes before it are out
  int given;        // libjpeg's input is the window of curr_stm
  int suspended;    // the source refill threw: code and message to pass on
  int suspend_code;
  char suspend_msg[GF_ERROR_MESSAGE_SIZE];
  unsigned char* scanline;
  unsigned char* rp;
  unsigned char* wp;
  jpeg_decompress_struct cinfo;
  jpeg_source_mgr srcmgr;
  jpeg_error_mgr errmgr;
  jmp_buf jb;
  char msg[JMSG_LENGTH_MAX];
  unsigned char eoi[2];
  unsigned char buffer[4096];
};

dct_state* state_of(j_common_ptr cinfo) { return static_cast<dct_state*>(cinfo->client_data); }
dct_state* state_of(j_decompress_ptr cinfo) { return static_cast<dct_state*>(cinfo->client_data); }

void error_exit_dct(j_common_ptr cinfo) {
  dct_state* st = state_of(cinfo);
  cinfo->err->format_message(cinfo, st->msg);
  longjmp(st->jb, 1);
}

void output_message_dct(j_common_ptr cinfo) { gf_jpeg_output_message(state_of(cinfo)->ctx, cinfo); }

void init_source_dct(j_decompress_ptr) {}
void term_source_dct(j_decompress_ptr) {}

boolean fill_input_buffer_dct(j_decompress_ptr cinfo) {
  dct_state* st = state_of(cinfo);
  gf_context* ctx = st->ctx;
  gf_stream* curr = st->curr_stm;
  jpeg_source_mgr* src = cinfo->src;
  // What libjpeg was given last is consumed.
  if (st->given) curr->rp = curr->wp;
  st->given = 0;
  size_t n = 0;
  try {
    gf_try_scope guard(ctx);
    n = gf_stream_fill(ctx, curr, 0);
    if (n == 0) gf_warn(ctx, "premature end of file in jpeg");
  } catch (const gf_error& e) {
    st->suspended = 1;
    st->suspend_code = e.code();
    std::snprintf(st->suspend_msg, sizeof st->suspend_msg, "%s", e.what());
    src->next_input_byte = nullptr;
    src->bytes_in_buffer = 0;
    return FALSE;
  } catch (...) {
    st->suspended = 1;
    st->suspend_code = GF_ERROR_GENERIC;
    std::snprintf(st->suspend_msg, sizeof st->suspend_msg, "%s", "FD169:JPEGエラー");
    src->next_input_byte = nullptr;
    src->bytes_in_buffer = 0;
    return FALSE;
  }
  if (n == 0) {
    st->eoi[0] = 0xFF;
    st->eoi[1] = JPEG_EOI;
    src->next_input_byte = st->eoi;
    src->bytes_in_buffer = 2;
  } else {
    src->next_input_byte = curr->rp;
    src->bytes_in_buffer = n;
    st->given = 1;
  }
  return TRUE;
}

void skip_input_data_dct(j_decompress_ptr cinfo, long num_bytes) {
  jpeg_source_mgr* src = cinfo->src;
  if (num_bytes <= 0) return;
  while (static_cast<size_t>(num_bytes) > src->bytes_in_buffer) {
    num_bytes -= static_cast<long>(src->bytes_in_buffer);
    src->bytes_in_buffer = 0;
    if (!fill_input_buffer_dct(cinfo)) return;
  }
  src->next_input_byte += num_bytes;
  src->bytes_in_buffer -= num_bytes;
}

// Bytes libjpeg has not consumed stay unread in the stream feeding it.
void give_back(dct_state* st) {
  jpeg_source_mgr* src = &st->srcmgr;
  gf_stream* curr = st->curr_stm;
  if (st->given) curr->rp = curr->wp - src->bytes_in_buffer;
  st->given = 0;
  src->next_input_byte = nullptr;
  src->bytes_in_buffer = 0;
}

// The wrappers: 1 when libjpeg returned, 0 when its error exit jumped back.

int call_create(dct_state* st) {
  if (setjmp(st->jb)) return 0;
  jpeg_create_decompress(&st->cinfo);
  return 1;
}

int call_read_header(dct_state* st, boolean require_image, int* result) {
  if (setjmp(st->jb)) return 0;
  *result = jpeg_read_header(&st->cinfo, require_image);
  return 1;
}

int call_start(dct_state* st, int* result) {
  if (setjmp(st->jb)) return 0;
  *result = jpeg_start_decompress(&st->cinfo);
  return 1;
}

int call_read_scanline(dct_state* st, unsigned char* row, int* lines) {
  if (setjmp(st->jb)) return 0;
  JSAMPROW rows[1] = {row};
  *lines = static_cast<int>(jpeg_read_scanlines(&st->cinfo, rows, 1));
  return 1;
}

int call_abort(dct_state* st) {
  if (setjmp(st->jb)) return 0;
  jpeg_abort_decompress(&st->cinfo);
  return 1;
}

int call_destroy(dct_state* st) {
  if (setjmp(st->jb)) return 0;
  jpeg_destroy_decompress(&st->cinfo);
  return 1;
}

// libjpeg takes its memory from the C library's heap: when that refuses, the
// error is memory that ran out, not a broken image.
bool ran_out_of_memory(const dct_state* st) { return st->errmgr.msg_code == JERR_OUT_OF_MEMORY; }

[[noreturn]] void throw_fault(gf_context* ctx, dct_state* st) {
  if (ran_out_of_memory(st)) gf_throw_memory_refused(ctx);
  gf_throw(ctx, GF_ERROR_GENERIC, "FD169:JPEGエラー");
}

[[noreturn]] void throw_jpeg_error(gf_context* ctx, dct_state* st) {
  give_back(st);
  if (ran_out_of_memory(st)) gf_note_memory_refused(ctx, 0);
  throw_fault(ctx, st);
}

// After a libjpeg call that suspended because the refill threw.
void pass_on_suspension(gf_context* ctx, dct_state* st) {
  if (!st->suspended) return;
  st->suspended = 0;
  gf_throw(ctx, st->suspend_code, "%s", st->suspend_msg);
}

void start_dct(gf_context* ctx, dct_state* st) {
  jpeg_decompress_struct* cinfo = &st->cinfo;
  cinfo->err = jpeg_std_error(&st->errmgr);
  st->errmgr.error_exit = error_exit_dct;
  st->errmgr.output_message = output_message_dct;
  cinfo->client_data = st;
  if (!call_create(st)) throw_jpeg_error(ctx, st);
  st->init = 1;
  cinfo->client_data = st;
  cinfo->mem->max_memory_to_use = kMaxJpegMemory;

  // Line ends ahead of the start marker are noise.
  for (;;) {
    int c = gf_peek_byte(ctx, st->chain);
    if (c != '\r' && c != '\n') break;
    gf_read_byte(ctx, st->chain);
  }

  st->srcmgr.init_source = init_source_dct;
  st->srcmgr.fill_input_buffer = fill_input_buffer_dct;
  st->srcmgr.skip_input_data = skip_input_data_dct;
  st->srcmgr.resync_to_restart = jpeg_resync_to_restart;
  st->srcmgr.term_source = term_source_dct;
  st->srcmgr.next_input_byte = nullptr;
  st->srcmgr.bytes_in_buffer = 0;
  cinfo->src = &st->srcmgr;

  int result = 0;
  if (st->jpegtables) {
    st->curr_stm = st->jpegtables;
    if (!call_read_header(st, FALSE, &result)) throw_jpeg_error(ctx, st);
    pass_on_suspension(ctx, st);
    give_back(st);
  }
  st->curr_stm = st->chain;
  if (!call_read_header(st, TRUE, &result)) throw_jpeg_error(ctx, st);
  pass_on_suspension(ctx, st);

  int transform = st->color_transform;
  if (transform == -1) transform = cinfo->num_components == 3 ? 1 : 0;
  if (cinfo->saw_Adobe_marker) transform = cinfo->Adobe_transform != 0;
  if (cinfo->num_components == 3) cinfo->jpeg_color_space = transform ? JCS_YCbCr : JCS_RGB;
  if (cinfo->num_components == 4) cinfo->jpeg_color_space = transform ? JCS_YCCK : JCS_CMYK;

  cinfo->scale_num = 8u >> st->l2factor;
  cinfo->scale_denom = 8;

  if (!call_start(st, &result)) throw_jpeg_error(ctx, st);
  pass_on_suspension(ctx, st);

  const size_t stride = static_cast<size_t>(cinfo->output_width) * cinfo->output_components;
  st->stride = static_cast<int>(stride);
  st->scanline = static_cast<unsigned char*>(gf_malloc_no_throw(ctx, stride ? stride : 1));
  if (!st->scanline) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M66:領域確保失敗 %zu", stride);
  st->rp = st->wp = st->scanline;
}

int next_dct(gf_context* ctx, gf_stream* stm, size_t max) {
  dct_state* st = static_cast<dct_state*>(stm->state);
  st->ctx = ctx;
  if (st->fault) throw_fault(ctx, st);
  if (!st->init) start_dct(ctx, st);

  unsigned char* out = st->buffer;
  unsigned char* const end = st->buffer + gf_filter_limit(max, sizeof st->buffer);
  jpeg_decompress_struct* cinfo = &st->cinfo;
  while (out < end) {
    if (st->rp < st->wp) {
      size_t n = st->wp - st->rp;
      if (n > static_cast<size_t>(end - out)) n = end - out;
      std::memcpy(out, st->rp, n);
      out += n;
      st->rp += n;
      continue;
    }
    if (cinfo->output_scanline >= cinfo->output_height) break;
    const bool direct = end - out >= st->stride;
    unsigned char* row = direct ? out : st->scanline;
    int lines = 0;
    if (!call_read_scanline(st, row, &lines)) {
      if (out == st->buffer) throw_jpeg_error(ctx, st);
      give_back(st);
      if (ran_out_of_memory(st)) gf_note_memory_refused(ctx, 0);
      st->fault = 1;
      break;
    }
    pass_on_suspension(ctx, st);
    if (lines == 0) break;
    if (direct) {
      out += st->stride;
    } else {
      st->rp = st->scanline;
      st->wp = st->scanline + st->stride;
    }
  }
  return gf_filter_hand_out(stm, st->buffer, out);
}

void close_dct(gf_context* ctx, void* state) {
  dct_state* st = static_cast<dct_state*>(state);
  st->ctx = ctx;
  if (st->init) {
    if (!call_abort(st)) gf_warn(ctx, "jpeg error: %s", st->msg);
    give_back(st);
    if (!call_destroy(st)) gf_warn(ctx, "jpeg error: %s", st->msg);
  }
  gf_free(ctx, st->scanline);
  gf_drop_stream(ctx, st->chain);
  gf_drop_stream(ctx, st->jpegtables);
  gf_free(ctx, st);
}

}  // namespace

void gf_jpeg_output_message(gf_context* ctx, jpeg_common_struct* cinfo) {
  char text[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, text);
  gf_library_message(ctx, "%s\n", text);
}

gf_stream* gf_open_dct_decode(gf_context* ctx, gf_stream* chain, int color_transform, int l2factor,
                              gf_stream* jpegtables) {
  dct_state* st = gf_malloc_struct<dct_state>(ctx);
  st->ctx = ctx;
  st->color_transform = color_transform;
  st->l2factor = l2factor < 0 ? 0 : l2factor > 3 ? 3 : l2factor;
  st->chain = gf_keep_stream(ctx, chain);
  st->jpegtables = jpegtables ? gf_keep_stream(ctx, jpegtables) : nullptr;
  return gf_new_stream(ctx, st, next_dct, close_dct);
}
