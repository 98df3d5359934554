// Looking files up and enumerating folders, with Windows' attribute bits.
//
// Attributes: directory 0x10; regular file 0x20 (archive); read-only 0x01
// when a file's owner write bit is clear (not for folders: a folder one may
// not write into, such as an installed or shared tree, is still searched, as
// a Windows folder whose files cannot be changed carries no read-only
// attribute either); hidden 0x02 when the name starts with
// "."; devices, sockets and pipes 0x04 (system). A symbolic link met while a
// folder is enumerated is 0x400 (like a reparse point), whatever it points
// to, so walks never follow links and cannot loop. A path looked up on its own
// is followed through links (its target's attributes).
//
// Entries come in the order readdir delivers them; nothing is sorted.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <string>

namespace plat {

enum : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrReparsePoint = 0x400,
};

// Which file a path or an entry is, whatever name it is reached by: hard
// links share one. Compared by device and inode, never by path text.
struct file_id {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const file_id&) const = default;
};

// The attributes of a path (through links); false when it does not exist or
// cannot be looked up.
bool file_attributes(const std::string& path, uint32_t* attributes);

// What a path names, looked up through links.
struct path_facts {
  uint32_t attributes = 0;  // as file_attributes gives them
  file_id id;
  uint64_t names = 0;  // the file's hard links
  bool link = false;   // the path's last component is a link
};
bool look_up(const std::string& path, path_facts* facts);

struct dir_entry {
  std::string name;  // bytes as the file system holds them
  uint32_t attributes;
  file_id id;  // of the entry itself: a link is not followed
  uint64_t size = 0;  // bytes, of a regular file
};

// One enumeration of a folder; the entries "." and ".." are delivered too,
// which callers skip.
class dir_reader {
 public:
  dir_reader() = default;
  ~dir_reader();
  dir_reader(const dir_reader&) = delete;
  dir_reader& operator=(const dir_reader&) = delete;

  // False when the folder cannot be enumerated.
  bool open(const std::string& folder);
  // False at the end.
  bool next(dir_entry* entry);

 private:
  DIR* dir_ = nullptr;
};

}  // namespace plat
