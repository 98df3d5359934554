#!/usr/bin/env bash
# How well a search uses the processors it may run on, against the machine's
# own ceiling.
#
#   bench/parallel_bench.sh [WORD] [RUNS]
#
# First the ceiling C: N copies of a search held to one processor each
# (taskset), of one mid-sized manual (searched a few times over, for about
# two seconds), side by side, against one alone: N times the work in the
# time of one alone would be C = N; shared caches, memory and turbo clocks
# leave less. Then for each set, a search on all
# processors against the same search held to one (taskset -c 0), as the
# ratio of their times, beside C (the target in brackets):
#   manuals  documentation PDFs of Debian packages (at least 0.8 C)
#   longest  the longest of those manuals alone (at least 0.6 C)
#   corpus   the shared corpus (at least 0.6 C)
#   mix      bench/make_mix.sh's many small documents (at least 0.6 C)
#   real10   the corpus's real/ files copied ten times over: many short
#            documents of a few pages (at least 0.6 C)
#   pages5k  bench/make_pages.sh's 5,000 one-page letters (at least 2
#            times one processor; the aim 0.6 C), made once into
#            $ORVANE_PAGES (default ${TMPDIR:-/tmp}/orvane-pages)
#   pages20k 20,000 of them
# and each file named in $LONG_MANUALS alone (pgfmanual.pdf, say; at least
# 0.6 C), and the peak memory of each (a run of its own), all its
# processes together, sampled from /proc. pdfgrep and ugrep (through a
# pipe) search the manuals beside them for reference, when they are
# installed.
#
# The manuals are fetched once with apt-get download and unpacked with
# dpkg-deb -x into $ORVANE_MANUALS (default ${TMPDIR:-/tmp}/orvane-manuals),
# which later runs and other benchmarks reuse; its pdf/ folder holds them.
set -euo pipefail

word=${1:-the}
runs=${2:-3}
. "$(dirname "$0")/common.sh"
need_program_and_corpus .
command -v taskset >/dev/null || { echo "taskset is missing: apt-get install -y util-linux" >&2; exit 2; }

fetch_manuals
echo "manuals: $manuals/pdf ($(find "$manuals/pdf" -name '*.pdf' | wc -l) PDFs, $(du -sh "$manuals/pdf" | cut -f1))"

copy_corpus
ZODARA=$program "$root/bench/make_mix.sh" "$work/mix" >/dev/null
mkdir -p "$work/real10"
for ((i = 0; i < 10; i++)); do
  mkdir -p "$work/real10/$i"
  cp "$work/corpus/real/"*.pdf "$work/real10/$i/"
done
# The folders of one-page files are made once and kept for later runs.
pages=${ORVANE_PAGES:-${TMPDIR:-/tmp}/orvane-pages}
for n in 5000 20000; do
  [ -d "$pages/$n" ] || "$root/bench/make_pages.sh" "$pages/$n" "$n" >/dev/null
done
processors=$(taskset -c -p $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ n += ($2 == "" ? 1 : $2 - $1 + 1) } END { print n }')

# The page count of a PDF, from pdfinfo, or 0.
pages_of() { pdfinfo "$1" 2>/dev/null | awk '/^Pages:/ { print $2 }' || echo 0; }
longest= longest_pages=0 mid= mid_pages=0
while IFS= read -r f; do
  n=$(pages_of "$f")
  n=${n:-0}
  if [ "$n" -gt "$longest_pages" ]; then longest=$f longest_pages=$n; fi
  # The ceiling is taken on the longest manual of at most 700 pages.
  if [ "$n" -ge 150 ] && [ "$n" -le 700 ] && { [ -z "$mid" ] || [ "$n" -gt "$mid_pages" ]; }; then
    mid=$f mid_pages=$n
  fi
done < <(find "$manuals/pdf" -name '*.pdf' | LC_ALL=C sort)
[ -n "$mid" ] || mid=$longest

# Wall seconds of the command, its output thrown away.
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

# The peak resident kilobytes of the command and all its descendants
# together, sampled every 20 ms (a run of its own: the sampling slows it).
peak() {
  local pid top=0 sum
  "$@" >/dev/null 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sum=$(tree_rss "$pid")
    [ "$sum" -gt "$top" ] && top=$sum
    sleep 0.02
  done
  wait "$pid" || true
  echo "$top"
}

# The resident kilobytes of a process and its descendants.
tree_rss() {
  local total=0 p kb
  for p in $1 $(descendants "$1"); do
    kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$p/status" 2>/dev/null || true)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

median_of() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The ceiling: N copies held to a processor each, against one alone. Each
# copy searches the manual as often as takes about two seconds alone, so
# that starting the copies and the timer's grain do not weigh on C.
ceiling() {
  local one all i once reps inputs=()
  once=$(timed taskset -c 0 "$program" -s -H -P -Q -R "$word" "$mid")
  reps=$(echo "r = 2 / ($once + 0.001) + 0.5; scale = 0; if (r < 1) 1 else r / 1" | bc -l)
  for ((i = 0; i < reps; i++)); do inputs+=("$mid"); done
  one=$(for ((r = 0; r < runs; r++)); do timed taskset -c 0 "$program" -s -H -P -Q -R "$word" "${inputs[@]}"; done |
    median_of)
  all=$(for ((r = 0; r < runs; r++)); do
    start=$(date +%s.%N)
    for ((i = 0; i < processors; i++)); do
      taskset -c "$i" "$program" -s -H -P -Q -R "$word" "${inputs[@]}" >/dev/null 2>&1 &
    done
    wait
    end=$(date +%s.%N)
    echo "$end - $start" | bc
  done | median_of)
  C=$(echo "$processors * $one / $all" | bc -l)
  printf 'ceiling: %d copies of %s (%d pages) searched %d times each: one alone %.2f s, all side by side %.2f s, C = %.2f\n' \
    "$processors" "$(basename "$mid")" "$mid_pages" "$reps" "$one" "$all" "$C"
}

# All processors against one, in pairs; the target is a share of C.
compare() {
  local name=$1 share=$2 input=$3 one=() all=() r
  for ((r = 0; r < runs; r++)); do
    one+=("$(timed taskset -c 0 "$program" -s -H -P -Q -R "$word" "$input")")
    all+=("$(timed "$program" -s -H -P -Q -R "$word" "$input")")
  done
  local a b s one_kb all_kb
  a=$(printf '%s\n' "${one[@]}" | median_of)
  b=$(printf '%s\n' "${all[@]}" | median_of)
  s=$(echo "$a / $b" | bc -l)
  one_kb=$(peak taskset -c 0 "$program" -s -H -P -Q -R "$word" "$input")
  all_kb=$(peak "$program" -s -H -P -Q -R "$word" "$input")
  printf '%-8s one %7.2f s %6.0f MiB | all %7.2f s %6.0f MiB | %5.2f times, %.2f C (at least %.1f C)\n' "$name" \
    "$a" "$(echo "$one_kb / 1024" | bc -l)" "$b" "$(echo "$all_kb / 1024" | bc -l)" "$s" "$(echo "$s / $C" | bc -l)" \
    "$share"
}

reference() {
  local t
  if command -v pdfgrep >/dev/null; then
    t=$(timed pdfgrep -n -r "$word" "$manuals/pdf")
    printf '%-8s pdfgrep -n -r: %.2f s\n' manuals "$t"
  else
    echo "pdfgrep is missing (apt-get install -y pdfgrep): left out"
  fi
  if command -v ugrep >/dev/null; then
    t=$(timed bash -c 'ugrep -r --filter="pdf:pdftotext % -" -n "$1" "$2" | cat' _ "$word" "$manuals/pdf")
    printf '%-8s ugrep -r --filter=pdf:pdftotext | cat: %.2f s\n' manuals "$t"
  else
    echo "ugrep is missing (apt-get install -y ugrep): left out"
  fi
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $processors processors, word \"$word\", $runs runs each"
ceiling
compare manuals 0.8 "$manuals/pdf"
compare longest 0.6 "$longest"
echo "         (longest: $(basename "$longest"), $longest_pages pages)"
compare corpus 0.6 "$work/corpus"
compare mix 0.6 "$work/mix"
compare real10 0.6 "$work/real10"
compare pages5k 0.6 "$pages/5000"
compare pages20k 0.6 "$pages/20000"
for f in ${LONG_MANUALS:-}; do
  compare "$(basename "$f" .pdf | cut -c1-8)" 0.6 "$f"
  echo "         ($(basename "$f"), $(pages_of "$f") pages)"
done
reference
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
