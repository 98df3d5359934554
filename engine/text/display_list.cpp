// Display lists: recording (the list device and the node writer), playback
// with culling, and the release of what the nodes hold.
#include "engine/text/display_list.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/foundation/sdk_context.h"
#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"
#include "engine/image/image.h"
#include "engine/image/shade.h"
#include "engine/text/device.h"
#include "engine/text/font.h"
#include "engine/text/path.h"
#include "engine/text/text.h"

namespace {

// A pointer takes 2 words on a 64-bit platform and 1 on a 32-bit one, so node sizes depend on the
// platform.
constexpr int kPtrWords = int(sizeof(void*) / sizeof(uint32_t));
constexpr int kClipStack = GF_LIST_CLIP_STACK;
// One word of the largest node goes to the header, and the rest can hold the name.
constexpr int kLayerNameRoom = (GF_MAX_NODE_WORDS - 1) * 4;  // bytes, NUL included

// One open clip while recording. The content starts empty and grows with each node drawn inside;
// when the clip is popped it narrows the rect stored at rect_at. For soft masks rect_at stays -1,
// so there is no rect to narrow.
struct list_clip_entry {
  int32_t rect_at;  // word index of the clip node's rect, or -1
  gf_rect content;  // bounds of what is drawn inside
};

// Word indices in place of pointers into the node array, so that growing
// the array moves nothing.
struct gf_list_device {
  // Has to stay the first member, because list_dev casts the device pointer straight to this
  // struct.
  gf_device super;
  gf_display_list* list;
  int32_t path_at;  // the path stored last, or -1; one reference held
  // This and the fields down to rect hold the state that playback will have reached at the end of
  // the list. A new node stores only what differs from them, so they must change exactly when a
  // node records the change.
  float alpha;
  gf_matrix ctm;
  // The device holds one reference of its own on the stroke state and one on the colour space,
  // apart from those the nodes hold.
  gf_stroke_state* stroke;
  gf_colorspace* colorspace;
  float color[GF_MAX_COLORS];
  gf_rect rect;
  // May grow past kClipStack; the deeper clips are counted but have no entry.
  int clip_depth;
  list_clip_entry clip_stack[kClipStack];
  // Above 0 between a tile's begin and end, where the bounds of drawn nodes are not gathered.
  int tile_depth;
};

gf_list_device* list_dev(gf_device* dev) { return reinterpret_cast<gf_list_device*>(dev); }

// Values go in and out of the word array with memcpy, which keeps the bits and avoids reading a
// word through a pointer of another type.
void put_float(uint32_t* w, float v) { std::memcpy(w, &v, sizeof v); }
float get_float(const uint32_t* w) {
  float v;
  std::memcpy(&v, w, sizeof v);
  return v;
}
// A pointer may start at an odd word and so lack its natural alignment; memcpy does not mind.
void put_ptr(uint32_t* w, const void* p) { std::memcpy(w, &p, sizeof p); }
template <class T>
T* get_ptr(const uint32_t* w) {
  T* p;
  std::memcpy(&p, w, sizeof p);
  return p;
}
void put_rect(uint32_t* w, const gf_rect& r) {
  put_float(w, r.x0);
  put_float(w + 1, r.y0);
  put_float(w + 2, r.x1);
  put_float(w + 3, r.y1);
}
gf_rect get_rect(const uint32_t* w) {
  return {get_float(w), get_float(w + 1), get_float(w + 2), get_float(w + 3)};
}

// An exact comparison: a rect that differs in the last bit is stored again, and one holding a NaN
// counts as different from itself.
bool rect_differs(const gf_rect& a, const gf_rect& b) {
  return a.x0 != b.x0 || a.y0 != b.y0 || a.x1 != b.x1 || a.y1 != b.y1;
}

// Gives 0 without a space, and keeps the count within the fixed colour arrays of the recorder and
// of playback.
int cs_count(const gf_colorspace* cs) { return cs ? std::clamp(int(cs->n), 0, int(GF_MAX_COLORS)) : 0; }

// Images are key storables whose header comes first (the store keys tiles
// and decoded images by them).
gf_key_storable* image_storable(gf_image* image) {
  return reinterpret_cast<gf_key_storable*>(image);
}

// Measures a path stored in a node, in whole words. A flat path has its header, then its
// coordinates as floats, then one byte per command; 18 bytes make (18 + 3) / 4 = 5 words. The
// result must equal the room the recorder gave the path, since read_node steps over it to find the
// private data.
int path_words(const gf_path* path) {
  size_t bytes;
  if (path->packed == GF_PATH_PACKED_FLAT) {
    auto* head = reinterpret_cast<const gf_packed_path*>(path);
    bytes = sizeof(gf_packed_path) + sizeof(float) * head->coord_len + head->cmd_len;
  } else {
    bytes = GF_PACKED_OPEN_PATH_SIZE;
  }
  return int((bytes + 3) / 4);
}

// One node's parts as they lie in the array. n is the component count of the
// colour space in force; it follows the node's colour-space code.
struct node_view {
  // The size counts words, header included. The pointers below are null for parts the node lacks
  // and point into the node array, so they hold only until it grows.
  int cmd, size, flags;
  const uint32_t* rect;
  int cs_code;
  gf_colorspace* cs;  // code 7 only
  const uint32_t* color;
  int alpha_code;
  float alpha;
  const uint32_t* ad;
  const uint32_t* bc;
  const uint32_t* ef;
  gf_stroke_state* stroke;
  gf_path* path;
  // Points just behind the last part, even when the node has no private data; the command tells
  // what lies there.
  const uint32_t* priv;
};

// Splits a node into its parts in the order gf_append_display_node lays them down: rect, colour
// space, colour, alpha, three matrix pairs, stroke, path, private data. The header bits tell which
// are there, and as each shifts those behind it, the two functions must change together. Nodes
// must be read from the start of the list, because n carries over from one to the next.
node_view read_node(const uint32_t* nodes, int at, int* n) {
  node_view v{};
  const uint32_t h = nodes[at];
  const uint32_t* p = nodes + at + 1;
  v.cmd = int(h & GF_NODE_CMD_MASK);
  v.size = int((h >> GF_NODE_SIZE_SHIFT) & GF_NODE_SIZE_MASK);
  v.flags = int(h >> GF_NODE_FLAGS_SHIFT);
  if (h & GF_NODE_RECT) {
    v.rect = p;
    p += 4;
  }
  v.cs_code = int((h >> GF_NODE_CS_SHIFT) & 7);
  // The count is left alone when the space is unchanged. A node that stores only new values after
  // an RGB node thus reads 3 words, as *n is still 3.
  switch (v.cs_code) {
    case GF_NODE_CS_GRAY_0:
    case GF_NODE_CS_GRAY_1: *n = 1; break;
    case GF_NODE_CS_RGB_0:
    case GF_NODE_CS_RGB_1: *n = 3; break;
    case GF_NODE_CS_CMYK_0:
    case GF_NODE_CS_CMYK_1: *n = 4; break;
    case GF_NODE_CS_OTHER:
      v.cs = get_ptr<gf_colorspace>(p);
      p += kPtrWords;
      *n = cs_count(v.cs);
      break;
    default: break;
  }
  if (h & GF_NODE_COLOR) {
    v.color = p;
    p += *n;
  }
  v.alpha_code = int((h >> GF_NODE_ALPHA_SHIFT) & 3);
  if (v.alpha_code == GF_NODE_ALPHA_OTHER) v.alpha = get_float(p++);
  if (h & GF_NODE_AD) {
    v.ad = p;
    p += 2;
  }
  if (h & GF_NODE_BC) {
    v.bc = p;
    p += 2;
  }
  if (h & GF_NODE_EF) {
    v.ef = p;
    p += 2;
  }
  if (h & GF_NODE_STROKE) {
    v.stroke = get_ptr<gf_stroke_state>(p);
    p += kPtrWords;
  }
  if (h & GF_NODE_PATH) {
    // Paths start at an even word index counted from the start of the array, not of the node: a
    // path due at index 17 lies at 18. The recorder rounds the same way.
    if ((p - nodes) & 1) p++;  // the alignment word
    v.path = reinterpret_cast<gf_path*>(const_cast<uint32_t*>(p));
    p += path_words(v.path);
  }
  v.priv = p;
  return v;
}

// The standard spaces and colours that a colour-space code stands for.
gf_colorspace* code_colorspace(gf_context* ctx, int code, float* color) {
  static const float ones[4] = {1, 1, 1, 1};
  // All components are cleared first, so none of an earlier, wider colour is left behind.
  std::fill(color, color + GF_MAX_COLORS, 0.0f);
  switch (code) {
    case GF_NODE_CS_GRAY_0: return gf_device_gray(ctx);
    case GF_NODE_CS_GRAY_1: color[0] = 1; return gf_device_gray(ctx);
    case GF_NODE_CS_RGB_0: return gf_device_rgb(ctx);
    case GF_NODE_CS_RGB_1: std::copy(ones, ones + 3, color); return gf_device_rgb(ctx);
    case GF_NODE_CS_CMYK_0: return gf_device_cmyk(ctx);
    // For CMYK the second code means black ink alone, 0 0 0 1, and not all ones as for RGB.
    case GF_NODE_CS_CMYK_1: color[3] = 1; return gf_device_cmyk(ctx);
    default: return nullptr;
  }
}

// Masks and groups are left out; callers treat them apart, since a mask starts to clip only at its
// end.
bool is_clip_push(int cmd) {
  return cmd == GF_CMD_CLIP_PATH || cmd == GF_CMD_CLIP_STROKE_PATH || cmd == GF_CMD_CLIP_TEXT ||
         cmd == GF_CMD_CLIP_STROKE_TEXT || cmd == GF_CMD_CLIP_IMAGE_MASK;
}

// The colour part of a node: the code and whether the values are stored.
struct color_choice {
  // The defaults describe a node that changes neither the space nor the colour.
  int code = GF_NODE_CS_UNCHANGED;
  bool store = false;
};

// True for a count of 0, so a space without components stores no values.
bool all_equal(const float* v, int n, float x) {
  for (int i = 0; i < n; i++)
    if (v[i] != x) return false;
  return true;
}
bool same_values(const float* a, const float* b, int n) {
  for (int i = 0; i < n; i++)
    if (a[i] != b[i]) return false;
  return true;
}

// Picks the smallest record that takes playback from the device's present colour to the given one.
// A code sets the space together with a preset colour, and stored values then overwrite the
// preset. From RGB to gray 0.5, for example, it picks the second gray code and stores the one
// value 0.5.
color_choice choose_color(gf_context* ctx, const gf_list_device* dev, gf_colorspace* cs,
                          const float* color, int n) {
  color_choice c;
  gf_colorspace* gray = gf_device_gray(ctx);
  gf_colorspace* rgb = gf_device_rgb(ctx);
  gf_colorspace* cmyk = gf_device_cmyk(ctx);
  // Spaces are compared by address, so an equal space held in another object counts as a change.
  if (cs != dev->colorspace) {
    if (cs == gray) {
      c.code = color[0] == 0 ? GF_NODE_CS_GRAY_0 : GF_NODE_CS_GRAY_1;
      c.store = c.code == GF_NODE_CS_GRAY_1 && color[0] != 1;
    } else if (cs == rgb) {
      c.code = all_equal(color, 3, 0) ? GF_NODE_CS_RGB_0 : GF_NODE_CS_RGB_1;
      c.store = c.code == GF_NODE_CS_RGB_1 && !all_equal(color, 3, 1);
    } else if (cs == cmyk) {
      if (!all_equal(color, 3, 0)) {
        // With values stored the preset is overwritten, so the code serves only to name the space;
        // either CMYK code would do.
        c.code = GF_NODE_CS_CMYK_0;
        c.store = true;
      } else if (color[3] == 0) {
        c.code = GF_NODE_CS_CMYK_0;
      } else {
        c.code = GF_NODE_CS_CMYK_1;
        c.store = color[3] != 1;
      }
    } else {
      // Another space goes into the node as a pointer, and its code resets the colour to zeros.
      // Values are stored only when some component is not 0.
      c.code = GF_NODE_CS_OTHER;
      c.store = !all_equal(color, n, 0);
    }
    return c;
  }
  // The same space: the shortest form of the change, if any.
  if (cs == gray || cs == rgb || cs == cmyk) {
    const int k = cs == gray ? 1 : cs == rgb ? 3 : 4;
    // Same space and same colour: the node says nothing about either.
    if (same_values(color, dev->color, k)) return c;
    if (all_equal(color, k, 0)) {
      c.code = cs == gray ? GF_NODE_CS_GRAY_0 : cs == rgb ? GF_NODE_CS_RGB_0 : GF_NODE_CS_CMYK_0;
    } else if (cs == cmyk ? all_equal(color, 3, 0) && color[3] == 1 : all_equal(color, k, 1)) {
      c.code = cs == gray ? GF_NODE_CS_GRAY_1 : cs == rgb ? GF_NODE_CS_RGB_1 : GF_NODE_CS_CMYK_1;
    } else {
      // The space code stays unchanged and only the values go in: from RGB 1 0 0 to 0 0 1 costs 3
      // words.
      c.store = true;
    }
    return c;
  }
  // This space has no preset code, so zeros are written by naming the space again, which clears
  // the colour on playback.
  if (all_equal(color, n, 0))
    c.code = GF_NODE_CS_OTHER;
  else
    c.store = !same_values(color, dev->color, n);
  return c;
}

// Makes room for size more words, at least doubling the array so that repeated appends stay cheap.
// A full list of 256 words that needs 20 more grows to 512. Pointers into the old array are
// invalid afterwards.
void grow_list(gf_context* ctx, gf_display_list* list, int size) {
  const int64_t need = int64_t(list->len) + size;
  if (need <= list->max) return;
  int64_t room = std::max<int64_t>(int64_t(list->max) * 2, 256);
  if (room < need) room = need;
  // Lengths and word indices are 32-bit, so a larger array could not be addressed. The sums above
  // are 64-bit and cannot wrap before this check.
  if (room > INT_MAX)
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M178:配列領域拡張オーバーフロー(%zu x %zu)",
             size_t(room), sizeof(uint32_t));
  list->nodes = gf_realloc_array_of<uint32_t>(ctx, list->nodes, size_t(room));
  list->max = int32_t(room);
}

// Slots of the list device.

gf_rect unit_square_rect(const gf_matrix* ctm) {
  gf_rect r = {0, 0, 1, 1};
  return *gf_transform_rect(&r, ctm);
}

gf_rect scissored(gf_rect r, const gf_rect* scissor) {
  if (scissor) gf_intersect_rect(&r, scissor);
  return r;
}

// For nodes without any drawing state. A pop of a clip can still gain a rect, which
// gf_append_display_node works out itself.
void append_plain(gf_context* ctx, gf_device* dev, int cmd, int flags = 0) {
  gf_append_display_node(ctx, dev, cmd, flags, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, 0);
}

// Appends a node whose private data is a pointer to an object the node keeps;
// the reference taken is released again when appending fails.
template <class T, class Keep, class Drop>
void append_with_object(gf_context* ctx, gf_device* dev, int cmd, int flags, const gf_rect* rect,
                        const float* color, gf_colorspace* cs, const float* alpha,
                        const gf_matrix* ctm, const gf_stroke_state* stroke, T* object,
                        Keep keep, Drop drop) {
  // The reference is taken first, so a finished node has its own from the start.
  // gf_drop_display_list_imp releases it by command; a new command that holds an object needs a
  // case there.
  keep(object);
  try {
    gf_try_scope guard(ctx);
    // The address of the local pointer is passed, so the node receives the pointer and not the
    // object's bytes.
    gf_append_display_node(ctx, dev, cmd, flags, rect, nullptr, color, cs, alpha, ctm, stroke,
                           &object, int(sizeof object));
  } catch (const gf_error&) {
    drop(object);
    gf_rethrow(ctx);
  }
}

void append_text(gf_context* ctx, gf_device* dev, int cmd, int flags, const gf_rect* rect,
                 const float* color, gf_colorspace* cs, const float* alpha, const gf_matrix* ctm,
                 const gf_stroke_state* stroke, const gf_text* text) {
  append_with_object(
      ctx, dev, cmd, flags, rect, color, cs, alpha, ctm, stroke, text,
      [&](const gf_text* t) { gf_keep_text(ctx, const_cast<gf_text*>(t)); },
      [&](const gf_text* t) { gf_drop_text(ctx, t); });
}

void append_image(gf_context* ctx, gf_device* dev, int cmd, int flags, const gf_rect* rect,
                  const float* color, gf_colorspace* cs, const float* alpha, const gf_matrix* ctm,
                  gf_image* image) {
  append_with_object(
      ctx, dev, cmd, flags, rect, color, cs, alpha, ctm, nullptr, image,
      [&](gf_image* i) { gf_keep_key_storable(ctx, image_storable(i)); },
      [&](gf_image* i) { gf_drop_key_storable(ctx, image_storable(i)); });
}

void list_fill_path(gf_context* ctx, gf_device* dev, const gf_path* path, int even_odd,
                    const gf_matrix* ctm, gf_colorspace* cs, const float* color, float alpha,
                    const gf_color_params* cp) {
  // The bounds are taken at recording time under the node's matrix. Playback only transforms this
  // box and can skip the node without looking at the path.
  gf_rect r;
  gf_bound_path(ctx, path, nullptr, ctm, &r);
  // Bit 0 of the flags is the fill rule; the packed colour parameters use bits 1 to 5, so the two
  // can be joined.
  gf_append_display_node(ctx, dev, GF_CMD_FILL_PATH, (even_odd ? 1 : 0) | gf_pack_color_params(cp),
                         &r, path, color, cs, &alpha, ctm, nullptr, nullptr, 0);
}

void list_stroke_path(gf_context* ctx, gf_device* dev, const gf_path* path,
                      const gf_stroke_state* stroke, const gf_matrix* ctm, gf_colorspace* cs,
                      const float* color, float alpha, const gf_color_params* cp) {
  gf_rect r;
  gf_bound_path(ctx, path, stroke, ctm, &r);
  gf_append_display_node(ctx, dev, GF_CMD_STROKE_PATH, gf_pack_color_params(cp), &r, path, color,
                         cs, &alpha, ctm, stroke, nullptr, 0);
}

void list_clip_path(gf_context* ctx, gf_device* dev, const gf_path* path, int even_odd,
                    const gf_matrix* ctm, const gf_rect* scissor) {
  gf_rect r;
  // The stored box is the clip's bounds cut by the scissor. It may shrink further when the clip is
  // popped.
  r = scissored(*gf_bound_path(ctx, path, nullptr, ctm, &r), scissor);
  gf_append_display_node(ctx, dev, GF_CMD_CLIP_PATH, even_odd ? 1 : 0, &r, path, nullptr, nullptr,
                         nullptr, ctm, nullptr, nullptr, 0);
}

void list_clip_stroke_path(gf_context* ctx, gf_device* dev, const gf_path* path,
                           const gf_stroke_state* stroke, const gf_matrix* ctm,
                           const gf_rect* scissor) {
  gf_rect r;
  r = scissored(*gf_bound_path(ctx, path, stroke, ctm, &r), scissor);
  gf_append_display_node(ctx, dev, GF_CMD_CLIP_STROKE_PATH, 0, &r, path, nullptr, nullptr,
                         nullptr, ctm, stroke, nullptr, 0);
}

void list_fill_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm,
                    gf_colorspace* cs, const float* color, float alpha,
                    const gf_color_params* cp) {
  gf_rect r;
  gf_bound_text(ctx, text, nullptr, ctm, &r);
  append_text(ctx, dev, GF_CMD_FILL_TEXT, gf_pack_color_params(cp), &r, color, cs, &alpha, ctm,
              nullptr, text);
}

void list_stroke_text(gf_context* ctx, gf_device* dev, const gf_text* text,
                      const gf_stroke_state* stroke, const gf_matrix* ctm, gf_colorspace* cs,
                      const float* color, float alpha, const gf_color_params* cp) {
  gf_rect r;
  gf_bound_text(ctx, text, stroke, ctm, &r);
  append_text(ctx, dev, GF_CMD_STROKE_TEXT, gf_pack_color_params(cp), &r, color, cs, &alpha, ctm,
              stroke, text);
}

void list_clip_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm,
                    const gf_rect* scissor) {
  gf_rect r;
  r = scissored(*gf_bound_text(ctx, text, nullptr, ctm, &r), scissor);
  append_text(ctx, dev, GF_CMD_CLIP_TEXT, 0, &r, nullptr, nullptr, nullptr, ctm, nullptr, text);
}

void list_clip_stroke_text(gf_context* ctx, gf_device* dev, const gf_text* text,
                           const gf_stroke_state* stroke, const gf_matrix* ctm,
                           const gf_rect* scissor) {
  gf_rect r;
  r = scissored(*gf_bound_text(ctx, text, stroke, ctm, &r), scissor);
  append_text(ctx, dev, GF_CMD_CLIP_STROKE_TEXT, 0, &r, nullptr, nullptr, nullptr, ctm, stroke,
              text);
}

void list_ignore_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm) {
  gf_rect r;
  gf_bound_text(ctx, text, nullptr, ctm, &r);
  append_text(ctx, dev, GF_CMD_IGNORE_TEXT, 0, &r, nullptr, nullptr, nullptr, ctm, nullptr, text);
}

void list_fill_shade(gf_context* ctx, gf_device* dev, gf_shade* shade, const gf_matrix* ctm,
                     float alpha, const gf_color_params* cp) {
  // Bounded, a shading outside a band is culled like any other node.
  gf_rect r = gf_bound_shade(ctx, shade, ctm);
  append_with_object(
      ctx, dev, GF_CMD_FILL_SHADE, gf_pack_color_params(cp), &r, nullptr, nullptr, &alpha, ctm,
      nullptr, shade, [&](gf_shade* s) { gf_keep_shade(ctx, s); },
      [&](gf_shade* s) { gf_drop_shade(ctx, s); });
}

void list_fill_image(gf_context* ctx, gf_device* dev, gf_image* image, const gf_matrix* ctm,
                     float alpha, const gf_color_params* cp) {
  // Without looking at the pixels, the box comes from the unit square that an image fills.
  gf_rect r = unit_square_rect(ctm);
  append_image(ctx, dev, GF_CMD_FILL_IMAGE, gf_pack_color_params(cp), &r, nullptr, nullptr,
               &alpha, ctm, image);
}

void list_fill_image_mask(gf_context* ctx, gf_device* dev, gf_image* image, const gf_matrix* ctm,
                          gf_colorspace* cs, const float* color, float alpha,
                          const gf_color_params* cp) {
  gf_rect r = unit_square_rect(ctm);
  append_image(ctx, dev, GF_CMD_FILL_IMAGE_MASK, gf_pack_color_params(cp), &r, color, cs, &alpha,
               ctm, image);
}

void list_clip_image_mask(gf_context* ctx, gf_device* dev, gf_image* image, const gf_matrix* ctm,
                          const gf_rect* scissor) {
  gf_rect r = scissored(unit_square_rect(ctm), scissor);
  append_image(ctx, dev, GF_CMD_CLIP_IMAGE_MASK, 0, &r, nullptr, nullptr, nullptr, ctm, image);
}

void list_pop_clip(gf_context* ctx, gf_device* dev) { append_plain(ctx, dev, GF_CMD_POP_CLIP); }

// The backdrop travels as the node's colour, so it also becomes the colour in force for the nodes
// that follow, in the recorder and in playback alike.
void list_begin_mask(gf_context* ctx, gf_device* dev, const gf_rect* area, int luminosity,
                     gf_colorspace* cs, const float* backdrop, const gf_color_params* cp) {
  static const float zeros[GF_MAX_COLORS] = {};
  // A space without a backdrop gets zeros, so that the colour part is written in full.
  if (cs && !backdrop) backdrop = zeros;
  gf_append_display_node(ctx, dev, GF_CMD_BEGIN_MASK,
                         (luminosity ? 1 : 0) | gf_pack_color_params(cp), area, nullptr, backdrop,
                         cs, nullptr, nullptr, nullptr, nullptr, 0);
}

void list_end_mask(gf_context* ctx, gf_device* dev) { append_plain(ctx, dev, GF_CMD_END_MASK); }

void list_begin_group(gf_context* ctx, gf_device* dev, const gf_rect* area, gf_colorspace* cs,
                      int isolated, int knockout, int blendmode, float alpha) {
  // Bit 0 is isolated, bit 1 knockout and bits 2 to 5 the blend mode. An isolated group with mode
  // 3 gives 1 + 12 = 13, from which run_node takes 13 & 1 = 1 and (13 >> 2) & 15 = 3.
  const int flags = (isolated ? 1 : 0) | (knockout ? 2 : 0) | ((blendmode & 15) << 2);
  append_with_object(
      ctx, dev, GF_CMD_BEGIN_GROUP, flags, area, nullptr, nullptr, &alpha, nullptr, nullptr, cs,
      [&](gf_colorspace* c) { gf_keep_colorspace(ctx, c); },
      [&](gf_colorspace* c) { gf_drop_colorspace(ctx, c); });
}

void list_end_group(gf_context* ctx, gf_device* dev) { append_plain(ctx, dev, GF_CMD_END_GROUP); }

int list_begin_tile(gf_context* ctx, gf_device* dev, const gf_rect* area, const gf_rect* view,
                    float xstep, float ystep, const gf_matrix* ctm, int id) {
  // Word 0 is xstep, 1 is ystep, 2 to 5 are the view and 6 is the id. run_node reads the same
  // places.
  uint32_t data[GF_TILE_DATA_SIZE / 4];
  put_float(data, xstep);
  put_float(data + 1, ystep);
  put_rect(data + 2, *view);
  std::memcpy(data + 6, &id, sizeof id);
  gf_append_display_node(ctx, dev, GF_CMD_BEGIN_TILE, 0, area, nullptr, nullptr, nullptr, nullptr,
                         ctm, nullptr, data, GF_TILE_DATA_SIZE);
  // 0 tells the caller that the cell is not held, so its contents are drawn and end up in the
  // list.
  return 0;
}

void list_end_tile(gf_context* ctx, gf_device* dev) { append_plain(ctx, dev, GF_CMD_END_TILE); }

void list_render_flags(gf_context* ctx, gf_device* dev, int set, int clear) {
  // Only setting or clearing 0x1000 by itself is recorded, as flag 1 or 0; other combinations
  // leave no node.
  if (set == 0x1000 && clear == 0)
    append_plain(ctx, dev, GF_CMD_RENDER_FLAGS, 1);
  else if (set == 0 && clear == 0x1000)
    append_plain(ctx, dev, GF_CMD_RENDER_FLAGS, 0);
}

void list_set_default_colorspaces(gf_context* ctx, gf_device* dev, gf_default_colorspaces* d) {
  // The node stores this pointer, and with it the reference, until the list is freed.
  gf_default_colorspaces* kept = gf_keep_default_colorspaces(ctx, d);
  gf_append_display_node(ctx, dev, GF_CMD_SET_DEFAULT_COLORSPACES, 0, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, &kept, int(sizeof kept));
}

// A name too long for one node is cut at a character boundary, so that the
// node's size field stays exact and the name stays valid UTF-8.
void list_begin_layer(gf_context* ctx, gf_device* dev, const char* name) {
  if (!name) name = "";
  size_t len = std::strlen(name);
  if (len + 1 > size_t(kLayerNameRoom)) {
    // One byte is left for the NUL. When the cut falls inside a character, the loop goes back to
    // its first byte and the character is dropped whole.
    len = kLayerNameRoom - 1;
    while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80) len--;
  }
  char buf[kLayerNameRoom];
  std::memcpy(buf, name, len);
  buf[len] = 0;
  // The NUL is stored too, because playback hands the name to the device as a C string straight
  // from the node.
  gf_append_display_node(ctx, dev, GF_CMD_BEGIN_LAYER, 0, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, buf, int(len + 1));
}

void list_end_layer(gf_context* ctx, gf_device* dev) { append_plain(ctx, dev, GF_CMD_END_LAYER); }

// Releases what the recorder holds for itself; the references in the nodes belong to the list. The
// device takes no reference on the list, yet reads its node array here, so the list must outlive
// the device.
void list_drop(gf_context* ctx, gf_device* dev_) {
  gf_list_device* dev = list_dev(dev_);
  gf_drop_colorspace(ctx, dev->colorspace);
  gf_drop_stroke_state(ctx, dev->stroke);
  if (dev->path_at >= 0)
    gf_drop_path(ctx, reinterpret_cast<gf_path*>(dev->list->nodes + dev->path_at));
  dev->colorspace = nullptr;
  dev->stroke = nullptr;
  dev->path_at = -1;
}

}  // namespace

// Packs the parameters into bits 1 to 5: opm at 1, op at 2, bp at 3, ri at 4 and 5. Bit 0 stays
// free for the command's own use. With ri 1, bp 1, op 0 and opm 1 the result is 16 + 8 + 2 = 26.
// No parameters give 0, the same as all fields 0.
int gf_pack_color_params(const gf_color_params* cp) {
  if (!cp) return 0;
  return ((((cp->ri & 3) * 2 | (cp->bp & 1)) * 2 | (cp->op & 1)) * 2 | (cp->opm & 1)) * 2;
}

// The reverse of gf_pack_color_params; bit 0 is ignored, as it belongs to the command.
gf_color_params gf_unpack_color_params(int flags) {
  gf_color_params cp;
  cp.ri = uint8_t((flags >> 4) & 3);
  cp.bp = uint8_t((flags >> 3) & 1);
  cp.op = uint8_t((flags >> 2) & 1);
  cp.opm = uint8_t((flags >> 1) & 1);
  return cp;
}

gf_display_list* gf_new_display_list(gf_context* ctx, const gf_rect* mediabox) {
  auto* list = gf_malloc_struct<gf_display_list>(ctx);
  list->storable.refs = 1;
  // When the last reference goes, this function frees the nodes along with the list.
  list->storable.drop = gf_drop_display_list_imp;
  list->mediabox = mediabox ? *mediabox : gf_empty_rect;
  return list;
}

gf_display_list* gf_keep_display_list(gf_context* ctx, gf_display_list* list) {
  return static_cast<gf_display_list*>(gf_keep_storable(ctx, list ? &list->storable : nullptr));
}

// With a store in the context, the release runs between the start and end of a deferred reap,
// since one list may let go of many key storables at once.
void gf_drop_display_list(gf_context* ctx, gf_display_list* list) {
  if (!list) return;
  if (ctx->store) gf_defer_reap_start(ctx);
  gf_drop_storable(ctx, &list->storable);
  if (ctx->store) gf_defer_reap_end(ctx);
}

// Walks the nodes as playback does and gives back each reference the recorder put there. The cases
// must match the private data each command stores.
void gf_drop_display_list_imp(gf_context* ctx, gf_storable* storable) {
  auto* list = reinterpret_cast<gf_display_list*>(storable);
  // The count starts at 1 for the gray space in which every list begins; a wrong start would
  // misplace all parts behind the first colour.
  int n = 1;
  for (int at = 0; at < list->len;) {
    const node_view v = read_node(list->nodes, at, &n);
    // A size of 0 would keep the walk on the same node without end.
    if (v.size <= 0) break;
    // Only this code stores a pointer with a reference; the standard spaces are named by code
    // alone.
    if (v.cs_code == GF_NODE_CS_OTHER) gf_drop_colorspace(ctx, v.cs);
    if (v.stroke) gf_drop_stroke_state(ctx, v.stroke);
    // The path's record lies inside the node array, which is freed only after the walk.
    if (v.path) gf_drop_path(ctx, v.path);
    switch (v.cmd) {
      case GF_CMD_FILL_TEXT:
      case GF_CMD_STROKE_TEXT:
      case GF_CMD_CLIP_TEXT:
      case GF_CMD_CLIP_STROKE_TEXT:
      case GF_CMD_IGNORE_TEXT: gf_drop_text(ctx, get_ptr<gf_text>(v.priv)); break;
      case GF_CMD_FILL_SHADE: gf_drop_shade(ctx, get_ptr<gf_shade>(v.priv)); break;
      case GF_CMD_FILL_IMAGE:
      case GF_CMD_FILL_IMAGE_MASK:
      case GF_CMD_CLIP_IMAGE_MASK:
        gf_drop_key_storable(ctx, image_storable(get_ptr<gf_image>(v.priv)));
        break;
      case GF_CMD_BEGIN_GROUP: gf_drop_colorspace(ctx, get_ptr<gf_colorspace>(v.priv)); break;
      case GF_CMD_SET_DEFAULT_COLORSPACES:
        gf_drop_default_colorspaces(ctx, get_ptr<gf_default_colorspaces>(v.priv));
        break;
      default: break;
    }
    at += v.size;
  }
  gf_free(ctx, list->nodes);
  gf_free(ctx, list);
}

// Makes a device that turns each call into a node at the end of the list. It has no close slot, so
// it can be dropped unclosed without a warning. The caller must keep the list alive as long as the
// device.
gf_device* gf_new_list_device(gf_context* ctx, gf_display_list* list) {
  gf_list_device* dev = gf_new_derived_device<gf_list_device>(ctx);
  gf_device& d = dev->super;
  d.fill_path = list_fill_path;
  d.stroke_path = list_stroke_path;
  d.clip_path = list_clip_path;
  d.clip_stroke_path = list_clip_stroke_path;
  d.fill_text = list_fill_text;
  d.stroke_text = list_stroke_text;
  d.clip_text = list_clip_text;
  d.clip_stroke_text = list_clip_stroke_text;
  d.ignore_text = list_ignore_text;
  d.fill_shade = list_fill_shade;
  d.fill_image = list_fill_image;
  d.fill_image_mask = list_fill_image_mask;
  d.clip_image_mask = list_clip_image_mask;
  d.pop_clip = list_pop_clip;
  d.begin_mask = list_begin_mask;
  d.end_mask = list_end_mask;
  d.begin_group = list_begin_group;
  d.end_group = list_end_group;
  d.begin_tile = list_begin_tile;
  d.end_tile = list_end_tile;
  d.render_flags = list_render_flags;
  d.set_default_colorspaces = list_set_default_colorspaces;
  d.begin_layer = list_begin_layer;
  d.end_layer = list_end_layer;
  d.drop_device = list_drop;
  dev->list = list;
  // Index 0 would be a valid place, so no path has to be marked with -1; the zeroed record does
  // not do that.
  dev->path_at = -1;
  // Alpha 1, the identity matrix and black in device gray are also what replay_state starts with.
  // Both must agree, because the first nodes leave out whatever equals them.
  dev->alpha = 1;
  dev->ctm = gf_identity;
  dev->colorspace = gf_keep_colorspace(ctx, gf_device_gray(ctx));
  return &dev->super;
}

// Writes one call as the difference from the state the device remembers. It measures the node
// first, then makes room, and only then writes the parts and updates that state. The list's length
// moves last, so a node that fails halfway is not part of the list and its words are used again by
// the next one.
void gf_append_display_node(gf_context* ctx, gf_device* dev_, int cmd, int flags,
                            const gf_rect* rect, const gf_path* path, const float* color,
                            gf_colorspace* colorspace, const float* alpha, const gf_matrix* ctm,
                            const gf_stroke_state* stroke, const void* private_data,
                            int private_len) {
  gf_list_device* dev = list_dev(dev_);
  gf_display_list* list = dev->list;

  // 1. Clip bookkeeping: what each open clip gathers, and how a pop narrows
  // the clip node it closes.
  gf_rect own_rect;
  // The index of a clip entry that still waits for the place of its rect, or -1.
  int push_entry = -1;
  // Adds a box to the innermost open clip. Inside a tile it does nothing, as a cell is drawn many
  // times and its box does not tell where; nor does it for clips too deep to have an entry.
  auto gather = [&](const gf_rect* r) {
    if (r && dev->clip_depth >= 1 && dev->clip_depth <= kClipStack && dev->tile_depth == 0)
      gf_union_rect(&dev->clip_stack[dev->clip_depth - 1].content, r);
  };
  // A soft mask starts to clip at its end and is closed by a pop like any clip, so it gets an
  // entry here, but no rect to narrow.
  if (is_clip_push(cmd) || cmd == GF_CMD_END_MASK) {
    if (dev->clip_depth < kClipStack) {
      dev->clip_stack[dev->clip_depth] = {-1, gf_empty_rect};
      if (cmd != GF_CMD_END_MASK) push_entry = dev->clip_depth;
    }
    dev->clip_depth++;
  } else if (cmd == GF_CMD_POP_CLIP) {
    // A clip without an entry has unknown contents. The infinite rect is passed on to the clip
    // around it, which then is not narrowed either.
    if (dev->clip_depth > kClipStack) {
      dev->clip_depth--;
      own_rect = gf_infinite_rect;
      rect = &own_rect;
    } else if (dev->clip_depth <= 0) {
      // A pop with no clip open gets no rect.
      rect = nullptr;
    } else {
      const list_clip_entry& e = dev->clip_stack[--dev->clip_depth];
      if (dev->tile_depth > 0) {
        // Inside a tile the contents were not gathered, so the clip keeps its rect and the pop
        // claims no limit.
        own_rect = gf_infinite_rect;
      } else if (e.rect_at >= 0) {
        own_rect = get_rect(list->nodes + e.rect_at);
        gf_intersect_rect(&own_rect, &e.content);
        // Goes back to the clip's own node and shrinks its rect. A clip of 0,0 to 600,800 holding
        // one fill of 100,100 to 200,200 ends up with the fill's box, so playback elsewhere skips
        // the whole clip. A node inside that left out its rect for being equal to the clip's was
        // gathered as well, and in that case the clip's rect does not shrink.
        put_rect(list->nodes + e.rect_at, own_rect);
      } else {
        own_rect = e.content;
      }
      rect = &own_rect;
    }
    // The depth is already lowered, so the box goes to the enclosing clip.
    gather(rect);
  } else if (cmd == GF_CMD_BEGIN_TILE) {
    // The open clip's content becomes infinite, so that popping it later leaves its rect as
    // recorded.
    dev->tile_depth++;
    if (dev->clip_depth >= 1 && dev->clip_depth <= kClipStack)
      dev->clip_stack[dev->clip_depth - 1].content = gf_infinite_rect;
  } else if (cmd == GF_CMD_END_TILE) {
    dev->tile_depth--;
  } else if (cmd != GF_CMD_END_GROUP) {
    gather(rect);
  }

  // 2-8. Choose the parts and measure the node.
  uint32_t header = 0;
  // The header takes the first word. The positions below are offsets from the start of the node
  // and count only when their header bit is set.
  int size = 1;
  int rect_pos = 0, cs_pos = 0, color_pos = 0, alpha_pos = 0, ad_pos = 0, bc_pos = 0, ef_pos = 0,
      stroke_pos = 0, path_pos = 0, path_size = 0;

  // A clip stores its rect even when it equals the last one, because the pop may rewrite it and
  // needs a copy that belongs to this node.
  if (rect && (push_entry >= 0 || rect_differs(*rect, dev->rect))) {
    header |= GF_NODE_RECT;
    rect_pos = size;
    size += 4;
  }

  static const float zeros[GF_MAX_COLORS] = {};
  color_choice cc;
  gf_colorspace* new_cs = dev->colorspace;
  int n = 0;
  if (color || colorspace) {
    if (!color) color = zeros;
    n = cs_count(colorspace);
    cc = choose_color(ctx, dev, colorspace, color, n);
    if (cc.code != GF_NODE_CS_UNCHANGED) new_cs = colorspace;
    header |= uint32_t(cc.code) << GF_NODE_CS_SHIFT;
    if (cc.code == GF_NODE_CS_OTHER) {
      cs_pos = size;
      size += kPtrWords;
    }
    if (cc.store) {
      header |= GF_NODE_COLOR;
      color_pos = size;
      size += n;
    }
  }

  int alpha_code = GF_NODE_ALPHA_UNCHANGED;
  // Written as a negated equality so that a NaN counts as a change; it then takes the stored form
  // below.
  if (alpha && !(*alpha == dev->alpha)) {
    // Values of 1 and above or 0 and below need only the code. Going from 1 to 0.5 costs one extra
    // word, and going back to 1 costs none.
    alpha_code = *alpha >= 1 ? GF_NODE_ALPHA_1 : *alpha <= 0 ? GF_NODE_ALPHA_0 : GF_NODE_ALPHA_OTHER;
    header |= uint32_t(alpha_code) << GF_NODE_ALPHA_SHIFT;
    if (alpha_code == GF_NODE_ALPHA_OTHER) alpha_pos = size++;
  }

  // The matrix is compared in three pairs, so a mere move stores 2 words for e and f, and scale
  // and rotation stay as they were.
  if (ctm) {
    if (ctm->a != dev->ctm.a || ctm->d != dev->ctm.d) {
      header |= GF_NODE_AD;
      ad_pos = size;
      size += 2;
    }
    if (ctm->b != dev->ctm.b || ctm->c != dev->ctm.c) {
      header |= GF_NODE_BC;
      bc_pos = size;
      size += 2;
    }
    if (ctm->e != dev->ctm.e || ctm->f != dev->ctm.f) {
      header |= GF_NODE_EF;
      ef_pos = size;
      size += 2;
    }
  }

  // Comparing addresses is enough: the device holds a reference on the last state, so its address
  // cannot pass to another one meanwhile.
  if (stroke && stroke != dev->stroke) {
    header |= GF_NODE_STROKE;
    stroke_pos = size;
    size += kPtrWords;
  }

  const int private_words = private_len > 0 ? (private_len + 3) / 4 : 0;
  // The path is left out only when the caller hands in the very path stored last; an equal path
  // elsewhere is packed again.
  if (path && (dev->path_at < 0 || path != reinterpret_cast<gf_path*>(list->nodes + dev->path_at))) {
    const int limit = 127 - size - private_words;
    // Without a buffer this call only measures, within what the other parts leave free. The
    // writing follows once the array has grown.
    const size_t bytes = gf_pack_path(ctx, nullptr, size_t(std::max(limit, 0)), path);
    header |= GF_NODE_PATH;
    // With 10 words in the list and 5 in the node so far, the path would start at 15; one spare
    // word moves it to 16. read_node skips that word by the same rule.
    if ((list->len + size) & 1) size++;  // the alignment word
    path_pos = size;
    path_size = int((bytes + 3) / 4);
    size += path_size;
  }

  const int private_pos = size;
  size += private_words;
  // A larger size would spill out of its field in the header and mislead every walk over the list.
  if (size > GF_MAX_NODE_WORDS) gf_throw(ctx, GF_ERROR_GENERIC, "display list node too large");
  header |= uint32_t(cmd) | uint32_t(size) << GF_NODE_SIZE_SHIFT |
            uint32_t(flags & 63) << GF_NODE_FLAGS_SHIFT;

  // 9. Room.
  grow_list(ctx, list, size);

  // 10. Writing.
  uint32_t* node = list->nodes + list->len;
  // Clears the alignment word and the unused bytes of the last private word, which nothing else
  // writes.
  std::fill(node, node + size, 0u);
  gf_path* stored_path = nullptr;
  if (path_size) {
    gf_pack_path(ctx, reinterpret_cast<uint8_t*>(node + path_pos), size_t(path_size) * 4, path);
    stored_path = reinterpret_cast<gf_path*>(node + path_pos);
  }
  gf_stroke_state* stored_stroke = nullptr;
  if (header & GF_NODE_STROKE) {
    try {
      gf_try_scope guard(ctx);
      // This can fail, so it comes before any change to the remembered state; the path just packed
      // is then released again.
      stored_stroke = gf_keep_stroke_state(ctx, stroke);
    } catch (const gf_error&) {
      gf_drop_path(ctx, stored_path);
      gf_rethrow(ctx);
    }
  }

  node[0] = header;
  if (header & GF_NODE_RECT) {
    put_rect(node + rect_pos, *rect);
    dev->rect = *rect;
    // Kept as an index into the array, so it still fits after the array has moved.
    if (push_entry >= 0) dev->clip_stack[push_entry].rect_at = list->len + rect_pos;
  }
  if (stored_path) {
    // The old path is found by its index, as the array may have moved since it was stored.
    if (dev->path_at >= 0) gf_drop_path(ctx, reinterpret_cast<gf_path*>(list->nodes + dev->path_at));
    dev->path_at = list->len + path_pos;
    // A second reference, for the device; the node's own is dropped with the list.
    gf_keep_path(ctx, stored_path);
  }
  if (cc.code != GF_NODE_CS_UNCHANGED) {
    // Kept before the old one is dropped, because both can be the same space, as when a colour
    // returns to zeros.
    gf_colorspace* kept = gf_keep_colorspace(ctx, new_cs);
    gf_drop_colorspace(ctx, dev->colorspace);
    dev->colorspace = kept;
    if (cc.code == GF_NODE_CS_OTHER) {
      // A further reference that belongs to the node and is released with the list.
      put_ptr(node + cs_pos, gf_keep_colorspace(ctx, new_cs));
      std::fill(dev->color, dev->color + GF_MAX_COLORS, 0.0f);
    } else {
      // Called for the preset colour it fills in; the space it returns is already kept above.
      code_colorspace(ctx, cc.code, dev->color);
    }
  }
  if (cc.store) {
    for (int i = 0; i < n; i++) put_float(node + color_pos + i, color[i]);
    // Has to follow the code, which has just reset the remembered colour.
    std::copy(color, color + n, dev->color);
  }
  if (alpha_code != GF_NODE_ALPHA_UNCHANGED) {
    if (alpha_code == GF_NODE_ALPHA_OTHER) put_float(node + alpha_pos, *alpha);
    dev->alpha = *alpha;
  }
  if (header & GF_NODE_AD) {
    put_float(node + ad_pos, ctm->a);
    put_float(node + ad_pos + 1, ctm->d);
    dev->ctm.a = ctm->a;
    dev->ctm.d = ctm->d;
  }
  if (header & GF_NODE_BC) {
    put_float(node + bc_pos, ctm->b);
    put_float(node + bc_pos + 1, ctm->c);
    dev->ctm.b = ctm->b;
    dev->ctm.c = ctm->c;
  }
  if (header & GF_NODE_EF) {
    put_float(node + ef_pos, ctm->e);
    put_float(node + ef_pos + 1, ctm->f);
    dev->ctm.e = ctm->e;
    dev->ctm.f = ctm->f;
  }
  if (stored_stroke) {
    put_ptr(node + stroke_pos, stored_stroke);
    gf_drop_stroke_state(ctx, dev->stroke);
    // Remembers the stored state and not the caller's, since the two may differ when the state was
    // copied.
    dev->stroke = gf_keep_stroke_state(ctx, stored_stroke);
  }
  if (private_words) std::memcpy(node + private_pos, private_data, size_t(private_len));
  list->len += size;
}

// Playback.

namespace {

// Calls visit(node, component count, words read so far) for each node in
// order until it gives false.
template <class Visit>
void for_each_node(const gf_display_list* list, Visit visit) {
  // One component, for the gray space in force at the start of a list.
  int n = 1;
  const int len = list ? list->len : 0;
  for (int at = 0; at < len;) {
    const node_view v = read_node(list->nodes, at, &n);
    if (v.size <= 0) return;
    // Moved on before the visit, so the visitor gets the number of words up to and including its
    // node.
    at += v.size;
    if (!visit(v, n, at)) return;
  }
}

// The drawing state that the nodes' differences add up to, the playback side of the fields in
// gf_list_device. It holds references on its space, stroke and path, so they last until replaced
// or until playback ends, also when an error leaves it.
struct replay_state {
  gf_context* ctx;
  gf_colorspace* cs;
  float color[GF_MAX_COLORS] = {};
  float alpha = 1;
  gf_matrix ctm = gf_identity;
  gf_rect rect = gf_empty_rect;
  gf_stroke_state* stroke = nullptr;
  gf_path* path = nullptr;

  explicit replay_state(gf_context* c) : ctx(c), cs(gf_keep_colorspace(c, gf_device_gray(c))) {}
  ~replay_state() {
    gf_drop_colorspace(ctx, cs);
    gf_drop_stroke_state(ctx, stroke);
    gf_drop_path(ctx, path);
  }
  // A copy would drop the same references twice.
  replay_state(const replay_state&) = delete;
  replay_state& operator=(const replay_state&) = delete;

  // Has to run for each node in order, skipped ones included: a later node that leaves a part out
  // relies on an earlier one having set it.
  void apply(const node_view& v, int n) {
    if (v.rect) rect = get_rect(v.rect);
    if (v.cs_code != GF_NODE_CS_UNCHANGED) {
      gf_colorspace* next =
          v.cs_code == GF_NODE_CS_OTHER ? v.cs : code_colorspace(ctx, v.cs_code, color);
      if (v.cs_code == GF_NODE_CS_OTHER) std::fill(color, color + GF_MAX_COLORS, 0.0f);
      // Kept before the old space is dropped, as a node may name the same space again to clear its
      // colour.
      gf_colorspace* kept = gf_keep_colorspace(ctx, next);
      gf_drop_colorspace(ctx, cs);
      cs = kept;
    }
    // Comes after the space, so stored values replace the preset. The count n belongs to the space
    // now in force.
    if (v.color)
      for (int i = 0; i < n; i++) color[i] = get_float(v.color + i);
    if (v.alpha_code == GF_NODE_ALPHA_1) alpha = 1;
    if (v.alpha_code == GF_NODE_ALPHA_0) alpha = 0;
    if (v.alpha_code == GF_NODE_ALPHA_OTHER) alpha = v.alpha;
    if (v.ad) {
      ctm.a = get_float(v.ad);
      ctm.d = get_float(v.ad + 1);
    }
    if (v.bc) {
      ctm.b = get_float(v.bc);
      ctm.c = get_float(v.bc + 1);
    }
    if (v.ef) {
      ctm.e = get_float(v.ef);
      ctm.f = get_float(v.ef + 1);
    }
    if (v.stroke) {
      // A stored state is never static (static ones are copied when
      // recorded), so a plain reference under lock 0 keeps it; that spares
      // reading its count unlocked while other players change it.
      gf_stroke_state* kept = gf_keep(ctx, v.stroke);
      gf_drop_stroke_state(ctx, stroke);
      stroke = kept;
    }
    if (v.path) {
      // Kept first, so the path stays valid even if it is the one already held.
      gf_keep_path(ctx, v.path);
      gf_drop_path(ctx, path);
      path = v.path;
    }
  }
};

// Passes one node on to the device. Drawing nodes go straight to the slots and skip a device in
// error; clips, masks, groups and tiles go through the wrappers, which hold failures back up to
// the closing call. The scissor is the node's box after the playback matrix and also serves as the
// area of masks and groups.
void run_node(gf_context* ctx, gf_device* dev, const node_view& v, const replay_state& s,
              const gf_matrix* m, const gf_rect* scissor, int* tile_depth, int* tile_skip) {
  const gf_color_params cp = gf_unpack_color_params(v.flags);
  const bool draw = dev->error_depth == 0;
  switch (v.cmd) {
    case GF_CMD_FILL_PATH:
      if (draw && dev->fill_path)
        dev->fill_path(ctx, dev, s.path, v.flags & 1, m, s.cs, s.color, s.alpha, &cp);
      break;
    case GF_CMD_STROKE_PATH:
      if (draw && dev->stroke_path)
        dev->stroke_path(ctx, dev, s.path, s.stroke, m, s.cs, s.color, s.alpha, &cp);
      break;
    // A clip node stores nothing but the fill rule in its flags, so they can be passed whole.
    case GF_CMD_CLIP_PATH: gf_clip_path(ctx, dev, s.path, v.flags, m, scissor); break;
    case GF_CMD_CLIP_STROKE_PATH: gf_clip_stroke_path(ctx, dev, s.path, s.stroke, m, scissor); break;
    case GF_CMD_FILL_TEXT:
      if (draw && dev->fill_text)
        dev->fill_text(ctx, dev, get_ptr<gf_text>(v.priv), m, s.cs, s.color, s.alpha, &cp);
      break;
    case GF_CMD_STROKE_TEXT:
      if (draw && dev->stroke_text)
        dev->stroke_text(ctx, dev, get_ptr<gf_text>(v.priv), s.stroke, m, s.cs, s.color, s.alpha,
                         &cp);
      break;
    case GF_CMD_CLIP_TEXT: gf_clip_text(ctx, dev, get_ptr<gf_text>(v.priv), m, scissor); break;
    case GF_CMD_CLIP_STROKE_TEXT:
      gf_clip_stroke_text(ctx, dev, get_ptr<gf_text>(v.priv), s.stroke, m, scissor);
      break;
    case GF_CMD_IGNORE_TEXT:
      if (draw && dev->ignore_text) dev->ignore_text(ctx, dev, get_ptr<gf_text>(v.priv), m);
      break;
    case GF_CMD_FILL_SHADE:
      if (draw && dev->fill_shade) dev->fill_shade(ctx, dev, get_ptr<gf_shade>(v.priv), m, s.alpha, &cp);
      break;
    case GF_CMD_FILL_IMAGE:
      if (draw && dev->fill_image) dev->fill_image(ctx, dev, get_ptr<gf_image>(v.priv), m, s.alpha, &cp);
      break;
    case GF_CMD_FILL_IMAGE_MASK:
      if (draw && dev->fill_image_mask)
        dev->fill_image_mask(ctx, dev, get_ptr<gf_image>(v.priv), m, s.cs, s.color, s.alpha, &cp);
      break;
    case GF_CMD_CLIP_IMAGE_MASK: gf_clip_image_mask(ctx, dev, get_ptr<gf_image>(v.priv), m, scissor); break;
    case GF_CMD_POP_CLIP: gf_pop_clip(ctx, dev); break;
    // The backdrop is the colour in force, where list_begin_mask put it.
    case GF_CMD_BEGIN_MASK: gf_begin_mask(ctx, dev, scissor, v.flags & 1, s.cs, s.color, &cp); break;
    case GF_CMD_END_MASK: gf_end_mask(ctx, dev); break;
    case GF_CMD_BEGIN_GROUP:
      gf_begin_group(ctx, dev, scissor, get_ptr<gf_colorspace>(v.priv), v.flags & 1,
                     (v.flags >> 1) & 1, (v.flags >> 2) & 15, s.alpha);
      break;
    case GF_CMD_END_GROUP: gf_end_group(ctx, dev); break;
    case GF_CMD_BEGIN_TILE: {
      // Counted before the call, so the depth is right whether or not the device takes the tile.
      // The end does the same, since gf_end_tile may throw.
      ++*tile_depth;
      int id;
      std::memcpy(&id, v.priv + 6, sizeof id);
      const gf_rect view = get_rect(v.priv + 2);
      // The area and the view are passed as recorded, together with the full matrix. When the
      // device already holds the cell, replay skips everything up to the matching end.
      if (gf_begin_tile(ctx, dev, &s.rect, &view, get_float(v.priv), get_float(v.priv + 1), m, id))
        *tile_skip = 1;
      break;
    }
    case GF_CMD_END_TILE:
      --*tile_depth;
      gf_end_tile(ctx, dev);
      break;
    case GF_CMD_RENDER_FLAGS:
      // Render flags, default colour spaces and layers do not look at draw, so they reach the
      // device even while it skips drawing.
      if (dev->render_flags) {
        if (v.flags & 1)
          dev->render_flags(ctx, dev, 0x1000, 0);
        else
          dev->render_flags(ctx, dev, 0, 0x1000);
      }
      break;
    case GF_CMD_SET_DEFAULT_COLORSPACES:
      if (dev->set_default_colorspaces)
        dev->set_default_colorspaces(ctx, dev, get_ptr<gf_default_colorspaces>(v.priv));
      break;
    case GF_CMD_BEGIN_LAYER:
      if (dev->begin_layer) dev->begin_layer(ctx, dev, reinterpret_cast<const char*>(v.priv));
      break;
    case GF_CMD_END_LAYER:
      if (dev->end_layer) dev->end_layer(ctx, dev);
      break;
    default: break;
  }
}

// Reports 33, 66 and 100 percent of the words run, each once.
struct progress_report {
  void (*callback)(void* arg, int done, int total) = nullptr;
  void* job = nullptr;
  // The next mark to report; 101 means that nothing is left to report.
  int next = 33;

  // With 1000 words, a node ending at word 340 reports 34 and sets the mark to 66. A jump from 10
  // to 70 percent makes a single call with 70 and goes on to 100, so a mark can be passed over.
  // The product is 64-bit, as a long list times 100 would not fit an int.
  void ran(int64_t words, int64_t total) {
    if (!callback || next > 100) return;
    const int pct = total > 0 ? int(words * 100 / total) : 100;
    if (pct < next) return;
    callback(job, pct, 100);
    next = pct >= 100 ? 101 : pct >= 66 ? 100 : 66;
  }
  // Reports 100 when the last nodes were skipped, since replay calls ran only for nodes it runs.
  void finish() {
    if (callback && next <= 100) callback(job, 100, 100);
    next = 101;
  }
};

// Plays the list under the matrix top and leaves out nodes whose box misses area, which is given
// in the coordinates after top. A skipped opening node takes everything up to its closing node
// with it, so the device sees only matched pairs.
void replay(gf_context* ctx, gf_display_list* list, gf_device* dev, const gf_matrix* top,
            const gf_rect* area, progress_report* progress) {
  const gf_rect interest = area ? *area : gf_infinite_rect;
  replay_state s(ctx);
  // clipped counts the open levels whose opening node was skipped; tile_skip counts the open tiles
  // within a cell the device already holds.
  int clipped = 0, tile_depth = 0, tile_skip = 0;
  const int len = list ? list->len : 0;
  for_each_node(list, [&](const node_view& v, int n, int at) {
    s.apply(v, n);

    // Starts at 1 for the held tile; a tile inside raises it to 2 and its end lowers it again. At
    // 0 the held tile's own end falls through and is run, as its begin was.
    if (tile_skip > 0) {
      if (v.cmd == GF_CMD_BEGIN_TILE) tile_skip++;
      if (v.cmd == GF_CMD_END_TILE) tile_skip--;
      if (tile_skip > 0) return true;
    }

    gf_rect node_area = s.rect;
    gf_transform_rect(&node_area, top);
    bool empty = false;
    // Boxes inside a tile are those of one cell, which may be repeated elsewhere, so they are not
    // tested. Commands from GF_CMD_BEGIN_TILE on do not depend on a box.
    if (tile_depth == 0 && v.cmd < GF_CMD_BEGIN_TILE) {
      gf_rect r = node_area;
      gf_intersect_rect(&r, &interest);
      empty = gf_is_empty_rect(r);
    }

    bool run = clipped == 0 && !empty;
    if (!run) {
      // An opening node that misses the area, or lies within a skipped level, starts another
      // skipped level.
      if (is_clip_push(v.cmd) || v.cmd == GF_CMD_BEGIN_MASK || v.cmd == GF_CMD_BEGIN_GROUP) {
        clipped++;
      } else if (v.cmd == GF_CMD_POP_CLIP || v.cmd == GF_CMD_END_GROUP) {
        // A closing node belongs to the innermost skipped level if there is one. Otherwise its
        // opening node has reached the device, so it must run even when its own box is empty.
        if (clipped > 0)
          clipped--;
        else
          run = true;
      } else if (v.cmd == GF_CMD_END_MASK) {
        // Ends no level; it only follows what was done with its begin.
        run = clipped == 0;
      }
    }
    if (!run) return true;

    gf_matrix m;
    // The node's own matrix applies first, then that of the playback.
    gf_concat(&m, &s.ctm, top);
    try {
      gf_try_scope guard(ctx);
      run_node(ctx, dev, v, s, &m, &node_area, &tile_depth, &tile_skip);
    } catch (const gf_error& e) {
      // An abort ends the playback without passing the error on. After any other error the next
      // node is tried, so one bad object does not cost the rest of the page.
      if (e.code() == GF_ERROR_ABORT) return false;
      gf_warn(ctx, "Ignoring error during interpretation");
    }
    if (progress) progress->ran(at, len);
    return true;
  });
  if (progress) progress->finish();
}

}  // namespace

void gf_replay_display_list(gf_context* ctx, gf_display_list* list, gf_device* dev,
                            const gf_matrix* ctm, const gf_rect* area) {
  // Without a matrix the list plays in its own coordinates, and without an area nothing is cut off
  // by position.
  replay(ctx, list, dev, ctm ? ctm : &gf_identity, area, nullptr);
}

// Plays under the identity matrix, so area is in the coordinates of the list. The callback comes
// from the settings of the context and gets job as its first argument; without settings nothing is
// reported.
void gf_replay_display_list_with_progress(gf_context* ctx, gf_display_list* list,
                                          gf_device* dev, const gf_matrix*, const gf_rect* area,
                                          void* job) {
  progress_report progress;
  if (qm_context* tree = qm_tree(ctx); tree && tree->settings) {
    progress.callback = tree->settings->progress;
    progress.job = job;
  }
  replay(ctx, list, dev, &gf_identity, area, &progress);
}

// Estimates the work that playback within an area would take, without a device. It follows only
// the rects, and counts the boxes, glyphs and image samples of nodes that touch the area. Colours,
// matrices and clip nesting play no part.
gf_display_list_census gf_take_display_list_census(gf_context*, const gf_display_list* list,
                                                   const gf_matrix* ctm, const gf_rect* area) {
  gf_display_list_census census;
  gf_rect rect = gf_empty_rect;
  for_each_node(list, [&](const node_view& v, int, int) {
    // Comes before the filter below, because a counted node may rely on a rect stored by one that
    // is not counted.
    if (v.rect) rect = get_rect(v.rect);
    // A range test, so it depends on the text commands keeping their places next to each other.
    const bool text = v.cmd >= GF_CMD_FILL_TEXT && v.cmd <= GF_CMD_CLIP_STROKE_TEXT;
    const bool image = v.cmd == GF_CMD_FILL_IMAGE || v.cmd == GF_CMD_FILL_IMAGE_MASK ||
                       v.cmd == GF_CMD_CLIP_IMAGE_MASK;
    if (!text && !image && v.cmd > GF_CMD_CLIP_STROKE_PATH && v.cmd != GF_CMD_FILL_SHADE &&
        v.cmd != GF_CMD_BEGIN_TILE)
      return true;
    gf_rect box = rect;
    gf_transform_rect(&box, ctm);
    gf_intersect_rect(&box, area);
    if (gf_is_empty_rect(box)) return true;
    census.nodes++;
    // Each node adds its own box, so overlapping nodes count more than once. A box of 100 by 50
    // adds 5000.
    census.area += double(box.x1 - box.x0) * double(box.y1 - box.y0);
    if (text) {
      for (const gf_text_span* span = get_ptr<gf_text>(v.priv)->head; span; span = span->next) {
        // The whole text counts, even when only part of it lies in the area.
        census.glyphs += span->len;
        // Type 3 glyphs are drawn by procedures of their own, so text that uses such a font is
        // marked like images and shadings.
        if (span->font && span->font->t3procs) census.clip_dependent = true;
      }
    } else if (image) {
      // Follows the chain of masks as well: an image of 200 by 100 with a mask of the same size
      // counts 40000 samples.
      for (const gf_image* i = get_ptr<gf_image>(v.priv); i; i = i->mask)
        census.samples += double(i->w) * double(i->h);
      census.clip_dependent = true;
    } else if (v.cmd == GF_CMD_FILL_SHADE || v.cmd == GF_CMD_BEGIN_TILE) {
      census.clip_dependent = true;
    }
    return true;
  });
  return census;
}
