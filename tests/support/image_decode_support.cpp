/*
 * Has Pillow decode image files in a Python child process, which gives tests a reading independent
 * of the engine's own. A batch goes to one child as pairs of image and dump paths; the script
 * writes the dumps to a temporary folder, and they are parsed back into format, mode, size, other
 * properties and pixels. Callers can ask available() first whether Python and Pillow are there.
 */
#include "tests/support/image_decode_support.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/spawn.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_support.h"

namespace image_decode {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// For each pair of arguments (image, dump): key=value lines, a line "--",
// then the raw pixels; an image it cannot read gets no dump.
constexpr const char* kScript = R"(
import sys
from PIL import Image
args = sys.argv[1:]
for src, dst in zip(args[0::2], args[1::2]):
    try:
        im = Image.open(src)
        im.load()
    except Exception as e:
        sys.stderr.write('%s: %s\n' % (src, e))
        continue
    lines = ['format=' + str(im.format), 'mode=' + im.mode, 'w=%d' % im.size[0], 'h=%d' % im.size[1]]
    for k in ('dpi', 'jfif_unit', 'jfif_density', 'jfif_version'):
        if k in im.info:
            lines.append('%s=%s' % (k, im.info[k]))
    if im.format == 'JPEG':
        for i, table in sorted(im.quantization.items()):
            lines.append('quant%d=%s' % (i, ','.join(str(v) for v in table)))
    if im.format == 'TIFF':
        for tag, value in sorted(im.tag_v2.items()):
            if not isinstance(value, bytes):
                lines.append('tag%d=%s' % (tag, value))
    pix = im.convert('RGB' if im.mode not in ('L', '1') else 'L')
    with open(dst, 'wb') as f:
        f.write(('\n'.join(lines) + '\n--\n').encode())
        f.write(pix.tobytes())
)";
// Gives -1 when the child cannot be started, which callers treat like any other nonzero status.
int run(const std::vector<std::string>& argv) {
  plat::child_process child;
  if (!child.start(argv)) return -1;
  return child.wait();
}

}  // namespace

bool available() {
  // Being static, the probe runs once per process and its answer is kept.
  static const int status = ::access(kPython, X_OK) == 0 ? run({kPython, "-c", "import PIL"}) : -1;
  return status == 0;
}

bool decode(const std::vector<std::string>& paths, std::vector<decoded>* out, std::string* error) {
  test_support::temp_folder tmp;
  std::vector<std::string> argv = {kPython, "-c", kScript};
  for (size_t i = 0; i < paths.size(); ++i) {
    argv.push_back(paths[i]);
    argv.push_back(tmp / ("dump" + std::to_string(i)));
  }
  // An unreadable image does not show here: the script skips it and carries on, so it is noticed
  // below by its missing dump.
  if (run(argv) != 0) {
    if (error) *error = "the decoder did not run";
    return false;
  }
  out->assign(paths.size(), decoded{});
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string bytes;
    try {
      bytes = test_support::read_file(tmp / ("dump" + std::to_string(i)));
    } catch (const std::exception&) {
      if (error) *error = "the decoder could not read " + paths[i];
      return false;
    }
    // The first separator ends the header, so the same bytes among the pixels do no harm.
    size_t end = bytes.find("\n--\n");
    if (end == std::string::npos) return false;
    decoded& d = (*out)[i];
    std::istringstream lines(bytes.substr(0, end));
    for (std::string line; std::getline(lines, line);) {
      size_t eq = line.find('=');
      std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "format") d.format = value;
      else if (key == "mode") d.mode = value;
      else if (key == "w") d.w = std::stoi(value);
      else if (key == "h") d.h = std::stoi(value);
      else d.info[key] = value;
    }
    // Skips the separator's 4 bytes. Modes L and 1 give one byte per pixel and others three, so a
    // 2 x 2 RGB image gives 12.
    d.pixels = bytes.substr(end + 4);
  }
  return true;
}

bool decode(const std::string& path, decoded* out, std::string* error) {
  std::vector<decoded> all;
  // On failure *out is left untouched.
  if (!decode(std::vector<std::string>{path}, &all, error)) return false;
  *out = all[0];
  return true;
}

}  // namespace image_decode
