#include "search/options.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "platform/codepage.h"
#include "search/texts.h"

namespace {

const char kUsage[] =
    "zediz [options] search_string input1.pdf|folder1 [input2.pdf|folder2 ...]\n"
    "\n"
    "指定されたＰＤＦファイルに含まれる文字列を検索してCSVデータします。\n"
    "検出された場合にそのページを画像し検出文字を矩形で囲みます。\n"
    "\n"
    "\t-h\tヘルプ - このリストを表示\n"
    "\t-p\t暗号化されたPDF文書のパスワード\n"
    "\t-O\t出力フォルダー名\n"
    "\t-s\tサブディレクトリを検索する\n"
    "\t-v\t進捗を表示\t\n"
    "\t[CSVファイル]\n"
    "\t-o\tCSV形式 出力ファイル名\n"
    "\t-H\tCSVにヘッダ行を含めない\n"
    "\t-P\tCSVの要素にフォルダ名を含めない\n"
    "\t-Q\tCSVの要素にファイル名を含めない\n"
    "\t-R\tCSVの要素に検索文字列を含めない\n"
    "\n"
    "\t[画像ファイル]\n"
    "\t-m\t画像ファイルを生成\n"
    "\t-F\t画像形式(PNG, JPEG, TIFF)\n"
    "\t-a\t画像化したPDF文書の透明度(２から１０)\n"
    "\t-w\t画像に表示する矩形の線幅\n"
    "\n"
    "例 1. 指定されたPDFファイルの「平成」文字列を検索\n"
    "   結果のCSVファイルはは「out」フォルダーに「output.csv」名で作成する。\n"
    "   その文字列が含まれていた場合に画像ファイルを「out」フォルダーに生成する。\n"
    "\n"
    "   > Zodara.rov -O out -o output.csv -m 平成 input.pdf\n"
    "\n";

// Letters followed by ':' take an argument.
const char kOptionLetters[] = "C:F:O:a:o:p:w:HPQRhmsv";

const char* find_letter(char letter) {
  if (letter == ':' || letter == 0) return nullptr;
  return std::strchr(kOptionLetters, letter);
}

void print_usage() { std::fputs(usage_text().c_str(), stdout); }

const char* image_extension_for(const char* format) {
  if (!strcasecmp(format, "tiff") || !strcasecmp(format, "tif")) return ".tiff";
  if (!strcasecmp(format, "jpeg") || !strcasecmp(format, "jpg")) return ".jpg";
  if (!strcasecmp(format, "png")) return ".png";
  return nullptr;
}

}  // namespace

std::string usage_text() { return plat::to_ansi(kUsage); }

int parse_option(option_scanner& s, int argc, char** argv) {
  s.option_argument = nullptr;
  if (!*s.pending) {
    if (s.option_index == 0) s.option_index = 1;
    if (s.option_index >= argc) return -1;
    const char* arg = argv[s.option_index];
    if (arg[0] != '-' || arg[1] == 0) return -1;
    if (std::strcmp(arg, "--") == 0) {
      s.option_index++;
      return -1;
    }
    s.option_index++;
    s.pending = arg + 1;
  }
  char letter = *s.pending++;
  const char* spec = find_letter(letter);
  if (!spec) {
    std::fprintf(stderr, "%s: unknown option -%c\n", argv[0], letter);
    return '?';
  }
  if (spec[1] != ':') return letter;
  if (*s.pending) {
    s.option_argument = s.pending;
    s.pending = "";
  } else if (s.option_index < argc) {
    s.option_argument = argv[s.option_index++];
  } else {
    std::fprintf(stderr, "%s: option requires argument -%c\n", argv[0], letter);
    return ':';
  }
  return letter;
}

int apply_options(option_scanner& scanner, int argc, char** argv, search_options& o) {
  for (;;) {
    int c = parse_option(scanner, argc, argv);
    if (c == -1) return -1;
    const char* arg = scanner.option_argument;
    switch (c) {
      case 'h':
        print_usage();
        return 0;
      case 'p': o.password = arg; break;
      case 'O': o.output_folder = arg; break;
      case 'o': o.csv_name = arg; break;
      case 's': o.subfolders = true; break;
      case 'v': o.progress |= 1; break;
      case 'H': o.csv_columns &= ~CSV_HEADER; break;
      case 'P': o.csv_columns &= ~CSV_FOLDER; break;
      case 'Q': o.csv_columns &= ~CSV_FILE; break;
      case 'R': o.csv_columns &= ~CSV_SEARCH; break;
      case 'm': o.image = 1; break;
      case 'F': {
        const char* ext = image_extension_for(arg);
        if (!ext) {
          std::fputs(texts::unknown_format(arg).c_str(), stdout);
          print_usage();
          return 99;
        }
        o.image_extension = ext;
        break;
      }
      case 'a': o.opacity = static_cast<float>(std::atoi(arg)); break;
      case 'w': {
        int w = std::atoi(arg);
        // Tested as unsigned, so a negative width gives 255 as well.
        if (w == 0) w = 1;
        if (static_cast<unsigned>(w) > 255) w = 255;
        o.frame_width = w;
        break;
      }
      case 'C': o.frame_color = static_cast<int>(std::strtol(arg, nullptr, 16)); break;
      default:
        print_usage();
        return 100;
    }
  }
}

float convert_opacity(float value) {
  if (value < 2) return 0.2f;
  if (value >= 10) return 1.0f;
  return value / 10;
}
