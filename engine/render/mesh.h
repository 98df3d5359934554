// Shadings as triangles: every shading type is decomposed into triangles
// whose vertices carry colour values, handed to a mesh processor that
// prepares each vertex (colour inputs to values) and draws each triangle.
// Function-based, axial and radial shadings are decomposed from their
// parameters; free-form and lattice meshes and Coons and tensor patches are
// decoded from the shading's packed data, patches in a fixed 8 x 8 grid of
// pieces.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/image/colorspace.h"

struct gf_shade;
struct gf_pixmap;

struct gf_vertex {
  gf_point p;             // device space
  float c[GF_MAX_COLORS + 1];  // colour values, 0..255 once prepared, then alpha
};

struct gf_mesh_processor {
  gf_shade* shade;
  // Turns ncomp colour inputs into the vertex's values.
  void (*prepare)(gf_context* ctx, void* arg, gf_vertex* v, const float* input);
  void (*process)(gf_context* ctx, void* arg, gf_vertex* a, gf_vertex* b, gf_vertex* c);
  void* arg;
  int ncomp;  // colour inputs per vertex: 1 with a function, else the space's count
};

// The ring between circle A (centre a, radius ra, value ta) and circle B,
// in n segments per half circle, symmetric about the line of the centres.
void gf_mesh_radial_ring(gf_context* ctx, gf_mesh_processor* painter, const gf_matrix* local, int n,
                         gf_point a, float ra, float ta, gf_point b, float rb, float tb);

// Gouraud scan conversion of one triangle into pix within box (which lies
// inside pix): n values a pixel, then 255 when pix has alpha. Pixels are
// written, not blended; a pixel belongs to a row's span when trunc(left x)
// <= x < trunc(right x).
void gf_fill_gouraud_triangle(gf_pixmap* pix, const gf_vertex* p, const gf_vertex* q, const gf_vertex* r, int n,
                              const gf_irect* box);

// local maps shading space to device space (the shade's matrix is already in
// it).
void gf_mesh_type1(gf_context* ctx, gf_shade* shade, const gf_matrix* local, gf_mesh_processor* painter);
void gf_mesh_type2(gf_context* ctx, gf_shade* shade, const gf_matrix* local, gf_mesh_processor* painter);
void gf_mesh_type3(gf_context* ctx, gf_shade* shade, const gf_matrix* local, gf_mesh_processor* painter);
void gf_mesh_type4(gf_context* ctx, gf_shade* shade, const gf_matrix* local, gf_mesh_processor* painter);
void gf_mesh_type5(gf_context* ctx, gf_shade* shade, const gf_matrix* local, gf_mesh_processor* painter);
void gf_mesh_type6(gf_context* ctx, gf_shade* shade, const gf_matrix* local, gf_mesh_processor* painter);
void gf_mesh_type7(gf_context* ctx, gf_shade* shade, const gf_matrix* local, gf_mesh_processor* painter);
