# Sourced by the service benchmarks after REPO_ROOT is set: which stores a run measures, and the
# stopping of what it started.
#
#   choose_stores "$@"      BACKENDS from "--db sqlite|postgresql" (both when not given); $USAGE is
#                           printed for anything else
#   stop_started            stops the services in PIDS and removes the PostgreSQL server PG_SERVER
PYTHON=/usr/bin/python3
PG_SERVER_SCRIPT=$REPO_ROOT/tests/support/postgres-server.sh
PIDS=()
PG_SERVER=

choose_stores() {
  BACKENDS="sqlite postgresql"
  case "${1:-}" in
    --db) BACKENDS=${2:?--db takes sqlite or postgresql} ;;
    "") ;;
    *) echo "usage: $USAGE" >&2; exit 2 ;;
  esac
}

stop_started() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "$PG_SERVER" ]; then "$PG_SERVER_SCRIPT" remove "$PG_SERVER"; fi
}
