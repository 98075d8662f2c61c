#!/usr/bin/env bash
# webtk detect against uchardet over the HTML files of a real manual: both commands over the same files
# (one process each, every file named on its command line), alternating, ROUNDS rounds; prints each
# round and the median of uchardet's time over webtk's (above 1: webtk is faster). Whole-process times.
#   bench/detect/run.sh                                   # the Python manual that Debian ships
#   DOC_DIR=/usr/share/doc/foo/html ROUNDS=9 bench/detect/run.sh
set -euo pipefail
REPO_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WEBTK=${WEBTK:-$REPO_ROOT/build/src/cli/webtk}
DOC_DIR=${DOC_DIR:-/usr/share/doc/python3.11/html}
ROUNDS=${ROUNDS:-7}

command -v uchardet > /dev/null || { echo "uchardet is missing (Debian package uchardet)" >&2; exit 1; }
[ -x "$WEBTK" ] || { echo "build webtk first ($WEBTK)" >&2; exit 1; }
mapfile -d '' FILES < <(find "$DOC_DIR" -name '*.html' -type f -print0 | sort -z)
[ ${#FILES[@]} -gt 0 ] || { echo "no HTML files under $DOC_DIR" >&2; exit 1; }
echo "${#FILES[@]} files, $(du -cb "${FILES[@]}" | tail -1 | cut -f1) bytes, under $DOC_DIR"

# Milliseconds that one run of the command takes, its output thrown away (the page cache is warm
# after the first round, for both).
elapsed_ms() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}

"$WEBTK" detect "${FILES[@]}" > /dev/null  # warm the cache
ratios=()
for round in $(seq "$ROUNDS"); do
  peer=$(elapsed_ms uchardet "${FILES[@]}")
  ours=$(elapsed_ms "$WEBTK" detect "${FILES[@]}")
  ratio=$(echo "scale=2; $peer / ($ours + 0.001)" | bc)
  ratios+=("$ratio")
  echo "round $round: uchardet $peer ms, webtk detect $ours ms, ratio $ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}')
echo "median ratio (uchardet / webtk detect): $median"
