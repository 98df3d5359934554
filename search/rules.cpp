#include "search/rules.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>

namespace {

// A page that saw this many deaths ends the run whatever they were.
constexpr int kMostDeaths = 4;

}  // namespace

death_kind kind_of_death(int status) {
  if (!WIFSIGNALED(status)) return death_kind::crash;
  switch (WTERMSIG(status)) {
    case SIGKILL:
    case SIGTERM:
    case SIGHUP:
    case SIGINT: return death_kind::sent;
    default: return death_kind::crash;
  }
}

int document_deaths::count(const death_report& death) {
  const int at = death.at;
  if (!death.exact) {
    // Somewhere in what the worker had in hand: the careful search again
    // tells where.
    unplaced_from_ = unplaced_ ? std::min(unplaced_from_, at) : at;
    unplaced_until_ = unplaced_ ? std::max(unplaced_until_, death.until) : death.until;
    return ++unplaced_;
  }
  int& deaths = on_page_[at];
  ++deaths;
  if (unplaced_ && at >= unplaced_from_ && at < unplaced_until_) deaths += unplaced_;
  unplaced_ = 0;
  return deaths;
}

bool document_deaths::ends_the_run(death_kind kind, int deaths, const death_report& death) {
  if (kind == death_kind::crash) return death.in_sequence && death.exact;
  return (deaths >= 2 && death.exact) || deaths >= kMostDeaths;
}
