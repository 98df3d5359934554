/*
 * Holds a whole file's bytes and keeps down the pages resident for them. file_bytes::open maps the
 * file, or falls back to a malloc copy filled by read_fully; mapped_ records which, and so decides
 * how close frees the bytes and whether release_pages acts. Both open and move assignment close
 * what was held first.
 */
#include "platform/file_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace plat {

bool read_fully(int fd, void* dst, size_t size) {
  auto* p = static_cast<unsigned char*>(dst);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done == size;
}

void release_pages(const void* data, size_t size) {
  static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
  // The start is rounded up and the end down, so pages shared with neighbouring bytes stay. With
  // 4096-byte pages, data at 5000 and size 10000 give 8192 to 12288, one page.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

namespace {

// /proc/self/statm, opened once: a read from its start gives the figures
// anew, without the path lookup of each open. A child process after a fork
// opens its own.
struct statm_file {
  pid_t owner = ::getpid();
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
};

}  // namespace

size_t resident_file_bytes() {
  static const statm_file kept;
  // "self" is resolved when the file is opened, so a forked child using the kept descriptor would
  // read its parent's figures.
  const bool own = kept.owner == ::getpid();
  const int fd = own ? kept.fd : ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (!own) ::close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  // The third figure: resident pages shared with a file.
  char* p = text;
  // strtoull skips leading blanks and stops after the digits: "900 500 300" leaves p at " 300".
  for (int field = 0; field < 2; field++) {
    std::strtoull(p, &p, 10);
    if (*p != ' ') return 0;
  }
  const unsigned long long pages = std::strtoull(p, nullptr, 10);
  static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  return size_t(pages) * page;
}

void file_bytes::release_pages() const {
  if (data_ && mapped_) plat::release_pages(data_, size_);
}

file_bytes& file_bytes::operator=(file_bytes&& other) noexcept {
  if (this != &other) {
    close();
    data_ = other.data_;
    size_ = other.size_;
    mapped_ = other.mapped_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.mapped_ = false;
  }
  return *this;
}

bool file_bytes::open(const std::string& path, size_t size) {
  close();
  if (size == 0) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The size must match exactly: touching mapped pages past the file's end raises SIGBUS.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) != size) {
    ::close(fd);
    return false;
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map != MAP_FAILED) {
    data_ = static_cast<unsigned char*>(map);
    mapped_ = true;
  } else if (auto* bytes = static_cast<unsigned char*>(std::malloc(size))) {
    if (read_fully(fd, bytes, size)) data_ = bytes;
    else std::free(bytes);
  }
  ::close(fd);
  if (data_) size_ = size;
  return data_ != nullptr;
}

void file_bytes::close() {
  // munmap needs size_, so the fields are cleared only afterwards.
  if (data_ && mapped_) ::munmap(data_, size_);
  else std::free(data_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

}  // namespace plat
