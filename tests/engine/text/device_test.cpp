/*
 * Checks how the gf_ device functions pass calls on to a device's slots and keep their books
 * around them. Each test builds a LogDevice, whose slots append a word to the fixture's log, and
 * compares that log, error_depth or the container stack after a run of calls. When an opening slot
 * throws, the error is held back and error_depth counts the nested openings, until the closing
 * call that matches the failed one throws. Openings and closings therefore have to be paired in
 * every test. The remaining tests cover empty slots, closing and dropping.
 */
#include "engine/text/device.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/text/path.h"
#include "tests/support/text_support.h"

namespace {

using text_support::expect_rect;

// A device that logs its calls; its clip slot throws while fail_clip is set.
struct LogDevice {
  // Must stay the first member, because log_dev casts a gf_device pointer straight back to the
  // LogDevice around it.
  gf_device super;
  // Points at the fixture's string, so the words written while the device is dropped can still be
  // read afterwards.
  std::string* log;
  // Also makes the end-mask, begin-group and begin-tile slots throw. make does not set it, so
  // tests that expect success rely on a new device having it false.
  bool fail_clip;
  int tile_answer;
};

LogDevice* log_dev(gf_device* d) { return reinterpret_cast<LogDevice*>(d); }

void d_close(gf_context*, gf_device* d) { *log_dev(d)->log += "close;"; }
void d_drop(gf_context*, gf_device* d) { *log_dev(d)->log += "drop;"; }
void d_fill(gf_context*, gf_device* d, const gf_path*, int, const gf_matrix*, gf_colorspace*,
            const float*, float, const gf_color_params*) {
  *log_dev(d)->log += "fill;";
}
void d_clip(gf_context* ctx, gf_device* d, const gf_path*, int, const gf_matrix*, const gf_rect*) {
  // Thrown before the word is added, so a failed call leaves no trace in the log.
  if (log_dev(d)->fail_clip) gf_throw(ctx, GF_ERROR_GENERIC, "clip failed");
  *log_dev(d)->log += "clip;";
}
void d_pop(gf_context*, gf_device* d) { *log_dev(d)->log += "pop;"; }
void d_begin_mask(gf_context*, gf_device* d, const gf_rect*, int, gf_colorspace*, const float*,
                  const gf_color_params*) {
  *log_dev(d)->log += "mask;";
}
void d_end_mask(gf_context* ctx, gf_device* d) {
  if (log_dev(d)->fail_clip) gf_throw(ctx, GF_ERROR_GENERIC, "end mask failed");
  *log_dev(d)->log += "endmask;";
}
void d_begin_group(gf_context* ctx, gf_device* d, const gf_rect*, gf_colorspace*, int, int, int,
                   float) {
  if (log_dev(d)->fail_clip) gf_throw(ctx, GF_ERROR_GENERIC, "group failed");
  *log_dev(d)->log += "group;";
}
void d_end_group(gf_context*, gf_device* d) { *log_dev(d)->log += "endgroup;"; }
int d_begin_tile(gf_context* ctx, gf_device* d, const gf_rect*, const gf_rect*, float, float,
                 const gf_matrix*, int) {
  if (log_dev(d)->fail_clip) gf_throw(ctx, GF_ERROR_GENERIC, "tile failed");
  *log_dev(d)->log += "tile;";
  return log_dev(d)->tile_answer;
}
void d_end_tile(gf_context*, gf_device* d) { *log_dev(d)->log += "endtile;"; }
void d_layer(gf_context*, gf_device* d, const char* name) { *log_dev(d)->log += std::string(name) + ";"; }

struct DeviceTest : text_support::EngineTest {
  std::string log;
  gf_path* path = gf_new_path(ctx);
  const gf_rect area = {0, 0, 10, 10};

  // The path's bounds are (1, 2)-(3, 4), which the container test scales to get its expected
  // scissor.
  DeviceTest() { gf_rectto(ctx, path, 1, 2, 3, 4); }
  ~DeviceTest() override { gf_drop_path(ctx, path); }

  gf_device* make(bool tracking = false) {
    LogDevice* d = gf_new_derived_device<LogDevice>(ctx);
    d->log = &log;
    gf_device* dev = &d->super;
    dev->close_device = d_close;
    dev->drop_device = d_drop;
    dev->fill_path = d_fill;
    dev->clip_path = d_clip;
    dev->pop_clip = d_pop;
    dev->begin_mask = d_begin_mask;
    dev->end_mask = d_end_mask;
    dev->begin_group = d_begin_group;
    dev->end_group = d_end_group;
    dev->begin_tile = d_begin_tile;
    dev->end_tile = d_end_tile;
    dev->begin_layer = d_layer;
    // With this hint the device functions keep container and container_len up to date; it is set
    // before the first opening so that pushes and pops match.
    if (tracking) dev->hints |= GF_MAINTAIN_CONTAINER_STACK;
    return dev;
  }
  void clip(gf_device* dev, const gf_rect* scissor = nullptr) {
    gf_clip_path(ctx, dev, path, 0, &gf_identity, scissor);
  }
  void fill(gf_device* dev) {
    gf_fill_path(ctx, dev, path, 0, &gf_identity, nullptr, nullptr, 1, nullptr);
  }
  void finish(gf_device* dev) {
    gf_close_device(ctx, dev);
    gf_drop_device(ctx, dev);
  }
};

TEST_F(DeviceTest, FailedClipSkipsCallsUntilItsPop) {
  gf_device* dev = make();
  log_dev(dev)->fail_clip = true;
  // The slot's error does not come out here; it is only counted.
  clip(dev);
  EXPECT_EQ(dev->error_depth, 1);
  // From here the slot would succeed, so what is skipped below is skipped because of error_depth
  // and not because the slot fails again.
  log_dev(dev)->fail_clip = false;
  fill(dev);
  clip(dev);
  clip(dev);
  EXPECT_EQ(dev->error_depth, 3);
  // These two pops belong to the skipped clips and only lower the depth, 3 to 2 to 1. The third
  // matches the clip that failed, so it throws and brings the depth to 0.
  EXPECT_EQ(thrown([&] { gf_pop_clip(ctx, dev); }), "");
  EXPECT_EQ(thrown([&] { gf_pop_clip(ctx, dev); }), "");
  EXPECT_EQ(dev->error_depth, 1);
  EXPECT_EQ(thrown([&] { gf_pop_clip(ctx, dev); }), "DEV306:Fail");
  EXPECT_EQ(dev->error_depth, 0);
  fill(dev);
  EXPECT_EQ(log, "fill;");  // the skipped fill and clips never reached the device
  finish(dev);
}

TEST_F(DeviceTest, EachClosingCallReportsTheFailureOfItsOpening) {
  struct Case {
    const char* name;
    void (*open)(DeviceTest*, gf_device*);
    void (*close)(gf_context*, gf_device*);
    const char* message;
  };
  const Case cases[] = {
      {"group", [](DeviceTest* t, gf_device* d) { gf_begin_group(t->ctx, d, &t->area, nullptr, 0, 0, 0, 1); },
       gf_end_group, "DEV458:Fail"},
      {"tile",
       [](DeviceTest* t, gf_device* d) {
         // A tile whose opening failed answers 0, the same as an empty slot gives.
         EXPECT_EQ(gf_begin_tile(t->ctx, d, &t->area, &t->area, 1, 1, &gf_identity, 7), 0);
       },
       gf_end_tile, "DEV513"},
      {"clip", [](DeviceTest* t, gf_device* d) { t->clip(d); }, gf_pop_clip, "DEV306:Fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gf_device* dev = make();
    log_dev(dev)->fail_clip = true;
    c.open(this, dev);
    EXPECT_EQ(dev->error_depth, 1);
    // The closing slot is not the one that failed; the message comes from the closing function,
    // which is why each case has its own.
    EXPECT_EQ(thrown([&] { c.close(ctx, dev); }), c.message);
    finish(dev);
  }
}

TEST_F(DeviceTest, TileAnswerAndMaskErrors) {
  gf_device* dev = make();
  log_dev(dev)->tile_answer = 1;
  // The slot's answer is handed back unchanged, and the tile is still closed after an answer of 1.
  EXPECT_EQ(gf_begin_tile(ctx, dev, &area, &area, 1, 1, &gf_identity, 7), 1);
  gf_end_tile(ctx, dev);
  gf_begin_mask(ctx, dev, &area, 1, nullptr, nullptr, nullptr);
  log_dev(dev)->fail_clip = true;
  gf_end_mask(ctx, dev);  // the failure is kept for the pop that follows
  EXPECT_EQ(dev->error_depth, 1);
  gf_end_mask(ctx, dev);  // in error: no change
  EXPECT_EQ(dev->error_depth, 1);
  EXPECT_EQ(thrown([&] { gf_pop_clip(ctx, dev); }), "DEV306:Fail");
  // There is no endmask, because that slot threw, and no pop, because the pop that reports the
  // error does not reach the device.
  EXPECT_EQ(log, "tile;endtile;mask;");
  finish(dev);
}

TEST_F(DeviceTest, EmptySlotsIgnoreTheirOperations) {
  // No slot is filled in here, so each call below has to find its slot empty and return without an
  // error or a warning.
  gf_device* dev = gf_new_device_of_size(ctx, 0);
  clip(dev);
  fill(dev);
  gf_begin_group(ctx, dev, &area, nullptr, 0, 0, 0, 1);
  gf_end_group(ctx, dev);
  gf_pop_clip(ctx, dev);
  gf_begin_layer(ctx, dev, "x");
  gf_render_flags(ctx, dev, 1, 0);
  EXPECT_EQ(gf_begin_tile(ctx, dev, &area, &area, 1, 1, &gf_identity, 0), 0);
  EXPECT_EQ(dev->error_depth, 0);
  finish(dev);
  EXPECT_EQ(last_warning(), "");
}

TEST_F(DeviceTest, ContainerStackIntersectsAreas) {
  gf_device* dev = make(true);
  const gf_rect a = {0, 0, 100, 100}, b = {50, 50, 200, 200};
  clip(dev, &a);
  clip(dev, &b);
  ASSERT_EQ(dev->container_len, 2);
  // The stored area is the scissor cut by the entry below it: (50, 50, 200, 200) within (0, 0,
  // 100, 100).
  expect_rect(dev->container[1].scissor, 50, 50, 100, 100);
  EXPECT_EQ(dev->container[1].type, GF_DEVICE_CONTAINER_CLIP_PATH);
  gf_pop_clip(ctx, dev);
  ASSERT_EQ(dev->container_len, 1);
  expect_rect(dev->container[0].scissor, 0, 0, 100, 100);
  gf_pop_clip(ctx, dev);

  // Without a scissor: the path's bounds under the matrix, the unit square
  // for an image mask.
  const gf_matrix scale = {2, 0, 0, 2, 10, 0};
  // x goes to 2x + 10 and y to 2y, so the bounds 1..3 by 2..4 become 12..16 by 4..8.
  gf_clip_path(ctx, dev, path, 0, &scale, nullptr);
  expect_rect(dev->container[0].scissor, 12, 4, 16, 8);
  gf_clip_image_mask(ctx, dev, nullptr, &scale, nullptr);
  expect_rect(dev->container[1].scissor, 0, 0, 0, 0);  // 10..12 x 0..2 misses it
  gf_pop_clip(ctx, dev);
  gf_pop_clip(ctx, dev);

  gf_begin_mask(ctx, dev, &a, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(dev->container[0].type, GF_DEVICE_CONTAINER_MASK);
  // Ending the mask changes the type of its entry in place, so one pop is enough to remove it.
  gf_end_mask(ctx, dev);
  EXPECT_EQ(dev->container[0].type, GF_DEVICE_CONTAINER_CLIP_MASK);
  gf_pop_clip(ctx, dev);
  EXPECT_EQ(dev->container_len, 0);
  finish(dev);
}

TEST_F(DeviceTest, FailedOpeningLeavesTheContainerStackBalanced) {
  gf_device* dev = make(true);
  const gf_rect a = {0, 0, 100, 100}, b = {50, 50, 200, 200};
  clip(dev, &a);
  log_dev(dev)->fail_clip = true;
  // The entry for b must be taken back when the slot throws. Otherwise the length would be 2, and
  // later drawing would be measured against an area that was never clipped.
  clip(dev, &b);
  gf_begin_group(ctx, dev, &b, nullptr, 0, 0, 0, 1);  // skipped: depth 2
  EXPECT_EQ(dev->container_len, 1);
  gf_end_group(ctx, dev);
  // Reports the failure but must leave the entry of the first clip, which did succeed, for its own
  // pop.
  EXPECT_EQ(thrown([&] { gf_pop_clip(ctx, dev); }), "DEV306:Fail");
  ASSERT_EQ(dev->container_len, 1);
  expect_rect(dev->container[0].scissor, 0, 0, 100, 100);
  log_dev(dev)->fail_clip = false;
  gf_pop_clip(ctx, dev);
  EXPECT_EQ(dev->container_len, 0);
  finish(dev);
}

TEST_F(DeviceTest, ClosingEmptiesTheDrawingSlots) {
  gf_device* dev = make();
  gf_close_device(ctx, dev);
  gf_close_device(ctx, dev);
  fill(dev);
  clip(dev);
  gf_pop_clip(ctx, dev);
  gf_begin_layer(ctx, dev, "layer");  // layers stay
  gf_drop_device(ctx, dev);
  // The second close adds no word, and the fill, clip and pop after closing do not reach their
  // slots.
  EXPECT_EQ(log, "close;layer;drop;");
  EXPECT_EQ(last_warning(), "");
}

TEST_F(DeviceTest, DroppingAnUnclosedDeviceWarnsAndStillFrees) {
  gf_device* dev = make();
  // With a second reference the first drop only gives one back; the warning and the drop slot wait
  // for the last one.
  gf_keep_device(ctx, dev);
  gf_drop_device(ctx, dev);
  EXPECT_EQ(log, "");
  gf_drop_device(ctx, dev);
  EXPECT_EQ(log, "drop;");
  EXPECT_EQ(last_warning(), "dropping unclosed device");
}

}  // namespace
