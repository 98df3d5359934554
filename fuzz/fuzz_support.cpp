/*
 * Gives the fuzz targets one process-wide SDK context, streams and documents over input bytes, a
 * scratch file, and a builder that wraps fuzzed parts in a one-page PDF. A target typically builds
 * its PDF, opens it inside the run wrapper, then has a page's text extracted or the page drawn.
 * Setup failures abort the process, while engine errors are left to propagate to that wrapper.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "engine/foundation/buffer.h"
#include "engine/foundation/store.h"
#include "engine/foundation/stream.h"
#include "engine/pdf/document.h"
#include "sdk/core/sdk.h"

namespace fuzz {

gf_context* context() {
  // The static initialiser runs once, so later calls return the same context without starting the
  // SDK again.
  static gf_context* ctx = [] {
    if (qm_api_init() != QM_OK) {
      std::fprintf(stderr, "fuzz: the SDK does not start\n");
      std::abort();
    }
    return qm_state.context;
  }();
  return ctx;
}

void empty_store() { gf_empty_store(context()); }

gf_stream* open_bytes(gf_context* ctx, const uint8_t* data, size_t size) {
  return gf_open_memory(ctx, data, size);
}

gf_stream* open_bytes(gf_context* ctx, std::string_view bytes) {
  return open_bytes(ctx, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

pdf_document* open_pdf(gf_context* ctx, std::string_view bytes) {
  // The holder drops this function's hold on the stream on return and also when opening throws.
  gf_stream_holder stm(ctx, open_bytes(ctx, bytes));
  return pdf_open_document_with_stream(ctx, stm.get());
}

namespace {
std::string scratch_name;
// Registered only after scratch_name is constructed, so at exit it runs before that string is
// destroyed.
void remove_scratch() { std::remove(scratch_name.c_str()); }
}  // namespace

const std::string& write_scratch(const uint8_t* data, size_t size, const char* extension) {
  std::string& name = scratch_name;
  // The name is fixed by the first call: a later call with another extension still writes to the
  // first path.
  if (name.empty()) {
    const char* dir = std::getenv("TMPDIR");
    name = std::string(dir && *dir ? dir : "/tmp") + "/orvane-fuzz-" + std::to_string(getpid()) + extension;
    // The file goes when the process ends normally; a crash leaves it to
    // show what was last written.
    std::atexit(remove_scratch);
  }
  FILE* f = std::fopen(name.c_str(), "wb");
  // An empty input passes, as 0 bytes written equals size 0. The fclose result counts because
  // buffered data may only fail to reach the disk there.
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
    std::fprintf(stderr, "fuzz: cannot write %s\n", name.c_str());
    std::abort();
  }
  return name;
}

std::string one_page_pdf(std::string_view contents, int w, int h, std::string_view resources,
                         const std::vector<object>& objects) {
  // Index i becomes object i + 1, so the references 2 0 R, 3 0 R and 4 0 R hold only while these
  // four come first in this order.
  std::vector<object> all = {
      object("<< /Type /Catalog /Pages 2 0 R >>"),
      object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
      object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
       "] /Resources << " + std::string(resources) + " >> /Contents 4 0 R >>"),
      object("", contents)};
  all.insert(all.end(), objects.begin(), objects.end());

  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < all.size(); ++i) {
    // Taken before the object's header is written, since the table must point at its number. The
    // file header is 15 bytes, so object 1 gets the entry "0000000015 00000 n ".
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n";
    if (all[i].is_stream) {
      // Length counts the data alone, not the newline added before endstream.
      out += "<< " + all[i].text + " /Length " + std::to_string(all[i].stream.size()) + " >>\nstream\n";
      out += all[i].stream;
      out += "\nendstream";
    } else {
      out += all[i].text;
    }
    out += "\nendobj\n";
  }
  const size_t xref = out.size();
  // One more than the objects, for the free entry 0: four objects give "0 5".
  out += "xref\n0 " + std::to_string(all.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[24];
    // Each entry must be exactly 20 bytes, hence the space before the newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(all.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::pair<std::string_view, std::string_view> split(const uint8_t* data, size_t size, std::string_view sep) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t at = all.find(sep);
  // A separator at the very start gives an empty head too, but then the rest excludes it.
  if (at == std::string_view::npos) return {std::string_view(), all};
  return {all.substr(0, at), all.substr(at + sep.size())};
}

}  // namespace fuzz

#include "engine/foundation/document.h"
#include "engine/image/pixmap.h"
#include "engine/content/run_processor.h"
#include "engine/page_pixmap.h"
#include "engine/pdf/page.h"
#include "engine/text/device.h"
#include "engine/text/stext.h"
#include "sdk/images/render_pages.h"

namespace fuzz {

using device_holder = gf_holder<gf_device, gf_drop_device>;
using stext_holder = gf_holder<gf_stext_page, gf_drop_stext_page>;

void extract_text(gf_context* ctx, pdf_document* doc, int index) {
  pdf_page_holder page(ctx, pdf_load_page(ctx, doc, index));
  gf_rect bounds;
  pdf_bound_page(ctx, &page->super, &bounds);
  stext_holder text(ctx, gf_new_stext_page(ctx, &bounds));
  const gf_stext_settings settings = {GF_STEXT_PRESERVE_WHITESPACE};
  device_holder dev(ctx, gf_new_stext_device(ctx, text.get(), &settings));
  gf_run_page_contents(ctx, &page->super, dev.get());
  for (gf_annot* a = gf_first_annot(ctx, &page->super); a; a = gf_next_annot(ctx, a))
    gf_run_annotation(ctx, a, dev.get());
  // Reached only when no step threw; the holders then drop device, text and page in that order.
  gf_close_device(ctx, dev.get());
}

void draw_page(gf_context* ctx, pdf_document* doc, int index, int dpi) {
  auto fits = [](int w, int h) { return qm_image_size_fits(w, h, 3); };
  gf_pixmap_holder pix(ctx, gf_draw_page_rgb(ctx, doc, index, float(dpi), fits));
}

}  // namespace fuzz
