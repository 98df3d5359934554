// The draw device: the device that turns drawing calls into pixels of a
// destination pixmap, through a stack of graphics states.
//
// Each state names the pixmap drawn into, its scissor, and, while a clip,
// mask, group or tile is being built, the pixmaps that collect it. A pushed
// state starts as a copy of the one below and holds one reference to each of
// its dest, mask, shape and group-alpha pixmaps that differs from the same
// field below; popping drops exactly those. The base state's dest is the
// destination given at construction; the device takes no reference to it.
//
// Every operation's matrix is concatenated with the device transform first
// (the operation's matrix applied first).
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/render/blend.h"
#include "engine/text/device.h"

struct gf_pixmap;
struct gf_rasterizer;
struct gf_aa_context;
struct gf_scale_cache;
struct gf_separations;
struct gf_overprint;
struct gf_image;

// The blend word of a state.
enum {
  GF_BLEND_MODEMASK = 15,  // blend mode, 0 normal
  GF_BLEND_ISOLATED = 16,
  GF_BLEND_KNOCKOUT = 32,
};

// Render flags.
enum {
  GF_DRAW_FLAG_TYPE3_GLYPH = 1,     // images drawn through it are never grid-fitted
  GF_DRAW_FLAG_GRIDFIT_TILED = 0x1000,
};

struct gf_draw_state {
  gf_irect scissor;        // nothing is drawn outside it
  gf_pixmap* dest;         // drawn into
  gf_pixmap* mask;         // alpha-only: the clip being built, or null
  gf_pixmap* shape;        // alpha-only: plain coverage inside knockout groups, or null
  gf_pixmap* group_alpha;  // alpha-only: coverage times alpha of a non-isolated group, or null
  int blendmode;           // GF_BLEND_* bits
  int id;                  // tile id
  int encache;             // 1: store the finished tile cell
  float alpha;             // constant alpha of a group
  gf_matrix ctm;           // tile matrix
  float xstep, ystep;      // tile steps
  gf_rect area;            // tile area, in pattern space
  // A tile's cell is drawn moved by whole pixels to near the device origin,
  // where the rasteriser's bounds and a float's unit do not reach: by how
  // much (the cell pixmaps lie there, their copies go back), and the device
  // transform's translation before the move, which the end of the tile
  // restores.
  double tile_dx, tile_dy;
  float tile_e, tile_f;
  size_t layer_bytes;      // bytes of layer pixmaps held by this state and those below
  int coverage_clip;       // index of the path, text or image clip drawn through, or 0
  // What the text clip this state draws through was made of (text, device
  // matrix, scissor below and box), so that the same text clip nested in it
  // is known to narrow nothing without drawing it again; the text is held
  // where it differs from the entry below.
  gf_text* clip_text;
  gf_matrix clip_ctm;
  gf_irect clip_area, clip_box;
};

enum { GF_DRAW_STACK_BUILTIN = 96 };

// Bounds on nesting, so that a content stream repeating "W n" (or any other
// opening call) without end fails with an error instead of taking the
// machine's memory. Real pages nest clips, masks and groups a few dozen deep
// and hold a handful of layers, each no larger than the destination; a clip
// nested in a clip it does not narrow holds no layers of its own.
enum {
  GF_DRAW_MAX_DEPTH = 1 << 16,     // states (about 14 MB of stack)
  GF_DRAW_LAYER_FACTOR = 64,       // layer bytes per byte of the destination
};
constexpr size_t GF_DRAW_MIN_LAYER_BUDGET = size_t(64) << 20;

struct gf_draw_device {
  gf_device super;
  gf_matrix transform;
  gf_rasterizer* rast;  // carries its own copy of the anti-aliasing settings
  gf_default_colorspaces* default_cs;
  gf_separations* seps;  // always null: destinations with separations are refused
  int flags;             // GF_DRAW_FLAG_*
  int top;               // the current state; 0 is the base
  gf_scale_cache* cache_x;
  gf_scale_cache* cache_y;
  gf_draw_state* stack;
  int stack_cap;
  gf_draw_state init_stack[GF_DRAW_STACK_BUILTIN];
};

// transform and aa (null: identity, the context's record) and clip (null: no
// clip). Throws "DDEV3782:スポットは使えない" for a destination with
// separations.
gf_device* gf_new_draw_device_ex(gf_context* ctx, const gf_matrix* transform, gf_pixmap* dest,
                                 const gf_aa_context* aa, const gf_irect* clip);
gf_device* gf_new_draw_device(gf_context* ctx, const gf_matrix* transform, gf_pixmap* dest);

// The operations of the slot table, in slot order.
void gf_draw_close(gf_context* ctx, gf_device* dev);
void gf_draw_drop(gf_context* ctx, gf_device* dev);
void gf_draw_fill_path(gf_context* ctx, gf_device* dev, const gf_path* path, int even_odd,
                       const gf_matrix* ctm, gf_colorspace* cs, const float* color, float alpha,
                       const gf_color_params* params);
void gf_draw_stroke_path(gf_context* ctx, gf_device* dev, const gf_path* path,
                         const gf_stroke_state* stroke, const gf_matrix* ctm, gf_colorspace* cs,
                         const float* color, float alpha, const gf_color_params* params);
void gf_draw_clip_path(gf_context* ctx, gf_device* dev, const gf_path* path, int even_odd,
                       const gf_matrix* ctm, const gf_rect* scissor);
void gf_draw_clip_stroke_path(gf_context* ctx, gf_device* dev, const gf_path* path,
                              const gf_stroke_state* stroke, const gf_matrix* ctm,
                              const gf_rect* scissor);

// Text: the cache-first set, and the outline-first set chosen when the text
// bits of the context's record are neither 0 nor 8.
void gf_draw_fill_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm,
                       gf_colorspace* cs, const float* color, float alpha,
                       const gf_color_params* params);
void gf_draw_stroke_text(gf_context* ctx, gf_device* dev, const gf_text* text,
                         const gf_stroke_state* stroke, const gf_matrix* ctm, gf_colorspace* cs,
                         const float* color, float alpha, const gf_color_params* params);
void gf_draw_clip_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm,
                       const gf_rect* scissor);
void gf_draw_clip_stroke_text(gf_context* ctx, gf_device* dev, const gf_text* text,
                              const gf_stroke_state* stroke, const gf_matrix* ctm,
                              const gf_rect* scissor);
void gf_draw_fill_text_outlined(gf_context* ctx, gf_device* dev, const gf_text* text,
                                const gf_matrix* ctm, gf_colorspace* cs, const float* color,
                                float alpha, const gf_color_params* params);
void gf_draw_stroke_text_outlined(gf_context* ctx, gf_device* dev, const gf_text* text,
                                  const gf_stroke_state* stroke, const gf_matrix* ctm,
                                  gf_colorspace* cs, const float* color, float alpha,
                                  const gf_color_params* params);
void gf_draw_clip_text_outlined(gf_context* ctx, gf_device* dev, const gf_text* text,
                                const gf_matrix* ctm, const gf_rect* scissor);
void gf_draw_clip_stroke_text_outlined(gf_context* ctx, gf_device* dev, const gf_text* text,
                                       const gf_stroke_state* stroke, const gf_matrix* ctm,
                                       const gf_rect* scissor);

// Images and shadings.
void gf_draw_fill_shade(gf_context* ctx, gf_device* dev, gf_shade* shade, const gf_matrix* ctm,
                        float alpha, const gf_color_params* params);
void gf_draw_fill_image(gf_context* ctx, gf_device* dev, gf_image* image, const gf_matrix* ctm,
                        float alpha, const gf_color_params* params);
void gf_draw_fill_image_mask(gf_context* ctx, gf_device* dev, gf_image* image,
                             const gf_matrix* ctm, gf_colorspace* cs, const float* color,
                             float alpha, const gf_color_params* params);
void gf_draw_clip_image_mask(gf_context* ctx, gf_device* dev, gf_image* image,
                             const gf_matrix* ctm, const gf_rect* scissor);

// Clips, masks, groups and tiles.
void gf_draw_pop_clip(gf_context* ctx, gf_device* dev);
void gf_draw_begin_mask(gf_context* ctx, gf_device* dev, const gf_rect* area, int luminosity,
                        gf_colorspace* cs, const float* backdrop, const gf_color_params* params);
void gf_draw_end_mask(gf_context* ctx, gf_device* dev);
void gf_draw_begin_group(gf_context* ctx, gf_device* dev, const gf_rect* area, gf_colorspace* cs,
                         int isolated, int knockout, int blendmode, float alpha);
void gf_draw_end_group(gf_context* ctx, gf_device* dev);
int gf_draw_begin_tile(gf_context* ctx, gf_device* dev, const gf_rect* area, const gf_rect* view,
                       float xstep, float ystep, const gf_matrix* ctm, int id);
void gf_draw_end_tile(gf_context* ctx, gf_device* dev);

void gf_draw_render_flags(gf_context* ctx, gf_device* dev, int set, int clear);
void gf_draw_set_default_colorspaces(gf_context* ctx, gf_device* dev,
                                     gf_default_colorspaces* default_cs);

// The state stack, for the operations of every drawing module.

// The device space matrix: ctm first, then the device transform.
gf_matrix gf_draw_device_ctm(const gf_draw_device* dev, const gf_matrix* ctm);
// The state's dest rectangle intersected with its scissor.
gf_irect gf_draw_state_clip_box(const gf_draw_state* state);
// Copies the top state one up and gives the entry below the new top (the
// caller fills the new top). Allocation failures leave the stack as it was;
// past GF_DRAW_MAX_DEPTH states it throws "DDEV4001:clip nesting too deep".
gf_draw_state* gf_push_draw_stack(gf_context* ctx, gf_draw_device* dev);
// Counts bytes of new layer pixmaps against the device's budget (the larger
// of GF_DRAW_LAYER_FACTOR times the destination and GF_DRAW_MIN_LAYER_BUDGET)
// on the top state; throws "DDEV4001:clip nesting too deep" past it. Call
// before allocating.
void gf_draw_charge_layer(gf_context* ctx, gf_draw_device* dev, size_t bytes);
// Whether the budget still holds bytes more on the top state.
bool gf_draw_layer_fits(const gf_draw_device* dev, size_t bytes);
// Pops one state, dropping its pixmaps that differ from the entry below.
void gf_pop_draw_state(gf_context* ctx, gf_draw_device* dev);
// The same from a catch, then rethrows.
[[noreturn]] void gf_pop_draw_state_on_error(gf_context* ctx, gf_draw_device* dev);
// Every drawing operation whose state has the knockout bit draws into the
// layer that begin gives and calls end afterwards.
gf_draw_state* gf_draw_knockout_begin(gf_context* ctx, gf_draw_device* dev);
void gf_draw_knockout_end(gf_context* ctx, gf_draw_device* dev);
// Runs body(state) on the state to draw into: the knockout layer when the
// current state asks for one, ended after the body, also when the body
// throws, so that the stack is left as it was before the call.
template <class Body>
void gf_draw_with_knockout(gf_context* ctx, gf_draw_device* dev, Body body) {
  gf_draw_state* state = &dev->stack[dev->top];
  const bool knockout = (state->blendmode & GF_BLEND_KNOCKOUT) != 0;
  if (knockout) state = gf_draw_knockout_begin(ctx, dev);
  try {
    gf_try_scope guard(ctx);
    body(state);
  } catch (const gf_error&) {
    if (knockout) gf_draw_knockout_end(ctx, dev);
    gf_rethrow(ctx);
  }
  if (knockout) gf_draw_knockout_end(ctx, dev);
}

// Masked clip states. The new top (just pushed) gets a cleared mask over
// bbox, and shape and group alpha that start as copies of those below, so
// that what the state below has collected survives the pop that lays them
// back through the mask. The caller draws the clip's coverage into the mask
// (and, for text and images, into the shape and group alpha), then ends the
// clip. isolate sets the top's isolated bit. Gives false when the layer
// budget cannot hold them: a warning is recorded and the top clips
// everything away until its pop.
bool gf_begin_clip_layers(gf_context* ctx, gf_draw_device* dev, const gf_irect& bbox,
                          bool isolate);
// A clip whose coverage takes nothing from the masked clip it nests in (the
// same path again, or a wider one) drops its pixmaps and draws straight into
// that clip's. Otherwise it gets the layer it draws into, a copy of the dest
// below, which the pop lays back through the mask: what is drawn into it
// lies over the backdrop, also where it is not opaque.
void gf_end_clip_layers(gf_context* ctx, gf_draw_device* dev);
// The masked clip that a clip being built at the top nests in directly: the
// state below draws into its layers (it is that clip, or only narrowed its
// scissor); null when there is none.
const gf_draw_state* gf_draw_enclosing_clip(const gf_draw_device* dev);
// Opens the state of a group or tile: inside a knockout group its layer
// first, then the new top; gives the entry below the new top. A failure
// leaves the stack as it was.
gf_draw_state* gf_push_draw_state_layered(gf_context* ctx, gf_draw_device* dev);
// A pixmap over box for the top state, charged to the layer budget first,
// cleared when asked.
gf_pixmap* gf_new_draw_layer(gf_context* ctx, gf_draw_device* dev, gf_colorspace* cs,
                             const gf_irect& box, gf_separations* seps, int alpha, bool clear);
// Pops every state above depth (the top before the opening), then rethrows.
[[noreturn]] void gf_pop_draw_states_on_error(gf_context* ctx, gf_draw_device* dev, int depth);
// The device's default space in place of the context's device gray, RGB or
// CMYK; any other space unchanged.
gf_colorspace* gf_default_colorspace_for(gf_context* ctx, gf_draw_device* dev, gf_colorspace* cs);
