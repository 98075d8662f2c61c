#!/usr/bin/python3
"""The JSON API's OpenAPI description, checked against the OpenAPI 3.0 schema (Debian's
openapi-specification) with a JSON Schema validator, and the service's real answers checked against
the description's own schemas; QR codes of short links read back by a real decoder (zbarimg); the
metrics read by the Prometheus text parser (python3-prometheus-client) after known traffic, and who
may read them and /healthz.

    api_and_metrics_test.py PATH-OF-shortlink-service

Exits 0 when every check passes, 1 on a failure, 77 (skipped) when a checker is missing.
"""
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from service_process import Service

SKIPPED = 77
OPENAPI_SCHEMA = "/usr/share/openapi-specification/schemas/v3.0/schema.json"


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def request(url, body=None, headers=None):
    """(status, content type, body bytes) of a GET, or of a POST when body is given."""
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, headers=headers or {}, method="GET" if body is None else "POST")
    try:
        with urllib.request.urlopen(req, timeout=20) as answer:
            return answer.status, answer.headers.get("Content-Type"), answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers.get("Content-Type"), error.read()


def check_description(service, jsonschema):
    status, kind, body = request(service.url + "/api/v1/openapi.json")
    check(status == 200 and kind == "application/json", f"openapi.json: {status} {kind}")
    description = json.loads(body)
    with open(OPENAPI_SCHEMA) as text:
        jsonschema.Draft4Validator(json.load(text)).validate(description)
    check(description["openapi"].startswith("3."), "not OpenAPI 3")

    def as_json_schema(node):
        """OpenAPI 3.0's "nullable" is no JSON Schema word: a nullable type also takes null."""
        if isinstance(node, dict):
            node = {key: as_json_schema(value) for key, value in node.items()}
            if node.pop("nullable", False) and "type" in node:
                node["type"] = [node["type"], "null"]
        elif isinstance(node, list):
            node = [as_json_schema(value) for value in node]
        return node

    def validator(name):
        schema = {"$ref": "#/components/schemas/" + name, "components": as_json_schema(description["components"])}
        return jsonschema.Draft4Validator(schema)

    request_body = {"links": [{"url": "https://example.com/doc"}, {"url": "no address"},
                              {"url": "https://example.com/named", "name": "doc-name"}]}
    validator("CreateRequest").validate(request_body)
    status, kind, body = request(service.url + "/api/v1/links", request_body, {"Content-Type": "application/json"})
    check(status == 200 and kind == "application/json", f"POST: {status} {kind} {body!r}")
    answer = json.loads(body)
    validator("CreateAnswer").validate(answer)
    check([sorted(link) for link in answer["links"]] ==
          [["code", "new", "short", "url"], ["error", "url"], ["code", "new", "short", "url"]], answer)
    for code in (answer["links"][0]["code"], "doc-name"):
        status, kind, body = request(service.url + "/api/v1/links/" + code)
        check(status == 200, f"GET {code}: {status}")
        validator("Link").validate(json.loads(body))
    status, kind, body = request(service.url + "/api/v1/links/NoSuchX")
    check(status == 404, f"missing link: {status}")
    validator("Error").validate(json.loads(body))
    status, kind, body = request(service.url + "/api/v1/links", {"links": "no list"})
    check(status == 400, f"bad request: {status}")
    validator("Error").validate(json.loads(body))

    # A link with an end: made new, then expired after its one visit.
    request_body = {"links": [{"url": "https://example.com/doc", "expires": "2099-01-01T08:00:00+08:00", "max_visits": 1}]}
    validator("CreateRequest").validate(request_body)
    status, kind, body = request(service.url + "/api/v1/links", request_body)
    plain = answer["links"][0]["code"]
    answer = json.loads(body)
    validator("CreateAnswer").validate(answer)
    ending = answer["links"][0]
    check(ending["new"] and ending["expires"] == "2099-01-01T00:00:00Z" and ending["max_visits"] == 1, ending)
    check(visit_status(service, ending["code"]) == 302, "the one visit")
    check(visit_status(service, ending["code"]) == 410, "a visit past the limit")
    status, kind, body = request(service.url + "/api/v1/links/" + ending["code"])
    link = json.loads(body)
    validator("Link").validate(link)
    check(link["state"] == "expired" and link["visits"] == 1, link)

    # The listing, page by page, and the visits per day.
    seen, after = [], ""
    for _ in range(10):
        status, kind, body = request(service.url + "/api/v1/links?limit=2" + after)
        check(status == 200 and kind == "application/json", f"list: {status} {kind}")
        page = json.loads(body)
        validator("LinkPage").validate(page)
        seen += [link["code"] for link in page["links"]]
        if page["next"] is None:
            break
        after = "&after=" + page["next"]
    check(sorted(seen) == sorted({plain, "doc-name", ending["code"]}) and len(seen) == 3, seen)
    # The state filter judges the visits written so far: within a second of the last one.
    for _ in range(30):
        status, kind, body = request(service.url + "/api/v1/links?state=expired")
        if json.loads(body)["links"]:
            break
        time.sleep(0.1)
    check([link["code"] for link in json.loads(body)["links"]] == [ending["code"]], body)
    for query in ("limit=0", "state=old", "after=x"):
        status, kind, body = request(service.url + "/api/v1/links?" + query)
        check(status == 400, f"list {query}: {status}")
        validator("Error").validate(json.loads(body))
    status, kind, body = request(service.url + f"/api/v1/links/{ending['code']}/visits")
    days = json.loads(body)
    validator("DayVisits").validate(days)
    check(len(days["days"]) == 30 and sum(day["visits"] for day in days["days"]) == 1, days)
    status, kind, body = request(service.url + f"/api/v1/links/{ending['code']}/visits?from=2027-02-30")
    check(status == 400, f"visits of a day that is none: {status}")
    validator("Error").validate(json.loads(body))


def visit_status(service, code):
    """The status of GET /CODE, its redirect not followed."""
    host, port = service.url[len("http://"):].split(":")
    connection = http.client.HTTPConnection(host, int(port), timeout=20)
    connection.request("GET", "/" + code)
    status = connection.getresponse().status
    connection.close()
    return status


def decoded(picture, folder, name):
    """What zbarimg reads in a picture file's bytes."""
    path = os.path.join(folder, name)
    with open(path, "wb") as out:
        out.write(picture)
    result = subprocess.run(["zbarimg", "--quiet", "--raw", path], capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, f"zbarimg found no code in {name}: {result.stderr}")
    return result.stdout.strip()


def svg_as_pbm(svg, scale=4):
    """The SVG's dark modules (one rectangle per run, as the service draws them) as a PBM picture."""
    side = int(re.search(r'viewBox="0 0 (\d+) \1"', svg).group(1))
    dark = [[False] * side for _ in range(side)]
    for x, y, run in re.findall(r"M(\d+) (\d+)h(\d+)v1h-\3z", svg):
        for column in range(int(x), int(x) + int(run)):
            dark[int(y)][column] = True
    rows = []
    for row in dark:
        line = " ".join("1" if cell else "0" for cell in row for _ in range(scale))
        rows.extend([line] * scale)
    return f"P1\n{side * scale} {side * scale}\n".encode() + "\n".join(rows).encode() + b"\n"


def check_qr_codes(service, folder):
    status, kind, body = request(service.url + "/api/v1/links",
                                 {"links": [{"url": "https://www.debian.org/doc/"},
                                            {"url": "https://www.debian.org/", "name": "Debian_home-1"}]})
    check(status == 200, f"POST: {status}")
    codes = [link["code"] for link in json.loads(body)["links"]]
    for code in codes:
        short = service.url + "/" + code
        for size in (64, 256, 1024):
            status, kind, picture = request(f"{short}/qr.png?size={size}")
            check(status == 200 and kind == "image/png", f"{code} PNG {size}: {status} {kind}")
            check(picture[16:24] == size.to_bytes(4, "big") * 2, f"PNG {size} is not {size} pixels square")
            check(decoded(picture, folder, f"{code}-{size}.png") == short, f"PNG {size} of {code}")
        status, kind, svg = request(short + "/qr.svg")
        check(status == 200 and kind == "image/svg+xml", f"SVG: {status} {kind}")
        check(decoded(svg_as_pbm(svg.decode()), folder, f"{code}.pbm") == short, f"SVG of {code}")
        status, kind, page = request(short + "+")
        check(f'src="/{code}/qr.svg?size=160"' in page.decode(), "the info page shows no QR code")
    for query in ("size=63", "size=1025", "size=abc", "size="):
        status, _, _ = request(f"{service.url}/{codes[0]}/qr.png?{query}")
        check(status == 400, f"{query}: {status}")
    status, _, _ = request(service.url + "/NoSuchX/qr.png")
    check(status == 404, f"QR of a missing link: {status}")


def metrics_of(service, headers=None):
    """{(name, labels as a sorted tuple): value} of /metrics, as the Prometheus parser reads them."""
    from prometheus_client.parser import text_string_to_metric_families
    status, kind, body = request(service.url + "/metrics", headers=headers)
    check(status == 200 and kind.startswith("text/plain; version=0.0.4"), f"/metrics: {status} {kind}")
    values = {}
    for family in text_string_to_metric_families(body.decode()):
        for sample in family.samples:
            values[(sample.name, tuple(sorted(sample.labels.items())))] = sample.value
    return values


def service_in(program, folder, name, extra_args=()):
    os.makedirs(os.path.join(folder, name))
    return Service(program, os.path.join(folder, name), extra_args)


def check_metrics(program, folder):
    service = service_in(program, folder, "counted")
    try:
        # Known traffic: 3 new links of 4 bulk lines (one repeated), 2 more through the JSON API
        # (one of them a link made before), 5 visits, 1 HEAD (no visit), 2 unknown paths.
        bulk = "multiurl=" + "%0A".join(["http%3A%2F%2Fm.example%2F1", "http%3A%2F%2Fm.example%2F2",
                                         "http%3A%2F%2Fm.example%2F1", "http%3A%2F%2Fm.example%2F3"])
        req = urllib.request.Request(service.url + "/index.php?m=api&a=addall", data=bulk.encode(), method="POST")
        with urllib.request.urlopen(req, timeout=20) as answer:
            short = answer.read().decode().split("\r\n")[0]
        status, _, _ = request(service.url + "/api/v1/links",
                               {"links": [{"url": "http://m.example/4"}, {"url": "http://m.example/5", "name": "m-five"},
                                          {"url": "http://m.example/2"}]})
        check(status == 200, f"JSON POST: {status}")
        opener = urllib.request.build_opener(NoRedirect)
        for _ in range(5):
            try:
                opener.open(short, timeout=10)
            except urllib.error.HTTPError as error:
                check(error.code == 302, f"redirect: {error.code}")
        req = urllib.request.Request(short, method="HEAD")
        try:
            opener.open(req, timeout=10)
        except urllib.error.HTTPError as error:
            check(error.code == 302, f"HEAD: {error.code}")
        for path in ("/no/such/path", "/x"):
            check(request(service.url + path)[0] == 404, path)
        status, _, body = request(service.url + "/healthz")
        check(status == 200 and body == b"ok\n", f"/healthz: {status} {body!r}")

        values = metrics_of(service)
        expected = {
            ("shortlink_links_created_total", ()): 5,
            ("shortlink_visits_counted_total", ()): 5,
            ("shortlink_store_errors_total", ()): 0,
            ("shortlink_http_requests_total", (("route", "bulk_create"), ("status", "200"))): 1,
            ("shortlink_http_requests_total", (("route", "json_create"), ("status", "200"))): 1,
            ("shortlink_http_requests_total", (("route", "redirect"), ("status", "302"))): 6,
            ("shortlink_http_requests_total", (("route", "not_found"), ("status", "404"))): 2,
            ("shortlink_http_requests_total", (("route", "healthz"), ("status", "200"))): 1,
            ("shortlink_redirect_duration_seconds_count", ()): 6,
            ("shortlink_redirect_duration_seconds_bucket", (("le", "+Inf"),)): 6,
        }
        for key, value in expected.items():
            check(values.get(key) == value, f"{key}: {values.get(key)}, not {value}")
        check(values[("shortlink_open_connections", ())] >= 1, "no open connection while /metrics is read")
        check(0 < values[("shortlink_redirect_duration_seconds_sum", ())] < 6, "redirect time sum")
        buckets = sorted((float(labels[0][1]), value) for (name, labels), value in values.items()
                         if name == "shortlink_redirect_duration_seconds_bucket")
        check(all(a[1] <= b[1] for a, b in zip(buckets, buckets[1:])), f"buckets not cumulative: {buckets}")
        # Reading the metrics is counted too, from the next reading on.
        again = metrics_of(service)
        check(again[("shortlink_http_requests_total", (("route", "metrics"), ("status", "200")))] == 1, "metrics route")
    finally:
        service.stop()


def check_monitoring_access(program, folder):
    """From outside the creation ranges: /healthz and /metrics only with a key, or when opened."""
    closed = service_in(program, folder, "closed", ["--create-from", "10.0.0.0/8"])
    try:
        for path in ("/healthz", "/metrics"):
            check(request(closed.url + path)[0] == 403, f"{path} without a key")
            check(request(closed.url + path, headers={"Authorization": "Bearer slk_wrong"})[0] == 401, f"{path} wrong key")
        key = subprocess.run([program, "--db", os.path.join(folder, "closed", "links.db"), "keys", "create", "monitor"],
                             capture_output=True, text=True, check=True).stdout.strip()
        for path in ("/healthz", "/metrics"):
            check(request(closed.url + path, headers={"Authorization": "Bearer " + key})[0] == 200, f"{path} with a key")
    finally:
        closed.stop()
    opened = service_in(program, folder, "opened", ["--create-from", "10.0.0.0/8", "--open-monitoring"])
    try:
        for path in ("/healthz", "/metrics"):
            check(request(opened.url + path)[0] == 200, f"{path} when opened")
    finally:
        opened.stop()


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    try:
        import jsonschema
    except ImportError:
        print("SKIPPED: python3-jsonschema is not installed")
        return SKIPPED
    if not os.path.exists(OPENAPI_SCHEMA):
        print("SKIPPED: openapi-specification is not installed")
        return SKIPPED
    try:
        import prometheus_client  # noqa: F401
    except ImportError:
        print("SKIPPED: python3-prometheus-client is not installed")
        return SKIPPED
    if not shutil.which("zbarimg"):
        print("SKIPPED: zbarimg is not installed (package zbar-tools)")
        return SKIPPED
    folder = tempfile.mkdtemp(prefix="shortlink-api-")
    service = Service(sys.argv[1], folder)
    try:
        check_description(service, jsonschema)
        check_qr_codes(service, folder)
        check_metrics(sys.argv[1], folder)
        check_monitoring_access(sys.argv[1], folder)
    except (AssertionError, jsonschema.ValidationError) as error:
        print("FAILED:", error)
        return 1
    finally:
        service.stop()
        shutil.rmtree(folder, ignore_errors=True)
    print("API description and metrics: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
