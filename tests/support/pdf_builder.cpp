/*
 * Appends PDF syntax to one growing byte string and records where each numbered object lies, so
 * that cross-reference data written later can point back to it. The object writers fill the entry
 * map; the table and stream writers read it, so they know only what was recorded before they run.
 * The offset they return is what startxref takes.
 */
#include "tests/support/pdf_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "engine/foundation/stream.h"
#include "engine/pdf/document.h"
#include "tests/support/pdf_object_support.h"

namespace pdf_test {

PdfBuilder::PdfBuilder(const std::string& header) : data_(header) {}

PdfBuilder& PdfBuilder::raw(const std::string& bytes) {
  data_ += bytes;
  return *this;
}

int64_t PdfBuilder::object(int num, const std::string& body, int gen) {
  int64_t ofs = size();
  // The offset is taken before the append, so it points at the first digit of the object number.
  // Writing a number again replaces its entry, while the older bytes stay in the file.
  entries_[num] = Entry{'n', ofs, gen};
  data_ += std::to_string(num) + " " + std::to_string(gen) + " obj\n" + body + "\nendobj\n";
  return ofs;
}

int64_t PdfBuilder::stream(int num, const std::string& dict, const std::string& data, int gen) {
  std::string d = dict;
  // Counts the data alone, without the line break put before endstream.
  if (d.find("/Length") == std::string::npos) d += " /Length " + std::to_string(data.size());
  return object(num, "<< " + d + " >>\nstream\n" + data + "\nendstream", gen);
}

int64_t PdfBuilder::object_stream(int num, const std::vector<std::pair<int, std::string>>& objects, bool flate) {
  std::string header, bodies;
  for (const auto& [n, body] : objects) {
    // Offsets count from the start of the bodies, so each is read before its body is added.
    // Objects 5 "<<>>" and 6 "42" give "5 0 6 5 " and, with the line break, /First 9.
    header += std::to_string(n) + " " + std::to_string(bodies.size()) + " ";
    bodies += body + "\n";
  }
  header += "\n";
  std::string dict = "/Type /ObjStm /N " + std::to_string(objects.size()) + " /First " + std::to_string(header.size());
  std::string data = header + bodies;
  if (flate) {
    dict += " /Filter /FlateDecode";
    data = deflate_bytes(data);
  }
  int64_t ofs = stream(num, dict, data);
  // Packed objects have no file offset: the entry holds the container's number and the index.
  // xref_table lists them as free; xref_stream can point to them.
  for (size_t i = 0; i < objects.size(); i++) entries_[objects[i].first] = Entry{'o', num, static_cast<int>(i)};
  return ofs;
}

std::vector<int> PdfBuilder::listed(const std::vector<int>& only) const {
  std::vector<int> numbers = only;
  if (numbers.empty()) {
    numbers.push_back(0);
    for (const auto& [n, e] : entries_) numbers.push_back(n);
  }
  // runs_of needs ascending numbers without repeats, and with_size takes the last one as the
  // highest.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

std::string PdfBuilder::with_size(const std::string& dict, const std::vector<int>& numbers) const {
  if (dict.find("/Size") != std::string::npos) return dict;
  int highest = numbers.empty() ? 0 : numbers.back();
  // Counts recorded objects even when the table lists only some: with 1 to 5 recorded and only 3
  // listed, /Size is 6.
  if (!entries_.empty()) highest = std::max(highest, entries_.rbegin()->first);
  return dict + " /Size " + std::to_string(highest + 1);
}

namespace {

// Runs of consecutive numbers: (first, count).
std::vector<std::pair<int, int>> runs_of(const std::vector<int>& numbers) {
  std::vector<std::pair<int, int>> runs;
  for (int n : numbers) {
    // A number extends the last run when it equals first + count: 0 1 2 5 6 gives (0, 3) and (5,
    // 2).
    if (!runs.empty() && runs.back().first + runs.back().second == n)
      runs.back().second++;
    else
      runs.push_back({n, 1});
  }
  return runs;
}

}  // namespace

int64_t PdfBuilder::xref_table(const std::string& trailer, const TableOptions& options) {
  std::vector<int> numbers = listed(options.only);
  int64_t ofs = size();
  data_ += "xref\n";
  const char* eol = options.short_entries ? "\n" : " \n";
  for (const auto& [first, count] : runs_of(numbers)) {
    data_ += std::to_string(first) + " " + std::to_string(count) + "\n";
    for (int n = first; n < first + count; n++) {
      auto it = entries_.find(n);
      char line[32];
      if (it == entries_.end() || it->second.type != 'n')
        std::snprintf(line, sizeof line, "%010d %05d f%s", 0, n == 0 ? 65535 : 0, eol);
      else
        std::snprintf(line, sizeof line, "%010lld %05d n%s", static_cast<long long>(it->second.field2),
                      it->second.field3, eol);
      data_ += line;
    }
  }
  data_ += "trailer\n<< " + with_size(trailer, numbers) + " >>\n";
  return ofs;
}

int64_t PdfBuilder::xref_stream(int num, const std::string& extra_dict, const StreamOptions& options) {
  int64_t ofs = size();
  // Recorded before listing, so the stream's data includes its own entry. Nothing may be appended
  // until stream() below, or this offset would be wrong.
  entries_[num] = Entry{'n', ofs, 0};
  std::vector<int> only = options.only;
  // An empty list must stay empty, because listed() takes that as every recorded number, num
  // included.
  if (!only.empty()) only.push_back(num);
  std::vector<int> numbers = listed(only);
  std::string data, index;
  for (const auto& [first, count] : runs_of(numbers)) {
    index += std::to_string(first) + " " + std::to_string(count) + " ";
    for (int n = first; n < first + count; n++) {
      auto it = entries_.find(n);
      Entry e = it == entries_.end() ? Entry{'f', 0, n == 0 ? 65535 : 0} : it->second;
      data += static_cast<char>(e.type == 'f' ? 0 : e.type == 'n' ? 1 : 2);
      // High byte first: 0x1234 in four bytes is 00 00 12 34. Higher bits that do not fit the
      // width are dropped.
      for (int b = options.offset_width - 1; b >= 0; b--) data += static_cast<char>((e.field2 >> (8 * b)) & 0xFF);
      data += static_cast<char>((e.field3 >> 8) & 0xFF);
      data += static_cast<char>(e.field3 & 0xFF);
    }
  }
  std::string dict = "/Type /XRef /W [1 " + std::to_string(options.offset_width) + " 2] /Index [" + index + "] " +
                     with_size(extra_dict, numbers);
  if (options.flate) {
    dict += " /Filter /FlateDecode";
    data = deflate_bytes(data);
  }
  stream(num, dict, data);
  return ofs;
}

void PdfBuilder::startxref(int64_t offset) { data_ += "startxref\n" + std::to_string(offset) + "\n%%EOF\n"; }

std::string deflate_bytes(const std::string& data) {
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  std::string out(n, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), 9) != Z_OK)
    throw std::runtime_error("compress2 failed");
  // compress2 has set n to the real length, which replaces the worst-case size.
  out.resize(n);
  return out;
}

pdf_document* open_document(gf_context* ctx, const std::string& bytes) {
  gf_stream_holder stm(ctx, open_bytes(ctx, bytes, false));
  return pdf_open_document_with_stream(ctx, stm.get());
}

}  // namespace pdf_test
