// Helpers for the tests of display lists, the bounding-box device and Type3
// fonts: a device that logs every call with its arguments, and stand-ins
// for images and shadings (storables with a count the tests can read).
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/foundation/store.h"
#include "engine/image/shade.h"
#include "engine/text/device.h"

namespace dlist_support {

struct LogDevice {
  gf_device super;
  std::vector<std::string>* log;
  bool log_scissor;   // clip and group calls also log their scissor
  int fail_at;        // the call of this index (0-based) throws; -1 never
  int fail_code;
  int tile_answer;    // what begin_tile gives
  int calls;
};

// Logs into *log; the device is freed by gf_drop_device.
LogDevice* new_log_device(gf_context* ctx, std::vector<std::string>* log);

// The commands of a path, as "M0,0 L1,0 ...".
std::string describe_path(gf_context* ctx, const gf_path* path);

struct FakeImage {
  gf_key_storable ks;
};
// A shade that nothing paints: an axial shade without a box, which bounds to
// the infinite rectangle.
using FakeShade = gf_shade;
FakeImage* new_fake_image(gf_context* ctx);
FakeShade* new_fake_shade(gf_context* ctx);
inline gf_image* as_image(FakeImage* i) { return reinterpret_cast<gf_image*>(i); }
inline gf_shade* as_shade(FakeShade* s) { return s; }

}  // namespace dlist_support
