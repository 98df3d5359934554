/*
 * Checks conversion through a colour management engine, using a test engine that counts its calls.
 * Spaces are made over built-in or calibrated profiles; converting between two different profiles
 * makes a link, which the store keeps and later conversions find by its key. The shared record
 * returned by counts() is the main evidence: it shows whether a link was made, reused or avoided,
 * and in what form the data reached the engine. The last test checks the link keys alone and needs
 * no context.
 */
#include "engine/image/icc_link.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/buffer.h"
#include "engine/foundation/store.h"
#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "tests/support/icc_support.h"
#include "tests/support/text_support.h"

namespace {

using icc_support::counts;

// A context with the tests' engine installed.
struct IccLinkTest : text_support::EngineTest {
  IccLinkTest() {
    // The clearing must come first: installing the engine creates an instance, and the first test
    // expects that one to be counted.
    counts() = {};
    gf_set_cmm_engine(ctx, icc_support::test_engine());
  }

  // An ICC-based space over a built-in profile.
  gf_colorspace_holder builtin(const char* name, int n) {
    // The null buffer picks the built-in profile by name; n is the component count the caller
    // expects, and a mismatch gives a null space.
    return gf_colorspace_holder(ctx, gf_new_icc_colorspace(ctx, name, n, nullptr));
  }

  gf_colorspace_holder cal_gray(float gamma) {
    const float wp[3] = {0.9642f, 1, 0.8249f}, bp[3] = {0, 0, 0};
    return gf_colorspace_holder(ctx, gf_new_cal_colorspace(ctx, "CalGray", wp, bp, &gamma, nullptr));
  }

  std::vector<float> convert(gf_colorspace* ds, gf_colorspace* ss, std::vector<float> in,
                             const gf_color_params* params = nullptr) {
    // Sized from ds itself, so ds must not be null here: a null space has 0 components and would
    // leave no room for a result.
    std::vector<float> out(size_t(gf_colorspace_n(ds)));
    // The scope object ends the converter when the function returns, so a test that counts links
    // sees nothing left open.
    gf_color_converter_scope cc(ctx, nullptr, ds, ss, params);
    cc.convert(out.data(), in.data());
    return out;
  }
};

// The default tolerance is wider than one 16-bit step, 1 / 65535, since single colours reach the
// engine as two-byte values.
void expect_near(const std::vector<float>& got, const std::vector<float>& want, float tol = 2e-4f) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << i;
}

TEST_F(IccLinkTest, TheEngineReadsProfilesAndEachContextHasAnInstance) {
  EXPECT_EQ(counts().instances, 1);
  // The clone gets an engine instance of its own, and dropping the clone must give it back.
  gf_context* clone = gf_clone_context(ctx);
  EXPECT_EQ(counts().instances, 2);
  gf_drop_context(clone);
  EXPECT_EQ(counts().instances, 1);

  gf_colorspace_holder gray = builtin("DeviceGray", 1), rgb = builtin("DeviceRGB", 3);
  gf_colorspace_holder cmyk = builtin("DeviceCMYK", 4), lab = builtin("Lab", 3);
  ASSERT_TRUE(gray && rgb && cmyk && lab);
  EXPECT_EQ(gray->type, GF_COLORSPACE_GRAY);
  EXPECT_EQ(cmyk->type, GF_COLORSPACE_CMYK);
  EXPECT_EQ(lab->type, GF_COLORSPACE_LAB);
  EXPECT_NE(static_cast<gf_icc_profile*>(rgb->data)->handle, nullptr);
  // A profile of another count than expected is refused.
  EXPECT_EQ(gf_new_icc_colorspace(ctx, "DeviceCMYK", 3, nullptr), nullptr);
  // Bytes that are no profile give a space the engine could not read.
  gf_buffer* junk = gf_new_buffer(ctx, 200);
  // The length is set apart from the capacity, so that all 200 zero bytes count as content of the
  // buffer.
  std::memset(junk->data, 0, 200);
  junk->len = 200;
  EXPECT_EQ(gf_new_icc_colorspace(ctx, "ICCBased", 3, junk), nullptr);
  gf_drop_buffer(ctx, junk);
}

// The calibrated space's written profile reaches the engine: its gamma is
// what the conversion applies.
TEST_F(IccLinkTest, ColoursConvertThroughLinks) {
  gf_colorspace_holder gray = builtin("DeviceGray", 1), rgb = builtin("DeviceRGB", 3);
  gf_colorspace_holder cmyk = builtin("DeviceCMYK", 4), lab = builtin("Lab", 3);
  gf_colorspace_holder cal = cal_gray(2.2f);
  // Making spaces makes no link; that waits for the first conversion.
  EXPECT_EQ(counts().links, 0);

  // 0.5 to the power 2.2 is about 0.218. If the gamma were lost on the way to the engine, gray to
  // gray would leave 0.5.
  expect_near(convert(gray.get(), cal.get(), {0.5f}), {std::pow(0.5f, 2.2f)});
  expect_near(convert(rgb.get(), cal.get(), {0.25f}), std::vector<float>(3, std::pow(0.25f, 2.2f)));
  EXPECT_EQ(counts().last_byte_depth, 2);
  expect_near(convert(gray.get(), rgb.get(), {1, 0, 0}), {0.3f});
  expect_near(convert(cmyk.get(), rgb.get(), {1, 0.5f, 0}), {0, 0.5f, 1, 0});
  // Lab goes to the engine in 0..1: L 50 is one half.
  expect_near(convert(gray.get(), lab.get(), {50, 0, 0}), {0.5f});
  // Device gray into CMYK is the black plate, without a link.
  const int links = counts().links;
  // 1 - 0.25 = 0.75 goes to black alone, and the unchanged link count shows that no link was
  // needed for it.
  expect_near(convert(cmyk.get(), gray.get(), {0.25f}), {0, 0, 0, 0.75f});
  EXPECT_EQ(counts().links, links);
}

TEST_F(IccLinkTest, LinksAreMadeOnceAndKeptInTheStore) {
  gf_colorspace_holder gray = builtin("DeviceGray", 1), rgb = builtin("DeviceRGB", 3);
  gf_colorspace_holder rgb2 = builtin("DeviceRGB", 3);
  convert(gray.get(), rgb.get(), {1, 1, 1});
  convert(gray.get(), rgb.get(), {0, 1, 0});
  // Two conversions but one link: the second finds in the store what the first one made.
  EXPECT_EQ(counts().links, 1);
  EXPECT_EQ(counts().colors, 2);
  // Another intent is another link.
  const gf_color_params perceptual = {0, 1, 0, 0};
  // The calls above pass null parameters, whose defaults differ from these, so the key differs and
  // a second link is made.
  convert(gray.get(), rgb.get(), {1, 1, 1}, &perceptual);
  EXPECT_EQ(counts().links, 2);

  // Two spaces of the same profile: colours pass unchanged, no engine call.
  const int colors = counts().colors;
  // Sameness goes by the profile and not by the space's address, as rgb and rgb2 are separate
  // objects.
  expect_near(convert(rgb2.get(), rgb.get(), {0.1f, 0.2f, 0.3f}), {0.1f, 0.2f, 0.3f});
  EXPECT_EQ(counts().links, 2);
  EXPECT_EQ(counts().colors, colors);

  // The store owns the links: emptying it frees them through the engine.
  gf_empty_store(ctx);
  // Both links are freed while the spaces are still alive, so a space does not hold on to the
  // links made for it.
  EXPECT_EQ(counts().links_freed, 2);
}

TEST_F(IccLinkTest, SpacesWithoutAProfileOfTheirOwnGoThroughTheirBase) {
  gf_colorspace_holder gray = builtin("DeviceGray", 1), rgb = builtin("DeviceRGB", 3);
  unsigned char* lookup = static_cast<unsigned char*>(gf_malloc(ctx, 6));
  const unsigned char table[6] = {255, 0, 0, 0, 0, 255};
  std::memcpy(lookup, table, 6);
  gf_colorspace_holder indexed(ctx, gf_new_indexed_colorspace(ctx, rgb.get(), 1, lookup));
  // The index is looked up in the base first and the found colour is then converted: entry 0 is
  // red with weight 0.3, entry 1 is blue with weight 0.11.
  expect_near(convert(gray.get(), indexed.get(), {0}), {0.3f});
  expect_near(convert(gray.get(), indexed.get(), {1 / 255.0f}), {0.11f});

  // An index pixmap with alpha converts through the base's profile.
  gf_pixmap_holder src(ctx, gf_new_pixmap(ctx, indexed.get(), 2, 1, nullptr, 1));
  // Pixels are index and alpha. 0.3 * 255 = 76.5 gives 77, and 0.11 * 255 = 28.05 gives 28. The
  // second gray stays 28 and is not scaled by its alpha of 128, which would give 14.
  const unsigned char px[4] = {0, 255, 1, 128};
  std::memcpy(src->samples, px, 4);
  gf_pixmap_holder dst(ctx, gf_new_pixmap(ctx, gray.get(), 2, 1, nullptr, 1));
  gf_find_pixmap_converter(ctx, gray.get(), indexed.get())(ctx, dst.get(), src.get(), nullptr,
                                                          nullptr, nullptr, 0);
  EXPECT_EQ(std::vector<int>(dst->samples, dst->samples + 4), (std::vector<int>{77, 255, 28, 128}));

  // A source whose chain reaches no profile cannot go this way.
  gf_pixmap_holder plain(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), 2, 1, nullptr, 0));
  // The plain device RGB space has neither a profile nor a base that leads to one, so the call
  // must throw instead of writing to the destination with nothing to convert by.
  EXPECT_EQ(thrown([&] {
              gf_convert_pixmap_via_icc_base(ctx, dst.get(), plain.get(), nullptr, nullptr, nullptr, 0);
            }),
            "ICC2840:掘り下げた色空間が不正");
}

TEST_F(IccLinkTest, PixmapsConvertThroughLinksWithTheirExtras) {
  gf_colorspace_holder gray = builtin("DeviceGray", 1), rgb = builtin("DeviceRGB", 3);
  gf_colorspace_holder rgb2 = builtin("DeviceRGB", 3);
  gf_pixmap_holder src(ctx, gf_new_pixmap(ctx, rgb.get(), 2, 1, nullptr, 1));
  // Red with alpha 200 and blue with alpha 255. The colours become 77 and 28, while alpha travels
  // beside them as one extra channel on both sides and arrives unchanged.
  const unsigned char px[8] = {255, 0, 0, 200, 0, 0, 255, 255};
  std::memcpy(src->samples, px, 8);
  gf_pixmap_holder dst(ctx, gf_new_pixmap(ctx, gray.get(), 2, 1, nullptr, 1));
  gf_find_pixmap_converter(ctx, gray.get(), rgb.get())(ctx, dst.get(), src.get(), nullptr, nullptr,
                                                      nullptr, 0);
  EXPECT_EQ(std::vector<int>(dst->samples, dst->samples + 4), (std::vector<int>{77, 200, 28, 255}));
  EXPECT_EQ(counts().pixmaps, 1);
  EXPECT_EQ(counts().last_byte_depth, 1);
  EXPECT_EQ(counts().last_src_extras, 1);
  EXPECT_EQ(counts().last_dst_extras, 1);

  // The same profile copies the rows; a destination without alpha drops it.
  gf_pixmap_holder same(ctx, gf_new_pixmap(ctx, rgb2.get(), 2, 1, nullptr, 0));
  // Four source bytes become three, and the alpha values 200 and 255 vanish without an error. The
  // pixmap count stays at 1, so the engine has no part in the copy.
  gf_find_pixmap_converter(ctx, rgb2.get(), rgb.get())(ctx, same.get(), src.get(), nullptr, nullptr,
                                                      nullptr, 0);
  EXPECT_EQ(std::vector<int>(same->samples, same->samples + 6), (std::vector<int>{255, 0, 0, 0, 0, 255}));
  EXPECT_EQ(counts().pixmaps, 1);
}

TEST_F(IccLinkTest, MissingProfilesAndUnreadableCalibrations) {
  gf_colorspace_holder gray = builtin("DeviceGray", 1);
  int n = 0;
  // The static device space carries no profile, so no link can be made with it and the call
  // throws.
  EXPECT_EQ(thrown([&] {
              gf_get_icc_link(ctx, gray.get(), 0, gf_device_rgb(ctx), 0, nullptr, nullptr, 2, 0, &n);
            }),
            "ICC564:プロファイルリンク不正");

  // An engine that cannot read the written profile gets the device profile
  // of the same count in its place.
  counts().refuse_version = 0x02200000;
  gf_colorspace_holder cal = cal_gray(2.2f);
  gf_icc_profile* profile = gf_cal_icc_profile(ctx, cal.get());
  ASSERT_NE(profile, nullptr);
  EXPECT_NE(profile->handle, nullptr);
  EXPECT_EQ(profile->n, 1);
  gf_icc_profile* device = static_cast<gf_icc_profile*>(gray->data);
  // Equal digests make the substitute and the device profile count as one, so the conversion at
  // the end leaves 0.5 alone instead of giving about 0.218.
  EXPECT_EQ(std::memcmp(profile->digest, device->digest, 16), 0);
  EXPECT_EQ(gf_cal_icc_profile(ctx, cal.get()), profile);
  // So the calibrated gray and the device gray are one profile.
  expect_near(convert(gray.get(), cal.get(), {0.5f}), {0.5f});
}

// This uses no fixture, as the key functions are called with a null context.
TEST(IccLinkKeys, KeysDifferInEveryField) {
  gf_link_key a{};
  a.refs = 1;
  // The source digest is 00 to 0f and the destination digest f0 to ff. They have no byte in
  // common, so swapping them would show in the printed text.
  for (int i = 0; i < 16; ++i) a.src_md5[i] = (unsigned char)i, a.dst_md5[i] = (unsigned char)(0xF0 + i);
  a.ri = 1;
  a.bp = 1;
  a.depth = 2;
  // Both start zero-filled because memcmp looks at the whole union, including bytes the key
  // function might leave alone.
  gf_store_hash ha{}, hb{};
  ASSERT_EQ(gf_make_link_hash_key(nullptr, &ha, &a), 1);
  // Copies the base key, changes one field and asks for two things: the comparison returns
  // non-zero, and the hash bytes differ. A field missing from both would let conversions with
  // different settings share one link.
  auto differs = [&](auto change) {
    gf_link_key b = a;
    change(b);
    hb = {};
    gf_make_link_hash_key(nullptr, &hb, &b);
    return gf_compare_link_keys(nullptr, &a, &b) != 0 && std::memcmp(&ha.u, &hb.u, sizeof ha.u) != 0;
  };
  // Flipping the lowest bit of the last byte, 15 to 14, shows that the digest counts to its end.
  EXPECT_TRUE(differs([](gf_link_key& k) { k.src_md5[15] ^= 1; }));
  EXPECT_TRUE(differs([](gf_link_key& k) { k.dst_md5[0] ^= 1; }));
  EXPECT_TRUE(differs([](gf_link_key& k) { k.ri = 2; }));
  EXPECT_TRUE(differs([](gf_link_key& k) { k.bp = 0; }));
  EXPECT_TRUE(differs([](gf_link_key& k) { k.depth = 1; }));
  EXPECT_TRUE(differs([](gf_link_key& k) { k.proof = 1; }));
  EXPECT_TRUE(differs([](gf_link_key& k) { k.src_extras = 2; }));
  EXPECT_TRUE(differs([](gf_link_key& k) { k.dst_extras = 1; }));
  EXPECT_TRUE(differs([](gf_link_key& k) { k.copy_spots = 1; }));
  gf_link_key same = a;
  // Zero means equal, so the comparison must return it for a plain copy; otherwise a stored link
  // would never be found again.
  EXPECT_EQ(gf_compare_link_keys(nullptr, &a, &same), 0);

  char buf[128];
  // The text takes 88 characters and a terminator, so 128 bytes hold it. Only the digests are
  // printed, so keys that differ in another field, such as depth, look alike.
  gf_format_link_key(nullptr, buf, sizeof buf, &a);
  EXPECT_EQ(std::string(buf),
            "(link src_md5=000102030405060708090a0b0c0d0e0f dst_md5=f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff)");
}

}  // namespace
