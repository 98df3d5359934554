#include "platform/file_map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

// The pages of the mapping that starts at data which the process holds
// resident (its Rss in /proc/self/smaps).
size_t resident_pages(const unsigned char* data) {
  std::FILE* f = std::fopen("/proc/self/smaps", "r");
  if (!f) return size_t(-1);
  char line[512];
  bool inside = false;
  size_t kb = size_t(-1);
  while (std::fgets(line, sizeof line, f)) {
    unsigned long start, end;
    if (std::sscanf(line, "%lx-%lx ", &start, &end) == 2) {
      inside = start == reinterpret_cast<unsigned long>(data);
    } else if (inside && std::sscanf(line, "Rss: %zu kB", &kb) == 1) {
      break;
    }
  }
  std::fclose(f);
  return kb == size_t(-1) ? kb : kb * 1024 / size_t(::sysconf(_SC_PAGESIZE));
}

// Given back, a mapping's pages leave the process and come back from the
// file as they were when read again.
TEST(FileMapTest, ReleasedPagesReadBackTheSame) {
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  const size_t size = 64 * page;
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i++) bytes[i] = char(i * 7 + i / page);
  const test_support::temp_folder tmp;
  const std::string path = tmp / "mapped.bin";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, size, f), size);
  std::fclose(f);

  plat::file_bytes map;
  ASSERT_TRUE(map.open(path, size));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.data()), size), bytes);
  EXPECT_EQ(resident_pages(map.data()), 64u);
  // The process's resident file bytes follow: down by the 64 pages, then up
  // again when they are read (a few pages of slack for the test's own code).
  const size_t held = plat::resident_file_bytes();
  map.release_pages();
  EXPECT_EQ(resident_pages(map.data()), 0u);
  const size_t released = plat::resident_file_bytes();
  EXPECT_GE(held, released + 60 * page);
  EXPECT_LE(held, released + 68 * page);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.data()), size), bytes);
  EXPECT_GE(plat::resident_file_bytes(), released + 60 * page);

  // A range is given back only where it holds whole pages.
  plat::release_pages(map.data() + page / 2, 3 * page);
  EXPECT_EQ(resident_pages(map.data()), 62u);
}

}  // namespace
