#!/usr/bin/python3
"""Pages of other sites try to create links through a visitor's browser, in headless Chromium.

A small server on two other loopback origins (127.0.0.2, and 127.0.0.1 on another port) serves
pages that post to the service's bulk API three ways: a text/plain form, an urlencoded form, and
fetch with mode "no-cors" (whose answer the page cannot read, but whose request goes out). Each
must be refused with 403 (the service's counters show it arrived and was refused) and store
nothing. Beside them, a request that names no page (as the window sends it) and the service's own
home page, driven in the same browser, create their links.

    cross_origin_test.py PATH-OF-shortlink-service

Exits 0 when every check passes, 1 on a failure, 77 (skipped) when Chromium, its driver or
Selenium is missing.
"""
import argparse
import html
import json
import os
import re
import shutil
import sys
import tempfile
import threading
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from browser_support import check, open_browser, run_browser_test
from service_process import Service

REFUSAL = "不接受其他网站页面提交的请求"


def attack_pages(api, site):
    """The pages of the other site, by path: each asks api for a link to an address of its own."""
    action = html.escape(api, quote=True)

    def form(path, enctype):
        value = html.escape("http://%s.example%s" % (site, path), quote=True)
        return ('<form method="post" action="%s"%s><input name="multiurl" value="%s"></form>'
                "<script>document.forms[0].submit()</script>") % (action, enctype, value)

    body = "multiurl=" + urllib.parse.quote("http://%s.example/no-cors-fetch" % site, safe="")
    fetch = ("<script>fetch(%s, {method: 'POST', mode: 'no-cors', "
             "headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: %s})"
             ".then(function () { document.title = 'sent'; }, function (e) { document.title = 'failed: ' + e; });"
             "</script>") % (json.dumps(api), json.dumps(body))
    return {
        "/text-form": form("/text-form", ' enctype="text/plain"'),
        "/urlencoded-form": form("/urlencoded-form", ""),
        "/no-cors-fetch": fetch,
    }


class OtherSite:
    """A tiny HTTP server on another origin that serves the attacking pages."""

    def __init__(self, host, api):
        pages = {}
        served = []

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                page = pages.get(self.path)
                if page is None:
                    self.send_error(404)
                    return
                served.append(self.path)
                data = ("<!doctype html><html><head><meta charset='utf-8'><title>other site</title></head>"
                        "<body>%s</body></html>" % page).encode("utf-8")
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer((host, 0), Handler)
        self.origin = "http://%s:%d" % (host, self.server.server_address[1])
        pages.update(attack_pages(api, "from-%s-%d" % (host.replace(".", "-"), self.server.server_address[1])))
        self.paths = sorted(pages)
        self.served = served
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def fetch_text(url, data=None):
    with urllib.request.urlopen(urllib.request.Request(url, data=data), timeout=10) as reply:
        return reply.status, reply.read().decode("utf-8")


def refused_creations(service):
    """Bulk-creation requests the service has answered with 403 so far."""
    _, text = fetch_text(service.url + "/metrics")
    check("# TYPE shortlink_http_requests_total counter" in text, "the metrics count requests")
    found = re.search(r'^shortlink_http_requests_total\{route="bulk_create",status="403"\} (\d+)$', text, re.M)
    return int(found.group(1)) if found else 0  # counts still 0 are left out


def link_count(service):
    return int(fetch_text(service.url + "/index.php?m=api&a=count")[1])


def run(program):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    folder = tempfile.mkdtemp(prefix="shortlink-cross-origin-")
    service = Service(program, folder)
    api = service.url + "/index.php?m=api&a=addall"
    # Another host, and the service's own host on another port: both are other origins.
    sites = [OtherSite("127.0.0.2", api), OtherSite("127.0.0.1", api)]
    browser = open_browser(os.path.join(folder, "profile"))
    try:
        check(link_count(service) == 0, "an empty store to begin with")
        refused = refused_creations(service)
        for site in sites:
            for path in site.paths:
                what = site.origin + path
                browser.get(what)
                if path.endswith("form"):
                    # The form takes the browser to the service's answer.
                    WebDriverWait(browser, 20).until(lambda b: b.current_url.startswith(service.url),
                                                    "%s: the form did not lead to the service" % what)
                    check(REFUSAL in browser.find_element(By.TAG_NAME, "body").text,
                          "%s: the service's refusal is shown, not %r" % (what, browser.page_source[:300]))
                else:
                    WebDriverWait(browser, 20).until(lambda b: b.title != "other site", "%s: fetch did not end" % what)
                    check(browser.title == "sent", "%s: the request went out (%s)" % (what, browser.title))
                # The request reached the service and was refused there, not held back by the browser.
                refused += 1
                WebDriverWait(browser, 10).until(
                    lambda b: refused_creations(service) >= refused or link_count(service) > 0,
                    "%s: the service neither refused nor stored anything" % what)
                check(link_count(service) == 0, "%s: nothing stored, but %d links" % (what, link_count(service)))
                check(refused_creations(service) == refused, "%s: one refusal counted" % what)
            check(site.served == site.paths, "every page of %s was loaded: %r" % (site.origin, site.served))

        # A request that names no page, as the window and scripts send it, creates its link.
        status, text = fetch_text(api, urllib.parse.urlencode({"multiurl": "http://window.example/"}).encode())
        check(status == 200 and re.fullmatch(re.escape(service.url) + r"/[0-9A-Za-z]{7}", text),
              "the window's request: %s %r" % (status, text))

        # So does the service's own page, in the same browser that was refused above.
        browser.get(service.url + "/")
        browser.find_element(By.ID, "addresses").send_keys("http://own-page.example/")
        browser.find_element(By.ID, "generate").click()
        WebDriverWait(browser, 20).until(lambda b: b.find_elements(By.CSS_SELECTOR, "#results tr td a"),
                                         "the home page showed no short link")
        link = browser.find_element(By.CSS_SELECTOR, "#results tr td a").text
        check(re.fullmatch(re.escape(service.url) + r"/[0-9A-Za-z]{7}", link), "short link from the home page: " + link)

        check(link_count(service) == 2, "exactly the window's and the home page's links are stored")
        check(refused_creations(service) == refused, "the allowed requests were not refused")
    finally:
        browser.quit()
        for site in sites:
            site.stop()
        service.stop()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    args = parser.parse_args()
    return run_browser_test(lambda: run(args.program), "cross-origin creation")


if __name__ == "__main__":
    sys.exit(main())
