/*
 * Gives a test a temporary folder of its own, fills it with files and subfolders on request, and
 * removes it with its contents at the end of its life.
 */
#include "tests/support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace test_support {

temp_folder::temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

temp_folder::~temp_folder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string temp_folder::write(const std::string& name, const std::string& text, bool executable) const {
  std::filesystem::path file = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(file.parent_path());
  {
    // The block closes the file before its path is handed out; Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
  }
  // Adds the owner's execute bit and leaves the other permissions alone.
  if (executable)
    std::filesystem::permissions(file, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
  return file.string();
}

std::string temp_folder::make_folder(const std::string& name) const {
  std::filesystem::path dir = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace test_support
