// Flate decoding speed: the engine's Flate stream against a plain zlib
// inflate loop over the same large stream, both consumed in pieces of the
// same size (a zlib loop inflates straight into the caller's pieces; the
// stream inflates 4 KiB at a time into its window, which gf_read copies out).
//
// Usage: flate_bench [MiB] [runs] [piece size]; bench/flate_bench.sh builds
// it in a configured tree and runs it for 4 KiB and 64 KiB pieces.
//
// flate_bench -f [runs] PATH...: every zlib stream between "stream" and
// "endstream" in the files under the paths that zlib inflates whole and
// sound, inflated by zlib alone (in the filter's 64 KiB pieces), by
// libdeflate (into room of the stream's size), by ISA-L's igzip where the
// build found it, and through the engine's Flate stream over a byte range,
// as a PDF's stream is read (also with the source shared, which zlib then
// inflates, as before), and over the bytes themselves.
#include <dirent.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <zlib.h>
#if defined(FLATE_BENCH_ISAL)
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/assembly.h"
#include "engine/foundation/context.h"
#include "engine/foundation/filter.h"
#include "engine/foundation/stream.h"

namespace {

// Page-content-like text with numbers that vary, so it compresses about as
// real content streams do.
std::string make_data(size_t size) {
  std::string s;
  s.reserve(size + 128);
  uint32_t x = 12345;
  char line[128];
  while (s.size() < size) {
    x = x * 1103515245 + 12345;
    int n = std::snprintf(line, sizeof line, "BT /F%u %u Tf %u.%02u %u.%02u Td (%08x) Tj ET\n", x % 7, 8 + x % 9,
                          (x >> 8) % 600, (x >> 3) % 100, (x >> 12) % 800, (x >> 5) % 100, x);
    s.append(line, static_cast<size_t>(n));
  }
  s.resize(size);
  return s;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

size_t zlib_loop(const std::string& z, std::vector<unsigned char>& out) {
  z_stream s = {};
  inflateInit(&s);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
  s.avail_in = static_cast<uInt>(z.size());
  size_t total = 0;
  int code;
  do {
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    code = inflate(&s, Z_NO_FLUSH);
    total += out.size() - s.avail_out;
  } while (code == Z_OK);
  inflateEnd(&s);
  return total;
}

size_t engine_loop(gf_context* ctx, const std::string& z, std::vector<unsigned char>& out) {
  gf_stream* src = gf_open_memory(ctx, reinterpret_cast<const unsigned char*>(z.data()), z.size());
  gf_stream* stm = gf_open_flate_decode(ctx, src);
  size_t total = 0, n;
  while ((n = gf_read(ctx, stm, out.data(), out.size())) > 0) total += n;
  gf_drop_stream(ctx, stm);
  gf_drop_stream(ctx, src);
  return total;
}

// Readers such as the lexer take bytes straight from the window.
size_t engine_window_loop(gf_context* ctx, const std::string& z) {
  gf_stream* src = gf_open_memory(ctx, reinterpret_cast<const unsigned char*>(z.data()), z.size());
  gf_stream* stm = gf_open_flate_decode(ctx, src);
  size_t total = 0, n;
  while ((n = gf_stream_fill(ctx, stm, 4096)) > 0) {
    total += n;
    stm->rp = stm->wp;
  }
  gf_drop_stream(ctx, stm);
  gf_drop_stream(ctx, src);
  return total;
}

// zlib inflating into pieces of the buffer's size; true when it met the
// stream's end with its check right, *out the bytes it gave.
bool zlib_pieces(const unsigned char* in, size_t n, std::vector<unsigned char>& piece, size_t* out) {
  z_stream z = {};
  inflateInit(&z);
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(n);
  int code;
  do {
    z.next_out = piece.data();
    z.avail_out = static_cast<uInt>(piece.size());
    code = inflate(&z, Z_NO_FLUSH);
  } while (code == Z_OK);
  *out = z.total_out;
  inflateEnd(&z);
  return code == Z_STREAM_END;
}

struct zlib_stream {
  std::string in;
  size_t out;
};

void collect_file(const std::string& path, std::vector<zlib_stream>& found, size_t& broken) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  std::string data;
  char block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) data.append(block, n);
  std::fclose(f);
  std::vector<unsigned char> piece(65536);
  for (size_t p = 0;;) {
    size_t s = data.find("stream", p);
    if (s == std::string::npos) break;
    s += 6;
    if (s < data.size() && data[s] == '\r') s++;
    if (s < data.size() && data[s] == '\n') s++;
    const size_t e = data.find("endstream", s);
    if (e == std::string::npos) break;
    p = e + 9;
    if (e - s < 3 || static_cast<unsigned char>(data[s]) != 0x78) continue;
    size_t out;
    if (zlib_pieces(reinterpret_cast<const unsigned char*>(&data[s]), e - s, piece, &out))
      found.push_back({data.substr(s, e - s), out});
    else
      broken++;
  }
}

void walk(const std::string& path, std::vector<zlib_stream>& found, size_t& broken) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) return collect_file(path, found, broken);
  DIR* d = opendir(path.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(d))
    if (entry->d_name[0] != '.') names.push_back(path + "/" + entry->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) walk(name, found, broken);
}

// The stream read through the engine's Flate stream, over a byte range of
// the bytes (as a PDF's stream is read) or over the bytes themselves, with
// the source held by another reader too when shared (zlib then inflates).
size_t engine_read(gf_context* ctx, const zlib_stream& s, std::vector<unsigned char>& piece, bool range,
                   bool shared) {
  gf_stream* raw = gf_open_memory(ctx, reinterpret_cast<const unsigned char*>(s.in.data()), s.in.size());
  if (range) {
    gf_range whole = {0, static_cast<int64_t>(s.in.size())};
    gf_stream* bytes = raw;
    raw = gf_open_byte_range_filter(ctx, bytes, &whole, 1);
    gf_drop_stream(ctx, bytes);
  }
  gf_stream* stm = gf_open_flate_decode(ctx, raw);
  if (!shared) gf_drop_stream(ctx, raw);
  size_t total = 0, n;
  while ((n = gf_read(ctx, stm, piece.data(), piece.size())) > 0) total += n;
  gf_drop_stream(ctx, stm);
  if (shared) gf_drop_stream(ctx, raw);
  return total;
}

// The streams of real files, inflated by each way in turn.
int files_bench(int runs, int npaths, char** paths) {
  std::vector<zlib_stream> streams;
  size_t broken = 0, in = 0, out = 0, largest = 0;
  for (int i = 0; i < npaths; i++) walk(paths[i], streams, broken);
  for (const zlib_stream& s : streams) {
    in += s.in.size();
    out += s.out;
    largest = std::max(largest, s.out);
  }
  std::printf("%zu sound zlib streams (%zu broken left out), %.1f MB in, %.1f MB out, best of %d runs\n",
              streams.size(), broken, in / 1e6, out / 1e6, runs);
  std::vector<unsigned char> room(largest + 1), piece(65536);
  gf_context* ctx = gf_new_context(nullptr, nullptr);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  struct way {
    const char* name;
    size_t (*run)(const zlib_stream&, std::vector<unsigned char>&, std::vector<unsigned char>&, void*);
    void* arg;
  };
  std::vector<way> ways = {
      {"zlib inflate, 64 KiB pieces",
       [](const zlib_stream& s, std::vector<unsigned char>&, std::vector<unsigned char>& piece, void*) {
         size_t n;
         zlib_pieces(reinterpret_cast<const unsigned char*>(s.in.data()), s.in.size(), piece, &n);
         return n;
       },
       nullptr},
      {"libdeflate, whole",
       [](const zlib_stream& s, std::vector<unsigned char>& room, std::vector<unsigned char>&, void* arg) {
         size_t used, n = 0;
         libdeflate_zlib_decompress_ex(static_cast<libdeflate_decompressor*>(arg), s.in.data(), s.in.size(),
                                       room.data(), s.out, &used, &n);
         return n;
       },
       d},
#if defined(FLATE_BENCH_ISAL)
      {"ISA-L igzip, whole",
       [](const zlib_stream& s, std::vector<unsigned char>& room, std::vector<unsigned char>&, void*) {
         static inflate_state st;
         isal_inflate_init(&st);
         st.crc_flag = ISAL_ZLIB;
         st.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(s.in.data()));
         st.avail_in = static_cast<uint32_t>(s.in.size());
         st.next_out = room.data();
         st.avail_out = static_cast<uint32_t>(room.size());
         isal_inflate(&st);
         return size_t(st.block_state == ISAL_BLOCK_FINISH ? st.total_out : 0);
       },
       nullptr},
#endif
      {"engine Flate stream over a byte range",
       [](const zlib_stream& s, std::vector<unsigned char>&, std::vector<unsigned char>& piece, void* arg) {
         return engine_read(static_cast<gf_context*>(arg), s, piece, true, false);
       },
       ctx},
      {"engine Flate stream, source shared (zlib)",
       [](const zlib_stream& s, std::vector<unsigned char>&, std::vector<unsigned char>& piece, void* arg) {
         return engine_read(static_cast<gf_context*>(arg), s, piece, true, true);
       },
       ctx},
      {"engine Flate stream over the bytes",
       [](const zlib_stream& s, std::vector<unsigned char>&, std::vector<unsigned char>& piece, void* arg) {
         return engine_read(static_cast<gf_context*>(arg), s, piece, false, false);
       },
       ctx},
  };
  int status = 0;
  double zlib_time = 0;
  for (const way& w : ways) {
    double best = 1e9;
    for (int r = 0; r < runs; r++) {
      const auto t0 = std::chrono::steady_clock::now();
      size_t total = 0;
      for (const zlib_stream& s : streams) total += w.run(s, room, piece, w.arg);
      best = std::min(best, seconds_since(t0));
      if (total != out) {
        std::fprintf(stderr, "%s: %zu bytes, expected %zu\n", w.name, total, out);
        status = 1;
      }
    }
    if (zlib_time == 0) zlib_time = best;
    std::printf("%-40s %.3f s (%4.0f MB/s out), %.2f times zlib's speed\n", w.name, best, out / 1e6 / best,
                zlib_time / best);
  }
  libdeflate_free_decompressor(d);
  gf_drop_context(ctx);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-f") == 0) {
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    return argc > 3 ? files_bench(runs > 0 ? runs : 1, argc - 3, argv + 3) : 2;
  }
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 128;
  int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  size_t piece = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 65536;
  std::string data = make_data(mib << 20);
  uLongf zsize = compressBound(data.size());
  std::string z(zsize, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &zsize, reinterpret_cast<const Bytef*>(data.data()), data.size(), 6);
  z.resize(zsize);
  std::printf("data %zu MiB, compressed %.1f MiB (ratio %.2f), pieces of %zu bytes, best of %d runs\n", mib,
              zsize / 1048576.0, static_cast<double>(data.size()) / zsize, piece, runs);

  gf_context* ctx = gf_new_context(nullptr, nullptr);
  std::vector<unsigned char> out(piece);
  double best_zlib = 1e9, best_engine = 1e9, best_window = 1e9;
  for (int i = 0; i < runs; i++) {
    auto t0 = std::chrono::steady_clock::now();
    size_t a = zlib_loop(z, out);
    best_zlib = std::min(best_zlib, seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    size_t b = engine_loop(ctx, z, out);
    best_engine = std::min(best_engine, seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    size_t c = engine_window_loop(ctx, z);
    best_window = std::min(best_window, seconds_since(t0));
    if (a != data.size() || b != data.size() || c != data.size()) {
      std::fprintf(stderr, "size mismatch: zlib %zu, engine %zu, %zu, expected %zu\n", a, b, c, data.size());
      return 1;
    }
  }
  gf_drop_context(ctx);
  std::printf("zlib inflate loop: %.3f s (%.0f MiB/s)\n", best_zlib, mib / best_zlib);
  std::printf("engine flate stream: %.3f s (%.0f MiB/s)\n", best_engine, mib / best_engine);
  std::printf("engine stream, read from its window: %.3f s (%.0f MiB/s)\n", best_window, mib / best_window);
  std::printf("time ratio to zlib: gf_read %.3f, window %.3f\n", best_engine / best_zlib, best_window / best_zlib);
  return 0;
}
