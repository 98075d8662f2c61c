#!/usr/bin/python3
"""The service's home page at a phone's width (390 px) and a desktop's (1280 px) in headless Chromium,
with results shown: nothing wider than the screen, buttons keep their text on one line, an address
breaks only after a slash, a question mark or an ampersand (a part longer than its cell scrolls inside
it), and a short link is never broken. A screenshot of each width is saved.

    home_page_layout_test.py PATH-OF-shortlink-service SCREENSHOT-FOLDER

Exits 0 when every check passes, 1 on a failure, 77 (skipped) when Chromium or its driver is missing.
"""
import os
import shutil
import sys
import tempfile

from browser_support import check, open_browser, run_browser_test
from service_process import Service

ADDRESSES = [
    "https://docs.example.com/manuals/networking/configuration/advanced/interfaces/bonding/index.html",
    "https://www.example.com/search?query=averyveryverylongwordwithoutanyplacetobreakatall&page=2&sort=desc",
    "http://例子.测试/路径/更长的路径/文件.html",
    "这不是网址",
]

# Where each text of an element wraps: the characters before its line breaks, and whether the box
# around it scrolls sideways. The page's texts are walked character by character with a range.
LAYOUT = """
function lines(element) {
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  let tops = [], before = [], last = null, previous = "";
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (let i = 0; i < node.length; ++i) {
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const rects = range.getClientRects();
      if (!rects.length) continue;
      const top = Math.round(rects[0].top);
      if (last !== null && top > last + 2) before.push(previous);
      if (last === null || top > last + 2) tops.push(top);
      last = top;
      previous = node.data[i];
    }
  }
  return {lines: tops.length, breaksAfter: before};
}
function scrolls(element) {
  const box = element.querySelector(".scroll") || element;
  return box.scrollWidth > box.clientWidth + 1;
}
const rows = Array.from(document.querySelectorAll("#results tr")).map(row => {
  const cells = row.querySelectorAll("td");
  const right = Math.max(...Array.from(cells).map(c => c.getBoundingClientRect().right));
  return {address: lines(cells[0]), addressScrolls: scrolls(cells[0]),
          link: lines(cells[1]), linkText: cells[1].innerText, right: right};
});
const buttons = Array.from(document.querySelectorAll("button")).map(b => ({
  text: b.innerText, lines: lines(b).lines, clipped: b.scrollWidth > b.clientWidth + 1}));
return {width: window.innerWidth, pageWidth: document.documentElement.scrollWidth, rows: rows, buttons: buttons};
"""


def check_width(program, folder, width, screenshot):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    os.makedirs(os.path.join(folder, str(width)))
    service = Service(program, os.path.join(folder, str(width)))
    browser = open_browser(os.path.join(folder, "profile-%d" % width), "--window-size=%d,1400" % width,
                           "--lang=zh-CN", "--hide-scrollbars")
    try:
        browser.get(service.url + "/")
        browser.find_element(By.ID, "addresses").send_keys("\n".join(ADDRESSES))
        browser.find_element(By.ID, "generate").click()
        WebDriverWait(browser, 20).until(
            lambda b: len(b.find_elements(By.CSS_SELECTOR, "#results tr")) == len(ADDRESSES))
        layout = browser.execute_script(LAYOUT)
        where = "at %d px: " % width
        check(layout["pageWidth"] <= layout["width"],
              where + "the page is %d px wide in a %d px window" % (layout["pageWidth"], layout["width"]))
        for button in layout["buttons"]:
            check(button["lines"] <= 1 and not button["clipped"], where + "button %r wraps or is cut" % button["text"])
        for address, row in zip(ADDRESSES, layout["rows"]):
            check(row["right"] <= layout["width"], where + "the row of %s reaches past the window" % address)
            check(all(c in "/?&" for c in row["address"]["breaksAfter"]) or row["addressScrolls"],
                  where + "%s breaks after %r" % (address, row["address"]["breaksAfter"]))
            check(row["link"]["lines"] == 1, where + "short link %r on %d lines" % (row["linkText"], row["link"]["lines"]))
        if width < 600:
            # The long paths have room to wrap at their slashes here, and do.
            check(layout["rows"][0]["address"]["lines"] > 1, where + "the long path is not wrapped")
        browser.save_screenshot(screenshot)
        print("screenshot:", screenshot)
    finally:
        browser.quit()
        service.stop()


def run(program, screenshots):
    folder = tempfile.mkdtemp(prefix="shortlink-layout-")
    os.makedirs(screenshots, exist_ok=True)
    try:
        for width in (390, 1280):
            check_width(program, folder, width, os.path.join(screenshots, "home-%d.png" % width))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    return run_browser_test(lambda: run(sys.argv[1], sys.argv[2]), "home page layout")


if __name__ == "__main__":
    sys.exit(main())
