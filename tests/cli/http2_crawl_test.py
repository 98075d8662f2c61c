#!/usr/bin/python3
"""webtk crawl over TLS against nginx with HTTP/2 on: with --jobs 8 every page of the site comes over
one connection as HTTP/2 (one TLS handshake for the pages), with --http1.1 the same pages come as
HTTP/1.1 over up to 8 connections whose TLS sessions are resumed, and one page at a time uses one
connection; the records are the same every way.

    http2_crawl_test.py PATH-OF-webtk

Exits 0 when every check passes, 1 on a failure, 77 (skipped) when nginx or openssl is missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tls_fixtures import free_port, have_nginx_and_openssl, make_certificates, start_nginx  # noqa: E402

SKIPPED = 77
PAGES = 60


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def make_site(folder):
    site = os.path.join(folder, "site")
    os.makedirs(site)
    for n in range(PAGES):
        links = " ".join(f'<a href="p{(n * 7 + k) % PAGES}.html">{k}</a>' for k in range(1, 6))
        with open(os.path.join(site, f"p{n}.html"), "w") as page:
            page.write(f"<html><body><h1>page {n}</h1>{links} <p>p{n}@example.com</p></body></html>\n")
    os.chmod(folder, 0o755)
    for root, dirs, files in os.walk(site):
        for name in dirs + files:
            os.chmod(os.path.join(root, name), 0o755 if name in dirs else 0o644)


def serve(folder, port):
    return start_nginx(folder, f"""types {{ text/html html; }}
  log_format connections '$connection $connection_requests $ssl_session_reused $server_protocol $request_uri';
  access_log {folder}/access.log connections;
  server {{
    listen 127.0.0.1:{port} ssl http2;
    ssl_certificate {folder}/server.pem;
    ssl_certificate_key {folder}/server.key;
    ssl_session_cache shared:test:1m;
    root {folder}/site;
  }}""")


def crawl(webtk, folder, url, *options):
    """The crawl's records (kind, value) and nginx's log of its requests: (connection, requests on it,
    session resumed, protocol, target) each."""
    log = os.path.join(folder, "access.log")
    open(log, "w").close()
    os.kill(int(open(os.path.join(folder, "nginx.pid")).read()), 10)  # SIGUSR1: reopen the log
    time.sleep(0.2)
    run = subprocess.run([webtk, "crawl", url, "--ca-certificate", os.path.join(folder, "ca.pem"), *options],
                         capture_output=True, text=True, timeout=120)
    check(run.returncode == 0, f"crawl {options}: {run.returncode} {run.stderr}")
    records = sorted((r["kind"], r["value"]) for r in map(json.loads, run.stdout.splitlines()))
    # nginx writes its log as each request ends, which on a loaded machine may be a while after the
    # crawl has its answer: wait until every page the crawl found is there (or 10 s have passed).
    found = sum(1 for r in records if r[0] == "page")
    for _ in range(100):
        requests = [line.split() for line in open(log).read().splitlines()]
        if sum(1 for r in requests if r[4].endswith(".html")) >= found:
            break
        time.sleep(0.1)
    time.sleep(0.1)  # and a request beyond those, if one was made, is there too
    requests = [line.split() for line in open(log).read().splitlines()]
    return records, requests


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    webtk = sys.argv[1]
    if not have_nginx_and_openssl():
        print("skipped: nginx or openssl is missing")
        return SKIPPED
    folder = tempfile.mkdtemp(prefix="http2-crawl-test-")
    nginx_pid = None
    try:
        make_site(folder)
        make_certificates(folder)
        port = free_port()
        nginx_pid = serve(folder, port)
        url = f"https://127.0.0.1:{port}/p0.html"

        def pages(requests):
            return [r for r in requests if r[4].endswith(".html")]

        records, requests = crawl(webtk, folder, url, "--jobs", "8")
        check(len([r for r in records if r[0] == "page"]) == PAGES, f"pages found: {len(records)}")
        fetched = pages(requests)
        check(len(fetched) == PAGES, f"{len(fetched)} pages fetched")
        check({r[3] for r in fetched} == {"HTTP/2.0"}, f"protocols: {set(r[3] for r in fetched)}")
        check(len({r[0] for r in fetched}) == 1, f"connections for the pages: {len({r[0] for r in fetched})}")

        records_h1, requests_h1 = crawl(webtk, folder, url, "--jobs", "8", "--http1.1")
        check(records_h1 == records, "the records differ with --http1.1")
        fetched = pages(requests_h1)
        check({r[3] for r in fetched} == {"HTTP/1.1"}, f"protocols with --http1.1: {set(r[3] for r in fetched)}")
        connections = {r[0]: r for r in requests_h1 if r[1] == "1"}
        page_connections = {r[0] for r in fetched}
        # As many connections as requests were in flight at once (how many depends on timing), at most 8.
        check(1 <= len(page_connections) <= 8, f"connections with --http1.1: {len(page_connections)}")
        resumed = sum(1 for c in page_connections if connections.get(c, ["", "", ""])[2] == "r")
        check(resumed >= len(page_connections) - 1, f"{resumed} of {len(page_connections)} sessions resumed")

        records_one, requests_one = crawl(webtk, folder, url)
        check(records_one == records, "the records differ one page at a time")
        check(len({r[0] for r in pages(requests_one)}) == 1, "one page at a time took more than one connection")
        print("passed")
        return 0
    except AssertionError as error:
        print("FAILED:", error)
        return 1
    finally:
        if nginx_pid:
            os.kill(nginx_pid, 15)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
