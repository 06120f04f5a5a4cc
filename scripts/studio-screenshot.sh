#!/usr/bin/env bash
# Makes docs/studio.png: the settings studio in headless chromium on the chest sample, after one
# setting was changed, with the diff against the bundled set shown. Needs a build with the tool
# (make build) and the packages of scripts/install-deps.sh.
# Usage: scripts/studio-screenshot.sh [BUILD_FOLDER] [OUTPUT_PNG]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
output="${2:-$here/docs/studio.png}"
exec /usr/bin/python3 - "$build/tools/ulvane" "$here/samples/cr_chest_pa_15bit.png" "$output" \
  "$here/tests/tools/studio" <<'PYTHON'
import io, os, shutil, sys, tempfile
tool, sample, output, helpers = sys.argv[1:5]
sys.path.insert(0, helpers)
from browser_test import chromium  # noqa: E402  (the same browser set-up as the test)
from studio_process import Studio  # noqa: E402
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait
from PIL import Image

root = tempfile.mkdtemp(prefix="ulvane-studio-shot-")
studio = Studio(tool, root, sample)
driver = chromium(os.path.join(root, ".profile"))
try:
    driver.set_window_size(1600, 1000)
    driver.get(studio.url)
    wait = WebDriverWait(driver, 240)
    results = lambda: int(driver.find_element(By.TAG_NAME, "body").get_attribute("data-results") or 0)
    wait.until(lambda d: results() >= 1)
    field = driver.find_element(By.CSS_SELECTOR, 'input.setting[data-file="SelectImageType.ini"]'
                                '[data-section="IMAGE TYPE3"][data-key="Layer_2_slope"]')
    field.clear()
    field.send_keys("40")
    wait.until(lambda d: results() >= 2)
    driver.find_element(By.ID, "diff-button").click()
    driver.find_element(By.ID, "layers-button").click()
    wait.until(lambda d: d.find_element(By.ID, "layer-select").get_attribute("hidden") is None)
    driver.execute_script("""const s = document.getElementById('layer-select');
      const o = [...s.options].find(o => o.value === 'Diff_Layer 2.raw') || s.options[0];
      s.value = o.value; s.dispatchEvent(new Event('change'));""")
    # The settings of the image type in use, where the changed slope is.
    driver.execute_script("document.querySelector('input.changed, .row.changed input')"
                          ".scrollIntoView({block: 'center'})")
    import time; time.sleep(1.5)
    png = driver.get_screenshot_as_png()
finally:
    driver.quit()
    studio.close()
    shutil.rmtree(root, ignore_errors=True)
image = Image.open(io.BytesIO(png)).convert("RGB")
image = image.quantize(colors=128, method=Image.Quantize.MEDIANCUT)
os.makedirs(os.path.dirname(output), exist_ok=True)
image.save(output, optimize=True)
print("%s: %d x %d, %d bytes" % (output, image.width, image.height, os.path.getsize(output)))
PYTHON
