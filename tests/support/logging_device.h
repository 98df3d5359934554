// A device that writes every call it receives into a log, one call a line,
// for tests of what content processing sends to devices. Paths are written
// as their commands, texts as their characters; colours as the space's name
// and the component values.
#pragma once

#include <string>

#include "engine/foundation/context.h"
#include "engine/text/device.h"

namespace logging_device {

struct options {
  bool paths = true;       // write the commands of filled, stroked and clipped paths
  bool matrices = true;    // write the matrix of each call
  bool image_slots = true; // offer the image slots (a device without them gets no images)
  int fail_at = -1;        // the call with this number (from 0) throws a generic error
  int hints = 0;           // the device's hints
};

struct device {
  gf_device super;
  std::string* log;
  options opts;
  int calls;
};

// A new device writing into *log, which must outlive it.
gf_device* new_device(gf_context* ctx, std::string* log, const options& opts = {});

}  // namespace logging_device
