/*
 * Runs whole pages and single annotations and checks which device calls come out, under which
 * transform, and what happens with hidden groups, incomplete pages and broken resources. The
 * documents are built in memory, object by object. Most tests send a page or an annotation into a
 * logging device and compare its text, while the annotation rules are checked with a processor
 * that records the few operators it is asked to run. Optional content must be loaded before a page
 * is run, so that the state of the groups is known.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/content/run_processor.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/annot.h"
#include "engine/pdf/optional_content.h"
#include "engine/pdf/page.h"
#include "engine/text/device.h"
#include "tests/support/logging_device.h"
#include "engine/pdf/page_tree.h"
#include "tests/support/pdf_read_support.h"

namespace {

// Page 1 of 1: 100 x 200, two content streams, the second inside a marked
// section of a group that is off; annotations 10 (plain), 11 (hidden by
// that group) and 12 (no appearance).
std::string fixture() {
  pdf_test::PdfBuilder b;
  b.object(1,
           "<< /Type /Catalog /Pages 2 0 R "
           "/OCProperties << /OCGs [6 0 R 7 0 R] /D << /OFF [6 0 R] >> >> >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] "
           "/Resources << /Properties << /off 6 0 R /on 7 0 R >> >> /Contents [4 0 R 5 0 R] "
           "/Annots [10 0 R 11 0 R 12 0 R] >>");
  b.stream(4, "", "0 0 10 10 re f");
  // The /X section is nested in the hidden one, so its EMC must close only itself: the 4 by 4
  // rectangle and whatever follows up to the second EMC stay hidden.
  b.stream(5, "",
           "/OC /off BDC 1 1 2 2 re f /X BMC 3 3 4 4 re f EMC EMC "
           "/OC /on BDC 5 5 6 6 re f EMC 7 7 8 8 re f");
  b.object(6, "<< /Type /OCG /Name (Off) >>");
  b.object(7, "<< /Type /OCG /Name (On) >>");
  b.object(10, "<< /Type /Annot /Subtype /Square /Rect [10 20 30 40] /AP << /N 20 0 R >> >>");
  b.object(11,
           "<< /Type /Annot /Subtype /Square /Rect [10 20 30 40] /OC 6 0 R /AP << /N 20 0 R >> >>");
  b.object(12, "<< /Type /Annot /Subtype /Square /Rect [10 20 30 40] >>");
  // Not listed in the page's /Annots, so it does not come up when the annotations are walked. One
  // test makes an annotation from it by hand.
  b.object(13, "<< /Type /Annot /Subtype /Popup /Rect [10 20 30 40] /AP << /N 20 0 R >> >>");
  // The box has the same 20 by 20 size as the annotations' /Rect, so placing the appearance is a
  // pure move without scaling.
  b.stream(20, "/BBox [0 0 20 20]", "0 0 20 20 re f");
  b.startxref(b.xref_table("/Root 1 0 R"));
  return b.str();
}

struct RunPageTest : pdf_test::PdfReadTest {
  pdf_document* doc = nullptr;
  pdf_page* page = nullptr;
  std::string log;
  logging_device::options opts;

  RunPageTest() {
    doc = open(fixture());
    pdf_load_optional_content(ctx, doc);
    page = pdf_load_page(ctx, doc, 0);
    opts.paths = false;
  }
  // The page is a raw pointer and is dropped here, while the context of the base class still
  // exists.
  ~RunPageTest() override { pdf_drop_page(ctx, page); }

  // Gives the log with any error text appended directly. Since each logged call ends in a newline,
  // an error is whatever follows the last one.
  template <class F>
  std::string with_device(F f) {
    log.clear();
    gf_device* dev = logging_device::new_device(ctx, &log, opts);
    std::string e = error_of([&] { f(dev); });
    gf_drop_device(ctx, dev);
    return e == "(no error)" ? log : log + e;
  }
  std::string run_page() {
    return with_device([&](gf_device* dev) {
      pdf_run_page_with_usage(ctx, &page->super, dev, &gf_identity, nullptr);
    });
  }
  // Counts from 0 in the order of the page's list. The index must be that of an existing
  // annotation, 0 to 2 in this fixture.
  pdf_annot* annot(int index) {
    pdf_annot* a = pdf_first_annot(ctx, page);
    while (index-- > 0) a = pdf_next_annot(ctx, a);
    return a;
  }
};

TEST_F(RunPageTest, PageContentsRunUnderThePageTransformWithoutHiddenContent) {
  // The transform turns PDF's upward y axis downward on a page 200 high: y=0 goes to 200 and y=10
  // to 190. Of the hidden section only the fills are missing, as its layers are still opened and
  // closed in pairs, so three of the five rectangles are painted.
  EXPECT_EQ(run_page(),
            "set_default_colorspaces\nfill_path ctm=1,0,0,-1,0,200 DeviceGray 0\n"
            "begin_layer Off\nbegin_layer X\nend_layer\nend_layer\n"
            "begin_layer On\nfill_path ctm=1,0,0,-1,0,200 DeviceGray 0\nend_layer\n"
            "fill_path ctm=1,0,0,-1,0,200 DeviceGray 0\n");
  // The settings' usage picks the optional-content usage: without a usage
  // state in the group, Print hides the same.
  qm_settings(ctx)->usage = 1;
  EXPECT_EQ(run_page(),
            "set_default_colorspaces\nfill_path ctm=1,0,0,-1,0,200 DeviceGray 0\n"
            "begin_layer Off\nbegin_layer X\nend_layer\nend_layer\n"
            "begin_layer On\nfill_path ctm=1,0,0,-1,0,200 DeviceGray 0\nend_layer\n"
            "fill_path ctm=1,0,0,-1,0,200 DeviceGray 0\n");
}

TEST_F(RunPageTest, IncompletePagesThrowTryLaterAfterTheWholeRun) {
  page->incomplete = PDF_PAGE_INCOMPLETE_CONTENTS;
  std::string out = run_page();
  // Takes the text after the last newline, which is the error that with_device appended.
  EXPECT_EQ(out.substr(out.rfind('\n') + 1), "4 RUN262:画像化失敗");
  // Everything was run first.
  size_t fills = 0;
  for (size_t at = out.find("fill_path"); at != std::string::npos; at = out.find("fill_path", at + 1))
    fills++;
  EXPECT_EQ(fills, 3u);

  // Each flag belongs to its own kind of run: missing annotation data does not make the page
  // contents throw, only the run of an annotation, and there too after the appearance has been
  // drawn in full.
  page->incomplete = PDF_PAGE_INCOMPLETE_ANNOTS;
  EXPECT_EQ(run_page().find("RUN262"), std::string::npos);
  // The /Rect starts at 10,20 on a page 200 high, so the origin lands at 10 and 200 - 20 = 180,
  // and the box covers y from 160 to 180.
  EXPECT_EQ(with_device([&](gf_device* dev) {
              pdf_run_annot_with_usage(ctx, &annot(0)->super, dev, &gf_identity, nullptr);
            }),
            "set_default_colorspaces\nclip_path ctm=1,0,0,-1,10,180 [10,160,30,180]\n"
            "fill_path ctm=1,0,0,-1,10,180 DeviceGray 0\npop_clip\n4 RUN302:画像化失敗");
}

TEST_F(RunPageTest, TransparentPagesRunInsideAnIsolatedPageGroup) {
  // Set by hand, as nothing in the fixture's page calls for transparency.
  page->transparency = 1;
  opts.matrices = false;
  std::string out = run_page();
  const std::string opening = "set_default_colorspaces\nbegin_group [0,0,100,200] isolated\n";
  EXPECT_EQ(out.substr(0, opening.size()), opening);
  // "end_group" and its newline are 10 characters, so this checks that the group closes as the
  // very last call.
  EXPECT_EQ(out.substr(out.size() - 10), "end_group\n");
}

// A processor that logs what an annotation run asks of it.
struct AnnotRecorder {
  // Must stay the first member: the operators below get a pointer to p and cast it back to the
  // whole recorder, which works only while both have the same address.
  pdf_processor p{};
  std::string log;
};

TEST_F(RunPageTest, AnnotationsRunByFlagsUsageAndOptionalContent) {
  AnnotRecorder r;
  r.p.op_q = [](gf_context*, pdf_processor* p) { reinterpret_cast<AnnotRecorder*>(p)->log += "q "; };
  r.p.op_Q = [](gf_context*, pdf_processor* p) { reinterpret_cast<AnnotRecorder*>(p)->log += "Q"; };
  r.p.op_cm = [](gf_context*, pdf_processor* p, float a, float, float, float d, float e, float f) {
    char buf[64];
    // Only the scale and the move are logged; the two middle values are not looked at.
    std::snprintf(buf, sizeof buf, "cm(%g,%g,%g,%g) ", a, d, e, f);
    reinterpret_cast<AnnotRecorder*>(p)->log += buf;
  };
  // Logs the name or "-" for none, the object number of the form, and whether the resources passed
  // in have /Properties, which in this fixture marks those of the page.
  r.p.op_Do_form = [](gf_context* ctx, pdf_processor* p, const char* name, pdf_object xobj,
                      pdf_object resources) {
    reinterpret_cast<AnnotRecorder*>(p)->log +=
        std::string("Do(") + (name ? name : "-") + "," + std::to_string(pdf_to_num(ctx, xobj)) +
        (pdf_dict_get(ctx, resources, PDF_NAME(Properties)) ? ",page" : ",none") + ") ";
  };
  auto run = [&](pdf_annot* a, const char* usage) {
    r.log.clear();
    r.p.usage = usage;
    std::string e = error_of([&] { pdf_process_annot(ctx, &r.p, doc, page, a); });
    return r.log + (e == "(no error)" ? "" : e);
  };
  // The appearance is wrapped in q and Q, so its matrix does not outlast it. The scale is 1
  // because box and /Rect are both 20 by 20, and the move is the corner of the /Rect at 10,20.
  const std::string drawn = "q cm(1,1,10,20) Do(-,20,page) Q";

  // What the table shows of the flag bits: printing needs 4, 32 takes the annotation out of
  // viewing only, and 1 or 2 suppresses it for all three usages even when 4 is set.
  struct Case {
    int flags;
    bool view, print, exportit;
  } cases[] = {
      {0, true, false, true},   {4, true, true, true},      {32, false, false, true},
      {36, false, true, true},  {1 | 4, false, false, false}, {2 | 4, false, false, false},
  };
  pdf_annot* plain = annot(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    pdf_dict_put_int(ctx, plain->obj, PDF_NAME(F), c.flags);
    EXPECT_EQ(run(plain, "View"), c.view ? drawn : "");
    EXPECT_EQ(run(plain, "Print"), c.print ? drawn : "");
    EXPECT_EQ(run(plain, "Export"), c.exportit ? drawn : "");
  }
  // A real flag value is rounded.
  pdf_dict_put_drop(ctx, plain->obj, PDF_NAME(F), pdf_new_real(ctx, 31.6f));
  // 31.6 becomes 32, which bars viewing but not export. Cut down to 31 it would contain the bits 1
  // and 2, and the export would draw nothing.
  EXPECT_EQ(run(plain, "Export"), drawn);
  EXPECT_EQ(run(plain, "View"), "");

  EXPECT_EQ(run(annot(1), "View"), "");  // its group is off
  EXPECT_EQ(run(annot(2), "View"), "");  // no appearance
  pdf_holder popup_obj(ctx, pdf_new_reference(ctx, doc, 13, 0));
  pdf_annot* popup = pdf_new_annot(ctx, page, popup_obj.get());
  // The popup takes a reference of its own, as the appearance is shared with the plain annotation.
  // Having an appearance and no flags, it can only be left out because of its subtype.
  popup->ap = pdf_keep_object(ctx, plain->ap);
  EXPECT_EQ(run(popup, "Export"), "");
  gf_drop_annot(ctx, &popup->super);
}

TEST_F(RunPageTest, AnAnnotationRunMakesAndFreesItsOwnProcessor) {
  opts.paths = true;
  // The appearance runs as a form placed on the annotation's rectangle; the
  // run leaves nothing behind.
  long before = live_blocks();
  EXPECT_EQ(with_device([&](gf_device* dev) {
              pdf_run_annot_with_usage(ctx, &annot(0)->super, dev, &gf_identity, nullptr);
            }),
            "set_default_colorspaces\n"
            "clip_path {M 0 0 L 20 0 L 20 20 L 0 20 Z} ctm=1,0,0,-1,10,180 [10,160,30,180]\n"
            "fill_path {R 0 0 20 20} ctm=1,0,0,-1,10,180 DeviceGray 0\npop_clip\n");
  // The device made for the run has been dropped by now as well, so an equal count covers both the
  // device and the processor.
  EXPECT_EQ(live_blocks(), before);
}

// One page per broken resource object, each drawing a gray square after it;
// and two annotations, the first with an appearance stream that cannot be
// opened (too many filters).
std::string broken_resources_fixture(const std::vector<std::string>& contents) {
  pdf_test::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // Page i is object 100 + 2i and its contents the object after it: the fourth page is 106 with
  // contents 107. Starting at 100 keeps them clear of the shared objects below.
  for (size_t i = 0; i < contents.size(); i++) kids += std::to_string(100 + 2 * i) + " 0 R ";
  // The media box and the resources sit on the page tree's node and are inherited, so every page
  // sees the same broken objects.
  b.object(2, "<< /Type /Pages /Count " + std::to_string(contents.size()) + " /Kids [" + kids +
                  "] /MediaBox [0 0 100 100] /Resources << "
                  "/XObject << /Form 20 0 R /Image 21 0 R >> /Shading << /Mesh 22 0 R >> "
                  "/Pattern << /Tiles 23 0 R /MeshPattern << /PatternType 2 /Shading 22 0 R >> >> "
                  "/ExtGState << /Masked << /SMask << /S /Alpha /G 24 0 R >> >> >> >> >>");
  for (size_t i = 0; i < contents.size(); i++) {
    int num = 100 + 2 * static_cast<int>(i);
    b.object(num, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(num + 1) +
                      " 0 R /Annots [30 0 R 32 0 R] >>");
    // The gray square is the marker for the checks: it is painted only if the run went on after
    // the broken operator.
    b.stream(num + 1, "", contents[i] + " 0.5 g 0 0 1 1 re f");
  }
  b.object(20, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>");  // no stream
  b.stream(21, "/Type /XObject /Subtype /Image /Width 0 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
           std::string(1, '\0'));
  b.object(22, "<< /ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
               "/BitsPerFlag 8 /Decode [0 1 0 1 0 1] >>");  // a mesh without its data stream
  // Neither this pattern nor the mask group after it has a stream, so their content cannot be
  // opened.
  b.object(23, "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 >>");
  b.object(24, "<< /Type /XObject /Subtype /Form /Group << /S /Transparency >> /BBox [0 0 10 10] >>");
  std::string filters;
  for (int i = 0; i < 33; i++) filters += "/AHx ";
  b.object(30, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /AP << /N 31 0 R >> >>");
  b.stream(31, "/BBox [0 0 10 10] /Filter [" + filters + "]", ">");
  b.object(32, "<< /Type /Annot /Subtype /Circle /Rect [0 0 10 10] /AP << /N 33 0 R >> >>");
  b.stream(33, "/BBox [0 0 10 10]", "0.25 g 0 0 1 1 re f");
  b.startxref(b.xref_table("/Root 1 0 R"));
  return b.str();
}

using BrokenResourceTest = pdf_test::PdfReadTest;

// A resource object that cannot be opened, loaded or drawn costs its own
// operator, with a warning: the rest of the page still reaches the device.
TEST_F(BrokenResourceTest, EachBrokenObjectCostsOnlyItsOwnOperator) {
  const struct {
    const char* content;
    const char* warning;  // null: absorbed where it always was, without one
  } cases[] = {
      {"/Form Do", "cannot draw XObject 'Form'; ignoring it"},
      {"/Image Do", "cannot draw XObject 'Image'; ignoring it"},
      {"/Mesh sh", "cannot draw shading 'Mesh'; ignoring it"},
      {"/Pattern cs /MeshPattern scn", "cannot draw pattern 'MeshPattern'; ignoring it"},
      {"/Pattern cs /Tiles scn 0 0 5 5 re f", "cannot draw tiling pattern; ignoring it"},
      {"/Masked gs 0 0 5 5 re f", nullptr},
  };
  // Kept in the order of the cases, so that page i belongs to case i.
  std::vector<std::string> contents;
  for (const auto& c : cases) contents.push_back(c.content);
  pdf_document* doc = open(broken_resources_fixture(contents));
  logging_device::options opts;
  opts.paths = false;
  opts.matrices = false;
  for (size_t i = 0; i < contents.size(); i++) {
    SCOPED_TRACE(contents[i]);
    std::string log;
    std::string e = error_of([&] {
      pdf_page_holder page(ctx, pdf_load_page(ctx, doc, static_cast<int>(i)));
      gf_device* dev = logging_device::new_device(ctx, &log, opts);
      gf_holder<gf_device, gf_drop_device> hold(ctx, dev);
      // Cleared after the page is loaded, so that the warning checked next comes from running it.
      clear_warning();
      pdf_run_page_with_usage(ctx, &page->super, dev, &gf_identity, nullptr);
      // Checked before the annotations run, because the first of them leaves a warning of its own.
      if (cases[i].warning) {
        EXPECT_EQ(warning(), cases[i].warning);
      }
      // The first annotation's appearance fails alone; the second is drawn.
      pdf_annot* broken = pdf_first_annot(ctx, page.get());
      pdf_run_annot_with_usage(ctx, &broken->super, dev, &gf_identity, nullptr);
      EXPECT_EQ(warning(), "cannot draw annotation 'Square'; ignoring it");
      // Runs into the same device after the failure, so the second annotation also shows that the
      // first left the device usable.
      pdf_run_annot_with_usage(ctx, &pdf_next_annot(ctx, broken)->super, dev, &gf_identity, nullptr);
    });
    EXPECT_EQ(e, "(no error)");
    EXPECT_NE(log.find("fill_path DeviceGray 0.5\n"), std::string::npos) << log;
    // The broken appearance still sets its clip and pops it, with nothing painted between. On a
    // page 100 high the /Rect 0..10 comes out as y from 90 to 100.
    const std::string annots = "set_default_colorspaces\nclip_path [0,90,10,100]\npop_clip\n"
                               "set_default_colorspaces\nclip_path [0,90,10,100]\nfill_path DeviceGray 0.25\npop_clip\n";
    // Compares only the end of the log. The min keeps the start at 0 when the log is shorter than
    // the expected text; otherwise the unsigned subtraction would wrap and substr would throw.
    EXPECT_EQ(log.substr(log.size() - std::min(log.size(), annots.size())), annots) << log;
  }
}

}  // namespace
