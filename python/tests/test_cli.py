"""python3 -m ulvane INPUT -o OUTPUT: one image, through enhance_file()."""
import subprocess
import sys

import numpy as np

import ulvane
from conftest import phantom, subprocess_env


def run_cli(*args, cwd):
    return subprocess.run([sys.executable, "-m", "ulvane", *args], cwd=cwd, capture_output=True, text=True,
                          env=subprocess_env())


def test_command_line_writes_the_enhanced_image(tmp_path):
    image = phantom(30, 44, seed=3)
    image.astype("<u2").tofile(tmp_path / "in.raw")
    expected = ulvane.enhance(image, mode=1, log_dir=tmp_path / "log")
    done = run_cli("in.raw", "--size", "44x30", "-o", "out.png", "-o", "out.raw", "--mode", "cephalometric",
                   "--log-dir", "log", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    level, width = ulvane.window(expected, mode=1)
    assert done.stdout.splitlines()[:2] == [f"out.png: 44 x 30, window level {level} width {width}",
                                            f"out.raw: 44 x 30, window level {level} width {width}"]
    assert done.stdout.splitlines()[2].startswith("log: ")
    assert done.stderr == ("ulvane: in.raw: 16-bit MONOCHROME2 (depth from the largest sample) (orientation assumed)"
                           " -> cephalometric input (13-bit, MONOCHROME1): inverted, shifted right 3 bits\n")
    np.testing.assert_array_equal(ulvane.read(tmp_path / "out.png").pixels, expected)
    np.testing.assert_array_equal(np.fromfile(tmp_path / "out.raw", "<u2").reshape(30, 44), expected)


def test_command_line_rejects_bad_input(tmp_path):
    np.zeros(10, "<u2").tofile(tmp_path / "in.raw")
    # The exit statuses of the tool: 1 for an image, 2 for the request (an option, the settings).
    # enhance_file() meets every message of the tool in test_files.py.
    cases = [
        (("in.raw", "--size", "4x3", "-o", "o.png"), 1, "ulvane: error: 'in.raw': holds 20 bytes, but --size 4x3 needs 24"),
        (("in.raw", "--size", "4by3", "-o", "o.png"), 2, "WIDTHxHEIGHT"),
        (("in.raw", "-o", "o.png"), 2, "ulvane: error: 'in.raw': headerless .raw input needs --size WIDTHxHEIGHT"),
        (("in.raw", "--size", "5x2", "-o", "o.png", "--config", "nowhere"), 2, "configuration folder not found"),
    ]
    for args, status, message in cases:
        done = run_cli(*args, cwd=tmp_path)
        assert done.returncode == status, (args, done.stderr)
        assert message in done.stderr, (args, done.stderr)
        assert not (tmp_path / "o.png").exists()
