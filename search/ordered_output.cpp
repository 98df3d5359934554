#include "search/ordered_output.h"

#include <string.h>
#include <sys/wait.h>

#include <algorithm>

#include "platform/codepage.h"
#include "search/texts.h"

void ordered_output::document::clear() {
  phase = doc_phase::opening;
  ansi.clear();
  label.clear();
  count = -1;
  next = 0;
  from = 0;
  failing = failing_pages();
  repair_seen = false;
  careful = false;
  all_closed = false;
  open.clear();
  pages.restart(0);
  close.clear();
  closes.clear();
  deaths = document_deaths();
}

void ordered_output::add_document(uint32_t id, const std::string& ansi_path, const std::string& label) {
  document& d = docs_[id];
  d.ansi = ansi_path;
  d.label = label;
  items_.push_back({id, {}});
}

void ordered_output::add_text(const std::string& text) { items_.push_back({0, text}); }

bool ordered_output::piece(uint32_t id, int page, output_part part) {
  document* found = docs_.find(id);
  if (!found) return false;
  document& d = *found;
  std::vector<output_part>* parts = nullptr;
  if (page == kOpenPhase) {
    if (d.phase == doc_phase::opening) parts = &d.open.parts;
  } else if (page == kClosePhase) {
    if (d.phase != doc_phase::out && d.phase != doc_phase::lost) {
      for (close_record& c : d.closes)
        if (c.worker == part.worker && c.state == result_state::coming) parts = &c.parts;
      if (!parts) {
        d.closes.push_back({part.worker, {}});
        parts = &d.closes.back().parts;
      }
    }
  } else if (page >= d.next && page >= d.from && page < d.count &&
             (d.phase == doc_phase::opening || d.phase == doc_phase::pages)) {
    parts = &d.pages[page].parts;
  }
  if (!parts) return false;
  held_ += bytes_of(part);
  parts->push_back(std::move(part));
  return true;
}

void ordered_output::opened(uint32_t id, int count, const std::string& ansi_path, int exit_code) {
  document* found = docs_.find(id);
  if (!found || found->phase != doc_phase::opening) return;
  document& d = *found;
  d.count = count;
  if (!ansi_path.empty()) d.ansi = ansi_path;
  result& r = d.open;
  r.state = result_state::ended;
  r.in_sequence = true;
  r.exit_code = exit_code;
}

void ordered_output::cannot_search_again(uint32_t id) {
  document* found = docs_.find(id);
  if (!found) return;
  document& d = *found;
  if (d.phase == doc_phase::opening) {
    // What its open said now is not what the open searched before said.
    drop_all(d);
    d.count = -1;
  } else if (d.phase != doc_phase::pages) {
    return;
  }
  d.phase = doc_phase::lost;
}

void ordered_output::page_ended(uint32_t id, int page, bool in_sequence, uint32_t outcome, int exit_code) {
  document* found = docs_.find(id);
  if (!found || page < found->next || page < found->from || page >= found->count) return;
  document& d = *found;
  if (d.phase != doc_phase::opening && d.phase != doc_phase::pages) return;
  result& r = d.pages[page];
  r.state = result_state::ended;
  r.in_sequence = in_sequence;
  r.outcome = outcome;
  r.exit_code = exit_code;
}

void ordered_output::closed(uint32_t id, int worker, int sequence_end, int exit_code) {
  document* found = docs_.find(id);
  if (!found) return;
  document& d = *found;
  close_record* c = nullptr;
  for (close_record& k : d.closes)
    if (k.worker == worker && k.state == result_state::coming) c = &k;
  if (!c) {
    d.closes.push_back({worker, {}});
    c = &d.closes.back();
  }
  c->state = result_state::ended;
  c->sequence_end = sequence_end;
  c->exit_code = exit_code;
}

void ordered_output::all_closed(uint32_t id) {
  if (document* d = docs_.find(id)) d->all_closed = true;
}

void ordered_output::died(uint32_t id, const death_report& death, int status) {
  document* found = docs_.find(id);
  if (!found) return;
  document& d = *found;
  const int at = death.at;
  if (d.phase == doc_phase::out || d.phase == doc_phase::lost) return;
  if (at == kOpenPhase ? d.phase != doc_phase::opening
                       : at != kClosePhase && (at < d.next || at < d.from || at >= d.count))
    return;
  result& r = at == kOpenPhase ? d.open : at == kClosePhase ? d.close : d.pages[at];
  r.state = result_state::died;
  r.death = death;
  r.status = status;
  r.in_sequence = death.in_sequence;
}

// --- putting out

const std::string& ordered_output::ansi(uint32_t id, document& d) {
  if (d.ansi.empty()) link_.ansi_path(id, &d.ansi);
  return d.ansi;
}

void ordered_output::drop(std::vector<output_part>& parts) {
  for (const output_part& p : parts) {
    held_ -= std::min(held_, bytes_of(p));
    if (p.kind == piece_kind::image) link_.discard_image(p);
  }
  parts.clear();
}

void ordered_output::drop_all(document& d) {
  drop(d.open.parts);
  d.pages.for_each([&](result& r) { drop(r.parts); });
  drop(d.close.parts);
  for (close_record& c : d.closes) drop(c.parts);
  d.open.clear();
  d.pages.restart(d.pages.first());
  d.close.clear();
  d.closes.clear();
}

bool ordered_output::put(uint32_t id, document& d, int page, std::vector<output_part>& parts) {
  being_put_ = &parts;
  // Once the output has failed no image is made, and what it would have
  // said of the page goes with it.
  bool dropping = false;
  for (output_part& p : parts) {
    held_ -= std::min(held_, bytes_of(p));
    if (p.kind == piece_kind::image && link_.failed()) dropping = true;
    if (dropping) {
      if (p.kind == piece_kind::image) link_.discard_image(p);
      continue;
    }
    switch (p.kind) {
      case piece_kind::text: link_.put_text(p.text.text); break;
      case piece_kind::rows: link_.put_rows(std::move(p.text)); break;
      case piece_kind::image: dropping = !link_.name_image(p, ansi(id, d), page + 1); break;
    }
  }
  parts.clear();
  being_put_ = nullptr;
  return !link_.failed();
}

void ordered_output::again(uint32_t id, search_kind kind, int from, bool careful, int alone_until) {
  document& d = docs_.at(id);
  const uint32_t fresh = link_.search_again(id, kind, from, careful, alone_until);
  document r;
  r.ansi = d.ansi;
  r.label = d.label;
  r.deaths = d.deaths;
  r.careful = careful;
  if (kind != search_kind::fresh) {
    r.phase = d.phase;
    r.count = d.count;
    r.next = d.next;
    r.from = from;
    r.failing = d.failing;
    r.repair_seen = d.repair_seen;
  }
  r.pages.restart(r.next);
  drop_all(d);
  docs_.erase(id);
  docs_[fresh] = std::move(r);
  for (item& it : items_)
    if (it.doc == id) it.doc = fresh;
}

void ordered_output::on_death(uint32_t id, document& d, int at, result& r) {
  const int status = r.status;
  const bool sent = kind_of_death(status) == death_kind::sent;
  const int deaths = sent ? d.deaths.count(r.death) : 0;
  // One run would have ended there (a crash in sequence), or the same page
  // has seen a second death: what came of it goes out, then the run ends.
  if (document_deaths::ends_the_run(kind_of_death(status), deaths, r.death)) {
    // As one run shows it killed on the page: its progress first, which
    // the worker had not yet handed over.
    const bool page = at != kOpenPhase && at != kClosePhase;
    if (sent && page && progress_ && r.parts.empty()) link_.put_text(texts::progress(d.label, at));
    put(id, d, at, r.parts);
    if (sent) {
      const char* reason = ::strsignal(WTERMSIG(status));
      const std::string why = plat::to_ansi(reason ? reason : "?");
      link_.put_text(at == kOpenPhase || at == kClosePhase ? texts::file_not_searched(ansi(id, d), why)
                                                           : texts::page_not_searched(ansi(id, d), at + 1, why));
    }
    stopped_ = true;
    link_.end_by_death(status);
    return;
  }
  // Otherwise it is searched again, answering after each page: a signal
  // from outside leaves it to be searched on from that page, alone until
  // the pages the death may have fallen on have ended; a crash out of
  // sequence, or not known to be on that page, has it searched in order,
  // so that it comes again where one run would have it.
  const int from = at == kClosePhase ? d.next : at;
  const int alone_until = sent ? std::max(0, r.death.until) : -1;
  if (at == kOpenPhase)
    again(id, search_kind::fresh, 0, true, alone_until);
  else
    again(id, sent ? search_kind::resumed : search_kind::in_order, from, true, alone_until);
}

bool ordered_output::write_document(uint32_t id, document& d) {
  if (d.phase == doc_phase::opening) {
    result& r = d.open;
    if (r.state == result_state::coming) return false;
    if (r.state == result_state::died) {
      on_death(id, d, kOpenPhase, r);
      return false;
    }
    if (!put(id, d, kOpenPhase, r.parts)) return false;
    if (r.exit_code) link_.set_exit_code_1();
    r.clear();
    d.phase = d.count < 0 ? doc_phase::out : doc_phase::pages;
    if (d.count < 0) return true;
  }
  if (d.phase == doc_phase::lost) {
    // The pages left would have to be opened again, and the file is no
    // longer what was searched: the run says so.
    link_.put_text(texts::file_not_searched_again(ansi(id, d)));
    link_.set_exit_code_1();
    // The progress of its pages, when some are out, ends its line.
    if (progress_ && d.count >= 0) link_.put_text("\n");
    d.phase = doc_phase::out;
    return true;
  }
  if (d.phase == doc_phase::pages) {
    while (d.next < d.count) {
      if (link_.going_alone()) return false;
      const int k = d.next;
      result* found = d.pages.find(k);
      if (!found || found->state == result_state::coming) return false;
      result& r = *found;
      if (r.state == result_state::died) {
        on_death(id, d, k, r);
        return false;
      }
      if ((r.outcome & PAGE_NO_SPACE) && link_.writes_ahead()) {
        // Its image failed where those of later pages, written ahead, took
        // the room: they are removed, and it is searched again as one run
        // would search it.
        link_.search_alone();
        return false;
      }
      if (!r.in_sequence && (r.outcome || d.repair_seen)) {
        again(id, search_kind::in_order, k, d.careful);
        return false;
      }
      if (!put(id, d, k, r.parts)) return false;
      if (r.outcome & PAGE_REPAIRED) d.repair_seen = true;
      if (r.exit_code) link_.set_exit_code_1();
      const bool failed = r.outcome & PAGE_FAILED;
      d.pages.pop_front();
      ++d.next;
      if (failed) link_.set_exit_code_1();
      if (d.failing.skips_after(k, d.count, failed)) {
        link_.put_text(texts::rest_skipped(ansi(id, d)));
        break;
      }
    }
    if (progress_) link_.put_text("\n");
    if (link_.failed()) return false;
    d.phase = doc_phase::closing;
  }
  if (d.phase == doc_phase::closing) {
    if (link_.going_alone()) return false;
    if (d.close.state == result_state::died) {
      on_death(id, d, kClosePhase, d.close);
      return false;
    }
    if (!d.all_closed) return false;
    // The close of the worker that searched every page in sequence is the
    // run's; any other must have said nothing, as then one run would too.
    close_record* own = nullptr;
    bool others_silent = true;
    for (close_record& c : d.closes) {
      if (!own && c.sequence_end == d.next)
        own = &c;
      else if (!c.parts.empty())
        others_silent = false;
    }
    if (!others_silent) {
      again(id, search_kind::in_order, d.next, d.careful);
      return false;
    }
    for (close_record& c : d.closes) {
      if (&c == own && !put(id, d, kClosePhase, c.parts)) return false;
      if (c.exit_code) link_.set_exit_code_1();
    }
    d.phase = doc_phase::out;
  }
  return d.phase == doc_phase::out;
}

void ordered_output::write() {
  while (!stopped_ && !items_.empty() && !link_.going_alone()) {
    if (link_.failed()) {
      stopped_ = true;
      break;
    }
    const uint32_t doc = items_.front().doc;
    if (doc == 0) {
      link_.put_text(items_.front().text);
      items_.pop_front();
      continue;
    }
    document* d = docs_.find(doc);
    if (!d) {
      items_.pop_front();
      continue;
    }
    if (!write_document(doc, *d)) break;
    drop_all(*d);
    docs_.erase(doc);
    items_.pop_front();
    link_.document_out(doc);
  }
}
