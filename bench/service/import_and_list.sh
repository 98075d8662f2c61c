#!/usr/bin/env bash
# Import and listing on 1,000,000-link stores, with public tools only (curl, python3, /usr/bin/time):
#
#  1. Each store is filled with 1,000,000 links through the bulk API (ten POSTs of 100,000) and
#     exported with `links list --limit 0 --format csv`.
#  2. The export is imported into an empty store of the same kind, several rounds, alternating
#     between the stores (goals: within 60 s on SQLite, 120 s on PostgreSQL), while a service serves
#     the target; every round is printed with wall and CPU seconds of the import, then the medians.
#     After the last round the target lists the same as the source.
#  3. GET /api/v1/links?limit=1000 (the newest 1,000) on the full stores, alternating, many rounds
#     (goal: under 50 ms); then every page of 1,000 from the first to the last, to show that a page
#     deep in the list costs what the first one does.
#
#   bench/service/import_and_list.sh                   # builds shortlink-service in build-bench (Release)
#   ROUNDS=3 LIST_ROUNDS=50 bench/service/import_and_list.sh
#   SERVICE=build/src/service/shortlink-service bench/service/import_and_list.sh --db sqlite
# The PostgreSQL server is a throw-away one (tests/support/postgres-server.sh); the services, that
# server and the scratch folder are removed on exit (KEEP=1 keeps the folder).
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$REPO_ROOT/build-bench}
ROUNDS=${ROUNDS:-2}
LIST_ROUNDS=${LIST_ROUNDS:-30}
USAGE="bench/service/import_and_list.sh [--db sqlite|postgresql]"
source "$REPO_ROOT/bench/service/lib/services.sh"
choose_stores "$@"
source "$REPO_ROOT/bench/service/lib/service_build.sh"
[ -x /usr/bin/time ] || { source "$REPO_ROOT/scripts/lib/common.sh"; install_missing_packages time; }

WORK=$(mktemp -d /tmp/service-import-bench.XXXXXX)
cleanup() {
  stop_started
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
if [[ " $BACKENDS " == *" postgresql "* ]]; then PG_SERVER=$("$PG_SERVER_SCRIPT" start); fi

# The database of store kind $1 named $2: a file, or a new PostgreSQL database.
database() {
  if [ "$1" = postgresql ]; then "$PG_SERVER_SCRIPT" uri "$PG_SERVER" "$2"; else echo "$WORK/$2.db"; fi
}

# Starts the service on database $2 as $1; sets URL[$1].
declare -A URL
start_service() {
  "$SERVICE" --listen 127.0.0.1:0 --db "$2" --rate-limit 0 --addresses-per-minute 0 2>"$WORK/$1.log" &
  PIDS+=($!)
  for _ in $(seq 200); do
    URL[$1]=$(grep -o 'listening on http://[0-9.:]*' "$WORK/$1.log" | sed 's/listening on //' || true)
    [ -n "${URL[$1]}" ] && return 0
    sleep 0.05
  done
  echo "shortlink-service did not start:" >&2
  cat "$WORK/$1.log" >&2
  exit 1
}

median() { "$PYTHON" -c 'import statistics, sys; print("%.3f" % statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors"
declare -A SOURCE
for backend in $BACKENDS; do
  SOURCE[$backend]=$(database "$backend" "source_$backend")
  start_service "source-$backend" "${SOURCE[$backend]}"
  for n in $(seq 0 9); do
    "$PYTHON" - $((n * 100000)) "$WORK/batch.txt" <<'PY'
import sys
start, path = int(sys.argv[1]), sys.argv[2]
lines = ("https%%3A%%2F%%2Fexport%d.example.com%%2Fdocs%%2Fpage%%3Fid%%3D%d%%26ref%%3Dbench" % (i % 997, i)
         for i in range(start, start + 100000))
with open(path, "w") as out:
    out.write("multiurl=" + "%0A".join(lines) + "&access_type=web")
PY
    curl -s -o /dev/null -H 'Expect:' --data-binary "@$WORK/batch.txt" "${URL[source-$backend]}/index.php?m=api&a=addall"
  done
  /usr/bin/time -f "%e %U %S" -o "$WORK/time.txt" "$SERVICE" --db "${SOURCE[$backend]}" links list --limit 0 --format csv \
    >"$WORK/export-$backend.csv"
  read -r wall user system <"$WORK/time.txt"
  echo "$backend: $(curl -s "${URL[source-$backend]}/index.php?m=api&a=count") links stored; export of" \
    "$(($(wc -l <"$WORK/export-$backend.csv") - 1)) links in $wall s (CPU $(echo "$user + $system" | bc) s)"
done

# --- 2. import ------------------------------------------------------------------------------------------
declare -A IMPORT_TIMES
for round in $(seq "$ROUNDS"); do
  for backend in $BACKENDS; do
    target=$(database "$backend" "target_${backend}_$round")
    start_service "target-$backend-$round" "$target"
    /usr/bin/time -f "%e %U %S" -o "$WORK/time.txt" "$SERVICE" --db "$target" links import "$WORK/export-$backend.csv" \
      >"$WORK/import.txt" 2>"$WORK/import-errors.txt"
    read -r wall user system <"$WORK/time.txt"
    echo "round $round, import of 1,000,000 links, $backend: $wall s (import CPU $(echo "$user + $system" | bc) s;" \
      "$(cat "$WORK/import.txt"); load $(cut -d' ' -f1 /proc/loadavg))"
    IMPORT_TIMES[$backend]+="$wall "
    [ -s "$WORK/import-errors.txt" ] && { echo "import reported:"; head "$WORK/import-errors.txt"; }
    if [ "$round" = "$ROUNDS" ]; then
      "$SERVICE" --db "$target" links list --limit 0 --format csv | cmp -s - "$WORK/export-$backend.csv" &&
        echo "$backend: the imported store lists the same as the exported one" ||
        echo "$backend: the imported store lists DIFFERENTLY"
    fi
  done
done
for backend in $BACKENDS; do
  # shellcheck disable=SC2086
  echo "median import of 1,000,000 links, $backend: $(median ${IMPORT_TIMES[$backend]}) s"
done

# --- 3. listing ---------------------------------------------------------------------------------------
declare -A LIST_TIMES
for round in $(seq "$LIST_ROUNDS"); do
  for backend in $BACKENDS; do
    seconds=$(curl -s -o "$WORK/page.json" -w '%{time_total}' "${URL[source-$backend]}/api/v1/links?limit=1000")
    LIST_TIMES[$backend]+="$seconds "
  done
done
for backend in $BACKENDS; do
  # shellcheck disable=SC2086
  echo "newest 1,000 of 1,000,000, $backend, $LIST_ROUNDS rounds (ms): $(for s in ${LIST_TIMES[$backend]}; do printf '%.1f ' "$(echo "$s * 1000" | bc)"; done)"
  # shellcheck disable=SC2086
  echo "median newest 1,000, $backend: $(echo "$(median ${LIST_TIMES[$backend]}) * 1000" | bc) ms"
  "$PYTHON" - "${URL[source-$backend]}" "$backend" <<'PY'
import json, statistics, sys, time, urllib.request
base, backend = sys.argv[1], sys.argv[2]
after, times, seen = "", [], set()
while True:
    start = time.perf_counter()
    with urllib.request.urlopen(base + "/api/v1/links?limit=1000" + after, timeout=60) as answer:
        page = json.load(answer)
    times.append((time.perf_counter() - start) * 1000)
    seen.update(link["code"] for link in page["links"])
    if page["next"] is None:
        break
    after = "&after=" + page["next"]
print("every page of 1,000, %s: %d pages, %d links once each; first page %.1f ms, median %.1f ms, last 10 pages median %.1f ms, slowest %.1f ms"
      % (backend, len(times), len(seen), times[0], statistics.median(times), statistics.median(times[-10:]), max(times)))
PY
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
