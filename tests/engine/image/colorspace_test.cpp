/*
 * Checks how colour spaces are built, counted and described. The standard spaces are static and
 * ignore keep and drop, while made spaces start with one reference and are released by their
 * holders. Several tests read refs directly to see who keeps what: an ICC space keeps its profile
 * buffer, and a set of default spaces keeps its entries and its output intent. These tests install
 * no colour management engine, so the ICC test shows what is left without one.
 */
#include "engine/image/colorspace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/assembly.h"
#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/image/pixmap.h"
#include "tests/support/text_support.h"

namespace {

using ColorspaceTest = text_support::EngineTest;

// Makes a space with no flags, callbacks or data, for tests that look only at the record itself or
// its references.
gf_colorspace* new_space(gf_context* ctx, const char* name, int type, int n) {
  return gf_new_colorspace(ctx, name, type, 0, n, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, 0);
}

TEST_F(ColorspaceTest, StandardSpacesAreStatic) {
  struct Case {
    gf_colorspace* cs;
    const char* name;
    int type, flags, n;
    const char* last_colorant;
  } cases[] = {
      {gf_device_gray(ctx), "DeviceGray", GF_COLORSPACE_GRAY, GF_COLORSPACE_IS_DEVICE | GF_COLORSPACE_IS_STANDARD, 1, "Gray"},
      {gf_device_rgb(ctx), "DeviceRGB", GF_COLORSPACE_RGB, GF_COLORSPACE_IS_DEVICE | GF_COLORSPACE_IS_STANDARD, 3, "Blue"},
      {gf_device_bgr(ctx), "DeviceBGR", GF_COLORSPACE_BGR, GF_COLORSPACE_IS_DEVICE | GF_COLORSPACE_IS_STANDARD, 3, "Red"},
      {gf_device_cmyk(ctx), "DeviceCMYK", GF_COLORSPACE_CMYK, GF_COLORSPACE_IS_DEVICE | GF_COLORSPACE_IS_STANDARD, 4, "Black"},
      {gf_device_lab(ctx), "Lab", GF_COLORSPACE_LAB, GF_COLORSPACE_IS_STANDARD, 3, "b*"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.cs->name, c.name);
    EXPECT_EQ(c.cs->type, c.type);
    EXPECT_EQ(c.cs->flags, c.flags);
    EXPECT_EQ(c.cs->n, c.n);
    EXPECT_STREQ(c.cs->colorants[c.n - 1], c.last_colorant);
    EXPECT_EQ(c.cs->size, 0);
    EXPECT_NE(c.cs->from_rgb, nullptr);
    // One keep and two drops would free a counted space that held a single reference; here refs
    // stays at -1, the mark of a static object.
    gf_keep_colorspace(ctx, c.cs);
    gf_drop_colorspace(ctx, c.cs);
    gf_drop_colorspace(ctx, c.cs);
    EXPECT_EQ(c.cs->key_storable.storable.refs, -1);
  }
  float lab[3] = {150, -200, 300}, out[3];
  // Each component has its own range: L stops at 100, and a and b stay within -128..127, so 150,
  // -200 and 300 become 100, -128 and 127.
  gf_device_lab(ctx)->clamp(gf_device_lab(ctx), lab, out);
  EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{100, -128, 127}));
}

TEST_F(ColorspaceTest, NewColorspaceRecord) {
  // The 30-character name is cut to its first 23 characters, A to W; a long name loses its end
  // without an error.
  gf_colorspace_holder cs(ctx, new_space(ctx, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", 7, 2));
  EXPECT_STREQ(cs->name, "ABCDEFGHIJKLMNOPQRSTUVW");
  EXPECT_EQ(cs->key_storable.storable.refs, 1);
  EXPECT_EQ(cs->from_rgb, nullptr);
  EXPECT_EQ(cs->clamp, gf_clamp_color_default);
  EXPECT_EQ(cs->size, int64_t(sizeof(gf_colorspace)));
  // Only the standard spaces are marked standard, whatever a caller asks.
  gf_colorspace_holder marked(ctx, gf_new_colorspace(ctx, "X", 2, GF_COLORSPACE_IS_STANDARD | GF_COLORSPACE_IS_DEVICE, 3,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(marked->flags, GF_COLORSPACE_IS_DEVICE);
  gf_colorspace_holder unnamed(ctx, new_space(ctx, nullptr, 1, 1));
  EXPECT_STREQ(unnamed->name, "UNKNOWN");

  // These queries accept a null space and answer zero or false, so callers need no check of their
  // own.
  EXPECT_EQ(gf_colorspace_n(nullptr), 0);
  EXPECT_EQ(gf_colorspace_type(nullptr), 0);
  EXPECT_FALSE(gf_colorspace_is_device_n(nullptr));
  EXPECT_TRUE(gf_colorspace_is_device_n(cs.get()));
}

TEST_F(ColorspaceTest, ColorantNamesAndFlags) {
  gf_colorspace_holder devn(ctx, new_space(ctx, "DeviceN", 7, 2));
  // Valid indices run from 0 to n - 1. With two components both 2 and -1 throw, so the bounds
  // check covers either end.
  EXPECT_EQ(thrown([&] { gf_set_colorant_name(ctx, devn.get(), 2, "X"); }), "CS4158:指定色範囲外");
  EXPECT_EQ(thrown([&] { gf_set_colorant_name(ctx, devn.get(), -1, "X"); }), "CS4158:指定色範囲外");
  gf_set_colorant_name(ctx, devn.get(), 0, "Cyan");
  gf_set_colorant_name(ctx, devn.get(), 1, "PANTONE 123");
  // The flags add up over calls: Cyan brings the CMYK flag, and the second name, which is no
  // process colour, brings the spots flag.
  EXPECT_EQ(devn->flags, GF_COLORSPACE_HAS_CMYK | GF_COLORSPACE_HAS_SPOTS);
  EXPECT_STREQ(devn->colorants[1], "PANTONE 123");
  // A null name clears the entry.
  gf_set_colorant_name(ctx, devn.get(), 1, nullptr);
  EXPECT_EQ(devn->colorants[1], nullptr);

  gf_colorspace_holder sep(ctx, new_space(ctx, "Separation", 7, 1));
  // This space has the same type as the one above but gets no spots flag for Gold, so the type
  // alone does not decide the flags.
  gf_set_colorant_name(ctx, sep.get(), 0, "Gold");
  EXPECT_EQ(sep->flags, 0);

  // Other types record names but no flags.
  gf_colorspace_holder other(ctx, new_space(ctx, "X", 4, 4));
  gf_set_colorant_name(ctx, other.get(), 3, "Gold");
  EXPECT_EQ(other->flags, 0);
  // A null space is passed over without an error.
  gf_set_colorant_name(ctx, nullptr, 0, "ignored");
}

TEST_F(ColorspaceTest, IndexedSpaces) {
  // Room for four RGB entries of three bytes. The space takes over lookup, and table stays behind
  // as the copy to compare with.
  auto* lookup = static_cast<unsigned char*>(gf_malloc(ctx, 12));
  const unsigned char table[12] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 10, 20, 30};
  std::memcpy(lookup, table, 12);
  // The 3 is the highest valid index, not the number of entries.
  gf_colorspace_holder cs(ctx, gf_new_indexed_colorspace(ctx, gf_device_rgb(ctx), 3, lookup));
  EXPECT_STREQ(cs->name, "Indexed");
  EXPECT_EQ(cs->type, GF_COLORSPACE_INDEXED);
  EXPECT_EQ(cs->n, 1);
  EXPECT_EQ(cs->base(cs.get()), gf_device_rgb(ctx));

  // The clamp works on the index the float stands for: 0.5 is index 127.5,
  // beyond high; index 2 stays.
  float in = 0.5f, out[3];
  cs->clamp(cs.get(), &in, out);
  EXPECT_FLOAT_EQ(out[0], 3 / 255.0f);
  in = 2 / 255.0f;
  cs->clamp(cs.get(), &in, out);
  EXPECT_FLOAT_EQ(out[0], 2 / 255.0f);
  in = -1;
  // A negative index is held at 0; it would otherwise point before the table.
  cs->clamp(cs.get(), &in, out);
  EXPECT_EQ(out[0], 0);

  for (int i = 0; i < 4; ++i) {
    in = i / 255.0f;
    // Gives the colour in the base space: the float i / 255 is turned back into i, and the bytes
    // of entry i are divided by 255. Index 3 gives 10 / 255 in out[0].
    gf_indexed_to_base(ctx, cs.get(), &in, out);
    EXPECT_FLOAT_EQ(out[0], table[i * 3] / 255.0f) << i;
    EXPECT_FLOAT_EQ(out[2], table[i * 3 + 2] / 255.0f) << i;
  }
  in = 1 / 255.0f;
  // The base is already device RGB, so entry 1, bytes (255, 0, 0), arrives as exactly (1, 0, 0).
  cs->to_rgb(ctx, cs.get(), &in, out);
  EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{1, 0, 0}));

  // Expansion: indices above high clamp to it; with alpha the result is
  // premultiplied.
  gf_pixmap_holder idx(ctx, gf_new_pixmap(ctx, cs.get(), 2, 1, nullptr, 1));
  // Pixels are index and alpha. Index 3 with alpha 128 gives 10 * 128 / 255, about 5, then 10 and
  // 15. Index 9 is too high and takes entry 3, which alpha 255 leaves unchanged.
  const unsigned char src[4] = {3, 128, 9, 255};
  std::memcpy(idx->samples, src, 4);
  // A non-zero origin shows that the expansion carries the position over.
  idx->x = 7;
  gf_pixmap_holder rgb(ctx, gf_expand_indexed_pixmap(ctx, idx.get(), 1));
  EXPECT_EQ(rgb->colorspace, gf_device_rgb(ctx));
  EXPECT_EQ(rgb->x, 7);
  EXPECT_EQ(std::vector<int>(rgb->samples, rgb->samples + 8),
            (std::vector<int>{5, 10, 15, 128, 10, 20, 30, 255}));
}

TEST_F(ColorspaceTest, IccSpacesWithoutAnEngine) {
  unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  gf_buffer* profile = gf_new_buffer_from_copied_data(ctx, bytes, 8);
  // No engine reads the profile: a caller that expects a count gets nothing.
  EXPECT_EQ(gf_new_icc_colorspace(ctx, "ICCBased", 3, profile), nullptr);
  // A count of 0 means the caller expects no particular number, so a space is made even though its
  // components are unknown: n stays 0 and to_rgb null.
  gf_colorspace_holder any(ctx, gf_new_icc_colorspace(ctx, "ICCBased", 0, profile));
  ASSERT_TRUE(any);
  EXPECT_EQ(any->type, GF_COLORSPACE_SEPARATION);
  EXPECT_EQ(any->n, 0);
  EXPECT_EQ(any->flags, GF_COLORSPACE_IS_ICC);
  EXPECT_EQ(any->to_rgb, nullptr);
  EXPECT_EQ(profile->refs, 2);  // the space keeps the buffer
  any.reset();
  EXPECT_EQ(profile->refs, 1);
  // The test's own reference must be dropped as well, since the space only added and returned one
  // of its own.
  gf_drop_buffer(ctx, profile);

  // With a null buffer the profile is chosen by name, and the space is also flagged as a device
  // space.
  gf_colorspace_holder builtin(ctx, gf_new_icc_colorspace(ctx, "DeviceRGB", 0, nullptr));
  EXPECT_EQ(builtin->flags, GF_COLORSPACE_IS_ICC | GF_COLORSPACE_IS_DEVICE);
  // Starts at 1 so that the lookup has to write 0 when it finds nothing.
  size_t size = 1;
  EXPECT_EQ(gf_lookup_icc_profile(ctx, "DeviceCMYK", &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(gf_get_cmm_engine(ctx), nullptr);

  const float wp[3] = {0.95f, 1, 1.09f}, bp[3] = {0, 0, 0}, gamma[3] = {2.2f, 2.2f, 2.2f};
  const float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  gf_colorspace_holder calrgb(ctx, gf_new_cal_colorspace(ctx, "CalRGB", wp, bp, gamma, matrix));
  EXPECT_EQ(calrgb->type, GF_COLORSPACE_RGB);
  EXPECT_EQ(calrgb->n, 3);
  EXPECT_EQ(calrgb->flags, GF_COLORSPACE_IS_CAL);
  gf_colorspace_holder calgray(ctx, gf_new_cal_colorspace(ctx, "CalGray", wp, bp, gamma, nullptr));
  EXPECT_EQ(calgray->type, GF_COLORSPACE_GRAY);
  // The component count is kept in the calibration data as well as in the space.
  EXPECT_EQ(static_cast<gf_cal_data*>(calgray->data)->n, 1);
}

TEST_F(ColorspaceTest, DefaultColorspacesAndOutputIntent) {
  gf_default_colorspaces_holder d(ctx, gf_new_default_colorspaces(ctx));
  EXPECT_EQ(d->gray, gf_device_gray(ctx));
  EXPECT_EQ(d->cmyk, gf_device_cmyk(ctx));
  EXPECT_EQ(gf_default_output_intent(ctx, d.get()), nullptr);

  gf_colorspace_holder page_cmyk(ctx, new_space(ctx, "PageCMYK", 4, 4));
  gf_set_default_cmyk(ctx, d.get(), page_cmyk.get());
  gf_colorspace_holder intent(ctx, new_space(ctx, "Intent", 4, 4));
  // A four-component intent could fill the CMYK entry, as the three-component one fills RGB below,
  // but this entry was already replaced.
  gf_set_default_output_intent(ctx, d.get(), intent.get());
  EXPECT_EQ(d->cmyk, page_cmyk.get());  // the page's own entry wins
  EXPECT_EQ(gf_default_output_intent(ctx, d.get()), intent.get());

  gf_colorspace_holder rgb_intent(ctx, new_space(ctx, "IntentRGB", 2, 3));
  gf_set_default_output_intent(ctx, d.get(), rgb_intent.get());
  // The RGB entry was still the device space, so the intent takes it and holds a second reference
  // there.
  EXPECT_EQ(d->rgb, rgb_intent.get());
  EXPECT_EQ(rgb_intent->key_storable.storable.refs, 3);  // holder, intent, rgb entry
  EXPECT_EQ(intent->key_storable.storable.refs, 1);      // replaced as intent

  gf_default_colorspaces_holder clone(ctx, gf_clone_default_colorspaces(ctx, d.get()));
  EXPECT_EQ(clone->rgb, rgb_intent.get());
  EXPECT_EQ(clone->oi, rgb_intent.get());
  // The clone takes a reference for its RGB entry and one for its intent: 3 + 2 = 5.
  EXPECT_EQ(rgb_intent->key_storable.storable.refs, 5);
  clone.reset();
  d.reset();
  // Once both sets are gone only the holder's reference is left, so each set gave back what it
  // took.
  EXPECT_EQ(rgb_intent->key_storable.storable.refs, 1);
  EXPECT_EQ(page_cmyk->key_storable.storable.refs, 1);
}

TEST_F(ColorspaceTest, ContextFreedByLastHolder) {
  gf_context* clone = gf_clone_context(ctx);
  EXPECT_EQ(clone->colorspace, ctx->colorspace);
  EXPECT_EQ(ctx->colorspace->refs, 2);
  // The clone shares the colour space context by reference, so dropping the clone must leave it
  // usable for the original.
  gf_drop_context(clone);
  EXPECT_EQ(ctx->colorspace->refs, 1);
  EXPECT_EQ(gf_device_rgb(ctx)->n, 3);
}

}  // namespace
