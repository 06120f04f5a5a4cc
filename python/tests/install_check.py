#!/usr/bin/python3
"""install_check.py CMAKE BUILD_DIR PREFIX PYTHON_DIR: `cmake --install` of the build into a
scratch root (DESTDIR). The package must land where Debian's python3 looks without PYTHONPATH
(for the prefixes /usr and /usr/local), import from there, call the installed libUlvane.so and
find its bundled settings and samples."""
import os
import subprocess
import sys
import tempfile

PACKAGE_CHECK = """
import os, sys, ulvane
root = sys.argv[1]
assert ulvane.__file__.startswith(root), ulvane.__file__
assert os.path.realpath(ulvane.library_path()).startswith(root), ulvane.library_path()
for name in ("panoramic", "cephalometric", "built-in"):
    assert ulvane.settings_folder(name).startswith(root)
pixels, bits, photometric = ulvane.sample("hip")
out = ulvane.enhance(pixels[::16, ::16], bits=bits, photometric=photometric, log_dir=os.path.join(root, "log"))
assert out.std() > 100, out.std()
print("the installed package works:", os.path.dirname(ulvane.__file__)[len(root):])
"""


def main():
    cmake, build, prefix, python_dir = sys.argv[1:5]
    site = os.path.normpath(os.path.join(prefix, python_dir))
    without_path = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    if prefix in ("/usr", "/usr/local"):
        paths = subprocess.run([sys.executable, "-c", "import sys; print('\\n'.join(sys.path))"],
                               env=without_path, capture_output=True, text=True, check=True).stdout.split()
        assert site in paths, f"{site} is not on {sys.executable}'s path: {paths}"
    with tempfile.TemporaryDirectory() as root:
        subprocess.run([cmake, "--install", build], env={**without_path, "DESTDIR": root}, check=True,
                       stdout=subprocess.DEVNULL)
        # From the scratch root, so that no package in the current folder is imported instead.
        subprocess.run([sys.executable, "-c", PACKAGE_CHECK, root], env={**without_path, "PYTHONPATH": root + site},
                       cwd=root, check=True)


if __name__ == "__main__":
    main()
