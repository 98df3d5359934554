// A temporary folder for tests of the profile, program starts and the GUI
// rules; removed with everything in it when the test ends.
#pragma once

#include <string>

namespace test_support {

class temp_folder {
 public:
  temp_folder();
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes `text` to the file `name` inside (folders are made as needed).
  std::string write(const std::string& name, const std::string& text, bool executable = false) const;
  std::string make_folder(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace test_support
