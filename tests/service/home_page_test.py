#!/usr/bin/python3
"""The service's home page in headless Chromium: paste addresses, click the button, read the short
links beside each address, check that they redirect, and optionally save a screenshot.

    home_page_test.py PATH-OF-shortlink-service [--screenshot OUT.png]

Exits 0 when every check passes, 1 on a failure, 77 (skipped) when Chromium or its driver is
missing.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

from browser_support import check, open_browser, run_browser_test
from service_process import Service



class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def location_of(url):
    opener = urllib.request.build_opener(NoRedirect)
    try:
        opener.open(url, timeout=10)
    except urllib.error.HTTPError as error:
        return error.code, error.headers.get("Location")
    return 200, None


def run(program, screenshot):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait

    folder = tempfile.mkdtemp(prefix="shortlink-home-")
    service = Service(program, folder)
    browser = open_browser(os.path.join(folder, "profile"), "--window-size=1000,900", "--lang=zh-CN")
    try:
        browser.get(service.url + "/")
        check(browser.title == "短网址批量生成", "title: " + browser.title)
        check(browser.find_element(By.ID, "link-count").text == "0", "an empty store shows 0 links")

        addresses = ["https://www.example.com/docs/a/very/long/address?page=1&sort=desc",
                     "http://例子.测试/路径",
                     "这不是网址",
                     "https://www.example.com/docs/a/very/long/address?page=1&sort=desc"]
        box = browser.find_element(By.ID, "addresses")
        box.send_keys("\n".join(addresses))
        browser.find_element(By.ID, "generate").click()
        WebDriverWait(browser, 20).until(
            lambda b: len(b.find_elements(By.CSS_SELECTOR, "#results tr")) == len(addresses))

        rows = browser.find_elements(By.CSS_SELECTOR, "#results tr")
        shown = [row.find_element(By.CSS_SELECTOR, "td.long").text for row in rows]
        check(shown == addresses, "addresses shown in order: %r" % shown)
        links = []
        for row, address in zip(rows, addresses):
            cells = row.find_elements(By.TAG_NAME, "td")
            if address == "这不是网址":
                check(cells[1].text == "无效网址", "rejected line: " + cells[1].text)
                check(not cells[2].find_elements(By.TAG_NAME, "button"), "no copy button for a rejected line")
                continue
            link = cells[1].text
            check(re.fullmatch(re.escape(service.url) + r"/[0-9A-Za-z]{7}", link), "short link: " + link)
            check(cells[2].find_element(By.TAG_NAME, "button").text == "复制", "copy button beside " + link)
            links.append((link, address))
        check(links[0][0] == links[2][0], "the same address, the same short link")
        status, location = location_of(links[0][0])
        check(status == 302 and location == addresses[0], "redirect: %s %s" % (status, location))
        status, location = location_of(links[1][0])
        check(status == 302 and location == "http://%E4%BE%8B%E5%AD%90.%E6%B5%8B%E8%AF%95/%E8%B7%AF%E5%BE%84",
              "redirect of the Chinese address: %s %s" % (status, location))

        WebDriverWait(browser, 10).until(
            expected_conditions.text_to_be_present_in_element((By.ID, "link-count"), "2"))
        check("3 个短网址，1 个无效网址" in browser.find_element(By.ID, "status").text,
              "status line: " + browser.find_element(By.ID, "status").text)

        rows[0].find_element(By.CSS_SELECTOR, "button.copy").click()
        WebDriverWait(browser, 5).until(
            lambda b: rows[0].find_element(By.CSS_SELECTOR, "button.copy").text == "已复制")

        # Nothing entered: the page says so and sends nothing.
        box.clear()
        browser.find_element(By.ID, "generate").click()
        check(browser.find_element(By.ID, "status").text == "请先输入正常的网址!", "empty input message")
        box.send_keys("\n".join(addresses))
        browser.find_element(By.ID, "generate").click()
        WebDriverWait(browser, 20).until(
            lambda b: len(b.find_elements(By.CSS_SELECTOR, "#results tr")) == len(addresses))

        # A stopped link: its address keeps it, shown as stopped, neither a link nor counted as made.
        code = links[1][0].rsplit("/", 1)[1]
        subprocess.run([program, "--db", os.path.join(folder, "links.db"), "links", "disable", code], check=True,
                       stdout=subprocess.DEVNULL)
        box.clear()
        box.send_keys("\n".join([addresses[0], addresses[1], "这不是网址"]))
        browser.find_element(By.ID, "generate").click()
        WebDriverWait(browser, 20).until(
            lambda b: "已停用" in b.find_element(By.ID, "status").text)
        rows = browser.find_elements(By.CSS_SELECTOR, "#results tr")
        cells = rows[1].find_elements(By.TAG_NAME, "td")
        check(cells[1].text == "已停用" and cells[1].get_attribute("class") == "stopped",
              "stopped line: %r" % cells[1].text)
        check(not cells[1].find_elements(By.TAG_NAME, "a"), "no link for a stopped line")
        check(not cells[2].find_elements(By.TAG_NAME, "button"), "no copy button for a stopped line")
        check(rows[0].find_element(By.CSS_SELECTOR, "td a").text == links[0][0], "the active link beside it")
        status_text = browser.find_element(By.ID, "status").text
        check("1 个短网址，1 个无效网址，1 个已停用" in status_text, "status line with a stopped link: " + status_text)

        if screenshot:
            browser.save_screenshot(screenshot)
            print("screenshot:", screenshot)
    finally:
        browser.quit()
        service.stop()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    return run_browser_test(lambda: run(args.program, args.screenshot), "home page")


if __name__ == "__main__":
    sys.exit(main())
