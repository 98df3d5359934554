// The Type 1 reader against FreeType on every Type 1 program found: each
// program the reader reads must give what FreeType's face of it gives
// (type1_compare.h), and the time of both readings is told.
//
// Usage: type1_bench [-r runs] PATH...
//
// A path is a file or a folder (searched through its subfolders). A file
// whose name ends in .pdf gives the font programs of its font descriptors
// (FontFile, FontFile2, FontFile3), decoded by the engine; any other file is
// a program itself. Only Type 1 programs (beginning "%!") are held against
// FreeType. A line tells each difference; the summary counts the programs,
// those read and those refused (with FreeType's answer), and the time per
// program of the reader and of FreeType opening and closing a face, over
// `runs` rounds (default 3). The exit code is 1 when any program differs.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/assembly.h"
#include "engine/foundation/context.h"
#include "sdk/core/context_tree.h"
#include "sdk/core/sdk.h"
#include "tests/support/type1_compare.h"

namespace {

using bytes = std::vector<unsigned char>;

struct program {
  std::string origin;
  bytes data;
};

void collect_paths(const std::string& path, std::vector<std::string>& out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    out.push_back(path);
    return;
  }
  DIR* dir = opendir(path.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) collect_paths(path + "/" + n, out);
}

bool ends_with_pdf(const std::string& s) {
  if (s.size() < 4) return false;
  std::string tail = s.substr(s.size() - 4);
  for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".pdf";
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-r") == 0) runs = std::max(1, std::atoi(argv[2])), first = 3;
  if (first >= argc) {
    std::fprintf(stderr, "usage: type1_bench [-r runs] PATH...\n");
    return 2;
  }
  static const gf_locks_context locks = {nullptr, qm_lock_callback, qm_unlock_callback};
  gf_context* ctx = gf_new_context(nullptr, &locks);
  if (!ctx) return 2;
  qm_new_context(ctx);
  std::vector<std::string> paths;
  for (int i = first; i < argc; i++) collect_paths(argv[i], paths);
  std::vector<program> programs;
  for (const std::string& p : paths) {
    if (ends_with_pdf(p)) {
      for (auto& [origin, data] : type1_compare::programs_of_pdf(ctx, p)) programs.push_back({origin, std::move(data)});
    } else {
      FILE* f = std::fopen(p.c_str(), "rb");
      if (!f) continue;
      bytes b;
      unsigned char chunk[65536];
      size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
      std::fclose(f);
      programs.push_back({p, std::move(b)});
    }
  }
  programs.erase(std::remove_if(programs.begin(), programs.end(),
                                [](const program& p) { return p.data.size() < 2 || p.data[0] != '%' || p.data[1] != '!'; }),
                 programs.end());

  FT_Library lib;
  if (FT_Init_FreeType(&lib)) return 2;
  int read = 0, refused = 0, refused_face_fails = 0, differ = 0;
  for (const program& p : programs) {
    FT_Face face = nullptr;
    const bool opened = FT_New_Memory_Face(lib, p.data.data(), FT_Long(p.data.size()), 0, &face) == 0;
    gf_type1_info* info = gf_read_type1(ctx, p.data.data(), p.data.size());
    if (!info) {
      refused++;
      if (!opened) refused_face_fails++;
      if (std::getenv("TYPE1_BENCH_REFUSED")) std::printf("refused%s: %s\n", opened ? "" : " (no face)", p.origin.c_str());
    } else {
      read++;
      const std::string d = opened ? type1_compare::differences(face, info) : std::string("FreeType opens no face");
      if (!d.empty()) {
        differ++;
        std::printf("differs: %s: %s\n", p.origin.c_str(), d.c_str());
      }
      gf_drop_type1(ctx, info);
    }
    if (opened) FT_Done_Face(face);
  }

  double reader_s = 1e30, face_s = 1e30;
  size_t total = 0;
  for (const program& p : programs) total += p.data.size();
  for (int r = 0; r < runs; r++) {
    auto t0 = std::chrono::steady_clock::now();
    for (const program& p : programs) gf_drop_type1(ctx, gf_read_type1(ctx, p.data.data(), p.data.size()));
    reader_s = std::min(reader_s, seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    for (const program& p : programs) {
      FT_Face face;
      if (FT_New_Memory_Face(lib, p.data.data(), FT_Long(p.data.size()), 0, &face) == 0) FT_Done_Face(face);
    }
    face_s = std::min(face_s, seconds_since(t0));
  }
  FT_Done_FreeType(lib);
  const double n = programs.empty() ? 1 : double(programs.size());
  std::printf("%zu Type 1 programs (%.1f MB): %d read, %d differ; %d refused (%d that FreeType cannot open either)\n",
              programs.size(), total / 1e6, read, differ, refused, refused_face_fails);
  std::printf("per program, best of %d: reader %.1f us, FreeType face %.1f us\n", runs, reader_s / n * 1e6,
              face_s / n * 1e6);
  qm_drop_context(ctx);
  gf_drop_context(ctx);
  return differ ? 1 : 0;
}
