#include "search/program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/codepage.h"
#include "platform/output_files.h"
#include "platform/paths.h"
#include "sdk/core/sdk.h"
#include "search/csv.h"
#include "search/inputs.h"
#include "search/messages.h"
#include "search/run_state.h"
#include "search/texts.h"
#include "search/workers.h"

namespace {

// Opens the CSV file; without an output folder it goes into the current
// folder. When it cannot be created, or is a file that the run would read
// (which opening it would empty), the CSV goes to standard output, and the
// user is told.
void open_csv(search_run& o, const std::vector<const char*>& inputs) {
  if (o.options.csv_name.empty()) return;
  std::string path = o.options.output_folder.empty() ? o.options.csv_name : o.options.output_folder + "/" + o.options.csv_name;
  if (path.size() < plat::kPathMax && run_would_read(path, inputs, o.options)) {
    std::fputs(texts::csv_is_an_input(path).c_str(), stderr);
    return;
  }
  const int fd = path.size() < plat::kPathMax ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                                              : -1;
  if (fd < 0) {
    std::fputs(texts::csv_not_created(path).c_str(), stderr);
    return;
  }
  o.csv.fd = fd;
  o.csv.path = path;
}

// Whether the CSV goes to a regular file, which takes its rows at once, and
// which one: the folder walk does not search it.
void note_destination(csv_output& csv) {
  struct stat st;
  csv.file = ::fstat(csv.fd, &st) == 0 && S_ISREG(st.st_mode);
  if (csv.file) csv.id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

}  // namespace

int run_search(int argc, char** argv, const workers_tuning& tuning) {
  // Before any file is opened: none may take the place of a closed
  // standard output.
  plat::reserve_standard_descriptors();
  // Before anything is written: an interrupted run leaves no image in part,
  // and a write past the file-size limit fails as any other.
  plat::remove_temporaries_on_signals();
  plat::init_codepage();
  search_options given;
  option_scanner scanner;
  int code = apply_options(scanner, argc, argv, given);
  if (code >= 0) return code;
  if (argc < scanner.option_index + 2) {
    std::fputs(texts::no_search_string_or_input().c_str(), stdout);
    std::fputs(usage_text().c_str(), stdout);
    return 101;
  }
  given.search = argv[scanner.option_index];
  given.opacity = convert_opacity(given.opacity);
  search_run o(given);
  if (qm_api_init() != QM_OK) {
    std::fputs(texts::sdk_not_started().c_str(), stderr);
    return 1;
  }
  qm_api_set_option(QM_OPTION_UNENCODABLE_CHARACTERS, 2);
  open_csv(o, std::vector<const char*>(argv + scanner.option_index + 1, argv + argc));
  note_destination(o.csv);
  // The images follow their folder if it is moved while the run goes on;
  // one that cannot be opened now fails each image as it comes.
  if (o.options.image && !o.options.output_folder.empty()) plat::hold_output_folder(o.options.output_folder);
  if (o.options.csv_columns & CSV_HEADER) {
    std::string header = csv_header(o.options.csv_columns);
    const size_t size = header.size();
    put_rows(o, {std::move(header), {size}});
    flush_rows(o);
  }
  if (!plat::ansi_to_utf16(o.options.search, &o.options.search_utf16)) {
    std::fputs(texts::bad_search_string().c_str(), stderr);
    o.exit_code = 1;
  } else {
    const int first = scanner.option_index + 1;
    if (!search_inputs_on_workers(argc, argv, first, o, tuning)) {
      // In its own process, as a run held to one processor draws.
      qm_set_processor_count(1);
      for (int i = first; i < argc && !output_failed(o); ++i) search_input(argv[i], o);
    }
    settle_hit_image(o, true);
  }
  close_rows(o);
  std::fflush(stdout);
  qm_api_terminate();
  return o.exit_code;
}
