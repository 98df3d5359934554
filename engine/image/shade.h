// The loaded shading (a smooth colour fill) as the devices and the renderer
// see it, and its bounds under a transform.
//
// A shade keeps only sampled colours: a table of 256 colours over the
// parameter t (types 2 to 7 with a function) or a 33 x 33 grid of colours
// (type 1), and for meshes the stream's data, still compressed. The table
// is sampled when the shade is first painted (gf_prepare_shade_table), so
// that a run that only reads the text of pages never samples it. Shades are
// storables with an int count first and the drop callback second, and are
// read-only once loaded but for that table.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/store.h"

struct gf_colorspace;
struct gf_compressed_buffer;
struct gf_shade;

// What samples a shade's table: fill writes the GF_SHADE_TABLE rows and may
// run on any thread at once with another; drop frees the maker.
struct gf_shade_table_maker {
  void (*fill)(gf_context* ctx, const gf_shade_table_maker* maker, const gf_shade* shade, float* table);
  void (*drop)(gf_context* ctx, gf_shade_table_maker* maker);
};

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
  float* function;             // owned, or static for a static shade; null until sampled
  int function_stride;         // n + 1
  gf_shade_table_maker* table_maker;  // owned; what samples the table, or null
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

// Samples the shade's table if it is not yet, for a painter about to read
// it; any number of threads may ask at once.
void gf_prepare_shade_table(gf_context* ctx, gf_shade* shade);

// The table entry of t index i: the n colour values, then alpha. The table
// must be prepared.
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
