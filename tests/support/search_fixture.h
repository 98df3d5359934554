// A scratch folder tree for tests of the folder walk and the search program.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace test_support {

class scratch_folder {
 public:
  scratch_folder();   // a fresh empty folder under the test temp folder
  ~scratch_folder();  // removes it with everything inside
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;

  const std::string& path() const { return path_; }
  // Writes a file (folders on the way are made); gives its full path.
  std::string write(const std::string& relative, const std::string& content = "");
  std::string mkdir(const std::string& relative);
  void symlink(const std::string& target, const std::string& relative);
  void chmod(const std::string& relative, unsigned mode);

 private:
  std::string path_;
};

}  // namespace test_support
