#!/usr/bin/env python3
"""The web catalogue in a real browser (Debian's chromium, headless, driven
through python3-selenium): the published site opened from the disk and the
served site. Search, go to a diskette, download a file and compare its
bytes; screenshots go to the folder given as the second argument."""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_common  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
SHOTS = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("SKIPPED: python3-selenium is not installed (scripts/install-deps installs it)")
    sys.exit(77)
CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
if CHROMIUM is None or not os.path.exists(DRIVER):
    print("SKIPPED: chromium or chromium-driver is not installed (scripts/install-deps installs them)")
    sys.exit(77)


def browser(downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1200,900",
              "--allow-file-access-from-files"):
        options.add_argument(a)
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return driver


def shot(driver, name):
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        driver.save_screenshot(os.path.join(SHOTS, name))


def results(driver):
    return driver.find_elements(By.CSS_SELECTOR, "#results tbody tr")


def search(driver, field, text, expected):
    """Types into one field of the search form (the others emptied) and waits for the hits."""
    for f in ("name", "ext", "path", "program", "box"):
        driver.find_element(By.ID, "q-" + f).clear()
    driver.find_element(By.ID, "q-" + field).send_keys(text)
    started = time.monotonic()
    # The hits of the search before are gone; the page starts this one after a pause in typing.
    driver.execute_script("document.querySelector('#results tbody').textContent = '';"
                          "document.getElementById('status').textContent = '';")
    WebDriverWait(driver, 10).until(lambda d: len(results(d)) >= expected and d.find_element(By.ID, "status").text != "")
    rows = [r.text for r in results(driver)]
    assert len(rows) == expected, (field, text, rows)
    return rows, time.monotonic() - started


def main():
    with web_common.temp_root() as root:
        data, play = web_common.make_collection(BINARY, root)
        site = os.path.join(root, "site")
        subprocess.run([BINARY, "publish", site, "--lang", "en", "--title", "Club archive"], cwd=data, check=True,
                       stdout=subprocess.DEVNULL)
        downloads = os.path.join(root, "downloads")
        os.makedirs(downloads)
        driver = browser(downloads)
        try:
            # The published site, opened from the disk.
            driver.get("file://" + site + "/search.html")
            rows, took = search(driver, "name", "read", 2)
            assert all("README.TXT" in r for r in rows), rows
            assert took < 5, took
            search(driver, "ext", "exe", 2)
            rows, _ = search(driver, "path", "games/*", 2)
            assert all("GAMES\\PLAY.EXE" in r for r in rows), rows
            search(driver, "box", "7/2", 1)
            rows, _ = search(driver, "name", "PLAY", 2)
            shot(driver, "published-search.png")
            driver.find_element(By.CSS_SELECTOR, "#results tbody tr a").click()
            WebDriverWait(driver, 10).until(lambda d: "disk/" in d.current_url)
            heading = driver.find_element(By.TAG_NAME, "h1").text
            assert "7/1" in heading or "7/2" in heading, heading
            label = driver.find_element(By.CSS_SELECTOR, "img.label")
            assert driver.execute_script("return arguments[0].complete && arguments[0].naturalWidth > 0", label)
            shot(driver, "published-diskette.png")
            driver.get("file://" + site + "/index.html")
            assert "Club archive" in driver.title
            shot(driver, "published-start.png")
            # On a phone's width the diskette page still reads (no sideways page).
            driver.set_window_size(390, 844)
            driver.get("file://" + site + "/disk/1.html")
            width = driver.execute_script("return document.documentElement.scrollWidth")
            assert width <= 400, width
            shot(driver, "published-diskette-phone.png")
            driver.set_window_size(1200, 900)

            # The served site: search through the API, the diskette, a download.
            with web_common.Served(BINARY, data, "--lang", "de") as server:
                driver.get(server.base + "search.html")
                rows, _ = search(driver, "name", "PLAY", 2)
                shot(driver, "served-search.png")
                link = [a for a in driver.find_elements(By.CSS_SELECTOR, "#results tbody tr a") if a.text == "7/1"][0]
                link.click()
                WebDriverWait(driver, 10).until(lambda d: d.current_url.endswith("disk/1.html"))
                assert "Diskette 7/1" in driver.find_element(By.TAG_NAME, "h1").text
                shot(driver, "served-diskette.png")
                driver.find_element(By.LINK_TEXT, "PLAY.EXE").click()
                target = os.path.join(downloads, "PLAY.EXE")
                deadline = time.monotonic() + 15
                while not os.path.exists(target) and time.monotonic() < deadline:
                    time.sleep(0.2)
                with open(target, "rb") as f:
                    assert f.read() == play, "downloaded bytes differ"
                # A diskette read in meanwhile shows at the next reload.
                more = os.path.join(root, "more")
                os.makedirs(more)
                subprocess.run(["mformat", "-C", "-f", "720", "-v", "NEU", "-i", os.path.join(more, "neu.img"), "::"],
                               check=True)
                subprocess.run([BINARY, "ingest", "--box", "8", more], cwd=data, check=True, stdout=subprocess.DEVNULL)
                driver.get(server.base + "index.html")
                assert "box/8.html" in driver.page_source
                shot(driver, "served-start.png")
        finally:
            driver.quit()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
