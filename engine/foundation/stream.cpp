// Read streams over files, buffers and memory, and the readers every stream
// shares.
#include "engine/foundation/stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/foundation/buffer.h"
#include "engine/foundation/filter.h"

gf_stream* gf_new_stream(gf_context* ctx, void* state, gf_stream_next_fn next, gf_stream_close_fn close) {
  gf_stream* stm;
  try {
    gf_try_scope guard(ctx);
    stm = gf_malloc_struct<gf_stream>(ctx);
  } catch (const gf_error& e) {
    if (close) close(ctx, state);
    gf_rethrow_error(ctx, e);
  }
  stm->refs = 1;
  stm->state = state;
  stm->next = next;
  stm->close = close;
  return stm;
}

gf_stream* gf_keep_stream(gf_context* ctx, gf_stream* stm) { return gf_keep(ctx, stm); }

void gf_drop_stream(gf_context* ctx, gf_stream* stm) {
  if (!stm || !gf_drop_reference(ctx, stm)) return;
  if (stm->close) stm->close(ctx, stm->state);
  gf_free(ctx, stm);
}

int gf_stream_next(gf_context* ctx, gf_stream* stm, size_t max) {
  if (stm->eof) return GF_EOF;
  int c;
  try {
    gf_try_scope guard(ctx);
    c = stm->next(ctx, stm, max);
  } catch (const gf_error& e) {
    // Memory that ran out is no damage of the data: it is said as it is.
    if (e.code() == GF_ERROR_TRY_LATER || e.code() == GF_ERROR_OUT_OF_MEMORY) gf_rethrow_error(ctx, e);
    stm->error = 1;
    stm->eof = 1;
    gf_warn(ctx, "read error; treating as end of file");
    return GF_EOF;
  }
  if (c == GF_EOF) stm->eof = 1;
  return c;
}

size_t gf_stream_fill(gf_context* ctx, gf_stream* stm, size_t max) {
  if (stm->rp != stm->wp) return stm->wp - stm->rp;
  if (gf_stream_next(ctx, stm, max) == GF_EOF) return 0;
  stm->rp--;
  return stm->wp - stm->rp;
}

size_t gf_read(gf_context* ctx, gf_stream* stm, unsigned char* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    size_t len = gf_stream_fill(ctx, stm, n - done);
    if (len == 0) break;
    if (len > n - done) len = n - done;
    std::memcpy(buffer + done, stm->rp, len);
    stm->rp += len;
    done += len;
  }
  return done;
}

size_t gf_skip(gf_context* ctx, gf_stream* stm, size_t n) {
  unsigned char scratch[4096];
  size_t done = 0;
  while (done < n) {
    size_t want = n - done < sizeof scratch ? n - done : sizeof scratch;
    size_t got = gf_read(ctx, stm, scratch, want);
    done += got;
    if (got < want) break;
  }
  return done;
}

unsigned int gf_read_bits(gf_context* ctx, gf_stream* stm, int n) {
  unsigned int x;
  if (n <= stm->avail) {
    stm->avail -= n;
    return (static_cast<unsigned int>(stm->bits) >> stm->avail) & ((1u << n) - 1);
  }
  x = static_cast<unsigned int>(stm->bits) & ((1u << stm->avail) - 1);
  n -= stm->avail;
  stm->avail = 0;
  while (n > 8) {
    int c = gf_read_byte(ctx, stm);
    if (c == GF_EOF) return ~0u;
    x = (x << 8) | static_cast<unsigned int>(c);
    n -= 8;
  }
  int c = gf_read_byte(ctx, stm);
  if (c == GF_EOF) return ~0u;
  stm->avail = 8 - n;
  stm->bits = c;
  return (x << n) | (static_cast<unsigned int>(c) >> stm->avail);
}

// Here the reservoir keeps its unread bits at the bottom.
unsigned int gf_read_rbits(gf_context* ctx, gf_stream* stm, int n) {
  unsigned int x;
  if (n <= stm->avail) {
    x = static_cast<unsigned int>(stm->bits) & ((1u << n) - 1);
    stm->avail -= n;
    stm->bits = static_cast<unsigned int>(stm->bits) >> n;
    return x;
  }
  x = static_cast<unsigned int>(stm->bits) & ((1u << stm->avail) - 1);
  int have = stm->avail;
  n -= have;
  stm->avail = 0;
  while (n > 8) {
    int c = gf_read_byte(ctx, stm);
    if (c == GF_EOF) return ~0u;
    x |= static_cast<unsigned int>(c) << have;
    have += 8;
    n -= 8;
  }
  int c = gf_read_byte(ctx, stm);
  if (c == GF_EOF) return ~0u;
  stm->avail = 8 - n;
  stm->bits = c >> n;
  return x | (static_cast<unsigned int>(c) & ((1u << n) - 1)) << have;
}

gf_buffer* gf_read_all(gf_context* ctx, gf_stream* stm, size_t hint, int* truncated) {
  size_t initial = hint < 1024 ? 1024 : hint;
  return gf_read_all_sized(ctx, stm, initial, initial, truncated);
}

namespace {

// The longest stream taken whole in one block; a longer one is read in
// pieces below.
constexpr uint64_t kMostWhole = uint64_t{256} << 20;
constexpr uint64_t kBombLength = uint64_t{100} << 20, kBombRatio = 200;

// A Flate stream read whole inflated in one go into the block the buffer
// then holds, at most as long as the reading below would take without
// calling it a bomb; null where it is read below.
gf_buffer* read_flate_whole(gf_context* ctx, gf_stream* stm, uint64_t expected) {
  const uint64_t allowed = std::max(kBombLength - 1, expected > kMostWhole ? kMostWhole : kBombRatio * expected + kBombRatio - 1);
  unsigned char* data;
  size_t len;
  if (!gf_read_flate_whole(ctx, stm, static_cast<size_t>(std::min(allowed, kMostWhole)), &data, &len) || len == 0)
    return nullptr;
  return gf_new_buffer_from_data(ctx, data, len);
}

}  // namespace

gf_buffer* gf_read_all_sized(gf_context* ctx, gf_stream* stm, size_t initial, uint64_t expected,
                             int* truncated) {
  if (truncated) *truncated = 0;
  if (gf_buffer* whole = read_flate_whole(ctx, stm, expected)) return whole;
  gf_buffer* buf = gf_new_buffer(ctx, initial + 1);
  try {
    gf_try_scope guard(ctx);
    for (;;) {
      if (buf->len == buf->cap) gf_grow_buffer(ctx, buf);
      if (buf->len >= kBombLength && buf->len / kBombRatio > expected)
        gf_throw(ctx, GF_ERROR_GENERIC, "STRD84: compression bomb detected");
      size_t n = gf_read(ctx, stm, buf->data + buf->len, buf->cap - buf->len);
      if (n == 0) break;
      buf->len += n;
    }
  } catch (const gf_error& e) {
    if (e.code() == GF_ERROR_TRY_LATER || e.code() == GF_ERROR_OUT_OF_MEMORY || !truncated) {
      gf_drop_buffer(ctx, buf);
      gf_rethrow_error(ctx, e);
    }
    *truncated = 1;
  }
  return buf;
}

char* gf_read_line(gf_context* ctx, gf_stream* stm, char* buffer, size_t size) {
  char* s = buffer;
  int c = 0;
  while (size > 1) {
    c = gf_read_byte(ctx, stm);
    if (c == GF_EOF || c == '\n') break;
    if (c == '\r') {
      if (gf_peek_byte(ctx, stm) == '\n') gf_read_byte(ctx, stm);
      break;
    }
    *s++ = static_cast<char>(c);
    size--;
  }
  if (size) *s = 0;
  return (s == buffer && c == GF_EOF) ? nullptr : buffer;
}

void gf_seek(gf_context* ctx, gf_stream* stm, int64_t offset, int whence) {
  stm->avail = 0;
  if (stm->seek) {
    if (whence == 1) {
      offset += gf_tell(ctx, stm);
      whence = 0;
    }
    stm->seek(ctx, stm, offset, whence);
    stm->eof = 0;
    return;
  }
  if (whence == 2) {
    gf_warn(ctx, "cannot seek");
    return;
  }
  int64_t ahead = whence == 1 ? offset : offset - gf_tell(ctx, stm);
  if (ahead < 0) {
    gf_warn(ctx, "cannot seek backwards");
    return;
  }
  if (gf_skip(ctx, stm, static_cast<size_t>(ahead)) < static_cast<size_t>(ahead)) gf_warn(ctx, "seek failed");
}

uint32_t gf_read_int32_be(gf_context* ctx, gf_stream* stm) {
  uint32_t x = 0;
  for (int i = 0; i < 4; i++) {
    int c = gf_read_byte(ctx, stm);
    if (c == GF_EOF) gf_throw(ctx, GF_ERROR_GENERIC, "STRD245:premature end of file in int32");
    x = x << 8 | static_cast<uint32_t>(c);
  }
  return x;
}

// File source.

namespace {

// A regular file is read in blocks that the stream keeps, so that each byte
// comes from the system once however often the parser seeks back over it,
// and a seek into a block held costs nothing. Past the cap the block used
// longest ago makes room. Other files (pipes, devices, an output read back
// while it is written) are read as they come, through the FILE.
constexpr size_t kFileBlock = 64 * 1024;
constexpr size_t kFileBlocksHeld = GF_FILE_HELD_BYTES / kFileBlock;

struct file_block {
  int64_t index = -1;  // block number in the file, -1 when unused
  unsigned char* data = nullptr;
  size_t room = 0;  // of data: a file's last block takes only what it holds
  size_t len = 0;
  uint64_t used = 0;  // when it was last used, for the choice of one to drop
};

struct file_state {
  FILE* file;
  bool keep_file;    // the FILE belongs to someone else
  int64_t size;      // of a regular file when opened, else -1
  uint64_t clock;
  file_block blocks[kFileBlocksHeld];
  unsigned char buffer[4096];
};

[[noreturn]] void throw_read_error(gf_context* ctx, int err) {
  gf_throw(ctx, GF_ERROR_GENERIC, "SO103:読み取れない: %s", std::strerror(err));
}

// The held block of that number, read from the file when it is not held.
file_block* file_block_at(gf_context* ctx, file_state* st, int64_t index) {
  file_block* victim = &st->blocks[0];
  for (file_block& b : st->blocks) {
    if (b.index == index) {
      b.used = ++st->clock;
      return &b;
    }
    if (b.used < victim->used) victim = &b;
  }
  const int64_t start = index * int64_t(kFileBlock);
  const size_t want = size_t(std::min<int64_t>(int64_t(kFileBlock), st->size - start));
  victim->index = -1;
  if (victim->room < want) {
    gf_free(ctx, victim->data);
    victim->data = nullptr;
    victim->room = 0;
    victim->data = static_cast<unsigned char*>(gf_malloc(ctx, want));
    victim->room = want;
  }
  const int fd = fileno(st->file);
  size_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd, victim->data + got, want - got, start + int64_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_read_error(ctx, errno);
    if (n == 0) break;  // the file became shorter since it was opened
    got += size_t(n);
  }
  victim->index = index;
  victim->len = got;
  victim->used = ++st->clock;
  return victim;
}

// Puts the window at a position inside a held block: from there to the
// block's end.
void window_in_block(gf_stream* stm, const file_block* b, int64_t offset) {
  const int64_t start = b->index * int64_t(kFileBlock);
  stm->rp = b->data + (offset - start);
  stm->wp = b->data + b->len;
  stm->pos = start + int64_t(b->len);
}

int next_file(gf_context* ctx, gf_stream* stm, size_t) {
  file_state* st = static_cast<file_state*>(stm->state);
  if (st->size >= 0) {
    const int64_t offset = stm->pos;
    if (offset >= st->size) return GF_EOF;
    const file_block* b = file_block_at(ctx, st, offset / int64_t(kFileBlock));
    if (offset - b->index * int64_t(kFileBlock) >= int64_t(b->len)) return GF_EOF;
    window_in_block(stm, b, offset);
    return *stm->rp++;
  }
  size_t n = std::fread(st->buffer, 1, sizeof st->buffer, st->file);
  if (n < sizeof st->buffer && std::ferror(st->file)) throw_read_error(ctx, errno);
  stm->pos += static_cast<int64_t>(n);
  stm->rp = st->buffer;
  stm->wp = st->buffer + n;
  if (n == 0) return GF_EOF;
  return *stm->rp++;
}

void seek_file(gf_context* ctx, gf_stream* stm, int64_t offset, int whence) {
  file_state* st = static_cast<file_state*>(stm->state);
  if (st->size >= 0) {
    const int64_t target = whence == 2 ? st->size + offset : offset;
    if (target < 0) gf_throw(ctx, GF_ERROR_GENERIC, "SO123:couldn't seek: %s", std::strerror(EINVAL));
    stm->pos = target;
    stm->rp = stm->wp = st->buffer;
    const int64_t index = target / int64_t(kFileBlock);
    for (file_block& b : st->blocks)
      if (b.index == index && target - index * int64_t(kFileBlock) < int64_t(b.len)) {
        b.used = ++st->clock;
        window_in_block(stm, &b, target);
        break;
      }
    return;
  }
  if (fseeko(st->file, offset, whence) != 0)
    gf_throw(ctx, GF_ERROR_GENERIC, "SO123:couldn't seek: %s", std::strerror(errno));
  stm->pos = ftello(st->file);
  stm->rp = stm->wp = st->buffer;
}

void close_file(gf_context* ctx, void* state) {
  file_state* st = static_cast<file_state*>(state);
  for (file_block& b : st->blocks) gf_free(ctx, b.data);
  if (!st->keep_file && std::fclose(st->file) != 0) gf_warn(ctx, "close error: %s", std::strerror(errno));
  gf_free(ctx, st);
}

gf_stream* open_file_state(gf_context* ctx, FILE* file, bool keep_file) {
  file_state* st;
  try {
    gf_try_scope guard(ctx);
    st = gf_malloc_struct<file_state>(ctx);
  } catch (const gf_error& e) {
    if (!keep_file) std::fclose(file);
    gf_rethrow_error(ctx, e);
  }
  new (st) file_state{};
  st->file = file;
  st->keep_file = keep_file;
  st->size = -1;
  struct stat info;
  if (!keep_file && ::fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && ftello(file) == 0)
    st->size = info.st_size;
  gf_stream* stm = gf_new_stream(ctx, st, next_file, close_file);
  stm->seek = seek_file;
  stm->rp = stm->wp = st->buffer;
  return stm;
}

// Memory and buffer sources hold the whole data in the window from the start.
int next_memory(gf_context*, gf_stream*, size_t) { return GF_EOF; }

void seek_window(gf_stream* stm, unsigned char* start, int64_t offset, int whence) {
  int64_t length = stm->pos;
  if (whence == 1)
    offset += stm->rp - start;
  else if (whence == 2)
    offset += length;
  if (offset < 0) offset = 0;
  if (offset > length) offset = length;
  stm->rp = start + offset;
  stm->wp = start + length;
}

void seek_memory(gf_context*, gf_stream* stm, int64_t offset, int whence) {
  seek_window(stm, static_cast<unsigned char*>(stm->state), offset, whence);
}

void seek_buffer(gf_context*, gf_stream* stm, int64_t offset, int whence) {
  seek_window(stm, static_cast<gf_buffer*>(stm->state)->data, offset, whence);
}

void close_buffer(gf_context* ctx, void* state) { gf_drop_buffer(ctx, static_cast<gf_buffer*>(state)); }

}  // namespace

gf_stream* gf_open_file_handle(gf_context* ctx, FILE* file) { return open_file_state(ctx, file, false); }

gf_stream* gf_open_shared_file_handle(gf_context* ctx, FILE* file) { return open_file_state(ctx, file, true); }

gf_stream* gf_open_file(gf_context* ctx, const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (!file) gf_throw(ctx, GF_ERROR_GENERIC, "SO178:couldn't open file %s: %s", path, std::strerror(errno));
  return gf_open_file_handle(ctx, file);
}

gf_stream* gf_open_memory(gf_context* ctx, const unsigned char* data, size_t length) {
  unsigned char* start = const_cast<unsigned char*>(data);
  gf_stream* stm = gf_new_stream(ctx, start, next_memory, nullptr);
  stm->seek = seek_memory;
  stm->rp = start;
  stm->wp = start + length;
  stm->pos = static_cast<int64_t>(length);
  return stm;
}

gf_stream* gf_open_buffer(gf_context* ctx, gf_buffer* buffer) {
  gf_keep(ctx, buffer);
  gf_stream* stm = gf_new_stream(ctx, buffer, next_memory, close_buffer);
  stm->seek = seek_buffer;
  stm->rp = buffer->data;
  stm->wp = buffer->data + buffer->len;
  stm->pos = static_cast<int64_t>(buffer->len);
  return stm;
}

gf_buffer* gf_read_file(gf_context* ctx, const char* path) {
  gf_stream_holder stm(ctx, gf_open_file(ctx, path));
  return gf_read_all(ctx, stm.get(), 0, nullptr);
}
