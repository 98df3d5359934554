#include "search/inputs.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/foundation/context.h"
#include "engine/foundation/sdk_context.h"
#include "platform/codepage.h"
#include "platform/dirwalk.h"
#include "platform/output_files.h"
#include "platform/paths.h"
#include "platform/process_ahead.h"
#include "sdk/core/sdk.h"
#include "search/csv.h"
#include "search/messages.h"
#include "search/rules.h"
#include "search/texts.h"

namespace {

constexpr uint32_t kSearchable = plat::kAttrDirectory | plat::kAttrArchive;

bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

// The path in the user's character set when it can be had and fits a path.
bool to_ansi_path(const std::u16string& path, std::string* out) {
  return path.size() < plat::kPathMax && plat::utf16_to_ansi(path, out) && out->size() < plat::kPathMax;
}

// A UTF-16 path for a message, whatever it holds.
std::string printable(const std::u16string& path) {
  std::string out;
  if (plat::utf16_to_ansi(path, &out)) return out;
  std::string bytes(reinterpret_cast<const char*>(path.data()), path.size() * 2);
  if (plat::convert("UTF-16LE", "UTF-8", bytes, &out)) return out;
  return "?";
}

template <class String>
String join(const String& folder, const String& name) {
  String out;
  out.reserve(folder.size() + 1 + name.size());
  out += folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

bool ends_with_pdf(const std::u16string& name) {
  if (name.size() < 4) return false;
  static const char16_t kPdf[] = u".pdf";
  for (size_t i = 0; i < 4; ++i) {
    char16_t c = name[name.size() - 4 + i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kPdf[i]) return false;
  }
  return true;
}

bool ends_with_pdf_bytes(const std::string& name) {
  std::u16string wide(name.end() - std::min<size_t>(name.size(), 4), name.end());
  return ends_with_pdf(wide);
}

// What the check of a command-line input makes of it.
enum class input_kind { bad_name, wildcard, not_searchable, folder, file };
struct checked_input {
  input_kind kind = input_kind::bad_name;
  std::u16string name;  // with its trailing separator removed
  std::string ansi;
  plat::path_facts facts;
};

checked_input check_input(const char* argument) {
  checked_input input;
  if (!plat::ansi_to_utf16(argument, &input.name) || input.name.size() >= plat::kPathMax) return input;
  input.name = plat::trim_trailing_separator(input.name);
  plat::utf16_to_ansi(input.name, &input.ansi);
  if (input.name.find_first_of(u"*?") != std::u16string::npos) {
    input.kind = input_kind::wildcard;
  } else if (!plat::look_up(input.ansi, &input.facts) || (input.facts.attributes & ~kSearchable)) {
    input.kind = input_kind::not_searchable;
  } else {
    input.kind = input.facts.attributes & plat::kAttrDirectory ? input_kind::folder : input_kind::file;
  }
  return input;
}

// The folder walk: each file that it searches goes to `file` with its path
// and entry, and the path of each such file whose name the user's
// character set cannot read to `unreadable`; it goes on while `go_on` says
// so.
template <class GoOn, class File, class Unreadable>
void walk_folder(const std::u16string& folder, bool subfolders, const GoOn& go_on, const File& file,
                 const Unreadable& unreadable) {
  std::string ansi_folder;
  if (!to_ansi_path(folder, &ansi_folder)) return;
  plat::dir_reader reader;
  if (!reader.open(ansi_folder)) return;
  plat::dir_entry entry;
  while (go_on() && reader.next(&entry)) {
    if (entry.name == "." || entry.name == "..") continue;
    if (entry.attributes & ~kSearchable) continue;
    bool is_folder = entry.attributes & plat::kAttrDirectory;
    std::u16string name;
    if (!plat::ansi_to_utf16(entry.name, &name)) {
      // A name the user's character set cannot read: said for the files
      // that would have been searched.
      if (!is_folder && ends_with_pdf_bytes(entry.name)) unreadable(join(ansi_folder, entry.name));
      continue;
    }
    std::u16string child = join(folder, name);
    if (child.size() >= plat::kPathMax) continue;
    if (is_folder) {
      if (subfolders) walk_folder(child, subfolders, go_on, file, unreadable);
    } else if ((entry.attributes & plat::kAttrArchive) && ends_with_pdf(name)) {
      file(child, entry);
    }
  }
}

// What the walk found, as it comes from the process that walks ahead: a
// kind, then a file's size, device, inode and path (UTF-16), or the bytes
// of a name the user's character set cannot read; texts after their
// length. The walk's end is said, so that a walk cut short (its process
// killed) is told from a whole one.
enum : char { kFoundFile = 'F', kUnreadableName = 'U', kWalkEnded = 'E' };

template <class T>
void put_field(std::string* out, const T& value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class T>
bool take_field(std::string_view* in, T* value) {
  if (in->size() < sizeof *value) return false;
  std::memcpy(value, in->data(), sizeof *value);
  in->remove_prefix(sizeof *value);
  return true;
}

bool take_text(std::string_view* in, std::string_view* text, size_t unit) {
  uint32_t length = 0;
  if (!take_field(in, &length) || in->size() / unit < length) return false;
  *text = in->substr(0, size_t(length) * unit);
  in->remove_prefix(size_t(length) * unit);
  return true;
}

// In the process ahead: the findings, written in batches that grow, so
// that the first files are searched soon and the rest go in few writes.
class findings_writer {
 public:
  findings_writer(int fd, long ends_after) : fd_(fd), left_(ends_after) {}

  void file(const std::u16string& path, const plat::dir_entry& entry) {
    out_ += kFoundFile;
    put_field(&out_, entry.size);
    put_field(&out_, entry.id.device);
    put_field(&out_, entry.id.inode);
    put_field(&out_, uint32_t(path.size()));
    out_.append(reinterpret_cast<const char*>(path.data()), path.size() * sizeof(char16_t));
    added();
  }
  void unreadable(const std::string& ansi_path) {
    out_ += kUnreadableName;
    put_field(&out_, uint32_t(ansi_path.size()));
    out_ += ansi_path;
    added();
  }
  void end() {
    out_ += kWalkEnded;
    flush();
  }

 private:
  void added() {
    if (left_ >= 0 && --left_ < 0) {
      flush();
      ::_exit(0);
    }
    if (out_.size() >= flush_at_) flush();
  }
  void flush() {
    // Nobody reads any more: the run has ended.
    if (!plat::write_ahead(fd_, out_)) ::_exit(0);
    out_.clear();
    flush_at_ = std::min<size_t>(flush_at_ * 2, 32 * 1024);
  }

  int fd_;
  long left_;
  std::string out_;
  size_t flush_at_ = 512;
};

// The walk of a folder in a process of its own, its findings handed on
// here as they come; a walk cut short goes on here from where it stopped,
// its findings so far not handed on again. A folder cannot be walked ahead
// where no process can be made.
template <class GoOn, class File, class Unreadable>
void walk_folder_ahead(const std::u16string& folder, bool subfolders, long ends_after, const GoOn& go_on,
                       const File& file, const Unreadable& unreadable) {
  plat::process_ahead ahead;
  const bool started = ahead.start([&](int fd) {
    findings_writer out(fd, ends_after);
    walk_folder(
        folder, subfolders, [] { return true; },
        [&](const std::u16string& path, const plat::dir_entry& entry) { out.file(path, entry); },
        [&](const std::string& ansi_path) { out.unreadable(ansi_path); });
    out.end();
  });
  uint64_t taken = 0;
  bool whole = false;
  std::string bytes;
  std::u16string path;  // each file's, in one room
  size_t used = 0;
  while (started && !whole && go_on() && ahead.read(&bytes)) {
    for (;;) {
      std::string_view in(bytes);
      in.remove_prefix(used);
      char kind = 0;
      if (!take_field(&in, &kind)) break;
      if (kind == kWalkEnded) {
        whole = true;
        break;
      }
      std::string_view text;
      if (kind == kFoundFile) {
        plat::dir_entry entry;
        if (!take_field(&in, &entry.size) || !take_field(&in, &entry.id.device) ||
            !take_field(&in, &entry.id.inode) || !take_text(&in, &text, sizeof(char16_t)))
          break;
        path.resize(text.size() / sizeof(char16_t));
        std::memcpy(path.data(), text.data(), text.size());
        used = bytes.size() - in.size();
        ++taken;
        file(path, entry);
      } else {
        if (!take_text(&in, &text, 1)) break;
        used = bytes.size() - in.size();
        ++taken;
        unreadable(std::string(text));
      }
      if (!go_on()) break;
    }
    bytes.erase(0, used);
    used = 0;
  }
  if (started && (whole || !go_on())) return;
  uint64_t skip = taken;
  walk_folder(
      folder, subfolders, go_on,
      [&](const std::u16string& path, const plat::dir_entry& entry) {
        if (skip > 0) {
          --skip;
        } else {
          file(path, entry);
        }
      },
      [&](const std::string& ansi_path) {
        if (skip > 0) {
          --skip;
        } else {
          unreadable(ansi_path);
        }
      });
}

// One page's step inside a try: an engine error is reported and gives false.
bool run_page(const std::string& ansi_path, const std::u16string& path, int page_index, search_run& o,
              page_step step) {
  gf_context* ctx = qm_state.context;
  try {
    gf_try_scope guard(ctx);
    step(ansi_path, path, page_index, o);
    return true;
  } catch (const gf_error& e) {
    tell_library_messages(o);
    tell_text(o, texts::page_not_searched(ansi_path, page_index + 1, plat::to_ansi(e.what())));
    return false;
  }
}

}  // namespace

std::string progress_label(const std::u16string& path) {
  std::u16string tail = path;
  if (tail.size() >= 50) {
    tail = tail.substr(tail.size() - 49);
    if (is_low_surrogate(tail[0])) tail.erase(0, 1);
  }
  std::string label;
  while (!tail.empty()) {
    if (plat::utf16_to_ansi(tail, &label) && label.size() <= 49) return label;
    tail.erase(0, tail.size() > 1 && is_low_surrogate(tail[1]) ? 2 : 1);
  }
  return {};
}

namespace {

// A run on one processor searches each file as it comes.
class searching_each final : public file_visitor {
 public:
  void visit(const std::u16string& path, const found_file&, search_run& o) override { search_file(path, o); }
};

file_visitor& or_search_each(file_visitor* visit) {
  static searching_each each;
  return visit ? *visit : each;
}

}  // namespace

void search_input(const char* argument, search_run& o, file_visitor* visit) {
  const checked_input input = check_input(argument);
  switch (input.kind) {
    case input_kind::bad_name: tell_text(o, texts::bad_input_name(argument)); break;
    case input_kind::wildcard: tell_text(o, texts::wildcard_in_name(input.ansi)); break;
    case input_kind::not_searchable: tell_text(o, texts::input_not_searchable(input.ansi)); break;
    case input_kind::folder: search_folder(input.name, o, visit); break;
    case input_kind::file: or_search_each(visit).visit(input.name, {0, input.facts.id}, o); break;
  }
}

void search_folder(const std::u16string& folder, search_run& o, file_visitor* visit) {
  file_visitor& each = or_search_each(visit);
  const auto go_on = [&] { return !output_failed(o); };
  const auto found = [&](const std::u16string& path, const plat::dir_entry& entry) {
    // The CSV that the run is writing is none of its inputs.
    if (!(o.csv.file && entry.id == o.csv.id)) each.visit(path, {entry.size, entry.id}, o);
  };
  const auto unreadable = [&](const std::string& ansi_path) { tell_text(o, texts::bad_found_name(ansi_path)); };
  long ends_after = -1;
  if (each.walks_ahead(&ends_after))
    walk_folder_ahead(folder, o.options.subfolders, ends_after, go_on, found, unreadable);
  else
    walk_folder(folder, o.options.subfolders, go_on, found, unreadable);
}

bool run_would_read(const std::string& path, const std::vector<const char*>& inputs, const search_options& o) {
  plat::path_facts csv;
  if (!plat::look_up(path, &csv) || !(csv.attributes & plat::kAttrArchive)) return false;
  // A file of one name, not reached through a link, is met by a walk only
  // under that name.
  const bool walk_may_meet = csv.names != 1 || csv.link || ends_with_pdf_bytes(path);
  for (const char* argument : inputs) {
    const checked_input input = check_input(argument);
    if (input.kind == input_kind::file && input.facts.id == csv.id) return true;
    if (input.kind != input_kind::folder || !walk_may_meet) continue;
    bool found = false;
    walk_folder(
        input.name, o.subfolders, [&] { return !found; },
        [&](const std::u16string&, const plat::dir_entry& entry) { found = entry.id == csv.id; },
        [](const std::string&) {});
    if (found) return true;
  }
  return false;
}

int open_for_search(const std::u16string& path, search_run& o, std::string* ansi) {
  if (!to_ansi_path(path, ansi)) {
    tell_text(o, texts::bad_found_name(printable(path)));
    return -1;
  }
  int r = qm_api_open_document(ansi->c_str(), o.options.password.c_str(), o.options.password.c_str());
  tell_library_messages(o);
  if (r != QM_OK) {
    tell_text(o, r == QM_PASSWORD ? texts::not_decrypted() : texts::not_parsed());
    // A file left unread for want of memory is work not done.
    if (r == QM_NO_MEMORY) o.exit_code = 1;
    return -1;
  }
  int count = qm_settings(qm_state.context)->page_count;
  if (count < 0) count = qm_api_count_pages();
  return count < 0 ? 0 : count;
}

void close_after_search(search_run& o) {
  qm_api_close_document();
  tell_library_messages(o);
}

int search_file(const std::u16string& path, search_run& o) {
  std::string ansi;
  const int count = open_for_search(path, o, &ansi);
  if (count < 0) return 2;
  search_pages(ansi, path, count, o, write_page_hits);
  close_after_search(o);
  return 0;
}

bool search_one_page(const std::string& label, const std::string& ansi_path, const std::u16string& path,
                     int page_index, search_run& o, page_step step) {
  if (o.options.progress) tell_text(o, texts::progress(label, page_index));
  return run_page(ansi_path, path, page_index, o, step);
}

void search_pages(const std::string& ansi_path, const std::u16string& path, int count, search_run& o,
                  page_step step, int first, int failing) {
  std::string label = o.options.progress ? progress_label(path) : std::string();
  failing_pages failed(failing);
  for (int i = first; i < count && !output_failed(o); ++i) {
    const bool ok = search_one_page(label, ansi_path, path, i, o, step);
    if (!ok) o.exit_code = 1;
    if (failed.skips_after(i, count, !ok)) {
      tell_text(o, texts::rest_skipped(ansi_path));
      break;
    }
  }
  if (o.options.progress) tell_text(o, "\n");
}

namespace {

// What a search puts out where nothing of it is to go out.
class dropped_output final : public output_recorder {
 public:
  void text(const std::string&) override {}
  void rows(const csv_text&) override {}
};

// An image of a page searched with nothing put out is drawn, as the page
// was, and removed.
class dropped_images final : public plat::commit_taker {
 public:
  bool commit(const std::string& temporary, const std::string&) override {
    plat::remove_handed(temporary);
    plat::release_temporary(temporary);
    return true;
  }
};

}  // namespace

int search_rest_of_file(const std::u16string& path, search_run& o, const search_resumption& r) {
  dropped_output dropped;
  search_run quiet(o.options);
  quiet.csv.fd = -1;
  quiet.recorder = &dropped;
  std::string ansi;
  const int count = open_for_search(path, quiet, &ansi);
  if (count < 0) return 2;
  if (count != r.count) {
    close_after_search(quiet);
    return 2;
  }
  dropped_images drop;
  plat::set_commit_taker(&drop);
  const std::string label = o.options.progress ? progress_label(path) : std::string();
  for (int k = 0; k < r.next && k < count; ++k) {
    search_one_page(label, ansi, path, k, quiet, write_page_hits);
    settle_hit_image(quiet, true);
  }
  plat::set_commit_taker(nullptr);
  if (!r.pages_out) search_pages(ansi, path, count, o, write_page_hits, r.next, r.failing);
  close_after_search(o);
  return 0;
}
