// What the workers put out, put out in the order of a run on one
// processor: the walk's messages, and of each document what its open, its
// pages and its close put out, in turn. Pure: it is told what came and puts
// out through its link, so that it can be run from made-up events.
//
// Invariants:
// - As one run: a document goes out after everything before it, its pages
//   in order, each once it has ended; a page goes out as the worker that
//   searched it put it out when that worker had searched every page before
//   it (in sequence), or when what it said could not depend on what came
//   before (no failure, no word of the libraries, no repair, none before
//   it); otherwise the document is searched again from that page.
// - A document's phase (doc_phase) says how far it is out: what is out
//   stays out, and a document searched again goes on from there.
// - An image is named in its place, or removed, exactly once.
// - A worker's death ends the run only where one run would have ended
//   (a crash on a page searched in sequence), or where the same page has
//   seen two deaths; otherwise what it had is searched again.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "search/options.h"
#include "search/work.h"

// What a worker put out, as it came.
enum class part_kind : uint8_t { text, rows, image };  // as frames::piece_kind
struct output_part {
  part_kind kind = part_kind::text;
  csv_text text;     // a message, rows, or an image's temporary (text.text)
  std::string name;  // an image's final name
  int worker = -1;   // who made an image
};

// Where the output goes.
class output_link {
 public:
  virtual void put_text(const std::string& text) = 0;
  virtual void put_rows(csv_text rows) = 0;
  // Gives the image its name after its page's rows: false when the output
  // has failed (the image is then removed, as is all that follows).
  virtual bool name_image(const output_part& image, const std::string& ansi_path, int page_number) = 0;
  virtual void discard_image(const output_part& image) = 0;
  // Whether the run's output has failed: nothing more goes out.
  virtual bool failed() = 0;
  virtual void set_exit_code_1() = 0;
  // The document is to be searched again: the new record's number.
  virtual uint32_t search_again(uint32_t doc, search_kind kind, int from, bool careful) = 0;
  // The document is all out.
  virtual void document_out(uint32_t doc) = 0;
  // The run ends here, as by the worker's end.
  virtual void end_by_death(int status) = 0;

 protected:
  ~output_link() = default;
};

enum class doc_phase : uint8_t {
  opening,  // what its open said is not out yet
  pages,    // its open is out; its pages go out in order
  closing,  // its pages are out; what its close says is not
  lost,     // it must be searched again and cannot be: the run says so
  out,      // all of it is out
};

class ordered_output {
 public:
  explicit ordered_output(output_link& link, bool progress) : link_(link), progress_(progress) {}

  void add_document(uint32_t doc, const std::string& ansi_path);
  void add_text(const std::string& text);

  // What came from the workers. piece() gives false when the part is not
  // taken (its document is out or searched again): an image is then the
  // caller's to remove.
  bool piece(uint32_t doc, int page, output_part part);
  void opened(uint32_t doc, int count, const std::string& ansi_path, int exit_code);
  // A document searched again that cannot be opened as it was.
  void cannot_search_again(uint32_t doc);
  void page_ended(uint32_t doc, int page, bool in_sequence, uint32_t outcome, int exit_code);
  void closed(uint32_t doc, int worker, int sequence_end, int exit_code);
  // Nobody has the document open any more: every close has come.
  void all_closed(uint32_t doc);
  void died(uint32_t doc, const death_report& death, int status);

  // Puts out what can go out now.
  void write();
  // Nothing is left to put out.
  bool done() const { return items_.empty(); }
  // Bytes of what waits to go out.
  size_t held() const { return held_; }
  bool stopped() const { return stopped_; }

 private:
  struct result {
    std::vector<output_part> parts;
    bool ended = false;
    bool in_sequence = false;
    uint32_t outcome = 0;
    int exit_code = 0;
    bool died = false;
    death_report death;
    int status = 0;
  };
  struct close_record {
    int worker;
    std::vector<output_part> parts;
    int sequence_end = -1;
    int exit_code = 0;
    bool ended = false;
  };
  struct document {
    doc_phase phase = doc_phase::opening;
    std::string ansi;
    int count = -1;
    int next = 0;  // the next page to go out
    int from = 0;  // pages before it came out of an earlier search
    int failing = 0;
    bool skipped = false;
    bool repair_seen = false;
    bool careful = false;
    bool all_closed = false;
    std::map<int, result> results;  // the open phase and the pages
    std::vector<close_record> closes;
    // Deaths on each page (the open and close phases among them), over
    // every search of the document.
    std::map<int, int> deaths;
  };
  struct item {
    uint32_t doc;  // 0: a message of the walk
    std::string text;
  };

  // Puts the parts out: false once the output has failed.
  bool put(document& d, int page, std::vector<output_part>& parts);
  void drop(std::vector<output_part>& parts);
  void drop_all(document& d);
  // What a death on that result of the document comes to: false when the
  // document waits for a search again, or the run ends.
  void on_death(uint32_t id, document& d, int at, result& r);
  void again(uint32_t id, search_kind kind, int from, bool careful);
  // Puts out what it can of the document: true once it is all out.
  bool write_document(uint32_t id, document& d);
  static size_t bytes_of(const output_part& p) { return p.text.text.size() + p.name.size() + 64; }

  output_link& link_;
  const bool progress_;
  std::deque<item> items_;
  std::unordered_map<uint32_t, document> docs_;
  size_t held_ = 0;
  bool stopped_ = false;
  bool dropping_ = false;  // the output failed before an image: what follows goes
};
