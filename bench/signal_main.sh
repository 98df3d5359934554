#!/usr/bin/env bash
# Sends a signal that ends a run, chosen at random, to the main process of a
# search that makes images (-m), at a random moment, run after run, and
# checks what the README promises: the run ends by that signal, it and all
# its workers are gone within a second (two on a machine under heavy load),
# and no temporary (.~*) is left in the output folder, but after SIGKILL of
# the main process, which nothing can handle.
#
#   bench/signal_main.sh [RUNS] [DIR]
#
# RUNS defaults to 200; DIR to 24 manuals of half a megabyte to a
# megabyte and a half among those of bench/parallel_bench.sh
# ($ORVANE_MANUALS/pdf), copied, whose images take a few seconds to make on
# all processors. Prints one line per run and a summary; exits 1 when any
# run broke a promise. The runs start with every signal's default action
# (a shell starts a job in the background with SIGINT and SIGQUIT ignored,
# which the program then leaves ignored).
set -euo pipefail

runs=${1:-200}
manuals=${ORVANE_MANUALS:-${TMPDIR:-/tmp}/orvane-manuals}/pdf
dir=${2:-}
. "$(dirname "$0")/common.sh"
[ -x "$program" ] || { echo "build the program first: $program" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$dir" ]; then
  [ -d "$manuals" ] || { echo "no folder $manuals (run bench/parallel_bench.sh once to fetch the manuals)" >&2; exit 2; }
  dir=$work/docs
  mkdir -p "$dir"
  find "$manuals" -name '*.pdf' -size +500k -size -1500k | LC_ALL=C sort | head -24 | xargs -I{} cp {} "$dir/"
fi
signals=(INT TERM HUP QUIT PIPE ALRM USR1 USR2 XCPU VTALRM PROF IO PWR RTMIN RTMIN+3 RTMAX KILL)


# Whether the process is gone (or a zombie that waits to be reaped): its
# state follows the ')' that ends its name in /proc/PID/stat.
gone() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat:0:1}" = Z ] || [ "${stat:0:1}" = X ]
}

now() { date +%s.%N; }

# How long a run takes, to choose the moments within it.
mkdir -p "$work/out"
start=$(now)
"$program" -s -m -F png -O "$work/out" the "$dir" >/dev/null 2>&1 || true
whole=$(echo "$(now) - $start" | bc)
echo "a whole run: $(printf '%.1f' "$whole") s, $(find "$work/out" -type f | wc -l) images"

broken=0 slow=0 worst=0
for ((r = 1; r <= runs; r++)); do
  rm -rf "$work/out"
  mkdir -p "$work/out"
  sig=${signals[RANDOM % ${#signals[@]}]}
  env --default-signal "$program" -s -m -F png -O "$work/out" the "$dir" >/dev/null 2>"$work/err" &
  main=$!
  sleep "$(echo "scale=3; $whole * 0.9 * $RANDOM / 32768" | bc)"
  mapfile -t procs < <(descendants "$main")
  sent=$(now)
  kill -s "$sig" "$main" 2>/dev/null || true
  # Gone: the main process waited for, each worker seen before the signal.
  code=0
  { wait "$main"; } 2>/dev/null || code=$?
  for p in "${procs[@]}"; do
    while ! gone "$p"; do
      sleep 0.01
      if [ "$(echo "$(now) - $sent > 10" | bc)" = 1 ]; then break; fi
    done
  done
  took=$(echo "$(now) - $sent" | bc)
  left=$(find "$work/out" -name '.~*' | wc -l)
  alive=0
  for p in "${procs[@]}"; do gone "$p" || alive=$((alive + 1)); done
  expected=$((128 + $(kill -l "$sig" 2>/dev/null || echo 0)))
  verdict=ok
  [ "$code" -eq 0 ] && verdict="ended first"
  if [ "$code" -ne 0 ] && [ "$code" -ne "$expected" ]; then verdict="exit $code, not $expected"; fi
  [ "$alive" -eq 0 ] || verdict="$alive processes left"
  [ "$sig" = KILL ] || [ "$left" -eq 0 ] || verdict="$left temporaries left"
  if [ "$(echo "$took > 2" | bc)" = 1 ]; then verdict="gone after $(printf '%.2f' "$took") s"; fi
  [ "$(echo "$took > 1" | bc)" = 1 ] && slow=$((slow + 1))
  [ "$(echo "$took > $worst" | bc)" = 1 ] && worst=$took
  [ "$verdict" = ok ] || [ "$verdict" = "ended first" ] || broken=$((broken + 1))
  printf 'run %3d: SIG%-8s to %d workers: exit %3d, gone after %.3f s, %d temporaries left: %s\n' "$r" "$sig" \
    "${#procs[@]}" "$code" "$took" "$left" "$verdict"
  # A run killed by SIGKILL leaves its workers' temporaries; they go here.
  find "$work/out" -name '.~*' -delete
done
printf '%d runs: %d broke a promise, %d took over a second, the longest %.3f s\n' "$runs" "$broken" "$slow" "$worst"
[ "$broken" -eq 0 ]
