/*
 * Gives tests their paths, whole-file reads, a font configuration and a way to run code in a
 * forked child. The folders come from macros, though the environment can override the corpus root
 * that corpus_path builds on. exit_code_in_child sets its address space limit after the fork, so
 * the test process keeps its own.
 */
#include "tests/support/test_support.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace test_support {

namespace {
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}
}  // namespace

std::string corpus_root() {
  const char* env = std::getenv("ORVANE_CORPUS");
  // A variable set to nothing counts as unset.
  return env && *env ? env : ORVANE_CORPUS_DIR;
}

std::string corpus_path(const std::string& relative) {
  std::string path = corpus_root() + "/" + relative;
  return exists(path) ? path : std::string();
}

std::string source_path(const std::string& relative) {
  return std::string(ORVANE_SOURCE_DIR) + "/" + relative;
}

std::string binary_dir() { return std::string(ORVANE_BINARY_DIR) + "/bin"; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string private_font_cache_config(const std::string& folder) {
  const std::string cache = folder + "/.font-cache", path = folder + "/.fonts.conf";
  ::mkdir(cache.c_str(), 0755);
  // The first cache folder listed is the one written; the system's are
  // still read.
  std::ofstream(path) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                      << "<fontconfig>\n  <cachedir>" << cache << "</cachedir>\n"
                      << "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n</fontconfig>\n";
  return path;
}

int exit_code_in_child(const std::function<int()>& f, size_t headroom) {
  const pid_t pid = ::fork();
  // The child leaves through _exit, so output buffered before the fork is not written twice.
  if (pid == 0) {
    if (headroom) {
      // Free space the heap keeps would serve allocations without new
      // address space: it is taken first, in pieces below the size the
      // heap maps apart.
      static std::vector<void*> taken;
      // Stops once no more than 1 MiB is free, or after 4096 pieces of 64 KiB, 256 MiB in all.
      for (int i = 0; i < 4096 && ::mallinfo2().fordblks > (1 << 20); i++) taken.push_back(std::malloc(64 << 10));
      long pages = 0;
      if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
      }
      // The first field of statm is the whole address space in pages: 5000 pages of 4096 bytes
      // with a headroom of 1048576 give 21528576.
      const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + headroom;
      const struct rlimit as = {limit, limit};
      // Here 255 means f never ran; an f that returns 255 looks the same to the caller.
      if (pages == 0 || ::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(255);
    }
    ::_exit(f() & 0xFF);
  }
  int status = 0;
  // A child ended by a signal, such as abort's, has no exit code and gives -1.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace test_support
