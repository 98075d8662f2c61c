#!/usr/bin/env bash
# End-to-end benchmark of shortlink-service on both of its stores, with public tools only (curl, wrk,
# nginx, python3, and PostgreSQL's pg_stat_statements for what the service asks of the database).
#
#  1. Bulk POSTs of 100,000 addresses, alternating between the stores: ten batches of new addresses
#     that fill each store to 1,000,000 links (goals: within 0.5 s on SQLite and 1.5 s on PostgreSQL),
#     then the first batch again (all known; goals 0.3 s / 1 s), several times. Every POST is printed
#     with the service's CPU seconds for it, then the medians.
#  2. Redirects on the 1,000,000-link stores: wrk -t2 -c64 -d10s on one code and on 1,000 random codes,
#     alternating in each round between nginx answering "return 302" from a configuration of its own
#     and each store's service. Every round, then medians and the median ratios to nginx (goals: at
#     least 0.8 of nginx, p99 under 10 ms). The same for the info page of one code (/CODE+), which
#     reads the store on a worker thread: what handing a request to the store's workers costs. Each
#     service's processor time per request is printed beside its rate.
#  3. PostgreSQL: the statements that the service ran during each redirect run (pg_stat_statements),
#     per redirect and per second, and which statements they were.
#  4. Resident memory of each service with 1,000,000 links and a full link cache (goal: under 150 MB).
#  5. Visits: after a clean stop (SIGTERM) each store's count equals what wrk read, for a run whose wrk
#     script (count_redirects.lua) reads every redirect it asked for before it stops.
#
#   bench/service/run.sh                       # builds shortlink-service in build-bench (Release)
#   ROUNDS=5 DURATION=10s AGAIN=3 bench/service/run.sh
#   SERVICE=build/src/service/shortlink-service bench/service/run.sh     # an existing build
#   bench/service/run.sh --db sqlite           # one store only (sqlite or postgresql)
#   BASELINE=/path/to/older/shortlink-service bench/service/run.sh --batches-only
#                                              # part 1 only, an older build beside this one: each
#                                              # batch goes to both, alternating, on databases of their own
#   BASELINE=/path/to/older/shortlink-service bench/service/run.sh
#                                              # the same, and the older build's services take their
#                                              # turn in every redirect round too
# The PostgreSQL server is a throw-away one made for the run (the package postgresql, through
# tests/support/postgres-server.sh). nginx, the services and that server are stopped and the scratch
# folder removed on exit (KEEP=1 keeps it).
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$REPO_ROOT/build-bench}
ROUNDS=${ROUNDS:-3}
AGAIN=${AGAIN:-3}
DURATION=${DURATION:-10s}
BACKENDS="sqlite postgresql"
BATCHES_ONLY=0
while [ $# -gt 0 ]; do
  case "$1" in
    --db) BACKENDS=${2:-}; shift 2 ;;
    --db=*) BACKENDS=${1#--db=}; shift ;;
    --batches-only) BATCHES_ONLY=1; shift ;;
    *) echo "usage: bench/service/run.sh [--db sqlite|postgresql] [--batches-only]" >&2; exit 2 ;;
  esac
done
if [ -n "${BASELINE:-}" ] && [ ! -x "$BASELINE" ]; then echo "BASELINE is not a program: $BASELINE" >&2; exit 2; fi
for backend in $BACKENDS; do
  case "$backend" in
    sqlite | postgresql) ;;
    *) echo "--db takes sqlite or postgresql, not '$backend'" >&2; exit 2 ;;
  esac
done
source "$REPO_ROOT/bench/service/lib/services.sh"
BENCH=$REPO_ROOT/bench/service

need=()
command -v wrk >/dev/null 2>&1 || need+=(wrk)
command -v curl >/dev/null 2>&1 || need+=(curl)
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
source "$REPO_ROOT/scripts/lib/common.sh"
install_missing_packages ${need[@]+"${need[@]}"}
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

source "$REPO_ROOT/bench/service/lib/service_build.sh"

WORK=$(mktemp -d /tmp/service-bench.XXXXXX)
declare -A URL PID
cleanup() {
  stop_started
  if [ -s "$WORK/nginx.pid" ]; then kill -QUIT "$(cat "$WORK/nginx.pid")" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

pg_psql() { "$PG_SERVER_SCRIPT" psql "$PG_SERVER" "$@"; }
if [[ " $BACKENDS " == *" postgresql "* ]]; then
  PG_SERVER=$("$PG_SERVER_SCRIPT" start)
  # pg_stat_statements counts every statement the service runs (loaded at the server's start).
  pg_psql -q -c "ALTER SYSTEM SET shared_preload_libraries = 'pg_stat_statements'"
  "$PG_SERVER_SCRIPT" stop "$PG_SERVER"
  "$PG_SERVER_SCRIPT" resume "$PG_SERVER"
  pg_psql -q -c "CREATE EXTENSION pg_stat_statements"
fi

# Starts program $3 (default: the service under test) as service $1 on store $2 (a database of its
# own, named after $1), on a free port; sets URL[$1] and PID[$1]. No limits: the batches come fast.
start_service() {
  local name=$1 backend=$2 program=${3:-$SERVICE} db
  if [ "$backend" = postgresql ]; then db=$("$PG_SERVER_SCRIPT" uri "$PG_SERVER" "links$(echo "${name#postgresql}" | tr - _)"); else db=$WORK/$name.db; fi
  "$program" --listen 127.0.0.1:0 --db "$db" --rate-limit 0 --addresses-per-minute 0 2>"$WORK/$name.log" &
  PID[$name]=$!
  PIDS+=("${PID[$name]}")
  for _ in $(seq 200); do
    URL[$name]=$(grep -o 'listening on http://[0-9.:]*' "$WORK/$name.log" | sed 's/listening on //' || true)
    [ -n "${URL[$name]}" ] && return 0
    sleep 0.05
  done
  echo "shortlink-service did not start:" >&2
  cat "$WORK/$backend.log" >&2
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

# POSTs body file $2 to the service of store $1, checks the reply (kept in reply-$1.txt) and prints
# "WALL_SECONDS CPU_SECONDS": until the whole reply was in, and what the service spent on it.
post_batch() {
  local before after seconds lines
  before=$(cpu_seconds "${PID[$1]}")
  seconds=$(curl -s -o "$WORK/reply-$1.txt" -w '%{time_total}' -H 'Content-Type: application/x-www-form-urlencoded' \
    -H 'Expect:' --data-binary "@$2" "${URL[$1]}/index.php?m=api&a=addall")
  after=$(cpu_seconds "${PID[$1]}")
  lines=$(tr -cd '\n' <"$WORK/reply-$1.txt" | wc -c)
  if [ "$((lines + 1))" -ne 100000 ] || grep -q '无效网址' "$WORK/reply-$1.txt"; then
    echo "unexpected reply to a batch from $1 (lines: $((lines + 1)))" >&2
    exit 1
  fi
  echo "$seconds $(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.2f", b - a }')"
}

median() { "$PYTHON" -c 'import statistics, sys; print("%.3f" % statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }

# --- 1. batches --------------------------------------------------------------------------------------
# With a baseline, each store has a second service ("sqlite-baseline", "postgresql-baseline"), and
# every batch goes to this build and to the baseline in turn.
POSTED=()
for backend in $BACKENDS; do
  start_service "$backend" "$backend"
  POSTED+=("$backend")
  if [ -n "${BASELINE:-}" ]; then
    start_service "$backend-baseline" "$backend" "$BASELINE"
    POSTED+=("$backend-baseline")
  fi
done
echo "services: $(for b in "${POSTED[@]}"; do printf '%s %s  ' "$b" "${URL[$b]}"; done)scratch $WORK"
[ -z "${BASELINE:-}" ] || echo "baseline: $BASELINE"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A NEW_TIMES AGAIN_TIMES
for n in $(seq 0 9); do
  make_batch $((n * 100000)) "$WORK/batch-$n.txt"
  for name in "${POSTED[@]}"; do
    read -r seconds cpu < <(post_batch "$name" "$WORK/batch-$n.txt")
    echo "batch $((n + 1)) of new addresses ($((n * 100000)) stored before), $name: $seconds s (service CPU $cpu s)"
    NEW_TIMES[$name]+="$seconds "
    # The codes of the first batch: the redirects ask for them.
    if [ "$n" = 0 ]; then tr -d '\r' <"$WORK/reply-$name.txt" | sed 's#.*/#/#' >"$WORK/paths-$name.txt"; fi
  done
  [ "$n" = 0 ] || rm -f "$WORK/batch-$n.txt"
done
for round in $(seq "$AGAIN"); do
  for name in "${POSTED[@]}"; do
    read -r seconds cpu < <(post_batch "$name" "$WORK/batch-0.txt")
    echo "the first batch again (all known, 1,000,000 stored), round $round, $name: $seconds s (service CPU $cpu s)"
    AGAIN_TIMES[$name]+="$seconds "
  done
done
for name in "${POSTED[@]}"; do
  # shellcheck disable=SC2086
  echo "median POST of 100,000 addresses, $name: new $(median ${NEW_TIMES[$name]}) s, all known $(median ${AGAIN_TIMES[$name]}) s;" \
    "stored: $(curl -s "${URL[$name]}/index.php?m=api&a=count")"
done
if [ -n "${BASELINE:-}" ]; then
  for backend in $BACKENDS; do
    # Batch n of this build beside batch n of the baseline: the median of those ratios.
    # shellcheck disable=SC2086
    "$PYTHON" - "$backend" "${NEW_TIMES[$backend]}" "${NEW_TIMES[$backend-baseline]}" "${AGAIN_TIMES[$backend]}" \
      "${AGAIN_TIMES[$backend-baseline]}" <<'PY'
import statistics, sys
name, new, new_base, again, again_base = sys.argv[1], *[list(map(float, a.split())) for a in sys.argv[2:]]
for what, mine, base in (("new", new, new_base), ("all known", again, again_base)):
    ratios = [m / b for m, b in zip(mine, base)]
    print("%s against the baseline build, batches of %s addresses: median ratio %.3f (rounds: %s)" % (
        name, what, statistics.median(ratios), " ".join("%.3f" % r for r in ratios)))
PY
  done
fi
if [ "$BATCHES_ONLY" = 1 ]; then
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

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
    location / { return 302 https://bench1.example.com/docs/page?id=1&ref=bench; }
  }
}
CONF
"$NGINX" -p "$WORK" -c "$WORK/nginx.conf" -e "$WORK/nginx-error.log"
for _ in $(seq 50); do [ -s "$WORK/nginx.pid" ] && break; sleep 0.1; done
URL[nginx]=http://127.0.0.1:$NGINX_PORT

# --- 2. redirects ---------------------------------------------------------------------------------------
# 1,000 random codes of the first batch for each store; nginx is asked for the same paths.
first_backend=${BACKENDS%% *}
for name in "${POSTED[@]}"; do shuf -n 1000 --random-source=<(yes) "$WORK/paths-$name.txt" >"$WORK/random-$name.txt"; done
cp "$WORK/random-$first_backend.txt" "$WORK/random-nginx.txt"

# Statements the service has run on PostgreSQL so far (0 without PostgreSQL).
pg_statements() {
  if [ -z "$PG_SERVER" ]; then echo 0; return; fi
  pg_psql -At -c "SELECT coalesce(sum(calls), 0) FROM pg_stat_statements s JOIN pg_database d ON d.oid = s.dbid WHERE d.datname = 'links'"
}

# Runs wrk on target $1 ("one" or "random") of $2 (nginx or a store); prints
# "requests_per_second p99_ms completed_requests non_3xx socket_errors statements_per_request
# cpu_microseconds_per_request" (the service's processor time; "-" for nginx).
run_wrk() {
  local kind=$1 who=$2 before after cpu_before=0 cpu_after=0
  before=$(pg_statements)
  [ -z "${PID[$who]:-}" ] || cpu_before=$(cpu_seconds "${PID[$who]}")
  if [ "$kind" = info ]; then
    # The info page of a link reads the store on a worker thread: the cost of that hand-off.
    wrk -t2 -c64 -d"$DURATION" --latency "${URL[$who]}$(head -n 1 "$WORK/random-$who.txt")+" >"$WORK/wrk.txt"
  elif [ "$kind" = one ]; then
    wrk -t2 -c64 -d"$DURATION" --latency "${URL[$who]}$(head -n 1 "$WORK/random-$who.txt")" >"$WORK/wrk.txt"
  else
    wrk -t2 -c64 -d"$DURATION" --latency -s "$BENCH/random_codes.lua" "${URL[$who]}" -- "$WORK/random-$who.txt" random >"$WORK/wrk.txt"
  fi
  after=$(pg_statements)
  [ -z "${PID[$who]:-}" ] || cpu_after=$(cpu_seconds "${PID[$who]}")
  "$PYTHON" - "$WORK/wrk.txt" "$((after - before))" "$who" "$cpu_before" "$cpu_after" <<'PY'
import re, sys
text, statements, who = open(sys.argv[1]).read(), int(sys.argv[2]), sys.argv[3]
cpu = float(sys.argv[5]) - float(sys.argv[4])
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
value, unit = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", text, re.M).groups()
p99 = float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
done = int(re.search(r"(\d+) requests in", text).group(1))
bad = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
errors = re.search(r"Socket errors: (.*)", text)
per_request = "%.5f" % (statements / done) if who == "postgresql" else "-"
print("%.0f %.2f %d %s %s %s %s" % (rps, p99, done, bad.group(1) if bad else 0,
      "errors:" + errors.group(1).replace(" ", "") if errors else "-", per_request,
      "-" if who == "nginx" else "%.1f" % (cpu * 1e6 / done)))
PY
}

: >"$WORK/rounds.txt"
for round in $(seq "$ROUNDS"); do
  for kind in one random info; do
    line="round $round, $kind:"
    for who in nginx "${POSTED[@]}"; do
      read -r rps p99 done bad errors per_request cpu < <(run_wrk "$kind" "$who")
      echo "$round $kind $who $rps $p99" >>"$WORK/rounds.txt"
      line+=" $who $rps/s p99 $p99 ms ($done done, non-3xx $bad, $errors"
      [ "$cpu" = - ] || line+=", service CPU $cpu us per request"
      [ "$who" = postgresql ] && line+=", database statements per redirect $per_request"
      line+=") |"
    done
    echo "$line"
  done
done
"$PYTHON" - "$WORK/rounds.txt" <<'PY'
import collections, statistics, sys
rps, p99 = collections.defaultdict(dict), collections.defaultdict(list)
for line in open(sys.argv[1]):
    rnd, kind, who, r, p = line.split()
    rps[(kind, rnd)][who] = float(r)
    p99[(kind, who)].append(float(p))
names = {"one": "one code", "random": "1,000 random codes", "info": "info page of one code"}
for kind in ("one", "random", "info"):
    rounds = [v for (k, _), v in rps.items() if k == kind]
    for who in sorted(rounds[0]):
        if who == "nginx":
            continue
        ratios = [r[who] / r["nginx"] for r in rounds]
        print("median, %s, %s: %.0f/s (nginx %.0f/s), ratio to nginx %.2f (rounds: %s), p99 %.2f ms" % (
            names[kind], who,
            statistics.median(r[who] for r in rounds), statistics.median(r["nginx"] for r in rounds),
            statistics.median(ratios), " ".join("%.2f" % x for x in ratios), statistics.median(p99[(kind, who)])))
        if who + "-baseline" in rounds[0]:
            versus = [r[who] / r[who + "-baseline"] for r in rounds]
            print("  %s against the baseline build: median ratio %.3f (rounds: %s)" % (
                who, statistics.median(versus), " ".join("%.3f" % x for x in versus)))
PY

# --- 3. what PostgreSQL is asked -------------------------------------------------------------------------
if [ -n "$PG_SERVER" ]; then
  echo "statements that the PostgreSQL service ran, all runs together (calls, statement):"
  pg_psql -At -F ' | ' -c "SELECT calls, left(regexp_replace(query, '\s+', ' ', 'g'), 100) FROM pg_stat_statements s
    JOIN pg_database d ON d.oid = s.dbid WHERE d.datname = 'links' ORDER BY calls DESC LIMIT 12"
  before=$(pg_statements); sleep 10; after=$(pg_statements)
  echo "PostgreSQL service at rest, 10 s: $((after - before)) statements"
fi

# --- 4. memory -------------------------------------------------------------------------------------------
# Every code of the first batch once: the cache (100,000 links by default) is then full.
for backend in $BACKENDS; do
  wrk -t2 -c64 -d15s -s "$BENCH/random_codes.lua" "${URL[$backend]}" -- "$WORK/paths-$backend.txt" sequential >/dev/null
  rss_kb=$(awk '/^VmRSS/ { print $2 }' "/proc/${PID[$backend]}/status")
  echo "resident memory, $backend service with 1,000,000 links after a full cache: $((rss_kb / 1024)) MB"
done

# --- 5. visits ------------------------------------------------------------------------------------------
# wrk stops with up to 64 requests in flight, answered (and counted) by the service but never read by
# wrk; so the exact check runs on a fresh code with count_redirects.lua, which stops asking for the
# code two seconds before the end and counts the redirects it read.
declare -A EXACT READ
for backend in $BACKENDS; do
  EXACT[$backend]=$(curl -s --data "multiurl=https%3A%2F%2Fwww.example.com%2Fexact%2F$backend&access_type=web" \
    "${URL[$backend]}/index.php?m=api&a=addall" | sed 's#.*/##')
  READ[$backend]=$(wrk -t2 -c64 -d6s -s "$BENCH/count_redirects.lua" "${URL[$backend]}" -- "/${EXACT[$backend]}" 6 |
    sed -n 's/^redirects_read=//p')
  kill -TERM "${PID[$backend]}"
  wait "${PID[$backend]}" || true
  if [ "$backend" = postgresql ]; then
    stored=$(echo "SELECT visits FROM links WHERE code = :'code'" | pg_psql -d links -At -v code="${EXACT[$backend]}")
  else
    stored=$("$PYTHON" -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT visits FROM links WHERE code = ?", (sys.argv[2],)).fetchone()[0])' "$WORK/sqlite.db" "${EXACT[$backend]}")
  fi
  echo "visits stored after a clean stop, $backend: $stored (redirects read by wrk ${READ[$backend]})"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
