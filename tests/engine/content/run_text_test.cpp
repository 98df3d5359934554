#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/content/pdf_font.h"
#include "engine/content/run_processor.h"
#include "engine/text/device.h"
#include "engine/text/text.h"
#include "tests/support/pdf_font_support.h"

namespace {

// A device that keeps the kind of every text call and the glyph items of
// its text, and, when asked, a reference to the text itself.
struct capture_device {
  struct item {
    float x, y;
    int gid, ucs;
  };
  struct call {
    std::string kind;
    std::vector<item> items;
    int spans;
  };
  gf_device super;
  std::vector<call>* calls;
  std::vector<gf_text*>* kept;

  static std::vector<item> items_of(const gf_text* text) {
    std::vector<item> items;
    for (const gf_text_span* s = text->head; s; s = s->next)
      for (int i = 0; i < s->len; i++)
        items.push_back({s->items[i].x, s->items[i].y, s->items[i].gid, s->items[i].ucs});
    return items;
  }

  static void record(gf_context* ctx, gf_device* dev, const char* kind, const gf_text* text) {
    auto* d = reinterpret_cast<capture_device*>(dev);
    int spans = 0;
    for (const gf_text_span* s = text->head; s; s = s->next) spans++;
    d->calls->push_back({kind, items_of(text), spans});
    if (d->kept) d->kept->push_back(gf_keep_text(ctx, const_cast<gf_text*>(text)));
  }

  static gf_device* make(gf_context* ctx, std::vector<call>* calls,
                         std::vector<gf_text*>* kept = nullptr) {
    auto* d = gf_new_derived_device<capture_device>(ctx);
    d->calls = calls;
    d->kept = kept;
    d->super.fill_text = [](gf_context* ctx, gf_device* dev, const gf_text* t, const gf_matrix*,
                            gf_colorspace*, const float*, float, const gf_color_params*) {
      record(ctx, dev, "fill", t);
    };
    d->super.stroke_text = [](gf_context* ctx, gf_device* dev, const gf_text* t,
                              const gf_stroke_state*, const gf_matrix*, gf_colorspace*,
                              const float*, float, const gf_color_params*) {
      record(ctx, dev, "stroke", t);
    };
    d->super.clip_text = [](gf_context* ctx, gf_device* dev, const gf_text* t, const gf_matrix*,
                            const gf_rect*) { record(ctx, dev, "clip", t); };
    d->super.ignore_text = [](gf_context* ctx, gf_device* dev, const gf_text* t, const gf_matrix*) {
      record(ctx, dev, "ignore", t);
    };
    d->super.pop_clip = [](gf_context*, gf_device*) {};
    return &d->super;
  }
};

using call = capture_device::call;

struct RunTextTest : pdf_font_test::PdfFontTest {
  std::vector<call> calls;
  std::vector<gf_text*>* kept = nullptr;  // where the device keeps its texts, if it does

  // Runs the operators on a fresh processor over a capturing device, then
  // ends the contents.
  std::string run(const std::function<void(pdf_processor*)>& ops, int hidden = 0) {
    calls.clear();
    gf_device* dev = capture_device::make(ctx, &calls, kept);
    std::string error = error_of([&] {
      pdf_processor* proc =
          pdf_new_run_processor(ctx, dev, &gf_identity, "View", nullptr, 0, nullptr);
      proc->hidden = hidden;
      try {
        gf_try_scope guard(ctx);
        proc->op_BT(ctx, proc);
        ops(proc);
        proc->op_end_of_contents(ctx, proc);
      } catch (const gf_error&) {
        pdf_free_run_processor(ctx, proc);
        gf_rethrow(ctx);
      }
      pdf_free_run_processor(ctx, proc);
    });
    gf_drop_device(ctx, dev);
    return error;
  }

  static void show(gf_context* ctx, pdf_processor* proc, const std::string& s) {
    proc->op_Tj(ctx, proc, s.data(), s.size());
  }

  // A composite font over a one-byte CMap: A and B are CIDs 1 and 2 (widths
  // 500 and 600), space and C map to CID 0.
  pdf_font_desc* cid_zero_font() {
    streams[11] = {"", "1 begincodespacerange <00> <FF> endcodespacerange 3 begincidrange "
                       "<20> <20> 0 <41> <42> 1 <43> <43> 0 endcidrange"};
    objects[12] = "<< /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> "
                  "/FontDescriptor << >> /W [1 [500 600]] >>";
    return load_font("<< /Subtype /Type0 /Encoding 11 0 R /DescendantFonts [12 0 R] >>");
  }
};

TEST_F(RunTextTest, GlyphsArePlacedByWidthsSpacingAndRise) {
  pdf_font_desc_holder f(ctx, load_font("<< /Subtype /Type1 /BaseFont /Helvetica >>"));
  ASSERT_EQ(run([&](pdf_processor* p) {
              p->op_Tf(ctx, p, "F1", f.get(), 10);
              p->op_Tm(ctx, p, 1, 0, 0, 1, 100, 700);
              p->op_Ts(ctx, p, 2);
              p->op_Tc(ctx, p, 1);
              p->op_Tw(ctx, p, 4);
              show(ctx, p, "A B");
              p->op_TL(ctx, p, 12);
              p->op_Tstar(ctx, p);
              p->op_Tz(ctx, p, 50);
              show(ctx, p, "A");
            }),
            "(no error)");
  ASSERT_EQ(calls.size(), 1u);
  const auto& it = calls[0].items;
  ASSERT_EQ(it.size(), 4u);
  EXPECT_EQ(it[0].ucs, 'A');
  EXPECT_EQ(it[0].gid, f->glyph_table['A']);
  EXPECT_FLOAT_EQ(it[0].x, 100);
  EXPECT_FLOAT_EQ(it[0].y, 702);
  // A (6.67 + Tc 1), space (2.78 + Tc 1 + Tw 4).
  EXPECT_NEAR(it[1].x, 107.67f, 1e-3);
  EXPECT_NEAR(it[2].x, 107.67f + 3.78f + 4, 1e-3);
  EXPECT_EQ(it[2].ucs, 'B');
  // The next line starts over at the line matrix, the rise still applies.
  EXPECT_FLOAT_EQ(it[3].x, 100);
  EXPECT_FLOAT_EQ(it[3].y, 690);
}

TEST_F(RunTextTest, EveryTextHoldsItsOwnGlyphsWhetherADeviceKeptTheOneBeforeOrNot) {
  pdf_font_desc_holder f(ctx, load_font("<< /Subtype /Type1 /BaseFont /Helvetica >>"));
  pdf_font_desc_holder g(ctx, load_font("<< /Subtype /Type1 /BaseFont /Courier >>"));
  std::vector<gf_text*> texts;
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    kept = keep ? &texts : nullptr;
    ASSERT_EQ(run([&](pdf_processor* p) {
                p->op_Tf(ctx, p, "F1", f.get(), 10);
                show(ctx, p, "AB");
                p->op_Tf(ctx, p, "F2", g.get(), 10);
                show(ctx, p, "C");
                p->op_Tr(ctx, p, 1);  // the text so far goes out
                show(ctx, p, "D");
                p->op_Tr(ctx, p, 0);
                p->op_Tf(ctx, p, "F1", f.get(), 10);
                show(ctx, p, "EFG");
                p->op_Tr(ctx, p, 1);
                p->op_Tm(ctx, p, NAN, 0, 0, 1, 0, 0);  // no two glyphs share a matrix
                show(ctx, p, "HI");
              }),
              "(no error)");
    std::string got;
    for (const call& c : calls) {
      got += c.kind + std::to_string(c.spans) + ":";
      for (const auto& i : c.items) got += static_cast<char>(i.ucs);
      got += " ";
    }
    EXPECT_EQ(got, "fill2:ABC stroke1:D fill1:EFG stroke2:HI ");
    ASSERT_EQ(calls.size(), 4u);
    // Each text's glyphs start where its own first glyph was put.
    EXPECT_FLOAT_EQ(calls[0].items[2].x, 6.67f + 6.67f);
    EXPECT_FLOAT_EQ(calls[1].items[0].x, 6.67f + 6.67f + 6);
    EXPECT_NEAR(calls[2].items[0].x, 6.67f + 6.67f + 6 + 6, 1e-4);
    EXPECT_NEAR(calls[2].items[2].x - calls[2].items[1].x, 6.11f, 1e-4);  // F's width
  }
  // What the device kept was not touched by the texts after it.
  ASSERT_EQ(texts.size(), calls.size());
  for (size_t i = 0; i < texts.size(); i++) {
    const auto items = capture_device::items_of(texts[i]);
    ASSERT_EQ(items.size(), calls[i].items.size());
    for (size_t k = 0; k < items.size(); k++) {
      EXPECT_EQ(items[k].ucs, calls[i].items[k].ucs);
      EXPECT_EQ(std::memcmp(&items[k].x, &calls[i].items[k].x, sizeof(float)), 0);
    }
    gf_drop_text(ctx, texts[i]);
  }
}

// A run leaves its emptied text with the context, and the next run shows
// into the same spans, its glyphs alone.
TEST_F(RunTextTest, TheNextRunShowsIntoTheTextTheLastOneLeft) {
  pdf_font_desc_holder f(ctx, load_font("<< /Subtype /Type1 /BaseFont /Helvetica >>"));
  pdf_font_desc_holder g(ctx, load_font("<< /Subtype /Type1 /BaseFont /Courier >>"));
  auto ops = [&](pdf_processor* p) {
    p->op_Tf(ctx, p, "F1", f.get(), 10);
    show(ctx, p, "AB");
    p->op_Tf(ctx, p, "F2", g.get(), 12);
    show(ctx, p, "CDE");
  };
  ASSERT_EQ(run(ops), "(no error)");
  const std::vector<call> first = calls;
  gf_text* left = ctx->spare_text;
  ASSERT_NE(left, nullptr);
  ASSERT_NE(left->spare, nullptr);
  const gf_text_item* room = left->spare->items;

  ASSERT_EQ(run(ops), "(no error)");
  EXPECT_EQ(ctx->spare_text, left);
  EXPECT_EQ(ctx->spare_text->spare->items, room);
  ASSERT_EQ(calls.size(), first.size());
  for (size_t i = 0; i < calls.size(); i++) {
    EXPECT_EQ(calls[i].spans, first[i].spans);
    ASSERT_EQ(calls[i].items.size(), first[i].items.size());
    for (size_t k = 0; k < calls[i].items.size(); k++) {
      EXPECT_EQ(calls[i].items[k].ucs, first[i].items[k].ucs);
      EXPECT_EQ(calls[i].items[k].x, first[i].items[k].x);
    }
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].items.size(), 5u);
}

// The state holds one reference to its font, however often it is set, and
// gives it up for the next font; the size follows each setting.
TEST_F(RunTextTest, TheStateHoldsOneReferenceToItsFont) {
  pdf_font_desc_holder f(ctx, load_font("<< /Subtype /Type1 /BaseFont /Helvetica >>"));
  pdf_font_desc_holder g(ctx, load_font("<< /Subtype /Type1 /BaseFont /Courier >>"));
  const int f_refs = f->refs, g_refs = g->refs;
  ASSERT_EQ(run([&](pdf_processor* p) {
              p->op_Tf(ctx, p, "F1", f.get(), 10);
              p->op_Tf(ctx, p, "F1", f.get(), 20);
              EXPECT_EQ(f->refs, f_refs + 1);
              show(ctx, p, "A");
              p->op_Tf(ctx, p, "F2", g.get(), 5);
              EXPECT_EQ(f->refs, f_refs);
              EXPECT_EQ(g->refs, g_refs + 1);
              show(ctx, p, "A");
            }),
            "(no error)");
  EXPECT_EQ(f->refs, f_refs);
  EXPECT_EQ(g->refs, g_refs);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].items.size(), 2u);
  // A in Helvetica at 20 is 13.34 wide: the second glyph starts there.
  EXPECT_NEAR(calls[0].items[1].x, 13.34f, 0.01f);
}

TEST_F(RunTextTest, ArrayNumbersMoveThePenAgainstTheScale) {
  pdf_font_desc_holder f(ctx, load_font("<< /Subtype /Type1 /BaseFont /Helvetica >>"));
  pdf_holder array(ctx, pdf_new_array(ctx, nullptr, 3));
  pdf_array_push_drop(ctx, array.get(), pdf_new_string(ctx, "A", 1));
  pdf_array_push_drop(ctx, array.get(), pdf_new_int(ctx, 500));
  pdf_array_push_drop(ctx, array.get(), pdf_new_name(ctx, "junk"));
  pdf_array_push_drop(ctx, array.get(), pdf_new_string(ctx, "B", 1));
  // The same array as the interpreter builds it inside a text object.
  const pdf_text_item items[] = {
      {PDF_TOK_STRING, "A", 1, 0, 0, 0}, {PDF_TOK_INT, nullptr, 0, 500, 500, 0}, {PDF_TOK_STRING, "B", 1, 0, 0, 0}};
  for (bool built : {false, true}) {
    SCOPED_TRACE(built);
    run([&](pdf_processor* p) {
      p->op_Tf(ctx, p, "F1", f.get(), 10);
      p->op_Tz(ctx, p, 50);
      if (built)
        p->op_TJ(ctx, p, PDF_NULL, items, 3);
      else
        p->op_TJ(ctx, p, array.get(), nullptr, 0);
    });
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].items.size(), 2u);
    EXPECT_NEAR(calls[0].items[1].x, 6.67f * 0.5f - 5 * 0.5f, 1e-3);
  }
}

TEST_F(RunTextTest, CodesOfCidZeroFollowTheSetting) {
  pdf_font_desc_holder f(ctx, cid_zero_font());
  struct Case {
    int setting;
    std::vector<int> gids;
    std::vector<float> xs;
  } cases[] = {
      // Dropped: no glyph, no advance; the space still takes the word spacing.
      {2, {1, 2}, {0, 5 + 3}},
      // CID 1 in place, with its width and the word spacing.
      {1, {1, 1, 1, 2}, {0, 5, 5 + 5 + 3, 5 + 5 + 3 + 5 + 3}},
      // The missing glyph, with the default width.
      {0, {1, 0, 0, 2}, {0, 5, 5 + 10 + 3, 5 + 10 + 3 + 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    qm_settings(ctx)->unencodable = c.setting;
    run([&](pdf_processor* p) {
      p->op_Tf(ctx, p, "F1", f.get(), 10);
      p->op_Tw(ctx, p, 3);
      show(ctx, p, "A CB");
    });
    ASSERT_EQ(calls.size(), 1u);
    std::vector<int> gids;
    std::vector<float> xs;
    for (const auto& i : calls[0].items) gids.push_back(i.gid), xs.push_back(i.x);
    EXPECT_EQ(gids, c.gids);
    EXPECT_EQ(xs, c.xs);
  }
}

// In a simple font, code 0 is the missing glyph only when the font has
// neither a glyph nor a name for it; otherwise it is shown like any other
// code, whatever the setting says of CID 0.
TEST_F(RunTextTest, CodeZeroOfASimpleFontIsACharacterWhenTheFontHasIt) {
  streams[11] = {"", "500 0 d0"};
  const struct {
    const char* font;
    std::string shown;
    std::vector<int> settings;
    std::vector<int> ucs;
    std::vector<float> xs;
  } cases[] = {
      {"<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [0 /zero] >> >>",
       std::string("A\0B", 3),
       {2, 1, 0},
       {'A', '0', 'B'},
       {0, 6.67f, 6.67f + 5.56f}},
      {"<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 500 500] /FirstChar 0 "
       "/LastChar 2 /Widths [400 500 600] /Encoding << /Differences [0 /zero /A /B] >> "
       "/CharProcs << /zero 11 0 R /A 11 0 R /B 11 0 R >> /Resources << >> >>",
       std::string("\1\0\2", 3),
       {2, 1, 0},
       {'A', '0', 'B'},
       {0, 5, 9}},
      // Without a name or a glyph: dropped, with no advance.
      {"<< /Subtype /Type1 /BaseFont /Helvetica >>", std::string("A\0B", 3), {2}, {'A', 'B'}, {0, 6.67f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.font);
    pdf_font_desc_holder f(ctx, load_font(c.font));
    for (int setting : c.settings) {
      SCOPED_TRACE(setting);
      qm_settings(ctx)->unencodable = setting;
      run([&](pdf_processor* p) {
        p->op_Tf(ctx, p, "F1", f.get(), 10);
        show(ctx, p, c.shown);
      });
      ASSERT_EQ(calls.size(), 1u);
      std::vector<int> ucs;
      std::vector<float> xs;
      for (const auto& i : calls[0].items) ucs.push_back(i.ucs), xs.push_back(i.x);
      EXPECT_EQ(ucs, c.ucs);
      ASSERT_EQ(xs.size(), c.xs.size());
      for (size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(xs[i], c.xs[i], 1e-3) << i;
      if (c.ucs.size() == 3 && f->glyph_table) {
        EXPECT_EQ(calls[0].items[1].gid, f->glyph_table[0]);
        EXPECT_NE(f->glyph_table[0], 0);
      }
    }
  }
}

// Glyph names made of names joined by '_' give all their letters, the
// first with the glyph, the others bare at the same place, as one code of
// several characters in ToUnicode data does; ToUnicode data still come
// first.
TEST_F(RunTextTest, GlyphNamesOfJoinedNamesGiveEveryLetter) {
  streams[11] = {"", "1 beginbfchar <44> <0058> endbfchar"};
  pdf_font_desc_holder f(ctx, load_font(
      "<< /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 11 0 R "
      "/Encoding << /Differences [65 /f_i /f_f_l /one_fitted /T_h] >> >>"));
  run([&](pdf_processor* p) {
    p->op_Tf(ctx, p, "F1", f.get(), 10);
    show(ctx, p, "ABCD");
  });
  ASSERT_EQ(calls.size(), 1u);
  std::string text;
  std::vector<int> gids;
  for (const auto& i : calls[0].items) {
    text += char(i.ucs);
    gids.push_back(i.gid);
    if (i.gid < 0) {
      EXPECT_EQ(i.x, calls[0].items[text.size() - 2].x);
    }
  }
  EXPECT_EQ(text, "fiffl1X");
  EXPECT_EQ(gids[1], -1);
  EXPECT_EQ(gids[3], -1);
  EXPECT_EQ(gids[4], -1);
  EXPECT_GE(gids[5], 0);
}

TEST_F(RunTextTest, CodesAreTheShortestInTheCodeSpace) {
  objects[12] = "<< /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> "
                "/FontDescriptor << >> >>";
  pdf_font_desc_holder f(ctx, load_font("<< /Subtype /Type0 /Encoding /90ms-RKSJ-H /DescendantFonts [12 0 R] >>"));
  clear_warning();
  run([&](pdf_processor* p) {
    p->op_Tf(ctx, p, "F1", f.get(), 10);
    show(ctx, p, "AB\x81\x40\xFD");
  });
  ASSERT_EQ(calls.size(), 1u);
  const auto& it = calls[0].items;
  ASSERT_EQ(it.size(), 3u);
  EXPECT_EQ(it[0].gid, pdf_lookup_cmap(f->encoding_cmap, 'A'));
  EXPECT_EQ(it[1].gid, pdf_lookup_cmap(f->encoding_cmap, 'B'));
  EXPECT_EQ(it[2].gid, 633);
  // 0xFD starts no code of the code space: code 0, which maps to nothing.
  EXPECT_EQ(warning(), "cannot encode character");
}

TEST_F(RunTextTest, OneCodeOfSeveralCharactersGivesOneGlyphAndBareCharacters) {
  streams[11] = {"", "1 beginbfchar <41> <006600660069> endbfchar"};
  pdf_font_desc_holder f(ctx, load_font("<< /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 11 0 R >>"));
  run([&](pdf_processor* p) {
    p->op_Tf(ctx, p, "F1", f.get(), 10);
    show(ctx, p, "AZ");
  });
  ASSERT_EQ(calls.size(), 1u);
  const auto& it = calls[0].items;
  ASSERT_EQ(it.size(), 4u);
  EXPECT_EQ(it[0].ucs, 'f');
  EXPECT_EQ(it[1].ucs, 'f');
  EXPECT_EQ(it[2].ucs, 'i');
  EXPECT_EQ(it[1].gid, -1);
  EXPECT_EQ(it[2].gid, -1);
  EXPECT_EQ(it[2].x, it[0].x);
  // Z is not in the ToUnicode data: its glyph name gives it.
  EXPECT_EQ(it[3].ucs, 'Z');
}

TEST_F(RunTextTest, RenderModesAndHiddenContentChooseTheCalls) {
  pdf_font_desc_holder f(ctx, load_font("<< /Subtype /Type1 /BaseFont /Helvetica >>"));
  auto kinds = [&](int hidden, const std::vector<int>& modes) {
    run(
        [&](pdf_processor* p) {
          p->op_Tf(ctx, p, "F1", f.get(), 10);
          for (int m : modes) {
            p->op_Tr(ctx, p, m);
            show(ctx, p, "A");
          }
        },
        hidden);
    std::string s;
    for (const call& c : calls) s += c.kind + std::to_string(c.items.size()) + " ";
    return s;
  };
  EXPECT_EQ(kinds(0, {0, 0, 1, 3, 7}), "fill2 stroke1 ignore1 clip1 ");
  EXPECT_EQ(kinds(0, {2, 6}), "fill1 stroke1 fill1 stroke1 clip1 ");
  EXPECT_EQ(kinds(1, {0, 3, 7, 5}), "ignore1 clip1 clip1 ");
}

TEST_F(RunTextTest, VerticalFontsStepDown) {
  objects[12] = "<< /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> "
                "/FontDescriptor << >> >>";
  pdf_font_desc_holder f(ctx, load_font("<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [12 0 R] >>"));
  run([&](pdf_processor* p) {
    p->op_Tf(ctx, p, "F1", f.get(), 10);
    p->op_Tw(ctx, p, 2);
    show(ctx, p, std::string("\0\x05\0\x20\0\x06", 6));
  });
  ASSERT_EQ(calls.size(), 1u);
  const auto& it = calls[0].items;
  ASSERT_EQ(it.size(), 3u);
  EXPECT_FLOAT_EQ(it[0].x, -5);
  EXPECT_FLOAT_EQ(it[0].y, -8.8f);
  EXPECT_FLOAT_EQ(it[1].y, -18.8f);
  EXPECT_FLOAT_EQ(it[2].y, -28.8f);  // two-byte codes take no word spacing
}

TEST_F(RunTextTest, AFontWithABrokenProgramStillGivesText) {
  streams[11] = {"/Subtype /Type1C", "garbage"};
  pdf_font_desc_holder f(ctx, load_font("<< /Subtype /Type1 /BaseFont /ABCDEF+Arial "
                                        "/FontDescriptor << /FontFile3 11 0 R /Flags 32 >> >>"));
  run([&](pdf_processor* p) {
    p->op_Tf(ctx, p, "F1", f.get(), 10);
    show(ctx, p, "Hi");
  });
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].items.size(), 2u);
  EXPECT_EQ(calls[0].items[0].ucs, 'H');
  EXPECT_EQ(calls[0].items[1].ucs, 'i');
  EXPECT_GT(calls[0].items[0].gid, 0);
  EXPECT_NEAR(calls[0].items[1].x, 7.22f, 1e-3);  // Helvetica's H
}

TEST_F(RunTextTest, Type3TextIsShownByCodeAndInsideGlyphsOnlyAsInvisibleText) {
  streams[11] = {"", "1000 0 d0"};
  pdf_font_desc_holder f(ctx, load_font(
      "<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 800 700] "
      "/FirstChar 65 /LastChar 66 /Widths [1000 500] /Encoding << /Differences [65 /g1 /g2] >> "
      "/CharProcs << /g1 11 0 R /g2 11 0 R >> /Resources << >> >>"));
  run([&](pdf_processor* p) {
    p->op_Tf(ctx, p, "F1", f.get(), 10);
    show(ctx, p, "AB");
  });
  ASSERT_EQ(calls.size(), 1u);
  const auto& it = calls[0].items;
  ASSERT_EQ(it.size(), 2u);
  EXPECT_EQ(it[0].gid, 'A');
  EXPECT_EQ(it[0].ucs, 'A');
  EXPECT_FLOAT_EQ(it[1].x, 10);

  // Within a glyph procedure every glyph goes out on its own as invisible
  // text.
  calls.clear();
  gf_device* dev = capture_device::make(ctx, &calls);
  pdf_processor* proc = pdf_new_run_processor(ctx, dev, &gf_identity, "View", nullptr, 1, nullptr);
  EXPECT_EQ(error_of([&] {
              proc->op_BT(ctx, proc);
              proc->op_Tf(ctx, proc, "F1", f.get(), 10);
              show(ctx, proc, "AB");
              proc->op_ET(ctx, proc);
            }),
            "(no error)");
  pdf_free_run_processor(ctx, proc);
  gf_drop_device(ctx, dev);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, "ignore");
  EXPECT_EQ(calls[1].kind, "ignore");
}

// A Type3 font is read and run only for the glyphs shown: here 2 of 26, and
// one whose procedure takes the caller's colour, which its first showing
// already knows to run straight into the device.
TEST_F(RunTextTest, Type3GlyphsAreReadAndPreparedWhenFirstShown) {
  std::string procs, names, widths;
  for (int i = 0; i < 26; i++) {
    streams[20 + i] = {"", "500 0 0 0 500 500 d1 0 0 500 500 re f"};
    procs += "/" + std::string(1, char('a' + i)) + " " + std::to_string(20 + i) + " 0 R ";
    names += "/" + std::string(1, char('a' + i)) + " ";
    widths += "500 ";
  }
  streams[20 + 'u' - 'a'] = {"", "500 0 d0 0 0 500 500 re f"};
  pdf_font_desc_holder f(ctx, load_font(
      "<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 800 700] "
      "/FirstChar 97 /LastChar 122 /Widths [" + widths + "] /Encoding << /Differences [97 " + names + "] >> /CharProcs << " + procs + ">> /Resources << >> >>"));
  gf_font* font = f->font;
  // The codes whose procedure was read or run.
  auto touched = [&] {
    std::string codes;
    for (int code = 0; code < 256; code++)
      if (font->t3procs[code] || font->t3lists[code]) codes += char(code);
    return codes;
  };
  EXPECT_EQ(touched(), "");
  const struct {
    const char* text;
    const char* touched;
    const char* kind;
  } steps[] = {{"ab", "ab", "fill"}, {"u", "abu", "ignore"}};
  for (const auto& step : steps) {
    calls.clear();
    run([&](pdf_processor* p) {
      p->op_Tf(ctx, p, "F1", f.get(), 10);
      show(ctx, p, step.text);
    });
    EXPECT_EQ(touched(), step.touched);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, step.kind);
  }

  // Such a glyph amid a string ends the text before it; the glyphs after it
  // start a text of their own.
  calls.clear();
  run([&](pdf_processor* p) {
    p->op_Tf(ctx, p, "F1", f.get(), 10);
    show(ctx, p, "bbub");
  });
  std::string got;
  for (const call& c : calls) {
    got += c.kind + ":";
    for (const auto& i : c.items) got += static_cast<char>(i.ucs);
    got += " ";
  }
  EXPECT_EQ(got, "fill:bb ignore:u fill:b ");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_FLOAT_EQ(calls[2].items[0].x, 15);
}

TEST_F(RunTextTest, ShowingWithoutAFontWarnsAndShowsNothing) {
  clear_warning();
  EXPECT_EQ(run([&](pdf_processor* p) { show(ctx, p, "A"); }), "(no error)");
  EXPECT_EQ(warning(), "cannot draw text since font and size not set");
  EXPECT_TRUE(calls.empty());

  // A pending text held elsewhere cannot grow.
  pdf_font_desc_holder f(ctx, load_font("<< /Subtype /Type1 /BaseFont /Helvetica >>"));
  EXPECT_EQ(run([&](pdf_processor* p) {
              p->op_Tf(ctx, p, "F1", f.get(), 10);
              show(ctx, p, "A");
              pdf_run_processor* pr = pdf_run(p);
              gf_keep_text(ctx, pr->tos.text);
              gf_text* held = pr->tos.text;
              std::string e = error_of([&] { show(ctx, p, "B"); });
              gf_drop_text(ctx, held);
              if (e != "(no error)") gf_throw(ctx, GF_ERROR_GENERIC, "%s", e.c_str());
            }),
            "2 2 TXT116:共有データ変更不可");
}

}  // namespace
