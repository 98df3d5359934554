/*
 * Builds small PDF objects in memory, loads them as shadings and tiling patterns, and checks the
 * fields of the results. Each test registers its objects with obj or stm, calls build, and only
 * then loads by object number. Loading a shading with a colour function does not fill its 256-row
 * table, so gf_prepare_shade_table has to run before gf_shade_function_row is read. Repeated loads
 * of one object are expected to give the same pointer, which the pattern tests compare directly.
 */
#include "engine/content/shading.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/compressed_buffer.h"
#include "engine/image/colorspace.h"
#include "tests/support/forms_support.h"

namespace {

struct ShadingLoadTest : forms_test::FormsTest {
  // Drops the shade inside the lambda, so a load that unexpectedly succeeds does not leak it.
  std::string load_error(int num) {
    return error_of([&] { gf_drop_shade(ctx, pdf_load_shading(ctx, doc, ref(num))); });
  }
  // The caller owns the returned shade: wrap it in a gf_shade_holder or pass it to gf_drop_shade.
  gf_shade* load(int num) { return pdf_load_shading(ctx, doc, ref(num)); }
};

// With N 1 the ramp is linear: input t gives red t, green t / 2 and blue 0, so t 0.5 gives 0.5,
// 0.25, 0.
const char* kRamp = "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0 0] /C1 [1 0.5 0] >>";
const char* kGrayRamp = "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0] /C1 [1] >>";

TEST_F(ShadingLoadTest, AxialShadingSamplesItsFunction) {
  obj(10, std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 10 0] /Extend [true false] "
                      "/Background [1 1 1] /Function ") + kRamp + " >>");
  // Here the function comes as an array of one, while object 10 gives it directly; both forms must
  // load.
  obj(11, std::string("<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [1 2 3 4 5 6] /Domain [2 4] "
                      "/Function [") + kGrayRamp + "] >>");
  build();
  gf_shade_holder s(ctx, load(10));
  EXPECT_EQ(s->type, 2);
  EXPECT_EQ(s->colorspace, gf_device_rgb(ctx));
  EXPECT_TRUE(s->use_function);
  EXPECT_EQ(s->u.a.extend_start, 1);
  EXPECT_EQ(s->u.a.extend_end, 0);
  EXPECT_EQ(s->u.a.x1, 10);
  EXPECT_TRUE(s->use_background);
  EXPECT_EQ(s->background[2], 1);
  // Object 10 has no BBox, so nothing bounds the shade.
  EXPECT_TRUE(gf_is_infinite_rect(s->bbox));
  // The table is sampled when a painter first asks, and once.
  EXPECT_EQ(s->function, nullptr);
  gf_prepare_shade_table(ctx, s.get());
  const float* table = s->function;
  ASSERT_NE(table, nullptr);
  gf_prepare_shade_table(ctx, s.get());
  EXPECT_EQ(s->function, table);
  const float* first = gf_shade_function_row(s.get(), 0);
  const float* last = gf_shade_function_row(s.get(), 255);
  EXPECT_FLOAT_EQ(first[0], 0);
  EXPECT_FLOAT_EQ(first[3], 1);  // alpha after the colour values
  EXPECT_FLOAT_EQ(last[0], 1);
  EXPECT_FLOAT_EQ(last[1], 0.5f);
  // Row i samples t = i / 255, and red equals t, so row 128 gives 128 / 255 and not exactly one
  // half.
  EXPECT_FLOAT_EQ(gf_shade_function_row(s.get(), 128)[0], 128.0f / 255.0f);
  EXPECT_EQ(s->function_stride, 4);  // the table holds the shade's three colours and alpha

  // A radial shading over Domain [2 4]: entry i holds f(2 + 2 i / 255),
  // clamped by the function's own domain.
  gf_shade_holder r(ctx, load(11));
  EXPECT_EQ(r->type, 3);
  // Radial Coords run x0 y0 r0 x1 y1 r1, so the last number is the end radius.
  EXPECT_EQ(r->u.a.r1, 6);
  gf_prepare_shade_table(ctx, r.get());
  // Row 0 asks for f(2), which clamps to f(1) = 1. Gray has a single colour value, so index 1 is
  // already alpha.
  EXPECT_FLOAT_EQ(gf_shade_function_row(r.get(), 0)[0], 1);
  EXPECT_FLOAT_EQ(gf_shade_function_row(r.get(), 0)[1], 1);
}

// The functions stay with the shade until it is painted: it may be painted,
// and dropped, on another context than the one that loaded it, after that
// one is gone.
TEST_F(ShadingLoadTest, ATableIsSampledAfterItsLoaderIsGone) {
  obj(10, std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 10 0] /Function ") + kRamp + " >>");
  build();
  gf_context* loader = gf_clone_context(ctx);
  gf_shade* s = pdf_load_shading(loader, doc, ref(10));
  // Emptying the store first leaves the shade to live on the reference held here.
  gf_empty_store(loader);
  gf_drop_context(loader);
  gf_prepare_shade_table(ctx, s);
  EXPECT_FLOAT_EQ(gf_shade_function_row(s, 255)[1], 0.5f);
  gf_drop_shade(ctx, s);
}

TEST_F(ShadingLoadTest, FunctionBasedShadingFillsItsGrid) {
  // The function is x + y; its largest value on this domain is 2 + 1 = 3, so the Range never clips
  // it.
  stm(10, "/FunctionType 4 /Domain [0 2 0 1] /Range [0 10]", "{ add }");
  obj(11, "<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 2 0 1] /Matrix [2 0 0 2 0 0] "
          "/BBox [10 10 0 0] /Function 10 0 R >>");
  build();
  gf_shade_holder s(ctx, load(11));
  EXPECT_EQ(s->type, 1);
  // The function is evaluated into the grid during the load, so no table has to be prepared
  // afterwards.
  EXPECT_FALSE(s->use_function);
  EXPECT_EQ(s->u.f.xdivs, 32);
  EXPECT_EQ(s->u.f.matrix.a, 2);
  EXPECT_EQ(s->bbox.x0, 0);  // normalised
  EXPECT_EQ(s->bbox.x1, 10);
  // 32 divisions give 33 points a side and gray gives one value a point: entry i * 33 + j holds
  // f(2 j / 32, i / 32).
  const float* grid = s->u.f.grid;
  EXPECT_FLOAT_EQ(grid[0], 0);
  EXPECT_FLOAT_EQ(grid[32], 2);             // i 0, j 32: x 2, y 0
  EXPECT_FLOAT_EQ(grid[16 * 33], 0.5f);     // i 16, j 0: y 0.5
  EXPECT_FLOAT_EQ(grid[33 * 33 - 1], 3);
}

TEST_F(ShadingLoadTest, MeshParametersAreCheckedAndDataKept) {
  // The widths 10 and 6 are not ones the format allows; both are expected to load as 8.
  stm(10, "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 10 /BitsPerComponent 8 "
          "/BitsPerFlag 6 /Decode [0 100 0 50 0 1]", "meshdata");
  stm(11, "/ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 3 "
          "/VerticesPerRow 1 /Decode [0 100 0 50 0]", "meshdata");
  // With a function, each vertex carries one parameter in place of three colours, so Decode needs
  // just one pair after x and y.
  stm(12, std::string("/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
                      "/BitsPerFlag 8 /Decode [0 1 0 1 0.25 0.75] /Function ") + kRamp, "meshdata");
  build();
  clear_warning();
  gf_shade_holder a(ctx, load(10));
  EXPECT_EQ(a->u.m.bits_per_coordinate, 8);
  EXPECT_EQ(a->u.m.bits_per_flag, 8);
  EXPECT_EQ(a->u.m.x1, 100);
  EXPECT_EQ(a->u.m.y1, 50);
  EXPECT_FALSE(a->use_function);
  ASSERT_NE(a->mesh, nullptr);
  // The load keeps the stream's 8 bytes as they are; no vertices are decoded yet.
  EXPECT_EQ(a->mesh->buffer->len, 8u);

  gf_shade_holder b(ctx, load(11));
  EXPECT_EQ(warning(), "Invalid number of bits per component (3)");
  // A lattice needs two vertices in a row to form a cell, so 1 is raised to 2.
  EXPECT_EQ(b->u.m.vertices_per_row, 2);
  EXPECT_EQ(b->u.m.bits_per_component, 8);
  EXPECT_EQ(b->u.m.x1, 1);  // a Decode of five numbers is ignored

  // With a function the table runs over the first colour range.
  gf_shade_holder c(ctx, load(12));
  EXPECT_TRUE(c->use_function);
  gf_prepare_shade_table(ctx, c.get());
  // Row 0 samples t = 0.25 and row 255 t = 0.75, and the ramp's red equals t.
  EXPECT_FLOAT_EQ(gf_shade_function_row(c.get(), 0)[0], 0.25f);
  EXPECT_FLOAT_EQ(gf_shade_function_row(c.get(), 255)[0], 0.75f);
}

TEST_F(ShadingLoadTest, Errors) {
  // Two functions fit neither one function for all the colours nor one for each of the three.
  obj(10, std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Function [") + kGrayRamp + " " + kGrayRamp + "] >>");
  obj(11, "<< /ShadingType 2 /ColorSpace /DeviceRGB >>");
  // Colorspace and function are both valid here, so the type is what fails.
  obj(12, std::string("<< /ShadingType 8 /ColorSpace /DeviceGray /Function ") + kGrayRamp + " >>");
  // Object 20 is not defined either, but the missing colorspace is the error reported.
  obj(13, "<< /ShadingType 2 /Function 20 0 R >>");
  obj(14, "<< /PatternType 2 /Matrix [1 0 0 1 5 5] >>");
  obj(15, "<< /ShadingType 2 /ColorSpace /Nonsense >>");
  obj(16, "<< /ShadingType 2 /ColorSpace /DeviceGray /Function 17 0 R >>");
  obj(17, "5");
  build();
  EXPECT_EQ(load_error(10), "3 SHAD380:shading functions番号不正");
  // An absent Function is reported as 0 0 R, while the unusable object 17 below is named by its
  // own number.
  EXPECT_EQ(load_error(11), "3 SHAD402:shading functio (0 0 R)読み取れない");
  EXPECT_EQ(load_error(12), "3 SHAD417:shading type不明: 8");
  EXPECT_EQ(load_error(13), "3 SHAD336:shadingでcolorspace無し");
  EXPECT_EQ(load_error(14), "3 SHAD476:shading dictionary無し");
  EXPECT_EQ(load_error(15), "3 CSP449: 不明なcolorspace: Nonsense");
  EXPECT_EQ(load_error(16), "3 SHAD402:shading functio (17 0 R)読み取れない");
}

TEST_F(ShadingLoadTest, ShadingPatternsAndTheStore) {
  obj(10, std::string("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /Function ") + kGrayRamp + " >>");
  // The matrix belongs to the pattern, not to the shading it refers to; the alpha in ExtGState
  // only causes a warning.
  obj(11, "<< /PatternType 2 /Shading 10 0 R /Matrix [2 0 0 2 5 5] /ExtGState << /ca 0.5 >> >>");
  build();
  clear_warning();
  gf_shade_holder p(ctx, load(11));
  EXPECT_EQ(warning(), "shading with alpha not supported");
  EXPECT_EQ(p->matrix.a, 2);
  EXPECT_EQ(p->matrix.e, 5);
  gf_shade_holder again(ctx, load(11));
  EXPECT_EQ(again.get(), p.get());
  gf_shade_holder plain(ctx, load(10));
  // The pattern and its bare shading must stay separate shades, or the pattern's matrix would show
  // up on the plain one.
  EXPECT_NE(plain.get(), p.get());
  EXPECT_EQ(plain->matrix.a, 1);
}

TEST_F(ShadingLoadTest, TilingPatterns) {
  stm(10, "/PatternType 1 /PaintType 2 /XStep 20 /YStep 30.5 /BBox [10 10 0 0] /Matrix [1 0 0 1 3 4] "
          "/Resources << /Font << >> >>", "0 0 1 1 re f");
  stm(11, "/PatternType 1 /PaintType 1", "");
  build();
  pdf_pattern_holder p(ctx, pdf_load_pattern(ctx, doc, ref(10)));
  // PaintType 2 is an uncoloured tile, which takes its colour from the caller and so loads as a
  // mask.
  EXPECT_EQ(p->ismask, 1);
  EXPECT_EQ(p->xstep, 20);
  EXPECT_EQ(p->ystep, 30.5f);
  // The BBox corners are given in reverse and come out ordered.
  EXPECT_EQ(p->bbox.x0, 0);
  EXPECT_EQ(p->bbox.y1, 10);
  EXPECT_EQ(p->matrix.f, 4);
  EXPECT_EQ(p->id, 10);
  EXPECT_EQ(p->document, doc);
  EXPECT_TRUE(pdf_is_dict(ctx, p->resources));
  // The contents refer back to the pattern's own stream object.
  EXPECT_EQ(pdf_to_num(ctx, p->contents), 10);
  pdf_pattern_holder again(ctx, pdf_load_pattern(ctx, doc, ref(10)));
  EXPECT_EQ(again.get(), p.get());

  pdf_pattern_holder q(ctx, pdf_load_pattern(ctx, doc, ref(11)));
  // Missing entries fall back to zero steps, null resources and an identity matrix instead of
  // failing the load.
  EXPECT_EQ(q->ismask, 0);
  EXPECT_EQ(q->xstep, 0);
  EXPECT_EQ(q->resources, PDF_NULL);
  EXPECT_EQ(q->matrix.a, 1);
}

}  // namespace
