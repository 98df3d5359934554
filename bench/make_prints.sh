#!/usr/bin/env bash
# Makes a set of web and office prints of Debian's documentation, some 220
# PDFs in English and Japanese, for bench/floor_bench.sh:
#   chromium/     chromium --headless --print-to-pdf of Debian Reference (all
#                 of it, English and Japanese), pages of the Debian handbook
#                 (en-US, ja-JP), of Python's library reference and of man
#                 pages rendered as HTML by groff -Thtml
#   wkhtmltopdf/  wkhtmltopdf of other pages of the handbook, Python's
#                 tutorial and other man pages
#   libreoffice/  libreoffice --headless --convert-to pdf of .docx and .odt
#                 made by pandoc from other pages of the handbook, of
#                 Python's HOWTOs as HTML, and of man pages as text
#
#   bench/make_prints.sh [DIR]
#
# DIR (default $ORVANE_PRINTS, else ${TMPDIR:-/tmp}/orvane-prints) is made
# anew unless it holds a file ready from an earlier run; the pages and their
# order are the same on every run (sorted lists of the packages' files).
# Needs the Debian packages chromium, wkhtmltopdf, libreoffice-writer,
# pandoc, groff, debian-reference-en, debian-reference-ja, debian-handbook,
# python3-doc and fonts-noto-cjk.
set -euo pipefail

dir=${1:-${ORVANE_PRINTS:-${TMPDIR:-/tmp}/orvane-prints}}
[ ! -f "$dir/ready" ] || { echo "$dir is made already"; exit 0; }
for tool in chromium:chromium wkhtmltopdf:wkhtmltopdf soffice:libreoffice-writer pandoc:pandoc groff:groff; do
  command -v "${tool%%:*}" >/dev/null || { echo "${tool%%:*} is missing: apt-get install -y ${tool#*:}" >&2; exit 2; }
done
ref=/usr/share/debian-reference
handbook=/usr/share/doc/debian-handbook/html
python=/usr/share/doc/python3-doc/html
for d in "$ref:debian-reference-en debian-reference-ja" "$handbook/ja-JP:debian-handbook" "$python/library:python3-doc"; do
  [ -d "${d%%:*}" ] || { echo "no ${d%%:*}: apt-get install -y ${d#*:}" >&2; exit 2; }
done
fc-list | grep 'Noto Sans CJK' >/dev/null || { echo "no Japanese fonts: apt-get install -y fonts-noto-cjk" >&2; exit 2; }

rm -rf "$dir"
mkdir -p "$dir/chromium" "$dir/wkhtmltopdf" "$dir/libreoffice" "$dir/src"
trap 'rm -rf "$dir/src"' EXIT

# Files FROM to TO (from 1) of the sorted list of a glob's matches.
slice() {
  local from=$1 to=$2
  shift 2
  printf '%s\n' "$@" | LC_ALL=C sort | sed -n "${from},${to}p"
}
# A man page rendered by groff as HTML or as text into $dir/src.
man_page() {
  local page=$1 format=$2 out
  out=$dir/src/$(basename "$page" .gz).$format
  if [ "$format" = html ]; then # grohtml writes the images of tables beside it, in the current folder
    zcat -f "$page" | (cd "$dir/src" && groff -man -Thtml 2>/dev/null) >"$out"
  else
    zcat -f "$page" | groff -man -Tutf8 -P-c 2>/dev/null | sed 's/.\x08//g' >"$out"
  fi
  echo "$out"
}
men=(bash.1 ls.1 grep.1 find.1 sed.1 tar.1 mawk.1 dpkg.1 apt-get.8 groff.1 gzip.1 cp.1 date.1 ps.1 sort.1 xargs.1
  perl.1 python3.11.1 git.1 make.1 chmod.1 mount.8 ip.8 systemctl.1 ssh.1 xz.1 curl.1 gpg.1 less.1 man.1)
man_file() { find /usr/share/man/man[18] -name "$1.gz" -print -quit; }

chromium_flags=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
  --disable-sync --no-pdf-header-footer)
[ "$(id -u)" -ne 0 ] || chromium_flags+=(--no-sandbox) # chromium's sandbox refuses root
chromium_print() {
  local page=$1 out=$2 profile
  profile=$(mktemp -d -p "$dir/src")
  timeout 300 chromium "${chromium_flags[@]}" --user-data-dir="$profile" --print-to-pdf="$out" "file://$page" \
    >/dev/null 2>&1 || echo "chromium could not print $page" >&2
  rm -rf "$profile"
}
# Four prints at a time: each chromium is one process of a few threads.
running=0
in_background() {
  "$@" &
  running=$((running + 1))
  [ "$running" -lt 4 ] || { wait -n || true; running=$((running - 1)); }
}

# Appends pages FROM to TO of the sorted list to pages, named PREFIX-name.
add_pages() {
  local prefix=$1 f
  for f in $(slice "$2" "$3" "${@:4}"); do pages+=("$f:$prefix-$(basename "$f" .html)"); done
}
# Appends the man pages named, rendered as HTML, that this machine has.
add_men() {
  local m f
  for m in "$@"; do
    f=$(man_file "$m")
    [ -z "$f" ] || pages+=("$(man_page "$f" html):man-$m")
  done
}

pages=()
add_pages ref 1 999 "$ref"/*.html
add_pages handbook-en 1 30 "$handbook"/en-US/*.html
add_pages handbook-ja 1 20 "$handbook"/ja-JP/*.html
add_pages python 1 20 "$python"/library/*.html
add_men "${men[@]:0:12}"
for p in "${pages[@]}"; do in_background chromium_print "${p%%:*}" "$dir/chromium/${p#*:}.pdf"; done
wait

wkhtml() {
  QT_QPA_PLATFORM=offscreen timeout 300 wkhtmltopdf -q --enable-local-file-access "$1" "$2" >/dev/null 2>&1 ||
    [ -s "$2" ] || echo "wkhtmltopdf could not print $1" >&2
}
pages=()
add_pages handbook-en 31 50 "$handbook"/en-US/*.html
add_pages handbook-ja 21 30 "$handbook"/ja-JP/*.html
add_pages python 1 16 "$python"/tutorial/*.html
add_men "${men[@]:12:10}"
for p in "${pages[@]}"; do in_background wkhtml "${p%%:*}" "$dir/wkhtmltopdf/${p#*:}.pdf"; done
wait

# Office documents: pandoc's .docx and .odt of handbook pages, Python's
# HOWTOs as they are (HTML), man pages as text.
docs=()
for f in $(slice 51 75 "$handbook"/en-US/*.html); do
  docs+=("$dir/src/handbook-en-$(basename "$f" .html).docx")
  pandoc -f html -o "${docs[-1]}" --resource-path="$(dirname "$f")" "$f" 2>/dev/null || unset 'docs[-1]'
done
for f in $(slice 31 45 "$handbook"/ja-JP/*.html); do
  docs+=("$dir/src/handbook-ja-$(basename "$f" .html).odt")
  pandoc -f html -o "${docs[-1]}" --resource-path="$(dirname "$f")" "$f" 2>/dev/null || unset 'docs[-1]'
done
for f in $(slice 1 12 "$python"/howto/*.html); do
  docs+=("$dir/src/python-$(basename "$f")")
  cp "$f" "${docs[-1]}"
done
for m in "${men[@]:22}"; do
  f=$(man_file "$m")
  [ -z "$f" ] || docs+=("$(man_page "$f" txt)")
done
soffice -env:UserInstallation="file://$dir/src/profile" --headless --convert-to pdf --outdir "$dir/libreoffice" \
  "${docs[@]}" >/dev/null 2>&1 || echo "libreoffice stopped early" >&2

chmod -R u+w "$dir" # the search skips read-only files
for d in chromium wkhtmltopdf libreoffice; do
  echo "$d: $(find "$dir/$d" -name '*.pdf' | wc -l) PDFs, $(du -sh "$dir/$d" | cut -f1)"
done
touch "$dir/ready"
