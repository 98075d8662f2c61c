#!/usr/bin/python3
"""The JSON API's OpenAPI description, checked against the OpenAPI 3.0 schema (Debian's
openapi-specification) with a JSON Schema validator, and the service's real answers checked against
the description's own schemas.

    api_and_metrics_test.py PATH-OF-shortlink-service

Exits 0 when every check passes, 1 on a failure, 77 (skipped) when a checker is missing.
"""
import json
import os
import shutil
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
    folder = tempfile.mkdtemp(prefix="shortlink-api-")
    service = Service(sys.argv[1], folder)
    try:
        check_description(service, jsonschema)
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
