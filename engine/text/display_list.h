// Display lists: device calls recorded as packed nodes in one array of
// 32-bit words, played back later through any device, under another
// transform and culled by an area of interest.
//
// Each node is a header word (command, size in words, which parts follow,
// command flags) and only the parts of the drawing state that changed since
// the previous node: rect, colour space and colour, alpha, the matrix in
// three pairs, stroke state, path, then the command's own data. Pointers are
// 8 bytes on 4-byte boundaries, read and written bytewise. A stored path
// starts on an even word so that its record is properly aligned; the node
// then carries one padding word before it.
//
// Recording is done by the list device, playback by gf_replay_display_list.
// Several threads may play one list at once, each through its own device and
// context clone: the nodes are only read then, apart from the reference
// counts of what they name, which change under lock 0. Nothing may be
// recorded into a list, nor the list dropped, while it is played.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/foundation/store.h"

struct gf_device;
struct gf_path;
struct gf_colorspace;
struct gf_stroke_state;
struct gf_color_params;

struct gf_display_list {
  gf_storable storable;  // drop: gf_drop_display_list_imp
  uint32_t* nodes;       // null while empty
  gf_rect mediabox;
  int32_t max;  // words allocated
  int32_t len;  // words in use
};

enum gf_display_command {
  GF_CMD_FILL_PATH,
  GF_CMD_STROKE_PATH,
  GF_CMD_CLIP_PATH,
  GF_CMD_CLIP_STROKE_PATH,
  GF_CMD_FILL_TEXT,
  GF_CMD_STROKE_TEXT,
  GF_CMD_CLIP_TEXT,
  GF_CMD_CLIP_STROKE_TEXT,
  GF_CMD_IGNORE_TEXT,
  GF_CMD_FILL_SHADE,
  GF_CMD_FILL_IMAGE,
  GF_CMD_FILL_IMAGE_MASK,
  GF_CMD_CLIP_IMAGE_MASK,
  GF_CMD_POP_CLIP,
  GF_CMD_BEGIN_MASK,
  GF_CMD_END_MASK,
  GF_CMD_BEGIN_GROUP,
  GF_CMD_END_GROUP,
  GF_CMD_BEGIN_TILE,
  GF_CMD_END_TILE,
  GF_CMD_RENDER_FLAGS,
  GF_CMD_SET_DEFAULT_COLORSPACES,
  GF_CMD_BEGIN_LAYER,
  GF_CMD_END_LAYER,
};

// Header word bits.
enum : uint32_t {
  GF_NODE_CMD_MASK = 0x1F,
  GF_NODE_SIZE_SHIFT = 5,
  GF_NODE_SIZE_MASK = 0x1FF,
  GF_NODE_RECT = 1u << 14,
  GF_NODE_PATH = 1u << 15,
  GF_NODE_CS_SHIFT = 16,  // 3 bits: gf_node_cs code
  GF_NODE_COLOR = 1u << 19,
  GF_NODE_ALPHA_SHIFT = 20,  // 2 bits: gf_node_alpha code
  GF_NODE_AD = 1u << 22,
  GF_NODE_BC = 1u << 23,
  GF_NODE_EF = 1u << 24,
  GF_NODE_STROKE = 1u << 25,
  GF_NODE_FLAGS_SHIFT = 26,  // 6 bits of command flags
};

enum gf_node_cs {
  GF_NODE_CS_UNCHANGED,
  GF_NODE_CS_GRAY_0,
  GF_NODE_CS_GRAY_1,
  GF_NODE_CS_RGB_0,
  GF_NODE_CS_RGB_1,
  GF_NODE_CS_CMYK_0,
  GF_NODE_CS_CMYK_1,
  GF_NODE_CS_OTHER,  // its pointer follows
};

enum gf_node_alpha {
  GF_NODE_ALPHA_UNCHANGED,
  GF_NODE_ALPHA_1,
  GF_NODE_ALPHA_0,
  GF_NODE_ALPHA_OTHER,  // its value follows
};

// The largest node the size field can describe; the name of a layer is cut
// so that its node fits.
enum { GF_MAX_NODE_WORDS = 511, GF_LIST_CLIP_STACK = 96, GF_TILE_DATA_SIZE = 28 };

// Bits 1-5 of a node's flags: (((intent * 2 | black point) * 2 | overprint)
// * 2 | overprint mode) * 2; none packs as 0.
int gf_pack_color_params(const gf_color_params* params);
gf_color_params gf_unpack_color_params(int flags);

gf_display_list* gf_new_display_list(gf_context* ctx, const gf_rect* mediabox);
gf_display_list* gf_keep_display_list(gf_context* ctx, gf_display_list* list);
// Defers store reaping around the release, so that what the nodes held is
// reaped once.
void gf_drop_display_list(gf_context* ctx, gf_display_list* list);
void gf_drop_display_list_imp(gf_context* ctx, gf_storable* list);

// A device recording into the list; it holds no reference on the list.
gf_device* gf_new_list_device(gf_context* ctx, gf_display_list* list);

// The single writer of nodes. Every argument after flags may be absent;
// alpha points at the value.
void gf_append_display_node(gf_context* ctx, gf_device* dev, int cmd, int flags,
                            const gf_rect* rect, const gf_path* path, const float* color,
                            gf_colorspace* colorspace, const float* alpha, const gf_matrix* ctm,
                            const gf_stroke_state* stroke, const void* private_data,
                            int private_len);

// What a list holds within an area, for sharing out its drawing: how much
// there is to draw, and whether where a clip cuts it can change its pixels.
struct gf_display_list_census {
  int nodes = 0;       // drawing nodes whose box reaches the area
  int64_t glyphs = 0;  // of their texts
  double area = 0;     // the area their boxes cover within it, summed
  double samples = 0;  // image samples (width x height, masks too) they decode
  // Images, image masks, shadings, tiling patterns or Type3 glyphs reach the
  // area: the source pixels they sample, or the part of them drawn, follow
  // the clip, so a band's edges show in their pixels.
  bool clip_dependent = false;
};
// Counts the nodes of the list, each node's box under ctm, within area.
gf_display_list_census gf_take_display_list_census(gf_context* ctx, const gf_display_list* list,
                                                   const gf_matrix* ctm, const gf_rect* area);

// Plays every node through dev, each node's matrix followed by ctm, skipping
// what lies outside area (none: no limit). Device errors become warnings;
// an abort ends the playback. Never throws.
void gf_replay_display_list(gf_context* ctx, gf_display_list* list, gf_device* dev,
                            const gf_matrix* ctm, const gf_rect* area);
// The same under the identity matrix (the matrix argument is not read),
// reporting progress through the settings record's callback as (job,
// percent, 100).
void gf_replay_display_list_with_progress(gf_context* ctx, gf_display_list* list,
                                          gf_device* dev, const gf_matrix* ignored,
                                          const gf_rect* area, void* job);
