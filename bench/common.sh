# Set-up shared by the benchmark scripts (sourced): the program, the corpus,
# and a writable copy of the corpus in a temporary folder removed at exit
# (the search program skips read-only files).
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
