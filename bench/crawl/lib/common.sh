# The set-up that the crawl benchmarks share (sourced by bench/crawl/run.sh and many.sh): tools, the
# Release build, a scratch folder removed on exit, and one nginx that serves the generated site (or the
# folder SITE_DIR) on the loopback addresses asked for, each answer DELAY_MS late when DELAY_MS is above
# 0, over TLS with HTTP/2 when TLS is 1 (a test authority and certificate made by openssl in the
# scratch folder: WORK/tls/ca.pem is the authority to trust).
#
# The sourcing script sets REPO_ROOT, BUILD_DIR and DELAY_MS first (TLS and SITE_DIR when it wants them;
# NGINX_WORKERS: nginx's worker processes, default 1, "auto" for one per processor).

ECHO_MODULE=/usr/lib/nginx/modules/ngx_http_echo_module.so
TLS=${TLS:-0}
SITE_DIR=${SITE_DIR:-}

# Installs what is missing of nginx, wget2, /usr/bin/time, the echo module (for a delay) and the extra
# packages named as arguments; sets NGINX.
bench_tools() {
  local need=("$@")
  command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
  command -v wget2 >/dev/null 2>&1 || need+=(wget2)
  [ -x /usr/bin/time ] || need+=(time)
  [ "$TLS" = 1 ] && ! command -v openssl >/dev/null 2>&1 && need+=(openssl)
  if [ "$DELAY_MS" -gt 0 ]; then [ -f "$ECHO_MODULE" ] || need+=(libnginx-mod-http-echo); fi
  source "$REPO_ROOT/scripts/lib/common.sh"
  install_missing_packages ${need[@]+"${need[@]}"}
  NGINX=$(command -v nginx || echo /usr/sbin/nginx)
}

# The crawl helper and webtk, built for Release in BUILD_DIR (the benchmarks' one build, configured
# alike by every benchmark script); sets CRAWL and WEBTK.
bench_build() {
  source "$REPO_ROOT/scripts/lib/common.sh"
  BENCH_BUILD_DIR=$BUILD_DIR build_benchmarks crawl_site webtk
  CRAWL=$BUILD_DIR/bench/crawl_site
  WEBTK=$BUILD_DIR/src/cli/webtk
}

# A scratch folder WORK (named after $1), with PAGES pages generated in WORK/site; nginx is stopped and
# the folder removed on exit (KEEP=1 keeps the folder).
NGINX_PID=
bench_cleanup() {
  if [ -n "$NGINX_PID" ] && kill -0 "$NGINX_PID" 2>/dev/null; then
    kill -QUIT "$NGINX_PID" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$NGINX_PID" 2>/dev/null || break; sleep 0.1; done
  fi
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
bench_site() {
  WORK=$(mktemp -d "/tmp/$1.XXXXXX")
  trap bench_cleanup EXIT
  if [ -n "$SITE_DIR" ]; then
    ln -s "$(readlink -f "$SITE_DIR")" "$WORK/site"
  else
    "$CRAWL" generate "$WORK/site" "$PAGES" >/dev/null
  fi
  mkdir -p "$WORK/tmp"
  if [ "$TLS" = 1 ]; then bench_tls_files; fi
  # nginx's workers may run as another user: let them read the site.
  chmod 755 "$WORK"
  [ -n "$SITE_DIR" ] || chmod -R a+rX "$WORK/site"
}

# A test authority (WORK/tls/ca.pem) and the server's certificate for 127.0.0.1 and localhost.
bench_tls_files() {
  local dir=$WORK/tls
  mkdir -p "$dir"
  (
    cd "$dir"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
      -subj "/CN=crawl benchmark authority" -addext basicConstraints=critical,CA:TRUE \
      -addext keyUsage=critical,keyCertSign
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr \
      -subj /CN=127.0.0.1
    echo "subjectAltName=IP:127.0.0.1,DNS:localhost" >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
      -out server.pem
    chmod 644 server.key
  ) >/dev/null 2>&1
}

# New TLS connections (each one handshake) and those of them that resumed a session, since the TLS
# log was last emptied: "connections resumed".
tls_handshakes() {
  awk '$2 == 1 { n++; if ($3 == "r") r++ } END { printf "%d %d\n", n, r }' "$WORK/tls.log"
}
# The protocols of the requests since then, with their counts: "HTTP/2.0:500".
tls_protocols() { awk '{ c[$4]++ } END { for (p in c) printf "%s:%d ", p, c[p] }' "$WORK/tls.log"; }

# Starts nginx on a free port of the addresses given as arguments, serving WORK/site; sets PORT and
# NGINX_PID. Its access log (WORK/access.log) has a line "status method host uri" per request.
bench_start_nginx() {
  local addresses=("$@") port= candidate
  for _ in $(seq 20); do
    candidate=$((20000 + RANDOM % 40000))
    if bench_write_nginx_conf "$candidate" "${addresses[@]}" &&
       "$NGINX" -p "$WORK" -c "$WORK/nginx.conf" -e "$WORK/error.log" 2>>"$WORK/error.log"; then
      for _ in $(seq 50); do [ -s "$WORK/nginx.pid" ] && break; sleep 0.1; done
      if [ -s "$WORK/nginx.pid" ]; then port=$candidate; break; fi
    fi
  done
  if [ -z "$port" ]; then
    echo "nginx did not start:" >&2
    cat "$WORK/error.log" >&2
    exit 1
  fi
  PORT=$port
  NGINX_PID=$(cat "$WORK/nginx.pid")
}

bench_write_nginx_conf() {
  local port=$1 load= delay= listens= address
  shift
  local tls= suffix=
  if [ "$TLS" = 1 ]; then
    suffix=" ssl http2"
    tls="ssl_certificate $WORK/tls/server.pem; ssl_certificate_key $WORK/tls/server.key;
    ssl_session_cache shared:bench:1m;"
  fi
  for address in "$@"; do listens+="    listen $address:$port$suffix;"$'\n'; done
  if [ "$DELAY_MS" -gt 0 ]; then
    load="load_module $ECHO_MODULE;"
    # Every request waits, then goes on to the files as usual.
    delay="location / { echo_sleep $(awk -v ms="$DELAY_MS" 'BEGIN { printf "%.3f", ms / 1000 }'); echo_exec @files; }
    location @files { }"
  fi
  cat >"$WORK/nginx.conf" <<CONF
$load
worker_processes ${NGINX_WORKERS:-1};
worker_rlimit_nofile 8192;
pid $WORK/nginx.pid;
error_log $WORK/error.log warn;
events { worker_connections 4096; }
http {
  types { text/html html; }
  default_type application/octet-stream;
  log_format bench '\$status \$request_method \$host \$request_uri';
  access_log $WORK/access.log bench;
  log_format connections '\$connection \$connection_requests \$ssl_session_reused \$server_protocol';
  access_log $WORK/tls.log connections;
  client_body_temp_path $WORK/tmp;
  sendfile on;
  tcp_nodelay on;
  keepalive_timeout 60s;
  keepalive_requests 1000000;
  server {
$listens
    $tls
    root $WORK/site;
    index index.html;
    $delay
  }
}
CONF
}

# Pages served with status 200 since the access log was last emptied.
served_pages() { grep -c '^200 GET .*\.html$' "$WORK/access.log" || true; }
now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
