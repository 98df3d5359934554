// Reference-counted read streams: a window of buffered bytes (rp..wp) over a
// source that refills it through its next callback. Files, buffers and memory
// are sources; every decoding filter is a stream over another stream.
//
// Reads never throw for a broken source: an error in next becomes the end of
// the stream with the warning "read error; treating as end of file" and the
// error flag set. Try-later errors (code 4) are passed on, and so is memory
// that ran out (code 1), which is no fault of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/foundation/context.h"
#include "engine/foundation/memory.h"

struct gf_buffer;
struct gf_stream;

// Refills the window (ideally with no more than max bytes), sets rp and wp,
// adds the count to pos and gives the first new byte with rp past it, or -1.
using gf_stream_next_fn = int (*)(gf_context* ctx, gf_stream* stm, size_t max);
using gf_stream_close_fn = void (*)(gf_context* ctx, void* state);
// Repositions the source (whence 0 start, 1 current, 2 end) and empties the
// window.
using gf_stream_seek_fn = void (*)(gf_context* ctx, gf_stream* stm, int64_t offset, int whence);

struct gf_stream {
  int refs;
  int error;    // 1 after a read error was turned into end of file
  int eof;      // 1 once the source reported its end
  int64_t pos;  // source position after the window (memory: total length)
  int avail;    // bits still unread in the reservoir
  int bits;     // the reservoir
  unsigned char* rp;
  unsigned char* wp;
  void* state;
  gf_stream_next_fn next;
  gf_stream_close_fn close;
  gf_stream_seek_fn seek;
};

enum { GF_EOF = -1 };

// A new stream with count 1, no seek callback and an empty window. When the
// record cannot be made, close is called on the state and the error passed on.
gf_stream* gf_new_stream(gf_context* ctx, void* state, gf_stream_next_fn next, gf_stream_close_fn close);
gf_stream* gf_keep_stream(gf_context* ctx, gf_stream* stm);
void gf_drop_stream(gf_context* ctx, gf_stream* stm);

// Takes over the file: it is closed when the stream goes, or at once when the
// stream cannot be made. A regular file, read from its start, is read in
// blocks of 64 KiB that the stream keeps (up to GF_FILE_HELD_BYTES), so each
// byte is read from the system once and a seek into a block held costs
// nothing; other files are read 4096 bytes at a time.
enum : size_t { GF_FILE_HELD_BYTES = 256 * 1024 };
gf_stream* gf_open_file_handle(gf_context* ctx, FILE* file);
// A stream over a file that stays its owner's (it is not closed with the
// stream), read as it comes from its current position.
gf_stream* gf_open_shared_file_handle(gf_context* ctx, FILE* file);
gf_stream* gf_open_file(gf_context* ctx, const char* path);
// Seekable; holds a reference to the buffer.
gf_stream* gf_open_buffer(gf_context* ctx, gf_buffer* buffer);
// Seekable, over memory the stream does not own.
gf_stream* gf_open_memory(gf_context* ctx, const unsigned char* data, size_t length);

// The refill behind the byte readers; max is what next is asked for.
int gf_stream_next(gf_context* ctx, gf_stream* stm, size_t max);

inline int gf_read_byte(gf_context* ctx, gf_stream* stm) {
  if (stm->rp != stm->wp) return *stm->rp++;
  return gf_stream_next(ctx, stm, 1);
}

inline int gf_peek_byte(gf_context* ctx, gf_stream* stm) {
  if (stm->rp != stm->wp) return *stm->rp;
  int c = gf_stream_next(ctx, stm, 1);
  if (c != GF_EOF) stm->rp--;
  return c;
}

// Puts back the byte just read (the window still holds it).
inline void gf_unread_byte(gf_context*, gf_stream* stm) { stm->rp--; }

// The position of the next unread byte.
inline int64_t gf_tell(gf_context*, gf_stream* stm) { return stm->pos - (stm->wp - stm->rp); }

// Unread bytes in the window, refilling it once when empty; 0 at the end.
size_t gf_stream_fill(gf_context* ctx, gf_stream* stm, size_t max);
size_t gf_read(gf_context* ctx, gf_stream* stm, unsigned char* buffer, size_t n);
size_t gf_skip(gf_context* ctx, gf_stream* stm, size_t n);

// The next n bits (1 to 32), most significant first; all ones at the end.
unsigned int gf_read_bits(gf_context* ctx, gf_stream* stm, int n);
// The same with the least significant bit first (GIF and old TIFF LZW).
unsigned int gf_read_rbits(gf_context* ctx, gf_stream* stm, int n);

// The rest of the stream in a new buffer. Refuses more than 100 MiB when that
// is also above 200 times the hint ("STRD84: compression bomb detected").
// With a truncated flag, a failure gives what was read and sets the flag;
// memory that ran out is thrown all the same.
gf_buffer* gf_read_all(gf_context* ctx, gf_stream* stm, size_t hint, int* truncated);
// The same with the first allocation and the size that the compression-bomb
// guard measures against given apart (a guess can be large and untrusted).
gf_buffer* gf_read_all_sized(gf_context* ctx, gf_stream* stm, size_t initial, uint64_t expected,
                             int* truncated);
// One line without its end (LF, CR or CR LF); null when already at the end.
char* gf_read_line(gf_context* ctx, gf_stream* stm, char* buffer, size_t size);
void gf_seek(gf_context* ctx, gf_stream* stm, int64_t offset, int whence);
gf_buffer* gf_read_file(gf_context* ctx, const char* path);
uint32_t gf_read_int32_be(gf_context* ctx, gf_stream* stm);

using gf_stream_holder = gf_holder<gf_stream, gf_drop_stream>;
