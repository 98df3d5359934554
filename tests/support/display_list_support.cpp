#include "tests/support/display_list_support.h"

#include <cstdio>

#include "engine/foundation/memory.h"
#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"
#include "engine/text/path.h"
#include "engine/text/text.h"

namespace dlist_support {
namespace {

// Six significant digits without trailing zeros: 1.0 gives "1", 0.5 gives "0.5", 1234567 gives
// "1.23457e+06". Floats that differ only past the sixth digit therefore log alike.
std::string num(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", double(v));
  return buf;
}

// Square brackets and spaces mark a matrix, so the identity reads "[1 0 0 1 0 0]"; a null one
// reads "none".
std::string mat(const gf_matrix* m) {
  if (!m) return "none";
  return "[" + num(m->a) + " " + num(m->b) + " " + num(m->c) + " " + num(m->d) + " " + num(m->e) +
         " " + num(m->f) + "]";
}

std::string rect(const gf_rect* r) {
  if (!r) return "none";
  return "(" + num(r->x0) + "," + num(r->y0) + "," + num(r->x1) + "," + num(r->y1) + ")";
}

// Without a colour space the components are not read, so c may then be null. Otherwise c must hold
// cs->n values, logged as in "c=1,0,0.5".
std::string colour(gf_colorspace* cs, const float* c) {
  if (!cs) return "cs=none";
  std::string s = std::string("cs=") + cs->name + " c=";
  for (int i = 0; i < cs->n; i++) s += (i ? "," : "") + num(c[i]);
  return s;
}

// The four fields run together without a separator, in the order ri, bp, op, opm: 1, 0, 1, 0 gives
// "cp=1010".
std::string params(const gf_color_params* cp) {
  if (!cp) return "cp=none";
  return "cp=" + std::to_string(cp->ri) + std::to_string(cp->bp) + std::to_string(cp->op) +
         std::to_string(cp->opm);
}

// Only the line width and the number of dash lengths are logged: width 2 with three dashes gives
// "stroke=2/3". Strokes that differ in other ways log the same text.
std::string stroke_text(const gf_stroke_state* s) {
  if (!s) return "stroke=none";
  return "stroke=" + num(s->linewidth) + "/" + std::to_string(s->dash_len);
}

// Identifies an object by its address, not its contents. The text changes between runs, so an
// expected line has to be built from the same pointer.
std::string ptr(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// The cast holds because super is the first member of LogDevice, so both have the same address. It
// is valid only for devices made by new_log_device.
LogDevice* ld(gf_device* d) { return reinterpret_cast<LogDevice*>(d); }

// The common end of all callbacks, and the one place that touches the log and the call counter.
void add(gf_context* ctx, gf_device* d, std::string entry) {
  LogDevice* dev = ld(d);
  // The index is compared before the increment, so fail_at 0 hits the first call and 2 the third.
  // The failing call is counted but leaves no entry, and later calls are logged again because the
  // counter has moved past fail_at.
  if (dev->calls++ == dev->fail_at) gf_throw(ctx, dev->fail_code, "logged device failed");
  dev->log->push_back(std::move(entry));
}

// Brings its own leading space and is empty when log_scissor is off, so callers append it directly
// and expected lines need no scissor unless the test asks for one.
std::string scissor(gf_device* d, const gf_rect* r) {
  return ld(d)->log_scissor ? " scissor=" + rect(r) : "";
}

void fill_path(gf_context* ctx, gf_device* d, const gf_path* p, int eo, const gf_matrix* m,
               gf_colorspace* cs, const float* c, float a, const gf_color_params* cp) {
  // describe_path ends each command with a space, so a path that has commands is followed by two
  // spaces before "m=", as in "path=M0,0 L1,0  m=[1 0 0 1 0 0]". Expected strings must keep both.
  add(ctx, d, "fill_path eo=" + std::to_string(eo) + " " + describe_path(ctx, p) + " m=" + mat(m) +
                  " " + colour(cs, c) + " a=" + num(a) + " " + params(cp));
}
void stroke_path(gf_context* ctx, gf_device* d, const gf_path* p, const gf_stroke_state* s,
                 const gf_matrix* m, gf_colorspace* cs, const float* c, float a,
                 const gf_color_params* cp) {
  add(ctx, d, "stroke_path " + describe_path(ctx, p) + " " + stroke_text(s) + " m=" + mat(m) + " " +
                  colour(cs, c) + " a=" + num(a) + " " + params(cp));
}
void clip_path(gf_context* ctx, gf_device* d, const gf_path* p, int eo, const gf_matrix* m,
               const gf_rect* sc) {
  add(ctx, d, "clip_path eo=" + std::to_string(eo) + " " + describe_path(ctx, p) + " m=" + mat(m) +
                  scissor(d, sc));
}
void clip_stroke_path(gf_context* ctx, gf_device* d, const gf_path* p, const gf_stroke_state* s,
                      const gf_matrix* m, const gf_rect* sc) {
  add(ctx, d, "clip_stroke_path " + describe_path(ctx, p) + " " + stroke_text(s) + " m=" + mat(m) +
                  scissor(d, sc));
}
void fill_text(gf_context* ctx, gf_device* d, const gf_text* t, const gf_matrix* m,
               gf_colorspace* cs, const float* c, float a, const gf_color_params* cp) {
  add(ctx, d, "fill_text " + ptr(t) + " m=" + mat(m) + " " + colour(cs, c) + " a=" + num(a) + " " +
                  params(cp));
}
// Named apart from the helper stroke_text, which formats the stroke state; the logged entry still
// begins with "stroke_text".
void stroke_text_call(gf_context* ctx, gf_device* d, const gf_text* t, const gf_stroke_state* s,
                      const gf_matrix* m, gf_colorspace* cs, const float* c, float a,
                      const gf_color_params* cp) {
  add(ctx, d, "stroke_text " + ptr(t) + " " + stroke_text(s) + " m=" + mat(m) + " " +
                  colour(cs, c) + " a=" + num(a) + " " + params(cp));
}
void clip_text(gf_context* ctx, gf_device* d, const gf_text* t, const gf_matrix* m,
               const gf_rect* sc) {
  add(ctx, d, "clip_text " + ptr(t) + " m=" + mat(m) + scissor(d, sc));
}
void clip_stroke_text(gf_context* ctx, gf_device* d, const gf_text* t, const gf_stroke_state* s,
                      const gf_matrix* m, const gf_rect* sc) {
  add(ctx, d, "clip_stroke_text " + ptr(t) + " " + stroke_text(s) + " m=" + mat(m) + scissor(d, sc));
}
void ignore_text(gf_context* ctx, gf_device* d, const gf_text* t, const gf_matrix* m) {
  add(ctx, d, "ignore_text " + ptr(t) + " m=" + mat(m));
}
void fill_shade(gf_context* ctx, gf_device* d, gf_shade* sh, const gf_matrix* m, float a,
                const gf_color_params* cp) {
  add(ctx, d, "fill_shade " + ptr(sh) + " m=" + mat(m) + " a=" + num(a) + " " + params(cp));
}
void fill_image(gf_context* ctx, gf_device* d, gf_image* im, const gf_matrix* m, float a,
                const gf_color_params* cp) {
  add(ctx, d, "fill_image " + ptr(im) + " m=" + mat(m) + " a=" + num(a) + " " + params(cp));
}
void fill_image_mask(gf_context* ctx, gf_device* d, gf_image* im, const gf_matrix* m,
                     gf_colorspace* cs, const float* c, float a, const gf_color_params* cp) {
  add(ctx, d, "fill_image_mask " + ptr(im) + " m=" + mat(m) + " " + colour(cs, c) + " a=" + num(a) +
                  " " + params(cp));
}
void clip_image_mask(gf_context* ctx, gf_device* d, gf_image* im, const gf_matrix* m,
                     const gf_rect* sc) {
  add(ctx, d, "clip_image_mask " + ptr(im) + " m=" + mat(m) + scissor(d, sc));
}
void pop_clip(gf_context* ctx, gf_device* d) { add(ctx, d, "pop_clip"); }
void begin_mask(gf_context* ctx, gf_device* d, const gf_rect* area, int lum, gf_colorspace* cs,
                const float* bc, const gf_color_params* cp) {
  // The mask's area appears under the key "scissor", and only when log_scissor is set.
  add(ctx, d, "begin_mask lum=" + std::to_string(lum) + " " + colour(cs, bc) + " " + params(cp) +
                  scissor(d, area));
}
void end_mask(gf_context* ctx, gf_device* d) { add(ctx, d, "end_mask"); }
void begin_group(gf_context* ctx, gf_device* d, const gf_rect* area, gf_colorspace* cs, int iso,
                 int ko, int bm, float a) {
  // There are no components to print here, so the colour space is logged by name alone, without
  // the "c=" part that colour would add.
  add(ctx, d, "begin_group cs=" + std::string(cs ? cs->name : "none") + " iso=" +
                  std::to_string(iso) + " ko=" + std::to_string(ko) + " bm=" + std::to_string(bm) +
                  " a=" + num(a) + scissor(d, area));
}
void end_group(gf_context* ctx, gf_device* d) { add(ctx, d, "end_group"); }
int begin_tile(gf_context* ctx, gf_device* d, const gf_rect* area, const gf_rect* view, float xs,
               float ys, const gf_matrix* m, int id) {
  // Unlike the area of a mask or group, both rectangles of a tile are logged whatever log_scissor
  // says.
  add(ctx, d, "begin_tile area=" + rect(area) + " view=" + rect(view) + " step=" + num(xs) + "," +
                  num(ys) + " m=" + mat(m) + " id=" + std::to_string(id));
  // The test chooses the answer through tile_answer, so it can try how a caller acts on either
  // result.
  return ld(d)->tile_answer;
}
void end_tile(gf_context* ctx, gf_device* d) { add(ctx, d, "end_tile"); }
void render_flags(gf_context* ctx, gf_device* d, int set, int clear) {
  add(ctx, d, "render_flags " + std::to_string(set) + "," + std::to_string(clear));
}
void set_default_colorspaces(gf_context* ctx, gf_device* d, gf_default_colorspaces* dcs) {
  add(ctx, d, "set_default_colorspaces " + ptr(dcs));
}
void begin_layer(gf_context* ctx, gf_device* d, const char* name) {
  // The name must not be null, since a std::string is built from it.
  add(ctx, d, "begin_layer " + std::string(name));
}
void end_layer(gf_context* ctx, gf_device* d) { add(ctx, d, "end_layer"); }

// Collects the commands during a path walk; describe_path passes it as the walker's untyped
// argument, which the w_ functions cast back.
struct path_text {
  std::string s;
};
void w_move(gf_context*, void* a, float x, float y) {
  static_cast<path_text*>(a)->s += "M" + num(x) + "," + num(y) + " ";
}
void w_line(gf_context*, void* a, float x, float y) {
  static_cast<path_text*>(a)->s += "L" + num(x) + "," + num(y) + " ";
}
// The two control points come first and the end point last, six numbers after one "C".
void w_curve(gf_context*, void* a, float x1, float y1, float x2, float y2, float x3, float y3) {
  static_cast<path_text*>(a)->s += "C" + num(x1) + "," + num(y1) + "," + num(x2) + "," + num(y2) +
                                   "," + num(x3) + "," + num(y3) + " ";
}
void w_close(gf_context*, void* a) { static_cast<path_text*>(a)->s += "Z "; }

void drop_fake(gf_context* ctx, gf_storable* s) { gf_free(ctx, s); }

}  // namespace

// log_scissor, tile_answer and calls are not set here and keep what gf_new_derived_device leaves
// in them; a test changes the first two on the returned device.
LogDevice* new_log_device(gf_context* ctx, std::vector<std::string>* log) {
  LogDevice* dev = gf_new_derived_device<LogDevice>(ctx);
  gf_device& d = dev->super;
  d.fill_path = fill_path;
  d.stroke_path = stroke_path;
  d.clip_path = clip_path;
  d.clip_stroke_path = clip_stroke_path;
  d.fill_text = fill_text;
  d.stroke_text = stroke_text_call;
  d.clip_text = clip_text;
  d.clip_stroke_text = clip_stroke_text;
  d.ignore_text = ignore_text;
  d.fill_shade = fill_shade;
  d.fill_image = fill_image;
  d.fill_image_mask = fill_image_mask;
  d.clip_image_mask = clip_image_mask;
  d.pop_clip = pop_clip;
  d.begin_mask = begin_mask;
  d.end_mask = end_mask;
  d.begin_group = begin_group;
  d.end_group = end_group;
  d.begin_tile = begin_tile;
  d.end_tile = end_tile;
  d.render_flags = render_flags;
  d.set_default_colorspaces = set_default_colorspaces;
  d.begin_layer = begin_layer;
  d.end_layer = end_layer;
  // The vector is borrowed: it must outlive the device's last call.
  dev->log = log;
  // No call has index -1, whereas 0 would make the first call throw.
  dev->fail_at = -1;
  dev->fail_code = GF_ERROR_GENERIC;
  return dev;
}

std::string describe_path(gf_context* ctx, const gf_path* path) {
  if (!path) return "path=none";
  // Move, line, curve and close have a text form; the other four slots stay null.
  static const gf_path_walker walker = {w_move, w_line, w_curve, w_close,
                                        nullptr, nullptr, nullptr, nullptr};
  path_text t;
  gf_walk_path(ctx, path, &walker, &t);
  return "path=" + t.s;
}

// The block is just the storable header, although as_image presents it as a gf_image. It suits
// code that counts references or compares addresses, not code that reads an image's other fields.
FakeImage* new_fake_image(gf_context* ctx) {
  auto* i = gf_malloc_struct<FakeImage>(ctx);
  // The count starts at 1, and that reference belongs to the caller.
  i->ks.storable = {1, drop_fake};
  return i;
}

FakeShade* new_fake_shade(gf_context* ctx) {
  auto* s = gf_malloc_struct<FakeShade>(ctx);
  s->storable = {1, drop_fake};
  s->type = 2;
  // The infinite box and the identity matrix keep the shade unbounded; an all-zero matrix would
  // map every point to the origin.
  s->bbox = gf_infinite_rect;
  s->matrix = gf_identity;
  return s;
}

}  // namespace dlist_support
