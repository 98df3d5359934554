/*
 * Turns PDF shading dictionaries and tiling patterns into counted records that are cached in the
 * resource store under their PDF object. A shading load looks in the store first, unwraps a
 * shading pattern to reach its dictionary and matrix, reads the entries by shading type, then
 * stores the result. Colour functions are either evaluated at once into a grid (type 1) or handed
 * to the shade, which fills its colour table from them later. Tiling patterns go the other way
 * round: the record enters the store first and is filled afterwards, so a failed load has to take
 * it out again.
 */
#include "engine/content/shading.h"

#include <algorithm>
#include <new>

#include "engine/content/function.h"
#include "engine/content/pdf_colorspace.h"
#include "engine/foundation/buffer.h"
#include "engine/foundation/compressed_buffer.h"
#include "engine/foundation/memory.h"
#include "engine/image/colorspace.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/store_keys.h"

namespace {

int object_number(gf_context* ctx, pdf_object obj) {
  return pdf_is_indirect(ctx, obj) ? pdf_to_num(ctx, obj) : 0;
}

// The colour functions of a shading; dropped once their colours are
// sampled.
struct shade_functions {
  gf_context* ctx;
  // Only f[0] to f[count - 1] are dropped, so count may cover a slot only once its function has
  // loaded.
  int count = 0;
  bool single = false;  // one function for every component
  pdf_function* f[GF_SHADE_MAX_COLORS] = {};
  explicit shade_functions(gf_context* c) : ctx(c) {}
  ~shade_functions() {
    for (int i = 0; i < count; i++) pdf_drop_function(ctx, f[i]);
  }
  shade_functions(const shade_functions&) = delete;
  shade_functions& operator=(const shade_functions&) = delete;
};

// The colour at one point: one function gives every component, an array of
// functions one component each.
void eval_color(gf_context* ctx, const shade_functions& fns, const float* in, int inlen, int n,
                float* out) {
  if (fns.single) {
    pdf_eval_function(ctx, fns.f[0], in, inlen, out, n);
    return;
  }
  // Each function writes one float, so an array of one function sets out[0] and leaves the other
  // components as the caller had them.
  for (int j = 0; j < fns.count; j++) pdf_eval_function(ctx, fns.f[j], in, inlen, &out[j], 1);
}

// The colour functions over t0..t1, kept with the shade until its table is
// sampled: a loaded function is read-only, so painters on several threads
// may sample at once.
struct function_table_maker {
  // Has to stay the first member: the callbacks receive a pointer to base and cast it back to the
  // whole record.
  gf_shade_table_maker base;
  shade_functions fns;
  float t0, t1;
};

// Row i holds the colour at t, which runs linearly from t0 at i = 0 to t1 at i = 255. With t0 = 0
// and t1 = 2, row 51 is sampled at 51 / 255 * 2 = 0.4. The maker is only read here.
void fill_function_table(gf_context* ctx, const gf_shade_table_maker* maker, const gf_shade* shade, float* table) {
  const auto* m = reinterpret_cast<const function_table_maker*>(maker);
  // The stride counts the n components plus the one extra slot that is set to 1 below.
  const int n = shade->function_stride - 1;
  for (int i = 0; i < GF_SHADE_TABLE; i++) {
    float* row = table + i * (n + 1);
    // A function that fills fewer outputs leaves zeros, as a cleared table did.
    std::fill_n(row, n, 0.0f);
    float t = static_cast<float>(i) / 255.0f * (m->t1 - m->t0) + m->t0;
    eval_color(ctx, m->fns, &t, 1, n, row);
    row[n] = 1.0f;
  }
}

void drop_function_table_maker(gf_context* ctx, gf_shade_table_maker* maker) {
  auto* m = reinterpret_cast<function_table_maker*>(maker);
  m->fns.ctx = ctx;  // the context that loaded them may be gone
  // The record was built by placement new in gf_malloc memory, so it is destroyed by hand, which
  // drops the functions, and then freed in a separate step.
  m->~function_table_maker();
  gf_free(ctx, m);
}

// The shade takes the functions (fns keeps none after) to sample its table
// from when it is first painted.
void sample_table(gf_context* ctx, gf_shade* shade, shade_functions& fns, float t0, float t1) {
  const int n = gf_colorspace_n(shade->colorspace);
  shade->function_stride = n + 1;
  // Allocated before any function changes hands: if this throws, fns still owns them all and drops
  // them.
  void* memory = gf_malloc(ctx, sizeof(function_table_maker));
  auto* maker =
      new (memory) function_table_maker{{fill_function_table, drop_function_table_maker}, shade_functions(ctx), t0, t1};
  maker->fns.count = fns.count;
  maker->fns.single = fns.single;
  std::copy_n(fns.f, fns.count, maker->fns.f);
  // Ownership has moved to the maker. Without this reset both destructors would drop the same
  // functions.
  fns.count = 0;
  shade->table_maker = &maker->base;
  shade->use_function = 1;
}

void load_function_based(gf_context* ctx, gf_shade* shade, pdf_object dict,
                         const shade_functions& fns) {
  auto& f = shade->u.f;
  // The domain is the unit square unless the dictionary gives an array.
  f.x0 = 0;
  f.x1 = 1;
  f.y0 = 0;
  f.y1 = 1;
  pdf_object domain = pdf_dict_get(ctx, dict, PDF_NAME(Domain));
  if (pdf_is_array(ctx, domain)) {
    f.x0 = pdf_array_get_real(ctx, domain, 0);
    f.x1 = pdf_array_get_real(ctx, domain, 1);
    f.y0 = pdf_array_get_real(ctx, domain, 2);
    f.y1 = pdf_array_get_real(ctx, domain, 3);
  }
  f.matrix = pdf_to_matrix(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Matrix)));
  f.xdivs = GF_SHADE_DIVS;
  f.ydivs = GF_SHADE_DIVS;
  const int n = gf_colorspace_n(shade->colorspace);
  const size_t count = static_cast<size_t>(n) * GF_SHADE_GRID * GF_SHADE_GRID;
  // The type is still 4 here, so if the allocation throws, the shade is dropped without being
  // taken to own a grid.
  f.grid = static_cast<float*>(gf_malloc(ctx, count * sizeof(float)));
  shade->type = 1;  // the grid is the shade's from here
  for (int i = 0; i < GF_SHADE_GRID; i++) {
    // 0.03125 is 1/32, so the domain is cut into 32 steps. With y0 = 10 and y1 = 42, row 8 lies at
    // 8 * 32 / 32 + 10 = 18.
    float y = static_cast<float>(i) * (f.y1 - f.y0) * 0.03125f + f.y0;
    for (int j = 0; j < GF_SHADE_GRID; j++) {
      float xy[2] = {static_cast<float>(j) * (f.x1 - f.x0) * 0.03125f + f.x0, y};
      // The grid is stored row by row with y as the outer index, n floats to a point. With n = 3,
      // point j of row i starts at float (i * GF_SHADE_GRID + j) * 3.
      eval_color(ctx, fns, xy, 2, n, &f.grid[(i * GF_SHADE_GRID + j) * n]);
    }
  }
}

void load_axial_radial(gf_context* ctx, gf_shade* shade, pdf_object dict, int type,
                       shade_functions& fns) {
  auto& a = shade->u.a;
  pdf_object coords = pdf_dict_get(ctx, dict, PDF_NAME(Coords));
  // Type 2 gives two points as four numbers. Type 3 adds a radius after each point, which moves x1
  // from index 2 to index 3.
  if (type == 2) {
    a.x0 = pdf_array_get_real(ctx, coords, 0);
    a.y0 = pdf_array_get_real(ctx, coords, 1);
    a.x1 = pdf_array_get_real(ctx, coords, 2);
    a.y1 = pdf_array_get_real(ctx, coords, 3);
  } else {
    a.x0 = pdf_array_get_real(ctx, coords, 0);
    a.y0 = pdf_array_get_real(ctx, coords, 1);
    a.r0 = pdf_array_get_real(ctx, coords, 2);
    a.x1 = pdf_array_get_real(ctx, coords, 3);
    a.y1 = pdf_array_get_real(ctx, coords, 4);
    a.r1 = pdf_array_get_real(ctx, coords, 5);
  }
  float t0 = 0, t1 = 1;
  pdf_object domain = pdf_dict_get(ctx, dict, PDF_NAME(Domain));
  if (pdf_is_array(ctx, domain)) {
    t0 = pdf_array_get_real(ctx, domain, 0);
    t1 = pdf_array_get_real(ctx, domain, 1);
  }
  pdf_object extend = pdf_dict_get(ctx, dict, PDF_NAME(Extend));
  // The comparison is with the PDF_TRUE object itself, so an indirect reference must be resolved
  // first. Any other value means no extension.
  a.extend_start = pdf_resolve_indirect(ctx, pdf_array_get(ctx, extend, 0)) == PDF_TRUE;
  a.extend_end = pdf_resolve_indirect(ctx, pdf_array_get(ctx, extend, 1)) == PDF_TRUE;
  sample_table(ctx, shade, fns, t0, t1);
}

void load_mesh_params(gf_context* ctx, gf_shade* shade, pdf_object dict, int type) {
  auto& m = shade->u.m;
  m.vertices_per_row = pdf_to_int(ctx, pdf_dict_get(ctx, dict, PDF_NAME(VerticesPerRow)));
  m.bits_per_flag = pdf_to_int(ctx, pdf_dict_get(ctx, dict, PDF_NAME(BitsPerFlag)));
  m.bits_per_coordinate = pdf_to_int(ctx, pdf_dict_get(ctx, dict, PDF_NAME(BitsPerCoordinate)));
  m.bits_per_component = pdf_to_int(ctx, pdf_dict_get(ctx, dict, PDF_NAME(BitsPerComponent)));
  // These ranges stand when Decode is absent, is no array or has fewer than six entries.
  m.x0 = m.y0 = 0;
  m.x1 = m.y1 = 1;
  for (int i = 0; i < GF_SHADE_MAX_COLORS; i++) {
    m.c0[i] = 0;
    m.c1[i] = 1;
  }
  pdf_object decode = pdf_dict_get(ctx, dict, PDF_NAME(Decode));
  int len = pdf_is_array(ctx, decode) ? pdf_array_length(ctx, decode) : 0;
  // Six entries are the least that hold the x pair, the y pair and one colour pair.
  if (len >= 6) {
    m.x0 = pdf_array_get_real(ctx, decode, 0);
    m.x1 = pdf_array_get_real(ctx, decode, 1);
    m.y0 = pdf_array_get_real(ctx, decode, 2);
    m.y1 = pdf_array_get_real(ctx, decode, 3);
    // Entries after the first four are colour pairs: a length of 10 gives 3. An odd last entry is
    // lost to the integer division, and pairs beyond the size of c0 and c1 are ignored.
    int pairs = (len - 4) / 2;
    if (pairs > GF_SHADE_MAX_COLORS) pairs = GF_SHADE_MAX_COLORS;
    for (int i = 0; i < pairs; i++) {
      m.c0[i] = pdf_array_get_real(ctx, decode, 4 + 2 * i);
      m.c1[i] = pdf_array_get_real(ctx, decode, 5 + 2 * i);
    }
  }
  // Only type 5 has its row length checked. The other mesh types keep whatever was read.
  if (type == 5 && m.vertices_per_row < 2) {
    gf_warn(ctx, "Too few vertices per row (%d)", m.vertices_per_row);
    m.vertices_per_row = 2;
  }
  int f = m.bits_per_flag;
  // Type 5 is exempt, so its flag size stays as read. For the other mesh types a bad size becomes
  // 8 after a warning, and loading goes on.
  if (type != 5 && f != 2 && f != 4 && f != 8) {
    gf_warn(ctx, "Invalid number of bits per flag (%d)", f);
    m.bits_per_flag = 8;
  }
  switch (m.bits_per_coordinate) {
    case 1: case 2: case 4: case 8: case 12: case 16: case 24: case 32: break;
    default:
      gf_warn(ctx, "Invalid number of bits per coordinate (%d)", m.bits_per_coordinate);
      m.bits_per_coordinate = 8;
  }
  // The same sizes as for coordinates, except that 24 and 32 are not accepted.
  switch (m.bits_per_component) {
    case 1: case 2: case 4: case 8: case 12: case 16: break;
    default:
      gf_warn(ctx, "Invalid number of bits per component (%d)", m.bits_per_component);
      m.bits_per_component = 8;
  }
}

// Builds a shade that is not yet in the store. The holder owns it throughout, so a throw at any
// step drops the partly filled shade, while fns drops the functions that were not handed over.
gf_shade* load_shading_dict(gf_context* ctx, pdf_document* doc, pdf_object dict,
                            const gf_matrix* matrix) {
  gf_shade_holder shade(ctx, gf_malloc_struct<gf_shade>(ctx));
  shade->storable = {1, gf_drop_shade_imp};
  shade->type = 4;  // no owned type data until a loader says so
  shade->bbox = gf_infinite_rect;
  shade->matrix = *matrix;

  int type = pdf_to_int(ctx, pdf_dict_get(ctx, dict, PDF_NAME(ShadingType)));
  pdf_object cs_obj = pdf_dict_get(ctx, dict, PDF_NAME(ColorSpace));
  if (!pdf_is_dict(ctx, dict) || !cs_obj) gf_throw(ctx, GF_ERROR_SYNTAX, "SHAD336:shadingでcolorspace無し");
  shade->colorspace = pdf_load_colorspace(ctx, cs_obj);
  const int n = gf_colorspace_n(shade->colorspace);

  pdf_object bg = pdf_dict_get(ctx, dict, PDF_NAME(Background));
  if (bg) {
    shade->use_background = 1;
    for (int i = 0; i < n; i++) shade->background[i] = pdf_array_get_real(ctx, bg, i);
  }
  pdf_object bbox = pdf_dict_get(ctx, dict, PDF_NAME(BBox));
  if (pdf_is_array(ctx, bbox)) shade->bbox = pdf_to_rect(ctx, bbox);

  shade_functions fns(ctx);
  // Type 1 functions take a point (x, y). Those of the other types take a single parameter t.
  const int inputs = type == 1 ? 2 : 1;
  pdf_object fobj = pdf_dict_get(ctx, dict, PDF_NAME(Function));
  if (pdf_is_dict(ctx, fobj)) {
    fns.f[0] = pdf_load_function(ctx, fobj, inputs, n);
    fns.count = 1;
    fns.single = true;
  } else if (pdf_is_array(ctx, fobj)) {
    int k = pdf_array_length(ctx, fobj);
    if (k != 1 && k != n) gf_throw(ctx, GF_ERROR_SYNTAX, "SHAD380:shading functions番号不正");
    // Has to come before the loop, since f has only GF_SHADE_MAX_COLORS slots.
    if (k > GF_SHADE_MAX_COLORS) gf_throw(ctx, GF_ERROR_SYNTAX, "SHAD381:shading functions過多");
    for (int i = 0; i < k; i++) {
      fns.f[i] = pdf_load_function(ctx, pdf_array_get(ctx, fobj, i), inputs, 1);
      // Raised after each load, so if the third function throws, exactly the first two are
      // dropped.
      fns.count++;
    }
  } else if (type >= 1 && type <= 3) {
    gf_throw(ctx, GF_ERROR_SYNTAX, "SHAD402:shading functio (%d 0 R)読み取れない",
             object_number(ctx, fobj));
  }

  // Past this check the default case below can only mean the mesh types 4 to 7.
  if (type < 1 || type > 7) gf_throw(ctx, GF_ERROR_SYNTAX, "SHAD417:shading type不明: %d", type);
  switch (type) {
    case 1:
      load_function_based(ctx, shade.get(), dict, fns);
      break;
    case 2:
    case 3:
      load_axial_radial(ctx, shade.get(), dict, type, fns);
      break;
    default:
      load_mesh_params(ctx, shade.get(), dict, type);
      // With a function, a mesh's single colour value is the parameter t, so the first colour pair
      // of Decode gives the table's range. load_mesh_params must therefore run first.
      if (fns.count) sample_table(ctx, shade.get(), fns, shade->u.m.c0[0], shade->u.m.c1[0]);
      // The mesh data is the stream of the shading object itself, found by its object number and
      // kept compressed.
      shade->mesh = pdf_load_compressed_stream(ctx, doc, object_number(ctx, dict));
      break;
  }
  // Set last, so a mesh, axial or radial shade keeps the placeholder type 4 until everything has
  // loaded.
  shade->type = type;
  return shade.release();
}

}  // namespace

gf_shade* pdf_load_shading(gf_context* ctx, pdf_document* doc, pdf_object obj) {
  if (auto* found = static_cast<gf_shade*>(
          gf_find_item(ctx, gf_drop_shade_imp, obj, &pdf_object_store_key_type)))
    return found;

  gf_matrix matrix = gf_identity;
  pdf_object shading = obj;
  // A PatternType entry marks a shading pattern, whose dictionary sits one level down under
  // Shading. Otherwise obj is the shading itself and the matrix stays the identity.
  if (pdf_is_dict(ctx, obj) && pdf_dict_get(ctx, obj, PDF_NAME(PatternType))) {
    matrix = pdf_to_matrix(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Matrix)));
    pdf_object gs = pdf_dict_get(ctx, obj, PDF_NAME(ExtGState));
    if (pdf_is_dict(ctx, gs) && (pdf_dict_get(ctx, gs, PDF_NAME(CA)) || pdf_dict_get(ctx, gs, PDF_NAME(ca))))
      gf_warn(ctx, "shading with alpha not supported");
    shading = pdf_dict_get(ctx, obj, PDF_NAME(Shading));
    if (!shading) gf_throw(ctx, GF_ERROR_SYNTAX, "SHAD476:shading dictionary無し");
  }

  gf_shade_holder shade(ctx, load_shading_dict(ctx, doc, shading, &matrix));
  size_t size = sizeof(gf_shade);
  // The table is charged now although it is sampled later. With three components the stride is 4,
  // so each row counts 16 bytes.
  if (shade->use_function) size += sizeof(float) * GF_SHADE_TABLE * size_t(shade->function_stride);
  if (shade->type == 1)
    size += 4 * static_cast<size_t>(gf_colorspace_n(shade->colorspace)) * GF_SHADE_DIVS * GF_SHADE_DIVS;
  else if (shade->mesh && shade->mesh->buffer)
    size += shade->mesh->buffer->len;
  // If the store already has a shade for this object, that one is returned and the holder drops
  // the new one.
  if (auto* existing = static_cast<gf_shade*>(
          gf_store_item(ctx, obj, shade.get(), size, &pdf_object_store_key_type)))
    return existing;
  return shade.release();
}

// The document is left alone, since the pattern holds no reference to it. The cast needs storable
// to be the first member of pdf_pattern.
void pdf_drop_pattern(gf_context* ctx, gf_storable* value) {
  auto* pat = reinterpret_cast<pdf_pattern*>(value);
  pdf_drop_object(ctx, pat->resources);
  pdf_drop_object(ctx, pat->contents);
  gf_free(ctx, pat);
}

pdf_pattern* pdf_keep_pattern(gf_context* ctx, pdf_pattern* pat) {
  // Null is passed on as null rather than as the address of a member of a null pattern.
  return static_cast<pdf_pattern*>(gf_keep_storable(ctx, pat ? &pat->storable : nullptr));
}

void pdf_release_pattern(gf_context* ctx, pdf_pattern* pat) {
  if (pat) gf_drop_storable(ctx, &pat->storable);
}

pdf_pattern* pdf_load_pattern(gf_context* ctx, pdf_document* doc, pdf_object obj) {
  if (auto* found = static_cast<pdf_pattern*>(
          gf_find_item(ctx, pdf_drop_pattern, obj, &pdf_object_store_key_type)))
    return found;

  pdf_pattern_holder pat(ctx, gf_malloc_struct<pdf_pattern>(ctx));
  // The count of 1 is the holder's reference, which release() passes to the caller at the end.
  pat->storable = {1, pdf_drop_pattern};
  pat->document = doc;
  pat->id = object_number(ctx, obj);
  // Set before the record is stored, so a lookup made while the entries are being read finds a
  // valid matrix.
  pat->matrix = gf_identity;
  try {
    gf_try_scope guard(ctx);
    // If a record for obj is already there, it is returned and the holder drops the new one.
    if (auto* existing = static_cast<pdf_pattern*>(
            gf_store_item(ctx, obj, pat.get(), sizeof(pdf_pattern), &pdf_object_store_key_type)))
      return existing;
    pat->ismask = pdf_to_int(ctx, pdf_dict_get(ctx, obj, PDF_NAME(PaintType))) == 2;
    pat->xstep = pdf_to_real(ctx, pdf_dict_get(ctx, obj, PDF_NAME(XStep)));
    pat->ystep = pdf_to_real(ctx, pdf_dict_get(ctx, obj, PDF_NAME(YStep)));
    pat->bbox = pdf_to_rect(ctx, pdf_dict_get(ctx, obj, PDF_NAME(BBox)));
    pat->matrix = pdf_to_matrix(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Matrix)));
    // pdf_drop_pattern drops both resources and contents, so the record takes its own reference to
    // each.
    pat->resources = pdf_keep_object(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Resources)));
    pat->contents = pdf_keep_object(ctx, obj);
  } catch (const gf_error& e) {
    // Takes the half-filled record out of the store, or later lookups would return it as if it
    // were complete. The holder drops its own reference as the error travels on.
    gf_remove_item(ctx, pdf_drop_pattern, obj, &pdf_object_store_key_type);
    gf_rethrow_error(ctx, e);
  }
  return pat.release();
}
