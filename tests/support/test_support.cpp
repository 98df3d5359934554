#include "tests/support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace test_support {

namespace {
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}
}  // namespace

std::string corpus_root() {
  const char* env = std::getenv("ORVANE_CORPUS");
  return env && *env ? env : ORVANE_CORPUS_DIR;
}

std::string corpus_path(const std::string& relative) {
  std::string path = corpus_root() + "/" + relative;
  return exists(path) ? path : std::string();
}

std::string source_path(const std::string& relative) {
  return std::string(ORVANE_SOURCE_DIR) + "/" + relative;
}

std::string binary_dir() { return std::string(ORVANE_BINARY_DIR) + "/bin"; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string private_font_cache_config(const std::string& folder) {
  const std::string cache = folder + "/.font-cache", path = folder + "/.fonts.conf";
  ::mkdir(cache.c_str(), 0755);
  // The first cache folder listed is the one written; the system's are
  // still read.
  std::ofstream(path) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                      << "<fontconfig>\n  <cachedir>" << cache << "</cachedir>\n"
                      << "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n</fontconfig>\n";
  return path;
}

}  // namespace test_support
