/*
 * Runs the system font lookup against a test font provider and checks which font comes back, with
 * which synthetic styles, what is cached and how often the provider is asked or read. The fixture
 * builds a context tree and a font descriptor; a test installs a set of font files, may fill the
 * descriptor or the substitution table, then requests fonts by name. Messages land in one global
 * list, which the fixture empties at its start. Fonts made along the way are collected and dropped
 * before the context goes. The last test uses no fixture: it starts the SDK itself and looks at
 * the hooks.
 */
#include "sdk/core/sysfont.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/content/pdf_font.h"
#include "engine/foundation/memory.h"
#include "engine/text/font.h"
#include "engine/text/fontmap.h"
#include "sdk/core/context_tree.h"
#include "sdk/core/sdk.h"
#include "tests/support/sysfont_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_support.h"
#include "tests/support/text_support.h"

namespace {

using namespace sysfont_support;

// Global because the message hook is a plain function without an argument for the test's own data.
std::vector<std::string> g_messages;

int keep_message(gf_context*, int, const char* fmt, va_list args) {
  char text[512];
  // Cuts a message at 511 bytes and always ends it with a zero, so push_back reads a proper
  // string.
  std::vsnprintf(text, sizeof text, fmt, args);
  g_messages.push_back(text);
  return 0;
}

struct SysfontTest : text_support::EngineTest {
  test_support::temp_folder tmp;
  test_font_provider fonts;
  // Declared after fonts and so destroyed before it: the scope never outlives the provider it
  // points to.
  scoped_provider scope{&fonts};
  qm_context* tree = qm_new_context(ctx);
  pdf_font_desc* desc = pdf_create_font_desc(ctx);
  // Fonts the destructor will drop. A test that drops them itself must clear the list, or they are
  // dropped twice.
  std::vector<gf_font*> made;

  SysfontTest() {
    g_messages.clear();
    tree->fontmap->message = keep_message;
  }
  ~SysfontTest() override {
    for (gf_font* f : made) gf_drop_font(ctx, f);
    pdf_drop_font_desc(ctx, desc);
    qm_drop_context(ctx);
  }
  // The given files as the installed set: their families and their faces.
  void install(const std::vector<std::string>& files) {
    fonts.faces = plat::make_file_font_provider(files);
    fonts.families.clear();
    // Copies each name table, so the bytes at t need to last only for the callback.
    fonts.faces->enumerate([this](const std::string& family, const uint8_t* t, size_t len) {
      fonts.families.push_back({family, std::vector<uint8_t>(t, t + len)});
    });
    // The set has just changed, so maps made from the earlier one must not answer for it.
    qm_clear_installed_font_maps();
  }
  gf_font* load(const char* name) {
    gf_font* f = qm_load_system_font(ctx, name, 0, 0, desc);
    // A failed load is returned but not kept: the destructor then has only real fonts to drop.
    if (f) made.push_back(f);
    return f;
  }
  qm_fontdata_context* cache() { return tree->fontdata; }
  // Grows the table by one zeroed entry. The realloc may move the array, so a reference from an
  // earlier call must not be used after the next one.
  qm_fontmap_entry& add_entry(const char* name) {
    qm_fontmap_context* table = tree->fontmap;
    table->entries = static_cast<qm_fontmap_entry*>(
        gf_realloc_array(ctx, table->entries, size_t(table->count + 1), sizeof(qm_fontmap_entry)));
    qm_fontmap_entry& e = table->entries[table->count++];
    std::memset(&e, 0, sizeof e);
    std::strcpy(e.name, name);
    e.alias = -1;
    return e;
  }
};

TEST_F(SysfontTest, StandardFontNamesAreLeftToTheBuiltInFonts) {
  SYSFONTS_OR_SKIP(kSans);
  install({kSans});
  EXPECT_EQ(qm_system_font_callback(ctx, "Helvetica", 0, 0, 0, desc), nullptr);
  EXPECT_EQ(qm_system_font_callback(ctx, "Times-Bold", 1, 0, 0, desc), nullptr);
  // Neither name reached the provider: both were turned away before any search.
  EXPECT_EQ(fonts.matches, 0);
  gf_font* f = qm_system_font_callback(ctx, "DejaVuSans", 0, 0, 0, desc);
  ASSERT_NE(f, nullptr);
  made.push_back(f);
  // A standard name that the substitution table holds is substituted too.
  add_entry("Helvetica");
  // The same request gave null above. The new entry has only a name, with no path and no face, and
  // its presence is enough to let the request through.
  f = qm_system_font_callback(ctx, "Helvetica", 0, 0, 0, desc);
  ASSERT_NE(f, nullptr);
  made.push_back(f);
}

TEST_F(SysfontTest, APostScriptNameGetsItsFamilyAnyWeightAndUnknownMarks) {
  SYSFONTS_OR_SKIP(kSans, kSansBold, kMincho);
  // Mincho stands first on purpose. Were the system merely choosing a face, it would give
  // IPAMincho, so the name checked below proves a match by name.
  install({kMincho, kSans, kSansBold});
  desc->weight = 700;  // not used: the face was found by its name
  gf_font* f = load("DejaVuSans");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "DejaVu Sans");
  // Without a table entry both synthetic fields are -1, and so is the index in the list holder. A
  // request served by the table's first entry gives index 0 instead.
  EXPECT_EQ(f->synthetic_weight, -1);
  EXPECT_EQ(f->synthetic_italic, -1);
  EXPECT_EQ(tree->list_holder->index, -1);
  ASSERT_EQ(cache()->count, 1);
  EXPECT_EQ(cache()->entries[0].kind, QM_FONTDATA_BY_REQUEST);
  EXPECT_EQ(cache()->entries[0].size, test_support::read_file(kSans).size());
  // Exactly one message, naming both the requested font and the installed family used for it.
  EXPECT_EQ(g_messages, (std::vector<std::string>{
                            "フォント\"DejaVuSans\"は、システムにインストールされている\"DejaVu "
                            "Sans\"を使います。\n"}));
}

TEST_F(SysfontTest, AnInstalledFontIsAskedForAndReadOncePerRun) {
  SYSFONTS_OR_SKIP(kMincho);
  install({kMincho});
  ASSERT_NE(load("IPAMincho"), nullptr);
  ASSERT_NE(load("IPAMincho"), nullptr);
  ASSERT_NE(load("IPA明朝"), nullptr);  // another request, the same file
  // Three loads make two different requests, so the provider is asked twice. Both requests lead to
  // one file, read once, yet each has its own cache entry.
  EXPECT_EQ(fonts.matches, 2);
  EXPECT_EQ(fonts.reads, 1);
  EXPECT_EQ(cache()->count, 2);
  EXPECT_EQ(made[0]->face->stream->base, made[1]->face->stream->base)
      << "both fonts read the cached bytes";
  EXPECT_NE(made[0]->face, made[1]->face) << "fonts alive at once have faces of their own";
  const FT_Face first = made[0]->face;
  const FT_CharMap opened = first->charmap;
  // A second charmap is needed, as the next step switches to one that was not selected at opening.
  ASSERT_GT(first->num_charmaps, 1);
  FT_Set_Charmap(first, first->charmaps[0] == opened ? first->charmaps[1] : first->charmaps[0]);
  // The charmap and this flag are changed to leave traces on the face. Both must be gone when it
  // is handed out again below.
  first->face_flags |= FT_FACE_FLAG_TRICKY;

  // The document is closed: the store lets its fonts go, the file stays.
  qm_clear_fontdata_context(ctx);
  for (gf_font* f : made) gf_drop_font(ctx, f);
  made.clear();
  // The one file fits under the cap, so it survives the trim and the next load needs no read.
  qm_trim_font_files(ctx, QM_FONT_FILES_CAP);
  gf_font* again = load("IPAMincho");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(fonts.reads, 1);
  // Still two: the answer to the earlier request is remembered even though the document's cache
  // was cleared.
  EXPECT_EQ(fonts.matches, 2);
  ASSERT_EQ(again->face, first) << "the face waited for the next font";
  EXPECT_EQ(again->face->charmap, opened) << "as it was opened";
  EXPECT_FALSE(again->face->face_flags & FT_FACE_FLAG_TRICKY);

  // Past the cap the file goes, and is read again when asked for.
  qm_clear_fontdata_context(ctx);
  gf_drop_font(ctx, again);
  made.clear();
  // With a cap of 0 no file may stay, so the next load raises the count of reads from 1 to 2.
  qm_trim_font_files(ctx, 0);
  ASSERT_NE(load("IPAMincho"), nullptr);
  EXPECT_EQ(fonts.reads, 2);
}

TEST_F(SysfontTest, UnknownNamesFallBackToTheFamilyThenTheDefaultThenTheSystem) {
  SYSFONTS_OR_SKIP(kSans, kSansBold, kMincho, kGothic);
  install({kMincho, kGothic, kSans, kSansBold});
  // The descriptor's family, with its weight and slant.
  std::strcpy(desc->family, "DejaVu Sans");
  desc->weight = 700;
  gf_font* f = load("ArialBlack,Bold");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "DejaVu Sans");
  EXPECT_TRUE(f->face->style_flags & FT_STYLE_FLAG_BOLD) << "weight above 699 asks for bold";

  // No family and no default: the system chooses (the first face here).
  desc->family[0] = 0;
  desc->weight = 400;
  g_messages.clear();
  f = load("HeiseiMin-W3");
  ASSERT_NE(f, nullptr);
  // IPAMincho is the first file given to install().
  EXPECT_STREQ(f->name, "IPAMincho");
  EXPECT_EQ(g_messages,
            (std::vector<std::string>{"フォント\"HeiseiMin-W3\"はシステムにインストールされていません。\n"}));

  // A default font stands in for an unknown family too.
  std::strcpy(tree->fontmap->default_font, "IPAGothic");
  std::strcpy(desc->family, "NoSuchFamily");
  desc->italic_angle = -12;
  g_messages.clear();
  f = load("HeiseiKakuGo-W5");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "IPAGothic");
  ASSERT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages[1], "フォント\"HeiseiKakuGo-W5\"は既定フォント\"IPAGothic\"に代替されます。\n");
  // The italic request has no italic face: the upright one serves, read with
  // the request as made.
  ASSERT_EQ(cache()->count, 3);
  // This part of the key holds the slant: the italic angle of -12 became 1, although the face that
  // serves is upright.
  EXPECT_EQ(cache()->entries[2].key[4], 1);
}

TEST_F(SysfontTest, ACollectionIsReadWholeAndItsFaceChosenByName) {
  SYSFONTS_OR_SKIP(kSans, kMincho);
  // The faces keep the order of the list: DejaVu Sans is face 0 and IPAMincho face 1, the index
  // expected below.
  std::vector<uint8_t> ttc = make_collection({kSans, kMincho});
  install({tmp.write("pair.ttc", std::string(ttc.begin(), ttc.end()))});
  gf_font* f = load("IPAMincho");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "IPAMincho");
  EXPECT_EQ(f->face->face_index, 1);
  EXPECT_EQ(cache()->entries[0].size, ttc.size());
}

TEST_F(SysfontTest, NoBytesMeansNoFontAndAnUnreadableFontIsAnError) {
  SYSFONTS_OR_SKIP(kMincho);
  // No face at all: the request is retried without weight and slant.
  EXPECT_EQ(load("Anything"), nullptr);
  EXPECT_EQ(fonts.matches, 2);

  install({kMincho});
  // The provider still finds the face but gives no bytes, so the failure comes after the match.
  fonts.fail_reads = true;
  EXPECT_EQ(load("IPAMincho"), nullptr);
  EXPECT_EQ(cache()->count, 0) << "an entry whose bytes were not read is not kept";
  fonts.fail_reads = false;

  // Bytes that are not a font: the hook throws, the engine's wrapper gives none.
  std::string junk = tmp.write("junk.ttf", std::string(64, 'x'));
  // Answers every request with the same file, so the lookup succeeds and the error arises only
  // when the bytes are opened as a font.
  struct junk_provider : plat::font_provider {
    std::string file;
    void enumerate(const family_fn&) override {}
    bool match(const plat::font_request&, plat::font_face* out) override {
      *out = {"Junk", file, 0, false};
      return true;
    }
  } bad;
  bad.file = junk;
  plat::set_font_provider(&bad);
  // With the hooks in place the engine's wrappers reach the same code as the direct call, which
  // shows the difference: the call throws, the wrappers return null.
  gf_install_load_system_font_funcs(ctx, qm_system_font_callback, qm_load_system_font, nullptr);
  EXPECT_NE(thrown([&] { qm_load_system_font(ctx, "Junk", 0, 0, desc); }), "");
  EXPECT_EQ(gf_load_system_cjk_font(ctx, "Junk", 1, 0, desc), nullptr);
  EXPECT_EQ(gf_load_system_font(ctx, "Junk", 0, 0, 0, desc), nullptr);
}

TEST_F(SysfontTest, TableEntriesGiveFilesFacesAndSyntheticStyles) {
  SYSFONTS_OR_SKIP(kMincho, kGothic);
  install({kMincho, kGothic});
  qm_fontmap_entry& by_file = add_entry("MyGothic");
  std::strcpy(by_file.path, kGothic);
  std::strcpy(by_file.face, "IPAGothic");
  by_file.weight = 700;
  by_file.synth_weight = 700;
  by_file.synth_italic = 1;
  gf_font* f = load("MyGothic");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "IPAGothic");
  EXPECT_EQ(f->synthetic_weight, 700);
  EXPECT_EQ(f->synthetic_italic, 1);
  EXPECT_TRUE(f->flags & GF_FONT_FAKE_BOLD);
  EXPECT_TRUE(f->flags & GF_FONT_FAKE_ITALIC);
  // The index of the table entry that served the request, here the first.
  EXPECT_EQ(tree->list_holder->index, 0);
  ASSERT_NE(load("MyGothic"), nullptr);
  EXPECT_EQ(fonts.reads, 1) << "a cached path is not read again";
  ASSERT_EQ(cache()->count, 1);
  EXPECT_EQ(cache()->entries[0].kind, QM_FONTDATA_BY_PATH);

  // An entry whose face is not installed gives way to the default font; the
  // document's installed family comes first unless the entry says not to.
  qm_fontmap_entry& by_face = add_entry("MyMincho");
  std::strcpy(by_face.face, "Not Installed");
  // Neither this negative weight nor the zero left in synth_italic asks for a style: the font
  // reports -1 for both and has no fake flags.
  by_face.synth_weight = -5;
  std::strcpy(tree->fontmap->default_font, "IPAGothic");
  f = load("MyMincho");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "IPAGothic");
  EXPECT_EQ(f->synthetic_weight, -1);
  EXPECT_EQ(f->synthetic_italic, -1);
  EXPECT_FALSE(f->flags & (GF_FONT_FAKE_BOLD | GF_FONT_FAKE_ITALIC));
  std::strcpy(desc->family, "IPAMincho");
  f = load("MyMincho");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "IPAMincho");
  // Entry 1 is MyMincho. With this flag set the descriptor's IPAMincho is passed over, and the
  // default IPAGothic serves again.
  tree->fontmap->entries[1].flags = 1;
  f = load("MyMincho");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "IPAGothic");
}

TEST_F(SysfontTest, CacheEntriesAreFoundByKindAndKeyAndGrowByFive) {
  int index = 0;
  for (int i = 0; i < 7; i++) {
    plat::font_request r{"Face" + std::to_string(i), 400, false};
    // A new entry gives its plain index. The size passed is i, so the first entry is made with 0
    // bytes.
    ASSERT_EQ(qm_fontdata_find_or_add(ctx, r, size_t(i), &index), 0);
    EXPECT_EQ(index, i);
  }
  // Seven entries need two steps of five.
  EXPECT_EQ(cache()->capacity, 10);
  EXPECT_EQ(cache()->entries[0].data, nullptr) << "no bytes for a count of 0";
  ASSERT_EQ(qm_fontdata_find_or_add(ctx, {"Face3", 400, false}, 99, &index), 0);
  // An entry that was already there gives the complement of its index: ~3 is -4. The sign thus
  // tells found from added, even for entry 0, where ~0 is -1.
  EXPECT_EQ(index, ~3);
  ASSERT_EQ(qm_fontdata_find_or_add(ctx, {"Face3", 700, false}, 1, &index), 0);
  // The weight is part of the key, so 700 in place of 400 makes a new entry after 0 to 6.
  EXPECT_EQ(index, 7);
  ASSERT_EQ(qm_fontdata_add_file(ctx, "Face3", 1, &index), 0);
  EXPECT_EQ(index, 8) << "paths and requests are kept apart";
  ASSERT_EQ(qm_fontdata_add_file(ctx, "Face3", 1, &index), 0);
  EXPECT_EQ(index, ~8);
  // A name of 5000 bytes is refused with -1 rather than cut, as a cut name could match another
  // request.
  EXPECT_EQ(qm_fontdata_find_or_add(ctx, {std::string(5000, 'x'), 0, false}, 1, &index), -1);
  qm_drop_fontdata_context(ctx);
  EXPECT_EQ(qm_fontdata_add_file(ctx, "x", 1, &index), -1) << "no cache";
}

TEST(SysfontStart, TheSdkInstallsBothHooks) {
  ASSERT_EQ(qm_api_init(), 0);
  gf_font_context* fonts = qm_state.context->font;
  EXPECT_EQ(fonts->load_font, qm_system_font_callback);
  EXPECT_EQ(fonts->load_cjk_font, qm_load_system_font);
  // The third slot of the font context stays empty.
  EXPECT_EQ(fonts->load_fallback_font, nullptr);
  qm_api_terminate();
}

}  // namespace
