/*
 * Runs small hand-built shadings through the mesh decomposers of types 1 to 7 and checks the
 * triangles that come out. The tests add PDF objects or packed vertex streams, call build, load a
 * shading by object number and hand it to decode, which picks the decomposer by type and applies
 * the identity matrix. A Recorder acts as the mesh processor and keeps triangles in order of
 * arrival, so the expected lists fix the order as well as the shapes.
 */
#include "engine/render/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/content/shading.h"
#include "engine/image/colorspace.h"
#include "engine/image/shade.h"
#include "tests/support/forms_support.h"
#include "tests/support/render_support.h"

namespace {

using render_support::BitWriter;

struct Triangle {
  gf_point p[3];
  float c[3];
};

// A mesh processor that records each triangle's points and the first colour
// input of each vertex.
struct Recorder {
  std::vector<Triangle> triangles;
  gf_mesh_processor mp{};
  // The callbacks capture nothing so that they convert to plain function pointers, and process
  // finds its Recorder through arg. Since arg holds this object's address, a copied or moved
  // Recorder would still report to the old one.
  Recorder(gf_shade* shade, int ncomp) {
    mp.shade = shade;
    mp.arg = this;
    mp.ncomp = ncomp;
    mp.prepare = [](gf_context*, void*, gf_vertex* v, const float* input) { v->c[0] = input[0]; };
    mp.process = [](gf_context*, void* arg, gf_vertex* a, gf_vertex* b, gf_vertex* c) {
      static_cast<Recorder*>(arg)->triangles.push_back({{a->p, b->p, c->p}, {a->c[0], b->c[0], c->c[0]}});
    };
  }
};

struct MeshTest : forms_test::FormsTest {
  gf_shade* load(int num) { return pdf_load_shading(ctx, doc, ref(num)); }
  std::vector<Triangle> decode(gf_shade* shade) {
    // With a function, a vertex carries one parameter instead of colour components, so ncomp is 1
    // whatever the colour space.
    Recorder rec(shade, shade->use_function ? 1 : gf_colorspace_n(shade->colorspace));
    switch (shade->type) {
      case 1: gf_mesh_type1(ctx, shade, &gf_identity, &rec.mp); break;
      case 2: gf_mesh_type2(ctx, shade, &gf_identity, &rec.mp); break;
      case 3: gf_mesh_type3(ctx, shade, &gf_identity, &rec.mp); break;
      case 4: gf_mesh_type4(ctx, shade, &gf_identity, &rec.mp); break;
      case 5: gf_mesh_type5(ctx, shade, &gf_identity, &rec.mp); break;
      case 6: gf_mesh_type6(ctx, shade, &gf_identity, &rec.mp); break;
      case 7: gf_mesh_type7(ctx, shade, &gf_identity, &rec.mp); break;
    }
    return rec.triangles;
  }
};

// Coordinates and gray values of one byte each, Decode making them plain
// numbers (x, y in 0..255, gray 0..1).
const char* kByteMesh = "/ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 255 0 255 0 1]";

void expect_points(const Triangle& t, std::vector<std::pair<float, float>> want) {
  for (int i = 0; i < 3; i++) {
    EXPECT_FLOAT_EQ(t.p[i].x, want[i].first) << i;
    EXPECT_FLOAT_EQ(t.p[i].y, want[i].second) << i;
  }
}

TEST_F(MeshTest, FreeFormTrianglesFollowTheirFlags) {
  BitWriter w;
  auto vertex = [&](int flag, int x, int y) { w.put(flag, 8).put(x, 8).put(y, 8).put(0, 8); };
  vertex(1, 99, 99);  // continues a triangle that was never read: dropped
  vertex(0, 0, 0);
  vertex(0, 10, 0);
  vertex(0, 0, 10);   // (0,0) (10,0) (0,10)
  vertex(1, 10, 10);  // (10,0) (0,10) (10,10)
  vertex(5, 50, 50);  // read and dropped
  vertex(1, 20, 20);  // (0,10) (10,10) (20,20): the strip goes on
  vertex(2, 30, 0);   // (0,10) (20,20) (30,0): a fan around the first
  w.put(0, 8).put(40, 8);  // a vertex cut short by the end of the data
  stm(10, std::string("/ShadingType 4 /BitsPerFlag 8 ") + kByteMesh, w.bytes);
  build();
  gf_shade_holder s(ctx, load(10));
  auto t = decode(s.get());
  // Asserted before the list is indexed; a dropped or cut vertex that slipped through would show
  // up here as an extra triangle.
  ASSERT_EQ(t.size(), 4u);
  expect_points(t[0], {{0, 0}, {10, 0}, {0, 10}});
  expect_points(t[1], {{10, 0}, {0, 10}, {10, 10}});
  expect_points(t[2], {{0, 10}, {10, 10}, {20, 20}});
  expect_points(t[3], {{0, 10}, {20, 20}, {30, 0}});
}

TEST_F(MeshTest, LatticeRowsMakeTwoTrianglesACell) {
  BitWriter w;
  // Three rows of four vertices make 2 x 3 cells and so 12 triangles. Gray is 0, 80 or 160 by row,
  // so a corner's colour tells which row it came from.
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) w.put(c * 10, 8).put(r * 10, 8).put(r * 80, 8);
  stm(10, std::string("/ShadingType 5 /VerticesPerRow 4 ") + kByteMesh, w.bytes);
  // A row count that no data could fill is not allocated.
  stm(11, std::string("/ShadingType 5 /VerticesPerRow 1000000000 ") + kByteMesh, w.bytes);
  build();
  gf_shade_holder s(ctx, load(10));
  auto t = decode(s.get());
  ASSERT_EQ(t.size(), 12u);
  expect_points(t[0], {{0, 0}, {10, 0}, {0, 10}});
  expect_points(t[1], {{0, 10}, {10, 10}, {10, 0}});
  // The last triangle follows the pattern of t[1], so its corners are (20,20), (30,20) and
  // (30,10); the third lies on the row whose gray byte is 80.
  EXPECT_FLOAT_EQ(t[11].c[2], 80.0f / 255.0f);  // the second row's gray

  gf_shade_holder huge(ctx, load(11));
  std::vector<Triangle> none;
  EXPECT_EQ(error_of([&] { none = decode(huge.get()); }), "(no error)");
  EXPECT_TRUE(none.empty());
}

// A Coons patch of 12 points, each side a straight line of 3 segments.
void coons_square(BitWriter& w, int flag, int x0, int y0, bool with_shared_edge) {
  const int pts[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
  w.put(flag, 8);
  // A patch that shares an edge leaves out its first 4 points and 2 of its 4 colours, so it takes
  // 1 + 16 + 2 bytes against 1 + 24 + 4 for a full one. The reader must count the same way, even
  // for a patch it drops, or the next one starts at the wrong byte.
  for (int i = with_shared_edge ? 4 : 0; i < 12; i++) w.put(x0 + pts[i][0] * 10, 8).put(y0 + pts[i][1] * 10, 8);
  for (int i = 0; i < (with_shared_edge ? 2 : 4); i++) w.put(i * 60, 8);
}

TEST_F(MeshTest, PatchesAreEightByEightPiecesAndShareEdges) {
  BitWriter w;
  coons_square(w, 2, 0, 0, true);    // no previous patch: dropped
  coons_square(w, 0, 0, 0, false);   // 0..30 square
  coons_square(w, 1, 0, 30, true);   // shares the edge of points 3..6, at y = 30
  stm(10, std::string("/ShadingType 6 /BitsPerFlag 8 ") + kByteMesh, w.bytes);

  BitWriter same;
  same.put(0, 8);
  // Type 7 has 16 points to a patch. With all of them at (7,7) the triangles have no area, yet
  // they must still be emitted.
  for (int i = 0; i < 16; i++) same.put(7, 8).put(7, 8);
  for (int i = 0; i < 4; i++) same.put(0, 8);
  stm(11, std::string("/ShadingType 7 /BitsPerFlag 8 ") + kByteMesh, same.bytes);
  build();

  gf_shade_holder s(ctx, load(10));
  auto t = decode(s.get());
  ASSERT_EQ(t.size(), 256u);
  float y0 = 1e9f, y1 = -1e9f;
  // The first patch fills entries 0 to 127 (8 x 8 cells of two triangles), so this loop sees the
  // second one. Its y range starts at the shared edge, 30, and ends at 30 + 3 x 10 = 60.
  for (size_t i = 128; i < 256; i++)
    for (const auto& p : t[i].p) {
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
  EXPECT_FLOAT_EQ(y0, 30);
  EXPECT_FLOAT_EQ(y1, 60);

  gf_shade_holder degenerate(ctx, load(11));
  auto d = decode(degenerate.get());
  EXPECT_EQ(d.size(), 128u);
  for (const auto& tri : d)
    for (const auto& p : tri.p) EXPECT_FLOAT_EQ(p.x, 7);
}

TEST_F(MeshTest, FunctionDrivenVerticesCarryTheirPlaceInTheDecodeRange) {
  BitWriter w;
  // Bytes 0 and 255 decode to 0 and 10, and the processor must get the place in that range, (10 -
  // 0) / (10 - 0) = 1, not 10. The last two vertices coincide, and the flat triangle is still
  // reported.
  for (int v : {0, 255, 255}) w.put(0, 8).put(v, 8).put(0, 8).put(v, 8);
  stm(10, "/ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
          "/Decode [0 255 0 255 0 10] /Function << /FunctionType 2 /Domain [0 10] /C0 [0] /C1 [1] /N 1 >>",
      w.bytes);
  build();
  gf_shade_holder s(ctx, load(10));
  auto t = decode(s.get());
  ASSERT_EQ(t.size(), 1u);
  EXPECT_FLOAT_EQ(t[0].c[0], 0);  // table entry 0 once scaled by 255
  EXPECT_FLOAT_EQ(t[0].c[1], 1);  // table entry 255
}

TEST_F(MeshTest, ParametricShadingsDecompose) {
  const std::string ramp = "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
  obj(10, "<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 1 0 1] /Matrix [500 0 0 500 0 0] " + ramp + " >>");
  obj(11, "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 10 0] " + ramp + " >>");
  obj(12, "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 10 0] /Extend [true true] " + ramp + " >>");
  obj(13, "<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [0 0 0 5 0 0] " + ramp + " >>");
  obj(14, "<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [0 0 -1 5 0 -2] /Extend [true true] " + ramp + " >>");
  build();
  // An axial shading is one band of 2 triangles, and each extended end adds 2, giving 6. A radial
  // one makes 2 halves x 3 segments x 2 triangles = 12 per ring, and two extensions bring it to 3
  // rings and 36.
  struct Case {
    int num;
    size_t triangles;
  } cases[] = {
      {10, 2 * 32 * 32},  // 32 x 32 cells whatever the size
      {11, 2},
      {12, 6},
      {13, 4 * 3},        // radii of 0 still give 3 segments a half circle
      {14, 3 * 4 * 3},    // negative radii too, not a NaN count
  };
  for (const auto& c : cases) {
    gf_shade_holder s(ctx, load(c.num));
    EXPECT_EQ(decode(s.get()).size(), c.triangles) << c.num;
  }
}

}  // namespace
