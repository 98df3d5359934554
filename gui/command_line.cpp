/*
 * Turns a set of search inputs into one command in two forms: an argument vector and a one-line
 * cmd.exe text. Local helpers append each option to both, so the two stay in step. The length
 * limit is tested on the one-line form, before argv is filled, so a refused command has an empty
 * argv; refusal_message gives the text for the reason.
 */
#include "gui/command_line.h"

#include <cstdio>

#include "gui/settings.h"

namespace orvane {

namespace {

std::string program_path(const std::string& folder) {
  if (!folder.empty() && folder.back() == '/') return folder + kSearchProgram;
  return folder + "/" + kSearchProgram;
}

bool ends_with_csv(const std::string& name) {
  // Without this check, size() - 4 would wrap for a shorter name and substr would throw.
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  return tail == ".csv";
}

}  // namespace

search_command build_search_command(const search_inputs& in) {
  search_command cmd;
  cmd.csv_name = in.csv_name;
  // Input is tested first, so when both fields are empty the refusal is no_input.
  if (in.input.empty()) {
    cmd.refusal = search_refusal::no_input;
    return cmd;
  }
  if (in.search_string.empty()) {
    cmd.refusal = search_refusal::no_search_string;
    return cmd;
  }
  cmd.close_window = in.close_window;

  std::vector<std::string> opts;
  std::string text;  // the options as the one-line form shows them
  auto flag = [&](const char* o) {
    opts.push_back(o);
    text += std::string(" ") + o;
  };
  auto quoted = [&](const char* o, const std::string& v) {
    opts.push_back(o);
    opts.push_back(v);
    text += std::string(" ") + o + " \"" + v + "\"";
  };
  auto plain = [&](const char* o, const std::string& v) {
    opts.push_back(o);
    opts.push_back(v);
    text += std::string(" ") + o + " " + v;
  };

  if (in.subfolders) flag("-s");
  if (in.create_image_enabled && in.create_image_checked) flag("-m");
  static const char* const formats[] = {"png", "jpeg", "tiff"};
  // The range test also guards the array index; any other value leaves out -F.
  if (in.image_format >= 0 && in.image_format <= 2) plain("-F", formats[in.image_format]);
  if (!in.output_folder.empty()) quoted("-O", in.output_folder);
  // A name shorter than 2 adds no -o. "ab" becomes "ab.csv" and sets csv_name_grew, while "a.CSV"
  // stays as typed.
  if (text_length(cmd.csv_name) >= 2) {
    if (!ends_with_csv(cmd.csv_name)) {
      cmd.csv_name += ".csv";
      cmd.csv_name_grew = true;
    }
    quoted("-o", cmd.csv_name);
  }
  if (!in.header) flag("-H");
  if (!in.field_folder) flag("-P");
  if (!in.field_file) flag("-Q");
  if (!in.field_sstring) flag("-R");
  if (in.progress) flag("-v");
  if (!in.password.empty()) quoted("-p", in.password);
  if (in.opacity < 10) plain("-a", std::to_string(in.opacity));
  if (in.frame_width > 1) plain("-w", std::to_string(in.frame_width));
  // Hex digits carry no leading zeros, so 0x00FF00 is passed as "FF00"; larger values add no -C.
  if (in.frame_colour <= 0xFFFFFF) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", in.frame_colour);
    plain("-C", hex);
  }

  const std::string program = program_path(in.program_folder);
  // /C ends the shell after the run and /K keeps it open. cmd.exe strips the outermost pair of
  // quotes, which leaves the inner pairs around the program, search string and input.
  cmd.line = std::string(in.close_window ? "cmd.exe /C" : "cmd.exe /K") + " \"\"" + program +
             "\" " + text + " \"" + in.search_string + "\" \"" + in.input + "\"\"";
  if (text_length(cmd.line) > kMaxCommandLine) {
    cmd.refusal = search_refusal::too_long;
    return cmd;
  }

  // Each element is one whole argument, so nothing here is quoted, unlike in the line above.
  cmd.argv.push_back(program);
  cmd.argv.insert(cmd.argv.end(), opts.begin(), opts.end());
  // A search string that looks like an option would be read as one; "--"
  // ends the options, so the text typed is always the search string.
  if (in.search_string.size() > 1 && in.search_string[0] == '-') cmd.argv.push_back("--");
  cmd.argv.push_back(in.search_string);
  cmd.argv.push_back(in.input);
  return cmd;
}

std::string refusal_message(search_refusal r) {
  switch (r) {
    case search_refusal::no_input:
      return "PDFファイルまたはPDFファイルが含まれた\nフォルダーを指定してください。";
    case search_refusal::no_search_string:
      return "検索する文字列を入力してください。";
    case search_refusal::too_long:
      return "コマンドラインの文字数が３２００文字を超えたため実行できません。";
    case search_refusal::none:
      break;
  }
  return std::string();
}

std::vector<std::string> help_command(const std::string& program_folder) {
  return {program_path(program_folder), "-h"};
}

}  // namespace orvane
