"""Times the studio's answers as the page meets them: the first whole-image run of a fresh
server, then alternating quick answers (a crop in view, enhanced with its margin) and whole
images. Run it pinned to the target's two cores, for example
  taskset -c 6,7 python3 tools/studio/bench_quick_answer.py build/tools/ulvane samples/cr_chest_pa_15bit.png
Usage: bench_quick_answer.py ULVANE_TOOL IMAGE [REPEATS] [panoramic|cephalometric]"""
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "tools", "studio"))
from studio_process import Studio  # noqa: E402

tool, image = sys.argv[1], sys.argv[2]
repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 7
settings = sys.argv[4] if len(sys.argv) > 4 else "panoramic"
mode = 0 if settings == "panoramic" else 1
section = "IMAGE TYPE3" if mode == 0 else "IMAGE TYPE10"
root = tempfile.mkdtemp(prefix="ulvane-studio-bench-")
studio = Studio(tool, root, image)


def run(crop=None, slope=None):
    body = {"image": 0, "mode": mode, "base": {"set": settings}, "crop": crop}
    if slope is not None:
        body["values"] = {"SelectImageType.ini": {section: {"Layer_2_slope": str(slope)}}}
    started = time.perf_counter()
    status, headers, _ = studio.request("/api/run", json.dumps(body))
    elapsed = time.perf_counter() - started
    assert status == 200, status
    return elapsed, headers


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


try:
    first, headers = run()
    width, height = int(headers["X-Width"]), int(headers["X-Height"])
    print("%s settings, mode %d" % (settings, mode))
    print("image %d x %d; first whole-image answer of a fresh server: %.3f s" % (width, height, first))
    views = {"view 400 x 760 (1:1 in the page)": [width // 3, height // 4, 400, 760],
             "view 800 x 800": [width // 4, height // 4, 800, 800]}
    times = {name: [] for name in views}
    times["whole image"] = []
    margins = {}
    for repeat in range(repeats):
        for name, crop in views.items():
            elapsed, headers = run(crop, slope=20 + repeat)
            times[name].append(elapsed)
            margins[name] = json.loads(headers["X-Info"])["margin"]
        times["whole image"].append(run(slope=20 + repeat)[0])
    for name, values in times.items():
        extra = " (margin %d px)" % margins[name] if name in margins else ""
        print("%-34s median %.3f s, range %.3f .. %.3f s over %d%s" % (
            name, statistics.median(values), min(values), max(values), len(values), extra))
    print("server peak resident memory: %d MiB (each run is a child process of its own)"
          % (peak_kib(studio.process.pid) // 1024))
finally:
    studio.close()
    shutil.rmtree(root, ignore_errors=True)
