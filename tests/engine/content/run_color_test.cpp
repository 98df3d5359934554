/*
 * Runs small content streams through the run processor into a logging device and compares the text
 * of the device calls it makes, covering colours, patterns, shadings, soft masks, groups, forms
 * and images. A test first defines its numbered objects, calls build(), and then calls run() with
 * a resource dictionary and a content string. The options and path_slots shape the device that the
 * next run() creates, so they must be set before it. The log and the last warning are kept in the
 * fixture and replaced by each run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/content/form.h"
#include "engine/content/run_processor.h"
#include "engine/image/colorspace.h"
#include "engine/pdf/accessors.h"
#include "engine/text/device.h"
#include "tests/support/forms_support.h"
#include "tests/support/logging_device.h"

namespace {

struct RunColorTest : forms_test::FormsTest {
  std::string log;
  std::string warned;  // the last warning of the last run
  logging_device::options opts;
  bool path_slots = true;  // false: the device has no path, clip or group slots

  // Matrices are left out of the log unless a test turns them on, so most expected texts have no
  // ctm= part.
  RunColorTest() { opts.matrices = false; }

  // Runs content with the resources (text of a dictionary) through a new
  // run processor into a logging device; gives the log, then the error.
  std::string run(const std::string& resources, const std::string& content, int hidden = 0,
                  gf_default_colorspaces* default_cs = nullptr) {
    log.clear();
    pdf_object res = parse(resources);
    gf_device* dev = logging_device::new_device(ctx, &log, opts);
    // The slots are cleared after the device is made and before the processor sees it, so the
    // processor meets a device that never had these calls.
    if (!path_slots) {
      dev->fill_path = nullptr;
      dev->stroke_path = nullptr;
      dev->clip_path = nullptr;
      dev->clip_stroke_path = nullptr;
      dev->begin_group = nullptr;
      dev->end_group = nullptr;
    }
    std::string error = error_of([&] {
      pdf_processor* proc = pdf_new_run_processor(ctx, dev, &gf_identity, "View", nullptr, 0, default_cs);
      proc->hidden = hidden;
      gf_stream_holder stm(ctx, pdf_test::open_bytes(ctx, content, false));
      // The processor is a raw pointer, so it is freed by hand on both ways out: in the handler
      // before the error is thrown on, and after the block when the content ran through. The guard
      // sits inside the try block so that it has ended before the handler runs.
      try {
        gf_try_scope guard(ctx);
        pdf_process_content_stream(ctx, proc, doc, res, stm.get());
      } catch (const gf_error& e) {
        pdf_free_run_processor(ctx, proc);
        gf_rethrow_error(ctx, e);
      }
      pdf_free_run_processor(ctx, proc);
    });
    // Read after the processor is freed and stored in the fixture, so that a test can check it
    // after comparing the log.
    warned = gf_last_warning(ctx, nullptr);
    gf_drop_device(ctx, dev);
    // On failure the calls made before the error stay in front, then "!" and the error. An
    // expected log without "!" therefore also asserts that the run threw nothing.
    return error == "(no error)" ? log : log + "!" + error;
  }
  void form(int num, const std::string& dict, const std::string& content) {
    stm(num, "/Type /XObject /Subtype /Form " + dict, content);
  }
};

// The 50 by 50 area fits in one 100 by 100 cell, so the pattern's content runs once, without a
// tile. F1's matrix moves everything by 5: its box 0..50 becomes 5..55, and F2, with no matrix of
// its own, has its box 0..10 land on 5..15. Each of the three clips needs its own pop_clip.
TEST_F(RunColorTest, FormInsideFormInsidePattern) {
  stm(10, "/PatternType 1 /PaintType 1 /XStep 100 /YStep 100 /BBox [0 0 100 100] "
          "/Resources << /XObject << /F1 11 0 R >> >>", "/F1 Do");
  form(11, "/BBox [0 0 50 50] /Matrix [1 0 0 1 5 5] /Resources << /XObject << /F2 12 0 R >> >>", "/F2 Do");
  form(12, "/BBox [0 0 10 10]", "0 0 1 1 re f");  // inherits F1's resources
  build();
  opts.matrices = true;
  EXPECT_EQ(run("<< /Pattern << /P1 10 0 R >> >>", "/Pattern cs /P1 scn 0 0 50 50 re f"),
            "clip_path {R 0 0 50 50} ctm=1,0,0,1,0,0 [0,0,50,50]\n"
            "clip_path {M 0 0 L 50 0 L 50 50 L 0 50 Z} ctm=1,0,0,1,5,5 [5,5,55,55]\n"
            "clip_path {M 0 0 L 10 0 L 10 10 L 0 10 Z} ctm=1,0,0,1,5,5 [5,5,15,15]\n"
            "fill_path {R 0 0 1 1} ctm=1,0,0,1,5,5 DeviceGray 0\n"
            "pop_clip\npop_clip\npop_clip\n");
}

// Makes each device call of a nested run fail in turn and checks that no memory stays allocated.
// The nest is a pattern that runs a group form, which paints under a soft mask, so the failures
// strike at every depth.
TEST_F(RunColorTest, DeviceFailuresAnywhereLeaveNothingBehind) {
  stm(10, "/PatternType 1 /PaintType 1 /XStep 100 /YStep 100 /BBox [0 0 100 100] "
          "/Resources << /XObject << /F1 11 0 R >> "
          "/ExtGState << /SM << /SMask << /S /Luminosity /G 20 0 R >> >> >> >>", "/F1 Do");
  form(11, "/BBox [0 0 50 50] /Group << /S /Transparency >>", "/SM gs 0 0 1 1 re f");
  form(20, "/BBox [0 0 10 10]", "0 0 5 5 re f");
  build();
  const std::string resources = "<< /Pattern << /P1 10 0 R >> >>";
  const std::string content = "/Pattern cs /P1 scn 0 0 50 50 re f";
  std::string full = run(resources, content);
  // Each logged call ends its line with a newline, so the number of newlines is the number of
  // calls that can be made to fail.
  int calls = static_cast<int>(std::count(full.begin(), full.end(), '\n'));
  // Guards the test itself: if the nest stopped short of the mask and the group, the loop would
  // pass while covering little.
  ASSERT_GT(calls, 8) << full;
  release();
  // The baseline is taken after a complete run and a release(), so whatever such a run leaves
  // behind for later use is not counted against the failing ones.
  const long baseline = live_blocks();
  for (int n = 0; n < calls; n++) {
    SCOPED_TRACE(n);
    // Calls are counted from 0, so the loop covers the first call up to the last one of the full
    // run.
    opts.fail_at = n;
    run(resources, content);
    release();
    EXPECT_EQ(live_blocks(), baseline);
  }
}

TEST_F(RunColorTest, PatternsFollowTheSpaceTheyWereSetIn) {
  stm(10, "/PatternType 1 /PaintType 1 /XStep 100 /YStep 100 /BBox [0 0 100 100] /Matrix [2 0 0 2 0 0]",
      "0 0 1 1 re f");
  form(11, "/BBox [0 0 50 50] /Matrix [1 0 0 1 100 100] /Resources << /Pattern << /P1 10 0 R >> >>",
       "/Pattern cs /P1 scn 0 0 1 1 re f");
  build();
  // The checks need the matrices, while the path data would only stand between "fill_path" and
  // "ctm=" in the log.
  opts.matrices = true;
  opts.paths = false;
  std::string resources = "<< /Pattern << /P1 10 0 R >> /XObject << /Fm 11 0 R >> >>";
  // On the page the pattern space is the page's; inside the form, the form's.
  std::string page = run(resources, "/Pattern cs /P1 scn 0 0 1 1 re f");
  EXPECT_NE(page.find("fill_path ctm=2,0,0,2,0,0 "), std::string::npos) << page;
  std::string in_form = run(resources, "/Fm Do");
  // The pattern's matrix applies first and the form's after it: scaling by 2 and then moving by
  // 100 gives 2,0,0,2,100,100. In the other order the move would be doubled to 200.
  EXPECT_NE(in_form.find("fill_path ctm=2,0,0,2,100,100 "), std::string::npos) << in_form;
  // Set on the page and used inside the form: the page's space still.
  std::string inherited = run(resources, "/Pattern cs /P1 scn /Fm Do");
  EXPECT_NE(inherited.find("fill_path ctm=2,0,0,2,100,100 "), std::string::npos) << inherited;
}

// An uncoloured cell (PaintType 2) names no colour of its own. The 0.5 given to scn is read in the
// DeviceGray space underlying the pattern space, and it paints both the cell's fill and its
// stroke, although only the nonstroking colour was set on the page.
TEST_F(RunColorTest, UncolouredPatternsPaintInTheColourGiven) {
  stm(10, "/PatternType 1 /PaintType 2 /XStep 10 /YStep 10 /BBox [0 0 10 10]", "0 0 1 1 re f 0 0 1 1 re S");
  build();
  EXPECT_EQ(run("<< /Pattern << /P2 10 0 R >> /ColorSpace << /CS0 [/Pattern /DeviceGray] >> >>",
                "/CS0 cs 0.5 /P2 scn 0 0 5 5 re f"),
            "clip_path {R 0 0 5 5} [0,0,5,5]\n"
            "fill_path {R 0 0 1 1} DeviceGray 0.5\n"
            "stroke_path {R 0 0 1 1} w=1 DeviceGray 0.5\n"
            "pop_clip\n");
}

// Both areas touch the cells 0..10 and 10..20, but they are painted differently. The first is 15
// wide, one and a half steps of 10, and goes to the device as a tile that it repeats itself. The
// second is 10 wide, exactly one step, and has its content run for each cell instead.
TEST_F(RunColorTest, PatternAreasSpanningCellsBecomeTiles) {
  stm(10, "/PatternType 1 /PaintType 1 /XStep 10 /YStep 10 /BBox [0 0 10 10]", "0 0 1 1 re f");
  build();
  EXPECT_EQ(run("<< /Pattern << /P1 10 0 R >> >>", "/Pattern cs /P1 scn 0 0 15 5 re f"),
            "clip_path {R 0 0 15 5} [0,0,15,5]\n"
            "begin_tile [0,0,15,5] [0,0,10,10] step=10,10 id=10\n"
            "fill_path {R 0 0 1 1} DeviceGray 0\n"
            "end_tile\npop_clip\n");
  // An area inside two cells runs the content once per cell.
  EXPECT_EQ(run("<< /Pattern << /P1 10 0 R >> >>", "/Pattern cs /P1 scn 5 0 10 5 re f"),
            "clip_path {R 5 0 15 5} [5,0,15,5]\n"
            "fill_path {R 0 0 1 1} DeviceGray 0\nfill_path {R 0 0 1 1} DeviceGray 0\n"
            "pop_clip\n");
}

// A device that uses no text box is spared measuring the glyphs, yet a
// pattern that fills text still lays its cells over the text's box.
TEST_F(RunColorTest, TextBoxesAreMeasuredWhereTheyAreUsed) {
  stm(10, "/PatternType 1 /PaintType 1 /XStep 10 /YStep 10 /BBox [0 0 10 10]", "0 0 1 1 re f");
  build();
  opts.paths = false;
  const std::string resources =
      "<< /Pattern << /P1 10 0 R >> /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
  const std::string filled = "BT /F1 20 Tf 5 5 Td /Pattern cs /P1 scn (AB) Tj ET";
  // Text mode 7 only adds the glyphs to the clip and paints nothing, so this run shows the text
  // box in clip_text with no pattern involved.
  const std::string clipped = "BT /F1 20 Tf 5 5 Td 7 Tr (AB) Tj ET";
  const std::string measured_fill = run(resources, filled);
  // Makes sure that the fill really went through a tile, as the later comparison of the two runs
  // would also hold if neither had laid any cells.
  EXPECT_NE(measured_fill.find("begin_tile"), std::string::npos) << measured_fill;
  EXPECT_EQ(run(resources, clipped), "clip_text \"AB\" [4.34,4,31.8,20.58]\npop_clip\n");
  // With this hint the clip's box is logged as [0,0,0,0], so it was not measured. The pattern fill
  // must still match the earlier run exactly, because its cells are chosen from the text's box.
  opts.hints = GF_NO_TEXT_BOUNDS;
  EXPECT_EQ(run(resources, filled), measured_fill);
  EXPECT_EQ(run(resources, clipped), "clip_text \"AB\" [0,0,0,0]\npop_clip\n");
}

// A device given no paths (as the structured text is) meets a path's
// geometry only through the pattern cells laid over it: those come as they
// do for a device that draws the paths, for fills and strokes, in cells
// and in tiles, and after a path painted without a pattern.
TEST_F(RunColorTest, PatternCellsOverPathsComeAlikeToADeviceWithoutPaths) {
  // The cell paints text, not a path, so that its calls reach the log even when the device has no
  // path slots.
  stm(10, "/PatternType 1 /PaintType 1 /XStep 10 /YStep 10 /BBox [0 0 10 10] "
          "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
      "BT /F1 1 Tf (x) Tj ET");
  build();
  const std::string resources = "<< /Pattern << /P1 10 0 R >> >>";
  // Keeps the lines of calls that both kinds of device receive. Clips and path fills are dropped,
  // as a device without those slots cannot log them.
  auto text_calls = [](const std::string& log) {
    std::string kept;
    for (size_t at = 0; at < log.size();) {
      const size_t end = log.find('\n', at);
      const std::string line = log.substr(at, end - at + 1);
      if (line.rfind("fill_text", 0) == 0 || line.rfind("begin_tile", 0) == 0 || line.rfind("end_tile", 0) == 0)
        kept += line;
      at = end + 1;
    }
    return kept;
  };
  // With the matrices in the log, the comparison covers where each cell lands and not only how
  // many there are.
  opts.matrices = true;
  // The paths are picked for the box they give. The third ends in a lone move to 20 0, which would
  // stretch its box from 2..8 to 2..20 if it were counted for one device and not the other. The
  // fifth is a line at y=1 of width 3, so its stroke reaches from -0.5 to 2.5 and crosses the cell
  // edge at 0.
  for (const char* content : {"/Pattern cs /P1 scn 5 0 10 5 re f", "/Pattern cs /P1 scn 0 0 15 5 re f",
                              "/Pattern cs /P1 scn 2 2 m 8 2 l 8 8 l h 20 0 m f*",
                              "/Pattern CS /P1 SCN 0.1 w 0 J 2 j 5 1 m 14 1 l S",
                              "/Pattern CS /P1 SCN 3 w 5 1 m 6 1 l S",
                              "/Pattern cs /P1 scn 1 w 0 0 1 1 re 3 3 m 4 4 l B",
                              "0 0 1 1 re f /Pattern cs /P1 scn 12 12 5 5 re f",
                              "/Pattern cs /P1 scn 0 0 1 1 re W n 5 0 10 5 re f"}) {
    SCOPED_TRACE(content);
    // Set again on each pass, because the pass before left it false.
    path_slots = true;
    const std::string drawn = text_calls(run(resources, content));
    // Two empty logs would compare equal, so the cell's text must be there at least once.
    EXPECT_NE(drawn.find("fill_text"), std::string::npos) << drawn;
    path_slots = false;
    EXPECT_EQ(text_calls(run(resources, content)), drawn);
  }
}

TEST_F(RunColorTest, HostilePatternsAreRefused) {
  // Four patterns that cannot be laid out in the usual way: a step of 0, no steps given, a cell
  // that paints with itself, and a matrix whose determinant is 1*4 - 2*2 = 0.
  stm(10, "/PatternType 1 /PaintType 1 /XStep 0 /YStep 10 /BBox [0 0 10 10]", "0 0 1 1 re f");
  stm(11, "/PatternType 1 /PaintType 1 /BBox [0 0 10 10]", "0 0 1 1 re f");
  stm(12, "/PatternType 1 /PaintType 1 /XStep 10 /YStep 10 /BBox [0 0 10 10] "
          "/Resources << /Pattern << /P3 12 0 R >> >>", "/Pattern cs /P3 scn 0 0 1 1 re f");
  stm(13, "/PatternType 1 /PaintType 1 /XStep 10 /YStep 10 /BBox [0 0 10 10] /Matrix [1 2 2 4 0 0]",
      "0 0 1 1 re f");
  build();
  std::string resources = "<< /Pattern << /Zero 10 0 R /None 11 0 R /P3 12 0 R /Flat 13 0 R >> >>";
  clear_warning();
  // The path's clip is set before the pattern is refused, so it still appears, with nothing
  // painted inside it, and must be popped each time. The second scn needs no new cs, as the
  // pattern space stays in force.
  EXPECT_EQ(run(resources, "/Pattern cs /Zero scn 0 0 5 5 re f /None scn 0 0 5 5 re f"),
            "clip_path {R 0 0 5 5} [0,0,5,5]\npop_clip\nclip_path {R 0 0 5 5} [0,0,5,5]\npop_clip\n");
  EXPECT_EQ(warned, "ignoring tiling pattern without a step");
  // A pattern that paints itself runs its cell once.
  EXPECT_EQ(run(resources, "/Pattern cs /P3 scn 0 0 5 5 re f"),
            "clip_path {R 0 0 5 5} [0,0,5,5]\n"
            "clip_path {R 0 0 1 1} [0,0,1,1]\npop_clip\n"
            "pop_clip\n");
  EXPECT_EQ(warned, "ignoring recursive tiling pattern");
  // A matrix without inverse squeezes the cells into a line: nothing is drawn.
  EXPECT_EQ(run(resources, "/Pattern cs /Flat scn 0 0 5 5 re f"), "clip_path {R 0 0 5 5} [0,0,5,5]\npop_clip\n");
  EXPECT_EQ(warned, "ignoring tiling pattern of a singular matrix");
}

TEST_F(RunColorTest, SoftMasksAndBlendGroups) {
  form(20, "/BBox [0 0 10 10] /Group << /S /Transparency /CS /DeviceRGB >>", "0 0 5 5 re f");
  build();
  std::string resources =
      "<< /ExtGState << /SM << /SMask << /S /Luminosity /G 20 0 R /BC [0.5] >> >> "
      "/Alpha << /SMask << /S /Alpha /G 20 0 R >> >> /Mul << /BM /Multiply >> /No << /SMask /None >> >> >>";
  // The calls made by the mask's group form. The last check reuses them without their first line,
  // since there the group opens with a blend mode added.
  const std::string mask =
      "begin_group [0,0,10,10] isolated\n"
      "clip_path {M 0 0 L 10 0 L 10 10 L 0 10 Z} [0,0,10,10]\n"
      "fill_path {R 0 0 5 5} DeviceGray 0\n"
      "pop_clip\nend_group\n";
  // The mask is run again for every painted object: two fills under /SM give two complete masks,
  // and the fill after /SMask /None gives none. end_mask leaves the mask in force as a clip, which
  // is why a pop_clip follows each masked fill. The luminosity mask is opened with crossed edges,
  // [1,1,-1,-1], and not with the group's box of 0..10.
  EXPECT_EQ(run(resources, "/SM gs 0 0 2 2 re f 0 0 3 3 re f /No gs 0 0 4 4 re f"),
            "begin_mask luminosity [1,1,-1,-1]\n" + mask + "end_mask\n"
            "fill_path {R 0 0 2 2} DeviceGray 0\npop_clip\n"
            "begin_mask luminosity [1,1,-1,-1]\n" + mask + "end_mask\n"
            "fill_path {R 0 0 3 3} DeviceGray 0\npop_clip\n"
            "fill_path {R 0 0 4 4} DeviceGray 0\n");
  // An alpha mask covers the group's box; a blend mode wraps the painting
  // (and, as the group runs in the state in force, the mask's group too).
  EXPECT_EQ(run(resources, "/Alpha gs /Mul gs 0 0 2 2 re f"),
            "begin_mask [0,0,10,10]\nbegin_group [0,0,10,10] isolated blend=1\n" + mask.substr(mask.find('\n') + 1) +
                "end_mask\n"
            "begin_group [0,0,2,2] blend=1\nfill_path {R 0 0 2 2} DeviceGray 0\nend_group\npop_clip\n");
}

TEST_F(RunColorTest, TransparencyGroupForms) {
  form(10, "/BBox [0 0 10 10] /Group << /S /Transparency /CS /DeviceRGB >>", "");
  form(11, "/BBox [0 0 10 10] /Group << /S /Transparency /I true /K true /CS /DeviceRGB >>", "");
  form(12, "/BBox [0 0 10 10] /Group << /S /Transparency /I true /CS /Nonsense >>", "");
  build();
  opts.paths = false;
  std::string resources =
      "<< /XObject << /G 10 0 R /I 11 0 R /Bad 12 0 R >> /ExtGState << /Half << /ca 0.5 /BM /Screen >> >> >>";
  // The group takes the blend mode and alpha; the colour space only when
  // isolated.
  EXPECT_EQ(run(resources, "/Half gs /G Do"),
            "begin_group [0,0,10,10] blend=2 a=0.5\nclip_path [0,0,10,10]\npop_clip\nend_group\n");
  // Run without /Half, so neither a blend mode nor an alpha is logged, and the flags come from the
  // form's own /I and /K.
  EXPECT_EQ(run(resources, "/I Do"),
            "begin_group [0,0,10,10] DeviceRGB isolated knockout\nclip_path [0,0,10,10]\npop_clip\nend_group\n");
  clear_warning();
  // A colour space that cannot be loaded costs only itself: the group still opens as isolated, the
  // form runs, and the failure shows up as a warning.
  EXPECT_EQ(run(resources, "/Bad Do"),
            "begin_group [0,0,10,10] isolated\nclip_path [0,0,10,10]\npop_clip\nend_group\n");
  EXPECT_EQ(warned, "cannot load xobject colorspace");
}

TEST_F(RunColorTest, FormsRunOnceUseTheCallersResourcesAndKeepItsState) {
  // With no resources of its own the form looks up /Self in the caller's, where it finds itself.
  // The inner call is dropped, so the log has one clip and one fill.
  form(10, "/BBox [0 0 1 1]", "/Self Do 0 0 1 1 re f");
  form(11, "/BBox [0 0 1 1]", "Q Q /Red gs 0 0 1 1 re S");  // no resources, unbalanced Q
  build();
  opts.paths = false;
  std::string resources =
      "<< /XObject << /Self 10 0 R /Plain 11 0 R >> /ExtGState << /Red << /LW 7 >> >> >>";
  EXPECT_EQ(run(resources, "/Self Do"), "clip_path [0,0,1,1]\nfill_path DeviceGray 0\npop_clip\n");
  // The form's two Q operators have no q of their own to match, and must not undo the q of the
  // page. The last stroke is back at w=1, so the line width of 7 set inside the form did not leak
  // out either.
  EXPECT_EQ(run(resources, "q /Plain Do 0 0 1 1 re S Q"),
            "clip_path [0,0,1,1]\nstroke_path w=7 DeviceGray 0\npop_clip\nstroke_path w=1 DeviceGray 0\n");
}

// Seven levels of forms that each run the next ten times would make ten
// million runs; the run stops at its bound with one warning.
TEST_F(RunColorTest, FormsCallingFormsManyTimesAreBounded) {
  for (int level = 0; level < 7; level++) {
    std::string calls;
    for (int i = 0; i < 10; i++) calls += "/N Do ";
    // Object 10 + level calls object 11 + level ten times, so the chain goes from 10 to 16 and
    // ends at 17, the only form that paints.
    form(10 + level, "/BBox [0 0 1 1] /Resources << /XObject << /N " + std::to_string(11 + level) + " 0 R >> >>",
         calls);
  }
  form(17, "/BBox [0 0 1 1]", "0 0 1 1 re f");
  build();
  opts.paths = false;
  // Each form run clips to its /BBox once and nothing else here clips, so the number of clips is
  // the number of runs.
  auto clips = [](const std::string& out) {
    size_t n = 0;
    for (size_t at = out.find("clip_path"); at != std::string::npos; at = out.find("clip_path", at + 1)) n++;
    return n;
  };
  EXPECT_EQ(clips(run("<< /XObject << /F 10 0 R >> >>", "/F Do")), 200000u);
  EXPECT_EQ(warned, "too many form runs; ignoring the rest");
  // A fresh run has its own count.
  clear_warning();
  // Object 16 is the last level that calls another: one run of its own and ten of object 17 make
  // 11, far below the bound. The count would be wrong if the earlier run's total were carried
  // over.
  EXPECT_EQ(clips(run("<< /XObject << /F 16 0 R >> >>", "/F Do")), 11u);
  EXPECT_EQ(warned, "-");
}

TEST_F(RunColorTest, FormsWithColourSpacesHaveDefaultsOfTheirOwn) {
  form(10, "/BBox [0 0 1 1] /Resources << /ColorSpace << /DefaultRGB /DeviceRGB >> >>", "");
  form(11, "/BBox [0 0 1 1] /Resources << >>", "");
  build();
  opts.paths = false;
  gf_default_colorspaces_holder defaults(ctx, gf_new_default_colorspaces(ctx));
  std::string resources = "<< /XObject << /Own 10 0 R /Plain 11 0 R >> >>";
  // The form's own colour spaces call for defaults of its own, so the device is given defaults
  // twice around the empty content, both times inside the form's clip. A form without a
  // /ColorSpace resource causes no such call.
  EXPECT_EQ(run(resources, "/Own Do", 0, defaults.get()),
            "clip_path [0,0,1,1]\nset_default_colorspaces\nset_default_colorspaces\npop_clip\n");
  EXPECT_EQ(run(resources, "/Plain Do", 0, defaults.get()), "clip_path [0,0,1,1]\npop_clip\n");
}

TEST_F(RunColorTest, ColourOperatorsSetTheirMaterial) {
  obj(10, "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0 0 0] /C1 [1 0 0 0] >>");
  build();
  std::string resources = "<< /ColorSpace << /Sep [/Separation /Spot /DeviceCMYK 10 0 R] /RGB /DeviceRGB >> >>";
  // Selecting the Separation space sets its tint to 1 before any sc is given. The stroke's
  // components are clamped to the range 0 to 1: 2 becomes 1, -1 becomes 0, and 0.5 is kept.
  EXPECT_EQ(run(resources, "/Sep cs 0 0 1 1 re f 0.25 sc 0 0 1 1 re f /RGB CS 2 -1 0.5 SC 0 0 1 1 re S"),
            "fill_path {R 0 0 1 1} Separation 1\n"
            "fill_path {R 0 0 1 1} Separation 0.25\n"
            "stroke_path {R 0 0 1 1} w=1 DeviceRGB 1,0,0.5\n");
}

TEST_F(RunColorTest, ImagesAndTheirMasks) {
  stm(10, "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "m");
  // Object 10 serves twice, as this image's mask and as the plain image with no mask.
  stm(11, "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /SMask 10 0 R", "i");
  stm(12, "/Subtype /Image /Width 1 /Height 1 /ImageMask true", "\x80");
  form(20, "/BBox [0 0 1 1]", "");
  build();
  std::string resources =
      "<< /XObject << /Plain 10 0 R /Masked 11 0 R /Stencil 12 0 R >> "
      "/ExtGState << /SM << /SMask << /S /Alpha /G 20 0 R >> >> /Mul << /BM /Multiply >> >> >>";
  opts.paths = false;
  // The image's mask is set as a clip, the image is painted through it, and the clip is then
  // popped.
  EXPECT_EQ(run(resources, "/Masked Do"), "clip_image_mask [0,0,1,1]\nfill_image\npop_clip\n");
  // The image's own mask stands in for the state's soft mask.
  EXPECT_EQ(run(resources, "/SM gs /Mul gs /Masked Do"),
            "begin_group [0,0,1,1] blend=1\nclip_image_mask [0,0,1,1]\nfill_image\npop_clip\nend_group\n");
  EXPECT_EQ(run(resources, "/SM gs /Plain Do"),
            "begin_mask [0,0,1,1]\nclip_path [0,0,1,1]\npop_clip\nend_mask\nfill_image\npop_clip\n");
  // A stencil has no colours and is painted in the current fill colour. The XObject and the inline
  // image with the same data must give the same call.
  EXPECT_EQ(run(resources, "0.5 g /Stencil Do BI /W 1 /H 1 /IM true ID \x80 EI"),
            "fill_image_mask DeviceGray 0.5\nfill_image_mask DeviceGray 0.5\n");
  // A nonzero hidden count keeps the image from reaching the device.
  EXPECT_EQ(run(resources, "/Plain Do", 1), "");
  opts.image_slots = false;
  // A device without image slots is passed over quietly: the empty result rules out an error as
  // well as a call.
  EXPECT_EQ(run(resources, "/Plain Do"), "");
}

TEST_F(RunColorTest, ShadingFills) {
  obj(10, "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] "
          "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >>");
  obj(11, "<< /PatternType 2 /Shading 10 0 R >>");
  build();
  std::string resources = "<< /Shading << /Sh 10 0 R >> /Pattern << /ShP 11 0 R >> >>";
  EXPECT_EQ(run(resources, "/Sh sh"), "fill_shade\n");
  EXPECT_EQ(run(resources, "/Sh sh", 1), "");
  // A shading pattern needs no cells: the path becomes a clip and the shading is painted through
  // it once.
  EXPECT_EQ(run(resources, "/Pattern cs /ShP scn 0 0 1 1 re f"),
            "clip_path {R 0 0 1 1} [0,0,1,1]\nfill_shade\npop_clip\n");
  clear_warning();
  // After a shading pattern is set, a plain sc has no colour to change. The operator is dropped
  // with a warning and the run goes on without an error.
  EXPECT_EQ(run(resources, "/Pattern cs /ShP scn 0.5 sc"), "");
  EXPECT_EQ(warned, "color incompatible with material");
}

TEST_F(RunColorTest, NewFormXObjects) {
  build();
  pdf_holder form(ctx, pdf_new_form_xobject(ctx, doc, {0, 0, 100, 50}, gf_identity));
  // The form is given out as a reference into the document, and the lookups below go through it to
  // the dictionary.
  EXPECT_TRUE(pdf_is_indirect(ctx, form.get()));
  EXPECT_EQ(pdf_array_get_real(ctx, pdf_dict_get(ctx, form.get(), PDF_NAME(BBox)), 2), 100);
  pdf_object matrix = pdf_dict_get(ctx, form.get(), PDF_NAME(Matrix));
  EXPECT_EQ(pdf_array_length(ctx, matrix), 6);
  EXPECT_EQ(pdf_array_get_real(ctx, matrix, 0), 1);
  EXPECT_EQ(pdf_array_get_real(ctx, matrix, 1), 0);
  // A new form starts with empty content, so its length is present and 0.
  EXPECT_EQ(pdf_dict_get_int(ctx, form.get(), PDF_NAME(Length)), 0);
  EXPECT_EQ(pdf_dict_get(ctx, form.get(), PDF_NAME(Subtype)), PDF_NAME(Form));
  pdf_object procset = pdf_dict_get(ctx, pdf_dict_get(ctx, form.get(), PDF_NAME(Resources)), PDF_NAME(ProcSet));
  EXPECT_EQ(pdf_array_get(ctx, procset, 1), PDF_NAME(Text));
}

}  // namespace
