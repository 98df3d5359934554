// Starts the real Orvane under a virtual X server, types into it as a user
// would, and checks what it runs and what it remembers. A stand-in search
// program records its arguments; a stand-in terminal records its own and runs
// the rest. Skips when no X server or no input tool is available.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gui/settings.h"
#include "platform/profile.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using args = std::vector<std::string>;
using test_support::temp_folder;

std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
}

// A child process that the test can stop, with an environment of its own.
class process {
 public:
  process(const args& argv, const args& env, const std::string& out = "/dev/null") {
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~process() { stop(); }
  bool started() const { return pid_ > 0; }
  bool alive() {
    if (pid_ <= 0) return false;
    int st;
    if (waitpid(pid_, &st, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }
  // Waits up to `limit`; true when it ended with status 0.
  bool finish(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int st;
      if (pid_ > 0 && waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) && WEXITSTATUS(st) == 0;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int st;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

bool wait_for_file(const std::string& path, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

args read_nul_separated(const std::string& path) {
  std::string text = test_support::read_file(path);
  args out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\0') continue;
    out.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

class OrvaneSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_path_ = on_path("Xvfb");
    xdotool_ = on_path("xdotool");
    if (xvfb_path_.empty()) GTEST_SKIP() << "Xvfb is not installed";
    if (xdotool_.empty()) GTEST_SKIP() << "xdotool is not installed";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Xvfb picks a free display and writes its number to the pipe.
    xvfb_ = std::make_unique<process>(
        args{xvfb_path_, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp"},
        args(environ, environ + count_env()));
    close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    while (xvfb_->started() && poll(&pfd, 1, 10000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) GTEST_SKIP() << "no X server could start";
    display_ = ":" + number;

    bin_ = dir_.make_folder("bin");
    std::filesystem::copy_file(test_support::binary_dir() + "/Orvane", bin_ + "/Orvane");
    // The stand-in search program: waits for "release" when told to, so
    // that the test can see the dialog while it runs.
    dir_.write("bin/Zodara.rov",
               "#!/bin/sh\n"
               ": > \"$SMOKE_DIR/started\"\n"
               "if [ -e \"$SMOKE_DIR/hold\" ]; then\n"
               "  while [ ! -e \"$SMOKE_DIR/release\" ]; do sleep 0.05; done\n"
               "fi\n"
               "for a do printf '%s\\0' \"$a\"; done > \"$SMOKE_DIR/args.tmp\"\n"
               "mv \"$SMOKE_DIR/args.tmp\" \"$SMOKE_DIR/args\"\n",
               true);
    dir_.write("term/xterm",
               "#!/bin/sh\n"
               "for a do printf '%s\\0' \"$a\"; done > \"$SMOKE_DIR/xterm\"\n"
               "while [ $# -gt 0 ] && [ \"$1\" != -e ]; do shift; done\n"
               "shift\n"
               "exec \"$@\"\n",
               true);
    const char* path = std::getenv("PATH");
    env_ = {"DISPLAY=" + display_, "XDG_CONFIG_HOME=" + (dir_ / "cfg"), "HOME=" + dir_.path(),
            "PATH=" + (dir_ / "term") + ":" + (path ? path : "/usr/bin:/bin"), "SMOKE_DIR=" + dir_.path(),
            "NO_AT_BRIDGE=1", "GDK_BACKEND=x11", "LANG=C.UTF-8"};
  }

  static size_t count_env() {
    size_t n = 0;
    while (environ[n]) ++n;
    return n;
  }

  bool xdo(const args& words, const std::string& out = "/dev/null") {
    args argv{xdotool_};
    argv.insert(argv.end(), words.begin(), words.end());
    process p(argv, env_, out);
    return p.started() && p.finish(20s);
  }

  // Starts Orvane and gives its window the keyboard.
  std::unique_ptr<process> start_orvane() {
    auto app = std::make_unique<process>(args{bin_ + "/Orvane"}, env_);
    if (!app->started()) return nullptr;
    const std::string found = dir_ / "window";
    if (!xdo({"search", "--sync", "--name", "^Sievra$"}, found)) return nullptr;
    std::string id = test_support::read_file(found);
    id = id.substr(0, id.find('\n'));
    if (id.empty() || !xdo({"windowfocus", "--sync", id})) return nullptr;
    return app;
  }

  // Presses Escape until the dialog has closed (it ignores keys while disabled).
  bool close_orvane(process& app) {
    for (int i = 0; i < 20 && app.alive(); ++i) {
      xdo({"key", "Escape"});
      if (app.finish(1s)) return true;
    }
    return !app.alive();
  }

  void TearDown() override {}

  temp_folder dir_;
  std::string xvfb_path_, xdotool_, display_, bin_;
  std::unique_ptr<process> xvfb_;
  args env_;
};

TEST_F(OrvaneSmoke, TypedFieldsBecomeTheArgumentsAndSettingsPersist) {
  const std::string docs = dir_.make_folder("docs");
  const std::string out = dir_.make_folder("out dir");
  const std::string ini = dir_ / "cfg/Norvicta/Orvane.ini";
  {
    // What a user picked with the browse buttons in an earlier run.
    plat::profile p(ini);
    p.write_int(orvane::kSettings, "FileOrFolder", 1);
    p.write_int(orvane::kSettings, "LastSubfolder", 1);
    p.write_string(orvane::kSettings, "InputName", docs);
    p.write_string(orvane::kSettings, "OutputFolderName", out);
    p.write_int(orvane::kSettings, "CreateImage", 1);
    p.write_int(orvane::kSettings, "ImageFormat", 1);
    p.write_int(orvane::kSettings, "CloseCommandPrompt", 1);
    p.write_int(orvane::kSettings, "WidthValue", 3);
    p.write_int(orvane::kSettings, "ColorRefValue", 0xFF0000);  // blue
    p.write_int(orvane::kCsvSettings, "Header", 1);
    p.write_int(orvane::kCsvSettings, "FieldFolder", 1);
  }
  const std::string pwned = dir_ / "pwned";
  const std::string typed = "a \"b\" $(touch " + pwned + ");c";

  auto app = start_orvane();
  ASSERT_TRUE(app) << "Orvane did not come up on " << display_;
  // Focus starts on the input kind; three steps reach the search string and
  // three more the CSV name. Enter there presses the default button, Search.
  ASSERT_TRUE(xdo({"key", "--delay", "50", "Tab", "Tab", "Tab"}));
  ASSERT_TRUE(xdo({"type", "--delay", "20", "--", typed}));
  ASSERT_TRUE(xdo({"key", "--delay", "50", "Tab", "Tab", "Tab"}));
  ASSERT_TRUE(xdo({"type", "--delay", "20", "hits"}));
  ASSERT_TRUE(xdo({"key", "Return"}));
  ASSERT_TRUE(wait_for_file(dir_ / "args", 20s)) << "the search program was not run";

  const args expected{"-s", "-m", "-F", "jpeg", "-O", out, "-o", "hits.csv", "-Q", "-R",
                      "-w", "3", "-C", "FF", typed, docs};
  EXPECT_EQ(read_nul_separated(dir_ / "args"), expected);
  args terminal{"-e", bin_ + "/Zodara.rov"};
  terminal.insert(terminal.end(), expected.begin(), expected.end());
  EXPECT_EQ(read_nul_separated(dir_ / "xterm"), terminal);  // closes with the program: no -hold
  EXPECT_FALSE(std::filesystem::exists(pwned));
  ASSERT_TRUE(close_orvane(*app));

  plat::profile saved(ini);
  EXPECT_EQ(saved.get_string(orvane::kCsvSettings, "OutputFile"), "hits.csv");
  EXPECT_EQ(saved.get_string(orvane::kSettings, "InputName"), docs);
  EXPECT_EQ(saved.get_int(orvane::kSettings, "FileOrFolder", 99), 1);
  EXPECT_TRUE(saved.get_binary(orvane::kPlacement, orvane::kMainWindowPos));

  // Second start: the CSV name typed before is back; the dialog stays
  // disabled while the program runs, so Escape does not close it meanwhile.
  std::filesystem::remove(dir_ / "args");
  std::filesystem::remove(dir_ / "started");
  dir_.write("hold", "");
  app = start_orvane();
  ASSERT_TRUE(app);
  ASSERT_TRUE(xdo({"key", "--delay", "50", "Tab", "Tab", "Tab"}));
  ASSERT_TRUE(xdo({"type", "--delay", "20", "--", "-x"}));
  ASSERT_TRUE(xdo({"key", "Return"}));
  ASSERT_TRUE(wait_for_file(dir_ / "started", 20s));
  xdo({"key", "Escape"});
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(app->alive()) << "the dialog closed while the search was running";
  dir_.write("release", "");
  ASSERT_TRUE(wait_for_file(dir_ / "args", 20s));
  args second = read_nul_separated(dir_ / "args");
  ASSERT_GE(second.size(), 3u);
  EXPECT_EQ(args(second.end() - 3, second.end()), (args{"--", "-x", docs}));
  EXPECT_NE(std::find(second.begin(), second.end(), "hits.csv"), second.end());
  EXPECT_TRUE(close_orvane(*app));
}

}  // namespace
