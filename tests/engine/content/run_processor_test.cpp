/*
 * Feeds short PDF content streams to a run processor and compares the device calls it makes with
 * expected text. In the usual path the fixture's run() opens the string as a stream, the processor
 * turns its operators into device calls, and a logging device writes them to the fixture's log.
 * Other tests call operator functions, a display list or the Type3 glyph entry point themselves
 * and then read that same log. Log, resources and device options are shared within a test, so
 * options must be set before the device that takes them is made.
 */
#include "engine/content/run_processor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/foundation/buffer.h"
#include "engine/pdf/parser.h"
#include "engine/text/device.h"
#include "engine/text/display_list.h"
#include "engine/text/path.h"
#include "tests/support/logging_device.h"
#include "tests/support/pdf_object_support.h"

namespace {

struct RunTest : pdf_test::ObjectTest {
  std::string log;
  // Owned by the fixture: given up by leaks() or, failing that, by the destructor.
  pdf_object resources = PDF_NULL;
  logging_device::options opts;

  // With matrices off the expected strings carry no "ctm=" part; tests about the matrix turn it on
  // again before they run anything.
  RunTest() { opts.matrices = false; }
  ~RunTest() override { pdf_drop_object(ctx, resources); }

  // Parses one dictionary from source text into resources. It expects resources to be null still,
  // as it stores the new reference without dropping an old one.
  void set_resources(const std::string& src) {
    gf_stream* stm = pdf_test::open_bytes(ctx, src, false);
    pdf_lexbuf_scope lb(ctx);
    // Takes the opening "<<" off the stream, because pdf_parse_dict is called with that token
    // already read.
    pdf_lex_token(ctx, stm, &lb.lb);
    resources = pdf_parse_dict(ctx, nullptr, stm, &lb.lb);
    gf_drop_stream(ctx, stm);
  }

  // Runs the content through a new run processor into a logging device;
  // inspect, when given, sees the processor before it is released.
  std::string run(const std::string& content,
                  const std::function<void(pdf_run_processor*)>& inspect = nullptr,
                  int hidden = 0) {
    log.clear();
    gf_device* dev = logging_device::new_device(ctx, &log, opts);
    std::string error = error_of([&] {
      pdf_processor* proc =
          pdf_new_run_processor(ctx, dev, &gf_identity, "View", nullptr, 0, nullptr);
      // Has to be set before the content is processed, since it decides whether painting operators
      // reach the device.
      proc->hidden = hidden;
      gf_stream* stm = pdf_test::open_bytes(ctx, content, false);
      pdf_process_content_stream(ctx, proc, nullptr, resources, stm);
      gf_drop_stream(ctx, stm);
      // By now the stream has been run to its end, so the callback sees the stack after unclosed
      // "q"s were unwound, not as it was in mid-content.
      if (inspect) inspect(pdf_run(proc));
      pdf_free_run_processor(ctx, proc);
    });
    // The device goes last: freeing the processor can still send it pop_clip calls, which belong
    // in the log.
    gf_drop_device(ctx, dev);
    // An error is appended after "!", so a run that fails cannot match an expected string made of
    // device calls alone.
    return error == "(no error)" ? log : log + "!" + error;
  }

  // Call this last in a test. It drops the resources first, as their blocks would otherwise be
  // counted as still alive.
  long leaks() {
    pdf_drop_object(ctx, resources);
    // Keeps the destructor from dropping the same reference a second time.
    resources = PDF_NULL;
    return live_blocks();
  }
};

TEST_F(RunTest, PaintingOperatorsFillStrokeAndClose) {
  struct Case {
    const char* op;
    const char* expected;
  } cases[] = {
      {"S", "stroke_path {M 0 0 L 4 0 L 4 4} w=1 DeviceGray 0\n"},
      {"s", "stroke_path {M 0 0 L 4 0 L 4 4 Z} w=1 DeviceGray 0\n"},
      {"f", "fill_path {M 0 0 L 4 0 L 4 4} DeviceGray 0\n"},
      {"F", "fill_path {M 0 0 L 4 0 L 4 4} DeviceGray 0\n"},
      {"f*", "fill_path eo {M 0 0 L 4 0 L 4 4} DeviceGray 0\n"},
      {"B", "fill_path {M 0 0 L 4 0 L 4 4} DeviceGray 0\nstroke_path {M 0 0 L 4 0 L 4 4} w=1 DeviceGray 0\n"},
      {"B*", "fill_path eo {M 0 0 L 4 0 L 4 4} DeviceGray 0\nstroke_path {M 0 0 L 4 0 L 4 4} w=1 DeviceGray 0\n"},
      {"b", "fill_path {M 0 0 L 4 0 L 4 4 Z} DeviceGray 0\nstroke_path {M 0 0 L 4 0 L 4 4 Z} w=1 DeviceGray 0\n"},
      {"b*", "fill_path eo {M 0 0 L 4 0 L 4 4 Z} DeviceGray 0\nstroke_path {M 0 0 L 4 0 L 4 4 Z} w=1 DeviceGray 0\n"},
      {"n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    // The path is consumed: a second painter finds it empty.
    EXPECT_EQ(run(std::string("0 0 m 4 0 l 4 4 l ") + c.op + " f"),
              std::string(c.expected) + "fill_path {} DeviceGray 0\n");
  }
  // The log gives a rectangle by its corners: 1 2 3 4 re ends at 1+3=4 and 2+4=6. "v" uses the
  // current point 3,3 as its first control point, and "y" uses its end point 7,7 as the second.
  EXPECT_EQ(run("1 2 3 4 re 0 0 m 1 1 2 2 3 3 c 4 4 5 5 v 6 6 7 7 y h f"),
            "fill_path {R 1 2 4 6 M 0 0 C 1 1 2 2 3 3 C 3 3 4 4 5 5 C 6 6 7 7 7 7 Z} DeviceGray 0\n");
  EXPECT_EQ(leaks(), 0);
}

// Paths a device keeps stay as they were painted, while the processor
// builds the next ones.
TEST_F(RunTest, PathsTheDeviceKeepsStayWhole) {
  const gf_rect page = {0, 0, 100, 100};
  gf_display_list* list = gf_new_display_list(ctx, &page);
  gf_device* recorder = gf_new_list_device(ctx, list);
  pdf_processor* proc = pdf_new_run_processor(ctx, recorder, &gf_identity, "View", nullptr, 0, nullptr);
  gf_stream* stm = pdf_test::open_bytes(ctx, "0 0 m 4 0 l 4 4 l f 1 1 2 2 re S 3 3 m 5 5 l 6 6 7 7 8 8 c f*", false);
  pdf_process_content_stream(ctx, proc, nullptr, resources, stm);
  gf_drop_stream(ctx, stm);
  pdf_free_run_processor(ctx, proc);
  gf_close_device(ctx, recorder);
  gf_drop_device(ctx, recorder);
  gf_device* dev = logging_device::new_device(ctx, &log, opts);
  // The replay comes after the processor is freed, so the log can only show what the list itself
  // holds.
  gf_replay_display_list(ctx, list, dev, &gf_identity, nullptr);
  gf_drop_device(ctx, dev);
  gf_drop_display_list(ctx, list);
  EXPECT_EQ(log,
            "fill_path {M 0 0 L 4 0 L 4 4} DeviceGray 0\n"
            "stroke_path {R 1 1 3 3} w=1 DeviceGray 0\n"
            "fill_path eo {M 3 3 L 5 5 C 6 6 7 7 8 8} DeviceGray 0\n");
  EXPECT_EQ(leaks(), 0);
}

TEST_F(RunTest, ColourOperatorsSetTheMaterial) {
  // Fill and stroke colours are kept apart: "rg" leaves the stroke gray set by "G". The "k" colour
  // never shows, since "g" replaces it before anything is painted, and its 2 comes out as 1.
  EXPECT_EQ(run("1 0 0 rg 0.5 G 0 0 1 1 re B 0 1 0 0.5 k 2 g 0 0 m f /DeviceRGB CS 0 0 1 SC 0 0 m S"),
            "fill_path {R 0 0 1 1} DeviceRGB 1,0,0\n"
            "stroke_path {R 0 0 1 1} w=1 DeviceGray 0.5\n"
            "fill_path {M 0 0} DeviceGray 1\n"
            "stroke_path {M 0 0} w=1 DeviceRGB 0,0,1\n");
  // Components are clamped to [0, 1].
  EXPECT_EQ(run("-1 0.5 3 rg 0 0 m f 0.25 -2 2 0.5 K 0 0 m S"),
            "fill_path {M 0 0} DeviceRGB 0,0.5,1\n"
            "stroke_path {M 0 0} w=1 DeviceCMYK 0.25,0,1,0.5\n");
  // Naming a colour space resets the colour to that space's initial value, so the earlier
  // 0,1,0,0.5 gives way to 0,0,0,1, which is black.
  EXPECT_EQ(run("0 1 0 0.5 k 0 0 m f /DeviceCMYK cs 0 0 m f"),
            "fill_path {M 0 0} DeviceCMYK 0,1,0,0.5\nfill_path {M 0 0} DeviceCMYK 0,0,0,1\n");
  EXPECT_EQ(leaks(), 0);
}

TEST_F(RunTest, GraphicsStateStackRestoresEverything) {
  opts.matrices = true;
  // A new matrix applies before the current one, so scaling by 2 after moving by 10 leaves the
  // offset at 10. The inner "q" changes only the width, and the dash and gray it inherits show in
  // its stroke.
  EXPECT_EQ(run("q 1 0 0 1 10 0 cm 2 0 0 2 0 0 cm 5 w [3 1] 2 d 1 G "
                "q 7 w 0 0 m S Q 0 0 m S Q 0 0 m S"),
            "stroke_path {M 0 0} w=7 dash=3,1@2 ctm=2,0,0,2,10,0 DeviceGray 1\n"
            "stroke_path {M 0 0} w=5 dash=3,1@2 ctm=2,0,0,2,10,0 DeviceGray 1\n"
            "stroke_path {M 0 0} w=1 ctm=1,0,0,1,0,0 DeviceGray 0\n");
  EXPECT_EQ(leaks(), 0);
}

// More dashes than a stroke state's own room (found by fuzzing): those past
// the 32nd are kept in the room allocated for them.
TEST_F(RunTest, LongDashArraysKeepEveryDash) {
  std::string dashes, expected;
  for (int i = 1; i <= 40; i++) {
    dashes += std::to_string(i) + " ";
    expected += (i > 1 ? "," : "") + std::to_string(i);
  }
  EXPECT_EQ(run("[" + dashes + "] 3 d 0 0 m S"), "stroke_path {M 0 0} w=1 dash=" + expected + "@3 DeviceGray 0\n");
  EXPECT_EQ(leaks(), 0);
}

TEST_F(RunTest, StrokeParametersAreSetOnAPrivateStrokeState) {
  // One "J" sets the start, dash and end caps together. Of the two "j" settings the later one
  // counts.
  run("2 J 5 j 3 M 1 j", [&](pdf_run_processor* pr) {
    const gf_stroke_state* s = pr->stack[pr->gtop].stroke_state;
    EXPECT_EQ(s->start_cap, 2);
    EXPECT_EQ(s->dash_cap, 2);
    EXPECT_EQ(s->end_cap, 2);
    EXPECT_EQ(s->linejoin, 1);
    EXPECT_EQ(s->miterlimit, 3);
    // Entry 0 still has its own untouched state.
    EXPECT_NE(s, pr->stack[0].stroke_state);
    EXPECT_EQ(pr->stack[0].stroke_state->start_cap, 0);
  });
}

// A saved entry (the processor saves one entry at once) shares the stroke
// state below it without a count of its own, and copies it once it changes
// it; the one below stays as it was.
TEST_F(RunTest, SavedEntriesBorrowTheStrokeStateUntilTheyChangeIt) {
  run("", [&](pdf_run_processor* pr) {
    ASSERT_EQ(pr->gtop, 1);
    EXPECT_EQ(pr->stack[1].stroke_state, pr->stack[0].stroke_state);
    EXPECT_EQ(pr->stack[0].stroke_state->refs, 1);
  });
  run("3 w", [&](pdf_run_processor* pr) {
    ASSERT_EQ(pr->gtop, 1);
    EXPECT_NE(pr->stack[1].stroke_state, pr->stack[0].stroke_state);
    EXPECT_EQ(pr->stack[1].stroke_state->linewidth, 3);
    EXPECT_EQ(pr->stack[0].stroke_state->linewidth, 1);
    EXPECT_EQ(pr->stack[0].stroke_state->refs, 1);
  });
  // The second "q" borrows the state of width 5, and popping it must leave that state usable for
  // its owner. Later "4 w" is set on a copy two levels up, so the "Q" after it brings back 3.
  EXPECT_EQ(run("3 w q 5 w q 0 0 m S Q Q 0 0 m S q q 4 w Q 0 0 m S Q"),
            "stroke_path {M 0 0} w=5 DeviceGray 0\n"
            "stroke_path {M 0 0} w=3 DeviceGray 0\n"
            "stroke_path {M 0 0} w=3 DeviceGray 0\n");
  EXPECT_EQ(leaks(), 0);
}

TEST_F(RunTest, DeepNestingGrowsTheStackAndUnwinds) {
  std::string content;
  for (int i = 1; i <= 65; i++) content += "q " + std::to_string(i) + " w ";
  content += "0 0 m S";
  for (int i = 0; i < 65; i++) content += " Q";
  content += " 0 0 m S";
  int cap = 0;
  // The 65 saves start from entry 1, so the deepest is entry 66 and 67 entries are in use.
  // Unwinding brings gtop back to 1 but does not shrink the stack, which is why the capacity can
  // be read afterwards.
  EXPECT_EQ(run(content, [&](pdf_run_processor* pr) {
              cap = pr->stack_cap;
              EXPECT_EQ(pr->gtop, 1);
            }),
            "stroke_path {M 0 0} w=65 DeviceGray 0\nstroke_path {M 0 0} w=1 DeviceGray 0\n");
  EXPECT_EQ(cap, 128);
  EXPECT_EQ(leaks(), 0);
}

// A flood of "q" stops growing the stack at its limit; the refused ones are
// matched by the first "Q"s, so the state below them comes back intact.
TEST_F(RunTest, QFloodIsCappedAndStaysBalanced) {
  std::string content = "4 w ";
  for (int i = 0; i < 100000; i++) content += "q ";
  content += "9 w 0 0 m S ";
  for (int i = 0; i < 100000; i++) content += "Q ";
  content += "0 0 m S";
  int cap = 0;
  // The 9 is set on the highest entry the limit allows. The closing "Q"s first count gignored down
  // to 0 and only then pop real entries, which brings the 4 back.
  EXPECT_EQ(run(content, [&](pdf_run_processor* pr) {
              cap = pr->stack_cap;
              EXPECT_EQ(pr->gtop, 1);
              EXPECT_EQ(pr->gignored, 0);
            }),
            "stroke_path {M 0 0} w=9 DeviceGray 0\nstroke_path {M 0 0} w=4 DeviceGray 0\n");
  EXPECT_EQ(cap, PDF_MAX_GSTATE_DEPTH);
  // Left open, they are closed at the end of the stream without trouble.
  std::string open(300000, ' ');
  // Puts a "q" at every even position with a space after it, which makes 150000 saves and no "Q".
  for (size_t i = 0; i < open.size(); i += 2) open[i] = 'q';
  EXPECT_EQ(run(open + " 0 0 m f", [&](pdf_run_processor* pr) { EXPECT_EQ(pr->gtop, 1); }),
            "fill_path {M 0 0} DeviceGray 0\n");
  EXPECT_EQ(leaks(), 0);
}

TEST_F(RunTest, PopBelowTheFloorWarnsAndChangesNothing) {
  run("", [&](pdf_run_processor* pr) {
    // Raises the floor to the current top, so that pdf_grestore has no entry it may pop.
    pr->gbot = 1;
    pdf_grestore(ctx, pr);
    EXPECT_EQ(std::string(gf_last_warning(ctx, nullptr)), "gstate underflow in content stream");
    EXPECT_EQ(pr->gtop, 1);
    // Puts the floor back at 0 before the processor is freed, right after this callback.
    pr->gbot = 0;
  });
  // A Q without q in the stream never reaches the processor.
  EXPECT_EQ(run("Q Q 0 0 m f"), "fill_path {M 0 0} DeviceGray 0\n");
}

TEST_F(RunTest, ClipsFollowThePaintAndPopWithTheirEntry) {
  // "W" only marks the path; the clip is made once the next painting operator is done. So the fill
  // of 0 0 1 1 is logged before its own clip, and "Q" then pops both clips made since "q".
  EXPECT_EQ(run("q 0 0 5 5 re W n 0 0 1 1 re W* f Q 0 0 2 2 re f"),
            "clip_path {R 0 0 5 5} [0,0,5,5]\n"
            "fill_path {R 0 0 1 1} DeviceGray 0\n"
            "clip_path eo {R 0 0 1 1} [0,0,1,1]\n"
            "pop_clip\npop_clip\n"
            "fill_path {R 0 0 2 2} DeviceGray 0\n");
  // Clips still open when the processor goes are popped too.
  EXPECT_EQ(run("0 0 5 5 re W n q 0 0 1 1 re W n"),
            "clip_path {R 0 0 5 5} [0,0,5,5]\nclip_path {R 0 0 1 1} [0,0,1,1]\npop_clip\npop_clip\n");
  EXPECT_EQ(leaks(), 0);
}

TEST_F(RunTest, AFailedClipIsAbsorbedWhenItsEntryIsPopped) {
  opts.fail_at = 0;
  // The clip is the first device call and the one that fails. Neither it, the fill beneath it nor
  // a pop_clip is logged, no error comes out, and painting resumes after "Q".
  EXPECT_EQ(run("q 0 0 1 1 re W n 0 0 1 1 re f Q 0 0 2 2 re f"), "fill_path {R 0 0 2 2} DeviceGray 0\n");
  EXPECT_EQ(leaks(), 0);
}

TEST_F(RunTest, HiddenContentIsClippedButNotPainted) {
  // The clip's box still counts the stroke the painter would have drawn.
  EXPECT_EQ(run("0 0 1 1 re f 0 0 1 1 re W S", nullptr, 1),
            "clip_path {R 0 0 1 1} [-10,-10,11,11]\npop_clip\n");
}

TEST_F(RunTest, FillAndStrokeWithSeeThroughStrokeIsAKnockoutGroup) {
  set_resources(
      "<< /ExtGState << /Half << /CA 0.5 >> /Opaque << /CA 1 >> /Clear << /CA 0 >> "
      "/Mul << /BM /Multiply >> /Odd << /BM /NoSuchMode >> >> >>");
  const char* fill_stroke =
      "fill_path {R 0 0 1 1} DeviceGray 0\nstroke_path {R 0 0 1 1} w=1 DeviceGray 0";
  // Painted straight onto the page, a half-transparent stroke would let the fill show through
  // where they overlap. In a knockout group the stroke replaces the fill there instead.
  EXPECT_EQ(run("/Half gs 0 0 1 1 re B"),
            "begin_group [-10,-10,11,11] knockout\n"
            "fill_path {R 0 0 1 1} DeviceGray 0\nstroke_path {R 0 0 1 1} w=1 DeviceGray 0 a=0.5\n"
            "end_group\n");
  EXPECT_EQ(run("/Opaque gs 0 0 1 1 re B"), std::string(fill_stroke) + "\n");
  // A stroke with alpha 0 gets no group, since knocking out would cut the fill away beneath a
  // stroke nobody sees.
  EXPECT_EQ(run("/Clear gs 0 0 1 1 re B"),
            "fill_path {R 0 0 1 1} DeviceGray 0\nstroke_path {R 0 0 1 1} w=1 DeviceGray 0 a=0\n");
  // The blend mode goes on an outer group, with the knockout group inside it, so fill and stroke
  // are combined first and blended with the page as one result.
  EXPECT_EQ(run("/Mul gs 0 0 1 1 re B", [](pdf_run_processor* pr) {
              EXPECT_EQ(pr->stack[pr->gtop].blendmode, 1);
            }),
            "begin_group [-10,-10,11,11] blend=1\nbegin_group [-10,-10,11,11] knockout\n" +
                std::string(fill_stroke) + "\nend_group\nend_group\n");
  // An unknown blend mode name sets the mode back to 0 and does not leave Multiply in force.
  run("/Mul gs /Odd gs", [](pdf_run_processor* pr) { EXPECT_EQ(pr->stack[pr->gtop].blendmode, 0); });
  EXPECT_EQ(leaks(), 0);
}

TEST_F(RunTest, OptionalContentSectionsBecomeLayers) {
  set_resources("<< /Properties << /P << /Name (Notes) >> /Q << >> >> >>");
  // An optional content section is named by the /Name of its properties entry, or UnnamedLayer
  // when that has none. A "BMC" section takes its tag as the name.
  EXPECT_EQ(run("/OC /P BDC EMC /OC /Q BDC EMC /Span << >> BDC EMC /X BMC EMC"),
            "begin_layer Notes\nend_layer\nbegin_layer UnnamedLayer\nend_layer\nend_layer\n"
            "begin_layer X\nend_layer\n");
}

TEST_F(RunTest, ACopiedStateKeepsItsParametersUnderTheNewMatrix) {
  opts.matrices = true;
  gf_device* dev = logging_device::new_device(ctx, &log, opts);
  EXPECT_EQ(error_of([&] {
              pdf_processor* a =
                  pdf_new_run_processor(ctx, dev, &gf_identity, "View", nullptr, 0, nullptr);
              a->op_w(ctx, a, 4);
              a->op_rg(ctx, a, 0, 0, 1);
              a->op_cm(ctx, a, 3, 0, 0, 3, 0, 0);
              pdf_run_processor* pa = pdf_run(a);
              gf_matrix m = {2, 0, 0, 2, 1, 1};
              // Starts from a's top entry, so b has line width 4 and the blue fill, but its matrix
              // is m alone: a's scaling by 3 does not carry over.
              pdf_processor* b =
                  pdf_new_run_processor(ctx, dev, &m, "View", &pa->stack[pa->gtop], 1, nullptr);
              EXPECT_EQ(pdf_run(b)->type3_depth, 1);
              b->op_m(ctx, b, 0, 0);
              b->op_B(ctx, b);
              pdf_free_run_processor(ctx, b);
              pdf_free_run_processor(ctx, a);
            }),
            "(no error)");
  EXPECT_EQ(log,
            "fill_path {M 0 0} ctm=2,0,0,2,1,1 DeviceRGB 0,0,1\n"
            "stroke_path {M 0 0} w=4 ctm=2,0,0,2,1,1 DeviceGray 0\n");
  gf_drop_device(ctx, dev);
  EXPECT_EQ(leaks(), 0);
}

TEST_F(RunTest, ConstructionFailuresReleaseEverything) {
  gf_device* dev = logging_device::new_device(ctx, &log, opts);
  // Counted after the device is made, so its blocks belong to the baseline.
  long before = live_blocks();
  for (long n = 0; n < 8; n++) {
    SCOPED_TRACE(n);
    // Each pass moves the failure one step further. When construction throws,
    // pdf_free_run_processor is never reached, so the constructor must release what it had built;
    // when it succeeds, the free must do so. Either outcome is accepted, and only the block count
    // is checked.
    fail_after(n);
    std::string e = error_of([&] {
      pdf_free_run_processor(
          ctx, pdf_new_run_processor(ctx, dev, &gf_identity, "View", nullptr, 0, nullptr));
    });
    EXPECT_EQ(live_blocks(), before);
  }
  gf_drop_device(ctx, dev);
}

TEST_F(RunTest, Type3GlyphsRunUpToTenLevelsDeep) {
  gf_device* dev = logging_device::new_device(ctx, &log, opts);
  // Runs one glyph procedure at the given nesting level and returns the log followed by the error
  // text. The buffer is dropped after a failure too, because error_of has caught the error by
  // then.
  auto glyph = [&](const std::string& content, int nested) {
    log.clear();
    gf_buffer* buf = gf_new_buffer_from_copied_data(
        ctx, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    std::string e = error_of([&] {
      pdf_run_type3_glyph(ctx, nullptr, PDF_NULL, buf, dev, &gf_identity, nullptr, nested, nullptr);
    });
    gf_drop_buffer(ctx, buf);
    return log + e;
  };
  EXPECT_EQ(glyph("0 0 1 1 re f", 10), "fill_path {R 0 0 1 1} DeviceGray 0\n(no error)");
  // Level 10 is the last one accepted. Level 11 is refused before anything is painted, so the
  // result holds the error alone.
  EXPECT_EQ(glyph("0 0 1 1 re f", 11), "2 RUN372:Type3 glyphsネスト過多");
  // The glyph box of d1 is taken only by the outermost glyph.
  dev->flags = GF_DEVFLAG_LINEWIDTH_UNDEFINED;
  EXPECT_EQ(glyph("500 0 9 8 1 2 d1 bad", 1), "(no error)");
  EXPECT_EQ(dev->flags, GF_DEVFLAG_LINEWIDTH_UNDEFINED);
  EXPECT_EQ(glyph("500 0 9 8 1 2 d1 bad", 0), "(no error)");
  // At level 0 "d1" replaces the flags, so the line width flag set above is gone.
  EXPECT_EQ(dev->flags, GF_DEVFLAG_MASK | GF_DEVFLAG_BBOX_DEFINED);
  // The box was given as 9 8 1 2, upper corner first, and is stored with its corners in order: 1,2
  // to 9,8.
  EXPECT_EQ(dev->d1_rect.x0, 1);
  EXPECT_EQ(dev->d1_rect.y0, 2);
  EXPECT_EQ(dev->d1_rect.x1, 9);
  EXPECT_EQ(dev->d1_rect.y1, 8);
  gf_drop_device(ctx, dev);
  EXPECT_EQ(leaks(), 0);
}

}  // namespace
