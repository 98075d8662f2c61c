#!/usr/bin/python3
"""The JSON API's OpenAPI description, checked against the OpenAPI 3.0 schema (Debian's
openapi-specification) with a JSON Schema validator, and the service's real answers checked against
the description's own schemas; QR codes of short links read back by a real decoder (zbarimg).

    api_and_metrics_test.py PATH-OF-shortlink-service

Exits 0 when every check passes, 1 on a failure, 77 (skipped) when a checker is missing.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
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

    def validator(name):
        schema = {"$ref": "#/components/schemas/" + name, "components": description["components"]}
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
    if not shutil.which("zbarimg"):
        print("SKIPPED: zbarimg is not installed (package zbar-tools)")
        return SKIPPED
    folder = tempfile.mkdtemp(prefix="shortlink-api-")
    service = Service(sys.argv[1], folder)
    try:
        check_description(service, jsonschema)
        check_qr_codes(service, folder)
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
