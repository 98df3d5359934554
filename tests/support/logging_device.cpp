/*
 * Fills a device's function table with callbacks that turn each call into one line of text. Small
 * formatters produce the pieces of a line, each with its own leading space or empty when there is
 * nothing to say, so callbacks can join them without checks. Every finished line goes through one
 * function that counts the calls, can raise a planned error, and appends to the caller's log. The
 * callbacks capture nothing; they find the log and options through the device pointer.
 */
#include "tests/support/logging_device.h"

#include <cstdio>

#include "engine/image/colorspace.h"
#include "engine/text/path.h"
#include "engine/text/text.h"

namespace logging_device {
namespace {

// Valid because the base struct is the first member and new_device allocates the larger struct.
device* self(gf_device* dev) { return reinterpret_cast<device*>(dev); }

// Negative zero compares equal to 0 and is written as "0", so logs do not differ by a sign. %g
// keeps six significant digits: 0.1f gives "0.1".
std::string num(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v == 0 ? 0.0f : v);
  return buf;
}

// Empty when matrices are switched off or the pointer is null.
std::string matrix(const device* d, const gf_matrix* m) {
  if (!d->opts.matrices || !m) return "";
  return " ctm=" + num(m->a) + "," + num(m->b) + "," + num(m->c) + "," + num(m->d) + "," +
         num(m->e) + "," + num(m->f);
}

std::string rect(const gf_rect* r) {
  if (!r) return "";
  return " [" + num(r->x0) + "," + num(r->y0) + "," + num(r->x1) + "," + num(r->y1) + "]";
}

// Components 1, 0, 0.5 with alpha 0.5 give the space's name followed by " 1,0,0.5 a=0.5". Without
// a colorspace the text is " none" and no components are read; with a null v just the name is
// written. An alpha of 1 is left out.
std::string color(gf_colorspace* cs, const float* v, float alpha) {
  std::string s = cs ? std::string(" ") + cs->name : " none";
  int n = cs ? gf_colorspace_n(cs) : 0;
  for (int i = 0; i < n && v; i++) s += (i ? "," : " ") + num(v[i]);
  if (alpha != 1) s += " a=" + num(alpha);
  return s;
}

// Puts a space before the command and before each number, so consecutive commands need no
// separator.
void walk_cmd(std::string* s, const char* cmd, std::initializer_list<float> vs) {
  *s += " ";
  *s += cmd;
  for (float v : vs) *s += " " + num(v);
}

std::string path(gf_context* ctx, const device* d, const gf_path* p) {
  if (!d->opts.paths) return "";
  // One constant table serves all calls; the string being built travels as the walker's user
  // argument. The positions of the entries must match the field order of gf_path_walker.
  static const gf_path_walker walker = {
      [](gf_context*, void* a, float x, float y) { walk_cmd(static_cast<std::string*>(a), "M", {x, y}); },
      [](gf_context*, void* a, float x, float y) { walk_cmd(static_cast<std::string*>(a), "L", {x, y}); },
      [](gf_context*, void* a, float x1, float y1, float x2, float y2, float x3, float y3) {
        walk_cmd(static_cast<std::string*>(a), "C", {x1, y1, x2, y2, x3, y3});
      },
      [](gf_context*, void* a) { walk_cmd(static_cast<std::string*>(a), "Z", {}); },
      nullptr, nullptr, nullptr,
      [](gf_context*, void* a, float x0, float y0, float x1, float y1) {
        walk_cmd(static_cast<std::string*>(a), "R", {x0, y0, x1, y1});
      },
  };
  std::string s;
  gf_walk_path(ctx, p, &walker, &s);
  // Drops the first command's leading space. A move to (0,0) and a line to (10,0) give " {M 0 0 L
  // 10 0}"; an empty path gives " {}", where substr(1) on an empty string would throw.
  return " {" + (s.empty() ? s : s.substr(1)) + "}";
}

// Joins the characters of all spans without marking where one ends. A null text gives an empty
// pair of quotes.
std::string text(const gf_text* t) {
  std::string s;
  for (const gf_text_span* span = t ? t->head : nullptr; span; span = span->next)
    for (int i = 0; i < span->len; i++) {
      int u = span->items[i].ucs;
      // One character is written per item: codes outside 32 to 126, negative ones included, become
      // '?', which keeps line breaks out of the log.
      s += u >= 32 && u < 127 ? static_cast<char>(u) : '?';
    }
  return " \"" + s + "\"";
}

// Dashes 3 and 2 with phase 1 are written as " dash=3,2@1"; a solid line has the width alone.
std::string stroke(const gf_stroke_state* st) {
  if (!st) return "";
  std::string s = " w=" + num(st->linewidth);
  if (st->dash_len) {
    s += " dash=";
    for (int i = 0; i < st->dash_len; i++) s += (i ? "," : "") + num(gf_stroke_dashes(st)[i]);
    s += "@" + num(st->dash_phase);
  }
  return s;
}

// The number compared is the count before this call, so fail_at = 0 fails the first call and the
// default -1 matches none. The throw comes before the append, so the failing call leaves no line,
// yet it is counted and later calls carry on from the next number.
void put(gf_context* ctx, gf_device* dev, const std::string& line) {
  device* d = self(dev);
  if (d->calls++ == d->opts.fail_at) gf_throw(ctx, GF_ERROR_GENERIC, "device failed");
  *d->log += line + "\n";
}

}  // namespace

gf_device* new_device(gf_context* ctx, std::string* log, const options& opts) {
  device* d = gf_new_derived_device<device>(ctx);
  d->log = log;
  d->opts = opts;
  // Same address as d, typed as the base struct that the engine works with.
  gf_device* dev = &d->super;
  dev->hints = opts.hints;
  dev->close_device = [](gf_context* ctx, gf_device* dev) { put(ctx, dev, "close"); };
  // The order within a line is fixed: flags, path, matrix, colour. Tests compare this text, so
  // changing the order changes their expected logs. Color parameters are not logged.
  dev->fill_path = [](gf_context* ctx, gf_device* dev, const gf_path* p, int eo, const gf_matrix* m,
                      gf_colorspace* cs, const float* v, float a, const gf_color_params*) {
    put(ctx, dev, std::string("fill_path") + (eo ? " eo" : "") + path(ctx, self(dev), p) +
                      matrix(self(dev), m) + color(cs, v, a));
  };
  // The stroke state comes between path and matrix, here and in the other stroke callbacks.
  dev->stroke_path = [](gf_context* ctx, gf_device* dev, const gf_path* p, const gf_stroke_state* st,
                        const gf_matrix* m, gf_colorspace* cs, const float* v, float a,
                        const gf_color_params*) {
    put(ctx, dev, "stroke_path" + path(ctx, self(dev), p) + stroke(st) + matrix(self(dev), m) +
                      color(cs, v, a));
  };
  // Clips carry a rectangle in place of a colour; a null one adds nothing to the line.
  dev->clip_path = [](gf_context* ctx, gf_device* dev, const gf_path* p, int eo, const gf_matrix* m,
                      const gf_rect* r) {
    put(ctx, dev, std::string("clip_path") + (eo ? " eo" : "") + path(ctx, self(dev), p) +
                      matrix(self(dev), m) + rect(r));
  };
  dev->clip_stroke_path = [](gf_context* ctx, gf_device* dev, const gf_path* p,
                             const gf_stroke_state* st, const gf_matrix* m, const gf_rect* r) {
    put(ctx, dev, "clip_stroke_path" + path(ctx, self(dev), p) + stroke(st) + matrix(self(dev), m) +
                      rect(r));
  };
  // Text is written whatever the options say; the paths option does not affect it.
  dev->fill_text = [](gf_context* ctx, gf_device* dev, const gf_text* t, const gf_matrix* m,
                      gf_colorspace* cs, const float* v, float a, const gf_color_params*) {
    put(ctx, dev, "fill_text" + text(t) + matrix(self(dev), m) + color(cs, v, a));
  };
  dev->stroke_text = [](gf_context* ctx, gf_device* dev, const gf_text* t, const gf_stroke_state* st,
                        const gf_matrix* m, gf_colorspace* cs, const float* v, float a,
                        const gf_color_params*) {
    put(ctx, dev, "stroke_text" + text(t) + stroke(st) + matrix(self(dev), m) + color(cs, v, a));
  };
  dev->clip_text = [](gf_context* ctx, gf_device* dev, const gf_text* t, const gf_matrix* m,
                      const gf_rect* r) {
    put(ctx, dev, "clip_text" + text(t) + matrix(self(dev), m) + rect(r));
  };
  dev->clip_stroke_text = [](gf_context* ctx, gf_device* dev, const gf_text* t,
                             const gf_stroke_state* st, const gf_matrix* m, const gf_rect* r) {
    put(ctx, dev, "clip_stroke_text" + text(t) + stroke(st) + matrix(self(dev), m) + rect(r));
  };
  dev->ignore_text = [](gf_context* ctx, gf_device* dev, const gf_text* t, const gf_matrix* m) {
    put(ctx, dev, "ignore_text" + text(t) + matrix(self(dev), m));
  };
  // The shade itself is not described, so two different shades under the same matrix and alpha
  // give equal lines.
  dev->fill_shade = [](gf_context* ctx, gf_device* dev, gf_shade*, const gf_matrix* m, float a,
                       const gf_color_params*) {
    put(ctx, dev, "fill_shade" + matrix(self(dev), m) + (a != 1 ? " a=" + num(a) : ""));
  };
  // When the option is off, these three slots are not assigned here, and the device offers no
  // image callbacks of its own.
  if (opts.image_slots) {
    dev->fill_image = [](gf_context* ctx, gf_device* dev, gf_image*, const gf_matrix* m, float a,
                         const gf_color_params*) {
      put(ctx, dev, "fill_image" + matrix(self(dev), m) + (a != 1 ? " a=" + num(a) : ""));
    };
    // Unlike fill_image, a mask has no colours of its own, so the line includes the fill colour.
    dev->fill_image_mask = [](gf_context* ctx, gf_device* dev, gf_image*, const gf_matrix* m,
                              gf_colorspace* cs, const float* v, float a, const gf_color_params*) {
      put(ctx, dev, "fill_image_mask" + matrix(self(dev), m) + color(cs, v, a));
    };
    dev->clip_image_mask = [](gf_context* ctx, gf_device* dev, gf_image*, const gf_matrix* m,
                              const gf_rect* r) {
      put(ctx, dev, "clip_image_mask" + matrix(self(dev), m) + rect(r));
    };
  }
  dev->pop_clip = [](gf_context* ctx, gf_device* dev) { put(ctx, dev, "pop_clip"); };
  // Logs the kind of mask and its rectangle; the colorspace and backdrop colour passed in are left
  // out.
  dev->begin_mask = [](gf_context* ctx, gf_device* dev, const gf_rect* r, int lum, gf_colorspace*,
                       const float*, const gf_color_params*) {
    put(ctx, dev, std::string("begin_mask") + (lum ? " luminosity" : "") + rect(r));
  };
  dev->end_mask = [](gf_context* ctx, gf_device* dev) { put(ctx, dev, "end_mask"); };
  // Attributes appear just when they differ from the plain case: an isolated group with blend 0
  // and alpha 0.5 adds " isolated a=0.5". The blend mode is logged as its number.
  dev->begin_group = [](gf_context* ctx, gf_device* dev, const gf_rect* r, gf_colorspace* cs,
                        int isolated, int knockout, int blend, float a) {
    put(ctx, dev, "begin_group" + rect(r) + (cs ? std::string(" ") + cs->name : "") +
                      (isolated ? " isolated" : "") + (knockout ? " knockout" : "") +
                      (blend ? " blend=" + std::to_string(blend) : "") +
                      (a != 1 ? " a=" + num(a) : ""));
  };
  dev->end_group = [](gf_context* ctx, gf_device* dev) { put(ctx, dev, "end_group"); };
  // Writes area before view, then the steps in x and y. The return value is 0 for every id.
  dev->begin_tile = [](gf_context* ctx, gf_device* dev, const gf_rect* area, const gf_rect* view,
                       float xs, float ys, const gf_matrix* m, int id) {
    put(ctx, dev, "begin_tile" + rect(area) + rect(view) + " step=" + num(xs) + "," + num(ys) +
                      matrix(self(dev), m) + " id=" + std::to_string(id));
    return 0;
  };
  dev->end_tile = [](gf_context* ctx, gf_device* dev) { put(ctx, dev, "end_tile"); };
  // Setting 1 and clearing 4 is written as "render_flags +1 -4".
  dev->render_flags = [](gf_context* ctx, gf_device* dev, int set, int clear) {
    put(ctx, dev, "render_flags +" + std::to_string(set) + " -" + std::to_string(clear));
  };
  dev->set_default_colorspaces = [](gf_context* ctx, gf_device* dev, gf_default_colorspaces*) {
    put(ctx, dev, "set_default_colorspaces");
  };
  // name must not be null, since it is appended as a C string.
  dev->begin_layer = [](gf_context* ctx, gf_device* dev, const char* name) {
    put(ctx, dev, std::string("begin_layer ") + name);
  };
  dev->end_layer = [](gf_context* ctx, gf_device* dev) { put(ctx, dev, "end_layer"); };
  return dev;
}

}  // namespace logging_device
