// What a run leaves behind is whole and the same on any machine: a CSV that
// cannot be written fails the run, an interrupted run leaves no file in
// part, images of one name take effect in the run's order, and a run on
// many workers puts out what a run on one does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpu.h"
#include "platform/output_files.h"
#include "search/program.h"
#include "tests/support/jpeg_support.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/search_fixture.h"
#include "tests/support/test_support.h"
#include "tests/search/worker_fixtures.h"

namespace {

using test_support::program_output;
using test_support::program_setup;
using test_support::names_in;
using test_support::run_search_program;
using worker_fixtures::files_of;
using worker_fixtures::hello_pages;
using worker_fixtures::kFont;

// A page with "Hello" over a JPEG cut in half, of which libjpeg complains.
std::string cut_jpeg_page() {
  // Busy enough that half the file is well into the coded data.
  std::string pixels;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) pixels += char(x * 7), pixels += char(y * 5), pixels += char(x * y);
  const std::string jpeg = jpeg_support::make_jpeg(pixels, 256, 256, jpeg_support::jpeg_options{});
  const std::string cut = jpeg.substr(0, jpeg.size() / 2);
  pdf_test::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources << /Font << /F1 "
              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /XObject << /Im1 5 0 R >> >> >>");
  b.stream(4, "", "q 200 0 0 200 50 50 cm /Im1 Do Q BT /F1 24 Tf 60 20 Td (Hello) Tj ET");
  b.stream(5, "/Type /XObject /Subtype /Image /Width 256 /Height 256 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
              "/Filter /DCTDecode",
           cut);
  b.startxref(b.xref_table("/Root 1 0 R"));
  return b.str();
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A PNG file is whole when it ends with its IEND chunk.
bool whole_png(const std::string& path) { return ends_with(test_support::read_file(path), "IEND\xAE\x42\x60\x82"); }

// The width and height in a PNG's header.
std::pair<uint32_t, uint32_t> png_size(const std::string& path) {
  const std::string png = test_support::read_file(path);
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
  };
  return png.size() < 24 ? std::pair<uint32_t, uint32_t>{0, 0} : std::pair{be32(16), be32(20)};
}

// Every file in the folder is a whole image, none is left under a name of
// its own, and each has its page's rows in the CSV.
void expect_whole_images(const std::string& folder, const std::string& csv) {
  for (const std::string& name : names_in(folder)) {
    EXPECT_NE(name.substr(0, 2), ".~") << "a temporary left behind: " << name;
    if (!ends_with(name, ".png")) continue;
    EXPECT_TRUE(whole_png(folder + "/" + name)) << name;
    // "a-N.png" has the row "N,1,..." (with -H -P -Q -R).
    const std::string page = name.substr(2, name.size() - 6);
    EXPECT_TRUE(csv.rfind(page + ",1,", 0) == 0 || csv.find("\n" + page + ",1,") != std::string::npos)
        << name << " without its rows";
  }
}

program_setup output_to(program_output out, size_t pipe_bytes = 0, unsigned long file_size_limit = 0, int signal = 0) {
  program_setup setup;
  setup.out = out;
  setup.pipe_bytes = pipe_bytes;
  setup.file_size_limit = file_size_limit;
  setup.signal = signal;
  return setup;
}

// Standard output appended to a file that holds `before`, as ">>" does.
program_setup appending_to(const std::string& before, unsigned long file_size_limit) {
  program_setup setup = output_to(program_output::captured, 0, file_size_limit);
  setup.appended_to = before;
  return setup;
}

struct OutputTest : ::testing::Test {
  test_support::scratch_folder dir;
};

// Output that cannot be written fails the run with a message naming the
// CSV and the reason, whatever the CSV's destination and however its writes
// fail; no image is kept whose rows are lost, and a closed pipe ends the run
// by its signal, leaving no image in part. What the CSV's reader gets ends
// at a row's end, even when a quoted name holds a line feed.
TEST_F(OutputTest, OutputThatCannotBeWrittenFailsTheRun) {
  dir.write("docs/a.pdf", hello_pages(3, 300, 20));
  dir.write("docs/junk.pdf", "not a PDF");
  dir.write("many.pdf", hello_pages(40, 400, 40));
  dir.write("big.pdf", hello_pages(1, 1500));
  dir.write("d/x\ny.pdf", hello_pages(1, 100));
  const std::string full = "標準出力にCSVを書き込めません。(No space left on device)\n";
  const std::string too_large = "CSVファイル\"out/h.csv\"に書き込めません。(File too large)\n";
  // An output folder that leaves the images' paths (out/docs_a-1.png) one
  // byte short of the longest a path may be.
  std::string near_limit;
  while (near_limit.size() + std::string("out/docs_a-1.png").size() < 4094) near_limit += "./";
  near_limit += "out";
  const struct {
    const char* what;
    program_setup setup;
    std::vector<std::string> args;
    int exit_code;
    std::string err;
    std::vector<std::string> images;  // left in out
    std::string csv = "";             // what the CSV file keeps, when given
  } cases[] = {
      {"standard output full", output_to(program_output::full), {"-s", "Hello", "docs"}, 1, full, {}},
      {"standard output closed",
       output_to(program_output::closed),
       {"-s", "Hello", "docs"},
       1,
       "標準出力にCSVを書き込めません。(Bad file descriptor)\n",
       {}},
      {"rows lost, image not made",
       output_to(program_output::full),
       {"-H", "-m", "-F", "png", "-O", "out", "Hello", "docs/a.pdf"},
       1,
       full,
       {}},
      {"a CSV file past the file-size limit",
       output_to(program_output::captured, 0, 300),
       {"-H", "-P", "-Q", "-R", "-O", "out", "-o", "h.csv", "Hello", "docs/a.pdf"},
       1,
       too_large,
       {}},
      {"an image past the file-size limit",
       output_to(program_output::captured, 0, 6000),
       {"-H", "-m", "-F", "png", "-O", "out", "-o", "h.csv", "Hello", "big.pdf"},
       1,
       "ファイル\"big.pdf\"のページ1の画像\"out/big-1.png\"を作成できません。\n",
       {"h.csv"}},
      {"a line feed in a name, the file cut back",
       output_to(program_output::captured, 0, 140),
       {"-O", "out", "-o", "h.csv", "Hello", "d/x\ny.pdf"},
       1,
       too_large,
       {},
       "\"パス名\",\"ファイル名\",\"検索文字列\",\"ページ番号\",\"ページ内検索番号\",\"x0\",\"y0\",\"x1\",\"y1\"\r\n"},
      {"standard output sent to a file, cut back",
       output_to(program_output::captured, 0, 140),
       {"Hello", "d/x\ny.pdf"},
       1,
       "標準出力にCSVを書き込めません。(File too large)\n",
       {},
       "\"パス名\",\"ファイル名\",\"検索文字列\",\"ページ番号\",\"ページ内検索番号\",\"x0\",\"y0\",\"x1\",\"y1\"\r\n"},
      {"standard output appended to a file",
       appending_to("rows of an earlier run\r\n", 300),
       {"-H", "-P", "-Q", "-R", "Hello", "docs/a.pdf"},
       1,
       "標準出力にCSVを書き込めません。(File too large)\n",
       {}},
      {"a pipe closed early",
       output_to(program_output::pipe, 20000),
       {"-H", "-P", "-Q", "-R", "-m", "-F", "png", "-O", "out", "Hello", "many.pdf"},
       128 + SIGPIPE,
       "",
       {}},
      {"a full pipe when a signal ends the run",
       output_to(program_output::unread_pipe, 0, 0, SIGTERM),
       {"-H", "Hello", "many.pdf"},
       128 + SIGTERM,
       "",
       {}},
      {"a full non-blocking pipe",
       output_to(program_output::unread_nonblocking_pipe),
       {"-H", "Hello", "many.pdf"},
       1,
       "標準出力にCSVを書き込めません。(Resource temporarily unavailable)\n",
       {}},
      {"images in a folder near the path limit",
       output_to(program_output::captured),
       {"-H", "-m", "-F", "png", "-O", near_limit, "Hello", "docs/a.pdf"},
       0,
       "",
       {"docs_a-1.png", "docs_a-2.png", "docs_a-3.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.mkdir("out");
    auto r = run_search_program(c.args, dir.path(), c.setup);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
    if (c.setup.file_size_limit && c.images.empty()) {
      const bool csv_file = std::find(c.args.begin(), c.args.end(), "-o") != c.args.end();
      const std::string csv = csv_file ? test_support::read_file(dir.path() + "/out/h.csv") : r.out;
      EXPECT_GT(csv.size(), c.setup.appended_to.size());
      EXPECT_EQ(csv.substr(0, c.setup.appended_to.size()), c.setup.appended_to) << "what stood there before";
      if (!c.csv.empty()) {
        EXPECT_EQ(csv, c.csv);
      }
      EXPECT_TRUE(ends_with(csv, "\r\n")) << "whole rows only";
      EXPECT_LE(csv.size(), c.setup.file_size_limit);
    } else if (c.setup.out == program_output::pipe) {
      EXPECT_FALSE(names_in(dir.path() + "/out").empty()) << "some images were made";
      for (const std::string& name : names_in(dir.path() + "/out")) {
        EXPECT_NE(name.substr(0, 2), ".~") << name;
        EXPECT_TRUE(whole_png(dir.path() + "/out/" + name)) << name;
      }
    } else {
      EXPECT_EQ(names_in(dir.path() + "/out"), c.images);
    }
    if (c.setup.out == program_output::unread_pipe || c.setup.out == program_output::unread_nonblocking_pipe) {
      EXPECT_FALSE(r.out.empty());
      EXPECT_TRUE(ends_with(r.out, "\r\n"))
          << "a cut row: " << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 40));
    }
    std::filesystem::remove_all(dir.path() + "/out");
  }
}

// The files whose rows a CSV holds (with -H -P -R: each row begins with the
// quoted file name), in the order met.
std::vector<std::string> files_in_rows(const std::string& csv) {
  std::vector<std::string> files;
  for (size_t at = 0; at < csv.size(); at = csv.find('\n', at) + 1) {
    const std::string file = csv.substr(at + 1, csv.find('"', at + 1) - at - 1);
    if (files.empty() || files.back() != file) files.push_back(file);
    if (csv.find('\n', at) == std::string::npos) break;
  }
  return files;
}

// The CSV file is never opened over a file that the run reads, whatever
// name it is reached by: the run says so and writes the CSV to standard
// output, and every input is searched whole. A CSV file that the walk would
// not search is written where it was named, and one made where the walk
// meets it is not searched.
TEST_F(OutputTest, TheCsvFileIsNeverOneThatTheRunReads) {
  const std::string redirected = "\"は検索対象のファイルです。標準出力に出力します。\n";
  const struct {
    const char* what;
    std::vector<std::string> args;  // after -H -P -R
    std::string csv;                // the CSV file's path
    bool redirected;                // to standard output
    std::vector<std::string> searched;
  } cases[] = {
      {"an input named", {"-o", "many.pdf", "Hello", "many.pdf", "t1.pdf"}, "many.pdf", true, {"many.pdf", "t1.pdf"}},
      {"a hard link to an input", {"-o", "link.csv", "Hello", "t1.pdf"}, "link.csv", true, {"t1.pdf"}},
      {"a link to an input", {"-o", "soft.csv", "Hello", "t1.pdf"}, "soft.csv", true, {"t1.pdf"}},
      {"a file in a folder input", {"-O", "docs", "-o", "a.pdf", "Hello", "docs"}, "docs/a.pdf", true, {"a.pdf"}},
      {"a file in a subfolder, with -s",
       {"-s", "-O", "docs/sub", "-o", "b.pdf", "Hello", "docs"},
       "docs/sub/b.pdf",
       true,
       {"a.pdf", "b.pdf"}},
      {"a hard link to a file in a folder input", {"-o", "c.csv", "Hello", "docs"}, "c.csv", true, {"a.pdf"}},
      {"a file in a subfolder, without -s",
       {"-O", "docs/sub", "-o", "b.pdf", "Hello", "docs"},
       "docs/sub/b.pdf",
       false,
       {"a.pdf"}},
      {"a new file where the walk meets it",
       {"-O", "docs", "-o", "new.pdf", "Hello", "docs"},
       "docs/new.pdf",
       false,
       {"a.pdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::scratch_folder run;
    const std::map<std::string, std::string> files = {
        {"many.pdf", hello_pages(30, 300, 10)},
        {"t1.pdf", hello_pages(2, 300)},
        {"docs/a.pdf", hello_pages(3, 300)},
        {"docs/sub/b.pdf", hello_pages(1, 300)},
    };
    for (const auto& [name, content] : files) run.write(name, content);
    ASSERT_EQ(::link((run.path() + "/t1.pdf").c_str(), (run.path() + "/link.csv").c_str()), 0);
    ASSERT_EQ(::link((run.path() + "/docs/a.pdf").c_str(), (run.path() + "/c.csv").c_str()), 0);
    run.symlink("t1.pdf", "soft.csv");
    std::vector<std::string> args = {"-H", "-P", "-R"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_search_program(args, run.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, c.redirected ? "CSVファイル\"" + c.csv + redirected : "");
    EXPECT_EQ(files_in_rows(c.redirected ? r.out : test_support::read_file(run.path() + "/" + c.csv)), c.searched);
    for (const auto& [name, content] : files) {
      if (c.redirected || name != c.csv) {
        EXPECT_EQ(test_support::read_file(run.path() + "/" + name), content) << name;
      }
    }
  }
}

// Page 1 of a.b/doc.pdf and page 1 of a-b/doc.pdf both make a-b_doc-1.png:
// the later page's image is the one left, as its rows are the later ones,
// however long the earlier one takes; and a later image that fails leaves
// the earlier one in place.
TEST_F(OutputTest, ImagesOfOneNameTakeEffectInTheRunsOrder) {
  const struct {
    int first_side, second_side;
    unsigned long file_size_limit;
    uint32_t left_side;
    int exit_code;
  } cases[] = {
      {1500, 300, 0, 300, 0},     // the earlier image takes longer
      {300, 1500, 6000, 300, 1},  // the later one fails, cut short on a full disk
  };
  for (const auto& c : cases) {
    dir.write("a.b/doc.pdf", hello_pages(1, c.first_side));
    dir.write("a-b/doc.pdf", hello_pages(1, c.second_side));
    dir.mkdir("out");
    program_setup setup;
    setup.file_size_limit = c.file_size_limit;
    auto r = run_search_program({"-H", "-m", "-F", "png", "-O", "out", "Hello", "a.b/doc.pdf", "a-b/doc.pdf"},
                                dir.path(), setup);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(names_in(dir.path() + "/out"), std::vector<std::string>{"a-b_doc-1.png"});
    EXPECT_EQ(png_size(dir.path() + "/out/a-b_doc-1.png"), std::pair(c.left_side, c.left_side));
    std::filesystem::remove_all(dir.path() + "/out");
  }
}

// A run ended by a signal while it writes images leaves only whole ones,
// each with its rows, and a CSV of whole rows; it ends by that signal,
// whichever of those that end a process it is.
TEST_F(OutputTest, ARunEndedByASignalLeavesNothingInPart) {
  dir.write("a.pdf", hello_pages(60, 1200, 30));
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGIO,
                  SIGPWR, SIGRTMIN + 1}) {
    SCOPED_TRACE(strsignal(sig));
    dir.mkdir("out");
    program_setup setup;
    setup.signal = sig;
    setup.signal_when = "out/a-2.png";
    auto r = run_search_program({"-H", "-P", "-Q", "-R", "-m", "-F", "png", "-O", "out", "-o", "hits.csv", "Hello",
                                 "a.pdf"},
                                dir.path(), setup);
    EXPECT_EQ(r.exit_code, 128 + sig) << "the run ended before the signal";
    const std::string csv = test_support::read_file(dir.path() + "/out/hits.csv");
    EXPECT_TRUE(csv.empty() || ends_with(csv, "\r\n")) << "a cut row";
    expect_whole_images(dir.path() + "/out", csv);
    EXPECT_LT(names_in(dir.path() + "/out").size(), 61u) << "the run went to its end";
    std::filesystem::remove_all(dir.path() + "/out");
  }
}

// An output folder moved while the run writes into it keeps every file that
// the run makes, in its new place, and no temporary: the run ends as it
// would have, by its signal when one ends it.
TEST_F(OutputTest, AnOutputFolderMovedDuringTheRunKeepsItsFiles) {
  constexpr int kPages = 40;
  dir.write("a.pdf", hello_pages(kPages, 1200, 30));
  std::vector<std::string> all = {"h.csv"};
  for (int page = 1; page <= kPages; ++page) all.push_back("a-" + std::to_string(page) + ".png");
  std::sort(all.begin(), all.end());
  for (int sig : {0, SIGTERM}) {
    SCOPED_TRACE(sig);
    dir.mkdir("D");
    program_setup setup;
    setup.signal = sig;
    setup.signal_when = "D/a-2.png";
    setup.move_from = "D";
    setup.move_to = "E";
    auto r = run_search_program({"-H", "-P", "-Q", "-R", "-m", "-F", "png", "-O", "D", "-o", "h.csv", "Hello",
                                 "a.pdf"},
                                dir.path(), setup);
    EXPECT_EQ(r.exit_code, sig ? 128 + sig : 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names_in(dir.path() + "/D"), std::vector<std::string>{}) << "nothing made where it stood";
    const std::string csv = test_support::read_file(dir.path() + "/E/h.csv");
    EXPECT_TRUE(ends_with(csv, "\r\n")) << "a cut row";
    expect_whole_images(dir.path() + "/E", csv);
    if (!sig) {
      EXPECT_EQ(names_in(dir.path() + "/E"), all);
    }
    std::filesystem::remove_all(dir.path() + "/E");
  }
}

// The run in a child process with the given number of processors, its
// standard output and error both into one file, as on one terminal; the
// child's closes of image files go through `close` when given.
std::string run_on(int processors, const std::vector<std::string>& args, const std::string& cwd, int* exit_code,
                   plat::close_provider close = nullptr) {
  worker_fixtures::run_limits setup;
  setup.processors = processors;
  setup.one_stream = true;
  setup.close = close;
  const worker_fixtures::run_result r = worker_fixtures::run_search_in_child(args, cwd, setup);
  *exit_code = r.exit_code;
  return r.out;
}

// Standard output and error read the same, byte for byte, on eight workers
// and on one: what libjpeg says of a cut image comes once, in its place
// after the page's rows and before what the run says of later files.
TEST_F(OutputTest, ManyWorkersPutOutWhatOneDoes) {
  dir.write("a/1.pdf", hello_pages(3, 700, 2));
  dir.write("a/2.pdf", cut_jpeg_page());
  dir.write("a/3.pdf", "not a PDF");
  dir.write("a/4.pdf", hello_pages(2, 300, 1));
  const std::vector<std::string> args = {"-v", "-m", "-F", "png", "-O", "out", "Hello",
                                         "a/1.pdf", "a/2.pdf", "a/3.pdf", "a/4.pdf"};
  dir.mkdir("out");
  int one_code = -1, many_code = -1;
  const std::string one = run_on(1, args, dir.path(), &one_code);
  const std::string many = run_on(8, args, dir.path(), &many_code);
  EXPECT_EQ(one_code, 0);
  EXPECT_EQ(many_code, 0);
  EXPECT_EQ(many, one);
  const std::string said = "Corrupt JPEG data: premature end of data segment\n";
  const size_t at = one.find(said);
  ASSERT_NE(at, std::string::npos) << one;
  EXPECT_EQ(one.find(said, at + 1), std::string::npos) << "said once";
  EXPECT_LT(one.find("\"2.pdf\",\"Hello\",1,1,"), at) << "after the page's rows";
  EXPECT_GT(one.find("解析できません\n"), at) << "before what is said of the next file";
}

// An image whose file reports an error as it is closed (as a network file
// system or a quota reports a write it had deferred) is not made: the run
// says so and keeps no file of it, whatever the format.
TEST_F(OutputTest, AnImageWhoseCloseFailsIsNotKept) {
  dir.write("a.pdf", hello_pages(2, 300));
  for (const char* format : {"png", "tiff", "jpeg"}) {
    SCOPED_TRACE(format);
    dir.mkdir("out");
    const std::string ext = format == std::string("jpeg") ? "jpg" : format;
    int code = -1;
    const std::vector<std::string> args = {"-H", "-P", "-Q", "-R", "-m", "-F", format, "-O", "out", "Hello", "a.pdf"};
    const std::string said = run_on(4, args, dir.path(), &code, [](int fd) {
      ::close(fd);
      errno = EIO;
      return -1;
    });
    EXPECT_EQ(code, 1);
    auto failure = [&](const char* page) {
      return "ファイル\"a.pdf\"のページ" + std::string(page) + "の画像\"out/a-" + page + "." + ext +
             "\"を作成できません。\n";
    };
    const std::string row = ",1,10,271.384,37.336,282.484\r\n";
    EXPECT_EQ(said, "1" + row + failure("1") + "2" + row + failure("2"));
    EXPECT_EQ(names_in(dir.path() + "/out"), std::vector<std::string>{});
    std::filesystem::remove_all(dir.path() + "/out");
  }
}

// A document of `pages` pages each showing "Hello" and its page number, but
// for the `broken` ones (0-based), each a page that is its own parent, which
// cannot be searched.
std::string hello_with_broken_pages(int pages, const std::set<int>& broken) {
  pdf_test::PdfBuilder b;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += broken.count(i) ? "4 0 R " : std::to_string(10 + 2 * i) + " 0 R ";
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.object(4, "<< /Type /Page /Parent 4 0 R >>");
  for (int i = 0; i < pages; ++i) {
    if (broken.count(i)) continue;
    b.object(10 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " + std::to_string(11 + 2 * i) +
                             " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
    b.stream(11 + 2 * i, "", "BT /F1 12 Tf 10 20 Td (Hello " + std::to_string(i) + ") Tj ET");
  }
  b.startxref(b.xref_table("/Root 1 0 R"));
  return b.str();
}

// A file that claims the standard security handler with keys no password
// opens.
std::string locked_pdf() {
  pdf_test::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(3, "<< /Filter /Standard /V 1 /R 2 /O (" + std::string(32, 'x') + ") /U (" + std::string(32, 'x') +
                  ") /P -4 >>");
  b.startxref(b.xref_table("/Root 1 0 R /Encrypt 3 0 R /ID [(0123456789abcdef) (0123456789abcdef)]"));
  return b.str();
}

// However the work is shared out, the run puts out what a run on one
// processor does, byte for byte: rows, messages in their places, progress,
// the exit code and every image; a long document whose pages fail here and
// there, and ten in a row, is searched by several workers at once.
TEST_F(OutputTest, ManyWorkersPutOutWhatOneDoesOfEveryKindOfFile) {
  std::set<int> broken = {70, 71, 72};
  for (int i = 120; i < 132; ++i) broken.insert(i);
  dir.write("docs/long.pdf", hello_with_broken_pages(160, broken));
  dir.write("docs/short.pdf", hello_pages(3, 300, 2));
  dir.write("docs/junk.pdf", "not a PDF");
  dir.write("docs/locked.pdf", locked_pdf());
  dir.write("docs/sub/deep.pdf", hello_pages(2, 200));
  dir.write("docs/sub/cut.pdf", cut_jpeg_page());
  const std::vector<std::string> inputs = {"Hello", "docs", "missing.pdf", "d*.pdf", "docs/short.pdf"};
  const std::vector<std::vector<std::string>> cases = {
      {"-s", "-v"},
      {"-H", "-P"},
      {"-s", "-m", "-F", "png", "-O", "out", "-o", "h.csv"},
      {"-s", "-v", "-m", "-F", "jpeg", "-O", "out", "-Q"},
      {"-s", "-H", "-P", "-Q", "-R", "-m", "-F", "tiff", "-O", "out"},
  };
  for (const auto& options : cases) {
    std::vector<std::string> args = options;
    args.insert(args.end(), inputs.begin(), inputs.end());
    SCOPED_TRACE(args[0] + " " + args[1]);
    int one_code = -1, many_code = -1;
    dir.mkdir("out");
    const std::string one = run_on(1, args, dir.path(), &one_code);
    const auto one_files = files_of(dir.path() + "/out");
    std::filesystem::remove_all(dir.path() + "/out");
    dir.mkdir("out");
    const std::string many = run_on(8, args, dir.path(), &many_code);
    const auto many_files = files_of(dir.path() + "/out");
    std::filesystem::remove_all(dir.path() + "/out");
    EXPECT_EQ(one_code, 1) << "pages failed";
    EXPECT_EQ(many_code, one_code);
    EXPECT_TRUE(many == one) << "the outputs differ first at byte "
                             << std::mismatch(one.begin(), one.end(), many.begin(), many.end()).first - one.begin();
    EXPECT_TRUE(many_files == one_files) << many_files.size() << " files against " << one_files.size();
    for (const char* said : {"のページ71を検索できません。", "のページ130を検索できません。", "の残りのページを省略します。",
                             "解析できません\n", "ファイル復号できません\n", "ファイル\"missing.pdf\"を検索できません。",
                             "このファイル名\"d*.pdf\"は使えません。"})
      EXPECT_NE(one.find(said), std::string::npos) << said;
    EXPECT_EQ(one.find("のページ133を検索できません。"), std::string::npos) << "the rest was skipped";
  }
}

// What the walk says of an input comes after the rows of the files before
// it, however far the workers are ahead of the walk: a folder of many files
// keeps the walk waiting for what is out.
TEST_F(OutputTest, TheWalksMessagesComeBetweenTheFilesRows) {
  const std::string page = hello_pages(1, 100);
  for (int i = 0; i < 150; ++i) dir.write("many/" + std::to_string(i) + ".pdf", page);
  const std::vector<std::string> args = {"-H", "Hello", "many", "missing.pdf", "many/7.pdf", "a*.pdf"};
  int one_code = -1, many_code = -1;
  const std::string one = run_on(1, args, dir.path(), &one_code);
  const std::string many = run_on(8, args, dir.path(), &many_code);
  EXPECT_EQ(many_code, one_code);
  EXPECT_EQ(many, one);
  EXPECT_NE(one.find(",1,1,10,71.384,37.336,82.484\r\nファイル\"missing.pdf\"を検索できません。\"many/\",\"7.pdf\""),
            std::string::npos);
}

// The processes of the program whose working folder is `folder`, but for
// the one given.
std::vector<pid_t> programs_in(const std::string& folder, pid_t but = 0) {
  std::vector<pid_t> found;
  const std::string canonical = std::filesystem::canonical(folder).string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", ec);
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (ec || cwd.string() != canonical || exe.filename() != "Zodara.rov") continue;
    const pid_t pid = pid_t(std::stoi(name));
    if (pid != but) found.push_back(pid);
  }
  return found;
}

// Whether no process of the program is left in the folder within half a
// minute (a loaded machine may take seconds to run them to their end).
bool none_left_in(const std::string& folder) {
  for (int i = 0; i < 3000; ++i) {
    if (programs_in(folder).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A main process ended by SIGKILL cannot end its workers: they notice and
// end by themselves, removing the images they were writing. Held to one
// processor the run has no workers, and may leave the one image it was
// writing itself, as the README says of SIGKILL. A run that ended before
// the signal (its images drawn ahead, all but named, on a loaded machine)
// tells nothing: it is run again on a longer document.
TEST_F(OutputTest, WorkersEndWhenTheMainProcessIsKilled) {
  int processors = 0;
  for (uint64_t mask : plat::affinity_masks()) processors += __builtin_popcountll(mask);
  bool killed = false;
  for (int pages = 60; pages <= 480 && !killed; pages *= 2) {
    dir.write("a.pdf", hello_pages(pages, 1200, 30));
    dir.mkdir("out");
    program_setup setup;
    setup.signal = SIGKILL;
    setup.signal_when = "out/a-2.png";
    auto r = run_search_program({"-H", "-m", "-F", "png", "-O", "out", "Hello", "a.pdf"}, dir.path(), setup);
    EXPECT_TRUE(none_left_in(dir.path())) << "a worker outlived the run";
    killed = r.exit_code == 128 + SIGKILL;
    if (killed) {
      std::vector<std::string> left;
      for (const std::string& name : names_in(dir.path() + "/out"))
        if (name.substr(0, 2) == ".~") left.push_back(name);
      std::string names;
      for (const std::string& name : left) names += " " + name;
      EXPECT_LE(left.size(), processors > 1 ? 0u : 1u) << "temporaries left behind:" << names;
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    std::filesystem::remove_all(dir.path() + "/out");
  }
  EXPECT_TRUE(killed) << "every run ended before the signal";
}

// A worker that dies ends the run where one run would have ended, or, when
// its pages could still come out as one run gives them, they are searched
// again: either way the CSV and the images are those of one run, or the
// whole rows and images up to where it ended, and no worker is left.
TEST_F(OutputTest, AWorkerThatDiesEndsTheRunOrItsPagesAreSearchedAgain) {
  dir.write("a.pdf", hello_pages(80, 600, 10));
  const std::vector<std::string> args = {"-H", "-P", "-Q", "-R", "-m", "-F", "png", "-O", "out", "-o", "h.csv",
                                         "Hello", "a.pdf"};
  dir.mkdir("out");
  int code = -1;
  run_on(1, args, dir.path(), &code);
  const auto one = files_of(dir.path() + "/out");
  std::filesystem::remove_all(dir.path() + "/out");
  ASSERT_EQ(code, 0);
  const struct {
    int sig;
    bool all;  // every worker, or only the one started last
  } cases[] = {{SIGKILL, true}, {SIGSEGV, true}, {SIGKILL, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.all ? ", all" : ", the last"));
    dir.mkdir("out");
    std::atomic<int> killed{0};
    std::thread killer([&] {
      // Once the run is under way, the workers it has then are killed.
      const std::string when = dir.path() + "/out/a-3.png";
      for (int i = 0; i < 20000 && !std::filesystem::exists(when); ++i) ::usleep(200);
      const std::vector<pid_t> all = programs_in(dir.path());
      const std::set<pid_t> programs(all.begin(), all.end());
      std::vector<pid_t> workers;
      for (pid_t pid : all) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
          if (line.rfind("PPid:", 0) == 0 && programs.count(pid_t(std::stoi(line.substr(5))))) workers.push_back(pid);
      }
      std::sort(workers.begin(), workers.end());
      if (!c.all && workers.size() > 1) workers.erase(workers.begin(), workers.end() - 1);
      for (pid_t pid : workers) killed += ::kill(pid, c.sig) == 0;
    });
    auto r = run_search_program(args, dir.path(), 30);
    killer.join();
    const auto left = files_of(dir.path() + "/out");
    std::filesystem::remove_all(dir.path() + "/out");
    EXPECT_TRUE(none_left_in(dir.path()));
    if (killed == 0) continue;  // the run ended first
    if (r.exit_code == 0) {
      EXPECT_TRUE(left == one) << "searched again, the run is that of one";
      continue;
    }
    EXPECT_NE(r.exit_code, 0);
    const std::string csv = left.count("h.csv") ? left.at("h.csv") : "";
    EXPECT_EQ(one.at("h.csv").compare(0, csv.size(), csv), 0) << "the rows before it";
    EXPECT_TRUE(csv.empty() || ends_with(csv, "\r\n"));
    for (const auto& [name, bytes] : left) {
      if (name == "h.csv") continue;
      EXPECT_TRUE(one.count(name) && one.at(name) == bytes) << name;
    }
  }
}

}  // namespace
