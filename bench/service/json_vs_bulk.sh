#!/usr/bin/env bash
# The JSON API against the bulk API: POSTs of 100,000 new addresses to one service, alternating
# between the two APIs (bulk first, then JSON, each round), on each store. Every POST is printed
# (wall seconds until the whole reply was in), then the medians and the median ratio JSON / bulk
# (goal: at most 1.5).
#
#   bench/service/json_vs_bulk.sh                   # builds shortlink-service in build-bench (Release)
#   ROUNDS=7 bench/service/json_vs_bulk.sh
#   SERVICE=build/src/service/shortlink-service bench/service/json_vs_bulk.sh --db sqlite
# The PostgreSQL server is a throw-away one (tests/support/postgres-server.sh); the services, that
# server and the scratch folder are removed on exit.
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$REPO_ROOT/build-bench}
ROUNDS=${ROUNDS:-5}
USAGE="bench/service/json_vs_bulk.sh [--db sqlite|postgresql]"
source "$REPO_ROOT/bench/service/lib/services.sh"
choose_stores "$@"

source "$REPO_ROOT/bench/service/lib/service_build.sh"

WORK=$(mktemp -d /tmp/service-json-bench.XXXXXX)
SERVICE_PID=
PG_SERVER=
cleanup() {
  if [ -n "$SERVICE_PID" ]; then kill "$SERVICE_PID" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  if [ -n "$PG_SERVER" ]; then "$PG_SERVER_SCRIPT" remove "$PG_SERVER"; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# Starts the service on database $1; sets URL and SERVICE_PID.
start_service() {
  "$SERVICE" --listen 127.0.0.1:0 --db "$1" --rate-limit 0 --addresses-per-minute 0 2>"$WORK/service.log" &
  SERVICE_PID=$!
  for _ in $(seq 200); do
    URL=$(grep -o 'listening on http://[0-9.:]*' "$WORK/service.log" | sed 's/listening on //' || true)
    [ -n "$URL" ] && return 0
    sleep 0.05
  done
  echo "shortlink-service did not start:" >&2
  cat "$WORK/service.log" >&2
  exit 1
}

stop_service() {
  kill "$SERVICE_PID"
  wait "$SERVICE_PID" || true
  SERVICE_PID=
}

# Writes the bodies of 100,000 addresses numbered from $1: bulk-$1.txt (form) and json-$1.json.
make_bodies() {
  "$PYTHON" - "$1" "$WORK" <<'PY'
import json, sys, urllib.parse
start, folder = int(sys.argv[1]), sys.argv[2]
addresses = ["https://bench%d.example.com/docs/page?id=%d&ref=bench" % (i % 997, i) for i in range(start, start + 100000)]
with open("%s/bulk-%d.txt" % (folder, start), "w") as out:
    out.write("multiurl=" + "%0A".join(urllib.parse.quote(a, safe="") for a in addresses) + "&access_type=web")
with open("%s/json-%d.json" % (folder, start), "w") as out:
    json.dump({"links": [{"url": a} for a in addresses]}, out)
PY
}

# POSTs body file $2 to the API $1 (bulk or json), checks that 100,000 new links came back, and
# prints the wall seconds.
post() {
  local seconds
  if [ "$1" = bulk ]; then
    seconds=$(curl -s -o "$WORK/reply" -w '%{time_total}' -H 'Content-Type: application/x-www-form-urlencoded' \
      -H 'Expect:' --data-binary "@$2" "$URL/index.php?m=api&a=addall")
    [ "$(grep -c "^$URL/" "$WORK/reply" || true)" -eq 100000 ] || { echo "bulk reply is not 100,000 links" >&2; exit 1; }
  else
    seconds=$(curl -s -o "$WORK/reply" -w '%{time_total}' -H 'Content-Type: application/json' \
      -H 'Expect:' --data-binary "@$2" "$URL/api/v1/links")
    [ "$(grep -o '"new":true' "$WORK/reply" | wc -l)" -eq 100000 ] || { echo "JSON reply is not 100,000 new links" >&2; exit 1; }
  fi
  echo "$seconds"
}

median() { "$PYTHON" -c 'import statistics, sys; print("%.3f" % statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }

for round in $(seq "$ROUNDS"); do
  make_bodies $((round * 200000))
  make_bodies $((round * 200000 + 100000))
done

for backend in $BACKENDS; do
  if [ "$backend" = postgresql ]; then
    PG_SERVER=$("$PG_SERVER_SCRIPT" start)
    db=$("$PG_SERVER_SCRIPT" uri "$PG_SERVER" links)
  else
    db=$WORK/links.db
  fi
  start_service "$db"
  bulk=() json=() ratios=()
  echo "== $backend: 100,000 new addresses a POST, bulk API then JSON API, $ROUNDS rounds"
  for round in $(seq "$ROUNDS"); do
    b=$(post bulk "$WORK/bulk-$((round * 200000)).txt")
    j=$(post json "$WORK/json-$((round * 200000 + 100000)).json")
    r=$("$PYTHON" -c "print('%.2f' % ($j / $b))")
    bulk+=("$b") json+=("$j") ratios+=("$r")
    echo "round $round: bulk ${b}s  json ${j}s  json/bulk $r"
  done
  echo "$backend medians: bulk $(median "${bulk[@]}")s  json $(median "${json[@]}")s  json/bulk $(median "${ratios[@]}") (goal: at most 1.5)"
  stop_service
  if [ -n "$PG_SERVER" ]; then "$PG_SERVER_SCRIPT" remove "$PG_SERVER"; PG_SERVER=; fi
done
