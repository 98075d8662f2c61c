#!/usr/bin/env bash
# Redirects while others load the home page, on a large SQLite store, with public tools only (curl,
# wrk, python3). For each build (this one, and BASELINE when given, alternating round by round):
#  1. a fresh store filled with LINKS links (default 2,000,000) by bulk POSTs of 100,000;
#  2. redirects alone: wrk -t1 -c1 on one code, its rate and latency percentiles;
#  3. the same while wrk -t2 -c8 loads "/" (the home page, which shows the link count);
#  4. redirects at full rate, wrk -t2 -c64 on one code.
# Prints every round, then the medians per build and, with BASELINE, the median ratio of this
# build's redirect rate to the baseline's (the issue's "within 5%" reads it).
#
#   bench/service/home_load.sh                        # builds shortlink-service in build-bench (Release)
#   SERVICE=build/src/service/shortlink-service LINKS=500000 ROUNDS=3 bench/service/home_load.sh
#   BASELINE=/path/to/older/shortlink-service bench/service/home_load.sh
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$REPO_ROOT/build-bench}
LINKS=${LINKS:-2000000}
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-10}
PYTHON=/usr/bin/python3
BATCH=100000

command -v wrk >/dev/null 2>&1 || { echo "wrk is missing (Debian package wrk)" >&2; exit 1; }
command -v curl >/dev/null 2>&1 || { echo "curl is missing" >&2; exit 1; }
if [ -n "${BASELINE:-}" ] && [ ! -x "$BASELINE" ]; then echo "BASELINE is not a program: $BASELINE" >&2; exit 2; fi
source "$REPO_ROOT/bench/service/lib/service_build.sh"

WORK=$(mktemp -d /tmp/home-load-bench.XXXXXX)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ "${KEEP:-0}" = 1 ] || rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { "$PYTHON" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Starts a build on a store of its own and fills it; sets URL_OF[name], CODE_OF[name].
declare -A URL_OF CODE_OF BIN_OF
start_and_fill() {
  local name=$1 bin=$2 port options=()
  port=$(free_port)
  # Builds that limit addresses per client per minute are told not to, so that the store fills at once.
  if "$bin" --help 2>&1 | grep -q -- --addresses-per-minute; then options+=(--addresses-per-minute 0); fi
  mkdir -p "$WORK/$name"
  "$bin" --listen "127.0.0.1:$port" --db "$WORK/$name/links.db" ${options[@]+"${options[@]}"} >"$WORK/$name/log" 2>&1 &
  PIDS+=($!)
  URL_OF[$name]="http://127.0.0.1:$port"
  for _ in $(seq 100); do curl -fs "${URL_OF[$name]}/" >/dev/null && break; sleep 0.1; done
  local batch=0 start
  start=$(date +%s)
  while [ $((batch * BATCH)) -lt "$LINKS" ]; do
    "$PYTHON" - "$batch" "$BATCH" >"$WORK/body" <<'EOF'
import sys, urllib.parse
batch, size = int(sys.argv[1]), int(sys.argv[2])
lines = "\n".join(f"https://www.example.com/load/page/{batch}/{i}?from=bench" for i in range(size))
sys.stdout.write("multiurl=" + urllib.parse.quote_plus(lines) + "&access_type=web")
EOF
    curl -fs --data-binary @"$WORK/body" "${URL_OF[$name]}/index.php?m=api&a=addall" >"$WORK/reply"
    batch=$((batch + 1))
  done
  CODE_OF[$name]=$(head -1 "$WORK/reply" | sed 's#.*/##' | tr -d '\r')
  echo "$name: $(curl -s "${URL_OF[$name]}/index.php?m=api&a=count") links in $(( $(date +%s) - start )) s, code ${CODE_OF[$name]}"
}

# wrk's figures: "rate p50 p99" (requests per second, milliseconds).
wrk_figures() {
  awk '
    /Requests\/sec/ { rate = $2 }
    /^ +50%/ { p50 = $2 } /^ +99%/ { p99 = $2 }
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    END { printf "%.0f %.2f %.2f\n", rate, ms(p50), ms(p99) }'
}

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

NAMES=(new)
BIN_OF[new]=$SERVICE
if [ -n "${BASELINE:-}" ]; then NAMES+=(baseline); BIN_OF[baseline]=$BASELINE; fi
for name in "${NAMES[@]}"; do start_and_fill "$name" "${BIN_OF[$name]}"; done

declare -A ALONE LOADED FULL
for round in $(seq "$ROUNDS"); do
  order=("${NAMES[@]}")
  if [ $((round % 2)) -eq 0 ]; then order=(); for ((i = ${#NAMES[@]} - 1; i >= 0; i--)); do order+=("${NAMES[$i]}"); done; fi
  for name in "${order[@]}"; do
    target="${URL_OF[$name]}/${CODE_OF[$name]}"
    ALONE[$name,$round]=$(wrk -t1 -c1 -d"${DURATION}s" --latency "$target" | wrk_figures)
    wrk -t2 -c8 -d"$((DURATION + 4))s" "${URL_OF[$name]}/" >"$WORK/home.txt" &
    home=$!
    sleep 2
    LOADED[$name,$round]=$(wrk -t1 -c1 -d"${DURATION}s" --latency "$target" | wrk_figures)
    wait "$home"
    LOADED[$name,$round]="${LOADED[$name,$round]} $(awk '/Requests\/sec/ { printf "%.0f", $2 }' "$WORK/home.txt")"
    FULL[$name,$round]=$(wrk -t2 -c64 -d"${DURATION}s" --latency "$target" | wrk_figures)
    echo "round $round $name: alone ${ALONE[$name,$round]} | beside / ${LOADED[$name,$round]} | c64 ${FULL[$name,$round]}"
  done
done

echo
echo "figures: redirects/s, p50 ms, p99 ms (beside /: then the home page's requests/s)"
for name in "${NAMES[@]}"; do
  for kind in ALONE LOADED FULL; do
    declare -n table=$kind
    printf '%-9s %-7s median rate %8s  p50 %6s ms  p99 %6s ms\n' "$name" "$kind" \
      "$(for r in $(seq "$ROUNDS"); do echo "${table[$name,$r]}" | cut -d' ' -f1; done | median)" \
      "$(for r in $(seq "$ROUNDS"); do echo "${table[$name,$r]}" | cut -d' ' -f2; done | median)" \
      "$(for r in $(seq "$ROUNDS"); do echo "${table[$name,$r]}" | cut -d' ' -f3; done | median)"
    unset -n table
  done
done
if [ -n "${BASELINE:-}" ]; then
  for kind in ALONE FULL; do
    declare -n table=$kind
    ratio=$(for r in $(seq "$ROUNDS"); do
      awk -v a="$(echo "${table[new,$r]}" | cut -d' ' -f1)" -v b="$(echo "${table[baseline,$r]}" | cut -d' ' -f1)" \
        'BEGIN { printf "%.4f\n", a / b }'
    done | median)
    echo "median ratio of redirect rates, this build / baseline ($kind): $ratio"
    unset -n table
  done
fi
