#!/usr/bin/env bash
# End-to-end crawl benchmark.
#
# Generates a static site of PAGES pages (default 10,000; about 8 KB and 20 same-site links each, plus
# links to other sites, mailto and contact links), serves it with nginx on a free port of 127.0.0.1 under
# a configuration of its own, and then, ROUNDS times (default 3), in turn: crawls it with the library
# call CrawlWebPage (bench/crawl/crawl_site.cpp), crawls it with `webtk crawl` (records as JSON lines
# into a file, robots.txt read), mirrors it with wget2 (one thread) and with wget, and only downloads
# the pages that the library crawl fetches, in its order, with the crawl's stream client (what the
# crawl's requests cost on one connection before any page is looked at: a bound for any crawl that asks
# for them in that order). Prints every run's
# figures, then the medians: pages per second of each, the ratios to wget2 and wget, and the cost of the
# command line over the library call. nginx is stopped and the scratch folder removed on exit (KEEP=1
# keeps the folder).
#
# Delayed mode (DELAY_MS above 0) stands for a real site, where every page waits on the network: nginx
# waits DELAY_MS before every response (the echo module's echo_sleep), and each round runs
# `webtk crawl --jobs JOBS` (default 8) and `wget2 --max-threads=JOBS`, in turn, with the peak memory
# of both (/usr/bin/time).
#
# TLS mode (TLS=1) stands for the real web: nginx serves over TLS with HTTP/2 (a test authority made by
# openssl, which both crawlers are told to trust), by default the Python manual of python3.11-doc (a real
# manual of about 500 pages; SITE_DIR names another folder), and each round runs
# `webtk crawl --jobs JOBS`, `wget2 --max-threads=JOBS` and `wget2 --max-threads=JOBS
# --http2-request-window=1` in turn (JOBS=1: one connection), with the TLS handshakes each made (new
# connections, and how many of them resumed a session) and the protocol of its requests, from nginx's
# log. DELAY_MS applies as above. Over HTTP/2 wget2 keeps up to 30 requests in flight on each of its
# connections by default (--http2-request-window), where webtk keeps JOBS in all; the third run has
# wget2 keep one a thread, JOBS in all, as webtk does.
#
# With BASELINE=DIR (the build folder of an older checkout, built as here: the crawl_site and webtk
# targets, Release), that build's library call and webtk crawl also take their turn in every round,
# and the report gives the median ratios of this build over it.
#
#   bench/crawl/run.sh                 # build dir: build-bench (Release) beside the sources
#   PAGES=2000 ROUNDS=5 BUILD_DIR=/tmp/b bench/crawl/run.sh
#   DELAY_MS=20 ROUNDS=3 bench/crawl/run.sh
#   BASELINE=/tmp/old/build-bench ROUNDS=7 bench/crawl/run.sh
#   TLS=1 JOBS=1 ROUNDS=5 bench/crawl/run.sh; TLS=1 JOBS=8 DELAY_MS=20 bench/crawl/run.sh
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$REPO_ROOT/build-bench}
PAGES=${PAGES:-10000}
ROUNDS=${ROUNDS:-3}
DELAY_MS=${DELAY_MS:-0}
JOBS=${JOBS:-8}

TLS=${TLS:-0}
MANUAL=/usr/share/doc/python3.11/html
if [ "$TLS" = 1 ] && [ -z "${SITE_DIR:-}" ]; then SITE_DIR=$MANUAL; fi
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
extra=()
command -v wget >/dev/null 2>&1 || extra+=(wget)
[ "$SITE_DIR" = "$MANUAL" ] && [ ! -e "$MANUAL/index.html" ] && extra+=(python3.11-doc)
bench_tools ${extra[@]+"${extra[@]}"}
bench_build

if [ -n "$SITE_DIR" ]; then echo "Serving $SITE_DIR"; else echo "Generating $PAGES pages"; fi
bench_site crawl-bench
mkdir -p "$WORK/wget" "$WORK/wget2"
bench_start_nginx 127.0.0.1
SCHEME=http
WEBTK_TLS=() WGET2_TLS=()
if [ "$TLS" = 1 ]; then
  SCHEME=https
  WEBTK_TLS=(--ca-certificate "$WORK/tls/ca.pem")
  WGET2_TLS=(--ca-certificate="$WORK/tls/ca.pem")
fi
ROOT="$SCHEME://127.0.0.1:$PORT"
echo "nginx (pid $NGINX_PID) serves $ROOT/"

# All requests since the log was last emptied.
all_requests() { wc -l <"$WORK/access.log"; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.0f", n / s; else printf "n/a" }'; }

# --- the runs ----------------------------------------------------------------------------------------
if [ "$DELAY_MS" -eq 0 ] && [ "$TLS" != 1 ]; then
  # The crawl's requests in their order, for the downloads-only runs; this crawl is not timed.
  "$CRAWL" order "$ROOT/" "$WORK/order.txt"
fi

# Each run: wall seconds of the whole process, pages served with status 200, all requests.
declare -A SECONDS_OF PAGES_OF REQUESTS_OF
declare -A RSS_OF CPU_OF TLS_OF
if [ "$TLS" = 1 ]; then
  TOOLS=(webtk wget2 wget2w)
  THREADS=$JOBS
  LABEL_webtk="webtk crawl --jobs $JOBS"
  echo "over TLS with HTTP/2; every response delayed by $DELAY_MS ms"
elif [ "$DELAY_MS" -gt 0 ]; then
  TOOLS=(webtk wget2)
  THREADS=$JOBS
  LABEL_webtk="webtk crawl --jobs $JOBS"
  echo "every response delayed by $DELAY_MS ms"
else
  TOOLS=(library webtk wget2 wget fetch)
  THREADS=1
  LABEL_webtk="webtk crawl"
fi
BASELINE=${BASELINE:-}
if [ -n "$BASELINE" ] && [ "$DELAY_MS" -eq 0 ] && [ "$TLS" != 1 ]; then
  TOOLS+=(baseline baseline_webtk)
  LABEL_baseline="CrawlWebPage (baseline)"
  LABEL_baseline_webtk="webtk crawl (baseline)"
fi
LABEL_library="CrawlWebPage (library)"
LABEL_wget2="wget2 --max-threads=$THREADS"
LABEL_wget2w="wget2 ... --http2-request-window=1"
LABEL_wget="wget"
LABEL_fetch="downloads only"

run_tool() {
  local tool=$1 round=$2 t0 t1
  : >"$WORK/access.log"
  : >"$WORK/tls.log"
  rm -rf "$WORK/wget" "$WORK/wget2" && mkdir -p "$WORK/wget" "$WORK/wget2"
  t0=$(now)
  case $tool in
    library) "$CRAWL" crawl "$ROOT/" >"$WORK/crawl-$round.txt" ;;
    webtk) /usr/bin/time -v -o "$WORK/time-webtk-$round.txt" \
             "$WEBTK" crawl "$ROOT/" --time-limit 600 --jobs "$THREADS" ${WEBTK_TLS[@]+"${WEBTK_TLS[@]}"} \
             -o "$WORK/records-$round.jsonl" ;;
    wget2) (cd "$WORK/wget2" && /usr/bin/time -v -o "$WORK/time-wget2-$round.txt" \
             wget2 -q --max-threads="$THREADS" ${WGET2_TLS[@]+"${WGET2_TLS[@]}"} -r -l inf --delete-after "$ROOT/") ||
             true ;;
    wget2w) (cd "$WORK/wget2" && /usr/bin/time -v -o "$WORK/time-wget2w-$round.txt" \
             wget2 -q --max-threads="$THREADS" --http2-request-window=1 ${WGET2_TLS[@]+"${WGET2_TLS[@]}"} -r -l inf \
             --delete-after "$ROOT/") || true ;;
    wget) (cd "$WORK/wget" && wget -q -r -l inf --delete-after "$ROOT/") || true ;;
    fetch) "$CRAWL" fetch "$WORK/order.txt" >"$WORK/fetch-$round.txt" ;;
    baseline) "$BASELINE/bench/crawl_site" crawl "$ROOT/" >"$WORK/baseline-$round.txt" ;;
    baseline_webtk) "$BASELINE/src/cli/webtk" crawl "$ROOT/" --time-limit 600 -o "$WORK/baseline-$round.jsonl" ;;
  esac
  t1=$(now)
  SECONDS_OF[$tool,$round]=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  PAGES_OF[$tool,$round]=$(served_pages)
  REQUESTS_OF[$tool,$round]=$(all_requests)
  if [ -f "$WORK/time-$tool-$round.txt" ]; then
    RSS_OF[$tool,$round]=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time-$tool-$round.txt")
    CPU_OF[$tool,$round]=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' \
                           "$WORK/time-$tool-$round.txt")
  fi
  if [ "$TLS" = 1 ]; then
    read -r made resumed < <(tls_handshakes)
    TLS_OF[$tool,$round]="$made handshakes ($resumed resumed), $(tls_protocols)"
  fi
}

for round in $(seq "$ROUNDS"); do
  # Alternate the order from round to round, so that no tool always runs on a warmer or a cooler machine.
  order=("${TOOLS[@]}")
  if [ $((round % 2)) -eq 0 ]; then
    order=()
    for ((i = ${#TOOLS[@]} - 1; i >= 0; i--)); do order+=("${TOOLS[$i]}"); done
  fi
  for tool in "${order[@]}"; do run_tool "$tool" "$round"; done
  echo "round $round (load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors):"
  for tool in "${TOOLS[@]}"; do
    label_var=LABEL_$tool
    printf '  %-24s %6s pages %6s requests %8s s %8s pages/s' "${!label_var}" "${PAGES_OF[$tool,$round]}" \
      "${REQUESTS_OF[$tool,$round]}" "${SECONDS_OF[$tool,$round]}" \
      "$(rate "${PAGES_OF[$tool,$round]}" "${SECONDS_OF[$tool,$round]}")"
    if [ -n "${RSS_OF[$tool,$round]:-}" ]; then
      awk -v k="${RSS_OF[$tool,$round]}" 'BEGIN { printf " %7.1f MB peak", k / 1024 }'
    fi
    if [ -n "${CPU_OF[$tool,$round]:-}" ]; then printf ' %6s s CPU' "${CPU_OF[$tool,$round]}"; fi
    if [ -n "${TLS_OF[$tool,$round]:-}" ]; then printf '  %s' "${TLS_OF[$tool,$round]}"; fi
    echo
  done
  if [ -f "$WORK/crawl-$round.txt" ]; then echo "  library: $(grep '^urls=' "$WORK/crawl-$round.txt")"; fi
  echo "  webtk:   $(grep -c '"kind":"page"' "$WORK/records-$round.jsonl") page records," \
       "$(grep -vc '"kind":"page"' "$WORK/records-$round.jsonl") contact records"
done

# --- report ----------------------------------------------------------------------------------------
echo
printf '%-28s %10s %10s\n' "median of $ROUNDS rounds" seconds pages/s
for tool in "${TOOLS[@]}"; do
  label_var=LABEL_$tool
  s_med=$(for r in $(seq "$ROUNDS"); do echo "${SECONDS_OF[$tool,$r]}"; done | median)
  r_med=$(for r in $(seq "$ROUNDS"); do rate "${PAGES_OF[$tool,$r]}" "${SECONDS_OF[$tool,$r]}"; echo; done | median)
  printf '%-28s %10s %10s\n' "${!label_var}" "$s_med" "$r_med"
done
echo
# Ratios per round, then their median.
ratio_median() {
  local a=$1 b=$2
  for r in $(seq "$ROUNDS"); do
    awk -v pa="${PAGES_OF[$a,$r]}" -v sa="${SECONDS_OF[$a,$r]}" -v pb="${PAGES_OF[$b,$r]}" -v sb="${SECONDS_OF[$b,$r]}" \
      'BEGIN { printf "%.4f\n", (pa / sa) / (pb / sb) }'
  done | median
}
echo "median ratio webtk / wget2 (pages per second):   $(ratio_median webtk wget2)"
rss_median() {
  for r in $(seq "$ROUNDS"); do echo "${RSS_OF[$1,$r]}"; done | median | awk '{ printf "%.1f MB", $1 / 1024 }'
}
if [ "$DELAY_MS" -gt 0 ] || [ "$TLS" = 1 ]; then
  seconds_ratio() {
    for r in $(seq "$ROUNDS"); do
      awk -v a="${SECONDS_OF[$1,$r]}" -v b="${SECONDS_OF[$2,$r]}" 'BEGIN { printf "%.4f\n", a / b }'
    done | median
  }
  echo "median ratio webtk / wget2 (wall seconds):        $(seconds_ratio webtk wget2)"
  if [ "$TLS" = 1 ]; then
    echo "median ratio webtk / wget2 with one request a thread (wall seconds): $(seconds_ratio webtk wget2w)"
  fi
  echo "median peak memory: webtk $(rss_median webtk), wget2 $(rss_median wget2)"
  exit 0
fi
echo "median ratio webtk / wget (pages per second):    $(ratio_median webtk wget)"
echo "median ratio library / wget2 (pages per second): $(ratio_median library wget2)"
echo "median ratio downloads only / wget2 (pages per second): $(ratio_median fetch wget2)"
cost=$(for r in $(seq "$ROUNDS"); do
  awk -v w="${SECONDS_OF[webtk,$r]}" -v l="${SECONDS_OF[library,$r]}" 'BEGIN { printf "%.4f\n", (w / l - 1) * 100 }'
done | median)
echo "median cost of webtk over the library call (wall time): ${cost} %"
if [ -n "$BASELINE" ]; then
  echo "median ratio library / baseline library (pages per second): $(ratio_median library baseline)"
  echo "median ratio webtk / baseline webtk (pages per second):     $(ratio_median webtk baseline_webtk)"
fi
rss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time-webtk-1.txt")
awk -v k="$rss_kb" 'BEGIN { printf "peak memory of webtk crawl (round 1): %.1f MB\n", k / 1024 }'
