// Helpers shared by the test executables: where fixtures and the real-world
// corpus live, and a context for tests that need an engine.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

namespace test_support {

// Root of the shared corpus: $ORVANE_CORPUS, else ../shared/corpus beside
// the clone. A user's clone does not have it.
std::string corpus_root();

// Path of a file in the shared corpus (relative to its root), or an empty
// string when it is not present.
std::string corpus_path(const std::string& relative);

// How a test that needs a corpus file begins its skip message. A test may
// skip for no other reason, and for this one only while the corpus is absent
// (tests/support/test_main.cpp fails any other skip).
inline constexpr const char kCorpusMissing[] = "corpus file not present: ";

// Path of a file in the source tree (relative to the repository root).
std::string source_path(const std::string& relative);

// Folder of the built programs (Zodara.rov, Orvane).
std::string binary_dir();

// Reads a whole file; throws std::runtime_error when it cannot.
std::string read_file(const std::string& path);

// Writes into `folder` a fontconfig configuration that reads the system's
// own and keeps any font cache it writes in that folder, and gives its path,
// for FONTCONFIG_FILE. A run held to a small address space or few
// descriptors can see fontconfig fail to map the system's caches, scan the
// font folders without the memory to read a font and write their caches
// empty, which would take those fonts from every later test on the machine.
std::string private_font_cache_config(const std::string& folder);

// Runs f in a child process and gives what it returns (0 to 255), or -1
// when the child did not end by itself. With headroom, the child's address
// space may grow that many bytes past what it holds once it has taken what
// its heap keeps free of earlier work: a library that allocates from the C
// library's heap then runs out of memory there. The sanitizers reserve far
// more address space than such a limit leaves.
int exit_code_in_child(const std::function<int()>& f, size_t headroom = 0);

}  // namespace test_support

// Skips the current test when a corpus file is missing; gives its path.
#define CORPUS_FILE_OR_SKIP(var, relative)                              \
  std::string var = test_support::corpus_path(relative);               \
  if (var.empty()) GTEST_SKIP() << test_support::kCorpusMissing << (relative)
