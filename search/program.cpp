#include "search/program.h"

#include <cstdio>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "sdk/core/sdk.h"
#include "search/csv.h"
#include "search/inputs.h"
#include "search/messages.h"
#include "search/options.h"

namespace {

// Opens the CSV file; without an output folder it goes into the current
// folder. When it cannot be created the CSV goes to standard output, and the
// user is told.
void open_csv(search_options& o) {
  if (o.csv_name.empty()) return;
  std::string path = o.output_folder.empty() ? o.csv_name : o.output_folder + "/" + o.csv_name;
  std::FILE* f = path.size() < plat::kPathMax ? std::fopen(path.c_str(), "w") : nullptr;
  if (!f) {
    print_message(stderr, "CSVファイル\"%s\"を作成できません。標準出力に出力します。\n", path.c_str());
    return;
  }
  o.csv = f;
}

}  // namespace

int run_search(int argc, char** argv) {
  plat::init_codepage();
  search_options o;
  option_scanner scanner;
  int code = apply_options(scanner, argc, argv, o);
  if (code >= 0) return code;
  if (argc < scanner.option_index + 2) {
    print_message(stdout, "検索文字列、入力を指定してください。\n\n");
    std::fputs(usage_text().c_str(), stdout);
    return 101;
  }
  o.search = argv[scanner.option_index];
  o.opacity = convert_opacity(o.opacity);
  if (qm_api_init() != QM_OK) {
    print_message(stderr, "SDKを開始できません。\n");
    return 1;
  }
  qm_api_set_option(QM_OPTION_UNENCODABLE_CHARACTERS, 2);
  open_csv(o);
  if (o.csv_columns & CSV_HEADER) std::fputs(csv_header(o.csv_columns).c_str(), o.csv);
  int exit_code = 0;
  if (!plat::ansi_to_utf16(o.search, &o.search_utf16)) {
    print_message(stderr, "検索文字列エラー\n");
    exit_code = 1;
  } else {
    for (int i = scanner.option_index + 1; i < argc; ++i) search_input(argv[i], o);
    settle_hit_image(o, true);
    exit_code = o.exit_code;
  }
  if (o.csv != stdout) std::fclose(o.csv);
  std::fflush(stdout);
  qm_api_terminate();
  return exit_code;
}
