"""What the service's browser tests share: finding Chromium and its driver, the checks, and the exit
codes ctest reads (0 passed, 1 failed, 77 skipped)."""
import shutil

SKIPPED = 77


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def find_browser():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def run_browser_test(run, what):
    """Runs run() when Chromium, its driver and Selenium are there; the exit code for ctest."""
    if not find_browser() or not shutil.which("chromedriver"):
        print("SKIPPED: chromium or chromedriver is not installed (packages chromium, chromium-driver)")
        return SKIPPED
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("SKIPPED: python3-selenium is not installed")
        return SKIPPED
    from selenium.common.exceptions import TimeoutException
    try:
        run()
    except (AssertionError, TimeoutException) as error:
        print("FAILED:", error)
        return 1
    print(what + ": all checks passed")
    return 0


def open_browser(profile, *extra_arguments):
    """Headless Chromium under Selenium, with its profile in the folder profile (root in CI: no sandbox)."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service as DriverService

    options = webdriver.ChromeOptions()
    options.binary_location = find_browser()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--user-data-dir=" + profile) + extra_arguments:
        options.add_argument(argument)
    return webdriver.Chrome(service=DriverService(shutil.which("chromedriver")), options=options)
