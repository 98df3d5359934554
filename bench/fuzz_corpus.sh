#!/usr/bin/env bash
# Robustness campaign: search mutants of the corpus files with a sanitizer build
# and keep every mutant that crashes, hangs or allocates without bound.
#
#   bench/fuzz_corpus.sh [-n COUNT] [-s SEED] [-f FIRST] [-j JOBS] [-w WORD]
#                        [-b PROGRAM] [-c CORPUS] [-d WORKDIR]
#
# PROGRAM defaults to build-asan/bin/Zodara.rov (cmake --preset asan). Mutants
# are numbered; mutant i depends only on SEED and i, so a run repeats and a
# finding is rebuilt with: python3 bench/fuzz_mutate.py SEED i 1 DIR FILES...
# (FILES in the sorted order the script uses). Findings go to WORKDIR/found/
# with the mutant, how it was made and the program's stderr; a summary line per
# mutant goes to WORKDIR/results.tsv.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
count=1000 seed=1 first=0 jobs=4 word=e
prog=$here/build-asan/bin/Zodara.rov
corpus=${ORVANE_CORPUS:-$here/../shared/corpus}
work=/tmp/fuzz-$(id -un)
while getopts n:s:f:j:w:b:c:d: opt; do
  case $opt in
    n) count=$OPTARG ;; s) seed=$OPTARG ;; f) first=$OPTARG ;; j) jobs=$OPTARG ;;
    w) word=$OPTARG ;; b) prog=$OPTARG ;; c) corpus=$OPTARG ;; d) work=$OPTARG ;;
    *) sed -n '2,13p' "$0"; exit 2 ;;
  esac
done
[ -x "$prog" ] || { echo "no program $prog" >&2; exit 2; }

mkdir -p "$work/mutants" "$work/found" "$work/run"
mapfile -t inputs < <(find "$corpus" -name '*.pdf' -type f | LC_ALL=C sort)
[ ${#inputs[@]} -gt 0 ] || { echo "no PDF files under $corpus" >&2; exit 2; }

# Mutants are written in batches so the disk holds only a few at a time.
batch=200
export prog word work here
# A fault is any sanitizer report, a signal, a run over 20 s, or a resident
# size over 1 GiB. Allocations over 1 GiB are reported by ASan as errors.
run_one() {
  local m=$1 id dir rc rss t0 t1 kind=ok
  id=$(basename "$m" .pdf)
  dir=$work/run/$id
  mkdir -p "$dir/out"
  cp "$m" "$dir/in.pdf"
  chmod u+w "$dir/in.pdf"
  t0=$(date +%s.%N)
  set +e
  LSAN_OPTIONS=suppressions=$here/fuzz/lsan.supp ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0:max_allocation_size_mb=1024:abort_on_error=0:symbolize=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=0 \
    /usr/bin/time -f '%M' -o "$dir/rss" timeout -s KILL 20 \
    "$prog" -O "$dir/out" -o hits.csv -P -Q -R "$word" "$dir/in.pdf" \
    >/dev/null 2>"$dir/err"
  rc=$?
  set -e
  t1=$(date +%s.%N)
  rss=$(tail -1 "$dir/rss" 2>/dev/null | grep -o '^[0-9]*' || echo 0)
  if grep -q 'ERROR: LeakSanitizer' "$dir/err"; then kind=leak
  elif grep -q 'allocation-size-too-big\|requested allocation size\|out of memory\|allocator is out of memory' "$dir/err"; then kind=hugealloc
  elif grep -q 'ERROR: AddressSanitizer' "$dir/err"; then kind=asan
  elif grep -q 'runtime error:' "$dir/err"; then kind=ubsan
  elif [ "$rc" -eq 137 ] || [ "$rc" -eq 124 ]; then kind=timeout
  elif [ "$rc" -ge 128 ]; then kind=signal$((rc - 128))
  elif [ "${rss:-0}" -gt 1048576 ]; then kind=bigrss
  fi
  printf '%s\t%s\t%s\t%s\t%.1f\t%s\n' "$id" "$kind" "$rc" "$rss" \
    "$(echo "$t1 - $t0" | bc)" "$(cat "${m%.pdf}.txt")" >>"$work/results.tsv"
  if [ "$kind" != ok ]; then
    cp "$m" "$work/found/$id.pdf"
    cp "${m%.pdf}.txt" "$work/found/$id.txt"
    cp "$dir/err" "$work/found/$id.err"
    echo "$id $kind $(cat "${m%.pdf}.txt")"
  fi
  rm -rf "$dir"
}
export -f run_one

i=$first
end=$((first + count))
while [ "$i" -lt "$end" ]; do
  n=$((end - i < batch ? end - i : batch))
  rm -f "$work"/mutants/*
  python3 "$here/bench/fuzz_mutate.py" "$seed" "$i" "$n" "$work/mutants" "${inputs[@]}"
  find "$work/mutants" -name '*.pdf' | LC_ALL=C sort | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
  i=$((i + n))
done
rm -f "$work"/mutants/*
echo "mutants $first..$((end - 1)) seed $seed: $(cut -f2 "$work/results.tsv" | sort | uniq -c | tr '\n' ' ')"
