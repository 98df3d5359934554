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

# The descendants of a process, children first (a search's workers and
# their helpers).
descendants() {
  local kid
  for kid in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    echo "$kid"
    descendants "$kid"
  done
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

# Builds bench/paths_bench.cpp, whose renderer draws the first page of any
# file, against the built tree $build (the engine's layer libraries, the SDK
# and the platform layer) into the executable $1.
build_paths_bench() {
  g++ -std=c++20 -O2 -ffp-contract=off -I"$root" "$root/bench/paths_bench.cpp" -o "$1" \
    -Wl,--start-group "$build"/engine/libengine*.a "$build"/sdk/libsdk_*.a "$build/platform/libplatform.a" \
    -Wl,--end-group \
    $(pkg-config --libs zlib freetype2 libopenjp2 fontconfig libjpeg libtiff-4) -ljbig2dec -lpthread
}

# Set-up of the render benchmarks: needs pdftoppm, makes $work (removed at
# exit) and builds the page renderer into $exe.
setup_render_bench() {
  command -v pdftoppm >/dev/null || { echo "pdftoppm is missing: apt-get install -y poppler-utils" >&2; exit 2; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  exe=$work/paths_bench
  build_paths_bench "$exe"
}

# Times the first page of each given PDF drawn by $exe and by pdftoppm at 72
# and 150 dpi and prints both medians and their ratio.
compare_render_times() {
  local pdf dpi a b
  for pdf in "$@"; do
    for dpi in 72 150; do
      a=$(median "$exe" render "$pdf" "$dpi" "$work/ours.ppm")
      b=$(median pdftoppm -r "$dpi" -f 1 -l 1 -singlefile "$pdf" "$work/theirs")
      printf '%-20s %3d dpi: ours %.3f s, pdftoppm %.3f s, ratio %.2f\n' "$(basename "$pdf")" "$dpi" \
        "$a" "$b" "$(echo "$a / $b" | bc -l)"
    done
  done
}

# The manuals of Debian's documentation packages, fetched once with apt-get
# download and unpacked with dpkg-deb -x into $ORVANE_MANUALS (default
# ${TMPDIR:-/tmp}/orvane-manuals), whose pdf/ folder holds them for later
# runs and other benchmarks: manuals of up to 1,300 pages made by the TeX
# engines, R, Octave and gnuplot, some of them Japanese.
manuals=${ORVANE_MANUALS:-${TMPDIR:-/tmp}/orvane-manuals}
manual_packages=(texlive-latex-recommended-doc texlive-science-doc texlive-metapost-doc texlive-lang-japanese r-doc-pdf
  octave-doc gnuplot-doc)

fetch_manuals() {
  [ -f "$manuals/ready" ] && return
  mkdir -p "$manuals/debs" "$manuals/tree" "$manuals/pdf"
  (cd "$manuals/debs" && apt-get download "${manual_packages[@]}") >&2 ||
    { echo "apt-get download failed (run apt-get update first?)" >&2; exit 2; }
  for deb in "$manuals"/debs/*.deb; do dpkg-deb -x "$deb" "$manuals/tree"; done
  # One flat folder, each file named by its path; compressed ones unpacked.
  find "$manuals/tree" -type f \( -name '*.pdf' -o -name '*.pdf.gz' \) | LC_ALL=C sort | while IFS= read -r f; do
    name=${f#"$manuals/tree/"}
    name=${name//\//_}
    case $f in
      *.gz) gzip -dc "$f" >"$manuals/pdf/${name%.gz}" ;;
      *) cp "$f" "$manuals/pdf/$name" ;;
    esac
  done
  chmod -R u+w "$manuals/pdf"
  rm -rf "$manuals/tree" "$manuals/debs"
  touch "$manuals/ready"
}
