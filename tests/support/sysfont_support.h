// Font sets for the tests of the system-font substitution: 'name' tables
// made in the test, and a provider that serves them, delegates the choice
// of a face to another provider and counts the files it reads.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/font_provider.h"
#include "sdk/core/installed_fonts.h"

namespace sysfont_support {

inline const char kMincho[] = "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf";
inline const char kGothic[] = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
inline const char kSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char kSansBold[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

bool installed(const char* path);

struct name_record {
  int platform, encoding, language, id;
  std::u16string text;
};
// A 'name' table (format 0) of the records, in the order given.
std::vector<uint8_t> name_table(const std::vector<name_record>& records);

// A font collection ('ttcf') of whole font files, in the given order.
std::vector<uint8_t> make_collection(const std::vector<std::string>& files);

class test_font_provider : public plat::font_provider {
 public:
  struct family {
    std::string name;
    std::vector<uint8_t> table;
  };
  std::vector<family> families;         // what enumerate gives
  std::unique_ptr<font_provider> faces;  // what match chooses from; none: no face
  font_provider* system = nullptr;       // when set, enumerates and matches instead
  int enumerations = 0, matches = 0, reads = 0;
  bool fail_reads = false;

  void enumerate(const family_fn& f) override;
  bool match(const plat::font_request& request, plat::font_face* out) override;
  bool read_file(const plat::font_face& face, void* dst, size_t size) override;
  bool hold_file(const plat::font_face& face, size_t size, plat::file_bytes* out) override;
};

// Installs a provider for the scope, with empty installed-font maps on
// entry and exit.
struct scoped_provider {
  explicit scoped_provider(plat::font_provider* p) {
    qm_clear_installed_font_maps();
    plat::set_font_provider(p);
  }
  ~scoped_provider() {
    plat::set_font_provider(nullptr);
    qm_clear_installed_font_maps();
  }
};

#define SYSFONTS_OR_SKIP(...)                           \
  for (const char* f : {__VA_ARGS__})                   \
    if (!sysfont_support::installed(f)) GTEST_SKIP() << "font not installed: " << f

}  // namespace sysfont_support
