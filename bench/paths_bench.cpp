// Path rendering speed: a page of filled, stroked, dashed, clipped and
// translucent paths, drawn by the draw device as a whole process does it
// (open, load, render, write a PPM), for timing side by side with pdftoppm
// on the same page.
//
// Usage:
//   paths_bench make FILE.pdf          writes the page
//   paths_bench render FILE.pdf DPI OUT.ppm
// bench/paths_bench.sh builds it against a built tree and runs both sides.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/assembly.h"
#include "engine/foundation/sdk_context.h"
#include "engine/foundation/store.h"
#include "engine/image/pixmap.h"
#include "engine/pdf/document.h"
#include "engine/page_pixmap.h"
#include "sdk/core/context_tree.h"
#include "sdk/core/sdk.h"

namespace {

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The page's content: what a drawing or a chart puts on a page, many times.
std::string page_content() {
  std::mt19937 rng(7);
  auto u = [&](double lo, double hi) { return lo + (hi - lo) * double(rng() % 10000) / 10000; };
  std::string c;
  // Filled polygons and curved shapes, both rules.
  for (int i = 0; i < 600; ++i) {
    c += num(u(0, 1)) + " " + num(u(0, 1)) + " " + num(u(0, 1)) + " rg ";
    double x = u(20, 580), y = u(20, 760), r = u(5, 40);
    c += num(x) + " " + num(y) + " m ";
    int n = 3 + int(rng() % 5);
    for (int k = 1; k < n; ++k) {
      double a = 6.2832 * k / n;
      if (k % 2)
        c += num(x + r * std::cos(a)) + " " + num(y + r * std::sin(a)) + " l ";
      else
        c += num(x + r * std::cos(a - 0.5)) + " " + num(y + r * std::sin(a - 0.5)) + " " +
             num(x + r * std::cos(a)) + " " + num(y + r * 1.3 * std::sin(a)) + " " +
             num(x + r * std::cos(a)) + " " + num(y + r * std::sin(a)) + " c ";
    }
    c += i % 2 ? "h f\n" : "h f*\n";
  }
  // Rectangles, as tables and bars have them.
  for (int i = 0; i < 400; ++i)
    c += num(u(0, 1)) + " g " + num(u(0, 600)) + " " + num(u(0, 780)) + " " + num(u(2, 60)) +
         " " + num(u(2, 20)) + " re f\n";
  // Strokes with every join and cap, some dashed.
  for (int i = 0; i < 500; ++i) {
    c += num(u(0, 1)) + " " + num(u(0, 1)) + " " + num(u(0, 1)) + " RG ";
    c += num(u(0.2, 6)) + " w " + std::to_string(i % 3) + " j " + std::to_string(i % 3) + " J ";
    c += i % 4 == 0 ? "[6 3] 0 d " : "[] 0 d ";
    c += num(u(0, 612)) + " " + num(u(0, 792)) + " m ";
    for (int k = 0; k < 4; ++k) c += num(u(0, 612)) + " " + num(u(0, 792)) + " l ";
    c += "S\n";
  }
  // Hairlines, a grid.
  c += "0 G 0 w [] 0 d\n";
  for (int i = 0; i <= 60; ++i)
    c += num(10 * i) + " 0 m " + num(10 * i) + " 792 l " + "0 " + num(13 * i) + " m 612 " +
         num(13 * i) + " l S\n";
  // Translucent fills and clipped shapes.
  for (int i = 0; i < 50; ++i) {
    c += "q /G0 gs " + num(u(0, 1)) + " 0 0.8 rg " + num(u(0, 500)) + " " + num(u(0, 700)) +
         " 100 80 re f Q\n";
    double x = u(50, 550), y = u(50, 740);
    c += "q " + num(x) + " " + num(y) + " m " + num(x + 40) + " " + num(y + 60) + " l " +
         num(x + 80) + " " + num(y) + " l h W n 0.9 0.5 0 rg " + num(x - 10) + " " +
         num(y - 10) + " 100 80 re f Q\n";
  }
  return c;
}

int make(const char* path) {
  const std::string content = page_content();
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /ExtGState << /G0 << /ca 0.5 >> >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
          "\nendstream"};
  std::string pdf = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  FILE* f = std::fopen(path, "wb");
  if (!f || std::fwrite(pdf.data(), 1, pdf.size(), f) != pdf.size()) return 1;
  return std::fclose(f) != 0;
}

int render(const char* path, int dpi, const char* out) {
  static const gf_locks_context locks = {nullptr, qm_lock_callback, qm_unlock_callback};
  gf_context* ctx = gf_new_context(nullptr, &locks);
  qm_new_context(ctx);
  pdf_document* doc = pdf_open_document(ctx, path);
  gf_pixmap* pix = gf_draw_page_rgb(ctx, doc, 0, float(dpi));
  FILE* f = pix ? std::fopen(out, "wb") : nullptr;
  if (f) {
    std::fprintf(f, "P6\n%d %d\n255\n", pix->w, pix->h);
    for (int y = 0; y < pix->h; ++y) std::fwrite(pix->samples + y * pix->stride, 1, size_t(pix->w) * 3, f);
    std::fclose(f);
  }
  gf_drop_pixmap(ctx, pix);
  pdf_release_document(ctx, doc);
  gf_empty_store(ctx);
  qm_drop_context(ctx);
  gf_drop_context(ctx);
  return f ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "make") == 0) return make(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "render") == 0)
    return render(argv[2], std::atoi(argv[3]), argv[4]);
  std::fprintf(stderr, "usage: paths_bench make FILE.pdf | render FILE.pdf DPI OUT.ppm\n");
  return 2;
}
