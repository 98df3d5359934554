#!/usr/bin/env bash
# The search held to one processor against inflate-floor, the time it takes
# only to inflate every Flate stream of the same files (../shared/tools/
# inflate-floor.c, built here with cc -O2 -lz), on three sets:
#   manuals  the manuals of Debian's documentation packages, as
#            bench/parallel_bench.sh fetches them (at most 2.5 times the floor)
#   prints   Debian's documentation printed by Chromium, LibreOffice and
#            wkhtmltopdf, bench/make_prints.sh (at most 3 times)
#   writers  documents of 25 PDF writers behind 38 programs, bench/make_writers.sh
#            (at most 2 times)
# Each set is made once into its cache folder ($ORVANE_MANUALS/pdf,
# $ORVANE_PRINTS, $ORVANE_WRITERS; see those scripts for what they need).
#
#   bench/floor_bench.sh [WORD] [RUNS] [SET...]
#
# SET is manuals, prints or writers (default all three). Each round is
# `taskset -c 0 Zodara.rov -s -H -P -Q -R WORD FOLDER` (output thrown away)
# and then `taskset -c 0 inflate-floor FOLDER`, RUNS rounds (default 7)
# after one of warm-up, so that a machine whose speed drifts moves both
# alike. Prints the medians of processor seconds (user + system, from
# /usr/bin/time) with the least and the most and their spread (most - least
# over the median), the ratio of the medians beside its target, and the
# search's peak memory (resident set). With ZODARA_BASE set to a second
# build, that one runs first in each round (base, search, floor), and both
# are set against the floor and each other. With PROFILE=1, each set is then
# recorded once with perf held to one processor: the 30 symbols of most self
# time, and the shares of the engine's parts told by the symbols' names.
set -euo pipefail

word=${1:-the}
runs=${2:-7}
sets=("${@:3}")
[ ${#sets[@]} -gt 0 ] || sets=(manuals prints writers)
. "$(dirname "$0")/common.sh"
base=${ZODARA_BASE:-}
for p in "$program" ${base:+"$base"}; do
  [ -x "$p" ] || { echo "no program at $p (build it first)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing: apt-get install -y time" >&2; exit 2; }
command -v taskset >/dev/null || { echo "taskset is missing: apt-get install -y util-linux" >&2; exit 2; }
command -v cc >/dev/null || { echo "cc is missing: apt-get install -y gcc zlib1g-dev" >&2; exit 2; }
[ "${PROFILE:-}" != 1 ] || command -v perf >/dev/null || { echo "perf is missing: apt-get install -y linux-perf" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
floor=$work/inflate-floor
cc -O2 -o "$floor" "${ORVANE_TOOLS:-$root/../shared/tools}/inflate-floor.c" -lz ||
  { echo "cannot build inflate-floor (apt-get install -y zlib1g-dev?)" >&2; exit 2; }

# Processor seconds and peak kilobytes of one run held to processor 0.
measure() {
  /usr/bin/time -f '%U %S %M' -o "$work/time" taskset -c 0 "$@" >/dev/null 2>&1 || true
  tail -n 1 "$work/time" | awk '{ printf "%.2f %d\n", $1 + $2, $3 }'  # after a line that tells a non-zero exit
}

# "median least most" of the numbers on standard input.
stats() { sort -n | awk '{ v[NR] = $1 } END { printf "%.2f %.2f %.2f\n", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

folder_of() {
  case $1 in
    manuals) fetch_manuals && echo "$manuals/pdf" ;;
    prints) echo "${ORVANE_PRINTS:-${TMPDIR:-/tmp}/orvane-prints}" ;;
    writers) echo "${ORVANE_WRITERS:-${TMPDIR:-/tmp}/orvane-writers}" ;;
    *) echo "unknown set $1 (manuals, prints or writers)" >&2; exit 2 ;;
  esac
}
target_of() { case $1 in manuals) echo 2.5 ;; prints) echo 3 ;; writers) echo 2 ;; esac; }

bench_set() {
  local name=$1 dir target r t kb
  dir=$(folder_of "$name")
  if [ ! -f "$dir/ready" ] && [ "$name" != manuals ]; then "$root/bench/make_$name.sh" "$dir" >&2; fi
  target=$(target_of "$name")
  local names=() cmds=()
  [ -z "$base" ] || { names+=(base); cmds+=("$base"); }
  names+=(search floor) cmds+=("$program" "$floor")
  declare -A secs=() peak=()
  for ((r = 0; r <= runs; r++)); do
    for i in "${!names[@]}"; do
      if [ "${names[$i]}" = floor ]; then
        read -r t kb < <(measure "$floor" "$dir")
      else
        read -r t kb < <(measure "${cmds[$i]}" -s -H -P -Q -R "$word" "$dir")
      fi
      [ "$r" -eq 0 ] && continue # the warm-up
      secs[${names[$i]}]+="$t "
      [ "$kb" -le "${peak[${names[$i]}]:-0}" ] || peak[${names[$i]}]=$kb
    done
  done
  printf '%s: %s (%d PDFs, %s), word "%s", %d interleaved runs; processor seconds, median [least, most]\n' \
    "$name" "$dir" "$(find "$dir" -iname '*.pdf' | wc -l)" "$(du -sh "$dir" | cut -f1)" "$word" "$runs"
  local m lo hi f b
  f=$(printf '%s\n' ${secs[floor]} | stats | cut -d' ' -f1)
  for n in floor "${names[@]:0:${#names[@]}-1}"; do
    read -r m lo hi < <(printf '%s\n' ${secs[$n]} | stats)
    [ "$n" = base ] && b=$m
    printf '  %-6s %7.2f s [%.2f, %.2f] spread %3.0f%%' "$n" "$m" "$lo" "$hi" "$(echo "100 * ($hi - $lo) / $m" | bc -l)"
    [ "$n" = floor ] || printf '  %5.2f times the floor (target at most %s)  peak %.0f MiB' \
      "$(echo "$m / $f" | bc -l)" "$target" "$(echo "${peak[$n]} / 1024" | bc -l)"
    echo
  done
  [ -z "$base" ] || printf '  search / base %.2f\n' "$(echo "$m / $b" | bc -l)"
  [ "${PROFILE:-}" != 1 ] || profile "$dir"
}

# The 30 symbols of most self time in one search held to one processor,
# then the shares of the engine's parts, told apart by the symbols' names
# (the tokens that the content interpreter and the parser read inline count
# with them, as content and objects).
profile() {
  perf record -q -F 4999 -o "$work/perf.data" -- taskset -c 0 "$program" -s -H -P -Q -R "$word" "$1" \
    >/dev/null 2>&1 || true
  perf report -i "$work/perf.data" --no-children --sort dso,symbol --stdio 2>/dev/null | grep -v '^#' | grep '%' |
    sed 's/[ -]*$//' >"$work/perf.txt" || true
  head -n 30 "$work/perf.txt"
  awk '{
    share = $1 + 0; s = $0; sub(/^[^]]*\] /, "", s)
    if ($0 ~ /\[k\]/) part = "kernel"
    else if (s ~ /^(inflate|updatewindow|adler32|crc32|deflate_decompress|build_decode_table|libdeflate)|next_flate/) part = "inflate"
    else if (s ~ /pdf_lex_|::lex<|tokens::|advance_by|skip_spaces|read_number|read_name|read_literal_string|read_hex_string|keyword_token|gf_strto|gf_atof/) part = "lexer"
    else if (s ~ /stext/) part = "structured text"
    else if (s ~ /^(FT_|ft_|t1_|T1_|t42_|cff_|cf2_|ps_|PS_|tt_|TT_|af_|psh_|pfr_|sfnt_|gray_|cid_|FNT_)/) part = "FreeType"
    else if (s ~ /^Fc/) part = "fontconfig"
    else if (s ~ /^(_int_malloc|_int_free|malloc|free|cfree|unlink_chunk|malloc_consolidate|realloc|_int_realloc|calloc|tcache|operator new|operator delete|gf_free|gf_realloc|gf_pool_alloc)/) part = "malloc"
    else if (s ~ /printf_fp|hack_digit|__mpn_/) part = "printf of numbers"
    else if (s ~ /bound_|line_to|move_to|curve|gf_walk_path|gf_union_rect/) part = "paths and boxes"
    else if (s ~ /pdf_process_|show_string|add_glyph|show_glyph|flush_text|horizontal_metric|lookup_ranges|lookup_cmap|gf_concat|add_text_span|push_save/) part = "content and text runs"
    else if (s ~ /pdf_dict_|xref|pdf_resolve|pdf_cache_object|pdf_parse_|find_slot|pdf_is_|predefined_name|pdf_load_object/) part = "objects"
    else if (s ~ /^__(mem|str)|^(mem|str)[a-z]*(@plt)?$/) part = "libc memory and strings"
    else part = "other"
    total[part] += share
  } END {
    n = split("inflate,lexer,objects,content and text runs,structured text,FreeType,fontconfig,malloc," \
      "libc memory and strings,printf of numbers,paths and boxes,kernel,other", order, ",")
    line = "  shares:"
    for (i = 1; i <= n; i++) line = line sprintf(" %s %.1f%%%s", order[i], total[order[i]], i < n ? "," : "")
    print line
  }' "$work/perf.txt"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); program $program${base:+, base $base}"
for s in "${sets[@]}"; do bench_set "$s"; done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
