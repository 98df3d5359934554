/*
 * Translates stat results into Windows-style attribute bits, for one path or for a folder's
 * entries in turn. Both routes share attributes_of and id_of and differ in how they treat links:
 * look_up describes the target, next the link itself. A dir_reader owns one DIR stream, which open
 * replaces and the destructor closes; next gives false until open has succeeded.
 */
#include "platform/dirwalk.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace plat {

namespace {

uint32_t attributes_of(const struct stat& st, const std::string& name) {
  uint32_t a = 0;
  if (S_ISDIR(st.st_mode)) {
    a |= kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    a |= kAttrArchive;
  } else if (S_ISLNK(st.st_mode)) {
    a |= kAttrReparsePoint;
  } else {
    a |= kAttrSystem;
  }
  if (!S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
  // A regular file ".profile" with mode 0444 gives 0x20 | 0x01 | 0x02 = 0x23.
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= kAttrHidden;
  return a;
}

// Trailing slashes go first, so "a/.b/" gives ".b"; "/" itself is kept by the size check and gives
// an empty name.
std::string last_component(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

file_id id_of(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

}  // namespace

bool file_attributes(const std::string& path, uint32_t* attributes) {
  path_facts facts;
  if (!look_up(path, &facts)) return false;
  *attributes = facts.attributes;
  return true;
}

bool look_up(const std::string& path, path_facts* facts) {
  struct stat st, own;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  facts->attributes = attributes_of(st, last_component(path));
  facts->id = id_of(st);
  facts->names = uint64_t(st.st_nlink);
  // If this second lookup fails although stat succeeded, the path is reported as a link.
  facts->link = ::lstat(path.c_str(), &own) != 0 || S_ISLNK(own.st_mode);
  return true;
}

dir_reader::~dir_reader() {
  if (dir_) ::closedir(dir_);
}

bool dir_reader::open(const std::string& folder) {
  if (dir_) ::closedir(dir_);
  dir_ = ::opendir(folder.empty() ? "." : folder.c_str());
  return dir_ != nullptr;
}

bool dir_reader::next(dir_entry* entry) {
  if (!dir_) return false;
  for (;;) {
    struct dirent* d = ::readdir(dir_);
    if (!d) return false;
    entry->name = d->d_name;
    struct stat st;
    // A link is reported as itself and never followed. An entry that
    // vanished since readdir is skipped. Looked up in the folder open here,
    // by its name alone: no path to build, one component to resolve.
    if (::fstatat(::dirfd(dir_), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entry->attributes = attributes_of(st, entry->name);
    entry->id = id_of(st);
    entry->size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
    return true;
  }
}

}  // namespace plat
