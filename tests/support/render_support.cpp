/*
 * Draws PDF pages with the engine and with pdftoppm, measures how far the two pictures differ, and
 * saves both with a difference picture as PNG files. Both renderers read the PDF from a path, so
 * bytes built by page_pdf go through RenderTest::write_pdf first. An image of width 0 stands for a
 * render that gave nothing, and compare counts it as a full mismatch. Output goes to a folder
 * named after the running test.
 */
#include "tests/support/render_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <zlib.h>

#include "engine/assembly.h"
#include "engine/foundation/store.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/pdf/document.h"
#include "engine/page_pixmap.h"
#include "sdk/core/context_tree.h"
#include "sdk/core/sdk.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace render_support {

namespace {

// The shell's own lookup decides: command -v exits with 0 only when it finds the tool.
bool on_path(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

void make_folders(const std::string& path) {
  // Makes each parent before its child: "/a/b" gives "/a", then "/a/b". Starting at 1 passes over
  // a leading slash, and mkdir's result is ignored because the folders may already exist.
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
}

std::string quote(const std::string& s) { return "'" + s + "'"; }

// Writes the high byte first, the order PNG uses for its integers.
void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xFF));
}

void chunk(std::string& out, const char* type, const std::string& data) {
  // The length counts only the data, while the checksum below covers the type and the data.
  put32(out, uint32_t(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A plain 8-bit RGB PNG; quick enough to write on every run, unlike a
// converter started per image.
bool write_png(const std::string& path, const Image& image) {
  std::string raw;
  raw.reserve((size_t(image.w) * 3 + 1) * image.h);
  for (int y = 0; y < image.h; ++y) {
    // Every PNG row starts with a filter byte, 0 meaning unfiltered. A 2 x 2 image therefore has 2
    // * (6 + 1) = 14 raw bytes.
    raw.push_back(0);
    raw.append(reinterpret_cast<const char*>(image.at(0, y)), size_t(image.w) * 3);
  }
  uLongf size = compressBound(uLong(raw.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 1) != Z_OK)
    return false;
  packed.resize(size);
  std::string header;
  put32(header, uint32_t(image.w));
  put32(header, uint32_t(image.h));
  // The explicit length is needed because the string would otherwise end at the first zero byte.
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  std::ofstream out(path, std::ios::binary);
  out << png;
  return bool(out);
}

}  // namespace

std::string page_pdf(const std::string& content, int w, int h, const std::string& resources) {
  return page_pdf(content, w, h, resources, {});
}

std::string page_pdf(const std::string& content, int w, int h, const std::string& resources,
                     const std::vector<StreamObject>& objects) {
  pdf_test::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " +
                  std::to_string(h) + "] /Contents 4 0 R /Resources << " + resources + " >> >>");
  b.stream(4, "", content);
  // Extra streams are numbered from 5 in the order given, so resources can name the first as "5 0
  // R" and the second as "6 0 R".
  int num = 5;
  for (const StreamObject& o : objects) b.stream(num++, o.dict, o.data);
  b.startxref(b.xref_table("/Root 1 0 R"));
  return b.str();
}

Image render_page(gf_context* ctx, const std::string& pdf_path, int index, int dpi) {
  // Held, so a page that fails to load or draw fails its test without leaking.
  pdf_document_holder doc(ctx, pdf_open_document(ctx, pdf_path.c_str()));
  gf_pixmap_holder pix(ctx, gf_draw_page_rgb(ctx, doc.get(), index, float(dpi)));
  Image img;
  if (!pix) return img;
  img.w = pix->w;
  img.h = pix->h;
  img.rgb.resize(size_t(img.w) * img.h * 3);
  // Copied row by row because stride, the distance between rows in the pixmap, may exceed the w *
  // 3 bytes that Image keeps.
  for (int y = 0; y < img.h; ++y)
    std::copy(pix->samples + y * pix->stride, pix->samples + y * pix->stride + img.w * 3,
              img.rgb.begin() + std::ptrdiff_t(y) * img.w * 3);
  return img;
}

Image crop(const Image& image, int x0, int y0, int x1, int y1) {
  Image out;
  // The box is half-open and cut to the image: with a width of 100, x from -10 to 30 gives 30
  // columns, and x from 120 to 150 gives a width of 0.
  x0 = std::max(0, x0);
  y0 = std::max(0, y0);
  out.w = std::max(0, std::min(x1, image.w) - x0);
  out.h = std::max(0, std::min(y1, image.h) - y0);
  for (int y = y0; y < y0 + out.h; ++y)
    out.rgb.insert(out.rgb.end(), image.at(x0, y), image.at(x0, y) + size_t(out.w) * 3);
  return out;
}

bool have_pdftoppm() { return on_path("pdftoppm"); }

Image render_with_pdftoppm(const std::string& pdf_path, int index, int dpi) {
  if (!have_pdftoppm()) return Image{};
  // The process number keeps test processes that share this folder from overwriting each other's
  // file.
  std::string base = output_folder() + "/pdftoppm-" + std::to_string(::getpid());
  // index counts from 0, pdftoppm's pages from 1. With -singlefile the output name gets no page
  // number, so it is exactly base plus ".ppm".
  std::string page = std::to_string(index + 1);
  std::string cmd = "pdftoppm -r " + std::to_string(dpi) + " -f " + page + " -l " + page +
                    " -singlefile " + quote(pdf_path) + " " + quote(base) + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return Image{};
  Image img = read_ppm(base + ".ppm");
  std::remove((base + ".ppm").c_str());
  return img;
}

Comparison compare(const Image& a, const Image& b, int threshold) {
  Comparison c;
  // Sizes may differ by one pixel each way. A larger gap or an empty image gives the worst result,
  // so a missing render cannot pass as a match.
  if (std::abs(a.w - b.w) > 1 || std::abs(a.h - b.h) > 1 || a.w == 0 || b.w == 0) {
    c.differing = 1;
    c.mean = 255;
    return c;
  }
  // Only the area both images share is compared, from the top left corner.
  const int w = std::min(a.w, b.w), h = std::min(a.h, b.h);
  long differing = 0;
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int worst = 0;
      for (int i = 0; i < 3; ++i) {
        int d = std::abs(int(a.at(x, y)[i]) - int(b.at(x, y)[i]));
        sum += d;
        worst = std::max(worst, d);
      }
      // A pixel counts once, by its worst channel, and only above the threshold. With threshold
      // 10, differences of (12, 0, 0) count and (10, 10, 10) do not, yet both add to the mean, by
      // 12 and 30.
      if (worst > threshold) differing++;
    }
  c.differing = double(differing) / (double(w) * h);
  c.mean = sum / (double(w) * h * 3);
  return c;
}

Comparison render_and_compare(gf_context* ctx, const std::string& pdf_path, int index, int dpi,
                              const std::string& name, int threshold) {
  Image ours = render_page(ctx, pdf_path, index, dpi);
  Image theirs = render_with_pdftoppm(pdf_path, index, dpi);
  // Written before the comparison, so the pictures are there to look at whatever its result. The
  // dpi in the name keeps runs at several resolutions apart.
  write_images(name + "-" + std::to_string(dpi), ours, theirs);
  return compare(ours, theirs, threshold);
}

BitWriter& BitWriter::put(uint32_t value, int bits) {
  // Bits go in from the highest down, and used tells how many bits of the last byte are taken; at
  // 0 a new byte is started. Putting 5 in 3 bits into an empty writer gives 0xA0 and leaves used
  // at 3.
  for (int i = bits - 1; i >= 0; i--) {
    if (used == 0) bytes.push_back(0);
    if ((value >> i) & 1) bytes.back() = static_cast<char>(bytes.back() | (0x80 >> used));
    used = (used + 1) % 8;
  }
  return *this;
}

gf_shade gray_axial_shade(gf_context* ctx, float x0, float x1, bool ramp) {
  gf_shade shade{};
  shade.storable = {-1, nullptr};
  shade.bbox = gf_infinite_rect;
  shade.matrix = gf_identity;
  shade.colorspace = gf_device_gray(ctx);
  shade.type = 2;
  shade.use_function = 1;
  shade.u.a = {1, 1, x0, 0, 0, x1, 0, 0};
  // The tables outlive every test's shade, as a static shade's must.
  static float tables[2][GF_SHADE_TABLE][2];
  float (*table)[2] = tables[ramp ? 1 : 0];
  // Each entry is a pair, hence function_stride 2. The first value is i / 255 for a ramp, so entry
  // 51 holds 0.2, and 1 otherwise. Later calls write the same values again, so shades already
  // pointing at a table see no change.
  for (int i = 0; i < GF_SHADE_TABLE; i++) {
    table[i][0] = ramp ? static_cast<float>(i) / 255 : 1;
    table[i][1] = 1;
  }
  shade.function = &table[0][0];
  shade.function_stride = 2;
  return shade;
}

std::string output_folder() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test there is no test info, and the folder is called "render". Names of
  // parameterized tests contain slashes, which become nested folders.
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "render";
  std::string folder = std::string(ORVANE_BINARY_DIR) + "/test-output/" + name;
  make_folders(folder);
  return folder;
}

Image read_ppm(const std::string& path) {
  Image img;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> img.w >> img.h >> maxval;
  // Takes the single whitespace byte after the maximum value, so that the read below starts at the
  // first sample.
  in.get();
  if (!in || magic != "P6" || maxval != 255) return Image{};
  img.rgb.resize(size_t(img.w) * img.h * 3);
  in.read(reinterpret_cast<char*>(img.rgb.data()), std::streamsize(img.rgb.size()));
  return img;
}

void write_ppm(const std::string& path, const Image& image) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.w << " " << image.h << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.rgb.data()), std::streamsize(image.rgb.size()));
}

void write_images(const std::string& name, const Image& ours, const Image& theirs) {
  const std::string folder = output_folder() + "/" + name;
  Image diff;
  // When one render is missing, the shared area is empty and no difference picture is written, but
  // the other render still is.
  diff.w = std::min(ours.w, theirs.w);
  diff.h = std::min(ours.h, theirs.h);
  diff.rgb.assign(size_t(diff.w) * diff.h * 3, 255);
  for (int y = 0; y < diff.h; ++y)
    for (int x = 0; x < diff.w; ++x)
      for (int i = 0; i < 3; ++i) {
        int d = std::abs(int(ours.at(x, y)[i]) - int(theirs.at(x, y)[i]));
        // Equal samples come out white and larger differences darker, channel by channel: 200
        // against 180 gives 235.
        diff.rgb[(size_t(y) * diff.w + x) * 3 + i] = (unsigned char)(255 - d);
      }
  const std::pair<const char*, const Image*> files[] = {
      {"-ours", &ours}, {"-pdftoppm", &theirs}, {"-diff", &diff}};
  for (const auto& [suffix, image] : files)
    if (image->w > 0) write_png(folder + suffix + ".png", *image);
}

RenderTest::RenderTest() {
  static const gf_locks_context locks = {nullptr, qm_lock_callback, qm_unlock_callback};
  ctx = gf_new_context(nullptr, &locks);
  qm_new_context(ctx);
}

RenderTest::~RenderTest() {
  // The store is emptied first, while the context and its tree still exist; the tree then goes
  // before the context it was set up on.
  gf_empty_store(ctx);
  qm_drop_context(ctx);
  gf_drop_context(ctx);
}

std::string RenderTest::write_pdf(const std::string& name, const std::string& bytes) {
  std::string path = output_folder() + "/" + name;
  // The temporary stream closes at the end of this statement, so the file is fully written before
  // a renderer opens the returned path.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

}  // namespace render_support
