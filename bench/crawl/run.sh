#!/usr/bin/env bash
# End-to-end crawl benchmark.
#
# Generates a static site of PAGES pages (default 10,000; about 8 KB and 20 same-site links each, plus
# links to other sites, mailto and contact links), serves it with nginx on a free port of 127.0.0.1 under
# a configuration of its own, crawls it with CrawlWebPage (bench/crawl/crawl_site.cpp; overlapped, and
# sequential for comparison), mirrors it with wget2 (one thread) and wget, ROUNDS times (default 5) in
# alternating order, and prints pages per second of each run, the ratios, their medians and our peak
# memory.
# nginx is stopped and the scratch folder removed on exit (KEEP=1 keeps the folder).
#
#   bench/crawl/run.sh                 # build dir: build-bench (Release) beside the sources
#   PAGES=2000 BUILD_DIR=/tmp/b bench/crawl/run.sh
#   ROUNDS=3 WITH_WGET=0 bench/crawl/run.sh    # fewer rounds, without wget
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$REPO_ROOT/build-bench}
PAGES=${PAGES:-10000}

# --- tools -----------------------------------------------------------------------------------------
need=()
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
command -v wget >/dev/null 2>&1 || need+=(wget)
command -v wget2 >/dev/null 2>&1 || need+=(wget2)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

# --- build -----------------------------------------------------------------------------------------
cmake -S "$REPO_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTOOLKIT_BUILD_APP=OFF \
  -DTOOLKIT_BUILD_TESTS=OFF -DTOOLKIT_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD_DIR" -j2 --target crawl_site
CRAWL=$BUILD_DIR/bench/crawl_site

# --- site and server -------------------------------------------------------------------------------
WORK=$(mktemp -d /tmp/crawl-bench.XXXXXX)
NGINX_PID=
cleanup() {
  if [ -n "$NGINX_PID" ] && kill -0 "$NGINX_PID" 2>/dev/null; then
    kill -QUIT "$NGINX_PID" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$NGINX_PID" 2>/dev/null || break; sleep 0.1; done
  fi
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

echo "Generating $PAGES pages in $WORK/site"
"$CRAWL" generate "$WORK/site" "$PAGES"
mkdir -p "$WORK/tmp" "$WORK/wget" "$WORK/wget2"
# nginx's workers may run as another user: let them read the site.
chmod 755 "$WORK"
chmod -R a+rX "$WORK/site"

start_nginx() {
  local port=$1
  cat >"$WORK/nginx.conf" <<EOF
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/error.log warn;
events { worker_connections 256; }
http {
  types { text/html html; }
  default_type application/octet-stream;
  log_format bench '\$status \$request_method \$request_uri';
  access_log $WORK/access.log bench;
  client_body_temp_path $WORK/tmp;
  sendfile on;
  tcp_nodelay on;
  keepalive_timeout 60s;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$port;
    root $WORK/site;
    index index.html;
  }
}
EOF
  "$NGINX" -p "$WORK" -c "$WORK/nginx.conf" -e "$WORK/error.log" 2>>"$WORK/error.log"
}

PORT=
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  if start_nginx "$candidate"; then
    for _ in $(seq 50); do [ -s "$WORK/nginx.pid" ] && break; sleep 0.1; done
    if [ -s "$WORK/nginx.pid" ]; then PORT=$candidate; break; fi
  fi
done
if [ -z "$PORT" ]; then
  echo "nginx did not start:" >&2
  cat "$WORK/error.log" >&2
  exit 1
fi
NGINX_PID=$(cat "$WORK/nginx.pid")
ROOT="http://127.0.0.1:$PORT"
echo "nginx (pid $NGINX_PID) serves $ROOT/"

# Pages served with status 200 since the log was last emptied, and all requests.
served_pages() { grep -c '^200 GET .*\.html$' "$WORK/access.log" || true; }
all_requests() { wc -l <"$WORK/access.log"; }
now() { date +%s.%N; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.0f", n / s; else printf "n/a" }'; }

# Times one tool over the whole site: "<pages> <requests> <seconds>"; our crawl also leaves its figures
# in $WORK/crawl.txt and $WORK/time.txt.
measure() {
  local t0 t1
  : >"$WORK/access.log"
  case $1 in
    ours | ours-sequential)
      local mode=
      if [ "$1" = ours-sequential ]; then mode=sequential; fi
      /usr/bin/time -v -o "$WORK/time.txt" "$CRAWL" crawl "$ROOT/" $mode >"$WORK/crawl.txt"
      echo "$(served_pages) $(all_requests) $(sed -n 's/^seconds=//p' "$WORK/crawl.txt")"
      return ;;
    wget2) t0=$(now); (cd "$WORK/wget2" && wget2 -q --max-threads=1 -r -l inf --delete-after "$ROOT/") || true; t1=$(now) ;;
    wget) t0=$(now); (cd "$WORK/wget" && wget -q -r -l inf --delete-after "$ROOT/") || true; t1=$(now) ;;
  esac
  echo "$(served_pages) $(all_requests) $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')"
}

label() {
  case $1 in
    ours) echo "CrawlWebPage" ;;
    ours-sequential) echo "CrawlWebPage, sequential" ;;
    wget2) echo "wget2 --max-threads=1" ;;
    wget) echo "wget" ;;
  esac
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Rounds alternate the order of the tools, so that none always runs first.
TOOLS=(ours ours-sequential wget2)
if [ "${WITH_WGET:-1}" = 1 ]; then TOOLS+=(wget); fi
ROUNDS=${ROUNDS:-5}
printf '%-6s %-28s %8s %9s %8s %10s\n' round tool pages requests seconds pages/s
: >"$WORK/rates.txt"
peak_kb=0
for round in $(seq "$ROUNDS"); do
  order=("${TOOLS[@]}")
  if [ $((round % 2)) = 0 ]; then
    order=()
    for ((i = ${#TOOLS[@]} - 1; i >= 0; i--)); do order+=("${TOOLS[i]}"); done
  fi
  declare -A rate_of=()
  for tool in "${order[@]}"; do
    read -r pages requests seconds <<<"$(measure "$tool")"
    rate_of[$tool]=$(rate "$pages" "$seconds")
    printf '%-6s %-28s %8s %9s %8s %10s\n' "$round" "$(label "$tool")" "$pages" "$requests" "$seconds" "${rate_of[$tool]}"
    if [ "$tool" = ours ]; then
      kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
      if [ "$kb" -gt "$peak_kb" ]; then peak_kb=$kb; fi
      echo "       $(grep '^urls=' "$WORK/crawl.txt")"
    fi
  done
  echo "$round ${rate_of[ours]} ${rate_of[ours-sequential]} ${rate_of[wget2]} ${rate_of[wget]:-0}" >>"$WORK/rates.txt"
  unset rate_of
done

# --- report ----------------------------------------------------------------------------------------
echo
awk '{ printf "round %s: CrawlWebPage / wget2 %.2f, sequential / wget2 %.2f%s\n", $1, $2 / $4, $3 / $4,
       ($5 > 0 ? sprintf(", CrawlWebPage / wget %.2f", $2 / $5) : "") }' "$WORK/rates.txt"
echo "median CrawlWebPage pages/s: $(awk '{ print $2 }' "$WORK/rates.txt" | median)," \
  "sequential: $(awk '{ print $3 }' "$WORK/rates.txt" | median), wget2: $(awk '{ print $4 }' "$WORK/rates.txt" | median)"
echo "median ratio CrawlWebPage / wget2: $(awk '{ printf "%.3f\n", $2 / $4 }' "$WORK/rates.txt" | median)"
echo "median ratio sequential / wget2:   $(awk '{ printf "%.3f\n", $3 / $4 }' "$WORK/rates.txt" | median)"
awk -v k="$peak_kb" 'BEGIN { printf "peak memory of the crawl: %.1f MB (/usr/bin/time, highest of the rounds)\n", k / 1024 }'
