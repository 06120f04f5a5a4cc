"""The studio's endpoints from a plain HTTP client: the token, the path rules, bad values,
uploads and saving. Usage: server_test.py ULVANE_TOOL SAMPLES_FOLDER"""
import json
import os
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio_process import Studio  # noqa: E402

TOOL, SAMPLES = sys.argv[1], sys.argv[2]
HIP = os.path.join(SAMPLES, "cr_hip_10bit.png")
PANORAMIC = {"set": "panoramic"}


def read(path):
    with open(path) as f:
        return f.read()


def pgm(width, height, value):
    return b"P5\n%d %d\n65535\n" % (width, height) + struct.pack(">H", value) * (width * height)


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="ulvane-studio-server-")
        cls.root = os.path.join(cls.top, "root")
        cls.outside = os.path.join(cls.top, "outside")
        os.makedirs(cls.root)
        os.makedirs(cls.outside)
        os.symlink(cls.outside, os.path.join(cls.root, "link"))
        cls.studio = Studio(TOOL, cls.root, HIP, "--max-upload", "1", "--max-pixels", "4000000")

    @classmethod
    def tearDownClass(cls):
        cls.studio.close()
        shutil.rmtree(cls.top, ignore_errors=True)

    def call(self, path, body=None, **kwargs):
        if isinstance(body, dict):
            body = json.dumps(body)
        return self.studio.request(path, body, **kwargs)

    def error(self, path, body, status=400):
        got, _, reply = self.call(path, body)
        self.assertEqual(got, status, reply)
        return json.loads(reply)["error"]

    def alive(self):
        status, _, _ = self.call("/api/state")
        self.assertEqual(status, 200)

    def test_every_request_needs_the_token(self):
        wrong = "0" * len(self.studio.token)
        for path, body in (("/", None), ("/studio.js", None), ("/api/state", None),
                           ("/api/run", json.dumps({"image": 0, "base": PANORAMIC}))):
            for token in (False, wrong, self.studio.token[:-1]):
                status, _, _ = self.call(path, body, token=token)
                self.assertEqual(status, 403, (path, token))
        status, _, page = self.call("/?token=" + self.studio.token, token=False)
        self.assertEqual(status, 200)
        self.assertIn(b"studio.js?token=" + self.studio.token.encode(), page)

    def test_a_run_returns_the_image_its_window_and_figures(self):
        status, headers, body = self.call("/api/run", {"image": 0, "base": PANORAMIC})
        self.assertEqual(status, 200)
        self.assertEqual((headers["X-Width"], headers["X-Height"]), ("1760", "2140"))
        self.assertEqual(len(body), 2 * 1760 * 2140)
        self.assertEqual(headers["X-Window"], "2047,4096")
        info = json.loads(headers["X-Info"])
        self.assertGreater(info["figures"]["after"]["contrast"], 0)
        # The quick answer: the crop asked for, enhanced with a margin around it.
        status, headers, crop = self.call(
            "/api/run", {"image": 0, "base": PANORAMIC, "crop": [700, 900, 300, 200]})
        self.assertEqual(status, 200)
        self.assertEqual(headers["X-Region"], "700,900,300,200")
        self.assertEqual(len(crop), 2 * 300 * 200)
        self.assertGreaterEqual(json.loads(headers["X-Info"])["margin"], 64)

    def test_bad_values_are_refused_with_a_message(self):
        def run(values):
            return {"image": 0, "base": PANORAMIC, "values": values}
        cases = [
            ({"Ulvane.ini": {"PARAMETER": {"Layer_1_OFFSET": "ten"}}}, "is not an integer"),
            ({"Ulvane.ini": {"PARAMETER": {"Sigma Layer 2": "1.2.3"}}}, "is not a decimal"),
            ({"Ulvane.ini": {"PARAMETER": {"Sigma Layer 2": [1]}}}, "expected a number"),
            ({"Ulvane.ini": {"PARAMETER": {"No Such Key": "1"}}}, "not a setting"),
            ({"Other.ini": {"PARAMETER": {"Layer_1_OFFSET": "1"}}}, "not a setting"),
        ]
        for values, message in cases:
            self.assertIn(message, self.error("/api/run", run(values)))
        self.assertIn("malformed", self.error("/api/run", "{not json"))
        self.assertIn("no image", self.error("/api/run", {"image": 99, "base": PANORAMIC}))
        self.assertIn("unknown settings set", self.error("/api/run", {"image": 0, "base": {"set": "x"}}))
        self.alive()

    def test_paths_outside_the_root_are_refused(self):
        for folder in ("../escape", "/etc", "a/../../escape", "link", "link/sub", self.outside,
                       "./link/../../escape"):
            message = self.error("/api/save", {"folder": folder, "base": PANORAMIC})
            self.assertIn("outside the root", message, folder)
            message = self.error("/api/settings", {"set": "folder", "folder": folder})
            self.assertTrue("outside the root" in message or "not a folder" in message, folder)
        # A folder under the root whose file leads out of it.
        os.makedirs(os.path.join(self.root, "leaky"), exist_ok=True)
        with open(os.path.join(self.top, "secret.ini"), "w") as f:
            f.write("[SELECT IMAGE]\nSelect Image Type=4\n")
        target = os.path.join(self.root, "leaky", "SelectImageType.ini")
        if not os.path.islink(target):
            os.symlink(os.path.join(self.top, "secret.ini"), target)
        message = self.error("/api/settings", {"set": "folder", "folder": "leaky"})
        self.assertIn("outside the root", message)
        self.assertEqual(os.listdir(self.outside), [])
        self.assertFalse(os.path.exists(os.path.join(self.top, "escape")))
        self.alive()

    def test_save_keeps_comments_and_reads_back(self):
        values = {"SelectImageType.ini": {"IMAGE TYPE3": {"Layer_2_slope": "55"}},
                  "Ulvane.ini": {"PARAMETER": {"Sigma Layer 2": "4.5", "Layer_1_OFFSET": ""},
                                 "DYNAMIC_RANGE": {"Result Min": "3500"}}}
        status, _, reply = self.call("/api/save", {"folder": "sets/a/../tuned", "base": PANORAMIC,
                                                   "values": values})
        self.assertEqual(status, 200, reply)
        folder = os.path.join(self.root, "sets", "tuned")
        self.assertEqual(sorted(os.listdir(folder)),
                         ["Dovrik.ini", "SelectImageType.ini", "Ulvane.ini"])
        main = read(os.path.join(folder, "Ulvane.ini"))
        bundled = read(os.path.join(os.path.dirname(SAMPLES.rstrip("/")) or ".", "config",
                                    "panoramic", "Ulvane.ini"))
        self.assertIn("Sigma Layer 2=4.5\n", main)
        self.assertNotIn("Layer_1_OFFSET", main)  # an empty value: back to the built-in default
        comments = [line for line in bundled.splitlines() if line.startswith(";")]
        self.assertTrue(all(line in main for line in comments))
        # Read back as a starting set: the values are those saved.
        status, _, reply = self.call("/api/settings", {"set": "folder", "folder": "sets/tuned"})
        self.assertEqual(status, 200)
        files = json.loads(reply)["files"]
        self.assertEqual(files["SelectImageType.ini"]["IMAGE TYPE3"]["Layer_2_slope"], "55")
        self.assertEqual(files["Ulvane.ini"]["DYNAMIC_RANGE"]["Result Min"], "3500")
        # Every other line is the bundled file's, in its order.
        changed = {"Sigma Layer 2": "Sigma Layer 2=4.5", "Layer_1_OFFSET": None,
                   "Result Min": "Result Min=3500"}
        expected = []
        for line in bundled.splitlines():
            key = line.split("=")[0]
            if key in changed:
                if changed[key]:
                    expected.append(changed[key])
            else:
                expected.append(line)
        self.assertEqual(main.splitlines(), expected)
        # The download gets the same three texts.
        status, _, reply = self.call("/api/render", {"base": PANORAMIC, "values": values})
        self.assertEqual(status, 200)
        rendered = json.loads(reply)["files"]
        for name in ("Ulvane.ini", "Dovrik.ini", "SelectImageType.ini"):
            self.assertEqual(rendered[name], read(os.path.join(folder, name)), name)

    def test_uploads(self):
        status, _, reply = self.call("/api/upload?name=flat.pgm", pgm(64, 48, 30000))
        self.assertEqual(status, 200, reply)
        image = json.loads(reply)["id"]
        status, headers, _ = self.call("/api/run", {"image": image, "base": PANORAMIC})
        self.assertEqual((status, headers["X-Width"], headers["X-Height"]), (200, "64", "48"))
        names = [entry["name"] for entry in json.loads(self.call("/api/state")[2])["images"]]
        self.assertIn("upload: flat.pgm", names)

        self.assertIn("PGM", self.error("/api/upload?name=bad.pgm", b"P5\n64 48\n65535\nshort",
                                           status=422))
        self.assertIn("not an image", self.error("/api/upload?name=notes.txt", b"hello"))
        # More samples than --max-pixels allows, refused from the header.
        self.assertIn("4000000", self.error("/api/upload?name=big.pgm",
                                            b"P5\n4000 2000\n65535\n" + b"\0" * 100, status=422))
        status, _, _ = self.call("/api/upload?name=huge.pgm", b"\0" * (2 << 20))
        self.assertEqual(status, 413)
        self.alive()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
