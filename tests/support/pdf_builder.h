// A small PDF writer for test fixtures: objects, streams, object streams,
// classic cross-reference tables, cross-reference streams and trailers, in
// the order the test writes them, with every offset recorded so that a test
// can also write wrong ones.
//
//   pdf_test::PdfBuilder b;
//   b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
//   b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
//   b.startxref(b.xref_table("/Root 1 0 R"));
//   std::string file = b.str();
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct gf_context;
struct pdf_document;

namespace pdf_test {

class PdfBuilder {
 public:
  // Where an object lives, as a cross-reference entry says it.
  struct Entry {
    char type = 'n';      // 'n' at a file offset, 'o' inside an object stream, 'f' free
    int64_t field2 = 0;   // offset, or the object stream's number
    int field3 = 0;       // generation, or the index inside the object stream
  };

  struct TableOptions {
    std::vector<int> only;       // numbers to list (default: 0 and every recorded number)
    bool short_entries = false;  // 19-byte entries: a single LF ends each line
  };

  struct StreamOptions {
    std::vector<int> only;  // as for tables; the stream's own entry is always added
    bool flate = false;     // compress the entries
    int offset_width = 4;   // W [1 offset_width 2]
  };

  explicit PdfBuilder(const std::string& header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");

  // Bytes appended as they are.
  PdfBuilder& raw(const std::string& bytes);

  // "num gen obj body endobj"; gives the object's offset.
  int64_t object(int num, const std::string& body, int gen = 0);
  // A stream object: dict holds the entries without the brackets; /Length is
  // added unless dict already has one.
  int64_t stream(int num, const std::string& dict, const std::string& data, int gen = 0);
  // An object stream holding (number, body) pairs; the objects get 'o'
  // entries.
  int64_t object_stream(int num, const std::vector<std::pair<int, std::string>>& objects, bool flate = false);

  // A classic table and its trailer; gives the table's offset. /Size is added
  // unless the trailer entries hold one.
  int64_t xref_table(const std::string& trailer, const TableOptions& options);
  int64_t xref_table(const std::string& trailer) { return xref_table(trailer, TableOptions{}); }
  // A cross-reference stream object numbered num; gives its offset.
  int64_t xref_stream(int num, const std::string& extra_dict, const StreamOptions& options);
  int64_t xref_stream(int num, const std::string& extra_dict) { return xref_stream(num, extra_dict, StreamOptions{}); }
  void startxref(int64_t offset);

  // The recorded entries, which a test may change before writing a table.
  std::map<int, Entry>& entries() { return entries_; }
  int64_t offset(int num) const { return entries_.at(num).field2; }
  int64_t size() const { return static_cast<int64_t>(data_.size()); }
  const std::string& str() const { return data_; }

 private:
  std::vector<int> listed(const std::vector<int>& only) const;
  std::string with_size(const std::string& dict, const std::vector<int>& numbers) const;

  std::string data_;
  std::map<int, Entry> entries_;
};

// zlib-compressed bytes, for FlateDecode fixtures.
std::string deflate_bytes(const std::string& data);

// Opens the bytes as a document (the caller releases it with
// pdf_release_document).
pdf_document* open_document(gf_context* ctx, const std::string& bytes);

}  // namespace pdf_test
