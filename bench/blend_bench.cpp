// Group blending speed: gf_blend_pixmap over a 1000 x 1000 RGB group with
// alpha into an opaque backdrop, for a few modes, isolated and not, next to
// the plain source-over paint of the same pixmaps. Groups are half empty,
// mostly opaque elsewhere, as drawn content is; "random" gives every pixel a
// random alpha, the slow case.
//
// Usage: blend_bench [runs]; bench/blend_bench.sh builds it in a configured
// tree and runs it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "engine/assembly.h"
#include "engine/foundation/context.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/render/blend.h"
#include "engine/render/pixmap_paint.h"

namespace {

constexpr int kSize = 1000;

void fill(std::mt19937& rng, gf_pixmap* back, gf_pixmap* group, gf_pixmap* coverage, bool random) {
  for (int i = 0; i < kSize * kSize; ++i) {
    unsigned char* b = back->samples + i * 4;
    unsigned char* g = group->samples + i * 4;
    for (int k = 0; k < 3; ++k) b[k] = (unsigned char)(rng() % 256);
    b[3] = 255;
    int r = int(rng() % 10);
    int a = random ? int(rng() % 256) : r < 5 ? 0 : r < 9 ? 255 : int(rng() % 256);
    for (int k = 0; k < 3; ++k) g[k] = (unsigned char)(a ? rng() % (a + 1) : 0);
    g[3] = (unsigned char)a;
    coverage->samples[i] = (unsigned char)a;
  }
}

template <class F>
double best_ms(int runs, std::mt19937& rng, gf_pixmap* b, gf_pixmap* g, gf_pixmap* h, bool random,
               F f) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    fill(rng, b, g, h, random);
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  gf_context* ctx = gf_new_context(nullptr, nullptr);
  gf_pixmap* b = gf_new_pixmap(ctx, gf_device_rgb(ctx), kSize, kSize, nullptr, 1);
  gf_pixmap* g = gf_new_pixmap(ctx, gf_device_rgb(ctx), kSize, kSize, nullptr, 1);
  gf_pixmap* h = gf_new_pixmap(ctx, nullptr, kSize, kSize, nullptr, 1);
  std::mt19937 rng(1);
  std::printf("ms per megapixel (best of %d)\n", runs);
  for (bool random : {false, true}) {
    const char* data = random ? "random" : "drawn";
    std::printf("%-7s %-22s %7.2f\n", data, "paint (source over)",
                best_ms(runs, rng, b, g, h, random, [&] { gf_paint_pixmap(b, g, 255); }));
    const struct {
      const char* name;
      int mode;
    } modes[] = {{"normal", 0}, {"multiply", 1}, {"soft light", 9}, {"hue", 12}};
    for (const auto& m : modes) {
      for (int isolated : {1, 0}) {
        char name[64];
        std::snprintf(name, sizeof name, "%s %s", m.name, isolated ? "isolated" : "non-isolated");
        std::printf("%-7s %-22s %7.2f\n", data, name,
                    best_ms(runs, rng, b, g, h, random,
                            [&] { gf_blend_pixmap(ctx, b, g, 255, m.mode, isolated, h); }));
      }
    }
    std::printf("%-7s %-22s %7.2f\n", data, "knockout",
                best_ms(runs, rng, b, g, h, random, [&] { gf_blend_pixmap_knockout(b, g, h); }));
  }
  gf_drop_pixmap(ctx, b);
  gf_drop_pixmap(ctx, g);
  gf_drop_pixmap(ctx, h);
  gf_drop_context(ctx);
  return 0;
}
