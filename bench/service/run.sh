#!/usr/bin/env bash
# End-to-end benchmark of shortlink-service, with public tools only (curl, wrk, nginx, python3).
#
#  1. One POST of 100,000 new addresses (goal: reply within 0.5 s), the same batch again (all known),
#     and the last of ten such batches that fill a second store to 1,000,000 links.
#  2. Redirects: wrk -t2 -c64 -d10s on one stored code, alternating in each round between nginx
#     answering "return 302" from a configuration of its own, the service with one stored link and
#     the service with 1,000,000 stored links. Several rounds; medians and the median ratios
#     (goals: at least 0.5 of nginx, p99 under 10 ms, the full store within 10% of the empty one).
#  3. Visits: after a clean stop (SIGTERM) each service's stored count is compared with wrk's count:
#     for the rounds above, and exactly for a run whose wrk script (count_redirects.lua) reads every
#     redirect it asked for before it stops.
#  4. Resident memory of the service with 1,000,000 links after its rounds (goal: under 100 MB).
#
#   bench/service/run.sh                       # builds shortlink-service in build-bench (Release)
#   ROUNDS=5 DURATION=10s bench/service/run.sh
#   SERVICE=build/src/service/shortlink-service bench/service/run.sh     # an existing build
#   bench/service/run.sh --db postgresql       # the services on PostgreSQL instead of SQLite files
# With --db postgresql a throw-away PostgreSQL server is made for the run (the package postgresql,
# through tests/support/postgres-server.sh), with one database for each service.
# nginx and both services are stopped and the scratch folder removed on exit (KEEP=1 keeps it).
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$REPO_ROOT/build-bench}
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-10s}
PYTHON=/usr/bin/python3
BACKEND=sqlite
while [ $# -gt 0 ]; do
  case "$1" in
    --db) BACKEND=${2:-}; shift 2 ;;
    --db=*) BACKEND=${1#--db=}; shift ;;
    *) echo "usage: bench/service/run.sh [--db sqlite|postgresql]" >&2; exit 2 ;;
  esac
done
case "$BACKEND" in
  sqlite | postgresql) ;;
  *) echo "--db takes sqlite or postgresql, not '$BACKEND'" >&2; exit 2 ;;
esac
PG_SERVER_SCRIPT=$REPO_ROOT/tests/support/postgres-server.sh

need=()
command -v wrk >/dev/null 2>&1 || need+=(wrk)
command -v curl >/dev/null 2>&1 || need+=(curl)
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
source "$REPO_ROOT/scripts/lib/common.sh"
install_missing_packages ${need[@]+"${need[@]}"}
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

if [ -z "${SERVICE:-}" ]; then
  cmake -S "$REPO_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTOOLKIT_BUILD_APP=OFF \
    -DTOOLKIT_BUILD_TESTS=OFF -DTOOLKIT_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$BUILD_DIR" -j2 --target shortlink-service
  SERVICE=$BUILD_DIR/src/service/shortlink-service
fi

WORK=$(mktemp -d /tmp/service-bench.XXXXXX)
PIDS=()
PG_SERVER=
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "$PG_SERVER" ]; then "$PG_SERVER_SCRIPT" remove "$PG_SERVER"; fi
  if [ -s "$WORK/nginx.pid" ]; then kill -QUIT "$(cat "$WORK/nginx.pid")" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

if [ "$BACKEND" = postgresql ]; then
  PG_SERVER=$("$PG_SERVER_SCRIPT" start)
fi

# The --db of the service named $1: a SQLite file in the scratch folder, or a new PostgreSQL database.
database_of() {
  if [ "$BACKEND" = postgresql ]; then
    "$PG_SERVER_SCRIPT" uri "$PG_SERVER" "$1"
  else
    echo "$WORK/$1.db"
  fi
}

# Starts a service on a free port with database $1; sets STARTED_URL and STARTED_PID.
start_service() {
  local name=$1 db
  db=$(database_of "$name")
  "$SERVICE" --listen 127.0.0.1:0 --db "$db" --rate-limit 0 2>"$WORK/$name.log" &
  STARTED_PID=$!
  PIDS+=("$STARTED_PID")
  STARTED_URL=
  for _ in $(seq 200); do
    STARTED_URL=$(grep -o 'listening on http://[0-9.:]*' "$WORK/$name.log" | sed 's/listening on //' || true)
    [ -n "$STARTED_URL" ] && return 0
    sleep 0.05
  done
  echo "shortlink-service did not start:" >&2
  cat "$WORK/$name.log" >&2
  exit 1
}

# Writes a bulk body of 100,000 addresses numbered from $1 to file $2.
make_batch() {
  "$PYTHON" - "$1" "$2" <<'PY'
import sys
start, path = int(sys.argv[1]), sys.argv[2]
lines = ("https%%3A%%2F%%2Fbench%d.example.com%%2Fdocs%%2Fpage%%3Fid%%3D%d%%26ref%%3Dbench" % (i % 997, i)
         for i in range(start, start + 100000))
with open(path, "w") as out:
    out.write("multiurl=" + "%0A".join(lines) + "&access_type=web")
PY
}

# CPU seconds (user and system) that process $1 has used so far.
cpu_seconds() { awk -v tck="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / tck }' "/proc/$1/stat"; }

# POSTs body file $2 to service $1; prints the seconds until the whole reply was in, and checks it.
post_batch() {
  local seconds
  seconds=$(curl -s -o "$WORK/reply.txt" -w '%{time_total}' -H 'Content-Type: application/x-www-form-urlencoded' \
    -H 'Expect:' --data-binary "@$2" "$1/index.php?m=api&a=addall")
  local lines
  lines=$(tr -cd '\n' <"$WORK/reply.txt" | wc -c)
  if [ "$((lines + 1))" -ne 100000 ] || grep -q '无效网址' "$WORK/reply.txt"; then
    echo "unexpected reply to a batch (lines: $((lines + 1)))" >&2
    exit 1
  fi
  echo "$seconds"
}

# --- 1. batches --------------------------------------------------------------------------------------
start_service empty; EMPTY_URL=$STARTED_URL; EMPTY_PID=$STARTED_PID
start_service full; FULL_URL=$STARTED_URL; FULL_PID=$STARTED_PID
echo "services on $BACKEND: $EMPTY_URL (one link), $FULL_URL (1,000,000 links); scratch $WORK"

# Each POST: wall seconds until the reply was in, and the CPU seconds the service spent on it (the
# wall time includes waiting for a processor when the machine is busy).
timed_batch() {
  local before after seconds
  before=$(cpu_seconds "$FULL_PID")
  seconds=$(post_batch "$FULL_URL" "$1")
  after=$(cpu_seconds "$FULL_PID")
  echo "$seconds s (service CPU $(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.2f", b - a }') s)"
}
make_batch 0 "$WORK/batch-0.txt"
first=$(timed_batch "$WORK/batch-0.txt")
again=$(timed_batch "$WORK/batch-0.txt")
for n in $(seq 1 9); do
  make_batch $((n * 100000)) "$WORK/batch.txt"
  last=$(timed_batch "$WORK/batch.txt")
done
stored=$(curl -s "$FULL_URL/index.php?m=api&a=count")
echo "POST of 100,000 addresses: new $first; the same again $again; tenth batch (900,000 stored before) $last; stored: $stored"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

EMPTY_CODE=$(curl -s --data 'multiurl=https%3A%2F%2Fwww.example.com%2Ftarget&access_type=web' "$EMPTY_URL/index.php?m=api&a=addall" | sed 's#.*/##')
FULL_CODE=$(head -c 4000 "$WORK/reply.txt" | head -n 1 | tr -d '\r' | sed 's#.*/##')

# --- nginx --------------------------------------------------------------------------------------------
mkdir -p "$WORK/nginx-tmp"
NGINX_PORT=$("$PYTHON" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$WORK/nginx.conf" <<CONF
worker_processes auto;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx-tmp;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location / { return 302 https://www.example.com/target; }
  }
}
CONF
"$NGINX" -p "$WORK" -c "$WORK/nginx.conf" -e "$WORK/nginx-error.log"
for _ in $(seq 50); do [ -s "$WORK/nginx.pid" ] && break; sleep 0.1; done
NGINX_URL=http://127.0.0.1:$NGINX_PORT

# --- 2. redirects ---------------------------------------------------------------------------------------
# Runs wrk on $1; prints "requests_per_second p99_ms completed_requests".
run_wrk() {
  wrk -t2 -c64 -d"$DURATION" --latency "$1" >"$WORK/wrk.txt"
  "$PYTHON" - "$WORK/wrk.txt" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
value, unit = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", text, re.M).groups()
p99 = float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
done = int(re.search(r"(\d+) requests in", text).group(1))
bad = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
errors = re.search(r"Socket errors: (.*)", text)
print("%.0f %.2f %d %s %s" % (rps, p99, done, bad.group(1) if bad else 0, "errors:" + errors.group(1).replace(" ", "") if errors else "-"))
PY
}

: >"$WORK/rounds.txt"
empty_done=0; full_done=0
for round in $(seq "$ROUNDS"); do
  read -r n_rps n_p99 _ n_bad n_err < <(run_wrk "$NGINX_URL/$EMPTY_CODE")
  read -r e_rps e_p99 e_done e_bad e_err < <(run_wrk "$EMPTY_URL/$EMPTY_CODE")
  read -r f_rps f_p99 f_done f_bad f_err < <(run_wrk "$FULL_URL/$FULL_CODE")
  empty_done=$((empty_done + e_done)); full_done=$((full_done + f_done))
  echo "$n_rps $e_rps $f_rps" >>"$WORK/rounds.txt"
  printf 'round %d: nginx %s/s p99 %s ms | service, 1 link %s/s p99 %s ms (%s) | service, 1,000,000 links %s/s p99 %s ms (%s) | ratios %.2f %.2f; non-3xx %s %s %s %s %s %s\n' \
    "$round" "$n_rps" "$n_p99" "$e_rps" "$e_p99" "$e_done" "$f_rps" "$f_p99" "$f_done" \
    "$(awk -v a="$e_rps" -v b="$n_rps" 'BEGIN { print a / b }')" "$(awk -v a="$f_rps" -v b="$e_rps" 'BEGIN { print a / b }')" "$n_bad" "$e_bad" "$f_bad" "$n_err" "$e_err" "$f_err"
done
"$PYTHON" - "$WORK/rounds.txt" <<'PY'
import statistics, sys
rows = [list(map(float, line.split())) for line in open(sys.argv[1])]
med = lambda xs: statistics.median(xs)
print("median: nginx %.0f/s, service %.0f/s (1 link), %.0f/s (1,000,000 links); median ratio service/nginx %.2f, "
      "1,000,000 links/1 link %.2f" % (med([r[0] for r in rows]), med([r[1] for r in rows]), med([r[2] for r in rows]),
      med([r[1] / r[0] for r in rows]), med([r[2] / r[1] for r in rows])))
PY

# --- 4. memory -------------------------------------------------------------------------------------------
rss_kb=$(awk '/^VmRSS/ { print $2 }' "/proc/$FULL_PID/status")
echo "resident memory, service with $stored links: $((rss_kb / 1024)) MB"

# --- 3. visits ------------------------------------------------------------------------------------------
# wrk stops with up to 64 requests in flight, answered (and counted) by the service but never read
# by wrk; so the exact check runs on a fresh code with count_redirects.lua, which stops asking for
# the code two seconds before the end and counts the redirects it read.
new_code() {
  curl -s --data "multiurl=https%3A%2F%2Fwww.example.com%2Fexact%2F$2&access_type=web" "$1/index.php?m=api&a=addall" | sed 's#.*/##'
}
EMPTY_EXACT=$(new_code "$EMPTY_URL" empty); FULL_EXACT=$(new_code "$FULL_URL" full)
exact_read() {
  wrk -t2 -c64 -d6s -s "$REPO_ROOT/bench/service/count_redirects.lua" "$1" -- "/$2" 6 | sed -n 's/^redirects_read=//p'
}
empty_read=$(exact_read "$EMPTY_URL" "$EMPTY_EXACT"); full_read=$(exact_read "$FULL_URL" "$FULL_EXACT")
kill -TERM "$EMPTY_PID" "$FULL_PID"
wait "$EMPTY_PID" "$FULL_PID" || true
# Stored visits of code $2 in the database of service $1.
visits() {
  if [ "$BACKEND" = postgresql ]; then
    echo "SELECT visits FROM links WHERE code = :'code'" |
      "$PG_SERVER_SCRIPT" psql "$PG_SERVER" -d "$1" -At -v code="$2"
  else
    "$PYTHON" -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT visits FROM links WHERE code = ?", (sys.argv[2],)).fetchone()[0])' "$WORK/$1.db" "$2"
  fi
}
echo "visits stored after a clean stop, wrk rounds: $(visits empty "$EMPTY_CODE") (wrk completed $empty_done)," \
  "$(visits full "$FULL_CODE") (wrk completed $full_done); the difference is wrk's requests in flight at its stop"
echo "visits stored after a clean stop, exact runs: $(visits empty "$EMPTY_EXACT") (redirects read by wrk $empty_read)," \
  "$(visits full "$FULL_EXACT") (redirects read by wrk $full_read)"
