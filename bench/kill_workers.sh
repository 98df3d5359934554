#!/usr/bin/env bash
# Kills a worker of a search, or one of its helpers, chosen at random at a
# random moment, run after run, and checks that each run's standard output,
# standard error and exit code are those of the search held to one
# processor (taskset -c 0), which is run once first.
#
#   bench/kill_workers.sh [RUNS] [SIGNAL] [DIR] [-- OPTIONS...]
#
# RUNS defaults to 50, SIGNAL to KILL (TERM, HUP and INT are the others a
# run takes as sent from outside), DIR to the manuals of
# bench/parallel_bench.sh ($ORVANE_MANUALS/pdf), OPTIONS to -s -v. With -m
# in the options the images go to a folder of each run's own, compared
# with those of the run held to one. The moment is up to four fifths of the
# time a run on all processors takes, timed once first. Prints one line per
# run and a summary; exits 1 when any run differed. The runs start with
# every signal's default action (a shell starts a job in the background
# with SIGINT and SIGQUIT ignored, which its workers would keep).
set -euo pipefail

runs=${1:-50}
sig=${2:-KILL}
dir=${3:-${ORVANE_MANUALS:-${TMPDIR:-/tmp}/orvane-manuals}/pdf}
shift $(($# < 3 ? $# : 3))
[ "${1:-}" = "--" ] && shift
options=("$@")
[ ${#options[@]} -gt 0 ] || options=(-s -v)
. "$(dirname "$0")/common.sh"
[ -x "$program" ] || { echo "build the program first: $program" >&2; exit 2; }
[ -d "$dir" ] || { echo "no folder $dir (run bench/parallel_bench.sh once to fetch the manuals)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
images=false
for o in "${options[@]}"; do [[ $o == -*m* && $o != -- ]] && images=true; done

# The run held to one: its output into $work/one.{out,err,code}; its images
# are made where each run's are, then moved aside, so that what the runs
# say of them reads the same.
search_held_to_one() {
  mkdir -p "$work/img"
  local extra=()
  $images && extra=(-O "$work/img")
  local code=0
  taskset -c 0 "$program" "${options[@]}" "${extra[@]}" the "$dir" >"$work/one.out" 2>"$work/one.err" || code=$?
  echo "$code" >"$work/one.code"
  mv "$work/img" "$work/one.img"
}

start=$(date +%s.%N)
search_held_to_one
one_time=$(echo "$(date +%s.%N) - $start" | bc)
echo "held to one: exit $(cat "$work/one.code"), $(wc -l <"$work/one.out") lines, $(printf '%.1f' "$one_time") s"
mkdir -p "$work/img"
extra=()
$images && extra=(-O "$work/img")
start=$(date +%s.%N)
"$program" "${options[@]}" "${extra[@]}" the "$dir" >/dev/null 2>&1 || true
all_time=$(echo "$(date +%s.%N) - $start" | bc)
echo "on all processors: $(printf '%.1f' "$all_time") s"


failed=0 killed=0
for ((r = 1; r <= runs; r++)); do
  rm -rf "$work/img" "$work/run.out" "$work/run.err"
  mkdir -p "$work/img"
  extra=()
  $images && extra=(-O "$work/img")
  env --default-signal "$program" "${options[@]}" "${extra[@]}" the "$dir" >"$work/run.out" 2>"$work/run.err" &
  main=$!
  delay=$(echo "scale=3; $all_time * 0.8 * $RANDOM / 32768" | bc)
  sleep "$delay"
  mapfile -t procs < <(descendants "$main")
  victim=
  if [ ${#procs[@]} -gt 0 ]; then
    victim=${procs[RANDOM % ${#procs[@]}]}
    kill -s "$sig" "$victim" 2>/dev/null && killed=$((killed + 1)) || victim=
  fi
  code=0
  wait "$main" || code=$?
  same=yes
  [ "$code" = "$(cat "$work/one.code")" ] || same="no (exit $code)"
  cmp -s "$work/run.out" "$work/one.out" || same="no (standard output)"
  cmp -s "$work/run.err" "$work/one.err" || same="no (standard error)"
  if $images && [ "$same" = yes ]; then diff -rq "$work/img" "$work/one.img" >/dev/null || same="no (images)"; fi
  [ "$same" = yes ] || failed=$((failed + 1))
  printf 'run %2d: after %5.2f s killed %s (of %d): same as held to one: %s\n' "$r" "$delay" \
    "${victim:-nothing}" "${#procs[@]}" "$same"
done
echo "$runs runs, $killed with a process killed by SIG$sig, $failed differing from held to one"
[ "$failed" -eq 0 ]
