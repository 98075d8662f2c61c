#!/usr/bin/env bash
# Many-sites crawl benchmark: one list of SITES sites (default 200) of PAGES pages each (default 50),
# every site on its own loopback address (127.0.1.1, 127.0.1.2, ...: all of 127.0.0.0/8 is this
# machine), all served by one nginx that waits DELAY_MS (default 20) before every response (the echo
# module's echo_sleep, Debian package libnginx-mod-http-echo), so that every page waits on the network
# as on a real site.
#
# ROUNDS times (default 3), in turn and in alternating order: `webtk crawl -i LIST --sites N` for each N
# of LEVELS (default "1 8 32"), and `wget2 -i LIST -r --max-threads=N` for each N of WGET2_LEVELS
# (default "8 32"; one connection per site for webtk, one per thread for wget2, so N is the number of
# connections either way; wget2 fetches and parses each page once: -np --robots=off
# --ignore-tags=img,link,script). nginx has a worker per processor (NGINX_WORKERS). Prints every run's sites per second, pages, peak memory and CPU time (user and
# system; /usr/bin/time), then the medians and the median ratios: --sites 32 over --sites 1, and webtk
# over wget2 at each N. CORES (a taskset list such as 0-1) pins both programs to those processors.
#
#   bench/crawl/many.sh                       # build dir: build-bench (Release) beside the sources
#   SITES=50 ROUNDS=5 BUILD_DIR=/tmp/b bench/crawl/many.sh
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$REPO_ROOT/build-bench}
SITES=${SITES:-200}
PAGES=${PAGES:-50}
ROUNDS=${ROUNDS:-3}
DELAY_MS=${DELAY_MS:-20}
LEVELS=${LEVELS:-1 8 32}
WGET2_LEVELS=${WGET2_LEVELS:-8 32}
CORES=${CORES:-}
if [ "$SITES" -lt 1 ] || [ "$SITES" -gt 60000 ]; then echo "SITES: 1 to 60000" >&2; exit 2; fi

NGINX_WORKERS=${NGINX_WORKERS:-auto}
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
bench_tools
bench_build

# --- sites and server ------------------------------------------------------------------------------
# Every site has the same pages; what tells them apart is their address.
bench_site crawl-many-bench
mkdir -p "$WORK/wget2"
address() { echo "127.0.$((1 + ($1 - 1) / 250)).$((1 + ($1 - 1) % 250))"; }
addresses=()
for i in $(seq "$SITES"); do addresses+=("$(address "$i")"); done
bench_start_nginx "${addresses[@]}"
for i in $(seq "$SITES"); do echo "http://$(address "$i"):$PORT/"; done >"$WORK/sites.txt"
echo "nginx (pid $NGINX_PID) serves $SITES sites of $PAGES pages, $(address 1) to $(address "$SITES") port $PORT," \
     "every response $DELAY_MS ms late"

# --- the runs ----------------------------------------------------------------------------------------
served_sites() { awk '$1 == 200 { print $3 }' "$WORK/access.log" | sort -u | wc -l; }

declare -A SECONDS_OF PAGES_OF SITES_OF RSS_OF CPU_OF LABEL_OF
RUNS=()
for n in $LEVELS; do RUNS+=("webtk:$n"); LABEL_OF[webtk:$n]="webtk crawl -i --sites $n"; done
for n in $WGET2_LEVELS; do RUNS+=("wget2:$n"); LABEL_OF[wget2:$n]="wget2 -i --max-threads=$n"; done

PIN=()
if [ -n "$CORES" ]; then PIN=(taskset -c "$CORES"); fi

run_one() {
  local run=$1 round=$2 tool=${1%%:*} n=${1##*:} t0 t1
  : >"$WORK/access.log"
  rm -rf "$WORK/wget2" && mkdir -p "$WORK/wget2"
  t0=$(now)
  case $tool in
    webtk) /usr/bin/time -v -o "$WORK/time.txt" ${PIN[@]+"${PIN[@]}"} "$WEBTK" crawl -i "$WORK/sites.txt" --sites "$n" --time-limit 3600 \
             -o "$WORK/records.jsonl" ;;
    wget2) (cd "$WORK/wget2" && /usr/bin/time -v -o "$WORK/time.txt" ${PIN[@]+"${PIN[@]}"} \
             wget2 -q -i "$WORK/sites.txt" --max-threads="$n" -r -l inf -np --robots=off --delete-after \
               --ignore-tags=img,link,script) || true ;;
  esac
  t1=$(now)
  SECONDS_OF[$run,$round]=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  PAGES_OF[$run,$round]=$(served_pages)
  SITES_OF[$run,$round]=$(served_sites)
  RSS_OF[$run,$round]=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
  CPU_OF[$run,$round]=$(awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { printf "%.2f+%.2f", u, s }' \
                          "$WORK/time.txt")
}

sites_per_second() { awk -v n="$SITES" -v s="${SECONDS_OF[$1,$2]}" 'BEGIN { printf "%.2f", n / s }'; }

for round in $(seq "$ROUNDS"); do
  # Alternate the order from round to round, so that no run always meets a warmer or a cooler machine.
  order=("${RUNS[@]}")
  if [ $((round % 2)) -eq 0 ]; then
    order=()
    for ((i = ${#RUNS[@]} - 1; i >= 0; i--)); do order+=("${RUNS[$i]}"); done
  fi
  for run in "${order[@]}"; do run_one "$run" "$round"; done
  echo "round $round (load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors${CORES:+, both on processors $CORES}):"
  for run in "${RUNS[@]}"; do
    printf '  %-28s %4s sites %6s pages %9s s %8s sites/s %7.1f MB peak %11s s CPU user+sys\n' "${LABEL_OF[$run]}" \
      "${SITES_OF[$run,$round]}" "${PAGES_OF[$run,$round]}" "${SECONDS_OF[$run,$round]}" \
      "$(sites_per_second "$run" "$round")" "$(awk -v k="${RSS_OF[$run,$round]}" 'BEGIN { print k / 1024 }')" \
      "${CPU_OF[$run,$round]}"
  done
done

# --- report ----------------------------------------------------------------------------------------
echo
printf '%-30s %10s %10s %10s\n' "median of $ROUNDS rounds" seconds sites/s "peak MB"
for run in "${RUNS[@]}"; do
  printf '%-30s %10s %10s %10s\n' "${LABEL_OF[$run]}" \
    "$(for r in $(seq "$ROUNDS"); do echo "${SECONDS_OF[$run,$r]}"; done | median)" \
    "$(for r in $(seq "$ROUNDS"); do sites_per_second "$run" "$r"; echo; done | median)" \
    "$(for r in $(seq "$ROUNDS"); do echo "${RSS_OF[$run,$r]}"; done | median | awk '{ printf "%.1f", $1 / 1024 }')"
done
echo
# Ratios of sites per second, round by round, then their median.
ratio_median() {
  for r in $(seq "$ROUNDS"); do
    awk -v a="${SECONDS_OF[$1,$r]}" -v b="${SECONDS_OF[$2,$r]}" 'BEGIN { printf "%.4f\n", b / a }'
  done | median
}
first=${LEVELS%% *}
last=${LEVELS##* }
[ "$first" != "$last" ] && echo "median ratio webtk --sites $last / --sites $first (sites per second): $(ratio_median "webtk:$last" "webtk:$first")"
for n in $WGET2_LEVELS; do
  if [ -n "${LABEL_OF[webtk:$n]:-}" ]; then
    echo "median ratio webtk --sites $n / wget2 --max-threads=$n (sites per second): $(ratio_median "webtk:$n" "wget2:$n")"
  fi
done
