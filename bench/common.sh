# Set-up shared by the benchmark scripts (sourced by bash): the program, the
# corpus, a writable copy of the corpus in a temporary folder removed at exit
# (the search program skips read-only files), and a median timer.
root=$(cd "$(dirname "$0")/.." && pwd)
program=${ZODARA:-$root/build/bin/Zodara.rov}
corpus=${ORVANE_CORPUS:-$root/../shared/corpus}

# Fails unless the program is built and the corpus holds the given file.
need_program_and_corpus() {
  [ -x "$program" ] || { echo "build the program first: $program" >&2; exit 2; }
  [ -e "$corpus/$1" ] || { echo "no corpus at $corpus" >&2; exit 2; }
}

# Copies the corpus into $work/corpus.
copy_corpus() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cp -r "$corpus/." "$work/corpus"
  chmod -R u+w "$work/corpus"
}

# Median wall seconds of a command (or shell function) over $runs runs,
# after one warm-up; its output is thrown away.
median() {
  local times=() start end
  "$@" >/dev/null 2>&1 || true
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

