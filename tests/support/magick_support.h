// Image files made by ImageMagick's convert (an independent producer), for
// the tests of the image readers. Every helper gives an empty result when
// convert is not installed or fails; tests then skip.
#pragma once

#include <string>
#include <vector>

namespace magick_support {

bool have_convert();

// Runs convert with the arguments, where "{in}" stands for a file holding
// `input` and the last argument names the output ("png:{out}" and the like,
// "{out}" being a file in a temporary folder); gives the output's bytes.
std::string convert(const std::string& input, const std::vector<std::string>& args);

// A w x h picture of 8-bit samples, n per pixel (1 gray, 2 gray and alpha,
// 3 RGB, 4 RGBA), made into a file by convert with the extra arguments
// before the output spec (such as "tiff:{out}").
std::string from_pixels(const std::string& pixels, int w, int h, int n, const std::vector<std::string>& extra,
                        const std::string& output);

// The same for several files at once (one run of convert): each entry is
// the extra arguments and the output spec of one file.
struct output {
  std::vector<std::string> extra;
  std::string spec;
};
std::vector<std::string> from_pixels(const std::string& pixels, int w, int h, int n,
                                     const std::vector<output>& outputs);

// The 8-bit samples of an image file as convert decodes it ("rgb", "rgba"
// or "gray" layout).
std::string decoded(const std::string& file, const std::string& layout);

}  // namespace magick_support

// Skips the current test when convert is not there.
#define CONVERT_OR_SKIP() \
  if (!magick_support::have_convert()) GTEST_SKIP() << "ImageMagick's convert is not installed"
