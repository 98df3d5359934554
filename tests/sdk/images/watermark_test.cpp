/*
 * Checks text and image stamps from their settings down to the pixels of rendered pages. The first
 * tests call the date, title and wide-buffer helpers directly; the rest start the SDK through a
 * fixture, write a small PDF or PNG into a temporary folder and open it. The document's values go
 * into the template as soon as both are there, the page number later, page by page. The drawing
 * tests set a stamp, render and then look at pixels. Options, stamps and the page list are global
 * state, so the order of calls within a test matters.
 */
#include "sdk/images/watermark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "engine/assembly.h"
#include "engine/foundation/sdk_context.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "platform/codepage.h"
#include "sdk/core/context_tree.h"
#include "sdk/core/sdk.h"
#include "sdk/images/images_state.h"
#include "sdk/images/png_writer.h"
#include "sdk/images/render_pages.h"
#include "tests/support/image_file_support.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/render_support.h"
#include "tests/support/sysfont_support.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::string_literals;

std::string narrow(const std::u16string& s) {
  std::string out;
  EXPECT_TRUE(plat::utf16_to_ansi(s, &out));
  return out;
}

// Sets TZ for the scope and puts the old value back.
struct scoped_zone {
  std::string old;
  bool had;
  explicit scoped_zone(const char* zone) {
    const char* v = std::getenv("TZ");
    had = v != nullptr;
    // Copied now, because the setenv below may invalidate the pointer that getenv returned.
    if (had) old = v;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~scoped_zone() {
    // An unset TZ means the system's default zone while an empty one does not, so the two cases
    // are restored differently.
    if (had)
      setenv("TZ", old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
};

std::string shown(const qm_date& d) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
                d.second);
  return text;
}

// The shift is nine hours less the date's own offset, carried through day, month and year. 20:00
// at -05'00' is 01:00 UTC on the next day and 10:00 in Japan, so the last evening of 2020 becomes
// 2021/01/01; 23:30 at +09'30' moves back to 23:00.
TEST(WatermarkDateTest, PdfDatesAreShownInJapanTimeWhateverTheMachinesZone) {
  struct date_case {
    const char* text;
    const char* japan;
  } cases[] = {
      {"D:20200102030405+09'00'", "2020/01/02 03:04:05"},
      {"D:20200101230000+00'00'", "2020/01/02 08:00:00"},
      {"D:20201231200000-05'00'", "2021/01/01 10:00:00"},
      {"D:20240229233000+09'30'", "2024/02/29 23:00:00"},
      {"D:20240228200000+00'00'", "2024/02/29 05:00:00"},  // leap day reached by the shift
      {"D:19991231150000+00'00'", "2000/01/01 00:00:00"},
      // 02:30 on that day does not exist on New Zealand clocks: a local-time
      // round trip would move it by an hour there.
      {"D:20200926173000+00'00'", "2020/09/27 02:30:00"},
      // Not of the one accepted form: every value 0.
      {"D:20200102030405Z", "0000/00/00 00:00:00"},
      {"D:20200102030405", "0000/00/00 00:00:00"},
      {"D:20200102030405+09:00", "0000/00/00 00:00:00"},
      {"20200102030405+09'00'", "0000/00/00 00:00:00"},
      {"D:30000102030405+09'00'", "0000/00/00 00:00:00"},  // first year digit
      {"D:20202102030405+09'00'", "0000/00/00 00:00:00"},  // first month digit
      {"D:2020AB02030405+09'00'", "0000/00/00 00:00:00"},
      {"", "0000/00/00 00:00:00"},
  };
  for (const char* zone : {"UTC0", "NZST-12NZDT,M9.5.0,M4.1.0/3", "EST5EDT,M3.2.0,M11.1.0"}) {
    scoped_zone tz(zone);
    for (const date_case& c : cases) {
      qm_date d;
      const int valid = qm_parse_pdf_date(c.text, &d);
      EXPECT_EQ(shown(d), c.japan) << c.text << " in " << zone;
      EXPECT_EQ(valid, c.japan[0] != '0') << c.text;
    }
  }
}

TEST(WatermarkTextTest, TitlesConvertByTheirByteOrderMark) {
  // The tests run with UTF-8 as the user's character set.
  gf_context* ctx = gf_new_context(nullptr, nullptr);
  ASSERT_NE(qm_new_context(ctx), nullptr);
  struct title_case {
    // The s suffix keeps the zero bytes inside UTF-16 text. Some literals are split in two because
    // a following e, a or b would be read as part of the hex escape.
    std::string bytes;
    // 1 stands for the UTF-16 big-endian mark FE FF, 2 for the little-endian FF FE, 3 for the
    // UTF-8 mark EF BB BF, and 0 for no mark.
    int bom;
    std::string ansi;
  } cases[] = {
      {"\xFE\xFF\x00R\x00" "e\x5E\x74"s, 1, "Re年"},
      {"\xFF\xFER\x00" "e\x00\x74\x5E"s, 2, "Re年"},
      {"\xEF\xBB\xBFR\xC3\xA9"s, 3, "Ré"},
      {"\xFE\xFF\x00R\x00"s, 1, "R"},                     // odd last byte dropped
      {"\xFE\xFF\xD8\x00\x00R"s, 1, "?R"},                // lone surrogate
      {"\xFE\xFF\xD8\x40\xDC\x0B"s, 1, "\xF0\xA0\x80\x8B"},  // a pair
      {"\xEF\xBB\xBF" "a\xFF" "b"s, 3, "a?b"},             // broken UTF-8
      {"\xFE\xFF"s, 1, ""},
  };
  for (const title_case& c : cases) {
    const auto* raw = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(qm_detect_bom(raw, c.bytes.size()), c.bom);
    // Starts at a length that no case expects, so one that was not written shows up, even for an
    // empty title.
    size_t n = 99;
    const char* text = qm_text_to_ansi(ctx, raw, c.bytes.size(), c.bom, &n);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, n), c.ansi) << c.bytes;
  }
  EXPECT_EQ(qm_detect_bom(reinterpret_cast<const unsigned char*>("Report"), 6), 0);
  EXPECT_EQ(qm_detect_bom(reinterpret_cast<const unsigned char*>("\xFE"), 1), 0);
  qm_drop_context(ctx);
  gf_drop_context(ctx);
}

TEST(WatermarkTextTest, WideBufferStaysTerminatedAsItGrows) {
  gf_context* ctx = gf_new_context(nullptr, nullptr);
  qm_wbuffer* b = qm_new_wbuffer(ctx, 2);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(qm_wbuffer_append_ansi(ctx, b, "ab"), 0);
  EXPECT_EQ(qm_wbuffer_append_wide(ctx, b, u"平成", 2), 0);
  EXPECT_EQ(qm_wbuffer_append_ansi_len(ctx, b, "c\xFF" "dXYZ", 3), 0);  // a broken byte becomes "?"
  EXPECT_EQ(qm_wbuffer_append_ansi(ctx, b, ""), 0);
  // Built from the bare pointer, the string is read up to the first zero unit, so a missing
  // terminator would show here.
  EXPECT_EQ(std::u16string(b->data), u"ab平成c?d");
  EXPECT_EQ(b->length, 7u);
  EXPECT_GE(b->capacity, b->length);
  qm_drop_wbuffer(ctx, b);
  gf_drop_context(ctx);
}

// A PDF of `pages` pages of 200 x 100 points, each with the content; the
// Info dictionary's entries, when given, in an object of its own; more
// trailer entries.
std::string document(int pages, const std::string& info, const std::string& content,
                     const std::string& trailer_entries = "") {
  pdf_test::PdfBuilder b;
  std::string kids;
  // Page objects are numbered from 10 up, which leaves 1 to 4 for the catalog, the page tree, the
  // shared content stream and the Info dictionary.
  for (int i = 0; i < pages; i++) {
    kids += std::to_string(10 + i) + " 0 R ";
    b.object(10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 3 0 R >>");
  }
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  b.stream(3, "", content);
  std::string trailer = "/Root 1 0 R " + trailer_entries;
  // With an empty info no Info entry is written, which lets a caller pass an /Info reference of
  // its own in trailer_entries.
  if (!info.empty()) {
    b.object(4, "<< " + info + " >>");
    trailer += " /Info 4 0 R";
  }
  b.startxref(b.xref_table(trailer));
  return b.str();
}

const char kReportInfo[] =
    "/CreationDate (D:20200102030405+09'00') /ModDate (D:20201231200000-05'00') /Title (Report)";

// The destructor's body ends the SDK before tmp is destroyed, so the files outlive their use.
// Starting in the constructor puts the SDK up before a derived fixture's SetUp runs.
struct WatermarkTest : ::testing::Test {
  test_support::temp_folder tmp;
  WatermarkTest() {
    EXPECT_EQ(qm_api_init(), QM_OK);
    // With 72 here a point of the page is one pixel, so stamp positions can be compared with pixel
    // coordinates directly.
    EXPECT_EQ(qm_api_set_option(11, 72), QM_OK);
  }
  ~WatermarkTest() override { qm_api_terminate(); }

  // Follows qm_state.context anew at each call, so it may be used only while the SDK is started.
  qm_watermark_context* w() { return qm_tree(qm_state.context)->watermark; }
  void open(const std::string& bytes, const char* name = "doc.pdf") {
    ASSERT_EQ(qm_api_open_document(tmp.write(name, bytes).c_str(), "", ""), QM_OK);
  }
  void set_template(const char* text) {
    qm_text_stamp stamp{text, "", 20, 0, 0, 0, 0, 0, 0, 255, 1};
    ASSERT_EQ(qm_api_set_text_stamp(&stamp), QM_OK);
  }
  // Second step of the expansion: w()->expanded already holds the document's values, and the page
  // number goes in here.
  std::string page_text(int page) { return narrow(qm_watermark_page_text(w()->expanded, page)); }
};

TEST_F(WatermarkTest, MacrosExpandToTheDocumentsValues) {
  open(document(10, kReportInfo, ""));
  // The letters' case matters: %CDT is the date with the time, %CDt the date alone. An unknown
  // name such as %Xyz stays as written. %% gives a percent sign and the letters after it are plain
  // text, so %%Ttl ends as %Ttl.
  struct macro_case {
    const char* text_template;
    const char* page_3;
  } cases[] = {
      {"%CDt %Ttl p.%Pgn/%Pgc", "2020/01/02 Report p.3/10"},
      {"%CDT|%CTm", "2020/01/02 03:04:05|03:04:05"},
      {"%Cdy-%Cdm-%Cdd %Cth.%Ctm.%Cts", "2020-01-02 03.04.05"},
      {"%MDT|%MDt|%Mdy|%Mdm|%Mdd|%MTm|%Mth|%Mtm|%Mts",
       "2021/01/01 10:00:00|2021/01/01|2021|01|01|10:00:00|10|00|00"},
      {"100%% done", "100% done"},
      {"50% off, 5%", "50% off, 5%"},  // a lone "%" stays
      {"%Cd", "%Cd"},                  // cut short at the end
      {"%Xyz%Ttl%%Ttl", "%XyzReport%Ttl"},
      {"第%Pgn頁", "第3頁"},
      {"no macro", "no macro"},
  };
  for (const macro_case& c : cases) {
    set_template(c.text_template);
    ASSERT_NE(w()->expanded, nullptr) << c.text_template;
    EXPECT_EQ(page_text(3), c.page_3) << c.text_template;
  }
  set_template("p.%Pgn");
  EXPECT_EQ(narrow(std::u16string(w()->expanded->data)), "p.%Pgn");  // the page is put in by the stamp
  EXPECT_EQ(page_text(0), "p.?");
  EXPECT_EQ(page_text(-4), "p.?");
}

// One template is set before anything is open and kept while six documents come and go, so no
// value may linger from the document before.
TEST_F(WatermarkTest, DocumentValuesFollowTheOpenDocument) {
  set_template("[%CDt][%MDT][%Ttl][%Pgc]");
  EXPECT_EQ(w()->expanded, nullptr);  // no document yet

  // No ModDate, a date of another form, a Japanese title in UTF-16.
  open(document(2, "/CreationDate (D:20200102030405Z) /Title <FEFF5831544A>", ""));
  // CreationDate is there but not in the accepted form, so it shows as zeros; ModDate is absent
  // and shows as nothing.
  EXPECT_EQ(page_text(1), "[0000/00/00][][報告][2]");
  EXPECT_EQ(w()->page_count, 2);

  qm_api_close_document();
  EXPECT_EQ(w()->expanded, nullptr);
  EXPECT_EQ(w()->title, nullptr);
  EXPECT_EQ(w()->page_count, 0);
  EXPECT_FALSE(w()->creation_text[0] || w()->creation_parsed);

  // The template outlives the document: the next one gets it expanded.
  open(document(1, kReportInfo, ""), "b.pdf");
  EXPECT_EQ(page_text(1), "[2020/01/02][2021/01/01 10:00:00][Report][1]");
  qm_api_close_document();

  // A document without Info, and an image document, give no values.
  open(document(3, "", ""), "c.pdf");
  EXPECT_EQ(page_text(1), "[][][][3]");
  qm_api_close_document();
  const std::string png = image_file_support::png_file(1, 1, 8, 0, std::string("\0\x80", 2));
  open(png, "d.png");
  EXPECT_EQ(page_text(1), "[][][][1]");

  // An Info entry that names a missing object, or one that cannot be read.
  qm_api_close_document();
  open(document(1, "", "", "/Info 77 0 R"), "e.pdf");
  EXPECT_EQ(page_text(1), "[][][][1]");
  qm_api_close_document();
  // The title's string is not closed, so it runs over the dictionary's end and the object cannot
  // be parsed.
  open(document(1, "/Title (Report", ""), "f.pdf");
  EXPECT_EQ(page_text(1), "[][][][1]");

  // An emptied template leaves no text to stamp.
  set_template("");
  EXPECT_EQ(w()->expanded, nullptr);
}

TEST_F(WatermarkTest, StampSettingsAreCheckedAndCounted) {
  qm_text_stamp text{"x", "", 12, 0, 0, 0, 0, 1, 2, 255, -1};
  qm_image_stamp image{"a.png", 1, 1, 0, 0, 255, 1};
  ASSERT_EQ(qm_api_set_text_stamp(&text), QM_OK);
  ASSERT_EQ(qm_api_set_image_stamp(&image), QM_OK);
  EXPECT_EQ(w()->behind_count, 1);
  EXPECT_EQ(w()->over_count, 1);
  // Setting a stamp again replaces it in the counts.
  text.placement = 1;
  ASSERT_EQ(qm_api_set_text_stamp(&text), QM_OK);
  EXPECT_EQ(w()->behind_count, 0);
  EXPECT_EQ(w()->over_count, 2);

  const std::string long_face(QM_STAMP_FACE_SIZE, 'f');
  const std::string long_path(QM_STAMP_PATH_SIZE, 'p');
  const float inf = 1.0f / 0.0f;
  // Changes a copy of a stamp that was accepted before, so a refusal can come only from the one
  // field changed.
  auto text_with = [&](auto change) {
    qm_text_stamp t = text;
    change(t);
    return qm_api_set_text_stamp(&t);
  };
  auto image_with = [&](auto change) {
    qm_image_stamp i = image;
    change(i);
    return qm_api_set_image_stamp(&i);
  };
  EXPECT_EQ(text_with([&](qm_text_stamp& t) { t.face = long_face.c_str(); }), QM_BAD_ARGUMENT);
  EXPECT_EQ(text_with([&](qm_text_stamp& t) { t.size = inf; }), QM_BAD_ARGUMENT);
  EXPECT_EQ(text_with([&](qm_text_stamp& t) { t.x = -inf; }), QM_BAD_ARGUMENT);
  EXPECT_EQ(text_with([&](qm_text_stamp& t) { t.opacity = 256; }), QM_BAD_ARGUMENT);
  EXPECT_EQ(image_with([&](qm_image_stamp& i) { i.path = long_path.c_str(); }), QM_BAD_ARGUMENT);
  EXPECT_EQ(image_with([&](qm_image_stamp& i) { i.path = ""; }), QM_BAD_ARGUMENT);
  EXPECT_EQ(image_with([&](qm_image_stamp& i) { i.path = nullptr; }), QM_BAD_ARGUMENT);
  // Not a number: comparisons with < and > are false for it, so a simple range test would not
  // catch it.
  EXPECT_EQ(image_with([&](qm_image_stamp& i) { i.scale_y = 0.0f / 0.0f; }), QM_BAD_ARGUMENT);
  EXPECT_EQ(image_with([&](qm_image_stamp& i) { i.opacity = -1; }), QM_BAD_ARGUMENT);
  // A refused setting leaves the stamps as they were.
  EXPECT_EQ(w()->over_count, 2);
  EXPECT_STREQ(w()->image_path, "a.png");

  // A null stamp takes the stamp away: it leaves the counts, and its settings go back to defaults
  // such as a scale of 1 and an opacity of 255.
  ASSERT_EQ(qm_api_set_text_stamp(nullptr), QM_OK);
  ASSERT_EQ(qm_api_set_image_stamp(nullptr), QM_OK);
  EXPECT_EQ(w()->over_count + w()->behind_count, 0);
  EXPECT_EQ(w()->text_template, nullptr);
  EXPECT_EQ(w()->image_scale_x, 1.0f);
  EXPECT_EQ(w()->text_opacity, 255);

  // The reset is called through a pointer held in the very struct it resets, so it must leave that
  // pointer in place.
  w()->reset_all(qm_state.context);
  EXPECT_EQ(w()->image_opacity, 255);
  EXPECT_EQ(w()->reset_all, &qm_watermark_reset_all);

  // The fixture's destructor terminates again, so a second call must do no harm. w() cannot be
  // used after this line.
  qm_api_terminate();
  EXPECT_EQ(qm_api_set_text_stamp(&text), QM_NOT_STARTED);
  EXPECT_EQ(qm_api_set_image_stamp(nullptr), QM_NOT_STARTED);
}

// Stamps drawn into page images. The pages are 200 x 100 pixels (72 dpi);
// each image is also written as PNG into the test's output folder.
struct StampTest : WatermarkTest {
  void SetUp() override { SYSFONTS_OR_SKIP(sysfont_support::kSans); }

  void text_stamp(const char* text, uint8_t r, uint8_t g, uint8_t b, float x, float y, float size, int placement,
                  int opacity = 255, int flags = 0) {
    qm_text_stamp stamp{text, "DejaVu Sans", size, r, g, b, flags, x, y, opacity, placement};
    ASSERT_EQ(qm_api_set_text_stamp(&stamp), QM_OK);
  }
  void image_stamp(const std::string& file, float scale, float x, float y, int placement, int opacity = 255) {
    qm_image_stamp stamp{file.c_str(), scale, scale, x, y, opacity, placement};
    ASSERT_EQ(qm_api_set_image_stamp(&stamp), QM_OK);
  }
  // The page rendered; null when it failed.
  const qm_page_image* render(const std::string& name, int page = 1) {
    EXPECT_EQ(qm_api_render_pages(page, page), QM_OK);
    // The list holds the rendered range, not the document, so the one page asked for is item 0
    // whatever its number. A later render replaces the list, so callers must take the pointer
    // anew.
    const qm_page_image* p = qm_images.page_images.count ? qm_images.page_images.items[0] : nullptr;
    if (p && p->components != 4) {
      gf_context* ctx = qm_state.context;
      gf_pixmap_holder pix(ctx, gf_new_pixmap_with_data(ctx, p->components == 1 ? gf_device_gray(ctx) : gf_device_rgb(ctx),
                                                        p->width, p->height, nullptr, 0, p->width * p->components,
                                                        p->samples));
      qm_write_png(ctx, pix.get(), (render_support::output_folder() + "/" + name + ".png").c_str());
    }
    return p;
  }
};

// Rows follow one another without padding. The cast keeps the product from overflowing an int; x
// and y are not checked.
const unsigned char* pixel(const qm_page_image* p, int x, int y) {
  return p->samples + (size_t(y) * p->width + x) * p->components;
}
bool is(const qm_page_image* p, int x, int y, std::vector<int> v) {
  const unsigned char* s = pixel(p, x, y);
  for (int i = 0; i < p->components; i++)
    if (std::abs(s[i] - v[i]) > 2) return false;
  return true;
}
// The pixel farthest from white (summed over the components).
std::vector<int> strongest(const qm_page_image* p) {
  // Below any possible sum, so the first pixel is taken even on a white page, where the distances
  // are 0.
  int best = -1;
  std::vector<int> out;
  for (int y = 0; y < p->height; y++)
    for (int x = 0; x < p->width; x++) {
      const unsigned char* s = pixel(p, x, y);
      int d = 0;
      // White is 0 in the four CMYK inks and 255 in grey and RGB, so the distance is the ink
      // itself or what is missing to 255.
      for (int i = 0; i < p->components; i++) d += p->components == 4 ? s[i] : 255 - s[i];
      if (d > best) {
        best = d;
        out.assign(s, s + p->components);
      }
    }
  return out;
}
// The box of pixels darker than 128 in the first component: x0, y0, x1, y1.
std::vector<int> dark_box(const qm_page_image* p) {
  // Starts inside out, so that the first dark pixel sets the four sides. A 200 x 100 page without
  // one returns 200, 100, -1, -1, which fails the size checks.
  std::vector<int> box = {p->width, p->height, -1, -1};
  for (int y = 0; y < p->height; y++)
    for (int x = 0; x < p->width; x++)
      if (pixel(p, x, y)[0] < 128) box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
  return box;
}
// Counts steps from light to dark, so a solid stroke is one run and a hollow one two. Testing x ==
// 0 first keeps the read of x - 1 inside the row.
int dark_runs(const qm_page_image* p, int y) {
  int runs = 0;
  for (int x = 0; x < p->width; x++)
    if (pixel(p, x, y)[0] < 128 && (x == 0 || pixel(p, x - 1, y)[0] >= 128)) runs++;
  return runs;
}
bool all_white(const qm_page_image* p) {
  return std::all_of(p->samples, p->samples + p->size, [](unsigned char v) { return v == 255; });
}

TEST_F(StampTest, TextStandsUprightBelowItsPositionFilledOrOutlined) {
  open(document(1, "", ""));
  text_stamp("T", 0, 0, 0, 60, 10, 80, 1);
  const qm_page_image* p = render("filled");
  ASSERT_NE(p, nullptr);
  std::vector<int> box = dark_box(p);
  // The glyph lies between the position and one size below it, its bar on top.
  EXPECT_GE(box[1], 10);
  EXPECT_LE(box[3], 10 + 80);
  EXPECT_GT(box[3] - box[1], 40);
  // Half a quarter is an eighth of the height, a row that should cut the bar: in a box 60 high it
  // is row 7.
  const int quarter = (box[3] - box[1]) / 4;
  EXPECT_EQ(dark_runs(p, box[1] + quarter / 2), 1);
  EXPECT_GT(box[2] - box[0], 30);
  int top = 0, bottom = 0;
  for (int x = box[0]; x <= box[2]; x++) {
    top += pixel(p, x, box[1] + 2)[0] < 128;
    bottom += pixel(p, x, box[3] - 2)[0] < 128;
  }
  EXPECT_GT(top, 3 * bottom) << "the bar of the T belongs on top";
  const int stem_row = (box[1] + box[3]) / 2;
  EXPECT_EQ(dark_runs(p, stem_row), 1);

  text_stamp("T", 0, 0, 0, 60, 10, 80, 1, 255, QM_STAMP_OUTLINED);
  p = render("outlined");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(dark_runs(p, stem_row), 2) << "an outlined stem is hollow";
}

TEST_F(StampTest, TextStampIsHiddenBehindThePageOrDrawnOverIt) {
  // Black over the top left quarter of the page.
  open(document(1, "", "0 g 0 50 100 50 re f"));
  text_stamp("TT", 255, 0, 0, 10, 5, 40, -1);
  const qm_page_image* p = render("behind");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(strongest(p), (std::vector<int>{0, 0, 0}));
  text_stamp("TT", 255, 0, 0, 10, 5, 40, 1);
  p = render("over");
  ASSERT_NE(p, nullptr);
  // Looks only at the quarter that the page painted black, where red can come only from a stamp
  // drawn on top.
  bool red = false;
  for (int y = 0; y < 50; y++)
    for (int x = 0; x < 100; x++) red |= is(p, x, y, {255, 0, 0});
  EXPECT_TRUE(red);
}

TEST_F(StampTest, TextColourFollowsTheColourModeAndOpacity) {
  open(document(1, "", ""));
  // Worked for 200, 40, 10: grey is 59.8 + 23.5 + 1.1 = 84. In CMYK, K is 255 - 200 = 55, which
  // leaves 255 - 40 - 55 = 160 for M and 255 - 10 - 55 = 190 for Y. Opacity 128 weighs 129 of 256,
  // so red on white is 255 - 55 * 129 / 256 = 227.
  struct mode_case {
    int option;
    int opacity;
    std::vector<int> strongest;
  } cases[] = {
      {0, 255, {200, 40, 10}},
      {1, 255, {84}},                // 0.299 R + 0.587 G + 0.114 B
      {36, 255, {0, 160, 190, 55}},  // K = 255 - max, the rest less K
      {0, 128, {227, 146, 131}},  // weights x + (x >> 7) of 256
      {3, 255, {255}},  // bi-level modes get no stamps
  };
  for (const mode_case& c : cases) {
    ASSERT_EQ(qm_api_set_option(c.option), QM_OK);
    text_stamp("H", 200, 40, 10, 20, 10, 60, 1, c.opacity);
    const qm_page_image* p = render("mode-" + std::to_string(c.option) + "-" + std::to_string(c.opacity));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(strongest(p), c.strongest) << "mode " << c.option << ", opacity " << c.opacity;
  }
}

TEST_F(StampTest, ImageStampIsScaledPlacedAndBlended) {
  open(document(1, "", "0 g 0 0 200 20 re f"));  // a black band along the bottom
  // Red, green / blue, white.
  const std::string rows = std::string("\0\xFF\0\0\0\xFF\0", 7) + std::string("\0\0\0\xFF\xFF\xFF\xFF", 7);
  const std::string file = tmp.write("stamp.png", image_file_support::png_file(2, 2, 8, 2, rows));
  // Two pixels at scale 10 cover columns 50 to 69 and rows 30 to 49, one cell of 10 x 10 per
  // source pixel.
  image_stamp(file, 10, 50, 30, 1);
  const qm_page_image* p = render("over");
  ASSERT_NE(p, nullptr);
  // The scaler's smooth kernel blends the cells' middles; their corners
  // keep the colours.
  EXPECT_TRUE(is(p, 51, 31, {255, 0, 0}));
  EXPECT_TRUE(is(p, 68, 31, {0, 255, 0}));
  EXPECT_TRUE(is(p, 51, 48, {0, 0, 255}));
  EXPECT_TRUE(is(p, 68, 48, {255, 255, 255}));
  EXPECT_TRUE(is(p, 45, 35, {255, 255, 255}));
  EXPECT_TRUE(is(p, 75, 35, {255, 255, 255}));

  image_stamp(file, 10, 50, 30, 1, 128);
  p = render("half");
  ASSERT_NE(p, nullptr);
  // A weight of 129 of 256 takes white down to about 126.5, within the 2 levels that is() allows.
  EXPECT_TRUE(is(p, 51, 48, {128, 128, 255}));

  // Behind the page the black band hides it.
  image_stamp(file, 10, 50, 75, -1);
  p = render("behind");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(is(p, 51, 84, {0, 0, 0}));
  EXPECT_TRUE(is(p, 51, 76, {255, 0, 0}));  // above the band it shows

  // A grey page gets the stamp in grey.
  ASSERT_EQ(qm_api_set_option(1), QM_OK);
  image_stamp(file, 10, 50, 30, 1);
  p = render("gray");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->components, 1);
  EXPECT_NEAR(pixel(p, 51, 31)[0], 76, 3);
}

TEST_F(StampTest, TransparentImagePartsLeaveThePageAndHugeScalesStayCheap) {
  open(document(1, "", ""));
  // Opaque blue, then wholly transparent.
  const std::string rows = std::string("\0\0\0\xFF\xFF\0\0\0\0", 9);
  const std::string file = tmp.write("alpha.png", image_file_support::png_file(2, 1, 8, 6, rows));
  image_stamp(file, 10, 20, 20, 1);
  const qm_page_image* p = render("alpha");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(is(p, 25, 25, {0, 0, 255}));
  // The second source pixel has an alpha of 0, so columns 30 to 39 must keep the page's white.
  EXPECT_TRUE(is(p, 35, 25, {255, 255, 255}));
  // Far larger than the page: only the page's part is scaled.
  image_stamp(file, 1e6f, -10, -10, 1);
  p = render("huge");
  ASSERT_NE(p, nullptr);
  // A source pixel is now a million pixels wide, so the whole page lies within the blue one.
  // Scaled in full, the image would be 2,000,000 x 1,000,000 pixels.
  EXPECT_TRUE(is(p, 100, 50, {0, 0, 255}));
}

TEST_F(StampTest, FailingStampsLeaveThePageAsItWas) {
  open(document(1, "", ""));
  image_stamp(tmp / "missing.png", 1, 0, 0, 1);
  text_stamp("", 0, 0, 0, 10, 10, 40, 1);  // an empty template has no text to draw
  const qm_page_image* p = render("none");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(all_white(p));

  gf_context* ctx = qm_state.context;
  gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), 40, 20, nullptr, 0));
  gf_clear_pixmap_with_value(ctx, pix.get(), 255);
  // Called directly because a page render succeeds even when its stamp fails. The setting still
  // names missing.png.
  EXPECT_EQ(qm_stamp_image(ctx, pix.get()), -1);
  EXPECT_STREQ(ctx->warning->text, "Error:Watermark alloc");
  // The PNG signature is right and what follows is not, so the failure comes from reading the
  // contents.
  const std::string not_an_image = tmp.write("bad.png", "\x89PNG\r\n\x1a\n garbage");
  image_stamp(not_an_image, 1, 0, 0, 1);
  EXPECT_EQ(qm_stamp_image(ctx, pix.get()), -1);

  // No installed face at all.
  text_stamp("x", 0, 0, 0, 0, 0, 10, 1);
  // Has no fonts to offer. It is declared before the scope that points to it, so it outlives that
  // scope.
  sysfont_support::test_font_provider none;
  sysfont_support::scoped_provider scope(&none);
  EXPECT_EQ(qm_stamp_text(ctx, &gf_identity, pix.get(), 1), -1);
  EXPECT_TRUE(std::all_of(pix->samples, pix->samples + 40 * 20 * 3, [](unsigned char v) { return v == 255; }));
}

TEST_F(StampTest, ExtremeSettingsDrawWithinThePageOrNothing) {
  open(document(1, "", ""));
  const std::string file = tmp.write("one.png", image_file_support::png_file(1, 1, 8, 0, std::string("\0\0", 2)));
  struct extreme_case {
    float size, x, y, scale;
  } cases[] = {
      {0, 10, 10, 0}, {-20, 10, 50, -3}, {1e30f, 0, 0, 1e30f}, {12, 1e30f, -1e30f, 1}, {12, -1e9f, 5e8f, 1e-30f},
  };
  // 1e30 does not fit an int, so sizes and positions must be limited before they become pixel
  // numbers. Zero, negative and tiny scales may leave nothing to draw; the page must still come
  // out at its usual size.
  for (const extreme_case& c : cases) {
    text_stamp("Wg", 0, 0, 0, c.x, c.y, c.size, 1);
    image_stamp(file, c.scale, c.x, c.y, 1);
    const qm_page_image* p = render("extreme");
    ASSERT_NE(p, nullptr) << c.size << " " << c.x;
    EXPECT_EQ(p->width * p->height, 200 * 100);
  }
}

TEST_F(StampTest, PagesShowTheExpandedMacrosOnEveryThread) {
  open(document(10, kReportInfo, "0 0 1 rg 150 0 50 100 re f"));
  const int page = 3;
  // Returns a copy of the samples, because the next render replaces the page list.
  auto page_image = [&](const char* text) {
    text_stamp(text, 0, 0, 0, 5, 30, 14, 1);
    EXPECT_EQ(qm_api_render_pages(page, page), QM_OK);
    const qm_page_image* p = qm_images.page_images.items[0];
    return std::string(reinterpret_cast<const char*>(p->samples), p->size);
  };
  const std::string literal = page_image("2020/01/02 Report p.3/10");
  const std::string expanded = page_image("%CDt %Ttl p.%Pgn/%Pgc");
  render("page-3", page);
  EXPECT_TRUE(literal == expanded);
  // One digit of difference must change the page, which shows that the comparison above does see
  // the stamp.
  EXPECT_NE(literal, page_image("2020/01/02 Report p.4/10"));

  // Pages rendered at once on page threads get the same stamps.
  std::vector<std::string> serial;
  ASSERT_EQ(qm_api_render_pages(1, 10), QM_OK);
  for (int i = 0; i < qm_images.page_images.count; i++)
    serial.emplace_back(reinterpret_cast<const char*>(qm_images.page_images.items[i]->samples),
                        qm_images.page_images.items[i]->size);
  ASSERT_EQ(qm_api_set_option(104, 1), QM_OK);
  ASSERT_EQ(qm_api_set_option(105, 4), QM_OK);
  ASSERT_EQ(qm_api_render_pages(1, 10), QM_OK);
  ASSERT_EQ(qm_images.page_images.count, 10);
  // Compared index by index with the serial run, so the threads must also leave the pages in page
  // order.
  for (int i = 0; i < 10; i++) {
    const qm_page_image* p = qm_images.page_images.items[i];
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(serial[i] == std::string(reinterpret_cast<const char*>(p->samples), p->size)) << "page " << i + 1;
  }
}

TEST_F(StampTest, JapaneseTextStampsThroughAnInstalledJapaneseFace) {
  SYSFONTS_OR_SKIP(sysfont_support::kGothic);
  open(document(1, "/Title <FEFF5831544A66F8>", ""));
  // The title is three characters, so the stamp reads 報告書 第1頁. Its dark blue has a red value of 0,
  // and dark_box looks at that first component alone.
  qm_text_stamp stamp{"%Ttl 第%Pgn頁", "IPAGothic", 24, 0, 0, 128, 0, 10, 20, 255, 1};
  ASSERT_EQ(qm_api_set_text_stamp(&stamp), QM_OK);
  const qm_page_image* p = render("japanese");
  ASSERT_NE(p, nullptr);
  std::vector<int> box = dark_box(p);
  // Six full-width characters and a space of 24 pixels each.
  EXPECT_GT(box[2] - box[0], 5 * 24);
  EXPECT_GE(box[1], 20);
  EXPECT_LE(box[3], 20 + 24 + 8);
}

}  // namespace
