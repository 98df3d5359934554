#!/usr/bin/env bash
# Runs the libFuzzer targets (cmake --preset fuzz && cmake --build build-fuzz
# --target fuzzers), each for a fixed time, several at once.
#
#   bench/fuzz_targets.sh [-t SECONDS] [-j JOBS] [-k] [-l BYTES] [-b BUILD] [-d WORKDIR] [TARGET...]
#
# TARGET names a target without its _fuzzer suffix (default: all). Seeds are
# made by fuzz/make_seeds.py from the corpus into WORKDIR/seeds; each target
# keeps what it learns in WORKDIR/corpus/TARGET, so a later run goes on from
# there; findings go to WORKDIR/found/TARGET and the log to
# WORKDIR/logs/TARGET.log. Every input has a time limit and the process a
# memory limit of 2 GiB, so hangs and unbounded allocation are findings too.
# Without -k a target stops at its first finding and the script fails; with
# -k each target goes on for its whole time, restarted after each finding,
# and the findings are counted. -l caps the inputs' length (seeds are cut to
# it): smaller inputs run many times faster, at the cost of what only large
# files reach. A summary line per target closes the run.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
seconds=60 jobs=3 keep_going=0 max_len= build=$here/build-fuzz work=/tmp/orvane-fuzz-$(id -un)
while getopts t:j:kl:b:d: opt; do
  case $opt in
    t) seconds=$OPTARG ;; j) jobs=$OPTARG ;; k) keep_going=1 ;; l) max_len=$OPTARG ;; b) build=$OPTARG ;;
    d) work=$OPTARG ;;
    *) sed -n '2,18p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(lexer document filter content cmap font type1 search render xref png jpeg gif bmp pnm tiff)
fi
for t in "${targets[@]}"; do
  [ -x "$build/fuzz/${t}_fuzzer" ] || { echo "no target $build/fuzz/${t}_fuzzer (build the fuzzers first)" >&2; exit 2; }
done

python=/usr/bin/python3
[ -x $python ] || python=python3
mkdir -p "$work/logs"
rm -rf "$work/seeds"
$python "$here/fuzz/make_seeds.py" "$work/seeds"

export here build work seconds keep_going max_len
run_one() {
  local t=$1 dict=() len=()
  [ -z "$max_len" ] || len=(-max_len="$max_len")
  mkdir -p "$work/corpus/$t" "$work/found/$t"
  case $t in
    lexer|document|filter|content|cmap|search|render|xref) dict=(-dict="$here/fuzz/pdf.dict") ;;
  esac
  # Display lists keep their objects' pointers at 4-byte alignment, so the
  # leak checker must look at unaligned words too. A small quarantine keeps
  # the heap warm: runs go half again as fast, and a freed block is still
  # caught for the next few megabytes of allocation.
  export LSAN_OPTIONS=suppressions=$here/fuzz/lsan.supp:print_suppressions=0:use_unaligned=1
  export UBSAN_OPTIONS=print_stacktrace=1
  export ASAN_OPTIONS=allocator_may_return_null=0:quarantine_size_mb=16
  # With -k a finding ends one run and the next goes on from the corpus (in
  # one process, unlike libFuzzer's fork mode, which leaves the seeds out).
  local end=$((SECONDS + seconds)) left
  : >"$work/logs/$t.log"
  while left=$((end - SECONDS)); [ "$left" -gt 0 ]; do
    if "$build/fuzz/${t}_fuzzer" "${dict[@]}" "${len[@]}" -max_total_time="$left" -timeout=25 \
        -rss_limit_mb=2048 -malloc_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/found/$t/" "$work/corpus/$t" "$work/seeds/$t" >>"$work/logs/$t.log" 2>&1; then
      break
    fi
    [ "$keep_going" = 1 ] || break
  done
}
export -f run_one
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}' || status=1

# Executions, coverage (edges, features) and findings per target.
printf '%-10s %10s %7s %7s %8s\n' target execs cov ft findings
for t in "${targets[@]}"; do
  log=$work/logs/$t.log
  execs=$(grep -ho 'stat::number_of_executed_units: *[0-9]*' "$log" | awk '{s+=$2} END {print s+0}' || true)
  line=$(grep -E '^#[0-9]+:?[[:space:]]+(cov|DONE|pulse|NEW|REDUCE|INITED)' "$log" | grep -o 'cov: [0-9]* ft: [0-9]*' | tail -1 || true)
  cov=$(echo "$line" | awk '{print $2}') ft=$(echo "$line" | awk '{print $4}')
  # Slow units (over ten seconds, under the time limit) are kept to look at,
  # but do not count.
  found=$(find "$work/found/$t" -type f ! -name 'slow-unit-*' | wc -l)
  printf '%-10s %10s %7s %7s %8s\n' "$t" "${execs:-0}" "${cov:-?}" "${ft:-?}" "$found"
  [ "$found" -eq 0 ] || status=1
done
exit $status
