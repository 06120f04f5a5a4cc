"""The studio in a real browser: Debian's chromium, headless, driven by selenium through
chromium-driver. Opens the page with the token, waits for the result, changes one setting,
sees the shown result change, saves the settings and checks the written files; a request
without the token is refused. Usage: browser_test.py ULVANE_TOOL SAMPLE_IMAGE"""
import hashlib
import os
import shutil
import sys
import tempfile
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio_process import Studio  # noqa: E402

TOOL, SAMPLE = sys.argv[1], sys.argv[2]


def chromium(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", "--window-size=1600,1000",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium refuses to run as root otherwise
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)


class BrowserTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="ulvane-studio-browser-")
        self.studio = Studio(TOOL, self.root, SAMPLE)
        self.driver = chromium(os.path.join(self.root, ".profile"))
        self.wait = WebDriverWait(self.driver, 240)

    def tearDown(self):
        self.driver.quit()
        self.studio.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def results(self):
        return int(self.driver.find_element(By.TAG_NAME, "body").get_attribute("data-results") or 0)

    def shown(self):
        data = self.driver.execute_script("return document.getElementById('view-b').toDataURL()")
        return hashlib.sha256(data.encode()).hexdigest()

    def test_tune_one_setting_and_save(self):
        driver = self.driver
        driver.get(self.studio.url)
        self.wait.until(lambda d: self.results() >= 1)
        before = self.shown()

        # The bundled panoramic set selects image type 3.
        field = driver.find_element(
            By.CSS_SELECTOR,
            'input.setting[data-file="SelectImageType.ini"][data-section="IMAGE TYPE3"]'
            '[data-key="Layer_2_slope"]')
        self.assertEqual(field.get_attribute("value"), "20")
        field.clear()
        field.send_keys("90")
        row = field.find_element(By.XPATH, "..")
        self.assertIn("changed", row.get_attribute("class"))
        self.wait.until(lambda d: self.results() >= 2)
        self.assertNotEqual(self.shown(), before, "the shown result did not change")

        driver.find_element(By.ID, "save-folder").send_keys("tuned")
        driver.find_element(By.ID, "save-button").click()
        self.wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-saved"))
        saved = os.path.join(self.root, "tuned")
        self.assertEqual(sorted(os.listdir(saved)),
                         ["Dovrik.ini", "SelectImageType.ini", "Ulvane.ini"])
        with open(os.path.join(saved, "SelectImageType.ini")) as f:
            text = f.read()
        self.assertIn("Layer_2_slope=90\n", text)
        self.assertNotIn("Layer_2_slope=20", text)
        self.assertIn("; ", text, "the comments of the bundled file were lost")

        # A value of the wrong type: marked, with a message in the page.
        field.send_keys("x")
        self.assertIn("invalid", row.get_attribute("class"))
        status = driver.find_element(By.ID, "status")
        self.assertIn("not an integer", status.text)
        self.assertIn("error", status.get_attribute("class"))

        # Without the token: refused, for the page and for the interface alike.
        status, _, _ = self.studio.request("/", token=False)
        self.assertEqual(status, 403)
        driver.get(self.studio.base + "/api/state")
        self.assertIn("refused", driver.find_element(By.TAG_NAME, "body").text)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
