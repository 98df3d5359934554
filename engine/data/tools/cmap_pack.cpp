// Packs the built-in CMaps at build time.
//
//   cmap_pack LIST CMAP_DIR OUT_BIN OUT_ASM OUT_CPP
//
// LIST names each record with its resource file and base CMap. Each file is
// read the way the engine reads an embedded CMap (code-space ranges, cid and
// bf blocks, later mappings replacing earlier ones). A record whose file is
// "-" holds the mappings that all the records naming it as base have in
// common, and those records keep only the rest. The mappings are packed into
// sorted range tables: OUT_BIN holds the four arrays, OUT_ASM includes them
// into read-only data, OUT_CPP holds the static records.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Ends the process with status 1, so callers need no error path and code after a call may rely on
// the condition it tested.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "cmap_pack: %s\n", what.c_str());
  std::exit(1);
}

enum Tok { T_END, T_OPEN, T_CLOSE, T_NAME, T_INT, T_REAL, T_STRING, T_KEYWORD, T_OTHER };

// Splits CMap text into PostScript-style tokens on demand. Each call of next() overwrites text, so
// a caller that needs a token after reading another must copy it first.
class Lexer {
 public:
  explicit Lexer(const std::string& s) : s_(s) {}
  // Holds the name without its slash, the decoded bytes of a string, or the characters of a
  // keyword or number. It is empty for brackets and braces.
  std::string text;
  // Set only when next() returns T_INT; after other tokens it still holds the last integer.
  long long value = 0;

  Tok next() {
    text.clear();
    for (;;) {
      if (p_ >= s_.size()) return T_END;
      char c = s_[p_];
      if (c == '%') {
        while (p_ < s_.size() && s_[p_] != '\n' && s_[p_] != '\r') ++p_;
      } else if (is_space(c)) {
        ++p_;
      } else {
        break;
      }
    }
    // From here p_ is already past the first character, so the helpers called for '/', '(' and '<'
    // start at the token's contents.
    char c = s_[p_++];
    switch (c) {
      case '[': return T_OPEN;
      case ']': return T_CLOSE;
      case '{': case '}': return T_OTHER;
      case '/': regular(); return T_NAME;
      case '(': literal(); return T_STRING;
      case '>':
        if (p_ < s_.size() && s_[p_] == '>') ++p_;
        return T_OTHER;
      case '<':
        // A second '<' opens a dictionary, which carries no mapping and is passed over as T_OTHER;
        // a single one starts a hex string.
        if (p_ < s_.size() && s_[p_] == '<') { ++p_; return T_OTHER; }
        hex();
        return T_STRING;
      default: break;
    }
    // The first character belongs to the word itself, so step back and let regular() collect it
    // too.
    --p_;
    regular();
    return number();
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }
  static bool is_delim(char c) { return std::strchr("()<>[]{}/%", c) != nullptr; }
  void regular() {
    while (p_ < s_.size() && !is_space(s_[p_]) && !is_delim(s_[p_])) text += s_[p_++];
  }
  // Classifies the word in text: an optional sign, digits and at most one dot make a number,
  // anything else is a keyword. So "12" is T_INT, "1.5" is T_REAL, and "-" or "1.2.3" is
  // T_KEYWORD.
  Tok number() {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0, dots = 0;
    for (; i < text.size(); ++i) {
      if (text[i] >= '0' && text[i] <= '9') ++digits;
      else if (text[i] == '.') ++dots;
      else return T_KEYWORD;
    }
    if (!digits || dots > 1) return T_KEYWORD;
    if (dots) return T_REAL;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return T_INT;
  }
  // Decodes pairs of hex digits into bytes and skips other characters, so a string may contain
  // spaces or line breaks. An odd last digit counts as the high half of a byte: <123> gives the
  // bytes 0x12 and 0x30.
  void hex() {
    int nibble = -1;
    while (p_ < s_.size() && s_[p_] != '>') {
      char c = s_[p_++];
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0) continue;
      if (nibble < 0) nibble = v;
      else { text += char(nibble << 4 | v); nibble = -1; }
    }
    if (nibble >= 0) text += char(nibble << 4);
    ++p_;
  }
  // Nested parentheses stay in the text and only the one that brings depth to 0 ends the string:
  // (a(b)c) gives a(b)c. The character after a backslash skips the depth count, so an escaped
  // parenthesis does not unbalance it.
  void literal() {
    int depth = 1;
    while (p_ < s_.size()) {
      char c = s_[p_++];
      if (c == '\\' && p_ < s_.size()) { text += s_[p_++]; continue; }
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return;
      text += c;
    }
  }
  // A reference, not a copy: the text must outlive the lexer.
  const std::string& s_;
  size_t p_ = 0;
};

// One code-space range; n is the code length in bytes, which low and high alone cannot show.
struct Space { int n; uint32_t low, high; };

// One code's mapping: a plain value, or (many >= 0) one-to-many values.
struct Entry {
  // The code's bytes read as one big-endian number. Its length is not kept, so <20> and <0020> are
  // the same code here.
  uint32_t code;
  uint32_t value;
  // Index into the many lists of the same record, or -1 for a plain value. It means nothing in
  // another record, so an entry that moves between records needs its list copied and a new index.
  int many;
};

// One line of LIST together with what its file supplied. Reader fills it, resolve() orders it,
// split_shared() may move entries out, and pack() reads the result.
struct Record {
  std::string name, file, base;
  std::string usecmap;  // as read from the file
  int wmode = 0;
  std::vector<Space> spaces;
  std::vector<Entry> entries;  // sorted by code, one per code, once resolved
  std::vector<std::vector<int>> many;
};

// Reads the bytes as a big-endian number: 0x81 0x40 becomes 0x8140. Only the last four bytes of a
// longer string remain.
uint32_t code_of(const std::string& s) {
  uint32_t c = 0;
  for (unsigned char b : s) c = c << 8 | b;
  return c;
}

// Splits a string into 16-bit big-endian units, dropping an odd last byte. The cap of 256 is well
// above the eight units map_units() accepts, so an overlong destination is still recognised as
// such.
std::vector<int> units_of(const std::string& s) {
  std::vector<int> u;
  for (size_t i = 0; i + 1 < s.size() && u.size() < 256; i += 2) u.push_back((unsigned char)s[i] << 8 | (unsigned char)s[i + 1]);
  return u;
}

// Walks the tokens of one CMap file and appends its mappings to the record in file order,
// duplicates included; resolve() relies on that order to let the later mapping win.
class Reader {
 public:
  Reader(Record& r, const std::string& text) : r_(r), lex_(text) {}

  void run() {
    // The operand comes before its operator, as in "/Base usecmap", so the latest name is
    // remembered until the keyword arrives.
    std::string last = ".notdef";
    for (Tok t = lex_.next(); t != T_END; t = lex_.next()) {
      if (t == T_NAME) {
        if (lex_.text == "CMapName") {
          if (lex_.next() != T_NAME) fail(r_.name + ": expected name after CMapName");
          if (lex_.text != r_.name) fail(r_.name + ": file names itself " + lex_.text);
        } else if (lex_.text == "WMode") {
          if (lex_.next() != T_INT) fail(r_.name + ": expected integer after WMode");
          r_.wmode = int(lex_.value);
        } else {
          last = lex_.text;
        }
      } else if (t == T_KEYWORD) {
        // An alias of lex_.text, which the block readers overwrite. The else-if chain matters:
        // once a reader has run, k must not be compared again.
        const std::string& k = lex_.text;
        if (k == "endcmap") break;
        // Only the name is recorded; main() checks it against the list, and the base's mappings
        // are not merged in here.
        if (k == "usecmap") r_.usecmap = last;
        else if (k == "begincodespacerange") codespace();
        else if (k == "begincidrange") cidrange();
        else if (k == "begincidchar") cidchar();
        else if (k == "beginbfchar") bfchar();
        else if (k == "beginbfrange") bfrange();
      }
    }
  }

 private:
  [[noreturn]] void bad(const char* what) { fail(r_.name + ": " + what); }
  std::string string_token() {
    if (lex_.next() != T_STRING) bad("expected string");
    return lex_.text;
  }
  uint32_t int_token() {
    if (lex_.next() != T_INT) bad("expected integer");
    return uint32_t(lex_.value);
  }
  void map(uint32_t code, uint32_t value) { r_.entries.push_back({code, value, -1}); }
  void map_range(uint32_t low, uint32_t high, uint32_t value) {
    if (high < low) bad("range limits out of order");
    // Each code of a range becomes an entry of its own, so the limit keeps a bad range from
    // filling memory. pack() joins the codes into ranges again.
    if (high - low > 0x1000000) bad("range too long to pack");
    // The 64-bit counter lets the loop end when high is 0xFFFFFFFF, where a 32-bit one would wrap
    // to 0 and go on for ever.
    for (uint64_t c = low; c <= high; ++c) map(uint32_t(c), uint32_t(value + (c - low)));
  }
  // A bf destination: one unit or a surrogate pair is a plain value, up to
  // eight units are one-to-many.
  void map_units(uint32_t code, const std::vector<int>& u) {
    // A destination shorter than two bytes has no unit, and its code stays unmapped without a
    // message.
    if (u.empty()) return;
    if (u.size() == 1) return map(code, u[0]);
    // The pair D83D DE00 gives 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600.
    if (u.size() == 2 && u[0] >= 0xD800 && u[0] <= 0xDBFF && u[1] >= 0xDC00 && u[1] <= 0xDFFF)
      return map(code, (u[0] - 0xD800) * 0x400 + (u[1] - 0xDC00) + 0x10000);
    if (u.size() > 8) {
      std::fprintf(stderr, "cmap_pack: %s: ignoring one to many mapping\n", r_.name.c_str());
      return;
    }
    // The index is the list's size before the push below, which is where u will land.
    r_.entries.push_back({code, 0, int(r_.many.size())});
    r_.many.push_back(u);
  }

  // Reads the entries of a block, each starting with a string, up to its end
  // keyword.
  template <class F>
  void block(const char* end, F entry) {
    // The count written before the begin keyword is not used; only the end keyword closes a block.
    // A file that stops inside one fails, because T_END is not a string.
    for (;;) {
      Tok t = lex_.next();
      if (t == T_KEYWORD && lex_.text == end) return;
      if (t != T_STRING) bad((std::string("expected string or ") + end).c_str());
      entry(code_of(lex_.text));
    }
  }
  void codespace() {
    // The code length comes from the high limit, so the string is kept until both its size and its
    // value have been taken.
    block("endcodespacerange", [&](uint32_t low) {
      std::string high = string_token();
      if (r_.spaces.size() >= 39) bad("too many code space ranges");
      r_.spaces.push_back({int(high.size()), low, code_of(high)});
    });
  }
  void cidrange() {
    block("endcidrange", [&](uint32_t low) {
      // Read in a statement of its own: C++ does not fix the order in which arguments are
      // evaluated, and the high limit must be consumed before the value.
      uint32_t high = code_of(string_token());
      map_range(low, high, int_token());
    });
  }
  void cidchar() {
    block("endcidchar", [&](uint32_t code) { map(code, int_token()); });
  }
  void bfchar() {
    block("endbfchar", [&](uint32_t code) { map_units(code, units_of(string_token())); });
  }
  void bfrange() {
    block("endbfrange", [&](uint32_t low) {
      uint32_t high = code_of(string_token());
      // With both limits at most 0xFFFF, the 32-bit counter in the loop below cannot wrap.
      if (low > 0xFFFF || high > 0xFFFF || high < low) bad("bf_range limits out of range");
      Tok t = lex_.next();
      if (t == T_STRING && lex_.text.size() == 2) {
        // One destination unit counts up with the code: <0041> <0043> <0061> maps 0x41 to 0x61,
        // 0x42 to 0x62 and 0x43 to 0x63.
        map_range(low, high, units_of(lex_.text)[0]);
      } else if (t == T_STRING) {
        std::vector<int> u = units_of(lex_.text);
        for (uint32_t c = low; c <= high; ++c) {
          map_units(c, u);
          // Only the last unit counts up. From D840 DC00, the first code gets 0x20000 and the
          // next, with DC01, gets 0x20001.
          if (!u.empty()) ++u.back();
        }
      } else if (t == T_OPEN) {
        // The array form gives each code its own destination, in order from low.
        uint32_t c = low;
        while ((t = lex_.next()) == T_STRING) map_units(c++, units_of(lex_.text));
        if (t != T_CLOSE) bad("expected string or ] in bfrange array");
      } else {
        bad("expected string or array or endbfrange");
      }
    });
  }

  Record& r_;
  Lexer lex_;
};

// Keeps the last mapping of each code, in code order.
void resolve(Record& r) {
  // The sort must be stable: equal codes stay in file order, so the overwrite below leaves the
  // last one. Lists of replaced one-to-many entries stay in r.many, but pack() reaches lists only
  // through entries and does not output them.
  std::stable_sort(r.entries.begin(), r.entries.end(), [](const Entry& a, const Entry& b) { return a.code < b.code; });
  std::vector<Entry> out;
  for (const Entry& e : r.entries) {
    if (!out.empty() && out.back().code == e.code) out.back() = e;
    else out.push_back(e);
  }
  r.entries.swap(out);
}

// Indexes into many differ between records, so one-to-many mappings are compared by the contents
// of their lists.
bool same_mapping(const Record& a, const Entry& x, const Record& b, const Entry& y) {
  if ((x.many < 0) != (y.many < 0)) return false;
  return x.many < 0 ? x.value == y.value : a.many[x.many] == b.many[y.many];
}

// The shared record: the mappings every member has alike; the members keep
// the others.
void split_shared(Record& shared, std::vector<Record*>& members) {
  // With a single member, everything would count as common and the member would be left empty.
  if (members.size() < 2) fail(shared.name + ": needs at least two members");
  std::vector<Entry> common;
  const Record& first = *members[0];
  // A common mapping must occur in the first member, so going through its entries is enough. They
  // are in code order, which makes common sorted too.
  for (const Entry& e : first.entries) {
    bool everywhere = true;
    for (size_t m = 1; m < members.size() && everywhere; ++m) {
      const auto& es = members[m]->entries;
      // The binary search needs the members' entries already sorted by resolve().
      auto it = std::lower_bound(es.begin(), es.end(), e.code, [](const Entry& a, uint32_t c) { return a.code < c; });
      everywhere = it != es.end() && it->code == e.code && same_mapping(first, e, *members[m], *it);
    }
    if (!everywhere) continue;
    Entry c = e;
    // The list is copied into the shared record and the entry renumbered, as e.many counts within
    // the first member's lists.
    if (e.many >= 0) {
      c.many = int(shared.many.size());
      shared.many.push_back(first.many[e.many]);
    }
    common.push_back(c);
  }
  shared.entries = common;
  // Members shrink only after the whole comparison, since that loop reads their full entries. Both
  // sequences are sorted, so j moves forward only, and the remaining entries keep their order.
  for (Record* m : members) {
    std::vector<Entry> rest;
    size_t j = 0;
    for (const Entry& e : m->entries) {
      while (j < common.size() && common[j].code < e.code) ++j;
      if (j < common.size() && common[j].code == e.code) continue;
      rest.push_back(e);
    }
    m->entries.swap(rest);
  }
}

// The four arrays hold the data of all records one after another; a Slice marks the part of each
// record.
struct Packed {
  std::vector<uint16_t> shorts;  // low, high, value triples
  // Same triples as shorts, for ranges with a number above 0xFFFF.
  std::vector<uint32_t> longs;
  std::vector<uint32_t> multis;  // code, offset pairs
  // For each one-to-many mapping, the number of values and then the values.
  std::vector<int32_t> values;
};

// Positions and counts are in table elements, not in array items: triples for short and long,
// pairs for multi, single integers for value.
struct Slice {
  size_t short_at, short_n, long_at, long_n, multi_at, multi_n, value_at, value_n;
};

// Appends one record's entries to the shared tables and returns where they went. Entries must be
// in code order, since runs are found by comparing neighbours and the tables inherit that order.
Slice pack(const Record& r, Packed& p) {
  Slice s{p.shorts.size() / 3, 0, p.longs.size() / 3, 0, p.multis.size() / 2, 0, p.values.size(), 0};
  std::vector<int32_t> values;
  size_t i = 0;
  while (i < r.entries.size()) {
    const Entry& e = r.entries[i];
    if (e.many >= 0) {
      const std::vector<int>& v = r.many[e.many];
      p.multis.push_back(e.code);
      // The offset counts from the start of this record's own values, not of the whole array. A
      // first list of three values sits at offset 0 as 3, a, b, c, so the next one gets offset 4.
      p.multis.push_back(uint32_t(values.size()));
      values.push_back(int32_t(v.size()));
      values.insert(values.end(), v.begin(), v.end());
      ++i;
      continue;
    }
    size_t j = i + 1;
    // Extends the run while code and value both rise by one: 0x20, 0x21, 0x22 mapped to 1, 2, 3
    // become the single triple 0x20, 0x22, 1. A one-to-many entry ends the run.
    while (j < r.entries.size() && r.entries[j].many < 0 && r.entries[j].code == r.entries[j - 1].code + 1 &&
           r.entries[j].value == r.entries[j - 1].value + 1)
      ++j;
    uint32_t low = e.code, high = r.entries[j - 1].code, value = e.value;
    if (low > 0xFFFF || high > 0xFFFF || value > 0xFFFF) {
      p.longs.insert(p.longs.end(), {low, high, value});
    } else {
      p.shorts.insert(p.shorts.end(), {uint16_t(low), uint16_t(high), uint16_t(value)});
    }
    i = j;
  }
  p.values.insert(p.values.end(), values.begin(), values.end());
  s.short_n = p.shorts.size() / 3 - s.short_at;
  s.long_n = p.longs.size() / 3 - s.long_at;
  s.multi_n = p.multis.size() / 2 - s.multi_at;
  s.value_n = values.size();
  return s;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An empty slice gets nullptr, so a record without such entries does not point at its neighbour's
// data.
std::string pointer(const char* table, size_t at, size_t n) {
  return n ? std::string(table) + " + " + std::to_string(at) : "nullptr";
}

// Writes the items in the build machine's byte order and pads with zeros to a multiple of 8, so
// the next table starts aligned in the file.
template <class T>
void append_bytes(std::string& out, const std::vector<T>& v) {
  out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
  while (out.size() % 8) out += '\0';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) fail("usage: cmap_pack LIST CMAP_DIR OUT_BIN OUT_ASM OUT_CPP");
  std::vector<Record> records;
  {
    std::istringstream list(read_text(argv[1]));
    std::string line;
    while (std::getline(list, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      Record r;
      if (!(fields >> r.name >> r.file >> r.base)) fail("bad list line: " + line);
      if (r.base == "-") r.base.clear();
      records.push_back(r);
    }
  }
  // Strictly ascending names, compared byte by byte, so a duplicate is refused as well as a wrong
  // order.
  for (size_t i = 1; i < records.size(); ++i)
    if (records[i - 1].name >= records[i].name) fail("list not sorted at " + records[i].name);
  // Holds pointers into records, so nothing may be added to or removed from that vector from here
  // on.
  std::map<std::string, Record*> by_name;
  for (Record& r : records) by_name[r.name] = &r;

  for (Record& r : records) {
    if (r.name.size() > 31) fail(r.name + ": name too long");
    if (!r.base.empty() && !by_name.count(r.base)) fail(r.name + ": unknown base " + r.base);
    if (r.file == "-") continue;
    // The text is a temporary that lives until the end of this statement, while the reader keeps a
    // reference to it; the run() call has to stay in the same expression.
    Reader(r, read_text(std::string(argv[2]) + "/" + r.file)).run();
    resolve(r);
    // A shared base exists only in the list, so the file of its member must not name any usecmap;
    // with an ordinary base, the file and the list must agree.
    bool shared_base = !r.base.empty() && by_name[r.base]->file == "-";
    if (r.usecmap != (shared_base ? std::string() : r.base))
      fail(r.name + ": file uses '" + r.usecmap + "', list says '" + r.base + "'");
  }
  // A separate pass, because splitting needs the resolved entries of all members, and these may
  // stand after the shared record in the list.
  for (Record& r : records) {
    if (r.file != "-") continue;
    std::vector<Record*> members;
    for (Record& m : records)
      if (m.base == r.name) members.push_back(&m);
    split_shared(r, members);
  }

  Packed packed;
  std::vector<Slice> slices;
  // One slice per record in list order, so slices[i] belongs to records[i] when the records are
  // written.
  for (const Record& r : records) slices.push_back(pack(r, packed));

  std::string bin;
  size_t at_short = bin.size();
  append_bytes(bin, packed.shorts);
  size_t at_long = bin.size();
  append_bytes(bin, packed.longs);
  size_t at_multi = bin.size();
  append_bytes(bin, packed.multis);
  size_t at_values = bin.size();
  append_bytes(bin, packed.values);
  {
    std::ofstream out(argv[3], std::ios::binary);
    out.write(bin.data(), std::streamsize(bin.size()));
    if (!out) fail(std::string("cannot write ") + argv[3]);
  }

  {
    std::ofstream out(argv[4]);
    out << "# Generated by cmap_pack: the packed CMap tables.\n\t.section .rodata\n";
    struct { const char* sym; size_t at, end; } parts[] = {
        {"pdf_cmap_packed_short", at_short, at_long},
        {"pdf_cmap_packed_long", at_long, at_multi},
        {"pdf_cmap_packed_multi", at_multi, at_values},
        {"pdf_cmap_packed_values", at_values, bin.size()},
    };
    for (auto& p : parts) {
      out << "\t.balign 8\n\t.globl " << p.sym << "\n\t.type " << p.sym << ", @object\n"
          << p.sym << ":\n";
      // The path is written as given on the command line, so the assembler must be able to find
      // OUT_BIN under the same name. An empty table gets just its label and a size of 0.
      if (p.end > p.at) out << "\t.incbin \"" << argv[3] << "\", " << p.at << ", " << p.end - p.at << "\n";
      out << "\t.size " << p.sym << ", " << p.end - p.at << "\n";
    }
    out << "\t.globl pdf_cmap_packed_end\npdf_cmap_packed_end:\n";
    // Tells the linker that this object needs no executable stack.
    out << "\t.section .note.GNU-stack,\"\",@progbits\n";
    if (!out) fail(std::string("cannot write ") + argv[4]);
  }

  {
    std::ofstream out(argv[5]);
    out << "// Generated by cmap_pack: the built-in CMap records.\n"
           "#include \"engine/content/cmap.h\"\n\n"
           "extern \"C\" {\n"
           "extern pdf_cmap_range16 pdf_cmap_packed_short[];\n"
           "extern pdf_cmap_range32 pdf_cmap_packed_long[];\n"
           "extern pdf_cmap_multi pdf_cmap_packed_multi[];\n"
           "extern int pdf_cmap_packed_values[];\n"
           "}\n\n"
           "pdf_cmap pdf_builtin_cmaps[] = {\n";
    char hex[64];
    for (size_t i = 0; i < records.size(); ++i) {
      const Record& r = records[i];
      const Slice& s = slices[i];
      out << "  {.refs = -1, .drop = nullptr, .name = \"" << r.name << "\", .base_cmap_name = \"" << r.base
          << "\", .base_cmap = nullptr, .writing_mode = " << r.wmode << ", .space_count = " << r.spaces.size()
          << ",\n   .spaces = {";
      for (const Space& sp : r.spaces) {
        std::snprintf(hex, sizeof hex, "{%d, 0x%X, 0x%X}, ", sp.n, unsigned(sp.low), unsigned(sp.high));
        out << hex;
      }
      out << "},\n   .short_count = " << s.short_n << ", .short_capacity = " << s.short_n
          << ", .short_ranges = " << pointer("pdf_cmap_packed_short", s.short_at, s.short_n)
          << ",\n   .long_count = " << s.long_n << ", .long_capacity = " << s.long_n
          << ", .long_ranges = " << pointer("pdf_cmap_packed_long", s.long_at, s.long_n)
          << ",\n   .multi_count = " << s.multi_n << ", .multi_capacity = " << s.multi_n
          << ", .multi_entries = " << pointer("pdf_cmap_packed_multi", s.multi_at, s.multi_n)
          << ",\n   .value_count = " << s.value_n << ", .value_capacity = " << s.value_n
          << ", .values = " << pointer("pdf_cmap_packed_values", s.value_at, s.value_n)
          << ",\n   .node_count = 0, .node_capacity = 0, .root = PDF_CMAP_NODE_NONE, .nodes = nullptr,"
          << " .low_codes = nullptr},\n";
    }
    out << "};\n\nconst int pdf_builtin_cmap_count = " << records.size() << ";\n";
    if (!out) fail(std::string("cannot write ") + argv[5]);
  }
  return 0;
}
