#!/usr/bin/env bash
# webtk detect against uchardet over the HTML files of a real manual: both commands over the same files
# (one process each, every file named on its command line), alternating, ROUNDS rounds; prints each
# round and the median of uchardet's time over webtk's (above 1: webtk is faster), in wall-clock and in
# processor time. Whole-process times.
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

# One run of the command, its output thrown away: "WALL CPU", milliseconds of wall-clock time and of
# processor time (user + system), both of the whole process. On a busy machine the wall-clock time
# mostly measures the wait for a processor; the processor time does not (the page cache is warm after
# the first round, for both).
run_ms() {
  local TIMEFORMAT='%3R %3U %3S' times
  times=$( { time "$@" > /dev/null 2> /dev/null; } 2>&1 )
  echo "$times" | awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }'
}

median() {
  printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'
}

"$WEBTK" detect "${FILES[@]}" > /dev/null  # warm the cache
ratios=()
cpu_ratios=()
for round in $(seq "$ROUNDS"); do
  read -r peer peer_cpu < <(run_ms uchardet "${FILES[@]}")
  read -r ours ours_cpu < <(run_ms "$WEBTK" detect "${FILES[@]}")
  ratio=$(echo "scale=2; $peer / ($ours + 0.001)" | bc)
  cpu_ratio=$(echo "scale=2; $peer_cpu / ($ours_cpu + 0.001)" | bc)
  ratios+=("$ratio")
  cpu_ratios+=("$cpu_ratio")
  echo "round $round: uchardet $peer ms (cpu $peer_cpu ms), webtk detect $ours ms (cpu $ours_cpu ms)," \
       "ratio $ratio (cpu $cpu_ratio)"
done
echo "median ratio (uchardet / webtk detect): $(median "${ratios[@]}") wall-clock, $(median "${cpu_ratios[@]}") processor time"
