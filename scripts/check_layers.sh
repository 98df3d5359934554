#!/bin/sh
# Checks that the layers of scripts/layers.txt hold.
#
#   scripts/check_layers.sh includes ROOT
#       every quoted include of a source file under a layer's folder names a
#       header of its own layer or of a layer its line allows;
#   scripts/check_layers.sh links ROOT LAYER=ARCHIVE...
#       no library uses a symbol that a library of a layer it may not use
#       defines (a layer uses only the layers it names that stand above it in
#       the table);
#   scripts/check_layers.sh self-test
#       both checks fail on a small tree and two small libraries that break
#       them, and pass once the fault is gone (CC, AR and NM name the tools).
#
# Prints each fault and exits 1 when there is one.
set -eu

# Reads the table, then lines "LAYER-OR-PATH<TAB>WHAT" (see the two callers);
# the awk program of each mode follows the shared part.
table_awk='
  function layer_of(path,   l, best, n) {
    best = ""; n = 0
    for (l in folder)
      if (index(path, folder[l] "/") == 1 && length(folder[l]) > n) { best = l; n = length(folder[l]) }
    return best
  }
  FNR == NR {
    n = split($0, f, /[ \t]+/)
    if ($0 ~ /^#/ || n < 2) next
    rank[f[1]] = ++layers; folder[f[1]] = f[2]
    for (i = 3; i <= n; i++) if (f[i] != "-") may[f[1] " " f[i]] = 1
    next
  }
'

check_includes() {
  root=$1
  cd "$root"
  # The top folders of the layers, each once (engine holds several).
  folders=$(awk '!/^#/ && NF >= 2 { sub(/\/.*/, "", $2); if (!seen[$2]++) print $2 }' scripts/layers.txt)
  folders=$(for f in $folders; do [ -d "$f" ] && echo "$f"; done)
  # shellcheck disable=SC2086
  grep -rn --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' $folders |
    sed 's/^\([^:]*\):\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2\t\3/' |
    awk -F'\t' "$table_awk"'
      {
        split($1, at, ":"); from = layer_of(at[1]); to = layer_of($2)
        if (to == "") { printf "%s: includes %s, which is in no layer\n", $1, $2; bad = 1; next }
        if (from != to && !((from " " to) in may)) {
          printf "%s: %s includes %s of %s\n", $1, from, $2, to; bad = 1
        }
      }
      END { exit bad }' scripts/layers.txt -
}

check_links() {
  root=$1
  shift
  for pair in "$@"; do
    layer=${pair%%=*}
    "${NM:-nm}" -g -P "${pair#*=}" 2>/dev/null | awk -v layer="$layer" '
      NF >= 2 && $1 !~ /:$/ {
        if ($2 == "U") print layer "\tU\t" $1
        else if ($2 ~ /^[TDBRCGSi]$/) print layer "\tD\t" $1
      }'
  done | awk -F'\t' "$table_awk"'
    $2 == "D" { def[$3] = $1; next }
    { use[$1 "\t" $3] = 1 }
    END {
      for (k in use) {
        split(k, u, "\t"); by = def[u[2]]
        if (by == "" || by == u[1]) continue
        if (!((u[1] " " by) in may) || rank[by] > rank[u[1]]) {
          printf "%s uses %s of %s\n", u[1], u[2], by; bad = 1
        }
      }
      exit bad
    }' "$root/scripts/layers.txt" - | { c++filt 2>/dev/null || cat; }
}

# The pipeline above ends in c++filt, so its status is taken apart.
links_status() {
  out=$(check_links "$@")
  [ -z "$out" ] || { printf '%s\n' "$out"; return 1; }
}

self_test() {
  here=$(cd "$(dirname "$0")/.." && pwd)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/scripts" "$work/engine/foundation" "$work/engine/pdf"
  cp "$here/scripts/layers.txt" "$work/scripts/"
  echo '#include "engine/foundation/low.h"' >"$work/engine/pdf/high.cpp"
  echo '#include "engine/pdf/high.h"' >"$work/engine/foundation/low.cpp"
  if check_includes "$work" >"$work/out" 2>&1; then
    echo "self-test: an upward include passed"; return 1
  fi
  grep -q 'engine/foundation/low.cpp:1: foundation includes engine/pdf/high.h of pdf' "$work/out" ||
    { echo "self-test: unexpected report:"; cat "$work/out"; return 1; }
  echo '#include "engine/foundation/other.h"' >"$work/engine/foundation/low.cpp"
  check_includes "$work" || { echo "self-test: a downward include failed"; return 1; }

  echo 'int pdf_probe(void) { return 1; }' >"$work/high.c"
  echo 'int pdf_probe(void); int low(void) { return pdf_probe(); }' >"$work/low.c"
  echo 'int low_probe(void) { return 2; }' >"$work/low_ok.c"
  for f in high low low_ok; do "${CC:-cc}" -c "$work/$f.c" -o "$work/$f.o"; done
  "${AR:-ar}" rc "$work/libhigh.a" "$work/high.o"
  "${AR:-ar}" rc "$work/liblow.a" "$work/low.o"
  "${AR:-ar}" rc "$work/liblow_ok.a" "$work/low_ok.o"
  if links_status "$work" foundation="$work/liblow.a" pdf="$work/libhigh.a" >"$work/out"; then
    echo "self-test: an upward call passed"; return 1
  fi
  grep -q 'foundation uses pdf_probe of pdf' "$work/out" ||
    { echo "self-test: unexpected report:"; cat "$work/out"; return 1; }
  links_status "$work" foundation="$work/liblow_ok.a" pdf="$work/libhigh.a" ||
    { echo "self-test: libraries without an upward call failed"; return 1; }
}

case ${1:-} in
  includes) check_includes "$2" ;;
  links) shift; links_status "$@" ;;
  self-test) self_test ;;
  *) echo "usage: $0 includes ROOT | links ROOT LAYER=ARCHIVE... | self-test" >&2; exit 2 ;;
esac
