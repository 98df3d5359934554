#include "platform/codepage.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <clocale>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/utf.h"

namespace plat {

namespace {

std::once_flag g_once;
std::string g_charset;
bool g_utf8 = false;  // the user's character set is UTF-8

void settle() {
  std::setlocale(LC_CTYPE, "");
  const char* set = nl_langinfo(CODESET);
  std::string name = set ? set : "";
  if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII")
    name = "UTF-8";
  g_charset = name;
  g_utf8 = strcasecmp(name.c_str(), "UTF-8") == 0 || strcasecmp(name.c_str(), "UTF8") == 0;
}

// Conversion descriptors kept for the next conversion between the same two
// sets: opening one costs more than converting a file name. A thread takes
// one out while it converts, so each is used by one thread at a time.
class descriptor_cache {
 public:
  iconv_t take(const char* from, const char* to) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (size_t i = 0; i < kept_.size(); i++) {
        if (kept_[i].from != from || kept_[i].to != to) continue;
        const iconv_t cd = kept_[i].cd;
        kept_.erase(kept_.begin() + ptrdiff_t(i));
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        return cd;
      }
    }
    return iconv_open(to, from);
  }

  void give_back(const char* from, const char* to, iconv_t cd) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (kept_.size() < kMaxKept) {
        kept_.push_back({from, to, cd});
        return;
      }
    }
    iconv_close(cd);
  }

 private:
  static constexpr size_t kMaxKept = 8;
  struct entry {
    std::string from, to;
    iconv_t cd;
  };
  std::mutex lock_;
  std::vector<entry> kept_;
};

// Never destroyed: a message converted while the program ends still finds it.
descriptor_cache& descriptors() {
  static descriptor_cache* cache = new descriptor_cache;
  return *cache;
}

// UTF-16 without a byte-order mark, in the host order of x86-64.
const char* utf16_name() { return "UTF-16LE"; }

bool convert_bytes(const char* from, const char* to, const char* in, size_t in_size, std::string* out) {
  out->clear();
  if (in_size == 0) return true;
  iconv_t cd = descriptors().take(from, to);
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
  descriptors().give_back(from, to, cd);
  if (!ok) return false;
  buffer.resize(used);
  *out = std::move(buffer);
  return true;
}

bool is_utf16(const char* name) { return strcasecmp(name, "UTF-16LE") == 0; }

// The input to step over where iconv stops: one character's units of UTF-16
// (a surrogate pair whole); of a byte set, the character there when it is
// one (which the target cannot hold), else one byte. `probe` converts from
// the byte set, opened on first need.
size_t unconvertible_length(bool utf16, const char* from, iconv_t* probe, const char* p, size_t left) {
  if (utf16) {
    if (left < 2) return 1;
    auto unit = [p](size_t i) { return unsigned(uint8_t(p[i])) | unsigned(uint8_t(p[i + 1])) << 8; };
    const unsigned u = unit(0);
    if (u >= 0xD800 && u <= 0xDBFF && left >= 4) {
      const unsigned v = unit(2);
      if (v >= 0xDC00 && v <= 0xDFFF) return 4;
    }
    return 2;
  }
  if (*probe == reinterpret_cast<iconv_t>(-1)) *probe = descriptors().take(from, "UTF-32LE");
  if (*probe == reinterpret_cast<iconv_t>(-1)) return 1;
  // No character set the program meets has characters of more than 4 bytes.
  for (size_t n = 1; n <= std::min<size_t>(left, 4); n++) {
    iconv(*probe, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(p);
    size_t src_left = n;
    char out[32];
    char* dst = out;
    size_t dst_left = sizeof out;
    if (iconv(*probe, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1) && src_left == 0) return n;
  }
  return 1;
}

std::u16string to_utf16(const std::string& bytes) {
  std::u16string out(bytes.size() / 2, u'\0');
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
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
  init_codepage();
  if (g_utf8) return utf8_to_utf16(in, out);
  std::string bytes;
  if (!convert_bytes(ansi_charset().c_str(), utf16_name(), in.data(), in.size(), &bytes)) return false;
  *out = to_utf16(bytes);
  return true;
}

bool utf16_to_ansi(std::u16string_view in, std::string* out) {
  init_codepage();
  if (g_utf8) return utf16_to_utf8(in, out);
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

std::string convert_lossy(const char* from, const char* to, std::string_view in) {
  std::string out;
  if (in.empty()) return out;
  iconv_t cd = descriptors().take(from, to);
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  const bool utf16_in = is_utf16(from);
  iconv_t probe = reinterpret_cast<iconv_t>(-1);
  const std::string_view mark = is_utf16(to) ? std::string_view("?\0", 2) : std::string_view("?");
  out.resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  size_t used = 0;
  auto room = [&](size_t n) {
    while (out.size() - used < n) out.resize(out.size() * 2);
  };
  while (src_left > 0) {
    char* dst = out.data() + used;
    size_t dst_left = out.size() - used;
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    used = out.size() - dst_left;
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) {
      room(out.size() + 1);
      continue;
    }
    if (errno != EILSEQ && errno != EINVAL) break;
    room(mark.size());
    std::memcpy(out.data() + used, mark.data(), mark.size());
    used += mark.size();
    const size_t skip = std::min(src_left, unconvertible_length(utf16_in, from, &probe, src, src_left));
    src += skip;
    src_left -= skip;
  }
  room(16);
  char* dst = out.data() + used;
  size_t dst_left = out.size() - used;
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  used = out.size() - dst_left;
  descriptors().give_back(from, to, cd);
  if (probe != reinterpret_cast<iconv_t>(-1)) descriptors().give_back(from, "UTF-32LE", probe);
  out.resize(used);
  return out;
}

std::u16string ansi_to_utf16_lossy(std::string_view in) {
  return to_utf16(convert_lossy(ansi_charset().c_str(), utf16_name(), in));
}

std::string utf16_to_ansi_lossy(std::u16string_view in) {
  return convert_lossy(utf16_name(), ansi_charset().c_str(),
                       std::string_view(reinterpret_cast<const char*>(in.data()), in.size() * 2));
}

std::u16string utf8_to_utf16_lossy(std::string_view in) {
  return to_utf16(convert_lossy("UTF-8", utf16_name(), in));
}

std::string to_ansi(std::string_view utf8) {
  std::string out;
  if (!utf8_to_ansi(utf8, &out)) out.assign(utf8);
  return out;
}

}  // namespace plat
