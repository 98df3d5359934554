/*
 * Tests how a page of a PDF document is placed and loaded: page box and rotation to matrix, the
 * annotation chain, transparency flags, reference counts and default colour spaces. The fixture
 * builds a small document in memory from dictionary text and opens it; a test then either computes
 * the transform straight from the page dictionary or loads the whole page. Loaded pages stay in
 * the fixture's list, and its destructor drops them before their documents and compares live
 * blocks with the count taken at construction, so each test is a leak check too. The page box
 * comes from the context's settings, so it has to be set before the transform is asked for.
 */
#include "engine/pdf/page.h"
#include "engine/content/run_processor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/sdk_context.h"
#include "engine/image/colorspace.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/annot.h"
#include "engine/pdf/page_tree.h"
#include "tests/support/pdf_read_support.h"

namespace {

using pdf_test::PdfBuilder;

struct PageTest : pdf_test::PdfReadTest {
  long baseline = 0;
  // Runs after the base class is constructed, so whatever the base allocated is part of the
  // baseline and is not taken for a leak.
  PageTest() { baseline = live_blocks(); }
  ~PageTest() override {
    // Pages go first because each holds a reference on its document. The lists are emptied since
    // the base class destructor still runs after this one and must not meet released pointers.
    for (pdf_page* p : pages) pdf_drop_page(ctx, p);
    pages.clear();
    for (pdf_document* d : docs) pdf_release_document(ctx, d);
    docs.clear();
    EXPECT_EQ(live_blocks(), baseline) << "pages, annotations or documents left allocated";
  }
  // Pages the destructor drops. A test that drops a page itself must call pdf_load_page directly
  // and not load(), or the page would be dropped twice.
  std::vector<pdf_page*> pages;

  void set_page_box(int box) { qm_settings(ctx)->page_box = box; }

  // A one-page document: the page dictionary's entries, the Pages node's
  // entries, and further objects from number 10 on.
  pdf_document* one_page(const std::string& page, const std::string& pages_node = "",
                         const std::vector<std::string>& more = {}) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + pages_node + " >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R " + page + " >>");
    for (size_t i = 0; i < more.size(); ++i) {
      const std::string& body = more[i];
      // A body starting with "stream:" becomes a stream object: the text after those 7 characters
      // is its dictionary entries, and "q Q" is its data. Anything else is written as a plain
      // object. The first entry of more is object 10, the next 11, so page text can refer to them
      // by number.
      if (body.rfind("stream:", 0) == 0) b.stream(int(10 + i), body.substr(7), "q Q");
      else b.object(int(10 + i), body);
    }
    // Written last, once every object is in the builder, because the table lists where each one
    // lies.
    b.startxref(b.xref_table("/Root 1 0 R"));
    return open(b.str());
  }

  pdf_page* load(pdf_document* doc, int n = 0) {
    pdf_page* p = pdf_load_page(ctx, doc, n);
    pages.push_back(p);
    return p;
  }

  struct Transform {
    gf_rect bounds;
    gf_matrix ctm;
  };
  // Works from the page dictionary alone; no page is loaded, so nothing is added to pages.
  Transform transform(const std::string& page, const std::string& pages_node = "") {
    pdf_document* doc = one_page(page, pages_node);
    Transform t;
    pdf_page_transform(ctx, pdf_lookup_page_object(ctx, doc, 0), &t.bounds, &t.ctm);
    return t;
  }
};

// Vectors let a test compare a whole matrix or rectangle at once. Entries compare exactly, so
// tests that expect rounding compare them one by one with a tolerance.
std::vector<float> v(const gf_matrix& m) { return {m.a, m.b, m.c, m.d, m.e, m.f}; }
std::vector<float> v(const gf_rect& r) { return {r.x0, r.y0, r.x1, r.y1}; }

// Rotate is rounded to the nearest quarter turn, a tie going up, and then reduced to one turn: 44
// gives 0, 45 gives 90, 315 gives 360 and so 0, 450 gives 90, -90 gives 270. For 90 the matrix
// maps (x, y) to (y, x), so the 595 by 842 box comes out 842 wide and 595 high.
TEST_F(PageTest, TransformOfEveryRotation) {
  struct Case {
    const char* rotate;
    std::vector<float> ctm;
  } cases[] = {
      {"", {1, 0, 0, -1, 0, 842}},
      {"/Rotate 90", {0, 1, 1, 0, 0, 0}},
      {"/Rotate 180", {-1, 0, 0, 1, 595, 0}},
      {"/Rotate 270", {0, -1, -1, 0, 842, 595}},
      {"/Rotate -90", {0, -1, -1, 0, 842, 595}},
      {"/Rotate 450", {0, 1, 1, 0, 0, 0}},
      {"/Rotate 30", {1, 0, 0, -1, 0, 842}},
      {"/Rotate 44", {1, 0, 0, -1, 0, 842}},
      {"/Rotate 45", {0, 1, 1, 0, 0, 0}},
      {"/Rotate 60", {0, 1, 1, 0, 0, 0}},
      {"/Rotate 315", {1, 0, 0, -1, 0, 842}},
      {"/Rotate -720", {1, 0, 0, -1, 0, 842}},
  };
  for (const Case& c : cases) {
    Transform t = transform(std::string("/MediaBox [0 0 595 842] ") + c.rotate);
    // The bounds stay in unrotated page space; only the matrix carries the turn.
    EXPECT_EQ(v(t.bounds), (std::vector<float>{0, 0, 595, 842})) << c.rotate;
    std::vector<float> got = v(t.ctm);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(got[i], c.ctm[i], 1e-3) << c.rotate << " " << i;
  }
}

TEST_F(PageTest, CropBoxOffsetMapsOntoTheOrigin) {
  // Setting 1 takes the CropBox, which here is 300 wide and 400 high and does not start at the
  // origin.
  set_page_box(1);
  for (int rotate : {0, 90, 180, 270}) {
    Transform t = transform("/MediaBox [0 0 612 792] /CropBox [100 200 400 600] /Rotate " +
                            std::to_string(rotate));
    EXPECT_EQ(v(t.bounds), (std::vector<float>{100, 200, 400, 600}));
    gf_rect r = t.bounds;
    gf_transform_rect(&r, &t.ctm);
    // A quarter turn swaps the sides: 400 by 300 at 90 and 270, 300 by 400 at 0 and 180. In every
    // case the lower corner has to land on (0, 0).
    bool turned = rotate % 180 != 0;
    EXPECT_NEAR(r.x0, 0, 1e-3) << rotate;
    EXPECT_NEAR(r.y0, 0, 1e-3) << rotate;
    EXPECT_NEAR(r.x1, turned ? 400 : 300, 1e-3) << rotate;
    EXPECT_NEAR(r.y1, turned ? 300 : 400, 1e-3) << rotate;
    if (rotate == 0) {
      // The top-left corner of the box is the origin; y grows downwards.
      gf_point p = gf_transform_point({100, 600}, t.ctm);
      EXPECT_NEAR(p.x, 0, 1e-3);
      EXPECT_NEAR(p.y, 0, 1e-3);
      p = gf_transform_point({110, 590}, t.ctm);
      EXPECT_NEAR(p.x, 10, 1e-3);
      EXPECT_NEAR(p.y, 10, 1e-3);
    }
  }
}

// Rules the rows pin down: an absent or empty MediaBox becomes 612 by 792, one narrower than a
// unit becomes the unit square, and swapped corners are put in order. An empty CropBox falls back
// to the MediaBox. Setting 5 cuts the CropBox to the MediaBox: [50 50 150 150] in [0 0 100 100]
// leaves [50 50 100 100]. UserUnit scales only when written as a real, so 2.0 doubles and 2 does
// not.
TEST_F(PageTest, BoxesAndUserUnit) {
  struct Case {
    int setting;
    std::string page, pages_node;
    std::vector<float> bounds;
    float scale;
  } cases[] = {
      {0, "/MediaBox [0 0 0 0]", "", {0, 0, 612, 792}, 1},
      {0, "", "", {0, 0, 612, 792}, 1},
      {0, "/MediaBox [0 0 0.5 100]", "", {0, 0, 1, 1}, 1},
      {0, "/MediaBox [612 792 0 0]", "", {0, 0, 612, 792}, 1},
      {0, "", "/MediaBox [0 0 300 400]", {0, 0, 300, 400}, 1},  // inherited
      {0, "/MediaBox [0 0 100 100] /CropBox [10 10 50 50]", "", {0, 0, 100, 100}, 1},
      {1, "/MediaBox [0 0 100 100] /CropBox [0 0 0 100]", "", {0, 0, 100, 100}, 1},
      {1, "/MediaBox [0 0 100 100] /CropBox [10 10 50 50]", "", {10, 10, 50, 50}, 1},
      {2, "/MediaBox [0 0 100 100] /CropBox [10 10 50 50]", "", {10, 10, 50, 50}, 1},
      {3, "/MediaBox [0 0 100 100] /TrimBox [5 5 60 60]", "", {5, 5, 60, 60}, 1},
      {4, "/MediaBox [0 0 100 100] /ArtBox [1 2 3 4] /BleedBox [9 9 99 99]", "", {1, 2, 3, 4}, 1},
      {5, "/MediaBox [0 0 100 100] /CropBox [50 50 150 150]", "", {50, 50, 100, 100}, 1},
      {5, "/MediaBox [0 0 100 100] /CropBox [0 0 0 0]", "", {0, 0, 100, 100}, 1},
      {0, "/MediaBox [0 0 100 100] /UserUnit 2.0", "", {0, 0, 100, 100}, 2},
      {0, "/MediaBox [0 0 100 100] /UserUnit 2", "", {0, 0, 100, 100}, 1},
      {0, "/MediaBox [0 0 100 100]", "/UserUnit 3.0", {0, 0, 100, 100}, 1},  // not inherited
  };
  for (const Case& c : cases) {
    set_page_box(c.setting);
    Transform t = transform(c.page, c.pages_node);
    EXPECT_EQ(v(t.bounds), c.bounds) << c.setting << " " << c.page;
    // Without a rotation the matrix flips y, so d is the negated scale and f the scaled top edge:
    // UserUnit 2.0 on a box 100 high gives f = 200.
    EXPECT_FLOAT_EQ(t.ctm.a, c.scale) << c.page;
    EXPECT_FLOAT_EQ(t.ctm.d, -c.scale) << c.page;
    EXPECT_FLOAT_EQ(t.ctm.f, c.scale * c.bounds[3]) << c.page;
  }
}

TEST_F(PageTest, LoadsWithBoundsAndAnnotations) {
  pdf_document* doc = one_page(
      "/MediaBox [0 0 200 100] /Rotate 90 /Annots [10 0 R 11 0 R 12 0 R null 13 0 R 14 0 R]", "",
      {"<< /Subtype /Link /Rect [0 0 10 10] >>",
       "<< /Subtype /Popup /Rect [0 0 10 10] >>",
       "<< /Subtype /Widget /Rect [10 20 30 40] /AP << /N 15 0 R >> >>",
       "<< /Subtype /Square /Rect [0 0 1 1] /AS /On /AP << /N << /On 16 0 R /Off 15 0 R >> >> >>",
       "<< /Subtype /Text /Rect [0 0 1 1] /AP << /N << /On 16 0 R >> >> >>",
       "stream:/BBox [0 0 20 20]", "stream:/BBox [0 0 1 1]"});
  // Of the six Annots entries, the link, the popup and the null are left out of the chain; the
  // widget, square and text remain in array order.
  pdf_page* page = load(doc);
  EXPECT_EQ(page->super.refs, 1);
  EXPECT_EQ(page->incomplete, 0);
  EXPECT_EQ(page->links, nullptr);
  EXPECT_EQ(page->super.run_page_contents, &pdf_run_page_with_usage);

  // The 200 by 100 box after a quarter turn is 100 wide and 200 high.
  gf_rect bounds = gf_bound_page(ctx, &page->super);
  EXPECT_NEAR(bounds.x1, 100, 1e-3);
  EXPECT_NEAR(bounds.y1, 200, 1e-3);

  std::vector<int> types;
  // The cast relies on the generic annotation being the first member of pdf_annot.
  for (gf_annot* a = gf_first_annot(ctx, &page->super); a; a = gf_next_annot(ctx, a))
    types.push_back(pdf_annot_type(ctx, reinterpret_cast<pdf_annot*>(a)));
  EXPECT_EQ(types, (std::vector<int>{PDF_ANNOT_WIDGET, PDF_ANNOT_SQUARE, PDF_ANNOT_TEXT}));

  pdf_annot* widget = pdf_first_annot(ctx, page);
  // An appearance N that is itself a stream is used directly; one that is a dictionary of states
  // needs AS to choose, as the next two annotations show.
  EXPECT_EQ(pdf_to_num(ctx, widget->ap), 15);
  EXPECT_EQ(widget->has_new_ap, 0);
  EXPECT_EQ(widget->page, page);
  pdf_annot* square = widget->next;
  EXPECT_EQ(pdf_to_num(ctx, square->ap), 16);  // chosen by its state
  EXPECT_EQ(square->next->ap, nullptr);          // no state: no appearance

  // The widget's Rect through the page transform of a quarter turn.
  gf_rect r;
  // The turn maps (x, y) to (y, x), so [10 20 30 40] becomes [20 10 40 30].
  widget->super.bound_annot(ctx, &widget->super, &r);
  EXPECT_EQ(v(r), (std::vector<float>{20, 10, 40, 30}));
  gf_matrix m;
  // This matrix carries the appearance's BBox onto Rect and leaves the page rotation out: both are
  // 20 by 20, so the scale is 1 and the shift is (10, 20).
  pdf_annotation_transform(ctx, widget, &m);
  EXPECT_EQ(v(m), (std::vector<float>{1, 0, 0, 1, 10, 20}));
}

// Links and popups that wait in an object stream already read are passed
// over by their text: they stay unparsed, and the chain is the one their
// parsed Subtypes give. One the parser warns of is parsed, and warns, as
// before.
TEST_F(PageTest, LinksInAnObjectStreamArePassedOverUnparsed) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  // Widget 12 comes first so that object stream 5 has been read by the time links 10 and 11 are
  // reached.
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Annots [12 0 R 10 0 R 11 0 R 13 0 R 14 0 R] >>");
  // Object 13 has stray numbers that make the parser warn. Object 14 names Subtype twice and the
  // later Text counts, so stopping at the first Link would lose an annotation.
  const std::vector<std::pair<int, std::string>> packed = {
      {10, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /URI /URI (x) >> >>"},
      {11, "<</Subtype/Popup/Parent 12 0 R>>"},
      {12, "<< /Subtype /Widget /Rect [0 0 5 5] >>"},
      {13, "<< /Subtype /Link /K 5 6 7 >>"},
      {14, "<< /Subtype /Link /Subtype /Text /Rect [0 0 1 1] >>"},
  };
  std::string header, body;
  for (const auto& [num, text] : packed) {
    // Each pair is an object number and its offset from First. Object 10 takes 75 characters and a
    // newline, so the header begins "10 0 11 76".
    header += std::to_string(num) + " " + std::to_string(body.size()) + " ";
    body += text + "\n";
  }
  b.stream(5, "/Type /ObjStm /N 5 /First " + std::to_string(header.size()), header + body);
  // Type 'o' entries place an object in stream 5 at index i. A classic table has no such entry, so
  // the file ends with a cross-reference stream.
  for (int i = 0; i < 5; i++) b.entries()[packed[i].first] = PdfBuilder::Entry{'o', 5, i};
  b.startxref(b.xref_stream(6, "/Root 1 0 R"));
  pdf_document* doc = open(b.str());

  clear_warning();
  pdf_page* page = load(doc);
  std::vector<int> types;
  for (pdf_annot* a = pdf_first_annot(ctx, page); a; a = a->next) types.push_back(pdf_annot_type(ctx, a));
  EXPECT_EQ(types, (std::vector<int>{PDF_ANNOT_WIDGET, PDF_ANNOT_TEXT}));
  EXPECT_EQ(warning(), "invalid indirect reference in dict");
  // An empty obj in the entry shows that the object was never parsed; 13 was, because of its
  // warning.
  EXPECT_EQ(pdf_get_xref_entry(ctx, doc, 10)->obj, PDF_NULL);
  EXPECT_EQ(pdf_get_xref_entry(ctx, doc, 11)->obj, PDF_NULL);
  EXPECT_NE(pdf_get_xref_entry(ctx, doc, 13)->obj, PDF_NULL);
  // Asked for later, a link passed over is parsed as it always was.
  EXPECT_EQ(pdf_annot_obj_type(ctx, pdf_array_get(ctx, pdf_dict_get(ctx, page->obj, PDF_NAME(Annots)), 1)),
            PDF_ANNOT_LINK);
}

TEST_F(PageTest, TransparencyFromGroupResourcesAndAppearances) {
  struct Case {
    std::string page;
    std::vector<std::string> more;
    int transparency, overprint;
  } cases[] = {
      {"/Group << /S /Transparency >>", {}, 1, 0},
      {"/Resources << /ExtGState << /G << /BM /Multiply /OP true >> >> >>", {}, 1, 1},
      {"/Resources << /ExtGState << /G << /BM /Normal >> >> >>", {}, 0, 0},
      {"/Annots [10 0 R]",
       {"<< /Subtype /Widget /AP << /N 11 0 R >> >>",
        "stream:/Resources << /ExtGState << /G << /BM /Screen >> >> >>"},
       1, 0},
  };
  // The last row shows that a page with no blending of its own still counts as transparent when an
  // annotation's appearance blends.
  for (const Case& c : cases) {
    pdf_page* page = load(one_page(c.page, "", c.more));
    EXPECT_EQ(page->transparency, c.transparency) << c.page;
    EXPECT_EQ(page->overprint, c.overprint) << c.page;
  }
}

TEST_F(PageTest, MissingPagesAndDrops) {
  pdf_document* doc = one_page("/MediaBox [0 0 10 10]");
  EXPECT_EQ(error_of([&] { pdf_load_page(ctx, doc, 1); }), "2 PG232:ページ(1)無し");
  int refs = doc->super.refs;
  // Loaded without the fixture's load(), since this test drops the page itself and watches the
  // count.
  pdf_page* page = pdf_load_page(ctx, doc, 0);
  EXPECT_EQ(doc->super.refs, refs + 1);  // the page keeps its document
  // The generic entry point builds a second page object for the same index instead of sharing the
  // first.
  gf_page* generic = pdf_load_page_imp(ctx, &doc->super, 0);
  EXPECT_NE(generic, &page->super);
  gf_drop_page(ctx, generic);
  pdf_drop_page(ctx, page);
  EXPECT_EQ(doc->super.refs, refs);
}

TEST_F(PageTest, DefaultColorspaces) {
  pdf_document* doc = one_page("/MediaBox [0 0 10 10]");
  pdf_page* page = load(doc);
  gf_default_colorspaces_holder d(ctx, pdf_load_default_colorspaces(ctx, doc, page));
  EXPECT_EQ(d->gray, gf_device_gray(ctx));
  EXPECT_EQ(d->rgb, gf_device_rgb(ctx));
  EXPECT_EQ(d->cmyk, gf_device_cmyk(ctx));
  EXPECT_EQ(d->oi, nullptr);

  pdf_holder plain(ctx, pdf_new_dict(ctx, doc, 1));
  // Resources without a ColorSpace change nothing, so the same object comes back with one more
  // reference, which the second holder releases.
  gf_default_colorspaces_holder same(ctx, pdf_update_default_colorspaces(ctx, d.get(), plain.get()));
  EXPECT_EQ(same.get(), d.get());
  EXPECT_EQ(d->refs, 2);
  pdf_holder with_cs(ctx, pdf_new_dict(ctx, doc, 1));
  // An empty ColorSpace dictionary is enough to get a separate copy, whose entries start out as
  // those of the old set.
  pdf_dict_put_drop(ctx, with_cs.get(), PDF_NAME(ColorSpace), pdf_new_dict(ctx, doc, 1));
  gf_default_colorspaces_holder copy(ctx, pdf_update_default_colorspaces(ctx, d.get(), with_cs.get()));
  EXPECT_NE(copy.get(), d.get());
  EXPECT_EQ(copy->rgb, d->rgb);
  EXPECT_EQ(pdf_update_default_colorspaces(ctx, nullptr, with_cs.get()), nullptr);
}

}  // namespace
