#!/usr/bin/python3
"""shortlink-service behind nginx over TLS, run with the configuration that the README gives
(packaging/nginx/shortlink-tls.conf; only its names, ports and files filled in for loopback): short
links begin with https://, redirects and the bulk API work through the proxy, plain http:// is sent on
to https://, and the service judges the client that nginx names (--trust-proxy), not the proxy: a
client outside --create-from is refused even though every request reaches the service from 127.0.0.1.
With webtk given: `webtk shorten` over TLS trusts the test authority only when told to.

    tls_proxy_test.py PATH-OF-shortlink-service [PATH-OF-webtk]

The clients come from three loopback addresses: 127.0.0.1 (the operator, in --create-from),
127.0.0.2 (someone else) and the proxy itself. Exits 0 when every check passes, 1 on a failure,
77 (skipped) when nginx or openssl is missing.
"""
import http.client
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import urllib.parse

from service_process import Service

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tls_fixtures import free_port, have_nginx_and_openssl, make_certificates, start_nginx  # noqa: E402

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG = os.path.join(HERE, "..", "..", "packaging", "nginx", "shortlink-tls.conf")
README = os.path.join(HERE, "..", "..", "README.md")
OPERATOR, OUTSIDER = "127.0.0.1", "127.0.0.2"


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def service_args(config):
    """The service's options as the configuration's comment gives them, one option per item."""
    found = re.search(r"#   shortlink-service (.*?)\n(?!#  )", config, re.S)
    text = found.group(1).replace("\\\n#", " ")
    return text.split()


def fill_in(text, names):
    for old, new in names.items():
        text = text.replace(old, new)
    return text


class Client:
    """Requests to the proxy from one loopback address."""

    def __init__(self, port, source, context):
        self.port, self.source, self.context = port, source, context

    def request(self, method, path, body=None, headers=None, plain_port=None):
        if plain_port is None:
            conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context, timeout=20,
                                               source_address=(self.source, 0))
        else:
            conn = http.client.HTTPConnection("127.0.0.1", plain_port, timeout=20, source_address=(self.source, 0))
        conn.request(method, path, body=body, headers=headers or {})
        answer = conn.getresponse()
        result = answer.status, dict(answer.getheaders()), answer.read().decode("utf-8", "replace")
        conn.close()
        return result

    def batch(self, addresses, headers=None):
        body = "multiurl=" + "%0A".join(urllib.parse.quote(a, safe="") for a in addresses) + "&access_type=web"
        return self.request("POST", "/index.php?m=api&a=addall", body,
                            {"Content-Type": "application/x-www-form-urlencoded", **(headers or {})})


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    program = sys.argv[1]
    webtk = sys.argv[2] if len(sys.argv) > 2 else None
    if not have_nginx_and_openssl():
        print("skipped: nginx or openssl is missing")
        return SKIPPED
    config = open(CONFIG).read()
    readme = open(README).read()
    shown = "".join("    " + line if line.strip() else "\n" for line in config.splitlines(True))
    check(shown in readme, "the README does not show packaging/nginx/shortlink-tls.conf as it is")

    folder = tempfile.mkdtemp(prefix="tls-proxy-test-")
    service = None
    nginx_pid = None
    try:
        make_certificates(folder)
        tls_port, plain_port = free_port(), free_port()
        public = f"https://127.0.0.1:{tls_port}"
        args = fill_in(" ".join(service_args(config)), {
            "https://s.example.org": public, "s.example.org": "127.0.0.1", "10.0.0.0/8": OPERATOR,
        }).split()
        listen = args.index("--listen")
        del args[listen:listen + 2]  # Service listens on a free port of its own
        service = Service(program, folder, args)
        service_port = service.url.rsplit(":", 1)[1]
        server_config = fill_in(config, {
            "listen 80;": f"listen 127.0.0.1:{plain_port};",
            "listen 443 ssl http2;": f"listen 127.0.0.1:{tls_port} ssl http2;",
            "s.example.org": "127.0.0.1",
            "/etc/ssl/certs/127.0.0.1.pem": os.path.join(folder, "server.pem"),
            "/etc/ssl/private/127.0.0.1.key": os.path.join(folder, "server.key"),
            "127.0.0.1:8517": "127.0.0.1:" + service_port,
        })
        nginx_pid = start_nginx(folder, "access_log off;\n" + server_config)

        context = ssl.create_default_context(cafile=os.path.join(folder, "ca.pem"))
        operator = Client(tls_port, OPERATOR, context)
        outsider = Client(tls_port, OUTSIDER, context)

        status, _, reply = operator.batch(["https://example.com/a", "http://example.com/b"])
        check(status == 200, f"operator's batch: {status} {reply}")
        links = reply.split()
        check(len(links) == 2 and all(link.startswith(public + "/") for link in links), f"short links: {reply!r}")

        # Everyone may follow a link through the proxy.
        status, headers, _ = outsider.request("GET", links[0][len(public):])
        check(status == 302 and headers.get("Location") == "https://example.com/a", f"redirect: {status} {headers}")

        # The service judges the client that nginx names: the outsider may not create or read the
        # metrics, also when it names someone else itself.
        for forged in ({}, {"X-Forwarded-For": OPERATOR}):
            status, _, reply = outsider.batch(["https://example.com/c"], forged)
            check(status == 403, f"outsider's batch with {forged}: {status} {reply}")
            status, _, reply = outsider.request("POST", "/api/v1/links", '{"links":[{"url":"https://example.com/d"}]}',
                                                {"Content-Type": "application/json", **forged})
            check(status == 403, f"outsider's JSON creation with {forged}: {status} {reply}")
            status, _, _ = outsider.request("GET", "/metrics", headers=forged)
            check(status == 403, f"outsider's /metrics with {forged}: {status}")
        status, _, metrics = operator.request("GET", "/metrics")
        check(status == 200 and "shortlink" in metrics, f"operator's /metrics: {status}")

        # Plain http:// is sent on to https://.
        status, headers, _ = operator.request("GET", "/index.php", plain_port=plain_port)
        check(status == 301 and headers.get("Location", "").startswith("https://127.0.0.1/index.php"),
              f"plain http: {status} {headers}")

        if webtk:
            source = os.path.join(folder, "urls.txt")
            with open(source, "w") as text:
                text.write("https://example.com/e\n")
            run = subprocess.run([webtk, "shorten", source, "--service", public], capture_output=True, text=True,
                                 timeout=60)
            check(run.returncode == 1 and "certificate not trusted" in run.stderr,
                  f"webtk shorten without the authority: {run.returncode} {run.stderr}")
            run = subprocess.run([webtk, "shorten", source, "--service", public, "--ca-certificate",
                                  os.path.join(folder, "ca.pem")], capture_output=True, text=True, timeout=60)
            check(run.returncode == 0 and run.stdout.startswith(public + "/"),
                  f"webtk shorten: {run.returncode} {run.stdout} {run.stderr}")
        print("passed")
        return 0
    except AssertionError as error:
        print("FAILED:", error)
        if os.path.exists(os.path.join(folder, "error.log")):
            print(open(os.path.join(folder, "error.log")).read())
        return 1
    finally:
        if nginx_pid:
            os.kill(nginx_pid, 15)
        if service:
            service.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
