#include "platform/codepage.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <mutex>

namespace plat {

namespace {

std::once_flag g_once;
std::string g_charset;

void settle() {
  std::setlocale(LC_CTYPE, "");
  const char* set = nl_langinfo(CODESET);
  std::string name = set ? set : "";
  if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII")
    name = "UTF-8";
  g_charset = name;
}

// UTF-16 without a byte-order mark, in the host order of x86-64.
const char* utf16_name() { return "UTF-16LE"; }

bool convert_bytes(const char* from, const char* to, const char* in, size_t in_size, std::string* out) {
  out->clear();
  if (in_size == 0) return true;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string buffer(in_size * 4 + 16, '\0');
  char* src = const_cast<char*>(in);
  size_t src_left = in_size;
  size_t used = 0;
  bool ok = true;
  while (src_left > 0) {
    char* dst = buffer.data() + used;
    size_t dst_left = buffer.size() - used;
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    used = buffer.size() - dst_left;
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      ok = false;
      break;
    }
    // iconv counts characters it replaced in an implementation-defined way
    // as irreversible; refuse them so no text is silently altered.
    if (r != 0) {
      ok = false;
      break;
    }
  }
  if (ok) {
    // Flush any shift state of stateful encodings.
    char* dst = buffer.data() + used;
    size_t dst_left = buffer.size() - used;
    if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) ok = false;
    used = buffer.size() - dst_left;
  }
  iconv_close(cd);
  if (!ok) return false;
  buffer.resize(used);
  *out = std::move(buffer);
  return true;
}

bool is_utf8(const std::string& name) { return strcasecmp(name.c_str(), "UTF-8") == 0; }

}  // namespace

void init_codepage() { std::call_once(g_once, settle); }

const std::string& ansi_charset() {
  init_codepage();
  return g_charset;
}

bool convert(const char* from, const char* to, std::string_view in, std::string* out) {
  return convert_bytes(from, to, in.data(), in.size(), out);
}

bool ansi_to_utf16(std::string_view in, std::u16string* out) {
  std::string bytes;
  if (!convert_bytes(ansi_charset().c_str(), utf16_name(), in.data(), in.size(), &bytes)) return false;
  out->assign(bytes.size() / 2, u'\0');
  std::memcpy(out->data(), bytes.data(), out->size() * 2);
  return true;
}

bool utf16_to_ansi(std::u16string_view in, std::string* out) {
  return convert_bytes(utf16_name(), ansi_charset().c_str(), reinterpret_cast<const char*>(in.data()),
                       in.size() * 2, out);
}

bool utf8_to_ansi(std::string_view in, std::string* out) {
  if (is_utf8(ansi_charset())) {
    out->assign(in);
    return true;
  }
  return convert_bytes("UTF-8", ansi_charset().c_str(), in.data(), in.size(), out);
}

std::string to_ansi(std::string_view utf8) {
  std::string out;
  if (!utf8_to_ansi(utf8, &out)) out.assign(utf8);
  return out;
}

}  // namespace plat
