#include "tests/support/search_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace test_support {

namespace fs = std::filesystem;

scratch_folder::scratch_folder() {
  std::string pattern = ::testing::TempDir() + "orvane-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

scratch_folder::~scratch_folder() {
  std::error_code ec;
  // Read-only folders must be writable again before their entries go.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (!it->is_symlink() && it->is_directory()) ::chmod(it->path().c_str(), 0755);
  fs::remove_all(path_, ec);
}

std::string scratch_folder::write(const std::string& relative, const std::string& content) {
  fs::path full = fs::path(path_) / relative;
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out << content;
  return full.string();
}

std::string scratch_folder::mkdir(const std::string& relative) {
  fs::path full = fs::path(path_) / relative;
  fs::create_directories(full);
  return full.string();
}

void scratch_folder::symlink(const std::string& target, const std::string& relative) {
  fs::create_symlink(target, fs::path(path_) / relative);
}

void scratch_folder::chmod(const std::string& relative, unsigned mode) {
  ::chmod((fs::path(path_) / relative).c_str(), mode);
}

}  // namespace test_support
