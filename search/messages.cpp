#include "search/messages.h"

#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/foundation/context.h"
#include "platform/codepage.h"
#include "platform/output_files.h"
#include "sdk/core/sdk.h"
#include "sdk/images/canvas.h"
#include "search/texts.h"

namespace {

// Rows gather up to this before they are written, when nothing asks for
// them sooner: a search of many pages makes few writes.
constexpr size_t kRowsBuffer = 16 * 1024;

void put_error_text(search_run& o, const std::string& text);
void hold(pending_hit_image& image, bool csv, csv_text text);

// The CSV's failure, told once; nothing more is written to it. Told in the
// place of the rows whose write failed, the last of which ends at `end`
// among those put out: behind the newest image under way that was begun
// before then, or now when none was.
void fail_rows(search_run& o, int error, uint64_t end) {
  o.csv.failed = true;
  o.csv.pending = {};
  o.exit_code = 1;
  const char* reason = std::strerror(error);
  const std::string text =
      o.csv.path.empty() ? texts::standard_output_not_written(reason) : texts::csv_not_written(o.csv.path, reason);
  for (auto image = o.images.rbegin(); image != o.images.rend(); ++image) {
    if (image->rows < end) {
      hold(*image, false, {text, {}});
      return;
    }
  }
  put_error_text(o, text);
}

// Text for standard error, now: the rows before it go out first, so that
// both read in the run's order when they share a terminal.
void put_error_text(search_run& o, const std::string& text) {
  flush_rows(o);
  if (o.recorder) {
    o.recorder->text(text);
    return;
  }
  std::fputs(text.c_str(), stderr);
}

void queue_rows(search_run& o, const csv_text& rows) {
  if (o.csv.failed) return;
  csv_text& pending = o.csv.pending;
  const size_t at = pending.text.size();
  pending.text += rows.text;
  for (size_t end : rows.ends) pending.ends.push_back(at + end);
  if (pending.text.size() >= kRowsBuffer) flush_rows(o);
}

void put_piece(search_run& o, const output_piece& piece) {
  if (piece.csv)
    queue_rows(o, piece.text);
  else
    put_error_text(o, piece.text.text);
}

// Holds the piece behind the image.
void hold(pending_hit_image& image, bool csv, csv_text text) {
  std::vector<output_piece>& held = image.held;
  if (!csv && !held.empty() && !held.back().csv)
    held.back().text.text += text.text;
  else
    held.push_back({csv, std::move(text)});
}

// Writes the rows: to a file at once, to anything else in pieces of whole
// rows. The bytes written, and false with errno set when not all were.
bool write_rows(const csv_output& csv, size_t* done) {
  const std::string& text = csv.pending.text;
  const std::vector<size_t>& ends = csv.pending.ends;
  if (csv.file) {
    *done = plat::write_all(csv.fd, text.data(), text.size());
    return *done == text.size();
  }
  *done = 0;
  for (size_t row = 0; row < ends.size();) {
    size_t last = row;
    while (last + 1 < ends.size() && ends[last + 1] - *done <= PIPE_BUF) ++last;
    const size_t size = ends[last] - *done;
    const size_t written = plat::write_all(csv.fd, text.data() + *done, size);
    *done += written;
    if (written < size) return false;
    row = last + 1;
  }
  return true;
}

}  // namespace

void tell_text(search_run& o, const std::string& text) {
  if (o.told_elsewhere) {
    o.told_elsewhere->text(text);
    return;
  }
  settle_hit_image(o, false);
  if (!o.images.empty())
    hold(o.images.back(), false, {text, {}});
  else
    put_error_text(o, text);
}

void tell_library_messages(search_run& o) {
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
  ++o.library_messages_told;
  tell_text(o, said);
}

void put_rows(search_run& o, csv_text rows) { take_rows(o, rows); }

void take_rows(search_run& o, csv_text& rows) {
  o.csv.put += rows.text.size();
  if (!o.csv.failed) {
    // Rows for standard output wait behind the images under way, as
    // messages do; a CSV file has no other text to keep its place among.
    if (o.csv.path.empty() && !o.images.empty())
      hold(o.images.back(), true, std::move(rows));
    else
      queue_rows(o, rows);
  }
  rows.text.clear();
  rows.ends.clear();
}

void flush_rows(search_run& o) {
  csv_output& csv = o.csv;
  if (csv.failed || csv.pending.text.empty()) return;
  // Emptied, its room kept for the next rows but where a page's many rows
  // made it large.
  auto empty = [&] {
    if (csv.pending.text.capacity() > 4 * kRowsBuffer) {
      csv.pending = {};
      return;
    }
    csv.pending.text.clear();
    csv.pending.ends.clear();
  };
  if (o.recorder) {
    o.recorder->rows(csv.pending);
    csv.bytes += csv.pending.text.size();
    empty();
    return;
  }
  for (;;) {
    size_t done = 0;
    if (write_rows(csv, &done)) {
      csv.bytes += done;
      empty();
      return;
    }
    const int error = errno;
    // What was written ends at the last row written whole; a file, the CSV
    // file or standard output sent to one, is cut back to it.
    std::vector<size_t>& ends = csv.pending.ends;
    const auto after = std::upper_bound(ends.begin(), ends.end(), done);
    const size_t whole = after == ends.begin() ? 0 : *(after - 1);
    const bool cut = done == whole || (csv.file && plat::take_back_written(csv.fd, done - whole));
    const uint64_t end = csv.bytes + csv.pending.text.size();
    csv.bytes += whole;
    // A disk full of what others wrote ahead: once room is made, the rows
    // not written are written again.
    if (cut && (error == ENOSPC || error == EDQUOT) && o.room && o.room->make_room()) {
      csv.pending.text.erase(0, whole);
      ends.erase(ends.begin(), after);
      for (size_t& e : ends) e -= whole;
      continue;
    }
    fail_rows(o, error, end);
    return;
  }
}

void close_rows(search_run& o) {
  flush_rows(o);
  if (o.csv.path.empty()) return;
  const int fd = o.csv.fd;
  o.csv.fd = -1;
  if (plat::close_output_file(fd) != 0 && !o.csv.failed) fail_rows(o, errno, o.csv.bytes);
}

void expect_hit_image(search_run& o, const std::string& ansi_path, int page_number, const std::string& name) {
  o.images.push_back({ansi_path, page_number, name, o.csv.put, {}});
}

void tell_image_failure(search_run& o, const std::string& ansi_path, int page_number, const std::string& name) {
  tell_text(o, texts::image_not_made(ansi_path, page_number, name));
  o.exit_code = 1;
}

void settle_hit_image(search_run& o, bool wait) {
  while (!o.images.empty()) {
    if (!wait && !qm_hit_image_ended()) return;
    // The page's rows are out before its image takes its name; an image
    // whose rows could not be written is not kept.
    flush_rows(o);
    const bool keep = o.csv.bytes >= o.images.front().rows;
    std::string told;
    const int result = qm_api_finish_hit_image(true, &told, keep);
    const pending_hit_image image = std::move(o.images.front());
    o.images.pop_front();
    // What was said while it was made, then its failure, before what was
    // held behind it.
    if (!told.empty()) put_error_text(o, plat::to_ansi(told));
    if (result != QM_OK) {
      put_error_text(o, texts::image_not_made(image.file, image.page, image.name));
      o.exit_code = 1;
    }
    for (const output_piece& piece : image.held) put_piece(o, piece);
  }
}
