#!/usr/bin/env bash
# Searches every PDF of the corpus cut short, as an interrupted download
# leaves it, at several lengths, and tells each run that takes more than a
# second of processor time (user and system; a busy machine stretches wall
# time, not this), or that the time limit stops.
#
#   bench/cut_bench.sh [PERCENT...]     (default: 10 25 50 75 90 99)
#
# Each file is searched for a common letter, with its password from the
# manifest where it has one. Prints one line per slow run, then the count of
# runs and of slow ones; the exit status is 1 when any run was slow.
set -euo pipefail

. "$(dirname "$0")/common.sh"
percents=("$@")
[ ${#percents[@]} -gt 0 ] || percents=(10 25 50 75 90 99)
limit=${CUT_BENCH_LIMIT:-120}  # seconds before a run is stopped

[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing: apt-get install -y time" >&2; exit 2; }
need_program_and_corpus MANIFEST.tsv
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The password of a file as the manifest gives it: user "x" gives x, an
# empty user password or none gives nothing.
password_of() {
  local cell
  cell=$(awk -F'\t' -v p="$1" '$1 == p { print $4 }' "$corpus/MANIFEST.tsv")
  case $cell in
    \(*) ;;
    *'user "'*) cell=${cell#*user \"}; printf '%s' "${cell%%\"*}" ;;
    *) printf '%s' "$cell" ;;
  esac
}

runs=0
slow=0
while IFS= read -r -d '' file; do
  rel=${file#"$corpus/"}
  size=$(stat -c %s "$file")
  password=$(password_of "$rel")
  for percent in "${percents[@]}"; do
    length=$((size * percent / 100))
    head -c "$length" "$file" >"$work/cut.pdf"
    status=0
    /usr/bin/time -f '%U %S %e' -o "$work/time" timeout "$limit" \
      "$program" -H -p "$password" e "$work/cut.pdf" >/dev/null 2>&1 || status=$?
    read -r user system wall < <(tail -n 1 "$work/time")
    cpu=$(echo "$user + $system" | bc)
    runs=$((runs + 1))
    if [ "$status" -eq 124 ] || [ "$(echo "$cpu > 1" | bc)" -eq 1 ]; then
      slow=$((slow + 1))
      stopped=""
      [ "$status" -eq 124 ] && stopped=" (stopped at $limit s)"
      printf '%s cut to %d%% (%d bytes): %.2f s processor, %.2f s wall%s\n' \
        "$rel" "$percent" "$length" "$cpu" "$wall" "$stopped"
    fi
  done
done < <(find "$corpus" -name '*.pdf' -type f -print0 | sort -z)
printf '%d runs, %d over one second\n' "$runs" "$slow"
[ "$slow" -eq 0 ]
