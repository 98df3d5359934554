/*
 * Keeps an in-memory copy of the settings file, read once on construction; lookups answer from
 * that copy and do not go back to the disk. The typed writers turn their value into text and hand
 * it to store(), which changes the copy, saves it and restores the old copy when saving fails. The
 * typed readers fetch the text through find() and decode it. Comment lines, blank lines and lines
 * before the first section are not kept in the copy, so a save writes the file without them.
 */
#include "platform/profile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// Folds only A-Z, whatever the locale; bytes of 0x80 and above must match exactly.
bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The backslash itself has to be doubled: the text C:\new is stored as C:\\new, and without that
// unescape() would read its \n as a line break.
std::string escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Makes every missing folder of `dir`; existing ones are fine.
void make_folders(const std::string& dir) {
  // Starts at 1 so that a leading slash is not taken for an empty folder name: "/a/b" makes "/a",
  // then "/a/b". Results are ignored, since a folder that could not be made shows up as mkstemp
  // failing in save().
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') mkdir(dir.substr(0, pos).c_str(), 0700);
  }
}

}  // namespace

profile::profile(std::string path) : path_(std::move(path)) { load(); }

std::string profile::default_path(const std::string& company, const std::string& app) {
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.config";
  }
  return base + "/" + company + "/" + app + ".ini";
}

void profile::load() {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::string line;
  // Null until the first section header; entries read before one are skipped. It points into
  // sections_, which may move as it grows, so it is set again after each push_back.
  section_entries* current = nullptr;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      std::string name = t.substr(1, t.size() - 2);
      current = nullptr;
      for (auto& s : sections_)
        if (same_name(s.name, name)) current = &s;
      if (!current) {
        sections_.push_back({name, {}});
        current = &sections_.back();
      }
      continue;
    }
    // Only the name is trimmed, the value keeps its spaces, and the first '=' divides them: " x =
    // a=b" gives the name "x" and the value " a=b".
    size_t eq = line.find('=');
    if (!current || eq == std::string::npos) continue;
    std::string name = trim(line.substr(0, eq));
    std::string value = unescape(line.substr(eq + 1));
    bool replaced = false;
    // A repeated name takes the last value but keeps the place and spelling of the first.
    for (auto& e : current->entries) {
      if (same_name(e.name, name)) {
        e.value = value;
        replaced = true;
      }
    }
    if (!replaced) current->entries.push_back({name, value});
  }
}

bool profile::save() const {
  std::ostringstream out;
  for (const auto& s : sections_) {
    out << '[' << s.name << "]\n";
    for (const auto& e : s.entries) out << e.name << '=' << escape(e.value) << '\n';
    out << '\n';
  }
  const std::string text = out.str();

  size_t slash = path_.rfind('/');
  // A file directly under the root, with its only slash at 0, needs no folder made.
  if (slash != std::string::npos && slash > 0) make_folders(path_.substr(0, slash));
  std::string temp = path_ + ".XXXXXX";
  // mkstemp fills in the X's within temp itself, so temp names the real file for the rename and
  // unlink below.
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text; the next goes on from done. An error other than an
    // interruption leaves done short, which fails the save.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == text.size();
  // close() stands first so that the descriptor is closed even after a short write; an error it
  // reports fails the save too.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path_.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// The pointer leads into sections_ and is good only until the next store(). An empty value gives a
// pointer to an empty string, not null.
const std::string* profile::find(const std::string& section, const std::string& name) const {
  for (const auto& s : sections_) {
    if (!same_name(s.name, section)) continue;
    for (const auto& e : s.entries)
      if (same_name(e.name, name)) return &e.value;
  }
  return nullptr;
}

bool profile::store(const std::string& section, const std::string& name, std::string value) {
  // save() writes sections_ itself, so the change has to be made before it is known to be saved;
  // this copy undoes it on failure.
  auto before = sections_;
  section_entries* target = nullptr;
  for (auto& s : sections_)
    if (same_name(s.name, section)) target = &s;
  if (!target) {
    sections_.push_back({section, {}});
    target = &sections_.back();
  }
  entry* slot = nullptr;
  for (auto& e : target->entries)
    if (same_name(e.name, name)) slot = &e;
  if (slot)
    slot->value = std::move(value);
  else
    target->entries.push_back({name, std::move(value)});
  if (save()) return true;
  sections_ = std::move(before);
  return false;
}

int profile::get_int(const std::string& section, const std::string& name, int fallback) const {
  const std::string* v = find(section, name);
  if (!v || v->empty()) return fallback;
  // strtoll reports overflow only through errno and does not clear it on success, so an older
  // error would otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(v->c_str(), &end, 10);
  if (errno || *end != '\0' || n < INT32_MIN || n > static_cast<long long>(UINT32_MAX)) return fallback;
  // Values above INT32_MAX wrap to the same 32 bits: 4294967295 comes back as -1, which a caller
  // can cast to unsigned.
  return static_cast<int>(static_cast<std::uint32_t>(n));
}

std::string profile::get_string(const std::string& section, const std::string& name,
                                const std::string& fallback) const {
  const std::string* v = find(section, name);
  return v ? *v : fallback;
}

// An empty value gives an empty vector, while a missing one, an odd length or a character that is
// no hex digit gives nullopt.
std::optional<std::vector<std::uint8_t>> profile::get_binary(const std::string& section,
                                                             const std::string& name) const {
  const std::string* v = find(section, name);
  if (!v || v->size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  bytes.reserve(v->size() / 2);
  for (size_t i = 0; i < v->size(); i += 2) {
    int hi = digit((*v)[i]), lo = digit((*v)[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

bool profile::write_int(const std::string& section, const std::string& name, int value) {
  return store(section, name, std::to_string(value));
}

bool profile::write_string(const std::string& section, const std::string& name,
                           const std::string& value) {
  return store(section, name, value);
}

bool profile::write_binary(const std::string& section, const std::string& name,
                           const std::vector<std::uint8_t>& value) {
  static const char hex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(value.size() * 2);
  for (std::uint8_t b : value) {
    // Two digits for each byte, the high half first, as get_binary() expects: 31 becomes "1F".
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  return store(section, name, std::move(text));
}

}  // namespace plat
