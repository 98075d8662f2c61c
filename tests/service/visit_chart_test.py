#!/usr/bin/python3
"""The info page's chart of visits per day in headless Chromium: a link visited on three days (the
service restarted with its clock set to each of them) shows one bar per day for 90 days, each as
high as its count, drawn where the page says (the screenshot's pixels), with the largest count on
the axis and each day's count in its tooltip.

    visit_chart_test.py PATH-OF-shortlink-service

Exits 0 when every check passes, 1 on a failure, 77 (skipped) when Chromium or its driver is
missing.
"""
import http.client
import json
import os
import shutil
import struct
import sys
import tempfile
import urllib.request
import zlib

from browser_support import check, open_browser, run_browser_test
from service_process import Service

# Visits on each day; the page is read on the last one.
VISITS = [("2031-03-10", 3), ("2031-03-11", 1), ("2031-03-12", 0)]
BAR_BLUE = (0x1d, 0x5f, 0xa8)


def visit(service, code, times):
    host, port = service.url[len("http://"):].split(":")
    for _ in range(times):
        connection = http.client.HTTPConnection(host, int(port), timeout=20)
        connection.request("GET", "/" + code)
        check(connection.getresponse().status == 302, "a visit is not redirected")
        connection.close()


def png_pixels(data):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG without interlacing."""
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "the screenshot is no PNG")
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
            check(depth == 8 and color in (2, 6) and interlace == 0, "an unexpected PNG layout")
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    step = 4 if color == 6 else 3
    raw, stride, rows, previous = zlib.decompress(idat), width * step, [], bytearray(width * step)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up, corner = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                guess = left + up - corner
                near = min((abs(guess - left), 0, left), (abs(guess - up), 1, up), (abs(guess - corner), 2, corner))
                line[i] = (line[i] + near[2]) & 0xFF
        rows.append([tuple(line[x * step:x * step + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def run(program):
    from selenium.webdriver.common.by import By

    folder = tempfile.mkdtemp(prefix="shortlink-chart-")
    code = None
    try:
        for day, times in VISITS:
            service = Service(program, folder, ["--clock-start", day + "T12:00:00Z"])
            try:
                if code is None:
                    body = json.dumps({"links": [{"url": "https://www.debian.org/doc/"}]}).encode()
                    request = urllib.request.Request(service.url + "/api/v1/links", data=body, method="POST")
                    with urllib.request.urlopen(request, timeout=20) as answer:
                        code = json.load(answer)["links"][0]["code"]
                visit(service, code, times)
            finally:
                if day != VISITS[-1][0]:
                    service.stop()
        browser = open_browser(os.path.join(folder, "profile"), "--window-size=1000,1200", "--lang=zh-CN",
                               "--force-device-scale-factor=1", "--hide-scrollbars")
        try:
            browser.get(service.url + "/" + code + "+")
            chart = browser.find_element(By.ID, "visit-chart")
            bars = chart.find_elements(By.CSS_SELECTOR, "rect.bar")
            check(len(bars) == 90, f"{len(bars)} bars, not 90")
            check(bars[-1].get_attribute("data-day") == "2031-03-12", "the last bar is not today")
            check(bars[0].get_attribute("data-day") == "2030-12-13", "the first bar is not 89 days back")
            by_day = {bar.get_attribute("data-day"): bar for bar in bars}
            box = lambda element: browser.execute_script(
                "const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height];", element)
            chart_box = box(chart)
            check(chart_box[2] > 600 and chart_box[3] > 150, f"the chart is drawn at {chart_box}")
            three, one, none = box(by_day["2031-03-10"]), box(by_day["2031-03-11"]), box(by_day["2031-03-12"])
            check(three[3] > 100 and abs(three[3] - 3 * one[3]) < 1.5, f"bars of 3 and 1 visits: {three[3]}, {one[3]}")
            check(none[3] == 0, f"a day without visits has a bar of {none[3]}")
            check(abs((three[1] + three[3]) - (one[1] + one[3])) < 0.5, "the bars do not stand on one line")
            check(sum(box(bar)[3] > 0 for bar in bars) == 2, "bars on days without visits")
            check(browser.find_element(By.ID, "chart-max").text == "3", "the axis does not show the largest count")
            title = by_day["2031-03-10"].find_element(By.TAG_NAME, "title").get_attribute("textContent")
            check(title == "2031-03-10：3 次", "tooltip: " + title)
            check(browser.find_element(By.ID, "visits").text == "4", "the total is not 4")

            # The pixels: blue inside each bar, white above the short one where the tall one reaches.
            _, _, pixels = png_pixels(browser.get_screenshot_as_png())
            pixel = lambda x, y: pixels[int(y)][int(x)]
            for name, bar in (("3", three), ("1", one)):
                check(pixel(bar[0] + bar[2] / 2, bar[1] + bar[3] / 2) == BAR_BLUE,
                      f"the bar of {name} is not drawn blue: {pixel(bar[0] + bar[2] / 2, bar[1] + bar[3] / 2)}")
            above = pixel(one[0] + one[2] / 2, three[1] + 2)
            check(above == (255, 255, 255), f"above the bar of 1 is {above}, not the page")
        finally:
            browser.quit()
            service.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    return run_browser_test(lambda: run(sys.argv[1]), "visit chart")


if __name__ == "__main__":
    sys.exit(main())
