#!/usr/bin/env bash
# One site crawled with many pages in flight: `webtk crawl --jobs JOBS` (its pages read on --threads
# threads, by default one per processor) against `wget2 --max-threads=JOBS`, which parses on its own
# worker threads, both fetching and reading every page once (wget2: -r -l inf -np --robots=off
# --delete-after --ignore-tags=img,link,script; webtk: --ignore-robots). nginx serves the site on
# 127.0.0.1 with a worker per processor, each answer DELAY_MS late when DELAY_MS is above 0.
#
# The site: PAGES generated pages (default 10,000), or with MANUAL=1 a real manual, Debian's Python 3.11
# HTML documentation (python3.11-doc, installed when missing), or any folder SITE_DIR. ROUNDS times
# (default 5) both run in turn, the order alternating from round to round; CORES (a taskset list such
# as 0-1) pins both programs to those processors. Prints every round's seconds, pages, processor time
# (user+system) and peak memory of both, with the load average, then the medians and the median of the
# rounds' ratios (wget2's seconds over webtk's: above 1 when webtk is faster).
#
#   bench/crawl/jobs.sh                        # build dir: build-bench (Release) beside the sources
#   MANUAL=1 ROUNDS=7 bench/crawl/jobs.sh
#   MANUAL=1 CORES=0-1 bench/crawl/jobs.sh     # both programs on two processors
#   DELAY_MS=20 PAGES=2000 bench/crawl/jobs.sh
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$REPO_ROOT/build-bench}
PAGES=${PAGES:-10000}
ROUNDS=${ROUNDS:-5}
DELAY_MS=${DELAY_MS:-0}
JOBS=${JOBS:-8}
THREADS=${THREADS:-}
CORES=${CORES:-}
MANUAL=${MANUAL:-0}
NGINX_WORKERS=auto
MANUAL_DIR=/usr/share/doc/python3.11/html

source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
if [ "$MANUAL" = 1 ]; then
  [ -f "$MANUAL_DIR/index.html" ] || bench_tools python3.11-doc
  SITE_DIR=$MANUAL_DIR
fi
bench_tools
bench_build

bench_site crawl-jobs-bench
bench_start_nginx 127.0.0.1
ROOT="http://127.0.0.1:$PORT/"
echo "nginx (pid $NGINX_PID, a worker per processor) serves ${SITE_DIR:-$PAGES generated pages} at $ROOT" \
     "$([ "$DELAY_MS" -gt 0 ] && echo "every response $DELAY_MS ms late")"

PIN=()
if [ -n "$CORES" ]; then PIN=(taskset -c "$CORES"); fi
WEBTK_ARGS=(--jobs "$JOBS" --ignore-robots --time-limit 600)
if [ -n "$THREADS" ]; then WEBTK_ARGS+=(--threads "$THREADS"); fi
LABEL_webtk="webtk crawl ${WEBTK_ARGS[*]}"
LABEL_wget2="wget2 --max-threads=$JOBS"
TOOLS=(webtk wget2)
declare -A SECONDS_OF PAGES_OF RSS_OF CPU_OF

run_tool() {
  local tool=$1 round=$2 t0 t1
  : >"$WORK/access.log"
  rm -rf "$WORK/wget2" && mkdir -p "$WORK/wget2"
  t0=$(now)
  case $tool in
    webtk) /usr/bin/time -v -o "$WORK/time.txt" ${PIN[@]+"${PIN[@]}"} "$WEBTK" crawl "$ROOT" "${WEBTK_ARGS[@]}" \
             -o "$WORK/records.jsonl" ;;
    wget2) (cd "$WORK/wget2" && /usr/bin/time -v -o "$WORK/time.txt" ${PIN[@]+"${PIN[@]}"} wget2 -q \
             --max-threads="$JOBS" -r -l inf -np --robots=off --delete-after --ignore-tags=img,link,script "$ROOT") ||
             true ;;
  esac
  t1=$(now)
  SECONDS_OF[$tool,$round]=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  PAGES_OF[$tool,$round]=$(awk '$1 == 200' "$WORK/access.log" | wc -l)
  RSS_OF[$tool,$round]=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
  CPU_OF[$tool,$round]=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' "$WORK/time.txt")
}

for round in $(seq "$ROUNDS"); do
  order=("${TOOLS[@]}")
  if [ $((round % 2)) -eq 0 ]; then order=(wget2 webtk); fi
  for tool in "${order[@]}"; do run_tool "$tool" "$round"; done
  echo "round $round (load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors${CORES:+, both on processors $CORES}):"
  for tool in "${TOOLS[@]}"; do
    label_var=LABEL_$tool
    printf '  %-58s %6s pages %7s s %6s s CPU %7.1f MB peak\n' "${!label_var}" "${PAGES_OF[$tool,$round]}" \
      "${SECONDS_OF[$tool,$round]}" "${CPU_OF[$tool,$round]}" \
      "$(awk -v k="${RSS_OF[$tool,$round]}" 'BEGIN { print k / 1024 }')"
  done
done

echo
printf '%-60s %9s %9s %9s\n' "median of $ROUNDS rounds" seconds "CPU s" "peak MB"
for tool in "${TOOLS[@]}"; do
  label_var=LABEL_$tool
  printf '%-60s %9s %9s %9s\n' "${!label_var}" \
    "$(for r in $(seq "$ROUNDS"); do echo "${SECONDS_OF[$tool,$r]}"; done | median)" \
    "$(for r in $(seq "$ROUNDS"); do echo "${CPU_OF[$tool,$r]}"; done | median)" \
    "$(for r in $(seq "$ROUNDS"); do echo "${RSS_OF[$tool,$r]}"; done | median | awk '{ printf "%.1f", $1 / 1024 }')"
done
echo "median ratio wget2 seconds / webtk seconds (above 1: webtk faster): $(
  for r in $(seq "$ROUNDS"); do
    awk -v a="${SECONDS_OF[webtk,$r]}" -v b="${SECONDS_OF[wget2,$r]}" 'BEGIN { printf "%.4f\n", b / a }'
  done | median)"
echo "median ratio of CPU seconds webtk / wget2: $(
  for r in $(seq "$ROUNDS"); do
    awk -v a="${CPU_OF[webtk,$r]}" -v b="${CPU_OF[wget2,$r]}" 'BEGIN { if (b > 0) printf "%.4f\n", a / b }'
  done | median)"
