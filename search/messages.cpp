#include "search/messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/foundation/context.h"
#include "platform/codepage.h"
#include "sdk/core/sdk.h"
#include "sdk/images/canvas.h"

namespace {

// Rows gather up to this before they are written, when nothing asks for
// them sooner: a search of many pages makes few writes.
constexpr size_t kRowsBuffer = 16 * 1024;

// The message in the user's character set.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format_args(const char* fmt, va_list args) {
  const std::string ansi = plat::to_ansi(fmt);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, ansi.c_str(), args);
  std::string text(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, ansi.c_str(), again);
  va_end(again);
  return text;
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = format_args(fmt, args);
  va_end(args);
  return text;
}

std::string image_failure(const std::string& ansi_path, int page_number, const std::string& name) {
  return format("ファイル\"%s\"のページ%dの画像\"%s\"を作成できません。\n", ansi_path.c_str(), page_number,
                name.c_str());
}

// Writes the whole text, going on after interruptions and short writes: the
// bytes written, and errno set when fewer than all.
size_t write_all(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0) errno = EIO;
      break;
    }
  }
  return done;
}

void put_error_text(search_options& o, const std::string& text);
void hold(search_options& o, bool csv, const std::string& text);

// The CSV's failure, told once; nothing more is written to it. Told in its
// place: behind the images under way, unless what is held behind one of
// them is being put out now.
void fail_rows(search_options& o, int error) {
  o.csv.failed = true;
  o.csv.pending.clear();
  o.exit_code = 1;
  const char* reason = std::strerror(error);
  const std::string text =
      o.csv.path.empty() ? format("標準出力にCSVを書き込めません。(%s)\n", reason)
                         : format("CSVファイル\"%s\"に書き込めません。(%s)\n", o.csv.path.c_str(), reason);
  if (!o.settling && !o.images.empty())
    hold(o, false, text);
  else
    put_error_text(o, text);
}

// Text for standard error, now: the rows before it go out first, so that
// both read in the run's order when they share a terminal.
void put_error_text(search_options& o, const std::string& text) {
  flush_rows(o);
  std::fputs(text.c_str(), stderr);
}

void queue_rows(search_options& o, const std::string& rows) {
  if (o.csv.failed) return;
  o.csv.pending += rows;
  ++o.csv.queued;
  if (o.csv.pending.size() >= kRowsBuffer) flush_rows(o);
}

void put_piece(search_options& o, const output_piece& piece) {
  if (piece.csv)
    queue_rows(o, piece.text);
  else
    put_error_text(o, piece.text);
}

// Holds the piece behind the newest image under way.
void hold(search_options& o, bool csv, const std::string& text) {
  std::vector<output_piece>& held = o.images.back().held;
  if (!csv && !held.empty() && !held.back().csv)
    held.back().text += text;
  else
    held.push_back({csv, text});
}

}  // namespace

void tell_text(search_options& o, const std::string& text) {
  settle_hit_image(o, false);
  if (!o.images.empty())
    hold(o, false, text);
  else
    put_error_text(o, text);
}

void tell(search_options& o, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = format_args(fmt, args);
  va_end(args);
  tell_text(o, text);
}

void tell_library_messages(search_options& o) {
  gf_context* ctx = qm_state.context;
  if (!ctx) return;
  size_t size = 0, left_out = 0;
  const char* text = gf_library_messages(ctx, &size, &left_out);
  if (size == 0 && left_out == 0) return;
  std::string told(text, size);
  char note[GF_LEFT_OUT_NOTE_SIZE];
  told.append(note, gf_format_left_out(note, left_out));
  const std::string said = plat::to_ansi(told);
  gf_forget_library_messages(ctx, 0);
  tell_text(o, said);
}

void put_rows(search_options& o, const std::string& rows) {
  ++o.csv.pieces;
  if (o.csv.failed) return;
  // Rows for standard output wait behind the images under way, as messages
  // do; a CSV file has no other text to keep its place among.
  if (o.csv.path.empty() && !o.images.empty())
    hold(o, true, rows);
  else
    queue_rows(o, rows);
}

void flush_rows(search_options& o) {
  csv_output& csv = o.csv;
  if (csv.failed || csv.pending.empty()) return;
  const size_t done = write_all(csv.fd, csv.pending.data(), csv.pending.size());
  if (done == csv.pending.size()) {
    csv.bytes += done;
    csv.out = csv.queued;
    csv.pending.clear();
    return;
  }
  const int error = errno;
  // A file of ours keeps whole rows only.
  struct stat st;
  if (!csv.path.empty() && ::fstat(csv.fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const size_t row_end = done > 0 ? csv.pending.rfind('\n', done - 1) : std::string::npos;
    const uint64_t keep = csv.bytes + (row_end == std::string::npos ? 0 : row_end + 1);
    if (::ftruncate(csv.fd, off_t(keep)) != 0) {
      // What could be written stays as it is.
    }
  }
  fail_rows(o, error);
}

void close_rows(search_options& o) {
  flush_rows(o);
  if (o.csv.path.empty()) return;
  const int fd = o.csv.fd;
  o.csv.fd = -1;
  if (::close(fd) != 0 && !o.csv.failed) fail_rows(o, errno);
}

void expect_hit_image(search_options& o, const std::string& ansi_path, int page_number, const std::string& name) {
  o.images.push_back({ansi_path, page_number, name, o.csv.pieces, {}});
}

void tell_image_failure(search_options& o, const std::string& ansi_path, int page_number, const std::string& name) {
  tell_text(o, image_failure(ansi_path, page_number, name));
  o.exit_code = 1;
}

void settle_hit_image(search_options& o, bool wait) {
  while (!o.images.empty()) {
    if (!wait && !qm_hit_image_ended()) return;
    // What is put out from here on stands in its place.
    o.settling = true;
    // The page's rows are out before its image takes its name; an image
    // whose rows could not be written is not kept.
    flush_rows(o);
    const bool keep = o.csv.out >= o.images.front().rows;
    std::string told;
    const int result = qm_api_finish_hit_image(true, &told, keep);
    const pending_hit_image image = std::move(o.images.front());
    o.images.pop_front();
    // What was said while it was made, then its failure, before what was
    // held behind it.
    if (!told.empty()) put_error_text(o, plat::to_ansi(told));
    if (result != QM_OK) {
      put_error_text(o, image_failure(image.file, image.page, image.name));
      o.exit_code = 1;
    }
    for (const output_piece& piece : image.held) put_piece(o, piece);
    o.settling = false;
  }
}
