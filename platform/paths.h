// Paths: the separator is "/", there are no drives, and path buffers hold
// PATH_MAX (4096) bytes or UTF-16 units, terminator included.
#pragma once

#include <string>

namespace plat {

constexpr size_t kPathMax = 4096;
constexpr char kSeparator = '/';

// The parts of a path as the program splits them: the drive is always
// empty, the folder keeps its trailing "/", the extension starts at the last
// dot of the last component (empty without one).
template <class String>
struct split_parts {
  String drive;
  String folder;
  String name;
  String extension;
};

template <class String>
split_parts<String> split_path(const String& path) {
  using Char = typename String::value_type;
  split_parts<String> parts;
  size_t slash = path.find_last_of(static_cast<Char>(kSeparator));
  size_t base = slash == String::npos ? 0 : slash + 1;
  parts.folder = path.substr(0, base);
  String last = path.substr(base);
  size_t dot = last.find_last_of(static_cast<Char>('.'));
  if (dot == String::npos) {
    parts.name = last;
  } else {
    parts.name = last.substr(0, dot);
    parts.extension = last.substr(dot);
  }
  return parts;
}

// An input path with its trailing separator removed, unless it is "/" alone.
template <class String>
String trim_trailing_separator(String path) {
  using Char = typename String::value_type;
  if (path.size() > 1 && path.back() == static_cast<Char>(kSeparator)) path.pop_back();
  return path;
}

// The folder of the running executable (/proc/self/exe resolved), with no
// trailing separator; empty when it cannot be read.
std::string executable_folder();

}  // namespace plat
