/*
 * Tests separation lists, the mixing of named inks into a destination space, and the spot planes
 * that pixmaps carry. Helpers build colorspaces and lists from bare names, and inks_to_rgb gives
 * those spaces a simple filter model, so the expected numbers can be worked out by hand. Colour
 * tests run single float tints through convert, while pixmap tests write interleaved bytes,
 * convert the whole pixmap and compare the raw samples. Names tie the two sides together: a
 * colorant is looked up among the destination's components and spots, and what finds no place is
 * mixed in through its colour. Holders share counted references to lists, so several tests check
 * refs as well as values.
 */
#include "engine/image/separation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "tests/support/text_support.h"

namespace {

// The ink each test colorant puts down, as RGB; unknown names print black.
void ink_of(const char* name, float rgb[3]) {
  // The names compare exactly, case included. Cyan and Magenta also name process inks, whereas
  // Gold belongs to no device space, which makes it the colorant that has to be converted or given
  // a spot.
  static const std::pair<const char*, std::vector<float>> inks[] = {
      {"Gold", {1, 0.8f, 0}}, {"Cyan", {0, 1, 1}}, {"Magenta", {1, 0, 1}}, {"Red", {1, 0, 0}}};
  // Black is set first, so a null or unlisted name leaves the loop with a complete result.
  rgb[0] = rgb[1] = rgb[2] = 0;
  for (const auto& [ink, value] : inks)
    if (name && std::strcmp(ink, name) == 0) std::copy(value.begin(), value.end(), rgb);
}

// The alternate of the test spaces: every tint filters the light through
// its ink.
void inks_to_rgb(gf_context*, gf_colorspace* cs, const float* in, float* out) {
  // Starts from white paper, so tint 0 of every ink leaves white. Each ink then multiplies the
  // light by 1 - tint * (1 - ink): Gold at 0.25 gives 1, 1 - 0.25 * 0.2 = 0.95 and 1 - 0.25 * 1 =
  // 0.75. Because the factors multiply, the order of the colorants does not matter.
  out[0] = out[1] = out[2] = 1;
  for (int i = 0; i < cs->n; ++i) {
    float ink[3];
    ink_of(cs->colorants[i], ink);
    for (int k = 0; k < 3; ++k) out[k] *= 1 - in[i] * (1 - ink[k]);
  }
}

// Fixture with the two device spaces used as destinations and builders for spaces, lists and
// pixmaps. The builders return holders, so a test must keep a holder alive for as long as it uses
// the raw pointer taken from it.
struct SeparationTest : text_support::EngineTest {
  gf_colorspace* rgb = gf_device_rgb(ctx);
  gf_colorspace* cmyk = gf_device_cmyk(ctx);

  // Builds a space whose alternate is inks_to_rgb. A single name makes a "Separation", more make a
  // "DeviceN", and a null entry stands for a colorant without a name.
  gf_colorspace_holder device_n(std::vector<const char*> names) {
    int n = int(names.size());
    gf_colorspace* cs = gf_new_colorspace(ctx, n == 1 ? "Separation" : "DeviceN",
                                          GF_COLORSPACE_SEPARATION, 0, n, inks_to_rgb, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, 0);
    // The names must be in place before the first conversion, since inks_to_rgb finds each ink
    // through cs->colorants.
    for (int i = 0; i < n; ++i) gf_set_colorant_name(ctx, cs, i, names[i]);
    return gf_colorspace_holder(ctx, cs);
  }

  // A list of the named separations in the given states (spot when none).
  gf_separations_holder list(std::vector<const char*> names, std::vector<int> states = {}) {
    // The states may be fewer than the names, and the remainder become spots: {"Gold", "Blue"}
    // with one composite state gives a composite Gold and a spot Blue.
    gf_separations_holder seps(ctx, gf_new_separations(ctx));
    for (size_t i = 0; i < names.size(); ++i) {
      gf_add_separation(ctx, seps.get(), names[i], nullptr, 0);
      // A newly added separation is composite, so the spot state has to be set explicitly.
      gf_set_separation_state(ctx, seps.get(), int(i),
                              i < states.size() ? states[i] : GF_SEPARATION_SPOT);
    }
    return seps;
  }

  // Converts one colour and returns the process components followed by the active separations.
  // Into CMYK with two spots the result has 4 + 2 = 6 values; a null list adds none.
  std::vector<float> convert(gf_colorspace* ds, const gf_separations* dseps, gf_colorspace* ss,
                             std::vector<float> in) {
    std::vector<float> out(size_t(gf_colorspace_n(ds) + gf_count_active_separations(ctx, dseps)));
    gf_convert_separation_color(ctx, nullptr, ds, dseps, out.data(), ss, in.data());
    return out;
  }

  // Fills a pixmap from interleaved bytes, ordered in each pixel as process components, spots,
  // then alpha. The caller must supply exactly w * h * n values, where n counts all three groups;
  // RGB with two spots and alpha takes 6 a pixel.
  gf_pixmap_holder pixmap(gf_colorspace* cs, int w, int h, gf_separations* seps, int alpha,
                          std::vector<int> bytes) {
    gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, cs, w, h, seps, alpha));
    EXPECT_EQ(bytes.size(), size_t(w * h * pix->n));
    for (size_t i = 0; i < bytes.size(); ++i) pix->samples[i] = (unsigned char)bytes[i];
    return pix;
  }
};

// Reads whole rows by stride, so the comparisons also cover the spot and alpha bytes. The bytes
// become ints, which gtest prints as numbers and not as characters.
std::vector<int> samples(const gf_pixmap* pix) {
  return std::vector<int>(pix->samples, pix->samples + pix->h * pix->stride);
}

// ASSERT_EQ needs a void function and returns from this helper alone. On a size mismatch the loop
// is skipped, so it cannot index past the shorter list.
void expect_near(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4f) << i;
}

// Allows a difference of one per byte, for results whose exact value falls between two bytes, such
// as 115.2.
void expect_bytes_near(const std::vector<int>& got, const std::vector<int>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1) << i;
}

// Fills one list up to its limit and checks the packed states afterwards. The steps build on one
// another: the first three entries stay composite and the later ones take the states of the table.
TEST_F(SeparationTest, ListsHoldNamesSpacesAndStates) {
  gf_separations_holder seps(ctx, gf_new_separations(ctx));
  EXPECT_EQ(seps->refs, 1);
  gf_add_separation(ctx, seps.get(), "Gold", cmyk, 2);
  gf_add_separation(ctx, seps.get(), "Gold", nullptr, 0);  // names may repeat
  gf_add_separation(ctx, seps.get(), nullptr, nullptr, 0);
  // An entry without a name still counts and keeps its index; its name reads back as null.
  EXPECT_EQ(gf_count_separations(seps.get()), 3);
  EXPECT_EQ(gf_count_active_separations(ctx, seps.get()), 0);  // all composite
  EXPECT_STREQ(gf_separation_name(seps.get(), 1), "Gold");
  EXPECT_EQ(gf_separation_name(seps.get(), 2), nullptr);
  EXPECT_EQ(seps->cs[0], cmyk);
  EXPECT_EQ(seps->cs_pos[0], 2);
  EXPECT_EQ(gf_count_active_separations(ctx, nullptr), 0);

  // Three entries exist already, so filling starts at 3 and leaves the list exactly full. The next
  // addition must then throw.
  for (int i = 3; i < GF_MAX_SEPARATIONS; ++i)
    gf_add_separation(ctx, seps.get(), std::to_string(i).c_str(), nullptr, 0);
  EXPECT_EQ(thrown([&] { gf_add_separation(ctx, seps.get(), "One more", nullptr, 0); }),
            "SEP67:Too many");
  // A null list is accepted when counting but refused when adding.
  EXPECT_EQ(thrown([&] { gf_add_separation(ctx, nullptr, "Gold", nullptr, 0); }), "SEP:62");

  // Sixteen states to a word, two bits each.
  struct Case {
    // The word is index / 16 and the shift is 2 * (index % 16): index 31 falls in word 1 at shift
    // 30, and index 32 opens word 2 at shift 0. The cases lie on both sides of the word
    // boundaries.
    int index, state, word, shift;
  } cases[] = {{15, GF_SEPARATION_SPOT, 0, 30},
               {16, GF_SEPARATION_DISABLED, 1, 0},
               {31, GF_SEPARATION_SPOT, 1, 30},
               {32, GF_SEPARATION_DISABLED, 2, 0}};
  // The states are all written before any is read, so a write that spilled into a neighbouring
  // entry or word would show in the second loop.
  for (const Case& c : cases) gf_set_separation_state(ctx, seps.get(), c.index, c.state);
  for (const Case& c : cases) {
    EXPECT_EQ(gf_separation_state(seps.get(), c.index), c.state) << c.index;
    EXPECT_EQ((seps->state[c.word] >> c.shift) & 3, uint32_t(c.state)) << c.index;
  }
  // Only the spots at 15 and 31 count as active; the disabled entries at 16 and 32 and the
  // composite ones do not.
  EXPECT_EQ(gf_count_active_separations(ctx, seps.get()), 2);
  // Shift 2 is the place of index 1, which held 0 until now, so the OR leaves exactly 3 there.
  seps->state[0] |= 3u << 2;  // a stored 3 reads as disabled
  EXPECT_EQ(gf_separation_state(seps.get(), 1), GF_SEPARATION_DISABLED);
}

TEST_F(SeparationTest, GroupClonesTurnCompositesIntoSpotsAndLeaveDisabledOut) {
  // State 0 is composite, so nothing in this list is active until it is cloned.
  gf_separations_holder composite = list({"A", "B", "C"}, {0, 0, 0});
  composite->rgba[0] = 0x11223344;
  gf_separations_holder clone(ctx, gf_clone_separations_for_group(ctx, composite.get()));
  ASSERT_NE(clone.get(), composite.get());
  EXPECT_EQ(gf_count_active_separations(ctx, clone.get()), 3);
  EXPECT_STREQ(gf_separation_name(clone.get(), 2), "C");
  EXPECT_EQ(clone->rgba[0], 0u);  // equivalents are not copied

  // One entry in each state: A stays a spot, B is left out, and C turns from composite into a
  // spot.
  gf_separations_holder mixed = list({"A", "B", "C"}, {GF_SEPARATION_SPOT, GF_SEPARATION_DISABLED,
                                                       GF_SEPARATION_COMPOSITE});
  gf_separations_holder mixed_clone(ctx, gf_clone_separations_for_group(ctx, mixed.get()));
  // Leaving B out closes the gap, so C moves from index 2 to index 1. An index into the original
  // list is therefore not valid for the clone.
  ASSERT_EQ(gf_count_separations(mixed_clone.get()), 2);
  EXPECT_STREQ(gf_separation_name(mixed_clone.get(), 1), "C");
  EXPECT_EQ(gf_count_active_separations(ctx, mixed_clone.get()), 2);

  // Nothing composite: the list itself serves the group.
  gf_separations_holder settled = list({"A", "B"}, {GF_SEPARATION_SPOT, GF_SEPARATION_DISABLED});
  gf_separations_holder same(ctx, gf_clone_separations_for_group(ctx, settled.get()));
  EXPECT_EQ(same.get(), settled.get());
  // The call returns the same pointer with one more reference, which the second holder gives back.
  // Without it the list would be dropped twice.
  EXPECT_EQ(settled->refs, 2);

  gf_separations_holder empty(ctx, gf_new_separations(ctx));
  // Without entries there is nothing to clone, and the result is null and not an empty list.
  EXPECT_EQ(gf_clone_separations_for_group(ctx, empty.get()), nullptr);
  EXPECT_EQ(gf_clone_separations_for_group(ctx, nullptr), nullptr);
}

// Drives single colours through the name matching. A colorant goes to a process component or
// active spot of its own name if there is one; otherwise its ink colour is mixed into the process
// components.
TEST_F(SeparationTest, ColoursGoByColorantName) {
  gf_colorspace_holder cyan_gold = device_n({"Cyan", "Gold"});
  gf_colorspace_holder all_gold = device_n({"All", "Gold"});
  gf_colorspace_holder twice = device_n({"X", "X"});
  gf_colorspace_holder gold = device_n({"Gold"});
  gf_colorspace_holder red = device_n({"Red"});
  // The first two colorants must leave no mark even at full tint, and Gold gets tint 0 in its
  // case, so the expected result is blank paper.
  gf_colorspace_holder skipped = device_n({"None", nullptr, "Gold"});
  gf_separations_holder gold_spot = list({"Gold"});
  gf_separations_holder two_x = list({"X", "X"});
  // Gold is composite and Blue, having no state given, is a spot, so CMYK results with this list
  // have 4 + 1 values and Blue stays 0.
  gf_separations_holder gold_composite = list({"Gold", "Blue"}, {GF_SEPARATION_COMPOSITE});
  struct Case {
    const char* what;
    gf_colorspace* ds;
    const gf_separations* dseps;
    gf_colorspace* ss;
    // The input has one tint per source colorant; the output lists the process components and then
    // the active spots. In the composite case full Gold is light (1, 0.8, 0), which in ink is 1
    // minus each value: (0, 0.2, 1), with no black.
    std::vector<float> in, out;
  } cases[] = {
      // Cyan adds to its component; Gold is converted through the alternate
      // (light 1, 0.95, 0.75) and added.
      {"process and set aside", cmyk, nullptr, cyan_gold.get(), {0.5f, 0.25f}, {0.5f, 0.05f, 0.25f, 0}},
      {"into a spot", cmyk, gold_spot.get(), cyan_gold.get(), {0.5f, 0.25f}, {0.5f, 0, 0, 0, 0.25f}},
      // Equal names take the destination's separations in turn.
      {"repeated names", cmyk, two_x.get(), twice.get(), {0.2f, 0.7f}, {0, 0, 0, 0, 0.2f, 0.7f}},
      // A composite separation is no component: its colorant mixes in.
      {"composite", cmyk, gold_composite.get(), gold.get(), {1}, {0, 0.2f, 1, 0, 0}},
      {"All onto ink", cmyk, gold_spot.get(), all_gold.get(), {0.3f, 0.9f}, {0.3f, 0.3f, 0.3f, 0.3f, 0.3f}},
      {"All onto light", rgb, gold_spot.get(), all_gold.get(), {0.3f, 0.9f}, {0.7f, 0.7f, 0.7f, 0.3f}},
      // Light is the alternate's colour, never the sum of white and ink; a
      // tint named like an RGB component is still ink.
      {"onto light", rgb, nullptr, gold.get(), {1}, {1, 0.8f, 0}},
      {"Red onto light", rgb, nullptr, red.get(), {1}, {1, 0, 0}},
      {"Red tint 0 onto light", rgb, nullptr, red.get(), {0}, {1, 1, 1}},
      {"None and unnamed", cmyk, nullptr, skipped.get(), {1, 1, 0}, {0, 0, 0, 0}},
  };
  // Where "All" occurs its tint alone decides the result: 0.3 goes to every ink and spot, while
  // RGB light becomes 1 - 0.3 = 0.7. Gold's 0.9 beside it is ignored, even though a Gold spot is
  // there to receive it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_near(convert(c.ds, c.dseps, c.ss, c.in), c.out);
  }
  // The warning comes from the cases that put "All" next to another colorant. The cases after them
  // must raise no warning of their own, since the last one is what is read here.
  EXPECT_EQ(last_warning(), "All found in DeviceN space");

  // One colorant more than GF_MAX_COLORS, which the conversion has to refuse with an error.
  gf_colorspace_holder wide(ctx, gf_new_colorspace(ctx, "DeviceN", GF_COLORSPACE_SEPARATION, 0,
                                                   GF_MAX_COLORS + 1, inks_to_rgb, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(thrown([&] { convert(cmyk, nullptr, wide.get(), std::vector<float>(40)); }),
            "CS4199:指定色範囲外");
}

// Covers two sources for a separation's equivalent colour: a component of a colorspace, or the
// stored RGBA and CMYK values when no space was given.
TEST_F(SeparationTest, EquivalentColours) {
  gf_separations_holder seps(ctx, gf_new_separations(ctx));
  // Position 1 in CMYK is magenta, so the equivalent is full ink in that component and none in the
  // others.
  gf_add_separation(ctx, seps.get(), "Magenta", cmyk, 1);
  gf_add_separation(ctx, seps.get(), "Stored", nullptr, 0);
  // CMYK has positions 0 to 3, so 4 lies just past the end. Adding it succeeds; the error comes
  // when the equivalent is asked for.
  gf_add_separation(ctx, seps.get(), "Far", cmyk, 4);
  const unsigned char rgba[4] = {255, 51, 0, 255}, cmyk_bytes[4] = {0, 204, 255, 0};
  // The bytes are copied in memory order, which keeps the test independent of the machine's byte
  // order. 51 / 255 gives the 0.2 and 204 / 255 the 0.8 expected below.
  std::memcpy(&seps->rgba[1], rgba, 4);
  std::memcpy(&seps->cmyk[1], cmyk_bytes, 4);

  float out[4];
  gf_equivalent_separation_color(ctx, seps.get(), 0, nullptr, cmyk, nullptr, out);
  expect_near({out, out + 4}, {0, 1, 0, 0});
  gf_equivalent_separation_color(ctx, seps.get(), 1, nullptr, rgb, nullptr, out);
  // RGB writes a fourth value, the stored alpha. The first call left 0 in that place, so the 1
  // must come from this one.
  expect_near({out, out + 4}, {1, 0.2f, 0, 1});
  gf_equivalent_separation_color(ctx, seps.get(), 1, nullptr, cmyk, nullptr, out);
  expect_near({out, out + 4}, {0, 0.8f, 1, 0});
  // The stored equivalents exist for RGB and CMYK; asking for gray throws.
  EXPECT_EQ(thrown([&] {
              gf_equivalent_separation_color(ctx, seps.get(), 1, nullptr, gf_device_gray(ctx),
                                             nullptr, out);
            }),
            "SEP:1064");
  EXPECT_EQ(thrown([&] {
              gf_equivalent_separation_color(ctx, seps.get(), 2, nullptr, rgb, nullptr, out);
            }),
            "CS4199:指定色範囲外");
}

// Follows a list with two spots and one composite through pixmap creation, conversion and index
// expansion. The composite B gets no plane at any stage.
TEST_F(SeparationTest, PixmapsCarryTheirSpotSeparations) {
  gf_separations_holder seps = list({"A", "B", "C"}, {GF_SEPARATION_SPOT, GF_SEPARATION_COMPOSITE,
                                                      GF_SEPARATION_SPOT});
  {
    gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, rgb, 2, 2, seps.get(), 1));
    // Three RGB components, two spots and alpha make 6 bytes a pixel, and two pixels make the
    // stride of 12.
    EXPECT_EQ(pix->n, 6);
    EXPECT_EQ(pix->s, 2);
    EXPECT_EQ(pix->stride, 12);
    EXPECT_EQ(pix->seps, seps.get());
    EXPECT_EQ(seps->refs, 2);
    // A pixmap made from another takes its own reference to the list: one for the test and one for
    // each pixmap makes 3. Leaving the block gives two of them back.
    gf_pixmap_holder sub(ctx, gf_new_pixmap_from_pixmap(ctx, pix.get(), nullptr));
    EXPECT_EQ(seps->refs, 3);
  }
  EXPECT_EQ(seps->refs, 1);

  // Spots alone need no alpha.
  gf_pixmap_holder spots_only(ctx, gf_new_pixmap(ctx, nullptr, 1, 1, seps.get(), 0));
  EXPECT_EQ(spots_only->n, 2);
  EXPECT_EQ(spots_only->alpha, 0);

  // Conversion keeps the spots with their pixels, through the fixed and the
  // generic converters alike.
  gf_pixmap_holder src = pixmap(rgb, 2, 1, seps.get(), 1, {255, 0, 0, 7, 8, 255, 0, 0, 255, 9, 10, 128});
  gf_pixmap_holder gray(ctx, gf_convert_pixmap(ctx, src.get(), gf_device_gray(ctx), nullptr, nullptr,
                                               nullptr, 1));
  // Red becomes gray 77 and blue 28, while 7, 8 and 9, 10 and the alpha bytes pass through
  // unchanged. Each pixel shrinks from 6 bytes to 4.
  EXPECT_EQ(samples(gray.get()), (std::vector<int>{77, 7, 8, 255, 28, 9, 10, 128}));
  EXPECT_EQ(gray->seps, seps.get());
  gf_colorspace_holder gold = device_n({"Gold"});
  gf_pixmap_holder tint = pixmap(gold.get(), 1, 1, seps.get(), 0, {255, 7, 8});
  gf_pixmap_holder light(ctx, gf_convert_pixmap(ctx, tint.get(), rgb, nullptr, nullptr, nullptr, 1));
  // Full Gold is light (1, 0.8, 0), and 0.8 * 255 = 204. The two spot bytes follow it untouched.
  EXPECT_EQ(samples(light.get()), (std::vector<int>{255, 204, 0, 7, 8}));

  // Index pixmaps expand with their spots.
  auto* lookup = static_cast<unsigned char*>(gf_malloc(ctx, 6));
  std::memcpy(lookup, "\x10\x20\x30\x40\x50\x60", 6);
  gf_colorspace_holder indexed(ctx, gf_new_indexed_colorspace(ctx, rgb, 1, lookup));
  // A pixel here is one index and two spots. Index 1 selects 0x40, 0x50, 0x60 and index 0 the
  // first three bytes, so the output runs opposite to the table.
  gf_pixmap_holder index = pixmap(indexed.get(), 2, 1, seps.get(), 0, {1, 5, 6, 0, 7, 8});
  gf_pixmap_holder expanded(ctx, gf_expand_indexed_pixmap(ctx, index.get(), 0));
  EXPECT_EQ(samples(expanded.get()),
            (std::vector<int>{0x40, 0x50, 0x60, 5, 6, 0x10, 0x20, 0x30, 7, 8}));
}

TEST_F(SeparationTest, DeviceNPixmapsConvertByColorantName) {
  gf_colorspace_holder cyan_gold = device_n({"Cyan", "Gold", "None"});
  gf_colorspace_holder gold = device_n({"Gold"});
  gf_separations_holder gold_spot = list({"Gold"});

  // Cyan into its component, Gold into its spot, None nowhere; the alpha
  // goes along.
  gf_pixmap_holder src = pixmap(cyan_gold.get(), 2, 1, nullptr, 1, {200, 100, 50, 255, 100, 50, 9, 128});
  gf_pixmap_holder ink(ctx, gf_convert_pixmap_separations(ctx, src.get(), nullptr, cmyk,
                                                          gold_spot.get(), nullptr, nullptr));
  EXPECT_EQ(samples(ink.get()), (std::vector<int>{200, 0, 0, 0, 100, 255, 100, 0, 0, 0, 50, 128}));

  // Onto light, premultiplied pixels are mixed through the alternate at
  // their own alpha; runs of one colour convert once.
  gf_pixmap_holder tints = pixmap(gold.get(), 5, 1, nullptr, 1,
                                  {255, 255, 64, 128, 64, 128, 0, 0, 0, 255});
  gf_pixmap_holder light(ctx, gf_convert_pixmap_separations(ctx, tints.get(), nullptr, rgb, nullptr,
                                                            nullptr, nullptr));
  expect_bytes_near(samples(light.get()), {255, 204, 0, 255, 128, 115, 64, 128, 128, 115, 64, 128,
                                           0, 0, 0, 0, 255, 255, 255, 255});

  // Onto ink without the spot, Gold adds its own colour (0, 0.2, 1, 0) in
  // proportion to its byte.
  gf_pixmap_holder opaque = pixmap(gold.get(), 1, 1, nullptr, 0, {200});
  gf_pixmap_holder mixed(ctx, gf_convert_pixmap_separations(ctx, opaque.get(), nullptr, cmyk, nullptr,
                                                            nullptr, nullptr));
  // 200 * 0.2 = 40 and 200 * 1 = 200, with nothing in cyan or black.
  expect_bytes_near(samples(mixed.get()), {0, 40, 200, 0});
}

TEST_F(SeparationTest, SpotsMatchByNameAndTheRestMixIn) {
  // A spot with an equivalent space (red ink) and one without.
  gf_separations_holder src_seps(ctx, gf_new_separations(ctx));
  gf_add_separation(ctx, src_seps.get(), "Red ink", rgb, 0);
  gf_add_separation(ctx, src_seps.get(), "Varnish", nullptr, 0);
  // The states must be set before the pixmap is made, because its number of planes is taken from
  // the active separations at that moment.
  for (int i = 0; i < 2; ++i) gf_set_separation_state(ctx, src_seps.get(), i, GF_SEPARATION_SPOT);
  gf_separations_holder dst_seps = list({"Varnish", "Silver"});

  // Six bytes a pixel: four inks, then Red ink and Varnish. The first pixel has both spots on
  // blank paper, the second a little varnish alone.
  gf_pixmap_holder src = pixmap(cmyk, 2, 1, src_seps.get(), 0, {0, 0, 0, 0, 255, 77, 0, 0, 0, 0, 0, 9});
  gf_pixmap_holder dst(ctx, gf_convert_pixmap_separations(ctx, src.get(), nullptr, rgb,
                                                          dst_seps.get(), nullptr, nullptr));
  // White paper under full red ink; varnish keeps its plate, silver has none.
  EXPECT_EQ(samples(dst.get()), (std::vector<int>{255, 0, 0, 77, 0, 255, 255, 255, 9, 0}));

  // The same space copies the process bytes and maps the spots all the same.
  gf_pixmap_holder same(ctx, gf_convert_pixmap_separations(ctx, src.get(), nullptr, cmyk,
                                                           dst_seps.get(), nullptr, nullptr));
  // Red ink has no plane in the destination, so its red arrives as full magenta and yellow on top
  // of the copied process bytes.
  EXPECT_EQ(samples(same.get()), (std::vector<int>{0, 255, 255, 0, 77, 0, 0, 0, 0, 0, 9, 0}));
}

TEST_F(SeparationTest, TheSourceIsReadAtTheDestinationsPlace) {
  gf_pixmap_holder src = pixmap(gf_device_gray(ctx), 4, 2, nullptr, 0, {0, 1, 2, 3, 10, 11, 12, 13});
  // The source now covers x from 10 up to 14 and y from 20 up to 22. Rectangles are in these
  // coordinates and exclude their right and bottom edges.
  src->x = 10;
  src->y = 20;
  const gf_irect rect = {11, 21, 13, 22};
  gf_pixmap_holder part(ctx, gf_convert_pixmap_separations(ctx, src.get(), &rect, rgb, nullptr,
                                                           nullptr, nullptr));
  EXPECT_EQ(part->x, 11);
  EXPECT_EQ(part->y, 21);
  // The rectangle starts one column and one row into the source, so it reads 11 and 12, and each
  // gray is repeated in three components.
  EXPECT_EQ(samples(part.get()), (std::vector<int>{11, 11, 11, 12, 12, 12}));

  // A rectangle reaching past the source is cut to it.
  const gf_irect beyond = {12, 19, 30, 21};
  gf_pixmap_holder cut(ctx, gf_convert_pixmap_separations(ctx, src.get(), &beyond, gf_device_gray(ctx),
                                                          nullptr, nullptr, nullptr));
  // The overlap runs from 12 to 14 across and 20 to 21 down, which leaves the last two samples of
  // the first row.
  EXPECT_EQ(cut->w, 2);
  EXPECT_EQ(cut->h, 1);
  EXPECT_EQ(samples(cut.get()), (std::vector<int>{2, 3}));
}

TEST_F(SeparationTest, SpotComponentsWithoutTheirListAreRefused) {
  gf_separations_holder seps = list({"A"});
  gf_pixmap_holder src = pixmap(cmyk, 1, 1, seps.get(), 0, {0, 0, 0, 0, 9});
  gf_pixmap_holder dst(ctx, gf_new_pixmap(ctx, rgb, 1, 1, nullptr, 0));
  // A list changed after the pixmap was made no longer describes it.
  gf_set_separation_state(ctx, seps.get(), 0, GF_SEPARATION_COMPOSITE);
  // The source still has its fifth byte a pixel, but the list now has no active separation to name
  // it, so the copy must throw.
  EXPECT_EQ(thrown([&] { gf_copy_pixmap_with_separations(ctx, dst.get(), src.get(), nullptr, nullptr, nullptr); }),
            "SEP:137");
}

}  // namespace
