#!/usr/bin/env bash
# A throw-away PostgreSQL server for tests and benchmarks: its own folder under $TMPDIR, a free port on
# 127.0.0.1 only, its unix socket in that folder, removed again afterwards. Run as root (as CI does),
# the server runs as the user postgres; run as anyone else, it runs as that user.
#
#   postgres-server.sh start [PARENT]      makes a server (in a folder under PARENT, default $TMPDIR);
#                                          prints its folder (pass it to the rest)
#   postgres-server.sh uri DIR [DB]        makes database DB (default shortlink) for the role
#                                          shortlink and prints its postgresql:// URI (with password)
#   postgres-server.sh stop DIR            stops the server (fast shutdown), keeps its data
#   postgres-server.sh resume DIR          starts a stopped server again on the same port
#   postgres-server.sh pause DIR           freezes every process of the server (SIGSTOP), as a
#                                          stuck disk or a failover does; continue undoes it
#   postgres-server.sh continue DIR
#   postgres-server.sh kill DIR            kills every process of the server (SIGKILL): a crash
#   postgres-server.sh psql DIR [ARGS...]  psql as the superuser over the unix socket
#   postgres-server.sh remove DIR          stops the server at once and removes its folder
#   postgres-server.sh guard DIR           waits until its standard input closes, then removes:
#                                          a test keeps the other end open, so that the server goes
#                                          away even when the test process dies
#
# Binaries: PG_BINDIR, else the newest /usr/lib/postgresql/*/bin (Debian's postgresql package).
set -euo pipefail

die() {
  echo "postgres-server.sh: $*" >&2
  exit 1
}

find_bindir() {
  if [ -n "${PG_BINDIR:-}" ]; then
    echo "$PG_BINDIR"
    return
  fi
  local dir
  dir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -n "$dir" ] || die "no PostgreSQL server found (install the package postgresql, or set PG_BINDIR)"
  echo "$dir"
}

BINDIR=$(find_bindir)

# Runs a command as the server's user.
as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

check_dir() {
  [ -n "${1:-}" ] && [ -f "$1/port" ] || die "not a server folder: ${1:-(none)}"
}

pg_ctl_start() {
  local dir=$1
  as_server_user "$BINDIR/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null
}

cmd_start() {
  local dir
  dir=$(mktemp -d "${1:-${TMPDIR:-/tmp}}/shortlink-pg.XXXXXX")
  chmod 700 "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
  # The role's password: random, kept in the folder for the URIs printed later.
  od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$dir/password"
  as_server_user "$BINDIR/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=scram-sha-256 --no-sync >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; rm -rf "$dir"; die "initdb failed"; }
  # A free port: a random one below the range the system takes the local ports of outgoing connections
  # from (a connection of a test could otherwise hold it while the server is stopped, and it could not
  # resume there), another one if the server cannot bind it.
  local attempt port lowest_outgoing
  lowest_outgoing=$(awk '{ print $1 }' /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
  [ "${lowest_outgoing:-0}" -gt 10001 ] 2>/dev/null || lowest_outgoing=32768
  for attempt in 1 2 3 4 5 6 7 8; do
    port=$((10000 + (RANDOM * 32768 + RANDOM) % (lowest_outgoing - 10000)))
    cat >"$dir/data/postgresql.auto.conf" <<EOF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
max_connections = 200
EOF
    if pg_ctl_start "$dir" 2>/dev/null; then
      echo "$port" >"$dir/port"
      break
    fi
    if [ "$attempt" -eq 8 ]; then
      cat "$dir/server.log" >&2
      rm -rf "$dir"
      die "the server did not start"
    fi
  done
  cmd_psql "$dir" -q -c "CREATE ROLE shortlink LOGIN PASSWORD '$(cat "$dir/password")'"
  echo "$dir"
}

cmd_uri() {
  local dir=$1 db=${2:-shortlink}
  check_dir "$dir"
  [[ "$db" =~ ^[a-z_][a-z0-9_]*$ ]] || die "database names here are lower-case words: $db"
  cmd_psql "$dir" -q -c "CREATE DATABASE \"$db\" OWNER shortlink"
  echo "postgresql://shortlink:$(cat "$dir/password")@127.0.0.1:$(cat "$dir/port")/$db"
}

cmd_stop() {
  check_dir "$1"
  as_server_user "$BINDIR/pg_ctl" -D "$1/data" -m fast -w stop >/dev/null
}

cmd_resume() {
  check_dir "$1"
  pg_ctl_start "$1" || { tail -n 20 "$1/server.log" >&2; die "the server did not start again"; }
}

# The server's processes: the postmaster (first line of its pid file) and its children.
server_pids() {
  local main
  main=$(head -n 1 "$1/data/postmaster.pid" 2>/dev/null) || die "the server is not running"
  echo "$main"
  local stat pid comm state ppid
  for stat in /proc/[0-9]*/stat; do
    read -r pid comm state ppid _ <"$stat" 2>/dev/null || continue
    [ "$ppid" = "$main" ] && echo "$pid"
  done
  return 0
}

cmd_signal() {
  check_dir "$1"
  # The children first, so that none notices its parent stopped or gone before it is hit too.
  local pids
  pids=$(server_pids "$1")
  # shellcheck disable=SC2086
  kill "-$2" $(echo "$pids" | tail -n +2) $(echo "$pids" | head -n 1)
}

# A crash: every process killed; once they are gone (or zombies that nobody reaps), the stale pid
# file goes too, as an operator removes it, so that resume starts the server again.
cmd_kill() {
  cmd_signal "$1" KILL
  local pid state tries
  for pid in $(server_pids "$1"); do
    for tries in $(seq 200); do
      state=$(sed -n 's/^[0-9]* ([^)]*) \(.\).*/\1/p' "/proc/$pid/stat" 2>/dev/null) || break
      [ -z "$state" ] || [ "$state" = Z ] && break
      sleep 0.05
    done
  done
  rm -f "$1/data/postmaster.pid" "$1"/.s.PGSQL.*.lock
}

cmd_psql() {
  local dir=$1
  shift
  as_server_user "$BINDIR/psql" -X -v ON_ERROR_STOP=1 -h "$dir" -p "$(cat "$dir/port" 2>/dev/null ||
    sed -n 's/^port = //p' "$dir/data/postgresql.auto.conf")" -U postgres -d postgres "$@"
}

cmd_remove() {
  local dir=$1
  [ -n "$dir" ] && [ -d "$dir/data" ] || return 0
  as_server_user "$BINDIR/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}

cmd_guard() {
  cat >/dev/null || true
  cmd_remove "$1"
}

case "${1:-}" in
  start) cmd_start "${2:-}" ;;
  pause) cmd_signal "${2:-}" STOP ;;
  continue) cmd_signal "${2:-}" CONT ;;
  kill) cmd_kill "${2:-}" ;;
  uri) cmd_uri "${2:-}" "${3:-shortlink}" ;;
  stop) cmd_stop "${2:-}" ;;
  resume) cmd_resume "${2:-}" ;;
  psql)
    check_dir "${2:-}"
    dir=$2
    shift 2
    cmd_psql "$dir" "$@"
    ;;
  remove) cmd_remove "${2:-}" ;;
  guard) cmd_guard "${2:-}" ;;
  *) die "usage: postgres-server.sh start | uri DIR [DB] | stop DIR | resume DIR | pause DIR | continue DIR | kill DIR | psql DIR [ARGS] | remove DIR | guard DIR" ;;
esac
