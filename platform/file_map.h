// A whole file's bytes, read-only, for as long as the object lives: a
// mapping of the file, so that only the pages read count and nothing is
// copied, or the bytes read into memory where the file cannot be mapped.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// Reads exactly size bytes from the descriptor into dst, over short reads
// and interruptions; false when the file ends or fails first.
bool read_fully(int fd, void* dst, size_t size);

// Lets the system drop the resident pages wholly inside a range of read-only
// bytes mapped from a file (the program's own constant data, a mapped font):
// they count against the process until then, and are read back from the
// file when next touched. Nothing is lost, so it may be done at any time.
void release_pages(const void* data, size_t size);

// The bytes of file mappings (the program's own code and constant data
// among them) resident in the process now, or 0 where the system does not
// tell. Costs no more than reading a short system file.
size_t resident_file_bytes();

class file_bytes {
 public:
  file_bytes() = default;
  file_bytes(const file_bytes&) = delete;
  file_bytes& operator=(const file_bytes&) = delete;
  file_bytes(file_bytes&& other) noexcept { *this = static_cast<file_bytes&&>(other); }
  file_bytes& operator=(file_bytes&& other) noexcept;
  ~file_bytes() { close(); }

  // The file's bytes when it is a regular file of exactly `size` bytes
  // (above 0); false otherwise, and then nothing is held.
  bool open(const std::string& path, size_t size);
  void close();
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }
  // Lets the system drop the resident pages of a mapping (release_pages).
  void release_pages() const;

 private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace plat
