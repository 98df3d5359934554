/*
 * Runs ImageMagick's convert as a child process to make and decode image files for tests. Input
 * bytes go to a file in a temporary folder, placeholders in the arguments are replaced by real
 * paths, and the output file is read back into a string. Failure is reported as an empty string,
 * whether the program is absent, exits with an error or writes nothing.
 */
#include "tests/support/magick_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/temp_folder.h"

// POSIX leaves this declaration to the program; it hands the parent's environment to the child.
extern char** environ;

namespace magick_support {

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return in ? s.str() : std::string();
}

std::string replaced(std::string arg, const std::string& key, const std::string& value) {
  // The search resumes behind the inserted value, so a value that contains the key cannot cause an
  // endless loop.
  for (size_t at = arg.find(key); at != std::string::npos; at = arg.find(key, at + value.size()))
    arg.replace(at, key.size(), value);
  return arg;
}

bool run(const std::vector<std::string>& args) {
  // The pointers borrow from args, which must stay unchanged until the spawn returns; the list has
  // to end in a null.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Both output streams of the child are discarded, which keeps the test log readable.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int started = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (started != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A child ended by a signal counts as failed, like one with a nonzero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool have_convert() {
  // Probed once per process; later calls reuse the answer.
  static const bool present = run({"convert", "-version"});
  return present;
}

std::string convert(const std::string& input, const std::vector<std::string>& args) {
  if (!have_convert()) return {};
  // The folder must outlive the final read of the output file.
  test_support::temp_folder dir;
  const std::string in = dir.write("in", input);
  const std::string out = dir / "out";
  std::vector<std::string> argv = {"convert"};
  for (const std::string& a : args) argv.push_back(replaced(replaced(a, "{in}", in), "{out}", out));
  if (!run(argv)) return {};
  return slurp(out);
}

std::string from_pixels(const std::string& pixels, int w, int h, int n, const std::vector<std::string>& extra,
                        const std::string& output) {
  // Indexed by channel count, so n must be 1 to 4. Raw pixels have no header, hence size and depth
  // are given before the input.
  static const char* const layouts[] = {"", "gray", "graya", "rgb", "rgba"};
  std::vector<std::string> args = {"-size", std::to_string(w) + "x" + std::to_string(h), "-depth", "8"};
  args.push_back(std::string(layouts[n]) + ":{in}");
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(output);
  return convert(pixels, args);
}

std::vector<std::string> from_pixels(const std::string& pixels, int w, int h, int n,
                                     const std::vector<output>& outputs) {
  static const char* const layouts[] = {"", "gray", "graya", "rgb", "rgba"};
  std::vector<std::string> files(outputs.size());
  if (!have_convert()) return files;
  test_support::temp_folder dir;
  const std::string in = dir.write("in", pixels);
  // Produces all outputs in one process. Each parenthesised group clones the picture, applies its
  // own options, writes a file and deletes the clone, so the next group starts from the original;
  // -respect-parentheses confines settings to their group.
  std::vector<std::string> argv = {"convert", "-size", std::to_string(w) + "x" + std::to_string(h), "-depth", "8",
                                   std::string(layouts[n]) + ":" + in, "-respect-parentheses"};
  for (size_t i = 0; i < outputs.size(); i++) {
    argv.push_back("(");
    argv.push_back("+clone");
    argv.insert(argv.end(), outputs[i].extra.begin(), outputs[i].extra.end());
    argv.push_back("-write");
    argv.push_back(replaced(outputs[i].spec, "{out}", dir / ("out" + std::to_string(i))));
    argv.push_back("+delete");
    argv.push_back(")");
  }
  // convert requires a final output; null: discards it.
  argv.push_back("null:");
  // One failing output makes the whole run fail, and all results stay empty.
  if (!run(argv)) return files;
  for (size_t i = 0; i < outputs.size(); i++) files[i] = slurp(dir / ("out" + std::to_string(i)));
  return files;
}

std::string decoded(const std::string& file, const std::string& layout) {
  return convert(file, {"{in}", "-depth", "8", layout + ":{out}"});
}

}  // namespace magick_support
