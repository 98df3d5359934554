#include "search/messages.h"

#include <cstdarg>
#include <cstdio>

#include "platform/codepage.h"
#include "sdk/core/sdk.h"
#include "sdk/images/canvas.h"

void tell_text(search_options& o, const std::string& text) {
  settle_hit_image(o, false);
  if (o.writing.active)
    o.writing.held += text;
  else
    std::fputs(text.c_str(), stderr);
}

void tell(search_options& o, const char* fmt, ...) {
  const std::string ansi = plat::to_ansi(fmt);
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, ansi.c_str(), args);
  std::string text(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, ansi.c_str(), again);
  va_end(again);
  va_end(args);
  tell_text(o, text);
}

void expect_hit_image(search_options& o, const std::string& ansi_path, int page_number, const std::string& name) {
  o.writing = {true, ansi_path, page_number, name, {}};
}

void tell_image_failure(search_options& o, const std::string& ansi_path, int page_number, const std::string& name) {
  tell(o, "ファイル\"%s\"のページ%dの画像\"%s\"を作成できません。\n", ansi_path.c_str(), page_number, name.c_str());
  o.exit_code = 1;
}

void settle_hit_image(search_options& o, bool wait) {
  if (!o.writing.active) return;
  const int result = qm_api_finish_canvas_save(wait);
  if (result == QM_JOB_RUNNING) return;
  const pending_hit_image image = std::move(o.writing);
  o.writing = {};
  if (result != QM_OK) tell_image_failure(o, image.file, image.page, image.name);
  std::fputs(image.held.c_str(), stderr);
}
