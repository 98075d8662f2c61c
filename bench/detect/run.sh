#!/usr/bin/env bash
# webtk detect against uchardet over the HTML files of a real manual: both commands over the same files
# (one process each, every file named on its command line), alternating, ROUNDS rounds; prints each
# round and the median of uchardet's time over webtk's (above 1: webtk is faster), in wall-clock and in
# processor time. Whole-process times, from start to exit.
#
# Each round times each command RUNS times with hyperfine, which starts the command itself (-N, no
# shell in between) and takes the median. Timed from a shell instead, every run would also carry the
# few milliseconds that forking the shell costs, which belong to neither program.
#   bench/detect/run.sh                                   # the Python manual that Debian ships
#   DOC_DIR=/usr/share/doc/foo/html ROUNDS=9 RUNS=10 bench/detect/run.sh
set -euo pipefail
REPO_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WEBTK=${WEBTK:-$REPO_ROOT/build/src/cli/webtk}
DOC_DIR=${DOC_DIR:-/usr/share/doc/python3.11/html}
ROUNDS=${ROUNDS:-7}
RUNS=${RUNS:-5}

source "$REPO_ROOT/scripts/lib/common.sh"
need=()
command -v uchardet > /dev/null || need+=(uchardet)
command -v hyperfine > /dev/null || need+=(hyperfine)
install_missing_packages ${need[@]+"${need[@]}"}
[ -x "$WEBTK" ] || { echo "build webtk first ($WEBTK)" >&2; exit 1; }
mapfile -d '' FILES < <(find "$DOC_DIR" -name '*.html' -type f -print0 | sort -z)
[ ${#FILES[@]} -gt 0 ] || { echo "no HTML files under $DOC_DIR" >&2; exit 1; }
echo "${#FILES[@]} files, $(du -cb "${FILES[@]}" | tail -1 | cut -f1) bytes, under $DOC_DIR"
QUOTED_FILES=$(printf '%q ' "${FILES[@]}")
WORK=$(mktemp -d /tmp/detect-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# RUNS runs of one command, its output thrown away: "WALL CPU", the medians in milliseconds of the
# wall-clock time and of the processor time (user + system). On a busy machine the wall-clock time
# mostly measures the wait for a processor; the processor time does not.
run_ms() {
  hyperfine -N --style none --runs "$RUNS" --output null --export-json "$WORK/run.json" "$1" > /dev/null
  /usr/bin/python3 - "$WORK/run.json" <<'PY'
import json, statistics, sys
r = json.load(open(sys.argv[1]))["results"][0]
cpu = statistics.median(u + s for u, s in zip(r["user"], r["system"])) if "user" in r and isinstance(r["user"], list) else r["user"] + r["system"]
print(round(r["median"] * 1000, 1), round(cpu * 1000, 1))
PY
}

median() {
  printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'
}

"$WEBTK" detect "${FILES[@]}" > /dev/null  # warm the cache
uchardet "${FILES[@]}" > /dev/null
ratios=()
cpu_ratios=()
for round in $(seq "$ROUNDS"); do
  read -r peer peer_cpu < <(run_ms "uchardet $QUOTED_FILES")
  read -r ours ours_cpu < <(run_ms "$(printf '%q' "$WEBTK") detect $QUOTED_FILES")
  ratio=$(echo "scale=2; $peer / ($ours + 0.001)" | bc)
  cpu_ratio=$(echo "scale=2; $peer_cpu / ($ours_cpu + 0.001)" | bc)
  ratios+=("$ratio")
  cpu_ratios+=("$cpu_ratio")
  echo "round $round: uchardet $peer ms (cpu $peer_cpu ms), webtk detect $ours ms (cpu $ours_cpu ms)," \
       "ratio $ratio (cpu $cpu_ratio)"
done
echo "median ratio (uchardet / webtk detect): $(median "${ratios[@]}") wall-clock, $(median "${cpu_ratios[@]}") processor time"
