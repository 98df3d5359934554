// Flate decoding speed: the engine's Flate stream against a plain zlib
// inflate loop over the same large stream, both consumed in pieces of the
// same size (a zlib loop inflates straight into the caller's pieces; the
// stream inflates 4 KiB at a time into its window, which gf_read copies out).
//
// Usage: flate_bench [MiB] [runs] [piece size]; bench/flate_bench.sh builds
// it in a configured tree and runs it for 4 KiB and 64 KiB pieces.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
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
