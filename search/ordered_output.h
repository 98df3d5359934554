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
//   stays out, and a document searched again goes on from there. What came
//   of its pages is kept from the next to go out on, and for no page past
//   its page count (what says otherwise is no worker's of this run).
// - Its records are kept in a table by number and used again, their room
//   with them: a small document costs no allocation of its own but for
//   what its worker put out.
// - An image is named in its place, or removed, exactly once.
// - A worker's death ends the run only where one run would have ended
//   (a crash on a page searched in sequence), or where the same page has
//   seen two deaths; otherwise what it had is searched again. A death not
//   known to fall on its page counts toward the page on which the careful
//   search again dies, where it may have fallen.
// - An image that failed for want of space while others were written ahead
//   of the output may have failed for their sake: the run goes on in the
//   main process alone from that page, as one run would, and so it does
//   once the CSV's write has needed their room (hand_over).
// - What it decides goes back to the scheduler through its link, and only
//   so: a document searched again (search_again, the new record taking the
//   old one's place), a document all out (document_out); and what waits to
//   go out (held()), which the caller hands on as back-pressure.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "search/number_table.h"
#include "search/number_window.h"
#include "search/rules.h"
#include "search/run_state.h"

// What a worker put out, as it came.
struct output_part {
  piece_kind kind = piece_kind::text;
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
  // One searched again after a death from outside is searched alone until
  // its pages before `alone_until` have ended (-1: not alone).
  virtual uint32_t search_again(uint32_t doc, search_kind kind, int from, bool careful, int alone_until) = 0;
  // The document is all out.
  virtual void document_out(uint32_t doc) = 0;
  // The run ends here, as by the worker's end.
  virtual void end_by_death(int status) = 0;
  // Whether images may have been written ahead of what is out.
  virtual bool writes_ahead() = 0;
  // The run is to go on in the main process alone (those written ahead are
  // worthless), and whether it is: the output stops where it is, what is
  // left to be handed over.
  virtual void search_alone() = 0;
  virtual bool going_alone() = 0;
  // The document's path in the user's character set, for one added without
  // it whose open has not said it (empty where it has none).
  virtual void ansi_path(uint32_t doc, std::string* ansi) = 0;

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

  // A document, with its path in the user's character set (none: the link
  // says it when it is needed before the open does) and its progress label
  // (-v).
  void add_document(uint32_t doc, const std::string& ansi_path, const std::string& label = {});
  void add_text(const std::string& text);

  // What came from the workers. piece() gives false when the part is not
  // taken (its document is out or searched again): an image is then the
  // caller's to remove.
  bool piece(uint32_t doc, int page, output_part part);
  void opened(uint32_t doc, int count, const std::string& ansi_path, int exit_code);
  // A document searched again that cannot be opened as it was: its pages
  // left, or all of it where it was searched again from its open.
  void cannot_search_again(uint32_t doc);
  void page_ended(uint32_t doc, int page, bool in_sequence, uint32_t outcome, int exit_code);
  void closed(uint32_t doc, int worker, int sequence_end, int exit_code);
  // Nobody has the document open any more: every close has come.
  void all_closed(uint32_t doc);
  void died(uint32_t doc, const death_report& death, int status);

  // Puts out what can go out now.
  void write();
  // What is not out, for the main process to search alone: each message of
  // the walk, and each document with how far it is out, in the run's order.
  // What waits to go out is dropped; nothing is left.
  struct left_document {
    uint32_t doc;
    std::string ansi;
    doc_phase phase;  // opening, pages, closing or lost
    int count, next, failing;
  };
  template <class Text, class Document>
  void hand_over(const Text& on_text, const Document& on_document);
  // The parts being put out now, or none.
  const std::vector<output_part>* being_put() const { return being_put_; }
  // Nothing is left to put out.
  bool done() const { return items_.empty(); }
  // Bytes of what waits to go out.
  size_t held() const { return held_; }
  bool stopped() const { return stopped_; }

 private:
  // What came of the open, a page or a close, as far as it has come.
  enum class result_state : uint8_t {
    coming,  // what it put out so far, not yet its end
    ended,   // all of it: the page has ended, the open or close answered
    died,    // its worker died on it
  };
  // One that has not come is coming, with nothing put out.
  struct result {
    std::vector<output_part> parts;
    result_state state = result_state::coming;
    bool in_sequence = false;  // its worker had searched every page before it
    uint32_t outcome = 0;
    int exit_code = 0;
    death_report death;  // died
    int status = 0;      // died: how its worker ended
    // As one that has not come, the room of its parts kept.
    void clear() {
      parts.clear();
      state = result_state::coming;
      in_sequence = false;
      outcome = 0;
      exit_code = 0;
      death = death_report();
      status = 0;
    }
  };
  struct close_record {
    int worker;
    std::vector<output_part> parts;
    result_state state = result_state::coming;  // coming or ended
    int sequence_end = -1;
    int exit_code = 0;
  };
  struct document {
    doc_phase phase = doc_phase::opening;
    std::string ansi;
    std::string label;
    int count = -1;
    int next = 0;  // the next page to go out
    int from = 0;  // pages before it came out of an earlier search
    failing_pages failing;
    bool repair_seen = false;       // a page out was searched while the file was repaired
    bool careful = false;           // searched again after a death: its workers answer after each page
    bool all_closed = false;        // every close has come
    result open;                   // the open phase
    number_window<result> pages;   // the pages from the next to go out on
    result close;                  // the close phase: only a death on it
    std::vector<close_record> closes;
    document_deaths deaths;
    // As one just found, the room of its texts and results kept for the
    // next in its place (the table's).
    void clear();
  };
  struct item {
    uint32_t doc;  // 0: a message of the walk
    std::string text;
  };

  // The document's path in the user's character set.
  const std::string& ansi(uint32_t id, document& d);
  // Puts the parts out: false once the output has failed.
  bool put(uint32_t id, document& d, int page, std::vector<output_part>& parts);
  void drop(std::vector<output_part>& parts);
  void drop_all(document& d);
  // What a death on that result of the document comes to: the document is
  // searched again, or the run ends.
  void on_death(uint32_t id, document& d, int at, result& r);
  void again(uint32_t id, search_kind kind, int from, bool careful, int alone_until = -1);
  // Puts out what it can of the document: true once it is all out.
  bool write_document(uint32_t id, document& d);
  static size_t bytes_of(const output_part& p) { return p.text.text.size() + p.name.size() + 64; }

  output_link& link_;
  const bool progress_;
  std::deque<item> items_;
  number_table<document> docs_;
  size_t held_ = 0;
  bool stopped_ = false;
  const std::vector<output_part>* being_put_ = nullptr;
};

template <class Text, class Document>
void ordered_output::hand_over(const Text& on_text, const Document& on_document) {
  std::deque<item> items;
  items.swap(items_);
  // What waits goes in the run's order.
  for (const item& it : items)
    if (document* d = it.doc ? docs_.find(it.doc) : nullptr) drop_all(*d);
  docs_.for_each([&](uint32_t, document& d) { drop_all(d); });
  for (const item& it : items) {
    if (it.doc == 0) {
      on_text(it.text);
      continue;
    }
    document* found = docs_.find(it.doc);
    if (!found || found->phase == doc_phase::out) continue;
    document& d = *found;
    on_document(left_document{it.doc, ansi(it.doc, d), d.phase, d.count, d.next, d.failing.in_a_row()});
  }
  docs_.clear();
  held_ = 0;
}
