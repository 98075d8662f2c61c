#!/usr/bin/env bash
# End-to-end crawl benchmark.
#
# Generates a static site of PAGES pages (default 10,000; about 8 KB and 20 same-site links each, plus
# links to other sites, mailto and contact links), serves it with nginx on a free port of 127.0.0.1 under
# a configuration of its own, crawls it with CrawlWebPage (bench/crawl/crawl_site.cpp), mirrors it with
# wget2 (one thread) and wget, and prints pages per second of each, the ratios and our peak memory.
# nginx is stopped and the scratch folder removed on exit (KEEP=1 keeps the folder).
#
#   bench/crawl/run.sh                 # build dir: build-bench (Release) beside the sources
#   PAGES=2000 BUILD_DIR=/tmp/b bench/crawl/run.sh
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

# --- our crawl -------------------------------------------------------------------------------------
: >"$WORK/access.log"
/usr/bin/time -v -o "$WORK/time.txt" "$CRAWL" crawl "$ROOT/" >"$WORK/crawl.txt"
ours_s=$(sed -n 's/^seconds=//p' "$WORK/crawl.txt")
ours_pages=$(served_pages)
ours_requests=$(all_requests)
ours_rss_kb=$(sed -n 's/^peak_rss_kb=//p' "$WORK/crawl.txt")
time_rss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
echo "CrawlWebPage: $(grep '^urls=' "$WORK/crawl.txt")"

# --- wget2, one thread -----------------------------------------------------------------------------
: >"$WORK/access.log"
t0=$(now)
(cd "$WORK/wget2" && wget2 -q --max-threads=1 -r -l inf --delete-after "$ROOT/") || true
t1=$(now)
wget2_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
wget2_pages=$(served_pages)
wget2_requests=$(all_requests)

# --- wget ------------------------------------------------------------------------------------------
: >"$WORK/access.log"
t0=$(now)
(cd "$WORK/wget" && wget -q -r -l inf --delete-after "$ROOT/") || true
t1=$(now)
wget_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
wget_pages=$(served_pages)
wget_requests=$(all_requests)

# --- report ----------------------------------------------------------------------------------------
ours_rate=$(rate "$ours_pages" "$ours_s")
wget2_rate=$(rate "$wget2_pages" "$wget2_s")
wget_rate=$(rate "$wget_pages" "$wget_s")
echo
printf '%-28s %8s %9s %8s %10s\n' tool pages requests seconds pages/s
printf '%-28s %8s %9s %8s %10s\n' "CrawlWebPage" "$ours_pages" "$ours_requests" "$ours_s" "$ours_rate"
printf '%-28s %8s %9s %8s %10s\n' "wget2 --max-threads=1" "$wget2_pages" "$wget2_requests" "$wget2_s" "$wget2_rate"
printf '%-28s %8s %9s %8s %10s\n' "wget" "$wget_pages" "$wget_requests" "$wget_s" "$wget_rate"
echo
awk -v o="$ours_rate" -v a="$wget2_rate" -v b="$wget_rate" \
  'BEGIN { printf "ratio CrawlWebPage / wget2: %.2f\nratio CrawlWebPage / wget:  %.2f\n", o / a, o / b }'
awk -v k="$ours_rss_kb" -v t="$time_rss_kb" \
  'BEGIN { printf "peak memory of the crawl: %.1f MB (getrusage), %.1f MB (/usr/bin/time)\n", k / 1024, t / 1024 }'
