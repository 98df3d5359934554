// The loaded shading (a smooth colour fill) as the devices and the renderer
// see it, and its bounds under a transform.
//
// A shade keeps only sampled colours: a table of 256 colours over the
// parameter t (types 2 to 7 with a function) or a 33 x 33 grid of colours
// (type 1), and for meshes the stream's data, still compressed. Shades are
// storables with an int count first and the drop callback second, and are
// read-only once loaded.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/store.h"

struct gf_colorspace;
struct gf_compressed_buffer;

enum {
  GF_SHADE_GRID = 33,          // type-1 grid points per side
  GF_SHADE_DIVS = 32,          // type-1 cells per side
  GF_SHADE_TABLE = 256,        // colour-table entries
  GF_SHADE_MAX_COLORS = 32,
};

struct gf_shade {
  gf_storable storable;
  gf_rect bbox;                // shading space; infinite when absent
  gf_colorspace* colorspace;   // one reference
  gf_matrix matrix;            // shading space to the space it is painted in
  int use_background;
  float background[GF_SHADE_MAX_COLORS];
  int use_function;            // vertex colours are t, looked up in the table
  // With use_function: GF_SHADE_TABLE rows of function_stride floats, the n
  // colour values and then alpha 1 (n the colour space's components).
  float* function;             // owned, or static for a static shade
  int function_stride;         // n + 1
  int type;                    // ShadingType 1..7
  union {
    struct {
      gf_matrix matrix;
      int xdivs, ydivs;
      float x0, y0, x1, y1;  // Domain
      float* grid;           // n x 33 x 33, point (i, j) at (i * 33 + j) * n
    } f;
    struct {
      int extend_start, extend_end;
      float x0, y0, r0, x1, y1, r1;
    } a;
    struct {
      int vertices_per_row;
      int bits_per_flag;
      int bits_per_coordinate;
      int bits_per_component;
      float x0, x1, y0, y1;
      float c0[GF_SHADE_MAX_COLORS];
      float c1[GF_SHADE_MAX_COLORS];
    } m;
  } u;
  gf_compressed_buffer* mesh;  // types 4 to 7; owned
};

// The table entry of t index i: the n colour values, then alpha.
inline const float* gf_shade_function_row(const gf_shade* shade, int i) {
  return shade->function + ptrdiff_t(i) * shade->function_stride;
}

gf_shade* gf_keep_shade(gf_context* ctx, gf_shade* shade);
void gf_drop_shade(gf_context* ctx, gf_shade* shade);
// The storable drop callback, which is also the store's value type.
void gf_drop_shade_imp(gf_context* ctx, gf_storable* shade);

// The shade's area under ctm: its BBox, for types other than 2 and 3
// intersected with the area its own data covers, mapped through the shade's
// matrix followed by ctm. Axial and radial shades without a BBox are
// unbounded (the infinite rectangle).
gf_rect gf_bound_shade(gf_context* ctx, const gf_shade* shade, const gf_matrix* ctm);

using gf_shade_holder = gf_holder<gf_shade, gf_drop_shade>;
