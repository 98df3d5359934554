#include "engine/text/type3_demand.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/text/bbox_device.h"
#include "engine/text/device.h"
#include "engine/text/display_list.h"
#include "engine/text/font.h"
#include "engine/text/path.h"
#include "engine/text/type3.h"
#include "tests/support/text_support.h"

namespace {

// The procedures of the fonts under test, by source, and what was done
// with them.
struct Record {
  std::map<int, std::string> procedures;  // source number -> procedure
  std::vector<int> loaded;                 // source numbers, in the order read
  std::string runs;                        // codes run, in order
  int released = 0;
  gf_font* font = nullptr;
  std::vector<bool> needed;  // what "need" inside a procedure got
};
Record g;

pdf_object_record* source_of(int code) { return reinterpret_cast<pdf_object_record*>(uintptr_t(1000 + code)); }
int number_of(pdf_object_record* source) { return int(reinterpret_cast<uintptr_t>(source)) - 1000; }

gf_buffer* load(gf_context* ctx, void*, pdf_object_record* source) {
  const int code = number_of(source);
  g.loaded.push_back(code);
  const std::string& p = g.procedures[code];
  if (p == "unreadable") gf_throw(ctx, GF_ERROR_GENERIC, "cannot read %d", code);
  return gf_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(p.data()), p.size());
}

void release(gf_context*, void*, pdf_object_record*) { g.released++; }

// Procedures are words: "rect x0 y0 x1 y1" fills a rectangle, "throw TEXT"
// fails with TEXT, "later" fails with a try-later error, "need C" asks for
// the glyph of code C of the same font, "box C" for its box.
void run(gf_context* ctx, void*, pdf_object_record*, gf_buffer* contents, gf_device* dev,
         const gf_matrix* ctm, void*, int, void*) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(contents->data), contents->len));
  std::string op;
  while (in >> op) {
    if (op == "name") {
      in >> op;
      g.runs += op;
    } else if (op == "rect") {
      float x0, y0, x1, y1;
      in >> x0 >> y0 >> x1 >> y1;
      text_support::fill_rect(ctx, dev, ctm, x0, y0, x1, y1);
    } else if (op == "throw") {
      in >> op;
      gf_throw(ctx, GF_ERROR_SYNTAX, "%s", op.c_str());
    } else if (op == "later") {
      gf_throw(ctx, GF_ERROR_TRY_LATER, "not yet");
    } else if (op == "need") {
      in >> op;
      g.needed.push_back(gf_need_type3_glyph(ctx, g.font, op[0]));
    } else if (op == "box") {
      in >> op;
      gf_rect r;
      gf_bound_glyph(ctx, g.font, op[0], &gf_identity, &r);
    }
  }
}

struct Type3DemandTest : text_support::EngineTest {
  const gf_matrix font_matrix = {0.001f, 0, 0, 0.001f, 0, 0};
  std::vector<gf_font*> fonts;

  Type3DemandTest() { g = {}; }
  ~Type3DemandTest() override {
    for (gf_font* f : fonts) gf_drop_font(ctx, f);
  }

  // A font as the PDF loader leaves it: procedures (by code) unread, and the
  // box given (an invalid one when invalid is set).
  gf_font* font(const std::map<int, std::string>& procedures, gf_rect box, bool invalid) {
    gf_font* f = gf_new_type3_font(ctx, "T3", &font_matrix);
    fonts.push_back(f);
    f->t3run = run;
    f->t3load = load;
    f->t3freeres = release;
    f->bbox = box;
    if (invalid) f->flags |= GF_FONT_INVALID_BBOX;
    f->t3sources = static_cast<pdf_object_record**>(gf_calloc(ctx, 256, sizeof(pdf_object_record*)));
    for (const auto& [code, procedure] : procedures) {
      // Each procedure names its glyph when it runs.
      g.procedures[code] = procedure == "unreadable" ? procedure : "name " + std::string(1, char(code)) + " " + procedure;
      f->t3sources[code] = source_of(code);
    }
    g.font = f;
    return f;
  }
  gf_font* deferred(const std::map<int, std::string>& procedures, gf_rect box, bool invalid) {
    gf_font* f = font(procedures, box, invalid);
    gf_defer_type3_glyphs(ctx, f);
    return f;
  }
  // The same font prepared whole, every code in order, as its loading once
  // did; the box the loader gives an invalid font is (0, 0, 0, 0).
  gf_font* whole(const std::map<int, std::string>& procedures, gf_rect box, bool invalid) {
    gf_font* f = font(procedures, invalid ? gf_rect{0, 0, 0, 0} : box, invalid);
    for (int code = 0; code < 256; code++) gf_prepare_type3_glyph(ctx, f, code);
    return f;
  }
  gf_rect box_of(gf_font* f, int code) {
    gf_rect r;
    return *gf_bound_glyph(ctx, f, code, &gf_identity, &r);
  }
  static std::string prepared(gf_font* f) {
    std::string codes;
    for (int code = 0; code < 256; code++)
      if (f->t3lists[code]) codes += char(code);
    return codes;
  }
};

void expect_same(const gf_rect& a, const gf_rect& b) {
  EXPECT_EQ(a.x0, b.x0);
  EXPECT_EQ(a.y0, b.y0);
  EXPECT_EQ(a.x1, b.x1);
  EXPECT_EQ(a.y1, b.y1);
}

const std::map<int, std::string> kGlyphs = {
    {'a', "rect 0 0 500 500"}, {'b', "rect 100 -200 400 700"}, {'c', ""}, {'d', "rect 0 0 900 300"}};

TEST_F(Type3DemandTest, AFontWhoseBoxServesReadsAndPreparesOnlyTheGlyphsNeeded) {
  gf_font* f = deferred(kGlyphs, {0, -0.3f, 1, 1}, false);
  EXPECT_EQ(prepared(f), "");
  EXPECT_TRUE(g.loaded.empty());
  EXPECT_TRUE(gf_has_type3_procedure(f, 'b'));
  EXPECT_FALSE(gf_has_type3_procedure(f, 'e'));

  EXPECT_TRUE(gf_need_type3_glyph(ctx, f, 'b'));
  EXPECT_FALSE(gf_need_type3_glyph(ctx, f, 'b')) << "prepared once";
  EXPECT_FALSE(gf_need_type3_glyph(ctx, f, 'e')) << "no procedure";
  // Its box asked for, drawn, replayed.
  box_of(f, 'd');
  gf_drop_pixmap(ctx, gf_render_type3_glyph(ctx, f, 'a', &gf_identity, nullptr, nullptr));
  gf_rect replayed = gf_empty_rect;
  gf_device* dev = gf_new_bbox_device(ctx, &replayed);
  gf_run_type3_glyph(ctx, f, 'c', &gf_identity, dev);
  gf_close_device(ctx, dev);
  gf_drop_device(ctx, dev);
  EXPECT_EQ(prepared(f), "abcd");
  EXPECT_EQ(g.runs, "bdac");
  EXPECT_EQ(g.loaded, (std::vector<int>{'b', 'd', 'a', 'c'}));

  gf_font* eager = whole(kGlyphs, {0, -0.3f, 1, 1}, false);
  for (int code : {'a', 'b', 'c', 'd'}) expect_same(box_of(f, code), box_of(eager, code));
  expect_same(f->bbox, eager->bbox);
}

// Where the glyphs make the font box, each glyph and the font box come out as
// a whole preparation leaves them.
TEST_F(Type3DemandTest, FontBoxesThatTheGlyphsMakeComeOutAsAWholePreparationMakesThem) {
  struct Case {
    const char* name;
    gf_rect given;       // as the loader leaves it
    int first, second;   // the glyphs needed
    const char* after_first;
  } cases[] = {
      {"no box: all at the first need", {0, 0, 0, 0}, 'c', 'a', "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gf_font* f = deferred(kGlyphs, c.given, true);
    gf_need_type3_glyph(ctx, f, c.first);
    EXPECT_EQ(prepared(f), c.after_first);
    gf_need_type3_glyph(ctx, f, c.second);
    gf_font* eager = whole(kGlyphs, c.given, true);
    for (int code : {c.first, c.second}) expect_same(box_of(f, code), box_of(eager, code));
    expect_same(f->bbox, eager->bbox);
  }
}

// A procedure that fails stops its font at the glyph where a whole
// preparation in code order stopped, with that failure told once.
TEST_F(Type3DemandTest, AFailedProcedureStopsTheFontWhereAWholePreparationStopped) {
  const std::map<int, std::string> glyphs = {{'a', "rect 0 0 1 1"}, {'b', "throw b-failed"},
                                             {'c', "rect 0 0 1 1"},  {'d', "throw d-failed"},
                                             {'e', "unreadable"},    {'f', "rect 0 0 1 1"}};
  struct Case {
    const char* needed;
    const char* warning;
    const char* tried;  // the codes run or read
  } cases[] = {
      {"d", "Type3 glyph load failed: b-failed", "dab"},
      {"fd", "Type3 glyph load failed: b-failed", "fdab"},
      {"e", "Type3 glyph load failed: b-failed", "eab"},
      {"b", "Type3 glyph load failed: b-failed", "ba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needed);
    gf_font* f = deferred(glyphs, {0, 0, 1, 1}, false);
    g.loaded.clear();
    gf_warn(ctx, "marker");
    for (const char* code = c.needed; *code; code++) gf_need_type3_glyph(ctx, f, *code);
    int count = 0;
    EXPECT_EQ(gf_last_warning(ctx, &count), std::string(c.warning));
    std::string tried;
    for (int code : g.loaded) tried += char(code);
    EXPECT_EQ(tried, c.tried);
    // Stopped: nothing more is prepared or read.
    EXPECT_FALSE(gf_need_type3_glyph(ctx, f, 'c'));
    EXPECT_EQ(f->t3lists['c'], nullptr);
    EXPECT_EQ(tried.size(), g.loaded.size());
  }
}

TEST_F(Type3DemandTest, ATryLaterErrorIsPassedOnAndStopsTheFont) {
  gf_font* f = deferred({{'a', "later"}, {'b', "rect 0 0 1 1"}}, {0, 0, 1, 1}, false);
  EXPECT_EQ(thrown([&] { gf_need_type3_glyph(ctx, f, 'a'); }), "not yet");
  EXPECT_EQ(last_warning().find("Type3 glyph load failed"), std::string::npos);
  EXPECT_FALSE(gf_need_type3_glyph(ctx, f, 'b'));
}

// A procedure that shows another glyph of its own font sees that glyph as
// the preparation in progress leaves it, and the font prepares nothing
// inside itself.
TEST_F(Type3DemandTest, AGlyphBeingPreparedPreparesNoOtherOfItsFont) {
  gf_font* f = deferred({{'a', "need b box b rect 0 0 100 100"}, {'b', "need a rect 0 0 200 300"}},
                        {0, 0, 1, 1}, false);
  EXPECT_TRUE(gf_need_type3_glyph(ctx, f, 'a'));
  EXPECT_EQ(g.needed, std::vector<bool>{false});
  EXPECT_EQ(prepared(f), "a");
  // Asked for inside, the box of b was the font's; asked for now, its own.
  text_support::expect_rect(box_of(f, 'b'), 0, 0, 0.2f, 0.3f);
  EXPECT_EQ(prepared(f), "ab");
  EXPECT_EQ(g.needed, (std::vector<bool>{false, false}));
}

// Band workers replay what the thread that loaded the font prepared; they
// neither prepare nor read.
TEST_F(Type3DemandTest, OnlyTheThreadThatLoadedTheFontPreparesOrReads) {
  gf_font* f = deferred(kGlyphs, {0, 0, 1, 1}, false);
  bool prepared_there = true;
  gf_buffer* read_there = reinterpret_cast<gf_buffer*>(1);
  std::thread other([&] {
    prepared_there = gf_need_type3_glyph(ctx, f, 'a');
    read_there = gf_type3_procedure(ctx, f, 'a');
  });
  other.join();
  EXPECT_FALSE(prepared_there);
  EXPECT_EQ(read_there, nullptr);
  EXPECT_TRUE(g.loaded.empty());
  EXPECT_TRUE(gf_need_type3_glyph(ctx, f, 'a'));
}

// The document's going releases the procedures not yet read; the font then
// has none of them.
TEST_F(Type3DemandTest, SourcesAreReleasedOnceWithTheirDocument) {
  gf_font* f = deferred(kGlyphs, {0, 0, 1, 1}, false);
  gf_need_type3_glyph(ctx, f, 'a');
  EXPECT_EQ(g.released, 1) << "a source read is released";
  gf_drop_type3_sources(ctx, f);
  EXPECT_EQ(g.released, 4);
  EXPECT_FALSE(gf_has_type3_procedure(f, 'b'));
  EXPECT_FALSE(gf_need_type3_glyph(ctx, f, 'b'));
  EXPECT_TRUE(gf_has_type3_procedure(f, 'a'));
  gf_drop_font(ctx, f);
  fonts.clear();
  EXPECT_EQ(g.released, 4);
}

}  // namespace
